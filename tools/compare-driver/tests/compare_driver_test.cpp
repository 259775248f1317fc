// The comparison driver's pieces that decide what is compared: what it replaces in a received text, how
// it writes names into JSON, and the scripts it draws.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "tools/compare-driver/Normalise.h"
#include "tools/compare-driver/Scenario.h"

using namespace Tinderbrisk::Compare;

TEST(CompareNormalise, ShapesOnlyTheValuesOfTheKey) {
    struct Case {
        std::string Key, In, Out;
    };
    const Case cases[] = {
        // The code and token of a lobby; a name that holds the same words, escaped, stays as it is.
        {"code", R"({"lobby":{"code":"XK4P","players":[{"name":"\"code\":\"ZZZZ"}]}})",
         R"({"lobby":{"code":"####","players":[{"name":"\"code\":\"ZZZZ"}]}})"},
        {"token", R"({"code":"AB12","token":"9f0e-11"})", R"({"code":"AB12","token":"####-##"})"},
        // Empty stays empty, so a value that appears or goes away still shows.
        {"replay", R"({"state":{"replay":""}})", R"({"state":{"replay":""}})"},
        // Every occurrence; a key that only ends like it is another key.
        {"replay", R"({"replay":"ab","x":{"replay":"abc"},"noreplay":"zz"})",
         R"({"replay":"##","x":{"replay":"###"},"noreplay":"zz"})"},
        // An escape inside the value is kept whole.
        {"code", R"({"code":"A\"B"})", R"({"code":"#\"#"})"},
    };
    for (const Case& c : cases) {
        std::string text = c.In;
        ShapeString(text, c.Key);
        EXPECT_EQ(text, c.Out) << c.In;
    }
}

TEST(CompareNormalise, ReplacesTheFirstNumberOfTheKey) {
    std::string text = R"({"state":{"tick":3,"planMs":1799,"zoneCx":24},"planMs":5})";
    ReplaceNumber(text, "planMs", "\"<left>\"");
    EXPECT_EQ(text, R"({"state":{"tick":3,"planMs":"<left>","zoneCx":24},"planMs":5})");
    std::string none = R"({"tick":3})";
    ReplaceNumber(none, "planMs", "x");
    EXPECT_EQ(none, R"({"tick":3})");
}

TEST(CompareScenario, NamesGoIntoJsonAsTheyAre) {
    const std::string names[] = {"Bo \"Quote\" Lee", "back\\slash\\", "tab\there\nnew\x01", "Zo\xc3\xab\x7f", ""};
    for (const std::string& name : names) {
        const auto parsed = nlohmann::json::parse("{\"n\":" + JsonString(name) + "}", nullptr, false);
        ASSERT_FALSE(parsed.is_discarded()) << JsonString(name);
        EXPECT_EQ(parsed["n"].get<std::string>(), name);
    }
}

TEST(CompareScenario, CommandsAreValidJsonOfTheirTickAndReady) {
    const Scenario s = MakeScenario(5);
    for (int32_t tick = 0; tick < 50; ++tick) {
        const std::string text = CommandText(s, 1, tick, 48, 48);
        EXPECT_EQ(text, CommandText(s, 1, tick, 48, 48));
        const auto j = nlohmann::json::parse(text, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << text;
        EXPECT_EQ(j["t"], "cmd");
        EXPECT_EQ(j["cmd"]["tick"], tick);
        EXPECT_EQ(j["cmd"]["ready"], true);
    }
    EXPECT_NE(CommandText(s, 0, 7, 48, 48), CommandText(s, 1, 7, 48, 48));
}

// The 280 matches of a full run play every seat count, clock and event, and fit in a room.
TEST(CompareScenario, TheFullRunCoversEveryCase) {
    std::set<int32_t> seats, clocks, bots, drops;
    int32_t byName = 0, late = 0, visitors = 0, lone = 0;
    for (int32_t i = 0; i < 280; ++i) {
        const Scenario s = MakeScenario(i);
        EXPECT_EQ(Describe(s), Describe(MakeScenario(i)));
        const auto players = static_cast<int32_t>(s.Players.size());
        EXPECT_LE(players + s.Bots, 8) << Describe(s);
        seats.insert(players);
        clocks.insert(s.Clock);
        bots.insert(s.Bots);
        if (s.DropSeat >= 0) {
            EXPECT_LT(s.DropSeat, players);
            EXPECT_GT(s.RejoinTick, s.DropTick);
            drops.insert(static_cast<int32_t>(s.Drop));
        }
        byName += s.DropSeat >= 0 && s.RejoinByName;
        late += s.LateJoinTick >= 0;
        visitors += s.Visitor;
        lone += players == 1 && s.Bots == 0;
    }
    EXPECT_EQ(seats, (std::set<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(clocks, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(bots, (std::set<int32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(drops, (std::set<int32_t>{0, 1, 2}));
    EXPECT_GT(byName, 0);
    EXPECT_GT(late, 0);
    EXPECT_GT(visitors, 0);
    EXPECT_GT(lone, 0);
}
