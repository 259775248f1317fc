// Feedback the rules give no words for: a full pack on a pile, the connection's state on the match
// screen, the player's own log lines in their own person, and hits of one tick on one cell.
#include <cmath>

#include "Prototype/Gui/Gui.h"
#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

constexpr float Cs = 25.6f;
const char* const FullKnife = "Your pack is full - Knife stays on the ground";

struct Feedback : GameFixture {
    // The player on (12, 12) of an all-floor map, with two rivals far off so the match goes on.
    void Start() {
        auto w = FloorWorld();
        w->AddHero("You", {12, 12}, {});
        w->AddHero("Rook", {27, 27}, {});
        w->AddHero("Vex", {27, 2}, {});
        Install(std::move(w));
        ClearBoard();
    }
    void FillPack() {
        for (int i = 0; i < Board::PackSlots; ++i) SetSlot(SlotRef::Pack(i), Tile(ItemLine::Armor, 1));
    }
    int Told(const std::string& line) const {
        int n = 0;
        for (const auto& l : G->Match().Log) n += l == line ? 1 : 0;
        return n;
    }
};

TEST_F(Feedback, AFullPackOnAPileIsToldOncePerCell) {
    struct Case {
        const char* Name;
        bool Full;
        Cell Pile;
        int32_t Excluded; // the unit that may not take the tile
        bool Told;
    };
    const Case cases[] = {
        {"full, on the pile", true, {12, 12}, -1, true},
        {"full, the pile next to the hero", true, {13, 11}, -1, true},
        {"full, the pile two cells off", true, {14, 12}, -1, false},
        {"room in the pack", false, {12, 12}, -1, false},
        {"full, the hero's own drop", true, {12, 12}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Start();
        if (c.Full) FillPack();
        W().AddGround(c.Pile, Tile(ItemLine::Blade, 1), c.Excluded == 0 ? Me().Id : c.Excluded);
        Game().Advance();
        EXPECT_EQ(Told(FullKnife), c.Told ? 1 : 0);
        // Standing on: not told again.
        Game().Advance();
        EXPECT_EQ(Told(FullKnife), c.Told ? 1 : 0);
        // The rules still pick it up where there was room.
        if (!c.Full) { EXPECT_EQ(W().Ground.Find(c.Pile), nullptr); }
    }
}

TEST_F(Feedback, ThePackFullLineComesBackAfterTheHeroMovesOff) {
    Start();
    FillPack();
    W().AddGround({12, 12}, Tile(ItemLine::Blade, 1), -1);
    Game().Advance();
    Me().Pos = {20, 20};
    Game().Advance();
    Me().Pos = {12, 12};
    Game().Advance();
    EXPECT_EQ(Told(FullKnife), 2);
}

TEST_F(Feedback, OwnLinesReadInTheSecondPerson) {
    struct Case {
        const char* Line;
        const char* Me;
        const char* Shown;
    };
    const Case cases[] = {
        {"You wins!", "You", "You win!"},
        {"Wolf hit You for 3", "You", "Wolf hit you for 3"},
        {"You was killed by Rook", "You", "You were killed by Rook"},
        {"Rook was killed by You", "You", "Rook was killed by you"},
        {"Rook spotted You", "You", "Rook spotted you"},
        {"Rook shot Ann for 5", "Ann", "Rook shot you for 5"},
        {"Ann shot Rook for 5", "Ann", "You shot Rook for 5"},
        {"Ann wins!", "Ann", "You win!"},
        {"Ann was killed by the storm", "Ann", "You were killed by the storm"},
        {"Ann took 3 from the storm", "Ann", "You took 3 from the storm"},
        {"Ann forged Sword from Knife, Knife, Knife", "Ann", "You forged Sword from Knife, Knife, Knife"},
        {"Anna hit Ann 2 for 1", "Ann", "Anna hit Ann 2 for 1"},
        {"Ann 2 was killed by Ann", "Ann", "Ann 2 was killed by you"},
        {"Ann 2 wins!", "Ann", "Ann 2 wins!"},
        {"The storm closes in (radius 13, 3 dmg)", "Ann", "The storm closes in (radius 13, 3 dmg)"},
        {"Rook wins!", "", "Rook wins!"},
    };
    for (const Case& c : cases) EXPECT_EQ(PrototypeGame::ToPlayer(c.Line, c.Me), c.Shown) << c.Line;
}

TEST_F(Feedback, ThePanelShowsTheMendedLinesAndKeepsTheLog) {
    for (const bool upright : {false, true}) {
        SCOPED_TRACE(upright ? "upright" : "landscape");
        if (upright) {
            P.SetScreen(1170, 2532);
            P.SetDevicePixelRatio(3);
        }
        Start();
        Match().Log = {"Wolf hit You for 3", "You wins!"};
        Repaint();
        EXPECT_NE(Label("Wolf hit you for 3"), nullptr);
        EXPECT_NE(Label("You win!"), nullptr);
        EXPECT_EQ(Label("Wolf hit You for 3"), nullptr);
        EXPECT_EQ(Match().Log, (std::vector<std::string>{"Wolf hit You for 3", "You wins!"}));
    }
}

TEST_F(Feedback, HitsOnOneCellStackAndTheHitPointsWait) {
    Start();
    W().AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {14, 12});
    Match().Visible.reset();
    // Three hits of one tick: two on the hero's cell, one on the wolf's.
    Match().Hits = {{{14, 12}, {12, 12}, 5, false, false},
                    {{8, 12}, {12, 12}, 3, true, false},
                    {{12, 12}, {14, 12}, 2, false, false}};
    const float t = 0.2f;
    Match().HitT = t;
    Repaint();
    const auto five = LabelsOf("-5"), three = LabelsOf("-3"), two = LabelsOf("-2");
    ASSERT_EQ(five.size(), 2u); // shadow and number
    ASSERT_EQ(three.size(), 2u);
    ASSERT_EQ(two.size(), 2u);
    const float rise = t * Cs * 0.9f * 1.3f;
    const float top = 4 + 12 * Cs + 0.1f * Cs - rise;
    EXPECT_RECT(five[1]->Unclipped, (Rect{4 + 11.5f * Cs, top, 2 * Cs, 26}));
    EXPECT_RECT(three[1]->Unclipped, (Rect{4 + 11.5f * Cs, top - 26, 2 * Cs, 26}));
    EXPECT_RECT(two[1]->Unclipped, (Rect{4 + 13.5f * Cs, top, 2 * Cs, 26}));
    // The texts of the stacked numbers do not touch.
    ASSERT_FALSE(five[1]->Runs.empty());
    ASSERT_FALSE(three[1]->Runs.empty());
    EXPECT_LE(three[1]->Runs.front().Full.YMax(), five[1]->Runs.front().Full.Y + 0.01f);
    // Hit points are not printed under a rising number; they come back when it has faded.
    EXPECT_EQ(Label(std::to_string(Me().Hp)), nullptr);
    EXPECT_EQ(Label("14"), nullptr);
    Match().HitT = PrototypeGame::HitFxSeconds + 0.1f;
    Repaint();
    EXPECT_NE(Label(std::to_string(Me().Hp)), nullptr);
    EXPECT_NE(Label("14"), nullptr);
}

