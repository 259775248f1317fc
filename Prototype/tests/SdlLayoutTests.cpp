// Text that fits: every screen at every supported size, measured with the fonts the game draws
// with (DejaVu through the SDL platform's font code, not the recording platform's fixed-width
// estimate). No text runs out of its box, no two texts overlap, nothing leaves the screen, and the
// match screen's log shows at least five lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Prototype/Platform/SdlFonts.h"
#include "Prototype/tests/GameTestHelpers.h"
#include "Prototype/tests/LayoutChecks.h"
#include "sim/Runtime/Pathing.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

struct Size {
    const char* Name;
    int Width, Height;
    float Ratio = 1;
    bool Desktop = true;
    // The safe area's insets in CSS pixels: left, top, right, bottom.
    float Left = 0, Top = 0, Right = 0, Bottom = 0;
    int TextSize = 0; // of PrototypeGame::TextSizes
};

// Then phones held sideways, with the notch's and the home bar's insets where they have them.
const Size Sizes[] = {
    {"1280x720", 1280, 720},
    {"1920x1080", 1920, 1080},
    {"1024x768", 1024, 768},
    {"2400x1080", 2400, 1080},
    {"phone390", 1170, 2532, 3, false},
    {"window390", 390, 844, 1, true},
    {"sideways844", 2532, 1170, 3, false, 47, 0, 47, 21},
    {"sideways932", 2796, 1290, 3, false, 59, 0, 59, 21},
    {"sideways667", 1334, 750, 2, false},
    {"sideways740", 2220, 1080, 3, false},
    // The larger text sizes.
    {"1280x720_text125", 1280, 720, 1, true, 0, 0, 0, 0, 1},
    {"1280x720_text150", 1280, 720, 1, true, 0, 0, 0, 0, 2},
    {"1024x768_text150", 1024, 768, 1, true, 0, 0, 0, 0, 2},
    {"1920x1080_text150", 1920, 1080, 1, true, 0, 0, 0, 0, 2},
    {"phone390_text125", 1170, 2532, 3, false, 0, 0, 0, 0, 1},
    {"phone390_text150", 1170, 2532, 3, false, 0, 0, 0, 0, 2},
    {"window390_text150", 390, 844, 1, true, 0, 0, 0, 0, 2},
    {"sideways844_text125", 2532, 1170, 3, false, 47, 0, 47, 21, 1},
    {"sideways932_text150", 2796, 1290, 3, false, 59, 0, 59, 21, 2},
    {"sideways667_text150", 1334, 750, 2, false, 0, 0, 0, 0, 2},
};

void PrintTo(const Size& s, std::ostream* os) { *os << s.Name; }

constexpr float Tol = 0.5f; // pixels

bool Inside(Rect inner, Rect outer, float tol = Tol) {
    return inner.X >= outer.X - tol && inner.Y >= outer.Y - tol && inner.XMax() <= outer.XMax() + tol &&
           inner.YMax() <= outer.YMax() + tol;
}

bool Overlap(Rect a, Rect b, float tol = Tol) {
    const Rect i = Rect::Intersect(a, b);
    return i.Width > tol && i.Height > tol;
}

SdlFonts* Fonts() {
    static std::unique_ptr<SdlFonts> fonts = [] {
        std::string error;
        auto f = SdlFonts::Locate(error);
        if (f && !f->Start(error)) f.reset();
        if (!f) ADD_FAILURE() << "no fonts: " << error;
        return f;
    }();
    return fonts.get();
}

