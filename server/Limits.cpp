/*
 * Decides when a connection, an address or the process has used up its share, from the times and
 * counts callers pass in. A token bucket judges the messages of one connection; two maps, each
 * behind its own mutex, hold the failed joins and the connections, rooms and recent creates per
 * key. Callers must pair what they take: TryConnect with Disconnected, a granted TryCreate with
 * either CancelCreate or RoomClosed. Sweeps at a growing threshold clear entries that no later
 * call came back for. FloodGuard and LogThrottle have no lock, so calls on one object must come
 * one at a time.
 */
#include "server/Limits.h"

#include <algorithm>

#include <arpa/inet.h>

namespace Tinderbrisk::Server {

// A dropped message costs no token, so a flooding connection still gets about Rate messages a
// second through. At a steady 60 a second the full bucket of 100 loses 10 a second: drops begin
// after about 10 s and, at time scale 1, Close follows some 10 s later.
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
    // A drop at least _gap after the previous one starts a new episode, so separate short bursts
    // do not add up to a Close.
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
    // RecordFailure keeps at most Limit times, so this asks whether the last 10 failures all lie
    // inside the window: the tenth blocks, until the oldest of them expires.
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

// Needs _mutex held. back() relies on no stored deque being empty: RecordFailure pushes as soon as
// it creates one, and Blocked erases those it empties.
void FailedJoinLimiter::Sweep(TimePoint now) {
    std::erase_if(_failures, [&](const auto& entry) { return now - entry.second.back() >= _window; });
    // Grow the threshold with what is left, so sweeping stays amortised.
    _sweepAt = std::max<size_t>(1024, _failures.size() * 2);
}

std::string AddressKey(const std::string& address) {
    unsigned char v6[16];
    if (address.find(':') == std::string::npos || inet_pton(AF_INET6, address.c_str(), v6) != 1) return address;
    static const unsigned char Mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    char text[INET6_ADDRSTRLEN];
    if (std::equal(Mapped, Mapped + 12, v6)) {
        inet_ntop(AF_INET, v6 + 12, text, sizeof text);
        return text;
    }
    // Clearing the low 8 bytes gives every address of one /64 the same key.
    std::fill(v6 + 8, v6 + 16, 0);
    inet_ntop(AF_INET6, v6, text, sizeof text);
    return std::string(text) + "/64";
}

bool AddressBudgets::TryConnect(const std::string& key) {
    std::lock_guard lock(_mutex);
    // This may create the entry, but a refusal leaves no empty one behind, since it needs a count
    // above zero.
    Entry& e = _entries[key];
    if (_limits.ConnectionsPerAddress > 0 && e.Connections >= _limits.ConnectionsPerAddress) return false;
    ++e.Connections;
    return true;
}

void AddressBudgets::Disconnected(const std::string& key) {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(key);
    if (it == _entries.end()) return;
    if (it->second.Connections > 0) --it->second.Connections;
    Forget(it);
}

AddressBudgets::RoomVerdict AddressBudgets::TryCreate(const std::string& key, TimePoint now) {
    std::lock_guard lock(_mutex);
    Entry& e = _entries[key];
    Prune(e, now);
    if (_limits.RoomsPerAddress > 0 && e.Rooms >= _limits.RoomsPerAddress) return RoomVerdict::TooManyRooms;
    if (_limits.CreatesPerMinute > 0 && e.Creates.size() >= static_cast<size_t>(_limits.CreatesPerMinute))
        return RoomVerdict::TooManyCreates;
    ++e.Rooms;
    if (_limits.CreatesPerMinute > 0) e.Creates.push_back(now);
    // The entry granted above holds a room, so this sweep cannot erase it.
    if (_entries.size() >= _sweepAt) {
        for (auto it = _entries.begin(); it != _entries.end();) {
            Prune(it->second, now);
            const Entry& x = it->second;
            it = x.Connections == 0 && x.Rooms == 0 && x.Creates.empty() ? _entries.erase(it) : std::next(it);
        }
        _sweepAt = std::max<size_t>(1024, _entries.size() * 2);
    }
    return RoomVerdict::Granted;
}

// Gives back the newest create time as well as the room. RoomClosed leaves the time in place, so
// opening and closing rooms quickly still runs into the per-minute budget.
void AddressBudgets::CancelCreate(const std::string& key) {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(key);
    if (it == _entries.end()) return;
    if (it->second.Rooms > 0) --it->second.Rooms;
    if (!it->second.Creates.empty()) it->second.Creates.pop_back();
    Forget(it);
}

void AddressBudgets::RoomClosed(const std::string& key) {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(key);
    if (it == _entries.end()) return;
    if (it->second.Rooms > 0) --it->second.Rooms;
    Forget(it);
}

int AddressBudgets::Connections(const std::string& key) {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(key);
    return it == _entries.end() ? 0 : it->second.Connections;
}

int AddressBudgets::Rooms(const std::string& key) {
    std::lock_guard lock(_mutex);
    auto it = _entries.find(key);
    return it == _entries.end() ? 0 : it->second.Rooms;
}

size_t AddressBudgets::TrackedAddresses() {
    std::lock_guard lock(_mutex);
    return _entries.size();
}

void AddressBudgets::Prune(Entry& e, TimePoint now) const {
    while (!e.Creates.empty() && now - e.Creates.front() >= _limits.Window) e.Creates.pop_front();
}

void AddressBudgets::Forget(std::unordered_map<std::string, Entry>::iterator it) {
    // Recent creates keep the entry so that the per-minute budget still holds; the sweep drops it later.
    if (it->second.Connections == 0 && it->second.Rooms == 0 && it->second.Creates.empty()) _entries.erase(it);
}

DescriptorPlan FitToDescriptors(uint64_t descriptorLimit, int maxConnections, int maxHandshakes, int admin,
                                int refusing) {
    DescriptorPlan plan{maxConnections, maxHandshakes, false};
    const int64_t reserved = int64_t{ReservedDescriptors} + admin + refusing;
    // The cap keeps an unlimited value, the largest uint64_t, from turning negative in the cast.
    const int64_t limit = static_cast<int64_t>(std::min<uint64_t>(descriptorLimit, uint64_t{1} << 40));
    // Whatever the limit, leave one connection and one handshake so the server still serves someone.
    const int64_t room = std::max<int64_t>(2, limit - reserved);
    if (int64_t{plan.MaxConnections} + std::max(0, plan.MaxHandshakes) <= room) return plan;
    plan.Lowered = true;
    if (plan.MaxHandshakes <= 0) {
        // Handshakes without a limit of their own: the connections take what there is.
        plan.MaxConnections = static_cast<int>(std::clamp<int64_t>(room, 1, plan.MaxConnections));
        plan.Lowered = plan.MaxConnections != maxConnections;
        return plan;
    }
    // Handshakes take at most a quarter of what is left; connections get the rest.
    plan.MaxHandshakes = static_cast<int>(std::clamp<int64_t>(room / 4, 1, plan.MaxHandshakes));
    // Uses the handshake share already lowered above. With room 912, 2000 connections and 500
    // handshakes become 684 and 228.
    plan.MaxConnections = static_cast<int>(std::clamp<int64_t>(room - plan.MaxHandshakes, 1, plan.MaxConnections));
    return plan;
}

// The first call is due at once and returns 1. Later calls inside the interval are only counted,
// and the next due call reports them with itself.
std::optional<uint64_t> LogThrottle::Due(TimePoint now) {
    ++_count;
    if (_last && now - *_last < _interval) return std::nullopt;
    _last = now;
    const uint64_t n = _count;
    _count = 0;
    return n;
}

} // namespace Tinderbrisk::Server
