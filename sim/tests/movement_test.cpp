// The movement phase: sweeps, blocking, waypoints, stances and sightings.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sim/Runtime/Pathing.h"
#include "sim/tests/SimTestHelpers.h"

using namespace Tinderbrisk::Sim;
using namespace Tinderbrisk::Sim::Testing;

namespace {

// Low walls along rows 9 and 11 make row 10 a corridor: walkers keep to it, sight crosses it.
std::unique_ptr<World> CorridorWorld() {
    // The low walls also rule out detours, so a unit blocked on row 10 cannot path around whoever
    // holds the next cell.
    auto w = MakeWorld();
    for (int32_t x = 0; x < 20; ++x) {
        w->Map.Set({x, 9}, Terrain::LowWall);
        w->Map.Set({x, 11}, Terrain::LowWall);
    }
    return w;
}

Unit& Walker(World& w, const std::string& name, Cell pos, Stance stance, std::optional<Cell> waypoint,
             const std::vector<Tile>& tiles = {}) {
    // Walkers are added as heroes, and heroes count as enemies of one another: a Bystander is
    // enough to trigger a sighting or a kiting retreat.
    Unit& u = w.AddHero(name, pos, tiles);
    u.Stance = stance;
    u.Waypoint = waypoint;
    return u;
}

Unit& Bystander(World& w, const std::string& name, Cell pos) {
    return Walker(w, name, pos, Stance::Hold, std::nullopt);
}

const Tile Sandals = Tile(ItemLine::Boots, 1);    // 2 steps
const Tile Swiftboots = Tile(ItemLine::Boots, 3); // 3 steps

} // namespace

TEST(Movement, FastUnitsKeepWalkingAfterSlowOnes) {
    auto w = CorridorWorld();
    Unit& slow = Walker(*w, "Slow", {2, 10}, Stance::Push, Cell{18, 10});
    Unit& fast = Walker(*w, "Fast", {17, 10}, Stance::Push, Cell{1, 10}, {Swiftboots});
    // Without boots a unit takes one step, so Slow goes from 2 to 3. Swiftboots give three, taking
    // Fast from 17 to 14.
    Simulation::ResolveMovement(*w, Order({&slow, &fast}));
    EXPECT_EQ(slow.Pos, Cell(3, 10));
    EXPECT_EQ(fast.Pos, Cell(14, 10));
}

