// tinderbrisk-loadtest: plays R rooms of P players against a tinderbrisk-server over loopback for a
// bounded time and reports ticks per second, tick processing time (from the server's /metrics), state
// delivery time, state messages per second, bytes per state, the server's CPU and memory, and its own
// CPU, so that a run limited by the tool rather than the server says so.

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "generated/TinderbriskVersion.h"
#include "server/testsupport/ServerProcess.h"
#include "tools/tinderbrisk-loadtest/Figures.h"
#include "tools/tinderbrisk-loadtest/Options.h"
#include "tools/tinderbrisk-loadtest/Players.h"
#include "tools/tinderbrisk-loadtest/Summary.h"

namespace Tinderbrisk::LoadTest {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The end of the started server's log: enough to see why it failed, however long it ran.
std::string LogTail(const Server::Testing::ServerProcess& server) {
    const std::string log = server.Log();
    // Cuts by bytes, so the first line may be partial: from a log of 40000 bytes it drops the
    // first 7232 and returns the last 32768.
    return log.size() > 32 * 1024 ? log.substr(log.size() - 32 * 1024) : log;
}

// What the players and the tool itself have counted up to one moment.
struct ClientSnapshot {
    // Running totals since the start of the run, never rates: Run takes two snapshots and
    // subtracts. They are doubles so that the differences go straight into RunSummary; whole
    // numbers stay exact up to 2^53.
    double States = 0, StateBytes = 0, Commands = 0, Matches = 0, OnReady = 0, OnDeadline = 0, Unmeasured = 0;
    double WireBytes = 0, CpuSeconds = 0;
    // One entry for each player thread; Run pairs the entries of two snapshots by their index.
    std::vector<SchedTimes> Threads;
    LatencyHistogram Delivery;
};

// User plus system time of the whole process, all threads included. A timeval of 1 s and 500000 µs
// counts as 1.5 s. If getrusage failed, the zeroed record would give 0.
double OwnCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
    };
    return seconds(u.ru_utime) + seconds(u.ru_stime);
}

// Copies the counters one by one while the players keep playing, so the fields do not belong to
// exactly the same instant. Both snapshots of a run read them in the same order, which keeps such
// shifts small against a window of at least half a second.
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
    // Closed by hand before the test: buffered text is written only now, so a full disk shows up
    // here and not earlier. A file that could not be opened leaves the stream failed as well, so
    // the one test covers both.
    out.close();
    if (!out) std::fprintf(stderr, "tinderbrisk-loadtest: cannot write %s\n", path.c_str());
    return static_cast<bool>(out);
}

