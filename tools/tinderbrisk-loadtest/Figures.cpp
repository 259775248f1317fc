#include "Figures.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>

namespace Tinderbrisk::LoadTest {

double Histogram::Quantile(double q) const {
    if (Count <= 0 || Bounds.empty()) return 0;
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

std::optional<double> Sample(const std::string& text, const std::string& name) {
    const std::string key = name + " ";
    size_t pos = 0;
    while ((pos = text.find(key, pos)) != std::string::npos) {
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
    if (!m.TickSeconds.Cumulative.empty()) m.TickSeconds.Count = m.TickSeconds.Cumulative.back();
    return m;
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
    f.CpuSeconds = (std::strtod(fields[11].c_str(), nullptr) + std::strtod(fields[12].c_str(), nullptr)) / ticks;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) f.PeakRssBytes = std::strtod(line.c_str() + 6, nullptr) * 1024;
        if (line.rfind("VmRSS:", 0) == 0) f.RssBytes = std::strtod(line.c_str() + 6, nullptr) * 1024;
    }
    f.Ok = true;
    return f;
}

} // namespace Tinderbrisk::LoadTest
