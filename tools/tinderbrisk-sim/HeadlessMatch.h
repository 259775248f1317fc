#pragma once
// One solo match played without a screen, every hero driven by the bot brain; shared by the
// tinderbrisk-sim tool and the benchmarks so that both measure the same match.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "BotBrain.h"
#include "Simulation.h"
#include "WorldFactory.h"

namespace Tinderbrisk::Sim {

struct HeadlessMatchOptions {
    uint64_t Seed = 1;
    int32_t Bots = 5;
    StarterKit Kit = StarterKit::Warrior;
    std::optional<int32_t> MaxTicks;
};

class HeadlessMatch {
public:
    static constexpr const std::array<const char*, 7>& BotNames = Sim::BotNames;
    static constexpr uint64_t BotSeedMask = 0xB07B07;

    // The solo hero list: "You" with the chosen kit, then the bots with kits (i + 1) mod 3.
    static std::vector<HeroSpec> Heroes(StarterKit kit, int32_t bots);

    explicit HeadlessMatch(const HeadlessMatchOptions& options);

    // One tick: every living hero, "You" included, decides in hero order, then the world steps.
    void Tick();
    void PlayToEnd();

    const std::vector<HeroSpec>& HeroList() const { return _heroes; }
    World& GetWorld() { return *_world; }
    const World& GetWorld() const { return *_world; }

private:
    std::vector<HeroSpec> _heroes;
    std::unique_ptr<World> _world;
    BotBrain _brain;
    CommandMap _commands;
};

} // namespace Tinderbrisk::Sim
