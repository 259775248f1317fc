/*
 * Builds a world from a seed and a hero list, then steps it until it is over, with one brain
 * deciding for every living hero, "You" included.
 */
#include "HeadlessMatch.h"

namespace Tinderbrisk::Sim {

namespace {

MatchConfig ConfigFor(const HeadlessMatchOptions& options) {
    MatchConfig config;
    config.Seed = options.Seed;
    if (options.MaxTicks) config.MaxTicks = *options.MaxTicks;
    return config;
}

} // namespace

// Bot kits rotate from 1: five bots get 1, 2, 0, 1, 2. Names repeat after seven.
std::vector<HeroSpec> HeadlessMatch::Heroes(StarterKit kit, int32_t bots) {
    std::vector<HeroSpec> heroes;
    heroes.push_back({"You", kit, std::nullopt});
    for (int32_t i = 0; i < bots; ++i)
        heroes.push_back({BotNames[static_cast<size_t>(i % 7)], static_cast<StarterKit>((i + 1) % 3), std::nullopt});
    return heroes;
}

HeadlessMatch::HeadlessMatch(const HeadlessMatchOptions& options)
    : _heroes(Heroes(options.Kit, options.Bots)),
      _world(WorldFactory::Create(ConfigFor(options), _heroes)),
      _brain(options.Seed ^ BotSeedMask) {}

void HeadlessMatch::Tick() {
    if (_world->IsOver) return;
    // Emptied each tick so that a fallen hero's last command is not played again.
    _commands.clear();
    for (const Unit& hero : _world->Heroes())
        if (hero.Alive) _commands[hero.Id] = _brain.Decide(*_world, hero);
    Simulation::Step(*_world, _commands);
}

void HeadlessMatch::PlayToEnd() {
    while (!_world->IsOver) Tick();
}

} // namespace Tinderbrisk::Sim
