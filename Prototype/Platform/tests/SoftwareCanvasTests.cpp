// The software renderer: which pixels a rectangle covers, blending, image sampling, text masks,
// and that tiling, hiding covered draws and keeping unchanged tiles never change the picture.
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "Prototype/Platform/SoftwareCanvas.h"

namespace Tinderbrisk::Prototype {
namespace {

using Image = SoftwareCanvas::Image;
using Mask = SoftwareCanvas::Mask;

// Pixels start as 0x12345678 rather than zero, so a pixel the canvas failed to paint does not pass
// for black. At drops the top byte, so checks through it compare colour alone, and it does no
// bounds check.
struct Frame {
    int Width, Height;
    std::vector<std::uint32_t> Pixels;
    Frame(int w, int h) : Width(w), Height(h), Pixels(static_cast<std::size_t>(w) * h, 0x12345678u) {}
    std::uint32_t At(int x, int y) const { return Pixels[static_cast<std::size_t>(y) * Width + x] & 0xFFFFFFu; }
};

// Puts red in bits 16 to 23, as Frame::At returns it. Arguments must lie in 0..255: nothing is
// clamped, so a larger value would spill into the neighbouring channel.
std::uint32_t Rgb(int r, int g, int b) { return (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | std::uint32_t(b); }

int Channel(std::uint32_t c, int shift) { return static_cast<int>((c >> shift) & 0xFF); }

// Straight-alpha "over", as SDL_BLENDMODE_BLEND does it.
int Blend(double src, double alpha, double dst) {
    // Rounds to the nearest integer. Example: source 0 at alpha 77/255 over 200 leaves 200 *
    // 178/255 = 139.6, so 140.
    return static_cast<int>(std::lround(src * alpha + dst * (1 - alpha)));
}

// Compares channel by channel because one tolerance cannot serve the packed number: red off by one
// is already a difference of 65536.
void ExpectNear(std::uint32_t actual, std::uint32_t expected, int tolerance) {
    for (int shift : {16, 8, 0})
        EXPECT_NEAR(Channel(actual, shift), Channel(expected, shift), tolerance)
            << std::hex << "actual " << actual << " expected " << expected;
}

// Uses EXPECT rather than ASSERT because a fatal assertion needs a function returning void. After
// a refusal the test is marked failed but carries on with the returned image.
Image MakeImage(int w, int h, const std::vector<std::uint8_t>& rgbaBottomUp) {
    Image img;
    EXPECT_TRUE(img.Assign(w, h, rgbaBottomUp));
    return img;
}

TEST(SoftwareCanvas, RectanglesCoverThePixelsWhoseCentresLieInside) {
    struct Case {
        Rect R;
        // The expected pixels are half open: X1 and Y1 are the first column and row outside.
        int X0, Y0, X1, Y1;
    };
    // Pixel x has its centre at x + 0.5. In the third case x runs from 2.4 to 3.6 and holds the
    // centres 2.5 and 3.5, giving columns 2 and 3, while y runs from 3.6 to 5 and holds just 4.5,
    // giving row 4. In the fifth case the right edge falls on 2.5: a centre on the right or bottom
    // edge is outside, so column 1 is the last one.
    const Case cases[] = {
        {{2, 3, 4, 2}, 2, 3, 6, 5},       // whole pixels
        {{2.5f, 3.5f, 1, 1}, 2, 3, 3, 4}, // a centre on the left/top edge belongs to the rectangle
        {{2.4f, 3.6f, 1.2f, 1.4f}, 2, 4, 4, 5},
        {{2.6f, 3, 0.8f, 1}, 3, 3, 3, 4},   // between two centres: nothing
        {{-5, -5, 7.5f, 6.5f}, 0, 0, 2, 1}, // cut at the frame
        {{6, 6, 100, 100}, 6, 6, 8, 8},
        {{NAN, 2, 3, 3}, 0, 0, 0, 0}, // nothing for a broken position
        {{1, 1, INFINITY, 2}, 1, 1, 8, 3},
    };
    for (const Case& c : cases) {
        Frame f(8, 8);
        SoftwareCanvas canvas;
        canvas.Begin(f.Pixels.data(), 8, 8, 8, {0, 0, 0, 255});
        canvas.Fill(c.R, {255, 255, 255, 255});
        // Painting can be put off until Flush or End, so the pixels may be read only after this
        // call.
        canvas.End();
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // An empty range such as X0 == X1 makes this false everywhere, so the "nothing"
                // cases expect a frame holding just the clear colour.
                bool inside = x >= c.X0 && x < c.X1 && y >= c.Y0 && y < c.Y1;
                EXPECT_EQ(f.At(x, y), inside ? Rgb(255, 255, 255) : Rgb(0, 0, 0))
                    << "rect " << c.R.X << "," << c.R.Y << " " << c.R.Width << "x" << c.R.Height << " pixel " << x
                    << "," << y;
            }
    }
}

// The draws start one column further right each time, so column 0 shows the base alone and each
// column after it has one more draw on top.
TEST(SoftwareCanvas, TranslucentDrawsBlendOverWhatIsBelow) {
    Frame f(4, 1);
    SoftwareCanvas canvas;
    canvas.Begin(f.Pixels.data(), 4, 1, 4, {10, 20, 30, 255});
    canvas.Fill({0, 0, 4, 1}, {200, 100, 50, 255});
    canvas.Fill({1, 0, 3, 1}, {0, 255, 128, 77});
    canvas.Fill({2, 0, 2, 1}, {255, 255, 255, 1});
    canvas.Fill({3, 0, 1, 1}, {255, 0, 0, 0}); // fully transparent: nothing
    canvas.End();
    EXPECT_EQ(f.At(0, 0), Rgb(200, 100, 50));
    const double a = 77 / 255.0;
    // Works out to 140, 147, 74.
    const std::uint32_t once = Rgb(Blend(0, a, 200), Blend(255, a, 100), Blend(128, a, 50));
    ExpectNear(f.At(1, 0), once, 1);
    const double b = 1 / 255.0;
    // Blends onto the already rounded result, since the frame stores whole bytes between draws.
    // Alpha 1 moves 140, 147, 74 only to 140, 147, 75, so a faint draw must still count.
    const std::uint32_t twice =
        Rgb(Blend(255, b, Channel(once, 16)), Blend(255, b, Channel(once, 8)), Blend(255, b, Channel(once, 0)));
    ExpectNear(f.At(2, 0), twice, 1);
    // Exact on purpose: a draw with alpha 0 may not shift a channel even by a rounding step.
    EXPECT_EQ(f.At(3, 0), f.At(2, 0));
}

TEST(SoftwareCanvas, ImagesAreSampledNearestWithTheirFirstRowAtTheBottom) {
    // 2 x 2, given bottom row first: red green / blue white on top.
    const Image img = MakeImage(2, 2, {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255});
    EXPECT_TRUE(img.Opaque);
    Frame f(8, 8);
    SoftwareCanvas canvas;
    canvas.Begin(f.Pixels.data(), 8, 8, 8, {0, 0, 0, 255});
    // Each texel becomes a block of 2 x 2 pixels, with blue and white in the upper half.
    canvas.DrawImage(img, {0, 0, 4, 4}, {0, 0, 2, 2}, {255, 255, 255, 255});
    // The texel rectangle counts from the top left of the picture although the bytes come bottom
    // row first, so 1,1 is the lower right texel.
    canvas.DrawImage(img, {4, 0, 4, 2}, {1, 1, 1, 1}, {255, 255, 255, 255});  // only the green texel
    // A negative width starts at the right edge, 2, and walks left, so white comes first in the
    // upper row and green first in the lower.
    canvas.DrawImage(img, {0, 4, 8, 4}, {2, 0, -2, 2}, {255, 255, 255, 255}); // mirrored
    canvas.End();
    EXPECT_EQ(f.At(0, 0), Rgb(0, 0, 255));
    EXPECT_EQ(f.At(3, 1), Rgb(255, 255, 255));
    EXPECT_EQ(f.At(1, 2), Rgb(255, 0, 0));
    EXPECT_EQ(f.At(3, 3), Rgb(0, 255, 0));
    for (int x = 4; x < 8; ++x) EXPECT_EQ(f.At(x, 1), Rgb(0, 255, 0));
    EXPECT_EQ(f.At(4, 2), Rgb(0, 0, 0)); // below the second draw: only the clear
    EXPECT_EQ(f.At(0, 4), Rgb(255, 255, 255));
    EXPECT_EQ(f.At(7, 4), Rgb(0, 0, 255));
    EXPECT_EQ(f.At(0, 7), Rgb(0, 255, 0));
}

TEST(SoftwareCanvas, ImageTexelsAreMultipliedByTheColourAndBlendedByTheirAlpha) {
    // One opaque orange texel and one half-transparent cyan one.
    const Image img = MakeImage(2, 1, {255, 128, 0, 255, 0, 255, 255, 128});
    EXPECT_FALSE(img.Opaque);
    for (Rgba8 c :
         {Rgba8{255, 255, 255, 255}, Rgba8{255, 255, 255, 100}, Rgba8{50, 200, 100, 255}, Rgba8{50, 200, 100, 160}}) {
        Frame f(2, 1);
        SoftwareCanvas canvas;
        canvas.Begin(f.Pixels.data(), 2, 1, 2, {40, 80, 120, 255});
        canvas.DrawImage(img, {0, 0, 2, 1}, {0, 0, 2, 1}, c);
        canvas.End();
        const int texels[2][4] = {{255, 128, 0, 255}, {0, 255, 255, 128}};
        const int below[3] = {40, 80, 120};
        for (int x = 0; x < 2; ++x) {
            // Texel alpha and colour alpha multiply. For the cyan texel with colour 50, 200, 100,
            // 160 that gives 128/255 * 160/255 = 0.315, and green becomes 200 * 0.315 + 80 * 0.685
            // = 118.
            const double alpha = texels[x][3] / 255.0 * c.A / 255.0;
            const int mod[3] = {c.R, c.G, c.B};
            int expected[3];
            for (int k = 0; k < 3; ++k) expected[k] = Blend(texels[x][k] * mod[k] / 255.0, alpha, below[k]);
            // A tolerance of 2 leaves room for rounding in the colour product, the alpha product
            // and the blend.
            ExpectNear(f.At(x, 0), Rgb(expected[0], expected[1], expected[2]), 2);
        }
    }
}

// Mask rows are given top row first, unlike image rows. The clip holds edges, left, top, right and
// bottom, not a size.
TEST(SoftwareCanvas, MasksBlendTheirColourByCoverageInsideTheClip) {
    Mask m;
    ASSERT_TRUE(m.Assign(3, 2, {0, 128, 255, 255, 64, 0}));
    Frame f(6, 4);
    SoftwareCanvas canvas;
    canvas.Begin(f.Pixels.data(), 6, 4, 6, {0, 0, 100, 255});
    canvas.DrawMask(m, 1, 1, {0, 0, 6, 4}, {255, 200, 0, 255});
    canvas.DrawMask(m, 3, 2, {4, 0, 6, 3}, {255, 255, 255, 255});  // clipped to x 4..5, y 0..2
    canvas.DrawMask(m, -2, 0, {0, 0, 6, 4}, {255, 255, 255, 255}); // only its last column is inside
    canvas.End();
    EXPECT_EQ(f.At(1, 1), Rgb(0, 0, 100));
    ExpectNear(f.At(2, 1), Rgb(Blend(255, 128 / 255.0, 0), Blend(200, 128 / 255.0, 0), Blend(0, 128 / 255.0, 100)), 1);
    EXPECT_EQ(f.At(3, 1), Rgb(255, 200, 0));
    EXPECT_EQ(f.At(1, 2), Rgb(255, 200, 0));
    // Coverage 64 is about a quarter: 64, 50, 75.
    ExpectNear(f.At(2, 2), Rgb(Blend(255, 64 / 255.0, 0), Blend(200, 64 / 255.0, 0), Blend(0, 64 / 255.0, 100)), 1);
    EXPECT_EQ(f.At(3, 2), Rgb(0, 0, 100)); // the second mask's first texel there is empty
    ExpectNear(f.At(4, 2), Rgb(Blend(255, 128 / 255.0, 0), Blend(255, 128 / 255.0, 0), Blend(255, 128 / 255.0, 100)),
               1);
    EXPECT_EQ(f.At(5, 2), Rgb(255, 255, 255));
    EXPECT_EQ(f.At(4, 3), Rgb(0, 0, 100));     // below the clip
    EXPECT_EQ(f.At(0, 0), Rgb(255, 255, 255)); // the third mask's top-right texel
    EXPECT_EQ(f.At(0, 1), Rgb(0, 0, 100));     // and the empty one below it
    EXPECT_EQ(f.At(1, 0), Rgb(0, 0, 100));
}

// Random draws of every kind, across tile borders and the frame's edges.
struct Scene {
    // A fixed seed makes each Scene start the same sequence, so a failing round can be repeated
    // with the same standard library. The float distribution may give other values with another
    // library.
    std::mt19937 Rng{7};
    // Solid has alpha 255 throughout and may hide what lies below; Glass has random alpha, so
    // draws under it must survive.
    Image Solid, Glass;
    Mask Text;
    // Kind is 0 for a fill, 1 for Solid, 2 for Glass and 3 for the text mask. Texels matters to
    // kind 1 alone, and the mask takes just the position from R.
    struct Op {
        int Kind = 0;
        Rect R, Texels;
        Rgba8 Color;
    };
    // Kept between frames by the repaint test, which changes single entries; the tiling test makes
    // its draws on the fly and leaves this empty.
    std::vector<Op> Ops;

