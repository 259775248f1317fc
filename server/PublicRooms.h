#pragma once
// Public rooms: the rooms quick match seats strangers in. What such a room is (PublicRules), what it
// tells the matchmaking about its seats (PublicBoard), and the matchmaking of a process on its own
// (LocalPublicRooms). In a cluster the board lives in Redis instead (ClusterPublicRooms).
//
// A quick-match seat is decided in one place, QuickMatchAdmission: whoever adds a reason to refuse
// one adds it there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "server/Limits.h"

namespace Tinderbrisk::Server {

struct PublicRules {
    int32_t Humans = 4;                              // human seats; the room starts as soon as they are all taken
    int32_t Bots = 4;                                // bots beside them, before the cap on heroes in a match
    Clock::duration Wait = std::chrono::seconds(30); // from the first player to the start with bots
};

// The bots of a public room's match: every seat up to Humans + Bots (at most maxHeroes) that no human took.
int32_t PublicBots(const PublicRules& rules, int32_t humans, int32_t maxHeroes);

// What a public room tells the matchmaking, on the room's strand: a seat it held for a stranger is free
// again, the room takes no strangers any more (it started or closed), or it takes them again (its match
// ended) with so many seats taken.
class PublicBoard {
public:
    virtual void SeatFreed(const std::string& code) = 0;
    virtual void Withdrawn(const std::string& code) = 0;
    virtual void Offered(const std::string& code, int32_t seated) = 0;

protected:
    ~PublicBoard() = default;
};

// Why a quick-match request gets no seat, decided before any room is looked at.
enum class QuickVerdict { Granted, AlreadySeated, Busy, Draining };
// The one place that says whether a quick-match request may have a seat: inRoom, the connection is in a
// room or its hello is under way (a request then changes nothing); stopping, the server is going down;
// draining, it plays its running matches to their end and seats nobody new.
QuickVerdict QuickMatchAdmission(bool inRoom, bool stopping, bool draining);

// The public lobbies of one process. A lobby's count is the seats it gave out: the players seated and
// those on their way there. Thread-safe.
class LocalPublicRooms final : public PublicBoard {
public:
    explicit LocalPublicRooms(int32_t humans) : _humans(humans) {}

    // Takes a seat in the lobby with the most seats taken and one free (the older of two alike) and
    // gives its code; without one, make() opens a room (under the lock, so that no second one opens
    // meanwhile) whose code comes back with its first seat taken. Empty when make() could not.
    std::string Reserve(const std::function<std::string()>& make);

    void SeatFreed(const std::string& code) override;
    void Withdrawn(const std::string& code) override;
    void Offered(const std::string& code, int32_t seated) override;

    // Lobbies taking strangers now.
    size_t Open();

private:
    struct Entry {
        std::string Code;
        int32_t Taken = 0;
    };

    const int32_t _humans;
    std::mutex _mutex;
    std::vector<Entry> _lobbies; // oldest first
};

} // namespace Tinderbrisk::Server
