// The replay viewer's step back: the world one tick earlier is the nearest kept copy played forward
// (target: at most 5 ms). Measured on a whole default match, at its end (the longest log to copy) and
// at the tick farthest from a kept copy; also opening a record (playing it through once).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Prototype/Platform/TestPlatform.h"
#include "Prototype/PrototypeGame.h"
#include "Prototype/ReplayPlayer.h"
#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldFactory.h"

namespace {

using namespace Tinderbrisk::Prototype;
using namespace Tinderbrisk::Sim;

// A whole solo match of the default set-up (5 bots), driven by the bots' brain, as its record text.
std::string DefaultMatchRecord(uint64_t seed) {
    MatchConfig config;
    config.Seed = seed;
    const auto heroes = WorldFactory::SoloHeroes(StarterKit::Warrior, 5);
    auto world = WorldFactory::Create(config, heroes);
    BotBrain brain(WorldFactory::BotBrainSeed(seed));
    MatchRecord record(config, heroes, WorldFactory::BotBrainSeed(seed));
    CommandMap commands;
    while (!world->IsOver) {
        commands.clear();
        for (const Unit& hero : world->Heroes())
            if (hero.Alive) commands[hero.Id] = brain.Decide(*world, hero);
        record.AddTick(*world, &commands);
        Simulation::Step(*world, commands);
    }
    record.Finish(*world);
    return WriteRecord(record);
}

// The longest of the first 30 seeds' matches: the most ticks and the longest log to copy.
const std::string& Text() {
    static const std::string text = [] {
        std::string longest;
        for (uint64_t seed = 1; seed <= 30; ++seed)
            if (std::string t = DefaultMatchRecord(seed); t.size() > longest.size()) longest = std::move(t);
        return longest;
    }();
    return text;
}

std::unique_ptr<ReplayPlayer> Open() {
    std::string error;
    auto p = ReplayPlayer::Open(Text(), error);
    if (!p) std::abort();
    return p;
}

// The last tick before the end that is farthest from a kept copy.
int32_t WorstTick(const ReplayPlayer& p) {
    int32_t t = p.Ticks() - 1;
    while (t > 0 && t % p.Every() != p.Every() - 1) --t;
    return t;
}

void BM_ReplayStepBackWorst(benchmark::State& state) {
    const auto p = Open();
    const int32_t tick = WorstTick(*p);
    for (auto _ : state) {
        auto w = p->WorldAt(tick);
        benchmark::DoNotOptimize(w.get());
    }
    state.counters["tick"] = tick;
    state.counters["ticks"] = p->Ticks();
    state.counters["log"] = static_cast<double>(p->WorldAt(tick)->Log.size());
}
BENCHMARK(BM_ReplayStepBackWorst)->Unit(benchmark::kMillisecond);

// Every tick of the match in turn, from its end back to the drop (Time is for all of them).
void BM_ReplayStepBackWholeMatch(benchmark::State& state) {
    const auto p = Open();
    for (auto _ : state) {
        for (int32_t t = p->Ticks() - 1; t >= 0; --t) {
            auto w = p->WorldAt(t);
            benchmark::DoNotOptimize(w.get());
        }
    }
    state.counters["steps"] = p->Ticks(); // the time of one step back: Time / steps
}
BENCHMARK(BM_ReplayStepBackWholeMatch)->Unit(benchmark::kMillisecond);

// The viewer's whole step back on the recording platform: the world, the map picture and the log
// lines of the tick farthest from a kept copy.
void BM_ViewerStepBack(benchmark::State& state) {
    TestPlatform p;
    PrototypeGame g(p);
    p.Start(g);
    if (!g.OpenReplay(Text())) std::abort();
    const int32_t tick = WorstTick(*g.Replays().Player());
    for (auto _ : state) g.Replays().Seek(tick);
    state.counters["tick"] = tick;
}
BENCHMARK(BM_ViewerStepBack)->Unit(benchmark::kMillisecond);

void BM_ReplayOpen(benchmark::State& state) {
    for (auto _ : state) {
        auto p = Open();
        benchmark::DoNotOptimize(p.get());
    }
    state.counters["record_bytes"] = static_cast<double>(Text().size());
    state.counters["snapshots"] = static_cast<double>(Open()->Snapshots());
}
BENCHMARK(BM_ReplayOpen)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
