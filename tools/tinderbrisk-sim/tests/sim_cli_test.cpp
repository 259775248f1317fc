// tinderbrisk-sim's command line: each option with a value it takes and one it refuses, the exact line a
// refusal prints (CheckCli.cmake runs the program for the exit statuses), and the manual page naming
// every option of the table.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/tinderbrisk-sim/Cli.h"

using namespace Tinderbrisk;
using namespace Tinderbrisk::Tools;

namespace {

using Args = std::vector<std::string>;

// Uses the upper limits where an option has a range, so that a limit lowered by mistake fails
// here, and checks that each value lands in its own field.
TEST(SimCli, EachOptionTakesAGoodValue) {
    // The seed is the largest 64-bit value, which a parser going through a signed type would
    // refuse. "SCOUT" in capitals shows that kit names ignore case.
    const auto match = ParseCli({"match", "--seed", "18446744073709551615", "--bots", "7", "--kit", "SCOUT",
                                 "--max-ticks", "1000000", "--json", "--record", "r.rec"});
    // ASSERT, not EXPECT: the lines below dereference Options, which is empty after a refusal.
    ASSERT_TRUE(match.Options) << match.Error;
    EXPECT_EQ(match.Options->Command, CliCommand::Match);
    EXPECT_EQ(match.Options->Seed, UINT64_MAX);
    EXPECT_EQ(match.Options->Bots, 7);
    EXPECT_EQ(match.Options->Kit, Sim::StarterKit::Scout);
    EXPECT_EQ(match.Options->MaxTicks, std::optional<int32_t>(1000000));
    EXPECT_TRUE(match.Options->Json);
    EXPECT_EQ(match.Options->RecordFile, "r.rec");
    // The number form of the kit: 1 has to mean Ranger.
    EXPECT_EQ(ParseCli({"match", "--seed", "0", "--kit", "1"}).Options->Kit, Sim::StarterKit::Ranger);
    // Walks through the four words of --you. The other heroes are set to hard because normal is
    // the default and would not show that --bot-level had any effect.
    for (const auto& [you, kind] : {std::pair{"easy", YouKind::Easy}, std::pair{"normal", YouKind::Normal},
                                    std::pair{"hard", YouKind::Hard}, std::pair{"idle", YouKind::Idle}}) {
        const auto levels = ParseCli({"arena", "--matches", "1", "--you", you, "--bot-level", "hard"});
        ASSERT_TRUE(levels.Options) << levels.Error;
        EXPECT_EQ(levels.Options->You, kind) << you;
        EXPECT_EQ(levels.Options->BotLevel, Sim::BotLevel::Hard);
    }
    // The same option under match, since its row allows both subcommands.
    EXPECT_EQ(ParseCli({"match", "--seed", "0", "--bot-level", "easy"}).Options->BotLevel, Sim::BotLevel::Easy);

    const auto arena = ParseCli({"arena", "--matches", "100000000", "--threads", "1024", "--bots", "1"});
    ASSERT_TRUE(arena.Options) << arena.Error;
    EXPECT_EQ(arena.Options->Command, CliCommand::Arena);
    EXPECT_EQ(arena.Options->Matches, 100000000);
    EXPECT_EQ(arena.Options->Threads, 1024);
    // No --seed was given above: arena accepts that and keeps the 1 from CliOptions, where match
    // would refuse the line.
    EXPECT_EQ(arena.Options->Seed, 1u) << "arena's default seed";

    // The file comes first, and the switches follow in an order other than the table's.
    const auto replay = ParseCli({"replay", "r.rec", "--verify", "--json"});
    ASSERT_TRUE(replay.Options) << replay.Error;
    EXPECT_EQ(replay.Options->Command, CliCommand::Replay);
    EXPECT_TRUE(replay.Options->Verify && replay.Options->Json);
    EXPECT_EQ(replay.Options->RecordFile, "r.rec");

    // Help and version are looked for in the whole line before the command is read, so neither
    // "frobnicate" nor "--bogus" is reported. With both present help wins, even when --version
    // comes first.
    EXPECT_EQ(ParseCli({"frobnicate", "--help"}).Options->Command, CliCommand::Help);
    EXPECT_EQ(ParseCli({"match", "--bogus", "--version"}).Options->Command, CliCommand::Version);
    EXPECT_EQ(ParseCli({"--version", "-h"}).Options->Command, CliCommand::Help);
}

// Compares whole messages, so changing a row's Error text or a sentence in Cli.cpp means changing
// the row here as well.
TEST(SimCli, ARefusedCommandLineSaysWhyInOneExactLine) {
    struct Bad {
        Args Line;
        const char* Error;
    };
    // Number ranges are tried just outside their limits: 0 and 8 for 1..7, 1025 for 1..1024, and
    // 18446744073709551616, one more than a 64-bit seed can hold. Several rows give a real option
    // to a subcommand that does not take it. The order of checks shows too: "match --seed"
    // complains about the missing value, not about a missing --seed, because the loop fails before
    // the required options are looked at.
    const Bad bad[] = {
        {{}, "no command given"},
        {{""}, "unknown command ''"},
        {{"--seed", "1"}, "unknown command '--seed'"},
        {{"match"}, "match needs --seed"},
        {{"arena", "--seed", "1"}, "arena needs --matches"},
        {{"match", "--seed"}, "option --seed needs a value"},
        {{"match", "--seed", "-1"}, "bad value '-1' for --seed (a whole number 0..18446744073709551615)"},
        {{"match", "--seed", "18446744073709551616"},
         "bad value '18446744073709551616' for --seed (a whole number 0..18446744073709551615)"},
        {{"match", "--seed", "1", "--bots", "0"}, "bad value '0' for --bots (1..7)"},
        {{"match", "--seed", "1", "--bots", "8"}, "bad value '8' for --bots (1..7)"},
        {{"match", "--seed", "1", "--kit", "wizard"}, "bad value 'wizard' for --kit (0..2 or warrior, ranger, scout)"},
        {{"match", "--seed", "1", "--kit", "3"}, "bad value '3' for --kit (0..2 or warrior, ranger, scout)"},
        {{"match", "--seed", "1", "--max-ticks", "0"}, "bad value '0' for --max-ticks (1..1000000)"},
        {{"match", "--seed", "1", "--record", "--json"}, "bad value '--json' for --record (a file name)"},
        {{"match", "--seed", "1", "--record", ""}, "bad value '' for --record (a file name)"},
        {{"match", "--seed", "1", "--record"}, "option --record needs a value"},
        {{"match", "--seed", "1", "--seed", "2"}, "option --seed given twice"},
        {{"match", "--seed", "1", "--json", "--json"}, "option --json given twice"},
        {{"match", "--seed", "1", "--wat"}, "unknown option '--wat' for match"},
        {{"match", "--seed", "1", "--threads", "2"}, "unknown option '--threads' for match"},
        {{"match", "--seed", "1", "--verify"}, "unknown option '--verify' for match"},
        {{"match", "--seed", "1", "--you", "expert"}, "bad value 'expert' for --you (easy, normal, hard or idle)"},
        {{"match", "--seed", "1", "--you", "Hard"}, "bad value 'Hard' for --you (easy, normal, hard or idle)"},
        {{"arena", "--matches", "2", "--bot-level", "idle"}, "bad value 'idle' for --bot-level (easy, normal or hard)"},
        {{"arena", "--matches", "2", "--bot-level", ""}, "bad value '' for --bot-level (easy, normal or hard)"},
        {{"arena", "--matches", "2", "--bot-level"}, "option --bot-level needs a value"},
        {{"replay", "r", "--you", "hard"}, "unknown option '--you' for replay"},
        {{"arena", "--matches", "0"}, "bad value '0' for --matches (1..100000000)"},
        {{"arena", "--matches", "2", "--threads", "1025"}, "bad value '1025' for --threads (1..1024)"},
        {{"arena", "--matches", "2", "--json"}, "unknown option '--json' for arena"},
        {{"arena", "--matches", "2", "--kit", "1"}, "unknown option '--kit' for arena"},
        {{"arena", "--matches", "2", "--record", "r"}, "unknown option '--record' for arena"},
        {{"replay"}, "replay needs a record file"},
        {{"replay", "--json"}, "replay needs a record file"},
        {{"replay", "r", "--wat"}, "unknown option '--wat' for replay"},
        {{"replay", "r", "--seed", "1"}, "unknown option '--seed' for replay"},
        {{"replay", "r", "--verify", "--verify"}, "option --verify given twice"},
    };
    // Both checks are EXPECTs, so one wrong row does not hide the ones after it; the expected
    // message names the row in the output.
    for (const auto& c : bad) {
        const auto r = ParseCli(c.Line);
        EXPECT_FALSE(r.Options.has_value()) << c.Error;
        EXPECT_EQ(r.Error, c.Error);
    }
}

TEST(SimCli, TheTableIsTheHelpAndItsDefaultsAreTheDefaults) {
    const std::string usage = CliUsage();
    EXPECT_EQ(usage.rfind("usage: tinderbrisk-sim match --seed S", 0), 0u);
    // Pins the layout of a help row: two spaces, name and value name, then padding up to column
    // 18. A different width in CliUsage breaks this line.
    EXPECT_NE(usage.find("\n  --seed S        match seed, 0..18446744073709551615 (arena default 1)\n"),
              std::string::npos);
    for (const auto& row : CliOptionTable()) {
        // Rows without help text, --help and --version, appear in the hand-written usage lines and
        // need no row of their own.
        if (row.Help.empty()) continue;
        EXPECT_NE(usage.find("  " + std::string(row.Name)), std::string::npos) << row.Name;
        // The Default text must also stand in the help sentence: for --bots, "5" requires "default
        // 5". --threads leaves Default empty because its value depends on the machine, and is
        // skipped.
        if (!row.Default.empty()) {
            EXPECT_NE(row.Help.find("default " + std::string(row.Default)), std::string::npos) << row.Name;
        }
    }
    // Typing the table's defaults must give the same options as leaving them out. This ties the
    // Default texts of --bots and --kit to the initial values in CliOptions, which are written
    // separately.
    const auto given = ParseCli({"match", "--seed", "1", "--bots", "5", "--kit", "0"});
    const auto none = ParseCli({"match", "--seed", "1"});
    ASSERT_TRUE(given.Options && none.Options);
    EXPECT_EQ(given.Options->Bots, none.Options->Bots);
    EXPECT_EQ(given.Options->Kit, none.Options->Kit);
}

TEST(SimCli, TheManualPageNamesEveryOption) {
    // The path starts from the source directory set by the build, so the test does not depend on
    // where it is run.
    std::ifstream in(std::string(TB_SOURCE_DIR) + "/packaging/man/tinderbrisk-sim.6.in");
    const std::string page{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened reads as an empty string. This stops the test there, instead of
    // letting the check below report options missing from a page that was never read.
    ASSERT_GT(page.size(), 1000u);
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // entries that were found missing.
    EXPECT_EQ(Cli::MissingFrom(CliOptionTable(), page), std::vector<std::string>{});
}

} // namespace
