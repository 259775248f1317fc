// The built-in software renderer: draws frames on the CPU with SoftwareCanvas.
//
// Provides: RGBA textures as premultiplied images, solid rectangles, nearest-sampled textured
// quads and text coverage masks, blended "over" into 32-bit XRGB pixels that a FrameBuffer lends
// it; only the tiles whose draws changed are painted and shown. Texts are rasterised once per
// (text, pixel size, weight) by a TextSource and cached; colour is applied when drawing.
// Lacks: rotation and filtering other than nearest; any GPU.
// Depends on: SoftwareCanvas, Renderer.h; no SDL (a platform supplies the pixels and the fonts).
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <unordered_map>

#include "Prototype/Platform/Renderer.h"
#include "Prototype/Platform/SoftwareCanvas.h"

namespace Tinderbrisk::Prototype {

// The pixels a platform lends the software renderer for a frame, and the way it shows them.
class FrameBuffer {
public:
    struct Pixels {
        std::uint32_t* Data = nullptr; // XRGB8888 (or ARGB8888), rows top to bottom
        int Width = 0, Height = 0;
        int Pitch = 0; // in pixels
    };
    virtual ~FrameBuffer() = default;
    // The pixels of the coming frame (no Data when there are none); replaced is set when they do
    // not hold the last frame (a new window surface after a resize).
    virtual Pixels Acquire(bool& replaced) = 0;
    // Shows these parts of the frame; false when they could not be shown.
    virtual bool Show(std::span<const PixelRect> damage) = 0;
};

class SoftwareRenderer final : public Renderer {
public:
    // Both stay the caller's and must outlive the renderer.
    SoftwareRenderer(FrameBuffer& buffer, TextSource& text);
    ~SoftwareRenderer() override;

    // Takes the frame buffer's pixels, as StartFrame does without starting a frame; false when
    // there are none.
    bool TakePixels();

    std::string Name() const override { return "software"; }
    void StartFrame() override;
    bool OutputSize(int& width, int& height) const override;
    void BeginRepaint() override;
    void EndRepaint() override;
    bool ReadPixels(int width, int height, std::uint8_t* rgb, int pitch) override;
    void Present() override;
    void Invalidate() override { _canvas.Invalidate(); }

    TextureId CreateTexture(int width, int height) override;
    void UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) override;
    void DestroyTexture(TextureId tex) override;
    bool TextureExists(TextureId tex) const override { return _textures.contains(tex); }
    Vec2 TextureSize(TextureId tex) const override;

    void DrawQuad(const DrawCore::QuadDraw& q, bool white) override;
    void DrawText(const DrawCore::TextDraw& t) override;

    std::uint64_t TextRasterizations() const override { return _rasterizations; }
    std::size_t CachedTexts() const override { return _texts.size(); }
    double PaintedScreens() const override { return _canvas.PaintedFrames(); }
    double PresentedScreens() const override { return _canvas.DamagedFrames(); }

private:
    struct Texture {
        SoftwareCanvas::Image Image;
        int Width = 0, Height = 0;
    };
    struct CachedText {
        SoftwareCanvas::Mask Mask;
        std::uint64_t LastUsed = 0;
    };
    const CachedText* Rasterized(std::string_view text, int size, bool bold);
    // The canvas reads images and masks when it paints, so queued draws are painted before one
    // of them changes or goes.
    void BeforeImageChange();

    FrameBuffer& _buffer;
    TextSource& _text;
    SoftwareCanvas _canvas;
    FrameBuffer::Pixels _pixels;
    std::map<TextureId, Texture> _textures;
    TextureId _nextTexture = 1;
    std::unordered_map<std::string, CachedText> _texts;
    TextKey _key;
    std::uint64_t _rasterizations = 0;
    std::uint64_t _frame = 0;
};

} // namespace Tinderbrisk::Prototype
