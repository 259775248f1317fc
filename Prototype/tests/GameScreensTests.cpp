// The setup screen with its kit picker, and the end panel.
#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

// Presses the setup screen and the end panel at fixed coordinates on a headless platform, then
// checks the result in what was drawn and in the game's settings, screen and world. The setup
// tests begin with the game as the fixture started it, while the end panel tests first install a
// finished match by hand. Label and quad look-ups see only the last repaint, so a test has to call
// Repaint or run a frame between changing state and looking. Rectangles are in reference units at
// scale 1 on a 1280 x 720 screen unless the test resizes it.
struct GameSetup : GameFixture {
    void Click(Rect r) {
        ClickAt(r);
        Frame();
    }
};

TEST_F(GameSetup, ElementsSitWhereTheScreenPutsThem) {
    // Set before the repaint because the build line is drawn from it; the last row of the table
    // expects this text.
    P.SetVersion("1.2.3");
    Repaint();
    struct Case {
        const char* Text;
        Rect R;
    };
    const Case cases[] = {
        {"TINDERBRISK", {240, 30, 800, 60}},
        {"Prototype", {240, 94, 800, 30}},
        {"Starter kit", {240, 144, 800, 30}},
        {"Warrior", {305, 186, 200, 28}},
        {"Ranger", {540, 186, 200, 28}},
        {"Scout", {775, 186, 200, 28}},
        {"Bots: 5", {240, 320, 800, 30}},
        {"-", {510, 354, 120, 56}},
        {"+", {650, 354, 120, 56}},
        {"Map: Blackout", {310, 420, 320, 56}},
        {"Clock: Relaxed (6s)", {650, 420, 320, 56}},
        {"Blackout: you see only what your hero has seen", {310, 477, 660, 20}},
        {"Ticks: Early end (resolve when you commit)", {310, 500, 660, 56}},
        {"Early end: a tick resolves as soon as you are ready", {310, 557, 660, 20}},
        {"PLAY SOLO", {320, 582, 300, 64}},
        {"PLAY ONLINE", {660, 582, 300, 64}},
        {"Knife, Leather, Tonic", {295, 301, 220, 18}},
        {"Sling, Sandals, Torch", {530, 301, 220, 18}},
        {"Torch, 2 Sandals", {765, 301, 220, 18}},
        {"build 1.2.3", {0, 690, 1268, 26}},
    };
    for (const auto& c : cases) {
        const DrawCommand* l = Label(c.Text);
        // Stops the test on a missing label, since the next line dereferences it. The unchecked
        // look-ups after the loop rely on this too.
        ASSERT_NE(l, nullptr) << c.Text;
        EXPECT_RECT(l->Unclipped, c.R);
    }
    EXPECT_EQ(Label("TINDERBRISK")->Style.FontSize, 44);
    EXPECT_EQ(Label("build 1.2.3")->Style.Alignment, TextAnchor::LowerRight);
    EXPECT_TRUE(Near(Label("build 1.2.3")->Color, {1, 1, 1, 0.35f}));
    // The chosen kit's card is gold with its name in the dark tile style.
    EXPECT_TRUE(Near(QuadAt({295, 180, 220, 120})->Color, {1, 0.82f, 0.3f, 1}));
    EXPECT_TRUE(Near(QuadAt({530, 180, 220, 120})->Color, {0.25f, 0.25f, 0.3f, 1}));
    EXPECT_TRUE(Near(Label("Warrior")->Color, {0.08f, 0.08f, 0.1f, 1}));
    // Its tiles: a square in the line's colour, the icon dark on it.
    EXPECT_TRUE(Near(QuadAt({305, 224, 60, 60})->Color, PrototypeGame::LineColor(ItemLine::Blade)));
    // Tiles advance by 68, a width of 60 plus a gap of 8, so the second starts at 305 + 68 = 373.
    EXPECT_TRUE(Near(QuadAt({373, 224, 60, 60})->Color, PrototypeGame::LineColor(ItemLine::Armor)));
    // The icon is inset by 8 on each side of its tile: 305 + 8 = 313, 224 + 8 = 232 and 60 - 16 =
    // 44.
    EXPECT_TRUE(Near(QuadAt({313, 232, 44, 44})->Color, {0.1f, 0.1f, 0.12f, 1}));
}

TEST_F(GameSetup, BotsStayBetweenOneAndSeven) {
    // The count starts at 5, so six presses would reach -1 without the lower limit; the last two
    // must change nothing.
    for (int i = 0; i < 6; ++i) Click({510, 354, 120, 56});
    EXPECT_EQ(Game().Settings().Bots, 1);
    EXPECT_NE(Label("Bots: 1"), nullptr);
    // From 1, eight presses would reach 9; the count has to stop at 7 after six.
    for (int i = 0; i < 8; ++i) Click({650, 354, 120, 56});
    EXPECT_EQ(Game().Settings().Bots, 7);
}