TEST(Movement, WaypointsAndBlocking) {
    struct Case {
        const char* Name;
        Cell Pos;
        std::optional<Cell> Waypoint;
        std::vector<Tile> Tiles;
        Cell ExpectPos;
        std::optional<Cell> ExpectWaypoint;
    };
    // A waypoint is cleared by stepping onto it, not by standing on it: the first case keeps its
    // waypoint, the third loses it. Once it is cleared, the remaining step goes unused. In the
    // last case two steps lead from 5 to 7, short of 9, so the waypoint stays.
    const std::vector<Case> cases{
        {"on its own waypoint", {5, 10}, Cell{5, 10}, {Sandals}, {5, 10}, Cell{5, 10}},
        {"no waypoint", {5, 10}, std::nullopt, {Sandals}, {5, 10}, std::nullopt},
        {"arrives after the first of two steps", {5, 10}, Cell{6, 10}, {Sandals}, {6, 10}, std::nullopt},
        {"walks both steps", {5, 10}, Cell{9, 10}, {Sandals}, {7, 10}, Cell{9, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = CorridorWorld();
        Unit& u = Walker(*w, "U", c.Pos, Stance::Push, c.Waypoint, c.Tiles);
        Simulation::ResolveMovement(*w, Order({&u}));
        EXPECT_EQ(u.Pos, c.ExpectPos);
        EXPECT_EQ(u.Waypoint, c.ExpectWaypoint);
    }
}

TEST(Movement, EarlierInitiativeTakesAContestedCell) {
    for (bool aFirst : {true, false}) {
        SCOPED_TRACE(aFirst ? "A first" : "B first");
        auto w = CorridorWorld();
        Unit& a = Walker(*w, "A", {4, 10}, Stance::Push, Cell{5, 10});
        Unit& b = Walker(*w, "B", {6, 10}, Stance::Push, Cell{5, 10});
        Simulation::ResolveMovement(*w, aFirst ? Order({&a, &b}) : Order({&b, &a}));
        Unit& winner = aFirst ? a : b;
        Unit& loser = aFirst ? b : a;
        EXPECT_EQ(winner.Pos, Cell(5, 10));
        EXPECT_FALSE(winner.Waypoint.has_value());
        // The loser stays on its own starting cell and keeps its waypoint, so it can try again on
        // a later tick.
        EXPECT_EQ(loser.Pos, aFirst ? Cell(6, 10) : Cell(4, 10));
        EXPECT_EQ(loser.Waypoint, Cell(5, 10));
    }
}

TEST(Movement, BlockedFirstStepStaysForTheWholeTick) {
    auto w = CorridorWorld();
    Unit& behind = Walker(*w, "Behind", {1, 10}, Stance::Push, Cell{18, 10}, {Sandals});
    Unit& ahead = Walker(*w, "Ahead", {2, 10}, Stance::Push, Cell{18, 10}, {Sandals});
    // Behind acts first, while Ahead still stands on (2,10). That cell is empty by the end of the
    // tick, yet Behind has not used its second step: a refused first step costs it the rest.
    Simulation::ResolveMovement(*w, Order({&behind, &ahead}));
    EXPECT_EQ(ahead.Pos, Cell(4, 10));
    EXPECT_EQ(behind.Pos, Cell(1, 10));
    EXPECT_EQ(behind.Waypoint, Cell(18, 10));
}

TEST(Movement, HoldNeverMoves) {
    auto w = CorridorWorld();
    Unit& u = Walker(*w, "U", {5, 10}, Stance::Hold, Cell{9, 10}, {Swiftboots});
    Simulation::ResolveMovement(*w, Order({&u}));
    EXPECT_EQ(u.Pos, Cell(5, 10));
    EXPECT_EQ(u.Waypoint, Cell(9, 10));
}

TEST(Movement, SightingsStopWatchersAndAreAnnouncedOncePerEnemy) {
    // From (2,10) with vision 3 only Old is in sight; one step east brings New1 and New2 into view.
    struct Case {
        const char* Name;
        bool Monster;
        Stance Mode;
        Cell Waypoint;
        Cell ExpectPos;
        std::optional<Cell> ExpectWaypoint;
        std::vector<std::string> Sighted;
    };
    const std::vector<Case> cases{
        {"cautious hero stops",
         false,
         Stance::Cautious,
         {12, 10},
         {3, 10},
         Cell{12, 10},
         {"H spotted New1", "H spotted New2"}},
        {"kite hero without a bow stops",
         false,
         Stance::Kite,
         {12, 10},
         {3, 10},
         Cell{12, 10},
         {"H spotted New1", "H spotted New2"}},
        {"push hero walks on in silence", false, Stance::Push, {12, 10}, {4, 10}, Cell{12, 10}, {}},
        {"arriving step still announces",
         false,
         Stance::Cautious,
         {3, 10},
         {3, 10},
         std::nullopt,
         {"H spotted New1", "H spotted New2"}},
        {"cautious monster stops in silence", true, Stance::Cautious, {12, 10}, {3, 10}, Cell{12, 10}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = CorridorWorld();
        Unit& h =
            c.Monster ? Monster(*w, "H", UnitKind::Wolf, 10, {2, 10}, {Sandals}) : w->AddHero("H", {2, 10}, {Sandals});
        h.Stance = c.Mode;
        h.Waypoint = c.Waypoint;
        Bystander(*w, "Old", {1, 8});
        // From (2,10) both newcomers are 3 across and 2 up or down, a squared distance of 13,
        // beyond 3 * 3 = 9. From (3,10) it is 2 and 2, or 8, so one step reveals both at once.
        Unit& n1 = Bystander(*w, "New1", {5, 8});
        Unit& n2 = Bystander(*w, "New2", {5, 12});
        // Only h is in the order, so the others stay put and every sighting comes from its own
        // steps.
        Simulation::ResolveMovement(*w, Order({&h}));
        EXPECT_EQ(h.Pos, c.ExpectPos);
        EXPECT_EQ(h.Waypoint, c.ExpectWaypoint);
        EXPECT_EQ(Texts(*w, EventKind::Sighted), c.Sighted);
        const auto sighted = EventsOf(*w, EventKind::Sighted);
        // Texts has already checked the count; this guard only keeps the indexing valid for the
        // silent cases and for a failed one.
        if (sighted.size() == 2) {
            EXPECT_EQ(sighted[0]->ActorId, h.Id);
            EXPECT_EQ(sighted[0]->TargetId, n1.Id);
            EXPECT_EQ(sighted[1]->TargetId, n2.Id);
        }
    }
}

TEST(Movement, CautiousHeroStopsForNewLootWithoutAnEvent) {
    for (bool chest : {true, false}) {
        SCOPED_TRACE(chest ? "chest" : "pile");
        auto w = CorridorWorld();
        Unit& h = Walker(*w, "H", {2, 10}, Stance::Cautious, Cell{12, 10}, {Sandals});
        // The same cell as New2 in the sightings test: out of view from (2,10), in view from
        // (3,10).
        if (chest) w->Chests.insert({5, 12});
        else w->AddGround({5, 12}, Tile(ItemLine::Blade, 1));
        // Loot in sight from the start is not news.
        w->Chests.insert({1, 12});
        Simulation::ResolveMovement(*w, Order({&h}));
        EXPECT_EQ(h.Pos, Cell(3, 10));
        EXPECT_TRUE(w->Log.empty());
    }
}

TEST(Movement, LootInSightAtTheStartDoesNotStop) {
    auto w = CorridorWorld();
    Unit& h = Walker(*w, "H", {2, 10}, Stance::Cautious, Cell{12, 10}, {Sandals});
    w->Chests.insert({1, 12});
    Simulation::ResolveMovement(*w, Order({&h}));
    // Both steps are taken, which shows that the stop in the previous test came from the new loot
    // and not from the chest at (1,12).
    EXPECT_EQ(h.Pos, Cell(4, 10));
}

TEST(Movement, KiteKeepsItsDistance) {
    struct Case {
        const char* Name;
        int32_t BowTier;
        Cell Enemy;
        bool Walled;
        std::optional<Cell> Expect;
    };
    // The distance held is one cell short of the bow's range: 4 cells for range 5, 3 cells for
    // range 4. With the enemy at (12,11), stepping to (9,9) raises the squared distance from 5 to
    // 9 + 4 = 13, the most of any neighbour.
    const std::vector<Case> cases{
        {"range 5, distSq 16 holds", 2, {14, 10}, false, std::nullopt},
        {"range 5, distSq 9 backs off", 2, {13, 10}, false, Cell{9, 11}},
        {"range 4, distSq 9 holds", 1, {13, 10}, false, std::nullopt},
        {"range 4, distSq 5 backs off", 1, {12, 11}, false, Cell{9, 9}},
        {"range 5, no neighbour farther", 2, {13, 10}, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = MakeWorld();
        // The waypoint lies 8 cells away and stays pending, so an empty step means the kiter chose
        // to hold, not that it had nowhere to go. Light matters in the first case, where the enemy
        // is 4 cells off: an unseen enemy would let K walk to its waypoint.
        Unit& k = Walker(*w, "K", {10, 10}, Stance::Kite, Cell{10, 2},
                         {Tile(ItemLine::Bow, c.BowTier), Tile(ItemLine::Light, 1)});
        Bystander(*w, "E", c.Enemy);
        // With these walls only the cells at x 11 are left, at squared distances 4 and 5 from
        // (13,10). That is nearer than the present 9, so K stays.
        if (c.Walled)
            for (Cell wall : {Cell{9, 9}, Cell{9, 10}, Cell{9, 11}, Cell{10, 9}, Cell{10, 11}})
                w->Map.Set(wall, Terrain::Wall);
        EXPECT_EQ(Simulation::NextStep(*w, k), c.Expect);
        // K has no boots and takes a single step, so its final position must match what NextStep
        // just returned.
        Simulation::ResolveMovement(*w, Order({&k}));
        EXPECT_EQ(k.Pos, c.Expect.value_or(Cell{10, 10}));
        EXPECT_EQ(k.Waypoint, Cell(10, 2));
        EXPECT_TRUE(w->Log.empty()); // the enemy was in sight from the start
    }
}

TEST(Movement, KiteWithoutBowOrWithoutEnemyFollowsItsWaypoint) {
    for (bool bow : {true, false}) {
        SCOPED_TRACE(bow ? "bow, no enemy in sight" : "no bow, enemy in sight");
        auto w = MakeWorld();
        Unit& k = Walker(*w, "K", {10, 10}, Stance::Kite, Cell{10, 14},
                         bow ? std::vector<Tile>{Tile(ItemLine::Bow, 2)} : std::vector<Tile>{});
        // Each case lacks one condition for kiting: with the bow the enemy is far out of sight,
        // without it the enemy is adjacent and still ignored.
        Bystander(*w, "E", bow ? Cell{19, 19} : Cell{11, 9});
        const auto step = Simulation::NextStep(*w, k);
        ASSERT_TRUE(step.has_value());
        EXPECT_EQ(step, Pathing::FirstStep(*w, k, Cell{10, 14}));
        // The waypoint starts 4 cells away, so 3 left means the step made progress.
        EXPECT_EQ(Cell::Chebyshev(*step, Cell{10, 14}), 3);
    }
}

TEST(Movement, StepAwayPicksTheFirstFarthestFreeNeighbour) {
    auto w = MakeWorld();
    Unit& u = w->AddHero("U", {10, 10});
    // (9,11) and (9,9) tie at 16 + 1 = 17, ahead of (9,10) at 16, so the order in which neighbours
    // are tried decides.
    EXPECT_EQ(Simulation::StepAway(*w, u, {13, 10}), Cell(9, 11));
    w->AddHero("Blocker", {9, 11});
    EXPECT_EQ(Simulation::StepAway(*w, u, {13, 10}), Cell(9, 9));
    w->Map.Set({9, 10}, Terrain::Wall); // (9,9) is now a cut corner
    // With the whole x 9 column ruled out, (10,11) and (10,9) tie at 9 + 1 = 10, still farther
    // than the 9 of staying, and the first one tried wins.
    EXPECT_EQ(Simulation::StepAway(*w, u, {13, 10}), Cell(10, 11));
    w->Map.Set({10, 11}, Terrain::Wall);
    w->Map.Set({10, 9}, Terrain::Wall);
    // What remains lies on the enemy's side, at most 5 away squared, and a step that does not gain
    // distance is not taken.
    EXPECT_EQ(Simulation::StepAway(*w, u, {13, 10}), std::nullopt);
}

TEST(Movement, VisibleLootSeesIntoBushesAndCountsACellOnce) {
    auto w = MakeWorld();
    Unit& u = w->AddHero("U", {5, 5});
    w->Map.Set({6, 6}, Terrain::Bush);
    w->Chests.insert({6, 6});
    w->AddGround({6, 6}, Tile(ItemLine::Blade, 1));
    w->AddGround({4, 5}, Tile(ItemLine::Bow, 1));
    w->Ground[{5, 3}];        // an empty pile is no loot
    w->Chests.insert({9, 5}); // out of sight
    w->Map.Set({5, 7}, Terrain::Wall);
    // Three cells away is within reach of sight, so only the wall at (5,7) keeps this chest out of
    // the list.
    w->Chests.insert({5, 8}); // behind a wall
    std::vector<Cell> loot;
    Simulation::VisibleLoot(*w, u, loot);
    // (6,6) holds both a chest and a pile but appears once. It comes before (4,5) because chests
    // are listed ahead of piles; sorting by either coordinate would reverse the two.
    EXPECT_EQ(loot, (std::vector<Cell>{{6, 6}, {4, 5}}));
}
