#pragma once
// The server's counters, read by GET /metrics in the Prometheus text format. Every field is atomic:
// rooms and connections update them from any thread.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

namespace Tinderbrisk::Server {

// Tick processing time in seconds: resolving a tick plus building and queueing every player's state.
class TickHistogram {
public:
    static constexpr std::array<double, 14> Bounds{0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                   0.0075,  0.01,   0.025,   0.05,   0.1,   0.25,   1.0};
    void Observe(double seconds);
    // Cumulative counts per bound, then the count of all observations (the +Inf bucket).
    std::array<uint64_t, Bounds.size() + 1> Cumulative() const;
    double Sum() const;

private:
    std::array<std::atomic<uint64_t>, Bounds.size() + 1> _buckets{};
    std::atomic<uint64_t> _sumNanos{0};
};

// Why a connection or a "create" was turned away; each has its own sample in /metrics.
enum class Refusal : size_t {
    ServerFull,         // --max-connections reached
    Stopping,           // the server is shutting down
    AddressConnections, // --max-connections-per-address reached
    Handshakes,         // --max-handshakes reached and every handshake still young
    SlowHandshake,      // --max-handshakes reached: the oldest handshake was closed to make room
    Descriptors,        // accept failed for lack of file descriptors
    RoomsFull,          // --max-rooms reached
    AddressRooms,       // --max-rooms-per-address reached
    AddressCreates,     // --max-creates-per-minute reached
    AdminBusy,          // too many admin connections at once
    Origin,             // a WebSocket upgrade from a page whose origin is not allowed
    Count
};
const char* RefusalName(Refusal cause);

struct Metrics {
    // Gauges.
    std::atomic<int64_t> Rooms{0};
    std::atomic<int64_t> SeatsConnected{0};
    std::atomic<int64_t> MatchesRunning{0};
    std::atomic<int64_t> Connections{0};
    std::atomic<int64_t> Handshakes{0};   // accepted connections not yet past their handshake
    std::atomic<int64_t> QuickWaiting{0}; // quick-match players seated in public lobbies not yet started
    std::atomic<int64_t> PublicRooms{0};
    std::atomic<int64_t> Watchers{0};
    // Counters.
    std::atomic<uint64_t> RoomsCreated{0};
    std::atomic<uint64_t> MatchesStarted{0};
    std::atomic<uint64_t> TicksResolved{0};
    std::atomic<uint64_t> MessagesIn{0};
    std::atomic<uint64_t> BytesIn{0};
    std::atomic<uint64_t> MessagesOut{0};
    std::atomic<uint64_t> BytesOut{0};
    std::atomic<uint64_t> DroppedUnreadable{0};
    std::atomic<uint64_t> DroppedRate{0};
    std::atomic<uint64_t> ConnectionsAccepted{0};
    std::atomic<uint64_t> ConnectionsRefused{0};
    std::atomic<uint64_t> ClosedTooBig{0};
    std::atomic<uint64_t> ClosedFlood{0};
    std::atomic<uint64_t> ClosedSlowReader{0};
    std::atomic<uint64_t> FailedJoins{0};
    std::atomic<uint64_t> StatesWhole{0}; // state messages sent whole
    std::atomic<uint64_t> StatesDelta{0}; // states sent as deltas
    std::array<std::atomic<uint64_t>, static_cast<size_t>(Refusal::Count)> Refusals{};
    TickHistogram TickSeconds;
    // With --redis only (and only then in /metrics).
    bool Cluster = false;
    std::atomic<int64_t> RedisUp{0};
    std::atomic<int64_t> RelayedConnections{0}; // players here whose room is on another node
    std::atomic<uint64_t> RelayedTotal{0};
    std::atomic<int64_t> PeerConnections{0}; // relays from other nodes to rooms here
    std::atomic<uint64_t> Failovers{0};      // rooms taken over from a node whose lease ran out
    std::atomic<uint64_t> RedisLosses{0};
    std::atomic<int64_t> RecordWritesPending{0};
    TickHistogram RedisSeconds; // round trip of each pipeline
    // The data file's writer: commits, the writes they held, commits that failed, and each commit's time.
    std::atomic<uint64_t> StoreCommits{0};
    std::atomic<uint64_t> StoreWrites{0};
    std::atomic<uint64_t> StoreFailures{0};
    // 0 from a failed commit until the file has caught up; the writes it is behind by meanwhile.
    std::atomic<int64_t> StoreHealthy{1};
    std::atomic<int64_t> StoreUnwritten{0};
    TickHistogram StoreCommitSeconds;

    void Refused(Refusal cause) { Refusals[static_cast<size_t>(cause)].fetch_add(1, std::memory_order_relaxed); }

    std::string Render() const;
};

} // namespace Tinderbrisk::Server
