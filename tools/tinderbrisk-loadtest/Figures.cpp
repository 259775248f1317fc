/*
 * Turns raw counters into the load tool's figures. ParseMetrics picks single samples out of the
 * metrics text through Sample and collects the tick-time buckets into a Histogram, while
 * LatencyHistogram counts latencies in fixed buckets of its own. Both estimate a quantile by
 * walking the buckets up to a rank, and both can subtract an earlier reading to leave what came
 * between the two. The process readers take CPU, memory and waiting times from Linux's /proc and
 * show a failed read by an empty optional or by Ok left false.
 */
#include "tools/tinderbrisk-loadtest/Figures.h"
#include "sim/Runtime/Assert.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

namespace Tinderbrisk::LoadTest {

double Histogram::Quantile(double q) const {
    TB_ASSERT(Cumulative.size() == Bounds.size()); // a count for each bound, as read
    if (Count <= 0 || Bounds.empty()) return 0;
    // Example: bounds 1, 2, +Inf with cumulative counts 2, 6, 6 and q 0.5 give rank 3. The second
    // bucket holds it, a quarter of the way in ((3 - 2) / 4), so the result is 1.25.
    const double rank = q * Count;
    double lower = 0, below = 0;
    for (size_t i = 0; i < Bounds.size(); ++i) {
        if (Cumulative[i] >= rank) {
            // The +Inf bucket has no width: report its lower edge.
            if (std::isinf(Bounds[i])) return lower;
            const double inBucket = Cumulative[i] - below;
            const double frac = inBucket > 0 ? (rank - below) / inBucket : 1.0;
            return lower + (Bounds[i] - lower) * frac;
        }
        lower = Bounds[i];
        below = Cumulative[i];
    }
    return lower;
}

Histogram Histogram::Minus(const Histogram& earlier) const {
    Histogram d = *this;
    if (earlier.Cumulative.size() == Cumulative.size())
        for (size_t i = 0; i < Cumulative.size(); ++i) d.Cumulative[i] -= earlier.Cumulative[i];
    d.Count -= earlier.Count;
    return d;
}

double LatencyHistogram::UpperBound(size_t bucket) {
    if (bucket + 1 >= Buckets) return std::numeric_limits<double>::infinity();
    // The bound doubles every four buckets: bucket 0 ends at 10 us, bucket 4 at 20 us.
    return FirstBound * std::exp2(static_cast<double>(bucket) / PerOctave);
}

size_t LatencyHistogram::BucketOf(double seconds) {
    if (!(seconds > FirstBound)) return 0; // also NaN and negative clock steps
    const double octaves = std::log2(seconds / FirstBound) * PerOctave;
    // 15 us lies about 2.34 quarter octaves above 10 us, so it goes to bucket 3, which ends near
    // 16.8 us. The size is checked before the cast because converting infinity or an oversized
    // double to an integer is undefined.
    size_t b = octaves >= static_cast<double>(Buckets) ? Buckets - 1 : static_cast<size_t>(std::ceil(octaves));
    // Rounding in log2 must not put a value above its bucket's bound or far below it.
    while (b + 1 < Buckets && seconds > UpperBound(b)) ++b;
    while (b > 0 && seconds <= UpperBound(b - 1)) --b;
    TB_ASSERT(b < Buckets && (b + 1 == Buckets || seconds <= UpperBound(b)));
    return b;
}

uint64_t LatencyHistogram::Total() const {
    uint64_t n = 0;
    for (uint64_t c : Counts) n += c;
    return n;
}

double LatencyHistogram::Quantile(double q) const {
    const uint64_t total = Total();
    if (total == 0) return 0;
    const double rank = q * static_cast<double>(total);
    double below = 0;
    for (size_t i = 0; i < Buckets; ++i) {
        const double in = static_cast<double>(Counts[i]);
        // Empty buckets are passed over, so q 0 gives the lower edge of the first bucket that has
        // counts.
        if (in > 0 && below + in >= rank) {
            const double lower = i == 0 ? 0.0 : UpperBound(i - 1);
            if (i + 1 == Buckets) return lower;
            return lower + (UpperBound(i) - lower) * std::clamp((rank - below) / in, 0.0, 1.0);
        }
        below += in;
    }
    // Reached when the rank lies above the total, as with q over 1: the answer is the last finite
    // bound.
    return UpperBound(Buckets - 2);
}

LatencyHistogram& LatencyHistogram::operator+=(const LatencyHistogram& other) {
    for (size_t i = 0; i < Buckets; ++i) Counts[i] += other.Counts[i];
    return *this;
}

LatencyHistogram LatencyHistogram::Minus(const LatencyHistogram& earlier) const {
    LatencyHistogram d = *this;
    // Counts are unsigned: without the min, 3 less 5 would wrap to a huge number instead of giving
    // 0.
    for (size_t i = 0; i < Buckets; ++i) d.Counts[i] -= std::min(d.Counts[i], earlier.Counts[i]);
    return d;
}

std::optional<double> Sample(const std::string& text, const std::string& name) {
    // The blank ends the name, so a longer name that begins alike does not match.
    const std::string key = name + " ";
    size_t pos = 0;
    while ((pos = text.find(key, pos)) != std::string::npos) {
        // A match counts only at the start of a line, since the name also stands inside # HELP and
        // # TYPE lines.
        if (pos == 0 || text[pos - 1] == '\n') return std::strtod(text.c_str() + pos + key.size(), nullptr);
        pos += key.size();
    }
    return std::nullopt;
}

MetricsSnapshot ParseMetrics(const std::string& text) {
    MetricsSnapshot m;
    m.TicksResolved = Sample(text, "tinderbrisk_ticks_resolved_total").value_or(0);
    m.MessagesOut = Sample(text, "tinderbrisk_messages_out_total").value_or(0);
    m.BytesOut = Sample(text, "tinderbrisk_bytes_out_total").value_or(0);
    m.MessagesIn = Sample(text, "tinderbrisk_messages_in_total").value_or(0);
    m.Dropped = Sample(text, "tinderbrisk_messages_dropped_total{reason=\"unreadable\"}").value_or(0) +
                Sample(text, "tinderbrisk_messages_dropped_total{reason=\"rate\"}").value_or(0);
    m.Rooms = Sample(text, "tinderbrisk_rooms").value_or(0);
    m.MatchesRunning = Sample(text, "tinderbrisk_matches_running").value_or(0);
    const std::string bucket = "tinderbrisk_tick_seconds_bucket{le=\"";
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind(bucket, 0) != 0) continue;
        const size_t close = line.find('"', bucket.size());
        if (close == std::string::npos) continue;
        const std::string le = line.substr(bucket.size(), close - bucket.size());
        const double bound = le == "+Inf" ? std::numeric_limits<double>::infinity() : std::strtod(le.c_str(), nullptr);
        const size_t space = line.find(' ', close);
        m.TickSeconds.Bounds.push_back(bound);
        m.TickSeconds.Cumulative.push_back(space == std::string::npos ? 0
                                                                      : std::strtod(line.c_str() + space + 1, nullptr));
    }
    // The last bucket, +Inf in Prometheus text, counts every observation, so it serves as the
    // total.
    if (!m.TickSeconds.Cumulative.empty()) m.TickSeconds.Count = m.TickSeconds.Cumulative.back();
    return m;
}

