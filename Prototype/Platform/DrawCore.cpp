/*
 * Turns drawing calls in local units into clipped pixel rectangles for the backend's RenderQuad
 * and RenderText. BeginDrawPass comes first, as it sets the event and resets the scale, tint and
 * group stack that the other methods read. A group's origin is kept in local units, its clip in
 * screen pixels. Quads and text reach the backend during Repaint only, while measuring and layout
 * work for any event.
 */
#include "Prototype/Platform/DrawCore.h"

#include <algorithm>

#include "Prototype/Platform/TextLayout.h"

namespace Tinderbrisk::Prototype {

DrawCore::~DrawCore() = default;

// --- transform and groups ---

Vec2 DrawCore::PointerLocal() const {
    Vec2 origin = _groups.empty() ? Vec2{} : _groups.back().Origin;
    // The inverse of LocalToScreen: with scale 2 and origin (10, 20), a pointer at (100, 80)
    // becomes (50, 40), then (40, 20).
    return Vec2{_event.Pointer.X / _scale, _event.Pointer.Y / _scale} - origin;
}

Vec2 DrawCore::LocalToScreen(Vec2 local) const {
    Vec2 origin = _groups.empty() ? Vec2{} : _groups.back().Origin;
    return (local + origin) * _scale;
}

Rect DrawCore::LocalToScreen(Rect local) const {
    Vec2 p = LocalToScreen(Vec2{local.X, local.Y});
    return {p.X, p.Y, local.Width * _scale, local.Height * _scale};
}

Rect DrawCore::ClipRect() const {
    if (!_groups.empty()) return _groups.back().Clip;
    return SurfaceRect();
}

void DrawCore::BeginGroup(Rect r) {
    Vec2 origin = _groups.empty() ? Vec2{} : _groups.back().Origin;
    // Worked out before the push, so r is read in the parent's coordinates. Intersecting with the
    // parent's clip keeps a nested group from drawing outside it.
    Rect clip = Rect::Intersect(ClipRect(), LocalToScreen(r));
    _groups.push_back({origin + Vec2{r.X, r.Y}, clip});
}

void DrawCore::EndGroup() {
    // An EndGroup without a matching BeginGroup does nothing.
    if (!_groups.empty()) _groups.pop_back();
}

void DrawCore::BeginDrawPass(const GuiEvent& e) {
    _event = e;
    _scale = 1;
    _tint = Color::White();
    // Drops groups left open by the last pass, which would otherwise shift and clip this one.
    _groups.clear();
}

// --- drawing ---

TextureId DrawCore::WhiteTexture() {
    if (_white == 0 || !TextureExists(_white)) {
        _white = CreateTexture(1, 1);
        const std::uint8_t white[4] = {255, 255, 255, 255};
        UpdateTexture(_white, white);
    }
    return _white;
}

void DrawCore::DrawQuadLocal(Rect r, TextureId tex, Rect uv, Color c) {
    if (_event.Type != EventType::Repaint || !TextureExists(tex)) return;
    Rect full = LocalToScreen(r);
    // Leaves before the divisions by full's width and height below.
    if (full.Empty()) return;
    Rect dest = Rect::Intersect(full, ClipRect());
    if (dest.Empty()) return;
    // The clipped part keeps its texels: shrink the uv rectangle by the same fractions.
    Rect cut;
    cut.X = uv.X + (dest.X - full.X) / full.Width * uv.Width;
    cut.Width = uv.Width * dest.Width / full.Width;
    // Measured from the bottom edges: if full spans 0 to 100 and the clip ends at 75, a whole uv
    // gives Y 0.25 and Height 0.75.
    cut.Y = uv.Y + (full.YMax() - dest.YMax()) / full.Height * uv.Height; // v runs upward
    cut.Height = uv.Height * dest.Height / full.Height;
    RenderQuad({tex, c * _tint, full, dest, cut});
}

void DrawCore::DrawRect(Rect r, Color c) { DrawQuadLocal(r, WhiteTexture(), {0, 0, 1, 1}, c); }

void DrawCore::DrawTexture(Rect r, TextureId tex, ScaleMode mode) {
    if (_event.Type != EventType::Repaint) return;
    if (mode == ScaleMode::ScaleToFit) {
        Vec2 size = TextureSize(tex);
        if (size.X > 0 && size.Y > 0 && r.Width > 0 && r.Height > 0) {
            // The smaller ratio fits both sides: a 12 x 12 texture in a 48 x 24 box gets k = 2, so
            // it is drawn 24 x 24 and moved 12 to the right.
            float k = std::min(r.Width / size.X, r.Height / size.Y);
            float w = size.X * k, h = size.Y * k;
            r = {r.X + (r.Width - w) / 2, r.Y + (r.Height - h) / 2, w, h};
        }
    }
    DrawQuadLocal(r, tex, {0, 0, 1, 1}, Color::White());
}

void DrawCore::DrawTexture(Rect r, TextureId tex, Rect uv) { DrawQuadLocal(r, tex, uv, Color::White()); }

// --- text: the backend measures in pixels, layout works in local units ---

Text::Metrics DrawCore::LocalMetrics() {
    // Text is measured at the pixel size it is drawn at, then scaled back to local units. The
    // lambdas hold this, so the metrics must not outlive the DrawCore.
    return {[this](std::string_view t, float size, bool bold) { return MeasureRun(t, size * _scale, bold) / _scale; },
            [this](float size, bool bold) { return LineHeight(size * _scale, bold) / _scale; }};
}

Vec2 DrawCore::CalcSize(std::string_view text, const TextStyle& style) {
    Text::Block m = Text::Measure(text, style, 0, LocalMetrics());
    const Insets& pad = style.Padding;
    return {m.Width + pad.Left + pad.Right, m.Height + pad.Top + pad.Bottom};
}

float DrawCore::CalcHeight(std::string_view text, const TextStyle& style, float width) {
    const Insets& pad = style.Padding;
    // Zero stands for no wrapping, so a box narrower than its padding must not reach it: width 10
    // with 6 on either side gives -2, raised to 0.001.
    float wrap = style.WordWrap ? std::max(1e-3f, width - pad.Left - pad.Right) : 0;
    Text::Block m = Text::Measure(text, style, wrap, LocalMetrics());
    return m.Height + pad.Top + pad.Bottom;
}

std::vector<TextRun> DrawCore::LayoutLabel(Rect r, std::string_view text, const TextStyle& style) {
    return Text::Arrange(r, text, style, LocalMetrics());
}

void DrawCore::DrawLabel(Rect r, std::string_view text, const TextStyle& style) {
    if (_event.Type != EventType::Repaint) return;
    Rect screen = LocalToScreen(r);
    // Called before clipping, so it also gets labels that end up wholly hidden.
    OnLabel(screen, text, style);
    Rect clip = ClipRect();
    if (style.Clip) clip = Rect::Intersect(clip, screen);
    for (const auto& run : LayoutLabel(r, text, style)) {
        Rect full = LocalToScreen(run.Box);
        if (full.Empty()) continue;
        Rect dest = Rect::Intersect(full, clip);
        if (dest.Empty()) continue;
        // Fractions of the run's box with Y counted from the top, unlike the uv of a quad. A run
        // 40 pixels wide that loses 10 on the left gets X 0.25 and Width 0.75.
        Rect source{(dest.X - full.X) / full.Width, (dest.Y - full.Y) / full.Height, dest.Width / full.Width,
                    dest.Height / full.Height};
        RenderText({run.Text, run.FontSize * _scale, run.Bold, run.Color * _tint, full, dest, source});
    }
}

} // namespace Tinderbrisk::Prototype