TEST_F(Feedback, TheMatchScreenSaysWhenTheConnectionIsDownAndBack) {
    struct Case {
        bool Online, Down;
        double BackUntil;  // seconds on the platform's clock, which stands at 10
        const char* Shown; // nullptr: no badge
    };
    const Case cases[] = {
        {true, true, 0, "Reconnecting\u2026"},
        {true, false, 12, "Back online"},
        {true, false, 9, nullptr},
        {true, false, 0, nullptr},
        {false, true, 12, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Shown ? c.Shown : "none");
        Start();
        P.SetTime(10);
        T::SetLink(Game(), c.Online, c.Down, c.BackUntil);
        Repaint();
        const DrawCommand* badge = P.FindLabelContaining(c.Down ? "Reconnecting" : "Back online");
        if (c.Shown == nullptr) {
            EXPECT_EQ(badge, nullptr);
        } else {
            ASSERT_NE(badge, nullptr);
            EXPECT_EQ(badge->Text, c.Shown);
            // At the top of the map square, centred, clear of the map's own button.
            EXPECT_RECT(badge->Unclipped, (Rect{4 + 320 - 95, 12, 190, 30}));
        }
        T::SetLink(Game(), false);
    }
}

// Whether the control under the label drawn with this text takes input.
std::optional<bool> EnabledUnder(const TestPlatform& p, const std::string& text) {
    const DrawCommand* l = p.FindLabel(text);
    if (l == nullptr) return std::nullopt;
    for (const auto& c : dynamic_cast<GuiState*>(p.ToolkitState())->Controls)
        if (Rect::Intersect(c.Screen, l->Screen).Width > 1 && Rect::Intersect(c.Screen, l->Screen).Height > 1)
            return c.Enabled;
    return std::nullopt;
}

TEST_F(Feedback, TheSetupsBotButtonsLookDisabledAtTheirEnds) {
    struct Case {
        int32_t Bots;
        bool Minus, Plus;
    };
    const Case cases[] = {{1, false, true}, {4, true, true}, {Sim::Net::MaxBots, true, false}};
    for (const bool upright : {false, true}) {
        if (upright) {
            P.SetScreen(1170, 2532);
            P.SetDevicePixelRatio(3);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::to_string(c.Bots) + (upright ? " upright" : ""));
            T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.Bots = c.Bots; });
            Repaint();
            EXPECT_EQ(EnabledUnder(P, "-"), c.Minus);
            EXPECT_EQ(EnabledUnder(P, "+"), c.Plus);
        }
    }
}

