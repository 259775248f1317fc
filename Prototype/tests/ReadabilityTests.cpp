// What keeps a match readable: the whole map holds a solo match's clock and says what its rings
// are, it opens after the end too, and less motion sets units where they are at once.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "Prototype/Palette.h"
#include "Prototype/PrototypeGame.h"
#include "Prototype/tests/GameTestHelpers.h"
#include "sim/Runtime/Pathing.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

struct Readability : GameFixture {};

TEST_F(Readability, TheWholeMapHoldsASoloMatchsClockAndExplainsItsRings) {
    Game().StartMatch(424242);
    Match().PlanLeft = Match().PlanTotal = 100;
    Match().Overview = true;
    Frame(30);
    EXPECT_FLOAT_EQ(Match().PlanLeft, 100);
    EXPECT_NE(P.FindLabel("the storm's edge now"), nullptr);
    EXPECT_NE(P.FindLabel("you"), nullptr);
    Match().Overview = false;
    Frame(30);
    EXPECT_LT(Match().PlanLeft, 100);
    EXPECT_EQ(P.FindLabel("the storm's edge now"), nullptr);
}

// On a landscape screen the map's button still opens the whole map after the end, without the
// end panel over it; closing it brings the panel back.
TEST_F(Readability, TheMapButtonWorksAfterTheEnd) {
    Game().StartMatch(424242);
    while (!W().IsOver) Game().Advance();
    Frame();
    auto endPanel = [&] {
        return P.FindLabel("Watch replay") != nullptr || P.FindLabelContaining("Winner") != nullptr;
    };
    ASSERT_TRUE(endPanel());
    const DrawCommand* map = P.FindLabel("Map [O]");
    ASSERT_NE(map, nullptr);
    P.Click({map->Screen.X + map->Screen.Width / 2, map->Screen.Y + map->Screen.Height / 2});
    Frame();
    EXPECT_TRUE(Match().Overview);
    EXPECT_FALSE(endPanel());
    const DrawCommand* close = P.FindLabel("Close [O]");
    ASSERT_NE(close, nullptr);
    P.Click({close->Screen.X + close->Screen.Width / 2, close->Screen.Y + close->Screen.Height / 2});
    Frame();
    EXPECT_FALSE(Match().Overview);
    EXPECT_TRUE(endPanel());
}

// A hero that moved is drawn on its way from its last cell unless less motion is asked for (by the
// player, or by the system while the player leaves it to the system): then it stands on its cell.
TEST_F(Readability, LessMotionDrawsUnitsWhereTheyAre) {
    struct Case {
        PrototypeGame::Motion Setting;
        bool SystemAsks, Slides;
    };
    const Case cases[] = {
        {PrototypeGame::Motion::AsTheSystemAsks, false, true},
        {PrototypeGame::Motion::AsTheSystemAsks, true, false},
        {PrototypeGame::Motion::Reduced, false, false},
        {PrototypeGame::Motion::Full, true, true},
    };
    // The view follows the hero, so a slide shows as the part of the map's picture drawn moving.
    auto picture = [&]() -> std::optional<Rect> {
        for (const auto& cmd : P.Commands())
            if (cmd.Kind == DrawKind::Quad && cmd.Texture == Match().MapTexture()) return cmd.Uv;
        return std::nullopt;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Setting) * 2 + (c.SystemAsks ? 1 : 0));
        P.SetReducedMotion(c.SystemAsks);
        T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.Moves = c.Setting; });
        Game().StartMatch(424242);
        Match().PrevPos.clear();
        Repaint();
        const std::optional<Rect> still = picture();
        ASSERT_TRUE(still);
        // A quarter of the way from the cell to the left.
        Match().PrevPos[Me().Id] = Vec2{static_cast<float>(Me().Pos.X - 1), static_cast<float>(Me().Pos.Y)};
        Match().AnimT = 0.05f;
        Repaint();
        const std::optional<Rect> moving = picture();
        ASSERT_TRUE(moving);
        EXPECT_EQ(std::abs(moving->X - still->X) > 1e-5f, c.Slides) << still->X << " " << moving->X;
        EXPECT_EQ(Game().ReducedMotion(), !c.Slides);
    }
}

