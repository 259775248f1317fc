// tinderbrisk-loadtest: plays R rooms of P players against a tinderbrisk-server over loopback for a
// bounded time and reports ticks per second, tick processing time (from the server's /metrics), state
// delivery time, state messages per second, bytes per state, the server's CPU and memory, and its own
// CPU, so that a run limited by the tool rather than the server says so.

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "generated/TinderbriskVersion.h"
#include "server/testsupport/ServerProcess.h"
#include "tools/tinderbrisk-loadtest/Figures.h"
#include "tools/tinderbrisk-loadtest/Players.h"
#include "tools/tinderbrisk-loadtest/Summary.h"

namespace Tinderbrisk::LoadTest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Options {
    std::string ServerBinary;
    std::string ConnectHost;
    uint16_t ConnectPort = 0;
    int Pid = 0;
    int ServerThreads = 2;
    int Rooms = 500;
    int Players = 4;
    int Bots = 4;
    int Clock = 1;
    int ClientThreads = 4;
    double Warmup = 3;
    double Duration = 20;
    double RampTimeout = 60;
    bool Check = false;
    Pace Pacing = Pace::Plain;
    std::optional<double> PlanScale;
    std::vector<std::string> ServerArgs;
    int SourceAddresses = 1;
    bool Deflate = false;
    uint64_t Seed = 1;
    std::string JsonOut;
    std::vector<std::string> Merge;
    std::string JoinHost;
    uint16_t JoinPort = 0;
    bool Rejoin = false;
    bool Poll = false;
    std::string OutageLog;
    bool DataFile = false; // the started server keeps a fresh data file instead of --data none
    int RestartSignal = 0; // after the measured window, stop the started server so and start it again
    double ResumeTimeout = 60;
    // The admin ports of a cluster's nodes, whose tick counts add up to the run's.
    std::vector<std::pair<std::string, uint16_t>> MetricsFrom;
};

const char* const UsageText =
    "usage: tinderbrisk-loadtest (--server PATH | --connect HOST:PORT [--pid PID]) [options]\n"
    "       tinderbrisk-loadtest --merge FILE... [--check] [--json-out FILE]\n"
    "       tinderbrisk-loadtest --help | --version\n"
    "  --server PATH          start this tinderbrisk-server on a free loopback port (stopped at the end)\n"
    "  --connect HOST:PORT    use a running server instead; --pid PID lets CPU and memory be read (start\n"
    "                         it with --max-connections-per-address 0 --max-rooms-per-address 0\n"
    "                         --max-creates-per-minute 0: every player comes from one address)\n"
    "  --server-threads N     --threads of the started server (default 2)\n"
    "  --rooms R              rooms to open (default 500, at most 5000)\n"
    "  --players P            connected players per room (default 4, 1..8)\n"
    "  --bots B               bots per room (default 4)\n"
    "  --clock C              plan clock speed 0..2 (default 1)\n"
    "  --pace plain|human     plain (default): every player commits at once, ticks come as fast as the\n"
    "                         server resolves them; human: each commits after a random 0.3 to 3 s\n"
    "  --plan-scale F         the started server's --plan-scale (test speed-up, 0.01..1; the human\n"
    "                         pace's thinking time scales with it); none by default\n"
    "  --server-arg ARG       one more argument for the started server (may be given again)\n"
    "  --source-addresses N   spread the connections over 127.0.0.1 .. 127.0.0.N (default 1)\n"
    "  --deflate              offer permessage-deflate, as browsers and the desktop client do (off by default)\n"
    "  --seed S               seed of the players' random commands (default 1; give each process its own)\n"
    "  --client-threads N     threads of the simulated players (default 4)\n"
    "  --poll                 the player threads poll their sockets instead of sleeping until a message\n"
    "                         comes: on loopback the server's thread pays for waking a sleeping reader,\n"
    "                         which remote players would not cost it; idle polling is not counted as the\n"
    "                         tool's CPU (a CPU for each thread, and for each thread of a --server)\n"
    "  --warmup S             seconds played before measuring (default 3)\n"
    "  --duration S           seconds measured (default 20, at most 600)\n"
    "  --ramp-timeout S       most seconds to wait for every room to start (default 60)\n"
    "  --json-out FILE        also write the figures to FILE, for --merge\n"
    "  --join-via HOST:PORT   a cluster: the joiners connect here instead (another node than the creator's,\n"
    "                         so their messages go through a relay), the creators to --connect (the\n"
    "                         balancer, say)\n"
    "  --metrics-from HOST:PORT\n"
    "                         a cluster: read /metrics from each node's admin port given (repeat it) and add\n"
    "                         their figures up, instead of asking --connect\n"
    "  --rejoin               a player whose connection drops comes back as the game does (at once, then\n"
    "                         every 3 s, with its seat's name and token); prints how long each room took\n"
    "                         to play again\n"
    "  --store none|file      the started server keeps its rooms in memory (none, the default) or in a\n"
    "                         fresh data file in a temporary folder (file)\n"
    "  --restart kill|term    after the measured window, stop the started server with SIGKILL or SIGTERM,\n"
    "                         start it again on the same data file and port, and report how long until\n"
    "                         every room plays again (implies --store file and --rejoin)\n"
    "  --resume-timeout S     most seconds to wait for every room to play again (default 60)\n"
    "  --outage-log FILE      with --rejoin: write each room's outage to FILE, when it began (seconds since\n"
    "                         1970), how long it lasted and the room's code\n"
    "  --merge FILE...        add up the figures several processes wrote against one server\n"
    "  --check                exit 1 unless the targets are met (plain pace >= 2000 ticks/s, p99 < 10 ms,\n"
    "                         < 1 MiB peak server memory per room)\n";

