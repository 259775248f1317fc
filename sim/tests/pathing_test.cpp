#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

#include "sim/Runtime/Pathing.h"

using namespace Tinderbrisk::Sim;

namespace {

std::unique_ptr<World> OpenWorld(int32_t w = 12, int32_t h = 12) {
    MatchConfig c;
    c.Width = w;
    c.Height = h;
    return std::make_unique<World>(c, GameMap(w, h));
}

Unit& Blocker(World& w, Cell at) { return w.AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, at); }

void WallColumn(World& w, int32_t x, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y) w.Map.Set({x, y}, Terrain::Wall);
}

} // namespace

TEST(Pathing, OpenFloorFirstSteps) {
    auto w = OpenWorld();
    Unit& u = w->AddHero("A", {5, 5});
    EXPECT_EQ(Pathing::FirstStep(*w, u, {8, 5}), Cell(6, 5));
    EXPECT_EQ(Pathing::FirstStep(*w, u, {8, 8}), Cell(6, 6));
    EXPECT_EQ(Pathing::Route(*w, u, {8, 8}), (std::vector<Cell>{{6, 6}, {7, 7}, {8, 8}}));
    // Equally short routes: the direction order decides, straight (1,0) before the diagonals.
    EXPECT_EQ(Pathing::FirstStep(*w, u, {8, 6}), Cell(6, 5));
    EXPECT_EQ(Pathing::FirstStep(*w, u, {2, 4}), Cell(4, 5));
}

TEST(Pathing, NoStepForOwnCellOutsideTheMapOrAWall) {
    auto w = OpenWorld();
    Unit& u = w->AddHero("A", {5, 5});
    w->Map.Set({9, 5}, Terrain::Wall);
    w->Map.Set({3, 3}, Terrain::LowWall);
    for (Cell goal : {Cell{5, 5}, Cell{-1, 5}, Cell{12, 3}, Cell{9, 5}, Cell{3, 3}}) {
        EXPECT_EQ(Pathing::FirstStep(*w, u, goal), std::nullopt) << goal;
        EXPECT_TRUE(Pathing::Route(*w, u, goal).empty()) << goal;
    }
}

TEST(Pathing, UnreachableGoalGivesNothing) {
    auto w = OpenWorld();
    Unit& u = w->AddHero("A", {2, 5});
    WallColumn(*w, 6, 0, 11);
    EXPECT_EQ(Pathing::FirstStep(*w, u, {9, 5}), std::nullopt);
    EXPECT_TRUE(Pathing::Route(*w, u, {9, 5}).empty());
}

TEST(Pathing, WalksAroundUnitsWhenItCan) {
    auto w = OpenWorld();
    Unit& u = w->AddHero("A", {5, 5});
    Blocker(*w, {6, 5});
    // (6,5) is held, so the path bends through (6,4) or (6,6); (1,1) comes before (1,-1).
    EXPECT_EQ(Pathing::FirstStep(*w, u, {8, 5}), Cell(6, 6));
    // Route ignores units: it draws the plain shortest path.
    EXPECT_EQ(Pathing::Route(*w, u, {8, 5}).front(), Cell(6, 5));
}

TEST(Pathing, CorridorHeldByAUnit) {
    // A wall across the map with one gap at (6,5).
    auto w = OpenWorld();
    WallColumn(*w, 6, 0, 4);
    WallColumn(*w, 6, 6, 11);
    Unit& u = w->AddHero("A", {4, 5});
    Unit& holder = Blocker(*w, {6, 5});
    EXPECT_EQ(Pathing::Search(*w, u, {9, 5}, true), std::nullopt);
    EXPECT_EQ(Pathing::Search(*w, u, {9, 5}, false), Cell(5, 5));
    EXPECT_EQ(Pathing::FirstStep(*w, u, {9, 5}), Cell(5, 5));

    // Next to the gap, the first step is the held cell itself: stay put.
    u.Pos = {5, 5};
    EXPECT_EQ(Pathing::FirstStep(*w, u, {9, 5}), std::nullopt);
    holder.Alive = false;
    EXPECT_EQ(Pathing::FirstStep(*w, u, {9, 5}), Cell(6, 5));
}

TEST(Pathing, AdjacentOccupiedGoal) {
    auto w = OpenWorld();
    Unit& u = w->AddHero("A", {5, 5});
    Blocker(*w, {6, 6});
    EXPECT_EQ(Pathing::Search(*w, u, {6, 6}, true), Cell(6, 6));
    EXPECT_EQ(Pathing::FirstStep(*w, u, {6, 6}), std::nullopt);
    // A goal two cells away behind a unit is reached around it.
    EXPECT_EQ(Pathing::FirstStep(*w, u, {7, 7}), Cell(6, 5));
}

