#pragma once
// The balance arena: many headless matches over several threads, summed up per starter kit.

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>

namespace Tinderbrisk::Tools {

struct ArenaOptions {
    int32_t Matches = 1;
    uint64_t Seed = 1;
    int32_t Bots = 5;
    int32_t Threads = 1;
};

struct KitTotals {
    int64_t Heroes = 0;
    int64_t Wins = 0;
    int64_t PlacementSum = 0;
    int64_t Kills = 0;
};

struct ArenaResult {
    std::array<KitTotals, 3> Kits{}; // Warrior, Ranger, Scout
    int64_t Matches = 0;
    int64_t TickSum = 0;
    int64_t RanToLimit = 0;
    double Seconds = 0;
};

// progress(done, total) is called from the calling thread while the workers play.
ArenaResult RunArena(const ArenaOptions& options, const std::function<void(int64_t, int64_t)>& progress);
void PrintArena(const ArenaOptions& options, const ArenaResult& result, std::ostream& out);

} // namespace Tinderbrisk::Tools
