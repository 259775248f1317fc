#pragma once
// The public lobbies of a cluster, in Redis, so that quick match fills one room at a time whichever
// process a player reached: two processes never each fill half a room.
//
// Keys:
//   tb:public   sorted set of the public lobbies taking strangers, by code, scored by the seats given out
// A lobby's owner is its room's directory entry (tb:{CODE}:owner); one without an owner is dropped
// from the set when met. A script takes a seat in the fullest lobby with one free or, when there is
// none, claims a fresh code for the asking node and enters it with its first seat taken, in one step.
// The script reads the owner keys of the lobbies it looks at, so it needs every key on one Redis (a
// Redis Cluster would need the set's lobbies under one hash tag).

#include <cstdint>
#include <functional>
#include <string>

#include "server/PublicRooms.h"

namespace Tinderbrisk::Server {

class Cluster;

struct QuickPlace {
    bool Available = false; // false: Redis could not be asked
    std::string Code;       // the public lobby the seat was taken in
    std::string OwnerNode;
    std::string OwnerAddress;
    bool Fresh = false; // a new lobby under a code just claimed for the asking node
};

class ClusterPublicRooms final : public PublicBoard {
public:
    ClusterPublicRooms(Cluster& cluster, int32_t humans) : _cluster(cluster), _humans(humans) {}

    // done runs on the Redis client's thread. freshCode: free among this node's rooms, for a new lobby.
    void Reserve(const std::string& freshCode, std::function<void(QuickPlace)> done);

    void SeatFreed(const std::string& code) override;
    void Withdrawn(const std::string& code) override;
    void Offered(const std::string& code, int32_t seated) override;

private:
    Cluster& _cluster;
    const int32_t _humans;
};

} // namespace Tinderbrisk::Server
