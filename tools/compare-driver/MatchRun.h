#pragma once
// Plays one scripted match against one server and keeps every message each client received.
//
// The clients move in lock step: every living player answers each state at once, ready, so a tick is
// resolved on the last answer and never on the plan clock; an event (a drop, a rejoin, a late join)
// happens at a chosen tick before that tick's answers go out, and the next thing happens only once
// every client in the room has had the lobby the event caused. So the room sends the same messages
// whatever the timing. What the timing still decides is kept apart or replaced (see Transcript).

#include <cstdint>
#include <string>
#include <vector>

#include "tools/compare-driver/Scenario.h"

namespace Tinderbrisk::Compare {

// What one scripted player received, over all of its connections, in two streams: the lobbies, and
// everything else (starts, states, errors) in order. The two are kept apart because a lobby a
// change makes goes out after the room's lobby interval, so where it falls among the states depends on
// the clock; within each stream the order is the room's own. Normalised, in the texts as received:
// the room code and the seat token (drawn at random per room and seat), the replay id (random per
// match), each kept as its shape (every letter and digit a '#'), and the plan time of the state a
// rejoining seat gets (the time left in the tick, read off the clock), as "<left>". "#connect" marks each
// new connection of the player.
struct Transcript {
    std::vector<std::string> Lobbies;
    std::vector<std::string> Messages;
};

struct MatchResult {
    std::vector<Transcript> Seats; // the scenario's players, then the late joiner and the visitor
    std::string Error;             // what went wrong; empty when the match was played out
    bool Slow = false;             // an answer went out later than half its plan time: the tick may have timed out
    int64_t MessageCount = 0;
    // What the script got to do (a drop scheduled past the match's end never happens).
    int32_t Drops = 0, TakeOvers = 0, RejoinsInPlay = 0, RejoinsAfter = 0, LateJoins = 0, SpectatorStates = 0;
    int32_t Deltas = 0; // states that came as deltas (and were kept as the whole state they give)
};

// With deltas, every client asks for them, and each delta is kept as the text of the whole state that
// applying it gives.
MatchResult PlayMatch(const Scenario& scenario, uint16_t port, bool deltas = false);

// Each stream's messages folded into one 64-bit digest (FNV-1a), for the summary.
uint64_t Digest(const MatchResult& result);

} // namespace Tinderbrisk::Compare
