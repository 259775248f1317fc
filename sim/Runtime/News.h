#pragma once
// What one player is told of a tick: the log lines they read and the hits they see drawn. The solo
// driver and the server's view both ask here, so a player is told the same however they play.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/Runtime/Core.h"
#include "sim/Runtime/Units.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

struct SeenHit {
    Cell From;
    Cell To;
    int32_t Amount = 0;
    bool Ranged = false;
    bool Storm = false; // the storm's bite, which has no attacker
};

struct PlayerNews {
    std::vector<std::string> Log;
    std::vector<SeenHit> Hits;
};

struct NewsOptions {
    // Every hit is shown wherever it lands (a spectator, the end of a match); the log is the same.
    bool SeeAll = false;
    // The player's hero is named "You", which the shared log texts conjugate as a third person:
    // "You was" is told as "You were".
    bool CalledYou = false;
};

// The news for `me` in the log entries from `from` on (none when `from` is past the end). A player
// reads the storm, the winner, every hero's death and whatever they did or suffered; they see every
// hit they took part in or whose either end they can see. `me` may be null: then nothing is theirs,
// and hits are shown only with SeeAll.
PlayerNews NewsFor(const World& w, const Unit* me, size_t from, const NewsOptions& options);
// The same into lists that held the news before, keeping their memory and that of their strings: a
// server tells every player the news of every tick.
void NewsFor(const World& w, const Unit* me, size_t from, const NewsOptions& options, std::vector<std::string>& log,
             std::vector<SeenHit>& hits);

} // namespace Tinderbrisk::Sim