bool ParseInt(const std::string& s, int lo, int hi, int& out) {
    int v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || v < lo || v > hi) return false;
    out = v;
    return true;
}

bool ParseSeconds(const std::string& s, double lo, double hi, double& out) {
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    if (s.empty() || end != s.c_str() + s.size() || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// The CPUs this process may run on (a taskset narrows them).
int UsableCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
    return CPU_COUNT(&set);
}

std::optional<Options> ParseArgs(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--deflate") {
            o.Deflate = true;
            continue;
        }
        if (a == "--check") {
            o.Check = true;
            continue;
        }
        if (a == "--rejoin") {
            o.Rejoin = true;
            continue;
        }
        if (a == "--poll") {
            o.Poll = true;
            continue;
        }
        if ((a == "--store" || a == "--restart") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--store" && (v == "none" || v == "file")) {
                o.DataFile = o.DataFile || v == "file";
            } else if (a == "--restart" && (v == "kill" || v == "term")) {
                o.RestartSignal = v == "kill" ? SIGKILL : SIGTERM;
                o.DataFile = o.Rejoin = true;
            } else {
                error = "bad value for " + a + ": '" + v + "'";
                return std::nullopt;
            }
            continue;
        }
        if (a == "--help") {
            std::fputs(UsageText, stdout);
            std::exit(0);
        }
        if (a == "--version") {
            std::puts(VersionLine("tinderbrisk-loadtest").c_str());
            std::exit(0);
        }
        if (a == "--merge") {
            while (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) o.Merge.push_back(argv[++i]);
            if (o.Merge.empty()) {
                error = "--merge needs at least one file";
                return std::nullopt;
            }
            continue;
        }
        if (i + 1 >= argc) {
            error = "option " + a + " needs a value";
            return std::nullopt;
        }
        const std::string v = argv[++i];
        bool ok = true;
        if (a == "--server") o.ServerBinary = v;
        else if (a == "--connect") {
            const size_t colon = v.rfind(':');
            int port = 0;
            ok = colon != std::string::npos && ParseInt(v.substr(colon + 1), 1, 65535, port);
            o.ConnectHost = v.substr(0, colon);
            o.ConnectPort = static_cast<uint16_t>(port);
        } else if (a == "--join-via" || a == "--metrics-from") {
            const size_t colon = v.rfind(':');
            int port = 0;
            ok = colon != std::string::npos && ParseInt(v.substr(colon + 1), 1, 65535, port);
            if (a == "--join-via") {
                o.JoinHost = v.substr(0, colon);
                o.JoinPort = static_cast<uint16_t>(port);
            } else {
                o.MetricsFrom.emplace_back(v.substr(0, colon), static_cast<uint16_t>(port));
            }
        } else if (a == "--outage-log") {
            ok = !(o.OutageLog = v).empty();
        } else if (a == "--pid") ok = ParseInt(v, 1, 1 << 30, o.Pid);
        else if (a == "--server-threads") ok = ParseInt(v, 1, 256, o.ServerThreads);
        else if (a == "--rooms") ok = ParseInt(v, 1, 5000, o.Rooms);
        else if (a == "--players") ok = ParseInt(v, 1, 8, o.Players);
        else if (a == "--bots") ok = ParseInt(v, 0, 7, o.Bots);
        else if (a == "--clock") ok = ParseInt(v, 0, 2, o.Clock);
        else if (a == "--client-threads") ok = ParseInt(v, 1, 64, o.ClientThreads);
        else if (a == "--warmup") ok = ParseSeconds(v, 0, 600, o.Warmup);
        else if (a == "--duration") ok = ParseSeconds(v, 0.5, 600, o.Duration);
        else if (a == "--ramp-timeout") ok = ParseSeconds(v, 1, 600, o.RampTimeout);
        else if (a == "--pace") {
            ok = v == "plain" || v == "human";
            o.Pacing = v == "human" ? Pace::Human : Pace::Plain;
        } else if (a == "--plan-scale") {
            double f = 0;
            ok = ParseSeconds(v, 0.01, 1, f);
            o.PlanScale = f;
        } else if (a == "--server-arg") o.ServerArgs.push_back(v);
        else if (a == "--source-addresses") ok = ParseInt(v, 1, 254, o.SourceAddresses);
        else if (a == "--seed") {
            int seed = 0;
            ok = ParseInt(v, 0, 1 << 30, seed);
            o.Seed = static_cast<uint64_t>(seed);
        } else if (a == "--json-out") ok = !(o.JsonOut = v).empty();
        else {
            error = "unknown option '" + a + "'";
            return std::nullopt;
        }
        if (!ok) {
            error = "bad value for " + a + ": '" + v + "'";
            return std::nullopt;
        }
    }
    if (!o.Merge.empty()) {
        if (!o.ServerBinary.empty() || !o.ConnectHost.empty()) {
            error = "--merge reads files only: no --server or --connect with it";
            return std::nullopt;
        }
        return o;
    }
    if (o.SourceAddresses > 1 && o.ConnectHost.find(':') != std::string::npos) {
        error = "--source-addresses spreads over IPv4 loopback addresses: connect to an IPv4 address";
        return std::nullopt;
    }
    if (o.ServerBinary.empty() == o.ConnectHost.empty()) {
        error = "give exactly one of --server and --connect";
        return std::nullopt;
    }
    // A started server runs on the tool's CPUs, beside the spinning threads.
    const int serverThreads = o.ServerBinary.empty() ? 0 : o.ServerThreads;
    if (o.Poll && o.ClientThreads + serverThreads > UsableCpus()) {
        error = "--poll spins each player thread on a CPU of its own: give at most " +
                std::to_string(UsableCpus() - serverThreads) + " --client-threads (" + std::to_string(UsableCpus()) +
                " CPUs this process may use" + (serverThreads ? ", less the started server's threads)" : ")");
        return std::nullopt;
    }
    if ((o.DataFile || o.RestartSignal) && o.ServerBinary.empty()) {
        error = "--store and --restart are for a server the tool starts (--server)";
        return std::nullopt;
    }
    return o;
}

