// Room rules without sockets: fake links record what the room sends, and the tests hand it the time.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Room.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Server {
namespace {

using namespace std::chrono_literals;
using Sim::Net::CmdDto;
using Sim::Net::LobbyDto;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;

class FakeLink final : public ClientLink {
public:
    void Send(std::string text) override {
        if (OnSend) OnSend(text);
        Sent.push_back(std::move(text));
    }
    void Detached(const Room&) override { ++DetachedCount; }
    bool WantsWaiting() const override { return Wants; }
    bool Wants = false;

    // Parses the whole record in the order sent. Text that does not parse fails the test and is
    // left out, so after such a failure positions here no longer match positions in Sent.
    std::vector<NetMsg> Messages() const {
        std::vector<NetMsg> out;
        for (const auto& s : Sent) {
            auto m = Sim::Net::Parse(s);
            // EXPECT rather than ASSERT, because gtest's fatal checks return without a value and
            // so only compile in functions returning void. The check on m below then keeps the
            // empty optional from being read.
            EXPECT_TRUE(m.has_value()) << s;
            if (m) out.push_back(*m);
        }
        return out;
    }
    // The message kinds in order of arrival, for tests where the sequence itself is the rule, such
    // as lobby, start, state.
    std::vector<std::string> Types() const {
        std::vector<std::string> out;
        for (const auto& m : Messages()) out.push_back(m.T);
        return out;
    }
    // Empty when no lobby has arrived. Tests that dereference the result directly rely on an
    // earlier step having sent one, often a Settle, because lobbies can be held back.
    std::optional<LobbyDto> LastLobby() const {
        std::optional<LobbyDto> last;
        for (const auto& m : Messages())
            if (m.T == MsgType::Lobby) last = m.Lobby;
        return last;
    }
    std::vector<Sim::Net::StateDto> States() const {
        std::vector<Sim::Net::StateDto> out;
        for (const auto& m : Messages())
            if (m.T == MsgType::State) out.push_back(m.State);
        return out;
    }
    // An empty result means that no error came or that the last one had no text. Later messages of
    // other kinds do not clear it.
    std::string LastError() const {
        std::string last;
        for (const auto& m : Messages())
            if (m.T == MsgType::Error) last = m.Error;
        return last;
    }

    std::vector<std::string> Sent;
    int DetachedCount = 0;
    std::function<void(const std::string&)> OnSend; // sees each text as it is sent, the room as it is then
};

// Leaves the other fields at their defaults, so each test sets just what it is about.
NetMsg Msg(const char* type) {
    NetMsg m;
    m.T = type;
    return m;
}

// Passes the numbers on unchecked, so a test can send values out of range and see what the room
// makes of them.
NetMsg SettingsMsg(int bots, int clock) {
    NetMsg m = Msg(MsgType::Settings);
    m.Settings.Bots = bots;
    m.Settings.Clock = clock;
    return m;
}

NetMsg KitMsg(int kit) {
    NetMsg m = Msg(MsgType::Kit);
    m.Kit = kit;
    return m;
}

// The token each lobby this link received carried, in order (empty for none).
std::vector<std::string> Tokens(const FakeLink& link) {
    // Lobbies without a token count too, as empty strings, so the size is the number of lobbies
    // received and entry 0 belongs to the first one on this connection.
    std::vector<std::string> out;
    for (const auto& m : link.Messages())
        if (m.T == MsgType::Lobby) out.push_back(m.Lobby.Token);
    return out;
}

// Tick must name the tick the room is now planning, or the command does not count. Stance is a raw
// code: 3 turns into Hold, and the default of -1 is what the plain passes in these tests send.
NetMsg CmdMsg(int tick, bool ready, int stance = -1) {
    NetMsg m = Msg(MsgType::Cmd);
    m.Cmd.Tick = tick;
    m.Cmd.Ready = ready;
    m.Cmd.Stance = stance;
    return m;
}

// Shared ground for the room tests. Rooms are locals of the test bodies, so they are destroyed
// before the fixture, and with it the Stats they point to. Time moves only through the time points
// handed to the room, so no test has to sleep.
class ServerRoom : public ::testing::Test {
protected:
    void SetUp() override { SetLogLevel(LogLevel::Warn); }

    // Set well after the clock's epoch, so that times before it, such as T0 - 1s, stay clear of a
    // default TimePoint.
    const TimePoint T0 = TimePoint{} + 1000s;

    // The fixture holds on to each link until the test ends, so what it recorded can still be read
    // after the room has let go of it.
    std::shared_ptr<FakeLink> NewLink() {
        auto link = std::make_shared<FakeLink>();
        _links.push_back(link);
        return link;
    }
    // A room whose host is the first link; further links join in order.
    std::vector<std::shared_ptr<FakeLink>> Fill(Room& room, const std::vector<std::string>& names,
                                                std::optional<TimePoint> at = std::nullopt) {
        // Joining earlier than T0 matters where a test looks at deadlines: with T0 - 1s the lobby
        // interval is over by T0, so a change at T0 is announced at once and leaves no held-back
        // lobby as the next deadline.
        const TimePoint when = at.value_or(T0);
        std::vector<std::shared_ptr<FakeLink>> links;
        for (size_t i = 0; i < names.size(); ++i) {
            auto link = NewLink();
            // The first name creates the seat of the host through AddHost; the others must go
            // through Join and be seated, so a name that would reclaim a seat fails here.
            if (i == 0) room.AddHost(link, names[i], 0, when);
            else EXPECT_EQ(room.Join(link, names[i], 0, when), Room::JoinResult::Seated);
            links.push_back(link);
        }
        return links;
    }
    // Lets the lobbies held back since `now` go out.
    static void Settle(Room& room, TimePoint now) { room.OnTimer(now + Room::LobbyInterval); }

    // The settings each room in these tests starts from. Tests that need shorter graces change the
    // returned copy before building the room.
    RoomEnv Env(double planScale = 1.0) {
        RoomEnv env;
        env.Stats = &Stats;
        env.PlanScale = planScale;
        // A fixed seed makes matches repeatable, and two rooms with the same players get the same
        // world, which the comparison of junk commands with plain passes depends on.
        env.NewSeed = [] { return 12345ULL; };
        return env;
    }

    // Shared by all rooms of one test, so the gauges are sums: a test with two rooms sees zero
    // connected seats only when neither has one.
    Metrics Stats;

private:
    std::vector<std::shared_ptr<FakeLink>> _links;
};

// The names show the clean-up in turn: spaces around "  Ann " go, the second Ann becomes "Ann 2",
// an empty name becomes "Player", and the last Ann gets 3 because 2 is taken.
TEST_F(ServerRoom, CreatorIsTheHostAndEveryLobbyIsAddressed) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"  Ann ", "Ann", "", "Ann"});
    // All four sat down at the same moment, so the later changes are still held back for the
    // earlier links. Without this step the host's last lobby would not list everybody.
    Settle(room, T0);
    const std::vector<std::string> names = {"Ann", "Ann 2", "Player", "Ann 3"};
    for (size_t i = 0; i < links.size(); ++i) {
        const auto lobby = links[i]->LastLobby();
        ASSERT_TRUE(lobby) << i;
        EXPECT_EQ(lobby->Code, "ABCD");
        // You differs for each link while the player list is the same, so the room cannot send one
        // shared text to all.
        EXPECT_EQ(lobby->You, static_cast<int>(i));
        ASSERT_EQ(lobby->Players.size(), names.size());
        for (size_t k = 0; k < names.size(); ++k) {
            EXPECT_EQ(lobby->Players[k].Name, names[k]);
            EXPECT_EQ(lobby->Players[k].Host, k == 0);
            EXPECT_TRUE(lobby->Players[k].Connected);
        }
        EXPECT_FALSE(lobby->Playing);
        EXPECT_EQ(lobby->Settings, Sim::Net::SettingsDto{});
    }
    EXPECT_EQ(Stats.SeatsConnected.load(), 4);
}

