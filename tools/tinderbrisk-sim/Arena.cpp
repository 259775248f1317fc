/*
 * Plays a batch of matches on worker threads and turns them into averages per kit and brain.
 * Workers draw match numbers from a shared counter, and each adds its finished matches to a result
 * of its own, so the sums need no lock. Once all workers have been joined, the partial results are
 * merged into one. Seed and kit follow from the match number alone, so the same matches are set up
 * whatever the number of threads. Sums stay whole numbers until printing, where they are divided.
 */
#include "tools/tinderbrisk-sim/Arena.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace Tinderbrisk::Tools {

using namespace Sim;

namespace {

// Adds one finished match. Each hero counted goes into Kits and also into either You or Bots, so
// for every kit Kits is the sum of the other two. The hero with id 0 is "You".
void AddMatch(ArenaResult& into, const HeadlessMatch& match) {
    const World& w = match.GetWorld();
    const auto& heroList = match.HeroList();
    // Damage by hero, from the log: heroes are the world's first units, so their ids index the list.
    std::vector<int64_t> dealt(heroList.size()), taken(heroList.size());
    // One event can count at both ends: 30 damage from hero 2 to hero 0 adds 30 to dealt[2] and 30
    // to taken[0].
    for (const GameEvent& e : w.Log) {
        if (e.Kind != EventKind::Damage) continue;
        // An id that is negative or past the hero list is no hero and is left out here, while the
        // other end of the event still counts. The sign is tested before the cast, which would
        // turn -1 into a huge index.
        if (e.ActorId >= 0 && static_cast<size_t>(e.ActorId) < dealt.size())
            dealt[static_cast<size_t>(e.ActorId)] += e.Amount;
        if (e.TargetId >= 0 && static_cast<size_t>(e.TargetId) < taken.size())
            taken[static_cast<size_t>(e.TargetId)] += e.Amount;
    }
    for (const Unit& h : w.Heroes()) {
        const auto id = static_cast<size_t>(h.Id);
        if (id >= heroList.size()) continue;
        // Used as an index into arrays of three, so the kit values must stay within 0 to 2.
        const auto kit = static_cast<size_t>(heroList[id].Kit);
        KitTotals one;
        one.Heroes = 1;
        // Compares addresses, so h has to be a reference to the world's own unit; a copy would
        // never win. Without a winner nobody gets the point.
        one.Wins = w.Winner == &h ? 1 : 0;
        one.PlacementSum = h.Placement;
        one.Kills = h.Kills;
        one.DamageDealt = dealt[id];
        one.DamageTaken = taken[id];
        into.Kits[kit].Add(one);
        (id == 0 ? into.You : into.Bots)[kit].Add(one);
    }
    ++into.Matches;
    into.TickSum += w.Tick;
    // Ended by the limit rather than by a last hero standing.
    into.RanToLimit += (w.Tick >= w.Config.MaxTicks && w.HeroesAlive() >= 2) ? 1 : 0;
}

// Leaves Seconds alone, since RunArena measures the time of the whole run itself.
void Merge(ArenaResult& into, const ArenaResult& part) {
    for (size_t i = 0; i < into.Kits.size(); ++i) {
        into.Kits[i].Add(part.Kits[i]);
        into.You[i].Add(part.You[i]);
        into.Bots[i].Add(part.Bots[i]);
    }
    into.Matches += part.Matches;
    into.TickSum += part.TickSum;
    into.RanToLimit += part.RanToLimit;
}

void PrintRow(std::ostream& out, const char* who, const char* brain, const char* kit, const KitTotals& k) {
    char line[200];
    // With no heroes all the sums are 0, and dividing by 1 prints zeros instead of dividing by
    // zero.
    const double n = k.Heroes > 0 ? static_cast<double>(k.Heroes) : 1.0;
    // The widths match the heading in PrintArena and must change with it: the win rate takes 8
    // characters and its percent sign, under a heading of 9.
    std::snprintf(line, sizeof line, "%-5s %-7s %-8s %8lld %8.1f%% %11.2f %11.2f %12.1f %12.1f\n", who, brain, kit,
                  static_cast<long long>(k.Heroes), 100.0 * static_cast<double>(k.Wins) / n,
                  static_cast<double>(k.PlacementSum) / n, static_cast<double>(k.Kills) / n,
                  static_cast<double>(k.DamageDealt) / n, static_cast<double>(k.DamageTaken) / n);
    out << line;
}

// The total comes first and is printed even when it is empty; a kit gets a row only if someone
// played it.
void PrintGroup(std::ostream& out, const char* who, const char* brain, const std::array<KitTotals, 3>& kits) {
    KitTotals all;
    for (const KitTotals& k : kits) all.Add(k);
    PrintRow(out, who, brain, "all", all);
    for (size_t i = 0; i < kits.size(); ++i)
        if (kits[i].Heroes > 0) PrintRow(out, who, brain, ToString(static_cast<StarterKit>(i)), kits[i]);
}

} // namespace

