#pragma once
// One room: its seats, the host, the settings and the running match.
//
// A Room is a plain state machine: it is told what arrived and what time it is, and it answers by
// sending texts through each seat's ClientLink. It knows nothing of sockets or threads; the network
// layer runs each room on a strand of its own and arms one timer for NextDeadline(). Tests drive it
// directly with fake links and made-up times.

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/Limits.h"
#include "server/PublicRooms.h"
#include "server/Random.h"
#include "server/RoomStore.h"
#include "sim/Bots/HeroBrain.h"
#include "sim/Runtime/Commands.h"
#include "sim/Runtime/Items.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Net/StateDelta.h"
#include "sim/Runtime/World.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Server {

struct Metrics;
class Room;

using ::Tinderbrisk::Sim::BotNames;

// Texts handed to connections come back here once written, so the next state is written into the
// memory of an earlier one instead of a new allocation. A pool per thread, holding a bounded number
// of buffers, none larger than a big state.
namespace TextBuffers {
std::string Take();
void Give(std::string text);
} // namespace TextBuffers

// A player's connection as a room sees it.
class ClientLink {
public:
    virtual ~ClientLink() = default;
    // Queues one text message. Called on the room's strand; never blocks.
    virtual void Send(std::string text) = 0;
    // The room no longer holds this link (join refused, the seat left, another connection took the seat
    // over, or the room closed): it may create or join again. The room says which it is, since the link
    // may have moved on to another room meanwhile.
    virtual void Detached(const Room& room) = 0;
    // The hello asked for "waiting" messages (whom a ready player's tick waits for).
    virtual bool WantsWaiting() const { return false; }

    // What this connection was sent last, for the deltas it asked for in its create or join; null when
    // it asked for none and gets every state whole. Set before the room first sees the link, then
    // used on the room's strand only.
    Sim::Net::StateDeltaEncoder* Deltas() { return _deltas.get(); }
    void AskForDeltas() {
        if (!_deltas) _deltas = std::make_unique<Sim::Net::StateDeltaEncoder>();
    }

private:
    std::unique_ptr<Sim::Net::StateDeltaEncoder> _deltas;
};
using LinkPtr = std::shared_ptr<ClientLink>;

struct RoomEnv {
    Metrics* Stats = nullptr;          // may be null
    double PlanScale = 1.0;            // test-only speed-up of every plan time
    std::function<uint64_t()> NewSeed; // match seeds; the secure generator when empty
    double TimeScale = 1.0;            // test-only: shortens SeatGrace and EmptyRoomGrace
    // A room nobody else joined and no match was played in closes this long after its creator went,
    // instead of EmptyRoomGrace, so rooms made and dropped at once do not pile up. Zero: off.
    Clock::duration AbandonedGrace{};
    // A durable store keeps this room: the room keeps its changes for TakeWrites, and a started or
    // resolved tick's states wait for Committed. Without it only finished records are handed over.
    bool Journal = false;
    // The server drains: no match starts. Empty: never.
    std::function<bool()> Draining = nullptr;
    // Watchers get the match this many ticks after its players; a room takes at most MaxWatchers.
    int32_t WatchDelay = 3;
    int32_t MaxWatchers = 32;
    // Where a public room says which of its seats strangers may have; may be null.
    PublicBoard* Board = nullptr;
    // What a public room is here: the rules a public room kept by a store comes back with.
    PublicRules Quick{};
};

class Room {
public:
    static constexpr int32_t MaxHeroes = Sim::Net::MaxHeroes; // seats and bots together
    static constexpr int32_t MaxBots = Sim::Net::MaxBots;
    static constexpr std::chrono::seconds SeatGrace{60};     // a disconnected seat in the lobby is removed after this
    static constexpr std::chrono::minutes EmptyRoomGrace{5}; // a room with nobody connected closes after this
    // While no connected player has a living hero nobody can be ready, so spectators get the match at
    // the pace a dead solo player watches it, instead of every remaining tick in one burst.
    static constexpr std::chrono::milliseconds SpectatorTick{150};
    // The room sends its players at most one lobby per interval: changes that come faster (kits flipped
    // back and forth) go out together, as the lobby of the moment once the interval is over. Everyone
    // gets each lobby at the same moment; only a connection's first lobby goes out at once, alone.
    static constexpr std::chrono::milliseconds LobbyInterval{100};

    struct Seat {
        std::string Name;
        Sim::StarterKit Kit = Sim::StarterKit::Warrior;
        LinkPtr Link; // null while disconnected
        TimePoint DisconnectedAt{};
        int32_t HeroId = -1; // the seat's hero in the running match
        std::optional<Sim::Command> Pending;
        bool Ready = false;
        int32_t LogCursor = 0; // first log entry this seat has not been sent

