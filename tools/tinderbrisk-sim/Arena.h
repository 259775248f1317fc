#pragma once
// The balance arena: many headless matches over several threads, summed up per starter kit and per
// brain: the bots at their level, and "You" on rows of its own.

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>

#include "tools/match-runner/HeadlessMatch.h"

namespace Tinderbrisk::Tools {

struct ArenaOptions {
    int32_t Matches = 1;
    uint64_t Seed = 1;
    int32_t Bots = 5;
    int32_t Threads = 1;
    YouKind You = YouKind::Normal;
    Sim::BotLevel BotLevel = Sim::BotLevel::Normal;
};

struct KitTotals {
    int64_t Heroes = 0;
    int64_t Wins = 0;
    int64_t PlacementSum = 0;
    int64_t Kills = 0;
    int64_t DamageDealt = 0; // to heroes and monsters alike
    int64_t DamageTaken = 0; // from everyone and the storm

    void Add(const KitTotals& other);
};

struct ArenaResult {
    std::array<KitTotals, 3> Kits{}; // every hero, by kit: Warrior, Ranger, Scout
    std::array<KitTotals, 3> You{};  // "You" alone, by kit
    std::array<KitTotals, 3> Bots{}; // the other heroes, by kit
    int64_t Matches = 0;
    int64_t TickSum = 0;
    int64_t RanToLimit = 0;
    double Seconds = 0;
};

// The kit "You" plays in the arena's match i: the three kits in turn, so every figure covers them all.
Sim::StarterKit ArenaKitOfYou(int64_t match);

// progress(done, total) is called from the calling thread while the workers play.
ArenaResult RunArena(const ArenaOptions& options, const std::function<void(int64_t, int64_t)>& progress);
void PrintArena(const ArenaOptions& options, const ArenaResult& result, std::ostream& out);

} // namespace Tinderbrisk::Tools
