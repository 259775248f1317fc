/*
 * Builds whole worlds from seeds and checks what any match may rely on: the same seed gives the
 * same world, all open ground is connected, and units and loot stand on legal cells. Two helpers
 * carry most of it: one turns a world into text so that two can be compared, the other floods the
 * map from a cell to find what can be walked to. The remaining tests fix the monster table, the
 * starting kits, requested drop cells, very small maps and the list of bots. The worlds are
 * inspected as built; no tick is run.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Runtime/WorldFactory.h"

using namespace Tinderbrisk::Sim;

namespace {

MatchConfig Seeded(uint64_t seed) {
    MatchConfig c;
    c.Seed = seed;
    return c;
}

// Leaves the drop cell empty for every hero, so the factory chooses where they start.
std::vector<HeroSpec> Heroes(int32_t n) {
    std::vector<HeroSpec> out;
    for (int32_t i = 0; i < n; ++i) out.push_back({"H" + std::to_string(i), static_cast<StarterKit>(i % 3), {}});
    return out;
}

// Everything the factory decides, in one comparable text.
std::string Fingerprint(const World& w) {
    // Chests and ground piles are written in the order the world stores them, so two worlds with
    // the same loot in a different order give different texts.
    std::ostringstream s;
    for (Terrain t : w.Map.Cells()) s << static_cast<int>(t);
    s << "|" << w.ZoneCenter << w.ZoneRadiusX10;
    for (const auto& u : w.Units)
        s << "|" << u->Id << u->Name << static_cast<int>(u->Kind) << u->Team << u->Pos << u->Hp;
    for (Cell c : w.Chests) s << "|c" << c;
    for (const auto& [cell, pile] : w.Ground) {
        s << "|g" << cell;
        for (const auto& g : pile) s << g.Tile << g.ExcludedUnitId;
    }
    // The generator's state catches worlds that look alike but took a different number of draws;
    // they would drift apart once the match starts.
    s << "|" << w.Rng.State();
    return s.str();
}

// Cells reachable from `from` by legal steps.
std::vector<bool> Reachable(const GameMap& map, Cell from) {
    // One flag per cell, row by row: cell {x, y} is at x + Width * y.
    std::vector<bool> seen(static_cast<size_t>(map.Width * map.Height), false);
    std::vector<Cell> stack{from};
    seen[static_cast<size_t>(from.X + map.Width * from.Y)] = true;
    while (!stack.empty()) {
        const Cell c = stack.back();
        stack.pop_back();
        for (Cell d : GameMap::Directions) {
            // This check has to come before the index is computed, because the step may lead off
            // the map and seen is accessed without a bounds check.
            if (!map.CanStep(c, d)) continue;
            const Cell n = c + d;
            const auto i = static_cast<size_t>(n.X + map.Width * n.Y);
            if (!seen[i]) {
                // Cells are marked when pushed, not when popped, so each goes on the stack once at
                // most and the loop ends after no more rounds than the map has cells.
                seen[i] = true;
                stack.push_back(n);
            }
        }
    }
    return seen;
}

} // namespace

TEST(WorldFactory, MonsterKindTable) {
    struct Case {
        int32_t roll;
        UnitKind kind;
        const char* name;
        int32_t baseHp;
    };
    // The rolls are the first and last of each band: 0 to 49 is a wolf, 50 to 84 a bandit and 85
    // to 99 a brute, so moving a border by one fails a case.
    const Case cases[] = {{0, UnitKind::Wolf, "Wolf", 14},      {49, UnitKind::Wolf, "Wolf", 14},
                          {50, UnitKind::Bandit, "Bandit", 18}, {84, UnitKind::Bandit, "Bandit", 18},
                          {85, UnitKind::Brute, "Brute", 40},   {99, UnitKind::Brute, "Brute", 40}};
    for (const Case& c : cases) {
        const MonsterSpec m = WorldFactory::MonsterForRoll(c.roll);
        EXPECT_EQ(m.Kind, c.kind) << c.roll;
        EXPECT_EQ(m.Name, c.name) << c.roll;
        EXPECT_EQ(m.BaseHp, c.baseHp) << c.roll;
    }
    // The stats the tiles give.
    auto stats = [](int32_t roll) {
        // Fills an empty board as a monster would carry its tiles, equipped slots first, because
        // the stats depend on what is equipped. The bandit shows the sum: 18 base hit points and
        // 10 from its armor make 28.
        Board b;
        const MonsterSpec m = WorldFactory::MonsterForRoll(roll);
        for (const Tile& t : m.Tiles) b.TryAddPreferEquipped(t);
        return b.StatsFor(m.BaseHp);
    };
    const Stats wolf = stats(0), bandit = stats(50), brute = stats(85);
    EXPECT_EQ((std::vector<int>{wolf.MaxHp, wolf.Melee, wolf.Steps, wolf.Initiative, wolf.Vision}),
              (std::vector<int>{14, 4, 2, 2, 3}));
    EXPECT_EQ((std::vector<int>{bandit.MaxHp, bandit.Ranged, bandit.Range, bandit.Armor, bandit.Vision}),
              (std::vector<int>{28, 3, 4, 1, 3}));
    EXPECT_EQ((std::vector<int>{brute.MaxHp, brute.Melee, brute.Armor, brute.Vision}), (std::vector<int>{50, 9, 1, 3}));
}

TEST(WorldFactory, SameSeedSameWorldOtherSeedOtherWorld) {
    const auto a = WorldFactory::Create(Seeded(42), Heroes(6));
    const auto b = WorldFactory::Create(Seeded(42), Heroes(6));
    const auto c = WorldFactory::Create(Seeded(43), Heroes(6));
    EXPECT_EQ(Fingerprint(*a), Fingerprint(*b));
    EXPECT_NE(Fingerprint(*a), Fingerprint(*c));
    // The terrain itself must differ, not just the places of units and loot.
    EXPECT_NE(a->Map.Cells(), c->Map.Cells());
}

TEST(WorldFactory, GuaranteesAcrossSeeds) {
    for (uint64_t seed = 1; seed <= 25; ++seed) {
        const auto w = WorldFactory::Create(Seeded(seed), Heroes(8));
        const GameMap& map = w->Map;
        SCOPED_TRACE(seed);

        for (int32_t x = 0; x < map.Width; ++x) {
            ASSERT_EQ(map[Cell(x, 0)], Terrain::Wall);
            ASSERT_EQ(map[Cell(x, map.Height - 1)], Terrain::Wall);
        }
        for (int32_t y = 0; y < map.Height; ++y) {
            ASSERT_EQ(map[Cell(0, y)], Terrain::Wall);
            ASSERT_EQ(map[Cell(map.Width - 1, y)], Terrain::Wall);
        }

        // Checked first because the flood starts here. If every passable cell is then reached, no
        // unit or chest can be shut in a pocket.
        ASSERT_TRUE(map.IsPassable(w->ZoneCenter));
        const auto reach = Reachable(map, w->ZoneCenter);
        for (int32_t y = 0; y < map.Height; ++y)
            for (int32_t x = 0; x < map.Width; ++x)
                if (map.IsPassable({x, y})) {
                    ASSERT_TRUE(reach[static_cast<size_t>(x + map.Width * y)]) << Cell(x, y);
                }

        // The radius is in tenths of a cell, so this is 21 cells.
        EXPECT_EQ(w->ZoneRadiusX10, 210);
        // Eight heroes and the 25 monsters of the default configuration.
        ASSERT_EQ(w->Units.size(), 8u + 25u);
        std::vector<Cell> starts;
        for (const auto& u : w->Units) {
            EXPECT_TRUE(map.IsPassable(u->Pos)) << u->Name;
            EXPECT_TRUE(w->InZone(u->Pos)) << u->Name;
            EXPECT_EQ(u->Home, u->Pos);
            EXPECT_EQ(u->Hp, u->Stats().MaxHp);
            EXPECT_EQ(u->Team, u->IsHero() ? u->Id : Unit::MonsterTeam);
            starts.push_back(u->Pos);
        }
        // Every unit has a cell of its own, and heroes keep their distance.
        for (size_t i = 0; i < starts.size(); ++i)
            for (size_t j = i + 1; j < starts.size(); ++j) {
                EXPECT_NE(starts[i], starts[j]);
                // Units are stored heroes first, and i is less than j, so j below 8 means that
                // both are heroes.
                if (j < 8) { EXPECT_GE(Cell::Chebyshev(starts[i], starts[j]), 10) << i << " " << j; }
            }

        // The configured number, 41, is an upper limit. The lower bound lets the factory place
        // somewhat fewer, and the ground tiles below are treated the same way with 52.
        EXPECT_LE(w->Chests.size(), 41u);
        EXPECT_GT(w->Chests.size(), 30u);
        size_t tiles = 0;
        for (Cell c : w->Chests) {
            EXPECT_TRUE(map.IsPassable(c) && w->InZone(c)) << c;
            EXPECT_EQ(w->UnitAt(c), nullptr) << c;
        }
        for (const auto& [cell, pile] : w->Ground) {
            EXPECT_TRUE(map.IsPassable(cell) && w->InZone(cell)) << cell;
            EXPECT_EQ(w->UnitAt(cell), nullptr) << cell;
            for (const auto& g : pile) EXPECT_EQ(g.ExcludedUnitId, -1);
            tiles += pile.size();
        }
        EXPECT_LE(tiles, 52u);
        EXPECT_GT(tiles, 40u);
    }
}

// On these seeds the cell nearest the centre lies in a pocket of one to four cells; the world keeps
// the large region instead of walling off everything but the pocket.
TEST(WorldFactory, EnclosedCentreKeepsTheLargeRegion) {
    for (uint64_t seed : {145u, 215u, 554u, 917u}) {
        const auto w = WorldFactory::Create(Seeded(seed), Heroes(6));
        SCOPED_TRACE(seed);
        int32_t passable = 0;
        for (Terrain t : w->Map.Cells()) passable += GameMap::IsPassableTerrain(t) ? 1 : 0;
        EXPECT_GT(passable, 1500);
        const auto reach = Reachable(w->Map, w->ZoneCenter);
        int32_t reached = 0;
        for (bool r : reach) reached += r ? 1 : 0;
        // Equal counts mean that the open ground forms a single region containing the zone centre.
        EXPECT_EQ(reached, passable);
        // The centre may move off the middle of the map to get out of the pocket, but by no more
        // than 3 cells.
        EXPECT_LE(Cell::Chebyshev(w->ZoneCenter, {24, 24}), 3);
        for (size_t i = 0; i < w->Units.size(); ++i)
            for (size_t j = i + 1; j < w->Units.size(); ++j) EXPECT_NE(w->Units[i]->Pos, w->Units[j]->Pos);
    }
}

TEST(WorldFactory, HeroesTakeTheirKitEquipped) {
    const auto w = WorldFactory::Create(Seeded(3), {{"You", StarterKit::Scout, {}}, {"Rook", StarterKit::Ranger, {}}});
    const Unit& you = *w->Units[0];
    EXPECT_EQ(you.Name, "You");
    EXPECT_EQ(you.Board.Get(SlotRef::Equipped(0)), Tile(ItemLine::Light, 1));
    EXPECT_EQ(you.Board.Get(SlotRef::Equipped(2)), Tile(ItemLine::Boots, 1));
    EXPECT_EQ(w->Units[1]->Board.Get(SlotRef::Equipped(0)), Tile(ItemLine::Bow, 1));
    EXPECT_EQ(w->Units[1]->Id, 1);
}

TEST(WorldFactory, DropCells) {
    // Find a passable cell, and a wall inside the map, on seed 5's terrain.
    const auto probe = WorldFactory::Create(Seeded(5), {});
    const Cell open = probe->ZoneCenter;
    // The corner stands for "not found yet". The search starts at 1, so it can't be a real result.
    Cell wall{0, 0};
    // The break leaves only the inner loop; the test on wall in this condition is what ends the
    // outer one.
    for (int32_t y = 1; y < 47 && wall == Cell(0, 0); ++y)
        for (int32_t x = 1; x < 47; ++x)
            if (probe->Map[Cell(x, y)] == Terrain::Wall) {
                wall = {x, y};
                break;
            }
    ASSERT_NE(wall, Cell(0, 0));

    // A asks for a free cell and gets it. B asks for the same cell, C for a wall and D for a place
    // off the map, and each of them is moved to some passable cell instead of being refused.
    const auto w = WorldFactory::Create(Seeded(5), {{"A", StarterKit::Warrior, open},
                                                    {"B", StarterKit::Warrior, open},
                                                    {"C", StarterKit::Warrior, wall},
                                                    {"D", StarterKit::Warrior, Cell{-3, 70}}});
    EXPECT_EQ(w->Units[0]->Pos, open);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_NE(w->Units[i]->Pos, open) << i;
        EXPECT_TRUE(w->Map.IsPassable(w->Units[i]->Pos)) << i;
    }
    EXPECT_NE(w->Units[2]->Pos, wall);
    // Terrain is drawn before anyone is placed, so drops never change it.
    EXPECT_EQ(w->Map.Cells(), probe->Map.Cells());
}

TEST(WorldFactory, CrowdedSmallMapsStillBuild) {
    // At size 3 the map is 3 by 5, and a ring of walls leaves at most 3 cells for six heroes.
    // Units then have to share, so this test asks for passable cells but not for separate ones.
    for (int32_t size : {3, 4, 8, 12}) {
        MatchConfig c;
        c.Width = size;
        c.Height = size + 2;
        c.StormMarginCells = 0;
        const auto w = WorldFactory::Create(c, Heroes(6));
        ASSERT_EQ(w->Units.size(), 6u + static_cast<size_t>(c.Monsters())) << size;
        for (const auto& u : w->Units) EXPECT_TRUE(w->Map.IsPassable(u->Pos)) << size << " " << u->Name;
    }
}

// Solo matches, online rooms, the match tool and the tests all seat their bots from here.
TEST(WorldFactory, SoloHeroesAreYouThenTheBotsInTurn) {
    const auto heroes = WorldFactory::SoloHeroes(StarterKit::Scout, 9);
    // Names repeat after seven bots and kits after three, independently of each other. The eighth
    // bot is therefore Rook again, but as a Scout, not a Ranger.
    const struct {
        const char* Name;
        StarterKit Kit;
    } expected[] = {{"You", StarterKit::Scout},    {"Rook", StarterKit::Ranger}, {"Vex", StarterKit::Scout},
                    {"Moss", StarterKit::Warrior}, {"Juno", StarterKit::Ranger}, {"Pike", StarterKit::Scout},
                    {"Ash", StarterKit::Warrior},  {"Wren", StarterKit::Ranger}, {"Rook", StarterKit::Scout},
                    {"Vex", StarterKit::Warrior}};
    ASSERT_EQ(heroes.size(), std::size(expected));
    for (size_t i = 0; i < heroes.size(); ++i) {
        EXPECT_EQ(heroes[i].Name, expected[i].Name) << i;
        EXPECT_EQ(heroes[i].Kit, expected[i].Kit) << i;
        EXPECT_FALSE(heroes[i].Drop.has_value()) << i;
        // The player takes index 0, so hero i is bot i - 1.
        if (i > 0) { EXPECT_EQ(heroes[i].Name, WorldFactory::Bot(static_cast<int32_t>(i - 1)).Name) << i; }
    }
    EXPECT_EQ(WorldFactory::SoloHeroes(StarterKit::Warrior, 0).size(), 1u);
    // These are fixed results, so a change in how the bots' seed is derived from the match seed
    // fails here instead of quietly changing how bots play a known seed.
    EXPECT_EQ(WorldFactory::BotBrainSeed(0), 0xB07B07u);
    EXPECT_EQ(WorldFactory::BotBrainSeed(0xB07B07), 0u);
    EXPECT_EQ(WorldFactory::BotBrainSeed(1), 0xB07B06u);
}
