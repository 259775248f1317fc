// The board panel: its layout at both widths, the plan bar and phase texts, hit points, stances,
// slots with their outlines, the action buttons, the log and the spectator bar.
#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

const Color EmptySlot{0.17f, 0.17f, 0.2f, 1};
const Color DisabledButton{0.18f, 0.18f, 0.21f, 1};

struct GamePanel : GameFixture {
    // A hero with an empty board next to a wolf (so the phase is a full one) on a 1280 x 720 screen.
    void ShowPanel(int screenWidth = 1280, bool contact = true) {
        P.SetScreen(screenWidth, 720);
        auto w = FloorWorld();
        w->AddHero("You", {12, 12}, {});
        w->AddHero("Rook", {25, 25}, {});
        if (contact) w->AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {14, 12});
        Install(std::move(w));
    }
    Rect PanelRect() const {
        const float width = static_cast<float>(P.ScreenWidth());
        const float d = std::min(712.0f, width * 0.5f);
        return {4 + d + 12, 4, width - d - 20, 712};
    }
};

bool Within(Rect inner, Rect outer, float tol = 0.02f) {
    return inner.X >= outer.X - tol && inner.Y >= outer.Y - tol && inner.XMax() <= outer.XMax() + tol &&
           inner.YMax() <= outer.YMax() + tol;
}
bool Apart(Rect a, Rect b, float tol = 0.02f) {
    return a.XMax() <= b.X + tol || b.XMax() <= a.X + tol || a.YMax() <= b.Y + tol || b.YMax() <= a.Y + tol;
}

