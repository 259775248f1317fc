// The GUI pass, the text styles and the drawing helpers every screen uses.
#include <algorithm>
#include <cmath>

#include "Prototype/Layouts.h"
#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

bool PrototypeGame::Portrait() const { return Layout().Upright; }

float PrototypeGame::ScreenScale() const {
    return Prototype::ScreenScale(static_cast<float>(_platform.ScreenWidth()),
                                  static_cast<float>(_platform.ScreenHeight()), _platform.DevicePixelRatio(),
                                  !Desktop(), TextSizes[_textSize]);
}

LayoutInput PrototypeGame::Layout() const {
    return LayoutFor(_platform.ScreenWidth(), _platform.ScreenHeight(), _platform.DevicePixelRatio(),
                     _platform.SafeArea(), !Desktop(), TextSizes[_textSize]);
}

Rect PrototypeGame::SafeRect() const { return Layout().Safe; }

void PrototypeGame::DrawGui() {
    EnsureStyles();
    const float s = ScreenScale();
    _gui.SetScale(s);
    const LayoutInput layout = Layout();
    // The compact screens keep every text at least SidewaysLeastText CSS pixels high, whatever the
    // units are (one CSS pixel on a phone held sideways, more at a larger text size).
    _textFloor = layout.Sideways ? Layouts::SidewaysLeastText * std::max(_platform.DevicePixelRatio(), 0.01f) / s : 0;
    if (_match.Colours != _colours) {
        _match.Colours = _colours;
        if (_match.World) RefreshView(); // the map picture in the new colours
    }
    if (!_helpOpen) _settingsOpen = false;

    // The release that ends a long press on a cut text only closes its tooltip.
    if (TrackLongPress()) _gui.Event().Use();
    HandleScreenKeys();
    HandleReplayKeys();
    HandleKeys();
    // Drawn over the screen, the overlays take input before it (the map takes every press on it);
    // help or the pause box leave none of it to the screen below.
    GuiEvent& e = _gui.Event();
    const bool input = e.Type == EventType::MouseDown || e.Type == EventType::MouseUp || e.Type == EventType::KeyDown;
    if (input) {
        const bool modal = Modal();
        DrawOverlays();
        if (modal) e.Use();
    }
    Fill({0, 0, layout.Screen.X, layout.Screen.Y}, {0.08f, 0.08f, 0.1f, 1});

    const Mode mode = _mode;
    const bool modal = Modal();
    _gui.SetEnabled(!modal);
    switch (mode) {
        case Mode::Setup: DrawSetup(); break;
        case Mode::Online: DrawOnlineMenu(); break;
        case Mode::Lobby: DrawLobby(); break;
        case Mode::Playing: DrawGame(); break;
        case Mode::Over:
            _gui.SetEnabled(false);
            DrawGame();
            _gui.SetEnabled(!modal);
            break;
        case Mode::Replays: DrawReplays(); break;
        case Mode::Replay: DrawGame(); break;
    }
    // A match that ended while its screen was drawn ("Skip to end") shows its end panel at once.
    // The whole map, opened after the end, is shown without the panel over it until it is closed.
    if ((mode == Mode::Playing || mode == Mode::Over) && _mode == Mode::Over && !(_mapAfterEnd && _match.Overview))
        DrawOver();
    _gui.SetEnabled(true);
    if (!input) DrawOverlays();
    DrawCutTooltip();
    if (_gui.IsRepaint()) FlushSounds();
}

