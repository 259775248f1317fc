#pragma once
// The easy bots: Normal's habits with a new player's mistakes. It never merges, so its board stays
// weaker; it never kites, so its fights go worse; and it leaves monsters alone unless it clearly
// outclasses them, so it still lives long enough to be met.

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
    Cell PickExploreTarget(const World& w);

    Rng _rng;
    std::unordered_map<int32_t, Cell> _explore;
};

} // namespace Tinderbrisk::Sim
