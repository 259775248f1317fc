// Deltas against whole states: applying each one to the state before gives exactly the next whole
// state's text, over real matches seen by every hero, alive and dead; what cannot be said or read is
// refused rather than guessed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Net/StateDelta.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldFactory.h"

using namespace Tinderbrisk::Sim;
using namespace Tinderbrisk::Sim::Net;

namespace {

std::string WholeText(const StateDto& s) {
    NetMsg m;
    m.T = MsgType::State;
    m.State = s;
    return Serialize(m);
}

// What a client holds after a whole state's text: the state as read back.
StateDto ReadWhole(const std::string& text) {
    const auto msg = Parse(text);
    EXPECT_TRUE(msg && msg->T == MsgType::State) << text;
    return msg ? msg->State : StateDto{};
}

UnitDto Unit(int32_t id, int32_t x, int32_t y, const std::string& name = "Wolf") {
    UnitDto u;
    u.Id = id;
    u.Name = name;
    u.X = x;
    u.Y = y;
    u.Hp = 10;
    u.BaseHp = 10;
    return u;
}

StateDto Base() {
    StateDto s;
    s.Tick = 4;
    s.PlanMs = 3500;
    s.Me = Unit(1, 5, 5, "Ann");
    s.Board.assign(10, TileDto{});
    s.Board[0] = {1, 2};
    s.Units = {Unit(2, 1, 1), Unit(3, 2, 2), Unit(4, 3, 3)};
    s.Chests = {{7, 7}, {8, 8}};
    s.Ground = {{9, 9, {{1, 1}}}, {10, 10, {{2, 1}, {0, 3}}}};
    s.Log = {"Ann hits Wolf"};
    return s;
}

// The delta from a to b, applied to a as the client read it, gives b's whole text.
void ExpectRoundTrip(const StateDto& a, const StateDto& b, const std::string& what) {
    std::string delta;
    ASSERT_TRUE(WriteDelta(a, b, delta)) << what;
    EXPECT_TRUE(IsDeltaText(delta)) << delta;
    const auto parsed = Parse(delta);
    ASSERT_TRUE(parsed) << what << ": " << delta;
    EXPECT_EQ(parsed->T, MsgType::Delta);
    StateDto held = ReadWhole(WholeText(a));
    ASSERT_TRUE(ApplyDelta(delta, held)) << what << ": " << delta;
    EXPECT_EQ(WholeText(held), WholeText(b)) << what << ": " << delta;
}

TEST(StateDelta, EveryKindOfChangeComesBackWhole) {
    struct Case {
        const char* What;
        void (*Change)(StateDto&);
    };
    const Case cases[] = {
        {"nothing", [](StateDto&) {}},
        {"scalars",
         [](StateDto& s) {
             s.Tick = 5;
             s.ZoneR10 = 77;
             s.Over = true;
             s.Winner = "Ann \"the\" \xC3\xA9";
         }},
        {"own hero",
         [](StateDto& s) {
             s.Me.X = 6;
             s.Me.Wx = 9;
             s.Me.Alive = false;
         }},
        {"board slots",
         [](StateDto& s) {
             s.Board[0] = {};
             s.Board[9] = {3, 3};
         }},
        {"a unit moves", [](StateDto& s) { s.Units[1].X = 4; }},
        {"a unit leaves the middle", [](StateDto& s) { s.Units.erase(s.Units.begin() + 1); }},
        {"a unit comes in at the front", [](StateDto& s) { s.Units.insert(s.Units.begin(), Unit(9, 0, 0, "Bo\tb")); }},
        {"units swap places", [](StateDto& s) { std::swap(s.Units[0], s.Units[2]); }},
        {"every unit goes", [](StateDto& s) { s.Units.clear(); }},
        {"a chest opened, another seen",
         [](StateDto& s) {
             s.Chests.erase(s.Chests.begin());
             s.Chests.push_back({1, 2});
         }},
        {"a pile changes", [](StateDto& s) { s.Ground[1].Tiles.pop_back(); }},
        {"a pile goes and comes back at the end", [](StateDto& s) { std::swap(s.Ground[0], s.Ground[1]); }},
        {"log and hits",
         [](StateDto& s) {
             s.Log = {"a", "b"};
             s.Hits = {{1, 2, 3, 4, 5, true, false}};
         }},
        {"log emptied", [](StateDto& s) { s.Log.clear(); }},
        {"replay", [](StateDto& s) { s.Replay = "0123456789abcdef0123"; }},
        {"invalid UTF-8 in a name", [](StateDto& s) { s.Units[0].Name = "bad\xFF"; }},
    };
    for (const Case& c : cases) {
        const StateDto a = Base();
        StateDto b = Base();
        c.Change(b);
        ExpectRoundTrip(a, b, c.What);
        ExpectRoundTrip(b, a, std::string(c.What) + ", undone");
    }
}

TEST(StateDelta, WhatCannotBeSaidIsRefused) {
    const StateDto a = Base();
    StateDto twice = Base();
    twice.Units.push_back(twice.Units[0]);
    StateDto shortBoard = Base();
    shortBoard.Board.pop_back();
    StateDto pileTwice = Base();
    pileTwice.Ground.push_back(pileTwice.Ground[0]);
    std::string text;
    EXPECT_FALSE(WriteDelta(a, twice, text));
    EXPECT_FALSE(WriteDelta(twice, a, text));
    EXPECT_FALSE(WriteDelta(a, shortBoard, text));
    EXPECT_FALSE(WriteDelta(a, pileTwice, text));
}

TEST(StateDelta, AnUnusableDeltaLeavesTheStateAsItWas) {
    const std::string bad[] = {
        R"({"t":"state","tick":5})",                                // not a delta
        R"({"t":"delta","tick":5.5})",                              // an int that is not one
        R"({"t":"delta","tick":5,"units":[{"id":99,"x":1}]})",      // a unit the state does not have
        R"({"t":"delta","tick":5,"unitsGone":[99]})",               // the same, gone
        R"({"t":"delta","tick":5,"units":[{"id":9,"at":4}]})",      // put in past the end
        R"({"t":"delta","tick":5,"units":[{"id":9,"at":-1}]})",     // before the start
        R"({"t":"delta","tick":5,"board":[{"slot":10,"line":1}]})", // a slot past the board
        R"({"t":"delta","tick":5,"me":{"hp":"3"}})",                // a text for an int
        R"({"t":"delta","tick":5,"chestsGone":[{"x":1}]})",         // a cell without its y
        R"({"t":"delta","tick":5,"groundGone":[{"x":1,"y":1}]})",   // a pile that is not there
        R"({"t":"delta","tick":5,"log":"news"})",                   // a text for a list
        R"({"t":"delta","tick":5,)",                                // not JSON
        std::string("{\"t\":\"delta\",\"tick\":5}\0", 23),          // a NUL
    };
    for (const std::string& text : bad) {
        StateDto s = Base();
        EXPECT_FALSE(ApplyDelta(text, s)) << text;
        EXPECT_EQ(WholeText(s), WholeText(Base())) << text;
    }
    StateDto s = Base();
    ASSERT_TRUE(ApplyDelta(R"({"t":"delta","tick":5,"units":[{"id":3,"hp":4}],"zoneStage":2})", s));
    EXPECT_EQ(s.Tick, 5);
    EXPECT_EQ(s.Units[1].Hp, 4);
    EXPECT_EQ(s.ZoneStage, 2);
}

TEST(StateDelta, TheEncoderSendsWholeFirstAfterResetAndWhenNotShorter) {
    StateDeltaEncoder enc;
    StateDto a = Base();
    std::string text = WholeText(a);
    EXPECT_FALSE(enc.Encode(a, text));
    EXPECT_EQ(text, WholeText(a));

    StateDto b = Base();
    b.Tick = 5;
    b.Units[0].X = 2;
    text = WholeText(b);
    ASSERT_TRUE(enc.Encode(b, text));
    EXPECT_TRUE(IsDeltaText(text));
    EXPECT_LT(text.size(), WholeText(b).size());

    // From a crowd to nobody: naming every unit gone says more than the whole state.
    StateDto crowd = b;
    for (int32_t id = 100; id < 400; ++id) crowd.Units.push_back(Unit(id, id % 40, id / 40));
    text = WholeText(crowd);
    EXPECT_TRUE(enc.Encode(crowd, text));
    StateDto c = Base();
    c.Tick = 6;
    c.Units.clear();
    text = WholeText(c);
    EXPECT_FALSE(enc.Encode(c, text));
    EXPECT_EQ(text, WholeText(c));

    enc.Reset();
    text = WholeText(c);
    EXPECT_FALSE(enc.Encode(c, text));
    EXPECT_EQ(text, WholeText(c));
    EXPECT_TRUE(enc.HasLast());
}

TEST(StateDelta, TheRequestKeyIsOptionalAndLenient) {
    NetMsg create;
    create.T = MsgType::Create;
    create.Name = "Ann";
    EXPECT_EQ(Serialize(create), R"({"t":"create","name":"Ann","kit":0})");
    create.Delta = DeltaFormat;
    EXPECT_EQ(Serialize(create), R"({"t":"create","name":"Ann","kit":0,"delta":"v1"})");
    const auto back = Parse(Serialize(create));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Delta, DeltaFormat);
    // A value of another kind costs only the request, not the message.
    for (const char* text : {R"({"t":"join","code":"AB","name":"Bo","delta":true})",
                             R"({"t":"join","code":"AB","name":"Bo","delta":{"v":1}})",
                             R"({"t":"join","code":"AB","name":"Bo","delta":2})"}) {
        const auto m = Parse(text);
        ASSERT_TRUE(m) << text;
        EXPECT_EQ(m->Code, "AB");
        EXPECT_EQ(m->Delta, "");
    }
}

