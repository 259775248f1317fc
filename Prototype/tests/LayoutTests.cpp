// The screens' layouts alone, with no game and no drawing: the frame a screen of given pixels makes,
// and at every size the real-font layout test shoots (and on screens with notches) every screen's
// controls keep apart and inside the safe area.
#include <gtest/gtest.h>

#include <string>

#include "Prototype/Layouts.h"
#include "Prototype/tests/LayoutChecks.h"

namespace Tinderbrisk::Prototype {
namespace {

struct Size {
    const char* Name;
    int Width, Height;
    float Ratio = 1;
    // The safe area's insets, in pixels: left, top, right, bottom.
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
    bool Touch = false;
};

// The sizes of SdlLayoutTests, then phones whose notch and home bar take some of the screen.
const Size Sizes[] = {
    {"1280x720", 1280, 720},
    {"1920x1080", 1920, 1080},
    {"1024x768", 1024, 768},
    {"2400x1080", 2400, 1080},
    {"phone390", 1170, 2532, 3},
    {"window390", 390, 844},
    {"phone360", 720, 1480, 2},
    {"phone430", 1290, 2796, 3},
    {"tablet768", 1536, 2048, 2},
    {"phone390_notch", 1170, 2532, 3, 0, 141, 0, 102},
    {"phone390_notch_landscape", 2532, 1170, 3, 141, 0, 141, 63},
    {"window800x600", 800, 600},
    {"sideways844", 2532, 1170, 3, 141, 0, 141, 63, true},
    {"sideways932", 2796, 1290, 3, 177, 0, 177, 63, true},
    {"sideways667", 1334, 750, 2, 0, 0, 0, 0, true},
    {"sideways740", 2220, 1080, 3, 0, 0, 0, 0, true},
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.Name; }

LayoutInput InputFor(const Size& s) {
    const auto w = static_cast<float>(s.Width), h = static_cast<float>(s.Height);
    // The platform gives the safe area with its origin at the bottom left.
    return LayoutFor(s.Width, s.Height, s.Ratio, {s.Left, s.Bottom, w - s.Left - s.Right, h - s.Top - s.Bottom},
                     s.Touch);
}

struct ScreenLayouts : ::testing::TestWithParam<Size> {};

TEST_P(ScreenLayouts, ControlsKeepApartInsideTheSafeArea) {
    LayoutChecks::ExpectControlsApartInSafeArea(InputFor(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Sizes, ScreenLayouts, ::testing::ValuesIn(Sizes),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(LayoutFor, LandscapeIsRefHeightHighAndUprightGrowsFromOneCssPixelAUnit) {
    struct Case {
        int Width, Height;
        float Ratio;
        float UnitsWide, UnitsHigh;
        bool Upright;
    };
    const Case cases[] = {
        {1280, 720, 1, 1280, 720, false}, {1920, 1080, 1, 1280, 720, false}, {1024, 768, 1, 960, 720, false},
        {1170, 2532, 3, 390, 844, true},  {390, 844, 1, 390, 844, true},     {1536, 2048, 2, 645, 860, true},
        {300, 640, 1, 360, 768, true}, // narrower than the narrowest frame: it shrinks
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height));
        const LayoutInput in =
            LayoutFor(c.Width, c.Height, c.Ratio, {0, 0, static_cast<float>(c.Width), static_cast<float>(c.Height)});
        EXPECT_EQ(in.Upright, c.Upright);
        EXPECT_NEAR(in.Screen.X, c.UnitsWide, 0.01f);
        EXPECT_NEAR(in.Screen.Y, c.UnitsHigh, 0.01f);
        EXPECT_NEAR(in.Safe.Width, c.UnitsWide, 0.01f);
        EXPECT_FLOAT_EQ(in.TextScale, 1);
    }
}

// A touch screen wider than high and at most 500 CSS pixels high is a phone held sideways, laid out
// at one CSS pixel a unit; a mouse's screen of that shape, or a taller touch screen, stays landscape.
TEST(LayoutFor, APhoneHeldSidewaysIsOneCssPixelAUnit) {
    struct Case {
        int Width, Height;
        float Ratio;
        bool Touch, Sideways;
        float UnitsWide, UnitsHigh;
    };
    const Case cases[] = {
        {2532, 1170, 3, true, true, 844, 390},         {2796, 1290, 3, true, true, 932, 430},
        {1334, 750, 2, true, true, 667, 375},          {2220, 1080, 3, true, true, 740, 360},
        {2532, 1170, 3, false, false, 1558.154f, 720}, {1280, 720, 1, true, false, 1280, 720},
        {1000, 500, 1, true, true, 1000, 500},         {1002, 501, 1, true, false, 1440, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + (c.Touch ? " touch" : ""));
        const LayoutInput in = LayoutFor(c.Width, c.Height, c.Ratio,
                                         {0, 0, static_cast<float>(c.Width), static_cast<float>(c.Height)}, c.Touch);
        EXPECT_EQ(in.Sideways, c.Sideways);
        EXPECT_FALSE(in.Upright);
        EXPECT_NEAR(in.Screen.X, c.UnitsWide, 0.01f);
        EXPECT_NEAR(in.Screen.Y, c.UnitsHigh, 0.01f);
    }
}

// A larger text grows the units as far as the layouts leave room: a landscape screen takes the
// compact two-column screens, an upright frame stays at least 360 units wide, a sideways one at
// least 352 high beside its insets (so a phone 390 CSS pixels high has no room to grow).
TEST(LayoutFor, ALargerTextGrowsTheUnitsAsFarAsTheScreensFit) {
    struct Case {
        int Width, Height;
        float Ratio;
        bool Touch;
        float Text;
        bool Sideways;
        float UnitsWide, UnitsHigh;
    };
    const Case cases[] = {
        {1280, 720, 1, false, 1.25f, true, 1024, 576},    {1280, 720, 1, false, 1.5f, true, 853.33f, 480},
        {1920, 1080, 1, false, 1.5f, true, 853.33f, 480}, {1170, 2532, 3, true, 1.25f, false, 360, 779.08f},
        {1536, 2048, 2, true, 1.5f, false, 430, 573.33f}, {2532, 1170, 3, true, 1.5f, true, 844, 390},
        {2796, 1290, 3, true, 1.5f, true, 849.64f, 392},  {1280, 720, 1, false, 1, false, 1280, 720},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " at " + std::to_string(c.Text));
        const LayoutInput in =
            LayoutFor(c.Width, c.Height, c.Ratio, {0, 0, static_cast<float>(c.Width), static_cast<float>(c.Height)},
                      c.Touch, c.Text);
        EXPECT_EQ(in.Sideways, c.Sideways);
        EXPECT_FLOAT_EQ(in.TextScale, c.Text);
        EXPECT_NEAR(in.Screen.X, c.UnitsWide, 0.01f);
        EXPECT_NEAR(in.Screen.Y, c.UnitsHigh, 0.01f);
    }
}

TEST(LayoutFor, TheSafeAreaIsTurnedTopDownAndScaled) {
    // 3 pixels a unit: 141 pixels of notch at the top, 102 of home bar at the bottom.
    const LayoutInput in = LayoutFor(1170, 2532, 3, {0, 102, 1170, 2532 - 141 - 102});
    EXPECT_NEAR(in.Safe.X, 0, 0.01f);
    EXPECT_NEAR(in.Safe.Y, 47, 0.01f);
    EXPECT_NEAR(in.Safe.Width, 390, 0.01f);
    EXPECT_NEAR(in.Safe.YMax(), 844 - 34, 0.01f);
}

// Upright the seat list keeps room for a full room: the controls under it stay put as players
// join. Landscape the kit picker goes down under a long list instead.
TEST(LobbyLayout, UprightControlsStayPutAsTheRoomFills) {
    for (const bool upright : {true, false}) {
        LayoutInput in;
        in.Upright = upright;
        in.Screen = upright ? Vec2{390, 844} : Vec2{1280, 720};
        in.Safe = {0, 0, in.Screen.X, in.Screen.Y};
        const LobbyLayout one = LayOutLobby(in, 1), full = LayOutLobby(in, Layouts::MaxSeats);
        EXPECT_EQ(full.SeatsShown, Layouts::MaxSeats);
        EXPECT_FLOAT_EQ(one.Start.Y, full.Start.Y);
        EXPECT_FLOAT_EQ(one.Leave.Y, full.Leave.Y);
        EXPECT_LE(full.Seat(Layouts::MaxSeats - 1).YMax(), upright ? full.BotsLabel.Y : full.Kit.Title.Y);
        if (upright) EXPECT_FLOAT_EQ(one.Kit.Title.Y, full.Kit.Title.Y);
        else EXPECT_GT(full.Kit.Title.Y, one.Kit.Title.Y);
    }
    LayoutInput in;
    in.Upright = true;
    in.Screen = {390, 844};
    in.Safe = {0, 0, 390, 844};
    EXPECT_EQ(LayOutLobby(in, 12).SeatsShown, Layouts::MaxSeats); // the count says the rest
}

// A safe area that starts further in moves a screen's controls with it, no more.
TEST(SetupLayout, FollowsTheSafeArea) {
    for (const bool upright : {true, false}) {
        LayoutInput in;
        in.Upright = upright;
        in.Screen = upright ? Vec2{390, 844} : Vec2{1280, 720};
        in.Safe = {0, 0, in.Screen.X, in.Screen.Y};
        LayoutInput moved = in;
        moved.Safe.X += 40;
        moved.Safe.Y += 20;
        const SetupLayout a = LayOutSetup(in), b = LayOutSetup(moved);
        for (const auto& [ra, rb] :
             {std::pair{a.Solo, b.Solo}, {a.Replays, b.Replays}, {a.Kit.Cards[2], b.Kit.Cards[2]}}) {
            EXPECT_NEAR(rb.X - ra.X, 40, 0.01f);
            EXPECT_NEAR(rb.Y - ra.Y, 20, 0.01f);
            EXPECT_FLOAT_EQ(rb.Width, ra.Width);
        }
    }
}

} // namespace
} // namespace Tinderbrisk::Prototype
