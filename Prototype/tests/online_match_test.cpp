// Two players on the headless platform against the real tinderbrisk-server: one creates a room, the
// other joins it with the code typed in lower case, the host changes the settings and starts, and both
// play the match to its end through their screens (map clicks, stance keys, Ready). The guest reaches
// the server through a relay whose connection is cut mid-match: it must rejoin its seat by itself and
// keep playing. Plan times are scaled down so that the whole match takes seconds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "Prototype/tests/TestClient.h"
#include "Prototype/tests/online_support.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace std::chrono_literals;
using namespace Testing;
using T = TestHooks;
using Status = Net::NetSocket::Status;

constexpr Vec2 NameField{640 - 175 + 260, 24 + 70 + 24};
constexpr Vec2 CodeField{640 + 15 + 75, 334 + 32};
constexpr Vec2 RangerCard{640 - 345 + 235 + 110, 24 + 134 + 36 + 60};
// The map view of a 1280 x 720 screen: (4, 4, 640, 640), 25 cells across.
constexpr float MapLeft = 4, MapTop = 4, CellPx = 640.0f / 25;
// The map's top strip holds buttons (help and pause at the left, the overview at the right) to 56 px.
constexpr float TopStrip = 60;

const Sim::Net::LobbyDto& LobbyOf(Client& c) { return *c.G->Online().Lobby(); }

// One planning phase played through the screen: a click on the map toward the storm's centre, a stance
// key, then Ready. Returns the cell clicked.
Sim::Cell Play(Client& c, int tick) {
    const Sim::World& w = *c.G->Match().World.get();
    const Sim::Unit& me = *c.G->Match().Me;
    auto toward = [](int32_t from, int32_t to) { return from + std::clamp(to - from, -6, 6); };
    Sim::Cell target{toward(me.Pos.X, w.ZoneCenter.X), toward(me.Pos.Y, w.ZoneCenter.Y)};
    if (target == me.Pos) target = {me.Pos.X + (tick % 2 == 0 ? 2 : -2), me.Pos.Y};
    // The view glides after the hero, and at this test's plan times a tick comes before the glide ends, so
    // the view can lag the hero by several cells and the target fall near the map's edge. The press stays
    // below the map's top strip, where the help, pause and overview buttons sit: a press there would open
    // help instead of setting the waypoint.
    const Vec2 o = c.G->ViewOrigin();
    const float x =
        std::clamp(MapLeft + (static_cast<float>(target.X) - o.X + 0.5f) * CellPx, MapLeft + 1, MapLeft + 639);
    const float y =
        std::clamp(MapTop + (static_cast<float>(target.Y) - o.Y + 0.5f) * CellPx, MapTop + TopStrip, MapTop + 639);
    c.ClickAt({x, y});
    c.Key(tick % 5 == 0 ? KeyCode::C : KeyCode::P);
    c.Key(KeyCode::Space);
    return target;
}

