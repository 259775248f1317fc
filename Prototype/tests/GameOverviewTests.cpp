// The safe zone in sight: the overview of the whole map (opened and closed with O or its button,
// showing the explored picture, the zone now and next, the hero and the waypoint) and the arrow at
// the view's edge toward the zone's centre.
#include <cmath>

#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

const Color ZoneRing{1, 0.4f, 0.6f, 1};
const Color NextRing{1, 1, 1, 0.75f};
const Color HeroMark{0.3f, 0.9f, 1, 1};
const Color ArrowBox{0, 0, 0, 0.65f};
// The overview's button at 1280 x 720: the upper right corner of the 640-unit map square.
constexpr Rect OverviewButton{520, 10, 118, 32};

struct Overview_ : GameFixture {
    // The player on `me` of an all-floor map, the zone placed by hand.
    void StartOn(Cell me, int size, Cell zone, int32_t radiusX10, bool rivals = false) {
        auto w = FloorWorld(size, size);
        w->AddHero("You", me, {});
        if (rivals) { // two more heroes keep a spectated match going
            w->AddHero("Rook", {size - 2, size - 2}, {});
            w->AddHero("Vex", {size - 2, 1}, {});
        }
        w->ZoneCenter = zone;
        w->ZoneRadiusX10 = radiusX10;
        Install(std::move(w));
    }
    const DrawCommand* MapPicture() const {
        for (const auto& c : P.Commands())
            if (c.Kind == DrawKind::Quad && c.Texture == G->Match().MapTexture()) return &c;
        return nullptr;
    }
    static Vec2 Centre(Rect r) { return {r.X + r.Width / 2, r.Y + r.Height / 2}; }
};

TEST_F(Overview_, TheKeyAndTheButtonOpenAndCloseIt) {
    struct Case {
        const char* Name;
        bool ByKey;
    };
    for (const Case c : {Case{"key", true}, Case{"button", false}}) {
        SCOPED_TRACE(c.Name);
        StartOn({12, 12}, 30, {15, 15}, 213);
        Frame();
        ASSERT_NE(Label("Map [O]"), nullptr);
        EXPECT_RECT(Label("Map [O]")->Screen, OverviewButton);
        auto toggle = [&] {
            if (c.ByKey) P.KeyDown(KeyCode::O);
            else ClickAt(OverviewButton);
            Frame();
        };
        toggle();
        EXPECT_TRUE(Match().Overview);
        // The whole picture, fitted into the map square (30 cells in 640 units), and no view.
        const DrawCommand* picture = MapPicture();
        ASSERT_NE(picture, nullptr);
        EXPECT_RECT(picture->Unclipped, (Rect{4, 4, 640, 640}));
        EXPECT_RECT(picture->Uv, (Rect{0, 0, 1, 1}));
        EXPECT_TRUE(QuadsOf(PrototypeGame::StormColor).empty());
        ASSERT_NE(Label("Close [O]"), nullptr);
        EXPECT_RECT(Label("Close [O]")->Screen, OverviewButton);
        // A press on its button leaves the waypoint alone.
        EXPECT_FALSE(Match().Pending.SetWaypoint);

        toggle();
        EXPECT_FALSE(Match().Overview);
        ASSERT_NE(MapPicture(), nullptr);
        EXPECT_RECT(MapPicture()->Uv, (Rect{0, 1 - 25.0f / 30, 25.0f / 30, 25.0f / 30}));
        EXPECT_FALSE(Match().Pending.SetWaypoint);
    }
}

TEST_F(Overview_, ShowsTheZoneNowAndNextTheHeroAndTheWaypoint) {
    struct Case {
        int32_t RadiusX10;
        bool Online;
        float Next; // 0: no next circle
    };
    // The next circle is the radius the next shrink gives (80 % here, never under 2 cells), and
    // only where the storm's schedule is known: solo.
    const Case cases[] = {{80, false, 6.4f}, {150, false, 12.0f}, {80, true, 0}, {20, false, 0}, {24, false, 2.0f}};
    const float cs = 640.0f / 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.RadiusX10);
        StartOn({12, 12}, 30, {20, 10}, c.RadiusX10);
        T::SetLink(Game(), c.Online);
        Match().Pending.SetWaypoint = true;
        Match().Pending.Waypoint = Cell{25, 5};
        Match().Overview = true;
        Repaint();
        const Vec2 zone{4 + 20.5f * cs, 4 + 10.5f * cs};
        auto onCircle = [&](const std::vector<const DrawCommand*>& quads, float radius) {
            ASSERT_GE(quads.size(), 12u);
            for (const DrawCommand* q : quads) {
                const Vec2 d = Centre(q->Unclipped) - zone;
                EXPECT_NEAR(std::sqrt(d.X * d.X + d.Y * d.Y), radius * cs, 0.05f);
            }
        };
        onCircle(QuadsOf(ZoneRing), static_cast<float>(c.RadiusX10) / 10);
        if (c.Next > 0) onCircle(QuadsOf(NextRing), c.Next);
        else EXPECT_TRUE(QuadsOf(NextRing).empty());

        const auto hero = QuadsOf(HeroMark);
        ASSERT_EQ(hero.size(), 1u);
        EXPECT_RECT(hero.front()->Unclipped, (Rect{4 + 12 * cs, 4 + 12 * cs, cs, cs}));
        // The waypoint's frame: its top edge two units outside the cell.
        EXPECT_NE(QuadAt({4 + 25 * cs - 2, 4 + 5 * cs - 2, cs + 4, 2}), nullptr);
        T::SetLink(Game(), false);
    }
}

