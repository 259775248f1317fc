// Saved replays and the replay viewer on the headless platform: a solo match is stored when it ends
// and the oldest beyond fifty go; the Replays screen lists and opens them; the viewer's controls show
// the world a straight replay has at that tick, and no input of the viewer changes what it shows;
// -replay opens a file or says why it cannot; an online match's replay ID is kept when it comes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <unistd.h>

#include "Prototype/tests/GameTestHelpers.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/WorldDigest.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

struct Replays : GameFixture {
    // A whole solo match as the player would play it (the bots' brain drives the others; the player
    // lets the clock run out), ended through the game's own driver.
    std::string PlayWholeMatch(std::uint64_t seed = 4242) {
        T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.Bots = 3; });
        Game().StartMatch(seed);
        while (!W().IsOver) Game().Advance();
        EXPECT_EQ(Game().Screen(), Mode::Over);
        return Game().Replays().SoloReplay;
    }

    std::vector<std::string> StoredNames() { return P.ListStored(ReplayViewer::Area); }

    // The world a straight replay of the record has after `tick` ticks.
    static std::uint64_t StraightDigest(const MatchRecord& record, int32_t tick) {
        RecordReplay replay(record);
        for (int32_t t = 0; t < tick; ++t) EXPECT_TRUE(replay.Step());
        return WorldDigest(replay.GetWorld());
    }

    std::uint64_t Shown() { return WorldDigest(W()); }
    int32_t Tick() { return W().Tick; }

    // The centre of the last repaint's label with this text, in pixels.
    Vec2 CentreOf(const std::string& text) {
        const DrawCommand* l = Label(text);
        EXPECT_NE(l, nullptr) << text;
        if (l == nullptr) return {};
        return {l->Screen.X + l->Screen.Width / 2, l->Screen.Y + l->Screen.Height / 2};
    }
    void Press(const std::string& label) {
        Repaint();
        P.Click(CentreOf(label));
        Frame();
    }
};

TEST_F(Replays, ASoloMatchIsSavedOnItsEndAndReplaysAsItWasPlayed) {
    const std::string text = PlayWholeMatch();
    ASSERT_FALSE(text.empty());
    const std::vector<std::string> names = StoredNames();
    ASSERT_EQ(names.size(), 1u);
    // Named by the local time it ended: the platform's clock is some day in 2022.
    EXPECT_TRUE(names[0].starts_with("2022")) << names[0];
    EXPECT_TRUE(names[0].ends_with(".rec")) << names[0];
    EXPECT_EQ(P.ReadStored(ReplayViewer::Area, names[0], 1 << 20), text);

    const RecordRead read = ReadRecord(text);
    ASSERT_TRUE(read.Record.has_value()) << read.Error;
    ASSERT_TRUE(read.Record->Result.has_value());
    EXPECT_EQ(read.Record->Result->Digest, WorldDigest(W()));
    EXPECT_EQ(read.Record->Ticks(), W().Tick);
    EXPECT_EQ(read.Record->Result->Placements.front(), Me().Placement);
    EXPECT_EQ(read.Record->Heroes.size(), 4u);

    // A second match ending in the same second gets a name of its own.
    PlayWholeMatch(99);
    EXPECT_EQ(StoredNames().size(), 2u);
    for (const std::string& n : StoredNames()) EXPECT_TRUE(Platform::StoredName(n)) << n;
}

TEST_F(Replays, TheNewestFiftyAreKept) {
    for (int i = 0; i < 50; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, "20200101-0000%02d.rec", i);
        P.StoredFiles()[{ReplayViewer::Area, name}] = "old";
    }
    PlayWholeMatch();
    std::vector<std::string> names = StoredNames();
    EXPECT_EQ(names.size(), 50u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "20200101-000000.rec"), 0) << "the oldest went";
    EXPECT_EQ(std::count(names.begin(), names.end(), "20200101-000001.rec"), 1);
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.starts_with("2022"); }));
    // Files of other areas are not the replays' to count or remove.
    P.StoredFiles()[{"other", "20000101-000000.rec"}] = "x";
    PlayWholeMatch(7);
    EXPECT_EQ(StoredNames().size(), 50u);
    EXPECT_EQ(P.StoredFiles().count({"other", "20000101-000000.rec"}), 1u);
}