TEST_F(ServerRoom, TheNinthPlayerFindsTheRoomFull) {
    Room room("ABCD", Env(), T0);
    Fill(room, {"a", "b", "c", "d", "e", "f", "g", "h"});
    auto late = NewLink();
    EXPECT_EQ(room.Join(late, "i", 0, T0), Room::JoinResult::Full);
    EXPECT_EQ(late->LastError(), "Room ABCD is full.");
    // A refused link gets the reason and is then let go, while the eight seats stay as they were.
    EXPECT_EQ(late->DetachedCount, 1);
    EXPECT_EQ(room.Seats().size(), 8u);
}

// Bots are held to 0..7 and the clock to 0..2, and out-of-range values are moved to the nearest
// end rather than refused: 99 and -4 become 7 and 0, -3 and 9 become 0 and 2.
TEST_F(ServerRoom, OnlyTheHostChangesSettingsAndTheyAreClamped) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Guest"});
    room.Receive(*links[1], SettingsMsg(5, 2), T0);
    // The guest's values were within range, so it is the sender and not the numbers that made the
    // room ignore them.
    EXPECT_EQ(room.Settings(), Sim::Net::SettingsDto{});
    room.Receive(*links[0], SettingsMsg(99, -4), T0);
    EXPECT_EQ(room.Settings().Bots, 7);
    EXPECT_EQ(room.Settings().Clock, 0);
    room.Receive(*links[0], SettingsMsg(-3, 9), T0);
    EXPECT_EQ(room.Settings().Bots, 0);
    EXPECT_EQ(room.Settings().Clock, 2);
    Settle(room, T0);
    EXPECT_EQ(links[1]->LastLobby()->Settings.Clock, 2);
    // A guest cannot start the match either.
    room.Receive(*links[1], Msg(MsgType::Start), T0);
    EXPECT_FALSE(room.Playing());
}

TEST_F(ServerRoom, KitChangesShowInTheLobbyAndBadCodesAreIgnored) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Guest"});
    room.Receive(*links[1], KitMsg(2), T0);
    Settle(room, T0);
    // The guest's change is read from the host's link, which shows that it was told to the others
    // and not just stored.
    EXPECT_EQ(links[0]->LastLobby()->Players[1].Kit, 2);
    // Taken after the first change has settled. Both bad codes lie just outside 0..2, and the
    // later Settle would bring out a lobby they had caused, so an unchanged count means that none
    // was even queued.
    const size_t before = links[0]->Sent.size();
    room.Receive(*links[1], KitMsg(3), T0 + 1s);
    room.Receive(*links[1], KitMsg(-1), T0 + 1s);
    Settle(room, T0 + 1s);
    EXPECT_EQ(links[0]->Sent.size(), before);
    EXPECT_EQ(room.Seats()[1].Kit, Sim::StarterKit::Scout);
}

// The host moves on to the next connected seat in seating order and goes back to the start after
// the last one. A seat that is away is passed over but keeps its place.
TEST_F(ServerRoom, HostPassesToTheNextConnectedSeatAndWrapsAround) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"A", "B", "C", "D"});
    room.Disconnect(*links[2], T0); // C away: nothing changes for the host
    EXPECT_EQ(room.HostIndex(), 0);
    room.Disconnect(*links[0], T0); // A goes: B is next
    EXPECT_EQ(room.HostIndex(), 1);
    room.Receive(*links[1], Msg(MsgType::Leave), T0); // B leaves: C is away, D takes over
    EXPECT_EQ(links[1]->DetachedCount, 1);
    // A and C are disconnected but keep their seats; only B, who left, is gone. The seats are now
    // A, C, D, so D's index has dropped from 3 to 2 and the host index must follow it.
    ASSERT_EQ(room.Seats().size(), 3u);
    EXPECT_EQ(room.Seats()[static_cast<size_t>(room.HostIndex())].Name, "D");
    Settle(room, T0);
    const auto lobby = links[3]->LastLobby();
    ASSERT_TRUE(lobby);
    int hosts = 0;
    // Host is a bool, so the sum counts the hosts, and exactly one seat may carry the mark.
    for (const auto& p : lobby->Players) hosts += p.Host;
    EXPECT_EQ(hosts, 1);
    EXPECT_TRUE(lobby->Players[static_cast<size_t>(lobby->You)].Host);
    // D goes too: nobody connected is left, then A comes back and holds the room.
    room.Disconnect(*links[3], T0);
    // The new connection asks for kit 1 under a free seat's name. It gets seat 0 back and becomes
    // host, since nobody else is connected.
    auto again = NewLink();
    EXPECT_EQ(room.Join(again, "A", 1, T0), Room::JoinResult::Reclaimed);
    EXPECT_EQ(room.Seats()[static_cast<size_t>(room.HostIndex())].Name, "A");
    EXPECT_TRUE(again->LastLobby()->Players[0].Host);
}

TEST_F(ServerRoom, ADroppedPlayerGetsTheSeatBackByNameWithItsKit) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Bob"});
    // Kit 1 is Ranger. The return below asks for kit 2, which must lose to the one the seat
    // already has.
    room.Receive(*links[1], KitMsg(1), T0);
    room.Disconnect(*links[1], T0);
    Settle(room, T0);
    EXPECT_FALSE(links[0]->LastLobby()->Players[1].Connected);
    auto back = NewLink();
    // The typed name is trimmed before it is compared, so " Bob " finds the seat of "Bob".
    EXPECT_EQ(room.Join(back, " Bob ", 2, T0 + 5s), Room::JoinResult::Reclaimed);
    ASSERT_EQ(room.Seats().size(), 2u);
    EXPECT_EQ(room.Seats()[1].Kit, Sim::StarterKit::Ranger);
    const auto lobby = back->LastLobby();
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->You, 1);
    EXPECT_TRUE(lobby->Players[1].Connected);
    // The same name while its seat is connected is a second player.
    auto other = NewLink();
    EXPECT_EQ(room.Join(other, "Bob", 0, T0 + 6s), Room::JoinResult::Seated);
    EXPECT_EQ(room.Seats()[2].Name, "Bob 2");
}

// Checks both sides of the limit: at 59 s the seat is still there, at exactly 60 s it is gone.
TEST_F(ServerRoom, ADisconnectedSeatIsRemovedAfterSixtySecondsInTheLobby) {
    Room room("ABCD", Env(), T0);
    // Seated a second early, so that the drop at T0 is announced at once and the next deadline is
    // the seat's removal, not a pending lobby.
    auto links = Fill(room, {"Host", "Bob"}, T0 - 1s);
    room.Disconnect(*links[1], T0);
    ASSERT_EQ(room.NextDeadline(), T0 + 60s);
    room.OnTimer(T0 + 59s);
    EXPECT_EQ(room.Seats().size(), 2u);
    room.OnTimer(T0 + 60s);
    ASSERT_EQ(room.Seats().size(), 1u);
    // The same timer call that removes the seat also tells those who remain.
    EXPECT_EQ(links[0]->LastLobby()->Players.size(), 1u);
    // With everyone connected, no match and no lobby held back, the room has nothing to wait for
    // and asks for no timer.
    EXPECT_EQ(room.NextDeadline(), std::nullopt);
}

