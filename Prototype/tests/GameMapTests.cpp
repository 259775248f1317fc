// The map view: the split of the match screen, the view window and glide, loot, route, units,
// hit effects, the waypoint tap, and the hover frame and tooltip.
#include "Prototype/tests/GameTestHelpers.h"
#include "sim/Runtime/Pathing.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

// The view is 25 cells wide and high: 640 / 25 = 25.6. Another screen size can give another cell
// size, so tests using this constant have to stay at 1280 x 720.
constexpr float Cs = 25.6f; // cell size of the 640-unit map square at 1280 x 720

struct GameMap_ : GameFixture {
    // The player at rest on (12, 12) of an all-floor 30 x 30 map: the view starts at cell (0, 0).
    void StartOn(Cell me = {12, 12}, bool known = true) {
        auto w = FloorWorld();
        w->AddHero("You", me, {});
        Install(std::move(w), known);
    }
    // Screen rectangle of a cell of the view when the origin is (0, 0), shrunk by inset.
    static Rect CellPx(float x, float y, float inset = 0) {
        // The 4 is the map square's margin. The inset comes off all four sides, so the size
        // shrinks by twice as much.
        return {4 + Cs * x + inset, 4 + Cs * y + inset, Cs - 2 * inset, Cs - 2 * inset};
    }
    static Vec2 CentreOf(float x, float y) { return {4 + Cs * x + Cs / 2, 4 + Cs * y + Cs / 2}; }
};

struct SplitCase {
    int Width;
    Rect Map, Panel;
};

TEST_F(GameMap_, MatchScreenSplitsIntoMapSquareAndPanel) {
    // Both rows fit a square as large as the height allows, 720 - 8 = 712, but no wider than half
    // the screen, which gives 640 at 1280. The panel starts 12 after it and ends 4 before the
    // right edge: 1280 - 656 - 4 = 620.
    const SplitCase cases[] = {
        {1280, {4, 4, 640, 640}, {656, 4, 620, 712}},
        {1600, {4, 4, 712, 712}, {728, 4, 868, 712}},
    };
    for (const auto& c : cases) {
        P.SetScreen(c.Width, 720);
        StartOn();
        Repaint();
        const auto storm = QuadsOf(PrototypeGame::StormColor);
        ASSERT_FALSE(storm.empty());
        EXPECT_RECT(storm.front()->Unclipped, c.Map);
        // The panel begins with the plan bar's track across its width.
        const auto track = QuadsOf({0.2f, 0.2f, 0.25f, 1});
        ASSERT_FALSE(track.empty());
        EXPECT_RECT(track.front()->Unclipped, (Rect{c.Panel.X, c.Panel.Y, c.Panel.Width, 14}));
    }
}

TEST_F(GameMap_, HeroNearTheCornerSeesTheStormBeyondTheMap) {
    StartOn({1, 1});
    // 1 - 12 = -11 on both axes: the view keeps the hero in its middle and is not held back at the
    // map's edge.
    EXPECT_EQ(Game().ViewOrigin(), (Vec2{-11, -11}));
    Repaint();
    const DrawCommand* map = nullptr;
    for (const auto& c : P.Commands())
        if (c.Kind == DrawKind::Quad && c.Texture == Match().MapTexture()) map = &c;
    ASSERT_NE(map, nullptr);
    // The picture starts at the view's 12th column and row and shows map cells 0..13.
    EXPECT_RECT(map->Unclipped, (Rect{4 + 11 * Cs, 4 + 11 * Cs, 14 * Cs, 14 * Cs}));
    // V counts from the bottom of the picture, so the top 14 of its 30 rows begin at 1 - 14 / 30.
    EXPECT_RECT(map->Uv, (Rect{0, 1 - 14.0f / 30, 14.0f / 30, 14.0f / 30}));
}

