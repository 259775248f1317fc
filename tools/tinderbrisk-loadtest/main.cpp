// tinderbrisk-loadtest: plays R rooms of P players against a tinderbrisk-server over loopback for a
// bounded time and reports ticks per second, tick processing time (from the server's /metrics), state
// messages per second, bytes per state, and the server's CPU and peak memory.

#include <signal.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Figures.h"
#include "Players.h"
#include "ServerProcess.h"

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
};

const char* const UsageText =
    "usage: tinderbrisk-loadtest (--server PATH | --connect HOST:PORT [--pid PID]) [options]\n"
    "  --server PATH          start this tinderbrisk-server on a free loopback port (stopped at the end)\n"
    "  --connect HOST:PORT    use a running server instead; --pid PID lets CPU and memory be read\n"
    "  --server-threads N     --threads of the started server (default 2)\n"
    "  --rooms R              rooms to open (default 500, at most 5000)\n"
    "  --players P            connected players per room (default 4, 1..8)\n"
    "  --bots B               bots per room (default 4)\n"
    "  --clock C              plan clock speed 0..2 (default 1; players are ready at once anyway)\n"
    "  --client-threads N     threads of the simulated players (default 4)\n"
    "  --warmup S             seconds played before measuring (default 3)\n"
    "  --duration S           seconds measured (default 20, at most 600)\n"
    "  --ramp-timeout S       most seconds to wait for every room to start (default 60)\n"
    "  --check                exit 1 unless the targets are met (>= 2000 ticks/s, p99 < 10 ms,\n"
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

std::optional<Options> ParseArgs(int argc, char** argv, std::string& error) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--check") {
            o.Check = true;
            continue;
        }
        if (a == "--help") {
            std::fputs(UsageText, stdout);
            std::exit(0);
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
        else {
            error = "unknown option '" + a + "'";
            return std::nullopt;
        }
        if (!ok) {
            error = "bad value for " + a + ": '" + v + "'";
            return std::nullopt;
        }
    }
    if (o.ServerBinary.empty() == o.ConnectHost.empty()) {
        error = "give exactly one of --server and --connect";
        return std::nullopt;
    }
    return o;
}

struct ClientSnapshot {
    double States = 0, StateBytes = 0, Commands = 0, Matches = 0;
};

ClientSnapshot Snap(const PlayCounters& c) {
    return {static_cast<double>(c.States.load()), static_cast<double>(c.StateBytes.load()),
            static_cast<double>(c.Commands.load()), static_cast<double>(c.MatchesEnded.load())};
}

// The end of the started server's log: enough to see why it failed, however long it ran.
std::string LogTail(const Server::Testing::ServerProcess& server) {
    const std::string log = server.Log();
    return log.size() > 32 * 1024 ? log.substr(log.size() - 32 * 1024) : log;
}

