// A tick in which nothing is logged allocates nothing once the per-thread buffers are warm:
// worlds are stepped by the thousand on a server, so the phases reuse their storage.

#include <gtest/gtest.h>

#include "sim/tests/AllocationCounter.h"

#include "sim/tests/SimTestHelpers.h"

using namespace Tinderbrisk::Sim;
using namespace Tinderbrisk::Sim::Testing;

TEST(Allocations, QuietTicksAllocateNothing) {
    auto w = MakeWorld();
    // Three walkers far enough apart never to see each other; loot out of everyone's sight.
    Unit& a = w->AddHero("A", {2, 2});
    a.Stance = Stance::Push;
    a.Waypoint = Cell{2, 15};
    Unit& b = w->AddHero("B", {17, 2}, {Tile(ItemLine::Boots, 1)});
    b.Waypoint = Cell{17, 15};
    Unit& c = w->AddHero("C", {10, 18}, {Tile(ItemLine::Bow, 1)});
    c.Stance = Stance::Kite;
    c.Waypoint = Cell{10, 5};
    w->Chests.insert({10, 0});
    w->AddGround({19, 19}, Tile(ItemLine::Blade, 1));
    w->Log.reserve(64);

    CommandMap none;
    Simulation::Step(*w, none); // warms the buffers
    const long before = Allocations.load();
    for (int i = 0; i < 3; ++i) Simulation::Step(*w, none);
    EXPECT_EQ(Allocations.load() - before, 0);
    // The ticks really ran: everyone walked and nothing was logged.
    EXPECT_EQ(w->Tick, 4);
    EXPECT_EQ(a.Pos.Y, 6);
    EXPECT_EQ(b.Pos.Y, 10);
    EXPECT_EQ(c.Pos.Y, 14);
    EXPECT_TRUE(w->Log.empty());
}