// At four widths (the panel's narrowest and widest, and each side of where the pack goes from four
// columns to six): the panel's controls stand in one column right of the map square, inside the
// screen, none on another, top to bottom in their order; the pack grid, the action row, the hint and
// the log fill the panel's width, and a wider panel holds at least as many pack columns.
TEST_F(GamePanel, SlotGridActionsHintAndLogFollowThePanelWidth) {
    int lastColumns = 0;
    float lastWidth = 0;
    for (const int screenWidth : {1280, 1481, 1482, 1600}) {
        SCOPED_TRACE(screenWidth);
        ShowPanel(screenWidth);
        ClearBoard();
        Match().Log = {"one", "two", "three", "four", "five"};
        Repaint();
        const Rect screen{0, 0, static_cast<float>(screenWidth), 720};

        const auto slots = QuadsOf(EmptySlot);
        ASSERT_EQ(slots.size(), 10u);
        const auto disabled = QuadsOf(DisabledButton); // Merge, Equip, Drop, Scrap with nothing selected
        ASSERT_EQ(disabled.size(), 4u);
        const DrawCommand* ready = P.FindLabel("Ready [Space]");
        const DrawCommand* pack = P.FindLabelContaining("Pack  ");
        const DrawCommand* hint = P.FindLabelContaining("One board action per tick");
        ASSERT_NE(ready, nullptr);
        ASSERT_NE(pack, nullptr);
        ASSERT_NE(hint, nullptr);
        std::vector<const DrawCommand*> log;
        for (const char* line : {"five", "four", "three", "two", "one"})
            if (const DrawCommand* l = P.FindLabel(line)) log.push_back(l);

        // The panel's column: as wide as the hint under the actions.
        const float left = hint->Unclipped.X, right = hint->Unclipped.XMax();
        const Rect panel{left, 0, right - left, 720};
        float gridRight = 0;
        for (const auto* s : slots) gridRight = std::max(gridRight, s->Unclipped.XMax());
        EXPECT_GE(left, 712.0f * std::min(1.0f, screenWidth / 1424.0f)); // clear of the map square
        EXPECT_TRUE(Within(panel, screen));

        std::vector<Rect> controls;
        for (const auto* s : slots) controls.push_back(s->Unclipped);
        for (const auto* d : disabled) controls.push_back(d->Unclipped);
        controls.push_back(ready->Unclipped);
        controls.push_back(hint->Unclipped);
        for (const auto* l : log) controls.push_back(l->Unclipped);
        for (std::size_t i = 0; i < controls.size(); ++i) {
            EXPECT_TRUE(Within(controls[i], panel)) << i << " " << Str(controls[i]);
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_TRUE(Apart(controls[i], controls[j])) << Str(controls[i]) << " on " << Str(controls[j]);
        }

        // Equip row, pack heading, pack grid, actions, hint, log: each below the one before.
        const Rect equip = slots[3]->Unclipped, firstPack = slots[4]->Unclipped, lastPack = slots[9]->Unclipped;
        EXPECT_LE(equip.YMax(), pack->Unclipped.Y + 0.02f);
        EXPECT_LE(pack->Unclipped.YMax(), firstPack.Y + 0.02f);
        EXPECT_LE(lastPack.YMax(), ready->Unclipped.Y);
        EXPECT_LE(ready->Unclipped.YMax(), hint->Unclipped.Y);
        ASSERT_FALSE(log.empty());
        EXPECT_LE(hint->Unclipped.YMax(), log.front()->Unclipped.Y + 0.02f);

        // Every slot the same size; the grid's rows start at the panel's left, and the grid takes
        // most of its width (its slots stop growing before the panel does).
        int columns = 0;
        for (std::size_t i = 4; i < slots.size(); ++i)
            if (Near(slots[i]->Unclipped.Y, firstPack.Y)) ++columns;
        ASSERT_GE(columns, 3);
        for (const auto* s : slots) {
            EXPECT_TRUE(Near(s->Unclipped.Width, equip.Width) && Near(s->Unclipped.Height, equip.Height));
        }
        EXPECT_TRUE(Near(slots[4 + static_cast<std::size_t>(columns) - 1]->Unclipped.XMax(), gridRight));
        EXPECT_GE(gridRight - left, 0.8f * panel.Width);
        for (std::size_t i = 4; i < slots.size(); i += static_cast<std::size_t>(columns))
            EXPECT_TRUE(Near(slots[i]->Unclipped.X, left));

        // The action row: four buttons and Ready, one height, across the panel's width.
        EXPECT_TRUE(Near(disabled[0]->Unclipped.X, left));
        EXPECT_TRUE(Near(ready->Unclipped.XMax(), right, 0.05f));
        for (const auto* d : disabled) EXPECT_TRUE(Near(d->Unclipped.Height, ready->Unclipped.Height));

        // The log: newest first, down the panel, as many lines as fit above its bottom.
        for (std::size_t i = 0; i < log.size(); ++i) {
            EXPECT_EQ(log[i]->Text, (std::vector<std::string>{"five", "four", "three", "two", "one"}[i]));
            EXPECT_TRUE(Near(log[i]->Unclipped.X, left) && Near(log[i]->Unclipped.XMax(), right, 0.05f));
            if (i > 0) { EXPECT_GE(log[i]->Unclipped.Y, log[i - 1]->Unclipped.YMax() - 0.02f); }
        }
        EXPECT_LE(log.back()->Unclipped.YMax(), 716.02f);
        if (log.size() < 5) { EXPECT_GT(log.back()->Unclipped.YMax() + log.back()->Unclipped.Height, 716.0f); }

        // A wider screen, a wider panel, and at least as many pack columns.
        EXPECT_GT(panel.Width, lastWidth);
        EXPECT_GE(columns, lastColumns);
        lastColumns = columns;
        lastWidth = panel.Width;
    }
    EXPECT_EQ(lastColumns, 6); // the widest panel holds the whole pack in one row
}

TEST_F(GamePanel, PlanBarShowsTheTimeLeftAndThePhase) {
    ShowPanel();
    const Rect panel = PanelRect();
    struct Case {
        float Left, Total;
        bool Travel;
        Color Bar;
    };
    const Case cases[] = {
        {6, 6, false, {0.3f, 0.8f, 1, 1}},
        {3, 6, false, {1 - 0.35f, 0.55f, 0.6f, 1}},
        {0.4f, 0.8f, true, {0.45f, 0.5f, 0.6f, 1}},
    };
    for (const auto& c : cases) {
        Match().PlanLeft = c.Left;
        Match().PlanTotal = c.Total;
        Match().Travel = c.Travel;
        Repaint();
        const auto bars = QuadsOf(c.Bar);
        ASSERT_FALSE(bars.empty()) << c.Left;
        EXPECT_RECT(bars.front()->Unclipped, (Rect{panel.X, 4, panel.Width * c.Left / c.Total, 14}));
    }
    // Time out: the red end of the blend with no width, so only the track is drawn.
    Match().PlanLeft = -1;
    Match().Travel = false;
    Repaint();
    EXPECT_TRUE(QuadsOf({1, 0.3f, 0.2f, 1}).empty());
    EXPECT_EQ(QuadsOf({0.2f, 0.2f, 0.25f, 1}).size(), 1u);
    // Not drawn for a dead hero.
    Me().Alive = false;
    Repaint();
    EXPECT_TRUE(QuadsOf({0.2f, 0.2f, 0.25f, 1}).empty());
}

