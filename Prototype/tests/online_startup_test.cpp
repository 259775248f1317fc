// The command-line modes on the headless platform: "-nettest" against the real game server and against
// a closed port, and the scripted "-shot" sequence (what is captured, when, and from which scene).
#include <gtest/gtest.h>

#include <regex>

#include "Prototype/tests/TestClient.h"
#include "Prototype/tests/online_support.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace std::chrono_literals;
using namespace Testing;
using T = TestHooks;

// Each call binds and releases a new port, so a test that needs the same URL twice keeps the
// string, as the closed-port test does for its expected log lines.
std::string ClosedUrl() { return "ws://127.0.0.1:" + std::to_string(ClosedPort()) + "/ws"; }

TEST(StartupNetTest, ReportsTheRoomAgainstTheRealServerAndQuits) {
    if (!HaveServer()) GTEST_SKIP() << "no tinderbrisk-server in this build";
    ServerProcess server;
    Client c({"-nettest", "-server", server.Url()}, [](TestPlatform& p) { p.SetSetting("name", "Zed"); });
    ASSERT_TRUE(RunUntil(
        {&c}, [&] { return c.P.QuitRequested(); }, 20s));
    ASSERT_EQ(c.P.LogLines().size(), 1u);
    const std::regex ok("\\[nettest\\] OK: " + std::regex_replace(server.Url(), std::regex(R"([.])"), R"(\.)") +
                        " room [A-Z0-9]{4}, 1 player\\(s\\)");
    EXPECT_TRUE(std::regex_match(c.P.LogLines().front(), ok)) << c.P.LogLines().front();
    EXPECT_EQ(c.GetMode(), Mode::Setup);
    EXPECT_FALSE(c.G->Online().Active());
    EXPECT_EQ(c.P.Settings().at("name"), "Zed"); // the player's own name is kept
    EXPECT_LT(c.P.RealTimeSinceStartup(), 15);
}

TEST(StartupNetTest, ReportsFailedWithStatusClosedAgainstAClosedPort) {
    const std::string url = ClosedUrl();
    Client c({"-nettest", "-server", url});
    // The refusal takes real time, so game time runs fast only once it has come.
    ASSERT_TRUE(WaitFor([&] { return !c.G->Online().Socket().LastError().empty(); }));
    for (int i = 0; i < 400 && !c.P.QuitRequested(); ++i) c.FrameAfter(0.1f);
    ASSERT_TRUE(c.P.QuitRequested());
    EXPECT_GE(c.P.RealTimeSinceStartup(), 15); // it waits out its deadline
    ASSERT_EQ(c.P.LogLines().size(), 2u);      // the menu's connection line, then the verdict
    const std::string error = c.G->Online().Socket().LastError();
    ASSERT_FALSE(error.empty());
    EXPECT_EQ(c.P.LogLines()[0], "[net] connect to " + url + " failed: " + error);
    EXPECT_EQ(c.P.LogLines()[1], "[nettest] FAILED: " + url +
                                     " state Closed status 'Couldn't reach the game server.\n"
                                     "<size=14>" +
                                     error + "</size>' error '" + error + "'");
    EXPECT_EQ(c.GetMode(), Mode::Setup);
}

TEST(StartupNetTest, TakesPrecedenceOverShot) {
    Client c({"-shot", "x.png", "-nettest", "-server", ClosedUrl()});
    ASSERT_TRUE(WaitFor([&] { return !c.G->Online().Socket().LastError().empty(); }));
    for (int i = 0; i < 400 && !c.P.QuitRequested(); ++i) c.FrameAfter(0.1f);
    ASSERT_TRUE(c.P.QuitRequested());
    EXPECT_TRUE(c.P.Captures().empty());
    ASSERT_FALSE(c.P.LogLines().empty());
    EXPECT_TRUE(c.P.LogLines().back().starts_with("[nettest] FAILED: "));
}

