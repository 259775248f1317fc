// The drawing core every platform shares: the current GUI event, transform and clip groups, tint,
// the drawing primitives and text measuring and layout (TextLayout). What it needs of a backend
// (textures, drawing one clipped quad or text run, measuring a run of text, the size of the
// drawing surface) are the hooks a platform implements; the core itself owns no pixels.
//
// Coordinates. Each pass starts with GuiScale() == 1, no clip groups, Tint() == white.
// SetGuiScale(s) makes one GUI unit s pixels (uniform, like a scale matrix). BeginGroup(r) moves
// the origin to r's top-left corner and clips everything until the matching EndGroup() to r;
// groups nest. PointerLocal() gives the pointer in the current local units, so hit tests work
// inside groups. Drawing primitives do nothing outside Repaint, so a pass for input costs no drawing.
//
// Textures are RGBA8 pixel arrays with the FIRST ROW AT THE BOTTOM of the picture, sampled
// with nearest filtering and clamped edges. Texture coordinates (uv) are normalised with the
// origin at the bottom-left and v pointing up, so uv (0, 0, 1, 1) is the whole texture.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "Prototype/Platform/GuiTypes.h"

namespace Tinderbrisk::Prototype {

namespace Text {
struct Metrics;
}

class DrawCore {
public:
    virtual ~DrawCore();

    // --- the current GUI event ---
    GuiEvent& Event() { return _event; }
    const GuiEvent& Event() const { return _event; }
    Vec2 PointerLocal() const; // the pointer in current local units

    // --- transform and clip groups ---
    void SetGuiScale(float s) { _scale = s > 0 ? s : 1; }
    float GuiScale() const { return _scale; }
    void BeginGroup(Rect r);
    void EndGroup();
    int GroupDepth() const { return static_cast<int>(_groups.size()); }
    Vec2 LocalToScreen(Vec2 local) const; // pixels
    Rect LocalToScreen(Rect local) const;
    Rect ClipRect() const; // the current clip, screen pixels

    // --- tint: multiplies everything drawn ---
    void SetTint(Color c) { _tint = c; }
    Color Tint() const { return _tint; }

    // --- drawing (Repaint only; elsewhere nothing happens) ---
    void DrawRect(Rect r, Color c); // a solid rectangle in c × tint
    void DrawTexture(Rect r, TextureId tex, ScaleMode mode = ScaleMode::StretchToFill);
    void DrawTexture(Rect r, TextureId tex, Rect uv); // part of a texture, uv as described above
    void DrawLabel(Rect r, std::string_view text, const TextStyle& style);

    // --- text measuring (any event) ---
    // Size of the text without wrapping (explicit "\n" still breaks lines), padding included.
    Vec2 CalcSize(std::string_view text, const TextStyle& style);
    // Height of the text wrapped to width (when the style wraps), padding included.
    float CalcHeight(std::string_view text, const TextStyle& style, float width);
    // The runs a label would draw, in local units (what DrawLabel draws, before clipping).
    std::vector<TextRun> LayoutLabel(Rect r, std::string_view text, const TextStyle& style);

    // --- textures (the backend's) ---
    virtual TextureId CreateTexture(int width, int height) = 0; // transparent at first
    // rgba: width × height × 4 bytes, first row at the bottom. Wrong sizes are ignored.
    virtual void UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) = 0;
    virtual void DestroyTexture(TextureId tex) = 0;
    virtual bool TextureExists(TextureId tex) const = 0;
    virtual Vec2 TextureSize(TextureId tex) const = 0; // (0, 0) when it does not exist
    TextureId WhiteTexture();

    // Changes whenever text may measure differently than before (the fonts were replaced), so that
    // what an app keeps of its text measures can be dropped.
    std::uint64_t FontGeneration() const { return _fontGeneration; }

    // Positioned glyph run in screen pixels, after transform and clip.
    struct TextDraw {
        std::string_view Text;
        float PixelSize = 0; // font size in pixels
        bool Bold = false;
        Prototype::Color Color; // run colour × tint
        Rect Full;              // where the whole run sits, pixels
        Rect Dest;              // the visible part, pixels
        Rect Source;            // the visible part as a fraction of Full (origin top-left)
    };
    struct QuadDraw {
        TextureId Texture = 0;
        Prototype::Color Color;
        Rect Full; // pixels, the whole quad before clipping
        Rect Dest; // pixels, clipped
        Rect Uv;   // texture coordinates of Dest (origin bottom-left, v up)
    };

protected:
    DrawCore() = default;
    // Backend hooks. Rendering hooks are called in Repaint only, with everything clipped.
    virtual void RenderQuad(const QuadDraw& q) = 0;
    virtual void RenderText(const TextDraw& t) = 0;
    // A label about to be drawn (its rectangle in pixels); its runs follow as RenderText.
    virtual void OnLabel(Rect screenRect, std::string_view text, const TextStyle& style) {
        (void)screenRect;
        (void)text;
        (void)style;
    }
    // Measures one line of text without tags, in pixels, at a font size in pixels.
    virtual float MeasureRun(std::string_view utf8, float pixelSize, bool bold) = 0;
    virtual float LineHeight(float pixelSize, bool bold) = 0;
    // The drawing surface, pixels: the clip outside every group.
    virtual Rect SurfaceRect() const = 0;
    void FontsChanged() { ++_fontGeneration; }

    // A pass begins for e: scale 1, no groups, white tint.
    void BeginDrawPass(const GuiEvent& e);
    // Closes the groups a pass left open.
    void CloseGroups() { _groups.clear(); }

private:
    struct Group {
        Vec2 Origin;
        Rect Clip;
    }; // origin in unscaled units, clip in pixels
    void DrawQuadLocal(Rect r, TextureId tex, Rect uv, Color c);
    Text::Metrics LocalMetrics(); // the backend's pixel metrics in the current local units
    GuiEvent _event;
    float _scale = 1;
    Color _tint = Color::White();
    std::vector<Group> _groups;
    std::uint64_t _fontGeneration = 0;
    TextureId _white = 0;
};

} // namespace Tinderbrisk::Prototype
