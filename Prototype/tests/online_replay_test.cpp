// An online match's replay: the last state names it, the end panel offers it, and "Watch replay"
// downloads it over HTTP from the game server's own address into the viewer; an unknown one says so.
// Against a scripted server that also answers the one HTTP request, and against the real server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "Prototype/Net/HttpFetch.h"
#include "Prototype/tests/TestClient.h"
#include "Prototype/tests/online_support.h"
#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Testing;
using namespace std::chrono_literals;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;
using T = TestHooks;

std::string Text(const NetMsg& m) { return Sim::Net::Serialize(m); }

// A whole match of two heroes as the server would keep it, and its start and last state for the first.
struct EndedMatch {
    EndedMatch() {
        Sim::MatchConfig config;
        config.Seed = 31;
        const std::vector<Sim::HeroSpec> heroes{{"Ann", Sim::StarterKit::Warrior, std::nullopt},
                                                {"Bob", Sim::StarterKit::Ranger, std::nullopt}};
        World = Sim::WorldFactory::Create(config, heroes);
        Start.T = MsgType::Start;
        Start.Start = Sim::Net::NetView::BuildStart(*World, 0);
        Sim::MatchRecord record(config, heroes, Sim::WorldFactory::BotBrainSeed(31));
        Sim::BotBrain brain(Sim::WorldFactory::BotBrainSeed(31));
        Sim::CommandMap commands;
        while (!World->IsOver) {
            commands.clear();
            for (const Sim::Unit& h : World->Heroes())
                if (h.Alive) commands[h.Id] = brain.Decide(*World, h);
            record.AddTick(*World, &commands);
            Sim::Simulation::Step(*World, commands);
        }
        record.Finish(*World);
        Record = Sim::WriteRecord(record);
        Ticks = record.Ticks();
        Last.T = MsgType::State;
        Last.State = Sim::Net::NetView::BuildState(*World, *World->Units.front(), 0, 0);
    }
    std::unique_ptr<Sim::World> World;
    NetMsg Start, Last;
    std::string Record;
    int32_t Ticks = 0;
};

std::string Http(const std::string& status, const std::string& body) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

class OnlineReplay : public ::testing::Test {
protected:
    // Into a room, through a whole match to its end panel; the last state carries `replay` when given.
    void PlayToTheEnd(const std::string& replay) {
        ASSERT_TRUE(C.Click("PLAY ONLINE"));
        ASSERT_TRUE(C.Click("Create a game"));
        ASSERT_TRUE(Server.Accept());
        NetMsg lobby;
        lobby.T = MsgType::Lobby;
        lobby.Lobby.Code = "ABCD";
        lobby.Lobby.Players = {{"Ann", 0, true, true}, {"Bob", 1, false, true}};
        ASSERT_TRUE(Server.Write({Text(lobby)}));
        ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Lobby; }));
        NetMsg last = M.Last;
        last.State.Replay = replay;
        // As the wire carries it, so that a malformed ID reaches the client as it was sent.
        std::string text = Text(last);
        if (!replay.empty() && !Sim::Net::ValidReplayId(replay)) {
            last.State.Replay.clear();
            text = Text(last);
            text.insert(text.size() - 2, ",\"replay\":\"" + replay + "\"");
        }
        ASSERT_TRUE(Server.Write({Text(M.Start), text}));
        ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Over; }));
        C.Frame();
    }

    EndedMatch M;
    ScriptedServer Server;
    Client C{{"-server", Server.Url()}, [](TestPlatform& p) { p.SetSetting("name", "Player"); }};
};

