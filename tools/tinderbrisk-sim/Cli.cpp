#include "tools/tinderbrisk-sim/Cli.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace Tinderbrisk::Tools {

using namespace Sim;

namespace {

template <class T>
std::optional<T> ParseNumber(const std::string& text, T min, T max) {
    T value{};
    const char* first = text.data();
    const char* last = text.data() + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc{} || end != last || value < min || value > max) return std::nullopt;
    return value;
}

std::optional<StarterKit> ParseKit(const std::string& text) {
    if (auto n = ParseNumber<int32_t>(text, 0, 2)) return static_cast<StarterKit>(*n);
    std::string lower = text;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (lower == "warrior") return StarterKit::Warrior;
    if (lower == "ranger") return StarterKit::Ranger;
    if (lower == "scout") return StarterKit::Scout;
    return std::nullopt;
}

CliParse Fail(std::string message) { return {std::nullopt, std::move(message)}; }

} // namespace

const char* CliUsage() {
    return "usage: tinderbrisk-sim match --seed S [--bots B] [--kit K] [--max-ticks T] [--json] [--record FILE]\n"
           "       tinderbrisk-sim replay FILE [--verify] [--json]\n"
           "       tinderbrisk-sim arena --matches N [--seed S] [--bots B] [--threads T]\n"
           "       tinderbrisk-sim --help | --version\n"
           "\n"
           "  match    play one solo match with bots on every hero and print its log and results\n"
           "  replay   play a match record again and print the same; exit 1 when it does not end as\n"
           "           recorded (its digest), 2 when the file cannot be read\n"
           "  arena    play N matches (seeds S, S+1, ...) and print per-kit statistics\n"
           "\n"
           "  --seed S        match seed, 0..18446744073709551615 (arena default 1)\n"
           "  --bots B        bots besides \"You\", 1..7 (default 5)\n"
           "  --kit K         kit of \"You\": 0 Warrior, 1 Ranger, 2 Scout, or the name (default 0)\n"
           "  --max-ticks T   tick limit, 1..1000000 (default 450)\n"
           "  --json          print the match as one JSON object\n"
           "  --record FILE   also write the match's record to FILE\n"
           "  --verify        also fail (exit 1) when the record has no result to check\n"
           "  --matches N     number of matches, 1..100000000\n"
           "  --threads T     worker threads, 1..1024 (default: one per core)\n";
}

CliParse ParseCli(const std::vector<std::string>& args) {
    if (args.empty()) return Fail("no command given");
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
        if (args.size() < 2 || args[1].empty() || args[1].rfind("--", 0) == 0)
            return Fail("replay needs a record file");
        o.RecordFile = args[1];
        for (size_t i = 2; i < args.size(); ++i) {
            bool& flag = args[i] == "--json" ? o.Json : o.Verify;
            if (args[i] != "--json" && args[i] != "--verify")
                return Fail("unknown option '" + args[i] + "' for replay");
            if (flag) return Fail("option " + args[i] + " given twice");
            flag = true;
        }
        return {o, {}};
    }
    if (args[0] == "match") o.Command = CliCommand::Match;
    else if (args[0] == "arena") o.Command = CliCommand::Arena;
    else return Fail("unknown command '" + args[0] + "'");
    const bool match = o.Command == CliCommand::Match;

    std::vector<std::string> seen;
    bool haveSeed = false, haveMatches = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& opt = args[i];
        const bool known =
            opt == "--seed" || opt == "--bots" ||
            (match && (opt == "--kit" || opt == "--max-ticks" || opt == "--json" || opt == "--record")) ||
            (!match && (opt == "--matches" || opt == "--threads"));
        if (!known) return Fail("unknown option '" + opt + "' for " + args[0]);
        if (std::find(seen.begin(), seen.end(), opt) != seen.end()) return Fail("option " + opt + " given twice");
        seen.push_back(opt);
        if (opt == "--json") {
            o.Json = true;
            continue;
        }
        if (i + 1 >= args.size()) return Fail("option " + opt + " needs a value");
        const std::string& value = args[++i];
        const auto bad = [&](const char* range) {
            return Fail("bad value '" + value + "' for " + opt + " (" + range + ")");
        };
        if (opt == "--record") {
            if (value.empty() || value.rfind("--", 0) == 0) return bad("a file name");
            o.RecordFile = value;
        } else if (opt == "--seed") {
            const auto v = ParseNumber<uint64_t>(value, 0, std::numeric_limits<uint64_t>::max());
            if (!v) return bad("a whole number 0..18446744073709551615");
            o.Seed = *v;
            haveSeed = true;
        } else if (opt == "--bots") {
            const auto v = ParseNumber<int32_t>(value, 1, 7);
            if (!v) return bad("1..7");
            o.Bots = *v;
        } else if (opt == "--kit") {
            const auto v = ParseKit(value);
            if (!v) return bad("0..2 or warrior, ranger, scout");
            o.Kit = *v;
        } else if (opt == "--max-ticks") {
            const auto v = ParseNumber<int32_t>(value, 1, 1000000);
            if (!v) return bad("1..1000000");
            o.MaxTicks = *v;
        } else if (opt == "--matches") {
            const auto v = ParseNumber<int32_t>(value, 1, 100000000);
            if (!v) return bad("1..100000000");
            o.Matches = *v;
            haveMatches = true;
        } else if (opt == "--threads") {
            const auto v = ParseNumber<int32_t>(value, 1, 1024);
            if (!v) return bad("1..1024");
            o.Threads = *v;
        }
    }
    if (match && !haveSeed) return Fail("match needs --seed");
    if (!match && !haveMatches) return Fail("arena needs --matches");
    return {o, {}};
}

} // namespace Tinderbrisk::Tools
