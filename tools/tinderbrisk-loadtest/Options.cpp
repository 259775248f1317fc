#include "tools/tinderbrisk-loadtest/Options.h"

#include "sim/Runtime/BotLevel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>

#include <cstdio>
#include <thread>

namespace Tinderbrisk::LoadTest {
namespace {

using Row = Cli::Option<Options>;
using Cli::Append;
using Cli::Decimal;
using Cli::Integer;
using Cli::Switch;
using Cli::Text;

// HOST:PORT with an IP address for the host ("[::1]:PORT" or "::1:PORT" for IPv6) and a port from 1 to
// 65535. The players connect to the address as it is, never through a name lookup, so a name is refused
// here rather than thrown at when the first connection is made.
bool SplitAddress(const std::string& v, std::string& host, uint16_t& port) {
    const size_t colon = v.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    const auto p = Cli::ParseInteger<uint16_t>(v.substr(colon + 1), 1, 65535);
    if (!p) return false;
    std::string h = v.substr(0, colon);
    if (h.size() > 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    in6_addr scratch{};
    if (inet_pton(AF_INET, h.c_str(), &scratch) != 1 && inet_pton(AF_INET6, h.c_str(), &scratch) != 1) return false;
    host = h;
    port = *p;
    return true;
}

Cli::Setter<Options> Address(std::string Options::*host, uint16_t Options::*port) {
    return [=](Options& o, const std::string& v, std::string&) { return SplitAddress(v, o.*host, o.*port); };
}

const char* const UsageHead =
    "usage: tinderbrisk-loadtest (--server PATH | --connect HOST:PORT [--pid PID]) [options]\n"
    "       tinderbrisk-loadtest --merge FILE... [--check] [--json-out FILE]\n"
    "       tinderbrisk-loadtest --help | --version\n";

// Every option of tinderbrisk-loadtest, in the order --help lists them; a refused value says "bad value
// for NAME: 'VALUE'". An option added later gets its row here and nowhere else in this file; the docs
// test then asks for it in the manual page and server/README.md.
const std::vector<Row> Table = {
    {"--server", "PATH", "", Text(&Options::ServerBinary), "",
     "start this tinderbrisk-server on a free loopback port (stopped at the end)"},
    {"--connect", "HOST:PORT", "", Address(&Options::ConnectHost, &Options::ConnectPort), "",
     "use a running server instead; --pid PID lets CPU and memory be read (start\n"
     "it with --max-connections-per-address 0 --max-rooms-per-address 0\n"
     "--max-creates-per-minute 0 --max-handshakes 0: every player comes from one\n"
     "address, all at once)"},
    // Told of in --connect's help, so no row of its own there.
    {"--pid", "PID", "", Integer(&Options::Pid, 1, 1 << 30), "", ""},
    {"--server-threads", "N", "2", Integer(&Options::ServerThreads, 1, 256), "",
     "--threads of the started server (default 2)"},
    {"--rooms", "R", "500", Integer(&Options::Rooms, 1, 5000), "", "rooms to open (default 500, at most 5000)"},
    {"--players", "P", "4", Integer(&Options::Players, 1, 8), "", "connected players per room (default 4, 1..8)"},
    {"--bots", "B", "4", Integer(&Options::Bots, 0, 7), "", "bots per room (default 4)"},
    {"--bot-level", "LEVEL", "normal",
     [](Options& o, const std::string& v, std::string&) {
         const auto level = Sim::ParseBotLevel(v);
         if (level) o.BotLevel = *level == Sim::BotLevel::Normal ? std::string() : v;
         return level.has_value();
     },
     "", "level of the bots: easy, normal or hard (default normal)"},
    {"--clock", "C", "1", Integer(&Options::Clock, 0, 2), "", "plan clock speed 0..2 (default 1)"},
    {"--pace", "plain|human", "plain",
     [](Options& o, const std::string& v, std::string&) {
         o.Pacing = v == "human" ? Pace::Human : Pace::Plain;
         return v == "plain" || v == "human";
     },
     "",
     "plain (default): every player commits at once, ticks come as fast as the\n"
     "server resolves them; human: each commits after a random 0.3 to 3 s"},
    {"--plan-scale", "F", "", Decimal(&Options::PlanScale, 0.01, 1), "",
     "the started server's --plan-scale (test speed-up, 0.01..1; the human\n"
     "pace's thinking time scales with it); none by default"},
    {"--server-arg", "ARG", "", Append(&Options::ServerArgs), "",
     "one more argument for the started server (may be given again)"},
    {"--source-addresses", "N", "1", Integer(&Options::SourceAddresses, 1, 254), "",
     "spread the connections over 127.0.0.1 .. 127.0.0.N (default 1)"},
    {"--deflate", "", "", Switch(&Options::Deflate), "",
     "offer permessage-deflate, as browsers and the desktop client do (off by default)"},
    {"--delta", "", "", Switch(&Options::Delta), "",
     "ask for state deltas, as the game does: after one whole state, each state\n"
     "as what changed since the last (off by default: every state whole)"},
    {"--seed", "S", "1",
     [](Options& o, const std::string& v, std::string&) {
         const auto seed = Cli::ParseInteger(v, 0, 1 << 30);
         if (seed) o.Seed = static_cast<uint64_t>(*seed);
         return seed.has_value();
     },
     "", "seed of the players' random commands (default 1; give each process its own)"},
    {"--client-threads", "N", "4", Integer(&Options::ClientThreads, 1, 64), "",
     "threads of the simulated players (default 4)"},
    {"--poll", "", "", Switch(&Options::Poll), "",
     "the player threads poll their sockets instead of sleeping until a message\n"
     "comes: on loopback the server's thread pays for waking a sleeping reader,\n"
     "which remote players would not cost it; idle polling is not counted as the\n"
     "tool's CPU (a CPU for each thread, and for each thread of a --server)"},
    {"--warmup", "S", "3", Decimal(&Options::Warmup, 0, 600), "", "seconds played before measuring (default 3)"},
    {"--duration", "S", "20", Decimal(&Options::Duration, 0.5, 600), "", "seconds measured (default 20, at most 600)"},
    {"--ramp-timeout", "S", "60", Decimal(&Options::RampTimeout, 1, 600), "",
     "most seconds to wait for every room to start (default 60)"},
    {"--json-out", "FILE", "", Text(&Options::JsonOut, false), "", "also write the figures to FILE, for --merge"},
    {"--join-via", "HOST:PORT", "", Address(&Options::JoinHost, &Options::JoinPort), "",
     "a cluster: the joiners connect here instead (another node than the creator's,\n"
     "so their messages go through a relay), the creators to --connect (the\n"
     "balancer, say)"},
    {"--metrics-from", "HOST:PORT", "",
     [](Options& o, const std::string& v, std::string&) {
         std::string host;
         uint16_t port = 0;
         if (!SplitAddress(v, host, port)) return false;
         o.MetricsFrom.emplace_back(host, port);
         return true;
     },
     "",
     "a cluster: read /metrics from each node's admin port given (repeat it) and add\n"
     "their figures up, instead of asking --connect"},
    {"--rejoin", "", "", Switch(&Options::Rejoin), "",
     "a player whose connection drops comes back as the game does (at once, then\n"
     "every 3 s, with its seat's name and token); prints how long each room took\n"
     "to play again"},
    {"--store", "none|file", "none",
     [](Options& o, const std::string& v, std::string&) {
         o.DataFile = o.DataFile || v == "file";
         return v == "none" || v == "file";
     },
     "",
     "the started server keeps its rooms in memory (none, the default) or in a\n"
     "fresh data file in a temporary folder (file)"},
    {"--restart", "kill|term", "",
     [](Options& o, const std::string& v, std::string&) {
         if (v != "kill" && v != "term") return false;
         o.RestartSignal = v == "kill" ? SIGKILL : SIGTERM;
         o.DataFile = o.Rejoin = true;
         return true;
     },
     "",
     "after the measured window, stop the started server with SIGKILL or SIGTERM,\n"
     "start it again on the same data file and port, and report how long until\n"
     "every room plays again (implies --store file and --rejoin)"},
    {"--resume-timeout", "S", "60", Decimal(&Options::ResumeTimeout, 1, 600), "",
     "most seconds to wait for every room to play again (default 60)"},
    {"--outage-log", "FILE", "", Text(&Options::OutageLog, false), "",
     "with --rejoin: write each room's outage to FILE, when it began (seconds since\n"
     "1970), how long it lasted and the room's code"},
    // Takes every following argument up to the next option (ParseArgs sees to that).
    {"--merge", "FILE...", "", Append(&Options::Merge), "",
     "add up the figures several processes wrote against one server"},
    {"--check", "", "", Switch(&Options::Check), "",
     "exit 1 unless the targets are met (plain pace >= 2000 ticks/s, p99 < 10 ms,\n"
     "< 1 MiB peak server memory per room)"},
    // Answered by ParseArgs itself; the usage's first lines name them.
    {"--help", "", "", {}, "", ""},
    {"--version", "", "", {}, "", ""},
};

// What holds between options once each has been read. Empty: the command line is good.
std::string CheckTogether(const Options& o) {
    if (!o.Merge.empty()) {
        if (!o.ServerBinary.empty() || !o.ConnectHost.empty())
            return "--merge reads files only: no --server or --connect with it";
        return "";
    }
    if (o.SourceAddresses > 1 && o.ConnectHost.find(':') != std::string::npos)
        return "--source-addresses spreads over IPv4 loopback addresses: connect to an IPv4 address";
    if (o.ServerBinary.empty() == o.ConnectHost.empty()) return "give exactly one of --server and --connect";
    // A started server runs on the tool's CPUs, beside the spinning threads.
    const int serverThreads = o.ServerBinary.empty() ? 0 : o.ServerThreads;
    if (o.Poll && o.ClientThreads + serverThreads > UsableCpus())
        return "--poll spins each player thread on a CPU of its own: give at most " +
               std::to_string(UsableCpus() - serverThreads) + " --client-threads (" + std::to_string(UsableCpus()) +
               " CPUs this process may use" + (serverThreads ? ", less the started server's threads)" : ")");
    if ((o.DataFile || o.RestartSignal) && o.ServerBinary.empty())
        return "--store and --restart are for a server the tool starts (--server)";
    return "";
}

} // namespace

const std::vector<Cli::Option<Options>>& OptionTable() { return Table; }

std::string UsageText() { return UsageHead + Cli::HelpRows(Table, 25); }

int UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

ParsedArgs ParseArgs(const std::vector<std::string>& args) {
    ParsedArgs r;
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Answered at once: what follows is not looked at.
        if (a == "--help" || a == "--version") {
            (a == "--help" ? r.Help : r.Version) = true;
            return r;
        }
        const Row* row = Cli::Find(Table, a);
        if (!row || !row->Set) {
            r.Error = "unknown option '" + a + "'";
            return r;
        }
        std::string ignored;
        if (row->Value.empty()) {
            row->Set(o, "", ignored);
            continue;
        }
        if (a == "--merge") {
            while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) row->Set(o, args[++i], ignored);
            if (o.Merge.empty()) {
                r.Error = "--merge needs at least one file";
                return r;
            }
            continue;
        }
        if (i + 1 >= args.size()) {
            r.Error = "option " + a + " needs a value";
            return r;
        }
        const std::string& v = args[++i];
        if (!row->Set(o, v, ignored)) {
            r.Error = "bad value for " + a + ": '" + v + "'";
            return r;
        }
    }
    if (r.Error = CheckTogether(o); r.Error.empty()) r.Parsed = std::move(o);
    return r;
}

// The started server's arguments beyond the ones that put it on a free loopback port.
std::vector<std::string> ServerArguments(const Options& o) {
    // The simulated players come from one address, or a few, and open their connections all at once:
    // the budgets per address and the handshake budget are lifted (arguments given with the tool's own
    // options come later and win).
    std::vector<std::string> args = {"--data", "none", "--threads", std::to_string(o.ServerThreads), "--log-level",
                                     "warn", "--max-connections-per-address", "0", "--max-rooms-per-address", "0",
                                     "--max-creates-per-minute", "0", "--max-handshakes", "0",
                                     // --restart term measures a stop and a restore, not a drain.
                                     "--drain-seconds", "0"};
    if (o.PlanScale) {
        char scale[32];
        std::snprintf(scale, sizeof scale, "%g", *o.PlanScale);
        args.insert(args.end(), {"--plan-scale", scale});
    }
    args.insert(args.end(), o.ServerArgs.begin(), o.ServerArgs.end());
    return args;
}

} // namespace Tinderbrisk::LoadTest