struct Layout : GameFixture, ::testing::WithParamInterface<Size> {
    void SetUp() override {
        SdlFonts* f = Fonts();
        ASSERT_NE(f, nullptr);
        P.SetFontMetrics({[f](std::string_view t, float px, bool bold) { return f->MeasureRun(t, px, bold); },
                          [f](float px, bool bold) { return f->LineHeight(px, bold); }});
        const Size& s = GetParam();
        P.SetScreen(s.Width, s.Height);
        P.SetDevicePixelRatio(s.Ratio);
        P.SetDesktop(s.Desktop);
        const float r = s.Ratio;
        P.SetSafeArea({s.Left * r, s.Bottom * r, static_cast<float>(s.Width) - (s.Left + s.Right) * r,
                       static_cast<float>(s.Height) - (s.Top + s.Bottom) * r});
        T::Choose(Game(), [&](PrototypeGame::Choices& c) { c.TextSize = s.TextSize; });
        Frame(); // styles made with the real metrics
    }
    bool Sideways() { return Input().Sideways; }
    LayoutInput Input() {
        return LayoutFor(P.ScreenWidth(), P.ScreenHeight(), P.DevicePixelRatio(), P.SafeArea(), !GetParam().Desktop,
                         PrototypeGame::TextSizes[GetParam().TextSize]);
    }

    // A match with the long texts of play: a merge to Swiftboots ready, a potion and a duplicate
    // equipped, the hero in the storm, a full log.
    void BusyMatch(bool alive = true) {
        T::Choose(Game(), [&](PrototypeGame::Choices& ch) {
            ch.KnownMap = true;
            ch.Bots = 5;
        });
        Game().StartMatch(424242);
        Unit& me = Me();
        ClearBoard();
        const std::vector<std::pair<SlotRef, Tile>> tiles{
            {SlotRef::Equipped(0), Tile(ItemLine::Blade, 1)},  {SlotRef::Equipped(1), Tile(ItemLine::Armor, 1)},
            {SlotRef::Equipped(2), Tile(ItemLine::Potion, 1)}, {SlotRef::Equipped(3), Tile(ItemLine::Armor, 1)},
            {SlotRef::Pack(0), Tile(ItemLine::Boots, 2)},      {SlotRef::Pack(1), Tile(ItemLine::Boots, 2)},
            {SlotRef::Pack(2), Tile(ItemLine::Boots, 2)},      {SlotRef::Pack(3), Tile(ItemLine::Bow, 3)},
            {SlotRef::Pack(4), Tile(ItemLine::Wildcard, 2)},   {SlotRef::Pack(5), Tile(ItemLine::Light, 3)}};
        for (const auto& [s, t] : tiles) SetSlot(s, t);
        W().ZoneRadiusX10 = 20;
        W().ZoneCenter = Pathing::NearestPassable(W().Map, {me.Pos.X + 15, me.Pos.Y + 15});
        Match().Travel = false;
        Match().Log = {"Bandit shot you for 12",
                       "Wolf hit You for 3",
                       "You forged Sword from Knife, Knife, Knife",
                       "The storm closes in (radius 13, 3 dmg)",
                       "Rook was killed by the storm",
                       "You took 3 from the storm"};
        if (!alive) {
            me.Alive = false;
            me.Hp = 0;
            me.Placement = 4;
        }
        Game().RefreshView();
        Match().PlanLeft = Match().PlanTotal = 1e9f;
    }

    // The map's square (labels of units and hits live there, in its clip).
    std::optional<Rect> MapRect() const {
        for (const auto& cmd : P.Commands())
            if (cmd.Kind == DrawKind::Quad && Near(cmd.Color, PrototypeGame::StormColor)) return cmd.Unclipped;
        return std::nullopt;
    }

