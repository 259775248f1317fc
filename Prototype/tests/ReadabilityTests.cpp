// What keeps a match readable: the whole map holds a solo match's clock and says what its rings
// are, it opens after the end too, and less motion sets units where they are at once.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "Prototype/Palette.h"
#include "Prototype/PrototypeGame.h"
#include "Prototype/tests/GameTestHelpers.h"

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
    auto endPanel = [&] { return P.FindLabel("Watch replay") != nullptr || P.FindLabelContaining("Winner") != nullptr; };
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

} // namespace
} // namespace Tinderbrisk::Prototype
