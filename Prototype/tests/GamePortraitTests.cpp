// The screens held upright: for a table of phone screens (sizes in CSS pixels, device pixel
// ratios, safe-area insets), every screen keeps its controls and labels inside the safe area,
// apart from each other, its text inside its rectangles and its controls at least 44 CSS pixels
// tall; taps on the map and on the panel's buttons act.
#include <algorithm>
#include <string>
#include <vector>

#include "Prototype/Gui/Gui.h"
#include "Prototype/tests/GameTestHelpers.h"
#include "sim/Runtime/Pathing.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

struct Phone {
    const char* Name;
    int CssWidth, CssHeight;
    float Ratio;                 // device pixels per CSS pixel
    float InsetTop, InsetBottom; // CSS pixels
    bool Desktop = false;        // a narrow desktop window: key hints make the labels longer
};

const Phone Phones[] = {
    {"Phone390", 390, 844, 3, 0, 0},        {"Phone390Notch", 390, 844, 3, 47, 34}, {"Phone360", 360, 780, 2, 24, 16},
    {"Phone430Notch", 430, 932, 3, 59, 34}, {"Window390", 390, 844, 1, 0, 0, true}, {"Tablet768", 768, 1024, 2, 24, 20},
};

void PrintTo(const Phone& p, std::ostream* os) { *os << p.Name; }

constexpr float Tol = 0.5f; // pixels

bool Inside(Rect inner, Rect outer, float tol = Tol) {
    return inner.X >= outer.X - tol && inner.Y >= outer.Y - tol && inner.XMax() <= outer.XMax() + tol &&
           inner.YMax() <= outer.YMax() + tol;
}

bool Overlap(Rect a, Rect b, float tol = Tol) {
    const Rect i = Rect::Intersect(a, b);
    return i.Width > tol && i.Height > tol;
}

struct Portrait : GameFixture, ::testing::WithParamInterface<Phone> {
    Rect Safe; // screen pixels, top-left origin

    void SetUp() override {
        const Phone& ph = GetParam();
        const int w = static_cast<int>(static_cast<float>(ph.CssWidth) * ph.Ratio);
        const int h = static_cast<int>(static_cast<float>(ph.CssHeight) * ph.Ratio);
        P.SetScreen(w, h);
        P.SetDevicePixelRatio(ph.Ratio);
        P.SetDesktop(ph.Desktop);
        const float top = ph.InsetTop * ph.Ratio, bottom = ph.InsetBottom * ph.Ratio;
        P.SetSafeArea({0, bottom, static_cast<float>(w), static_cast<float>(h) - top - bottom});
        Safe = {0, top, static_cast<float>(w), static_cast<float>(h) - top - bottom};
    }

    float Ratio() const { return GetParam().Ratio; }
    // The controls of the last repaint (disabled ones too: they still take room on the screen).
    std::vector<GuiState::Placed> Controls(bool enabledOnly = false) const {
        std::vector<GuiState::Placed> out;
        for (const auto& c : dynamic_cast<GuiState*>(P.ToolkitState())->Controls)
            if (c.Enabled || !enabledOnly) out.push_back(c);
        return out;
    }
    // The map view's square: the storm-coloured fill under the map picture.
    std::optional<Rect> MapRect() const {
        for (const auto& cmd : P.Commands())
            if (cmd.Kind == DrawKind::Quad && Near(cmd.Color, PrototypeGame::StormColor)) return cmd.Unclipped;
        return std::nullopt;
    }
    Vec2 Centre(Rect px) const { return {px.X + px.Width / 2, px.Y + px.Height / 2}; }
    // The control under a label (the button it names).
    Rect ControlOf(const std::string& label) const {
        const DrawCommand* l = P.FindLabel(label);
        EXPECT_NE(l, nullptr) << label;
        if (l == nullptr) return {};
        for (const auto& c : Controls())
            if (Inside(l->Unclipped, c.Screen)) return c.Screen;
        ADD_FAILURE() << "no control under " << label;
        return {};
    }
    void Tap(Rect px) {
        P.Click(Centre(px));
        Frame();
    }

