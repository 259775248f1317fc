// What this provides, lacks and depends on: see SoftwareRenderer.h.
#include "Prototype/Platform/SoftwareRenderer.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace Tinderbrisk::Prototype {
namespace {

Rgba8 ToRgba8(const Color& c) { return {ColorByte(c.R), ColorByte(c.G), ColorByte(c.B), ColorByte(c.A)}; }

} // namespace

SoftwareRenderer::SoftwareRenderer(FrameBuffer& buffer, TextSource& text) : _buffer(buffer), _text(text) {}

SoftwareRenderer::~SoftwareRenderer() = default;

// --- the frame ---

void SoftwareRenderer::StartFrame() {
    // The count also dates the cached texts: Rasterized stamps an entry with it, and Present drops
    // entries by their distance from it.
    ++_frame;
    TakePixels();
}

bool SoftwareRenderer::TakePixels() {
    bool replaced = false;
    _pixels = _buffer.Acquire(replaced);
    // Other pixels (or none) hold none of the last frame: the next one is painted whole.
    if (replaced || _pixels.Data == nullptr) _canvas.Invalidate();
    return _pixels.Data != nullptr;
}

bool SoftwareRenderer::OutputSize(int& width, int& height) const {
    if (_pixels.Data == nullptr) return false;
    width = _pixels.Width;
    height = _pixels.Height;
    return true;
}

// Without a frame buffer the canvas still gets a Begin, with null pixels, so later draws are
// dropped and callers need no check of their own.
void SoftwareRenderer::BeginRepaint() {
    if (_pixels.Data) _canvas.Begin(_pixels.Data, _pixels.Width, _pixels.Height, _pixels.Pitch, Rgba8{0, 0, 0, 255});
    else _canvas.Begin(nullptr, 0, 0, 0, {});
}

void SoftwareRenderer::EndRepaint() { _canvas.End(); }

bool SoftwareRenderer::ReadPixels(int width, int height, std::uint8_t* rgb, int pitch) {
    // The size must match the frame exactly; nothing is scaled or cropped, and on false rgb is
    // left untouched.
    if (_pixels.Data == nullptr || _pixels.Width != width || _pixels.Height != height) return false;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* row = _pixels.Data + static_cast<std::ptrdiff_t>(y) * _pixels.Pitch;
        // The two pitches differ in unit: the frame's counts pixels, the caller's counts bytes.
        std::uint8_t* out = rgb + static_cast<std::ptrdiff_t>(y) * pitch;
        for (int x = 0; x < width; ++x) {
            // Red sits in bits 16 to 23, so 0xFF102030 is written as the bytes 0x10, 0x20, 0x30;
            // the top byte is dropped.
            out[3 * x] = static_cast<std::uint8_t>(row[x] >> 16);
            out[3 * x + 1] = static_cast<std::uint8_t>(row[x] >> 8);
            out[3 * x + 2] = static_cast<std::uint8_t>(row[x]);
        }
    }
    return true;
}

void SoftwareRenderer::Present() {
    // Only the parts of the frame that changed are shown; nothing when nothing did.
    const auto& damage = _canvas.Damage();
    // Damage is set by End, so EndRepaint has to come before this.
    if (_pixels.Data && !damage.empty() && !_buffer.Show(damage)) _canvas.Invalidate(); // shown whole next time
    if (_frame % TextCacheSweepFrames != 0) return;
    for (auto it = _texts.begin(); it != _texts.end();) {
        // Texts drawn in this frame have a distance of 0 and stay. Since the sweep runs only every
        // TextCacheSweepFrames frames, an entry can outlive TextCacheKeepFrames for a while.
        if (_frame - it->second.LastUsed > TextCacheKeepFrames) it = _texts.erase(it);
        else ++it;
    }
}

// --- textures ---

TextureId SoftwareRenderer::CreateTexture(int width, int height) {
    if (!ValidTextureSize(width, height)) return 0;
    Texture t;
    t.Width = width;
    t.Height = height;
    t.Image.Assign(width, height, {}); // transparent
    TextureId id = _nextTexture++;
    _textures[id] = std::move(t);
    return id;
}