TEST(OnlineMatch, TwoPlayersPlayARoomsMatchToItsEndAndACutConnectionRejoinsItsSeat) {
    if (!HaveServer()) GTEST_SKIP() << "no tinderbrisk-server in this build";
    ServerProcess server({"--plan-scale", "0.02"});
    TcpProxy relay(server.Port());
    Client host({"-server", server.Url()});
    Client guest({"-server", relay.Url()});

    // The host names themself and creates a room.
    ASSERT_TRUE(host.Click("PLAY ONLINE"));
    host.Type(NameField, "Alice");
    ASSERT_TRUE(host.Click("Create a game"));
    ASSERT_TRUE(RunUntil({&host}, [&] { return host.GetMode() == Mode::Lobby; }));
    const std::string code = *host.G->Online().RoomCode();
    ASSERT_EQ(code.size(), 4u);
    host.Frame();
    EXPECT_NE(host.P.FindLabel("ROOM  " + code), nullptr);

    // The guest picks the Ranger and joins with the code typed in lower case.
    ASSERT_TRUE(guest.Click("PLAY ONLINE"));
    guest.Type(NameField, "Bob");
    guest.ClickAt(RangerCard);
    std::string typed = code;
    for (char& ch : typed) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    guest.Type(CodeField, typed);
    EXPECT_EQ(guest.G->Online().CodeInput, code);
    ASSERT_TRUE(guest.Click("Join"));
    ASSERT_TRUE(RunUntil({&host, &guest}, [&] {
        return guest.GetMode() == Mode::Lobby && host.G->Online().Lobby()->Players.size() == 2 &&
               guest.G->Online().Lobby()->Players.size() == 2;
    }));
    guest.Frame();
    EXPECT_NE(guest.P.FindLabel("Players (2)"), nullptr);
    EXPECT_NE(guest.P.FindLabel(
                  "Alice  <color=#ffd966>host</color>  <color=#ffffff88>Warrior</color>  <color=#8fe388>ready</color>"),
              nullptr);
    EXPECT_NE(guest.P.FindLabel("Bob  <color=#ffffff88>Ranger</color>  <color=#8fe388>ready</color>"), nullptr);
    EXPECT_NE(guest.P.FindLabel("Waiting for the host to start."), nullptr);

    // The guest cannot change the room; the host sets one bot and the fast clock.
    ASSERT_TRUE(guest.Click("+"));
    ASSERT_TRUE(host.Click("-"));
    // The host's next press counts from its own lobby, so both must have seen the change first.
    ASSERT_TRUE(RunUntil({&host, &guest},
                         [&] { return LobbyOf(guest).Settings.Bots == 2 && LobbyOf(host).Settings.Bots == 2; }));
    ASSERT_TRUE(host.Click("-"));
    ASSERT_TRUE(RunUntil({&host, &guest},
                         [&] { return LobbyOf(guest).Settings.Bots == 1 && LobbyOf(host).Settings.Bots == 1; }));
    ASSERT_TRUE(host.Click("Clock"));
    ASSERT_TRUE(RunUntil({&host, &guest}, [&] { return LobbyOf(guest).Settings.Clock == 2; }));
    guest.Frame();
    EXPECT_NE(guest.P.FindLabel("Bots: 1   Clock: Fast"), nullptr);
    ASSERT_TRUE(guest.Click("START")); // not the host's: nothing happens
    host.Frame();
    EXPECT_FALSE(LobbyOf(host).Playing);
    ASSERT_TRUE(host.Click("START"));
    ASSERT_TRUE(
        RunUntil({&host, &guest}, [&] { return host.GetMode() == Mode::Playing && guest.GetMode() == Mode::Playing; }));
    EXPECT_EQ(host.G->Match().OnlineHeroes, 3);
    EXPECT_EQ(guest.G->Match().OnlineHeroes, 3);

    // The match, played through both screens. The guest's link is cut once it has played some ticks.
    std::map<Client*, int> lastPlayed{{&host, -1}, {&guest, -1}};
    std::map<Client*, Sim::Cell> firstCell;
    std::map<Client*, bool> moved;
    int guestHero = -1, cutTick = -1, playedAfterRejoin = 0, cutAccepted = 0;
    bool sawDrop = false, rejoined = false, movedAfterRejoin = false, diedAfterRejoin = false;
    Sim::Cell cellAtRejoin;
    const bool finished = RunUntil(
        {&host, &guest},
        [&] {
            for (Client* c : {&host, &guest}) {
                if (c->GetMode() != Mode::Playing || (*c->G).Match().Me == nullptr) continue;
                const Sim::Unit& me = *(*c->G).Match().Me;
                if (!firstCell.contains(c)) firstCell[c] = me.Pos;
                if (me.Pos != firstCell[c]) moved[c] = true;
                const int tick = (*c->G).Match().World.get()->Tick;
                if (!me.Alive || tick == lastPlayed[c]) continue;
                lastPlayed[c] = tick;
                Play(*c, tick);
                if ((*c->G).Match().World.get()->Tick == tick &&
                    (*c->G).Match().Me->Alive) { // the plan time may run out meanwhile
                    EXPECT_TRUE((*c->G).Match().Pending.SetWaypoint);
                    EXPECT_TRUE((*c->G).Match().ReadyNow);
                }
                if (c == &guest && rejoined) ++playedAfterRejoin;
            }
            if (cutTick < 0 && guest.GetMode() == Mode::Playing && lastPlayed[&guest] >= 3 &&
                guest.G->Match().Me->Alive) {
                guestHero = guest.G->Match().Me->Id;
                cutTick = guest.G->Match().World.get()->Tick;
                cutAccepted = relay.Accepted();
                relay.Cut();
            }
            if (cutTick >= 0 && !rejoined) {
                // The transport noticed the drop by itself (the rejoin's status lines are checked elsewhere).
                sawDrop = sawDrop || !guest.G->Online().Socket().LastError().empty();
                if (relay.Accepted() > cutAccepted && guest.G->Match().Me != nullptr &&
                    guest.G->Match().World.get()->Tick > cutTick &&
                    guest.G->Online().Socket().State() == Status::Open) {
                    rejoined = true;
                    cellAtRejoin = guest.G->Match().Me->Pos;
                }
            }
            if (rejoined && guest.G->Match().Me != nullptr) {
                movedAfterRejoin = movedAfterRejoin || guest.G->Match().Me->Pos != cellAtRejoin;
                diedAfterRejoin = diedAfterRejoin || !guest.G->Match().Me->Alive;
            }
            return host.GetMode() == Mode::Over && guest.GetMode() == Mode::Over;
        },
        60s);
    ASSERT_TRUE(finished) << "host mode " << static_cast<int>(host.GetMode()) << ", guest mode "
                          << static_cast<int>(guest.GetMode()) << "\n"
                          << server.Log();

    ASSERT_GE(cutTick, 0) << "the guest's hero died before the cut";
    EXPECT_TRUE(sawDrop);
    EXPECT_TRUE(rejoined);
    EXPECT_EQ(guest.G->Online().Status, ""); // cleared by the lobby that answered the rejoin
    ASSERT_NE(guest.G->Match().Me, nullptr);
    EXPECT_EQ(guest.G->Match().Me->Id, guestHero); // the same seat and hero
    EXPECT_EQ(LobbyOf(guest).Players.size(), 2u);
    EXPECT_EQ(LobbyOf(guest).Players[static_cast<std::size_t>(LobbyOf(guest).You)].Name, "Bob");
    EXPECT_GE(playedAfterRejoin, 1);
    EXPECT_TRUE(movedAfterRejoin || diedAfterRejoin || playedAfterRejoin < 3);
    EXPECT_TRUE(moved[&host]);
    EXPECT_TRUE(moved[&guest]);
    EXPECT_EQ(host.G->Match().World.get()->Tick, guest.G->Match().World.get()->Tick);

    // Both end screens, then the host goes back to the room, which can start again.
    for (Client* c : {&host, &guest}) {
        c->Frame();
        EXPECT_NE(c->P.FindLabel("Back to lobby"), nullptr);
        EXPECT_NE(c->P.FindLabel("Leave"), nullptr);
        const int placement = (*c->G).Match().Me->Placement;
        EXPECT_GE(placement, 1);
        EXPECT_NE(c->P.FindLabel(placement == 1 ? "VICTORY" : "#" + std::to_string(placement) + " of 3"), nullptr);
        EXPECT_LE((*c->G).Match().Log.size(), 5u);
    }
    ASSERT_TRUE(host.Click("Back to lobby"));
    EXPECT_EQ(host.GetMode(), Mode::Lobby);
    ASSERT_TRUE(RunUntil({&host, &guest}, [&] { return !LobbyOf(host).Playing; }));
    host.Frame();
    EXPECT_NE(host.P.FindLabel("START"), nullptr);
    ASSERT_TRUE(guest.Click("Leave"));
    EXPECT_EQ(guest.GetMode(), Mode::Setup);
    EXPECT_FALSE(guest.G->Online().Active());
}