TEST_F(GamePanel, PhaseTextTellsWhatKindOfPlanningThisIs) {
    struct Case {
        bool Desktop, Fixed, Standoff, Travel, Contact;
        std::string Text;
    };
    const Case cases[] = {
        {true, true, false, false, true, "<b>CONTACT</b>  fixed tick"},
        {true, true, true, false, false, "fixed tick"},
        {true, false, true, true, false, "<color=#ff8899><b>ENEMY SPOTTED +3s</b></color>"},
        {true, false, false, true, false, "<color=#ffffff99>travelling - select a tile to stop and think</color>"},
        {false, false, false, true, false, "<color=#ffffff99>travelling - tap a tile to stop and think</color>"},
        {true, false, false, false, true, "<b>CONTACT</b>"},
        {true, false, false, false, false, "planning"},
    };
    for (const auto& c : cases) {
        P.SetDesktop(c.Desktop);
        ShowPanel(1280, c.Contact);
        T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.FixedTick = c.Fixed; });
        Match().Standoff = c.Standoff;
        Match().Travel = c.Travel;
        Repaint();
        const DrawCommand* label = P.FindLabel(c.Text);
        ASSERT_NE(label, nullptr) << c.Text;
        EXPECT_EQ(label->Style.Alignment, TextAnchor::UpperRight);
        EXPECT_RECT(label->Unclipped, (Rect{656, 18, 620, 24}));
    }
}

TEST_F(GamePanel, StatusHitPointsAndStats) {
    ShowPanel();
    SetSlot(SlotRef::Equipped(0), Tile(ItemLine::Armor, 1));
    SetSlot(SlotRef::Equipped(1), Tile(ItemLine::Bow, 2));
    Me().Hp = -3;
    W().ZoneRadiusX10 = 29;
    W().ZoneCenter = {0, 0};
    Repaint();
    const DrawCommand* status = P.FindLabel("Tick 0   Heroes 2   Storm r2   <color=#ff6688><b>IN STORM</b></color>");
    ASSERT_NE(status, nullptr);
    EXPECT_RECT(status->Unclipped, (Rect{656, 22, 620 - 260, 26}));
    const DrawCommand* hp = P.FindLabel("HP 0/50");
    ASSERT_NE(hp, nullptr);
    EXPECT_RECT(hp->Unclipped, (Rect{662, 49, 620, 26}));
    EXPECT_EQ(QuadsOf({0.25f, 0.05f, 0.05f, 1}).size(), 1u);
    EXPECT_TRUE(QuadsOf({0.2f, 0.7f, 0.3f, 1}).empty()); // an empty bar
    EXPECT_NE(P.FindLabel("Melee 1   Bow 6 (range 5)   Armor 1   Move 1   Vision 3   Init 0"), nullptr);

    ClearBoard();
    Me().Hp = 20;
    Repaint();
    EXPECT_NE(P.FindLabel("Melee 1   Bow none   Armor 0   Move 1   Vision 3   Init 0"), nullptr);
    EXPECT_RECT(QuadsOf({0.2f, 0.7f, 0.3f, 1}).front()->Unclipped, (Rect{656, 50, 310, 24}));
}

TEST_F(GamePanel, StanceButtonsShowAndChooseTheStance) {
    ShowPanel();
    Repaint();
    const char* labels[] = {"Cautious [C]", "Push [P]", "Kite [K]", "Hold [H]"};
    const float bw = (620 - 18) * 0.25f;
    for (int i = 0; i < 4; ++i) {
        const DrawCommand* l = P.FindLabel(labels[i]);
        ASSERT_NE(l, nullptr);
        EXPECT_RECT(l->Unclipped, (Rect{656 + (bw + 6) * i, 108, bw, 44}));
    }
    // The hero's own stance is lit until the plan names another one.
    auto lit = [&](int i) { return Near(QuadAt({656 + (bw + 6) * i, 108, bw, 44})->Color, {0.3f, 0.8f, 1, 1}); };
    EXPECT_TRUE(lit(0));
    EXPECT_FALSE(lit(2));
    EXPECT_TRUE(Near(QuadAt({656 + (bw + 6) * 2, 108, bw, 44})->Color, {0.24f, 0.24f, 0.29f, 1}));
    ClickAt({656 + (bw + 6) * 2, 108, bw, 44});
    Frame();
    EXPECT_EQ(Match().Pending.Stance, Stance::Kite);
    EXPECT_TRUE(lit(2));
    EXPECT_FALSE(lit(0));

    P.SetDesktop(false);
    Repaint();
    EXPECT_NE(P.FindLabel("Kite"), nullptr);
}

