#include "Limits.h"

#include <algorithm>

namespace Tinderbrisk::Server {

FloodGuard::Verdict FloodGuard::Take(TimePoint now) {
    const double elapsed = std::chrono::duration<double>(now - _last).count();
    _last = now;
    _tokens = std::min(Burst, _tokens + std::max(0.0, elapsed) * Rate);
    if (_tokens >= 1.0) {
        _tokens -= 1.0;
        // Back under the rate for a while: the episode is over.
        if (_flooding && now - _lastDrop >= _gap) _flooding = false;
        return Verdict::Accept;
    }
    if (!_flooding || now - _lastDrop >= _gap) {
        _flooding = true;
        _floodStart = now;
    }
    _lastDrop = now;
    return now - _floodStart >= _sustain ? Verdict::Close : Verdict::Drop;
}

bool FailedJoinLimiter::Blocked(const std::string& address, TimePoint now) {
    std::lock_guard lock(_mutex);
    auto it = _failures.find(address);
    if (it == _failures.end()) return false;
    auto& times = it->second;
    while (!times.empty() && now - times.front() >= _window) times.pop_front();
    if (times.empty()) {
        _failures.erase(it);
        return false;
    }
    return times.size() >= Limit;
}

void FailedJoinLimiter::RecordFailure(const std::string& address, TimePoint now) {
    std::lock_guard lock(_mutex);
    auto& times = _failures[address];
    times.push_back(now);
    // Only the last Limit failures matter for the decision.
    while (times.size() > Limit) times.pop_front();
    if (_failures.size() >= _sweepAt) Sweep(now);
}

size_t FailedJoinLimiter::TrackedAddresses() {
    std::lock_guard lock(_mutex);
    return _failures.size();
}

void FailedJoinLimiter::Sweep(TimePoint now) {
    std::erase_if(_failures, [&](const auto& entry) { return now - entry.second.back() >= _window; });
    // Grow the threshold with what is left, so sweeping stays amortised.
    _sweepAt = std::max<size_t>(1024, _failures.size() * 2);
}

} // namespace Tinderbrisk::Server
