// The load tool's command line: every option with a value it takes and one it refuses, the exact line a
// refusal prints, and the docs that must name every option.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tools/tinderbrisk-loadtest/Options.h"

using namespace Tinderbrisk;
using namespace Tinderbrisk::LoadTest;

namespace {

using Args = std::vector<std::string>;

// Parses a line that should be accepted. A refusal is recorded as a failure but does not stop the
// test: the caller gets default Options and its own checks go on. The failure message reads
// args[0], so the list must not be empty.
Options Parsed(Args args) {
    const auto r = ParseArgs(args);
    EXPECT_EQ(r.Error, "") << args[0];
    return r.Parsed.value_or(Options{});
}

// Many of these values sit on the edge of an option's range, and the refusing test below takes the
// next value beyond it: 256 and 257 for --server-threads, 0.5 and 0.4 for --duration. Moving a
// limit means changing both rows.
TEST(LoadtestOptions, EachOptionTakesAGoodValue) {
    struct Good {
        // Only what follows "--server s"; the loop below puts that pair in front.
        Args Extra;
        // Tells from the parsed options whether the value arrived in its field.
        std::function<bool(const Options&)> Took;
    };
    const std::vector<Good> good = {
        {{"--pid", "1073741824"}, [](const Options& o) { return o.Pid == 1 << 30; }},
        {{"--server-threads", "256"}, [](const Options& o) { return o.ServerThreads == 256; }},
        {{"--rooms", "5000"}, [](const Options& o) { return o.Rooms == 5000; }},
        {{"--players", "8"}, [](const Options& o) { return o.Players == 8; }},
        {{"--bots", "0"}, [](const Options& o) { return o.Bots == 0; }},
        {{"--clock", "2"}, [](const Options& o) { return o.Clock == 2; }},
        {{"--bot-level", "hard"}, [](const Options& o) { return o.BotLevel == "hard"; }},
        {{"--bot-level", "normal"}, [](const Options& o) { return o.BotLevel.empty(); }},
        {{"--client-threads", "64"}, [](const Options& o) { return o.ClientThreads == 64; }},
        {{"--warmup", "0"}, [](const Options& o) { return o.Warmup == 0; }},
        {{"--duration", "0.5"}, [](const Options& o) { return o.Duration == 0.5; }},
        {{"--ramp-timeout", "600"}, [](const Options& o) { return o.RampTimeout == 600; }},
        {{"--resume-timeout", "1"}, [](const Options& o) { return o.ResumeTimeout == 1; }},
        {{"--pace", "human"}, [](const Options& o) { return o.Pacing == Pace::Human; }},
        {{"--plan-scale", "0.01"}, [](const Options& o) { return o.PlanScale == 0.01; }},
        {{"--server-arg", "--threads", "--server-arg", "1"},
         [](const Options& o) {
             // Each --server-arg takes the next argument as it stands, dashes included, and
             // repeated ones add up in the order given.
             return o.ServerArgs == Args{"--threads", "1"};
         }},
        {{"--source-addresses", "254"}, [](const Options& o) { return o.SourceAddresses == 254; }},
        {{"--seed", "1073741824"}, [](const Options& o) { return o.Seed == 1u << 30; }},
        {{"--seed", "-0"}, [](const Options& o) { return o.Seed == 0; }},
        {{"--json-out", "f.json"}, [](const Options& o) { return o.JsonOut == "f.json"; }},
        {{"--outage-log", "o.log"}, [](const Options& o) { return o.OutageLog == "o.log"; }},
        {{"--join-via", "127.0.0.2:7431"},
         [](const Options& o) { return o.JoinHost == "127.0.0.2" && o.JoinPort == 7431; }},
        {{"--join-via", "::1:7431"}, [](const Options& o) { return o.JoinHost == "::1" && o.JoinPort == 7431; }},
        {{"--metrics-from", "127.0.0.1:1", "--metrics-from", "[::1]:65535"},
         [](const Options& o) {
             // The brackets around an IPv6 address are taken off, and the ports 1 and 65535 are
             // both ends of what is accepted.
             return o.MetricsFrom == std::vector<std::pair<std::string, uint16_t>>{{"127.0.0.1", 1}, {"::1", 65535}};
         }},
        {{"--deflate", "--check", "--rejoin"},
         [](const Options& o) { return o.Deflate && o.Check && o.Rejoin && !o.Delta; }},
        {{"--delta"}, [](const Options& o) { return o.Delta && !o.Deflate; }},
        {{"--store", "file"}, [](const Options& o) { return o.DataFile && o.RestartSignal == 0; }},
        {{"--restart", "kill", "--store", "none"},
         [](const Options& o) { return o.RestartSignal == SIGKILL && o.DataFile && o.Rejoin; }},
        {{"--restart", "term"}, [](const Options& o) { return o.RestartSignal == SIGTERM; }},
    };
    // Starts with the options that have no row in the list, so that the coverage check further
    // down does not ask for them.
    std::set<std::string> tried = {"--server", "--connect", "--poll", "--merge"}; // the cases below
    for (const auto& c : good) {
        // A line with neither --server nor --connect is refused, so each row needs this pair to
        // get as far as its own option.
        Args args = {"--server", "s"};
        args.insert(args.end(), c.Extra.begin(), c.Extra.end());
        EXPECT_TRUE(c.Took(Parsed(args))) << c.Extra[0];
        // Collects every dashed argument, not just the first, because one row can cover several
        // options, as "--deflate --check --rejoin" does. The value "--threads" gets in too, which
        // fails nothing: the check below looks up table names in this set and not the other way
        // round.
        for (const auto& a : c.Extra)
            if (a.rfind("--", 0) == 0) tried.insert(a);
    }
    // An option added to the table gets a case here too.
    for (const auto& row : OptionTable()) {
        // Rows with nothing in Set are passed over; for the others, a missing case is a failure
        // that names the option.
        if (row.Set) { EXPECT_TRUE(tried.count(std::string(row.Name))) << row.Name << " has no good value above"; }
    }
    // One client thread keeps --poll within its limit of one spinning thread per usable CPU, so
    // this line parses on a small machine too.
    const Options connect = Parsed({"--connect", "[::1]:7420", "--poll", "--client-threads", "1"});
    EXPECT_EQ(connect.ConnectHost, "::1");
    EXPECT_EQ(connect.ConnectPort, 7420);
    EXPECT_TRUE(connect.Poll);
    // --merge takes names up to the next dashed argument, and a second --merge adds to the first.
    // The --check in between ends the first list without becoming a file, and no --server is
    // needed.
    EXPECT_EQ(Parsed({"--merge", "a", "b", "--check", "--merge", "c"}).Merge, (Args{"a", "b", "c"}));
}

// Compares the whole message, so a change of wording in the parser has to be made here as well.
TEST(LoadtestOptions, ARefusedCommandLineSaysWhyInOneExactLine) {
    struct Bad {
        // The complete command line, with nothing put in front. Most rows with a bad value
        // therefore lack --server too, yet expect the complaint about the value: values are
        // checked while reading, and the rule of exactly one of --server and --connect comes
        // after.
        Args Line;
        const char* Error;
    };
    // Arguments are read from left to right and the first fault is the one reported, which is why
    // the last two rows get an error although --help follows. The address rows show that a host
    // must be a numeric address: "localhost:7420" is refused just like a missing host or a port of
    // 0 or 65536.
    const Bad bad[] = {
        {{}, "give exactly one of --server and --connect"},
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"positional"}, "unknown option 'positional'"},
        {{"--bogus", "x"}, "unknown option '--bogus'"},
        {{"--server"}, "option --server needs a value"},
        {{"--pace"}, "option --pace needs a value"},
        {{"--store"}, "option --store needs a value"},
        {{"--server", "s", "--connect", "127.0.0.1:1"}, "give exactly one of --server and --connect"},
        {{"--connect", "h"}, "bad value for --connect: 'h'"},
        {{"--connect", "h:0"}, "bad value for --connect: 'h:0'"},
        {{"--connect", "h:65536"}, "bad value for --connect: 'h:65536'"},
        {{"--connect", ":7420"}, "bad value for --connect: ':7420'"},
        {{"--connect", "localhost:7420"}, "bad value for --connect: 'localhost:7420'"},
        {{"--connect", "[::1]"}, "bad value for --connect: '[::1]'"},
        {{"--connect", "[]:7420"}, "bad value for --connect: '[]:7420'"},
        {{"--connect", "[::1]:7420", "--source-addresses", "2"},
         "--source-addresses spreads over IPv4 loopback addresses: connect to an IPv4 address"},
        {{"--pid", "0"}, "bad value for --pid: '0'"},
        {{"--server-threads", "257"}, "bad value for --server-threads: '257'"},
        {{"--rooms", "5001"}, "bad value for --rooms: '5001'"},
        {{"--players", "0"}, "bad value for --players: '0'"},
        {{"--bots", "8"}, "bad value for --bots: '8'"},
        {{"--clock", "-1"}, "bad value for --clock: '-1'"},
        {{"--bot-level", "expert"}, "bad value for --bot-level: 'expert'"},
        {{"--client-threads", "65"}, "bad value for --client-threads: '65'"},
        {{"--warmup", "601"}, "bad value for --warmup: '601'"},
        {{"--duration", "0.4"}, "bad value for --duration: '0.4'"},
        {{"--ramp-timeout", "x"}, "bad value for --ramp-timeout: 'x'"},
        {{"--resume-timeout", "0"}, "bad value for --resume-timeout: '0'"},
        {{"--pace", "slow"}, "bad value for --pace: 'slow'"},
        {{"--plan-scale", "0.001"}, "bad value for --plan-scale: '0.001'"},
        {{"--source-addresses", "255"}, "bad value for --source-addresses: '255'"},
        {{"--seed", "1073741825"}, "bad value for --seed: '1073741825'"},
        {{"--json-out", ""}, "bad value for --json-out: ''"},
        {{"--outage-log", ""}, "bad value for --outage-log: ''"},
        {{"--join-via", "127.0.0.1:0"}, "bad value for --join-via: '127.0.0.1:0'"},
        {{"--join-via", "node2:7431"}, "bad value for --join-via: 'node2:7431'"},
        {{"--metrics-from", "h"}, "bad value for --metrics-from: 'h'"},
        {{"--metrics-from", ":9000"}, "bad value for --metrics-from: ':9000'"},
        {{"--store", "mem"}, "bad value for --store: 'mem'"},
        {{"--restart", "hup"}, "bad value for --restart: 'hup'"},
        {{"--store", "file", "--connect", "127.0.0.1:1"},
         "--store and --restart are for a server the tool starts (--server)"},
        {{"--restart", "kill", "--connect", "127.0.0.1:1"},
         "--store and --restart are for a server the tool starts (--server)"},
        {{"--merge"}, "--merge needs at least one file"},
        {{"--merge", "--check"}, "--merge needs at least one file"},
        {{"--merge", "a", "--server", "s"}, "--merge reads files only: no --server or --connect with it"},
        {{"--rooms", "0", "--help"}, "bad value for --rooms: '0'"},
        {{"--bogus", "--help"}, "unknown option '--bogus'"},
    };
    // Failures are labelled with the expected message, since the first row has an empty line and
    // so no argument to name it by.
    for (const auto& c : bad) {
        const auto r = ParseArgs(c.Line);
        // A refusal must leave all three other outcomes unset, so that a caller cannot take it for
        // options to run with or for a request for help or the version.
        EXPECT_FALSE(r.Parsed.has_value() || r.Help || r.Version) << c.Error;
        EXPECT_EQ(r.Error, c.Error);
    }
    // More spinning player threads than CPUs: the count depends on the machine, the wording does not.
    const auto spin = ParseArgs({"--connect", "127.0.0.1:1", "--poll", "--client-threads", "64"});
    // The value 64 is within the range of --client-threads, so it is the rule for --poll that has
    // to answer. With 8 usable CPUs the line ends in "give at most 8 --client-threads (8 CPUs this
    // process may use)".
    EXPECT_EQ(spin.Error, "--poll spins each player thread on a CPU of its own: give at most " +
                              std::to_string(UsableCpus()) + " --client-threads (" + std::to_string(UsableCpus()) +
                              " CPUs this process may use)");
}