// Held sideways the end panel leaves the map's button clear, and it opens the whole map there too.
TEST_F(Readability, HeldSidewaysTheMapButtonWorksAfterTheEnd) {
    P.SetScreen(2532, 1170);
    P.SetDevicePixelRatio(3);
    P.SetDesktop(false);
    Game().StartMatch(424242);
    while (!W().IsOver) Game().Advance();
    Frame();
    const DrawCommand* map = P.FindLabel("Map");
    ASSERT_NE(map, nullptr);
    for (const DrawCommand* q : QuadsOf({0, 0, 0, 0.88f})) {
        const Rect i = Rect::Intersect(q->Unclipped, map->Unclipped);
        EXPECT_TRUE(i.Width <= 0 || i.Height <= 0) << "the end panel " << Str(q->Unclipped) << " on the button";
    }
    const Vec2 c{map->Screen.X + map->Screen.Width / 2, map->Screen.Y + map->Screen.Height / 2};
    P.TouchDown(c);
    P.TouchUp(c);
    Frame();
    EXPECT_TRUE(Match().Overview);
    EXPECT_EQ(P.FindLabelContaining("Winner"), nullptr);
}

// The text size is kept as "text" and read back; at 150 % a 1280 x 720 window's units are half as
// large again and it shows the compact screens.
TEST_F(Readability, TheTextSizeIsStoredAndGrowsTheScreens) {
    EXPECT_FLOAT_EQ(Game().ScreenScale(), 1);
    T::Choose(Game(), [](PrototypeGame::Choices& c) { c.TextSize = 2; });
    Frame();
    EXPECT_EQ(P.Settings().at("text"), "2");
    EXPECT_FLOAT_EQ(Game().ScreenScale(), 1.5f);
    PrototypeGame again(P);
    P.Start(again);
    EXPECT_EQ(again.Settings().TextSize, 2);
    const DrawCommand* title = P.FindLabel("TINDERBRISK");
    ASSERT_NE(title, nullptr);
    // The compact screens' title (34 units) at 1.5 pixels a unit; at 100 % it is 44 pixels.
    ASSERT_FALSE(title->Runs.empty());
    EXPECT_FLOAT_EQ(title->Runs.front().PixelSize, 51);
}

// Upright the end panel has a "Map" of its own (the map's button is in the panel under it); the
// whole map then shows without the panel, and the panel's button closes it again.
TEST_F(Readability, UprightTheEndPanelOpensTheWholeMap) {
    P.SetScreen(1170, 2532);
    P.SetDevicePixelRatio(3);
    P.SetDesktop(false);
    Game().StartMatch(424242);
    while (!W().IsOver) Game().Advance();
    Frame();
    auto tap = [&](const DrawCommand* l) {
        ASSERT_NE(l, nullptr);
        const Vec2 c{l->Screen.X + l->Screen.Width / 2, l->Screen.Y + l->Screen.Height / 2};
        P.TouchDown(c);
        P.TouchUp(c);
        Frame();
    };
    ASSERT_NE(P.FindLabelContaining("Winner"), nullptr);
    // The end panel's own, drawn over the panel's (which stays disabled under it).
    const DrawCommand* map = nullptr;
    for (const DrawCommand* l : P.Labels())
        if (l->Text == "Map") map = l;
    tap(map);
    EXPECT_TRUE(Match().Overview);
    EXPECT_EQ(P.FindLabelContaining("Winner"), nullptr);
    tap(P.FindLabel("Close"));
    EXPECT_FALSE(Match().Overview);
    EXPECT_NE(P.FindLabelContaining("Winner"), nullptr);
}