TEST_F(ServerRoom, ARoomWithNobodyConnectedClosesAfterFiveMinutes) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host"});
    room.Disconnect(*links[0], T0);
    // The seat is removed after 60 s, and the room with it, since no seat is left.
    room.OnTimer(T0 + 60s);
    EXPECT_TRUE(room.Closed());

    Room busy("WXYZ", Env(), T0);
    auto two = Fill(busy, {"Host", "Bob"});
    busy.Receive(*two[0], Msg(MsgType::Start), T0); // a match keeps seats, so only the 5 minutes apply
    ASSERT_TRUE(busy.Playing());
    busy.Disconnect(*two[0], T0);
    // The five minutes run from the moment the last player goes, here T0 + 10s, not from the first
    // drop. The room must therefore last until 310 s after T0.
    busy.Disconnect(*two[1], T0 + 10s);
    EXPECT_FALSE(busy.Closed());
    busy.OnTimer(T0 + 10s + 5min - 1ms);
    EXPECT_FALSE(busy.Closed());
    busy.OnTimer(T0 + 10s + 5min);
    EXPECT_TRUE(busy.Closed());
    // Both rooms report to the same Stats, so these zeros also show that neither closing left a
    // match or a seat counted.
    EXPECT_EQ(Stats.MatchesRunning.load(), 0);
    EXPECT_EQ(Stats.SeatsConnected.load(), 0);
}

TEST_F(ServerRoom, TheTimeScaleShortensBothGraces) {
    RoomEnv env = Env();
    // A factor of 0.01 turns the seat's 60 s into 600 ms and the empty room's 5 minutes into 3 s.
    env.TimeScale = 0.01;
    Room room("ABCD", env, T0);
    auto links = Fill(room, {"Host", "Bob"}, T0 - 1s);
    room.Disconnect(*links[1], T0);
    ASSERT_EQ(room.NextDeadline(), T0 + 600ms);
    room.OnTimer(T0 + 599ms);
    EXPECT_EQ(room.Seats().size(), 2u);
    room.OnTimer(T0 + 600ms);
    EXPECT_EQ(room.Seats().size(), 1u);

    Room busy("WXYZ", env, T0);
    auto two = Fill(busy, {"Host", "Bob"});
    busy.Receive(*two[0], Msg(MsgType::Start), T0);
    ASSERT_TRUE(busy.Playing());
    busy.Disconnect(*two[0], T0);
    busy.Disconnect(*two[1], T0);
    busy.OnTimer(T0 + 3s - 1ms);
    EXPECT_FALSE(busy.Closed());
    busy.OnTimer(T0 + 3s);
    EXPECT_TRUE(busy.Closed());
}

// The short grace is for a room nobody but its creator ever sat in and where no match was played.
// The five rooms below cover its end, a return in time, the two exceptions and the setting left
// out.
TEST_F(ServerRoom, ARoomItsCreatorLeftAloneClosesAfterTheAbandonedGrace) {
    auto env = [&] {
        RoomEnv e = Env();
        e.AbandonedGrace = 15s;
        return e;
    };
    // Made and dropped: gone after the short grace, long before the seat's 60 s.
    Room dropped("ABCD", env(), T0);
    auto alone = Fill(dropped, {"Host"});
    dropped.Disconnect(*alone[0], T0 + 1s);
    // Dropped at T0 + 1s with a grace of 15 s gives T0 + 16s, well ahead of the 61 s at which the
    // seat itself would go.
    EXPECT_EQ(dropped.NextDeadline(), T0 + 16s);
    dropped.OnTimer(T0 + 16s - 1ms);
    EXPECT_FALSE(dropped.Closed());
    dropped.OnTimer(T0 + 16s);
    EXPECT_TRUE(dropped.Closed());

    // The creator back within the grace keeps the room, and the grace starts again at the next drop.
    Room back("BCDE", env(), T0);
    auto host = Fill(back, {"Host"});
    back.Disconnect(*host[0], T0);
    auto again = NewLink();
    EXPECT_EQ(back.Join(again, "Host", 0, T0 + 10s), Room::JoinResult::Reclaimed);
    // By now the first grace, due at T0 + 15s, would have run out. The return at T0 + 10s must
    // have called it off.
    back.OnTimer(T0 + 20s);
    EXPECT_FALSE(back.Closed());

    // Someone joined, or a match was played: the usual seat grace applies.
    Room joined("CDEF", env(), T0);
    auto two = Fill(joined, {"Host", "Bob"});
    // Bob leaves again before the host drops, so the host is as alone as in the first room. That
    // somebody once sat there is enough to rule out the short grace.
    joined.Receive(*two[1], Msg(MsgType::Leave), T0);
    joined.Disconnect(*two[0], T0);
    joined.OnTimer(T0 + 59s);
    EXPECT_FALSE(joined.Closed());
    joined.OnTimer(T0 + 60s);
    EXPECT_TRUE(joined.Closed());

    // Nobody ever joined this room, so the match alone has to keep it open past the 15 s.
    Room played("DEFG", env(), T0);
    auto solo = Fill(played, {"Host"});
    played.Receive(*solo[0], Msg(MsgType::Start), T0);
    ASSERT_TRUE(played.Playing());
    played.Disconnect(*solo[0], T0);
    played.OnTimer(T0 + 20s);
    EXPECT_FALSE(played.Closed());

    // Without the grace (zero) such a room waits for the seat's 60 s, as before.
    Room plain("EFGH", Env(), T0);
    auto one = Fill(plain, {"Host"});
    plain.Disconnect(*one[0], T0);
    plain.OnTimer(T0 + 20s);
    EXPECT_FALSE(plain.Closed());
}

// Leaving gives up the seat at once, unlike a drop, which keeps it for a while. With no seat left
// the room closes without waiting for a timer.
TEST_F(ServerRoom, TheLastSeatLeavingClosesTheRoom) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host"});
    room.Receive(*links[0], Msg(MsgType::Leave), T0);
    EXPECT_TRUE(room.Closed());
    auto late = NewLink();
    EXPECT_EQ(room.Join(late, "Bob", 0, T0), Room::JoinResult::Closed);
    // Someone who comes too late reads that there is no such room, not that it has closed.
    EXPECT_EQ(late->LastError(), "No room with code ABCD.");
}

// Three seats and seven bots would make ten heroes, so only five bots fit under the limit of
// eight. The first player is called Rook to collide with a bot's name: the player keeps the name
// and the bot is numbered.
TEST_F(ServerRoom, HeroListIsSeatsThenBotsUpToEight) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Rook", "Bob", "Cy"});
    room.Receive(*links[1], KitMsg(2), T0);
    room.Receive(*links[0], SettingsMsg(7, 1), T0);
    const auto heroes = room.HeroList();
    ASSERT_EQ(heroes.size(), 8u);
    const std::vector<std::string> names = {"Rook", "Bob", "Cy", "Rook 2", "Vex", "Moss", "Juno", "Pike"};
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(heroes[i].Name, names[i]) << i;
    EXPECT_EQ(heroes[1].Kit, Sim::StarterKit::Scout);
    // Bot i has kit (i + 1) mod 3: Ranger, Scout, Warrior, Ranger, Scout.
    const std::vector<Sim::StarterKit> botKits = {Sim::StarterKit::Ranger, Sim::StarterKit::Scout,
                                                  Sim::StarterKit::Warrior, Sim::StarterKit::Ranger,
                                                  Sim::StarterKit::Scout};
    // The bots follow the three seats, so bot i is hero 3 + i.
    for (size_t i = 0; i < botKits.size(); ++i) EXPECT_EQ(heroes[3 + i].Kit, botKits[i]) << i;
}