    // From draw command `from` on: the end panel lies over the match screen and hides it.
    void CheckText(const std::string& screen, std::size_t from = 0) {
        SCOPED_TRACE(screen + " at " + GetParam().Name);
        const Rect whole{0, 0, static_cast<float>(P.ScreenWidth()), static_cast<float>(P.ScreenHeight())};
        const std::optional<Rect> map = MapRect();
        std::vector<std::pair<Rect, const DrawCommand*>> runs;
        for (std::size_t k = from; k < P.Commands().size(); ++k) {
            const DrawCommand& l = P.Commands()[k];
            if (l.Kind != DrawKind::Label || l.Runs.empty()) continue;
            // Units, hits and the overview's marks live in the map's clip.
            if (map && (Inside(l.Unclipped, *map, 2) || Inside(l.Clip, *map, 2))) continue;
            for (const auto& run : l.Runs) {
                if (run.Text.find_first_not_of(' ') == std::string::npos) continue;
                EXPECT_TRUE(Inside(run.Full, whole)) << "text \"" << run.Text << "\" off the screen";
                EXPECT_TRUE(Inside(run.Full, l.Unclipped))
                    << "text \"" << run.Text << "\" " << Str(run.Full) << " out of its box " << Str(l.Unclipped)
                    << " (\"" << l.Text << "\")";
                // Held sideways no text is smaller than a phone's body text.
                if (Sideways()) {
                    EXPECT_GE(run.PixelSize / P.DevicePixelRatio(), Layouts::SidewaysLeastText - 0.01f)
                        << "text \"" << run.Text << "\" at " << run.PixelSize / P.DevicePixelRatio() << " CSS px";
                }
                runs.emplace_back(run.Full, &l);
            }
        }
        for (std::size_t i = 0; i < runs.size(); ++i)
            for (std::size_t j = i + 1; j < runs.size(); ++j) {
                const DrawCommand* a = runs[i].second;
                const DrawCommand* b = runs[j].second;
                // A shadow is its label again, one pixel off.
                if (a == b || a->Text == b->Text) continue;
                EXPECT_FALSE(Overlap(runs[i].first, runs[j].first))
                    << "texts overlap: \"" << a->Text << "\" and \"" << b->Text << "\" " << Str(runs[i].first) << " "
                    << Str(runs[j].first);
            }
    }
    int LogLinesShown() const {
        int n = 0;
        for (const auto& line : G->Match().Log)
            if (P.FindLabel(PrototypeGame::ToPlayer(line, G->Match().Me->Name)) != nullptr) ++n;
        return n;
    }
};

// The screen drew each of these labels (its title and controls) inside the window, no two of them
// on top of each other: a screen that drew nothing, or only part of itself, fails here.
void CheckDrew(const TestPlatform& p, const std::string& screen, const std::vector<std::string>& labels) {
    SCOPED_TRACE(screen);
    const Rect whole{0, 0, static_cast<float>(p.ScreenWidth()), static_cast<float>(p.ScreenHeight())};
    std::vector<const DrawCommand*> found;
    for (const std::string& text : labels) {
        const DrawCommand* l = p.FindLabel(text);
        if (l == nullptr) {
            ADD_FAILURE() << "\"" << text << "\" not drawn";
            continue;
        }
        EXPECT_TRUE(Inside(l->Screen, whole)) << "\"" << text << "\" off the screen: " << Str(l->Screen);
        for (const DrawCommand* other : found)
            EXPECT_FALSE(Overlap(l->Screen, other->Screen)) << "\"" << text << "\" on \"" << other->Text << "\"";
        found.push_back(l);
    }
}

TEST_P(Layout, SetupOnlineMenuAndLobby) {
    Frame();
    CheckText("setup");
    CheckDrew(P, "setup", {"TINDERBRISK", "Starter kit", "PLAY SOLO", "PLAY ONLINE", "Replays"});
    T::SetScreen(Game(), Mode::Online);
    Frame();
    CheckText("online menu");
    CheckDrew(P, "online menu", {"PLAY ONLINE", "Your name", "Starter kit", "Create a game", "Join", "Back"});
    Sim::Net::LobbyDto lobby;
    lobby.Code = "ABCD";
    for (int i = 0; i < 8; ++i) lobby.Players.push_back({"Player number " + std::to_string(i), i % 3, i == 0, true});
    lobby.Settings.Bots = 3;
    Game().Online().TakeLobby(lobby, 0);
    T::SetScreen(Game(), Mode::Lobby);
    Frame();
    CheckText("lobby");
    CheckDrew(P, "lobby", {"ROOM  ABCD", "Players (8)", "-", "+", "Clock", "START", "Leave", "Starter kit"});
    EXPECT_NE(P.FindLabelContaining("Player number 7"), nullptr); // the last seat row
}

