// The setup screen, the starter-kit picker and the end panel.
#include <cmath>
#include <cstdio>

#include "Prototype/PrototypeGame.h"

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
    if (Portrait()) return DrawKitPickerPortrait(cx, y);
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
            SaveSettings();
        }
    }
    return t + 140;
}

void PrototypeGame::DrawSetup(Rect r) {
    if (Portrait()) {
        DrawSetupPortrait(r);
        return;
    }
    const float cx = r.X + r.Width / 2;
    const float L = cx - 400;
    _gui.Label({L, r.Y + 30, 800, 60}, "TINDERBRISK", _title);
    _gui.Label({L, r.Y + 94, 800, 30}, "Prototype", _center);
    const float c = DrawKitPicker(cx, r.Y + 144);

    _gui.Label({L, c, 800, 30}, "Bots: " + std::to_string(_bots), _center);
    _gui.SetEnabled(_bots > 1); // disabled where they would change nothing
    if (_gui.Button({cx - 130, c + 34, 120, 56}, "-", _button)) _bots = std::max(_bots - 1, 1);
    _gui.SetEnabled(_bots < Sim::Net::MaxBots);
    if (_gui.Button({cx + 10, c + 34, 120, 56}, "+", _button)) _bots = std::min(_bots + 1, Sim::Net::MaxBots);
    _gui.SetEnabled(true);
    DrawSoundControls({cx - 330, c + 34, 180, 56}, {cx + 150, c + 34, 180, 56}, _button);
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
    const bool replays = _gui.Button({cx - 100, c + 330, 200, 48}, "Replays", _button);

    TextStyle build = _dim;
    build.Alignment = TextAnchor::LowerRight;
    _gui.Label({r.X, r.Y + r.Height - 30, r.Width - 12, 26}, "build " + _platform.Version(), build);

    SaveSettings();
    // Acted on after the screen is drawn, so the rest of this pass still sees the setup state.
    if (solo) StartMatch();
    else if (online) OpenOnlineMenu();
    else if (replays) OpenReplays();
}

void PrototypeGame::DrawOver(Rect safe) {
    if (!_match.World) return;
    if (Portrait()) {
        DrawOverPortrait(safe);
        return;
    }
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
    TextStyle summary = _center;
    summary.WordWrap = false;
    FitLabel({x, y + 90, 520, 30},
             winner + "   Your kills: " + std::to_string(kills) + "   Ticks: " + std::to_string(_match.World->Tick),
             summary, 14);

    DrawMatchStats({x, y + 290, 520, std::min(200.0f, safe.YMax() - 4 - (y + 290))}, false);

    if (_online) {
        if (_gui.Button({x + 40, y + 190, 200, 64}, "Back to lobby", _button)) _mode = Mode::Lobby;
        if (_gui.Button({x + 280, y + 190, 200, 64}, "Leave", _button)) LeaveOnline();
    } else {
        if (_gui.Button({x + 40, y + 190, 200, 64}, "Play again", _button)) StartMatch();
        if (_gui.Button({x + 280, y + 190, 200, 64}, "Settings", _button)) _mode = Mode::Setup;
    }
    // Between the summary and the buttons, where the match that ended has a replay; last, as it
    // may open the viewer in place of this match.
    if (_mode == Mode::Over) DrawWatchReplay({x + 160, y + 132, 200, 48}, 16);
}

// Volume in steps (a press goes one louder, from the loudest back to silence) and mute.
void PrototypeGame::DrawSoundControls(Rect volume, Rect mute, const TextStyle& style) {
    const std::string level = _volume == 0 ? "off" : std::to_string(_volume * 100 / VolumeSteps) + "%";
    if (_gui.Button(volume, "Volume: " + level, style)) _volume = (_volume + 1) % (VolumeSteps + 1);
    if (_gui.Button(mute, Key(_muted ? "Unmute" : "Mute", "M"), style)) _muted = !_muted;
}