    float Uniform(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(Rng); }
    std::uint8_t Byte() { return static_cast<std::uint8_t>(Rng() & 0xFF); }
    void NewGlass() {
        std::vector<std::uint8_t> bytes(3 * 3 * 4);
        for (auto& b : bytes) b = Byte();
        Glass = MakeImage(3, 3, bytes);
    }
    Scene() {
        std::vector<std::uint8_t> opaque(4 * 5 * 4);
        // Every fourth byte is alpha.
        for (std::size_t i = 0; i < opaque.size(); ++i) opaque[i] = i % 4 == 3 ? 255 : Byte();
        Solid = MakeImage(4, 5, opaque);
        NewGlass();
        std::vector<std::uint8_t> coverage;
        // A third of the coverage is zero, so the mask has holes through which lower draws must
        // stay visible.
        for (int i = 0; i < 37 * 19; ++i) coverage.push_back(i % 3 == 0 ? 0 : Byte());
        EXPECT_TRUE(Text.Assign(37, 19, coverage));
    }
    // Draws from Rng on each call, so the number and order of calls decide all later scenes.
    // Braced lists are evaluated left to right, which keeps that order fixed.
    Op RandomOp(int w, int h) {
        Op op;
        op.Kind = static_cast<int>(Rng() % 4);
        op.R = {Uniform(-40, static_cast<float>(w)), Uniform(-40, static_cast<float>(h)), Uniform(0, 160),
                Uniform(0, 120)};
        // About half of the draws get full alpha, so there are enough opaque ones to cover others.
        op.Color = {Byte(), Byte(), Byte(), Rng() % 2 ? std::uint8_t{255} : Byte()};
        // The area may reach past the 4 x 5 image, for example from 2 to 6 across, so sampling
        // beyond its edge is compared too.
        op.Texels = {Uniform(0, 2), Uniform(0, 2), Uniform(1, 4), Uniform(1, 5)};
        return op;
    }
    void Draw(SoftwareCanvas& c, const Op& op) const {
        switch (op.Kind) {
            case 0: c.Fill(op.R, op.Color); break;
            case 1: c.DrawImage(Solid, op.R, op.Texels, op.Color); break;
            case 2: c.DrawImage(Glass, op.R, {0, 0, 3, 3}, op.Color); break;
            default: {
                int x = static_cast<int>(op.R.X), y = static_cast<int>(op.R.Y);
                // The clip cuts 5 columns off the left of the 37 wide mask, 7 off the right and 2
                // rows off the top. The bottom limit lies below its 19 rows and cuts nothing.
                c.DrawMask(Text, x, y, {x + 5, y + 2, x + 30, y + 40}, op.Color);
            }
        }
    }
};

// Frame sizes that are not whole tiles: a small one painted alone, and one with enough tiles for
// helper threads to take part.
struct Size {
    int W, H, Helpers;
};
constexpr Size Sizes[] = {{200, 150, 0}, {520, 330, 3}};

// The tiled painting that skips hidden draws gives exactly the picture of painting every draw in order.
TEST(SoftwareCanvas, TilingAndHidingCoveredDrawsKeepThePicture) {
    for (const Size& size : Sizes) {
        const int w = size.W, h = size.H;
        Scene scene;
        for (int round = 0; round < 12; ++round) {
            Frame tiled(w, h), plain(w, h);
            SoftwareCanvas a, b;
            a.SetHelpers(size.Helpers);
            // This canvas is the reference: it skips no hidden draws.
            b.SetCulling(false);
            a.Begin(tiled.Pixels.data(), w, h, w, {9, 8, 7, 255});
            b.Begin(plain.Pixels.data(), w, h, w, {9, 8, 7, 255});
            for (int i = 0; i < 40; ++i) {
                // Made once and given to both canvases; a second RandomOp call would yield a
                // different draw.
                const Scene::Op op = scene.RandomOp(w, h);
                scene.Draw(a, op);
                scene.Draw(b, op);
                if (i == 25) { // a flush in the middle of a frame, as before a texture changes
                    a.Flush();
                    b.Flush();
                }
            }
            a.End();
            b.End();
            // Compares whole pixels, top byte included, with no tolerance.
            ASSERT_EQ(tiled.Pixels, plain.Pixels) << w << "x" << h << " round " << round;
        }
    }
}

// Frame after frame a few draws or an image change: the frame still equals a whole repaint, only
// changed tiles are painted, and every changed pixel is in the damage.
TEST(SoftwareCanvas, FramesRepaintAndShowOnlyWhatChanged) {
    for (const Size& size : Sizes) {
        const int w = size.W, h = size.H;
        Scene scene;
        for (int i = 0; i < 30; ++i) scene.Ops.push_back(scene.RandomOp(w, h));
        Frame kept(w, h), plain(w, h);
        SoftwareCanvas a, b;
        a.SetHelpers(size.Helpers);
        b.SetCulling(false);
        for (int frame = 0; frame < 40; ++frame) {
            // Cycles through five kinds of frame: nothing changed, one draw replaced, one colour
            // changed, new Glass texels, and a fifth that is invalidated every second time (frames
            // 4, 14, 24 and 34) and otherwise unchanged.
            const int change = frame % 5;
            if (change == 1) scene.Ops[scene.Rng() % scene.Ops.size()] = scene.RandomOp(w, h);
            if (change == 2) scene.Ops[scene.Rng() % scene.Ops.size()].Color.R ^= 1; // a colour one step off
            // No draw's arguments differ here, so comparing those alone would wrongly keep tiles
            // that show the old Glass.
            if (change == 3) scene.NewGlass();                                       // the same draws, other texels
            const bool invalidated = change == 4 && frame % 10 == 4;
            if (invalidated) a.Invalidate();
            // Copied before Begin, so that the damage can be checked against what really changed.
            const std::vector<std::uint32_t> before = kept.Pixels;
            a.Begin(kept.Pixels.data(), w, h, w, {9, 8, 7, 255});
            b.Begin(plain.Pixels.data(), w, h, w, {9, 8, 7, 255});
            for (const auto& op : scene.Ops) {
                scene.Draw(a, op);
                scene.Draw(b, op);
            }
            a.End();
            b.End();
            ASSERT_EQ(kept.Pixels, plain.Pixels) << w << "x" << h << " frame " << frame;
            if (frame == 0 || invalidated) {
                ASSERT_EQ(a.Damage().size(), 1u);
                EXPECT_DOUBLE_EQ(a.DamagedFrames(), 1.0);
                continue;
            }
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) {
                    const std::size_t i = static_cast<std::size_t>(y) * w + x;
                    // The check runs one way: each changed pixel must be in the damage, but the
                    // damage may also hold unchanged ones.
                    if (before[i] == kept.Pixels[i]) continue;
                    bool inside = false;
                    for (const PixelRect& r : a.Damage())
                        inside = inside || (x >= r.X0 && x < r.X1 && y >= r.Y0 && y < r.Y1);
                    ASSERT_TRUE(inside) << "frame " << frame << ": pixel " << x << "," << y
                                        << " changed outside the damage";
                }
            // Frame 0 also has change 0 but left the loop body at the continue above, so this sees
            // frames 5, 10 and so on.
            if (change == 0) { // nothing changed
                EXPECT_TRUE(a.Damage().empty()) << "frame " << frame;
                EXPECT_EQ(a.PaintedFrames(), 0) << "frame " << frame;
            } else {
                EXPECT_LT(a.DamagedFrames(), 1.0) << "frame " << frame;
            }
        }
        // Other pixels (a new window surface) are painted and shown whole.
        Frame other(w, h);
        // The canvas still has tiles kept for the earlier pixels, and the draws are the same as in
        // the last frame. Reusing those tiles would leave the start value in the new buffer.
        a.Begin(other.Pixels.data(), w, h, w, {9, 8, 7, 255});
        for (const auto& op : scene.Ops) scene.Draw(a, op);
        a.End();
        EXPECT_EQ(other.Pixels, plain.Pixels);
        EXPECT_DOUBLE_EQ(a.DamagedFrames(), 1.0);
    }
}

TEST(SoftwareCanvas, OnlyVisibleDrawsArePaintedAndNothingWithoutAFrame) {
    Frame f(256, 128);
    SoftwareCanvas canvas;
    canvas.Begin(f.Pixels.data(), 256, 128, 256, {0, 0, 0, 255});
    canvas.Fill({0, 0, 256, 128}, {255, 0, 0, 255});
    canvas.Fill({0, 0, 256, 128}, {0, 255, 0, 255});
    canvas.Fill({0, 0, 256, 128}, {0, 0, 255, 128});
    canvas.End();
    // Painted area is counted in whole frames: the opaque green fill and the translucent blue one
    // make 2.
    EXPECT_DOUBLE_EQ(canvas.PaintedFrames(), 2.0); // the red one is hidden
    ExpectNear(f.At(100, 100), Rgb(0, 127, 128), 1);

    std::vector<std::uint32_t> before = f.Pixels;
    // With no pixels to paint into, the fill is dropped rather than queued, and End may still be
    // called.
    canvas.Begin(nullptr, 256, 128, 256, {0, 0, 0, 255});
    canvas.Fill({0, 0, 256, 128}, {255, 255, 255, 255});
    EXPECT_FALSE(canvas.Pending());
    canvas.End();
    EXPECT_EQ(f.Pixels, before);
}

TEST(SoftwareCanvas, ImagesWithBrokenCoordinatesDrawNothing) {
    const Image img = MakeImage(1, 1, {10, 20, 30, 255});
    Frame f(8, 8);
    SoftwareCanvas canvas;
    canvas.Begin(f.Pixels.data(), 8, 8, 8, {0, 0, 0, 255});
    canvas.DrawImage(img, {0, 0, 4, 4}, {0, 0, NAN, 1}, {255, 255, 255, 255});
    canvas.DrawImage(img, {0, 0, 4, 4}, {NAN, 0, 1, 1}, {255, 255, 255, 255});
    // A valid draw after the broken ones shows that they do not spoil the rest of the frame. The
    // broken ones would have covered 0..3, so a stray pixel there is noticed.
    canvas.DrawImage(img, {1, 1, 2, 2}, {0, 0, 1, 1}, {255, 255, 255, 255});
    canvas.End();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(f.At(x, y), x >= 1 && x < 3 && y >= 1 && y < 3 ? Rgb(10, 20, 30) : Rgb(0, 0, 0));
}

TEST(SoftwareCanvas, ImagesOfTheWrongSizeAreRefused) {
    Image img;
    // A 2 x 2 image needs 2 * 2 * 4 = 16 bytes, one more than given.
    EXPECT_FALSE(img.Assign(2, 2, std::vector<std::uint8_t>(15)));
    EXPECT_FALSE(img.Assign(0, 2, {}));
    EXPECT_EQ(img.Width, 0);
    const std::vector<std::uint8_t> clear(16, 0);
    EXPECT_TRUE(img.Assign(2, 2, clear));
    // Opaque needs full alpha; texels that are wholly transparent are accepted as an image but do
    // not qualify.
    EXPECT_FALSE(img.Opaque);
}

} // namespace
} // namespace Tinderbrisk::Prototype
