#pragma once
// One run's figures: what the players counted, what the tool itself used, and what the server showed
// over the measured window. Several processes that play against one server each write theirs
// (--json-out) and one merge adds them up (--merge).

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tools/tinderbrisk-loadtest/Figures.h"

namespace Tinderbrisk::LoadTest {

struct RunSummary {
    int Processes = 1;
    std::string Pace = "plain";
    int Rooms = 0;
    int PlayersPerRoom = 0;
    int Bots = 0;
    int ServerThreads = 0; // 0 when the tool did not start the server
    double RoomsPlaying = 0;
    double Connected = 0;
    double WindowSeconds = 0;

    // The players' counts over the window.
    double States = 0;
    double PayloadBytes = 0; // state messages' text
    double WireBytes = 0;    // every byte their sockets received, WebSocket framing included
    double Commands = 0;
    double MatchesEnded = 0;
    LatencyHistogram Delivery;
    double TicksOnReady = 0;
    double TicksOnDeadline = 0;
    double Unmeasured = 0;
    // Over the whole run.
    double Errors = 0;
    double Disconnects = 0;
    double Unreadable = 0;

    // The tool's own CPU over the window: in all, and its busiest player thread's; and the most one
    // player thread was on a CPU or waiting for one (on a busy machine other programs take the CPU).
    double ToolCpuSeconds = 0;
    double ToolCores = 0; // cores it could use: its threads, at most the CPUs it may run on
    double BusiestThreadCpuSeconds = 0;
    double BusiestThreadDemandSeconds = 0;
    // With --poll: the player threads' polls that found nothing, left out of the figures above.
    double ToolIdlePollingSeconds = 0;
    bool ToolLimited = false; // its own CPU was the limit
    bool ToolStarved = false; // a player thread was running or waiting to run most of the time

    // The server over the window.
    double ServerTicks = 0;
    double ServerBytesOut = 0;
    double ServerDropped = 0;
    Histogram ServerTickSeconds;
    bool ServerProcessRead = false;
    double ServerCpuSeconds = 0;
    double ServerWaitingSeconds = -1; // its threads runnable but not running, summed; -1 when unknown
    double ServerRssBefore = 0;       // before the players' ramp
    double ServerRssLoaded = 0;       // at the end of the window
    double ServerPeakRss = 0;
    int ServerExitStatus = 0;

    bool Healthy = false;

    // The tool was the limit: its CPU above this share of its cores, or a player thread above this
    // share of one core. It was starved when a player thread ran or waited to run above this share.
    static constexpr double ToolLimit = 0.8;
    void JudgeTool();
};

std::string ToJson(const RunSummary& s);
std::optional<RunSummary> FromJson(const std::string& text, std::string& error);

// Counts of the players and the tool add up; the server's figures, seen by every process over
// nearly the same window, are averaged; memory before the ramp is the lowest seen and loaded the
// highest; the tool was the limit (or starved) if it was in any process.
RunSummary Merge(const std::vector<RunSummary>& runs);

// The report; true when the targets of --check are met.
bool Print(const RunSummary& s, std::FILE* out);

} // namespace Tinderbrisk::LoadTest