TEST_F(ServerRoom, AMatchSendsStartThenStateAndReadyResolvesEarly) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Bob"});
    room.Receive(*links[0], SettingsMsg(2, 2), T0);
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    ASSERT_TRUE(room.Playing());
    // Seats come first in the world's units too, so unit 0 is the host's hero.
    EXPECT_EQ(room.MatchWorld()->Units[0]->Name, "Host");
    for (auto& link : links) {
        const auto types = link->Types();
        // Counted from the end, because how many lobbies came before the start depends on what was
        // held back.
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types[types.size() - 3], MsgType::Lobby);
        EXPECT_EQ(types[types.size() - 2], MsgType::Start);
        EXPECT_EQ(types.back(), MsgType::State);
        EXPECT_TRUE(link->LastLobby()->Playing);
        EXPECT_EQ(link->States().back().PlanMs, 3000); // Fast clock, tick 0
    }
    // The plan time of 3 s is the only thing left to wait for, since the start has already sent
    // the lobbies out.
    EXPECT_EQ(room.NextDeadline(), T0 + 3s);
    // Settings are frozen while the match runs.
    room.Receive(*links[0], SettingsMsg(0, 0), T0);
    EXPECT_EQ(room.Settings().Bots, 2);

    // A command for another tick does not count; one ready player is not enough.
    room.Receive(*links[0], CmdMsg(5, true), T0 + 100ms);
    // This completes nothing: Bob is ready, but the host's command named tick 5 while the room is
    // at tick 0, so the host still counts as undecided.
    room.Receive(*links[1], CmdMsg(0, true), T0 + 100ms);
    EXPECT_EQ(room.MatchWorld()->Tick, 0);
    room.Receive(*links[0], CmdMsg(0, true, 3), T0 + 200ms);
    ASSERT_EQ(room.MatchWorld()->Tick, 1);
    // The command that settles the tick is itself applied in it: stance code 3 has become Hold.
    EXPECT_EQ(room.MatchWorld()->Units[0]->Stance, Sim::Stance::Hold);
    // The next plan time runs from the early resolve. It ends at T0 + 3.2s, not 3 s after the old
    // deadline at T0 + 3s.
    EXPECT_EQ(room.NextDeadline(), T0 + 200ms + 3s);
    for (auto& link : links) EXPECT_EQ(link->States().back().Tick, 1);
    EXPECT_EQ(Stats.TicksResolved.load(), 1u);
    // The last cumulative bucket holds all samples, so one resolved tick must have left exactly
    // one timing.
    EXPECT_EQ(Stats.TickSeconds.Cumulative().back(), 1u);

    // Nobody ready: the tick resolves when its time is up, not before.
    room.OnTimer(T0 + 200ms + 2999ms);
    // The plan time began at T0 + 200ms, so this call came one millisecond early.
    EXPECT_EQ(room.MatchWorld()->Tick, 1);
    room.OnTimer(T0 + 200ms + 3s);
    EXPECT_EQ(room.MatchWorld()->Tick, 2);
}

// Spectators share the part of their states that is alike: every text must still be the one built for
// that seat alone, from its own hero and log position, including a seat that comes back behind the
// others' log while a tick waits for the store, and the last state of the match.
TEST_F(ServerRoom, EverySpectatorGetsTheStateBuiltForItsSeatAlone) {
    RoomEnv env = Env(0.001);
    env.Journal = true;
    Room room("ABCD", env, T0);
    auto links = Fill(room, {"Ann", "Bob", "Zo\u00eb \"Z\"", "Dan"});
    room.Receive(*links[0], SettingsMsg(4, 2), T0);

    struct Sent {
        int32_t Round;
        size_t Seat;
        int32_t Cursor;
        std::string Text;
        Sim::Net::StateDto Reference;
    };
    std::vector<Sent> sent;
    int32_t round = 0;
    std::vector<int32_t> cursors; // each seat's log position as the round began
    auto watch = [&](FakeLink& link) {
        link.OnSend = [&, self = &link](const std::string& text) {
            if (!text.starts_with(R"({"t":"state")")) return;
            const auto& seats = room.Seats();
            size_t i = 0;
            while (i < seats.size() && seats[i].Link.get() != self) ++i;
            ASSERT_LT(i, seats.size());
            const Sim::World& w = *room.MatchWorld();
            const Sim::Unit* hero = w.Get(seats[i].HeroId);
            ASSERT_NE(hero, nullptr);
            sent.push_back({round, i, cursors[i], text,
                            Sim::Net::NetView::BuildState(w, *hero, w.IsOver ? 0 : room.PlanMs(), cursors[i])});
        };
    };
    for (auto& link : links) watch(*link);

    TimePoint now = T0;
    std::vector<RoomWrite> writes;
    auto commit = [&] {
        ++round;
        cursors.clear();
        for (const auto& seat : room.Seats()) cursors.push_back(seat.LogCursor);
        room.TakeWrites(writes);
        room.Committed(now);
    };
    room.Receive(*links[0], Msg(MsgType::Start), now);
    commit();
    const auto dead = [&](size_t seat) { return !room.MatchWorld()->Get(room.Seats()[seat].HeroId)->Alive; };
    int32_t droppedAt = -1, backAt = -1;
    size_t away = 0;
    for (int i = 0; i < 3000 && room.Playing(); ++i) {
        now += 10ms;
        room.OnTimer(now);
        if (!room.AwaitingCommit()) continue;
        const Sim::World& w = *room.MatchWorld();
        if (droppedAt < 0 && !w.IsOver && dead(0) + dead(1) + dead(2) + dead(3) >= 2) {
            // A spectator drops for a few ticks and comes back while a tick waits for the store: that
            // tick's state gives it the news of every tick it missed.
            while (!dead(away)) ++away;
            room.Disconnect(*links[away], now);
            droppedAt = w.Tick;
        } else if (droppedAt >= 0 && backAt < 0 && !w.IsOver && w.Tick >= droppedAt + 3) {
            auto again = NewLink();
            watch(*again);
            EXPECT_EQ(room.Join(again, room.Seats()[away].Name, 0, now), Room::JoinResult::Reclaimed);
            backAt = round + 1;
        }
        commit();
    }
    ASSERT_FALSE(room.Playing());
    ASSERT_GE(backAt, 0) << "the match never had two spectators";

    std::map<int32_t, std::vector<int32_t>> spectatorCursors; // by round
    for (Sent& s : sent) {
        if (s.Reference.Over) s.Reference.Replay = room.LastReplay();
        NetMsg msg = Msg(MsgType::State);
        msg.State = s.Reference;
        const std::string alone = Sim::Net::Serialize(msg);
        const size_t at = std::ranges::mismatch(s.Text, alone).in1 - s.Text.begin();
        EXPECT_TRUE(s.Text == alone) << "round " << s.Round << ", seat " << s.Seat << ", from byte " << at << ": "
                                     << s.Text.substr(at, 80) << " instead of " << alone.substr(at, 80);
        if (!s.Reference.Me.Alive) spectatorCursors[s.Round].push_back(s.Cursor);
    }
    EXPECT_TRUE(sent.back().Reference.Over);
    EXPECT_FALSE(room.LastReplay().empty());
    // The shared parts were used: rounds with three spectators or more, and one where the spectator
    // back from its drop was behind another's log.
    size_t most = 0;
    for (const auto& [r, c] : spectatorCursors) most = std::max(most, c.size());
    EXPECT_GE(most, 3u);
    const std::vector<int32_t>& back = spectatorCursors[backAt];
    ASSERT_GE(back.size(), 2u);
    EXPECT_LT(std::ranges::min(back), std::ranges::max(back));
}

TEST_F(ServerRoom, DisconnectedAndDeadSeatsNeverHoldATickUp) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Bob"});
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    room.Receive(*links[0], CmdMsg(0, true), T0);
    // Bob is connected and alive but not ready, so the host's ready alone must wait.
    EXPECT_EQ(room.MatchWorld()->Tick, 0);
    // Bob drops while the host waits: the host's ready now settles the tick.
    room.Disconnect(*links[1], T0 + 1s);
    // The drop itself has to make the room check again who is still awaited. Without that the tick
    // would stay open until its plan time ran out, as the host sends nothing more.
    EXPECT_EQ(room.MatchWorld()->Tick, 1);
    // With no connected living hero, spectators get a tick every 150 ms.
    room.Disconnect(*links[0], T0 + 1s);
    EXPECT_EQ(room.NextDeadline(), T0 + 1s + 150ms);
}

