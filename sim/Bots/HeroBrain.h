#pragma once
// Who decides a computer-controlled hero's orders: one brain serves every bot of a match at one level,
// lives as long as the match and draws from streams of its own, seeded from the match's bot seed.

#include <cstdint>
#include <memory>

#include "sim/Runtime/BotLevel.h"
#include "sim/Runtime/Commands.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

class HeroBrain {
public:
    virtual ~HeroBrain() = default;
    // The hero's orders for the tick about to be resolved. Called once a tick for each living bot, in
    // hero order, on the world as it stands before the tick.
    virtual Command Decide(const World& w, const Unit& unit) = 0;
};

// seed is the match's bot seed (WorldFactory::BotBrainSeed). Normal is BotBrain with that seed, so its
// matches are the ones every build has played.
std::unique_ptr<HeroBrain> MakeBotBrain(BotLevel level, uint64_t seed);

} // namespace Tinderbrisk::Sim