TEST_P(Layout, MatchAndItsLog) {
    BusyMatch();
    Repaint();
    CheckText("match");
    if (GetParam().Width > GetParam().Height && !Sideways()) { EXPECT_GE(LogLinesShown(), 5); }
    Match().Selected = SlotRef::Pack(4); // a wildcard selected: the longest hints
    Repaint();
    CheckText("match, a wildcard selected");
    Match().Overview = true;
    Repaint();
    CheckText("overview");
    // The longest phase text stays whole: past half the row the status line makes way for it.
    Match().Overview = false;
    Match().Travel = true;
    Repaint();
    CheckText("travelling");
    EXPECT_NE(P.FindLabelContaining("to stop and think</color>"), nullptr);
}

TEST_P(Layout, SpectatorLeavesTheLogReadable) {
    BusyMatch(false);
    Repaint();
    CheckText("spectating");
    if (GetParam().Width > GetParam().Height && !Sideways()) { EXPECT_GE(LogLinesShown(), 5); }
    EXPECT_NE(P.FindLabelContaining("You died"), nullptr);
}

TEST_P(Layout, EndPanel) {
    BusyMatch(false);
    while (!W().IsOver) Game().Advance();
    Frame();
    std::size_t box = 0;
    for (std::size_t k = 0; k < P.Commands().size(); ++k)
        if (P.Commands()[k].Kind == DrawKind::Quad && Near(P.Commands()[k].Color, Color{0, 0, 0, 0.88f})) box = k;
    ASSERT_GT(box, 0u);
    CheckText("end panel", box);
}

// Names as wide as a seat's can be (16 of the widest letter): where they do not fit, they are cut
// short with "…" rather than run out of their boxes or into other texts.
TEST_P(Layout, TheWidestNamesStayInTheirBoxes) {
    const std::string wide(16, 'W');
    Sim::Net::LobbyDto lobby;
    lobby.Code = "ABCD";
    for (int i = 0; i < 8; ++i) lobby.Players.push_back({std::string(15, 'W') + std::to_string(i), 2, i == 0, true});
    lobby.Settings.Bots = 0;
    Game().Online().TakeLobby(lobby, 0);
    T::SetScreen(Game(), Mode::Lobby);
    Game().Online().Status = "Could not connect to " + std::string(60, 'w') + ": the server closed the connection";
    Frame();
    CheckText("lobby");
    T::SetScreen(Game(), Mode::Online);
    Frame();
    CheckText("online menu");
    Game().Online().Status.clear();

    // Six heroes so named, the player's among them and dead.
    std::vector<HeroSpec> heroes = WorldFactory::SoloHeroes(StarterKit::Warrior, 5);
    for (std::size_t i = 0; i < heroes.size(); ++i) heroes[i].Name = wide.substr(0, 15) + std::to_string(i);
    MatchConfig config;
    config.Seed = 424242;
    Install(WorldFactory::Create(config, heroes));
    Me().Alive = false;
    Me().Hp = 0;
    Me().Placement = 4;
    Match().Log = {heroes[1].Name + " shot " + heroes[0].Name + " for 12",
                   heroes[2].Name + " spotted " + heroes[3].Name};
    Match().PlanLeft = Match().PlanTotal = 1e9f;
    Repaint();
    CheckText("spectating");
    Game().Follow(1);
    Repaint();
    CheckText("following");
    while (!W().IsOver) Game().Advance();
    // Two deaths of long names more, as a tick's news would bring them.
    PrototypeGame::TickNews deaths;
    deaths.Deaths = {heroes[1].Name + " killed " + heroes[2].Name, heroes[3].Name + " killed " + heroes[0].Name};
    T::TakeNews(Game(), deaths);
    Frame();
    std::size_t box = 0;
    for (std::size_t k = 0; k < P.Commands().size(); ++k)
        if (P.Commands()[k].Kind == DrawKind::Quad && Near(P.Commands()[k].Color, Color{0, 0, 0, 0.88f})) box = k;
    ASSERT_GT(box, 0u);
    CheckText("end panel", box);
}

