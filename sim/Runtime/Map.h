#pragma once
// The terrain grid and its sight, cover and stepping rules.

#include <array>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "sim/Runtime/Core.h"

namespace Tinderbrisk::Sim {

enum class Terrain : uint8_t { Floor = 0, Wall = 1, Bush = 2, LowWall = 3, High = 4 };
inline constexpr int32_t TerrainCount = static_cast<int32_t>(Terrain::High) + 1; // codes 0 up

const char* ToString(Terrain t);

// The cells strictly between two cells along an integer Bresenham walk, produced on demand.
// Neither end is ever yielded; the walk from a to b is not the walk from b to a.
class LineSeq {
public:
    struct Sentinel {};

    class Iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = Cell;
        using difference_type = std::ptrdiff_t;
        using pointer = const Cell*;
        using reference = Cell;

        Iterator() = default;
        Iterator(Cell a, Cell b)
            : _x(a.X),
              _y(a.Y),
              _bx(b.X),
              _by(b.Y),
              _dx(b.X > a.X ? b.X - a.X : a.X - b.X),
              _dy(-(b.Y > a.Y ? b.Y - a.Y : a.Y - b.Y)),
              _sx(a.X < b.X ? 1 : -1),
              _sy(a.Y < b.Y ? 1 : -1),
              _err(_dx + _dy) {
            _done = (_x == _bx && _y == _by);
            if (!_done) Advance();
        }

        Cell operator*() const { return {_x, _y}; }
        Iterator& operator++() {
            Advance();
            return *this;
        }
        void operator++(int) { Advance(); }
        bool operator==(Sentinel) const { return _done; }

    private:
        void Advance() {
            const int32_t e2 = 2 * _err;
            if (e2 >= _dy) {
                _err += _dy;
                _x += _sx;
            }
            if (e2 <= _dx) {
                _err += _dx;
                _y += _sy;
            }
            if (_x == _bx && _y == _by) _done = true;
        }

        int32_t _x = 0, _y = 0, _bx = 0, _by = 0, _dx = 0, _dy = 0, _sx = 0, _sy = 0, _err = 0;
        bool _done = true;
    };

    LineSeq(Cell a, Cell b) : _a(a), _b(b) {}
    Iterator begin() const { return Iterator(_a, _b); }
    Sentinel end() const { return {}; }

private:
    Cell _a, _b;
};

class GameMap {
public:
    static constexpr std::array<Cell, 8> Directions{Cell{1, 0}, Cell{-1, 0}, Cell{0, 1},  Cell{0, -1},
                                                    Cell{1, 1}, Cell{1, -1}, Cell{-1, 1}, Cell{-1, -1}};

    GameMap(int32_t width, int32_t height);

    const int32_t Width;
    const int32_t Height;

    // Signed tests: a map of negative width or height has no cells, so nothing may be in bounds.
    bool InBounds(Cell c) const { return c.X >= 0 && c.Y >= 0 && c.X < Width && c.Y < Height; }

    // Outside the map reads as Wall.
    Terrain operator[](Cell c) const {
        return InBounds(c) ? _cells[static_cast<size_t>(c.X) + static_cast<size_t>(Width) * c.Y] : Terrain::Wall;
    }
    Terrain Get(Cell c) const { return (*this)[c]; }
    // Writes outside the map are ignored.
    void Set(Cell c, Terrain t) {
        if (!InBounds(c)) return;
        _cells[static_cast<size_t>(c.X) + static_cast<size_t>(Width) * c.Y] = t;
        if (!_passableRows.empty()) {
            uint64_t& row = _passableRows[static_cast<size_t>(c.Y) + 1];
            const uint64_t bit = uint64_t{1} << c.X;
            row = IsPassableTerrain(t) ? row | bit : row & ~bit;
        }
    }

    static bool IsPassableTerrain(Terrain t) { return t == Terrain::Floor || t == Terrain::Bush || t == Terrain::High; }
    bool IsPassable(Cell c) const { return IsPassableTerrain((*this)[c]); }
    bool BlocksSight(Cell c) const { return (*this)[c] == Terrain::Wall; }

    static LineSeq LineBetween(Cell a, Cell b) { return LineSeq(a, b); }
    bool HasLineOfSight(Cell a, Cell b) const;
    bool HasCover(Cell from, Cell to) const;
    bool CanStep(Cell from, Cell dir) const;

    const std::vector<Terrain>& Cells() const { return _cells; }
    // The passable cells of a map up to 64 cells wide, a word per row with bit x for column x, and a
    // zero row above and below the map: Height + 2 words, row y at index y + 1. Every write keeps
    // them up to date. Empty for wider maps.
    const std::vector<uint64_t>& PassableRows() const { return _passableRows; }

private:
    std::vector<Terrain> _cells;
    std::vector<uint64_t> _passableRows;
};

} // namespace Tinderbrisk::Sim
