#pragma once
// The easy bots: Normal's habits with a new player's mistakes, and a new player's caution. It never
// merges, so its board stays weaker; it never kites, so its fights go worse; it takes on a hero only
// while it has most of its hit points; and it keeps away from monsters it does not clearly outclass,
// their camps included, so that it lives long enough to be met. It is not bound to its hero's view as
// the hard bots are: it plays worse, not better, for what it reads.

#include <cstdint>
#include <unordered_map>

#include "sim/Runtime/Commands.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

class EasyBrain {
public:
    // seed is the match's bot seed; the explore stream is one of its own, apart from Normal's.
    explicit EasyBrain(uint64_t seed);

    Command Decide(const World& w, const Unit& unit);
    // Normal's board rules without the merges.
    static BoardAction ChooseBoardAction(const Board& board);

private:
    void ChooseMovement(const World& w, const Unit& unit, Command& command);
    Cell PickExploreTarget(const World& w, const Unit& unit);
    // Whether a cell lies within reach of the camp of a living monster the bot does not outclass.
    static bool NearCamp(const World& w, const Unit& unit, Cell c);

    Rng _rng;
    std::unordered_map<int32_t, Cell> _explore;
};

} // namespace Tinderbrisk::Sim