// Real matches: every hero's states, tick by tick from the start to the end, as the server builds
// them (the log from each one's own cursor on; spectators once dead), each after the first as a delta.
TEST(StateDelta, RealMatchesSeenByEveryHero) {
    int64_t states = 0, deltas = 0, deltaBytes = 0, wholeBytes = 0;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        MatchConfig config;
        config.Seed = seed;
        const auto heroes =
            WorldFactory::SoloHeroes(static_cast<StarterKit>(seed % 3), 3 + static_cast<int32_t>(seed % 5));
        auto world = WorldFactory::Create(config, heroes);
        BotBrain brain(WorldFactory::BotBrainSeed(seed));
        std::vector<int32_t> ids, cursors;
        for (const auto& h : world->Heroes()) ids.push_back(h.Id);
        cursors.assign(ids.size(), 0);
        std::vector<StateDto> held(ids.size());
        std::vector<StateDeltaEncoder> encoders(ids.size());
        CommandMap commands;
        for (;;) {
            for (size_t i = 0; i < ids.size(); ++i) {
                const auto* me = world->Get(ids[i]);
                ASSERT_TRUE(me);
                StateDto s;
                NetView::BuildState(*world, *me, 3000, cursors[i], s);
                cursors[i] = static_cast<int32_t>(world->Log.size());
                const std::string whole = WholeText(s);
                std::string text = whole;
                ++states;
                wholeBytes += static_cast<int64_t>(whole.size());
                if (encoders[i].Encode(s, text)) {
                    ++deltas;
                    deltaBytes += static_cast<int64_t>(text.size());
                    ASSERT_TRUE(ApplyDelta(text, held[i])) << text;
                    ASSERT_EQ(WholeText(held[i]), whole) << "seed " << seed << " hero " << i << " tick " << s.Tick;
                } else {
                    ASSERT_EQ(text, whole);
                    held[i] = ReadWhole(text);
                }
            }
            if (world->IsOver) break;
            commands.clear();
            for (const auto& hero : world->Heroes())
                if (hero.Alive) commands[hero.Id] = brain.Decide(*world, hero);
            Simulation::Step(*world, commands);
        }
    }
    EXPECT_GT(deltas, states * 9 / 10);
    // Far fewer bytes than whole states, or the point is lost.
    EXPECT_LT(deltaBytes * 3, wholeBytes);
    std::printf("%lld states, %lld deltas; %.0f bytes a whole state, %.0f a delta\n", static_cast<long long>(states),
                static_cast<long long>(deltas), static_cast<double>(wholeBytes) / static_cast<double>(states),
                static_cast<double>(deltaBytes) / static_cast<double>(std::max<int64_t>(deltas, 1)));
}

} // namespace
