// The GUI pass: scale and safe area, the text styles, key hints, colour tables and icons.
#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

struct GameFrame : GameFixture {};

TEST_F(GameFrame, InitializeAsksForSixtyFramesAndAWakeScreen) {
    EXPECT_EQ(P.TargetFrameRate(), 60);
    EXPECT_TRUE(P.KeepScreenOn());
}

// SafePixels counts y from the bottom of the screen and SafeUnits from the top, so the conversion
// flips y besides dividing by s = Height / 720. With 1080 pixels s is 1.5: {90, 30, 2220, 1000}
// leaves 1080 - 30 - 1000 = 50 pixels above it, hence y = 33.333, with x = 60 and a size of 1480
// by 666.667.
struct ScreenCase {
    int Width, Height;
    Rect SafePixels; // origin bottom-left
    Rect SafeUnits;
    float FrameWidth;
};

TEST_F(GameFrame, ScaleAndSafeAreaConvertToReferenceUnits) {
    const ScreenCase cases[] = {
        {1280, 720, {0, 0, 1280, 720}, {0, 0, 1280, 720}, 1280},
        {2400, 1080, {0, 0, 2400, 1080}, {0, 0, 1600, 720}, 1600},
        {2400, 1080, {0, 0, 2400, 1040}, {0, 26.667f, 1600, 693.333f}, 1600},
        {2400, 1080, {90, 30, 2220, 1000}, {60, 33.333f, 1480, 666.667f}, 1600},
    };
    for (const auto& c : cases) {
        P.SetScreen(c.Width, c.Height);
        P.SetSafeArea(c.SafePixels);
        EXPECT_RECT(Game().SafeRect(), c.SafeUnits);
        Repaint();
        // The first quad clears the whole frame: 720 units high and width / s wide.
        const DrawCommand& clear = P.Commands().front();
        const float s = static_cast<float>(c.Height) / 720;
        // Unclipped is in pixels, so the reference size is scaled back up: 1600 * 1.5 = 2400 wide
        // and 1080 high. The clear has to reach the screen's edges even when the safe area is
        // smaller.
        EXPECT_RECT(clear.Unclipped, (Rect{0, 0, c.FrameWidth * s, 720 * s}));
        EXPECT_TRUE(Near(clear.Color, {0.08f, 0.08f, 0.1f, 1}));
    }
}

TEST_F(GameFrame, ScreensAreLaidOutInTheSafeArea) {
    P.SetScreen(2400, 1080);
    P.SetSafeArea({0, 0, 2400, 1040}); // 40 pixels taken at the top
    Repaint();
    const DrawCommand* title = Label("TINDERBRISK");
    ASSERT_NE(title, nullptr);
    // (cx - 400, safe y + 30, 800, 60) with cx = 800, in pixels at s = 1.5; lifted by what the
    // column lacks of its 706 units in the 693.33 the safe area has, so that its last button stays
    // inside (it ran off the screen's bottom edge before).
    EXPECT_RECT(title->Screen, (Rect{600, (26.667f + 30 - (706 - 693.333f)) * 1.5f, 1200, 90}));
    const DrawCommand* replays = Label("Replays");
    ASSERT_NE(replays, nullptr);
    // The safe area touches the bottom edge here, so the limit is 8 units, or 12 pixels, above
    // 1080. The 0.1 allows for rounding.
    EXPECT_LE(replays->Screen.YMax(), 1080 - 8 * 1.5f + 0.1f);
}

TEST_F(GameFrame, TextStylesHaveTheirSizesWeightsAndColours) {
    Repaint();
    struct Case {
        const char* Name;
        float Size;
        bool Bold;
        TextAnchor Align;
        bool Wrap, Clip;
        Color Text;
    };
    const Color white{1, 1, 1, 1}, ink{0.08f, 0.08f, 0.1f, 1};
    const TextAnchor base = Gui::DefaultLabel().Alignment;
    const Case cases[] = {
        {"label", 20, false, base, true, false, white},
        {"small", 17, false, base, true, false, white},
        {"dim", 17, false, TextAnchor::MiddleCenter, true, false, {1, 1, 1, 0.35f}},
        {"center", 20, false, TextAnchor::MiddleCenter, true, false, white},
        {"title", 44, true, TextAnchor::MiddleCenter, true, false, white},
        {"tileName", 17, true, base, false, true, ink},
        {"tileStat", 14, false, base, true, true, ink},
        {"unitHp", 13, true, TextAnchor::LowerCenter, false, false, white},
    };
    for (const auto& c : cases) {
        const TextStyle& s = T::Style(Game(), c.Name);
        EXPECT_EQ(s.FontSize, c.Size) << c.Name;
        EXPECT_EQ(s.Bold, c.Bold) << c.Name;
        EXPECT_EQ(s.Alignment, c.Align) << c.Name;
        EXPECT_EQ(s.WordWrap, c.Wrap) << c.Name;
        EXPECT_EQ(s.Clip, c.Clip) << c.Name;
        EXPECT_TRUE(Near(s.TextColor, c.Text)) << c.Name;
    }
    EXPECT_TRUE(T::Style(Game(), "label").RichText);
    EXPECT_EQ(T::Style(Game(), "button").FontSize, 20);
    EXPECT_EQ(T::Style(Game(), "button").Background, Gui::DefaultButton().Background);
    EXPECT_EQ(T::Style(Game(), "hitNumber").FontSize, 20);
    EXPECT_TRUE(T::Style(Game(), "hitNumber").Bold);
    EXPECT_EQ(T::Style(Game(), "hitNumber").Alignment, TextAnchor::MiddleCenter);
}