TEST_F(GamePanel, SlotsShowTilesTiersAndDuplicates) {
    ShowPanel();
    ClearBoard();
    SetSlot(SlotRef::Equipped(0), Tile(ItemLine::Blade, 2));
    SetSlot(SlotRef::Equipped(2), Tile(ItemLine::Blade, 2));
    SetSlot(SlotRef::Equipped(3), Tile(ItemLine::Wildcard, 1));
    SetSlot(SlotRef::Pack(0), Tile(ItemLine::Wildcard, 1));
    Repaint();
    const Color blade = PrototypeGame::LineColor(ItemLine::Blade);
    const Color wild = PrototypeGame::LineColor(ItemLine::Wildcard);
    auto dimmed = [](Color c) {
        return Color{c.R + (0.35f - c.R) * 0.65f, c.G + (0.35f - c.G) * 0.65f, c.B + (0.38f - c.B) * 0.65f, 1};
    };
    auto fill = [&](Rect r) { return QuadAt(r)->Color; };
    EXPECT_TRUE(Near(fill({656, 184, 150, 100}), blade));
    EXPECT_TRUE(Near(fill({656 + 312, 184, 150, 100}), dimmed(blade)));
    EXPECT_TRUE(Near(fill({656 + 468, 184, 150, 100}), dimmed(wild)));
    EXPECT_TRUE(Near(fill({656, 314, 150, 100}), wild));
    EXPECT_EQ(LabelsOf("Melee 9").size(), 1u);
    EXPECT_EQ(LabelsOf("unused (duplicate)").size(), 2u);
    EXPECT_EQ(LabelsOf("Merges as any").size(), 1u);
    EXPECT_RECT(P.FindLabel("Melee 9")->Unclipped, (Rect{662, 184 + 45 + 28, 140, 100 - 45 - 30}));
    EXPECT_RECT(LabelsOf("Sword").front()->Unclipped, (Rect{662, 184 + 45 + 8, 140, 22}));
    // Two tier pips from the right edge, the icon in the top-left corner.
    const auto ink = QuadsOf({0.1f, 0.1f, 0.12f, 1});
    auto has = [&](Rect r) {
        return std::any_of(ink.begin(), ink.end(), [&](const DrawCommand* q) { return Near(q->Unclipped, r); });
    };
    EXPECT_TRUE(has({656 + 150 - 14, 192, 10, 10}));
    EXPECT_TRUE(has({656 + 150 - 28, 192, 10, 10}));
    EXPECT_FALSE(has({656 + 150 - 42, 192, 10, 10}));
    EXPECT_TRUE(has({662, 190, 45, 45}));
    // Key numbers on a desktop: dark on tiles, faint on empty slots.
    const DrawCommand* one = P.FindLabel("1");
    ASSERT_NE(one, nullptr);
    EXPECT_RECT(one->Unclipped, (Rect{656, 184, 144, 96}));
    EXPECT_TRUE(one->Style.Bold);
    EXPECT_EQ(one->Style.Alignment, TextAnchor::LowerRight);
    EXPECT_TRUE(Near(one->Color, {0.08f, 0.08f, 0.1f, 1}));
    EXPECT_TRUE(Near(P.FindLabel("2")->Color, {1, 1, 1, 0.35f}));
    EXPECT_NE(P.FindLabel("0"), nullptr);
    P.SetDesktop(false);
    Repaint();
    EXPECT_EQ(P.FindLabel("1"), nullptr);
}

