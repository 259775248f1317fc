#pragma once
// This process as one of several behind one address, with Redis as the directory: the node registry
// with its heartbeat, each room's directory entry (code -> owning node) held by a lease the owner
// renews, the per-address counters that must hold across the cluster, and the shared secret that
// proves a relay from another node. No Beast here; Redis through RedisClient only.
//
// Keys (each room's carry the room's hash tag, so that a Redis Cluster would keep a room on one slot):
//   tb:{CODE}:owner      "NODE HOST:PORT", set if absent, expires with the lease
//   tb:{CODE}:lobby      the room's lobby state, for a node that takes the room over
//   tb:{CODE}:record     the running match's record, a hash of its lines by index
//   tb:node:{NODE}       the node's advertised address, expires without a heartbeat
//   tb:nodes             sorted set of the nodes by their rooms
//   tb:addr:{KEY}:fails  failed joins of an address within the window
//   tb:addr:{KEY}:creates rooms an address created within the minute

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "server/Limits.h"
#include "server/Redis.h"

namespace Tinderbrisk::Server {

struct Metrics;

struct ClusterConfig {
    RedisAddress Redis;
    std::string NodeId;
    std::string Advertise; // HOST:PORT other nodes reach this one's game port on
    std::string Secret;
    size_t FailLimit = FailedJoinLimiter::Limit;
    Clock::duration FailWindow = FailedJoinLimiter::Window;
    int CreatesPerMinute = 0; // 0: no limit
    Clock::duration CreateWindow = std::chrono::minutes(1);
};

// Node names are part of keys and of the relay proof: letters, digits and ".-_", 1 to 64 of them.
bool ValidNodeId(std::string_view id);

class Cluster {
public:
    static constexpr std::chrono::milliseconds Lease{5000};
    static constexpr std::chrono::milliseconds RenewEvery{1000};
    // How old a relay proof may be: a copied one is useless after this.
    static constexpr std::chrono::seconds ProofLifetime{30};
    static constexpr const char* RelayHeader = "X-Tinderbrisk-Relay";

    Cluster(ClusterConfig config, Metrics& stats);
    ~Cluster();
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;

    // Starts the heartbeat; load() gives the rooms this node holds, for the registry.
    void Start(std::function<size_t()> load);
    // Releases every lease still held and leaves the registry (bounded), then stops the heartbeat.
    void Stop();

    bool Up() const { return _redis.Up(); }
    const std::string& NodeId() const { return _config.NodeId; }
    const std::string& Advertise() const { return _config.Advertise; }
    RedisClient& Redis() { return _redis; }

    // Every callback below runs on the Redis client's thread: post it on to where it belongs.
    enum class Claim { Claimed, Taken, Unavailable, TooManyCreates };
    // A fresh room's code, counted as a create of the address (when that limit is on).
    void ClaimNew(const std::string& code, const std::string& addressKey, std::function<void(Claim)> done);
    // A room whose owner's lease ran out (or that names this node, after a restart), for the node that
    // takes it over.
    void ClaimOrphan(const std::string& code, std::function<void(Claim)> done);
    // Gives the room's directory entry up (only while it is still this node's) and stops renewing it.
    void Release(const std::string& code, std::function<void()> done = {});
    // The same as a command, for a pipeline that must give the entry up only after its other writes
    // (Disown stops the renewing).
    RedisCommand ReleaseCommand(const std::string& code) const;
    void Disown(const std::string& code);
    // A room's entry that a script claimed for this node (a fresh public lobby): renewed from now on.
    void Adopt(const std::string& code);
    // This node's entry in the directory: "NODE HOST:PORT".
    std::string OwnerValue() const { return _config.NodeId + " " + _config.Advertise; }
    // Called on the heartbeat's thread when a room's lease turned out to be another node's.
    std::function<void(const std::string& code)> LeaseLost;

    struct Found {
        bool Available = false; // false: Redis could not be asked
        bool Blocked = false;   // the address is over the failed-join limit
        std::optional<std::string> OwnerNode;
        std::string OwnerAddress;
        bool Resumable = false; // no owner, but the room's lobby state is there to take it over
    };
    void Find(const std::string& code, const std::string& addressKey, std::function<void(Found)> done);
    void FailedJoin(const std::string& addressKey);

    // The advertised address of the registered node with the fewest rooms, other than this one, from
    // the registry as the last heartbeat read it.
    std::optional<std::string> LeastLoaded();
    // Whether ip is the host of a registered node's address: such connections are counted against
    // their address only once their request shows whether they are a relay.
    bool IsPeerAddress(const std::string& ip);

    // The proof a relayed connection carries in RelayHeader, for the given client address and request
    // target, to the node reached at forNode (its advertised address). Verify gives the client address
    // back when the proof holds (secret compared in constant time), names this node, and its nonce has
    // not been seen within the proof's lifetime: a proof seen on the wire, or drawn out of another node,
    // buys no second connection and none at another node.
    std::string SignRelay(const std::string& clientAddress, std::string_view target, std::string_view forNode) const;
    std::optional<std::string> VerifyRelay(std::string_view header, std::string_view target);

    static std::string OwnerKey(const std::string& code) { return "tb:{" + code + "}:owner"; }
    static std::string LobbyKey(const std::string& code) { return "tb:{" + code + "}:lobby"; }
    static std::string RecordKey(const std::string& code) { return "tb:{" + code + "}:record"; }

private:
    void Heartbeat();

    const ClusterConfig _config;
    Metrics& _stats;
    RedisClient _redis;
    std::function<size_t()> _load;

    std::mutex _mutex; // the fields below
    std::unordered_set<std::string> _owned;
    struct Node {
        std::string Id;
        std::string Address;
        double Rooms = 0;
    };
    std::vector<Node> _nodes;
    std::unordered_set<std::string> _peerHosts;

    std::mutex _nonceMutex;
    // The nonces of the proofs taken, with the time (ms since 1970) after which their proofs are too
    // old anyway: only a valid proof gets in, so these are as many as the relays of one lifetime.
    std::unordered_map<std::string, int64_t> _nonces;
    int64_t _noncesSwept = 0;

    std::mutex _beatMutex;
    std::condition_variable _beatWake;
    bool _stopping = false;
    std::thread _beat;
};

} // namespace Tinderbrisk::Server
