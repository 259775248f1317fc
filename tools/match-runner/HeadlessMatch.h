#pragma once
// One solo match played without a screen, every hero driven by the bot brain; a library of its own,
// shared by the tinderbrisk-sim tool and the benchmarks so that both play and measure the same match.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Bots/HeroBrain.h"
#include "sim/Runtime/BotLevel.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Tools {

// Who plays the hero "You": a bot of a level, or no one (a hero that never moves or acts).
enum class YouKind { Easy, Normal, Hard, Idle };
const char* ToString(YouKind kind);
std::optional<YouKind> ParseYouKind(const std::string& text);

struct HeadlessMatchOptions {
    uint64_t Seed = 1;
    int32_t Bots = 5;
    Sim::StarterKit Kit = Sim::StarterKit::Warrior;
    std::optional<int32_t> MaxTicks;
    YouKind You = YouKind::Normal;
    Sim::BotLevel BotLevel = Sim::BotLevel::Normal;
};

class HeadlessMatch {
public:
    // The solo hero list ("You" with the chosen kit, then the bots) and the solo bot seed. A "You" of
    // the bots' level shares their brain, as every hero always has in a match of Normal bots.
    explicit HeadlessMatch(const HeadlessMatchOptions& options);

    // One tick: every living hero that plays decides in hero order, then the world steps.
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
    // The bots' brain, and the brain of "You" when it plays at another level (else null).
    std::unique_ptr<Sim::HeroBrain> _brain;
    std::unique_ptr<Sim::HeroBrain> _youBrain;
    YouKind _you;
    Sim::BotLevel _level;
    Sim::CommandMap _commands;
    std::optional<Sim::MatchRecord> _record;
};

} // namespace Tinderbrisk::Tools
