#include "tools/tinderbrisk-sim/Arena.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "tools/match-runner/HeadlessMatch.h"

namespace Tinderbrisk::Tools {

using namespace Sim;

namespace {

void AddMatch(ArenaResult& into, const HeadlessMatch& match) {
    const World& w = match.GetWorld();
    const auto& heroList = match.HeroList();
    for (const Unit& h : w.Heroes()) {
        const auto id = static_cast<size_t>(h.Id);
        if (id >= heroList.size()) continue;
        KitTotals& k = into.Kits[static_cast<size_t>(heroList[id].Kit)];
        ++k.Heroes;
        k.Wins += w.Winner == &h ? 1 : 0;
        k.PlacementSum += h.Placement;
        k.Kills += h.Kills;
    }
    ++into.Matches;
    into.TickSum += w.Tick;
    // Ended by the limit rather than by a last hero standing.
    into.RanToLimit += (w.Tick >= w.Config.MaxTicks && w.HeroesAlive() >= 2) ? 1 : 0;
}

void Merge(ArenaResult& into, const ArenaResult& part) {
    for (size_t i = 0; i < into.Kits.size(); ++i) {
        into.Kits[i].Heroes += part.Kits[i].Heroes;
        into.Kits[i].Wins += part.Kits[i].Wins;
        into.Kits[i].PlacementSum += part.Kits[i].PlacementSum;
        into.Kits[i].Kills += part.Kits[i].Kills;
    }
    into.Matches += part.Matches;
    into.TickSum += part.TickSum;
    into.RanToLimit += part.RanToLimit;
}

} // namespace

ArenaResult RunArena(const ArenaOptions& options, const std::function<void(int64_t, int64_t)>& progress) {
    const auto started = std::chrono::steady_clock::now();
    const int64_t total = options.Matches;
    const int32_t threads = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(options.Threads, total)));
    std::atomic<int64_t> next{0}, done{0};
    // Sums are integers, so adding the workers' parts in any order gives the same figures.
    std::vector<ArenaResult> parts(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int32_t t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int64_t i; (i = next.fetch_add(1)) < total;) {
                HeadlessMatchOptions o;
                o.Seed = options.Seed + static_cast<uint64_t>(i);
                o.Bots = options.Bots;
                HeadlessMatch match(o);
                match.PlayToEnd();
                AddMatch(parts[static_cast<size_t>(t)], match);
                done.fetch_add(1);
            }
        });
    }
    if (progress) {
        while (done.load() < total) {
            progress(done.load(), total);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        progress(total, total);
    }
    for (auto& w : workers) w.join();

    ArenaResult result;
    for (const ArenaResult& p : parts) Merge(result, p);
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

void PrintArena(const ArenaOptions& options, const ArenaResult& r, std::ostream& out) {
    char line[200];
    std::snprintf(line, sizeof line, "%lld matches, seeds %llu.., %d bots, %d threads\n\n",
                  static_cast<long long>(r.Matches), static_cast<unsigned long long>(options.Seed), options.Bots,
                  options.Threads);
    out << line;
    std::snprintf(line, sizeof line, "%-8s %8s %9s %11s %11s\n", "Kit", "Heroes", "Win rate", "Mean place",
                  "Mean kills");
    out << line;
    for (size_t i = 0; i < r.Kits.size(); ++i) {
        const KitTotals& k = r.Kits[i];
        const double n = k.Heroes > 0 ? static_cast<double>(k.Heroes) : 1.0;
        std::snprintf(line, sizeof line, "%-8s %8lld %8.1f%% %11.2f %11.2f\n", ToString(static_cast<StarterKit>(i)),
                      static_cast<long long>(k.Heroes), 100.0 * static_cast<double>(k.Wins) / n,
                      static_cast<double>(k.PlacementSum) / n, static_cast<double>(k.Kills) / n);
        out << line;
    }
    const double m = r.Matches > 0 ? static_cast<double>(r.Matches) : 1.0;
    std::snprintf(line, sizeof line,
                  "\nMean match length: %.1f ticks\nRan to the tick limit: %.1f%%\nMatches per second: %.1f\n",
                  static_cast<double>(r.TickSum) / m, 100.0 * static_cast<double>(r.RanToLimit) / m,
                  r.Seconds > 0 ? static_cast<double>(r.Matches) / r.Seconds : 0.0);
    out << line;
}

} // namespace Tinderbrisk::Tools