    // The map's own zoom buttons, "+" and "-", are the controls that stand on it.
    bool ZoomButton(Rect c) const {
        for (const char* label : {"+", "-"})
            for (const DrawCommand* l : P.Labels())
                if (l->Text == label && Near(l->Unclipped, c, 0.5f)) return true;
        return false;
    }

    // The layout rules for what the last repaint drew, from draw command `from` on (the end
    // panel lies over the match screen, whose disabled controls are not its concern).
    void CheckLayout(const std::string& screen, std::size_t from = 0) {
        SCOPED_TRACE(screen + " on " + GetParam().Name);
        const auto controls = Controls(from > 0);
        ASSERT_FALSE(controls.empty());
        // Under the end panel the map is only a picture.
        const std::optional<Rect> map = from == 0 ? MapRect() : std::nullopt;
        if (map) { EXPECT_TRUE(Inside(*map, Safe)) << "map " << Str(*map); }
        for (std::size_t i = 0; i < controls.size(); ++i) {
            const Rect c = controls[i].Screen;
            EXPECT_TRUE(Inside(c, Safe)) << "control " << Str(c) << " outside " << Str(Safe);
            EXPECT_GE(c.Height / Ratio(), PrototypeGame::TouchHeight - 0.01f) << "control " << Str(c);
            if (map && !ZoomButton(c)) { EXPECT_FALSE(Overlap(c, *map)) << "control " << Str(c) << " on the map"; }
            if (map && ZoomButton(c)) { EXPECT_TRUE(Inside(c, *map)) << "zoom button " << Str(c) << " off the map"; }
            for (std::size_t j = i + 1; j < controls.size(); ++j)
                EXPECT_FALSE(Overlap(c, controls[j].Screen)) << Str(c) << " overlaps " << Str(controls[j].Screen);
        }
        std::vector<std::pair<Rect, std::size_t>> runs; // text runs and the label they belong to
        const auto& cmds = P.Commands();
        for (std::size_t k = from; k < cmds.size(); ++k) {
            const DrawCommand& l = cmds[k];
            if (l.Kind != DrawKind::Label || l.Runs.empty()) continue;
            if (map && Inside(l.Unclipped, *map, 2)) continue; // unit numbers and hits live in the map's clip
            EXPECT_TRUE(Inside(l.Unclipped, Safe)) << "label \"" << l.Text << "\" " << Str(l.Unclipped);
            for (const auto& run : l.Runs) {
                EXPECT_TRUE(Inside(run.Full, l.Unclipped))
                    << "text \"" << run.Text << "\" " << Str(run.Full) << " out of its label " << Str(l.Unclipped)
                    << " (\"" << l.Text << "\")";
                runs.emplace_back(run.Full, k);
                // Text lies either on the control it names or clear of every control.
                bool on = false, touches = false;
                for (const auto& c : controls) {
                    on = on || Inside(run.Full, c.Screen);
                    touches = touches || Overlap(run.Full, c.Screen);
                }
                EXPECT_TRUE(on || !touches) << "text \"" << run.Text << "\" half over a control";
                if (map) { EXPECT_FALSE(Overlap(run.Full, *map)) << "text \"" << run.Text << "\" on the map"; }
            }
        }
        for (std::size_t i = 0; i < runs.size(); ++i)
            for (std::size_t j = i + 1; j < runs.size(); ++j)
                if (runs[i].second != runs[j].second) {
                    EXPECT_FALSE(Overlap(runs[i].first, runs[j].first))
                        << "texts overlap: \"" << cmds[runs[i].second].Text << "\" and \"" << cmds[runs[j].second].Text
                        << "\"";
                }
    }

    std::string Hinted(const std::string& label, const std::string& key) const {
        return GetParam().Desktop ? label + " [" + key + "]" : label;
    }