// A new game object on the same platform, as when the program is started again: only the stored settings
// are left of the old one.
void Restart(Client& c) {
    c.G.reset();
    c.G = std::make_unique<PrototypeGame>(c.P);
    c.P.Start(*c.G);
    c.Frame();
}

TEST(OnlineMatch, AGameRestartedMidMatchTakesItsOwnSeatBackAndNoOneElseCanByName) {
    if (!HaveServer()) GTEST_SKIP() << "no tinderbrisk-server in this build";
    ServerProcess server({"--plan-scale", "0.05"});
    Client host({"-server", server.Url()});
    Client guest({"-server", server.Url()});
    Client stranger({"-server", server.Url()});

    ASSERT_TRUE(host.Click("PLAY ONLINE"));
    host.Type(NameField, "Alice");
    ASSERT_TRUE(host.Click("Create a game"));
    ASSERT_TRUE(RunUntil({&host}, [&] { return host.GetMode() == Mode::Lobby; }));
    const std::string code = *host.G->Online().RoomCode();
    ASSERT_TRUE(guest.Click("PLAY ONLINE"));
    guest.Type(NameField, "Bob");
    guest.Type(CodeField, code);
    ASSERT_TRUE(guest.Click("Join"));
    ASSERT_TRUE(RunUntil({&host, &guest}, [&] { return guest.GetMode() == Mode::Lobby; }));
    ASSERT_TRUE(host.Click("START"));
    ASSERT_TRUE(RunUntil({&host, &guest}, [&] { return guest.GetMode() == Mode::Playing && guest.G->Match().Me; }));
    const int guestHero = guest.G->Match().Me->Id;

    auto rejoinFromTheMenu = [&] {
        Restart(guest);
        ASSERT_TRUE(guest.Click("PLAY ONLINE"));
        ASSERT_TRUE(guest.Click("Rejoin " + code));
        ASSERT_TRUE(RunUntil({&host, &guest}, [&] {
            return (guest.GetMode() == Mode::Playing || guest.GetMode() == Mode::Over) && guest.G->Match().Me;
        })) << guest.G->Online().Status;
        EXPECT_EQ(guest.G->Match().Me->Id, guestHero);
        ASSERT_EQ(LobbyOf(guest).Players.size(), 2u);
        EXPECT_EQ(LobbyOf(guest).You, 1);
        EXPECT_EQ(LobbyOf(guest).Players[1].Name, "Bob");
    };
    // The first restart: the old connection may not even be gone yet; the token wins either way.
    rejoinFromTheMenu();

    // The next time Bob is away, his name alone no longer gets his seat.
    guest.G.reset();
    ASSERT_TRUE(
        RunUntil({&host}, [&] { return LobbyOf(host).Players.size() == 2 && !LobbyOf(host).Players[1].Connected; }));
    ASSERT_TRUE(stranger.Click("PLAY ONLINE"));
    stranger.Type(NameField, "Bob");
    stranger.Type(CodeField, code);
    ASSERT_TRUE(stranger.Click("Join"));
    ASSERT_TRUE(RunUntil({&host, &stranger}, [&] { return stranger.G->Online().Status == "That seat is taken."; }));
    EXPECT_EQ(stranger.GetMode(), Mode::Online);
    EXPECT_EQ(stranger.G->Online().Lobby(), std::nullopt);

    rejoinFromTheMenu();
    EXPECT_EQ(LobbyOf(host).Players.size(), 2u);
}

} // namespace
} // namespace Tinderbrisk::Prototype
