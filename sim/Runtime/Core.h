#pragma once
// Grid coordinates, the seeded random generator and the one argument error of the rules.

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace Tinderbrisk::Sim {

// Raised only for impossible construction (a tile tier, a kit, a slot write, a random bound);
// carries the name of the offending parameter.
class ArgumentOutOfRange : public std::out_of_range {
public:
    ArgumentOutOfRange(std::string paramName, const std::string& message)
        : std::out_of_range(message + " (parameter '" + paramName + "')"), _paramName(std::move(paramName)) {}
    const std::string& ParamName() const noexcept { return _paramName; }

private:
    std::string _paramName;
};

struct Cell {
    int32_t X = 0;
    int32_t Y = 0;

    constexpr Cell() = default;
    constexpr Cell(int32_t x, int32_t y) : X(x), Y(y) {}

    constexpr bool operator==(const Cell&) const = default;

    static constexpr int32_t Chebyshev(Cell a, Cell b) {
        const int32_t dx = a.X > b.X ? a.X - b.X : b.X - a.X;
        const int32_t dy = a.Y > b.Y ? a.Y - b.Y : b.Y - a.Y;
        return dx > dy ? dx : dy;
    }
    static constexpr int32_t DistSq(Cell a, Cell b) {
        const int32_t dx = a.X - b.X;
        const int32_t dy = a.Y - b.Y;
        return dx * dx + dy * dy;
    }

    constexpr Cell operator+(Cell o) const { return {X + o.X, Y + o.Y}; }

    // (X * 397) ^ Y in wrapping 32-bit arithmetic.
    constexpr int32_t HashCode() const {
        return static_cast<int32_t>((static_cast<uint32_t>(X) * 397u) ^ static_cast<uint32_t>(Y));
    }

    std::string ToString() const;
};

std::ostream& operator<<(std::ostream& os, const Cell& c);

// SplitMix64. Outputs, the reduction to a range and the order of draws are part of the rules.
class Rng {
public:
    explicit Rng(uint64_t seed) : _state(seed) {}

    uint64_t NextU64() {
        _state += 0x9E3779B97F4A7C15ull;
        uint64_t z = _state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }

    // [0, max); fails before touching the state when max <= 0.
    int32_t Next(int32_t max) {
        if (max <= 0) throw ArgumentOutOfRange("max", "random bound must be positive");
        return static_cast<int32_t>(NextU64() % static_cast<uint64_t>(max));
    }

    int32_t Range(int32_t min, int32_t maxExclusive) {
        return min + Next(static_cast<int32_t>(static_cast<int64_t>(maxExclusive) - min));
    }

    bool Chance(int32_t percent) { return static_cast<int32_t>(NextU64() % 100u) < percent; }

    uint64_t State() const { return _state; }

private:
    uint64_t _state;
};

} // namespace Tinderbrisk::Sim

template <>
struct std::hash<Tinderbrisk::Sim::Cell> {
    size_t operator()(const Tinderbrisk::Sim::Cell& c) const noexcept {
        return static_cast<size_t>(static_cast<uint32_t>(c.HashCode()));
    }
};
