#pragma once
// What a WebSocket session may ask and tell the server (SessionHost) and, on a node of a cluster, the
// cluster's directory and the rooms it places here (ClusterPort). Sessions know the server only
// through these.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/Cluster.h"
#include "server/ClusterPublicRooms.h"
#include "server/Limits.h"
#include "server/Metrics.h"
#include "server/Options.h"
#include "server/PublicRooms.h"
#include "server/RoomStore.h"

namespace boost::asio {
class io_context;
}

namespace Tinderbrisk::Server {

class ClusterPort;
class RoomActor;
class Session;

class SessionHost {
public:
    virtual const ServerOptions& Options() const = 0;
    virtual Metrics& Stats() = 0;
    // Counts a refusal and logs it, at most once per interval for each cause.
    virtual void Refused(Refusal cause, const std::string& address) = 0;

    // A WebSocket handshake was answered (begun) and has finished, either way: the stop waits for the
    // ones in between too, since their peers already hold an open WebSocket that is owed a close.
    virtual void UpgradeBegun() = 0;
    virtual void UpgradeEnded() = 0;
    // The stop closes every registered session: registered before looking at Stopping(), a session
    // is either closed by the stop or sees it.
    virtual void Register(const std::shared_ptr<Session>& session) = 0;
    virtual void Unregister(const Session* session) = 0;
    virtual bool Stopping() const = 0;
    // The server is on its way out: it takes no new rooms or seats, while its running matches play on.
    // Every admission asks this one flag.
    virtual bool Draining() const = 0;

    // The rooms of this process and the per-address budgets for them.
    virtual AddressBudgets::RoomVerdict TryCreate(const std::string& key, TimePoint now) = 0;
    virtual void CancelCreate(const std::string& key) = 0;
    virtual bool JoinBlocked(const std::string& key, TimePoint now) = 0;
    // A join that found no room or no seat: counted against the address, here and in the cluster.
    virtual void JoinFailed(const std::string& key) = 0;
    // A new room under a fresh code on the given context, or null when the server has all it may hold.
    virtual std::shared_ptr<RoomActor> CreateRoom(const std::string& owner, boost::asio::io_context& context) = 0;
    virtual std::shared_ptr<RoomActor> FindRoom(const std::string& code) = 0;
    // Quick match on a process of its own: a seat taken in the public lobby with the most players and
    // one free, or in a new public room on the given context; null when the server holds all the rooms
    // it may. The seat is the caller's to fill with Room::JoinPublic.
    virtual std::shared_ptr<RoomActor> ReserveQuickSeat(boost::asio::io_context& context) = 0;
    // This process as a node of a cluster; null without --redis.
    virtual ClusterPort* Node() = 0;
    // A room of that code was in the data file but could not be brought back at the start.
    virtual bool Unrestorable(const std::string& code) const = 0;

protected:
    ~SessionHost() = default;
};

// Every callback runs on the Redis client's thread: the session posts it on to its own.
class ClusterPort {
public:
    virtual const std::string& NodeId() const = 0;
    // This node holds as many rooms as it may.
    virtual bool RoomsFull() = 0;
    virtual std::optional<std::string> LeastLoaded() = 0;
    // A code free among this node's rooms, to be claimed in the directory before the room is made.
    virtual std::string FreshCode() = 0;
    virtual void ClaimNew(const std::string& code, const std::string& key,
                          std::function<void(Cluster::Claim)> done) = 0;
    virtual void ClaimOrphan(const std::string& code, std::function<void(Cluster::Claim)> done) = 0;
    virtual void Release(const std::string& code) = 0;
    virtual void Find(const std::string& code, const std::string& key, std::function<void(Cluster::Found)> done) = 0;
    // A claimed room's state and running record from the directory's store.
    virtual void LoadRoom(const std::string& code, std::function<void(std::optional<LoadedRoom>)> done) = 0;
    // A room under a claimed code; null when the code is taken here or the node is full.
    virtual std::shared_ptr<RoomActor> CreateRoomAs(const std::string& code, const std::string& owner,
                                                    boost::asio::io_context& context) = 0;
    // A room to be rebuilt from its stored state (counted against no address), and then put in the
    // lobby: false when the code is taken here or the node is full.
    virtual std::shared_ptr<RoomActor> MakeRoom(const std::string& code, boost::asio::io_context& context) = 0;
    virtual bool InsertRoom(const std::string& code, std::shared_ptr<RoomActor> room) = 0;
    // Quick match across the cluster: a seat taken in the fullest public lobby of any node, or in a new
    // one under a code claimed for this node (see ClusterPublicRooms).
    virtual void ReserveQuickSeat(std::function<void(QuickPlace)> done) = 0;
    // A seat taken in a lobby for a player who went before getting there: free for the next one.
    virtual void QuickSeatUnused(const std::string& code) = 0;
    // The public room under a code the cluster gave this node: the one here, or a new one on the given
    // context; null when the node holds all the rooms it may.
    virtual std::shared_ptr<RoomActor> FindOrOpenPublic(const std::string& code, boost::asio::io_context& context) = 0;
    // The proof of the cluster's secret a relay of this client's connection to the node at forNode (its
    // advertised address) carries.
    virtual std::string SignRelay(const std::string& clientAddress, const std::string& target,
                                  const std::string& forNode) = 0;

protected:
    ~ClusterPort() = default;
};

} // namespace Tinderbrisk::Server
