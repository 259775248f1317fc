// Quick match and watching on the headless platform: the "?watch=CODE" link, an older server that
// leaves the new requests unanswered, and two players pressing "Quick match" on the real server while a
// third watches through the link.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "Prototype/WatchLink.h"
#include "Prototype/tests/TestClient.h"
#include "Prototype/tests/online_support.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace std::chrono_literals;
using namespace Testing;

TEST(WatchLink, TheCodeIsTheWatchParameterOfTheQueryAndNothingElse) {
    struct Case {
        std::string Address;
        std::optional<std::string> Code;
    };
    // Each row guards one rule: the parameter's name must match in full, so "rewatch" fails; the
    // code ends at the "#", so WXYZ wins over the ABCD behind it; and a code has exactly four
    // characters and comes back in capitals, so "ab12" gives "AB12". The last row is an address
    // with nothing in it.
    const Case cases[] = {
        {"https://a.test/?watch=ABCD", "ABCD"},
        {"https://a.test/index.html?x=1&watch=ab12", "AB12"},
        {"https://a.test/?watch=WXYZ#watch=ABCD", "WXYZ"},
        {"https://a.test/#?watch=ABCD", std::nullopt},
        {"https://a.test/?room=ABCD", std::nullopt},
        {"https://a.test/?rewatch=ABCD", std::nullopt},
        {"https://a.test/?watch=ABC", std::nullopt},
        {"https://a.test/?watch=ABCDE", std::nullopt},
        {"https://a.test/?watch=AB%20D", std::nullopt},
        {"https://a.test/?watch=", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(WatchCodeFromAddress(c.Address), c.Code) << c.Address;
}

TEST(OnlineQuick, AQuickMatchAnOlderServerLeavesUnansweredSaysItIsNotOffered) {
    // The test plays the server by hand here: it accepts the connection and reads the request but
    // writes nothing back.
    ScriptedServer server;
    Client c({"-server", server.Url()});
    ASSERT_TRUE(c.Click("PLAY ONLINE"));
    ASSERT_TRUE(c.Click("Quick match"));
    bool accepted = false;
    // The client's frames and the server's short waits take turns on one thread, since the client
    // has to keep running to connect. The 500 rounds bound the loop, so a client that never
    // connects fails the assertion below instead of hanging.
    for (int i = 0; i < 500 && !accepted; ++i) {
        c.Frame();
        accepted = server.Accept(5ms);
    }
    ASSERT_TRUE(accepted);
    std::optional<Sim::Net::NetMsg> quick;
    for (int i = 0; i < 500 && !quick; ++i) {
        c.Frame();
        if (auto text = server.Read(5ms)) quick = Sim::Net::Parse(*text);
    }
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->T, "quick");
    // Four seconds of silence change nothing; the fifth gives up.
    c.P.SetTime(c.P.UnscaledTime() + 4);
    c.Frame();
    EXPECT_TRUE(c.G->Online().Active());
    // The two jumps add up to 5.1 seconds, just past the limit, without the test sleeping.
    c.P.SetTime(c.P.UnscaledTime() + 1.1);
    c.Frame();
    c.Frame();
    EXPECT_FALSE(c.G->Online().Active());
    EXPECT_EQ(c.G->Screen(), Mode::Online);
    EXPECT_NE(c.P.FindLabelContaining(OnlineSession::UnofferedText), nullptr);
}

// Frames run until the scripted peer has the client's next connection and its first message.
std::optional<Sim::Net::NetMsg> AcceptAndRead(ScriptedServer& server, Client& c) {
    bool accepted = false;
    for (int i = 0; i < 500 && !accepted; ++i) {
        c.Frame();
        accepted = server.Accept(5ms);
    }
    // No connection and no message both come back as nullopt, so callers must check the result
    // before reading it.
    if (!accepted) return std::nullopt;
    for (int i = 0; i < 500; ++i) {
        c.Frame();
        if (auto text = server.Read(5ms)) return Sim::Net::Parse(*text);
    }
    return std::nullopt;
}

TEST(OnlineQuick, APublicLobbysPlayerCutOffAsksForAQuickMatchAgainAndAWatcherWatchesAgain) {
    struct Case {
        bool Public, Watching;
        const char* Again;
    };
    // All three cases enter through the same button; the lobby message written below is what makes
    // the client a public player, a watcher or an ordinary player. Again is the request type
    // expected after the cut.
    for (const Case k : {Case{true, false, "quick"}, Case{false, true, "watch"}, Case{false, false, "join"}}) {
        ScriptedServer server;
        Client c({"-server", server.Url()});
        ASSERT_TRUE(c.Click("PLAY ONLINE"));
        ASSERT_TRUE(c.Click("Quick match"));
        ASSERT_TRUE(AcceptAndRead(server, c));
        Sim::Net::NetMsg lobby;
        lobby.T = "lobby";
        lobby.Lobby.Code = "PUBL";
        lobby.Lobby.Players.push_back({"Ann", 0, true, true});
        // A watcher has no seat in Players, hence -1; otherwise 0 is Ann's index.
        lobby.Lobby.You = k.Watching ? -1 : 0;
        lobby.Lobby.Public = k.Public;
        lobby.Lobby.Watching = k.Watching;
        lobby.Lobby.StartsInMs = k.Public ? 20000 : 0;
        // Taken before the write, so that a higher count proves this lobby message got through.
        const std::uint64_t before = c.G->Online().Socket().Delivered();
        ASSERT_TRUE(server.Write({Sim::Net::Serialize(lobby)}));
        ASSERT_TRUE(WaitFor([&] {
            c.Frame();
            return c.G->Online().Socket().Delivered() > before && c.GetMode() == Mode::Lobby;
        }));
        // You is 0 in both the public and the ordinary case, yet only the ordinary one makes the
        // client host.
        EXPECT_EQ(c.G->Online().IAmHost(), !k.Public && !k.Watching);
        server.Drop();
        // No frame runs between the drop and this jump, so the frames inside AcceptAndRead meet
        // both at once.
        c.P.SetTime(c.P.UnscaledTime() + OnlineSession::ReconnectSeconds + 0.5);
        const auto again = AcceptAndRead(server, c);
        ASSERT_TRUE(again) << k.Again;
        EXPECT_EQ(again->T, k.Again);
        if (k.Watching) { EXPECT_EQ(again->Code, "PUBL"); }
    }
}

TEST(OnlineQuick, TwoPlayersPressingQuickMatchPlayTogetherWithBotsAndALinkWatchesThem) {
    if (!HaveServer()) GTEST_SKIP() << "no tinderbrisk-server in this build";
    ServerProcess server({"--quick-match-players", "2", "--plan-scale", "0.2"});
    Client a({"-server", server.Url()}), b({"-server", server.Url()});
    for (Client* c : {&a, &b}) {
        ASSERT_TRUE(c->Click("PLAY ONLINE"));
        ASSERT_TRUE(c->Click("Quick match"));
    }
    // Both clients get frames in the same loop, because neither may reach the match while the
    // other stands still.
    ASSERT_TRUE(WaitFor(
        [&] {
            a.Frame();
            b.Frame();
            return a.GetMode() == Mode::Playing && b.GetMode() == Mode::Playing;
        },
        10s));
    const auto& lobby = a.G->Online().Lobby();
    ASSERT_TRUE(lobby);
    EXPECT_TRUE(lobby->Public);
    EXPECT_EQ(lobby->Players.size(), 2u);
    EXPECT_EQ(*b.G->Online().RoomCode(), lobby->Code);
    EXPECT_FALSE(a.G->Online().IAmHost());

    // The watcher clicks nothing: the page address, set through the platform, is all that leads it
    // to the room.
    Client w({"-server", server.Url()},
             [&](TestPlatform& p) { p.SetPageAddress("http://a.test/?watch=" + lobby->Code); });
    ASSERT_TRUE(WaitFor(
        [&] {
            a.Frame();
            b.Frame();
            w.Frame();
            return w.GetMode() == Mode::Playing;
        },
        10s));
    // Players are in Mode::Playing too, so the mode alone would not show that this client came in
    // as a watcher.
    EXPECT_TRUE(w.G->Online().Watching());
    // The players' status line counts the watcher.
    ASSERT_TRUE(WaitFor(
        [&] {
            a.Frame();
            b.Frame();
            w.Frame();
            return a.P.FindLabelContaining("1 watching") != nullptr;
        },
        10s));
}

} // namespace
} // namespace Tinderbrisk::Prototype