// Reads the files written with --json-out, merges them and prints the result as if it were one
// run. The first file that cannot be read or parsed ends it with 1, so a total is never printed
// from only some of the files.
int MergeFiles(const Options& o) {
    std::vector<RunSummary> runs;
    for (const auto& path : o.Merge) {
        std::ifstream in(path);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::string error;
        // Reading through stream buffer iterators leaves the stream's own state alone, so a false
        // in means that the file did not open. The message below relies on the same distinction.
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
    // An unhealthy run fails with or without --check; missed targets fail only with it.
    return !merged.Healthy ? 1 : (o.Check && !met ? 1 : 0);
}

// A folder of this run's own, removed at the end.
struct TempFolder {
    TempFolder() {
        // mkdtemp replaces the six X in place and creates the folder in the same step, so parallel
        // runs get different names. It needs a writable, null-terminated buffer, which data()
        // provides.
        std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-loadtest-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        Path = pattern;
    }
    ~TempFolder() {
        // The overload with an error code does not report failures by throwing, which matters in a
        // destructor: an exception leaving it would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(Path, ignored);
    }
    // A copy would remove the same folder a second time, and while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::string Path;
};

// What Restart measured. The two times share one boundary, the moment the new process listens, so
// together they cover the whole break from the signal to the end of the wait.
struct RestartFigures {
    // Rooms still not playing when the wait ended; above 0 only if --resume-timeout ran out, and
    // Run then exits with 1.
    int64_t StillDown = 0;
    double ResumeSeconds = 0; // from the new process listening to every room playing again
    double DownSeconds = 0;   // from the signal to the new process listening
    std::string RestoreLine;  // what the new process said of its data file
};

// Stops the started server with the signal, starts it again on the same port and data file, and waits
// until every room has its players back and has resolved a tick in the new process.
std::optional<RestartFigures> Restart(const Options& o, std::optional<Server::Testing::ServerProcess>& server,
                                      std::vector<std::string> args, uint16_t port, PlayCounters& counters) {
    // The caller's optional is reused for the new process, so afterwards it holds the second
    // server, or is empty if that one failed to start. args is a private copy, which is why the
    // listen options can be added to it. An empty result means that there is no server to go on
    // with.
    RestartFigures f;
    const auto stopped = Clock::now();
    // The clock was started just before this call, so the time the old process takes to shut down
    // counts as down time. A negative result is taken as "did not stop".
    if (server->Signal(o.RestartSignal, 10s) < 0) {
        std::fprintf(stderr, "tinderbrisk-loadtest: the server did not stop for the restart\n");
        return std::nullopt;
    }
    // Every room has noticed before the new process can answer.
    while (counters.RoomsDown.load() < o.Rooms && Clock::now() - stopped < 5s) std::this_thread::sleep_for(5ms);
    // The players keep trying the address they were given, so the port must be the old one.
    // Nothing depends on the old admin port, so port 0 lets the system choose a free one.
    args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(port), "--admin-listen", "127.0.0.1:0"});
    // Destroys the old process object before a new one is built. If the constructor below throws,
    // the optional simply stays empty.
    server.reset();
    try {
        server.emplace(o.ServerBinary, args, 120s);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tinderbrisk-loadtest: the server did not start again: %s\n", e.what());
        return std::nullopt;
    }
    const auto listening = Clock::now();
    f.DownSeconds = std::chrono::duration<double>(listening - stopped).count();
    // Waits for the count of rooms down to fall to 0, or for --resume-timeout. This is why the
    // loop above first waits for the rooms to notice: with a count still at 0 this one would end
    // at once and report an instant recovery.
    while (counters.RoomsDown.load() > 0 && Clock::now() - listening < std::chrono::duration<double>(o.ResumeTimeout))
        std::this_thread::sleep_for(5ms);
    f.StillDown = counters.RoomsDown.load();
    f.ResumeSeconds = std::chrono::duration<double>(Clock::now() - listening).count();
    const std::string log = server->Log();
    // Takes the message part of the log line that contains the phrase. A line ending in " - 12
    // rooms restored" yields the text from "12" to the end of that line; if the phrase is not
    // found, RestoreLine stays empty.
    if (const size_t at = log.find("rooms restored"); at != std::string::npos) {
        const size_t from = log.rfind(" - ", at) + 3;
        f.RestoreLine = log.substr(from, log.find('\n', at) - from);
    }
    // Not an error return: the figures are still worth printing, so only the log's tail is added
    // here and the caller decides the exit code.
    if (f.StillDown > 0) std::fprintf(stderr, "%s", LogTail(*server).c_str());
    return f;
}

// The server a run plays against: one the tool started (stopped at the end) or one given with --connect.
struct Target {
    std::optional<Server::Testing::ServerProcess> Started;
    std::optional<TempFolder> Data;
    std::vector<std::string> ServerArgs;
    std::string Host;
    uint16_t Port = 0;
    int Pid = 0;
};