TEST_F(ServerRoom, ReconnectingMidMatchGetsStartThenTheCurrentState) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Bob"});
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    // Both are ready at T0, so tick 1 starts at T0 as well, and the remaining plan time further
    // down can be worked out exactly.
    room.Receive(*links[0], CmdMsg(0, true), T0);
    room.Receive(*links[1], CmdMsg(0, true), T0);
    ASSERT_EQ(room.MatchWorld()->Tick, 1);
    room.Disconnect(*links[1], T0 + 1s);
    auto back = NewLink();
    EXPECT_EQ(room.Join(back, "Bob", 0, T0 + 2s), Room::JoinResult::Reclaimed);
    const auto types = back->Types();
    // The order matters as well as the set: first the lobby, then the start naming the hero, then
    // the state to go on from.
    ASSERT_EQ(types, (std::vector<std::string>{MsgType::Lobby, MsgType::Start, MsgType::State}));
    const auto msgs = back->Messages();
    EXPECT_EQ(msgs[1].Start.HeroId, room.Seats()[1].HeroId);
    EXPECT_EQ(msgs[2].State.Tick, 1);
    // Me must be the hero of the seat taken back, not that of the first seat.
    EXPECT_EQ(msgs[2].State.Me.Name, "Bob");
    // What is left of the 4 s plan time that started at T0.
    EXPECT_EQ(msgs[2].State.PlanMs, 2000);
    EXPECT_TRUE(msgs[0].Lobby.Playing);
}

TEST_F(ServerRoom, AJoinerDuringAMatchWaitsForTheNextOne) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host"});
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    auto late = NewLink();
    EXPECT_EQ(room.Join(late, "Late", 0, T0 + 1s), Room::JoinResult::Seated);
    // There is no start and no state, because this seat has no hero in the running match. The
    // lobby's Playing mark tells the player why there is nothing to do yet.
    EXPECT_EQ(late->Types(), std::vector<std::string>{MsgType::Lobby});
    EXPECT_TRUE(late->LastLobby()->Playing);
    room.Receive(*late, CmdMsg(0, true), T0 + 1s); // no hero: ignored, and it holds nothing up
    room.Receive(*links[0], CmdMsg(0, true), T0 + 1s);
    // The host is the only seat with a hero, so one ready settles the tick.
    EXPECT_EQ(room.MatchWorld()->Tick, 1);
    EXPECT_TRUE(late->States().empty());
}

TEST_F(ServerRoom, AWholeMatchEndsWithOverThenALobbyAndTheRoomStays) {
    // The small plan scale shortens the plan times enough for a whole match to fit into 1000 steps
    // of 10 ms, with no player sending a command.
    Room room("ABCD", Env(0.001), T0);
    auto links = Fill(room, {"Host", "Bob"});
    room.Receive(*links[0], SettingsMsg(3, 2), T0);
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    TimePoint now = T0;
    // The limit turns a match that never ends into a failed check below instead of an endless
    // loop.
    for (int i = 0; i < 1000 && room.Playing(); ++i) {
        now += 10ms;
        room.OnTimer(now);
    }
    ASSERT_FALSE(room.Playing());
    for (auto& link : links) {
        const auto states = link->States();
        ASSERT_FALSE(states.empty());
        EXPECT_TRUE(states.back().Over);
        // Over may stand only in the last state. Writing i + 1 < size rather than i < size - 1
        // keeps the unsigned bound from wrapping should the list be empty.
        for (size_t i = 0; i + 1 < states.size(); ++i) EXPECT_FALSE(states[i].Over);
        EXPECT_EQ(link->Types().back(), MsgType::Lobby);
        EXPECT_FALSE(link->LastLobby()->Playing);
    }
    EXPECT_EQ(Stats.MatchesRunning.load(), 0);
    EXPECT_FALSE(room.Closed());
    // The host can start another one.
    room.Receive(*links[0], Msg(MsgType::Start), now);
    EXPECT_TRUE(room.Playing());
}

TEST_F(ServerRoom, CodesOutsideTheirEnumerationsChangeNothing) {
    // Two rooms with the same seed: one gets commands full of impossible codes, the other plain passes.
    // Both worlds must come out of the tick alike.
    Room bad("ABCD", Env(), T0), good("EFGH", Env(), T0);
    auto badLinks = Fill(bad, {"Host", "Bob"});
    auto goodLinks = Fill(good, {"Host", "Bob"});
    bad.Receive(*badLinks[0], Msg(MsgType::Start), T0);
    good.Receive(*goodLinks[0], Msg(MsgType::Start), T0);

    // Ready is set and the tick is right, so the room accepts the message and has to deal with
    // each impossible field by itself, beginning with stance 9.
    NetMsg junk = CmdMsg(0, true, 9);
    junk.Cmd.Kind = 77;
    junk.Cmd.Line = -5;
    junk.Cmd.AArea = 3;
    junk.Cmd.AIndex = 1 << 30;
    junk.Cmd.BArea = -1;
    bad.Receive(*badLinks[0], junk, T0);
    // The second command uses a valid kind with an impossible place, so it gets past a check that
    // looks at the kind alone.
    NetMsg swap = CmdMsg(0, true, 1 << 20);
    swap.Cmd.Kind = 2; // a swap whose slot area lies outside the board
    swap.Cmd.AArea = 7;
    bad.Receive(*badLinks[1], swap, T0);
    good.Receive(*goodLinks[0], CmdMsg(0, true), T0);
    good.Receive(*goodLinks[1], CmdMsg(0, true), T0);

    const auto& a = *bad.MatchWorld();
    const auto& b = *good.MatchWorld();
    ASSERT_EQ(a.Tick, 1);
    ASSERT_EQ(b.Tick, 1);
    // The sizes are checked with ASSERT here and for the units, because the loops index both
    // worlds by the length of the first.
    ASSERT_EQ(a.Log.size(), b.Log.size());
    for (size_t i = 0; i < a.Log.size(); ++i) EXPECT_EQ(a.Log[i].Text, b.Log[i].Text);
    ASSERT_EQ(a.Units.size(), b.Units.size());
    for (size_t i = 0; i < a.Units.size(); ++i) {
        const auto& ua = *a.Units[i];
        const auto& ub = *b.Units[i];
        EXPECT_EQ(ua.Pos, ub.Pos) << ua.Name;
        EXPECT_EQ(ua.Hp, ub.Hp) << ua.Name;
        EXPECT_EQ(ua.Stance, ub.Stance) << ua.Name;
        // Compares the boards slot by slot, since a swap let through would change the board and
        // might leave position and health alone.
        for (const auto& slot : Sim::Board::AllSlots()) EXPECT_EQ(ua.Board.Get(slot), ub.Board.Get(slot)) << ua.Name;
    }
}

TEST_F(ServerRoom, ALeavingPlayersHeroStaysInTheMatch) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Bob"});
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    // Read before Bob leaves, because the id is kept in his seat and the seat is gone afterwards.
    const int32_t bobHero = room.Seats()[1].HeroId;
    room.Receive(*links[1], Msg(MsgType::Leave), T0);
    ASSERT_EQ(room.Seats().size(), 1u);
    ASSERT_NE(room.MatchWorld()->Get(bobHero), nullptr);
    EXPECT_TRUE(room.MatchWorld()->Get(bobHero)->Alive);
    room.Receive(*links[0], CmdMsg(0, true), T0);
    // The hero is alive but has no seat any more, so the host's ready is enough to settle the
    // tick.
    EXPECT_EQ(room.MatchWorld()->Tick, 1);
}

