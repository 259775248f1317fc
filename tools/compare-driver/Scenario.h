#pragma once
// What the scripted clients of one server match do, drawn from the match's number alone, so that the
// same number plays the same match against any build.

#include <cstdint>
#include <string>
#include <vector>

namespace Tinderbrisk::Compare {

struct PlayerRole {
    std::string Name; // as sent: may need escaping, or cleaning by the server
    int32_t Kit = 0;
    bool Deflate = false; // offers permessage-deflate
};

// How a player's connection goes away in the middle of a match.
enum class DropKind {
    Graceful, // a closing handshake
    Abrupt,   // the socket shut
    TakeOver, // a second connection presents the seat's token while the first is still open
};

struct Scenario {
    int32_t Index = 0;
    std::vector<PlayerRole> Players; // [0] creates the room and is its host
    int32_t Bots = 0;
    int32_t Clock = 1;
    // In the lobby: a seat changes its kit; a visitor joins and leaves again; a seated player sends a
    // second "create" (answered with an error); a player who is not the host sends settings (ignored).
    int32_t KitChangeSeat = -1;
    int32_t NewKit = 0;
    bool Visitor = false;
    bool SecondCreate = false;
    bool GuestSettings = false;
    // In the match: the seat's connection drops at DropTick and comes back at RejoinTick, with its
    // token or by its seat's name alone; -1 for none.
    int32_t DropSeat = -1;
    DropKind Drop = DropKind::Graceful;
    int32_t DropTick = 0;
    int32_t RejoinTick = 0;
    bool RejoinByName = false;
    // A player who joins while the match runs (a seat with no hero until the next match); -1 for none.
    int32_t LateJoinTick = -1;
    PlayerRole LateJoiner;
    uint64_t CommandSeed = 0;
};

Scenario MakeScenario(int32_t index);

// One line describing it, for the report of a difference.
std::string Describe(const Scenario& s);

// The command a living player sends for a tick: board actions, stances and waypoints (some off the map)
// from a generator seeded by the match, the seat and the tick; always ready. A JSON text.
std::string CommandText(const Scenario& s, int32_t seat, int32_t tick, int32_t width, int32_t height);

// A JSON string literal of raw bytes: quotes, backslashes and control characters escaped, the rest as is.
std::string JsonString(const std::string& raw);

} // namespace Tinderbrisk::Compare