int Run(const Options& o) {
    std::optional<Server::Testing::ServerProcess> started;
    std::string host = o.ConnectHost;
    uint16_t port = o.ConnectPort;
    int pid = o.Pid;
    if (!o.ServerBinary.empty()) {
        try {
            started.emplace(o.ServerBinary, std::vector<std::string>{"--threads", std::to_string(o.ServerThreads),
                                                                     "--log-level", "warn"});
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
    PlayCounters counters;
    Players players(config, counters);
    std::printf("opening %d rooms of %d players and %d bots on %s:%u\n", o.Rooms, o.Players, o.Bots, host.c_str(),
                port);
    std::fflush(stdout);
    const auto rampStart = Clock::now();
    players.Start();
    while (counters.RoomsPlaying.load() < static_cast<uint64_t>(o.Rooms) &&
           Clock::now() - rampStart < std::chrono::duration<double>(o.RampTimeout))
        std::this_thread::sleep_for(50ms);
    const double rampSeconds = std::chrono::duration<double>(Clock::now() - rampStart).count();
    std::printf("%llu of %d rooms playing after %.1f s (%llu connections, %llu errors)\n",
                static_cast<unsigned long long>(counters.RoomsPlaying.load()), o.Rooms, rampSeconds,
                static_cast<unsigned long long>(counters.Connected.load()),
                static_cast<unsigned long long>(counters.Errors.load()));
    std::this_thread::sleep_for(std::chrono::duration<double>(o.Warmup));

    bool metricsOk = true;
    auto metrics = [&] {
        const auto text = HttpGet(host, port, "/metrics", 5s);
        metricsOk = metricsOk && text.has_value();
        return ParseMetrics(text.value_or(""));
    };
    const MetricsSnapshot m0 = metrics();
    const ProcessFigures p0 = pid > 0 ? ReadProcess(pid) : ProcessFigures{};
    const ClientSnapshot c0 = Snap(counters);
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::duration<double>(o.Duration));
    const MetricsSnapshot m1 = metrics();
    const ProcessFigures p1 = pid > 0 ? ReadProcess(pid) : ProcessFigures{};
    const ClientSnapshot c1 = Snap(counters);
    const double dt = std::chrono::duration<double>(Clock::now() - t0).count();

    players.Stop();
    if (!metricsOk || (pid > 0 && !p1.Ok)) {
        std::fprintf(stderr, "tinderbrisk-loadtest: the server stopped answering during the run\n");
        if (started) std::fprintf(stderr, "%s", LogTail(*started).c_str());
        return 1;
    }
    const int exitStatus = started ? started->Stop(5s) : 0;

    const double ticks = (m1.TicksResolved - m0.TicksResolved) / dt;
    const Histogram tickHist = m1.TickSeconds.Minus(m0.TickSeconds);
    const double p50 = tickHist.Quantile(0.50) * 1000, p99 = tickHist.Quantile(0.99) * 1000;
    const double states = (c1.States - c0.States) / dt;
    const double bytesPerState = c1.States > c0.States ? (c1.StateBytes - c0.StateBytes) / (c1.States - c0.States) : 0;
    const double cpu = p1.Ok && p0.Ok ? (p1.CpuSeconds - p0.CpuSeconds) / dt : -1;
    const double perRoomMiB = p1.Ok ? p1.PeakRssBytes / o.Rooms / (1024.0 * 1024.0) : -1;
    const double perRoomOverIdleMiB = p1.Ok ? (p1.PeakRssBytes - idle.RssBytes) / o.Rooms / (1024.0 * 1024.0) : -1;

    std::printf("\nmeasured over %.1f s with %d rooms x (%d players + %d bots), server threads %s\n", dt, o.Rooms,
                o.Players, o.Bots, o.ServerBinary.empty() ? "as started" : std::to_string(o.ServerThreads).c_str());
    std::printf("  ticks resolved per second     %10.0f\n", ticks);
    std::printf("  tick processing p50 / p99     %10.3f / %.3f ms (%.0f ticks in the window)\n", p50, p99,
                tickHist.Count);
    std::printf("  state messages per second     %10.0f\n", states);
    std::printf("  bytes per state               %10.0f\n", bytesPerState);
    std::printf("  server bytes out per second   %10.0f\n", (m1.BytesOut - m0.BytesOut) / dt);
    std::printf("  commands sent per second      %10.0f\n", (c1.Commands - c0.Commands) / dt);
    std::printf("  matches ended per second      %10.2f\n", (c1.Matches - c0.Matches) / dt);
    if (cpu >= 0) {
        std::printf("  server CPU                    %10.0f %% of one core (%.1f us per tick)\n", cpu * 100,
                    ticks > 0 ? cpu / ticks * 1e6 : 0.0);
        std::printf("  server peak memory (VmHWM)    %10.1f MiB, %.3f MiB per room (%.3f over the idle %.1f MiB)\n",
                    p1.PeakRssBytes / 1048576.0, perRoomMiB, perRoomOverIdleMiB, idle.RssBytes / 1048576.0);
    } else {
        std::printf("  server CPU and memory         not read (give --pid)\n");
    }
    std::printf("  client errors %llu, disconnects %llu, unreadable %llu; server dropped %.0f\n",
                static_cast<unsigned long long>(counters.Errors.load()),
                static_cast<unsigned long long>(counters.Disconnects.load()),
                static_cast<unsigned long long>(counters.Unreadable.load()), m1.Dropped);
    if (!o.ServerBinary.empty()) std::printf("  server exit status after SIGTERM: %d\n", exitStatus);

    const bool met = ticks >= 2000 && p99 < 10 && perRoomMiB >= 0 && perRoomMiB < 1.0;
    std::printf("targets (>= 2000 ticks/s, p99 < 10 ms, < 1 MiB per room): %s\n", met ? "met" : "not met");
    const bool healthy = counters.RoomsPlaying.load() == static_cast<uint64_t>(o.Rooms) && ticks > 0 &&
                         counters.Unreadable.load() == 0 && exitStatus == 0;
    if (!healthy) std::printf("run incomplete: not every room played, or the server misbehaved\n");
    return !healthy ? 1 : (o.Check && !met ? 1 : 0);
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
