/*
 * Turns the argument list into a CliOptions for one subcommand, or into one error text, and builds
 * the usage text. Both directions read the same table: the parser looks each option up there,
 * checks its subcommand bits and lets the row's setter write the value, while the help prints the
 * same rows. Nothing is printed or exited from here; a refusal travels back as a CliParse with
 * empty Options, and the caller decides what to show.
 */
#include "tools/tinderbrisk-sim/Cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>
#include <string>

namespace Tinderbrisk::Tools {

using namespace Sim;

namespace {

using Row = Cli::Option<CliOptions>;
using Cli::Integer;
using Cli::Switch;

// The subcommands an option goes with (Row::Scope).
constexpr unsigned ForMatch = 1, ForArena = 2, ForReplay = 4;

// Tries the number first, then the name in any letter case. "3" fails the range and equals no
// name, so it ends as nullopt. The cast relies on Warrior, Ranger and Scout being 0, 1 and 2 in
// StarterKit.
std::optional<StarterKit> ParseKit(const std::string& text) {
    if (auto n = Cli::ParseInteger<int32_t>(text, 0, 2)) return static_cast<StarterKit>(*n);
    std::string lower = text;
    // The lambda takes unsigned char because std::tolower is undefined for the negative values a
    // plain char can hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "warrior") return StarterKit::Warrior;
    if (lower == "ranger") return StarterKit::Ranger;
    if (lower == "scout") return StarterKit::Scout;
    return std::nullopt;
}

// The hand-written top of the usage text. CliUsage appends the option rows straight after it,
// hence the blank line at its end.
const char* const UsageHead =
    "usage: tinderbrisk-sim match --seed S [--bots B] [--kit K] [--max-ticks T] [--you KIND]\n"
    "                             [--bot-level LEVEL] [--json] [--record FILE]\n"
    "       tinderbrisk-sim replay FILE [--verify] [--json]\n"
    "       tinderbrisk-sim arena --matches N [--seed S] [--bots B] [--threads T] [--you KIND]\n"
    "                             [--bot-level LEVEL]\n"
    "       tinderbrisk-sim --help | --version\n"
    "\n"
    "  match    play one solo match with bots on every hero and print its log and results\n"
    "  replay   play a match record again and print the same; exit 1 when it does not end as\n"
    "           recorded (its digest), 2 when the file cannot be read\n"
    "  arena    play N matches (seeds S, S+1, ...) and print statistics per kit and brain, \"You\"\n"
    "           on rows of its own (its kit the three in turn)\n"
    "\n";

// Every option of tinderbrisk-sim, in the order --help lists them, with the subcommands that take it; a
// refused value says "bad value 'VALUE' for NAME (ERROR)". An option added later gets its row here and
// nowhere else in this file; the docs test then asks for it in the manual page.
const std::vector<Row> Table = {
    {"--seed", "S", "1", Integer<CliOptions, uint64_t>(&CliOptions::Seed, 0, std::numeric_limits<uint64_t>::max()),
     "a whole number 0..18446744073709551615", "match seed, 0..18446744073709551615 (arena default 1)",
     ForMatch | ForArena},
    {"--bots", "B", "5", Integer(&CliOptions::Bots, 1, 7), "1..7", "bots besides \"You\", 1..7 (default 5)",
     ForMatch | ForArena},
    {"--kit", "K", "0",
     [](CliOptions& o, const std::string& v, std::string&) {
         // A setter only answers yes or no; on false ParseOptionsOf builds the message from the
         // row's Error text.
         const auto kit = ParseKit(v);
         if (kit) o.Kit = *kit;
         return kit.has_value();
     },
     "0..2 or warrior, ranger, scout", "kit of \"You\": 0 Warrior, 1 Ranger, 2 Scout, or the name (default 0)",
     ForMatch},
    {"--max-ticks", "T", "450", Integer<CliOptions, int32_t>(&CliOptions::MaxTicks, 1, 1000000), "1..1000000",
     "tick limit, 1..1000000 (default 450)", ForMatch},
    {"--you", "KIND", "normal",
     [](CliOptions& o, const std::string& v, std::string&) {
         // Unlike --kit, the word must be in lower case: "Hard" is refused.
         const auto kind = ParseYouKind(v);
         if (kind) o.You = *kind;
         return kind.has_value();
     },
     "easy, normal, hard or idle",
     "who plays \"You\": a bot of that level, or idle, a hero that never moves or acts (default normal)",
     ForMatch | ForArena},
    {"--bot-level", "LEVEL", "normal",
     [](CliOptions& o, const std::string& v, std::string&) {
         const auto level = Sim::ParseBotLevel(v);
         if (level) o.BotLevel = *level;
         return level.has_value();
     },
     "easy, normal or hard", "level of the other heroes: easy, normal or hard (default normal)", ForMatch | ForArena},
    {"--json", "", "", Switch(&CliOptions::Json), "", "print the match as one JSON object", ForMatch | ForReplay},
    {"--record", "FILE", "",
     [](CliOptions& o, const std::string& v, std::string&) {
         // A value starting with "--" is taken for a forgotten file name: "--record --json" is
         // refused instead of writing a file called "--json".
         if (v.empty() || v.rfind("--", 0) == 0) return false;
         o.RecordFile = v;
         return true;
     },
     "a file name", "also write the match's record to FILE", ForMatch},
    {"--verify", "", "", Switch(&CliOptions::Verify), "", "also fail (exit 1) when the record has no result to check",
     ForReplay},
    {"--matches", "N", "", Integer(&CliOptions::Matches, 1, 100000000), "1..100000000",
     "number of matches, 1..100000000", ForArena},
    {"--threads", "T", "", Integer(&CliOptions::Threads, 1, 1024), "1..1024",
     "worker threads, 1..1024 (default: one per core)", ForArena},
    // Answered by ParseCli before anything else; the usage's first lines name them.
    {"--help", "", "", {}, "", ""},
    {"--version", "", "", {}, "", ""},
};

CliParse Fail(std::string message) { return {std::nullopt, std::move(message)}; }

// The options after a subcommand (and replay's file). Each at most once.
CliParse ParseOptionsOf(const std::vector<std::string>& args, size_t first, unsigned scope, CliOptions o) {
    // Names accepted so far, used to refuse repeats and, after the loop, to see whether a required
    // option was given.
    std::vector<std::string> seen;
    for (size_t i = first; i < args.size(); ++i) {
        const std::string& opt = args[i];
        const Row* row = Cli::Find(Table, opt);
        // An option of another subcommand gets the same message as a misspelt one. Rows without a
        // Set are refused too, so an empty setter is never called.
        if (!row || !row->Set || (row->Scope & scope) == 0) return Fail("unknown option '" + opt + "' for " + args[0]);
        if (std::find(seen.begin(), seen.end(), opt) != seen.end()) return Fail("option " + opt + " given twice");
        seen.push_back(opt);
        std::string ignored;
        // An empty Value marks a switch: it takes no argument, so the next word is read as an
        // option again.
        if (row->Value.empty()) {
            row->Set(o, "", ignored);
            continue;
        }
        if (i + 1 >= args.size()) return Fail("option " + opt + " needs a value");
        // Moving i on consumes the value, which may look like anything: in "--seed -1" the "-1"
        // reaches the setter and is refused there as a bad value.
        const std::string& value = args[++i];
        if (!row->Set(o, value, ignored))
            return Fail("bad value '" + value + "' for " + opt + " (" + std::string(row->Error) + ")");
    }
    // Asks whether the option was typed, not what it holds: Seed is 1 by default, so its value
    // could not tell "--seed 1" from no seed at all. Arena may fall back on that 1, match may not.
    const auto given = [&](const char* name) { return std::find(seen.begin(), seen.end(), name) != seen.end(); };
    if (scope == ForMatch && !given("--seed")) return Fail("match needs --seed");
    if (scope == ForArena && !given("--matches")) return Fail("arena needs --matches");
    return {o, {}};
}

} // namespace

const std::vector<Cli::Option<CliOptions>>& CliOptionTable() { return Table; }

// 18 is the column where the help texts begin: two spaces, the eight characters of "--seed S",
// then eight spaces.
std::string CliUsage() { return UsageHead + Cli::HelpRows(Table, 18); }

// The checks run in a fixed order: no arguments, help, version, then the command word and its
// options.
CliParse ParseCli(const std::vector<std::string>& args) {
    if (args.empty()) return Fail("no command given");
    // Looks at every argument, so help wins even after an unknown command or a bad option. The
    // default CliOptions already has Command set to Help.
    if (std::find(args.begin(), args.end(), "--help") != args.end() ||
        std::find(args.begin(), args.end(), "-h") != args.end())
        return {CliOptions{}, {}};
    if (std::find(args.begin(), args.end(), "--version") != args.end()) {
        CliOptions version;
        version.Command = CliCommand::Version;
        return {version, {}};
    }

    CliOptions o;
    if (args[0] == "replay") {
        o.Command = CliCommand::Replay;
        // The file is positional and must come right after "replay"; "replay --json" therefore
        // counts as having no file.
        if (args.size() < 2 || args[1].empty() || args[1].rfind("--", 0) == 0)
            return Fail("replay needs a record file");
        o.RecordFile = args[1];
        return ParseOptionsOf(args, 2, ForReplay, o);
    }
    if (args[0] == "match") o.Command = CliCommand::Match;
    else if (args[0] == "arena") o.Command = CliCommand::Arena;
    else return Fail("unknown command '" + args[0] + "'");
    // Options start at index 1 here, but at 2 for replay, whose file takes index 1.
    return ParseOptionsOf(args, 1, o.Command == CliCommand::Match ? ForMatch : ForArena, o);
}

} // namespace Tinderbrisk::Tools
