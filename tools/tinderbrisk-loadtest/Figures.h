#pragma once
// What the load tool reads from the server: its Prometheus text and its /proc entries, and the sums
// made of them.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tinderbrisk::LoadTest {

struct Histogram {
    std::vector<double> Bounds;     // upper bounds, ascending; the last is +Inf
    std::vector<double> Cumulative; // counts at or below each bound
    double Count = 0;

    // The value below which the fraction q of observations lie, interpolated within its bucket.
    double Quantile(double q) const;
    Histogram Minus(const Histogram& earlier) const;
};

// Latencies in fixed buckets, four to an octave from 10 us up: the same in every run, so the
// histograms of several processes add up bucket by bucket.
struct LatencyHistogram {
    static constexpr size_t Buckets = 100; // the last one is everything above 10 us * 2^24.5 (about 4 min)
    static constexpr double FirstBound = 10e-6;
    static constexpr int PerOctave = 4;

    static double UpperBound(size_t bucket); // seconds; infinity for the last
    static size_t BucketOf(double seconds);

    std::array<uint64_t, Buckets> Counts{};

    void Add(double seconds) { ++Counts[BucketOf(seconds)]; }
    uint64_t Total() const;
    // Interpolated within its bucket, as Histogram::Quantile; 0 when empty.
    double Quantile(double q) const;
    LatencyHistogram& operator+=(const LatencyHistogram& other);
    LatencyHistogram Minus(const LatencyHistogram& earlier) const;
};

struct MetricsSnapshot {
    double TicksResolved = 0;
    double MessagesOut = 0;
    double BytesOut = 0;
    double MessagesIn = 0;
    double Dropped = 0;
    double Rooms = 0;
    double MatchesRunning = 0;
    Histogram TickSeconds;
};

// The value of one sample (name with its labels, as written), or none.
std::optional<double> Sample(const std::string& text, const std::string& name);
MetricsSnapshot ParseMetrics(const std::string& text);

// Time on a CPU and time runnable but waiting for one, from the scheduler's own counts
// (/proc/.../schedstat). A busy machine shows in the waiting time even when the CPU time looks low.
struct SchedTimes {
    double OnCpu = 0;
    double Waiting = 0;
    double IdlePolling = 0; // of a thread that polls instead of sleeping: the polls that found nothing
};
std::optional<SchedTimes> ReadThreadSched(int pid, int tid);
// Summed over every thread the process has now.
std::optional<SchedTimes> ReadProcessSched(int pid);

struct ProcessFigures {
    double CpuSeconds = 0;                // user + system
    double PeakRssBytes = 0;              // VmHWM
    double RssBytes = 0;                  // VmRSS
    std::optional<double> WaitingSeconds; // runnable but not running, over its threads
    bool Ok = false;
};
ProcessFigures ReadProcess(int pid);

} // namespace Tinderbrisk::LoadTest
