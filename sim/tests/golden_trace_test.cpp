// A handful of fixed matches, reduced to one digest each: the whole event log, every unit, the board of
// every unit, the ground, the chests, the storm and the generator's final state. Any change to the order of
// random draws, a tie-break or a rule shows here as a changed digest.
//
// When a rule change is intended, run this test, check that the matches changed the way the change says
// (tinderbrisk-sim match --seed N --json before and after), then copy the digests the failure prints
// ("actual") into Golden below, in one commit with the rule change, and raise RulesVersion (MatchRecord.h)
// there too: records of the old rules no longer replay.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldDigest.h"
#include "sim/Runtime/WorldFactory.h"

using namespace Tinderbrisk::Sim;

namespace {

std::unique_ptr<World> Play(uint64_t seed, StarterKit kit, int32_t bots, std::optional<int32_t> maxTicks) {
    MatchConfig config;
    config.Seed = seed;
    if (maxTicks) config.MaxTicks = *maxTicks;
    auto world = WorldFactory::Create(config, WorldFactory::SoloHeroes(kit, bots));
    BotBrain brain(WorldFactory::BotBrainSeed(seed));
    CommandMap commands;
    while (!world->IsOver) {
        commands.clear();
        for (const Unit& hero : world->Heroes())
            if (hero.Alive) commands[hero.Id] = brain.Decide(*world, hero);
        Simulation::Step(*world, commands);
    }
    return world;
}

struct Golden {
    uint64_t Seed;
    StarterKit Kit;
    int32_t Bots;
    std::optional<int32_t> MaxTicks;
    const char* Digest;
};

const Golden Matches[] = {
    {1, StarterKit::Warrior, 5, std::nullopt, "3f74d4dec76609ea"},
    {2, StarterKit::Warrior, 5, std::nullopt, "b28fe529b2b2b032"},
    {3, StarterKit::Ranger, 7, std::nullopt, "ba0f7b487cab269e"},
    {4, StarterKit::Scout, 1, std::nullopt, "016d842e2c50ae58"},
    {5, StarterKit::Warrior, 7, 40, "ac9f9d8ec604e394"},
};

} // namespace

TEST(GoldenTrace, FixedMatchesKeepTheirDigests) {
    for (const Golden& g : Matches) {
        const auto world = Play(g.Seed, g.Kit, g.Bots, g.MaxTicks);
        ASSERT_TRUE(world->IsOver);
        EXPECT_GT(world->Log.size(), 50u) << "seed " << g.Seed;
        if (g.MaxTicks) { EXPECT_EQ(world->Tick, *g.MaxTicks) << "seed " << g.Seed; }
        EXPECT_EQ(DigestHex(WorldDigest(*world)), g.Digest)
            << "seed " << g.Seed << " kit " << ToString(g.Kit) << " bots " << g.Bots << " ticks " << world->Tick;
    }
}
