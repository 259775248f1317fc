#pragma once
// Breadth-first routes over the eight neighbours, and the nearest walkable cell.

#include <cstdint>
#include <optional>
#include <vector>

#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

class Pathing {
public:
    // The next cell toward goal, or none when the unit should not move this step.
    static std::optional<Cell> FirstStep(const World& w, const Unit& unit, Cell goal);
    // The same, given the cells of the living units (the unit's own cell may be among them), for a
    // caller that keeps them up to date while units move.
    static std::optional<Cell> FirstStep(const World& w, const Unit& unit, Cell goal, const std::vector<Cell>& living);
    // First step to goal, both included; empty when there is no path.
    static std::vector<Cell> Route(const World& w, const Unit& unit, Cell goal);
    static Cell NearestPassable(const GameMap& map, Cell c);

    // The first cell of the breadth-first path to goal, walking around other living units when
    // avoidUnits is set (the goal itself may be occupied). Search answers on maps up to 64 cells
    // wide with a row-parallel search from the goal; SearchPlain is the cell-by-cell search whose
    // visiting order defines the path. Both are public so that tests can hold one against the other.
    static std::optional<Cell> Search(const World& w, const Unit& unit, Cell goal, bool avoidUnits);
    static std::optional<Cell> SearchPlain(const World& w, const Unit& unit, Cell goal, bool avoidUnits);

    // The walkable regions of a map: the passable cells joined by legal steps, numbered from 0 in
    // row order of their first cells. region gets each cell's number, -1 for a cell that is not
    // passable, indexed x + Width * y; sizes gets the number of cells of each region. Regions reads
    // the passable rows on maps up to 64 cells wide; RegionsPlain labels cell by cell, as a
    // breadth-first search over the legal steps. Both are public so that tests can hold one against
    // the other.
    static void Regions(const GameMap& map, std::vector<int32_t>& region, std::vector<int32_t>& sizes);
    static void RegionsPlain(const GameMap& map, std::vector<int32_t>& region, std::vector<int32_t>& sizes);
};

} // namespace Tinderbrisk::Sim
