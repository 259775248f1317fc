// The bots' decisions, one by one: every decision of 200 whole matches of six bots of one level (the
// arena's matches: seeds 1 to 200, "You" playing the three kits in turn), each timed on its own. A
// Hard decision includes building its hero's state and the view world from it, as it always does.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "sim/Bots/HeroBrain.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldFactory.h"

namespace {

using namespace Tinderbrisk::Sim;

void Decisions(benchmark::State& state, BotLevel level) {
    std::vector<double> us;
    for (auto _ : state) {
        us.clear();
        for (uint64_t seed = 1; seed <= 200; ++seed) {
            MatchConfig config;
            config.Seed = seed;
            auto world = WorldFactory::Create(
                config, WorldFactory::SoloHeroes(static_cast<StarterKit>((seed - 1) % StarterKitCount), 5));
            auto brain = MakeBotBrain(level, WorldFactory::BotBrainSeed(seed));
            CommandMap commands;
            while (!world->IsOver) {
                commands.clear();
                for (const Unit& h : world->Heroes()) {
                    if (!h.Alive) continue;
                    const auto start = std::chrono::steady_clock::now();
                    Command c = brain->Decide(*world, h);
                    us.push_back(
                        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
                    commands[h.Id] = c;
                }
                Simulation::Step(*world, commands);
            }
            benchmark::DoNotOptimize(world->Tick);
        }
    }
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (const double v : us) sum += v;
    const auto at = [&](double q) {
        return us.empty() ? 0.0 : us[std::min(us.size() - 1, static_cast<size_t>(q * us.size()))];
    };
    state.counters["decisions"] = static_cast<double>(us.size());
    state.counters["mean_us"] = us.empty() ? 0.0 : sum / static_cast<double>(us.size());
    state.counters["p50_us"] = at(0.50);
    state.counters["p99_us"] = at(0.99);
    state.counters["max_us"] = us.empty() ? 0.0 : us.back();
}

void BM_HardDecisions(benchmark::State& state) { Decisions(state, BotLevel::Hard); }
void BM_NormalDecisions(benchmark::State& state) { Decisions(state, BotLevel::Normal); }
void BM_EasyDecisions(benchmark::State& state) { Decisions(state, BotLevel::Easy); }

BENCHMARK(BM_HardDecisions)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_NormalDecisions)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_EasyDecisions)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