TEST_F(ServerRoom, EverySeatGetsItsOwnTokenOnceAndTheRoomKeepsOnlyItsDigest) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Ann", "Bob"});
    // Gives the host a second lobby. Without one, the check that later lobbies carry no token
    // would have nothing to look at.
    Settle(room, T0);
    const auto annTokens = Tokens(*links[0]);
    const auto bobTokens = Tokens(*links[1]);
    ASSERT_GE(annTokens.size(), 2u);
    ASSERT_GE(bobTokens.size(), 1u);
    const std::string ann = annTokens[0], bob = bobTokens[0];
    for (const std::string& t : {ann, bob}) {
        // 32 characters, all of them lower-case hex digits.
        EXPECT_EQ(t.size(), 32u);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    }
    EXPECT_NE(ann, bob);
    // Only the first lobby of each connection carries it; no other connection ever sees it.
    for (size_t i = 1; i < annTokens.size(); ++i) EXPECT_EQ(annTokens[i], "");
    for (size_t i = 1; i < bobTokens.size(); ++i) EXPECT_EQ(bobTokens[i], "");
    // Searches the raw text instead of the parsed token field, so a token that slipped into any
    // other part of a message would be found too.
    for (const auto& text : links[1]->Sent) EXPECT_EQ(text.find(ann), std::string::npos) << text;
    for (const auto& text : links[0]->Sent) EXPECT_EQ(text.find(bob), std::string::npos) << text;
    EXPECT_TRUE(SameDigest(room.Seats()[0].TokenHash, DigestToken(ann)));
    EXPECT_TRUE(SameDigest(room.Seats()[1].TokenHash, DigestToken(bob)));
    // The cross check makes the two above mean something: a comparison that always said yes would
    // fail here.
    EXPECT_FALSE(SameDigest(room.Seats()[1].TokenHash, DigestToken(ann)));
    // The plain token is kept only until the lobby carrying it has gone out; from then on the seat
    // has just the digest.
    for (const auto& seat : room.Seats()) EXPECT_TRUE(seat.NewToken.empty());
}

TEST_F(ServerRoom, AShownTokenMakesTheSeatItsOwnersAlone) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Ann"});
    // The token comes in the first lobby of the connection, so it has to be read from entry 0;
    // later entries are empty.
    const std::string token = Tokens(*links[1]).at(0);
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    const int32_t annHero = room.Seats()[1].HeroId;

    // Ann drops and comes back with her token: her seat, her hero, whatever name she types.
    room.Disconnect(*links[1], T0 + 100ms);
    auto back = NewLink();
    // The token decides and the typed name is ignored: the seat goes on being called Ann.
    EXPECT_EQ(room.Join(back, "typo", 0, token, T0 + 400ms), Room::JoinResult::Reclaimed);
    EXPECT_EQ(back->Types(), (std::vector<std::string>{MsgType::Lobby, MsgType::Start, MsgType::State}));
    EXPECT_EQ(back->LastLobby()->You, 1);
    EXPECT_EQ(back->Messages()[1].Start.HeroId, annHero);
    EXPECT_EQ(back->States().back().Me.Name, "Ann");
    EXPECT_EQ(Tokens(*back), std::vector<std::string>{""}) << "she has it already";

    // From now on her name alone, or a wrong token, no longer takes the seat.
    room.Disconnect(*back, T0 + 1s);
    struct Attempt {
        std::string Name, Token;
    };
    // Three ways to fail: no token, a wrong one of the right length, and the right one short of
    // its last character, which rules out a match on a mere beginning.
    for (const Attempt& a : {Attempt{"Ann", ""}, Attempt{" Ann ", "00000000000000000000000000000000"},
                             Attempt{"Ann", token.substr(0, 31)}}) {
        auto stranger = NewLink();
        EXPECT_EQ(room.Join(stranger, a.Name, 0, a.Token, T0 + 2s), Room::JoinResult::Taken) << a.Token;
        EXPECT_EQ(stranger->LastError(), "That seat is taken.");
        EXPECT_EQ(stranger->DetachedCount, 1);
        // Being refused must not show the stranger anything of the running match.
        EXPECT_TRUE(stranger->States().empty());
    }
    ASSERT_EQ(room.Seats().size(), 2u);
    EXPECT_FALSE(room.Seats()[1].Connected());
    // Another name is a new seat as ever.
    auto other = NewLink();
    EXPECT_EQ(room.Join(other, "Cy", 0, T0 + 2s), Room::JoinResult::Seated);
    auto again = NewLink();
    EXPECT_EQ(room.Join(again, "Ann", 0, token, T0 + 3s), Room::JoinResult::Reclaimed);
    EXPECT_EQ(again->Messages()[1].Start.HeroId, annHero);
    // Host, Cy and Ann. Her drops and returns must leave her counted once, and the refused links
    // not at all.
    EXPECT_EQ(Stats.SeatsConnected.load(), 3);
}

TEST_F(ServerRoom, ATokenTakesTheSeatOverFromAConnectionThatStillLooksAlive) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Ann"});
    const std::string token = Tokens(*links[1]).at(0);
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    auto restarted = NewLink();
    EXPECT_EQ(room.Join(restarted, "Ann", 0, token, T0 + 1s), Room::JoinResult::Reclaimed);
    // The old link is told why and detached, so that one seat never has two connections playing
    // it.
    EXPECT_EQ(links[1]->DetachedCount, 1);
    EXPECT_EQ(links[1]->LastError(), "Your seat is now played from another connection.");
    ASSERT_EQ(room.Seats().size(), 2u);
    EXPECT_EQ(room.Seats()[1].Link.get(), restarted.get());
    EXPECT_EQ(restarted->Types(), (std::vector<std::string>{MsgType::Lobby, MsgType::Start, MsgType::State}));
    // The takeover swaps one connection for another, so the count stays at two.
    EXPECT_EQ(Stats.SeatsConnected.load(), 2);
    // The old connection speaks for nobody any more.
    const size_t before = restarted->Sent.size();
    room.Receive(*links[1], Msg(MsgType::Leave), T0 + 1s);
    // A Leave still under way from the old connection must not give up the seat that the new one
    // now holds. The same goes for its late disconnect below.
    EXPECT_EQ(room.Seats().size(), 2u);
    room.Disconnect(*links[1], T0 + 1s);
    EXPECT_TRUE(room.Seats()[1].Connected());
    EXPECT_EQ(restarted->Sent.size(), before);
}

TEST_F(ServerRoom, SeatsWhoseOwnerNeverShowedATokenKeepTheNameRule) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Ann"});
    const std::string first = Tokens(*links[1]).at(0);
    room.Disconnect(*links[1], T0 + 1s);
    auto back = NewLink();
    EXPECT_EQ(room.Join(back, "Ann", 0, T0 + 2s), Room::JoinResult::Reclaimed);
    // Whoever came back by name gets a fresh token; the one handed out before is void.
    const auto tokens = Tokens(*back);
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].size(), 32u);
    EXPECT_NE(tokens[0], first);
    room.Disconnect(*back, T0 + 3s);
    auto stale = NewLink();
    // The name has to differ from Ann here: under the name rule "Ann" would take the free seat
    // back, whatever the token.
    EXPECT_EQ(room.Join(stale, "Someone", 0, first, T0 + 4s), Room::JoinResult::Seated);
    EXPECT_EQ(room.Seats()[2].Name, "Someone");
    auto fresh = NewLink();
    // The name "x" matches no seat, so it is the fresh token alone that finds Ann's.
    EXPECT_EQ(room.Join(fresh, "x", 0, tokens[0], T0 + 5s), Room::JoinResult::Reclaimed);
    EXPECT_EQ(fresh->LastLobby()->You, 1);
}

