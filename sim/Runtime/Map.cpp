/*
 * Answers what can be seen, what gives cover and where a step may go on a terrain grid. Sight and
 * cover walk the cells strictly between two ends, so the ends' own terrain does not count and
 * adjacent cells have nothing between them. Stepping treats cells outside the map as walls.
 */
#include "sim/Runtime/Map.h"

namespace Tinderbrisk::Sim {

const char* ToString(Terrain t) {
    switch (t) {
        case Terrain::Floor: return "Floor";
        case Terrain::Wall: return "Wall";
        case Terrain::Bush: return "Bush";
        case Terrain::LowWall: return "LowWall";
        case Terrain::High: return "High";
    }
    return "Wall";
}

GameMap::GameMap(int32_t width, int32_t height)
    : Width(width),
      Height(height),
      _cells(static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0),
             Terrain::Floor) {
    // Wider maps keep no row masks. Shifting by 64 is undefined, hence the special case below;
    // width 5 gives 31.
    if (width <= 0 || width > 64 || height <= 0) return;
    // All floor: every cell of every row passable.
    const uint64_t full = width == 64 ? ~uint64_t{0} : (uint64_t{1} << width) - 1;
    _passableRows.assign(static_cast<size_t>(height) + 2, full);
    _passableRows.front() = 0;
    _passableRows.back() = 0;
}

bool GameMap::HasLineOfSight(Cell a, Cell b) const {
    for (Cell c : LineBetween(a, b))
        if ((*this)[c] == Terrain::Wall) return false;
    return true;
}

bool GameMap::HasCover(Cell from, Cell to) const {
    for (Cell c : LineBetween(from, to))
        if ((*this)[c] == Terrain::LowWall) return true;
    return false;
}

bool GameMap::CanStep(Cell from, Cell dir) const {
    if (!IsPassable(from + dir)) return false;
    if (dir.X == 0 || dir.Y == 0) return true;
    // A diagonal needs both side cells open: from (2,2) by (1,1), that is (3,2) and (2,3).
    return IsPassable({from.X + dir.X, from.Y}) && IsPassable({from.X, from.Y + dir.Y});
}

} // namespace Tinderbrisk::Sim