// Reading stops at --help or --version, so the faulty arguments behind them are never looked at.
// The reverse order, fault first, is in the list of refusals above.
TEST(LoadtestOptions, HelpAndVersionAnswerAtOnce) {
    EXPECT_TRUE(ParseArgs({"--help", "--bogus"}).Help);
    EXPECT_TRUE(ParseArgs({"--version", "--rooms", "0"}).Version);
    EXPECT_EQ(Parsed({"--server", "--help"}).ServerBinary, "--help") << "a value that looks like an option is a value";
    const std::string usage = UsageText();
    // Searching backwards from position 0 can match only at the very start, so this says that the
    // text begins with the usage line.
    EXPECT_EQ(usage.rfind("usage: tinderbrisk-loadtest (--server PATH", 0), 0u);
    // A label this long leaves no room beside it, so its description starts on an indented line of
    // its own.
    EXPECT_NE(usage.find("\n  --metrics-from HOST:PORT\n                         a cluster"), std::string::npos);
    // The line break and two spaces match only an entry of its own; a mention of --pid inside
    // other help text does not count.
    EXPECT_EQ(usage.find("\n  --pid"), std::string::npos) << "told of in --connect's help";
}

// Gives every default from the table as an explicit argument and expects the same options as when
// none is given. This ties the text in the table to the values the options start with.
TEST(LoadtestOptions, EachDefaultInTheTableIsTheDefault) {
    Args explicitDefaults = {"--server", "s"};
    for (const auto& row : OptionTable())
        if (!row.Default.empty())
            explicitDefaults.insert(explicitDefaults.end(), {std::string(row.Name), std::string(row.Default)});
    // Two arguments for "--server s" and two for each default make at least 30. Without this
    // floor, a table that had lost its defaults would compare two identical lines and pass.
    ASSERT_GE(explicitDefaults.size(), 2u + 2 * 14);
    const Options a = Parsed(explicitDefaults), b = Parsed({"--server", "s"});
    // Both lists must name the same fields in the same order. A new option with a default is
    // compared only once its field is added to both.
    EXPECT_EQ(std::tie(a.ServerThreads, a.Rooms, a.Players, a.Bots, a.Clock, a.ClientThreads, a.Warmup, a.Duration,
                       a.RampTimeout, a.ResumeTimeout, a.SourceAddresses, a.Seed, a.Pacing, a.DataFile),
              std::tie(b.ServerThreads, b.Rooms, b.Players, b.Bots, b.Clock, b.ClientThreads, b.Warmup, b.Duration,
                       b.RampTimeout, b.ResumeTimeout, b.SourceAddresses, b.Seed, b.Pacing, b.DataFile));
}