    // A solo match with a full board, a merge ready and a log, planning.
    void PlayingMatch() {
        Game().StartMatch(12345);
        ClearBoard();
        SetSlot(SlotRef::Equipped(0), Tile(ItemLine::Blade, 3));
        SetSlot(SlotRef::Equipped(1), Tile(ItemLine::Boots, 3));
        SetSlot(SlotRef::Equipped(2), Tile(ItemLine::Bow, 3));
        SetSlot(SlotRef::Equipped(3), Tile(ItemLine::Armor, 3));
        SetSlot(SlotRef::Pack(0), Tile(ItemLine::Blade, 1));
        SetSlot(SlotRef::Pack(1), Tile(ItemLine::Blade, 1));
        SetSlot(SlotRef::Pack(2), Tile(ItemLine::Wildcard, 1));
        SetSlot(SlotRef::Pack(3), Tile(ItemLine::Boots, 3));
        SetSlot(SlotRef::Pack(4), Tile(ItemLine::Light, 2));
        for (int i = 0; i < 5; ++i) Match().Log.push_back("Bandit shot You for " + std::to_string(i + 10));
        Frame();
    }
};

TEST_P(Portrait, ChosenByAspectWithOneUnitAtLeastOneCssPixel) {
    Frame();
    EXPECT_TRUE(Game().Portrait());
    const float s = Game().ScreenScale();
    EXPECT_GE(s / Ratio(), 1.0f);
    EXPECT_GE(static_cast<float>(P.ScreenWidth()) / s, PrototypeGame::PortraitNarrowest - 0.01f);
    // The background covers the whole screen.
    ASSERT_FALSE(P.Commands().empty());
    EXPECT_RECT(P.Commands().front().Unclipped,
                (Rect{0, 0, static_cast<float>(P.ScreenWidth()), static_cast<float>(P.ScreenHeight())}));
}

TEST_P(Portrait, SetupFitsAndItsButtonsAct) {
    Frame();
    CheckLayout("setup");
    const int bots = Game().Settings().Bots;
    Tap(ControlOf("-"));
    EXPECT_EQ(Game().Settings().Bots, bots - 1);
    Tap(ControlOf("Map: Blackout"));
    EXPECT_TRUE(Game().Settings().KnownMap);
    Tap(ControlOf("Ticks: Early end (resolve when you commit)"));
    EXPECT_TRUE(Game().Settings().FixedTick);
    CheckLayout("setup, changed");
    Tap(ControlOf("PLAY ONLINE"));
    EXPECT_EQ(Game().Screen(), Mode::Online);
}

TEST_P(Portrait, OnlineMenuFitsWithAStatusAndRoomForOneMoreButton) {
    Frame();
    Tap(ControlOf("PLAY ONLINE"));
    Game().Online().Status = "Couldn't reach the game server.\n<size=14>connection refused</size>";
    Frame();
    CheckLayout("online menu");
    // The row between the join row and the status line is free for one more button.
    const Rect join = ControlOf("Join");
    const DrawCommand* status = P.FindLabelContaining("Couldn't reach");
    ASSERT_NE(status, nullptr);
    EXPECT_GE(status->Unclipped.Y - join.YMax(), (8 + PrototypeGame::TouchHeight) * Game().ScreenScale());
    Tap(ControlOf("Back"));
    EXPECT_EQ(Game().Screen(), Mode::Setup);
}

TEST_P(Portrait, OnlineMenuWithARememberedSeatFitsItsRejoinButton) {
    P.SetSetting("room", "WXYZ\tabc\t" + std::to_string(P.LocalNowTicks()) + "\tBob");
    Frame();
    Tap(ControlOf("PLAY ONLINE"));
    Game().Online().Status = "Couldn't reach the game server.\n<size=14>connection refused</size>";
    Frame();
    CheckLayout("online menu with a rejoin");
    const Rect rejoin = ControlOf("Rejoin WXYZ");
    EXPECT_GE(rejoin.Y, ControlOf("Join").YMax());
    EXPECT_LE(rejoin.YMax(), P.FindLabelContaining("Couldn't reach")->Unclipped.Y);
}

