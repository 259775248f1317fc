// The toolkit's controls on the headless platform.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Prototype/Gui/Gui.h"
#include "Prototype/Platform/TestPlatform.h"

namespace Tinderbrisk::Prototype {
namespace {

struct ScriptApp : App {
    // Called once per pass, not once per frame, so whatever a test counts in here must allow for
    // several calls. The check below is needed because calling an empty std::function throws.
    std::function<void()> Draw;
    void DrawGui() override {
        if (Draw) Draw();
    }
};

// The small tolerance absorbs float rounding from scaling and centring.
void ExpectRect(const Rect& r, float x, float y, float w, float h) {
    EXPECT_NEAR(r.X, x, 1e-3f);
    EXPECT_NEAR(r.Y, y, 1e-3f);
    EXPECT_NEAR(r.Width, w, 1e-3f);
    EXPECT_NEAR(r.Height, h, 1e-3f);
}

class GuiFixture : public ::testing::Test {
protected:
    // Must be declared before gui, whose constructor already asks the platform for its toolkit
    // state.
    TestPlatform platform;
    Gui gui{platform};
    ScriptApp app;
};

// Two buttons side by side; counts the clicks each reports and in which pass.
class GuiButtons : public GuiFixture {
protected:
    // The gap from x = 110 to 120 belongs to neither button, and both share the rows 10 to 50.
    Rect a{10, 10, 100, 40}, b{120, 10, 100, 40};
    int clicksA = 0, clicksB = 0;
    std::vector<EventType> clickPasses;
    bool enabledA = true;
    void SetUp() override {
        app.Draw = [this] {
            // Read before the buttons run, because a button that takes the event turns its type
            // into Used.
            EventType type = gui.Event().Type;
            gui.SetEnabled(enabledA);
            if (gui.Button(a, "A")) {
                ++clicksA;
                clickPasses.push_back(type);
            }
            // Enabled() holds for every control that follows in the pass, so it is switched back
            // on to keep B out of A's setting.
            gui.SetEnabled(true);
            if (gui.Button(b, "B")) {
                ++clicksB;
                clickPasses.push_back(type);
            }
        };
    }
};

// Every Gui over one platform shares the toolkit's state: ids run on from one to the other, and a
// press taken through one is seen through the other.
TEST_F(GuiFixture, GuisOverOnePlatformShareTheirState) {
    Gui other(platform);
    int firstId = 0, secondId = 0, clicks = 0;
    app.Draw = [&] {
        // Taking an id by hand stands in for a control: these two calls use up 1 and 2, which
        // leaves 3 for the button.
        firstId = gui.NextControlId();
        secondId = other.NextControlId();
        clicks += other.Button({10, 10, 100, 40}, "B");
    };
    platform.Press({50, 30});
    platform.RunFrame(app);
    EXPECT_EQ(firstId, 1);
    EXPECT_EQ(secondId, 2);
    // Asked through the Gui that did not place the button, which works only if both read the same
    // state.
    EXPECT_EQ(gui.HotControl(), 3);
    EXPECT_EQ(other.HotControl(), 3);
    platform.Release({50, 30});
    platform.RunFrame(app);
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(gui.HotControl(), 0);
}

TEST_F(GuiButtons, ClickIsReportedOnTheReleaseOverTheSameButton) {
    platform.Press({50, 30});
    platform.RunFrame(app);
    EXPECT_EQ(clicksA, 0);
    EXPECT_EQ(gui.HotControl(), 1); // ids in call order: A is 1
    // The press was the first event of the frame, and the button consumed it.
    EXPECT_EQ(platform.PassResults().front(), EventType::Used);

    platform.Release({60, 35});
    platform.RunFrame(app);
    EXPECT_EQ(clicksA, 1);
    EXPECT_EQ(clicksB, 0);
    // The type also shows that the click came from the release pass and not from a later Repaint.
    EXPECT_EQ(clickPasses, std::vector<EventType>{EventType::MouseUp});
    EXPECT_EQ(gui.HotControl(), 0);

    platform.RunFrames(app, 3); // no new input, no new click
    EXPECT_EQ(clicksA, 1);
}

TEST_F(GuiButtons, PressOnOneAndReleaseOnAnotherClicksNeither) {
    platform.Press({50, 30});
    // The point lies inside B (120 to 220), but HotControl still holds A's id 1 while B is 2, so B
    // does not take the release and A finds the pointer outside itself.
    platform.Release({150, 30});
    platform.RunFrame(app);
    EXPECT_EQ(clicksA, 0);
    EXPECT_EQ(clicksB, 0);
    EXPECT_EQ(gui.HotControl(), 0);
    // The next complete click on B still works.
    platform.Click({150, 30});
    platform.RunFrame(app);
    EXPECT_EQ(clicksB, 1);
}

// The same press on A, released at each point: a click exactly when the release is over A
// (A is 10..110 × 10..50, half-open), and the press is let go either way.
TEST_F(GuiButtons, ReleaseOutsideAfterPressClicksNothing) {
    struct Case {
        Vec2 Release;
        int Clicks;
    };
    // The points 110 and 50 are A's right and bottom edges and lie outside it, while its corner at
    // 10, 10 and the point 109, 49 are still inside.
    const Case cases[] = {
        {{500, 500}, 0}, {{110, 30}, 0}, {{60, 50}, 0}, {{9, 30}, 0}, {{50, 30}, 1}, {{109, 49}, 1}, {{10, 10}, 1},
    };
    for (const auto& c : cases) {
        clicksA = 0;
        platform.Press({50, 30});
        platform.RunFrame(app);
        // Each round needs a press that really took hold; without it, the cases expecting no click
        // would pass for the wrong reason.
        ASSERT_EQ(gui.HotControl(), 1);
        platform.Release(c.Release);
        platform.RunFrame(app);
        EXPECT_EQ(clicksA, c.Clicks) << "released at " << c.Release.X << ", " << c.Release.Y;
        EXPECT_EQ(clicksB, 0);
        EXPECT_EQ(gui.HotControl(), 0);
    }
}

TEST_F(GuiButtons, DisabledButtonIgnoresInputAndDrawsDimmed) {
    enabledA = false;
    platform.Click({50, 30});
    platform.RunFrame(app);
    EXPECT_EQ(clicksA, 0);
    // The results are in event order, with the press first and the release second. Both keep their
    // own type because a disabled button returns before using the event.
    EXPECT_EQ(platform.PassResults()[0], EventType::MouseDown); // not consumed
    EXPECT_EQ(platform.PassResults()[1], EventType::MouseUp);

    auto quads = platform.Quads();
    ASSERT_GE(quads.size(), 2u);
    // A's box is first, B's box follows after A's rim; A is at half the alpha of B.
    const DrawCommand* boxA = nullptr;
    const DrawCommand* boxB = nullptr;
    for (auto* q : quads) {
        // At scale 1 with no group open, screen pixels equal GUI units, so the box can be found by
        // the button's own rectangle. The rim is only one unit high and does not match.
        if (q->Screen == a) boxA = q;
        if (q->Screen == b) boxB = q;
    }
    ASSERT_TRUE(boxA && boxB);
    // Compared with B rather than with a fixed number, so the check does not depend on the alpha
    // of the default style.
    EXPECT_FLOAT_EQ(boxA->Color.A, boxB->Color.A * 0.5f);
    const DrawCommand* labelA = platform.FindLabel("A");
    ASSERT_TRUE(labelA);
    // The label's white starts at alpha 1 and is halved once.
    EXPECT_FLOAT_EQ(labelA->Color.A, 0.5f);
}

TEST_F(GuiButtons, ButtonThatBecomesDisabledBeforeTheReleaseDoesNotClick) {
    platform.Press({50, 30});
    platform.RunFrame(app);
    enabledA = false;
    platform.Release({50, 30});
    platform.RunFrame(app);
    EXPECT_EQ(clicksA, 0);
    // The disabled button never looked at the release, so it is EndPass that clears the press
    // here.
    EXPECT_EQ(gui.HotControl(), 0);
}

TEST_F(GuiFixture, TransparentButtonDrawsNothingAndClicks) {
    int clicks = 0;
    app.Draw = [&] {
        if (gui.TransparentButton({0, 0, 50, 50})) ++clicks;
    };
    platform.Click({10, 10});
    platform.RunFrame(app);
    EXPECT_EQ(clicks, 1);
    // Hit testing leaves no draw commands behind, not even a box with zero alpha.
    EXPECT_TRUE(platform.Commands().empty());
}

TEST_F(GuiFixture, ButtonBoxUsesBackgroundColour) {
    app.Draw = [&] {
        gui.SetBackgroundColor({0.5f, 1, 0, 1});
        gui.Button({0, 0, 100, 40}, "Go");
    };
    // Keeps the pointer off the button, since hovering on a desktop platform would multiply the
    // colour by 1.15 and upset the exact comparison.
    platform.MoveTo({500, 500});
    platform.RunFrame(app);
    auto quads = platform.Quads();
    ASSERT_FALSE(quads.empty());
    TextStyle base = Gui::DefaultButton();
    // The box is the first quad and its rim the second. Red is 0.38 × 0.5 = 0.19, green is
    // multiplied by 1 and blue by 0.
    EXPECT_FLOAT_EQ(quads[0]->Color.R, base.Background.R * 0.5f);
    EXPECT_FLOAT_EQ(quads[0]->Color.G, base.Background.G);
    EXPECT_FLOAT_EQ(quads[0]->Color.B, 0);
}

TEST_F(GuiFixture, StateIsResetAtTheStartOfEveryPass) {
    std::vector<bool> enabledSeen;
    std::vector<float> scaleSeen;
    // Every pass spoils the state after noting it, so a value that leaked into the next pass would
    // show up in the recorded lists.
    app.Draw = [&] {
        enabledSeen.push_back(gui.Enabled());
        scaleSeen.push_back(gui.Scale());
        gui.SetEnabled(false);
        gui.SetScale(3);
        gui.SetTint({0, 0, 0, 0});
        gui.BeginGroup({5, 5, 5, 5}); // left open on purpose
    };
    platform.RunFrames(app, 2);
    for (bool e : enabledSeen) EXPECT_TRUE(e);
    for (float s : scaleSeen) EXPECT_FLOAT_EQ(s, 1);
    // The group opened in the last pass must be closed as well, although the drawing code never
    // did so.
    EXPECT_EQ(platform.GroupDepth(), 0);
}

// --- text field ---

class GuiTextField : public GuiFixture {
protected:
    std::string text;
    int maxLength = 4;
    int changes = 0;
    bool submitted = false;
    Rect field{100, 100, 200, 40};
    void SetUp() override {
        app.Draw = [this] {
            if (gui.TextField(field, text, maxLength)) ++changes;
            // Remembered in the test's own flag, because the toolkit clears Submitted at the start
            // of the next pass.
            if (gui.TextFieldSubmitted()) submitted = true;
        };
    }
};

TEST_F(GuiTextField, TypingNeedsTheFocusAndStopsAtMaxLength) {
    platform.TypeText("xy");
    platform.RunFrame(app);
    EXPECT_EQ(text, ""); // not focused yet

    platform.Click({150, 120});
    platform.RunFrame(app);
    // Only a nonzero id is expected, since 0 stands for no focus.
    EXPECT_NE(gui.KeyboardControl(), 0);
    EXPECT_TRUE(platform.TextInputActive());

    platform.TypeText("ab");
    platform.TypeText("cdef");
    platform.RunFrame(app);
    // "ab" leaves room for two more characters, so "cdef" gives up its "ef" while "cd" is still
    // taken.
    EXPECT_EQ(text, "abcd");

    // Backspace first brings the text down to three characters. With room for a fourth, only the
    // control-character check can keep the next input out.
    platform.KeyDown(KeyCode::Backspace);
    platform.TypeText("\x7f\t"); // control characters are not text
    platform.RunFrame(app);
    EXPECT_EQ(text, "abc");
    // The three changes are "ab", "cdef" and Backspace; the control characters add none.
    EXPECT_EQ(changes, 3);
}

TEST_F(GuiTextField, MaxLengthCountsCharactersNotBytes) {
    platform.Click({150, 120});
    platform.TypeText("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"); // five é
    platform.RunFrame(app);
    // Four characters of two bytes each are kept, eight bytes in all, although the limit is 4.
    EXPECT_EQ(text, "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9");
    platform.KeyDown(KeyCode::Backspace);
    platform.RunFrame(app);
    // Backspace takes off both bytes of the last character, which leaves six bytes and no broken
    // sequence.
    EXPECT_EQ(text, "\xC3\xA9\xC3\xA9\xC3\xA9");
}

TEST_F(GuiTextField, LongerTextThanTheLimitIsCut) {
    // The field is neither pressed nor focused, so the cut comes from the check made at the start
    // of every TextField call.
    text = "ABCDEFG";
    platform.RunFrame(app);
    EXPECT_EQ(text, "ABCD");
}

TEST_F(GuiTextField, ReturnSubmitsAndEndsEditing) {
    platform.Click({150, 120});
    platform.TypeText("ok");
    platform.KeyDown(KeyCode::Return);
    // Typed in the same frame but after Return. The focus is already gone by then, so these
    // letters must not arrive.
    platform.TypeText("zz");
    platform.RunFrame(app);
    EXPECT_EQ(text, "ok");
    EXPECT_TRUE(submitted);
    EXPECT_EQ(gui.KeyboardControl(), 0);
    EXPECT_FALSE(platform.TextInputActive());
}

TEST_F(GuiTextField, PressElsewhereEndsEditing) {
    platform.Click({150, 120});
    platform.RunFrame(app);
    // No text field claims this press, so the focus ends with its pass and the "q" that follows
    // finds no field to go to.
    platform.Click({10, 10});
    platform.TypeText("q");
    platform.RunFrame(app);
    EXPECT_EQ(gui.KeyboardControl(), 0);
    EXPECT_EQ(text, "");
}

TEST_F(GuiTextField, DisabledFieldTakesNeitherFocusNorKeys) {
    app.Draw = [this] {
        // Has to be set inside Draw, as each pass starts enabled again.
        gui.SetEnabled(false);
        gui.TextField(field, text, maxLength);
    };
    platform.Click({150, 120});
    platform.TypeText("a");
    platform.RunFrame(app);
    EXPECT_EQ(text, "");
    EXPECT_EQ(gui.KeyboardControl(), 0);
}

TEST_F(GuiTextField, FieldNoLongerPlacedLosesTheFocus) {
    bool show = true;
    app.Draw = [&] {
        if (show) gui.TextField(field, text, maxLength);
    };
    platform.Click({150, 120});
    platform.RunFrame(app);
    EXPECT_NE(gui.KeyboardControl(), 0);
    show = false;
    // One frame without the field is enough: its Repaint pass ends with KeyboardSeen still false,
    // and EndPass drops the focus and the platform's text input together.
    platform.RunFrame(app);
    EXPECT_EQ(gui.KeyboardControl(), 0);
    EXPECT_FALSE(platform.TextInputActive());
}

TEST_F(GuiTextField, FocusedFieldShowsTheEndOfLongText) {
    // Raised from 4 so that the field does not cut the long text.
    maxLength = 100;
    text = std::string(40, 'w'); // 40 × 7 px at size 14: wider than the 184-px content
    platform.Click({150, 120});
    platform.RunFrame(app);
    const DrawCommand* label = platform.FindLabel(text);
    ASSERT_TRUE(label);
    ASSERT_EQ(label->Runs.size(), 1u);
    // The run ends just before the caret at the content's right edge (292), cut at the left.
    EXPECT_NEAR(label->Runs[0].Full.XMax(), 292 - 2, 1e-3f);
    // The text is 280 wide and moved left by 98, so it would run from 10 to 290. The content
    // starts at 100 + 8 = 108, which leaves 290 - 108 = 182 visible.
    ExpectRect(label->Runs[0].Dest, 108, label->Runs[0].Full.Y, 182, label->Runs[0].Full.Height);
}

// --- groups, scale, tint ---

TEST_F(GuiFixture, GroupsUseLocalCoordinatesAndClip) {
    int clicks = 0;
    app.Draw = [&] {
        gui.BeginGroup({100, 50, 200, 100});
        if (gui.TransparentButton({0, 0, 50, 20})) ++clicks;
        gui.DrawRect({150, 0, 100, 10}, Color::White()); // half of it outside the group
        gui.BeginGroup({10, 10, 500, 500});              // nested: clipped to the outer group
        gui.DrawRect({0, 0, 400, 400}, Color::White());
        gui.EndGroup();
        gui.DrawRect({300, 0, 10, 10}, Color::White()); // wholly outside: not drawn
        gui.EndGroup();
    };
    // Less the group's origin this is 10, 5, which lies inside the 50 × 20 button.
    platform.Click({110, 55});
    platform.RunFrame(app);
    EXPECT_EQ(clicks, 1);

    auto quads = platform.Quads();
    // Only two of the three rectangles are recorded, since the one wholly outside its group leaves
    // no quad.
    ASSERT_EQ(quads.size(), 2u);
    ExpectRect(quads[0]->Unclipped, 250, 50, 100, 10);
    // It starts at 100 + 150 = 250 and would reach 350, but the group ends at 300, so 50 of its
    // 100 units remain.
    ExpectRect(quads[0]->Screen, 250, 50, 50, 10);
    ExpectRect(quads[0]->Uv, 0, 0, 0.5f, 1); // the left half of the texture
    ExpectRect(quads[0]->Clip, 100, 50, 200, 100);
    // The nested group starts at 110, 60 and the outer one ends at 300, 150, which leaves 190 × 90
    // however large the inner group claims to be.
    ExpectRect(quads[1]->Screen, 110, 60, 190, 90);
}

TEST_F(GuiFixture, PointerIsInLocalUnits) {
    Vec2 seen;
    app.Draw = [&] {
        gui.SetScale(2);
        gui.BeginGroup({10, 20, 100, 100});
        seen = gui.PointerLocal();
        gui.EndGroup();
    };
    // Scale is undone first and the group's origin taken off after: 60 / 2 - 10 = 20 and 100 / 2 -
    // 20 = 30.
    platform.MoveTo({60, 100});
    platform.RunFrame(app);
    EXPECT_FLOAT_EQ(seen.X, 20);
    EXPECT_FLOAT_EQ(seen.Y, 30);
}

TEST_F(GuiFixture, ScaleAppliesToRecordedRectsAndHitTests) {
    int clicks = 0;
    app.Draw = [&] {
        gui.SetScale(1.5f);
        gui.DrawRect({10, 10, 100, 20}, Color::White());
        gui.BeginGroup({100, 100, 100, 100});
        gui.DrawRect({0, 0, 10, 10}, Color::White());
        if (gui.TransparentButton({0, 0, 10, 10})) ++clicks;
        gui.EndGroup();
        gui.Label({0, 300, 200, 40}, "Hi", Gui::DefaultLabel());
    };
    platform.Click({155, 155}); // (103.3, 103.3) in units: inside the button
    platform.RunFrame(app);
    EXPECT_EQ(clicks, 1);
    auto quads = platform.Quads();
    ASSERT_EQ(quads.size(), 2u);
    ExpectRect(quads[0]->Screen, 15, 15, 150, 30);
    // Origin and size are both scaled: 100 × 1.5 = 150 and 10 × 1.5 = 15.
    ExpectRect(quads[1]->Screen, 150, 150, 15, 15);
    const DrawCommand* label = platform.FindLabel("Hi");
    ASSERT_TRUE(label);
    ExpectRect(label->Screen, 0, 450, 300, 60);
    ASSERT_EQ(label->Runs.size(), 1u);
    EXPECT_FLOAT_EQ(label->Runs[0].PixelSize, 21); // 14 units × 1.5
}

TEST_F(GuiFixture, TintMultipliesEverythingDrawn) {
    TextureId tex = 0;
    app.Draw = [&] {
        // Created only once, because Draw runs in several passes and each call would make another
        // texture.
        if (tex == 0) tex = platform.CreateTexture(2, 2);
        gui.SetTint({0.5f, 0.5f, 1, 0.5f});
        gui.DrawRect({0, 0, 10, 10}, {1, 0.5f, 0.2f, 1});
        gui.DrawTexture({0, 0, 10, 10}, tex);
        TextStyle s = Gui::DefaultLabel();
        s.TextColor = {0.2f, 1, 1, 1};
        gui.Label({0, 0, 100, 20}, "t<color=#ff0000>r</color>", s);
    };
    platform.RunFrame(app);
    auto quads = platform.Quads();
    ASSERT_EQ(quads.size(), 2u);
    // Each channel is multiplied by its own tint factor: 1 × 0.5, 0.5 × 0.5, 0.2 × 1, and alpha 1
    // × 0.5.
    EXPECT_EQ(quads[0]->Color, (Color{0.5f, 0.25f, 0.2f, 0.5f}));
    EXPECT_EQ(quads[1]->Color, (Color{0.5f, 0.5f, 1, 0.5f}));
    EXPECT_EQ(quads[1]->Texture, tex);
    auto labels = platform.Labels();
    ASSERT_EQ(labels.size(), 1u);
    ASSERT_EQ(labels[0]->Runs.size(), 2u);
    EXPECT_EQ(labels[0]->Runs[0].Color, (Color{0.1f, 0.5f, 1, 0.5f}));
    // The colour tag replaces the style's colour before the tint applies, so red 1 becomes 0.5 and
    // the style's 0.2 plays no part in this run.
    EXPECT_EQ(labels[0]->Runs[1].Color, (Color{0.5f, 0, 0, 0.5f}));
}

TEST_F(GuiFixture, DrawingHappensOnlyInRepaint) {
    std::vector<std::size_t> sizes;
    app.Draw = [&] { gui.DrawRect({0, 0, 10, 10}, Color::White()); };
    // A single pass of a chosen type, which lets the same drawing code be checked with and without
    // Repaint.
    platform.RunPass(app, EventType::Layout);
    EXPECT_TRUE(platform.Commands().empty());
    platform.RunPass(app, EventType::Repaint);
    EXPECT_EQ(platform.Commands().size(), 1u);
}

// --- label layout ---

struct AlignCase {
    TextAnchor Anchor;
    // The expected top left corner of the text on the screen.
    float X, Y;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show a case by its anchor
// number in test output.
void PrintTo(const AlignCase& c, std::ostream* os) { *os << static_cast<int>(c.Anchor); }

// Derives from the parameterised base and not from GuiFixture, so the test builds its own
// platform, Gui and app.
class GuiLabelAlignment : public ::testing::TestWithParam<AlignCase> {};

TEST_P(GuiLabelAlignment, RunIsPlacedByTheAnchor) {
    // Size 20: 10 px per character, 25 px per line. "abcd" is 40 × 25 in a 200 × 100 rectangle.
    TestPlatform platform;
    Gui gui(platform);
    ScriptApp app;
    TextStyle s = Gui::DefaultLabel();
    s.FontSize = 20;
    s.Alignment = GetParam().Anchor;
    app.Draw = [&] { gui.Label({100, 100, 200, 100}, "abcd", s); };
    platform.RunFrame(app);
    const DrawCommand* l = platform.FindLabel("abcd");
    ASSERT_TRUE(l);
    ASSERT_EQ(l->Runs.size(), 1u);
    // Centring gives 100 + (200 - 40) / 2 = 180 across and 100 + (100 - 25) / 2 = 137.5 down. The
    // far edges give 260 and 175.
    ExpectRect(l->Runs[0].Full, GetParam().X, GetParam().Y, 40, 25);
}

INSTANTIATE_TEST_SUITE_P(
    GuiAnchors, GuiLabelAlignment,
    ::testing::Values(AlignCase{TextAnchor::UpperLeft, 100, 100}, AlignCase{TextAnchor::UpperCenter, 180, 100},
                      AlignCase{TextAnchor::UpperRight, 260, 100}, AlignCase{TextAnchor::MiddleLeft, 100, 137.5f},
                      AlignCase{TextAnchor::MiddleCenter, 180, 137.5f}, AlignCase{TextAnchor::MiddleRight, 260, 137.5f},
                      AlignCase{TextAnchor::LowerLeft, 100, 175}, AlignCase{TextAnchor::LowerCenter, 180, 175},
                      AlignCase{TextAnchor::LowerRight, 260, 175}));

TEST_F(GuiFixture, WordWrapBreaksAtSpacesAndInsideLongWords) {
    TextStyle s = Gui::DefaultLabel();
    s.FontSize = 20;
    s.WordWrap = true;
    // At 10 px per character "aaa bbb" takes 70 of the 75 px, and adding " ccc" would need 110.
    auto runs = platform.LayoutLabel({0, 0, 75, 200}, "aaa bbb ccc", s);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].Text, "aaa bbb");
    EXPECT_EQ(runs[1].Text, "ccc");
    // The second line starts 25 px down, without the space at which the text was broken.
    ExpectRect(runs[1].Box, 0, 25, 30, 25);