TEST_F(OnlineReplay, WatchReplayDownloadsTheRecordFromTheGameServerIntoTheViewer) {
    const std::string id = "00112233445566778899aabbccddeeff";
    PlayToTheEnd(id);
    const int32_t heroes = C.G->Match().OnlineHeroes;
    const std::vector<std::string> log = C.G->Match().Log;
    ASSERT_GT(heroes, 0);
    // The panel asks how long the server keeps records, and says so.
    const std::optional<std::string> days = Server.AnswerHttp(Http("200 OK", "7\n"));
    ASSERT_TRUE(days.has_value());
    EXPECT_TRUE(days->starts_with("GET /replays/days HTTP/1.1\r\n")) << *days;
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.P.FindLabel("The server keeps this replay for 7 days.") != nullptr; }));
    ASSERT_TRUE(C.Click("Watch replay"));
    const std::optional<std::string> request = Server.AnswerHttp(Http("200 OK", M.Record));
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->starts_with("GET /replays/" + id + " HTTP/1.1\r\n")) << *request;
    EXPECT_NE(request->find("Host: 127.0.0.1:" + std::to_string(Server.Port())), std::string::npos) << *request;
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.GetMode() == Mode::Replay; }));
    C.Frame();
    EXPECT_NE(C.P.FindLabel("Tick 0 / " + std::to_string(M.Ticks)), nullptr);
    // Played to its end in the viewer, it is the match the server played.
    C.P.KeyDown(KeyCode::End);
    C.Frame();
    EXPECT_EQ(C.G->Match().World.get()->Tick, M.Ticks);
    EXPECT_EQ(C.G->Match().World.get()->Winner != nullptr, M.World->Winner != nullptr);
    // Back to the end panel as it was, still in the room.
    C.Key(KeyCode::Escape);
    EXPECT_EQ(C.GetMode(), Mode::Over);
    EXPECT_NE(C.P.FindLabel("Back to lobby"), nullptr);
    EXPECT_EQ(C.G->Match().OnlineHeroes, heroes);
    EXPECT_EQ(C.G->Match().Log, log);
}

TEST_F(OnlineReplay, AnUnknownOrExpiredReplaySaysSo) {
    PlayToTheEnd("ffeeddccbbaa99887766554433221100");
    // A server that cannot say how long it keeps them: the panel says it keeps them a while.
    ASSERT_TRUE(Server.AnswerHttp(Http("404 Not Found", "")).has_value());
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.P.FindLabel("The server keeps this replay for a while.") != nullptr; }));
    ASSERT_TRUE(C.Click("Watch replay"));
    ASSERT_TRUE(Server.AnswerHttp(Http("404 Not Found", "no such replay\n")).has_value());
    ASSERT_TRUE(RunUntil({&C}, [&] { return C.P.FindLabel("Replay not found") != nullptr; }));
    EXPECT_EQ(C.GetMode(), Mode::Over);
    EXPECT_TRUE(std::any_of(C.P.LogLines().begin(), C.P.LogLines().end(),
                            [](const std::string& l) { return l.find("unknown or expired") != std::string::npos; }));
}

TEST_F(OnlineReplay, NoOrAMalformedIdOffersNothing) {
    PlayToTheEnd("not-a-replay-id/../../x");
    EXPECT_EQ(C.P.FindLabel("Watch replay"), nullptr);
    EXPECT_NE(C.P.FindLabel("Back to lobby"), nullptr) << "the state itself was read";
}

// The real server: a room's match played to its end (plan times scaled down, the player readying
// at once), its record downloaded from the server's own port into the viewer, where it ends as the
// match the player saw; an ID the server does not know is a 404.
TEST(OnlineReplayServer, AMatchOnTheRealServerIsWatchedAgainFromIt) {
    if (!HaveServer()) GTEST_SKIP() << "no tinderbrisk-server in this build";
    ServerProcess server({"--plan-scale", "0.001", "--match-seed", "31", "--data", "none"});
    Client c({"-server", server.Url()}, [](TestPlatform& p) { p.SetSetting("name", "Player"); });
    ASSERT_TRUE(c.Click("PLAY ONLINE"));
    ASSERT_TRUE(c.Click("Create a game"));
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.GetMode() == Mode::Lobby; }));
    c.Frame();
    ASSERT_TRUE(c.Click("START"));
    ASSERT_TRUE(RunUntil(
        {&c}, [&] { return c.GetMode() == Mode::Over; }, 60s));
    const int32_t ticks = c.G->Match().World.get()->Tick;
    const Sim::Unit* winner = c.G->Match().World.get()->Winner;
    const std::string winnerName = winner != nullptr ? winner->Name : "";
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.P.FindLabel("Watch replay") != nullptr; }));
    // The server's --replay-days, 7 by default, as the panel says.
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.P.FindLabel("The server keeps this replay for 7 days.") != nullptr; }));
    ASSERT_TRUE(c.Click("Watch replay"));
    ASSERT_TRUE(RunUntil(
        {&c}, [&] { return c.GetMode() == Mode::Replay; }, 10s));
    c.Key(KeyCode::End);
    const Sim::World& watched = *c.G->Match().World.get();
    EXPECT_EQ(watched.Tick, ticks);
    EXPECT_TRUE(watched.IsOver);
    EXPECT_EQ(watched.Winner != nullptr ? watched.Winner->Name : "", winnerName);
    c.Key(KeyCode::Escape);
    EXPECT_EQ(c.GetMode(), Mode::Over);

    const std::optional<std::string> unknown =
        Net::HttpFetch::ForServer(server.Url(), "/replays/0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(unknown.has_value());
    Net::HttpFetch f(*unknown);
    ASSERT_TRUE(WaitFor([&] { return f.State() != Net::HttpFetch::Status::Running; }, 10s));
    EXPECT_EQ(f.State(), Net::HttpFetch::Status::Done) << f.Error();
    EXPECT_EQ(f.StatusCode(), 404);
}