// The end of the started server's log: enough to see why it failed, however long it ran.
std::string LogTail(const Server::Testing::ServerProcess& server) {
    const std::string log = server.Log();
    return log.size() > 32 * 1024 ? log.substr(log.size() - 32 * 1024) : log;
}

// The started server's arguments beyond the ones that put it on a free loopback port.
std::vector<std::string> ServerArguments(const Options& o) {
    // The simulated players come from one address, or a few: the budgets per address are lifted (arguments
    // given with the tool's own options come later and win).
    std::vector<std::string> args = {"--data",
                                     "none",
                                     "--threads",
                                     std::to_string(o.ServerThreads),
                                     "--log-level",
                                     "warn",
                                     "--max-connections-per-address",
                                     "0",
                                     "--max-rooms-per-address",
                                     "0",
                                     "--max-creates-per-minute",
                                     "0"};
    if (o.PlanScale) {
        char scale[32];
        std::snprintf(scale, sizeof scale, "%g", *o.PlanScale);
        args.insert(args.end(), {"--plan-scale", scale});
    }
    args.insert(args.end(), o.ServerArgs.begin(), o.ServerArgs.end());
    return args;
}

// What the players and the tool itself have counted up to one moment.
struct ClientSnapshot {
    double States = 0, StateBytes = 0, Commands = 0, Matches = 0, OnReady = 0, OnDeadline = 0, Unmeasured = 0;
    double WireBytes = 0, CpuSeconds = 0;
    std::vector<SchedTimes> Threads;
    LatencyHistogram Delivery;
};

double OwnCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

ClientSnapshot Snap(const PlayCounters& c, Players& players) {
    ClientSnapshot s;
    s.WireBytes = static_cast<double>(players.WireBytesReceived());
    s.States = static_cast<double>(c.States.load());
    s.StateBytes = static_cast<double>(c.StateBytes.load());
    s.Commands = static_cast<double>(c.Commands.load());
    s.Matches = static_cast<double>(c.MatchesEnded.load());
    s.OnReady = static_cast<double>(c.TicksOnReady.load());
    s.OnDeadline = static_cast<double>(c.TicksOnDeadline.load());
    s.Unmeasured = static_cast<double>(c.Unmeasured.load());
    s.Delivery = c.DeliverySnapshot();
    s.CpuSeconds = OwnCpuSeconds();
    s.Threads = players.ThreadTimes();
    return s;
}

bool WriteJson(const std::string& path, const RunSummary& s) {
    std::ofstream out(path, std::ios::trunc);
    out << ToJson(s);
    out.close();
    if (!out) std::fprintf(stderr, "tinderbrisk-loadtest: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

int MergeFiles(const Options& o) {
    std::vector<RunSummary> runs;
    for (const auto& path : o.Merge) {
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        auto run = in ? FromJson(text, error) : std::nullopt;
        if (!run) {
            std::fprintf(stderr, "tinderbrisk-loadtest: %s: %s\n", path.c_str(), in ? error.c_str() : "cannot read");
            return 1;
        }
        runs.push_back(std::move(*run));
    }
    const RunSummary merged = Merge(runs);
    const bool met = Print(merged, stdout);
    if (!o.JsonOut.empty() && !WriteJson(o.JsonOut, merged)) return 1;
    return !merged.Healthy ? 1 : (o.Check && !met ? 1 : 0);
}

// A folder of this run's own, removed at the end.
struct TempFolder {
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-loadtest-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        Path = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string Path;
};

struct RestartFigures {
    int64_t StillDown = 0;
    double ResumeSeconds = 0; // from the new process listening to every room playing again
    double DownSeconds = 0;   // from the signal to the new process listening
    std::string RestoreLine;  // what the new process said of its data file
};

// Stops the started server with the signal, starts it again on the same port and data file, and waits
// until every room has its players back and has resolved a tick in the new process.
std::optional<RestartFigures> Restart(const Options& o, std::optional<Server::Testing::ServerProcess>& server,
                                      std::vector<std::string> args, uint16_t port, PlayCounters& counters) {
    RestartFigures f;
    const auto stopped = Clock::now();
    if (server->Signal(o.RestartSignal, 10s) < 0) {
        std::fprintf(stderr, "tinderbrisk-loadtest: the server did not stop for the restart\n");
        return std::nullopt;
    }
    // Every room has noticed before the new process can answer.
    while (counters.RoomsDown.load() < o.Rooms && Clock::now() - stopped < 5s) std::this_thread::sleep_for(5ms);
    args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(port), "--admin-listen", "127.0.0.1:0"});
    server.reset();
    try {
        server.emplace(o.ServerBinary, args, 120s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tinderbrisk-loadtest: the server did not start again: %s\n", e.what());
        return std::nullopt;
    }
    const auto listening = Clock::now();
    f.DownSeconds = std::chrono::duration<double>(listening - stopped).count();
    while (counters.RoomsDown.load() > 0 && Clock::now() - listening < std::chrono::duration<double>(o.ResumeTimeout))
        std::this_thread::sleep_for(5ms);
    f.StillDown = counters.RoomsDown.load();
    f.ResumeSeconds = std::chrono::duration<double>(Clock::now() - listening).count();
    const std::string log = server->Log();
    if (const size_t at = log.find("rooms restored"); at != std::string::npos) {
        const size_t from = log.rfind(" - ", at) + 3;
        f.RestoreLine = log.substr(from, log.find('\n', at) - from);
    }
    if (f.StillDown > 0) std::fprintf(stderr, "%s", LogTail(*server).c_str());
    return f;
}

int Run(const Options& o) {
    if (!o.Merge.empty()) return MergeFiles(o);
    std::optional<Server::Testing::ServerProcess> started;
    std::string host = o.ConnectHost;
    uint16_t port = o.ConnectPort;
    int pid = o.Pid;
    std::optional<TempFolder> data;
    std::vector<std::string> serverArgs = ServerArguments(o);
    if (o.DataFile && !o.ServerBinary.empty()) {
        // A file of this run's own: parallel servers never share one.
        data.emplace();
        serverArgs.insert(serverArgs.end(), {"--data", data->Path + "/rooms.db"});
    }
    if (!o.ServerBinary.empty()) {
        try {
            started.emplace(o.ServerBinary, serverArgs);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "tinderbrisk-loadtest: the server did not start: %s\n", e.what());
            return 1;
        }
        host = "127.0.0.1";
        port = started->Port();
        pid = started->Pid();
    }
    if (!HttpGet(host, port, "/healthz", 3s)) {
        std::fprintf(stderr, "tinderbrisk-loadtest: no answer from http://%s:%u/healthz\n", host.c_str(), port);
        return 1;
    }
    const ProcessFigures idle = pid > 0 ? ReadProcess(pid) : ProcessFigures{};

    PlayConfig config;
    config.Host = host;
    config.Port = port;
    config.Rooms = o.Rooms;
    config.Players = o.Players;
    config.Bots = o.Bots;
    config.Clock = o.Clock;
    config.Threads = o.ClientThreads;
    config.Seed = o.Seed;
    config.Pacing = o.Pacing;
    config.ThinkScale = o.PlanScale.value_or(1.0);
    config.SourceAddresses = o.SourceAddresses;
    config.Deflate = o.Deflate;
    config.JoinHost = o.JoinHost;
    config.JoinPort = o.JoinPort;
    config.Rejoin = o.Rejoin;
    config.Poll = o.Poll;
    PlayCounters counters;
    Players players(config, counters);
    std::printf("opening %d rooms of %d players and %d bots on %s:%u, %s pace\n", o.Rooms, o.Players, o.Bots,
                host.c_str(), port, o.Pacing == Pace::Human ? "human" : "plain");
    std::fflush(stdout);
    const auto rampStart = Clock::now();
    players.Start();
    while (counters.RoomsPlaying.load() < static_cast<uint64_t>(o.Rooms) &&
           Clock::now() - rampStart < std::chrono::duration<double>(o.RampTimeout))
        std::this_thread::sleep_for(50ms);
    const double rampSeconds = std::chrono::duration<double>(Clock::now() - rampStart).count();
    std::printf(
        "%llu of %d rooms playing after %.1f s (%llu connections, %llu errors: %llu at connect, %llu at "
        "the handshake)\n",
        static_cast<unsigned long long>(counters.RoomsPlaying.load()), o.Rooms, rampSeconds,
        static_cast<unsigned long long>(counters.Connected.load()),
        static_cast<unsigned long long>(counters.Errors.load()),
        static_cast<unsigned long long>(counters.ConnectErrors.load()),
        static_cast<unsigned long long>(counters.HandshakeErrors.load()));
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.Warmup));

    bool metricsOk = true;
    auto metrics = [&] {
        if (o.MetricsFrom.empty()) {
            const auto text = HttpGet(host, port, "/metrics", 5s);
            metricsOk = metricsOk && text.has_value();
            return ParseMetrics(text.value_or(""));
        }
        // Every node's counters, added up: the cluster's figures are the sum of its nodes'. A node
        // that does not answer (stopped on purpose, say) adds nothing.
        MetricsSnapshot sum;
        bool any = false;
        for (const auto& [h, p] : o.MetricsFrom) {
            const auto text = HttpGet(h, p, "/metrics", 5s);
            if (!text) continue;
            const MetricsSnapshot m = ParseMetrics(*text);
            sum.TicksResolved += m.TicksResolved;
            sum.MessagesOut += m.MessagesOut;
            sum.BytesOut += m.BytesOut;
            sum.MessagesIn += m.MessagesIn;
            sum.Dropped += m.Dropped;
            sum.Rooms += m.Rooms;
            sum.MatchesRunning += m.MatchesRunning;
            if (!any) sum.TickSeconds = m.TickSeconds;
            else
                for (size_t i = 0; i < sum.TickSeconds.Cumulative.size() && i < m.TickSeconds.Cumulative.size(); ++i)
                    sum.TickSeconds.Cumulative[i] += m.TickSeconds.Cumulative[i];
            if (any) sum.TickSeconds.Count += m.TickSeconds.Count;
            any = true;
        }
        metricsOk = metricsOk && any;
        return sum;
    };
    const MetricsSnapshot m0 = metrics();
    const ProcessFigures p0 = pid > 0 ? ReadProcess(pid) : ProcessFigures{};
    const ClientSnapshot c0 = Snap(counters, players);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.Duration));
    const MetricsSnapshot m1 = metrics();
    const ProcessFigures p1 = pid > 0 ? ReadProcess(pid) : ProcessFigures{};
    const ClientSnapshot c1 = Snap(counters, players);
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();

    std::optional<RestartFigures> restart;
    if (o.RestartSignal && started && metricsOk) {
        restart = Restart(o, started, serverArgs, port, counters);
        if (!restart) {
            players.Stop();
            return 1;
        }
        std::printf(
            "restart (%s): every room playing again %.2f s after the new process listened, %lld rooms "
            "still down (stopped to listening %.2f s; %s)\n",
            o.RestartSignal == SIGKILL ? "SIGKILL" : "SIGTERM", restart->ResumeSeconds,
            static_cast<long long>(restart->StillDown), restart->DownSeconds, restart->RestoreLine.c_str());
        std::fflush(stdout);
    }
    const int64_t stillDown = counters.RoomsDown.load();
    players.Stop();
    if (o.Rejoin) {
        std::vector<double> outages;
        {
            std::lock_guard lock(counters.OutageMutex);
            outages = counters.OutageSeconds;
            if (!o.OutageLog.empty()) {
                // One line an outage: when it began (seconds since 1970), how long it lasted, the room.
                std::ofstream log(o.OutageLog, std::ios::trunc);
                for (size_t i = 0; i < outages.size() && i < counters.OutageStarts.size(); ++i)
                    log << std::fixed << counters.OutageStarts[i] << ' ' << outages[i] << ' ' << counters.OutageRooms[i]
                        << '\n';
            }
        }
        std::sort(outages.begin(), outages.end());
        const double median = outages.empty() ? 0 : outages[outages.size() / 2];
        const double worst = outages.empty() ? 0 : outages.back();
        // One line the cluster test reads.
        std::printf("outages %llu rejoins %llu back %zu median %.2f s max %.2f s still-down %lld went-back %llu\n",
                    static_cast<unsigned long long>(counters.Outages.load()),
                    static_cast<unsigned long long>(counters.Rejoins.load()), outages.size(), median, worst,
                    static_cast<long long>(stillDown), static_cast<unsigned long long>(counters.TicksWentBack.load()));
        std::fflush(stdout);
    }
    if (!metricsOk || (pid > 0 && !p1.Ok)) {
        std::fprintf(stderr, "tinderbrisk-loadtest: the server stopped answering during the run\n");
        if (started) std::fprintf(stderr, "%s", LogTail(*started).c_str());
        return 1;
    }
    const int exitStatus = started ? started->Stop(5s) : 0;

    RunSummary s;
    s.Pace = o.Pacing == Pace::Human ? "human" : "plain";
    s.Rooms = o.Rooms;
    s.PlayersPerRoom = o.Players;
    s.Bots = o.Bots;
    s.ServerThreads = o.ServerBinary.empty() ? 0 : o.ServerThreads;
    s.RoomsPlaying = static_cast<double>(counters.RoomsPlaying.load());
    s.Connected = static_cast<double>(counters.Connected.load());
    s.WindowSeconds = dt;
    s.States = c1.States - c0.States;
    s.PayloadBytes = c1.StateBytes - c0.StateBytes;
    s.WireBytes = c1.WireBytes - c0.WireBytes;
    s.Commands = c1.Commands - c0.Commands;
    s.MatchesEnded = c1.Matches - c0.Matches;
    s.Delivery = c1.Delivery.Minus(c0.Delivery);
    s.TicksOnReady = c1.OnReady - c0.OnReady;
    s.TicksOnDeadline = c1.OnDeadline - c0.OnDeadline;
    s.Unmeasured = c1.Unmeasured - c0.Unmeasured;
    s.Errors = static_cast<double>(counters.Errors.load());
    s.Disconnects = static_cast<double>(counters.Disconnects.load());
    s.Unreadable = static_cast<double>(counters.Unreadable.load());
    s.ToolCpuSeconds = c1.CpuSeconds - c0.CpuSeconds;
    s.ToolCores = std::min(UsableCpus(), o.ClientThreads);
    for (size_t t = 0; t < c1.Threads.size() && t < c0.Threads.size(); ++t) {
        // A polling thread is on its CPU all the time; what it spent finding nothing to do is not load.
        const double idle = c1.Threads[t].IdlePolling - c0.Threads[t].IdlePolling;
        s.ToolCpuSeconds -= idle;
        s.ToolIdlePollingSeconds += idle;
        const double cpu = c1.Threads[t].OnCpu - c0.Threads[t].OnCpu - idle;
        const double waiting = c1.Threads[t].Waiting - c0.Threads[t].Waiting;
        s.BusiestThreadCpuSeconds = std::max(s.BusiestThreadCpuSeconds, cpu);
        s.BusiestThreadDemandSeconds = std::max(s.BusiestThreadDemandSeconds, cpu + waiting);
    }
    s.JudgeTool();
    s.ServerTicks = m1.TicksResolved - m0.TicksResolved;
    s.ServerBytesOut = m1.BytesOut - m0.BytesOut;
    s.ServerDropped = m1.Dropped;
    s.ServerTickSeconds = m1.TickSeconds.Minus(m0.TickSeconds);
    s.ServerProcessRead = p0.Ok && p1.Ok && idle.Ok;
    s.ServerCpuSeconds = p1.CpuSeconds - p0.CpuSeconds;
    if (p0.WaitingSeconds && p1.WaitingSeconds) s.ServerWaitingSeconds = *p1.WaitingSeconds - *p0.WaitingSeconds;
    s.ServerRssBefore = idle.RssBytes;
    s.ServerRssLoaded = p1.RssBytes;
    s.ServerPeakRss = p1.PeakRssBytes;
    s.ServerExitStatus = exitStatus;
    s.Healthy = counters.RoomsPlaying.load() == static_cast<uint64_t>(o.Rooms) && s.ServerTicks > 0 &&
                s.Delivery.Total() > 0 && counters.Unreadable.load() == 0 && exitStatus == 0;

    const bool met = Print(s, stdout);
    if (const auto left = counters.MatchesLeft.load())
        std::printf("  matches left for a new room once only bots lived: %llu in the whole run\n",
                    static_cast<unsigned long long>(left));
    if (!o.JsonOut.empty() && !WriteJson(o.JsonOut, s)) return 1;
    if (restart && restart->StillDown > 0) return 1;
    return !s.Healthy ? 1 : (o.Check && !met ? 1 : 0);
}

} // namespace
} // namespace Tinderbrisk::LoadTest

int main(int argc, char** argv) {
    std::string error;
    const auto options = Tinderbrisk::LoadTest::ParseArgs(argc, argv, error);
    if (!options) {
        std::fprintf(stderr, "tinderbrisk-loadtest: %s\n%s", error.c_str(), Tinderbrisk::LoadTest::UsageText);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    return Tinderbrisk::LoadTest::Run(*options);
}