// Starts the server when the tool is to; false when it did not start.
bool Reach(const Options& o, Target& t) {
    t.Host = o.ConnectHost;
    t.Port = o.ConnectPort;
    t.Pid = o.Pid;
    t.ServerArgs = ServerArguments(o);
    if (o.DataFile && !o.ServerBinary.empty()) {
        // A file of this run's own: parallel servers never share one.
        t.Data.emplace();
        t.ServerArgs.insert(t.ServerArgs.end(), {"--data", t.Data->Path + "/rooms.db"});
    }
    if (o.ServerBinary.empty()) return true;
    try {
        t.Started.emplace(o.ServerBinary, t.ServerArgs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tinderbrisk-loadtest: the server did not start: %s\n", e.what());
        return false;
    }
    t.Host = "127.0.0.1";
    t.Port = t.Started->Port();
    t.Pid = t.Started->Pid();
    return true;
}

PlayConfig ConfigFor(const Options& o, const Target& t) {
    PlayConfig config;
    config.Host = t.Host;
    config.Port = t.Port;
    config.Rooms = o.Rooms;
    config.Players = o.Players;
    config.Bots = o.Bots;
    config.BotLevel = o.BotLevel;
    config.Clock = o.Clock;
    config.Threads = o.ClientThreads;
    config.Seed = o.Seed;
    config.Pacing = o.Pacing;
    config.ThinkScale = o.PlanScale.value_or(1.0);
    config.SourceAddresses = o.SourceAddresses;
    config.Deflate = o.Deflate;
    config.Delta = o.Delta;
    config.JoinHost = o.JoinHost;
    config.JoinPort = o.JoinPort;
    config.Rejoin = o.Rejoin;
    config.Poll = o.Poll;
    return config;
}

// Starts the players and waits until every room plays or the ramp's time is up.
void Ramp(const Options& o, const Target& t, const PlayCounters& counters, Players& players) {
    std::printf("opening %d rooms of %d players and %d %s bots on %s:%u, %s pace\n", o.Rooms, o.Players, o.Bots,
                o.BotLevel.empty() ? "normal" : o.BotLevel.c_str(), t.Host.c_str(), t.Port,
                o.Pacing == Pace::Human ? "human" : "plain");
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
}

// The server's counters now: from the server played against, or added up over --metrics-from's nodes.
// ok turns false when nothing answered.
MetricsSnapshot ReadMetrics(const Options& o, const Target& t, bool& ok) {
    if (o.MetricsFrom.empty()) {
        const auto text = HttpGet(t.Host, t.Port, "/metrics", 5s);
        ok = ok && text.has_value();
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
    ok = ok && any;
    return sum;
}

// The measured window: what the server, its process and the players had counted at its two ends.
struct Window {
    MetricsSnapshot M0, M1;
    ProcessFigures Idle, P0, P1;
    ClientSnapshot C0, C1;
    double Seconds = 0;
    bool MetricsOk = true;
};

Window Measure(const Options& o, const Target& t, const PlayCounters& counters, Players& players,
               const ProcessFigures& idle) {
    Window w;
    w.Idle = idle;
    w.M0 = ReadMetrics(o, t, w.MetricsOk);
    w.P0 = t.Pid > 0 ? ReadProcess(t.Pid) : ProcessFigures{};
    w.C0 = Snap(counters, players);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.Duration));
    w.M1 = ReadMetrics(o, t, w.MetricsOk);
    w.P1 = t.Pid > 0 ? ReadProcess(t.Pid) : ProcessFigures{};
    w.C1 = Snap(counters, players);
    w.Seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    return w;
}

// With --rejoin: the outages the players saw, on one line the cluster test reads (and, one a line, in
// --outage-log's file).
void ReportOutages(const Options& o, PlayCounters& counters, int64_t stillDown) {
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
    std::printf("outages %llu rejoins %llu back %zu median %.2f s max %.2f s still-down %lld went-back %llu\n",
                static_cast<unsigned long long>(counters.Outages.load()),
                static_cast<unsigned long long>(counters.Rejoins.load()), outages.size(), median, worst,
                static_cast<long long>(stillDown), static_cast<unsigned long long>(counters.TicksWentBack.load()));
    std::fflush(stdout);
}

