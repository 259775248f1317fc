#pragma once
// The rooms and records of a cluster, in Redis: the same writes as the embedded store, under each room's
// keys (see Cluster.h), so that any node can take a room over from its state and running record.
//
// The writer thread calls Apply, which sends every write as one pipeline and waits for its answer. While
// Redis cannot be reached the writes wait here, in order, and go out with the next Apply once it is back:
// rooms keep playing meanwhile. Every write is idempotent (a tick line is a field of the record's hash),
// so a pipeline that is sent again after a lost answer changes nothing.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/Cluster.h"
#include "server/Redis.h"
#include "server/RoomStore.h"

namespace Tinderbrisk::Server {

struct Metrics;

class RedisRoomStore final : public RoomStore {
public:
    // More commands than this waiting for Redis and the oldest go, said in the log: an outage of
    // minutes at full load must not take the process's memory with it.
    static constexpr size_t MaxBacklog = 4'000'000;

    RedisRoomStore(Cluster& cluster, std::chrono::seconds retention, Metrics& stats);

    bool Durable() const override { return true; }
    bool Apply(std::span<const RoomWrite> writes, std::string& error) override;
    // A node loads no rooms at its start: each is taken over on its next join (LoadRoom).
    bool Load(std::vector<LoadedRoom>& rooms, std::string& error) override;
    std::optional<std::string> Replay(std::string_view id, int64_t since) override;
    // Finished records expire in Redis by themselves.
    bool Prune(int64_t before, std::string& error) override;

    // One room's state and running record (none when Redis has no state for it, or cannot be asked).
    // done runs on the Redis client's thread.
    void LoadRoom(const std::string& code, std::function<void(std::optional<LoadedRoom>)> done);

    // The record text from the hash of its lines: the header, then the ticks in order. Untrusted: the
    // room's Restore reads it as any record.
    static std::string JoinRecord(const std::vector<RedisReply>& hash);

    static std::string ReplayKey(std::string_view id) { return "tb:replay:{" + std::string(id) + "}"; }

private:
    void Add(const RoomWrite& w);

    Cluster& _cluster;
    const std::chrono::seconds _retention;
    Metrics& _stats;
    std::deque<RedisCommand> _backlog; // the writer thread's alone
    bool _warned = false;
};

} // namespace Tinderbrisk::Server