// A hint goes when what it speaks of is over: the merge made, the hero dead, the storm left.
TEST_F(Readability, AHintThatNoLongerAppliesGoesAway) {
    Game().StartMatch(424242);
    Match().PlanLeft = Match().PlanTotal = 1e9f;
    auto mergeReady = [&] {
        ClearBoard();
        for (int i = 0; i < 3; ++i) SetSlot(SlotRef::Pack(i), Tile(ItemLine::Bow, 1));
    };
    mergeReady();
    T::TakeNews(Game(), {});
    Frame();
    ASSERT_EQ(Game().ShownHint(), PrototypeGame::Hint::Merge);
    ClearBoard(); // as if merged
    Frame();
    EXPECT_FALSE(Game().ShownHint().has_value());
    EXPECT_EQ(P.FindLabelContaining("A merge is ready"), nullptr);

    // The storm's hint, then the hero back inside the zone; then a death while it shows.
    for (const bool dies : {false, true}) {
        SCOPED_TRACE(dies ? "dead" : "back inside");
        T::Choose(Game(), [](PrototypeGame::Choices& c) {
            c.HintsOn = true;
            c.HintsSeen = 0;
        });
        W().ZoneRadiusX10 = 10;
        W().ZoneCenter = Pathing::NearestPassable(W().Map, {Me().Pos.X + 10, Me().Pos.Y});
        PrototypeGame::TickNews storm;
        storm.Storm = true;
        T::TakeNews(Game(), storm);
        Frame();
        ASSERT_EQ(Game().ShownHint(), PrototypeGame::Hint::Storm);
        if (dies) {
            Me().Alive = false;
        } else {
            W().ZoneCenter = Me().Pos;
        }
        Frame();
        EXPECT_FALSE(Game().ShownHint().has_value());
        Me().Alive = true;
    }
}

// The setup screen's Map and Ticks buttons each have a line that says what their choice means.
TEST_F(Readability, TheMapAndTicksChoicesSayWhatTheyMean) {
    Frame();
    EXPECT_NE(P.FindLabel("Blackout: you see only what your hero has seen"), nullptr);
    EXPECT_NE(P.FindLabel("Early end: a tick resolves as soon as you are ready"), nullptr);
    for (const char* press : {"Map: Blackout", "Ticks: Early end (resolve when you commit)"}) {
        const DrawCommand* b = P.FindLabel(press);
        ASSERT_NE(b, nullptr) << press;
        P.Click({b->Screen.X + b->Screen.Width / 2, b->Screen.Y + b->Screen.Height / 2});
        Frame();
    }
    EXPECT_NE(P.FindLabel("Known: the whole map is drawn from the start"), nullptr);
    EXPECT_NE(P.FindLabel("Fixed: every tick waits for the whole plan clock"), nullptr);
    EXPECT_EQ(P.FindLabel("Blackout: you see only what your hero has seen"), nullptr);
}

// A phone, held either way.
struct Phone : GameFixture, ::testing::WithParamInterface<bool> {
    void SetUp() override {
        GameFixture::SetUp();
        const bool sideways = GetParam();
        P.SetScreen(sideways ? 2532 : 1170, sideways ? 1170 : 2532);
        P.SetDevicePixelRatio(3);
        P.SetDesktop(false);
        Game().StartMatch(424242);
        Match().PlanLeft = Match().PlanTotal = 1e9f;
        Match().PrevPos.clear();
        Frame();
    }
    const DrawCommand* Hero() const {
        const auto q = QuadsOf(Palette::BodyFill(Palette::Body::Mine, Palette::Scheme::Standard));
        return q.empty() ? nullptr : q.front();
    }
    // The map view's square: the storm-coloured fill under the map picture.
    std::optional<Rect> MapPicture() const {
        for (const auto& cmd : P.Commands())
            if (cmd.Kind == DrawKind::Quad && Near(cmd.Color, PrototypeGame::StormColor)) return cmd.Unclipped;
        return std::nullopt;
    }
    void Tap(const char* label) {
        const DrawCommand* l = P.FindLabel(label);
        ASSERT_NE(l, nullptr) << label;
        const Vec2 c{l->Screen.X + l->Screen.Width / 2, l->Screen.Y + l->Screen.Height / 2};
        P.TouchDown(c);
        P.TouchUp(c);
        Frame();
    }
    // The hero's body is in the middle of the map's view: the view follows it.
    void ExpectHeroCentred() {
        const DrawCommand* hero = Hero();
        const std::optional<Rect> map = MapPicture();
        ASSERT_NE(hero, nullptr);
        ASSERT_TRUE(map);
        const float cs = map->Width / Game().ViewSpan();
        EXPECT_NEAR(hero->Unclipped.X + hero->Unclipped.Width / 2, map->X + map->Width / 2, cs * 0.51f);
        EXPECT_NEAR(hero->Unclipped.Y + hero->Unclipped.Height / 2, map->Y + map->Height / 2, cs * 0.51f);
        EXPECT_NEAR(hero->Unclipped.Width, cs * 0.88f, 0.5f); // its cell at the zoom in force
    }
};