TEST_P(Layout, ReplaysScreenAndViewer) {
    // A page of saved replays, an unreadable one among them, of a whole match played as it came.
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.Bots = 7; });
    Game().StartMatch(424242);
    while (!W().IsOver) Game().Advance();
    const std::string record = P.StoredFiles().begin()->second;
    for (int i = 0; i < 30; ++i)
        P.StoredFiles()[{ReplayViewer::Area, "20261224-1015" + std::to_string(10 + i) + ".rec"}] =
            i % 7 == 3 ? "broken" : record;
    Game().OpenReplays();
    Frame();
    CheckText("replays");
    Game().Replays().Note = "This is not a replay that can be shown: line 3: the seed is not a number";
    Frame();
    CheckText("replays, a message");

    ASSERT_TRUE(Game().OpenReplay(record)) << Game().Replays().Note;
    Game().Replays().Seek(Game().Replays().Player()->Ticks() / 2);
    Game().Replays().Step();
    Frame();
    CheckText("viewer");
    if (GetParam().Width > GetParam().Height && !Sideways()) {
        EXPECT_GE(LogLinesShown(), std::min<int>(5, Match().Log.size()));
    }
    Game().Replays().Follow(3);
    Game().Replays().Seek(Game().Replays().Player()->Ticks());
    Frame();
    CheckText("viewer, a fallen hero followed at the end");
    Match().Overview = true;
    Frame();
    CheckText("viewer, the whole map");
}

// The controls every screen's layout places keep apart and inside the safe area at this size, and
// the game lays its screens out for the same frame (the layouts' own tests: LayoutTests.cpp). The
// setup screen and the match draw their controls where the layouts say.
TEST_P(Layout, ControlsKeepApartInsideTheSafeArea) {
    const LayoutInput in = Input();
    EXPECT_EQ(in.Sideways, std::string(GetParam().Name).starts_with("sideways") ||
                               (GetParam().TextSize > 0 && GetParam().Width > GetParam().Height));
    EXPECT_RECT(in.Safe, Game().SafeRect());
    EXPECT_EQ(in.Upright, Game().Portrait());
    LayoutChecks::ExpectControlsApartInSafeArea(in);

    const float s = Game().ScreenScale();
    auto drawnAt = [&](Rect r) { return QuadAt({r.X * s, r.Y * s, r.Width * s, r.Height * s}) != nullptr; };
    Frame();
    // The screens' lists held here: a loop over a part of a temporary would outlive it.
    const auto menus = LayoutChecks::Menus(in);
    for (const LayoutChecks::Control& c : menus[0].Controls) {
        if (c.Name == "full screen" && !GetParam().Desktop) continue;
        EXPECT_TRUE(drawnAt(c.Box)) << "setup: " << c.Name << " " << Str(c.Box);
    }
    BusyMatch();
    Repaint();
    const auto match = LayoutChecks::Match(in);
    for (const LayoutChecks::Control& c : match[0].Controls)
        EXPECT_TRUE(drawnAt(c.Box)) << "match: " << c.Name << " " << Str(c.Box);
}

INSTANTIATE_TEST_SUITE_P(Sizes, Layout, ::testing::ValuesIn(Sizes),
                         [](const auto& info) { return std::string(info.param.Name); });

} // namespace
} // namespace Tinderbrisk::Prototype
