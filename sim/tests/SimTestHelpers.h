/*
 * Builds worlds of a chosen size and seed, puts monsters in them, and reads events and ground
 * piles back in a form that is easy to compare. The readers take a const world and change nothing
 * in it.
 */
#pragma once
// Small hand-built worlds for the tick pipeline's tests.

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim::Testing {

inline MatchConfig SmallConfig(int32_t w = 20, int32_t h = 20, uint64_t seed = 1) {
    MatchConfig c;
    c.Width = w;
    c.Height = h;
    c.Seed = seed;
    return c;
}

// A world whose map is all floor and whose storm covers it, so no storm damage interferes.
inline std::unique_ptr<World> MakeWorld(int32_t w = 20, int32_t h = 20, uint64_t seed = 1) {
    return std::make_unique<World>(SmallConfig(w, h, seed), GameMap(w, h));
}

inline Tile T(ItemLine line, int32_t tier) { return Tile(line, tier); }

inline Unit& Monster(World& w, const std::string& name, UnitKind kind, int32_t hp, Cell pos,
                     const std::vector<Tile>& tiles = {}) {
    return w.AddUnit(name, kind, Unit::MonsterTeam, hp, pos, tiles);
}

// The pointers refer to the entries inside w.Log, so use them before the world is stepped again or
// destroyed; Texts copies the strings and has no such limit.
inline std::vector<const GameEvent*> EventsOf(const World& w, EventKind kind) {
    std::vector<const GameEvent*> out;
    for (const auto& e : w.Log)
        if (e.Kind == kind) out.push_back(&e);
    return out;
}

inline std::vector<std::string> Texts(const World& w, EventKind kind) {
    std::vector<std::string> out;
    for (const auto* e : EventsOf(w, kind)) out.push_back(e->Text);
    return out;
}

// Gives an empty list when the cell has no pile, and leaves out which unit each tile is excluded
// for.
inline std::vector<Tile> PileAt(const World& w, Cell c) {
    std::vector<Tile> out;
    if (const auto* pile = w.Ground.Find(c))
        for (const auto& g : *pile) out.push_back(g.Tile);
    return out;
}

inline std::vector<Unit*> Order(std::initializer_list<Unit*> units) { return std::vector<Unit*>(units); }

} // namespace Tinderbrisk::Sim::Testing