TEST_F(GameFrame, MatchScreensWithoutAMatchDrawOnlyTheBackground) {
    // An online match between its start and its first state has no hero to draw around.
    for (Mode m : {Mode::Playing, Mode::Over}) {
        T::SetScreen(Game(), m);
        Frame();
        // The one command is the clear that the scale test finds at the front of the list; a
        // second would mean that something was drawn without a hero to draw around.
        EXPECT_EQ(P.Commands().size(), 1u);
    }
}

TEST_F(GameFrame, KeyHintsShowOnDesktopsOnly) {
    EXPECT_EQ(Game().Key("Drop", "G"), "Drop [G]");
    // The fixture starts as a desktop, so the check above needs no setup. Switching it off drops
    // the bracketed key together with the space before it.
    P.SetDesktop(false);
    EXPECT_EQ(Game().Key("Drop", "G"), "Drop");
}

TEST(GameColours, TablesFallBackOutsideTheirEnumerations) {
    EXPECT_EQ(PrototypeGame::TerrainColor(Terrain::Floor), (Color{0.36f, 0.40f, 0.34f, 1}));
    // Neither 99 nor, below, 9 stands in its table: an unknown terrain gets the floor colour and
    // an unknown line the Wildcard colour, so such a value can still be drawn.
    EXPECT_EQ(PrototypeGame::TerrainColor(static_cast<Terrain>(99)), PrototypeGame::TerrainColor(Terrain::Floor));
    EXPECT_EQ(PrototypeGame::TerrainColor(Terrain::High), (Color{0.62f, 0.58f, 0.42f, 1}));
    EXPECT_EQ(PrototypeGame::LineColor(ItemLine::Wildcard), (Color{0.78f, 0.62f, 1.00f, 1}));
    EXPECT_EQ(PrototypeGame::LineColor(static_cast<ItemLine>(9)), PrototypeGame::LineColor(ItemLine::Wildcard));
    EXPECT_EQ(PrototypeGame::LineColor(ItemLine::Blade), (Color{0.93f, 0.45f, 0.42f, 1}));
}

// Pixels are four bytes each, row by row from the bottom: (10, 11) starts at byte (11 * 12 + 10) *
// 4 = 568. Set means opaque white, so a single differing channel gives false. The index is not
// checked; the caller has to compare the buffer's size first.
bool PixelSet(const std::vector<std::uint8_t>& rgba, int xFromLeft, int yFromBottom) {
    const std::size_t i = static_cast<std::size_t>((yFromBottom * PixelIcons::Size + xFromLeft) * 4);
    return rgba[i] == 255 && rgba[i + 1] == 255 && rgba[i + 2] == 255 && rgba[i + 3] == 255;
}

TEST(GameIcons, BladeIconIsUploadedTopRowLast) {
    TestPlatform p;
    PixelIcons icons(p);
    const TextureId tex = icons.Get(ItemLine::Blade);
    EXPECT_EQ(p.TextureSize(tex), (Vec2{12, 12}));
    const auto px = p.TexturePixels(tex);
    ASSERT_EQ(px.size(), 12u * 12u * 4u);
    // Mask row 0 ("..........##") is the top of the picture, row 11 ("##..........") the bottom.
    EXPECT_TRUE(PixelSet(px, 10, 11));
    EXPECT_TRUE(PixelSet(px, 11, 11));
    // An upside-down upload would put row 0 at the bottom, and mirrored columns would put its mark
    // at the left, so either mistake by itself fails at these corners.
    EXPECT_FALSE(PixelSet(px, 0, 11));
    EXPECT_TRUE(PixelSet(px, 0, 0));
    EXPECT_TRUE(PixelSet(px, 1, 0));
    EXPECT_FALSE(PixelSet(px, 11, 0));
    // Clear pixels are fully transparent black.
    EXPECT_EQ(px[(0 * 12 + 11) * 4 + 3], 0);
    EXPECT_EQ(px[(0 * 12 + 11) * 4], 0);
}

TEST(GameIcons, EveryLineHasTwelveRowsOfTwelve) {
    // Counted first, because the loop visits just the masks that exist and would pass over a
    // missing line in silence.
    ASSERT_EQ(PixelIcons::Masks().size(), 7u);
    for (const auto& [line, mask] : PixelIcons::Masks()) {
        int set = 0;
        for (const auto& row : mask) {
            EXPECT_EQ(row.size(), 12u) << ToString(line);
            for (char ch : row) set += ch == '#';
        }
        EXPECT_GT(set, 20) << ToString(line);
    }
}

TEST(GameIcons, TexturesAreMadeOnceAndAgainWhenReleased) {
    TestPlatform p;
    PixelIcons icons(p);
    const TextureId first = icons.Get(ItemLine::Bow);
    EXPECT_EQ(icons.Get(ItemLine::Bow), first);
    const int count = p.TextureCount();
    // Released directly on the platform, without telling icons. The next Get has to notice that
    // the texture is gone and upload the picture again instead of returning the old id.
    p.ReleaseTexture(first);
    const TextureId again = icons.Get(ItemLine::Bow);
    EXPECT_NE(again, first);
    EXPECT_TRUE(p.TextureExists(again));
    EXPECT_EQ(p.TexturePixels(again), PixelIcons::Pixels(ItemLine::Bow));
    // One texture went and one came, so the count is what it was before the release.
    EXPECT_EQ(p.TextureCount(), count);
}

} // namespace
} // namespace Tinderbrisk::Prototype
