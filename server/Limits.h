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

// A token bucket: Rate messages per second, bursts of Burst. A connection that keeps going over the
// rate (drops with gaps shorter than a second) for SustainLimit is to be closed.
class FloodGuard {
public:
    static constexpr double Rate = 50.0;
    static constexpr double Burst = 100.0;
    static constexpr std::chrono::seconds SustainLimit{10};

    enum class Verdict { Accept, Drop, Close };

    explicit FloodGuard(TimePoint now) : _tokens(Burst), _last(now) {}
    Verdict Take(TimePoint now);

private:
    double _tokens;
    TimePoint _last;
    bool _flooding = false;
    TimePoint _floodStart{};
    TimePoint _lastDrop{};
};

// Remembers failed joins per remote address; more than Limit of them within Window blocks further joins
// from that address until old failures age out. Thread-safe.
class FailedJoinLimiter {
public:
    static constexpr size_t Limit = 10;
    static constexpr std::chrono::seconds Window{60};

    bool Blocked(const std::string& address, TimePoint now);
    void RecordFailure(const std::string& address, TimePoint now);
    size_t TrackedAddresses();

private:
    void Sweep(TimePoint now);

    std::mutex _mutex;
    std::unordered_map<std::string, std::deque<TimePoint>> _failures;
    size_t _sweepAt = 1024;
};

} // namespace Tinderbrisk::Server