void SoftwareRenderer::UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) {
    auto it = _textures.find(tex);
    if (it == _textures.end()) return;
    Texture& t = it->second;
    // Checked before the flush, so a wrong size costs nothing and changes nothing. A 2 by 3
    // texture needs 24 bytes.
    if (rgba.size() != static_cast<std::size_t>(t.Width) * 4 * t.Height) return;
    BeforeImageChange();
    t.Image.Assign(t.Width, t.Height, rgba);
}

void SoftwareRenderer::DestroyTexture(TextureId tex) {
    auto it = _textures.find(tex);
    if (it == _textures.end()) return;
    // Queued draws point at the image inside this entry, so they must be painted before it is
    // erased.
    BeforeImageChange();
    _textures.erase(it);
}

Vec2 SoftwareRenderer::TextureSize(TextureId tex) const {
    auto it = _textures.find(tex);
    if (it == _textures.end()) return {};
    return {static_cast<float>(it->second.Width), static_cast<float>(it->second.Height)};
}

void SoftwareRenderer::BeforeImageChange() {
    // Flushes only when something is queued, because a flush gives up the reuse of unchanged tiles
    // for this frame.
    if (_canvas.Pending()) _canvas.Flush();
}

// --- drawing ---

void SoftwareRenderer::DrawQuad(const DrawCore::QuadDraw& q, bool white) {
    auto it = _textures.find(q.Texture);
    if (it == _textures.end()) return;
    const Rgba8 c = ToRgba8(q.Color);
    if (c.A == 0) return;
    const Texture& t = it->second;
    // The texel itself is not read: the caller's flag vouches that it is white, which makes the
    // plain colour equal to the multiplied image.
    if (white && t.Width == 1 && t.Height == 1) {
        _canvas.Fill(q.Dest, c);
        return;
    }
    // Our uv has v upward from the bottom; the image's rows run downward.
    const float w = static_cast<float>(t.Width), h = static_cast<float>(t.Height);
    // The top edge in v becomes the first row. With h = 100, Y = 0.5 and Height = 0.25, YMax is
    // 0.75, so the part starts at row 25 and is 25 rows high.
    Rect texels{q.Uv.X * w, (1 - q.Uv.YMax()) * h, q.Uv.Width * w, q.Uv.Height * h};
    _canvas.DrawImage(t.Image, q.Dest, texels, c);
}

void SoftwareRenderer::DrawText(const DrawCore::TextDraw& t) {
    const Rgba8 c = ToRgba8(t.Color);
    if (c.A == 0 || t.Text.empty()) return;
    // Rounded to whole pixels and at least 1, so nearly equal sizes share a cache entry: 13.6 and
    // 14.2 both use 14.
    const int size = std::max(1, static_cast<int>(std::lround(t.PixelSize)));
    const CachedText* cached = Rasterized(t.Text, size, t.Bold);
    if (!cached) return;
    // Whole pixels keep glyphs crisp; the clip cuts the visible part.
    constexpr int Far = std::numeric_limits<int>::max();
    PixelRect clip{-Far, -Far, Far, Far};
    // The mask stays anchored at Full while only the clip follows Dest, so cropping a text never
    // shifts its glyphs.
    if (t.Dest != t.Full) clip = {ToPixel(t.Dest.X), ToPixel(t.Dest.Y), ToPixel(t.Dest.XMax()), ToPixel(t.Dest.YMax())};
    _canvas.DrawMask(cached->Mask, ToPixel(t.Full.X), ToPixel(t.Full.Y), clip, c);
}

const SoftwareRenderer::CachedText* SoftwareRenderer::Rasterized(std::string_view text, int size, bool bold) {
    const std::string& key = _key(text, size, bold);
    auto it = _texts.find(key);
    if (it == _texts.end()) {
        std::optional<TextCoverage> coverage = _text.Rasterize(text, size, bold);
        // A failure is not cached, so the next draw of this text tries again.
        if (!coverage) return nullptr;
        ++_rasterizations;
        CachedText c;
        // A text without coverage is cached with an empty mask, which saves rasterising it again.
        if (coverage->Width > 0 && coverage->Height > 0 && !coverage->Alpha.empty())
            c.Mask.Assign(coverage->Width, coverage->Height, std::move(coverage->Alpha));
        it = _texts.emplace(key, std::move(c)).first;
    }
    it->second.LastUsed = _frame;
    // The canvas keeps a pointer to this mask until it paints, so adding further texts must not
    // move existing entries.
    return &it->second;
}

} // namespace Tinderbrisk::Prototype