TEST_P(Phone, TwoButtonsZoomTheMapWhichFollowsTheHero) {
    EXPECT_FLOAT_EQ(Game().Zoom(), 1);
    ExpectHeroCentred();
    for (const float zoom : {1.5f, 2.0f, 2.5f, 2.5f}) {
        Tap("+");
        EXPECT_FLOAT_EQ(Game().Zoom(), zoom);
        ExpectHeroCentred();
    }
    // The hero moves on: the zoomed view goes with it.
    Me().Pos = Pathing::NearestPassable(W().Map, {Me().Pos.X + 4, Me().Pos.Y + 3});
    Game().RefreshView();
    Frame();
    ExpectHeroCentred();
    for (const float zoom : {2.0f, 1.5f, 1.0f, 1.0f}) {
        Tap("-");
        EXPECT_FLOAT_EQ(Game().Zoom(), zoom);
    }
}

// Two fingers spread zoom in by the ratio of their distances, close zoom out, within 1 and the most.
TEST_P(Phone, APinchZoomsTheMap) {
    const std::optional<Rect> map = MapPicture();
    ASSERT_TRUE(map);
    const Vec2 c{map->X + map->Width / 2, map->Y + map->Height / 2};
    auto pinch = [&](float from, float to) {
        P.TouchDown({c.X - from, c.Y});
        P.SecondFingerDown({c.X - from, c.Y}, {c.X + from, c.Y});
        P.MoveFingers({c.X - to, c.Y}, {c.X + to, c.Y});
        Frame();
        P.SecondFingerUp();
        P.TouchUp({c.X - to, c.Y});
        Frame();
    };
    pinch(100, 160);
    EXPECT_NEAR(Game().Zoom(), 1.6f, 1e-4);
    ExpectHeroCentred();
    pinch(100, 125);
    EXPECT_NEAR(Game().Zoom(), 2.0f, 1e-4);
    pinch(100, 400);
    EXPECT_FLOAT_EQ(Game().Zoom(), PrototypeGame::MostZoom);
    pinch(200, 100);
    EXPECT_NEAR(Game().Zoom(), 1.25f, 1e-4);
    pinch(200, 20);
    EXPECT_FLOAT_EQ(Game().Zoom(), 1);
}

// A hit's number stands above the unit it hit, clear of its body, and hits of one tick on one cell
// stack upward without touching.
TEST_P(Phone, HitNumbersStandAboveTheUnit) {
    const Vec2 me{static_cast<float>(Me().Pos.X), static_cast<float>(Me().Pos.Y)};
    Match().Hits = {{{me.X + 2, me.Y}, me, 5, false, false}, {{me.X - 3, me.Y}, me, 3, true, false}};
    Match().HitT = 0.2f;
    Repaint();
    const DrawCommand* hero = Hero();
    ASSERT_NE(hero, nullptr);
    const auto five = LabelsOf("-5"), three = LabelsOf("-3");
    ASSERT_EQ(five.size(), 2u);
    ASSERT_EQ(three.size(), 2u);
    ASSERT_FALSE(five[1]->Runs.empty());
    ASSERT_FALSE(three[1]->Runs.empty());
    EXPECT_LE(five[1]->Runs.front().Full.YMax(), hero->Unclipped.Y + 0.5f);
    EXPECT_LE(three[1]->Runs.front().Full.YMax(), five[1]->Runs.front().Full.Y + 0.5f);
}

INSTANTIATE_TEST_SUITE_P(EitherWayUp, Phone, ::testing::Bool(),
                         [](const auto& info) { return std::string(info.param ? "Sideways" : "Upright"); });

} // namespace
} // namespace Tinderbrisk::Prototype
