// The built-in software renderer on its own, with no SDL: a frame buffer in memory and fonts that
// draw every run as a solid block. Textures, solid and textured quads, text colour and cache, what
// is shown, reading the frame back.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Prototype/Platform/SoftwareRenderer.h"

namespace Tinderbrisk::Prototype {
namespace {

// Four tiles side by side.
constexpr int W = 4 * SoftwareCanvas::TileSize, H = 32;

struct MemoryBuffer : FrameBuffer {
    std::vector<std::uint32_t> Data = std::vector<std::uint32_t>(W * H, 0x00ABCDEFu);
    int Acquired = 0;
    std::vector<std::vector<PixelRect>> Shown;
    Pixels Acquire(bool& replaced) override {
        replaced = Acquired++ == 0;
        return {Data.data(), W, H, W};
    }
    bool Show(std::span<const PixelRect> damage) override {
        Shown.emplace_back(damage.begin(), damage.end());
        return true;
    }
};

// Each code point is a block of pixelSize / 2 by pixelSize pixels.
struct BlockText : TextSource {
    int Rasterized = 0;
    float MeasureRun(std::string_view utf8, float pixelSize, bool) override { return utf8.size() * pixelSize / 2; }
    float LineHeight(float pixelSize, bool) override { return pixelSize; }
    std::optional<TextCoverage> Rasterize(std::string_view utf8, int pixelSize, bool) override {
        ++Rasterized;
        TextCoverage c{static_cast<int>(utf8.size()) * pixelSize / 2, pixelSize, {}};
        c.Alpha.assign(static_cast<std::size_t>(c.Width) * c.Height, 255);
        return c;
    }
};

struct Rgb {
    int R, G, B;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

class SoftwareRendererTest : public ::testing::Test {
protected:
    MemoryBuffer buffer;
    BlockText text;
    SoftwareRenderer renderer{buffer, text};
    std::vector<std::uint8_t> rgb = std::vector<std::uint8_t>(W * H * 3);

    // One frame: the draws, then the frame read back as RGB.
    template <class Draw>
    void Frame(Draw draw) {
        renderer.StartFrame();
        renderer.BeginRepaint();
        draw();
        renderer.EndRepaint();
        ASSERT_TRUE(renderer.ReadPixels(W, H, rgb.data(), W * 3));
        renderer.Present();
    }
    Rgb At(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * W + x) * 3;
        return {rgb[i], rgb[i + 1], rgb[i + 2]};
    }
    static DrawCore::QuadDraw Quad(TextureId tex, Rect r, Color c = Color::White()) {
        return {tex, c, r, r, {0, 0, 1, 1}};
    }
};

TEST_F(SoftwareRendererTest, DrawsQuadsAndTextIntoTheBuffersPixels) {
    const TextureId white = renderer.CreateTexture(1, 1);
    const std::uint8_t one[4] = {255, 255, 255, 255};
    renderer.UpdateTexture(white, one);
    const TextureId tex = renderer.CreateTexture(2, 2);
    // Rows bottom first: red, green at the bottom; blue, white on top.
    const std::uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    renderer.UpdateTexture(tex, px);
    int x = 0, y = 0;
    Frame([&] {
        renderer.DrawQuad(Quad(white, {0, 0, W, H}, {0, 0, 0.4f, 1}), true);
        renderer.DrawQuad(Quad(tex, {2, 2, 8, 8}), false);
        renderer.DrawText({"ab", 8, false, {1, 0.5f, 0, 1}, {20, 4, 8, 8}, {20, 4, 8, 8}, {0, 0, 1, 1}});
    });
    EXPECT_TRUE(renderer.OutputSize(x, y));
    EXPECT_EQ(x, W);
    EXPECT_EQ(y, H);
    EXPECT_EQ(At(40, 20), (Rgb{0, 0, 102}));      // the background
    EXPECT_EQ(At(3, 3), (Rgb{0, 0, 255}));        // top left texel: blue
    EXPECT_EQ(At(8, 8), (Rgb{0, 255, 0}));        // bottom right: green
    EXPECT_EQ(At(21, 5), (Rgb{255, 128, 0}));     // the text in its colour
    EXPECT_EQ(At(29, 5), (Rgb{0, 0, 102}));       // two code points of 4 pixels: nothing beyond
    EXPECT_EQ(buffer.Data[0] & 0xFFFFFFu, 0x66u); // painted where the platform looks
    ASSERT_EQ(buffer.Shown.size(), 1u);           // the first frame is shown whole
    int area = 0;
    for (const PixelRect& r : buffer.Shown[0]) area += (r.X1 - r.X0) * (r.Y1 - r.Y0);
    EXPECT_EQ(area, W * H);
    EXPECT_EQ(renderer.TextRasterizations(), 1u);
}

TEST_F(SoftwareRendererTest, AnUnchangedFrameIsNeitherRasterisedNorShownAgain) {
    const TextureId white = renderer.CreateTexture(1, 1);
    const std::uint8_t one[4] = {255, 255, 255, 255};
    renderer.UpdateTexture(white, one);
    std::string label = "hi";
    auto draw = [&] {
        renderer.DrawQuad(Quad(white, {0, 0, W, H}, {0.2f, 0.2f, 0.2f, 1}), true);
        renderer.DrawText({label, 8, false, Color::White(), {4, 4, 8, 8}, {4, 4, 8, 8}, {0, 0, 1, 1}});
    };
    Frame(draw);
    Frame(draw);
    EXPECT_EQ(buffer.Shown.size(), 1u);
    EXPECT_EQ(text.Rasterized, 1);
    label = "ho";
    Frame(draw);
    EXPECT_EQ(text.Rasterized, 2);
    ASSERT_EQ(buffer.Shown.size(), 2u);
    int area = 0;
    for (const PixelRect& r : buffer.Shown[1]) area += (r.X1 - r.X0) * (r.Y1 - r.Y0);
    EXPECT_GT(area, 0);
    EXPECT_EQ(area, SoftwareCanvas::TileSize * H); // only the tile under the text
    renderer.Invalidate();
    Frame(draw);
    ASSERT_EQ(buffer.Shown.size(), 3u); // shown whole again
}

TEST_F(SoftwareRendererTest, TexturesKeepTheirSizeAndRefuseWrongOnes) {
    EXPECT_EQ(renderer.CreateTexture(0, 4), 0);
    EXPECT_EQ(renderer.CreateTexture(4, Renderer::MaxTextureSide + 1), 0);
    const TextureId tex = renderer.CreateTexture(3, 2);
    ASSERT_NE(tex, 0);
    EXPECT_EQ(renderer.TextureSize(tex), (Vec2{3, 2}));
    const std::uint8_t red[4] = {255, 0, 0, 255};
    renderer.UpdateTexture(tex, red); // wrong size: ignored, the texture stays transparent
    Frame([&] { renderer.DrawQuad(Quad(tex, {0, 0, W, H}), false); });
    EXPECT_EQ(At(10, 10), (Rgb{0, 0, 0}));
    renderer.DestroyTexture(tex);
    EXPECT_FALSE(renderer.TextureExists(tex));
    EXPECT_EQ(renderer.TextureSize(tex), (Vec2{0, 0}));
}

} // namespace
} // namespace Tinderbrisk::Prototype
