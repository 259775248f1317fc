/*
 * Sets up a match and answers the lookups its phases share. Units are appended and given their
 * index as id, which lets Get go straight to the slot. Ground piles and the event log grow through
 * AddGround and Emit, while RandomTile draws from the world's one generator, so the order of calls
 * affects later rolls.
 */
#include "sim/Runtime/World.h"

#include <cmath>

namespace Tinderbrisk::Sim {

World::World(const MatchConfig& config, GameMap map)
    : Config(config), Map(std::move(map)), Rng(config.Seed), ZoneCenter(config.Width / 2, config.Height / 2) {
    const double w = config.Width, h = config.Height;
    // Half the map's diagonal in tenths of a cell, rounded up so the zone first covers the
    // corners: 48 x 48 gives 339.4, stored as 340.
    ZoneRadiusX10 = static_cast<int32_t>(std::ceil(5.0 * std::sqrt(w * w + h * h)));
}

Unit& World::AddUnit(const std::string& name, UnitKind kind, int32_t team, int32_t baseHp, Cell pos,
                     const std::vector<Tile>& tiles) {
    const auto id = static_cast<int32_t>(Units.size());
    auto unit = std::make_unique<Unit>(id, name, kind, team, baseHp, pos);
    for (const Tile& t : tiles) unit->Board.TryAddPreferEquipped(t);
    // Must follow the tiles, since they can change MaxHp.
    unit->Hp = unit->Stats().MaxHp;
    Units.push_back(std::move(unit));
    return *Units.back();
}

Unit& World::AddHero(const std::string& name, Cell pos, const std::vector<Tile>& tiles) {
    // The id AddUnit is about to assign doubles as the team, so heroes added here are enemies of
    // one another.
    const auto id = static_cast<int32_t>(Units.size());
    return AddUnit(name, UnitKind::Hero, id, Config.HeroBaseHp, pos, tiles);
}

Unit* World::Get(int32_t id) const {
    if (id >= 0 && static_cast<size_t>(id) < Units.size() && Units[static_cast<size_t>(id)]->Id == id)
        return Units[static_cast<size_t>(id)].get();
    for (const auto& u : Units)
        if (u->Id == id) return u.get();
    return nullptr;
}

Unit* World::UnitAt(Cell c) const {
    // Dead units keep their last position in the list, so they must be skipped.
    for (const auto& u : Units)
        if (u->Alive && u->Pos == c) return u.get();
    return nullptr;
}

int32_t World::HeroesAlive() const {
    int32_t n = 0;
    for (const auto& u : Units) n += (u->IsHero() && u->Alive) ? 1 : 0;
    return n;
}

std::vector<bool> World::VisibleCells(const Unit& viewer) const {
    std::vector<bool> visible(static_cast<size_t>(Map.Width) * static_cast<size_t>(Map.Height), false);
    const int32_t v = VisionOf(viewer);
    for (int32_t y = viewer.Pos.Y - v; y <= viewer.Pos.Y + v; ++y) {
        for (int32_t x = viewer.Pos.X - v; x <= viewer.Pos.X + v; ++x) {
            const Cell c{x, y};
            // The bounds test comes first: the square around the viewer can overhang the map, and
            // its cells would index outside the vector.
            if (!Map.InBounds(c) || !InSight(viewer.Pos, v, c)) continue;
            visible[static_cast<size_t>(x) + static_cast<size_t>(Map.Width) * static_cast<size_t>(y)] = true;
        }
    }
    return visible;
}

bool World::InZone(Cell c) const {
    const int64_t r = ZoneRadiusX10;
    // Both sides are in squared tenths, which avoids a root; the edge counts as inside. Radius 340
    // gives 115600, so a squared distance of 1156 still passes.
    return r * r >= 100ll * Cell::DistSq(c, ZoneCenter);
}

void World::AddGround(Cell c, const Tile& tile, int32_t excludedUnitId) {
    Ground[c].push_back(GroundTile{tile, excludedUnitId});
}

bool World::HasLootAt(Cell c) const {
    if (Chests.contains(c)) return true;
    const auto* pile = Ground.Find(c);
    return pile && !pile->empty();
}

Tile World::RandomTile(int32_t tier2Percent) {
    ItemLine line;
    // A wildcard skips the line draw; the tier is rolled either way.
    if (Rng.Chance(Config.WildcardPercent)) line = ItemLine::Wildcard;
    else line = ItemTable::RealLines[static_cast<size_t>(Rng.Next(6))];
    return Tile(line, Rng.Chance(tier2Percent) ? 2 : 1);
}

GameEvent& World::Emit(EventKind kind, std::string text, int32_t actor, int32_t target, int32_t amount, bool ranged) {
    GameEvent e;
    e.Tick = Tick;
    e.Kind = kind;
    e.ActorId = actor;
    e.TargetId = target;
    e.Amount = amount;
    e.Ranged = ranged;
    e.Text = std::move(text);
    Log.push_back(std::move(e));
    // The reference lasts only until the next Emit, which may reallocate the log.
    return Log.back();
}

} // namespace Tinderbrisk::Sim