// Both the tally of a match and the merging of threads go through here, so a new field that is not
// added here stays at zero in the results.
void KitTotals::Add(const KitTotals& other) {
    Heroes += other.Heroes;
    Wins += other.Wins;
    PlacementSum += other.PlacementSum;
    Kills += other.Kills;
    DamageDealt += other.DamageDealt;
    DamageTaken += other.DamageTaken;
}

// Matches 0, 1, 2, 3 get kits 0, 1, 2, 0. The shares are even only when the number of matches is a
// multiple of three: 100 matches give 34, 33 and 33.
StarterKit ArenaKitOfYou(int64_t match) { return static_cast<StarterKit>(match % StarterKitCount); }

ArenaResult RunArena(const ArenaOptions& options, const std::function<void(int64_t, int64_t)>& progress) {
    const auto started = std::chrono::steady_clock::now();
    const int64_t total = options.Matches;
    // No more threads than matches, and at least one: 8 threads for 3 matches become 3, and with
    // no matches a single worker starts and ends at once.
    const int32_t threads = static_cast<int32_t>(std::max<int64_t>(1, std::min<int64_t>(options.Threads, total)));
    // The first counter hands out matches, the second counts those finished; progress needs the
    // second, as a match handed out may still be playing.
    std::atomic<int64_t> next{0}, done{0};
    // Sums are integers, so adding the workers' parts in any order gives the same figures.
    std::vector<ArenaResult> parts(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int32_t t = 0; t < threads; ++t) {
        // The worker's number is copied because the loop goes on changing it. All else is used by
        // reference, which holds because the threads are joined before this function returns.
        workers.emplace_back([&, t] {
            // Taking and raising the number is one step, so no two workers play the same match.
            // Each worker draws one number too many before it stops: 4 threads and 10 matches
            // leave the counter at 14.
            for (int64_t i; (i = next.fetch_add(1)) < total;) {
                HeadlessMatchOptions o;
                o.Seed = options.Seed + static_cast<uint64_t>(i);
                o.Bots = options.Bots;
                o.Kit = ArenaKitOfYou(i);
                o.You = options.You;
                o.BotLevel = options.BotLevel;
                HeadlessMatch match(o);
                match.PlayToEnd();
                AddMatch(parts[static_cast<size_t>(t)], match);
                done.fetch_add(1);
            }
        });
    }
    // Without a callback the caller goes straight to joining. With one, it is called about every
    // 100 ms and once more at the end, even for zero matches, so it must cope with a total of 0.
    if (progress) {
        while (done.load() < total) {
            progress(done.load(), total);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        progress(total, total);
    }
    // The parts may be read only after this, when no worker can still be writing to one.
    for (auto& w : workers) w.join();

    ArenaResult result;
    for (const ArenaResult& p : parts) Merge(result, p);
    result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return result;
}

void PrintArena(const ArenaOptions& options, const ArenaResult& r, std::ostream& out) {
    char line[240];
    std::snprintf(line, sizeof line, "%lld matches, seeds %llu.., %d bots (%s), \"You\" %s, %d threads\n\n",
                  static_cast<long long>(r.Matches), static_cast<unsigned long long>(options.Seed), options.Bots,
                  ToString(options.BotLevel), ToString(options.You), options.Threads);
    out << line;
    std::snprintf(line, sizeof line, "%-5s %-7s %-8s %8s %9s %11s %11s %12s %12s\n", "Hero", "Brain", "Kit", "Heroes",
                  "Win rate", "Mean place", "Mean kills", "Mean damage", "Mean taken");
    out << line;
    PrintGroup(out, "You", ToString(options.You), r.You);
    PrintGroup(out, "Bots", ToString(options.BotLevel), r.Bots);
    PrintGroup(out, "All", "-", r.Kits);
    // Keeps the averages at 0 when no match was played.
    const double m = r.Matches > 0 ? static_cast<double>(r.Matches) : 1.0;
    std::snprintf(line, sizeof line,
                  "\nMean match length: %.1f ticks\nRan to the tick limit: %.1f%%\nMatches per second: %.1f\n",
                  static_cast<double>(r.TickSum) / m, 100.0 * static_cast<double>(r.RanToLimit) / m,
                  r.Seconds > 0 ? static_cast<double>(r.Matches) / r.Seconds : 0.0);
    out << line;
}

} // namespace Tinderbrisk::Tools