TEST_F(GameMap_, UnitsGlideToTheirNewCellWithSmoothstep) {
    StartOn({12, 12});
    Unit& wolf = W().AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {6, 5});
    Match().PrevPos[wolf.Id] = {5, 5};
    struct Case {
        bool HeroAlive;
        float AnimT;
        Vec2 Pos;
    };
    // The glide lasts 0.25 while the own hero lives and 0.12 once it is dead. Halfway, smoothstep
    // gives 0.5 * 0.5 * (3 - 2 * 0.5) = 0.5, so x is 5.5 at 0.125 in the first case and at 0.06 in
    // the second. After the end the unit stays on its new cell.
    const Case cases[] = {
        {true, 0, {5, 5}}, {true, 0.125f, {5.5f, 5}}, {true, 0.25f, {6, 5}},
        {true, 3, {6, 5}}, {false, 0.06f, {5.5f, 5}}, {false, 0.12f, {6, 5}},
    };
    for (const auto& c : cases) {
        Me().Alive = c.HeroAlive;
        Match().AnimT = c.AnimT;
        const Vec2 p = Game().DrawPos(wolf);
        EXPECT_NEAR(p.X, c.Pos.X, 1e-4) << c.AnimT;
        EXPECT_NEAR(p.Y, c.Pos.Y, 1e-4) << c.AnimT;
    }
    Match().PrevPos.erase(wolf.Id);
    EXPECT_EQ(Game().DrawPos(wolf), (Vec2{6, 5}));
}

TEST_F(GameMap_, ViewFollowsTheHerosGlide) {
    StartOn({12, 12});
    Match().PrevPos[Me().Id] = {11, 12};
    Match().AnimT = 0.125f;
    // The hero is drawn halfway, at 11.5, and the view starts 12 cells before that.
    EXPECT_EQ(Game().ViewOrigin(), (Vec2{-0.5f, 0}));
}

TEST_F(GameMap_, HitPointBarAndWeaponBadges) {
    StartOn();
    Unit& rook = W().AddHero("Rook", {14, 12}, {Tile(ItemLine::Blade, 2), Tile(ItemLine::Bow, 3)});
    rook.Hp = rook.Stats().MaxHp / 4;
    Unit& wolf = W().AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {12, 13});
    // Far above the wolf's 14, to show that the bar stops at full width while the number is
    // written as it is.
    wolf.Hp = 99;
    Match().Visible.reset(); // show everyone
    Repaint();

    const Rect body = CellPx(14, 12, Cs * 0.06f);
    ASSERT_NE(QuadAt(body), nullptr);
    EXPECT_TRUE(Near(QuadAt(body)->Color, {1, 0.3f, 0.45f, 1}));
    // A quarter of the hit points gives a quarter of the width. The expected colour fits the same
    // fraction f as (1 - f, f, 0), here 0.75 red and 0.25 green.
    const DrawCommand* bar = QuadAt({body.X, body.Y - 6, body.Width * 0.25f, 5});
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(Near(bar->Color, {0.75f, 0.25f, 0, 1}));
    const Rect wolfBody = CellPx(12, 13, Cs * 0.06f);
    // Above the maximum: a full green bar over the black track.
    const auto green = QuadsOf({0, 1, 0, 1});
    EXPECT_TRUE(std::any_of(green.begin(), green.end(), [&](const DrawCommand* q) {
        return Near(q->Unclipped, {wolfBody.X, wolfBody.Y - 6, wolfBody.Width, 5});
    }));
    EXPECT_NE(P.FindLabel("99"), nullptr);
    EXPECT_NE(P.FindLabel("w"), nullptr);
    EXPECT_NE(P.FindLabel("R"), nullptr);

    // Bow badge over the lower-right corner, blade badge left of it.
    const float k = body.Width * 0.5f;
    // Each badge is half as wide as the body and sticks out 0.4 of its own size past the body's
    // right and lower edges. The blade badge lies 0.9 of a badge further left, so the two overlap
    // by a tenth.
    const float x = body.X + body.Width - 0.6f * k, y = body.Y + body.Width - 0.6f * k;
    const DrawCommand* bowBadge = QuadAt({x, y, k, k});
    const DrawCommand* bladeBadge = QuadAt({x - 0.9f * k, y, k, k});
    ASSERT_NE(bowBadge, nullptr);
    ASSERT_NE(bladeBadge, nullptr);
    EXPECT_TRUE(Near(bowBadge->Color, {0.08f, 0.08f, 0.1f, 0.9f}));
    EXPECT_EQ(PrototypeGame::WeaponText(rook), "Sword (melee 9), Longbow (shoots 12, range 6)");
    EXPECT_EQ(PrototypeGame::WeaponText(wolf), "unarmed (melee 1)");
}

