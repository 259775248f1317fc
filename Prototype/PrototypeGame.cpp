// State, the solo match driver with its plan clock, and the player's fog and minimap.
#include "PrototypeGame.h"

#include <algorithm>
#include <cmath>

#include "Simulation.h"
#include "WorldFactory.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

PrototypeGame::PrototypeGame(Platform& platform) : _platform(platform), _gui(platform), _icons(platform) {}

PrototypeGame::~PrototypeGame() {
    if (_mapTex != 0 && _platform.TextureExists(_mapTex)) _platform.DestroyTexture(_mapTex);
}

void PrototypeGame::Initialize() {
    _platform.SetTargetFrameRate(60);
    _platform.SetKeepScreenOn(true);
    RunStartup();
}

void PrototypeGame::FrameUpdate() {
    const float dt = _platform.DeltaTime();
    _animT += dt;
    _hitT += dt;
    PumpNet();
    StartupFrame();
    if (_mode != Mode::Playing || !_world) return;
    if (_online) {
        _planLeft -= dt; // display only: the server decides when ticks happen
        return;
    }
    if (MeAlive()) {
        _planLeft -= dt;
        if (_readyNow || (_submitted && !_fixedTick) || _planLeft <= 0) Advance();
        return;
    }
    // A dead player watches the rest of the match at one tick every 0.15 s.
    _spectateTimer -= dt;
    if (_spectateTimer <= 0) {
        _spectateTimer = 0.15f;
        Advance();
    }
}

// --- the solo match ---

void PrototypeGame::StartMatch(std::optional<std::uint64_t> seed) {
    const std::uint64_t s = seed ? *seed : static_cast<std::uint64_t>(_platform.LocalNowTicks());

    std::vector<HeroSpec> heroes;
    heroes.push_back({"You", _kit, std::nullopt});
    for (int i = 0; i < _bots; ++i)
        heroes.push_back(
            {BotNames[static_cast<std::size_t>(i % 7)], static_cast<StarterKit>((i + 1) % 3), std::nullopt});

    MatchConfig config;
    config.Seed = s;
    _world = WorldFactory::Create(config, heroes);
    _me = _world->Units.front().get();
    _brain = std::make_unique<BotBrain>(s ^ 0xB07B07ull);

    const auto cells = static_cast<std::size_t>(_world->Map.Width) * static_cast<std::size_t>(_world->Map.Height);
    _explored.assign(cells, _knownMap);
    _visible.reset();
    if (_mapTex != 0 && _platform.TextureExists(_mapTex)) _platform.DestroyTexture(_mapTex);
    _mapTex = _platform.CreateTexture(_world->Map.Width, _world->Map.Height);
    _mapPixels.assign(cells * 4, 0);

    _log.clear();
    _prevPos.clear();
    _hits.clear();
    _standoff = false;
    _animT = 1;
    _spectateTimer = 0;
    _mode = Mode::Playing;
    BeginPlan();

    if (_platform.PageAddress().find("debug=end") != std::string::npos)
        while (!_world->IsOver) Advance();
}

void PrototypeGame::Advance() {
    if (!_world || _world->IsOver) return;
    World& w = *_world;
    CommandMap commands;
    for (Unit& hero : w.Heroes()) {
        if (!hero.Alive) continue;
        if (&hero == _me) commands[hero.Id] = _pending;
        else commands[hero.Id] = _brain->Decide(w, hero);
    }
    for (const auto& u : w.Units) _prevPos[u->Id] = DrawPos(*u);
    _animT = 0;
    const std::size_t from = w.Log.size();

    Simulation::Step(w, commands);

    _standoff = false;
    for (std::size_t i = from; i < w.Log.size(); ++i) {
        const GameEvent& e = w.Log[i];
        if (e.Kind != EventKind::Sighted || _me == nullptr || e.ActorId != _me->Id) continue;
        const Unit* target = w.Get(e.TargetId);
        if (target != nullptr && target->IsHero()) _standoff = true;
    }
    CollectLog(from);
    CollectHits(from);
    if (w.IsOver) _mode = Mode::Over;
    BeginPlan();
}

float PrototypeGame::PlanSeconds(int32_t tick) const {
    return Sim::Net::PlanClock::For(static_cast<int32_t>(_clock), tick);
}

void PrototypeGame::BeginPlan() {
    _pending = Command{};
    _submitted = false;
    _readyNow = false;

    const int32_t tick = _world ? _world->Tick : 0;
    float time = 0;
    if (_online) {
        _travel = false;
        time = std::max(_onlinePlanSeconds, 0.1f);
    } else if (_fixedTick) {
        _travel = false;
        time = PlanSeconds(tick);
    } else if (!MeAlive() || _standoff) {
        _travel = false;
        time = PlanSeconds(tick) + (_standoff ? StandoffBonusSeconds : 0);
    } else {
        _travel = !InContact();
        time = _travel ? TravelSeconds : PlanSeconds(tick);
    }
    _planLeft = _planTotal = time;
    _selected.reset();
    RefreshView();
}

