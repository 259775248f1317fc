// A small CPU rasteriser for what the platform draws: solid rectangles, nearest-sampled images and
// text coverage masks, blended like SDL_BLENDMODE_BLEND into a 32-bit XRGB frame. The built-in
// software renderer (SoftwareRenderer) draws with it; the SDL platform picks that renderer where
// OpenGL would itself run on the CPU (llvmpipe and the like) and without a display: there a general
// 3D rasteriser costs several times what these axis-aligned rectangles need.
//
// Draws are queued and painted at End(), tile by tile: a tile starts at the last opaque draw that
// covers it whole (so nothing painted over is painted), and a tile stays in cache while everything
// on it is blended. A tile whose visible draws are those of the last frame keeps its pixels: it is
// neither painted nor part of Damage(), so a frame that changes little costs little to paint and
// to show. The picture is always the same as painting every draw in order.
//
// Coverage follows the usual rasteriser rule: a pixel belongs to a rectangle when its centre lies
// inside, left and top edges included.
//
// Depends on: GuiTypes.h (Rect) and the standard library; SoftwareRenderer drives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "Prototype/Platform/GuiTypes.h"

namespace Tinderbrisk::Prototype {

struct Rgba8 {
    std::uint8_t R = 255, G = 255, B = 255, A = 255;
    friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

struct PixelRect {
    int X0 = 0, Y0 = 0, X1 = 0, Y1 = 0; // half-open
    bool Empty() const { return X1 <= X0 || Y1 <= Y0; }
};

class SoftwareCanvas {
public:
    // Premultiplied ARGB (alpha in the top byte), rows top to bottom. Set only through Assign, which
    // gives the content a new Serial (unchanged tiles are recognised by it).
    struct Image {
        int Width = 0, Height = 0;
        std::vector<std::uint32_t> Pixels;
        bool Opaque = false; // every texel has alpha 255
        std::uint64_t Serial = 0;
        // Takes straight RGBA bytes whose FIRST ROW IS THE BOTTOM one (the platform's texture layout);
        // empty bytes make it transparent. Wrong sizes leave the image as it was and return false.
        bool Assign(int width, int height, std::span<const std::uint8_t> rgbaBottomUp);
    };
    // 8-bit coverage, rows top to bottom; set only through Assign, like Image.
    struct Mask {
        int Width = 0, Height = 0;
        std::vector<std::uint8_t> Coverage;
        std::uint64_t Serial = 0;
        bool Assign(int width, int height, std::vector<std::uint8_t> coverage);
    };

    static constexpr int TileSize = 64;

    SoftwareCanvas();
    ~SoftwareCanvas();
    SoftwareCanvas(SoftwareCanvas&&) noexcept;
    SoftwareCanvas& operator=(SoftwareCanvas&&) noexcept;

    // Threads that paint tiles besides the caller when a frame has many to paint (0: none). By
    // default up to three, fewer on small machines; they start on first use. None in a build without
    // threads (the single-threaded browser build), whatever the count.
    void SetHelpers(int count);

    // Starts a frame into pixels (XRGB8888, pitch in pixels); what no draw covers ends up clear.
    // Null pixels drop every draw until the next Begin. Other pixels than the last frame's, or
    // another size, are painted whole.
    void Begin(std::uint32_t* pixels, int width, int height, int pitch, Rgba8 clear);
    void Fill(const Rect& dest, Rgba8 color);
    // texels: the part of the image shown in dest, in texels (x right, y down); color multiplies it.
    void DrawImage(const Image& image, const Rect& dest, const Rect& texels, Rgba8 color);
    // A coverage mask with its top-left corner at (x, y), cut to clip (pixels), in color.
    void DrawMask(const Mask& mask, int x, int y, const PixelRect& clip, Rgba8 color);
    // Paints what is queued now, before an image or mask that a queued draw reads changes or goes
    // (they must stay unchanged from their draw until painted). The frame is then painted whole.
    void Flush();
    bool Pending() const { return !_draws.empty(); }
    // Ends the frame: paints what changed and sets Damage().
    void End();
    // The parts of the frame that the last End changed: tiles, joined into few rectangles.
    const std::vector<PixelRect>& Damage() const { return _damage; }
    // The next frame is painted whole (its pixels were changed or lost elsewhere).
    void Invalidate() { _lastValid = false; }
    // Painting every draw over the whole frame in order, for comparison in tests.
    void SetCulling(bool on) { _culling = on; }

    // Pixels painted in the last frame and pixels in its Damage(), in whole frames (figures for
    // benchmarks: overdraw, and how much of the frame changed).
    double PaintedFrames() const { return _painted; }
    double DamagedFrames() const;

private:
    enum class Kind : std::uint8_t { Fill, Image, Mask };
    struct Draw {
        Kind What = Kind::Fill;
        bool Opaque = false; // covers every pixel of Box with alpha 255
        PixelRect Box;
        std::uint32_t Source = 0; // fill: premultiplied colour; mask: premultiplied colour
        Rgba8 Color;              // image: the multiplying colour
        const Image* Img = nullptr;
        const Mask* Msk = nullptr;
        // Image: the texel column of pixel x is (U0 + (x - Box.X0) * Du) >> 32 (32.32 fixed point),
        // its row floor(V0 + (y - Box.Y0) * Dv).
        std::int64_t U0 = 0, Du = 0;
        double V0 = 0, Dv = 0;
        int OriginX = 0, OriginY = 0; // mask: its top-left corner
        std::uint64_t Hash = 0;       // everything above that decides its pixels
    };

    // Pixels to paint: frame pixel (x, y) is At(x, y).
    struct Target {
        std::uint32_t* Base;
        int Pitch, X, Y;
        std::uint32_t* At(int x, int y) const { return Base + static_cast<std::ptrdiff_t>(y - Y) * Pitch + (x - X); }
    };

    struct TileJob {
        PixelRect Tile;
        std::uint32_t First = 0, End = 0; // its draws in _bins
        bool Covered = false, Clear = false;
    };
    struct Helpers;

    void Queue(Draw& d);
    void Paint(const Draw& d, const Target& t, const PixelRect& r) const;
    void Clear(const Target& t, const PixelRect& r) const;
    void PaintTile(const TileJob& job, std::uint32_t* buffer, double& painted) const;
    // Paints the queued draws tile by tile, skipping tiles that match the last frame when asked.
    void PaintTiles(bool keepUnchanged);
    int TilesX() const { return (_width + TileSize - 1) / TileSize; }

    std::uint32_t* _pixels = nullptr;
    int _width = 0, _height = 0, _pitch = 0;
    std::uint32_t _clear = 0xFF000000u;
    bool _clearPending = false;
    bool _culling = true;
    std::vector<Draw> _draws;
    std::vector<std::uint32_t> _binStart, _bins, _cursor; // per tile, the draws touching it, in order
    std::vector<TileJob> _jobs;
    int _helperCount = DefaultHelpers();
    std::unique_ptr<Helpers> _helpers;
    static int DefaultHelpers();
    // Per tile: the hash of this frame's visible draws so far, the last frame's, and whether this
    // frame changed it.
    std::vector<std::uint64_t> _tileHash, _lastHash;
    std::vector<char> _changed;
    bool _lastValid = false; // the frame holds the pixels that _lastHash describes
    bool _flushed = false;   // this frame was painted in parts (before an image changed)
    const std::uint32_t* _lastPixels = nullptr;
    int _lastWidth = 0, _lastHeight = 0, _lastPitch = 0;
    std::vector<PixelRect> _damage;
    double _painted = 0;
};

} // namespace Tinderbrisk::Prototype