TEST_F(GamePanel, ThreeKnivesAreOutlinedForTheMerge) {
    ShowPanel();
    ClearBoard();
    for (int j = 0; j < 3; ++j) SetSlot(SlotRef::Pack(j), Tile(ItemLine::Blade, 1));
    Repaint();
    EXPECT_EQ(QuadsOf({1, 0.85f, 0.2f, 1}).size(), 3u * 4u); // gold: can take part in a merge
    EXPECT_EQ(QuadsOf({1, 0.5f, 0.1f, 1}).size(), 3u * 5u);  // orange frame and badge
    EXPECT_EQ(LabelsOf("merge").size(), 3u);
    EXPECT_NE(QuadAt({656 + 75 - 34, 312, 68, 18}), nullptr); // the badge over the first one's top edge
    const DrawCommand* merge = P.FindLabel("Merge > Sword [F]");
    ASSERT_NE(merge, nullptr);
    EXPECT_TRUE(Near(merge->Color, {0.08f, 0.08f, 0.1f, 1})); // dark text on the light button
    EXPECT_EQ(QuadsOf({1, 0.82f, 0.3f, 1}).size(), 1u);
    EXPECT_TRUE(Near(P.FindLabel("Drop [G]")->Color, {1, 1, 1, 0.25f}));

    // Selecting one of them frames it thinly in white.
    Match().Selected = SlotRef::Pack(1);
    Repaint();
    EXPECT_NE(QuadAt({656 + 156, 314, 150, 2}), nullptr);
}

TEST_F(GamePanel, ActionButtonsFollowTheSelection) {
    ShowPanel();
    ClearBoard();
    SetSlot(SlotRef::Equipped(0), Tile(ItemLine::Blade, 1));
    Match().Selected = SlotRef::Equipped(0);
    Repaint();
    EXPECT_NE(P.FindLabel("Unequip [E]"), nullptr);
    EXPECT_NE(P.FindLabel("Merge [F]"), nullptr);
    EXPECT_EQ(QuadsOf(DisabledButton).size(), 1u); // only Merge
    ClickAt({656 + 125.2f * 2, 528, 119.2f, 52});  // Drop
    Frame();
    EXPECT_EQ(Match().Pending.Action, BoardAction::Drop(SlotRef::Equipped(0)));
}

TEST_F(GamePanel, DeadHeroGetsTheSpectatorBarAndSkipToEnd) {
    ShowPanel();
    Me().Alive = false;
    Me().Placement = 3;
    Repaint();
    const DrawCommand* bar = P.FindLabel("You died - placed #3. Spectating...");
    ASSERT_NE(bar, nullptr);
    // In the place of the actions and the hint (from 528 down), leaving the log below readable.
    EXPECT_RECT(bar->Unclipped, (Rect{656, 528 + 2, 620, 30}));
    EXPECT_RECT(QuadsOf({0.08f, 0.08f, 0.1f, 1}).back()->Unclipped, (Rect{656, 528, 620, 100}));
    const DrawCommand* skip = P.FindLabel("Skip to end");
    ASSERT_NE(skip, nullptr);
    EXPECT_RECT(skip->Unclipped, (Rect{656, 528 + 38, 240, 56}));
    EXPECT_EQ(P.FindLabelContaining("Click the map"), nullptr); // no hint for the dead

    // Clicking it finishes the match in that event and shows the end panel in the same pass.
    P.Click({700, 594});
    Frame();
    EXPECT_TRUE(W().IsOver);
    EXPECT_EQ(Game().Screen(), Mode::Over);

    // Online there is no skipping.
    ShowPanel();
    Me().Alive = false;
    T::SetLink(Game(), true);
    Repaint();
    EXPECT_NE(P.FindLabelContaining("You died"), nullptr);
    EXPECT_EQ(P.FindLabel("Skip to end"), nullptr);
}

