// The game's frame, the solo match driver with its plan clock, and what the player is told of a tick.
#include "Prototype/PrototypeGame.h"

#include <algorithm>
#include <cmath>

#include "sim/Runtime/News.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

PrototypeGame::PrototypeGame(Platform& platform)
    : _platform(platform),
      _gui(platform),
      _icons(platform),
      _online(platform),
      _match(platform),
      _replays(platform, _match, [this](const Unit& u) { return DrawPos(u); }),
      _fits(_gui, platform) {}

PrototypeGame::~PrototypeGame() = default;

void PrototypeGame::Initialize() {
    _platform.SetTargetFrameRate(60);
    _platform.SetKeepScreenOn(true);
    _screenOn = true;
    LoadSettings();
    RunStartup();
}

void PrototypeGame::FrameUpdate() {
    const float dt = _platform.DeltaTime();
    _match.AnimT += dt;
    _match.HitT += dt;
    // Two fingers on a touch screen zoom the map's view as the buttons do, by how far they spread.
    const float pinch = _platform.TakePinch();
    if (pinch != 1 && !Desktop() && _match.World && !_match.Overview) SetZoom(_zoom * pinch);
    PumpNet();
    StartupFrame();
    ReplayFrame(dt);
    _hintLeft -= dt;
    if (_hintLeft <= 0 || !HintStillApplies()) _hint.reset();
    ResultSound();
    if (WantsScreenOn() != _screenOn) {
        _screenOn = !_screenOn;
        _platform.SetKeepScreenOn(_screenOn);
    }
    // Help over a solo match holds its clock as the pause does.
    // So does the whole map's view, where the player reads the match rather than plays it.
    if (_mode != Mode::Playing || !_match.World || Paused() || ((_helpOpen || _match.Overview) && !_online)) return;
    const float before = _match.PlanLeft;
    if (_online) {
        _match.PlanLeft -= dt; // display only: the server decides when ticks happen
        CountdownSounds(before, _match.PlanLeft);
        return;
    }
    if (MeAlive()) {
        _match.PlanLeft -= dt;
        CountdownSounds(before, _match.PlanLeft);
        if (_match.ReadyNow || (_match.Submitted && !_fixedTick) || _match.PlanLeft <= 0) Advance();
        return;
    }
    // A dead player watches the rest of the match at one tick every 0.15 s.
    _match.SpectateTimer -= dt;
    if (_match.SpectateTimer <= 0) {
        _match.SpectateTimer = 0.15f;
        Advance();
    }
}

bool PrototypeGame::WantsScreenOn() const {
    return _mode == Mode::Playing && _match.World && !_match.World->IsOver && !Paused() && !(_helpOpen && !_online);
}

// --- the solo match ---

void PrototypeGame::StartMatch(std::optional<std::uint64_t> seed) {
    const std::uint64_t s = seed ? *seed : static_cast<std::uint64_t>(_platform.LocalNowTicks());

    MatchConfig config;
    config.Seed = s;
    const std::vector<HeroSpec> heroes = WorldFactory::SoloHeroes(_kit, _bots);
    PlaySolo(WorldFactory::Create(config, heroes), WorldFactory::BotBrainSeed(s), _knownMap, _botLevel);
    // Recorded from its first tick, to be saved as a replay when it ends.
    _soloRecord.emplace(config, heroes, WorldFactory::BotBrainSeed(s));
    _soloRecord->BotLevel = _botLevel;

    if (_platform.PageAddress().find("debug=end") != std::string::npos)
        while (!_match.World->IsOver) Advance();
}

void PrototypeGame::PlaySolo(std::unique_ptr<World> world, std::uint64_t brainSeed, bool knownMap, BotLevel level) {
    Unit* me = world->Units.front().get();
    _match.Reset(std::move(world), me, knownMap);
    _match.Brain = MakeBotBrain(level, brainSeed);
    ResetMatchExtras();
    _soloRecord.reset(); // a world made by hand has no record; StartMatch starts one for its own
    _replays.SoloReplay.clear();
    _replays.Note.clear();
    _mode = Mode::Playing;
    BeginPlan();
}