TEST_F(GameMap_, TheOwnHeroIsOutlinedAndLettered) {
    StartOn();
    Repaint();
    const Rect body = CellPx(12, 12, Cs * 0.06f);
    EXPECT_TRUE(Near(QuadAt(body)->Color, {0.3f, 0.9f, 1, 1}));
    EXPECT_NE(QuadAt({body.X, body.Y, body.Width, 2}), nullptr); // the white frame's top band
    EXPECT_NE(P.FindLabel("Y"), nullptr);
}

TEST_F(GameMap_, LootAndUnitsOutOfSightAreHidden) {
    StartOn();
    World& w = W();
    w.Chests.insert({13, 12});
    w.Chests.insert({25, 25});
    w.AddGround({12, 14}, Tile(ItemLine::Potion, 1));
    w.AddGround({12, 14}, Tile(ItemLine::Blade, 1));
    // (2, 2) and the bandit's (20, 20) are inside the 25-cell window, so it is the hero's sight
    // that has to hide them; (25, 25) is past the window as well.
    w.AddGround({2, 2}, Tile(ItemLine::Bow, 1));
    w.AddUnit("Bandit", UnitKind::Bandit, Unit::MonsterTeam, 18, {20, 20});
    // The world was changed directly, so the visible cells have to be worked out anew before
    // drawing.
    Game().RefreshView();
    Repaint();
    EXPECT_NE(QuadAt(CellPx(13, 12, Cs * 0.14f)), nullptr);
    EXPECT_EQ(QuadsOf({0.55f, 0.32f, 0.1f, 1}).size(), 1u);
    const auto piles = QuadsOf({0, 0, 0, 0.45f});
    ASSERT_EQ(piles.size(), 1u);
    EXPECT_RECT(piles.front()->Unclipped, CellPx(12, 14, Cs * 0.12f));
    // Only the pile's first tile shows: a potion icon in the potion colour.
    EXPECT_EQ(QuadsOf(PrototypeGame::LineColor(ItemLine::Potion)).size(), 1u);
    EXPECT_TRUE(QuadsOf(PrototypeGame::LineColor(ItemLine::Blade)).empty());
    EXPECT_EQ(P.FindLabel("b"), nullptr);
}

TEST_F(GameMap_, PlannedRouteAndWaypoint) {
    StartOn();
    Match().Pending.SetWaypoint = true;
    Match().Pending.Waypoint = Cell{15, 12};
    Repaint();
    const auto dots = QuadsOf({1, 1, 1, 0.55f});
    const auto route = Pathing::Route(W(), Me(), {15, 12});
    // Asserted, because the loop indexes dots by the route's positions. With an inset of 0.4 on
    // each side, a dot is a fifth of a cell wide.
    ASSERT_EQ(dots.size(), route.size());
    for (std::size_t i = 0; i < route.size(); ++i)
        EXPECT_RECT(dots[i]->Unclipped,
                    CellPx(static_cast<float>(route[i].X), static_cast<float>(route[i].Y), Cs * 0.4f));
    EXPECT_NE(QuadAt({4 + Cs * 15 + 2, 4 + Cs * 12 + 2, Cs - 4, 3}), nullptr); // the waypoint frame's top

    // A waypoint cleared in this phase hides the hero's old one.
    Me().Waypoint = Cell{20, 20};
    // SetWaypoint is still true, so an empty Waypoint is an order to clear. Once the flag is false
    // the phase gives no order, and the route to the old waypoint at (20, 20) shows again.
    Match().Pending.Waypoint.reset();
    Repaint();
    EXPECT_TRUE(QuadsOf({1, 1, 1, 0.55f}).empty());
    Match().Pending.SetWaypoint = false;
    Repaint();
    EXPECT_FALSE(QuadsOf({1, 1, 1, 0.55f}).empty());
}

