/*
 * Pins down how MonsterBrain::Plan sets the Waypoint and Stance of monsters and how much
 * randomness it uses. Units are placed by hand, Plan runs without any movement phase, and the
 * result is compared with one of three outcomes: chase a visible hero, walk back home, or idle.
 * Chasing and returning leave the world's generator untouched, while idling may roll for a wander
 * cell. The idle tests therefore copy the generator before calling Plan and repeat its draws in
 * the same order to predict the outcome, so a changed number or order of draws fails them.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "sim/Runtime/MonsterBrain.h"

using namespace Tinderbrisk::Sim;

namespace {

std::unique_ptr<World> OpenWorld(uint64_t seed = 1) {
    MatchConfig c;
    c.Width = 30;
    c.Height = 20;
    c.Seed = seed;
    return std::make_unique<World>(c, GameMap(30, 20));
}

Unit& Wolf(World& w, Cell at) {
    return w.AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, at,
                     {Tile(ItemLine::Blade, 1), Tile(ItemLine::Boots, 1)});
}
Unit& Bandit(World& w, Cell at) {
    return w.AddUnit("Bandit", UnitKind::Bandit, Unit::MonsterTeam, 18, at,
                     {Tile(ItemLine::Bow, 1), Tile(ItemLine::Armor, 1)});
}

// How many draws lie between two generator states.
int32_t DrawsBetween(Rng before, const Rng& after) {
    // `before` is a copy, so stepping it leaves the caller's generator alone. Gaps of 0 to 15
    // draws are recognised; a longer one gives -1, which fails the exact counts and the "at least
    // 1" check alike.
    for (int32_t n = 0; n < 16; ++n) {
        if (before.State() == after.State()) return n;
        before.NextU64();
    }
    return -1;
}

} // namespace

TEST(MonsterBrain, ChasesAVisibleHeroUpToTheLeash) {
    struct Case {
        bool bandit;
        int32_t heroX; // home is (5,10), the monster stands two cells short of the hero
        std::optional<Cell> waypoint;
        Stance stance;
    };
    const Case cases[] = {
        {true, 14, Cell{14, 10}, Stance::Kite},  // 9 from home: chased, a bow keeps its distance
        {false, 14, Cell{14, 10}, Stance::Push}, // a Wolf in the same place closes in
        {true, 15, Cell{5, 10}, Stance::Push},   // 10 from home: the monster (8 from home) goes back
        {false, 15, Cell{5, 10}, Stance::Push},
    };
    for (const Case& c : cases) {
        auto w = OpenWorld();
        Unit& m = c.bandit ? Bandit(*w, {5, 10}) : Wolf(*w, {5, 10});
        // Home stays at the cell the monster was added on, so moving Pos afterwards puts it away
        // from home. With heroX 15 it stands at x 13, 8 cells out, and the hero is 10 from home.
        m.Pos = {c.heroX - 2, 10};
        w->AddHero("H", {c.heroX, 10});
        const uint64_t before = w->Rng.State();
        MonsterBrain::Plan(*w);
        EXPECT_EQ(m.Waypoint, c.waypoint) << c.bandit << " " << c.heroX;
        EXPECT_EQ(m.Stance, c.stance) << c.bandit << " " << c.heroX;
        EXPECT_EQ(w->Rng.State(), before);
    }
}

TEST(MonsterBrain, HeroBeyondTheLeashNearHomeMeansIdling) {
    // A far-sighted wolf (vision 7) three cells from home sees a hero ten cells from home.
    auto w = OpenWorld();
    Unit& m = w->AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {3, 10},
                         {Tile(ItemLine::Blade, 1), Tile(ItemLine::Light, 3)});
    m.Pos = {6, 10};
    Unit& h = w->AddHero("H", {13, 10});
    // Without this, a hero who was merely out of sight would pass the test too, and the leash
    // would not be tested.
    ASSERT_TRUE(w->CanSeeUnit(m, h));
    // A cell that is neither the hero's (13,10) nor home (3,10), so keeping it can only mean
    // idling.
    m.Waypoint = Cell{4, 9};
    const Rng before = w->Rng;
    MonsterBrain::Plan(*w);
    EXPECT_EQ(m.Waypoint, Cell(4, 9)); // idling keeps its wander cell
    EXPECT_EQ(m.Stance, Stance::Push);
    EXPECT_EQ(DrawsBetween(before, w->Rng), 0);

    h.Pos = {12, 10}; // nine from home: chased
    MonsterBrain::Plan(*w);
    EXPECT_EQ(m.Waypoint, Cell(12, 10));
}

TEST(MonsterBrain, EqualDistanceChasesTheEarlierHero) {
    auto w = OpenWorld();
    w->AddHero("First", {12, 9});
    w->AddHero("Second", {10, 11});
    Unit& m = Wolf(*w, {11, 10});
    MonsterBrain::Plan(*w);
    EXPECT_EQ(m.Waypoint, Cell(12, 9));

    // Dead or unseen heroes are not targets.
    w->Units[0]->Alive = false;
    MonsterBrain::Plan(*w);
    EXPECT_EQ(m.Waypoint, Cell(10, 11));
    w->Map.Set({9, 12}, Terrain::Bush); // two cells away in a bush: hidden
    w->Units[1]->Pos = {9, 12};
    // An idle monster keeps a waypoint it already has and draws nothing. Clearing it forces a
    // roll, which tells idling from chasing.
    m.Waypoint.reset();
    Rng copy = w->Rng;
    MonsterBrain::Plan(*w);
    EXPECT_NE(m.Waypoint, Cell(9, 12));
    EXPECT_GE(DrawsBetween(copy, w->Rng), 1); // not chasing: it idled
}

TEST(MonsterBrain, FarFromHomeWalksBackWhateverItHad) {
    auto w = OpenWorld();
    Unit& m = Wolf(*w, {5, 5});
    // Four cells from home is already too far to idle, while the wolf three cells out in the leash
    // test still idles.
    m.Pos = {9, 5};
    m.Waypoint = Cell{6, 6};
    m.Stance = Stance::Kite;
    const uint64_t before = w->Rng.State();
    MonsterBrain::Plan(*w);
    EXPECT_EQ(m.Waypoint, Cell(5, 5));
    EXPECT_EQ(m.Stance, Stance::Push);
    EXPECT_EQ(w->Rng.State(), before);
}

TEST(MonsterBrain, IdleDraws) {
    // With a waypoint at home: nothing drawn, waypoint kept.
    {
        auto w = OpenWorld();
        Unit& m = Wolf(*w, {5, 5});
        m.Waypoint = Cell{7, 7};
        const Rng before = w->Rng;
        MonsterBrain::Plan(*w);
        EXPECT_EQ(m.Waypoint, Cell(7, 7));
        EXPECT_EQ(DrawsBetween(before, w->Rng), 0);
    }
    // Without one: one draw, and two more only below 15. Seeds cover both outcomes.
    int32_t low = 0, high = 0;
    for (uint64_t seed = 1; seed <= 60; ++seed) {
        auto w = OpenWorld(seed);
        Unit& m = Wolf(*w, {10, 10});
        // Predicting on a copy leaves the world's own generator where Plan will start from.
        Rng expect = w->Rng;
        const int32_t r = expect.Next(100);
        std::optional<Cell> wander;
        if (r < 15) {
            // Next(7) gives 0 to 6, so the offset runs from -3 to 3. The x offset must be drawn
            // before the y offset, or the predicted cell comes out mirrored.
            const int32_t dx = expect.Next(7) - 3;
            const int32_t dy = expect.Next(7) - 3;
            wander = Cell{10 + dx, 10 + dy};
        }
        const Rng before = w->Rng;
        MonsterBrain::Plan(*w);
        EXPECT_EQ(DrawsBetween(before, w->Rng), r < 15 ? 3 : 1) << seed;
        EXPECT_EQ(m.Waypoint, wander) << seed;
        (r < 15 ? low : high)++;
    }
    EXPECT_GT(low, 0);
    EXPECT_GT(high, 0);
}

TEST(MonsterBrain, WanderCellOnAWallOrOffTheMapIsDropped) {
    int32_t walls = 0, outside = 0;
    for (uint64_t seed = 1; seed <= 400 && (walls < 3 || outside < 3); ++seed) {
        auto w = OpenWorld(seed);
        // A home at (1,1) puts wander cells between -2 and 4 on both axes, so some seeds land off
        // the map and others on it.
        Unit& m = Wolf(*w, {1, 1});
        Rng expect = w->Rng;
        if (expect.Next(100) >= 15) continue;
        // Braces evaluate their elements from left to right, so x is drawn before y here as well.
        const Cell c{1 + expect.Next(7) - 3, 1 + expect.Next(7) - 3};
        if (w->Map.InBounds(c)) {
            w->Map.Set(c, seed % 2 ? Terrain::Wall : Terrain::LowWall);
            ++walls;
        } else {
            ++outside;
        }
        MonsterBrain::Plan(*w);
        EXPECT_EQ(m.Waypoint, std::nullopt) << seed;
        // The state matches after exactly three draws: a rejected cell is dropped for this call,
        // not rolled again.
        EXPECT_EQ(w->Rng.State(), expect.State()) << seed;
    }
    EXPECT_GE(walls, 3);
    EXPECT_GE(outside, 3);
}

TEST(MonsterBrain, PlansMonstersInUnitOrderAndLeavesHeroesAlone) {
    auto w = OpenWorld(7);
    Unit& hero = w->AddHero("H", {25, 15});
    hero.Waypoint = Cell{1, 1};
    Unit& a = Wolf(*w, {5, 5});
    Unit& dead = Wolf(*w, {10, 5});
    // The dead wolf sits between the living ones in unit order. If it drew anything, the
    // prediction for b would shift.
    dead.Alive = false;
    Unit& b = Wolf(*w, {15, 5});

    Rng expect = w->Rng;
    // Captures the generator by reference, so its state carries on from wolf to wolf and from tick
    // to tick, as the world's does. The hero is 10 cells from b's home and 20 from a's, so neither
    // wolf chases.
    auto idle = [&expect](Cell home) -> std::optional<Cell> {
        if (expect.Next(100) >= 15) return std::nullopt;
        const int32_t dx = expect.Next(7) - 3;
        const int32_t dy = expect.Next(7) - 3;
        return Cell{home.X + dx, home.Y + dy};
    };
    for (int32_t tick = 0; tick < 40; ++tick) {
        // a is predicted before b because Plan visits them in that order; swapping these two lines
        // would hand each wolf the other's draws.
        const auto wa = a.Waypoint ? a.Waypoint : idle(a.Home);
        const auto wb = b.Waypoint ? b.Waypoint : idle(b.Home);
        MonsterBrain::Plan(*w);
        ASSERT_EQ(a.Waypoint, wa);
        ASSERT_EQ(b.Waypoint, wb);
        a.Waypoint.reset(); // as if both arrived
        b.Waypoint.reset();
    }
    EXPECT_EQ(w->Rng.State(), expect.State());
    EXPECT_EQ(hero.Waypoint, Cell(1, 1));
    EXPECT_EQ(dead.Waypoint, std::nullopt);
}
