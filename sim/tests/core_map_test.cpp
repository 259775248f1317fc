/*
 * Pins down the value types and the map that the simulation is built on: cell arithmetic, the
 * random generator, and terrain with its movement, sight and cover queries. Most checks compare
 * against exact literals, so a changed rounding, draw count or direction order shows up here. The
 * map tests write terrain with Set and then ask the queries, which read the cells from the same
 * map. Sight and cover depend on the cells that LineBetween yields, so its rounding decides their
 * results.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <unordered_set>
#include <utility>
#include <vector>

#include "sim/Runtime/Core.h"
#include "sim/Runtime/Map.h"

using namespace Tinderbrisk::Sim;

namespace {

// Gathers the cells of LineBetween into a vector so they can be compared whole. Neither end is
// among them, so equal or neighbouring cells give an empty result.
std::vector<Cell> Line(Cell a, Cell b) {
    std::vector<Cell> out;
    for (Cell c : GameMap::LineBetween(a, b)) out.push_back(c);
    return out;
}

} // namespace

TEST(Cell, DistancesHashAndText) {
    // The largest offset is max(3, 2) = 3, and the squared distance is 9 + 4 = 13.
    EXPECT_EQ(Cell::Chebyshev({0, 0}, {3, -2}), 3);
    EXPECT_EQ(Cell::DistSq({0, 0}, {3, -2}), 13);
    EXPECT_EQ(Cell(-1, 12).ToString(), "(-1,12)");
    std::ostringstream os;
    os << Cell(3, 7);
    EXPECT_EQ(os.str(), "(3,7)");
    EXPECT_EQ(Cell(2, 5).HashCode(), (2 * 397) ^ 5);
    EXPECT_EQ(std::hash<Cell>{}(Cell(4, 4)), std::hash<Cell>{}(Cell(4, 4)));
    // The repeated cell collapses into one, while (1,2) and (2,1) stay apart, so equality respects
    // the order of the coordinates.
    std::unordered_set<Cell> set{{1, 2}, {1, 2}, {2, 1}};
    EXPECT_EQ(set.size(), 2u);
}

TEST(Rng, ExactOutputsOfSeedOne) {
    // Three generators share one seed, so the i-th result of each comes from the same raw draw.
    // The lists agree with Chance(50) being true when Next(100) is below 50: 65 gives false, 19
    // gives true.
    Rng a(1), b(1), c(1);
    std::vector<int> hundred, six;
    std::vector<bool> coin;
    for (int i = 0; i < 5; ++i) {
        hundred.push_back(a.Next(100));
        six.push_back(b.Next(6));
        coin.push_back(c.Chance(50));
    }
    EXPECT_EQ(hundred, (std::vector<int>{65, 19, 90, 35, 61}));
    EXPECT_EQ(six, (std::vector<int>{5, 1, 0, 5, 3}));
    EXPECT_EQ(coin, (std::vector<bool>{false, true, false, true, false}));
    EXPECT_EQ(Rng(1).NextU64(), 0x910a2dec89025cc1ull);
}

TEST(Rng, EveryCallDrawsOnceAndBadBoundsLeaveTheStateAlone) {
    Rng r(7);
    const uint64_t before = r.State();
    // Next(1) can only return 0, yet it must still use up a draw, so that the number of draws does
    // not depend on the bound.
    EXPECT_EQ(r.Next(1), 0);
    EXPECT_NE(r.State(), before);

    const uint64_t mid = r.State();
    try {
        // The call is wrapped by hand instead of using EXPECT_THROW because the name of the
        // parameter is checked as well. FAIL is reached only if nothing is thrown.
        r.Next(0);
        FAIL() << "Next(0) must fail";
    } catch (const ArgumentOutOfRange& e) { EXPECT_EQ(e.ParamName(), "max"); }
    EXPECT_THROW(r.Range(5, 5), std::out_of_range);
    EXPECT_THROW(r.Next(-3), ArgumentOutOfRange);
    // All three bad calls must throw before drawing. An empty range such as 5 to 5 counts as a bad
    // bound.
    EXPECT_EQ(r.State(), mid);

    // Chances of 0 and 100 have certain answers but still take one draw each, which leaves p level
    // with q after two raw draws.
    Rng p(9), q(9);
    EXPECT_FALSE(p.Chance(0));
    EXPECT_TRUE(p.Chance(100));
    q.NextU64();
    q.NextU64();
    EXPECT_EQ(p.State(), q.State());

    Rng s(3), t(3);
    // The upper bound is excluded: the range 10 to 20 has ten values, from 10 to 19.
    EXPECT_EQ(s.Range(10, 20), 10 + t.Next(10));
}

TEST(GameMap, OutsideReadsAsWallAndWritesAreIgnored) {
    GameMap m(5, 4);
    // On a 5 by 4 map, (5,0) and (0,4) lie just one step past the last column and row.
    for (Cell c : {Cell{-1, 0}, Cell{5, 0}, Cell{0, 4}, Cell{-7, -7}}) {
        EXPECT_EQ(m[c], Terrain::Wall) << c;
        EXPECT_FALSE(m.IsPassable(c)) << c;
        EXPECT_TRUE(m.BlocksSight(c)) << c;
        m.Set(c, Terrain::Floor);
        EXPECT_EQ(m[c], Terrain::Wall);
    }
    EXPECT_EQ(m[Cell(4, 3)], Terrain::Floor);
    // A low wall stops movement but not sight; in this table only a full wall stops both.
    const std::pair<Terrain, bool> passable[] = {{Terrain::Floor, true},
                                                 {Terrain::Wall, false},
                                                 {Terrain::Bush, true},
                                                 {Terrain::LowWall, false},
                                                 {Terrain::High, true}};
    for (auto [t, p] : passable) {
        m.Set({2, 2}, t);
        EXPECT_EQ(m.IsPassable({2, 2}), p) << ToString(t);
        EXPECT_EQ(m.BlocksSight({2, 2}), t == Terrain::Wall) << ToString(t);
    }
    // A map with a negative or zero side has no cells: everything reads as Wall, nothing is written.
    for (auto [w, h] : {std::pair{-5, 10}, std::pair{10, -5}, std::pair{0, 3}}) {
        GameMap empty(w, h);
        for (Cell c : {Cell{0, 0}, Cell{0, 3}, Cell{2, 1}}) {
            EXPECT_FALSE(empty.InBounds(c)) << w << "x" << h << " " << c;
            empty.Set(c, Terrain::Floor);
            EXPECT_EQ(empty[c], Terrain::Wall) << w << "x" << h << " " << c;
        }
    }
}

// The passable rows follow every write, in range or not, on maps up to 64 wide, and a copy keeps its own.
TEST(GameMap, PassableRowsFollowEveryWrite) {
    Rng rng(77);
    // Widths 63 and 64 test the top of the 64-bit row, where the last column uses bit 62 or bit
    // 63.
    for (int32_t width : {1, 17, 63, 64}) {
        GameMap map(width, 9);
        // Rebuilds the rows cell by cell through IsPassable. Column x is bit x, and an empty row
        // is kept above and below the map, so row y sits at index y + 1: a passable cell (3,0)
        // sets bit 3 of rows[1].
        const auto expect = [](const GameMap& m) {
            std::vector<uint64_t> rows(static_cast<size_t>(m.Height) + 2, 0);
            for (int32_t y = 0; y < m.Height; ++y)
                for (int32_t x = 0; x < m.Width; ++x)
                    if (m.IsPassable({x, y})) rows[static_cast<size_t>(y) + 1] |= uint64_t{1} << x;
            return rows;
        };
        EXPECT_EQ(map.PassableRows(), expect(map)) << width;
        // Coordinates run from -1 to one past the last column or row, so some writes fall outside
        // and must leave the rows unchanged.
        for (int32_t i = 0; i < 400; ++i)
            map.Set({rng.Next(width + 2) - 1, rng.Next(11) - 1}, static_cast<Terrain>(rng.Next(TerrainCount)));
        EXPECT_EQ(map.PassableRows(), expect(map)) << width;
        GameMap copy(map);
        // Flips the passability of one cell, so the copy is certain to differ from the source.
        // Rows shared between the two would fail the checks below.
        copy.Set({0, 0}, map.IsPassable({0, 0}) ? Terrain::Wall : Terrain::Floor);
        EXPECT_EQ(copy.PassableRows(), expect(copy)) << width;
        EXPECT_EQ(map.PassableRows(), expect(map)) << width;
        EXPECT_NE(copy.PassableRows(), map.PassableRows()) << width;
    }
    // 65 columns do not fit into one 64-bit row, and the map then returns no rows at all.
    EXPECT_TRUE(GameMap(65, 4).PassableRows().empty());
}

TEST(GameMap, LineBetweenYieldsTheExactCells) {
    struct Case {
        Cell a, b;
        std::vector<Cell> cells;
    };
    // When the line passes exactly halfway between two cells, it takes the one nearer to its end.
    // From (0,0) to (2,1) the middle height is 0.5 and becomes 1; the other way round it becomes
    // 0. Swapping the ends can therefore change the cells.
    const Case cases[] = {
        {{0, 0}, {0, 0}, {}},
        {{0, 0}, {1, 1}, {}},
        {{3, 3}, {2, 3}, {}},
        {{0, 0}, {5, 0}, {{1, 0}, {2, 0}, {3, 0}, {4, 0}}},
        {{0, 0}, {2, 1}, {{1, 1}}},
        {{2, 1}, {0, 0}, {{1, 0}}},
        {{0, 0}, {3, 1}, {{1, 0}, {2, 1}}},
        {{0, 0}, {4, 2}, {{1, 1}, {2, 1}, {3, 2}}},
        {{4, 2}, {0, 0}, {{3, 1}, {2, 1}, {1, 0}}},
        {{0, 0}, {0, -3}, {{0, -1}, {0, -2}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Line(c.a, c.b), c.cells) << c.a << " -> " << c.b;
}

TEST(GameMap, SightIsAsymmetricAndOnlyWallsBlock) {
    GameMap m(8, 8);
    m.Set({1, 1}, Terrain::Wall);
    // The line from (0,0) to (2,1) runs through the wall at (1,1), while the way back runs through
    // (1,0), which is open.
    EXPECT_FALSE(m.HasLineOfSight({0, 0}, {2, 1}));
    EXPECT_TRUE(m.HasLineOfSight({2, 1}, {0, 0}));

    // Neighbours always see each other, even wall to wall.
    m.Set({5, 5}, Terrain::Wall);
    m.Set({6, 6}, Terrain::Wall);
    EXPECT_TRUE(m.HasLineOfSight({5, 5}, {6, 6}));
    EXPECT_TRUE(m.HasLineOfSight({5, 5}, {5, 5}));

    GameMap open(8, 8);
    open.Set({3, 0}, Terrain::LowWall);
    open.Set({5, 0}, Terrain::Bush);
    open.Set({6, 0}, Terrain::High);
    EXPECT_TRUE(open.HasLineOfSight({0, 0}, {7, 0}));
    // Cover comes from the low wall at (3,0) on the line, which does not block the view. Row 1 has
    // no low wall and gives none.
    EXPECT_TRUE(open.HasCover({0, 0}, {7, 0}));
    EXPECT_FALSE(open.HasCover({0, 1}, {7, 1}));
    // A low wall at either end is not on the line.
    EXPECT_FALSE(open.HasCover({3, 0}, {3, 3}));
}

TEST(GameMap, DiagonalStepsNeverCutCorners) {
    struct Case {
        Cell blocked;
        Terrain terrain;
        Cell dir;
        bool allowed;
    };
    // A diagonal step from (5,5) to (6,6) needs the target and both cells beside it, (6,5) and
    // (5,6), to be passable. A straight step looks at its target alone, so a wall at (5,6) does
    // not stop a move to (6,5). Standing still is allowed.
    const Case cases[] = {
        {{6, 5}, Terrain::Wall, {1, 1}, false},    {{5, 6}, Terrain::Wall, {1, 1}, false},
        {{6, 5}, Terrain::LowWall, {1, 1}, false}, {{5, 6}, Terrain::LowWall, {1, 1}, false},
        {{6, 6}, Terrain::Wall, {1, 1}, false},    {{5, 6}, Terrain::Wall, {1, 0}, true},
        {{6, 5}, Terrain::Bush, {1, 1}, true},     {{6, 5}, Terrain::Wall, {1, 0}, false},
        {{0, 0}, Terrain::Floor, {0, 0}, true},
    };
    for (const auto& c : cases) {
        GameMap m(10, 10);
        m.Set(c.blocked, c.terrain);
        EXPECT_EQ(m.CanStep({5, 5}, c.dir), c.allowed) << c.blocked << " " << ToString(c.terrain) << " dir " << c.dir;
    }
    // Cells off the map read as walls, so steps over the edge fail without a check by the caller.
    GameMap edge(3, 3);
    EXPECT_FALSE(edge.CanStep({2, 2}, {1, 0}));
    EXPECT_FALSE(edge.CanStep({0, 1}, {-1, 1}));
}

TEST(GameMap, DirectionsOrder) {
    // The four straight directions come before the diagonals. A loop that keeps the first of
    // several equal directions would choose differently if this order changed.
    const std::vector<Cell> expected{{1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}};
    EXPECT_EQ(std::vector<Cell>(GameMap::Directions.begin(), GameMap::Directions.end()), expected);
}