TEST_F(GameSetup, TheBotsLevelSitsBesideReplaysAndCyclesNormalHardEasy) {
    Repaint();
    const DrawCommand* level = Label("Bots: Normal");
    ASSERT_NE(level, nullptr);
    const DrawCommand* replays = Label("Replays");
    ASSERT_NE(replays, nullptr);
    const Rect replaysAt{310, 654, 200, 44}, levelAt{520, 654, 200, 44};
    EXPECT_RECT(replays->Unclipped, replaysAt);
    EXPECT_RECT(level->Unclipped, levelAt);
    // Three presses go once round the levels and end on the starting one, so the single press
    // after the loop lands on Hard.
    for (const char* next : {"Bots: Hard", "Bots: Easy", "Bots: Normal"}) {
        Click({520, 654, 200, 44});
        EXPECT_NE(Label(next), nullptr) << next;
    }
    // Kept as the other choices are, and a game started later begins with it.
    Click({520, 654, 200, 44});
    EXPECT_EQ(Game().Settings().BotLevel, BotLevel::Hard);
    EXPECT_EQ(P.Settings().at("botLevel"), "2");
    TestPlatform fresh;
    // The stored settings are copied before the second game is constructed and started, so they
    // are there whenever it reads them. Only these strings pass between the two games.
    for (const auto& [k, v] : P.Settings()) fresh.SetSetting(k, v);
    PrototypeGame again(fresh);
    fresh.Start(again);
    EXPECT_EQ(again.Settings().BotLevel, BotLevel::Hard);
    // The setting is already loaded, but FindLabel searches drawn commands, so a frame has to run
    // first.
    fresh.RunFrame(again);
    EXPECT_NE(fresh.FindLabel("Bots: Hard"), nullptr);
}

TEST_F(GameSetup, TogglesAndTheClockCycle) {
    Click({310, 420, 320, 56});
    EXPECT_TRUE(Game().Settings().KnownMap);
    EXPECT_NE(Label("Map: Known"), nullptr);
    // Only the centre of the rectangle matters: (640, 514) falls inside the Ticks button, which
    // covers y 500 to 556.
    Click({310, 486, 660, 56});
    EXPECT_TRUE(Game().Settings().FixedTick);
    EXPECT_NE(Label("Ticks: Fixed (always the full clock)"), nullptr);
    const char* clocks[] = {"Clock: Normal (4s)", "Clock: Fast (3s)", "Clock: Relaxed (6s)"};
    // Starting from Relaxed, three presses must pass Normal and Fast and wrap back to Relaxed.
    for (const char* text : clocks) {
        Click({650, 420, 320, 56});
        EXPECT_NE(Label(text), nullptr) << text;
    }
    EXPECT_EQ(Game().Settings().Clock, ClockSpeed::Relaxed);
}

TEST_F(GameSetup, KitCardsChooseTheKit) {
    Click({765, 180, 220, 120});
    EXPECT_EQ(Game().Settings().Kit, StarterKit::Scout);
    EXPECT_TRUE(Near(QuadAt({765, 180, 220, 120})->Color, {1, 0.82f, 0.3f, 1}));
    Click({765, 180, 220, 120}); // the chosen card again: nothing changes
    EXPECT_EQ(Game().Settings().Kit, StarterKit::Scout);
}

TEST_F(GameSetup, PlaySoloStartsAMatchAndPlayOnlineOpensTheMenu) {
    // The press lands at (470, 600), inside the drawn button, which covers y 582 to 646.
    Click({320, 562, 300, 76});
    EXPECT_EQ(Game().Screen(), Mode::Playing);
    ASSERT_NE(Match().World.get(), nullptr);
    EXPECT_EQ(Me().Name, "You");
    // Goes back to the setup screen directly, leaving the solo match in place; the frame after it
    // lets that screen run before the next press.
    T::SetScreen(Game(), Mode::Setup);
    Frame();
    Click({660, 562, 300, 76});
    EXPECT_EQ(Game().Screen(), Mode::Online);
}

TEST_F(GameSetup, ScreenCentresOnAWideSafeArea) {
    P.SetScreen(1600, 720);
    P.SetSafeArea({100, 0, 1400, 720});
    Repaint();
    // The safe area's centre is 100 + 1400 / 2 = 800, and the button keeps the offset of -320 it
    // has from 640 on the default screen.
    EXPECT_RECT(Label("PLAY SOLO")->Unclipped, (Rect{800 - 320, 582, 300, 64}));
    // The build line starts at the safe area's left edge and ends 12 short of its right one: 1400
    // - 12 = 1388.
    EXPECT_RECT(Label("build test")->Unclipped, (Rect{100, 690, 1388, 26}));
}