TEST_F(Replays, AFullStorageLosesOnlyTheReplay) {
    P.SetStorageFull(true);
    PlayWholeMatch();
    EXPECT_TRUE(StoredNames().empty());
    EXPECT_EQ(Game().Screen(), Mode::Over);
    EXPECT_TRUE(std::any_of(P.LogLines().begin(), P.LogLines().end(),
                            [](const std::string& l) { return l.find("not saved") != std::string::npos; }));
    // The match that ended can still be watched from its end panel.
    Frame();
    Press("Watch replay");
    EXPECT_EQ(Game().Screen(), Mode::Replay);
}

TEST_F(Replays, TheReplaysScreenListsThemNewestFirstAndOpensOne) {
    const std::string text = PlayWholeMatch();
    P.StoredFiles()[{ReplayViewer::Area, "20200101-000000.rec"}] = "not a record";
    T::SetScreen(Game(), Mode::Setup);
    Frame();
    Press("Replays");
    ASSERT_EQ(Game().Screen(), Mode::Replays);
    EXPECT_EQ(Game().Replays().List().size(), 2u);
    Repaint();
    const DrawCommand* kit = Label("Warrior");
    const DrawCommand* broken = Label("unreadable");
    ASSERT_NE(kit, nullptr);
    ASSERT_NE(broken, nullptr);
    EXPECT_LT(kit->Screen.Y, broken->Screen.Y) << "newest first";
    EXPECT_NE(P.FindLabelContaining(" ticks"), nullptr);
    EXPECT_NE(P.FindLabel(Me().Placement == 1 ? "Won" : "#" + std::to_string(Me().Placement) + " of 4"), nullptr);

    // The unreadable one says so and stays on the list.
    P.Click(CentreOf("unreadable"));
    Frame();
    EXPECT_EQ(Game().Screen(), Mode::Replays);
    EXPECT_NE(P.FindLabelContaining("not a replay that can be shown"), nullptr);

    Press("Warrior");
    ASSERT_EQ(Game().Screen(), Mode::Replay);
    EXPECT_EQ(Tick(), 0);
    EXPECT_EQ(Game().Replays().Player()->Ticks(), ReadRecord(text).Record->Ticks());
    Press("Close");
    EXPECT_EQ(Game().Screen(), Mode::Replays);
    Press("Back");
    EXPECT_EQ(Game().Screen(), Mode::Setup);
}

TEST_F(Replays, EveryControlShowsTheWorldOfAStraightReplayAtItsTick) {
    const std::string text = PlayWholeMatch();
    const MatchRecord record = *ReadRecord(text).Record;
    ASSERT_GE(record.Ticks(), 40);
    Frame();
    Press("Watch replay");
    ASSERT_EQ(Game().Screen(), Mode::Replay);
    EXPECT_EQ(Shown(), StraightDigest(record, 0));

    // Forward and back by the buttons and the keys, across snapshot boundaries.
    for (int i = 0; i < 11; ++i) Press(">");
    EXPECT_EQ(Tick(), 11);
    EXPECT_EQ(Shown(), StraightDigest(record, 11));
    for (int i = 0; i < 4; ++i) Press("<");
    EXPECT_EQ(Tick(), 7);
    EXPECT_EQ(Shown(), StraightDigest(record, 7));
    P.KeyDown(KeyCode::Right);
    Frame();
    EXPECT_EQ(Shown(), StraightDigest(record, 8));
    P.KeyDown(KeyCode::Left);
    P.KeyDown(KeyCode::Left);
    Frame();
    EXPECT_EQ(Tick(), 6);
    EXPECT_EQ(Shown(), StraightDigest(record, 6));
    P.KeyDown(KeyCode::End);
    Frame();
    EXPECT_EQ(Tick(), record.Ticks());
    EXPECT_EQ(Shown(), record.Result->Digest);
    EXPECT_TRUE(W().IsOver);
    P.KeyDown(KeyCode::Right); // past the end: nothing
    Frame();
    EXPECT_EQ(Tick(), record.Ticks());
    P.KeyDown(KeyCode::Left);
    Frame();
    EXPECT_EQ(Shown(), StraightDigest(record, record.Ticks() - 1));
    P.KeyDown(KeyCode::Home);
    Frame();
    EXPECT_EQ(Shown(), StraightDigest(record, 0));

    // A press on the timeline seeks in proportion to where it lands.
    Repaint();
    const DrawCommand* bar = P.FindLabelContaining("Tick 0 / ");
    ASSERT_NE(bar, nullptr);
    const Rect timeline = bar->Screen; // the next repaint replaces what it points into
    for (const float f : {0.25f, 0.5f, 0.9f, 0.0f}) {
        P.Click({timeline.X + timeline.Width * f, timeline.Y + timeline.Height / 2});
        Frame();
        const auto want = static_cast<int32_t>(std::lround(f * static_cast<float>(record.Ticks())));
        EXPECT_NEAR(Tick(), want, 1) << f;
        EXPECT_EQ(Shown(), StraightDigest(record, Tick())) << f;
    }
}

