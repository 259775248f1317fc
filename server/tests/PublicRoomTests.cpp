// Public rooms, their matchmaking on one process and watchers, without sockets: fake links record what
// a room sends, a recording board what it tells the matchmaking, and the tests hand it the time.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/PublicRooms.h"
#include "server/Room.h"
#include "server/RoomStore.h"
#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Server {
namespace {

using namespace std::chrono_literals;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;

class FakeLink final : public ClientLink {
public:
    void Send(std::string text) override {
        auto m = Sim::Net::Parse(text);
        EXPECT_TRUE(m.has_value()) << text;
        if (m) Got.push_back(*m);
    }
    void Detached(const Room&) override { ++DetachedCount; }
    std::vector<NetMsg> Of(const char* type) const {
        std::vector<NetMsg> out;
        for (const auto& m : Got)
            if (m.T == type) out.push_back(m);
        return out;
    }
    std::vector<NetMsg> Got;
    int DetachedCount = 0;
};

class RecordingBoard final : public PublicBoard {
public:
    void SeatFreed(const std::string& code) override { Said.push_back("freed " + code); }
    void Withdrawn(const std::string& code) override { Said.push_back("withdrawn " + code); }
    void Offered(const std::string& code, int32_t seated) override {
        Said.push_back("offered " + code + " " + std::to_string(seated));
    }
    std::vector<std::string> Said;
};

NetMsg Msg(const char* type) {
    NetMsg m;
    m.T = type;
    return m;
}

class PublicRoom : public ::testing::Test {
protected:
    void SetUp() override { SetLogLevel(LogLevel::Warn); }

    RoomEnv Env() {
        RoomEnv env;
        env.Stats = &Stats;
        env.PlanScale = 0.001;
        env.NewSeed = [] { return 12345ULL; };
        env.Board = &Board;
        return env;
    }
    std::unique_ptr<Room> NewPublic(int32_t humans = 4, int32_t bots = 4) {
        auto room = std::make_unique<Room>("PUBX", Env(), T0);
        PublicRules rules;
        rules.Humans = humans;
        rules.Bots = bots;
        rules.Wait = 30s;
        room->MakePublic(rules);
        return room;
    }
    std::shared_ptr<FakeLink> Seat(Room& room, const std::string& name, TimePoint at) {
        auto link = std::make_shared<FakeLink>();
        EXPECT_EQ(room.JoinPublic(link, name, 0, at), Room::JoinResult::Seated);
        return link;
    }
    // Runs the room's timers from `from` until `until`, as its actor would.
    static void RunUntil(Room& room, TimePoint until, const std::function<bool()>& done = {}) {
        for (int i = 0; i < 100000; ++i) {
            const auto next = room.NextDeadline();
            if (!next || *next > until || (done && done())) return;
            room.OnTimer(*next);
        }
    }