TEST_F(GameMap_, HitEffectsTracerFlashAndRisingNumber) {
    StartOn();
    struct Case {
        float T;
        bool Ranged, Storm;
        std::size_t Tracers, FlashBands;
        bool Number;
    };
    // The rows lie on both sides of three lifetimes: a ranged hit's tracer lasts 0.45, a melee
    // hit's flash 0.3 and the number 1.1. The flash counts four bands, the sides of a frame. Storm
    // damage shows the number alone.
    const Case cases[] = {
        {0.1f, true, false, 4, 0, true},  {0.3f, true, false, 9, 0, true},  {0.5f, true, false, 0, 0, true},
        {1.2f, true, false, 0, 0, false}, {0.1f, false, false, 0, 4, true}, {0.35f, false, false, 0, 0, true},
        {0.1f, false, true, 0, 0, true},
    };
    for (const auto& c : cases) {
        Match().Hits = {{{8, 12}, {12, 12}, 5, c.Ranged, c.Storm}};
        Match().HitT = c.T;
        Repaint();
        EXPECT_EQ(QuadsOf({1, 0.95f, 0.5f, 1 - c.T / 0.45f}).size(), c.Tracers) << c.T;
        EXPECT_EQ(QuadsOf({1, 0.6f, 0.2f, 1 - c.T / 0.3f}).size(), c.FlashBands) << c.T;
        const auto numbers = LabelsOf("-5");
        // There are two labels for each number: a black one first, as its shadow, then the
        // coloured one over it, both fading by the same a.
        ASSERT_EQ(numbers.size(), c.Number ? 2u : 0u) << c.T;
        if (!c.Number) continue;
        const float a = 1 - c.T / 1.1f;
        EXPECT_TRUE(Near(numbers[0]->Color, {0, 0, 0, a}));
        EXPECT_TRUE(Near(numbers[1]->Color, c.Storm ? Color{0.85f, 0.4f, 1, a} : Color{1, 0.25f, 0.25f, a}));
        const Rect T = CellPx(12, 12);
        // At 0.1 the number has risen 0.1 * 25.6 * 0.9 * 1.3, about 3 units. Its label is two
        // cells wide and starts half a cell to the left, which centres it on the target.
        const float rise = c.T * Cs * 0.9f * 1.3f;
        EXPECT_RECT(numbers[1]->Unclipped, (Rect{T.X - 0.5f * Cs, T.Y + 0.1f * Cs - rise, 2 * Cs, 26}));
    }
    // The first tracer square sits on the attacker.
    Match().Hits = {{{8, 12}, {12, 12}, 5, true, false}};
    Match().HitT = 0.1f;
    Repaint();
    EXPECT_RECT(QuadsOf({1, 0.95f, 0.5f, 1 - 0.1f / 0.45f}).front()->Unclipped, CellPx(8, 12, Cs * 0.38f));
}

TEST_F(GameMap_, TapOnTheMapSetsTheWaypointToTheNearestPassableCell) {
    StartOn();
    W().Map.Set({15, 12}, Terrain::Wall);
    P.Click(CentreOf(15, 12));
    Frame();
    EXPECT_TRUE(Match().Pending.SetWaypoint);
    // The four cells beside the wall are equally near, so the expected one is asked from Pathing
    // rather than written down.
    EXPECT_EQ(Match().Pending.Waypoint, Pathing::NearestPassable(W().Map, {15, 12}));
    EXPECT_NE(Match().Pending.Waypoint, (Cell{15, 12}));
    EXPECT_FALSE(Match().Pending.Stance.has_value());
    EXPECT_EQ(P.PassResults().front(), EventType::Used);

    // The second argument is Shift, which adds the Push stance; the plain click above left the
    // stance alone.
    P.Click(CentreOf(13, 14), true);
    Frame();
    EXPECT_EQ(Match().Pending.Waypoint, (Cell{13, 14}));
    EXPECT_EQ(Match().Pending.Stance, Stance::Push);
    EXPECT_FALSE(Match().Travel); // Shift+click held the clock
}