std::optional<SchedTimes> ReadThreadSched(int pid, int tid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/schedstat");
    double onCpu = 0, waiting = 0; // nanoseconds
    if (!(in >> onCpu >> waiting)) return std::nullopt;
    return SchedTimes{onCpu * 1e-9, waiting * 1e-9};
}

std::optional<SchedTimes> ReadProcessSched(int pid) {
    std::error_code ec;
    std::filesystem::directory_iterator tasks("/proc/" + std::to_string(pid) + "/task", ec);
    if (ec) return std::nullopt;
    SchedTimes sum;
    bool any = false;
    for (const auto& entry : tasks) {
        const std::string name = entry.path().filename().string();
        char* end = nullptr;
        const long tid = std::strtol(name.c_str(), &end, 10);
        if (end == name.c_str() || *end != '\0') continue;
        // A thread may end between the listing and this read and is then skipped. Its times leave
        // the sum with it, so a later sum can be smaller than an earlier one.
        if (const auto t = ReadThreadSched(pid, static_cast<int>(tid))) {
            sum.OnCpu += t->OnCpu;
            sum.Waiting += t->Waiting;
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return sum;
}

ProcessFigures ReadProcess(int pid) {
    ProcessFigures f;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold blanks and parentheses: fields are counted after the last ')'.
    const size_t paren = all.rfind(')');
    if (paren == std::string::npos) return f;
    std::istringstream rest(all.substr(paren + 2));
    std::vector<std::string> fields;
    for (std::string s; rest >> s;) fields.push_back(s);
    // Field 3 (state) is fields[0]; utime and stime are fields 14 and 15.
    if (fields.size() < 13) return f;
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    // Both are in clock ticks: 250 and 50 at 100 ticks a second make 3 s.
    f.CpuSeconds = (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) / ticks;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        // The kernel gives kB; strtod skips the blanks after the colon and stops before the unit.
        if (line.rfind("VmHWM:", 0) == 0) f.PeakRssBytes = std::strtod(line.c_str() + 6, nullptr) * 1024;
        if (line.rfind("VmRSS:", 0) == 0) f.RssBytes = std::strtod(line.c_str() + 6, nullptr) * 1024;
    }
    if (const auto sched = ReadProcessSched(pid)) f.WaitingSeconds = sched->Waiting;
    // Ok vouches for the CPU time alone: memory stays 0 and WaitingSeconds empty where those reads
    // failed.
    f.Ok = true;
    return f;
}

} // namespace Tinderbrisk::LoadTest