void PrototypeGame::EnsureStyles() {
    if (_stylesReady) return;
    _stylesReady = true;
    const Color white{1, 1, 1, 1};
    const Color ink{0.08f, 0.08f, 0.1f, 1};

    _label = Gui::DefaultLabel();
    _label.FontSize = 20;
    _label.WordWrap = true;
    _label.RichText = true;
    _label.TextColor = white;

    _small = _label;
    _small.FontSize = 17;

    _dim = _small;
    _dim.Alignment = TextAnchor::MiddleCenter;
    _dim.TextColor = {1, 1, 1, 0.35f};

    _center = _label;
    _center.Alignment = TextAnchor::MiddleCenter;

    _title = _center;
    _title.FontSize = 44;
    _title.Bold = true;

    _button = Gui::DefaultButton();
    _button.FontSize = 20;

    _tileName = Gui::DefaultLabel();
    _tileName.FontSize = 17;
    _tileName.Bold = true;
    _tileName.Clip = true;
    _tileName.TextColor = ink;

    _tileStat = _tileName;
    _tileStat.FontSize = 14;
    _tileStat.Bold = false;
    _tileStat.WordWrap = true;

    _unitHp = Gui::DefaultLabel();
    _unitHp.FontSize = 13;
    _unitHp.Bold = true;
    _unitHp.Alignment = TextAnchor::LowerCenter;
    _unitHp.TextColor = white;

    _hitNumber = Gui::DefaultLabel();
    _hitNumber.FontSize = 20;
    _hitNumber.Bold = true;
    _hitNumber.Alignment = TextAnchor::MiddleCenter;
}

namespace {
// A colour under the tint in force, so that a faded part of a screen fades its fills and icons too.
Color Under(Color tint, Color c) { return {c.R * tint.R, c.G * tint.G, c.B * tint.B, c.A * tint.A}; }
} // namespace

void PrototypeGame::Fill(Rect r, Color c) {
    if (!_gui.IsRepaint()) return;
    const Color tint = _gui.Tint();
    _gui.SetTint(Under(tint, c));
    _gui.DrawTexture(r, _gui.WhiteTexture());
    _gui.SetTint(tint);
}

void PrototypeGame::Outline(Rect r, Color c, float t) {
    Fill({r.X, r.Y, r.Width, t}, c);
    Fill({r.X, r.Y + r.Height - t, r.Width, t}, c);
    Fill({r.X, r.Y, t, r.Height}, c);
    Fill({r.X + r.Width - t, r.Y, t, r.Height}, c);
}

void PrototypeGame::ShadowLabel(Rect r, const std::string& text, TextStyle& style) {
    const Color normal = style.TextColor;
    style.TextColor = {0, 0, 0, 0.85f};
    _gui.Label({r.X + 1, r.Y + 1, r.Width, r.Height}, text, style);
    style.TextColor = normal;
    _gui.Label(r, text, style);
}

bool PrototypeGame::Btn(Rect r, const std::string& label, Color bg, bool enabled) {
    return Btn(r, label, bg, enabled, r.Width < 150 ? 16.0f : 20.0f);
}

bool PrototypeGame::Btn(Rect r, const std::string& label, Color bg, bool enabled, float fontSize) {
    Fill(r, enabled ? bg : Color{0.18f, 0.18f, 0.21f, 1});
    TextStyle style = _center;
    style.FontSize = fontSize;
    style.Bold = true;
    style.WordWrap = true;
    const float luminance = 0.299f * bg.R + 0.587f * bg.G + 0.114f * bg.B;
    if (enabled && luminance > 0.5f) style.TextColor = {0.08f, 0.08f, 0.1f, 1};
    else style.TextColor = {1, 1, 1, enabled ? 1.0f : 0.25f};
    // A long label shrinks rather than run past the button's edges, and is cut short past that.
    if (_gui.IsRepaint()) DrawFit(r, label, FitOf(label, style, r, std::min(fontSize, 11.0f)), style);
    const bool clicked = _gui.TransparentButton(r);
    return clicked && enabled;
}

TextStyle PrototypeGame::Fitted(std::string_view text, const TextStyle& base, Rect box, float minSize) {
    TextStyle s = base;
    s.FontSize = FitOf(text, base, box, minSize).Size;
    return s;
}

bool PrototypeGame::Fits(std::string_view text, const TextStyle& style, Rect box) {
    return _fits.Fits(text, style, box);
}

const PrototypeGame::Fit& PrototypeGame::FitOf(std::string_view text, const TextStyle& base, Rect box, float minSize) {
    return _fits.Of(text, base, box, std::max(minSize, _textFloor));
}

void PrototypeGame::DrawFit(Rect r, std::string_view text, const Fit& fit, const TextStyle& base) {
    TextStyle s = base;
    s.FontSize = fit.Size;
    if (!fit.Cut) {
        _gui.Label(r, text, s);
        return;
    }
    _gui.Label(r, fit.Text, s);
    if (_gui.IsRepaint()) _cuts.push_back({_platform.LocalToScreen(r), std::string(text)});
}

