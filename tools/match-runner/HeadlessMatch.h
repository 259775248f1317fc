#pragma once
// One solo match played without a screen, every hero driven by the bot brain; a library of its own,
// shared by the tinderbrisk-sim tool and the benchmarks so that both play and measure the same match.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Tools {

struct HeadlessMatchOptions {
    uint64_t Seed = 1;
    int32_t Bots = 5;
    Sim::StarterKit Kit = Sim::StarterKit::Warrior;
    std::optional<int32_t> MaxTicks;
};

class HeadlessMatch {
public:
    // The solo hero list ("You" with the chosen kit, then the bots) and the solo bot seed.
    explicit HeadlessMatch(const HeadlessMatchOptions& options);

    // One tick: every living hero, "You" included, decides in hero order, then the world steps.
    void Tick();
    void PlayToEnd();

    // From now on every tick's orders go into a record, which gets its result when the match ends.
    // Start before the first tick for a record that replays.
    void StartRecording();
    const std::optional<Sim::MatchRecord>& Record() const { return _record; }

    const std::vector<Sim::HeroSpec>& HeroList() const { return _heroes; }
    Sim::World& GetWorld() { return *_world; }
    const Sim::World& GetWorld() const { return *_world; }

private:
    std::vector<Sim::HeroSpec> _heroes;
    std::unique_ptr<Sim::World> _world;
    Sim::BotBrain _brain;
    Sim::CommandMap _commands;
    std::optional<Sim::MatchRecord> _record;
};

} // namespace Tinderbrisk::Tools