// How the match went: the player's figures on the left, who killed whom on the right (upright
// one above the other), newest deaths kept when they do not all fit.
void PrototypeGame::DrawMatchStats(Rect r, bool portrait) {
    if (r.Height < 60 || !_match.World) return;
    Fill(r, {0, 0, 0, 0.88f});
    const Unit* me = _match.Me;
    const int32_t kills = me != nullptr ? me->Kills : 0;
    // Solo the world knows the tick of the death; online it is the tick of the state that told it.
    const int32_t survived = me != nullptr && !me->Alive && !_online ? me->DiedOnTick
                             : _stats.DiedOnTick >= 0                ? _stats.DiedOnTick
                                                                     : _match.World->Tick;
    TextStyle text = Sized(_small, portrait ? 14 : 16);
    text.WordWrap = false;
    text.Clip = true;
    TextStyle head = text;
    head.Bold = true;
    const float line = portrait ? 19 : 21;
    const std::string figures[] = {
        "Kills: " + std::to_string(kills),
        "Damage dealt: " + std::to_string(_stats.Dealt),
        "Damage taken: " + std::to_string(_stats.Taken),
        "Tiles merged: " + std::to_string(_stats.Merges),
        "Ticks survived: " + std::to_string(std::max(survived, 0)),
    };
    const float colW = portrait ? r.Width - 24 : 190;
    float y = r.Y + 8;
    _gui.Label({r.X + 12, y, colW, line}, "Your match", head);
    y += line;
    for (const std::string& f : figures) {
        _gui.Label({r.X + 12, y, colW, line}, f, text);
        y += line;
    }
    const float kx = portrait ? r.X + 12 : r.X + 12 + colW + 12;
    const float kw = portrait ? r.Width - 24 : r.XMax() - 12 - kx;
    float ky = portrait ? y + 4 : r.Y + 8;
    _gui.Label({kx, ky, kw, line}, "Who killed whom", head);
    ky += line;
    const auto fit = static_cast<std::size_t>(std::max(0.0f, std::floor((r.YMax() - 6 - ky) / line)));
    const std::size_t n = _stats.Deaths.size();
    if (n == 0 && fit > 0) _gui.Label({kx, ky, kw, line}, "Nobody fell", text);
    for (std::size_t i = n > fit ? n - fit : 0; i < n; ++i) {
        FitLabel({kx, ky, kw, line}, _stats.Deaths[i], text, portrait ? 12 : 13);
        ky += line;
    }
}

// --- upright: the same screens in one column ---

// Three cards side by side across the frame, each with the kit's name over its three tiles.
float PrototypeGame::DrawKitPickerPortrait(float cx, float y) {
    const float aw = std::min(SafeRect().Width - 16, 690.0f);
    const float left = cx - aw / 2;
    _gui.Label({left, y, aw, 26}, "Starter kit", _center);
    const float t = y + 32;
    const float cw = (aw - 16) / 3;
    const float q = std::min(44.0f, (cw - 20) / 3);
    const float ch = 36 + q + 8;
    const StarterKit kits[] = {StarterKit::Warrior, StarterKit::Ranger, StarterKit::Scout};
    for (int i = 0; i < 3; ++i) {
        const StarterKit kit = kits[i];
        const Rect card{left + (cw + 8) * static_cast<float>(i), t, cw, ch};
        const bool selected = kit == _kit;
        Fill(card, selected ? Color{1, 0.82f, 0.3f, 1} : Color{0.25f, 0.25f, 0.3f, 1});
        _gui.Label({card.X + 6, t + 4, cw - 12, 28}, ToString(kit), selected ? _tileName : _label);
        const std::vector<Tile> tiles = Kits::TilesFor(kit);
        for (std::size_t j = 0; j < tiles.size(); ++j) {
            const Rect square{card.X + 6 + (q + 4) * static_cast<float>(j), t + 36, q, q};
            Fill(square, LineColor(tiles[j].Line));
            const float inset = q * 0.14f;
            Icon({square.X + inset, square.Y + inset, q - 2 * inset, q - 2 * inset}, tiles[j].Line,
                 {0.1f, 0.1f, 0.12f, 1});
        }
        if (_gui.TransparentButton(card) && kit != _kit) {
            _kit = kit;
            KitChanged();
            SaveSettings();
        }
    }
    return t + ch + 12;
}

