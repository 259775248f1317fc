// The platform seam's shared parts (rich text, passes, textures) on the headless platform.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Prototype/Platform/RichText.h"
#include "Prototype/Platform/TestPlatform.h"

namespace Tinderbrisk::Prototype {
namespace {

using Text::Span;

// Scripts an app with lambdas and reads back what the headless platform recorded. A frame or pass
// test fills in the callbacks, sets the screen or queues input, runs a whole frame or a single
// pass, and then compares the passes, quads or captures. The lambdas capture the test's locals by
// reference, so the platform, the app and the results must live in the same test body. The parsing
// and decoding tests call their functions directly and run no app.
struct ScriptApp : App {
    std::function<void()> Init, Update, Draw;
    void Initialize() override {
        // An empty std::function throws when called, so a callback the test left out is skipped.
        if (Init) Init();
    }
    void FrameUpdate() override {
        if (Update) Update();
    }
    void DrawGui() override {
        if (Draw) Draw();
    }
};

// The tolerance is absolute. Near 5000 neighbouring floats are about 0.0005 apart, so sides that
// large must match exactly.
void ExpectRect(const Rect& r, float x, float y, float w, float h) {
    EXPECT_NEAR(r.X, x, 1e-4f);
    EXPECT_NEAR(r.Y, y, 1e-4f);
    EXPECT_NEAR(r.Width, w, 1e-4f);
    EXPECT_NEAR(r.Height, h, 1e-4f);
}

// --- rich text ---

const Color W = Color::White();
const Color Red{1, 0, 0, 1};

struct RichCase {
    // Also becomes the end of the test's name, so it must be unique and hold only letters, digits
    // and underscores.
    const char* Name;
    std::string Input;
    std::vector<Span> Expected;
};

// GoogleTest finds this by argument-dependent lookup and then prints the case's name in place of
// its raw bytes.
void PrintTo(const RichCase& c, std::ostream* os) { *os << c.Name; }

class PlatformRichText : public ::testing::TestWithParam<RichCase> {};

TEST_P(PlatformRichText, ParsesIntoSpans) {
    EXPECT_EQ(Text::Parse(GetParam().Input, 20, false, W, true), GetParam().Expected);
}

// A tag that is refused stays as text and joins the span around it. In Mismatched the </b> comes
// while size is the innermost open tag, so it is literal; </size> then returns z to 20, still bold
// because <b> was never closed. In Rgba the last pair, 80 in hexadecimal, is 128, hence an alpha
// of 128/255.
INSTANTIATE_TEST_SUITE_P(
    PlatformTags, PlatformRichText,
    ::testing::Values(
        RichCase{"Plain", "plain", {{"plain", 20, false, W}}},
        RichCase{"Bold", "a<b>b</b>c", {{"a", 20, false, W}, {"b", 20, true, W}, {"c", 20, false, W}}},
        RichCase{"Rgb", "<color=#ff0000>r</color>x", {{"r", 20, false, Red}, {"x", 20, false, W}}},
        RichCase{"Rgba", "<color=#ffffff80>h</color>", {{"h", 20, false, {1, 1, 1, 128.0f / 255}}}},
        RichCase{"Size", "<size=14>s</size>t", {{"s", 14, false, W}, {"t", 20, false, W}}},
        RichCase{"DecimalSizes",
                 "<size=12.5>a</size><size=.5e2>b</size><size=7.>c",
                 {{"a", 12.5f, false, W}, {"b", 50, false, W}, {"c", 7, false, W}}},
        RichCase{"SizesThatAreNotDecimals",
                 "<size=+9>a<size=0x10>b<size= 9>c<size=inf>d<size=nan>e<size=1e-60>f",
                 {{"<size=+9>a<size=0x10>b<size= 9>c<size=inf>d<size=nan>e<size=1e-60>f", 20, false, W}}},
        RichCase{"Nested", "<color=#ff0000><b>x</b>y</color>", {{"x", 20, true, Red}, {"y", 20, false, Red}}},
        RichCase{"Newline", "a\n<b>b</b>", {{"a\n", 20, false, W}, {"b", 20, true, W}}},
        RichCase{"UnclosedAppliesToEnd", "<b>x", {{"x", 20, true, W}}},
        RichCase{"StrayClose", "</b>x", {{"</b>x", 20, false, W}}},
        RichCase{"BadHex", "<color=#zz0000>x</color>", {{"<color=#zz0000>x</color>", 20, false, W}}},
        RichCase{"ShortHex", "<color=#fff>x", {{"<color=#fff>x", 20, false, W}}},
        RichCase{"BadSize", "<size=-3>x<size=abc>y<size=9999>z", {{"<size=-3>x<size=abc>y<size=9999>z", 20, false, W}}},
        RichCase{"Unknown", "<i>x</i>", {{"<i>x</i>", 20, false, W}}},
        RichCase{"NoClosingBracket", "a <b and c", {{"a <b and c", 20, false, W}}},
        RichCase{"LessThan", "1 < 2 <b>3</b>", {{"1 < 2 ", 20, false, W}, {"3", 20, true, W}}},
        RichCase{"Mismatched", "<b><size=30>x</b>y</size>z", {{"x</b>y", 30, true, W}, {"z", 20, true, W}}},
        RichCase{"EmptyText", "", {}}, RichCase{"OnlyTags", "<b></b>", {}}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PlatformRichTextOff, TagsAreLiteralWithoutRichText) {
    auto spans = Text::Parse("<b>x</b>", 20, false, W, false);
    ASSERT_EQ(spans.size(), 1u);
    EXPECT_EQ(spans[0].Text, "<b>x</b>");
}

TEST(PlatformRichTextOff, StripTagsKeepsMalformedOnes) {
    EXPECT_EQ(Text::StripTags("<b>HP</b> <color=#ff6688>in</color> <x>"), "HP in <x>");
}

TEST(PlatformUtf8, CountsAndCutsCodePoints) {
    // 1 + 2 + 3 = 6 bytes for three code points. A prefix of two ends after byte 3, and popping
    // the last one must take off all three of its bytes.
    std::string s = "a\xC3\xA9\xE2\x82\xAC"; // a é €
    EXPECT_EQ(Text::Utf8Length(s), 3u);
    EXPECT_EQ(Text::Utf8Prefix(s, 2), "a\xC3\xA9");
    Text::Utf8PopBack(s);
    EXPECT_EQ(s, "a\xC3\xA9");
}

TEST(PlatformRichTextOff, ArbitraryTagSoupNeverBreaksLayout) {
    // Pieces of tags in every order: parsing and wrapped layout must neither crash nor loop.
    const char* pieces[] = {"<",  ">", "b",       "/", "<b>",  "</b>", "<color=#", "ff00ff", "</color>", "<size=",
                            "12", ">", "</size>", " ", "word", "\n",   "\xC3\xA9", "=",      "#"};
    TestPlatform p;
    TextStyle s;
    s.WordWrap = true;
    std::uint32_t seed = 12345;
    for (int n = 0; n < 500; ++n) {
        std::string text;
        for (int k = 0; k < 12; ++k) {
            // A fixed seed and unsigned wrap-around give the same texts on every run. The piece is
            // picked from the high bits because the low bits of such a generator repeat after few
            // steps.
            seed = seed * 1664525u + 1013904223u;
            text += pieces[(seed >> 16) % std::size(pieces)];
        }
        std::size_t kept = 0;
        for (const auto& span : Text::Parse(text, 14, false, W, true)) kept += span.Text.size();
        EXPECT_LE(kept, text.size());
        // At widths 0 and 1 a word does not fit on a line, so wrapping must still move forward
        // there or it would never end.
        for (float width : {0.0f, 1.0f, 40.0f}) {
            auto runs = p.LayoutLabel({0, 0, width, 50}, text, s);
            EXPECT_LE(runs.size(), text.size() + 1);
        }
    }
}

// --- percent decoding ---

TEST(PlatformPercentDecode, DecodesEscapesAndKeepsMalformedOnes) {
    EXPECT_EQ(PercentDecode("ws%3A%2F%2F127.0.0.1%3a8080%2Fws"), "ws://127.0.0.1:8080/ws");
    // A plus stays a plus; it is not read as a space, as form decoding would do.
    EXPECT_EQ(PercentDecode("a+b%20c"), "a+b c");
    EXPECT_EQ(PercentDecode("100%"), "100%");
    // Neither escape has two hexadecimal digits: zz are none, and %4 is cut off by the end.
    EXPECT_EQ(PercentDecode("%zz%4"), "%zz%4");
    EXPECT_EQ(PercentDecode(""), "");
}

// --- frames and passes ---

TEST(PlatformFrame, RunsUpdateThenOnePassPerInputThenLayoutAndRepaint) {
    TestPlatform p;
    ScriptApp app;
    std::vector<std::string> calls;
    app.Init = [&] { calls.push_back("init"); };
    app.Update = [&] { calls.push_back("update"); };
    app.Draw = [&] {
        const GuiEvent& e = p.Event();
        // The number is the enum's value: 2 and 4 are the mouse and key passes, 0 the layout and 1
        // the repaint. Reordering EventType changes the expected strings below.
        std::string s = "draw" + std::to_string(static_cast<int>(e.Type));
        if (e.Type == EventType::KeyDown) s += std::string(":") + KeyName(e.Key) + (e.Shift ? "+shift" : "");
        calls.push_back(s);
    };
    p.Start(app);
    p.Press({5, 5});
    p.KeyDown(KeyCode::P, true);
    p.RunFrame(app);
    std::vector<std::string> expected{"init", "update", "draw2", "draw4:P+shift", "draw0", "draw1"};
    EXPECT_EQ(calls, expected);
    EXPECT_EQ(p.PassTypes(), (std::vector<EventType>{EventType::MouseDown, EventType::KeyDown, EventType::Layout,
                                                     EventType::Repaint}));
    EXPECT_EQ(p.QueuedInputs(), 0u);
}

TEST(PlatformFrame, KeyEventsCarryThePointerAndClocksAdvance) {
    TestPlatform p;
    ScriptApp app;
    Vec2 atKey;
    app.Draw = [&] {
        if (p.Event().Type == EventType::KeyDown) atKey = p.Event().Pointer;
    };
    p.SetDeltaTime(0.25f);
    p.Click({40, 60});
    p.KeyDown(KeyCode::Space);
    p.RunFrames(app, 2);
    // KeyDown is given no position, so the 40, 60 it reports comes from the click queued before
    // it.
    EXPECT_EQ(atKey, (Vec2{40, 60}));
    EXPECT_DOUBLE_EQ(p.UnscaledTime(), 0.5);
    EXPECT_EQ(p.Frames(), 2);
}

TEST(PlatformFrame, CapturesAreTakenAfterTheFramesRepaint) {
    TestPlatform p;
    ScriptApp app;
    app.Update = [&] { p.CaptureScreen("shot.png"); };
    app.Draw = [&] { EXPECT_TRUE(p.Captures().empty()); };
    p.RunPass(app, EventType::Repaint);
    app.Draw = nullptr;
    p.RunFrame(app);
    EXPECT_EQ(p.Captures(), std::vector<std::string>{"shot.png"});
}

// The screen is the clip outside every group: what is drawn past its edges is cut off there, also
// after the screen changes size, and a new screen's safe area is all of it again.
TEST(PlatformScreen, TheScreenIsTheOuterClip) {
    TestPlatform p;
    ScriptApp app;
    Rect clip;
    app.Draw = [&] {
        clip = p.ClipRect();
        p.DrawRect({-10, -20, 5000, 5000}, Color::White());
        p.BeginGroup({100, 100, 4000, 4000}); // a group larger than the screen is cut to it too
        p.DrawRect({0, 0, 5000, 5000}, Color::Black());
        p.EndGroup();
    };
    for (const auto& [width, height] : {std::pair{2400, 1080}, std::pair{390, 844}}) {
        SCOPED_TRACE(std::to_string(width) + " x " + std::to_string(height));
        // The inset safe area is set first so that the next SetScreen has something to reset. In
        // the first round that call repeats the same size, and must reset it all the same.
        p.SetScreen(2400, 1080);
        p.SetSafeArea({0, 40, 2400, 1000});
        p.SetScreen(width, height);
        ExpectRect(p.SafeArea(), 0, 0, static_cast<float>(width), static_cast<float>(height));
        p.RunPass(app, EventType::Repaint);
        const auto w = static_cast<float>(width), h = static_cast<float>(height);
        ExpectRect(clip, 0, 0, w, h);
        const auto quads = p.Quads();
        // Still two in the second round, so a pass does not add to the quads of the one before.
        ASSERT_EQ(quads.size(), 2u);
        ExpectRect(quads[0]->Screen, 0, 0, w, h);
        ExpectRect(quads[0]->Unclipped, -10, -20, 5000, 5000);
        // The group starts at 100, 100 and ends at the screen's edge: 2300 x 980 on the first
        // screen, 290 x 744 on the second.
        ExpectRect(quads[1]->Screen, 100, 100, w - 100, h - 100);
        ExpectRect(quads[1]->Clip, 100, 100, w - 100, h - 100);
    }
}

// --- textures ---

TEST(PlatformTexture, PixelsSizesAndRelease) {
    TestPlatform p;
    TextureId t = p.CreateTexture(2, 3);
    ASSERT_NE(t, 0);
    EXPECT_EQ(p.TextureSize(t), (Vec2{2, 3}));
    std::vector<std::uint8_t> px(2 * 3 * 4, 7);
    p.UpdateTexture(t, px);
    EXPECT_EQ(p.TexturePixels(t), px);
    std::vector<std::uint8_t> wrong(5, 1);
    // The texture needs 2 * 3 * 4 = 24 bytes; with 5 the old pixels must stay.
    p.UpdateTexture(t, wrong); // ignored
    EXPECT_EQ(p.TexturePixels(t), px);
    p.ReleaseTexture(t);
    EXPECT_FALSE(p.TextureExists(t));
    EXPECT_EQ(p.CreateTexture(0, 5), 0);
}

TEST(PlatformTexture, WhiteTextureIsRemadeWhenReleased) {
    TestPlatform p;
    TextureId w = p.WhiteTexture();
    EXPECT_EQ(p.TexturePixels(w), (std::vector<std::uint8_t>{255, 255, 255, 255}));
    p.ReleaseTexture(w);
    TextureId again = p.WhiteTexture();
    // The new id is not compared with the old one, since only its being usable matters.
    EXPECT_TRUE(p.TextureExists(again));
}

TEST(PlatformTexture, ScaleToFitKeepsTheAspectCentred) {
    TestPlatform p;
    ScriptApp app;
    TextureId t = p.CreateTexture(12, 12);
    app.Draw = [&] {
        p.DrawTexture({0, 0, 100, 50}, t, ScaleMode::ScaleToFit);
        p.DrawTexture({0, 100, 40, 80}, t, ScaleMode::ScaleToFit);
        p.DrawTexture({0, 200, 40, 80}, t);
    };
    p.RunFrame(app);
    auto quads = p.Quads();
    ASSERT_EQ(quads.size(), 3u);
    // The square takes the shorter side, 50, and the spare width is halved: (100 - 50) / 2 = 25.
    // The second is 40 wide and starts at 100 + (80 - 40) / 2 = 120; the third, without a mode, is
    // stretched to its whole rectangle.
    ExpectRect(quads[0]->Screen, 25, 0, 50, 50);
    ExpectRect(quads[1]->Screen, 0, 120, 40, 40);
    ExpectRect(quads[2]->Screen, 0, 200, 40, 80);
}

TEST(PlatformTexture, PartOfATextureKeepsItsCoordinatesWhenClipped) {
    TestPlatform p;
    ScriptApp app;
    TextureId t = p.CreateTexture(48, 48);
    app.Draw = [&] {
        // The group shows 100 of the 200 units each way, so half of each texture range is left: u
        // 0..0.5, and v 0.25..0.5 because v grows upwards.
        p.BeginGroup({0, 0, 100, 100});
        // The lower half of the picture (v 0..0.5) into 200 × 200, cut to the top-left quarter.
        p.DrawTexture({0, 0, 200, 200}, t, Rect{0, 0, 1, 0.5f});
        p.EndGroup();
    };
    p.RunFrame(app);
    auto quads = p.Quads();
    ASSERT_EQ(quads.size(), 1u);
    ExpectRect(quads[0]->Screen, 0, 0, 100, 100);
    // The top-left quarter of the destination is u 0..0.5 and the upper half of v 0..0.5.
    ExpectRect(quads[0]->Uv, 0, 0.25f, 0.5f, 0.25f);
}

TEST(PlatformTexture, MissingTextureDrawsNothing) {
    TestPlatform p;
    ScriptApp app;
    app.Draw = [&] { p.DrawTexture({0, 0, 10, 10}, 12345); };
    p.RunFrame(app);
    // Checks all commands and not just the quads, so an unknown id must leave no trace in the
    // record.
    EXPECT_TRUE(p.Commands().empty());
}

} // namespace
} // namespace Tinderbrisk::Prototype