// A replay's link: the record downloaded from /replays/ID beside the server, the viewer at the tick
// the link names; the server's "no such replay" says the record is gone; a malformed link asks nothing.
TEST(ReplayLink, OpensTheViewerAtTheLinksTick) {
    const EndedMatch m;
    ScriptedServer server;
    const std::string id = "00112233445566778899aabbccddeeff";
    Client c({"-server", server.Url()},
             [&](TestPlatform& p) { p.SetPageAddress("http://127.0.0.1:8080/?replay=" + id + "&tick=7"); });
    EXPECT_EQ(c.P.PageAddress(), "http://127.0.0.1:8080/");
    const std::optional<std::string> request = server.AnswerHttp(Http("200 OK", m.Record));
    ASSERT_TRUE(request.has_value());
    EXPECT_TRUE(request->starts_with("GET /replays/" + id + " HTTP/1.1\r\n")) << *request;
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.GetMode() == Mode::Replay; }));
    c.Frame();
    EXPECT_EQ(c.G->Match().World.get()->Tick, 7);
    EXPECT_NE(c.P.FindLabel("Tick 7 / " + std::to_string(m.Ticks)), nullptr);
    // Passed on from here, the link opens the record at the tick shown.
    c.P.KeyDown(KeyCode::Right);
    c.Frame();
    ASSERT_TRUE(c.Click("Copy link at this tick"));
    EXPECT_EQ(c.P.Clipboard(), "http://127.0.0.1:8080/?replay=" + id + "&tick=8");
    EXPECT_NE(c.P.FindLabel("Link copied"), nullptr);
}

TEST(ReplayLink, AnUnknownOrExpiredReplayIsNoLongerKept) {
    ScriptedServer server;
    Client c({"-server", server.Url()}, [&](TestPlatform& p) {
        p.SetPageAddress("http://127.0.0.1:8080/?replay=ffeeddccbbaa99887766554433221100");
    });
    ASSERT_TRUE(server.AnswerHttp(Http("404 Not Found", "no such replay\n")).has_value());
    ASSERT_TRUE(RunUntil({&c}, [&] { return c.P.FindLabel("This replay is no longer kept.") != nullptr; }));
    EXPECT_EQ(c.GetMode(), Mode::Replays);
}

TEST(ReplayLink, AMalformedLinkIsRefusedAndNothingIsAsked) {
    for (const char* query : {"?replay=FFEEDDCCBBAA99887766554433221100", "?replay=ffee", "?replay=../../etc",
                              "?replay=ffeeddccbbaa99887766554433221100&tick=-3",
                              "?replay=ffeeddccbbaa99887766554433221100&tick=9999999999", "?tick=4"}) {
        ScriptedServer server;
        Client c({"-server", server.Url()},
                 [&](TestPlatform& p) { p.SetPageAddress(std::string("http://127.0.0.1:8080/") + query); });
        c.Frame();
        EXPECT_EQ(c.GetMode(), Mode::Replays) << query;
        EXPECT_NE(c.P.FindLabel("This replay is no longer kept."), nullptr) << query;
        EXPECT_FALSE(server.AnswerHttp(Http("404 Not Found", ""), 200ms).has_value()) << query;
    }
}

} // namespace
} // namespace Tinderbrisk::Prototype