        // The seat's token: only its digest stays here. The token itself waits in NewToken until the
        // seat's next lobby has carried it to the connection, then it is forgotten.
        TokenDigest TokenHash{};
        std::string NewToken;
        // The owner came back with the token once: from then on the name alone no longer gets the seat.
        bool TokenShown = false;

        uint64_t LobbySeen = 0;   // the room's lobby version this connection was sent last; 0 for none
        uint64_t WaitingSeen = 0; // the room's waiting version this connection was sent last
        bool StartDue = false;    // came back while a tick waited for the store: its start goes with the states

        bool Connected() const { return Link != nullptr; }
    };

    enum class JoinResult { Seated, Reclaimed, Full, Closed, Taken, AlreadySeated, Removed };
    enum class WatchResult { Watching, Closed, Full, AlreadyIn };
    // The tokens of seats the host removed are refused this many at most (the oldest is let go first).
    static constexpr size_t MaxRemovedTokens = 32;

    Room(std::string code, RoomEnv env, TimePoint now);
    ~Room();
    Room(const Room&) = delete;
    Room& operator=(const Room&) = delete;

    // The creator's seat; it becomes the host. Sends the first lobby.
    void AddHost(LinkPtr link, std::string_view name, int32_t kit, TimePoint now);
    // Seats a joiner, or gives a seat back: the seat whose token it presents (even one still connected:
    // the new connection replaces the old), else a disconnected seat of the same name unless that seat's
    // owner has shown its token ("That seat is taken."). On Full, Closed or Taken the room has sent the
    // error and detached the link. A link already seated here may only present its own seat's token
    // (which marks it shown and is answered with a lobby); anything else is AlreadySeated, with an error,
    // and the link keeps its seat.
    JoinResult Join(LinkPtr link, std::string_view name, int32_t kit, std::string_view token, TimePoint now);
    JoinResult Join(LinkPtr link, std::string_view name, int32_t kit, TimePoint now) {
        return Join(std::move(link), name, kit, {}, now);
    }
    // Makes a new room, before anyone is in it, a public one: seated by quick match, started by itself
    // (once its human seats are taken, or its wait after the first player is over) with bots in every
    // seat left, and with nobody's settings or start obeyed. Joins by its code only give seats back.
    void MakePublic(const PublicRules& rules);
    bool Public() const { return _public.has_value(); }
    // A stranger's seat, which the matchmaking gave out. Closed (with nothing sent) when the room started
    // or closed meanwhile: the seat is to be looked for elsewhere.
    JoinResult JoinPublic(LinkPtr link, std::string_view name, int32_t kit, TimePoint now);
    // A watcher: no seat and no say, the whole map, WatchDelay ticks late, into every match the room
    // plays until it sends "leave" or goes. On Closed or Full the room has sent the error and detached
    // the link; a seated link is AlreadyIn, with an error, and keeps its seat.
    WatchResult Watch(LinkPtr link, TimePoint now);
    size_t WatcherCount() const { return _watchers.size(); }
    // "settings", "kit", "start", "cmd", "leave" and, from the host before a match, "remove" from a
    // seated link; anything else, or from a link without a seat, is ignored.
    void Receive(const ClientLink& from, const Sim::Net::NetMsg& msg, TimePoint now);
    // A "cmd" alone: what nearly every message of a match is.
    void Receive(const ClientLink& from, const Sim::Net::CmdDto& cmd, TimePoint now);
    void Disconnect(const ClientLink& link, TimePoint now);
    // Handles every deadline that has passed.
    void OnTimer(TimePoint now);
    std::optional<TimePoint> NextDeadline() const;

    // Closes the room at once, whoever is in it, because another node holds it now: the links are
    // detached, and what the store keeps of the room is that node's, neither dropped nor written to
    // from here.
    void Shutdown(std::string_view why);
    // Once closed a room takes no one and does nothing; its owner drops it.
    bool Closed() const { return _closed; }
    const std::string& Code() const { return _code; }
    // Unique among all rooms this process ever made (codes come back once a room is gone).
    uint64_t Serial() const { return _serial; }
    const std::vector<Seat>& Seats() const { return _seats; }
    int32_t HostIndex() const { return _host; }
    const Sim::Net::SettingsDto& Settings() const { return _settings; }
    bool Playing() const { return _world != nullptr; }
    const Sim::World* MatchWorld() const { return _world.get(); }
    int32_t PlanMs() const { return _planMs; }