TEST_F(GameMap_, TapIsIgnoredWhenDeadOrOver) {
    StartOn();
    Me().Alive = false;
    P.Click(CentreOf(13, 13));
    Frame();
    EXPECT_FALSE(Match().Pending.SetWaypoint);
    Me().Alive = true;
    // The hero is alive again, so it is the screen alone that blocks the second tap.
    T::SetScreen(Game(), Mode::Over);
    P.Click(CentreOf(13, 13));
    Frame();
    EXPECT_FALSE(Match().Pending.SetWaypoint);
}

TEST_F(GameMap_, DesktopHoverFrameAndTooltip) {
    StartOn();
    P.MoveTo(CentreOf(13, 12));
    Repaint();
    EXPECT_NE(QuadAt({4 + Cs * 13 + 1, 4 + Cs * 12 + 1, Cs - 2, 2}), nullptr);
    const DrawCommand* tip = P.FindLabel("Floor");
    ASSERT_NE(tip, nullptr);
    // Below right of the pointer: box at q + 18, text 8 / 4 inside it.
    const Vec2 q = CentreOf(13, 12);
    EXPECT_NEAR(tip->Unclipped.X, q.X + 18 + 8, 0.01);
    EXPECT_NEAR(tip->Unclipped.Y, q.Y + 18 + 4, 0.01);
    // Box width at least 160.
    EXPECT_NE(QuadAt({q.X + 18, q.Y + 18, 160, 17 * 1.25f + 10}), nullptr);
}

TEST_F(GameMap_, TooltipNearTheLowerRightCornerOpensLeftAndAbove) {
    StartOn();
    const Vec2 q = CentreOf(24, 24);
    P.MoveTo(q);
    Repaint();
    // Two lines of 17 * 1.25 and 10 of padding make 52.5. Right of the pointer at 631.2 the box
    // would run to 809.2, within the screen but past the map square's edge at 644.
    const float w = 160, h = 2 * 17 * 1.25f + 10; // "Floor" and "out of sight"
    const auto boxes = QuadsOf({0, 0, 0, 0.85f});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_RECT(boxes.front()->Unclipped, (Rect{q.X - w - 10, q.Y - h - 10, w, h}));
}

// A tooltip that would lie on the hero (or its hit points above it) opens on another side of the
// pointer instead.
TEST_F(GameMap_, TheTooltipStaysOffTheHero) {
    StartOn();
    const Vec2 hero = CentreOf(Me().Pos.X, Me().Pos.Y);
    struct Case {
        int Dx, Dy;
    };
    // From (-1, -1) the usual place, 18 right of and below the pointer, falls on the hero: the box
    // would start at 316.4 on both axes, and the cell spans 311.2 to 336.8. For the other three
    // offsets the usual place is already clear of the hero.
    for (const Case& c : {Case{-1, -1}, Case{1, -1}, Case{-1, 1}, Case{0, -1}}) {
        SCOPED_TRACE(std::to_string(c.Dx) + "," + std::to_string(c.Dy));
        P.MoveTo(CentreOf(Me().Pos.X + c.Dx, Me().Pos.Y + c.Dy));
        Repaint();
        const auto boxes = QuadsOf({0, 0, 0, 0.85f});
        ASSERT_EQ(boxes.size(), 1u);
        const Rect box = boxes.front()->Unclipped;
        const Rect cell{hero.X - Cs / 2, hero.Y - Cs / 2 - 24, Cs, Cs + 24};
        const Rect i = Rect::Intersect(box, cell);
        EXPECT_TRUE(i.Width <= 0 || i.Height <= 0) << Str(box) << " on the hero " << Str(cell);
    }
}