void PrototypeGame::Advance() {
    if (!_match.World || _match.World->IsOver) return;
    World& w = *_match.World;
    CommandMap commands;
    for (Unit& hero : w.Heroes()) {
        if (!hero.Alive) continue;
        if (&hero == _match.Me) commands[hero.Id] = _match.Pending;
        else commands[hero.Id] = _match.Brain->Decide(w, hero);
    }
    for (const auto& u : w.Units) _match.PrevPos[u->Id] = DrawPos(*u);
    _match.AnimT = 0;
    const std::size_t from = w.Log.size();

    if (_soloRecord) _soloRecord->AddTick(w, &commands);
    Simulation::Step(w, commands);

    _match.Standoff = false;
    for (std::size_t i = from; i < w.Log.size(); ++i) {
        const GameEvent& e = w.Log[i];
        if (e.Kind != EventKind::Sighted || _match.Me == nullptr || e.ActorId != _match.Me->Id) continue;
        const Unit* target = w.Get(e.TargetId);
        if (target != nullptr && target->IsHero()) _match.Standoff = true;
    }
    _match.CollectLog(from);
    _match.NotePackFull();
    _match.CollectHits(from);
    TakeNews(SoloNews(from));
    if (w.IsOver) {
        SaveSoloReplay();
        _mode = Mode::Over;
    }
    BeginPlan();
}

// The enum's number is passed on as it is, so renumbering ClockSpeed would change the plan times.
float PrototypeGame::PlanSeconds(int32_t tick) const {
    return Sim::Net::PlanClock::For(static_cast<int32_t>(_clock), tick);
}

// Clears the last plan, then picks the new length; the first matching case wins, so online play
// and fixed ticks get neither travel time nor the standoff bonus. If PlanSeconds gives 10, a
// standoff makes it 13, while a living hero with no visible enemy gets 0.8.
void PrototypeGame::BeginPlan() {
    _match.Pending = Command{};
    _match.Submitted = false;
    _match.ReadyNow = false;

    const int32_t tick = _match.World ? _match.World->Tick : 0;
    float time = 0;
    if (_online) {
        _match.Travel = false;
        time = std::max(_match.OnlinePlanSeconds, 0.1f);
    } else if (_fixedTick) {
        _match.Travel = false;
        time = PlanSeconds(tick);
    } else if (!MeAlive() || _match.Standoff) {
        _match.Travel = false;
        time = PlanSeconds(tick) + (_match.Standoff ? StandoffBonusSeconds : 0);
    } else {
        _match.Travel = !InContact();
        time = _match.Travel ? TravelSeconds : PlanSeconds(tick);
    }
    _match.PlanLeft = _match.PlanTotal = time;
    _match.Selected.reset();
    RefreshView();
}

bool PrototypeGame::InContact() const {
    if (!_match.World || !MeAlive()) return false;
    for (const auto& u : _match.World->Units) {
        if (u->Alive && World::AreEnemies(*_match.Me, *u) && _match.World->CanSeeUnit(*_match.Me, *u)) return true;
    }
    return false;
}

// Swaps the short travel plan for a full one, counted from now. Travel is cleared first, so a
// second call in the same plan cannot restart the clock.
void PrototypeGame::HoldClock() {
    if (!_match.Travel) return;
    _match.Travel = false;
    _match.PlanLeft = _match.PlanTotal = PlanSeconds(_match.World ? _match.World->Tick : 0);
}

void PrototypeGame::Submit(const BoardAction& a) {
    _match.Pending.Action = a;
    _match.Submitted = true;
    _match.Selected.reset();
    PlanChanged();
}

void PrototypeGame::DoReady() {
    // An action already submitted is kept; only a plan without one becomes a pass.
    if (!_match.Submitted) _match.Pending.Action = BoardAction::Pass();
    _match.Selected.reset();
    _match.Submitted = true;
    _match.ReadyNow = true;
    PlanChanged();
}

// --- what the player gets to read and see of a tick ---

PrototypeGame::Choices PrototypeGame::Settings() const {
    return {_kit,        _bots,    _clock,     _knownMap, _fixedTick, _volume,   _muted,
            _fullscreen, _hintsOn, _hintsSeen, _colours,  _motion,    _botLevel, _textSize};
}

void PrototypeGame::RefreshView() { _match.RefreshFog(MeAlive() && _mode != Mode::Over); }

} // namespace Tinderbrisk::Prototype