    // A room as a store kept it, with its running match's record so far (empty in the lobby): the match
    // is rebuilt by replaying the record through the rules and the bots, and then waits, its plan clock
    // stopped, until a seat's player is back. Every seat starts disconnected. Call once, on a new room;
    // false with a reason when the state or record is unreadable or does not replay.
    bool Restore(const StoredRoom& stored, std::string_view record, TimePoint now, std::string& error);
    StoredRoom Snapshot() const;
    // The room's changes since the last call, in order, for the store (the state first); false when
    // there are none. out is cleared first.
    bool TakeWrites(std::vector<RoomWrite>& out);
    // A started or resolved tick waits for the store before its states go out.
    bool AwaitingCommit() const { return _awaiting; }
    // The store has the writes taken before: the states go out and the plan clock starts.
    void Committed(TimePoint now);
    // The server is stopping: a running match resolves no more ticks (its players are being
    // disconnected, and it goes on after the restart from where it is).
    void Hold() {
        if (_world) _held = true;
    }
    // The last finished match's replay id; empty for none.
    const std::string& LastReplay() const { return _lastReplay; }
    // The running match's record so far.
    const Sim::MatchRecord* Record() const { return _record ? &*_record : nullptr; }

    // The heroes of the next match: the seats in order, then bots with kits (i + 1) mod 3, at most 8.
    std::vector<Sim::HeroSpec> HeroList() const;
    static std::optional<Sim::StarterKit> KitFromWire(int32_t code);

private:
    int32_t IndexOf(const ClientLink& link) const;
    void Connected(Seat& seat, LinkPtr link);
    void Reclaim(size_t index, LinkPtr link, TimePoint now);
    static void IssueToken(Seat& seat);
    void MarkDisconnected(size_t index, TimePoint now);
    void RemoveSeat(size_t index, TimePoint now);
    // The host's "remove": the seat of that name (not the host's own) goes, its player is told, and its
    // token is refused from then on (Room.Remove.cpp). Anything else changes nothing.
    void RemoveByHost(std::string_view name, TimePoint now);
    bool RemovedToken(std::string_view token) const;
    // Tells each ready seat that asked for it whom the tick still waits for, when that changed since
    // it was last told (Room.Remove.cpp).
    void NoteWaiting();
    void EnsureHost();
    // Marks a new lobby due and sends it when the interval is over (force: at once, for a lobby that
    // must arrive before what follows it); a connection without a lobby yet gets its first at once.
    void BroadcastLobby(TimePoint now, bool force = false);
    void FlushLobbies(TimePoint now, bool force);
    void SendTo(const Seat& seat, const Sim::Net::NetMsg& msg);
    void SendError(ClientLink& link, std::string text);
    JoinResult Refuse(LinkPtr link, std::string text, JoinResult why);

    void StartMatch(TimePoint now);
    void OnCmd(Seat& seat, const Sim::Net::CmdDto& cmd, TimePoint now);
    bool AnyoneToWaitFor() const;
    bool SeatedHeroAlive(const Seat& seat) const;
    bool AnySeatedHeroAlive() const;
    void MaybeResolveEarly(TimePoint now);
    TimePoint TickDeadline() const;
    void Resolve(TimePoint now);
    // Builds and sends the seat's state of the running tick. spectatorsWritten is given for a round of
    // states (Publish), all with the same plan time: it tells whether the round's first spectator has
    // had the state written that the others share (see SpectatorStateText). A lone state passes null.
    void SendState(Seat& seat, int32_t planMs, bool* spectatorsWritten = nullptr);
    // The whole text of the state in _stateMsg to the seat's connection, or the delta from its last
    // (Room.Deltas.cpp).
    void SendStateText(Seat& seat, std::string text, bool spectator);
    // Sends the states of the tick just started or resolved (with each seat's start where due) and,
    // after the last tick, ends the match.
    void Publish(TimePoint now);
    void SendStart(Seat& seat);
    bool AnyAsksForDeltas() const;
    void EndMatch(TimePoint now);
    void BeginPlan(TimePoint now);
    void Close();
    // Public rooms and watchers (Room.Public.cpp, Room.Watch.cpp).
    void FillLobby(Sim::Net::LobbyDto& lobby, TimePoint now) const;
    void PublicSeatGone(TimePoint now);
    void PublicClosed();
    void PublicRestored(TimePoint now, bool playing);
    void SyncWaiting();
    void PublicStart(TimePoint now);
    void PublicEnd(TimePoint now);
    void PublicTimer(TimePoint now);
    struct WatchItem {
        enum class Kind { Lobby, Start, State, Over };
        std::string Text;
        Kind What = Kind::Lobby;
        std::shared_ptr<const Sim::Net::StateDto> State; // with a state, for the watchers' deltas
    };
    int32_t WatcherIndex(const ClientLink& link) const;
    // A "leave", a dropped connection or the room's close: the watcher goes. False: not a watcher.
    bool WatcherGone(const ClientLink& link, bool detach, TimePoint now);
    // The room's bot level as its settings carry it on the wire: Normal as no level, so that a room of
    // Normal bots sends the lobby it always has.
    static std::string LevelText(Sim::BotLevel level);
    // The store's write of a match that ended: its record and replay.
    static RoomWrite FinishedWrite(const std::string& code, const Sim::MatchRecord& record, const std::string& replay);
    void ToWatchers(std::string text, WatchItem::Kind what,
                    std::shared_ptr<const Sim::Net::StateDto> stateOf = nullptr);
    void SendWatched(const WatchItem& item);
    void ReleaseWatched();
    void ReleaseAllWatched();
    void FlushWatcherLobby(TimePoint now, bool everyone);
    void WatchersBegin();
    std::string WatcherStart() const;
    void WatchersPublish(TimePoint now);
    Clock::duration DrainStep() const;
    void WatchersEnd(TimePoint now);
    void WatchTimer(TimePoint now);
    void DetachWatchers();
    bool Abandoned() const { return _nobody && !_shared && _env.AbandonedGrace > Clock::duration::zero(); }

