#pragma once
// Per-connection message rate limit, the per-address limits (failed joins, connections, rooms) and the
// sums that fit the connection limits to the process's file descriptors.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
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

// What an address counts as for the per-address limits: an IPv4 address as it is, an IPv4-mapped IPv6
// address as its IPv4 address, any other IPv6 address by its /64 ("2001:db8:1:2::/64"), since one
// subscriber usually gets a whole /64 and could otherwise take a fresh address for every connection.
// Anything that is not an IP address is returned unchanged.
std::string AddressKey(const std::string& address);

// Connections (handshakes included), rooms held and rooms created in the last minute, per address key.
// A limit of 0 is no limit. Thread-safe.
class AddressBudgets {
public:
    struct Limits {
        int ConnectionsPerAddress = 0;
        int RoomsPerAddress = 0;
        int CreatesPerMinute = 0;
        Clock::duration Window = std::chrono::minutes(1); // shorter under the test-only time scale
    };
    enum class RoomVerdict { Granted, TooManyRooms, TooManyCreates };

    explicit AddressBudgets(Limits limits) : _limits(limits) {}

    // Counts one more connection for the key; false (and nothing counted) when it already has its budget.
    bool TryConnect(const std::string& key);
    void Disconnected(const std::string& key);
    // Counts a room held and a create for the key when both budgets allow it.
    RoomVerdict TryCreate(const std::string& key, TimePoint now);
    // Takes back a TryCreate whose room could not be made after all.
    void CancelCreate(const std::string& key);
    void RoomClosed(const std::string& key);

    int Connections(const std::string& key);
    int Rooms(const std::string& key);
    size_t TrackedAddresses();

private:
    struct Entry {
        int Connections = 0;
        int Rooms = 0;
        std::deque<TimePoint> Creates;
    };
    void Prune(Entry& e, TimePoint now) const;
    void Forget(std::unordered_map<std::string, Entry>::iterator it);

    const Limits _limits;
    std::mutex _mutex;
    std::unordered_map<std::string, Entry> _entries;
    size_t _sweepAt = 1024;
};

// How the connection limits fit the descriptors one process may open.
struct DescriptorPlan {
    int MaxConnections = 0;
    int MaxHandshakes = 0;
    bool Lowered = false; // one of them had to come down
};
// Descriptors kept apart from player connections: the process's own files, the listeners, the
// admin connections and connections being refused.
constexpr int ReservedDescriptors = 32;
DescriptorPlan FitToDescriptors(uint64_t descriptorLimit, int maxConnections, int maxHandshakes, int admin,
                                int refusing);

// Rate-limits a repeating log line: Due says whether to write it now and how many times it happened
// since it was last written (this one included).
class LogThrottle {
public:
    explicit LogThrottle(Clock::duration interval) : _interval(interval) {}
    std::optional<uint64_t> Due(TimePoint now);

private:
    Clock::duration _interval;
    std::optional<TimePoint> _last;
    uint64_t _count = 0;
};

} // namespace Tinderbrisk::Server
