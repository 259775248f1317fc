#pragma once
// Breadth-first routes over the eight neighbours, and the nearest walkable cell.

#include <optional>
#include <vector>

#include "World.h"

namespace Tinderbrisk::Sim {

class Pathing {
public:
    // The next cell toward goal, or none when the unit should not move this step.
    static std::optional<Cell> FirstStep(const World& w, const Unit& unit, Cell goal);
    // First step to goal, both included; empty when there is no path.
    static std::vector<Cell> Route(const World& w, const Unit& unit, Cell goal);
    static Cell NearestPassable(const GameMap& map, Cell c);
};

} // namespace Tinderbrisk::Sim
