#pragma once
// The rooms of the server by code, the room cap and the failed-join limiter. Thread-safe: sessions on
// any thread look rooms up here; each room's own state lives on its strand, not here.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/Limits.h"

namespace Tinderbrisk::Server {

struct Metrics;

// What the lobby keeps per room; the network layer derives its room actor from it.
class RoomEntry {
public:
    virtual ~RoomEntry() = default;
};

class Lobby {
public:
    using Maker = std::function<std::shared_ptr<RoomEntry>(const std::string& code)>;

    // timeScale: the failed-join limiter's window, scaled for tests.
    Lobby(size_t maxRooms, Metrics* stats, double timeScale = 1.0)
        : _maxRooms(maxRooms), _stats(stats), _joins(timeScale) {}

    // A new room under a fresh code unique among live rooms, or null when the server has MaxRooms.
    std::shared_ptr<RoomEntry> Create(const Maker& make);
    // A code free among the live rooms right now, for a room whose code must be claimed elsewhere first.
    std::string FreshCode();
    // A room under a code already chosen (claimed in the cluster's directory); null when the code is
    // taken here or the server has MaxRooms.
    std::shared_ptr<RoomEntry> CreateAs(const std::string& code, const Maker& make);
    // A room kept from an earlier run, under its own code; false when the code is taken or the server
    // has MaxRooms.
    bool Insert(const std::string& code, std::shared_ptr<RoomEntry> entry);
    std::shared_ptr<RoomEntry> Find(const std::string& code);
    // Removes the code only while it still names this entry.
    void Remove(const std::string& code, const RoomEntry* entry);
    std::vector<std::shared_ptr<RoomEntry>> Snapshot();
    void Clear();
    size_t Count();

    FailedJoinLimiter& Joins() { return _joins; }

    // Test seam: where new codes come from (the secure generator by default).
    std::function<std::string()> NewCode;

private:
    std::mutex _mutex;
    std::unordered_map<std::string, std::shared_ptr<RoomEntry>> _rooms;
    size_t _maxRooms;
    Metrics* _stats;
    FailedJoinLimiter _joins;
};

} // namespace Tinderbrisk::Server
