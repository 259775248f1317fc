#include "tools/match-runner/HeadlessMatch.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Tools {

using namespace Sim;

namespace {

MatchConfig ConfigFor(const HeadlessMatchOptions& options) {
    MatchConfig config;
    config.Seed = options.Seed;
    if (options.MaxTicks) config.MaxTicks = *options.MaxTicks;
    return config;
}

} // namespace

HeadlessMatch::HeadlessMatch(const HeadlessMatchOptions& options)
    : _heroes(WorldFactory::SoloHeroes(options.Kit, options.Bots)),
      _world(WorldFactory::Create(ConfigFor(options), _heroes)),
      _brain(WorldFactory::BotBrainSeed(options.Seed)) {
    TB_ASSERT(_world->Units.size() >= _heroes.size()); // the heroes are the world's first units
}

void HeadlessMatch::Tick() {
    if (_world->IsOver) return;
    _commands.clear();
    for (const Unit& hero : _world->Heroes())
        if (hero.Alive) _commands[hero.Id] = _brain.Decide(*_world, hero);
    if (_record) _record->AddTick(*_world, &_commands);
    Simulation::Step(*_world, _commands);
    if (_record && _world->IsOver) _record->Finish(*_world);
}

void HeadlessMatch::StartRecording() {
    _record.emplace(_world->Config, _heroes, WorldFactory::BotBrainSeed(_world->Config.Seed));
}

void HeadlessMatch::PlayToEnd() {
    while (!_world->IsOver) Tick();
}

} // namespace Tinderbrisk::Tools