struct GameOver : GameFixture {
    // A finished match of six heroes in which the player placed third.
    void Finish(int32_t placement, bool survivors) {
        auto w = FloorWorld();
        w->AddHero("You", {12, 12}, {});
        for (const char* name : {"Rook", "Vex", "Moss", "Juno", "Pike"}) w->AddHero(name, {20, 20}, {});
        // Added after the heroes so that it does not shift their ids, and left alive. The headline
        // must still say 6, not 7, as it counts heroes only.
        w->AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {5, 5});
        Install(std::move(w));
        // The world now belongs to the game and w is empty, so further edits go through W().
        World& world = W();
        world.IsOver = true;
        world.Tick = 123;
        // Id 2 is Vex, the third unit added. A null winner stands for no survivors, and the loop
        // below then kills the player's hero as well.
        world.Winner = survivors ? world.Get(2) : nullptr;
        for (const auto& u : world.Units)
            if (u->IsHero() && u.get() != world.Winner) u->Alive = false;
        Me().Placement = placement;
        Me().Kills = 2;
        T::SetScreen(Game(), Mode::Over);
        // The fields above were written straight into the world, so the view is refreshed
        // afterwards to take them in.
        Game().RefreshView();
    }
};

TEST_F(GameOver, HeadlineAndSummary) {
    Finish(3, true);
    Repaint();
    // The panel is centred: (1280 - 520) / 2 = 380 and (720 - 280) / 2 = 220.
    EXPECT_TRUE(Near(QuadAt({380, 220, 520, 280})->Color, {0, 0, 0, 0.88f}));
    ASSERT_NE(Label("#3 of 6"), nullptr);
    EXPECT_RECT(Label("#3 of 6")->Unclipped, (Rect{380, 240, 520, 60}));
    const DrawCommand* summary = Label("Winner: Vex   Your kills: 2   Ticks: 123");
    ASSERT_NE(summary, nullptr);
    EXPECT_RECT(summary->Unclipped, (Rect{380, 310, 520, 30}));
    EXPECT_RECT(Label("Play again")->Unclipped, (Rect{420, 410, 200, 64}));
    EXPECT_RECT(Label("Settings")->Unclipped, (Rect{660, 410, 200, 64}));
}

TEST_F(GameOver, VictoryAndNoSurvivors) {
    // The winner is still Vex here, so VICTORY has to come from the player's placement of 1.
    Finish(1, true);
    Repaint();
    EXPECT_NE(Label("VICTORY"), nullptr);
    Finish(2, false);
    Repaint();
    EXPECT_NE(Label("No survivors   Your kills: 2   Ticks: 123"), nullptr);
}

TEST_F(GameOver, TheMatchBehindIgnoresInput) {
    Finish(3, true);
    Match().Selected.reset();
    // The press lands at (731, 364), above Play again and Settings, which begin at y 410, so it
    // reaches neither.
    ClickAt({656, 314, 150, 100}); // a slot of the disabled panel
    Frame();
    EXPECT_FALSE(Match().Selected.has_value());
}

TEST_F(GameOver, PlayAgainAndSettings) {
    Finish(3, true);
    // Two bots and the player make the three living heroes expected after Play again, which shows
    // that the new match uses the current choices and not the old world's six.
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.Bots = 2; });
    ClickAt({420, 410, 200, 64});
    Frame();
    EXPECT_EQ(Game().Screen(), Mode::Playing);
    EXPECT_FALSE(W().IsOver);
    EXPECT_EQ(W().HeroesAlive(), 3);

    // Play again replaced the finished match, so another is installed to bring the end panel back.
    Finish(3, true);
    ClickAt({660, 410, 200, 64});
    Frame();
    EXPECT_EQ(Game().Screen(), Mode::Setup);
    EXPECT_NE(Label("Bots: 2"), nullptr); // the choices are kept
}

TEST_F(GameOver, OnlineMatchesOfferTheLobbyOrLeaving) {
    Finish(3, true);
    T::SetLink(Game(), true);
    // Overrides the six heroes of the local world: online, the headline must take its total from
    // this number.
    Match().OnlineHeroes = 4;
    Repaint();
    EXPECT_NE(Label("#3 of 4"), nullptr);
    EXPECT_NE(Label("Back to lobby"), nullptr);
    EXPECT_NE(Label("Leave"), nullptr);
    EXPECT_EQ(Label("Play again"), nullptr);
    // This is the place of Play again in a solo match; online the same press must lead to the
    // lobby.
    ClickAt({420, 410, 200, 64});
    Frame();
    EXPECT_EQ(Game().Screen(), Mode::Lobby);
}

} // namespace
} // namespace Tinderbrisk::Prototype
