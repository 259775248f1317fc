/*
 * Renders the server's counters as Prometheus text and keeps the timing histograms among them.
 * Render appends one metric family after another to a string: Family writes the HELP and TYPE
 * lines, Sample a value line, and One both for a metric with a single sample. Observe touches one
 * bucket and the sum without a lock, and the running totals are formed on reading. Loads are
 * relaxed and separate, so a page is not a snapshot of one moment.
 */
#include "server/Metrics.h"

#include <dirent.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>

namespace Tinderbrisk::Server {

void TickHistogram::Observe(double seconds) {
    // Finds the first bound that is not below the value, since a Prometheus bucket includes its
    // upper bound. 0.0001 lands in bucket 1, 0.00011 in bucket 2, and 2.0 passes all 14 bounds and
    // lands in index 14, the +Inf bucket.
    size_t i = 0;
    while (i < Bounds.size() && seconds > Bounds[i]) ++i;
    _buckets[i].fetch_add(1, std::memory_order_relaxed);
    // The sum is kept in whole nanoseconds so that an integer add is enough: 0.00025 s adds
    // 250,000. A negative time still counts in the first bucket but adds nothing to the sum, where
    // the cast to unsigned would otherwise go wrong.
    const double nanos = std::max(0.0, seconds) * 1e9;
    _sumNanos.fetch_add(static_cast<uint64_t>(std::llround(nanos)), std::memory_order_relaxed);
}

// The buckets store just their own observations, while the text format wants each one to include
// those below it. Stored counts of 2, 0, 3 come out as 2, 2, 5, so the last element is the number
// of all observations.
std::array<uint64_t, TickHistogram::Bounds.size() + 1> TickHistogram::Cumulative() const {
    std::array<uint64_t, Bounds.size() + 1> out{};
    uint64_t total = 0;
    for (size_t i = 0; i < out.size(); ++i) {
        total += _buckets[i].load(std::memory_order_relaxed);
        out[i] = total;
    }
    return out;
}

double TickHistogram::Sum() const { return static_cast<double>(_sumNanos.load(std::memory_order_relaxed)) / 1e9; }

// These names are label values in /metrics, so changing one starts a new time series for whoever
// reads it. The switch has no default, which lets the compiler warn when a new cause has no name;
// Count is not a cause and falls through to "unknown".
const char* RefusalName(Refusal cause) {
    switch (cause) {
        case Refusal::ServerFull: return "server_full";
        case Refusal::Stopping: return "stopping";
        case Refusal::AddressConnections: return "address_connections";
        case Refusal::Handshakes: return "handshakes";
        case Refusal::SlowHandshake: return "slow_handshake";
        case Refusal::Descriptors: return "descriptors";
        case Refusal::RoomsFull: return "rooms_full";
        case Refusal::AddressRooms: return "address_rooms";
        case Refusal::AddressCreates: return "address_creates";
        case Refusal::AdminBusy: return "admin_busy";
        case Refusal::Origin: return "origin";
        case Refusal::Count: break;
    }
    return "unknown";
}

namespace {

// Must be written once for a metric name and before its samples. The help text goes out as it is,
// so it must not hold a line break or a backslash.
void Family(std::string& out, const char* name, const char* type, const char* help) {
    out += "# HELP ";
    out += name;
    out += ' ';
    out += help;
    out += "\n# TYPE ";
    out += name;
    out += ' ';
    out += type;
    out += '\n';
}

// T is an atomic, signed or unsigned. labels is what stands between the braces, quotes included:
// reason="rate" with a value of 5 gives name{reason="rate"} 5. Null leaves the braces out.
template <class T>
void Sample(std::string& out, const char* name, const T& value, const char* labels = nullptr) {
    out += name;
    if (labels) {
        out += '{';
        out += labels;
        out += '}';
    }
    out += ' ';
    out += std::to_string(value.load(std::memory_order_relaxed));
    out += '\n';
}

template <class T>
void One(std::string& out, const char* name, const char* type, const char* help, const T& value) {
    Family(out, name, type, help);
    Sample(out, name, value);
}

// Nine significant digits without trailing zeros: 0.00005 becomes 5e-05 and 1.0 becomes 1, both of
// which the format accepts. The buffer has room for the longest such number, exponent and sign
// included.
std::string Number(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.9g", v);
    return buf;
}

// Counts the entries of the folder in which Linux lists the process's descriptors, leaving out "."
// and "..". With 10 descriptors open before the call the loop counts 11, and the last step brings
// it back to 10. The result is 0 when the folder cannot be opened.
int64_t OpenDescriptors() {
    int64_t n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (const dirent* e = ::readdir(d))
            if (e->d_name[0] != '.') ++n;
        ::closedir(d);
        --n; // the folder's own, open while it is read
    }
    return n;
}

// -1 stands for no number to give: the call failed or the limit is infinite.
int64_t DescriptorLimit() {
    rlimit r{};
    if (::getrlimit(RLIMIT_NOFILE, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return -1;
    return static_cast<int64_t>(r.rlim_cur);
}

} // namespace

std::string Metrics::Render() const {
    std::string out;
    out.reserve(4096);
    One(out, "tinderbrisk_rooms", "gauge", "Rooms open.", Rooms);
    One(out, "tinderbrisk_seats_connected", "gauge", "Seats whose player is connected.", SeatsConnected);
    One(out, "tinderbrisk_matches_running", "gauge", "Matches being played.", MatchesRunning);
    One(out, "tinderbrisk_connections", "gauge", "Open WebSocket connections.", Connections);
    One(out, "tinderbrisk_handshakes", "gauge", "Connections accepted and not yet past their handshake.", Handshakes);
    One(out, "tinderbrisk_quick_match_waiting", "gauge", "Quick-match players in public lobbies not yet started.",
        QuickWaiting);
    One(out, "tinderbrisk_public_rooms", "gauge", "Public rooms open, in their lobby or playing.", PublicRooms);
    One(out, "tinderbrisk_watchers", "gauge", "Connections watching a room's match.", Watchers);
    One(out, "tinderbrisk_rooms_created_total", "counter", "Rooms created.", RoomsCreated);
    One(out, "tinderbrisk_matches_started_total", "counter", "Matches started.", MatchesStarted);
    One(out, "tinderbrisk_ticks_resolved_total", "counter", "Ticks resolved in all matches.", TicksResolved);
    One(out, "tinderbrisk_messages_in_total", "counter", "WebSocket messages received.", MessagesIn);
    One(out, "tinderbrisk_bytes_in_total", "counter", "Bytes of WebSocket messages received.", BytesIn);
    One(out, "tinderbrisk_messages_out_total", "counter", "WebSocket messages sent.", MessagesOut);
    One(out, "tinderbrisk_bytes_out_total", "counter", "Bytes of WebSocket messages sent.", BytesOut);
    // Several samples share this family, so its header is written once here and Sample is called
    // directly; One for each would repeat the header.
    Family(out, "tinderbrisk_messages_dropped_total", "counter", "Received messages dropped, by reason.");
    Sample(out, "tinderbrisk_messages_dropped_total", DroppedUnreadable, "reason=\"unreadable\"");
    Sample(out, "tinderbrisk_messages_dropped_total", DroppedRate, "reason=\"rate\"");
    One(out, "tinderbrisk_connections_accepted_total", "counter", "WebSocket connections accepted.",
        ConnectionsAccepted);
    One(out, "tinderbrisk_connections_refused_total", "counter", "Connections refused because the server was full.",
        ConnectionsRefused);
    Family(out, "tinderbrisk_connections_closed_total", "counter", "Connections closed by the server, by reason.");
    Sample(out, "tinderbrisk_connections_closed_total", ClosedTooBig, "reason=\"too_big\"");
    Sample(out, "tinderbrisk_connections_closed_total", ClosedFlood, "reason=\"flood\"");
    Sample(out, "tinderbrisk_connections_closed_total", ClosedSlowReader, "reason=\"slow_reader\"");
    Family(out, "tinderbrisk_refusals_total", "counter",
           "Connections and room creations turned away because of a limit, by cause.");
    // Goes through the causes by number, zeros included, so every series is there from the first
    // scrape. A cause added to the enum before Count gets its sample here without a change.
    for (size_t i = 0; i < Refusals.size(); ++i) {
        const std::string labels = std::string("cause=\"") + RefusalName(static_cast<Refusal>(i)) + "\"";
        Sample(out, "tinderbrisk_refusals_total", Refusals[i], labels.c_str());
    }
    One(out, "tinderbrisk_failed_joins_total", "counter", "Joins refused (no such room, room full, too many attempts).",
        FailedJoins);
    One(out, "tinderbrisk_states_whole_total", "counter", "States sent whole.", StatesWhole);
    One(out, "tinderbrisk_states_delta_total", "counter", "States sent as what changed since the connection's last.",
        StatesDelta);

    // Writes a whole histogram family from one Cumulative result. The +Inf bucket and _count use
    // the same element, so they agree even while other threads observe; the sum is loaded
    // afterwards and may already include a later observation.
    auto histogram = [&out](const std::string& name, const char* help, const TickHistogram& h) {
        Family(out, name.c_str(), "histogram", help);
        const auto cumulative = h.Cumulative();
        for (size_t i = 0; i < TickHistogram::Bounds.size(); ++i)
            out += name + "_bucket{le=\"" + Number(TickHistogram::Bounds[i]) + "\"} " + std::to_string(cumulative[i]) +
                   "\n";
        out += name + "_bucket{le=\"+Inf\"} " + std::to_string(cumulative.back()) + "\n";
        out += name + "_sum " + Number(h.Sum()) + "\n";
        out += name + "_count " + std::to_string(cumulative.back()) + "\n";
    };
    histogram("tinderbrisk_tick_seconds",
              "Time to resolve a tick and build and queue every player's state, in seconds.", TickSeconds);
    One(out, "tinderbrisk_store_commits_total", "counter", "Transactions of the data file's writer.", StoreCommits);
    One(out, "tinderbrisk_store_writes_total", "counter", "Room writes those transactions held.", StoreWrites);
    One(out, "tinderbrisk_store_failures_total", "counter", "Transactions that could not be written.", StoreFailures);
    One(out, "tinderbrisk_store_healthy", "gauge", "0 while the data file refuses writes and lags behind play.",
        StoreHealthy);
    One(out, "tinderbrisk_store_unwritten_writes", "gauge", "Room writes waiting for the data file to take them.",
        StoreUnwritten);
    histogram("tinderbrisk_store_commit_seconds", "Time of each transaction of the data file's writer, in seconds.",
              StoreCommitSeconds);
    // Taken afresh at each rendering. The atomics are here just because One and Sample read their
    // value through load.
    const std::atomic<int64_t> fds{OpenDescriptors()}, fdLimit{DescriptorLimit()};
    One(out, "tinderbrisk_process_open_fds", "gauge", "Open file descriptors.", fds);
    One(out, "tinderbrisk_process_max_fds", "gauge", "The process's limit of open file descriptors.", fdLimit);
    // A server outside a cluster leaves the families below out instead of showing them as zeros.
    if (!Cluster) return out;

    // The same gauge as tinderbrisk_rooms, under the cluster's name for it.
    One(out, "tinderbrisk_cluster_node_rooms", "gauge", "Rooms this node owns.", Rooms);
    One(out, "tinderbrisk_cluster_redis_up", "gauge", "1 while the Redis connection is up.", RedisUp);
    One(out, "tinderbrisk_cluster_redis_losses_total", "counter", "Times the Redis connection was lost.", RedisLosses);
    One(out, "tinderbrisk_cluster_relayed_connections", "gauge",
        "Players connected here whose room is on another node.", RelayedConnections);
    One(out, "tinderbrisk_cluster_relayed_connections_total", "counter",
        "Players relayed to the node that owns their room.", RelayedTotal);
    One(out, "tinderbrisk_cluster_peer_connections", "gauge", "Relays from other nodes to rooms here.",
        PeerConnections);
    One(out, "tinderbrisk_cluster_failovers_total", "counter", "Rooms taken over from a node whose lease had run out.",
        Failovers);
    One(out, "tinderbrisk_cluster_record_writes_pending", "gauge", "Resolved ticks not yet acknowledged by Redis.",
        RecordWritesPending);
    histogram("tinderbrisk_cluster_redis_seconds", "Round trip of each Redis pipeline, in seconds.", RedisSeconds);
    return out;
}

} // namespace Tinderbrisk::Server