TEST_P(Portrait, LobbyOfAFullRoomFits) {
    Sim::Net::LobbyDto lobby;
    lobby.Code = "WXYZ";
    for (int i = 0; i < PrototypeGame::Room_MaxHeroes; ++i)
        lobby.Players.push_back({"WWWWWWWWWWWWWWW" + std::to_string(i % 10), i % 3, i == 0, true});
    lobby.You = 0;
    Game().Online().TakeLobby(lobby, 0);
    T::SetLink(Game(), true);
    T::SetScreen(Game(), Mode::Lobby);
    Game().Online().Status = "Connection lost - reconnecting...";
    Frame();
    CheckLayout("lobby");
    EXPECT_EQ(Game().Settings().Kit, StarterKit::Warrior);
    Tap(ControlOf("Ranger"));
    EXPECT_EQ(Game().Settings().Kit, StarterKit::Ranger);
    // A server that seats more than a room holds still leaves the buttons clear.
    lobby.Players.push_back({"Extra", 0, false, true});
    Game().Online().TakeLobby(lobby, 0);
    Frame();
    CheckLayout("lobby, one seat too many");
    EXPECT_NE(P.FindLabel("Players (9)"), nullptr);
    Tap(ControlOf("Leave"));
    EXPECT_EQ(Game().Screen(), Mode::Setup);
}

TEST_P(Portrait, MatchPutsTheMapAboveThePanelAndTapsAct) {
    PlayingMatch();
    CheckLayout("match");
    const std::optional<Rect> map = MapRect();
    ASSERT_TRUE(map);
    EXPECT_TRUE(Near(map->Width, map->Height, 0.02f));
    if (GetParam().CssWidth < 600) { EXPECT_GE(map->Width, 0.95f * (Safe.Width - 8 * Game().ScreenScale())); }
    for (const auto& c : Controls()) {
        if (!ZoomButton(c.Screen)) { EXPECT_GE(c.Screen.Y, map->YMax()) << "a control above the map's bottom"; }
    }

    // A tap on a cell of the map sets the waypoint there.
    const Cell hero = Me().Pos;
    const float cs = map->Width / PrototypeGame::ViewCells;
    P.Click({map->X + cs * (12 + 3 + 0.5f), map->Y + cs * (12 + 2 + 0.5f)});
    Frame();
    ASSERT_TRUE(Match().Pending.SetWaypoint);
    ASSERT_TRUE(Match().Pending.Waypoint);
    EXPECT_EQ(*Match().Pending.Waypoint, Pathing::NearestPassable(W().Map, Cell{hero.X + 3, hero.Y + 2}));

    // The panel's buttons and slots act.
    Tap(ControlOf(Hinted("Hold", "H")));
    ASSERT_TRUE(Match().Pending.Stance);
    EXPECT_EQ(*Match().Pending.Stance, Stance::Hold);
    const int32_t tick = W().Tick;
    Tap(ControlOf(Hinted("Merge", "F")));
    // Committed: planned, or (ticks ending early) already resolved.
    EXPECT_TRUE(Match().Pending.Action.Kind == ActionKind::Merge || W().Tick > tick);
    const int32_t before = W().Tick;
    Frame(30); // a tick that resolved plays out
    Tap(ControlOf(Hinted("Ready", "Space")));
    EXPECT_GT(W().Tick, before);
    Frame(30); // the tick's moves play out
    PlayingMatch();
    const DrawCommand* pack3 = nullptr;
    for (const DrawCommand* q : QuadsOf(PrototypeGame::LineColor(ItemLine::Boots)))
        if (pack3 == nullptr || q->Unclipped.Y > pack3->Unclipped.Y) pack3 = q; // the pack row is the lower one
    ASSERT_NE(pack3, nullptr);
    Tap(pack3->Unclipped);
    ASSERT_TRUE(Match().Selected);
    EXPECT_EQ(*Match().Selected, SlotRef::Pack(3));
    CheckLayout("match, a tile selected");
}