// The run's figures from the window's two ends.
RunSummary Summarize(const Options& o, const PlayCounters& counters, const Window& w, int exitStatus) {
    const ClientSnapshot &c0 = w.C0, &c1 = w.C1;
    RunSummary s;
    s.Pace = o.Pacing == Pace::Human ? "human" : "plain";
    s.Rooms = o.Rooms;
    s.PlayersPerRoom = o.Players;
    s.Bots = o.Bots;
    s.ServerThreads = o.ServerBinary.empty() ? 0 : o.ServerThreads;
    s.RoomsPlaying = static_cast<double>(counters.RoomsPlaying.load());
    s.Connected = static_cast<double>(counters.Connected.load());
    s.WindowSeconds = w.Seconds;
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
    s.ServerTicks = w.M1.TicksResolved - w.M0.TicksResolved;
    s.ServerBytesOut = w.M1.BytesOut - w.M0.BytesOut;
    s.ServerDropped = w.M1.Dropped;
    s.ServerTickSeconds = w.M1.TickSeconds.Minus(w.M0.TickSeconds);
    s.ServerProcessRead = w.P0.Ok && w.P1.Ok && w.Idle.Ok;
    s.ServerCpuSeconds = w.P1.CpuSeconds - w.P0.CpuSeconds;
    if (w.P0.WaitingSeconds && w.P1.WaitingSeconds)
        s.ServerWaitingSeconds = *w.P1.WaitingSeconds - *w.P0.WaitingSeconds;
    s.ServerRssBefore = w.Idle.RssBytes;
    s.ServerRssLoaded = w.P1.RssBytes;
    s.ServerPeakRss = w.P1.PeakRssBytes;
    s.ServerExitStatus = exitStatus;
    s.Healthy = counters.RoomsPlaying.load() == static_cast<uint64_t>(o.Rooms) && s.ServerTicks > 0 &&
                s.Delivery.Total() > 0 && counters.Unreadable.load() == 0 && exitStatus == 0;
    return s;
}

int Run(const Options& o) {
    if (!o.Merge.empty()) return MergeFiles(o);
    Target t;
    if (!Reach(o, t)) return 1;
    if (!HttpGet(t.Host, t.Port, "/healthz", 3s)) {
        std::fprintf(stderr, "tinderbrisk-loadtest: no answer from http://%s:%u/healthz\n", t.Host.c_str(), t.Port);
        return 1;
    }
    const ProcessFigures idle = t.Pid > 0 ? ReadProcess(t.Pid) : ProcessFigures{};

    PlayCounters counters;
    Players players(ConfigFor(o, t), counters);
    Ramp(o, t, counters, players);
    std::this_thread::sleep_for(std::chrono::duration<double>(o.Warmup));
    const Window w = Measure(o, t, counters, players, idle);

    std::optional<RestartFigures> restart;
    if (o.RestartSignal && t.Started && w.MetricsOk) {
        restart = Restart(o, t.Started, t.ServerArgs, t.Port, counters);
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
    if (o.Rejoin) ReportOutages(o, counters, stillDown);
    if (!w.MetricsOk || (t.Pid > 0 && !w.P1.Ok)) {
        std::fprintf(stderr, "tinderbrisk-loadtest: the server stopped answering during the run\n");
        if (t.Started) std::fprintf(stderr, "%s", LogTail(*t.Started).c_str());
        return 1;
    }
    const int exitStatus = t.Started ? t.Started->Stop(5s) : 0;
    const RunSummary s = Summarize(o, counters, w, exitStatus);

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
    using namespace Tinderbrisk::LoadTest;
    const ParsedArgs parsed = ParseArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.Help) {
        std::fputs(UsageText().c_str(), stdout);
        return 0;
    }
    if (parsed.Version) {
        std::puts(Tinderbrisk::VersionLine("tinderbrisk-loadtest").c_str());
        return 0;
    }
    if (!parsed.Parsed) {
        std::fprintf(stderr, "tinderbrisk-loadtest: %s\n%s", parsed.Error.c_str(), UsageText().c_str());
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    return Run(*parsed.Parsed);
}