TEST_F(ServerRoom, InvisibleAndLookAlikeNamesAreNumberedLikeEqualOnes) {
    const std::vector<std::string> joiners = {
        "Ann\u200F", "Ann\u200E", "A\u200Bnn", "An\u200Dn", "Ann\u2060",
        "An\u00ADn", "\u061CAnn", "An\u034Fn", "\u0410nn", // the last with a Cyrillic A
    };
    for (const std::string& name : joiners) {
        // A new room for each spelling, so each meets just the one plain Ann. In a shared room the
        // numbers would climb to 3 and beyond.
        Room room("ABCD", Env(), T0);
        Fill(room, {"Ann"});
        auto link = NewLink();
        ASSERT_EQ(room.Join(link, name, 0, T0), Room::JoinResult::Seated);
        // The name stored is the plain spelling with a number, so even the one with a Cyrillic
        // letter is shown like the others.
        EXPECT_EQ(room.Seats()[1].Name, "Ann 2") << name;
        EXPECT_EQ(link->LastLobby()->Players[1].Name, "Ann 2") << name;
    }
}

TEST_F(ServerRoom, AWaypointOffTheMapNeverReachesTheRules) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host"});
    room.Receive(*links[0], SettingsMsg(1, 1), T0);
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    const auto& map = room.MatchWorld()->Map;
    const auto hero = room.MatchWorld()->Units[0]->Pos;
    // A cell on the map far from the hero, so it is not reached within the tick.
    const int farX = hero.X < map.Width / 2 ? map.Width - 1 : 0;
    const int farY = hero.Y < map.Height / 2 ? map.Height - 1 : 0;
    struct Case {
        int X, Y;
        bool Kept;
    };
    // Width and Height are the first values past the map, as the last cell is one less. Good cells
    // come before some of the bad ones, so these also show that an off-map waypoint leaves none
    // set, not even the earlier one.
    const std::vector<Case> cases = {{farX, farY, true}, {map.Width, 0, false}, {0, map.Height, false},
                                     {farX, -1, false},  {-2, farY, false},     {1 << 30, 1 << 30, false},
                                     {farX, farY, true}, {farX, 1 << 30, false}};
    int tick = 0;
    for (const Case& c : cases) {
        NetMsg cmd = CmdMsg(tick, true);
        cmd.Cmd.SetWaypoint = true;
        cmd.Cmd.Wx = c.X;
        cmd.Cmd.Wy = c.Y;
        // The host is the only player, so each ready command settles its tick at once and the
        // world moves on by one per case.
        room.Receive(*links[0], cmd, T0 + std::chrono::seconds(tick));
        // gtest evaluates its arguments once, so the increment is done a single time and tick is
        // then right for the next case.
        ASSERT_EQ(room.MatchWorld()->Tick, ++tick);
        const auto me = links[0]->States().back().Me;
        const auto& waypoint = room.MatchWorld()->Units[0]->Waypoint;
        if (c.Kept) {
            EXPECT_EQ(me.Wx, c.X);
            EXPECT_EQ(me.Wy, c.Y);
            ASSERT_TRUE(waypoint);
        } else {
            // On the wire -1 in both fields says that there is no waypoint, while the world itself
            // holds an empty optional.
            EXPECT_EQ(me.Wx, -1) << c.X << "," << c.Y;
            EXPECT_EQ(me.Wy, -1) << c.X << "," << c.Y;
            EXPECT_FALSE(waypoint) << c.X << "," << c.Y;
        }
    }
}

// Steady changes must not become a steady stream of lobbies. The test measures the gaps under
// load, then checks the last held-back lobby, a change after a pause, a joiner and a start.
TEST_F(ServerRoom, LobbiesComeAtMostOncePerIntervalAndAlwaysShowTheLatest) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "B", "C", "D"}, T0 - 1s);
    // Three guests take turns flipping kits every 5 ms for a second; the host's lobbies are counted
    // with their times.
    std::vector<TimePoint> arrivals;
    TimePoint now = T0;
    size_t seen = links[0]->Messages().size();
    for (int step = 0; step < 200; ++step, now += 5ms) {
        // Steps 0 to 2 give guests 1 to 3 kit 1, steps 3 to 5 kit 2, steps 6 to 8 kit 0, and so
        // on. Each message is therefore a real change that calls for a lobby.
        room.Receive(*links[1 + step % 3], KitMsg((step / 3 + 1) % 3), now);
        // The timer is called only when the room's own deadline has come, so a deadline it failed
        // to report would show up as missing lobbies.
        if (auto next = room.NextDeadline(); next && *next <= now) room.OnTimer(now);
        for (; seen < links[0]->Messages().size(); ++seen) arrivals.push_back(now);
    }
    ASSERT_GE(arrivals.size(), 9u);
    // The upper bound shows that changes are gathered and the lower one that they are not put off
    // for ever: 200 changes in one second lead to about ten lobbies.
    EXPECT_LE(arrivals.size(), 11u);
    for (size_t i = 1; i < arrivals.size(); ++i) EXPECT_GE(arrivals[i] - arrivals[i - 1], Room::LobbyInterval);
    // The held-back change goes out when the interval is over, and shows the kits as they are.
    const auto due = room.NextDeadline();
    ASSERT_TRUE(due);
    EXPECT_LE(*due, now + Room::LobbyInterval);
    room.OnTimer(*due);
    const auto last = links[0]->LastLobby();
    ASSERT_TRUE(last);
    // Compared with the seats as they are now, because a lobby written when the change was first
    // held back could show older kits.
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(last->Players[i].Kit, static_cast<int32_t>(room.Seats()[i].Kit)) << i;
    EXPECT_EQ(room.NextDeadline(), std::nullopt) << "nothing more is due";
    // After a quiet interval a change goes out at once, and a joiner is answered at once meanwhile.
    const size_t quiet = links[0]->Messages().size();
    // Adding one modulo 3 makes sure the kit differs from the present one, so there is something
    // to announce.
    room.Receive(*links[1], KitMsg((static_cast<int>(room.Seats()[1].Kit) + 1) % 3), *due + 1s);
    EXPECT_EQ(links[0]->Messages().size(), quiet + 1);
    auto joiner = NewLink();
    ASSERT_EQ(room.Join(joiner, "E", 0, *due + 1s + 1ms), Room::JoinResult::Seated);
    EXPECT_EQ(joiner->Types(), std::vector<std::string>{MsgType::Lobby});
    // The joiner's own answer does not bring the others' lobby forward; theirs is still held back,
    // a millisecond after the last.
    EXPECT_EQ(links[0]->Messages().size(), quiet + 1);
    // A start does not wait: every lobby says "playing" with the seats of the moment before the start.
    room.Receive(*links[0], Msg(MsgType::Start), *due + 1s + 2ms);
    // The start comes while the news of the fifth player is still held back, so the lobby sent
    // with it must already count five.
    for (auto& link : {links[0], links[2], joiner}) {
        const auto types = link->Types();
        ASSERT_GE(types.size(), 3u);
        EXPECT_EQ(types[types.size() - 3], MsgType::Lobby);
        EXPECT_EQ(types[types.size() - 2], MsgType::Start);
        EXPECT_TRUE(link->LastLobby()->Playing);
        EXPECT_EQ(link->LastLobby()->Players.size(), 5u);
    }
}