// What does not fit even at its least size ends in "…"; the whole text shows over it while the
// mouse is on it (desktops), or while a finger rests on it (touch screens).
TEST_F(GamePanel, TextTooLongForItsBoxEndsInAnEllipsisWithTheWholeTextInATooltip) {
    const std::string line = "Bandit " + std::string(160, 'x') + " shot Rook for 5";
    struct Case {
        const char* Name;
        bool Desktop, Touch, Over;
        double Hold; // seconds the finger rests
        bool Shown;
    };
    const Case cases[] = {
        {"mouse over it", true, false, true, 0, true},
        {"mouse elsewhere", true, false, false, 0, false},
        {"long press on it", false, true, true, 0.6, true},
        {"a tap on it", false, true, true, 0.2, false},
        {"long press elsewhere", false, true, false, 0.6, false},
    };
    double now = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ShowPanel();
        P.SetDesktop(c.Desktop);
        Match().PlanLeft = Match().PlanTotal = 1e9f; // no tick resolves while the finger rests
        Match().Log = {line};
        P.SetTime(now += 10);
        P.MoveTo({2, 715});
        Repaint();
        const DrawCommand* cut = P.FindLabelContaining("Bandit xxx");
        ASSERT_NE(cut, nullptr);
        ASSERT_TRUE(cut->Text.ends_with("\u2026")) << cut->Text;
        EXPECT_LT(cut->Text.size(), line.size());
        ASSERT_FALSE(cut->Runs.empty());
        for (const auto& run : cut->Runs) EXPECT_LE(run.Full.XMax(), cut->Unclipped.XMax() + 0.5f);
        EXPECT_EQ(P.FindLabel(line), nullptr);

        const Vec2 at = c.Over ? Vec2{cut->Screen.X + 40, cut->Screen.Y + cut->Screen.Height / 2} : Vec2{700, 300};
        if (c.Touch) {
            P.TouchDown(at);
            Frame();
            P.SetTime(now + c.Hold);
        } else {
            P.MoveTo(at);
        }
        Repaint();
        const DrawCommand* tip = P.FindLabel(line);
        EXPECT_EQ(tip != nullptr, c.Shown);
        if (tip != nullptr) {
            const DrawCommand* under = P.FindLabelContaining("Bandit xxx"); // the cut label, drawn first
            ASSERT_NE(under, nullptr);
            EXPECT_TRUE(under->Text.ends_with("\u2026"));
            EXPECT_GT(tip, under); // drawn after it, over the screen
            EXPECT_TRUE(Rect::Intersect(tip->Unclipped, {0, 0, 1280, 720}).Width > 0);
        }
        if (c.Touch) {
            // Lifting the finger ends it.
            P.TouchUp(at);
            Frame();
            EXPECT_EQ(P.FindLabel(line), nullptr);
        }
    }
}

// However long the text (a server may send any), its tooltip stays on the screen, wherever the pointer.
TEST_F(GamePanel, TheTooltipOfATextLongerThanTheScreenStaysOnIt) {
    std::string line = "Bandit";
    for (int i = 0; i < 400; ++i) line += " shot Rook for " + std::to_string(i);
    for (const Vec2 at : {Vec2{660, 650}, Vec2{1270, 715}, Vec2{700, 640}}) {
        ShowPanel();
        Match().PlanLeft = Match().PlanTotal = 1e9f;
        Match().Log = {line};
        Repaint();
        const DrawCommand* cut = P.FindLabelContaining("Bandit shot");
        ASSERT_NE(cut, nullptr);
        P.MoveTo({std::min(at.X, cut->Screen.XMax() - 1), cut->Screen.Y + cut->Screen.Height / 2});
        Repaint();
        const DrawCommand* tip = P.FindLabel(line);
        ASSERT_NE(tip, nullptr);
        EXPECT_TRUE(Near(Rect::Intersect(tip->Unclipped, {0, 0, 1280, 720}), tip->Unclipped, 0.5f))
            << Str(tip->Unclipped);
        for (const auto& q : QuadsOf({0, 0, 0, 0.9f}))
            EXPECT_TRUE(Near(Rect::Intersect(q->Unclipped, {0, 0, 1280, 720}), q->Unclipped, 0.5f))
                << Str(q->Unclipped);
    }
}

// Fitting a text to its box is remembered from frame to frame, and done again when the fonts change.
TEST_F(GamePanel, FitsAreKeptUntilTheFontsChange) {
    ShowPanel();
    int measured = 0;
    float widen = 1;
    P.SetFontMetrics({[&](std::string_view text, float px, bool) {
                          ++measured;
                          return widen * 0.5f * px * static_cast<float>(text.size());
                      },
                      [](float px, bool) { return px * 1.2f; }});
    auto stats = [&] { return P.FindLabelContaining("Melee "); };
    Repaint();
    const int first = measured;
    ASSERT_NE(stats(), nullptr);
    const float size = stats()->Style.FontSize;
    measured = 0;
    Repaint();
    const int second = measured;
    measured = 0;
    Repaint();
    EXPECT_LT(second, first);
    EXPECT_EQ(measured, second);

    // Wider letters: the stats line fits again, smaller.
    widen = 1.6f;
    P.SetFontMetrics(
        {[&](std::string_view text, float px, bool) { return widen * 0.5f * px * static_cast<float>(text.size()); },
         [](float px, bool) { return px * 1.2f; }});
    Repaint();
    ASSERT_NE(stats(), nullptr);
    EXPECT_LT(stats()->Style.FontSize, size);
}

} // namespace
} // namespace Tinderbrisk::Prototype