// The map takes every press on it, so help and pause stand on the panel, beside the hit points.
TEST_P(Portrait, HelpAndPauseButtonsStandOnThePanelAndAct) {
    PlayingMatch();
    const std::optional<Rect> map = MapRect();
    ASSERT_TRUE(map);
    const Rect help = ControlOf("?"), pause = ControlOf("II");
    for (const Rect b : {help, pause}) {
        EXPECT_GE(b.Y, map->YMax()) << Str(b);
        EXPECT_TRUE(Inside(b, Safe)) << Str(b);
    }
    EXPECT_NEAR(help.Y, pause.Y, Tol);
    Tap(pause);
    ASSERT_TRUE(Game().Paused());
    // The pause box lies over the map, clear of the panel's button that resumes too.
    const Rect resume = ControlOf(Hinted("Resume", "B"));
    EXPECT_TRUE(Inside(resume, *map)) << Str(resume);
    EXPECT_FALSE(Overlap(resume, ControlOf(">")));
    Tap(ControlOf(">"));
    EXPECT_FALSE(Game().Paused());
    Tap(ControlOf("?"));
    EXPECT_TRUE(Game().HelpOpen());
    T::SetHelp(Game(), false);
    // Online there is no pause: help alone, and the hit points take back what pause left.
    T::SetLink(Game(), true);
    Frame();
    CheckLayout("online match");
    EXPECT_NE(P.FindLabel("?"), nullptr);
    EXPECT_EQ(P.FindLabel("II"), nullptr);
}

TEST_P(Portrait, SpectatorAndEndPanelFitAndAct) {
    PlayingMatch();
    Me().Alive = false;
    Me().Placement = 4;
    Frame();
    CheckLayout("spectating");
    Tap(ControlOf("Skip to end"));
    ASSERT_EQ(Game().Screen(), Mode::Over);
    Frame();
    std::size_t box = 0;
    const auto& cmds = P.Commands();
    for (std::size_t k = 0; k < cmds.size(); ++k)
        if (cmds[k].Kind == DrawKind::Quad && Near(cmds[k].Color, Color{0, 0, 0, 0.88f})) box = k;
    ASSERT_GT(box, 0u);
    EXPECT_TRUE(Inside(cmds[box].Unclipped, Safe));
    CheckLayout("end panel", box);
    // Only the end panel takes input: its two buttons, "Watch replay" and the whole map's "Map".
    EXPECT_EQ(Controls(true).size(), 4u);
    EXPECT_NE(P.FindLabel("Map"), nullptr);
    Tap(ControlOf("Settings"));
    EXPECT_EQ(Game().Screen(), Mode::Setup);

    // Online the end panel has its own two buttons.
    PlayingMatch();
    T::SetLink(Game(), true);
    T::SetScreen(Game(), Mode::Over);
    Frame();
    ASSERT_NE(P.FindLabel("Back to lobby"), nullptr);
    std::size_t onlineBox = 0;
    for (std::size_t k = 0; k < P.Commands().size(); ++k)
        if (P.Commands()[k].Kind == DrawKind::Quad && Near(P.Commands()[k].Color, Color{0, 0, 0, 0.88f})) onlineBox = k;
    CheckLayout("online end panel", onlineBox);
}

INSTANTIATE_TEST_SUITE_P(Phones, Portrait, ::testing::ValuesIn(Phones),
                         [](const ::testing::TestParamInfo<Phone>& info) { return std::string(info.param.Name); });

// The layout is chosen by the screen's shape alone, and the landscape frame keeps its scale.
TEST_F(GameFixture, PortraitOnlyWhenTallerThanWide) {
    struct Case {
        int W, H;
        float Ratio;
        bool Portrait;
        float Scale;
    };
    const Case cases[] = {
        {1280, 720, 1, false, 1.0f},        {2400, 1080, 3, false, 1.5f},        {800, 800, 1, false, 800.0f / 720},
        {844, 390, 1, false, 390.0f / 720}, {390, 844, 1, true, 1.0f},           {1170, 2532, 3, true, 3.0f},
        {430, 932, 1, true, 430.0f / 400},  {768, 1024, 1, true, 1024.0f / 860}, {320, 568, 1, true, 320.0f / 360},
    };
    for (const Case& c : cases) {
        P.SetScreen(c.W, c.H);
        P.SetDevicePixelRatio(c.Ratio);
        Frame();
        SCOPED_TRACE(std::to_string(c.W) + "x" + std::to_string(c.H));
        EXPECT_EQ(Game().Portrait(), c.Portrait);
        EXPECT_NEAR(Game().ScreenScale(), c.Scale, 1e-4);
    }
}

} // namespace
} // namespace Tinderbrisk::Prototype