TEST_F(ServerRoom, ATokenShownOnItsOwnConnectionGuardsTheSeatFromTheFirstDrop) {
    Room room("ABCD", Env(), T0 - 1s);
    auto links = Fill(room, {"Host", "Ann"}, T0 - 1s);
    Settle(room, T0 - 1s);
    const std::string host = Tokens(*links[0]).at(0), ann = Tokens(*links[1]).at(0);
    const size_t hostSaw = links[0]->Sent.size(), annSaw = links[1]->Sent.size();
    // Another seat's token, or a wrong one, from a seated connection: refused, and the seat stays.
    for (const std::string& t : {host, std::string("nope"), std::string()}) {
        EXPECT_EQ(room.Join(links[1], "Host", 0, t, T0), Room::JoinResult::AlreadySeated) << t;
        EXPECT_EQ(links[1]->LastError(), "You are already in this room.");
    }
    // Unlike a full room or a taken seat, this refusal leaves the link attached, since it still
    // plays its own seat.
    EXPECT_EQ(links[1]->DetachedCount, 0);
    EXPECT_EQ(room.Seats()[1].Link.get(), links[1].get());
    EXPECT_EQ(room.HostIndex(), 0);
    // Failed attempts must not mark the token as shown, as that mark ends the return by name
    // alone.
    EXPECT_FALSE(room.Seats()[1].TokenShown);
    // Its own token: answered with the lobby as it is, to it alone.
    EXPECT_EQ(room.Join(links[1], "Ann", 0, ann, T0), Room::JoinResult::Reclaimed);
    EXPECT_TRUE(room.Seats()[1].TokenShown);
    // Three refusals and one lobby make four messages.
    ASSERT_EQ(links[1]->Sent.size(), annSaw + 4);
    EXPECT_EQ(links[1]->Types().back(), MsgType::Lobby);
    EXPECT_EQ(links[1]->LastLobby()->You, 1);
    EXPECT_EQ(links[1]->LastLobby()->Token, "");
    // Nothing the other players can see has changed, so the host gets no lobby.
    EXPECT_EQ(links[0]->Sent.size(), hostSaw);
    EXPECT_EQ(Stats.SeatsConnected.load(), 2);
    // Her first drop: her name alone no longer takes the seat.
    room.Disconnect(*links[1], T0 + 1s);
    // In the same room without the token shown, the name would have been enough to take this seat
    // back.
    auto stranger = NewLink();
    EXPECT_EQ(room.Join(stranger, "Ann", 0, T0 + 1s), Room::JoinResult::Taken);
    auto back = NewLink();
    EXPECT_EQ(room.Join(back, "Ann", 0, ann, T0 + 2s), Room::JoinResult::Reclaimed);
}

NetMsg RemoveMsg(const std::string& name) {
    NetMsg m = Msg(MsgType::Remove);
    m.Name = name;
    return m;
}

TEST_F(ServerRoom, TheHostRemovesASeatWhoseTokenThenGetsNobodyBackIn) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Host", "Ann", "Bob"});
    Settle(room, T0);
    const std::string ann = Tokens(*links[1]).at(0);
    room.Receive(*links[0], RemoveMsg("Ann"), T0 + 1s);
    Settle(room, T0 + 1s);
    EXPECT_EQ(links[1]->LastError(), Sim::Net::RemovedText);
    EXPECT_EQ(links[1]->DetachedCount, 1);
    ASSERT_EQ(room.Seats().size(), 2u);
    EXPECT_EQ(room.Seats()[1].Name, "Bob");
    // The others' lobby shows the seat gone.
    for (const auto& l : {links[0], links[2]}) {
        const auto lobby = l->LastLobby();
        ASSERT_TRUE(lobby);
        ASSERT_EQ(lobby->Players.size(), 2u);
        EXPECT_EQ(lobby->Players[1].Name, "Bob");
    }
    EXPECT_EQ(Stats.SeatsConnected.load(), 2);
    // The removed seat's token is refused, on a new connection too; nobody is seated by it.
    auto again = NewLink();
    EXPECT_EQ(room.Join(again, "Ann", 0, ann, T0 + 2s), Room::JoinResult::Removed);
    EXPECT_EQ(again->LastError(), Sim::Net::RemovedText);
    EXPECT_EQ(again->DetachedCount, 1);
    EXPECT_EQ(room.Seats().size(), 2u);
}

// A remove from a guest, of the host, of nobody, or during a match changes nothing.
TEST_F(ServerRoom, ARemoveThatIsNotTheHostsBeforeAMatchChangesNothing) {
    struct Case {
        const char* What;
        size_t From;
        std::string Name;
        bool Playing;
    };
    const Case cases[] = {
        {"from a guest", 1, "Bob", false},  {"of the host", 0, "Host", false},
        {"of no seat", 0, "Zed", false},    {"of an empty name", 0, "", false},
        {"during a match", 0, "Bob", true}, {"of a name in other case", 0, "bob", false},
    };
    for (const Case& c : cases) {
        Room room("ABCD", Env(), T0);
        auto links = Fill(room, {"Host", "Ann", "Bob"});
        if (c.Playing) room.Receive(*links[0], Msg(MsgType::Start), T0);
        Settle(room, T0);
        const size_t sent = links[0]->Sent.size() + links[1]->Sent.size() + links[2]->Sent.size();
        room.Receive(*links[c.From], RemoveMsg(c.Name), T0 + 1s);
        Settle(room, T0 + 1s);
        EXPECT_EQ(room.Seats().size(), 3u) << c.What;
        for (const auto& l : links) EXPECT_EQ(l->DetachedCount, 0) << c.What;
        EXPECT_EQ(links[0]->Sent.size() + links[1]->Sent.size() + links[2]->Sent.size(), sent) << c.What;
    }
}

// The names each "waiting" this link received carried, in order.
std::vector<std::vector<std::string>> Waitings(const FakeLink& link) {
    std::vector<std::vector<std::string>> out;
    for (const auto& m : link.Messages())
        if (m.T == MsgType::Waiting) out.push_back(m.Names);
    return out;
}

// A ready player who asked is told whom the tick still waits for, each time that changes; one who did
// not ask, or is not ready, hears nothing of it, and neither does anyone once the tick resolves.
TEST_F(ServerRoom, AReadyPlayerWhoAskedIsToldWhomTheTickWaitsFor) {
    Room room("ABCD", Env(), T0);
    auto links = Fill(room, {"Ann", "Bob", "Cy"});
    links[0]->Wants = links[1]->Wants = true; // Cy's hello asked for nothing
    room.Receive(*links[0], SettingsMsg(0, 0), T0);
    room.Receive(*links[0], Msg(MsgType::Start), T0);
    Settle(room, T0);
    const int32_t tick = room.MatchWorld()->Tick;
    room.Receive(*links[1], CmdMsg(tick, false), T0 + 1ms); // planning, not ready: nothing
    EXPECT_TRUE(Waitings(*links[1]).empty());
    room.Receive(*links[0], CmdMsg(tick, true), T0 + 2ms);
    EXPECT_EQ(Waitings(*links[0]), (std::vector<std::vector<std::string>>{{"Bob", "Cy"}}));
    room.Receive(*links[0], CmdMsg(tick, true), T0 + 3ms); // the same again: not told twice
    EXPECT_EQ(Waitings(*links[0]).size(), 1u);
    room.Receive(*links[2], CmdMsg(tick, true), T0 + 4ms);
    EXPECT_EQ(Waitings(*links[0]).back(), (std::vector<std::string>{"Bob"}));
    EXPECT_TRUE(Waitings(*links[2]).empty()); // ready, but never asked
    EXPECT_TRUE(Waitings(*links[1]).empty()); // asked, but not ready
    // Bob drops: the tick waits for nobody and resolves; nobody is told of an empty wait.
    const std::size_t before = Waitings(*links[0]).size();
    room.Disconnect(*links[1], T0 + 5ms);
    EXPECT_EQ(Waitings(*links[0]).size(), before);
    EXPECT_GT(room.MatchWorld()->Tick, tick);
    // Without a match there is nothing to wait for.
    Room lobby("EFGH", Env(), T0);
    auto idle = Fill(lobby, {"Ann", "Bob"});
    idle[0]->Wants = true;
    lobby.Receive(*idle[0], CmdMsg(0, true), T0);
    EXPECT_TRUE(Waitings(*idle[0]).empty());
}

} // namespace
} // namespace Tinderbrisk::Server
