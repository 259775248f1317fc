// The renderer seam: what a platform (the SDL window, later the browser page) hands its drawing to.
//
// Provides: an interface for textures, textured quads, text runs and the frame's life (take the
// frame's pixels, clear, draw, read back, show), and one for the fonts a renderer draws text with.
// Two renderers implement it: SdlRenderer (SDL's renderer, usually the GPU) and SoftwareRenderer
// (the built-in CPU renderer on SoftwareCanvas, which needs no SDL).
// Lacks: shaders, blend modes other than "over", filtering other than nearest.
// Depends on: DrawCore.h only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Prototype/Platform/DrawCore.h"

namespace Tinderbrisk::Prototype {

// White text as 8-bit coverage, rows top to bottom.
struct TextCoverage {
    int Width = 0, Height = 0;
    std::vector<std::uint8_t> Alpha;
};

// Where a renderer's text comes from: fonts that measure and rasterise runs of plain text.
class TextSource {
public:
    virtual ~TextSource() = default;
    // Width of one line in pixels; 0 for empty text or without a font.
    virtual float MeasureRun(std::string_view utf8, float pixelSize, bool bold) = 0;
    virtual float LineHeight(float pixelSize, bool bold) = 0;
    // The run in white at a whole pixel size; nothing when there is no font for it (an empty
    // coverage when the font could not draw it).
    virtual std::optional<TextCoverage> Rasterize(std::string_view utf8, int pixelSize, bool bold) = 0;
};

class Renderer {
public:
    virtual ~Renderer() = default;

    // "software", or "sdl " and the SDL renderer's name.
    virtual std::string Name() const = 0;

    // --- the frame, in this order ---
    // Takes the pixels of the coming frame, before its GUI passes (a resize may have replaced them).
    virtual void StartFrame() = 0;
    // Size of what the frame is drawn into; false when the renderer does not know (the window decides).
    virtual bool OutputSize(int& width, int& height) const = 0;
    virtual void BeginRepaint() = 0; // clears to black
    virtual void EndRepaint() = 0;   // everything drawn is in the frame
    // The frame as 8-bit RGB rows, top to bottom (pitch in bytes); false when it cannot be read.
    virtual bool ReadPixels(int width, int height, std::uint8_t* rgb, int pitch) = 0;
    virtual void Present() = 0; // shows the frame, then lets unused cached texts go
    // The window's pixels were lost or replaced: the next frame is drawn and shown whole.
    virtual void Invalidate() = 0;

    // --- textures (see DrawCore) ---
    virtual TextureId CreateTexture(int width, int height) = 0;
    virtual void UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) = 0;
    virtual void DestroyTexture(TextureId tex) = 0;
    virtual bool TextureExists(TextureId tex) const = 0;
    virtual Vec2 TextureSize(TextureId tex) const = 0;

    // --- drawing, between BeginRepaint and EndRepaint ---
    // white: q.Texture is the platform's white texture, so a 1 x 1 one draws as a solid rectangle.
    virtual void DrawQuad(const DrawCore::QuadDraw& q, bool white) = 0;
    virtual void DrawText(const DrawCore::TextDraw& t) = 0;

    // --- figures for tests and benchmarks ---
    virtual std::uint64_t TextRasterizations() const = 0;
    virtual std::size_t CachedTexts() const = 0;
    // In whole screens, the last frame's pixels painted and shown; 0 when not counted.
    virtual double PaintedScreens() const { return 0; }
    virtual double PresentedScreens() const { return 0; }

    // The largest texture side a renderer takes.
    static constexpr int MaxTextureSide = 8192;
    static bool ValidTextureSize(int width, int height) {
        return width > 0 && height > 0 && width <= MaxTextureSide && height <= MaxTextureSide;
    }

protected:
    // Unused texts are dropped after this many frames; the caches are swept every 60 frames.
    static constexpr std::uint64_t TextCacheKeepFrames = 120;
    static constexpr std::uint64_t TextCacheSweepFrames = 60;
    // Whole pixels keep glyphs crisp.
    static int ToPixel(float v);
};

// The cache key of a text, built in a buffer kept between calls: looking up a cached text,
// hundreds of times a frame, allocates nothing.
class TextKey {
public:
    const std::string& operator()(std::string_view text, int size, bool bold);

private:
    std::string _buffer;
};

// A colour in 0..255 steps, as both renderers round it.
std::uint8_t ColorByte(float v);

} // namespace Tinderbrisk::Prototype
