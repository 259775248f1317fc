// Admissions, the handshake queue and the refusal log.

#include "server/Admission.h"

#include "server/Log.h"

namespace Tinderbrisk::Server {
namespace {
constexpr auto RefusalLogInterval = std::chrono::seconds(10);
} // namespace

// One throttle for each cause, indexed by the enum's value, so Refusal::Count has to stay above
// the value of every cause.
RefusalLog::RefusalLog(Metrics& stats)
    : _stats(stats), _throttles(static_cast<size_t>(Refusal::Count), LogThrottle(RefusalLogInterval)) {}

void RefusalLog::Refused(Refusal cause, const std::string& address) {
    _stats.Refused(cause);
    std::optional<uint64_t> due;
    {
        std::lock_guard lock(_mutex);
        due = _throttles[static_cast<size_t>(cause)].Due(Clock::now());
    }
    // Under attack this would be one line per connection: one line per interval and cause instead.
    if (due)
        LogWarn("", std::string("refused ") + address + ": " + RefusalName(cause) +
                        (*due > 1 ? " (" + std::to_string(*due) + " refusals for this since the last line)" : ""));
}

bool AdmissionDesk::EvictOldest(Clock::duration olderThan) {
    std::function<void()> evict;
    {
        std::lock_guard lock(_mutex);
        if (_pending.empty()) return false;
        Admission* oldest = _pending.front();
        if (Clock::now() - oldest->_since < olderThan) return false;
        // Cleared here so that HandshakeDone, which the destructor calls too, neither erases the
        // list entry again nor lowers the gauge twice.
        oldest->_handshake = false;
        _pending.pop_front();
        _stats.Handshakes.fetch_sub(1);
        // Taken while the mutex is held: once it is released, the admission may be destroyed and
        // oldest must not be touched.
        evict = std::move(oldest->_evict);
    }
    // Counted before the close, so that whoever saw the close finds it in the metrics.
    _refusals.Refused(Refusal::SlowHandshake, "the oldest handshake");
    if (evict) evict();
    return true;
}

// A key passed in must already be counted in the budgets: TryConnect is not called here, yet the
// destructor gives the count back.
Admission::Admission(AdmissionDesk& desk, std::optional<std::string> key) : _desk(desk), _key(std::move(key)) {
    std::lock_guard lock(_desk._mutex);
    // Read under the lock, so the list's order is also the order of the times and EvictOldest need
    // only look at the front.
    _since = Clock::now();
    _pending = _desk._pending.insert(_desk._pending.end(), this);
    _desk._stats.Handshakes.fetch_add(1);
}

Admission::~Admission() {
    HandshakeDone();
    if (_key) _desk._budgets.Disconnected(*_key);
}

void Admission::Uncount() {
    if (_key) _desk._budgets.Disconnected(*_key);
    // Without the reset the destructor would give the same count back a second time.
    _key.reset();
}

bool Admission::Count(const std::string& key) {
    if (_key) return true;
    if (!_desk._budgets.TryConnect(key)) return false;
    _key = key;
    return true;
}

void Admission::HandshakeDone() {
    std::lock_guard lock(_desk._mutex);
    if (!_handshake) return;
    _handshake = false;
    _desk._pending.erase(_pending);
    _desk._stats.Handshakes.fetch_sub(1);
}

void Admission::OnEvict(std::function<void()> evict) {
    std::lock_guard lock(_desk._mutex);
    _evict = std::move(evict);
}

} // namespace Tinderbrisk::Server