TEST_F(Replays, PlayRunsAtTheChosenSpeedAndStopsAtTheEnd) {
    PlayWholeMatch();
    Frame();
    Press("Watch replay");
    P.SetDeltaTime(0.25f);
    Press("Play");
    EXPECT_TRUE(Game().Replays().Playing());
    const int32_t start = Tick();
    Frame(4); // one second at x1: two ticks
    EXPECT_EQ(Tick() - start, 2);
    Press("x1");
    EXPECT_EQ(Game().Replays().Speed(), 2);
    int32_t at = Tick();
    Frame(4);
    EXPECT_EQ(Tick() - at, 4);
    Press("x2");
    EXPECT_EQ(Game().Replays().Speed(), 4);
    at = Tick();
    Frame(4);
    EXPECT_EQ(Tick() - at, 8);
    P.KeyDown(KeyCode::Tab);
    Frame();
    EXPECT_EQ(Game().Replays().Speed(), 1);
    Press("Pause");
    EXPECT_FALSE(Game().Replays().Playing());
    at = Tick();
    Frame(8);
    EXPECT_EQ(Tick(), at);
    // Played to the end, it stops there.
    P.KeyDown(KeyCode::Space);
    while (Game().Replays().Speed() != 4) Game().Replays().NextSpeed();
    Frame(4 * Game().Replays().Player()->Ticks());
    EXPECT_EQ(Tick(), Game().Replays().Player()->Ticks());
    EXPECT_FALSE(Game().Replays().Playing());
}

TEST_F(Replays, AnyHeroCanBeFollowedAndTheWholeMapSeen) {
    const std::string text = PlayWholeMatch();
    const MatchRecord record = *ReadRecord(text).Record;
    Frame();
    Press("Watch replay");
    Game().Replays().Seek(20);
    EXPECT_EQ(Match().Me, W().Units[0].get());
    const std::uint64_t before = Shown();
    Repaint();
    // The follow bar's ">" is the second button of that label.
    const std::vector<const DrawCommand*> nexts = LabelsOf(">");
    ASSERT_EQ(nexts.size(), 2u);
    const Rect next = nexts[1]->Screen;
    P.Click({next.X + next.Width / 2, next.Y + next.Height / 2});
    Frame();
    EXPECT_EQ(Match().Me, W().Units[1].get());
    Repaint();
    EXPECT_NE(Label(record.Heroes[1].Name), nullptr);
    P.KeyDown(KeyCode::Down);
    Frame();
    EXPECT_EQ(Match().Me, W().Units[2].get());
    P.KeyDown(KeyCode::Up);
    P.KeyDown(KeyCode::Up);
    P.KeyDown(KeyCode::Up);
    Frame();
    EXPECT_EQ(Match().Me, W().Units[3].get()) << "back past the first wraps round";
    EXPECT_EQ(Tick(), 20);
    EXPECT_EQ(Shown(), before) << "following changes the view, not the world";
    // The panel shows the followed hero's board: its hit points.
    Repaint();
    EXPECT_NE(P.FindLabel("HP " + std::to_string(std::max(Me().Hp, 0)) + "/" + std::to_string(Me().Stats().MaxHp)),
              nullptr);

    P.KeyDown(KeyCode::O);
    Frame();
    EXPECT_TRUE(Match().Overview);
    // The whole map marks every hero still standing, the followed one outlined.
    int standing = 0;
    for (const Unit& u : W().Heroes()) standing += u.Alive ? 1 : 0;
    EXPECT_GE(QuadsOf({1, 0.3f, 0.45f, 1}).size() + (Me().Alive ? 1u : 0u), static_cast<std::size_t>(standing));
    Press("Close [O]");
    EXPECT_FALSE(Match().Overview);
}