TEST_F(Feedback, TheLobbyDisablesWhatWouldDoNothing) {
    struct Case {
        const char* Name;
        int Players, Bots;
        bool Playing;
        bool Minus, Plus, Kits;
    };
    const Case cases[] = {
        {"room with seats", 2, 3, false, true, true, true},  {"no bots", 2, 0, false, false, true, true},
        {"all seats taken", 3, 5, false, true, false, true}, {"bots at most", 1, 7, false, true, false, true},
        {"a match running", 2, 3, true, true, true, false},
    };
    for (const bool upright : {false, true}) {
        if (upright) {
            P.SetScreen(1170, 2532);
            P.SetDevicePixelRatio(3);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (upright ? " upright" : ""));
            Sim::Net::LobbyDto lobby;
            lobby.Code = "ABCD";
            lobby.You = 0;
            for (int i = 0; i < c.Players; ++i) lobby.Players.push_back({"P" + std::to_string(i), 0, i == 0, true});
            lobby.Settings.Bots = c.Bots;
            lobby.Playing = c.Playing;
            Game().Online().TakeLobby(lobby, 0);
            T::SetScreen(Game(), Mode::Lobby);
            Repaint();
            // The host's "-" and "+" fade where they would change nothing (a press only resends
            // the settings clamped); a guest's or a running match's are disabled outright.
            EXPECT_EQ(EnabledUnder(P, "-"), !c.Playing);
            EXPECT_EQ(EnabledUnder(P, "+"), !c.Playing);
            ASSERT_NE(Label("-"), nullptr);
            ASSERT_NE(Label("+"), nullptr);
            EXPECT_NEAR(Label("-")->Tint.A, c.Minus ? 1.0f : 0.4f, 0.01f);
            EXPECT_NEAR(Label("+")->Tint.A, c.Plus ? 1.0f : 0.4f, 0.01f);
            // The kit picker's names: faded while a match runs, and deaf to taps.
            const DrawCommand* ranger = Label("Ranger");
            ASSERT_NE(ranger, nullptr);
            EXPECT_NEAR(ranger->Tint.A, c.Kits ? 1.0f : 0.4f, 0.01f);
            EXPECT_EQ(EnabledUnder(P, "Ranger"), c.Kits);
        }
    }
}

TEST_F(Feedback, TheLobbySaysWhyPlusOrMinusDidNothing) {
    struct Case {
        const char* Name;
        int Players, Bots;
        const char* Button;
        const char* Why; // nullptr: the press changed something, nothing to explain
    };
    const Case cases[] = {
        {"all seats taken", 3, 5, "+", "No seat is free for another bot: the room is full."},
        {"no bots", 2, 0, "-", "There are no bots to take out."},
        {"bots at most, which fill the room", 1, 7, "+", "No seat is free for another bot: the room is full."},
        {"a bot more", 2, 3, "+", nullptr},
    };
    const std::string help = "You're the host: set the bots and start when everyone's in.";
    double t0 = 100; // the platform's clock, on by 10 s a case
    for (const bool upright : {false, true}) {
        if (upright) {
            P.SetScreen(1170, 2532);
            P.SetDevicePixelRatio(3);
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + (upright ? " upright" : ""));
            Sim::Net::LobbyDto lobby;
            lobby.Code = "ABCD";
            lobby.You = 0;
            for (int i = 0; i < c.Players; ++i) lobby.Players.push_back({"P" + std::to_string(i), 0, i == 0, true});
            lobby.Settings.Bots = c.Bots;
            Game().Online().TakeLobby(lobby, 0);
            T::SetScreen(Game(), Mode::Lobby);
            t0 += 10;
            P.SetTime(t0);
            Repaint();
            ASSERT_NE(Label(c.Button), nullptr);
            const Rect rest = Label(c.Button)->Unclipped;
            ClickAt(Label(c.Button)->Screen);
            Frame();
            if (c.Why == nullptr) {
                EXPECT_NE(P.FindLabelContaining(help), nullptr);
                continue;
            }
            // The reason stands in for the help line, in a warm colour, and the button shakes.
            const DrawCommand* why = P.FindLabelContaining(c.Why);
            ASSERT_NE(why, nullptr);
            EXPECT_NE(why->Text.find("<color=#ffb060>"), std::string::npos);
            EXPECT_EQ(P.FindLabelContaining(help), nullptr);
            P.SetTime(t0 + 0.05);
            Repaint();
            EXPECT_GT(std::abs(Label(c.Button)->Unclipped.X - rest.X), 0.5f);
            // A moment later the button is back in its place, and then the help line.
            P.SetTime(t0 + 0.5);
            Repaint();
            EXPECT_RECT(Label(c.Button)->Unclipped, rest);
            EXPECT_NE(P.FindLabelContaining(c.Why), nullptr);
            P.SetTime(t0 + 3);
            Repaint();
            EXPECT_EQ(P.FindLabelContaining(c.Why), nullptr);
            EXPECT_NE(P.FindLabelContaining(help), nullptr);
        }
    }
}

} // namespace
} // namespace Tinderbrisk::Prototype
