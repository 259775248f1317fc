/*
 * Tests the match world by itself, without running ticks: units and their ids, sight, the storm
 * circle, loot, random tiles, the event log and the news a player gets from it. Most tests share a
 * fixture that gives each a fresh 48 by 48 world, then place units or set terrain and fields by
 * hand before asking a question. Two tests compare against a separate model instead: the ordered
 * containers with a plain list, and the random tiles with a second generator started from the same
 * seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "sim/Runtime/News.h"
#include "sim/Runtime/World.h"

using namespace Tinderbrisk::Sim;

namespace {

MatchConfig Config(int w = 48, int h = 48) {
    MatchConfig c;
    c.Width = w;
    c.Height = h;
    return c;
}

// Google Test builds a new fixture for every test, so ids start at 0 again and terrain set by one
// test never reaches another.
struct WorldFixture : ::testing::Test {
    World w{Config(), GameMap(48, 48)};
};

} // namespace

TEST(MatchConfig, DefaultsAndDerivedCounts) {
    MatchConfig c;
    EXPECT_EQ(c.Seed, 1u);
    // The three counts are computed from the settings, and the world factory tests use the same
    // 41, 52 and 25 as literals. A change here needs one there.
    EXPECT_EQ(c.Chests(), 41);
    EXPECT_EQ(c.GroundTiles(), 52);
    EXPECT_EQ(c.Monsters(), 25);
    EXPECT_EQ(c.MaxTicks, 450);
}

TEST_F(WorldFixture, NewWorld) {
    EXPECT_EQ(w.ZoneCenter, Cell(24, 24));
    // This is 34 cells. The corner {0, 0} is about 33.94 cells from the centre, so a new world's
    // circle covers the whole map.
    EXPECT_EQ(w.ZoneRadiusX10, 340);
    EXPECT_EQ(w.Tick, 0);
    EXPECT_FALSE(w.IsOver);
    EXPECT_EQ(w.Winner, nullptr);
    // The state still equals the default seed, so creating a world draws nothing.
    EXPECT_EQ(w.Rng.State(), 1u);
}

// Ids count up in the order units are added, whatever their kind. A hero's team is its own id,
// which makes every hero an enemy of the others, while monsters share team -1 and leave each other
// alone.
TEST_F(WorldFixture, IdsTeamsAndStartingHp) {
    Unit& a = w.AddHero("A", {1, 1});
    Unit& b = w.AddHero("B", {2, 2});
    Unit& m = w.AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {3, 3});
    EXPECT_EQ(a.Id, 0);
    EXPECT_EQ(a.Team, 0);
    EXPECT_EQ(b.Id, 1);
    EXPECT_EQ(b.Team, 1);
    EXPECT_EQ(m.Id, 2);
    EXPECT_EQ(m.Team, -1);
    EXPECT_EQ(a.BaseHp, 40);
    EXPECT_EQ(a.Home, Cell(1, 1));
    EXPECT_EQ(a.Stance, Stance::Cautious);
    EXPECT_EQ(a.RevealedUntilTick, -1);

    Unit& armored = w.AddHero("C", {4, 4}, {Tile(ItemLine::Armor, 2), Tile(ItemLine::Blade, 1)});
    // Units start with full hit points, armor included: 40 base and 20 from the tier 2 armor.
    EXPECT_EQ(armored.Hp, 60);
    EXPECT_TRUE(World::AreEnemies(a, b));
    EXPECT_TRUE(World::AreEnemies(a, m));
    Unit& m2 = w.AddUnit("Bandit", UnitKind::Bandit, Unit::MonsterTeam, 18, {5, 5});
    EXPECT_FALSE(World::AreEnemies(m, m2));

    // Tiles that fit nowhere are dropped.
    std::vector<Tile> many(12, Tile(ItemLine::Potion, 1));
    Unit& full = w.AddHero("D", {6, 6}, many);
    EXPECT_EQ(full.Board.FreePackSlots(), 0);

    std::vector<std::string> heroes;
    for (Unit& h : w.Heroes()) heroes.push_back(h.Name);
    EXPECT_EQ(heroes, (std::vector<std::string>{"A", "B", "C", "D"}));
    b.Alive = false;
    EXPECT_EQ(w.HeroesAlive(), 3);
}

TEST_F(WorldFixture, GetOnSparseIdsAndUnitAtIgnoresTheDead) {
    w.AddHero("A", {1, 1});
    EXPECT_EQ(w.Get(-1), nullptr);
    EXPECT_EQ(w.Get(1), nullptr);
    EXPECT_EQ(w.Get(0)->Name, "A");

    World sparse(Config(), GameMap(48, 48));
    // Here ids don't match positions: 5 is at index 0 and 9 at index 1. Get(1) must give null
    // although index 1 is taken, so the id itself has to be compared.
    sparse.Units.push_back(std::make_unique<Unit>(5, "Five", UnitKind::Hero, 5, 40, Cell{1, 1}));
    sparse.Units.push_back(std::make_unique<Unit>(9, "Nine", UnitKind::Hero, 9, 40, Cell{2, 2}));
    ASSERT_NE(sparse.Get(9), nullptr);
    EXPECT_EQ(sparse.Get(9)->Name, "Nine");
    EXPECT_EQ(sparse.Get(1), nullptr);

    Unit& dead = w.AddHero("Dead", {7, 7});
    dead.Alive = false;
    EXPECT_EQ(w.UnitAt({7, 7}), nullptr);
    // Stands on the same cell as the dead unit and comes after it in the list, so UnitAt has to
    // skip the dead one and search on.
    Unit& live = w.AddHero("Live", {7, 7});
    EXPECT_EQ(w.UnitAt({7, 7}), &live);
    EXPECT_EQ(w.UnitAt({30, 30}), nullptr);
}

TEST_F(WorldFixture, VisionRangeAndHighGround) {
    Unit& u = w.AddHero("A", {0, 0});
    EXPECT_TRUE(w.CanSee(u, {3, 0}));
    // Sight is a circle, not a square. With a vision of 3, {3, 0} has a squared distance of 9 and
    // is just inside, while {3, 1} has 9 + 1 = 10 and is outside.
    EXPECT_FALSE(w.CanSee(u, {3, 1}));

    Unit& archer = w.AddHero("B", {10, 10}, {Tile(ItemLine::Bow, 1)});
    Unit& brawler = w.AddHero("C", {12, 10});
    EXPECT_EQ(w.RangeOf(archer), 4);
    EXPECT_EQ(w.VisionOf(archer), 3);
    w.Map.Set({10, 10}, Terrain::High);
    w.Map.Set({12, 10}, Terrain::High);
    EXPECT_EQ(w.RangeOf(archer), 5);
    EXPECT_EQ(w.VisionOf(archer), 4);
    // High ground adds one cell to a range that exists, but gives none to a unit without a ranged
    // weapon.
    EXPECT_EQ(w.RangeOf(brawler), 0);

    w.Map.Set({11, 12}, Terrain::Wall);
    EXPECT_FALSE(w.CanSee(archer, {12, 14}));
}

TEST_F(WorldFixture, BushesHideUnlessAdjacentOrRevealed) {
    Unit& viewer = w.AddHero("A", {10, 10});
    Unit& hidden = w.AddHero("B", {12, 10});
    w.Map.Set({12, 10}, Terrain::Bush);
    EXPECT_FALSE(w.CanSeeUnit(viewer, hidden));
    EXPECT_TRUE(w.CanSee(viewer, hidden.Pos)); // a bush hides units, not cells

    // A diagonal neighbour counts as adjacent, so the bush no longer hides this unit.
    hidden.Pos = {11, 11};
    w.Map.Set({11, 11}, Terrain::Bush);
    EXPECT_TRUE(w.CanSeeUnit(viewer, hidden));

    hidden.Pos = {12, 10};
    w.Tick = 5;
    // The tick named is still included: a reveal until 5 works during tick 5, and one until 4 has
    // ended.
    hidden.RevealedUntilTick = 5;
    EXPECT_TRUE(w.CanSeeUnit(viewer, hidden));
    hidden.RevealedUntilTick = 4;
    EXPECT_FALSE(w.CanSeeUnit(viewer, hidden));

    // Oneself: alive or not, regardless of sight.
    EXPECT_TRUE(w.CanSeeUnit(hidden, hidden));
    hidden.Alive = false;
    EXPECT_FALSE(w.CanSeeUnit(hidden, hidden));
    EXPECT_FALSE(w.CanSeeUnit(viewer, hidden));
    // The viewer's own state does not matter.
    hidden.Alive = true;
    hidden.Pos = {11, 10};
    viewer.Alive = false;
    EXPECT_TRUE(w.CanSeeUnit(viewer, hidden));
}

TEST_F(WorldFixture, VisibleCellsMatchesCanSee) {
    Unit& u = w.AddHero("A", {2, 3}, {Tile(ItemLine::Light, 3)});
    w.Map.Set({4, 3}, Terrain::Wall);
    w.Map.Set({2, 5}, Terrain::Wall);
    const auto vis = w.VisibleCells(u);
    ASSERT_EQ(vis.size(), 48u * 48u);
    int count = 0;
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 48; ++x) {
            // The expected value asks CanSee about each cell separately, so the list built in one
            // go can't disagree with the single question anywhere on the map.
            const bool expected = Cell::Chebyshev({x, y}, u.Pos) <= 7 && w.CanSee(u, {x, y});
            EXPECT_EQ(vis[static_cast<size_t>(x + 48 * y)], expected) << x << "," << y;
            count += expected ? 1 : 0;
        }
    // Guards against a comparison that passes because almost nothing was visible.
    EXPECT_GT(count, 50);
    // The index is cell {7, 3}, in the same row as the unit at {2, 3} and past the wall at {4, 3}.
    EXPECT_FALSE(vis[7 + 48 * 3]); // behind the wall
    EXPECT_TRUE(vis[4 + 48 * 3]);  // the wall itself is seen
}

TEST_F(WorldFixture, ZoneCircleIncludesItsEdge) {
    w.ZoneRadiusX10 = 210;
    // This cell is 21 cells from the centre, or 210 tenths, exactly the radius. The next one is at
    // 220.
    EXPECT_TRUE(w.InZone({45, 24}));
    EXPECT_FALSE(w.InZone({46, 24}));
    EXPECT_TRUE(w.InZone({24, 24}));
}

TEST_F(WorldFixture, GroundAndChestsKeepInsertionOrder) {
    w.AddGround({5, 5}, Tile(ItemLine::Bow, 1));
    w.AddGround({3, 3}, Tile(ItemLine::Bow, 2), 4);
    w.AddGround({5, 5}, Tile(ItemLine::Boots, 1));
    ASSERT_EQ(w.Ground.size(), 2u);
    // The second tile for {5, 5} joined the existing pile, so that pile keeps its first place
    // although it was the last to be added to.
    auto it = w.Ground.begin();
    EXPECT_EQ(it->first, Cell(5, 5));
    EXPECT_EQ(it->second.size(), 2u);
    EXPECT_EQ(it->second[1].Tile, Tile(ItemLine::Boots, 1));
    EXPECT_EQ((++it)->second[0].ExcludedUnitId, 4);
    w.Ground.erase({5, 5});
    // Once erased, a key that returns is new and goes to the end.
    w.AddGround({5, 5}, Tile(ItemLine::Armor, 1));
    EXPECT_EQ(w.Ground.begin()->first, Cell(3, 3));
    EXPECT_EQ((++w.Ground.begin())->first, Cell(5, 5));

    w.Chests.insert({9, 9});
    w.Chests.insert({1, 2});
    // Inserting a chest that is already there returns false and adds nothing.
    EXPECT_FALSE(w.Chests.insert({9, 9}));
    w.Chests.erase({9, 9});
    w.Chests.insert({9, 9});
    EXPECT_EQ(std::vector<Cell>(w.Chests.begin(), w.Chests.end()), (std::vector<Cell>{{1, 2}, {9, 9}}));

    EXPECT_TRUE(w.HasLootAt({1, 2}));
    EXPECT_TRUE(w.HasLootAt({3, 3}));
    // Indexing creates the entry, so the key now exists with no tiles. HasLootAt therefore has to
    // look at the pile's size, not just for the key.
    w.Ground[{7, 7}]; // an empty pile counts as none
    EXPECT_FALSE(w.HasLootAt({7, 7}));
    EXPECT_FALSE(w.HasLootAt({8, 8}));
}

// Thousands of random insertions and removals over a crowded area, with keys far off the map too:
// the map and the set agree with a plain list in insertion order after every step, so a key moved or
// lost in the index while another is removed shows at once.
TEST(OrderedMap, AgreesWithAListThroughRandomInsertionsAndRemovals) {
    OrderedMap<Cell, int> map;
    OrderedSet<Cell> set;
    std::vector<std::pair<Cell, int>> list;
    uint64_t state = 12345;
    // Returns a number from 0 to n - 1. The shift keeps the upper 31 bits of the state, which fit
    // a signed 32-bit result, and the fixed start lets a failure be repeated.
    auto next = [&](uint64_t n) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<int32_t>((state >> 33) % n);
    };
    for (int step = 0; step < 20000; ++step) {
        // About one key in ten lies far off the map, with x near -100000 or at 1048576. The others
        // share 144 cells, so keys often repeat and both the "already there" and the "absent"
        // branches run many times.
        const Cell c = next(10) == 0 ? Cell(next(2) ? -100000 - next(50) : 1 << 20, next(7)) : Cell(next(12), next(12));
        auto at = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == c; });
        if (next(3) == 0) {
            EXPECT_EQ(map.erase(c), at != list.end());
            EXPECT_EQ(set.erase(c), at != list.end());
            if (at != list.end()) list.erase(at);
        } else {
            // Writing to a key that is present changes its value but not its place, which is why
            // the list below is updated where it stands.
            map[c] = step;
            EXPECT_EQ(set.insert(c), at == list.end());
            if (at == list.end()) list.emplace_back(c, step);
            else at->second = step;
        }
        ASSERT_EQ(map.size(), list.size());
        ASSERT_EQ(set.size(), list.size());
        // Sizes are compared at every step, the full order only now and then, and always when
        // fewer than four entries are left, where removing the first or last one matters most.
        if (step % 97 == 0 || list.size() < 4) {
            size_t i = 0;
            for (const auto& [key, value] : map) {
                ASSERT_EQ(key, list[i].first);
                ASSERT_EQ(value, list[i].second);
                ++i;
            }
            i = 0;
            for (const Cell& key : set) ASSERT_EQ(key, list[i++].first);
        }
        for (int probe = 0; probe < 3; ++probe) {
            // Coordinates run from -1 to 12 while insertions near the map use 0 to 11, so some
            // probes ask for cells that were never added.
            const Cell q(next(14) - 1, next(14) - 1);
            const auto in = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == q; });
            const int* found = map.Find(q);
            ASSERT_EQ(found != nullptr, in != list.end());
            if (found) { ASSERT_EQ(*found, in->second); }
            ASSERT_EQ(set.contains(q), in != list.end());
        }
    }
    // After clearing, lookups must find nothing and the map must take new keys, so the index has
    // to be emptied along with the entries.
    map.clear();
    set.clear();
    EXPECT_EQ(map.Find({1, 1}), nullptr);
    EXPECT_FALSE(set.contains({1, 1}));
    map[{1, 1}] = 7;
    EXPECT_EQ(*map.Find({1, 1}), 7);
}

TEST(World, RandomTileDrawOrder) {
    MatchConfig c;
    c.Seed = 42;
    for (int tier2 : {0, 12, 100}) {
        World w(c, GameMap(8, 8));
        // Makes the same draws by hand, in order: the wildcard chance, then the line, then the
        // tier. A wildcard skips the draw for the line, so an extra or missing draw in RandomTile
        // would shift every tile after it.
        Rng mirror(42);
        for (int i = 0; i < 200; ++i) {
            const Tile t = w.RandomTile(tier2);
            ItemLine line = mirror.Chance(c.WildcardPercent)
                                ? ItemLine::Wildcard
                                : ItemTable::RealLines[static_cast<size_t>(mirror.Next(6))];
            const int tier = mirror.Chance(tier2) ? 2 : 1;
            ASSERT_EQ(t, Tile(line, tier)) << i;
        }
        EXPECT_EQ(w.Rng.State(), mirror.State());
    }
}

TEST_F(WorldFixture, EmitStampsTheTick) {
    w.Tick = 17;
    GameEvent& e = w.Emit(EventKind::Loot, "A opened a chest", 3);
    // Emit returns the event inside the log, so details can be filled in afterwards. Do it before
    // the next Emit, since a growing log may move its events.
    e.From = {1, 2};
    ASSERT_EQ(w.Log.size(), 1u);
    EXPECT_EQ(w.Log[0].Tick, 17);
    EXPECT_EQ(w.Log[0].ActorId, 3);
    EXPECT_EQ(w.Log[0].TargetId, -1);
    EXPECT_EQ(w.Log[0].From, Cell(1, 2));
    EXPECT_EQ(w.Log[0].To, Cell(0, 0));
    EXPECT_EQ(w.Log[0].ToString(), "[17] A opened a chest");
}

// Both the solo driver and the server's view tell a player the news through NewsFor; their own
// differences are its options.
TEST_F(WorldFixture, NewsForAPlayerWithAndWithoutAHero) {
    Unit& you = w.AddHero("You", {5, 5});
    Unit& rook = w.AddHero("Rook", {30, 30});
    w.Emit(EventKind::Kill, "You was hit, You was killed by Rook", rook.Id, you.Id);
    GameEvent& far = w.Emit(EventKind::Damage, "Rook hit Rook", rook.Id, rook.Id, 3);
    far.From = far.To = rook.Pos;
    w.Emit(EventKind::Loot, "Rook picked up Knife", rook.Id);
    w.Emit(EventKind::Zone, "The storm closes in");

    // The kill and the storm are told to everyone; Rook's loot is not, because it is another
    // hero's. CalledYou turns "You was" into "You were" for a hero whose name is You.
    const PlayerNews solo = NewsFor(w, &you, 0, {.SeeAll = false, .CalledYou = true});
    EXPECT_EQ(solo.Log, (std::vector<std::string>{"You were hit, You were killed by Rook", "The storm closes in"}));
    EXPECT_TRUE(solo.Hits.empty()) << "out of sight and not the player's";
    // SeeAll adds the distant hit but no log lines: Rook's loot stays out, and without CalledYou
    // the text is left as it was logged.
    const PlayerNews online = NewsFor(w, &you, 0, {.SeeAll = true});
    EXPECT_EQ(online.Log, (std::vector<std::string>{"You was hit, You was killed by Rook", "The storm closes in"}));
    ASSERT_EQ(online.Hits.size(), 1u);
    EXPECT_EQ(online.Hits[0].From, rook.Pos);
    EXPECT_EQ(online.Hits[0].Amount, 3);
    EXPECT_FALSE(online.Hits[0].Storm);

    // Nobody's hero: the common lines only, and hits only for one who sees everything.
    const PlayerNews nobody = NewsFor(w, nullptr, 0, {});
    EXPECT_EQ(nobody.Log, (std::vector<std::string>{"You was hit, You was killed by Rook", "The storm closes in"}));
    EXPECT_TRUE(nobody.Hits.empty());
    EXPECT_EQ(NewsFor(w, nullptr, 0, {.SeeAll = true}).Hits.size(), 1u);
    // A start beyond the end of the log gives empty news instead of reading past it.
    EXPECT_TRUE(NewsFor(w, &you, w.Log.size() + 5, {.SeeAll = true}).Log.empty());

    // Into lists that held a longer news: exactly this news is left, as a fresh one would be.
    std::vector<std::string> log = {"an old line", "another old line, longer than any of this news", "a third"};
    std::vector<SeenHit> hits(4);
    NewsFor(w, &you, 0, {.SeeAll = true}, log, hits);
    EXPECT_EQ(log, online.Log);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].Amount, 3);
    // The log holds the kill at 0, the damage at 1, the loot at 2 and the storm at 3. Starting at
    // 3 leaves only the storm, and the hit from before has to disappear from the reused list.
    NewsFor(w, &you, 3, {.SeeAll = true}, log, hits);
    EXPECT_EQ(log, (std::vector<std::string>{"The storm closes in"}));
    EXPECT_TRUE(hits.empty());
}
