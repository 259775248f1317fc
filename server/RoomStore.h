#pragma once
// Where the server keeps its rooms and match records between runs: every open room's state, the record
// so far of each running match, and the records of finished matches for a while (replays).
//
// A backend only stores and returns text under keys; what the text means is decided here and in
// Room.cpp, so every backend keeps the same data. Rooms are keyed by their code (unique among open
// rooms), finished records by their replay id. The writer thread (StoreWriter.h) is the only caller of
// Apply and Prune; Load runs once before it starts; Replay may be called from any thread at any time.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/Random.h"
#include "sim/Runtime/BotLevel.h"

namespace Tinderbrisk::Server {

struct StoredSeat {
    std::string Name;
    int32_t Kit = 0;
    TokenDigest TokenHash{}; // the seat token's digest; the token itself is never kept
    bool TokenShown = false;
    int32_t HeroId = -1; // the seat's hero in the running match; -1 for none

    bool operator==(const StoredSeat&) const = default;
};

// What a room is, apart from its connections and its running match's world (which its record rebuilds).
struct StoredRoom {
    std::string Code;
    int32_t Bots = 0;
    int32_t ClockSpeed = 0;
    Sim::BotLevel Level = Sim::BotLevel::Normal; // kept only when not Normal
    int32_t Host = 0;
    bool Shared = false;    // someone joined the creator, or a match was played
    std::string LastReplay; // the replay id of the room's last finished match; empty for none
    std::vector<StoredSeat> Seats;
    // In a running match: how many of its heroes the seats had at its start (the rest are bots).
    int32_t MatchPlayers = 0;
    bool Public = false; // seated by quick match (kept only when true)

    bool operator==(const StoredRoom&) const = default;
};

// Seconds since 1970, the time a store keeps with a finished record.
int64_t UnixSeconds();

// The room's state as one line of JSON, and back. Decoding takes untrusted text: anything out of range
// (a code not of the alphabet, too many seats, a kit or hero outside its range) is refused with a reason.
std::string EncodeRoomState(const StoredRoom& room);
bool DecodeRoomState(std::string_view text, StoredRoom& room, std::string& error);
constexpr size_t MaxRoomStateBytes = 16 * 1024;

// One change, applied in the order given.
struct RoomWrite {
    enum class Kind : uint8_t {
        State,      // Text: the room's EncodeRoomState (created or replaced)
        BeginMatch, // Text: the new match's record header; any earlier running record goes
        Tick,       // Text: one tick line of the running record; Tick: its number
        EndMatch,   // Text: the whole finished record, kept as Replay with Time; the running record goes
        Drop,       // the room closed: its state and running record go
    };
    Kind What = Kind::State;
    std::string Code;
    std::string Text;
    int32_t Tick = 0;
    std::string Replay; // EndMatch
    int64_t Time = 0;   // EndMatch: when it ended, in seconds since 1970
};

struct LoadedRoom {
    std::string Code;
    std::string State;
    // The running match's record so far (header and tick lines in order); empty in the lobby.
    std::string Record;
};

// A room whose stored state or running record could not be brought back, kept apart so that the
// rest start: what the file held of it, why, and when it was set aside (seconds since 1970).
struct SetAsideRoom {
    std::string Code;
    std::string State;
    std::string Record;
    std::string Reason;
    int64_t Time = 0;
};

class RoomStore {
public:
    virtual ~RoomStore() = default;
    // Whether Apply makes writes survive the process: a durable store gets every tick before its states
    // go out; a store that is not gets the finished records only.
    virtual bool Durable() const = 0;
    // All of the writes or none, in one transaction. False with a reason when they could not be kept.
    virtual bool Apply(std::span<const RoomWrite> writes, std::string& error) = 0;
    // Every stored room, read only: nothing in the store changes. False with a reason when the store
    // cannot be read (corrupt, wrong version).
    virtual bool Load(std::vector<LoadedRoom>& rooms, std::string& error) = 0;
    // Once the start knows which rooms of Load it brings back: setAside goes out of the rooms into a
    // table of its own, and the store may tidy what the rest keep. All of it or none; false with a
    // reason (the store is then as Load found it, which a later start reads the same way).
    virtual bool Settle(std::span<const SetAsideRoom> setAside, std::string& error) {
        (void)setAside;
        (void)error;
        return true;
    }
    // Every room set aside so far, oldest first.
    virtual std::vector<SetAsideRoom> SetAside() { return {}; }
    // A finished record by its id, if it ended at or after `since` (seconds since 1970).
    virtual std::optional<std::string> Replay(std::string_view id, int64_t since) = 0;
    // Forgets finished records that ended before `before`.
    virtual bool Prune(int64_t before, std::string& error) = 0;
};

// The finished records of a server without a data file: the last MaxReplays, in memory. Rooms are not
// kept (it is not durable).
class MemoryRoomStore final : public RoomStore {
public:
    static constexpr size_t MaxReplays = 500;

    bool Durable() const override { return false; }
    bool Apply(std::span<const RoomWrite> writes, std::string& error) override;
    bool Load(std::vector<LoadedRoom>& rooms, std::string& error) override;
    std::optional<std::string> Replay(std::string_view id, int64_t since) override;
    bool Prune(int64_t before, std::string& error) override;

private:
    struct Kept {
        std::string Id;
        int64_t Time = 0;
        std::string Text;
    };
    std::mutex _mutex;
    std::vector<Kept> _kept; // oldest first
};

} // namespace Tinderbrisk::Server