TEST(Pathing, NeverCutsBetweenTwoWalls) {
    auto w = OpenWorld();
    w->Map.Set({6, 5}, Terrain::Wall);
    w->Map.Set({5, 6}, Terrain::LowWall);
    Unit& u = w->AddHero("A", {5, 5});
    const auto route = Pathing::Route(*w, u, {6, 6});
    ASSERT_FALSE(route.empty());
    // (6,6) can only be entered from its far side; of the six-step ways round, direction order
    // prefers leaving by (-1,0).
    EXPECT_EQ(route, (std::vector<Cell>{{4, 5}, {4, 6}, {4, 7}, {5, 7}, {6, 7}, {6, 6}}));
    EXPECT_EQ(Pathing::FirstStep(*w, u, {6, 6}), route.front());
    // One blocked side is enough to forbid the diagonal.
    w->Map.Set({5, 6}, Terrain::Floor);
    EXPECT_EQ(Pathing::FirstStep(*w, u, {6, 6}), Cell(5, 6));
}

TEST(Pathing, RouteIsAChainOfLegalSteps) {
    auto w = OpenWorld(16, 16);
    WallColumn(*w, 8, 0, 12);
    Unit& u = w->AddHero("A", {2, 2});
    const auto route = Pathing::Route(*w, u, {14, 2});
    ASSERT_FALSE(route.empty());
    EXPECT_EQ(route.back(), Cell(14, 2));
    Cell at = u.Pos;
    for (Cell c : route) {
        EXPECT_TRUE(w->Map.CanStep(at, {c.X - at.X, c.Y - at.Y})) << at << " -> " << c;
        at = c;
    }
    // 11 steps to (7,13), one under the wall's end, one out of its corner, 11 up to the goal.
    EXPECT_EQ(route.size(), 24u);
}

TEST(Pathing, NearestPassable) {
    GameMap map(10, 10);
    EXPECT_EQ(Pathing::NearestPassable(map, {4, 4}), Cell(4, 4));
    // A wall whose only passable neighbours are (x-1,y-1) and (x+1,y+1).
    for (int32_t y = 3; y <= 5; ++y)
        for (int32_t x = 3; x <= 5; ++x) map.Set({x, y}, Terrain::Wall);
    map.Set({3, 3}, Terrain::Bush);
    map.Set({5, 5}, Terrain::High);
    EXPECT_EQ(Pathing::NearestPassable(map, {4, 4}), Cell(3, 3));
    // Ties on a ring: the smaller y offset first, then the smaller x offset.
    map.Set({3, 3}, Terrain::Wall);
    map.Set({5, 3}, Terrain::Floor);
    map.Set({3, 5}, Terrain::Floor);
    EXPECT_EQ(Pathing::NearestPassable(map, {4, 4}), Cell(5, 3));
    // Outside the map reads as wall; the nearest in-map cell is found.
    EXPECT_EQ(Pathing::NearestPassable(map, {-2, 0}), Cell(0, 0));

    GameMap walls(4, 4);
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) walls.Set({x, y}, Terrain::Wall);
    EXPECT_EQ(Pathing::NearestPassable(walls, {1, 2}), Cell(1, 2));
}

// The row-parallel search must give exactly the plain breadth-first step, including around units.
TEST(Pathing, RowSearchMatchesPlainSearchOnRandomMaps) {
    Rng rng(20240611);
    const Terrain kinds[] = {Terrain::Floor, Terrain::Floor,   Terrain::Floor, Terrain::Wall,
                             Terrain::Bush,  Terrain::LowWall, Terrain::High};
    int32_t compared = 0, found = 0;
    for (int32_t round = 0; round < 300; ++round) {
        const int32_t wdt = 3 + rng.Next(62), hgt = 3 + rng.Next(40);
        auto w = OpenWorld(wdt, hgt);
        const int32_t density = rng.Next(50);
        for (int32_t y = 0; y < hgt; ++y)
            for (int32_t x = 0; x < wdt; ++x)
                if (rng.Next(100) < density) w->Map.Set({x, y}, kinds[rng.Next(7)]);
        const int32_t units = 1 + rng.Next(30);
        for (int32_t i = 0; i < units; ++i) {
            Unit& u = Blocker(*w, {rng.Next(wdt), rng.Next(hgt)});
            u.Alive = rng.Next(5) != 0;
        }
        for (int32_t q = 0; q < 20; ++q) {
            const Unit& mover = *w->Units[static_cast<size_t>(rng.Next(units))];
            const Cell goal{rng.Next(wdt + 2) - 1, rng.Next(hgt + 2) - 1};
            for (bool avoid : {true, false}) {
                const auto plain = Pathing::SearchPlain(*w, mover, goal, avoid);
                ASSERT_EQ(Pathing::Search(*w, mover, goal, avoid), plain)
                    << "round " << round << " from " << mover.Pos << " to " << goal << " avoid " << avoid;
                ++compared;
                found += plain ? 1 : 0;
            }
        }
    }
    EXPECT_EQ(compared, 12000);
    EXPECT_GT(found, 3000); // the comparison covered plenty of real paths, not only failures
}

