#include "sim/Runtime/WorldFactory.h"

#include <algorithm>

#include "sim/Runtime/Pathing.h"

namespace Tinderbrisk::Sim {

namespace {

// Every step below draws from the world's generator in a fixed order; that order is what makes
// one seed one world, so keep each draw where it is.

Cell RandomInterior(World& w) {
    const int32_t x = 1 + w.Rng.Next(w.Map.Width - 2);
    const int32_t y = 1 + w.Rng.Next(w.Map.Height - 2);
    return {x, y};
}

Cell ClampInterior(const World& w, Cell c) {
    return {std::clamp(c.X, 1, w.Map.Width - 2), std::clamp(c.Y, 1, w.Map.Height - 2)};
}

bool InInterior(const World& w, Cell c) {
    return c.X >= 1 && c.Y >= 1 && c.X <= w.Map.Width - 2 && c.Y <= w.Map.Height - 2;
}

void Scatter(World& w, Terrain terrain, int32_t count, int32_t minSize, int32_t maxSize) {
    for (int32_t i = 0; i < count; ++i) {
        const Cell corner = RandomInterior(w);
        const int32_t size = minSize + w.Rng.Next(maxSize - minSize + 1);
        for (int32_t y = corner.Y; y < corner.Y + size; ++y)
            for (int32_t x = corner.X; x < corner.X + size; ++x)
                if (InInterior(w, {x, y})) w.Map.Set({x, y}, terrain);
    }
}

void RandomWalk(World& w, Terrain terrain, int32_t length) {
    Cell pos = RandomInterior(w);
    for (int32_t i = 0; i < length; ++i) {
        w.Map.Set(pos, terrain);
        pos = ClampInterior(w, pos + GameMap::Directions[static_cast<size_t>(w.Rng.Next(4))]);
    }
}

void Blob(World& w, Terrain terrain, int32_t size) {
    Cell pos = RandomInterior(w);
    for (int32_t i = 0; i < size; ++i) {
        if (w.Map[pos] == Terrain::Floor) w.Map.Set(pos, terrain);
        pos = ClampInterior(w, pos + GameMap::Directions[static_cast<size_t>(w.Rng.Next(8))]);
    }
}

void Segment(World& w, Terrain terrain, int32_t length) {
    Cell pos = RandomInterior(w);
    const Cell dir = GameMap::Directions[static_cast<size_t>(w.Rng.Next(4))];
    for (int32_t i = 0; i < length; ++i) {
        if (w.Map[pos] == Terrain::Floor) w.Map.Set(pos, terrain);
        pos = pos + dir;
        if (!InInterior(w, pos)) break;
    }
}

void GenerateTerrain(World& w) {
    GameMap& map = w.Map;
    const int32_t width = map.Width, height = map.Height;
    for (int32_t x = 0; x < width; ++x) {
        map.Set({x, 0}, Terrain::Wall);
        map.Set({x, height - 1}, Terrain::Wall);
    }
    for (int32_t y = 0; y < height; ++y) {
        map.Set({0, y}, Terrain::Wall);
        map.Set({width - 1, y}, Terrain::Wall);
    }

    const int32_t area = width * height;
    Scatter(w, Terrain::High, area / 200, 2, 3);
    for (int32_t i = 0; i < area / 45; ++i) RandomWalk(w, Terrain::Wall, 3 + w.Rng.Next(6));
    for (int32_t i = 0; i < area / 60; ++i) Blob(w, Terrain::Bush, 3 + w.Rng.Next(4));
    for (int32_t i = 0; i < area / 90; ++i) Segment(w, Terrain::LowWall, 2 + w.Rng.Next(3));

    // Keep one walkable region and wall off every other pocket, so that every passable cell is
    // reachable by legal steps. The region is the one around the centre, unless another region is
    // larger: the cell nearest the centre can sit in a pocket of one to four cells (about one seed
    // in 250 on the default map), and keeping that pocket would wall off the whole map and stack
    // every unit on it. Steps are symmetric between passable cells, so regions are well defined.
    const Cell centre{width / 2, height / 2};
    Cell start = Pathing::NearestPassable(map, centre);
    const auto index = [width](Cell c) { return static_cast<size_t>(c.X) + static_cast<size_t>(width) * c.Y; };
    std::vector<int32_t> region;
    std::vector<int32_t> sizes;
    Pathing::Regions(map, region, sizes);

    if (!sizes.empty()) {
        // The centre's region wins ties; otherwise the earliest of the largest in row order.
        int32_t keep = region[index(start)];
        for (int32_t id = 0; id < static_cast<int32_t>(sizes.size()); ++id)
            if (sizes[static_cast<size_t>(id)] > sizes[static_cast<size_t>(keep)]) keep = id;
        if (region[index(start)] != keep) {
            // The kept region's cell nearest the centre, in NearestPassable's ring order.
            bool found = false;
            for (int32_t r = 1; r < width + height && !found; ++r)
                for (int32_t dy = -r; dy <= r && !found; ++dy)
                    for (int32_t dx = -r; dx <= r && !found; ++dx) {
                        const Cell c{centre.X + dx, centre.Y + dy};
                        if ((dx == -r || dx == r || dy == -r || dy == r) && map.InBounds(c) &&
                            region[index(c)] == keep) {
                            start = c;
                            found = true;
                        }
                    }
        }
        // Only passable cells have a region, and no terrain has changed since they were labelled.
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                if (const int32_t id = region[index({x, y})]; id >= 0 && id != keep) map.Set({x, y}, Terrain::Wall);
    }

    w.ZoneCenter = start;
}

Cell RandomPassable(World& w) {
    for (int32_t i = 0; i < 1000; ++i) {
        const Cell c = RandomInterior(w);
        if (w.Map.IsPassable(c) && w.InZone(c)) return c;
    }
    return Pathing::NearestPassable(w.Map, {w.Map.Width / 2, w.Map.Height / 2});
}

bool Contains(const std::vector<Cell>& cells, Cell c) {
    return std::find(cells.begin(), cells.end(), c) != cells.end();
}

// A free cell at least minDist from every taken cell, relaxing the distance when the map is crowded.
Cell PickSpread(World& w, const std::vector<Cell>& taken, int32_t minDist) {
    for (int32_t d = minDist; d >= 0; --d) {
        for (int32_t attempt = 0; attempt < 200; ++attempt) {
            const Cell c = RandomPassable(w);
            // At a distance of one or more, being far from every taken cell already means being none.
            if (d == 0 && Contains(taken, c)) continue;
            const bool far =
                std::all_of(taken.begin(), taken.end(), [&](Cell t) { return Cell::Chebyshev(t, c) >= d; });
            if (far) return c;
        }
    }
    return RandomPassable(w);
}

} // namespace

HeroSpec WorldFactory::Bot(int32_t i) {
    return {BotNames[static_cast<size_t>(i) % BotNames.size()], static_cast<StarterKit>((i + 1) % StarterKitCount),
            std::nullopt};
}

std::vector<HeroSpec> WorldFactory::SoloHeroes(StarterKit kit, int32_t bots) {
    std::vector<HeroSpec> heroes{{"You", kit, std::nullopt}};
    for (int32_t i = 0; i < bots; ++i) heroes.push_back(Bot(i));
    return heroes;
}

MonsterSpec WorldFactory::MonsterForRoll(int32_t roll) {
    if (roll < 50) return {UnitKind::Wolf, "Wolf", 14, {Tile(ItemLine::Blade, 1), Tile(ItemLine::Boots, 1)}};
    if (roll < 85) return {UnitKind::Bandit, "Bandit", 18, {Tile(ItemLine::Bow, 1), Tile(ItemLine::Armor, 1)}};
    return {UnitKind::Brute, "Brute", 40, {Tile(ItemLine::Blade, 2), Tile(ItemLine::Armor, 1)}};
}

std::unique_ptr<World> WorldFactory::Create(const MatchConfig& config, const std::vector<HeroSpec>& heroes) {
    auto world = std::make_unique<World>(config, GameMap(config.Width, config.Height));
    World& w = *world;

    GenerateTerrain(w);
    w.ZoneRadiusX10 = (std::min(config.Width, config.Height) / 2 - config.StormMarginCells) * 10;

    std::vector<Cell> taken;
    for (const HeroSpec& hero : heroes) {
        Cell cell;
        if (hero.Drop && w.Map.IsPassable(*hero.Drop) && !Contains(taken, *hero.Drop)) cell = *hero.Drop;
        else cell = PickSpread(w, taken, 10);
        taken.push_back(cell);
        w.AddHero(hero.Name, cell, Kits::TilesFor(hero.Kit));
    }

    const int32_t monsters = config.Monsters();
    for (int32_t i = 0; i < monsters; ++i) {
        const Cell cell = PickSpread(w, taken, 5);
        taken.push_back(cell);
        const MonsterSpec m = MonsterForRoll(w.Rng.Next(100));
        w.AddUnit(m.Name, m.Kind, Unit::MonsterTeam, m.BaseHp, cell, m.Tiles);
    }

    const int32_t chests = config.Chests();
    for (int32_t i = 0; i < chests; ++i) {
        const Cell cell = RandomPassable(w);
        if (!Contains(taken, cell)) w.Chests.insert(cell);
    }

    // A taken cell costs only the draws that found it; no tile is drawn for it.
    const int32_t tiles = config.GroundTiles();
    for (int32_t i = 0; i < tiles; ++i) {
        const Cell cell = RandomPassable(w);
        if (!Contains(taken, cell)) w.AddGround(cell, w.RandomTile(config.Tier2Percent), -1);
    }
    return world;
}

} // namespace Tinderbrisk::Sim
