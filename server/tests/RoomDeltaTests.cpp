// State deltas in a room without sockets: twin rooms play the same match, one whose links ask for
// deltas and one whose links do not; every state the first sends, its deltas applied in order, must be
// the text the second sends whole.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Room.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Net/StateDelta.h"

namespace Tinderbrisk::Server {
namespace {

using namespace std::chrono_literals;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;

// Keeps what a client would: each state's whole text, a delta turned into one with the state before.
class Client final : public ClientLink {
public:
    explicit Client(bool asks) {
        if (asks) AskForDeltas();
    }
    void Send(std::string text) override {
        if (Sim::Net::IsDeltaText(text)) {
            ++DeltasIn;
            if (!Held || !Sim::Net::ApplyDelta(text, Held->State)) {
                ++Refused;
                return;
            }
            States.push_back(Sim::Net::Serialize(*Held));
            if (!Held->State.Me.Alive) ++SpectatorDeltas;
            return;
        }
        const auto msg = Sim::Net::Parse(text);
        ASSERT_TRUE(msg) << text;
        // After a start, the state it held is no longer the server's: a delta now would be refused.
        if (msg->T == MsgType::Start) Held.reset();
        if (msg->T != MsgType::State) return;
        Held = *msg;
        States.push_back(text);
        ++WholeIn;
    }
    void Detached(const Room&) override {}

    int32_t Tick() const { return Held ? Held->State.Tick : -1; }
    bool Playing() const { return Held && !Held->State.Over && Held->State.Me.Alive; }

    std::optional<NetMsg> Held;
    std::vector<std::string> States; // whole texts, in order
    int DeltasIn = 0, WholeIn = 0, Refused = 0, SpectatorDeltas = 0;
};

// The record of the match is drawn at random per room: the one field that may differ.
std::string WithoutReplay(const std::string& text) {
    auto msg = Sim::Net::Parse(text);
    if (!msg) return text;
    msg->State.Replay.clear();
    return Sim::Net::Serialize(*msg);
}

struct Twin {
    Metrics Stats;
    std::unique_ptr<Room> R;
    std::vector<std::shared_ptr<Client>> Seats; // the seats' links now (null while away)
    std::vector<std::shared_ptr<Client>> All;   // every link, in the order they were made
    bool Dropped = false;
};

class RoomDeltas : public ::testing::Test {
protected:
    void SetUp() override { SetLogLevel(LogLevel::Warn); }
    const TimePoint T0 = TimePoint{} + 1000s;

    // One room of four players and three bots; `asks` says which links ask for deltas.
    void Open(Twin& t, const std::vector<bool>& asks) {
        RoomEnv env;
        env.Stats = &t.Stats;
        env.NewSeed = [] { return 777ULL; };
        t.R = std::make_unique<Room>("ABCD", env, T0);
        const char* names[] = {"Ann", "Bob", "Cid", "Dee"};
        for (size_t i = 0; i < asks.size(); ++i) {
            t.Seats.push_back(std::make_shared<Client>(asks[i]));
            t.All.push_back(t.Seats.back());
            if (i == 0) t.R->AddHost(t.Seats[i], names[i], 0, T0);
            else t.R->Join(t.Seats[i], names[i], static_cast<int32_t>(i % 3), T0);
        }
        NetMsg settings;
        settings.T = MsgType::Settings;
        settings.Settings.Bots = 3;
        t.R->Receive(*t.Seats[0], settings, T0);
        NetMsg start;
        start.T = MsgType::Start;
        t.R->Receive(*t.Seats[0], start, T0);
    }