bool PrototypeGame::InContact() const {
    if (!_world || !MeAlive()) return false;
    for (const auto& u : _world->Units) {
        if (u->Alive && World::AreEnemies(*_me, *u) && _world->CanSeeUnit(*_me, *u)) return true;
    }
    return false;
}

void PrototypeGame::HoldClock() {
    if (!_travel) return;
    _travel = false;
    _planLeft = _planTotal = PlanSeconds(_world ? _world->Tick : 0);
}

void PrototypeGame::Submit(const BoardAction& a) {
    _pending.Action = a;
    _submitted = true;
    _selected.reset();
    PlanChanged();
}

void PrototypeGame::DoReady() {
    if (!_submitted) _pending.Action = BoardAction::Pass();
    _selected.reset();
    _submitted = true;
    _readyNow = true;
    PlanChanged();
}

// --- what the player gets to read and see of a tick ---

void PrototypeGame::CollectLog(std::size_t from) {
    const World& w = *_world;
    for (std::size_t i = from; i < w.Log.size(); ++i) {
        const GameEvent& e = w.Log[i];
        bool take = e.Kind == EventKind::Zone || e.Kind == EventKind::Win;
        if (_me != nullptr && (e.ActorId == _me->Id || e.TargetId == _me->Id)) take = true;
        if (e.Kind == EventKind::Kill) {
            const Unit* victim = w.Get(e.TargetId);
            if (victim != nullptr && victim->IsHero()) take = true;
        }
        if (!take) continue;
        std::string text = e.Text;
        // The player's hero is called "You", which the shared log texts conjugate as a third person.
        for (std::size_t at = text.find("You was"); at != std::string::npos; at = text.find("You was", at + 8))
            text.replace(at, 7, "You were");
        _log.push_back(std::move(text));
    }
    if (_log.size() > 5) _log.erase(_log.begin(), _log.end() - 5);
}

void PrototypeGame::CollectHits(std::size_t logStart) {
    _hits.clear();
    _hitT = 0;
    const World& w = *_world;
    for (std::size_t i = logStart; i < w.Log.size(); ++i) {
        const GameEvent& e = w.Log[i];
        if (e.Kind != EventKind::Damage) continue;
        bool take = !MeAlive();
        if (!take && _me != nullptr) {
            take = e.ActorId == _me->Id || e.TargetId == _me->Id || w.CanSee(*_me, e.From) || w.CanSee(*_me, e.To);
        }
        if (!take) continue;
        HitFx h;
        h.From = {static_cast<float>(e.From.X), static_cast<float>(e.From.Y)};
        h.To = {static_cast<float>(e.To.X), static_cast<float>(e.To.Y)};
        h.Amount = e.Amount;
        h.Ranged = e.Ranged;
        h.Storm = e.ActorId < 0;
        _hits.push_back(h);
    }
}

void PrototypeGame::RefreshView() {
    if (!_world) return;
    const World& w = *_world;
    const int32_t width = w.Map.Width, height = w.Map.Height;
    if (MeAlive() && _mode != Mode::Over) _visible = w.VisibleCells(*_me);
    else _visible.reset();

    const std::size_t cells = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (_explored.size() != cells) _explored.assign(cells, false);
    if (_mapPixels.size() != cells * 4) _mapPixels.assign(cells * 4, 0);
    for (std::size_t i = 0; i < cells; ++i)
        if (!_visible || (*_visible)[i]) _explored[i] = true;

    auto byte = [](float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); };
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Cell c{x, y};
            const std::size_t i =
                static_cast<std::size_t>(x) + static_cast<std::size_t>(width) * static_cast<std::size_t>(y);
            const bool inZone = w.InZone(c);
            Color col;
            if (_explored[i]) {
                col = TerrainColor(w.Map[c]);
                if (!inZone) {
                    col.R += (0.6f - col.R) * 0.45f;
                    col.G += (0.05f - col.G) * 0.45f;
                    col.B += (0.25f - col.B) * 0.45f;
                }
                if (_visible && !(*_visible)[i]) {
                    col.R *= 0.45f;
                    col.G *= 0.45f;
                    col.B *= 0.45f;
                }
            } else {
                col = inZone ? Color{0.04f, 0.04f, 0.06f, 1} : StormColor;
            }
            // The picture's first row is its bottom row, so map row 0 lands at the top.
            const std::size_t p = (static_cast<std::size_t>(x) +
                                   static_cast<std::size_t>(width) * static_cast<std::size_t>(height - 1 - y)) *
                                  4;
            _mapPixels[p] = byte(col.R);
            _mapPixels[p + 1] = byte(col.G);
            _mapPixels[p + 2] = byte(col.B);
            _mapPixels[p + 3] = 255;
        }
    }
    if (_mapTex == 0 || !_platform.TextureExists(_mapTex)) _mapTex = _platform.CreateTexture(width, height);
    _platform.UpdateTexture(_mapTex, _mapPixels);
}

} // namespace Tinderbrisk::Prototype
