#include "Map.h"

#include <atomic>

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
             Terrain::Floor),
      _id(NewId()) {}

GameMap::GameMap(const GameMap& other)
    : Width(other.Width), Height(other.Height), _cells(other._cells), _id(NewId()) {}

uint64_t GameMap::NewId() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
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
    return IsPassable({from.X + dir.X, from.Y}) && IsPassable({from.X, from.Y + dir.Y});
}

} // namespace Tinderbrisk::Sim
