// The setup screen, the starter-kit picker and the end panel.
#include <cmath>
#include <cstdio>

#include "PrototypeGame.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

namespace {

// At most one decimal, without a trailing ".0": 6, 3.5.
std::string OneDecimal(float v) {
    const long tenths = std::lround(v * 10.0f);
    if (tenths % 10 == 0) return std::to_string(tenths / 10);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f", static_cast<double>(tenths) / 10.0);
    return buf;
}

} // namespace

float PrototypeGame::DrawKitPicker(float cx, float y) {
    _gui.Label({cx - 400, y, 800, 30}, "Starter kit", _center);
    const float t = y + 36;
    const StarterKit kits[] = {StarterKit::Warrior, StarterKit::Ranger, StarterKit::Scout};
    for (int i = 0; i < 3; ++i) {
        const StarterKit kit = kits[i];
        const Rect card{cx - 345 + 235.0f * static_cast<float>(i), t, 220, 120};
        const bool selected = kit == _kit;
        Fill(card, selected ? Color{1, 0.82f, 0.3f, 1} : Color{0.25f, 0.25f, 0.3f, 1});
        _gui.Label({card.X + 10, t + 6, 200, 28}, ToString(kit), selected ? _tileName : _label);
        const std::vector<Tile> tiles = Kits::TilesFor(kit);
        for (std::size_t j = 0; j < tiles.size(); ++j) {
            const Rect square{card.X + 10 + 68.0f * static_cast<float>(j), t + 44, 60, 60};
            Fill(square, LineColor(tiles[j].Line));
            Icon({square.X + 8, t + 52, 44, 44}, tiles[j].Line, {0.1f, 0.1f, 0.12f, 1});
        }
        if (_gui.TransparentButton(card) && kit != _kit) {
            _kit = kit;
            KitChanged();
        }
    }
    return t + 140;
}

void PrototypeGame::DrawSetup(Rect r) {
    const float cx = r.X + r.Width / 2;
    const float L = cx - 400;
    _gui.Label({L, r.Y + 30, 800, 60}, "TINDERBRISK", _title);
    _gui.Label({L, r.Y + 94, 800, 30}, "Prototype", _center);
    const float c = DrawKitPicker(cx, r.Y + 144);

    _gui.Label({L, c, 800, 30}, "Bots: " + std::to_string(_bots), _center);
    if (_gui.Button({cx - 130, c + 34, 120, 56}, "-", _button)) _bots = std::max(_bots - 1, 1);
    if (_gui.Button({cx + 10, c + 34, 120, 56}, "+", _button)) _bots = std::min(_bots + 1, Sim::Net::MaxBots);
    if (_gui.Button({cx - 330, c + 100, 320, 56}, _knownMap ? "Map: Known" : "Map: Blackout", _button))
        _knownMap = !_knownMap;
    const std::string clock = std::string("Clock: ") + Sim::Net::PlanClock::Names[static_cast<std::size_t>(_clock)] +
                              " (" + OneDecimal(PlanSeconds(0)) + "s)";
    if (_gui.Button({cx + 10, c + 100, 320, 56}, clock, _button))
        _clock = static_cast<ClockSpeed>((static_cast<int>(_clock) + 1) % Sim::Net::ClockSpeeds);
    if (_gui.Button({cx - 330, c + 166, 660, 56},
                    _fixedTick ? "Ticks: Fixed (always the full clock)" : "Ticks: Early end (resolve when you commit)",
                    _button))
        _fixedTick = !_fixedTick;

    _gui.SetBackgroundColor({0.4f, 0.9f, 0.5f, 1});
    const bool solo = _gui.Button({cx - 320, c + 242, 300, 76}, "PLAY SOLO", _button);
    _gui.SetBackgroundColor({0.45f, 0.75f, 1, 1});
    const bool online = _gui.Button({cx + 20, c + 242, 300, 76}, "PLAY ONLINE", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});

    TextStyle build = _dim;
    build.Alignment = TextAnchor::LowerRight;
    _gui.Label({r.X, r.Y + r.Height - 30, r.Width - 12, 26}, "build " + _platform.Version(), build);

    // Acted on after the screen is drawn, so the rest of this pass still sees the setup state.
    if (solo) StartMatch();
    else if (online) OpenOnlineMenu();
}

void PrototypeGame::DrawOver(Rect safe) {
    if (!_match.World) return;
    const float x = safe.X + safe.Width / 2 - 260;
    const float y = safe.Y + safe.Height / 2 - 140;
    Fill({x, y, 520, 280}, {0, 0, 0, 0.88f});

    int32_t heroes = _match.OnlineHeroes;
    if (!_online) {
        heroes = 0;
        for (const auto& u : _match.World->Units) heroes += u->IsHero() ? 1 : 0;
    }
    const int32_t placement = _match.Me != nullptr ? _match.Me->Placement : 0;
    const std::string headline =
        placement == 1 ? "VICTORY" : "#" + std::to_string(placement) + " of " + std::to_string(heroes);
    _gui.Label({x, y + 20, 520, 60}, headline, _title);

    const std::string winner =
        _match.World->Winner != nullptr ? "Winner: " + _match.World->Winner->Name : "No survivors";
    const int32_t kills = _match.Me != nullptr ? _match.Me->Kills : 0;
    _gui.Label({x, y + 90, 520, 30},
               winner + "   Your kills: " + std::to_string(kills) + "   Ticks: " + std::to_string(_match.World->Tick),
               _center);

    if (_online) {
        if (_gui.Button({x + 40, y + 190, 200, 64}, "Back to lobby", _button)) _mode = Mode::Lobby;
        if (_gui.Button({x + 280, y + 190, 200, 64}, "Leave", _button)) LeaveOnline();
    } else {
        if (_gui.Button({x + 40, y + 190, 200, 64}, "Play again", _button)) StartMatch();
        if (_gui.Button({x + 280, y + 190, 200, 64}, "Settings", _button)) _mode = Mode::Setup;
    }
}

} // namespace Tinderbrisk::Prototype