    std::string _code;
    uint64_t _serial;
    RoomEnv _env;
    std::vector<Seat> _seats;
    int32_t _host = 0;
    Sim::Net::SettingsDto _settings;
    bool _closed = false;
    TimePoint _nobodySince{}; // when the last connected seat went
    bool _nobody = false;
    bool _shared = false;       // someone joined the creator, or a match was played
    uint64_t _lobbyVersion = 0; // counts the changes a lobby shows
    bool _lobbyDue = false;     // a change not sent yet
    bool _lobbySent = false;    // a lobby went out at _lobbySentAt
    TimePoint _lobbySentAt{};

    std::unique_ptr<Sim::World> _world;
    std::unique_ptr<Sim::HeroBrain> _brain;
    std::vector<int32_t> _botIds; // the match's bots' heroes: a handful, looked through in turn
    TimePoint _tickStart{};
    int32_t _planMs = 0;
    std::optional<Sim::MatchRecord> _record;
    int32_t _matchPlayers = 0; // heroes of seats at the match's start
    std::string _replayId;     // the ending match's
    std::string _lastReplay;
    std::vector<RoomWrite> _writes;
    std::vector<TokenDigest> _removedTokens; // of seats the host removed, oldest first
    std::vector<std::string> _waitingNames;  // whom the tick waited for when last looked at
    uint64_t _waitingVersion = 1;
    bool _stateDirty = false;
    bool _awaiting = false; // the states of the last start or tick wait for Committed
    bool _held = false;     // a restored match waits for its first player
    // Reused for every state this room writes.
    Sim::Net::NetMsg _stateMsg;
    Sim::Net::SpectatorStateText _spectatorText; // the parts every spectator of the last round shares

    std::optional<PublicRules> _public;
    std::optional<TimePoint> _startAt; // a public lobby's start with bots
    int32_t _waitingCounted = 0;       // this room's share of the players waiting for a quick match

    std::vector<LinkPtr> _watchers;
    // What watchers are owed, held back until WatchDelay states are behind it.
    std::deque<WatchItem> _watchQueue;
    int32_t _watchStates = 0;     // states in the queue
    std::string _watchStart;      // the start and state last sent, for a watcher who comes in
    std::string _watchState;      // during the match they belong to
    int32_t _watchLog = 0;        // the watchers' first log entry not yet reported
    uint64_t _watchLobbySeen = 0; // the lobby version the watchers were sent last
    TimePoint _watchPushedAt{};   // the last state queued, and the gap before it, which paces what
    Clock::duration _watchGap{};  // is left of an ended match
    std::optional<TimePoint> _watchDrainAt;
    bool _watchStartDue = false; // the match's map is still to be queued for the watchers
    // The watchers' stream as deltas, built once for every watcher that asked: each watcher has had
    // every state of it since the one it came on (the whole _watchState).
    Sim::Net::StateDeltaEncoder _watchDeltas;
    Sim::Net::SpectatorDelta _spectatorDelta; // their delta from the round before, for those who ask
};

} // namespace Tinderbrisk::Server