// A file that cannot be opened gives an empty string and no error, so callers have to check the
// size.
std::string SourceFile(const std::string& path) {
    std::ifstream in(std::string(TB_SOURCE_DIR) + "/" + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(LoadtestOptions, TheManualPageAndTheServerReadmeNameEveryOption) {
    for (const char* doc : {"packaging/man/tinderbrisk-loadtest.1.in", "server/README.md"}) {
        const std::string text = SourceFile(doc);
        // Stops at a missing or nearly empty document, which would otherwise be reported as
        // lacking the options one by one.
        ASSERT_GT(text.size(), 1000u) << doc;
        // Comparing with an empty list, rather than asking whether it is empty, makes a failure
        // print the names that are missing.
        EXPECT_EQ(Cli::MissingFrom(OptionTable(), text), std::vector<std::string>{}) << doc;
    }
}

} // namespace

// The started server takes every player from one address, all at once: each budget that would turn
// some of them away is off (the handshake budget turned a tenth of 1,000 rooms away), and what the
// tool is given for the server comes last, so that it wins.
TEST(LoadtestOptions, TheStartedServerHasEveryBudgetOff) {
    Options o;
    // Repeats one of the budgets on purpose, so that the arguments hold it twice with different
    // values.
    o.ServerArgs = {"--max-handshakes", "7"};
    const auto args = ServerArguments(o);
    for (const char* budget :
         {"--max-connections-per-address", "--max-rooms-per-address", "--max-creates-per-minute", "--max-handshakes"}) {
        // Finds the first occurrence, which for --max-handshakes is the tool's own 0 and not the 7
        // given above.
        const auto at = std::find(args.begin(), args.end(), budget);
        // These two checks must stop the test, because the comparison after them reads the element
        // behind the one found.
        ASSERT_NE(at, args.end()) << budget;
        ASSERT_NE(at + 1, args.end()) << budget;
        EXPECT_EQ(*(at + 1), "0") << budget;
    }
    // Sizes are unsigned, so with fewer than two arguments the index below would wrap round to a
    // huge number.
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], "--max-handshakes");
    EXPECT_EQ(args.back(), "7");
}