// The program refuses a trailing -shot before the game starts (game_command_line); a host that hands
// the game its arguments unchecked must still not start the scripted scene without a path.
TEST(StartupShot, WithoutAPathNothingRuns) {
    // Two cases: the flag with nothing after it, and no arguments at all. 40 frames are more than
    // the 29 in which the full sequence captures and quits, so a sequence started by mistake would
    // show up here.
    for (const auto& args : {std::vector<std::string>{"-shot"}, std::vector<std::string>{}}) {
        Client c(args);
        for (int i = 0; i < 40; ++i) c.FrameAfter(1.0f / 60);
        EXPECT_FALSE(c.P.QuitRequested());
        EXPECT_TRUE(c.P.Captures().empty());
        EXPECT_EQ(c.GetMode(), Mode::Setup);
        EXPECT_NE(c.P.FindLabel("TINDERBRISK"), nullptr);
    }
}

TEST(StartupShot, CapturesTheSetupTheMatchAndTheFightThenQuits) {
    Client c({"-shot", "out/pic.png"}); // the constructor ran frame 1
    std::vector<int> at;
    std::size_t seen = 0;
    Sim::Cell waypoint;
    for (int guard = 0; guard < 100 && !c.P.QuitRequested(); ++guard) {
        c.FrameAfter(1.0f / 60);
        if (c.P.Captures().size() == seen) continue;
        seen = c.P.Captures().size();
        at.push_back(c.P.Frames());
        if (seen == 1) {
            EXPECT_EQ(c.GetMode(), Mode::Setup);
            EXPECT_NE(c.P.FindLabel("TINDERBRISK"), nullptr);
        } else if (seen == 2) {
            ASSERT_EQ(c.GetMode(), Mode::Playing);
            const Sim::World& w = *c.G->Match().World.get();
            const Sim::Unit& me = *c.G->Match().Me;
            EXPECT_EQ(w.Config.Seed, 12345u);
            EXPECT_TRUE(c.G->Settings().KnownMap);
            EXPECT_EQ(c.G->Match().Selected, Sim::SlotRef::Pack(3));
            ASSERT_TRUE(c.G->Match().Pending.Waypoint);
            waypoint = *c.G->Match().Pending.Waypoint;
            EXPECT_LE(Sim::Cell::Chebyshev(waypoint, {me.Pos.X + 7, me.Pos.Y + 4}), 2);
            // The kit's tiles plus Blade, Blade, Bow and Wildcard in the pack and the Armor where it fits.
            int blades = 0, wild = 0;
            for (int i = 0; i < 6; ++i)
                if (auto t = me.Board.Get(Sim::SlotRef::Pack(i))) {
                    blades += t->Line == Sim::ItemLine::Blade;
                    wild += t->Line == Sim::ItemLine::Wildcard;
                }
            EXPECT_EQ(blades, 2);
            EXPECT_EQ(wild, 1);
        } else if (seen == 3) {
            const Sim::World& w = *c.G->Match().World.get();
            const Sim::Unit* wolf = nullptr;
            const Sim::Unit* bandit = nullptr;
            for (const auto& u : w.Units) {
                if (u->Name == "Wolf" && u->Kind == Sim::UnitKind::Wolf) wolf = u.get();
                if (u->Name == "Bandit" && u->Kind == Sim::UnitKind::Bandit) bandit = u.get();
            }
            ASSERT_NE(wolf, nullptr);
            ASSERT_NE(bandit, nullptr);
            EXPECT_EQ(wolf->Team, -1);
            EXPECT_EQ(wolf->BaseHp, 14);
            EXPECT_EQ(bandit->BaseHp, 18);
            EXPECT_EQ(w.Tick, 1); // one tick resolved with the fight
            EXPECT_FALSE(c.G->Match().Hits.empty());
            EXPECT_FLOAT_EQ(c.G->Match().HitT, 0.15f);
        }
    }
    EXPECT_EQ(c.P.Captures(), (std::vector<std::string>{"out/pic-setup.png", "out/pic.png", "out/pic-fight.png"}));
    EXPECT_EQ(at, (std::vector<int>{5, 11, 19}));
    EXPECT_TRUE(c.P.QuitRequested());
    EXPECT_EQ(c.P.Frames(), 29);
}

// There is no extension to put a suffix in front of, so the three captures are all asked for under
// the unchanged path.
TEST(StartupShot, APathWithoutPngGetsAllThreePictures) {
    Client c({"-shot", "picture"});
    for (int i = 0; i < 100 && !c.P.QuitRequested(); ++i) c.FrameAfter(1.0f / 60);
    EXPECT_EQ(c.P.Captures(), (std::vector<std::string>{"picture", "picture", "picture"}));
}

} // namespace
} // namespace Tinderbrisk::Prototype