    // A word with no space to break at is cut by width: three characters fit in 35 px, giving
    // "abc", "def" and "gh".
    auto broken = platform.LayoutLabel({0, 0, 35, 200}, "abcdefgh", s);
    ASSERT_EQ(broken.size(), 3u);
    EXPECT_EQ(broken[0].Text, "abc");
    EXPECT_EQ(broken[2].Text, "gh");

    // At size 14 the text is 11 × 7 = 77 px wide, just over the 75 available, yet it stays in one
    // run.
    auto noWrap = platform.LayoutLabel({0, 0, 75, 200}, "aaa bbb ccc", Gui::DefaultLabel());
    EXPECT_EQ(noWrap.size(), 1u);

    // Two wrapped lines of 25 px each.
    EXPECT_FLOAT_EQ(gui.CalcHeight("aaa bbb ccc", s, 75), 50);
    Vec2 size = gui.CalcSize("aaa bbb ccc\nd", s); // no wrapping in CalcSize
    // The longer line counts, with 11 characters of 10 px; the height covers both lines.
    EXPECT_FLOAT_EQ(size.X, 110);
    EXPECT_FLOAT_EQ(size.Y, 50);
}

TEST_F(GuiFixture, RichTextRunsShareALineAndBoldIsWider) {
    TextStyle s = Gui::DefaultLabel();
    s.FontSize = 20;
    auto runs = platform.LayoutLabel({0, 0, 300, 100}, "ab<b>cd</b><size=40>E</size>", s);
    ASSERT_EQ(runs.size(), 3u);
    ExpectRect(runs[0].Box, 0, 25, 20, 25); // bottom-aligned with the tall run
    // Bold characters are 11 px wide instead of 10, so two of them take 22 and the next run starts
    // at 42.
    ExpectRect(runs[1].Box, 20, 25, 22, 25);
    EXPECT_TRUE(runs[1].Bold);
    ExpectRect(runs[2].Box, 42, 0, 20, 50);
    EXPECT_FLOAT_EQ(runs[2].FontSize, 40);
}

TEST_F(GuiFixture, ClippedLabelIsCutAtItsRectangle) {
    TextStyle s = Gui::DefaultLabel();
    s.FontSize = 20;
    s.Clip = true;
    app.Draw = [&] {
        gui.Label({0, 0, 30, 30}, "abcdef", s);
        TextStyle free = s;
        free.Clip = false;
        gui.Label({0, 100, 30, 30}, "ghijkl", free);
    };
    platform.RunFrame(app);
    const DrawCommand* cut = platform.FindLabel("abcdef");
    const DrawCommand* overflow = platform.FindLabel("ghijkl");
    ASSERT_TRUE(cut && overflow);
    // Six characters need 60 px and the rectangle shows 30 of them. The height stays at 25 because
    // one line fits into 30.
    ExpectRect(cut->Runs[0].Dest, 0, 0, 30, 25);
    // The same width without clipping keeps all 60 px, past the edge of its rectangle.
    ExpectRect(overflow->Runs[0].Dest, 0, 100, 60, 25);
}

TEST_F(GuiFixture, LabelPaddingShrinksTheTextArea) {
    TextStyle s = Gui::DefaultButton();
    s.FontSize = 20;
    s.Alignment = TextAnchor::UpperRight;
    auto runs = platform.LayoutLabel({0, 0, 100, 50}, "ab", s);
    ASSERT_EQ(runs.size(), 1u);
    // The button style pads 6 on the sides and 4 above and below, so right-aligned text 20 px wide
    // starts at 74.
    ExpectRect(runs[0].Box, 100 - 6 - 20, 4, 20, 25);
    Vec2 size = platform.CalcSize("ab", s);
    // CalcSize includes the padding of both sides: 20 + 12 = 32 across and 25 + 8 = 33 down.
    EXPECT_FLOAT_EQ(size.X, 20 + 12);
    EXPECT_FLOAT_EQ(size.Y, 25 + 8);
}

} // namespace
} // namespace Tinderbrisk::Prototype