void PrototypeGame::DrawSetupPortrait(Rect r) {
    const float w = std::min(r.Width - 16, 560.0f);
    const float cx = r.X + r.Width / 2;
    const float L = cx - w / 2;
    const float half = (w - 8) / 2;
    const TextStyle button = PortraitButton();
    _gui.Label({L, r.Y + 16, w, 50}, "TINDERBRISK", PortraitTitle());
    _gui.Label({L, r.Y + 66, w, 28}, "Prototype", _center);
    const float c = DrawKitPicker(cx, r.Y + 102);

    const float pm = 88; // the width of "-" and "+"
    _gui.SetEnabled(_bots > 1);
    const bool minus = _gui.Button({L, c, pm, 48}, "-", _button);
    _gui.SetEnabled(true);
    _gui.Label({L + pm + 8, c, w - 2 * pm - 16, 48}, "Bots: " + std::to_string(_bots), _center);
    _gui.SetEnabled(_bots < 7);
    const bool plus = _gui.Button({L + w - pm, c, pm, 48}, "+", _button);
    _gui.SetEnabled(true);
    if (minus) _bots = std::max(_bots - 1, 1);
    if (plus) _bots = std::min(_bots + 1, 7);

    const float y = c + 56;
    if (_gui.Button({L, y, half, 56}, _knownMap ? "Map: Known" : "Map: Blackout", button)) _knownMap = !_knownMap;
    const std::string clock = std::string("Clock: ") + Sim::Net::PlanClock::Names[static_cast<std::size_t>(_clock)] +
                              " (" + OneDecimal(PlanSeconds(0)) + "s)";
    if (_gui.Button({L + half + 8, y, half, 56}, clock, button))
        _clock = static_cast<ClockSpeed>((static_cast<int>(_clock) + 1) % 3);
    if (_gui.Button({L, y + 64, w, 56},
                    _fixedTick ? "Ticks: Fixed (always the full clock)" : "Ticks: Early end (resolve when you commit)",
                    button))
        _fixedTick = !_fixedTick;

    DrawSoundControls({L, y + 216, half, 48}, {L + half + 8, y + 216, half, 48}, button);

    _gui.SetBackgroundColor({0.4f, 0.9f, 0.5f, 1});
    const bool solo = _gui.Button({L, y + 136, half, 72}, "PLAY SOLO", _button);
    _gui.SetBackgroundColor({0.45f, 0.75f, 1, 1});
    const bool online = _gui.Button({L + half + 8, y + 136, half, 72}, "PLAY ONLINE", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});
    const bool replays = _gui.Button({L, y + 272, w, 48}, "Replays", button);

    TextStyle build = _dim;
    build.Alignment = TextAnchor::LowerRight;
    _gui.Label({r.X, r.Y + r.Height - 30, r.Width - 12, 26}, "build " + _platform.Version(), build);

    SaveSettings();
    if (solo) StartMatch();
    else if (online) OpenOnlineMenu();
    else if (replays) OpenReplays();
}

// The result box across the frame; the summary takes two lines.
void PrototypeGame::DrawOverPortrait(Rect safe) {
    const float bw = std::min(520.0f, safe.Width - 16);
    const float x = safe.X + safe.Width / 2 - bw / 2;
    // Upright the figures of the match stand below the result box, so the pair is centred.
    const float statsH = std::clamp(safe.Height - 300 - 24, 0.0f, 230.0f);
    const float y = safe.Y + std::max(8.0f, (safe.Height - 300 - 8 - statsH) / 2);
    Fill({x, y, bw, 300}, {0, 0, 0, 0.88f});
    DrawMatchStats({x, y + 308, bw, statsH}, true);

    int32_t heroes = _match.OnlineHeroes;
    if (!_online) {
        heroes = 0;
        for (const auto& u : _match.World->Units) heroes += u->IsHero() ? 1 : 0;
    }
    const int32_t placement = _match.Me != nullptr ? _match.Me->Placement : 0;
    const std::string headline =
        placement == 1 ? "VICTORY" : "#" + std::to_string(placement) + " of " + std::to_string(heroes);
    _gui.Label({x, y + 20, bw, 60}, headline, _title);

    const std::string winner =
        _match.World->Winner != nullptr ? "Winner: " + _match.World->Winner->Name : "No survivors";
    const int32_t kills = _match.Me != nullptr ? _match.Me->Kills : 0;
    TextStyle summary = _center;
    summary.WordWrap = false;
    FitLabel({x + 8, y + 90, bw - 16, 30}, winner, summary, 14);
    _gui.Label({x + 8, y + 122, bw - 16, 30},
               "Your kills: " + std::to_string(kills) + "   Ticks: " + std::to_string(_match.World->Tick), _center);

    const TextStyle button = PortraitButton();
    const float half = (bw - 48) / 2;
    const Rect first{x + 16, y + 206, half, 64}, second{x + bw - 16 - half, y + 206, half, 64};
    if (_online) {
        if (_gui.Button(first, "Back to lobby", button)) _mode = Mode::Lobby;
        if (_gui.Button(second, "Leave", button)) LeaveOnline();
    } else {
        if (_gui.Button(first, "Play again", button)) StartMatch();
        if (_gui.Button(second, "Settings", button)) _mode = Mode::Setup;
    }
    if (_mode == Mode::Over) DrawWatchReplay({x + bw / 2 - 100, y + 158, 200, TouchHeight}, 15);
}

} // namespace Tinderbrisk::Prototype
