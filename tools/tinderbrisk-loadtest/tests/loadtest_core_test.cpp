/*
 * Tests the load tool's own arithmetic and its quick message scanner without a server or sockets.
 * One deterministic bot match, played on first use and then shared read-only, supplies genuine
 * state messages. The scanner tests feed these texts, and edited or broken copies, to both
 * Sim::Net::Parse and ScanMessage, with the full parser as the reference. The histogram tests pin
 * bucket edges, quantiles, addition and subtraction. The summary tests build runs with figures
 * that are easy to add by hand, then judge, save, reload and merge them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldFactory.h"
#include "tools/tinderbrisk-loadtest/Figures.h"
#include "tools/tinderbrisk-loadtest/StateScan.h"
#include "tools/tinderbrisk-loadtest/Summary.h"

using namespace Tinderbrisk;
using namespace Tinderbrisk::LoadTest;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;
using OrderedJson = nlohmann::ordered_json;

namespace {

// States as the server writes them, from one real match of eight bot-driven heroes: the first
// state, the first of a living hero that sees other units, one for a hero that has died, and the last.
struct RealStates {
    // Seeing and Dead stay empty if the match never produces such a moment, so a test that relies
    // on them has to assert that they were filled. First and Last are set whatever happens in the
    // match.
    std::string First, Seeing, Dead, Last;
};

// Builds the view of one hero and wraps it in a State message, so the text passes through the same
// serializer that the parser is paired with. planMs comes out unchanged in the message, which lets
// callers mark a sample with a value they can recognise later.
std::string StateText(const Sim::World& w, const Sim::Unit& me, int32_t planMs) {
    NetMsg msg;
    msg.T = MsgType::State;
    msg.State = Sim::Net::NetView::BuildState(w, me, planMs, 0);
    return Sim::Net::Serialize(msg);
}

// The match runs inside the initializer of a function-local static: the first caller pays for it
// and later callers get the same texts. Both seeds are fixed, so the samples do not depend on
// which test runs first. Callers get a const reference and must copy a text before changing it.
const RealStates& Real() {
    static const RealStates states = [] {
        RealStates s;
        std::vector<Sim::HeroSpec> heroes;
        // The kit index wraps at three, so the eight heroes get kits 0, 1, 2, 0, 1, 2, 0, 1.
        for (int i = 0; i < 8; ++i)
            heroes.push_back({"H" + std::to_string(i), static_cast<Sim::StarterKit>(i % 3), {}});
        Sim::MatchConfig config;
        config.Seed = 7;
        auto w = Sim::WorldFactory::Create(config, heroes);
        Sim::BotBrain brain(99);
        // Taken before the first step, which is why a test can expect tick 0. The plan times 4000,
        // 3000, 3500 and 0 differ per sample, so a mixed-up sample shows in PlanMs.
        s.First = StateText(*w, *w->Units[0], 4000);
        // The cap keeps a match that never ends from hanging the tests. If it were reached, Last
        // would come from an unfinished match, and the check that the last state is over would
        // fail.
        for (int t = 0; t < 5000 && !w->IsOver; ++t) {
            Sim::CommandMap commands;
            // Only living heroes decide; a dead one has no entry in the command map for this step.
            for (Sim::Unit& hero : w->Heroes())
                if (hero.Alive) commands[hero.Id] = brain.Decide(*w, hero);
            Sim::Simulation::Step(*w, commands);
            // The emptiness check comes first, so states stop being serialized here once a sample
            // is found. It sits inside the loop because an earlier hero of the same step may
            // already have filled it.
            for (const Sim::Unit& hero : w->Heroes())
                if (s.Seeing.empty() && hero.Alive) {
                    std::string text = StateText(*w, hero, 3000);
                    // The opening brace after the bracket is what proves that the hero sees
                    // somebody: an empty list is written as "units":[] and does not match.
                    if (text.find("\"units\":[{") != std::string::npos) s.Seeing = std::move(text);
                }
            // Looked for after the step, so this is the first dead hero, in hero order, of the
            // first step that leaves one dead.
            if (s.Dead.empty())
                for (const Sim::Unit& hero : w->Heroes())
                    if (!hero.Alive) {
                        s.Dead = StateText(*w, hero, 3500);
                        break;
                    }
        }
        // Always the view of the first unit, alive or not; the test of this sample relies on the
        // match being over, not on that hero's fate.
        s.Last = StateText(*w, *w->Units[0], 0);
        return s;
    }();
    return states;
}

// The same document with the keys of every object in reverse order.
OrderedJson Reversed(const OrderedJson& j) {
    // Arrays keep their element order, since order carries meaning there; only the objects inside
    // them are turned round.
    if (j.is_array()) {
        OrderedJson out = OrderedJson::array();
        for (const auto& e : j) out.push_back(Reversed(e));
        return out;
    }
    if (!j.is_object()) return j;
    // ordered_json writes keys in insertion order, so collecting the members and inserting them
    // from the back reverses the text. {"t":..,"state":..} becomes {"state":..,"t":..}, which
    // makes a scanner meet the state before it knows the message type. A plain nlohmann::json
    // would sort the keys and undo this.
    std::vector<std::pair<std::string, OrderedJson>> items;
    for (auto it = j.begin(); it != j.end(); ++it) items.emplace_back(it.key(), Reversed(it.value()));
    OrderedJson out = OrderedJson::object();
    for (auto it = items.rbegin(); it != items.rend(); ++it) out[it->first] = it->second;
    return out;
}

// Parses into the ordered type so that untouched keys keep their places and new keys land at the
// end. The edit is a plain function pointer, so the lambdas passed in cannot capture anything.
std::string Edit(const std::string& text, void (*edit)(OrderedJson&)) {
    OrderedJson j = OrderedJson::parse(text);
    edit(j);
    return j.dump();
}

} // namespace

// Expected values are not written out here: each text goes through the full parser, and the
// scanner must report the same four facts. A difference means the two disagree about one message,
// not that the match played out differently.
TEST(StateScan, RealStatesMatchTheFullParserWhateverTheKeyOrderAndLayout) {
    const RealStates& r = Real();
    ASSERT_FALSE(r.Dead.empty());
    ASSERT_FALSE(r.Seeing.empty()); // its units carry keys of their own, "alive" among them
    struct Case {
        const char* Name;
        std::string Text;
    };
    // The layouts cover what a scanner that reads only a few keys could get wrong: key order,
    // whitespace, escapes, absent keys, repeated keys, and the same names at other depths or
    // inside strings.
    const std::vector<Case> cases = {
        {"first state", r.First},
        {"a hero that sees others", r.Seeing},
        {"a hero that sees others, keys reversed", Reversed(OrderedJson::parse(r.Seeing)).dump()},
        {"dead hero", r.Dead},
        {"last state", r.Last},
        {"keys reversed", Reversed(OrderedJson::parse(r.First)).dump()},
        {"dead hero, keys reversed", Reversed(OrderedJson::parse(r.Dead)).dump()},
        {"last state, keys reversed", Reversed(OrderedJson::parse(r.Last)).dump()},
        {"indented", OrderedJson::parse(r.Dead).dump(2)},
        {"escaped key",
         [&] {
             std::string t = r.Dead;
             const size_t at = t.find("\"tick\":");
             t.replace(at, 6, "\"ti\\u0063k\"");
             return t;
         }()},
        {"missing facts take the defaults", Edit(r.Dead,
                                                 [](OrderedJson& j) {
                                                     // Starting from the dead hero's state makes this
                                                     // telling: its tick and plan time are not zero and
                                                     // its alive flag is false, so the erased facts held
                                                     // real values before.
                                                     j["state"].erase("tick");
                                                     j["state"].erase("planMs");
                                                     j["state"].erase("over");
                                                     j["state"]["me"].erase("alive");
                                                 })},
        {"look-alike keys inside strings", Edit(r.First,
                                                [](OrderedJson& j) {
                                                    // dump() escapes the inner quotes, so the whole
                                                    // fragment is one string value. A scanner that lost
                                                    // track of escaped quotes would end the string early
                                                    // and take tick 99 from it.
                                                    j["state"]["winner"] = R"(","tick":99,"over":true,"alive":false)";
                                                    j["state"]["log"] = {R"({"me":{"alive":false}})"};
                                                })},
        {"own hero dead, living units written before it",
         Reversed(OrderedJson::parse(Edit(r.Seeing, [](OrderedJson& j) { j["state"]["me"]["alive"] = false; })))
             .dump()},
        {"look-alike keys nested deeper, written first",
         Reversed(OrderedJson::parse(Edit(r.Seeing,
                                          [](OrderedJson& j) {
                                              // Added last, so the reversal writes these ahead of
                                              // the real tick, over and me. Only the depth at
                                              // which a key stands tells them from the real ones.
                                              j["state"]["extra"] = {{"tick", 12345}, {"over", true}, {"alive", false}};
                                              // The same trap one level up: a nested "t" of lobby
                                              // and a nested state come before the real ones, and
                                              // must neither change the message type nor supply
                                              // the tick.
                                              j["extra"] = {{"t", "lobby"}, {"state", {{"tick", 1}}}};
                                          })))
             .dump()},
        {"the state given twice: the last counts",
         [&] {
             // Drops the closing brace of the dead hero's message and appends the first state
             // under a second "state" key. The result must carry the first state's facts, such as
             // plan time 4000 instead of 3500 and a living hero.
             const std::string first = OrderedJson::parse(r.First)["state"].dump();
             return r.Dead.substr(0, r.Dead.size() - 1) + ",\"state\":" + first + "}";
         }()},
    };
    // The parse is asserted before it is used, because the comparisons below read through the
    // optional. The trace names the case, as the loop shares its assertion lines between all of
    // them.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const auto full = Sim::Net::Parse(c.Text);
        ASSERT_TRUE(full.has_value());
        StateFacts f;
        ASSERT_EQ(ScanMessage(c.Text, f), ScanResult::State);
        EXPECT_EQ(f.Tick, full->State.Tick);
        EXPECT_EQ(f.PlanMs, full->State.PlanMs);
        EXPECT_EQ(f.Over, full->State.Over);
        EXPECT_EQ(f.Alive, full->State.Me.Alive);
    }
}

// Complements the comparison with the full parser: if both readers shared a mistake they would
// still agree, so here the facts are checked against what the match is known to have produced. The
// plan times 4000 and 3500 are those passed in when the samples were made.
TEST(StateScan, TheRealStatesCarryTheFactsThePlayersActOn) {
    const RealStates& r = Real();
    StateFacts first, dead, last;
    ASSERT_EQ(ScanMessage(r.First, first), ScanResult::State);
    ASSERT_EQ(ScanMessage(r.Dead, dead), ScanResult::State);
    ASSERT_EQ(ScanMessage(r.Last, last), ScanResult::State);
    EXPECT_EQ(first.Tick, 0);
    EXPECT_EQ(first.PlanMs, 4000);
    EXPECT_TRUE(first.Alive);
    EXPECT_FALSE(first.Over);
    EXPECT_GT(dead.Tick, 0);
    EXPECT_EQ(dead.PlanMs, 3500);
    EXPECT_FALSE(dead.Alive);
    EXPECT_TRUE(last.Over);
    // Greater than the tick minus one means at or after it: the step that brings the first death
    // may also be the one that ends the match, and then both samples carry the same tick.
    EXPECT_GT(last.Tick, dead.Tick - 1);
}

TEST(StateScan, OtherMessagesAreLeftToTheFullParser) {
    NetMsg lobby;
    lobby.T = MsgType::Lobby;
    lobby.Lobby.Code = "ABCD";
    lobby.Lobby.Players = {{"Ann", 1, true, true}};
    NetMsg error;
    error.T = MsgType::Error;
    error.Error = "No room with code ABCD.";
    NetMsg start;
    start.T = MsgType::Start;
    start.Start.Width = 2;
    start.Start.Height = 1;
    start.Start.Terrain = "01";
    // These are all valid messages, so the answer has to be Other and not Unreadable. In the last
    // text the state comes before the type, so a tick of 3 has been passed by the time the scanner
    // learns that this is a lobby message.
    const std::vector<std::string> texts = {Sim::Net::Serialize(lobby), Sim::Net::Serialize(error),
                                            Sim::Net::Serialize(start), R"({})",
                                            // a state's fields under another type do not make it a state
                                            R"({"state":{"tick":3},"t":"lobby"})"};
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(Sim::Net::Parse(text).has_value());
        StateFacts f;
        // A marker that none of the texts contains, so a scanner that wrote its facts too early,
        // or reset them, would be noticed.
        f.Tick = 77;
        EXPECT_EQ(ScanMessage(text, f), ScanResult::Other);
        EXPECT_EQ(f.Tick, 77); // untouched
    }
}

TEST(StateScan, BrokenTextsAreUnreadableAsForTheFullParser) {
    const std::string& dead = Real().Dead;
    // Swaps the number between the colon and the next comma; 7 is the length of "tick": with its
    // quotes and colon. It depends on tick not being the last key of its object, or the cut would
    // run on into later text.
    auto withTick = [&](const std::string& value) {
        std::string t = dead;
        const size_t at = t.find("\"tick\":") + 7;
        const size_t end = t.find(',', at);
        return t.replace(at, end - at, value);
    };
    // The root object and the state are levels one and two, so the loops add depth - 2 arrays:
    // nested(4) gives "deep":[[]]. The depth must be at least 3, otherwise "deep" has no value and
    // the text is broken for another reason.
    auto nested = [](int depth) {
        std::string t = R"({"t":"state","state":{"deep":)";
        for (int i = 2; i < depth; ++i) t += "[";
        for (int i = 2; i < depth; ++i) t += "]";
        return t + "}}";
    };
    struct Case {
        const char* Name;
        std::string Text;
    };
    // Covers truncation, wrong types, numbers that are no plain 32-bit integer, bad strings and
    // bad structure. The last two go just past the shared limits: one level too deep, and a filler
    // string that alone uses up the size limit before its wrapper is counted.
    const std::vector<Case> cases = {
        {"empty", ""},
        {"cut in half", dead.substr(0, dead.size() / 2)},
        {"one byte short", dead.substr(0, dead.size() - 1)},
        {"an array", "[" + dead + "]"},
        {"trailing text", dead + " x"},
        {"tick with a fraction", withTick("1.5")},
        {"tick with an exponent", withTick("1e2")},
        {"tick as a string", withTick("\"3\"")},
        {"tick beyond 32 bits", withTick("4294967296")},
        {"tick null", withTick("null")},
        {"tick with a leading zero", withTick("07")},
        {"over as a number", R"({"t":"state","state":{"over":1}})"},
        {"me not an object", R"({"t":"state","state":{"me":null}})"},
        {"alive as a string", R"({"t":"state","state":{"me":{"alive":"no"}}})"},
        {"type not a string", R"({"t":5,"state":{}})"},
        {"missing colon", R"({"t" "state"})"},
        {"missing comma", R"({"t":"state" "state":{}})"},
        {"bad escape", R"({"t":"st\qte"})"},
        {"short unicode escape", R"({"t":"\u00"})"},
        {"raw control character", std::string("{\"t\":\"a\nb\"}")},
        {"unclosed string", R"({"t":"state)"},
        {"mismatched brackets", R"({"t":"state","state":{"units":[}]}})"},
        {"bare word", R"({"t":"state","state":{"units":[nope]}})"},
        {"too deep", nested(Sim::Net::MaxNesting + 1)},
        {"too large", R"({"t":"state","log":")" + std::string(Sim::Net::MaxMessageBytes, 'a') + "\"}"},
    };
    // Both readers must refuse each text. If only the scanner accepted one, players would act on a
    // message that the full parser rejects.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(Sim::Net::Parse(c.Text).has_value());
        StateFacts f;
        EXPECT_EQ(ScanMessage(c.Text, f), ScanResult::Unreadable);
    }
    // The deepest nesting the full parser takes is taken here too.
    StateFacts f;
    // Together with the case one level deeper above, this fixes the limit exactly: MaxNesting
    // passes and MaxNesting + 1 does not.
    ASSERT_TRUE(Sim::Net::Parse(nested(Sim::Net::MaxNesting)).has_value());
    EXPECT_EQ(ScanMessage(nested(Sim::Net::MaxNesting), f), ScanResult::State);
}

TEST(LatencyHistogram, ValuesFallInTheBucketTheirBoundsName) {
    struct Case {
        double Seconds;
        size_t Bucket;
    };
    // An upper bound belongs to its own bucket, so FirstBound is in 0 and the next double after
    // UpperBound(40) is in 41. With four buckets to an octave, doubling FirstBound moves up four.
    // Zero, negative and NaN inputs go to the first bucket, and huge or infinite ones to the last,
    // so no input can index outside the counts.
    const std::vector<Case> cases = {
        {0, 0},
        {-1, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {LatencyHistogram::FirstBound, 0},
        {LatencyHistogram::FirstBound * 1.0001, 1},
        {LatencyHistogram::FirstBound * 2, 4}, // four to an octave
        {LatencyHistogram::UpperBound(40), 40},
        {std::nextafter(LatencyHistogram::UpperBound(40), 1.0), 41},
        {1e6, LatencyHistogram::Buckets - 1},
        {std::numeric_limits<double>::infinity(), LatencyHistogram::Buckets - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Seconds);
        EXPECT_EQ(LatencyHistogram::BucketOf(c.Seconds), c.Bucket);
    }
    // Bounds must rise strictly, or a value could belong to two buckets. The last comparison is
    // against the infinite bound of the final bucket.
    for (size_t b = 0; b + 1 < LatencyHistogram::Buckets; ++b)
        EXPECT_LT(LatencyHistogram::UpperBound(b), LatencyHistogram::UpperBound(b + 1));
    EXPECT_TRUE(std::isinf(LatencyHistogram::UpperBound(LatencyHistogram::Buckets - 1)));
}

TEST(LatencyHistogram, QuantilesStayInsideTheRightBucketAndMergedHistogramsAddUp) {
    LatencyHistogram fast, slow, both;
    // Of 1000 samples the first 990 in order are fast, so the median (rank 500) lies in the 1 ms
    // bucket and the 99.9th percentile (rank 999) in the 50 ms one.
    for (int i = 0; i < 990; ++i) fast.Add(0.001);
    for (int i = 0; i < 10; ++i) slow.Add(0.050);
    for (int i = 0; i < 990; ++i) both.Add(0.001);
    for (int i = 0; i < 10; ++i) both.Add(0.050);
    // A copy, because fast is needed unchanged below to show that Minus takes back what += added.
    LatencyHistogram merged = fast;
    merged += slow;
    EXPECT_EQ(merged.Counts, both.Counts);
    EXPECT_EQ(merged.Total(), 1000u);
    const size_t b1 = LatencyHistogram::BucketOf(0.001), b50 = LatencyHistogram::BucketOf(0.050);
    const double p50 = merged.Quantile(0.5), p999 = merged.Quantile(0.999);
    // A histogram knows only the bucket of a sample, not its value, so the quantile is held to
    // that bucket's range: above the previous bound and at most its own.
    EXPECT_GT(p50, LatencyHistogram::UpperBound(b1 - 1));
    EXPECT_LE(p50, LatencyHistogram::UpperBound(b1));
    EXPECT_GT(p999, LatencyHistogram::UpperBound(b50 - 1));
    EXPECT_LE(p999, LatencyHistogram::UpperBound(b50));
    EXPECT_EQ(merged.Minus(fast).Counts, slow.Counts);
    EXPECT_EQ(LatencyHistogram{}.Quantile(0.99), 0);
}

namespace {

// A run with round figures. scale stretches the window and what was counted or used in it, while
// the rooms, connections, errors and cores stay fixed. Delivery keeps 100 samples at any scale;
// only their latency changes, from 2 ms at scale 1 to 4 ms at scale 2.
RunSummary SampleRun(double scale) {
    RunSummary s;
    s.Pace = "human";
    s.Rooms = 100;
    s.PlayersPerRoom = 4;
    s.Bots = 4;
    s.RoomsPlaying = 100;
    s.Connected = 400;
    s.WindowSeconds = 10 * scale;
    s.States = 1000 * scale;
    s.PayloadBytes = 4'000'000 * scale;
    s.WireBytes = 4'100'000 * scale;
    s.Commands = 900 * scale;
    s.MatchesEnded = 3 * scale;
    for (int i = 0; i < 100; ++i) s.Delivery.Add(0.002 * scale);
    s.TicksOnReady = 200 * scale;
    s.TicksOnDeadline = 20 * scale;
    s.Unmeasured = 5 * scale;
    s.Errors = 1;
    s.ToolCpuSeconds = 2 * scale;
    s.ToolCores = 2;
    s.BusiestThreadCpuSeconds = 1.5 * scale;
    s.BusiestThreadDemandSeconds = 2 * scale;
    s.ToolIdlePollingSeconds = 0.5 * scale;
    s.ServerTicks = 250 * scale;
    s.ServerBytesOut = 4'000'000 * scale;
    s.ServerTickSeconds.Bounds = {0.001, 0.01, std::numeric_limits<double>::infinity()};
    // The counts are cumulative, so each includes the ones before it and the last, under the
    // infinite bound, equals Count.
    s.ServerTickSeconds.Cumulative = {100 * scale, 240 * scale, 250 * scale};
    s.ServerTickSeconds.Count = 250 * scale;
    s.ServerProcessRead = true;
    s.ServerCpuSeconds = 1 * scale;
    s.ServerWaitingSeconds = 0.2 * scale;
    s.ServerRssBefore = 10e6 * scale;
    s.ServerRssLoaded = 50e6 * scale;
    s.ServerPeakRss = 60e6 * scale;
    s.Healthy = true;
    // Comes last because it judges the window and CPU figures set above. Scale cancels out: 2 s of
    // CPU in 10 s on two cores is a share of 0.1, and the busiest thread's demand is 0.2, so
    // neither flag is set.
    s.JudgeTool();
    return s;
}

} // namespace

TEST(RunSummary, TheToolIsTheLimitAboveFourFifthsOfItsCoresOrOfOneThreadAndStarvedWhenItsThreadWaitedToo) {
    struct Case {
        double Cpu, Cores, Busiest, Demand; // shares of the window
        bool Limited, Starved;
    };
    // The limit is a share of 0.8. 1.7 of 2 cores is 0.85 and limits the tool; 1.5 of 2 is only
    // 0.75, but a thread at 0.9 limits it too. A limited tool is not also called starved, even at
    // a demand of 0.95. Starved needs low CPU use with high demand, as in 0.4 used and 0.9 wanted.
    const std::vector<Case> cases = {
        {1.0, 2, 0.5, 0.5, false, false},  {1.7, 2, 0.85, 0.85, true, false}, {1.5, 2, 0.9, 0.95, true, false},
        {1.5, 2, 0.7, 0.7, false, false},  {3.3, 4, 0.8, 0.8, true, false},   {0.4, 1, 0.4, 0.9, false, true},
        {0.4, 1, 0.4, 0.75, false, false},
    };
    for (const Case& c : cases) {
        RunSummary s;
        // A ten-second window turns the shares into seconds: 1.7 becomes 17 s of the 20 s that two
        // cores offer.
        s.WindowSeconds = 10;
        s.ToolCpuSeconds = c.Cpu * 10;
        s.ToolCores = c.Cores;
        s.BusiestThreadCpuSeconds = c.Busiest * 10;
        s.BusiestThreadDemandSeconds = c.Demand * 10;
        s.JudgeTool();
        EXPECT_EQ(s.ToolLimited, c.Limited) << c.Cpu << " of " << c.Cores << ", busiest " << c.Busiest;
        EXPECT_EQ(s.ToolStarved, c.Starved) << c.Cpu << " of " << c.Cores << ", demand " << c.Demand;
    }
}

TEST(RunSummary, SurvivesItsFileUnchanged) {
    const RunSummary s = SampleRun(1);
    std::string error;
    const auto back = FromJson(ToJson(s), error);
    ASSERT_TRUE(back.has_value()) << error;
    // Comparing the two texts covers what ToJson writes in one go, but a field it leaves out would
    // not show up here.
    EXPECT_EQ(ToJson(*back), ToJson(s));
    EXPECT_EQ(back->Delivery.Counts, s.Delivery.Counts);
    // JSON has no number for infinity, so the last bound needs its own treatment on the way out
    // and back.
    EXPECT_TRUE(std::isinf(back->ServerTickSeconds.Bounds.back()));
    EXPECT_EQ(back->ServerTickSeconds.Count, 250);
    // A file of a tool that could not poll yet: its threads slept, none of their time was idle polling.
    nlohmann::json older = nlohmann::json::parse(ToJson(s));
    // This key may be absent and then reads as 0, unlike "states", whose absence makes the file
    // refused in the next test.
    older.erase("toolIdlePollingSeconds");
    const auto old = FromJson(older.dump(), error);
    ASSERT_TRUE(old.has_value()) << error;
    EXPECT_EQ(old->ToolIdlePollingSeconds, 0);
    EXPECT_EQ(old->ToolCpuSeconds, s.ToolCpuSeconds);
}

TEST(RunSummary, FilesFromAnotherToolOrDamagedAreRefused) {
    const std::string good = ToJson(SampleRun(1));
    // Each call parses the good text afresh and changes one thing, so a refusal can be put down to
    // that change alone.
    auto edited = [&](void (*edit)(nlohmann::json&)) {
        nlohmann::json j = nlohmann::json::parse(good);
        edit(j);
        return j.dump();
    };
    // A histogram with other buckets per octave, or with one count missing, is refused because its
    // counts would be added to the wrong buckets in a merge. The server's histogram likewise needs
    // as many cumulative counts as bounds.
    const std::vector<std::string> bad = {
        "",
        "[]",
        edited([](nlohmann::json& j) { j["format"] = "something else"; }),
        edited([](nlohmann::json& j) { j.erase("states"); }),
        edited([](nlohmann::json& j) { j["states"] = "many"; }),
        edited([](nlohmann::json& j) { j["delivery"]["bucketsPerOctave"] = 8; }),
        edited([](nlohmann::json& j) { j["delivery"]["counts"].erase(0); }),
        edited([](nlohmann::json& j) { j["serverTickSeconds"]["cumulative"].erase(0); }),
    };
    for (const auto& text : bad) {
        std::string error;
        EXPECT_FALSE(FromJson(text, error).has_value()) << text.substr(0, 80);
        EXPECT_FALSE(error.empty());
    }
}

TEST(RunSummary, MergedProcessesAddTheirCountsAndShareTheServersFigures) {
    // Scales 1 and 2 make the rules tell apart: for a figure of 1000 and 2000, a sum gives 3000,
    // an average 1500 and a maximum 2000.
    RunSummary a = SampleRun(1), b = SampleRun(2);
    b.ToolLimited = true;
    b.Healthy = true;
    const RunSummary m = Merge({a, b});
    EXPECT_EQ(m.Processes, 2);
    EXPECT_EQ(m.Pace, "human");
    EXPECT_EQ(m.Rooms, 200);
    EXPECT_EQ(m.Connected, 800);
    EXPECT_EQ(m.States, 3000);
    EXPECT_EQ(m.PayloadBytes, 12'000'000);
    EXPECT_EQ(m.WireBytes, 12'300'000);
    EXPECT_EQ(m.Delivery.Total(), 200u);
    // 2 ms and 4 ms are an octave apart, four buckets, so the samples of the two runs stay
    // separate after the merge.
    EXPECT_EQ(m.Delivery.Counts[LatencyHistogram::BucketOf(0.002)], 100u);
    EXPECT_EQ(m.Delivery.Counts[LatencyHistogram::BucketOf(0.004)], 100u);
    EXPECT_EQ(m.TicksOnDeadline, 60);
    EXPECT_EQ(m.Errors, 2);
    EXPECT_EQ(m.ToolCpuSeconds, 6);
    EXPECT_EQ(m.ToolCores, 4);
    EXPECT_EQ(m.ToolIdlePollingSeconds, 1.5);
    EXPECT_TRUE(m.ToolLimited);
    // The same server seen twice: its figures are averaged, not added.
    EXPECT_DOUBLE_EQ(m.WindowSeconds, 15);
    EXPECT_DOUBLE_EQ(m.ServerTicks, 375);
    EXPECT_DOUBLE_EQ(m.ServerCpuSeconds, 1.5);
    EXPECT_DOUBLE_EQ(m.ServerWaitingSeconds, 0.3);
    // The busiest thread is the largest of any process, 2 s against 4 s, not a sum, since it
    // describes one thread.
    EXPECT_EQ(m.BusiestThreadDemandSeconds, 4);
    EXPECT_DOUBLE_EQ(m.ServerTickSeconds.Count, 375);
    EXPECT_DOUBLE_EQ(m.ServerTickSeconds.Cumulative[0], 150);
    // The lower of 10 and 20 MB: a process that started later may have measured memory already
    // raised by the other's players.
    EXPECT_EQ(m.ServerRssBefore, 10e6);
    EXPECT_EQ(m.ServerRssLoaded, 100e6);
    EXPECT_EQ(m.ServerPeakRss, 120e6);
    EXPECT_TRUE(m.Healthy);
    b.ServerWaitingSeconds = -1; // not read in one process: not known for the whole
    // Averaging -1 with 0.2 would give -0.4, which is neither a time nor the unknown mark. Both
    // orders are tried so that the result does not depend on which file comes first.
    EXPECT_EQ(Merge({a, b}).ServerWaitingSeconds, -1);
    EXPECT_EQ(Merge({b, a}).ServerWaitingSeconds, -1);
    b.Healthy = false;
    EXPECT_FALSE(Merge({a, b}).Healthy);
    b.Pace = "plain";
    EXPECT_EQ(Merge({a, b}).Pace, "mixed");
}