TEST_F(GameMap_, PhonesGetNoHoverFrameAndNoTooltip) {
    P.SetDesktop(false);
    StartOn();
    P.MoveTo(CentreOf(13, 12));
    Repaint();
    EXPECT_EQ(QuadAt({4 + Cs * 13 + 1, 4 + Cs * 12 + 1, Cs - 2, 2}), nullptr);
    EXPECT_EQ(P.FindLabel("Floor"), nullptr);
}

TEST_F(GameMap_, CellDescriptions) {
    StartOn({12, 12}, false);
    World& w = W();
    w.Map.Set({14, 12}, Terrain::Bush);
    w.AddHero("Rook", {14, 12}, {Tile(ItemLine::Blade, 2), Tile(ItemLine::Bow, 3)});
    w.AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {12, 13});
    w.Chests.insert({11, 12});
    w.AddGround({11, 11}, Tile(ItemLine::Potion, 2));
    w.AddGround({11, 11}, Tile(ItemLine::Wildcard, 1));
    w.ZoneCenter = {12, 12};
    // The radius is in tenths of a cell, so it is 4 here. (20, 20) and (5, 5) lie outside it and
    // (14, 15) inside. The storm text takes the place of "Unexplored" for (5, 5), while the
    // explored (20, 20) keeps its terrain and gets the storm as a last line.
    w.ZoneRadiusX10 = 40;
    Game().RefreshView();
    Match().Explored[20 + 30 * 20] = true; // seen once, far away now

    struct Case {
        Cell C;
        std::string Text;
    };
    const Case cases[] = {
        {{-1, 5}, "<color=#ff6688>The storm</color>"},
        {{12, 30}, "<color=#ff6688>The storm</color>"},
        {{12, 11}, "Floor"},
        {{12, 12}, "Floor\n<b>You</b>  HP 40/40\nunarmed (melee 1)"},
        // Rook hides in the bush, two cells off: the bush shows, Rook does not.
        {{14, 12}, "Bush"},
        {{12, 13}, "Floor\n<b>Wolf</b>  HP 14/14\nunarmed (melee 1)"},
        {{11, 12}, "Floor\nChest - stand next to it to open"},
        {{11, 11}, "Floor\nPotion - Heal 25 at low HP\nWild I - Merges as any"},
        {{20, 20}, "Floor\n<color=#ffffff88>out of sight</color>\n<color=#ff6688>in the storm</color>"},
        {{5, 5}, "<color=#ff6688>The storm</color>"},
        {{14, 15}, "Unexplored"},
    };
    for (const auto& c : cases) EXPECT_EQ(Game().DescribeCell(c.C), c.Text) << c.C.ToString();

    // Seen from next to the bush, Rook shows as a hero.
    Me().Pos = {13, 12};
    // The hero was moved directly, so sight has to be refreshed from the new cell before Rook can
    // show.
    Game().RefreshView();
    EXPECT_EQ(Game().DescribeCell({14, 12}),
              "Bush\n<b>Rook (hero)</b>  HP 40/40\nSword (melee 9), Longbow (shoots 12, range 6)");
}

TEST(GameText, EffectOfEveryLine) {
    struct Case {
        ItemLine Line;
        int32_t Tier;
        const char* Text;
    };
    // The numbers depend on line and tier, but a Wildcard reads the same at tier 2 as it does at
    // tier 1 in the cell descriptions.
    const Case cases[] = {
        {ItemLine::Blade, 2, "Melee 9"},          {ItemLine::Bow, 1, "Shoot 3 rng 4"},
        {ItemLine::Armor, 3, "-4 dmg +40hp"},     {ItemLine::Boots, 2, "Move 2 init 4"},
        {ItemLine::Light, 3, "Vision 7"},         {ItemLine::Potion, 1, "Heal 12 at low HP"},
        {ItemLine::Wildcard, 2, "Merges as any"},
    };
    for (const auto& c : cases) EXPECT_EQ(PrototypeGame::EffectText(Tile(c.Line, c.Tier)), c.Text);
}

} // namespace
} // namespace Tinderbrisk::Prototype