TEST_F(Overview_, MarksStayVisibleOnABigMapAndAPressSetsTheWaypoint) {
    StartOn({50, 70}, 120, {60, 60}, 400);
    Match().Overview = true;
    Repaint();
    const float cs = 640.0f / 120;
    const auto hero = QuadsOf(HeroMark);
    ASSERT_EQ(hero.size(), 1u);
    // Eight units across where a cell is about five.
    EXPECT_RECT(hero.front()->Unclipped, (Rect{4 + 50.5f * cs - 4, 4 + 70.5f * cs - 4, 8, 8}));

    ClickAt({4 + 90 * cs, 4 + 30 * cs, cs, cs});
    Frame();
    EXPECT_TRUE(Match().Pending.SetWaypoint);
    EXPECT_EQ(Match().Pending.Waypoint, (Cell{90, 30}));
    EXPECT_TRUE(Match().Overview);
}

TEST_F(Overview_, ArrowTowardTheZoneWhileOutsideOrNearItsEdge) {
    struct Case {
        Cell Zone;
        int32_t RadiusX10;
        const char* Text; // nullptr: no arrow
        Vec2 Tip;         // the arrow's middle on screen
    };
    // The hero on (12, 12) of a 60 x 60 map: the view is cells 0..24, its middle at (324, 324).
    const Case cases[] = {
        {{40, 12}, 100, "Centre 28 cells", {616, 324}}, // far outside, to the right
        {{12, 40}, 300, "Centre 28 cells", {324, 616}}, // inside, 2 cells from the edge, below
        {{12, 40}, 310, "Centre 28 cells", {324, 616}}, // 3 cells from the edge
        {{12, 40}, 320, nullptr, {}},                   // 4 cells inside: no arrow
        {{0, 0}, 50, "Centre 17 cells", {32, 32}},      // up and to the left, stopped by both edges
        {{12, 12}, 20, nullptr, {}},                    // on the centre itself: no direction
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.Zone.X) + "," + std::to_string(c.Zone.Y) + " r" + std::to_string(c.RadiusX10));
        StartOn({12, 12}, 60, c.Zone, c.RadiusX10);
        Repaint();
        const DrawCommand* label = P.FindLabelContaining("Centre ");
        const auto boxes = QuadsOf(ArrowBox);
        if (c.Text == nullptr) {
            EXPECT_EQ(label, nullptr);
            continue;
        }
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->Text, c.Text);
        ASSERT_FALSE(boxes.empty());
        EXPECT_RECT(boxes.front()->Unclipped, (Rect{c.Tip.X - 22, c.Tip.Y - 22, 44, 44}));
        // The distance stays inside the view.
        EXPECT_GE(label->Screen.X, 4);
        EXPECT_GE(label->Screen.Y, 4);
        EXPECT_LE(label->Screen.X + label->Screen.Width, 644);
        EXPECT_LE(label->Screen.Y + label->Screen.Height, 644);
    }
}

TEST_F(Overview_, UprightTheButtonSitsInThePanelAndTapsToggleIt) {
    struct Case {
        bool Alive;
    };
    for (const Case c : {Case{true}, Case{false}}) {
        SCOPED_TRACE(c.Alive ? "playing" : "spectating");
        P.SetScreen(1170, 2532);
        P.SetDevicePixelRatio(3);
        P.SetDesktop(false);
        StartOn({12, 12}, 30, {15, 15}, 213, true);
        Me().Alive = c.Alive;
        Frame();
        const DrawCommand* map = QuadsOf(PrototypeGame::StormColor).front();
        const DrawCommand* button = Label("Map");
        ASSERT_NE(button, nullptr);
        // Below the map, at least a touch target tall.
        EXPECT_GE(button->Screen.Y, map->Unclipped.YMax());
        EXPECT_GE(button->Screen.Height, 3 * PrototypeGame::TouchHeight - 0.1f);
        P.Click({button->Screen.X + button->Screen.Width / 2, button->Screen.Y + button->Screen.Height / 2});
        Frame();
        EXPECT_TRUE(Match().Overview);
        ASSERT_NE(Label("Close"), nullptr);
        EXPECT_FALSE(Match().Pending.SetWaypoint);
    }
}

TEST_F(Overview_, NoArrowForADeadHeroAndANewMatchStartsWithTheView) {
    StartOn({12, 12}, 60, {40, 12}, 100);
    Me().Alive = false;
    Repaint();
    EXPECT_EQ(P.FindLabelContaining("Centre "), nullptr);
    Match().Overview = true;
    StartOn({12, 12}, 60, {40, 12}, 100);
    EXPECT_FALSE(Match().Overview);
}

} // namespace
} // namespace Tinderbrisk::Prototype