void PrototypeGame::FitLabel(Rect r, std::string_view text, const TextStyle& base, float minSize) {
    // A label draws in the repaint only, and is no control: the other passes need not fit it.
    if (_gui.IsRepaint()) DrawFit(r, text, FitOf(text, base, r, minSize), base);
}

bool PrototypeGame::TrackLongPress() {
    const GuiEvent& e = _gui.Event();
    if (e.Type == EventType::MouseDown) {
        _touchHeld = e.Touch;
        _touchSince = _platform.UnscaledTime();
        _touchAt = e.Pointer;
        _touchTipShown = false;
    } else if (e.Type == EventType::MouseUp) {
        const bool ends = _touchHeld && _touchTipShown;
        _touchHeld = _touchTipShown = false;
        return ends;
    }
    return false;
}

// The whole text of a cut label: under the mouse on a desktop, or under a finger held still.
void PrototypeGame::DrawCutTooltip() {
    if (!_gui.IsRepaint()) return;
    const std::vector<CutText> cuts = std::move(_cuts);
    _cuts.clear();
    if (_helpOpen) return;
    const Vec2 pointer = _gui.Event().Pointer;
    const bool held = _touchHeld && _platform.UnscaledTime() - _touchSince >= LongPressSeconds &&
                      std::abs(pointer.X - _touchAt.X) < 24 && std::abs(pointer.Y - _touchAt.Y) < 24;
    if (!held && !Desktop()) return;
    const CutText* under = nullptr;
    for (const auto& c : cuts)
        if (c.Screen.Contains(pointer)) under = &c;
    if (under == nullptr) return;
    _touchTipShown = _touchTipShown || held;

    const float s = ScreenScale();
    const float screenW = static_cast<float>(_platform.ScreenWidth()) / s;
    const float screenH = static_cast<float>(_platform.ScreenHeight()) / s;
    TextStyle style = Sized(_small, TooltipTextSize(Layout()));
    style.WordWrap = true;
    style.Clip = true; // a text longer than the screen shows what the screen holds
    const float w = std::max(1.0f, std::min({_gui.CalcSize(under->Full, style).X + 2, 460.0f, screenW - 32}));
    const float h = std::max(1.0f, std::min(_gui.CalcHeight(under->Full, style, w), screenH - 24));
    const Vec2 q{pointer.X / s, pointer.Y / s};
    // Above a finger, which would hide it; beside the mouse pointer; on the screen either way.
    const float x = std::max(8.0f, std::min(held ? q.X - w / 2 : q.X + 14, screenW - w - 24));
    float y = held ? q.Y - h - 40 : q.Y + 20;
    if (y < 4 || y + h + 14 > screenH) y = q.Y - h - 24;
    y = std::max(4.0f, std::min(y, screenH - h - 14));
    Fill({x, y, w + 16, h + 10}, {0, 0, 0, 0.9f});
    Outline({x, y, w + 16, h + 10}, {1, 1, 1, 0.25f}, 1);
    _gui.Label({x + 8, y + 5, w, h}, under->Full, style);
}

TextStyle PrototypeGame::Sized(const TextStyle& base, float fontSize) const {
    TextStyle s = base;
    s.FontSize = std::max(fontSize, _textFloor);
    return s;
}

// A title that fits the narrowest upright frame.
TextStyle PrototypeGame::PortraitTitle() const { return Sized(_title, 34); }

// Buttons upright wrap their label onto a second line rather than run past their edges.
TextStyle PrototypeGame::PortraitButton() const {
    TextStyle s = Sized(_button, 18);
    s.WordWrap = true;
    return s;
}

void PrototypeGame::Icon(Rect r, ItemLine line, Color c) {
    if (!_gui.IsRepaint()) return;
    const Color tint = _gui.Tint();
    _gui.SetTint(Under(tint, c));
    _gui.DrawTexture(r, _icons.Get(line), ScaleMode::ScaleToFit);
    _gui.SetTint(tint);
}

std::string PrototypeGame::Key(const std::string& label, const std::string& key) const {
    return Desktop() ? label + " [" + key + "]" : label;
}

} // namespace Tinderbrisk::Prototype
