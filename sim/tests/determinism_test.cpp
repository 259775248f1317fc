// One seed and one list of commands make one match, event for event, whichever thread plays it and
// whatever else that thread plays in between.

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldFactory.h"

using namespace Tinderbrisk::Sim;

namespace {

// Holds one match and the commands fed to it. The world and the bot brain both take their seed
// from the same number, so a match depends on nothing but its constructor's arguments.
struct Match {
    std::unique_ptr<World> W;
    BotBrain Brain;
    std::vector<CommandMap> Commands; // what every tick was given

    explicit Match(uint64_t seed, int32_t bots = 7)
        : W(WorldFactory::Create(
              [seed] {
                  MatchConfig c;
                  c.Seed = seed;
                  return c;
              }(),
              WorldFactory::SoloHeroes(StarterKit::Warrior, bots))),
          Brain(WorldFactory::BotBrainSeed(seed)) {}

    // Asks the brain for every living hero's command before the step, so all decisions in a tick
    // see the same world. Returns false without recording anything once the match is over, so
    // Commands holds one entry per step.
    bool Tick() {
        if (W->IsOver) return false;
        CommandMap commands;
        for (const Unit& h : W->Heroes())
            if (h.Alive) commands[h.Id] = Brain.Decide(*W, h);
        Commands.push_back(commands);
        Simulation::Step(*W, commands);
        return true;
    }
    void Play() {
        while (Tick()) {}
    }
};

// Everything a match produced.
std::string Record(const World& w) {
    // The generator's state closes the record, so an extra random draw shows even when it left no
    // event and changed no unit.
    std::ostringstream s;
    for (const GameEvent& e : w.Log)
        s << e.ToString() << "|" << static_cast<int>(e.Kind) << "," << e.ActorId << "," << e.TargetId << "," << e.Amount
          << "," << e.Ranged << "," << e.From << e.To << "\n";
    for (const auto& u : w.Units)
        s << u->Id << " " << u->Pos << " " << u->Hp << " " << u->Alive << " " << u->Kills << " " << u->Placement << " "
          << u->DiedOnTick << "\n";
    s << w.Tick << " " << (w.Winner ? w.Winner->Name : "-") << " " << w.Rng.State();
    return s.str();
}

} // namespace

TEST(Determinism, SameSeedSameMatchOtherSeedOtherMatch) {
    Match a(2024), b(2024), c(2025);
    a.Play();
    b.Play();
    c.Play();
    ASSERT_TRUE(a.W->IsOver);
    EXPECT_GT(a.W->Log.size(), 20u);
    EXPECT_EQ(Record(*a.W), Record(*b.W));
    EXPECT_NE(Record(*a.W), Record(*c.W));
    EXPECT_NE(a.W->Map.Cells(), c.W->Map.Cells());
}

TEST(Determinism, ReplayingTheCommandsGivesTheSameLog) {
    Match original(77);
    original.Play();

    // No brain takes part here: seed, line-up and recorded commands must be enough. As the record
    // ends with the generator's state, deciding a command may not draw from the world's generator
    // either.
    MatchConfig config;
    config.Seed = 77;
    auto replay = WorldFactory::Create(config, WorldFactory::SoloHeroes(StarterKit::Warrior, 7));
    for (const CommandMap& commands : original.Commands) Simulation::Step(*replay, commands);
    EXPECT_TRUE(replay->IsOver);
    EXPECT_EQ(Record(*replay), Record(*original.W));
}

TEST(Determinism, InterleavedAndParallelMatchesAgree) {
    const uint64_t seeds[] = {5, 6, 7, 8};
    std::vector<std::string> alone;
    for (uint64_t s : seeds) {
        Match m(s);
        m.Play();
        alone.push_back(Record(*m.W));
    }

    // One thread, all four matches a tick at a time: the per-thread search buffers are shared.
    std::vector<std::unique_ptr<Match>> mixed;
    for (uint64_t s : seeds) mixed.push_back(std::make_unique<Match>(s));
    for (bool any = true; any;) {
        any = false;
        // Tick stands before the || so that it runs for every match. The other way round, the
        // first match to advance would make the rest skip their turn.
        for (auto& m : mixed) any = m->Tick() || any;
    }
    for (size_t i = 0; i < mixed.size(); ++i) EXPECT_EQ(Record(*mixed[i]->W), alone[i]) << seeds[i];

    // Four threads at once.
    std::vector<std::string> parallel(std::size(seeds));
    std::vector<std::thread> threads;
    // The index is copied because the loop changes it while threads run. The strings exist
    // beforehand and each thread writes only its own, so no lock is needed, and the joins come
    // before the comparison.
    for (size_t i = 0; i < std::size(seeds); ++i)
        threads.emplace_back([&, i] {
            Match m(seeds[i]);
            m.Play();
            parallel[i] = Record(*m.W);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(parallel, alone);
}