    const TimePoint T0 = TimePoint{} + 1000s;
    Metrics Stats;
    RecordingBoard Board;
};

TEST(LocalPublicRooms, TheFullestLobbyWithAFreeSeatIsFilledFirstAndANewOneOnlyWhenNoneHasOne) {
    LocalPublicRooms rooms(2);
    int made = 0;
    auto make = [&] { return "R" + std::to_string(++made); };
    // A new lobby, then its second seat, then a new one once it is full.
    EXPECT_EQ(rooms.Reserve(make), "R1");
    EXPECT_EQ(rooms.Reserve(make), "R1");
    EXPECT_EQ(rooms.Reserve(make), "R2");
    EXPECT_EQ(made, 2);
    // A seat given back reopens R1, which is then fuller than a fresh R3 would be.
    rooms.SeatFreed("R1");
    EXPECT_EQ(rooms.Reserve(make), "R1");
    // Both have one free seat each after R1 and R2 give one back: the older goes first.
    rooms.SeatFreed("R1");
    EXPECT_EQ(rooms.Reserve(make), "R1");
    rooms.Withdrawn("R2");
    rooms.Withdrawn("R1");
    EXPECT_EQ(rooms.Open(), 0u);
    // Offered again after a match with one player: the next stranger joins that player.
    rooms.Offered("R1", 1);
    EXPECT_EQ(rooms.Reserve(make), "R1");
    EXPECT_EQ(made, 2);
    // A lobby that could not be made is no lobby.
    LocalPublicRooms none(4);
    EXPECT_EQ(none.Reserve([] { return std::string(); }), "");
    EXPECT_EQ(none.Open(), 0u);
}

TEST(LocalPublicRooms, BotsFillEverySeatUpToEightHeroes) {
    struct Case {
        int32_t Humans, Bots, Seated, Expected;
    };
    for (const Case c :
         {Case{4, 4, 4, 4}, Case{4, 4, 1, 7}, Case{8, 4, 8, 0}, Case{8, 4, 5, 3}, Case{2, 0, 1, 1}, Case{3, 2, 3, 2}}) {
        PublicRules rules;
        rules.Humans = c.Humans;
        rules.Bots = c.Bots;
        EXPECT_EQ(PublicBots(rules, c.Seated, 8), c.Expected) << c.Humans << " " << c.Bots << " " << c.Seated;
    }
}

TEST_F(PublicRoom, ItsLobbyCountsDownHasNoHostSayAndALeaverFreesTheSeat) {
    auto room = NewPublic();
    auto a = Seat(*room, "Ann", T0);
    auto b = Seat(*room, "Bob", T0 + 1s);
    room->OnTimer(T0 + 2s);
    const auto lobby = b->Of(MsgType::Lobby).back().Lobby;
    EXPECT_TRUE(lobby.Public);
    EXPECT_EQ(lobby.Players.size(), 2u);
    // Counted from the first player's arrival, not the second's.
    EXPECT_GT(lobby.StartsInMs, 28000);
    EXPECT_LE(lobby.StartsInMs, 29000);
    EXPECT_EQ(Stats.QuickWaiting.load(), 2);
    // Nobody's settings or start count.
    NetMsg settings = Msg(MsgType::Settings);
    settings.Settings.Bots = 0;
    room->Receive(*a, settings, T0 + 2s);
    room->Receive(*a, Msg(MsgType::Start), T0 + 2s);
    room->Receive(*b, Msg(MsgType::Start), T0 + 2s);
    EXPECT_FALSE(room->Playing());
    // A join by the code gets no seat; a drop frees one at once.
    auto stranger = std::make_shared<FakeLink>();
    EXPECT_EQ(room->Join(stranger, "Cy", 0, T0 + 2s), Room::JoinResult::Full);
    room->Disconnect(*b, T0 + 3s);
    EXPECT_EQ(room->Seats().size(), 1u);
    EXPECT_EQ(Stats.QuickWaiting.load(), 1);
    EXPECT_EQ(Board.Said, (std::vector<std::string>{"freed PUBX"}));
    room->Receive(*a, Msg(MsgType::Leave), T0 + 4s);
    EXPECT_TRUE(room->Closed());
    EXPECT_EQ(Board.Said.back(), "withdrawn PUBX");
    EXPECT_EQ(Stats.QuickWaiting.load(), 0);
    EXPECT_EQ(Stats.PublicRooms.load(), 0);
}

TEST_F(PublicRoom, ItStartsWhenFullOrAfterTheWaitWithBotsAndTakesStrangersAgainAfterTheMatch) {
    // Full: the fourth seat starts it, with four bots.
    auto full = NewPublic();
    std::vector<std::shared_ptr<FakeLink>> players;
    for (const char* name : {"A", "B", "C", "D"}) players.push_back(Seat(*full, name, T0));
    EXPECT_TRUE(full->Playing());
    EXPECT_EQ(full->MatchWorld()->HeroesAlive(), 8);
    EXPECT_EQ(Board.Said, (std::vector<std::string>{"withdrawn PUBX"}));
    EXPECT_EQ(full->JoinPublic(std::make_shared<FakeLink>(), "E", 0, T0), Room::JoinResult::Closed);

    // Alone: nothing before the wait is over, then seven bots.
    Board.Said.clear();
    auto alone = NewPublic();
    auto lone = Seat(*alone, "Lone", T0);
    alone->OnTimer(T0 + 29s);
    EXPECT_FALSE(alone->Playing());
    ASSERT_EQ(alone->NextDeadline(), T0 + 30s);
    alone->OnTimer(T0 + 30s);
    ASSERT_TRUE(alone->Playing());
    EXPECT_EQ(alone->MatchWorld()->HeroesAlive(), 8);
    EXPECT_EQ(alone->Seats().size(), 1u);
    // Played to its end by the bots and the plan clock: the room takes strangers again.
    RunUntil(*alone, T0 + 24h, [&] { return !alone->Playing(); });
    ASSERT_FALSE(alone->Playing());
    EXPECT_EQ(Board.Said.back(), "offered PUBX 1");
    EXPECT_GT(lone->Of(MsgType::Lobby).back().Lobby.StartsInMs, 0);
}

TEST_F(PublicRoom, APublicRoomKeptByAStoreComesBackPublicAndTakesStrangersAgain) {
    auto room = NewPublic();
    auto a = Seat(*room, "Ann", T0);
    auto b = Seat(*room, "Bob", T0);
    std::string text = EncodeRoomState(room->Snapshot());
    StoredRoom stored, plain;
    std::string error;
    ASSERT_TRUE(DecodeRoomState(text, stored, error)) << error;
    EXPECT_TRUE(stored.Public);
    // Any other room's state holds no such key.
    Room ordinary("PRVX", Env(), T0);
    ordinary.AddHost(std::make_shared<FakeLink>(), "Cy", 0, T0);
    EXPECT_EQ(EncodeRoomState(ordinary.Snapshot()).find("public"), std::string::npos);

    Board.Said.clear();
    RoomEnv env = Env();
    env.Quick.Humans = 4;
    Room back("PUBX", env, T0 + 1h);
    ASSERT_TRUE(back.Restore(stored, "", T0 + 1h, error)) << error;
    EXPECT_TRUE(back.Public());
    EXPECT_EQ(Board.Said, (std::vector<std::string>{"offered PUBX 2"}));
    // Its wait over with nobody back, no match starts for bots alone: the wait begins again.
    back.OnTimer(T0 + 1h + 30s);
    EXPECT_FALSE(back.Playing());
    ASSERT_TRUE(back.NextDeadline());
    EXPECT_GT(*back.NextDeadline(), T0 + 1h + 30s);
    // Its host's say is gone with it: a start from the first seat's player, back by the token, is no one's.
    auto again = std::make_shared<FakeLink>();
    const std::string token = a->Of(MsgType::Lobby).front().Lobby.Token;
    ASSERT_EQ(back.Join(again, "Ann", 0, token, T0 + 1h), Room::JoinResult::Reclaimed);
    back.Receive(*again, Msg(MsgType::Start), T0 + 1h);
    EXPECT_FALSE(back.Playing());
    EXPECT_TRUE(again->Of(MsgType::Lobby).back().Lobby.Public);
    // Only Ann came back: at the end of the new wait the match starts with her and bots.
    back.OnTimer(T0 + 1h + 60s);
    EXPECT_TRUE(back.Playing());
    (void)b;
}

TEST_F(PublicRoom, WatchersGetTheMatchThreeStatesLateAndTheEndLobbyAfterTheLastOne) {
    RoomEnv env = Env();
    env.Board = nullptr;
    Room room("PRVX", env, T0);
    auto host = std::make_shared<FakeLink>();
    room.AddHost(host, "Host", 0, T0);
    auto watcher = std::make_shared<FakeLink>();
    EXPECT_EQ(room.Watch(watcher, T0), Room::WatchResult::Watching);
    EXPECT_EQ(watcher->Of(MsgType::Lobby).front().Lobby.You, -1);
    // A watcher has no say.
    room.Receive(*watcher, Msg(MsgType::Start), T0);
    EXPECT_FALSE(room.Playing());
    room.Receive(*host, Msg(MsgType::Start), T0);
    ASSERT_TRUE(room.Playing());
    EXPECT_EQ(watcher->Of(MsgType::Start).size(), 1u);
    EXPECT_TRUE(watcher->Of(MsgType::State).empty());
    // Every state the host gets from its fourth on lets the watcher have the one three before.
    size_t hostStates = 1;
    RunUntil(room, T0 + 24h, [&] {
        const size_t now = host->Of(MsgType::State).size();
        if (now != hostStates) {
            hostStates = now;
            const auto watched = watcher->Of(MsgType::State);
            EXPECT_EQ(watched.size() + 3, std::max<size_t>(now, 3));
            if (!watched.empty()) {
                EXPECT_EQ(watched.back().State.Tick + 3, host->Of(MsgType::State).back().State.Tick);
            }
        }
        return !room.Playing();
    });
    ASSERT_FALSE(room.Playing());
    // The host has the end; the watcher three states less, until they come at the match's pace.
    EXPECT_EQ(watcher->Of(MsgType::State).size() + 3, host->Of(MsgType::State).size());
    EXPECT_TRUE(watcher->Of(MsgType::Lobby).back().Lobby.Playing);
    RunUntil(room, T0 + 48h, [&] { return watcher->Of(MsgType::State).size() == host->Of(MsgType::State).size(); });
    room.OnTimer(T0 + 48h);
    ASSERT_EQ(watcher->Of(MsgType::State).size(), host->Of(MsgType::State).size());
    EXPECT_TRUE(watcher->Of(MsgType::State).back().State.Over);
    // What came after the last state is the lobby of the room between matches.
    EXPECT_EQ(watcher->Got.back().T, MsgType::Lobby);
    EXPECT_FALSE(watcher->Got.back().Lobby.Playing);
    EXPECT_EQ(Stats.Watchers.load(), 1);
    room.Receive(*watcher, Msg(MsgType::Leave), T0 + 48h);
    EXPECT_EQ(watcher->DetachedCount, 1);
    EXPECT_EQ(Stats.Watchers.load(), 0);
    EXPECT_EQ(host->Of(MsgType::Lobby).back().Lobby.Watchers, 0);
}

} // namespace
} // namespace Tinderbrisk::Server
