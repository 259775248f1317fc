// Sight tests, path searches and the brains run thousands of times a match; once a thread's
// buffers are warm they must not touch the heap.

#include <gtest/gtest.h>

#include "sim/tests/AllocationCounter.h"

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/MonsterBrain.h"
#include "sim/Runtime/Pathing.h"
#include "sim/Runtime/WorldFactory.h"

using namespace Tinderbrisk::Sim;

namespace {

// Builds a full match from a fixed seed, so the map, the units and therefore the work being
// counted are the same on every run. The eight heroes cycle through the three kits: heroes 0, 3
// and 6 share one, 1, 4 and 7 the next.
std::unique_ptr<World> Generated() {
    MatchConfig c;
    c.Seed = 9;
    std::vector<HeroSpec> heroes;
    for (int i = 0; i < 8; ++i) heroes.push_back({"H" + std::to_string(i), static_cast<StarterKit>(i % 3), {}});
    return WorldFactory::Create(c, heroes);
}

// Runs f once to warm up, then counts the allocations of `rounds` more runs.
template <class F>
long AllocationsOf(F&& f, int rounds = 20) {
    // This call stays outside the count because buffers may still grow here. The count after it
    // means something only if f does the same work each time; a later, larger round could grow a
    // buffer again and look like a leak into the heap.
    f();
    const long before = Allocations.load();
    for (int i = 0; i < rounds; ++i) f();
    return Allocations.load() - before;
}

} // namespace

TEST(Allocations, SightTests) {
    const auto w = Generated();
    long seen = 0;
    EXPECT_EQ(AllocationsOf([&] {
                  for (int32_t y = 0; y < w->Map.Height; y += 3)
                      for (int32_t x = 0; x < w->Map.Width; x += 3) {
                          const Cell c{x, y};
                          for (Cell between : GameMap::LineBetween({24, 24}, c)) seen += between.X & 1;
                          seen += w->Map.HasLineOfSight({24, 24}, c);
                          seen += w->Map.HasCover({24, 24}, c);
                          for (const auto& u : w->Units) {
                              seen += w->CanSee(*u, c);
                              seen += w->CanSeeUnit(*u, *w->Units[0]);
                          }
                      }
              }),
              0);
    // Shows that the loops really got answers, since a zero allocation count would also come from
    // work that found nothing.
    EXPECT_GT(seen, 0);
}

TEST(Allocations, PathSearches) {
    const auto w = Generated();
    long found = 0;
    EXPECT_EQ(AllocationsOf(
                  [&] {
                      for (const auto& u : w->Units)
                          for (int32_t i = 0; i < 6; ++i) {
                              // The goals run along a diagonal, from {3, 44} at i = 0 to {38, 9}
                              // at i = 5, and are not checked for being passable, so searches that
                              // fail are counted along with those that succeed.
                              const Cell goal{3 + 7 * i, 44 - 7 * i};
                              found += Pathing::FirstStep(*w, *u, goal).has_value();
                              found += Pathing::Search(*w, *u, goal, true).has_value();
                              found += Pathing::SearchPlain(*w, *u, goal, true).has_value();
                              found += Pathing::NearestPassable(w->Map, goal).X;
                          }
                  },
                  5),
              0);
    EXPECT_GT(found, 0);
}

TEST(Allocations, Brains) {
    auto w = Generated();
    // Lives outside the measured lambda, so whatever the brain keeps between decisions is carried
    // from the warm-up into the counted rounds.
    BotBrain brain(3);
    long waypoints = 0;
    EXPECT_EQ(AllocationsOf([&] {
                  MonsterBrain::Plan(*w);
                  for (const Unit& h : w->Heroes()) waypoints += brain.Decide(*w, h).Waypoint.has_value();
              }),
              0);
    EXPECT_GT(waypoints, 0);
}