// The row search reads the passable rows each map keeps up to date: every write shows at once, in
// that map only, and a copy keeps rows of its own.
TEST(Pathing, RowSearchSeesEveryTerrainChange) {
    auto a = OpenWorld();
    auto b = OpenWorld();
    Unit& ua = a->AddHero("A", {2, 5});
    Unit& ub = b->AddHero("B", {2, 5});
    WallColumn(*a, 5, 0, 8);  // the way round is below
    WallColumn(*b, 5, 3, 11); // the way round is above
    const Cell goal{9, 5};
    const auto check = [&goal](const World& w, const Unit& u) {
        const auto step = Pathing::Search(w, u, goal, true);
        EXPECT_EQ(step, Pathing::SearchPlain(w, u, goal, true));
        return step;
    };
    for (int32_t round = 0; round < 2; ++round) {
        EXPECT_EQ(check(*a, ua), Cell(2, 6));
        EXPECT_EQ(check(*b, ub), Cell(2, 4));
    }

    WallColumn(*a, 5, 9, 11);
    EXPECT_EQ(check(*a, ua), std::nullopt);
    a->Map.Set({5, 1}, Terrain::Floor);
    EXPECT_EQ(check(*a, ua), Cell(2, 4));

    // A copy of a map is a map of its own: writing to it leaves the original's rows alone.
    World c(a->Config, a->Map);
    Unit& uc = c.AddHero("C", {2, 5});
    EXPECT_EQ(check(c, uc), Cell(2, 4));
    c.Map.Set({5, 1}, Terrain::Wall);
    EXPECT_EQ(check(c, uc), std::nullopt);
    EXPECT_EQ(check(*a, ua), Cell(2, 4));
}

// The row-parallel labelling must number the regions exactly as the plain search does: the same
// cells in each, in the same order, on maps up to the full 64 columns.
TEST(Pathing, RowRegionsMatchPlainRegionsOnRandomMaps) {
    Rng rng(20270103);
    const Terrain kinds[] = {Terrain::Floor, Terrain::Wall, Terrain::Bush, Terrain::LowWall, Terrain::High};
    int32_t many = 0;
    for (int32_t round = 0; round < 400; ++round) {
        const int32_t wdt = round % 8 == 0 ? 64 : 1 + rng.Next(64), hgt = 1 + rng.Next(48);
        GameMap map(wdt, hgt);
        const int32_t density = 20 + rng.Next(50);
        for (int32_t y = 0; y < hgt; ++y)
            for (int32_t x = 0; x < wdt; ++x)
                if (rng.Next(100) < density) map.Set({x, y}, kinds[1 + rng.Next(4)]);
        std::vector<int32_t> rows, plain, rowSizes, plainSizes;
        Pathing::Regions(map, rows, rowSizes);
        Pathing::RegionsPlain(map, plain, plainSizes);
        ASSERT_EQ(rowSizes, plainSizes) << "round " << round << ", " << wdt << " x " << hgt;
        ASSERT_EQ(rows, plain) << "round " << round << ", " << wdt << " x " << hgt;
        many += plainSizes.size() > 10 ? 1 : 0;
    }
    EXPECT_GT(many, 50); // plenty of maps with many pockets, not only open floor
}

// Cells touching only at a corner are one region when both side cells are passable, and two when
// either side is blocked, as a diagonal step needs both.
TEST(Pathing, RegionsJoinAtACornerOnlyThroughLegalSteps) {
    for (int32_t width : {8, 70}) { // the row labelling, and the plain one on a wider map
        GameMap map(width, 4);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < width; ++x) map.Set({x, y}, Terrain::Wall);
        map.Set({1, 1}, Terrain::Floor);
        map.Set({2, 2}, Terrain::Bush);
        std::vector<int32_t> region, sizes;
        Pathing::Regions(map, region, sizes);
        EXPECT_EQ(sizes, (std::vector<int32_t>{1, 1})) << width;
        map.Set({2, 1}, Terrain::High); // one side open: still no diagonal, but now a straight way
        Pathing::Regions(map, region, sizes);
        EXPECT_EQ(sizes, (std::vector<int32_t>{3})) << width;
        EXPECT_EQ(region[static_cast<size_t>(2 + width * 2)], 0) << width;
        EXPECT_EQ(region[0], -1) << width;
    }
}
