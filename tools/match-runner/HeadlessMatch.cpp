/*
 * Plays a solo match from options to result, with recording as an extra. The constructor builds
 * the hero list, the world made from it and the brains; Tick collects orders from the world as it
 * stands, then steps the simulation once. PlayToEnd repeats that until the world is over.
 * Recording happens inside Tick, so a record holds only the ticks run after StartRecording.
 */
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

std::optional<BotLevel> LevelOf(YouKind kind) {
    switch (kind) {
        case YouKind::Easy: return BotLevel::Easy;
        case YouKind::Normal: return BotLevel::Normal;
        case YouKind::Hard: return BotLevel::Hard;
        case YouKind::Idle: break;
    }
    return std::nullopt;
}

} // namespace

const char* ToString(YouKind kind) {
    if (const auto level = LevelOf(kind)) return ToString(*level);
    return "idle";
}

std::optional<YouKind> ParseYouKind(const std::string& text) {
    for (const YouKind k : {YouKind::Easy, YouKind::Normal, YouKind::Hard, YouKind::Idle})
        if (text == ToString(k)) return k;
    return std::nullopt;
}

// Members are initialized in the order the header declares them: _world is built from _heroes, so
// _heroes must stay declared before it.
HeadlessMatch::HeadlessMatch(const HeadlessMatchOptions& options)
    : _heroes(WorldFactory::SoloHeroes(options.Kit, options.Bots)),
      _world(WorldFactory::Create(ConfigFor(options), _heroes)),
      _brain(MakeBotBrain(options.BotLevel, WorldFactory::BotBrainSeed(options.Seed))),
      _you(options.You),
      _level(options.BotLevel) {
    TB_ASSERT(_world->Units.size() >= _heroes.size()); // the heroes are the world's first units
    const auto you = LevelOf(options.You);
    // A "You" of another level has a brain of its own, on a stream of its own: the bot seed's neighbour.
    if (you && *you != options.BotLevel) _youBrain = MakeBotBrain(*you, WorldFactory::BotBrainSeed(options.Seed) + 1);
}

void HeadlessMatch::Tick() {
    if (_world->IsOver) return;
    // A dead hero or an idle "You" gets no entry, so without this its order from an earlier tick
    // would stay in the map.
    _commands.clear();
    const Unit* you = _world->Units.empty() ? nullptr : _world->Units.front().get();
    for (const Unit& hero : _world->Heroes()) {
        if (!hero.Alive) continue;
        if (&hero != you) _commands[hero.Id] = _brain->Decide(*_world, hero);
        else if (_youBrain) _commands[hero.Id] = _youBrain->Decide(*_world, hero);
        else if (_you != YouKind::Idle) _commands[hero.Id] = _brain->Decide(*_world, hero);
    }
    // Recorded before the step, while the world is still the one the orders were decided on.
    if (_record) _record->AddTick(*_world, &_commands);
    Simulation::Step(*_world, _commands);
    // Later calls return at the top, so the record can get its result only here, in the tick that
    // ends the match.
    if (_record && _world->IsOver) _record->Finish(*_world);
}

void HeadlessMatch::StartRecording() {
    _record.emplace(_world->Config, _heroes, WorldFactory::BotBrainSeed(_world->Config.Seed));
    _record->BotLevel = _level;
}

void HeadlessMatch::PlayToEnd() {
    while (!_world->IsOver) Tick();
}

} // namespace Tinderbrisk::Tools
