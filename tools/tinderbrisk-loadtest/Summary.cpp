/*
 * Carries one load test's figures through JSON, adds up several processes' runs and prints the
 * result with a verdict on the targets. JudgeTool derives the two tool flags from the CPU figures;
 * ToJson, Merge and Print take them as they stand, so it has to run once those figures are in.
 * ToJson and FromJson share a set of keys and must change together. Merge takes summaries of
 * processes that loaded the same server, so players' figures add up while the server's are
 * averaged. Totals stay undivided throughout, and Print turns them into rates over the window.
 */
#include "tools/tinderbrisk-loadtest/Summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

namespace Tinderbrisk::LoadTest {
namespace {

using Json = nlohmann::json;

// FromJson accepts only this exact text, so changing it makes every earlier file unreadable. A new
// key that older files lack needs either a new text here or a default on reading, as
// toolIdlePollingSeconds has.
constexpr const char* Format = "tinderbrisk-loadtest summary 1";

// Plain numbers, and the strings "+Inf" for the open last bucket (JSON has no infinity).
Json Bound(double b) { return std::isinf(b) ? Json("+Inf") : Json(b); }

// Any string other than "+Inf" makes get<double> throw, which FromJson reports as a mistyped
// figure.
double BoundFrom(const Json& j) {
    if (j.is_string() && j.get<std::string>() == "+Inf") return std::numeric_limits<double>::infinity();
    return j.get<double>();
}

} // namespace

// Compares CPU seconds per second of the window with the ToolLimit share. For example, 36 CPU
// seconds over a 10 s window are 3.6 cores, held against ToolLimit * 4 on a tool with 4 cores. One
// busy player thread is enough to limit the tool even when its other cores are idle.
void RunSummary::JudgeTool() {
    const double window = WindowSeconds > 0 ? WindowSeconds : 1;
    // With ToolCores at 0 the product would be 0 and any CPU time would count as over it, so an
    // unknown core count leaves the verdict to the busiest thread.
    ToolLimited = (ToolCores > 0 && ToolCpuSeconds / window > ToolLimit * ToolCores) ||
                  BusiestThreadCpuSeconds / window > ToolLimit;
    // Demand is running time plus waiting for a CPU. It counts only when the tool's own use stayed
    // within the limit, so one run never has both flags; a merged summary can, from different
    // runs.
    ToolStarved = !ToolLimited && BusiestThreadDemandSeconds / window > ToolLimit;
}

// The tick histogram's Count is not written, as FromJson takes it from the last cumulative value.
// A NaN or infinite figure would come out as null, which FromJson refuses, hence Bound for the
// bucket bounds.
std::string ToJson(const RunSummary& s) {
    Json j;
    j["format"] = Format;
    j["processes"] = s.Processes;
    j["pace"] = s.Pace;
    j["rooms"] = s.Rooms;
    j["playersPerRoom"] = s.PlayersPerRoom;
    j["bots"] = s.Bots;
    j["serverThreads"] = s.ServerThreads;
    j["roomsPlaying"] = s.RoomsPlaying;
    j["connected"] = s.Connected;
    j["windowSeconds"] = s.WindowSeconds;
    j["states"] = s.States;
    j["payloadBytes"] = s.PayloadBytes;
    j["wireBytes"] = s.WireBytes;
    j["commands"] = s.Commands;
    j["matchesEnded"] = s.MatchesEnded;
    // The bucket layout goes along with the counts because a count means nothing without it;
    // FromJson compares all three.
    j["delivery"] = {{"firstBoundSeconds", LatencyHistogram::FirstBound},
                     {"bucketsPerOctave", LatencyHistogram::PerOctave},
                     {"counts", s.Delivery.Counts}};
    j["ticksOnReady"] = s.TicksOnReady;
    j["ticksOnDeadline"] = s.TicksOnDeadline;
    j["unmeasured"] = s.Unmeasured;
    j["errors"] = s.Errors;
    j["disconnects"] = s.Disconnects;
    j["unreadable"] = s.Unreadable;
    j["toolCpuSeconds"] = s.ToolCpuSeconds;
    j["toolCores"] = s.ToolCores;
    j["busiestThreadCpuSeconds"] = s.BusiestThreadCpuSeconds;
    j["busiestThreadDemandSeconds"] = s.BusiestThreadDemandSeconds;
    j["toolIdlePollingSeconds"] = s.ToolIdlePollingSeconds;
    j["toolLimited"] = s.ToolLimited;
    j["toolStarved"] = s.ToolStarved;
    j["serverTicks"] = s.ServerTicks;
    j["serverBytesOut"] = s.ServerBytesOut;
    j["serverDropped"] = s.ServerDropped;
    Json bounds = Json::array();
    for (double b : s.ServerTickSeconds.Bounds) bounds.push_back(Bound(b));
    j["serverTickSeconds"] = {{"bounds", bounds}, {"cumulative", s.ServerTickSeconds.Cumulative}};
    j["serverProcessRead"] = s.ServerProcessRead;
    j["serverCpuSeconds"] = s.ServerCpuSeconds;
    j["serverWaitingSeconds"] = s.ServerWaitingSeconds;
    j["serverRssBefore"] = s.ServerRssBefore;
    j["serverRssLoaded"] = s.ServerRssLoaded;
    j["serverPeakRss"] = s.ServerPeakRss;
    j["serverExitStatus"] = s.ServerExitStatus;
    j["healthy"] = s.Healthy;
    return j.dump(2) + "\n";
}

// Sets `error` only when it returns nothing. Keys it does not know are ignored.
std::optional<RunSummary> FromJson(const std::string& text, std::string& error) {
    // With exceptions turned off, a syntax error gives a discarded value instead of a throw.
    const Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    // Checked ahead of the figures, so a file of another format is named as such instead of
    // failing on the first key it lacks.
    if (j.value("format", std::string()) != Format) {
        error = "not a load test summary of this version";
        return std::nullopt;
    }
    // at() throws on a missing key and get() on a wrong type; the one catch below turns either
    // into `error`, and the half-filled summary is dropped.
    try {
        RunSummary s;
        s.Processes = j.at("processes").get<int>();
        s.Pace = j.at("pace").get<std::string>();
        s.Rooms = j.at("rooms").get<int>();
        s.PlayersPerRoom = j.at("playersPerRoom").get<int>();
        s.Bots = j.at("bots").get<int>();
        s.ServerThreads = j.at("serverThreads").get<int>();
        s.RoomsPlaying = j.at("roomsPlaying").get<double>();
        s.Connected = j.at("connected").get<double>();
        s.WindowSeconds = j.at("windowSeconds").get<double>();
        s.States = j.at("states").get<double>();
        s.PayloadBytes = j.at("payloadBytes").get<double>();
        s.WireBytes = j.at("wireBytes").get<double>();
        s.Commands = j.at("commands").get<double>();
        s.MatchesEnded = j.at("matchesEnded").get<double>();
        const Json& d = j.at("delivery");
        const auto counts = d.at("counts").get<std::vector<uint64_t>>();
        // Exact comparison of the double works because the JSON writer prints enough digits to
        // read the same value back. The size check also guards the copy below, which writes into
        // Counts without resizing it.
        if (d.at("firstBoundSeconds").get<double>() != LatencyHistogram::FirstBound ||
            d.at("bucketsPerOctave").get<int>() != LatencyHistogram::PerOctave ||
            counts.size() != LatencyHistogram::Buckets) {
            error = "delivery buckets differ from this tool's";
            return std::nullopt;
        }
        std::copy(counts.begin(), counts.end(), s.Delivery.Counts.begin());
        s.TicksOnReady = j.at("ticksOnReady").get<double>();
        s.TicksOnDeadline = j.at("ticksOnDeadline").get<double>();
        s.Unmeasured = j.at("unmeasured").get<double>();
        s.Errors = j.at("errors").get<double>();
        s.Disconnects = j.at("disconnects").get<double>();
        s.Unreadable = j.at("unreadable").get<double>();
        s.ToolCpuSeconds = j.at("toolCpuSeconds").get<double>();
        s.ToolCores = j.at("toolCores").get<double>();
        s.BusiestThreadCpuSeconds = j.at("busiestThreadCpuSeconds").get<double>();
        s.BusiestThreadDemandSeconds = j.at("busiestThreadDemandSeconds").get<double>();
        // Written only since the tool could poll; a file without it comes from a tool that slept.
        s.ToolIdlePollingSeconds = j.value("toolIdlePollingSeconds", 0.0);
        s.ToolLimited = j.at("toolLimited").get<bool>();
        s.ToolStarved = j.at("toolStarved").get<bool>();
        s.ServerTicks = j.at("serverTicks").get<double>();
        s.ServerBytesOut = j.at("serverBytesOut").get<double>();
        s.ServerDropped = j.at("serverDropped").get<double>();
        const Json& h = j.at("serverTickSeconds");
        for (const Json& b : h.at("bounds")) s.ServerTickSeconds.Bounds.push_back(BoundFrom(b));
        s.ServerTickSeconds.Cumulative = h.at("cumulative").get<std::vector<double>>();
        // Merge walks both vectors with one index, so they must be equally long.
        if (s.ServerTickSeconds.Cumulative.size() != s.ServerTickSeconds.Bounds.size()) {
            error = "the server's tick histogram is malformed";
            return std::nullopt;
        }
        // Cumulative buckets each include those before them, so the last holds the total: 5, 9, 12
        // means 12 ticks.
        s.ServerTickSeconds.Count = s.ServerTickSeconds.Cumulative.empty() ? 0 : s.ServerTickSeconds.Cumulative.back();
        s.ServerProcessRead = j.at("serverProcessRead").get<bool>();
        s.ServerCpuSeconds = j.at("serverCpuSeconds").get<double>();
        s.ServerWaitingSeconds = j.at("serverWaitingSeconds").get<double>();
        s.ServerRssBefore = j.at("serverRssBefore").get<double>();
        s.ServerRssLoaded = j.at("serverRssLoaded").get<double>();
        s.ServerPeakRss = j.at("serverPeakRss").get<double>();
        s.ServerExitStatus = j.at("serverExitStatus").get<int>();
        s.Healthy = j.at("healthy").get<bool>();
        return s;
    } catch (const std::exception& e) {
        error = std::string("missing or mistyped figure: ") + e.what();
        return std::nullopt;
    }
}

// Two runs with 300 and 500 states that saw 1000 and 1010 server ticks give 800 states but 1005
// ticks, since both watched the same ticks. No runs at all give a default summary.
RunSummary Merge(const std::vector<RunSummary>& runs) {
    RunSummary m;
    if (runs.empty()) return m;
    const double n = static_cast<double>(runs.size());
    // The first run supplies whatever is not reset below: players per room, bots, server threads,
    // the histogram's bounds, the memory before the ramp and the exit status.
    m = runs.front();
    m.Processes = 0;
    m.Rooms = 0;
    m.Healthy = true;
    m.ToolLimited = false;
    m.ToolStarved = false;
    // Clears what the loop accumulates, or the first run would count twice. The cumulative values
    // are zeroed in place to keep their number in step with the bounds. ServerRssBefore is left
    // out on purpose: its minimum would stick at 0.
    auto zero = [](RunSummary& s) {
        s.RoomsPlaying = s.Connected = s.WindowSeconds = 0;
        s.States = s.PayloadBytes = s.WireBytes = s.Commands = s.MatchesEnded = 0;
        s.Delivery = LatencyHistogram{};
        s.TicksOnReady = s.TicksOnDeadline = s.Unmeasured = 0;
        s.Errors = s.Disconnects = s.Unreadable = 0;
        s.ToolCpuSeconds = s.ToolCores = s.BusiestThreadCpuSeconds = s.BusiestThreadDemandSeconds = 0;
        s.ToolIdlePollingSeconds = 0;
        s.ServerTicks = s.ServerBytesOut = s.ServerDropped = s.ServerCpuSeconds = s.ServerWaitingSeconds = 0;
        for (double& c : s.ServerTickSeconds.Cumulative) c = 0;
        s.ServerTickSeconds.Count = 0;
        s.ServerPeakRss = s.ServerRssLoaded = 0;
    };
    zero(m);
    for (const RunSummary& r : runs) {
        // Once set, "mixed" stays, as neither pace equals it. Print then leaves out the tick rate
        // target, as for any pace but "plain".
        if (r.Pace != m.Pace) m.Pace = "mixed";
        m.Processes += r.Processes;
        m.Rooms += r.Rooms;
        m.RoomsPlaying += r.RoomsPlaying;
        m.Connected += r.Connected;
        // The mean window, not the sum: the processes ran side by side, so summed totals over one
        // window give the combined rate.
        m.WindowSeconds += r.WindowSeconds / n;
        m.States += r.States;
        m.PayloadBytes += r.PayloadBytes;
        m.WireBytes += r.WireBytes;
        m.Commands += r.Commands;
        m.MatchesEnded += r.MatchesEnded;
        // Adding bucket counts lets the quantiles be taken over all the states together; averaging
        // each run's p99 would not give that.
        m.Delivery += r.Delivery;
        m.TicksOnReady += r.TicksOnReady;
        m.TicksOnDeadline += r.TicksOnDeadline;
        m.Unmeasured += r.Unmeasured;
        m.Errors += r.Errors;
        m.Disconnects += r.Disconnects;
        m.Unreadable += r.Unreadable;
        m.ToolCpuSeconds += r.ToolCpuSeconds;
        m.ToolCores += r.ToolCores;
        m.ToolIdlePollingSeconds += r.ToolIdlePollingSeconds;
        // The limit applies to a single thread, so the worst one of any process counts and a sum
        // would mean nothing.
        m.BusiestThreadCpuSeconds = std::max(m.BusiestThreadCpuSeconds, r.BusiestThreadCpuSeconds);
        m.BusiestThreadDemandSeconds = std::max(m.BusiestThreadDemandSeconds, r.BusiestThreadDemandSeconds);
        m.ToolLimited = m.ToolLimited || r.ToolLimited;
        m.ToolStarved = m.ToolStarved || r.ToolStarved;
        m.ServerTicks += r.ServerTicks / n;
        m.ServerBytesOut += r.ServerBytesOut / n;
        m.ServerDropped += r.ServerDropped / n;
        // Buckets can be added only where their bounds agree; a run with other bounds adds nothing
        // to the merged histogram.
        if (r.ServerTickSeconds.Bounds == m.ServerTickSeconds.Bounds) {
            for (size_t i = 0; i < m.ServerTickSeconds.Cumulative.size(); ++i)
                m.ServerTickSeconds.Cumulative[i] += r.ServerTickSeconds.Cumulative[i] / n;
            m.ServerTickSeconds.Count += r.ServerTickSeconds.Count / n;
        }
        m.ServerProcessRead = m.ServerProcessRead && r.ServerProcessRead;
        m.ServerCpuSeconds += r.ServerCpuSeconds / n;
        // Unknown in any process leaves it unknown.
        m.ServerWaitingSeconds = m.ServerWaitingSeconds < 0 || r.ServerWaitingSeconds < 0
                                     ? -1
                                     : m.ServerWaitingSeconds + r.ServerWaitingSeconds / n;
        m.ServerRssBefore = std::min(m.ServerRssBefore, r.ServerRssBefore);
        m.ServerRssLoaded = std::max(m.ServerRssLoaded, r.ServerRssLoaded);
        m.ServerPeakRss = std::max(m.ServerPeakRss, r.ServerPeakRss);
        // A later clean exit does not hide an earlier failure; of several failures the last run's
        // status is kept.
        if (r.ServerExitStatus != 0) m.ServerExitStatus = r.ServerExitStatus;
        m.Healthy = m.Healthy && r.Healthy;
    }
    return m;
}

// Returns whether the targets were met. An unhealthy or tool-limited run is only pointed out in
// the text, so a caller must look at those flags itself.
bool Print(const RunSummary& s, std::FILE* out) {
    const double dt = s.WindowSeconds > 0 ? s.WindowSeconds : 1;
    const double players = static_cast<double>(s.Rooms) * s.PlayersPerRoom;
    const double ticks = s.ServerTicks / dt;
    const double p50 = s.ServerTickSeconds.Quantile(0.50) * 1000, p99 = s.ServerTickSeconds.Quantile(0.99) * 1000;
    auto per = [&](double total) { return s.States > 0 ? total / s.States : 0.0; };

    // The temporary string from to_string lives until the whole fprintf call ends, so its c_str()
    // is still valid when printed.
    std::fprintf(
        out,
        "\nmeasured over %.1f s with %d rooms x (%d players + %d bots), %s pace, %d process%s, server threads %s\n",
        s.WindowSeconds, s.Rooms, s.PlayersPerRoom, s.Bots, s.Pace.c_str(), s.Processes, s.Processes == 1 ? "" : "es",
        s.ServerThreads > 0 ? std::to_string(s.ServerThreads).c_str() : "as started");
    std::fprintf(out, "  ticks resolved per second     %10.0f\n", ticks);
    std::fprintf(out, "  tick processing p50 / p99     %10.3f / %.3f ms (%.0f ticks in the window)\n", p50, p99,
                 s.ServerTickSeconds.Count);
    const uint64_t delivered = s.Delivery.Total();
    if (delivered > 0) {
        std::fprintf(out, "  state delivery p50 / p99      %10.3f / %.3f ms, p99.9 %.3f ms (%llu states)\n",
                     s.Delivery.Quantile(0.50) * 1000, s.Delivery.Quantile(0.99) * 1000,
                     s.Delivery.Quantile(0.999) * 1000, static_cast<unsigned long long>(delivered));
        std::fprintf(out,
                     "    ticks resolved on the last ready %.0f, on the plan deadline %.0f; %.0f states not measured\n",
                     s.TicksOnReady, s.TicksOnDeadline, s.Unmeasured);
    } else {
        std::fprintf(out, "  state delivery                not measured (%.0f states without a known start)\n",
                     s.Unmeasured);
    }
    std::fprintf(out, "  state messages per second     %10.0f\n", s.States / dt);
    std::fprintf(out, "  bytes per state               %10.0f payload, %.0f on the wire (framing and the rest)\n",
                 per(s.PayloadBytes), per(s.WireBytes));
    std::fprintf(out, "  server bytes out per second   %10.0f\n", s.ServerBytesOut / dt);
    std::fprintf(out, "  commands sent per second      %10.0f\n", s.Commands / dt);
    std::fprintf(out, "  matches ended per second      %10.2f\n", s.MatchesEnded / dt);
    // -1 stands for unknown, and the verdict below demands at least 0: without the server's memory
    // figures the targets count as not met.
    double perRoomMiB = -1;
    if (s.ServerProcessRead) {
        // In cores: 15 CPU seconds over 10 s are 1.5, printed as 150 %; at 3000 ticks a second
        // that is 500 us per tick.
        const double cpu = s.ServerCpuSeconds / dt;
        // The whole peak is shared out, including what the server held before the ramp: 400 MiB
        // over 500 rooms is 0.8 MiB each. The per-player figure below subtracts that base instead.
        perRoomMiB = s.Rooms > 0 ? s.ServerPeakRss / s.Rooms / (1024.0 * 1024.0) : -1;
        std::fprintf(out, "  server CPU                    %10.0f %% of one core (%.1f us per tick)\n", cpu * 100,
                     ticks > 0 ? cpu / ticks * 1e6 : 0.0);
        if (s.ServerWaitingSeconds >= 0)
            std::fprintf(out, "  server waiting for a CPU      %10.0f %% of one core (runnable but not running)\n",
                         s.ServerWaitingSeconds / dt * 100);
        std::fprintf(
            out, "  server memory (VmRSS)         %10.1f MiB loaded, %.1f MiB before the ramp: %.1f KiB per player\n",
            s.ServerRssLoaded / 1048576.0, s.ServerRssBefore / 1048576.0,
            players > 0 ? (s.ServerRssLoaded - s.ServerRssBefore) / players / 1024.0 : 0.0);
        std::fprintf(out, "  server peak memory (VmHWM)    %10.1f MiB, %.3f MiB per room\n",
                     s.ServerPeakRss / 1048576.0, perRoomMiB);
    } else {
        std::fprintf(out, "  server CPU and memory         not read (give --pid)\n");
    }
    std::fprintf(out,
                 "  load tool CPU                 %10.0f %% of its %.0f cores, busiest player thread %.0f %% of a core "
                 "(%.0f %% with its wait for a CPU)\n",
                 s.ToolCores > 0 ? s.ToolCpuSeconds / dt / s.ToolCores * 100 : 0.0, s.ToolCores,
                 s.BusiestThreadCpuSeconds / dt * 100, s.BusiestThreadDemandSeconds / dt * 100);
    if (s.ToolIdlePollingSeconds > 0)
        std::fprintf(out, "  load tool idle polling        %10.0f %% of its cores (--poll; not counted above)\n",
                     s.ToolCores > 0 ? s.ToolIdlePollingSeconds / dt / s.ToolCores * 100 : 0.0);
    if (s.ToolLimited)
        std::fprintf(out,
                     "  WARNING: the load tool's own CPU was the limit (above %.0f %%): the server may do more than "
                     "these figures show; give the tool more cores or split it over processes\n",
                     RunSummary::ToolLimit * 100);
    if (s.ToolStarved)
        std::fprintf(out,
                     "  WARNING: a player thread was running or waiting for a CPU above %.0f %% of the time: other "
                     "programs took the tool's cores, so the figures may show the machine, not the server\n",
                     RunSummary::ToolLimit * 100);
    std::fprintf(out, "  client errors %.0f, disconnects %.0f, unreadable %.0f; server dropped %.0f\n", s.Errors,
                 s.Disconnects, s.Unreadable, s.ServerDropped);
    if (s.ServerThreads > 0) std::fprintf(out, "  server exit status after SIGTERM: %d\n", s.ServerExitStatus);

    // The tick rate follows the players at the human pace, so only its other targets apply there.
    const bool plain = s.Pace == "plain";
    // All bounds are strict except the tick rate, where exactly 2000 passes.
    const bool met = (!plain || ticks >= 2000) && p99 < 10 && perRoomMiB >= 0 && perRoomMiB < 1.0;
    std::fprintf(out, "targets (%sp99 < 10 ms, < 1 MiB per room): %s%s\n", plain ? ">= 2000 ticks/s, " : "",
                 met ? "met" : "not met", s.ToolLimited || s.ToolStarved ? " [tool-limited]" : "");
    if (!s.Healthy) std::fprintf(out, "run incomplete: not every room played, or the server misbehaved\n");
    return met;
}

} // namespace Tinderbrisk::LoadTest
