/*
 * Puts the separate brain of each bot level behind the one HeroBrain interface, through thin
 * adapters that forward Decide and a factory that picks the adapter by level.
 */
#include "sim/Bots/HeroBrain.h"

#include "sim/Bots/EasyBrain.h"
#include "sim/Bots/HardBrain.h"
#include "sim/Runtime/BotBrain.h"

namespace Tinderbrisk::Sim {

namespace {

class NormalBots final : public HeroBrain {
public:
    explicit NormalBots(uint64_t seed) : _brain(seed) {}
    Command Decide(const World& w, const Unit& unit) override { return _brain.Decide(w, unit); }

private:
    BotBrain _brain;
};

class EasyBots final : public HeroBrain {
public:
    explicit EasyBots(uint64_t seed) : _brain(seed) {}
    Command Decide(const World& w, const Unit& unit) override { return _brain.Decide(w, unit); }

private:
    EasyBrain _brain;
};

class HardBots final : public HeroBrain {
public:
    explicit HardBots(uint64_t seed) : _brain(seed) {}
    Command Decide(const World& w, const Unit& unit) override { return _brain.Decide(w, unit); }

private:
    // Carries memory and a random stream from tick to tick, so replacing the adapter mid-match
    // would lose both and change later decisions.
    HardBrain _brain;
};

} // namespace

std::unique_ptr<HeroBrain> MakeBotBrain(BotLevel level, uint64_t seed) {
    switch (level) {
        case BotLevel::Easy: return std::make_unique<EasyBots>(seed);
        case BotLevel::Hard: return std::make_unique<HardBots>(seed);
        // Leaves the switch to share the final return with values outside the enumerators, so the
        // result is never null.
        case BotLevel::Normal: break;
    }
    return std::make_unique<NormalBots>(seed);
}

} // namespace Tinderbrisk::Sim