TEST_F(Replays, NoInputOfTheViewerChangesTheMatch) {
    const std::string text = PlayWholeMatch();
    const MatchRecord record = *ReadRecord(text).Record;
    Frame();
    Press("Watch replay");
    Game().Replays().Seek(15);
    const std::uint64_t at15 = StraightDigest(record, 15);
    ASSERT_EQ(Shown(), at15);
    // Everything a player does in a match: the map, the slots, the stances, the action keys.
    for (const Vec2 p : {Vec2{100, 100}, Vec2{320, 320}, Vec2{600, 40}, Vec2{730, 230}, Vec2{900, 360}, Vec2{700, 130},
                         Vec2{1100, 130}}) {
        P.Click(p);
        P.Click(p, true);
    }
    for (const KeyCode k : {KeyCode::Digit1, KeyCode::Digit5, KeyCode::F, KeyCode::E, KeyCode::G, KeyCode::X,
                            KeyCode::C, KeyCode::P, KeyCode::K, KeyCode::H, KeyCode::B, KeyCode::Return})
        P.KeyDown(k);
    Frame();
    EXPECT_EQ(Game().Screen(), Mode::Replay);
    EXPECT_EQ(Tick(), 15);
    EXPECT_EQ(Shown(), at15);
    EXPECT_FALSE(Match().Submitted);
    // And what it plays on from there is still the record.
    Press(">");
    EXPECT_EQ(Shown(), StraightDigest(record, 16));
}

TEST_F(Replays, ClosingGoesBackToTheEndPanelOfTheMatch) {
    PlayWholeMatch();
    const std::uint64_t ended = Shown();
    const Unit* me = &Me();
    Frame();
    Press("Watch replay");
    ASSERT_EQ(Game().Screen(), Mode::Replay);
    P.KeyDown(KeyCode::Escape);
    Frame();
    EXPECT_EQ(Game().Screen(), Mode::Over);
    EXPECT_EQ(Shown(), ended);
    EXPECT_EQ(&Me(), me);
    EXPECT_NE(Label("Play again"), nullptr);
    EXPECT_NE(Label("Watch replay"), nullptr);
}

