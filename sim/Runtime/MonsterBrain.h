#pragma once
// Monsters guard their home: chase a visible hero near it, else go back or idle around it.

#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

class MonsterBrain {
public:
    static constexpr int32_t LeashRange = 9;
    static constexpr int32_t WanderRadius = 3;

    // Writes only Waypoint and Stance of living monsters; draws from the world's generator.
    static void Plan(World& w);
};

} // namespace Tinderbrisk::Sim