    // One step of both rooms alike: the living players answer ready (Ann and Cid only every other
    // tick, so that some ticks run out their plan time), seat 1 drops at tick 12 and comes back, on a
    // new connection, at tick 15; then the clock moves on.
    static void Step(Twin& t, TimePoint now, bool asks) {
        for (size_t i = 0; i < t.Seats.size(); ++i) {
            if (!t.Seats[i]) continue;
            Client& c = *t.Seats[i];
            if (!c.Playing() || (i % 2 == 0 && c.Tick() % 2 == 1)) continue;
            NetMsg cmd;
            cmd.T = MsgType::Cmd;
            cmd.Cmd.Tick = c.Tick();
            cmd.Cmd.Ready = true;
            cmd.Cmd.Stance = c.Tick() % 4;
            t.R->Receive(c, cmd.Cmd, now);
        }
        if (t.Seats[1] && t.Seats[1]->Tick() >= 12 && !t.Dropped) {
            t.Dropped = true;
            t.R->Disconnect(*t.Seats[1], now);
            t.Seats[1] = nullptr;
        }
        if (!t.Seats[1] && t.R->MatchWorld() && t.R->MatchWorld()->Tick >= 16) {
            t.Seats[1] = std::make_shared<Client>(asks);
            t.All.push_back(t.Seats[1]);
            EXPECT_EQ(t.R->Join(t.Seats[1], "Bob", 1, now), Room::JoinResult::Reclaimed);
        }
        t.R->OnTimer(now);
    }
};

TEST_F(RoomDeltas, DeltasAppliedInOrderGiveEveryWholeStateOfATwinRoom) {
    Twin deltas, whole;
    // In the first room Ann and Cid ask, Bob and Dee do not; in the second nobody does.
    Open(deltas, {true, false, true, false});
    Open(whole, {false, false, false, false});
    TimePoint now = T0;
    for (int step = 0; step < 4000 && deltas.R->Playing(); ++step) {
        now += 700ms;
        // Bob's new connection asks for deltas in the first room (his first one did not).
        Step(deltas, now, true);
        Step(whole, now, false);
    }
    ASSERT_FALSE(deltas.R->Playing()) << "the match did not end";
    ASSERT_FALSE(whole.R->Playing());
    int spectatorDeltas = 0;
    ASSERT_EQ(deltas.All.size(), 5u);
    ASSERT_EQ(whole.All.size(), 5u);
    for (size_t i = 0; i < deltas.All.size(); ++i) {
        Client& a = *deltas.All[i];
        Client& b = *whole.All[i];
        EXPECT_EQ(a.Refused, 0) << i;
        ASSERT_EQ(a.States.size(), b.States.size()) << i;
        for (size_t k = 0; k < a.States.size(); ++k)
            ASSERT_TRUE(a.States[k] == b.States[k] || WithoutReplay(a.States[k]) == WithoutReplay(b.States[k]))
                << "link " << i << " state " << k << " differs:\n"
                << a.States[k] << "\n"
                << b.States[k];
        EXPECT_EQ(b.DeltasIn, 0) << i;
        spectatorDeltas += a.SpectatorDeltas;
        if (a.Deltas()) EXPECT_GT(a.DeltasIn, static_cast<int>(a.States.size()) / 2) << i;
        else EXPECT_EQ(a.DeltasIn, 0) << "seat " << i << " did not ask";
    }
    // Bob's second connection asked: its first state came whole, the others mostly as deltas.
    EXPECT_GT(deltas.All[4]->DeltasIn, 0);
    EXPECT_GE(deltas.All[4]->WholeIn, 1);
    EXPECT_GT(spectatorDeltas, 0) << "no dead hero's player got a delta";
    EXPECT_GT(deltas.Stats.StatesDelta.load(), 0u);
    EXPECT_EQ(whole.Stats.StatesDelta.load(), 0u);
    EXPECT_EQ(deltas.Stats.StatesDelta.load() + deltas.Stats.StatesWhole.load(), whole.Stats.StatesWhole.load());
}

TEST_F(RoomDeltas, WatchersGetTheDelayedStreamAsDeltasBuiltOnceForAllWhoAsk) {
    Twin deltas, whole;
    Open(deltas, {false, false, false, false});
    Open(whole, {false, false, false, false});
    // From the start a watcher that asks and one that does not; a third that asks comes at tick 10.
    auto watch = [&](Twin& t, bool asks, TimePoint now) {
        t.All.push_back(std::make_shared<Client>(asks));
        EXPECT_EQ(t.R->Watch(t.All.back(), now), Room::WatchResult::Watching);
    };
    watch(deltas, true, T0);
    watch(deltas, false, T0);
    watch(whole, false, T0);
    watch(whole, false, T0);
    TimePoint now = T0;
    bool late = false;
    for (int step = 0; step < 4000 && (deltas.R->Playing() || deltas.All.back()->Playing()); ++step) {
        now += 700ms;
        Step(deltas, now, false);
        Step(whole, now, false);
        if (!late && deltas.R->MatchWorld() && deltas.R->MatchWorld()->Tick >= 10) {
            late = true;
            watch(deltas, true, now);
            watch(whole, false, now);
        }
    }
    ASSERT_TRUE(late);
    // Let the watchers' delayed end arrive.
    for (int i = 0; i < 20; ++i) {
        now += 700ms;
        deltas.R->OnTimer(now);
        whole.R->OnTimer(now);
    }
    ASSERT_EQ(deltas.All.size(), whole.All.size());
    for (size_t i = 4; i < deltas.All.size(); ++i) {
        Client& a = *deltas.All[i];
        Client& b = *whole.All[i];
        SCOPED_TRACE("watcher " + std::to_string(i - 4));
        EXPECT_EQ(a.Refused, 0);
        ASSERT_GT(a.States.size(), 10u);
        ASSERT_EQ(a.States.size(), b.States.size());
        for (size_t k = 0; k < a.States.size(); ++k)
            ASSERT_TRUE(a.States[k] == b.States[k] || WithoutReplay(a.States[k]) == WithoutReplay(b.States[k]))
                << "state " << k << " differs:\n"
                << a.States[k] << "\n"
                << b.States[k];
        EXPECT_EQ(b.DeltasIn, 0);
        if (a.Deltas()) EXPECT_GT(a.DeltasIn, static_cast<int>(a.States.size()) / 2);
        else EXPECT_EQ(a.DeltasIn, 0);
    }
    // The late watcher's first state came whole: the one the others had then.
    EXPECT_GE(deltas.All.back()->WholeIn, 1);
}

} // namespace
} // namespace Tinderbrisk::Server