TEST_F(Replays, ReplayArgumentOpensAFileOrSaysWhy) {
    char dir[] = "/tmp/tb-replay-arg-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string base = dir;
    const std::string good = PlayWholeMatch();
    std::string tampered = good;
    tampered.replace(tampered.find("digest=") + 7, 4, "0000");
    const std::string rules = "tinderbrisk-record 1\nrules 99\n" + good.substr(good.find("seed "));
    const std::string unplayed = good.substr(0, good.find("\nt 0 ") + 1); // the header alone: no tick yet
    struct Case {
        const char* File;
        std::string Text; // none written when empty
        const char* Says; // on screen; empty: opens
    };
    const Case cases[] = {
        {"good.rec", good, ""},
        {"unplayed.rec", unplayed, ""},
        {"missing.rec", "", "Cannot read the replay"},
        {"garbage.rec", "{\"this\": \"is not\"}\n", "not a replay that can be shown"},
        {"tampered.rec", tampered, "does not play as it was recorded"},
        {"rules.rec", rules, "rules version 99"},
        {"huge.rec", std::string(MatchRecord::MaxBytes + 10, 'x'), "not a replay that can be shown"},
        {"binary.rec", std::string("tinderbrisk-record 1\n\0\xff\xfe", 24), "not a replay that can be shown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.File);
        const std::string path = base + "/" + c.File;
        if (!c.Text.empty()) std::ofstream(path, std::ios::binary) << c.Text;
        TestPlatform p;
        p.SetArguments({"-replay", path});
        PrototypeGame g(p);
        p.Start(g);
        p.RunFrames(g, 2);
        if (*c.Says == 0) {
            EXPECT_EQ(g.Screen(), Mode::Replay);
            EXPECT_NE(p.FindLabelContaining("Tick 0 / "), nullptr);
            continue;
        }
        EXPECT_EQ(g.Screen(), Mode::Replays);
        EXPECT_NE(p.FindLabelContaining(c.Says), nullptr);
        EXPECT_TRUE(std::any_of(p.LogLines().begin(), p.LogLines().end(), [&](const std::string& l) {
            return l.starts_with("[replay]") && l.find(c.Says) != std::string::npos;
        })) << "the log says it too";
    }
    // A folder is no replay either.
    TestPlatform p;
    p.SetArguments({"-replay", base});
    PrototypeGame g(p);
    p.Start(g);
    p.RunFrames(g, 2);
    EXPECT_EQ(g.Screen(), Mode::Replays);
    std::system(("rm -rf '" + base + "'").c_str());
}

// A record is untrusted: a long one (two heroes standing still with no storm and no monsters) keeps
// a bounded number of copies and still shows every tick as a straight replay does; one longer than
// any match the game plays is refused before it is played.
TEST(ReplayPlayerBounds, LongRecordsKeepFewCopiesAndTooLongOnesAreRefused) {
    auto text = [](int32_t ticks) {
        std::string t = "tinderbrisk-record 1\nrules " + std::to_string(RulesVersion) +
                        "\nseed 9\nconfig Width=96 "
                        "Height=96 ChestsPer1000=0 GroundTilesPer1000=0 MonstersPer1000=0 HeroBaseHp=40 "
                        "Tier2Percent=12 WildcardPercent=6 StormMarginCells=3 ZoneStartTick=1000000 "
                        "ZoneShrinkEvery=20 ZoneShrinkPercent=80 ZoneMinRadius=2 MaxTicks=1000000\nheroes 2\n"
                        "hero Warrior 38,48 Ann\nhero Ranger 58,48 Bob\n"; // out of each other's sight, in the zone
        for (int32_t i = 0; i < ticks; ++i) t += "t " + std::to_string(i) + " - -\n";
        return t;
    };
    std::string error;
    const auto p = ReplayPlayer::Open(text(3000), error);
    ASSERT_NE(p, nullptr) << error;
    EXPECT_EQ(p->Ticks(), 3000);
    EXPECT_LE(p->Snapshots(), ReplayPlayer::MaxSnapshots);
    EXPECT_GT(p->Every(), ReplayPlayer::SnapshotEvery);
    const MatchRecord& record = p->Record();
    for (const int32_t t : {0, 1, 1499, 2999, 3000}) {
        RecordReplay straight(record);
        for (int32_t k = 0; k < t; ++k) ASSERT_TRUE(straight.Step());
        EXPECT_EQ(WorldDigest(*p->WorldAt(t)), WorldDigest(straight.GetWorld())) << t;
    }
    EXPECT_EQ(ReplayPlayer::Open(text(ReplayPlayer::MaxTicks + 1), error), nullptr);
    EXPECT_NE(error.find("longer than any match"), std::string::npos) << error;
    // A whole default match keeps a copy every SnapshotEvery ticks.
    EXPECT_EQ(ReplayPlayer::Open(text(450), error)->Every(), ReplayPlayer::SnapshotEvery);
}

TEST_F(Replays, AnOnlineMatchOffersItsReplayOnlyWhenTheServerSentAnId) {
    // An online match's end as the server tells it: its start and a last state built from a real world.
    MatchConfig config;
    config.Seed = 5;
    auto world = WorldFactory::Create(config, WorldFactory::SoloHeroes(StarterKit::Ranger, 2));
    const Sim::Net::StartDto start = Sim::Net::NetView::BuildStart(*world, 0);
    world->IsOver = true;
    world->Winner = world->Units.front().get();
    world->Units.front()->Placement = 1;
    Sim::Net::StateDto state = Sim::Net::NetView::BuildState(*world, *world->Units.front(), 0, 0);
    ASSERT_TRUE(state.Over);
    T::SetLink(Game(), true);
    T::Receive(Game(), StartMsg(start));
    T::Receive(Game(), StateMsg(state));
    ASSERT_EQ(Game().Screen(), Mode::Over);
    Frame();
    EXPECT_EQ(Label("Watch replay"), nullptr) << "no ID, no offer";
    EXPECT_NE(Label("Back to lobby"), nullptr);

    state.Replay = "00112233445566778899aabbccddeeff";
    T::Receive(Game(), StateMsg(state));
    EXPECT_EQ(Game().Replays().OnlineReplay, state.Replay);
    Frame();
    EXPECT_NE(Label("Watch replay"), nullptr);
    // A lobby after the match keeps it; one without an ID does not take it away.
    Sim::Net::LobbyDto lobby;
    lobby.Code = "ABCD";
    T::Receive(Game(), LobbyMsg(lobby));
    EXPECT_EQ(Game().Replays().OnlineReplay, state.Replay);
    // The next match forgets it.
    T::Receive(Game(), StartMsg(start));
    EXPECT_EQ(Game().Replays().OnlineReplay, "");
    lobby.Replay = "ffeeddccbbaa99887766554433221100";
    T::Receive(Game(), LobbyMsg(lobby));
    EXPECT_EQ(Game().Replays().OnlineReplay, lobby.Replay);
}

} // namespace
} // namespace Tinderbrisk::Prototype
