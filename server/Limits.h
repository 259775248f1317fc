#pragma once
// Per-connection message rate limit and the per-address limit on failed joins.

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace Tinderbrisk::Server {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// A window, grace or timeout multiplied by the test-only time scale (--time-scale).
template <class Rep, class Period>
Clock::duration Scaled(std::chrono::duration<Rep, Period> d, double scale) {
    return std::chrono::round<Clock::duration>(std::chrono::duration<double, Period>(d.count() * scale));
}

// A token bucket: Rate messages per second, bursts of Burst. A connection that keeps going over the
// rate (drops with gaps shorter than EpisodeGap) for SustainLimit is to be closed. The time scale
// shortens SustainLimit and EpisodeGap, not the rate.
class FloodGuard {
public:
    static constexpr double Rate = 50.0;
    static constexpr double Burst = 100.0;
    static constexpr std::chrono::seconds SustainLimit{10};
    static constexpr std::chrono::seconds EpisodeGap{1};

    enum class Verdict { Accept, Drop, Close };

    explicit FloodGuard(TimePoint now, double timeScale = 1.0)
        : _sustain(Scaled(SustainLimit, timeScale)), _gap(Scaled(EpisodeGap, timeScale)), _tokens(Burst), _last(now) {}
    Verdict Take(TimePoint now);

private:
    Clock::duration _sustain;
    Clock::duration _gap;
    double _tokens;
    TimePoint _last;
    bool _flooding = false;
    TimePoint _floodStart{};
    TimePoint _lastDrop{};
};

// Remembers failed joins per remote address; more than Limit of them within Window (times the time
// scale) blocks further joins from that address until old failures age out. Thread-safe.
class FailedJoinLimiter {
public:
    static constexpr size_t Limit = 10;
    static constexpr std::chrono::seconds Window{60};

    explicit FailedJoinLimiter(double timeScale = 1.0) : _window(Scaled(Window, timeScale)) {}
    bool Blocked(const std::string& address, TimePoint now);
    void RecordFailure(const std::string& address, TimePoint now);
    size_t TrackedAddresses();

private:
    void Sweep(TimePoint now);

    const Clock::duration _window;
    std::mutex _mutex;
    std::unordered_map<std::string, std::deque<TimePoint>> _failures;
    size_t _sweepAt = 1024;
};

} // namespace Tinderbrisk::Server
