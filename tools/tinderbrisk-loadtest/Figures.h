#pragma once
// What the load tool reads from the server: its Prometheus text and its /proc entries, and the sums
// made of them.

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

struct ProcessFigures {
    double CpuSeconds = 0;   // user + system
    double PeakRssBytes = 0; // VmHWM
    double RssBytes = 0;     // VmRSS
    bool Ok = false;
};
ProcessFigures ReadProcess(int pid);

} // namespace Tinderbrisk::LoadTest
