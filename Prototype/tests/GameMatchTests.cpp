// A whole solo match played through the screen alone: clicks on the setup screen, on the map and
// on the panel's buttons, and keys, until the end panel shows; then once more with "Play again".
#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

struct GameMatch : GameFixture {
    // Map cell (column, row) of the 25 x 25 view at 1280 x 720: the hero is always at (12, 12).
    static Vec2 ViewCell(int col, int row) { return {4 + 25.6f * col + 12.8f, 4 + 25.6f * row + 12.8f}; }

    // Plays planning phases until the end panel is up; returns the number of phases played.
    int PlayToTheEnd(bool keyboard) {
        const Vec2 targets[] = {ViewCell(12, 6), ViewCell(18, 12), ViewCell(12, 18), ViewCell(6, 12)};
        int phase = 0;
        for (int frames = 0; frames < 3000 && Game().Screen() == Mode::Playing; ++frames) {
            if (P.FindLabel("Skip to end") != nullptr) {
                P.Click({656 + 120, 716 - 64 + 28});
                Frame();
                continue;
            }
            if (P.FindLabelContaining("You died") != nullptr) {
                Frame();
                continue;
            }
            // A planning phase: pick a waypoint, maybe a stance or a tile, then end the planning.
            P.Click(targets[phase % 4], phase % 7 == 0);
            if (keyboard) {
                if (phase % 5 == 1) P.KeyDown(KeyCode::K);
                if (phase % 9 == 2) {
                    P.KeyDown(KeyCode::Digit5);
                    P.KeyDown(KeyCode::Escape);
                }
                P.KeyDown(phase % 2 ? KeyCode::Space : KeyCode::Return);
            } else {
                if (phase % 5 == 1) ClickAt({656 + 152.5f * 3, 108, 146.5f, 44}); // Hold
                ClickAt({656 + 125.2f * 4, 528, 119.2f, 52});                     // Ready
            }
            Frame(); // the inputs
            Frame(); // the tick they committed
            ++phase;
        }
        return phase;
    }
};

TEST_F(GameMatch, SoloMatchPlaysToItsEndWithClicksAndKeys) {
    // Setup: the Ranger kit, two bots, the Fast clock.
    ClickAt({530, 180, 220, 120});
    Frame();
    for (int i = 0; i < 3; ++i) {
        ClickAt({510, 354, 120, 56});
        Frame();
    }
    ClickAt({650, 420, 320, 56});
    Frame();
    ClickAt({650, 420, 320, 56});
    Frame();
    ASSERT_NE(Label("Bots: 2"), nullptr);
    ASSERT_NE(Label("Clock: Fast (3s)"), nullptr);
    ClickAt({320, 562, 300, 76});
    Frame();
    ASSERT_EQ(Game().Screen(), Mode::Playing);
    EXPECT_EQ(W().HeroesAlive(), 3);
    EXPECT_EQ(Me().Board.Get(SlotRef::Equipped(0)), Tile(ItemLine::Bow, 1));

    const int phases = PlayToTheEnd(true);
    EXPECT_GT(phases, 0);
    ASSERT_EQ(Game().Screen(), Mode::Over);
    EXPECT_TRUE(W().IsOver);
    // The end panel is on screen with the player's result.
    const bool won = Me().Placement == 1;
    EXPECT_NE(Label(won ? "VICTORY" : "#" + std::to_string(Me().Placement) + " of 3"), nullptr);
    EXPECT_NE(P.FindLabelContaining("Ticks: " + std::to_string(W().Tick)), nullptr);
    EXPECT_GT(W().Tick, 0);

    // Play again, this time with the mouse only.
    ClickAt({420, 410, 200, 64});
    Frame();
    ASSERT_EQ(Game().Screen(), Mode::Playing);
    EXPECT_EQ(W().Tick, 0);
    PlayToTheEnd(false);
    EXPECT_EQ(Game().Screen(), Mode::Over);
    ClickAt({660, 410, 200, 64});
    Frame();
    EXPECT_EQ(Game().Screen(), Mode::Setup);
}

} // namespace
} // namespace Tinderbrisk::Prototype
