#pragma once
// A WebSocket session, whatever its transport: the write queue with its byte bound, the rate limit, the
// hello (create or join) and the cluster's side of it, and handing messages to the room. No Beast here:
// the transport (server/WsSession.cpp) derives from Session and does the reads, writes and closes.
//
// Session.cpp holds the connection's life and its messages, Session.Hello.cpp the hello and the stay in
// a room, Session.Cluster.cpp the create and join through the cluster's directory and the relay.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/Admission.h"
#include "server/Cluster.h"
#include "server/Connection.h"
#include "server/Limits.h"
#include "server/Room.h"
#include "server/SessionHost.h"
#include "server/WriteQueue.h"

namespace Tinderbrisk::Server {

class RelayLink;
class RoomActor;
class Session;

// A session's stay in one room, as the room sees it: the room holds this as the seat's link. Every create
// or join makes a new one with a new ticket, so a goodbye the room sends late, for a stay the session has
// already ended (and perhaps followed with another in the same room), is told apart and ignored. It does
// not keep the session alive: a room keeps the seats of connections that are gone.
class Membership final : public ClientLink {
public:
    Membership(std::weak_ptr<Session> session, uint64_t ticket, bool wantsWaiting)
        : _session(std::move(session)), _ticket(ticket), _wantsWaiting(wantsWaiting) {}
    void Send(std::string text) override;
    void Detached(const Room& room) override;
    bool WantsWaiting() const override { return _wantsWaiting; }
    uint64_t Ticket() const { return _ticket; }
    // Closes the session's connection ("going away"), whatever room it is in by then.
    void CloseSession();

private:
    std::weak_ptr<Session> _session;
    const uint64_t _ticket;
    const bool _wantsWaiting; // fixed for the stay: the room reads it on its own strand
};

class Session : public std::enable_shared_from_this<Session> {
public:
    // How the transport saw the connection end.
    enum class EndCause {
        Closed, // a close, an abort or the end of the stream: nothing to say
        TooBig, // a message over MaxMessageBytes
        Failed, // anything else, said in the log (unless the session was closing)
    };

    Session(SessionHost& host, boost::asio::io_context& context, std::string address, AdmissionPtr admission);
    virtual ~Session();

    // Sessions alive in the process, so the log can say at the end that a stop freed them all.
    static int64_t Live() { return Alive.load(); }

    // Any thread.
    void Send(std::string text);
    // The room let the stay with this ticket go (join refused, seat left or taken over, room closed).
    void Detached(uint64_t ticket);
    // Any thread: closes with the code once the messages queued so far are out (flush) or at once.
    void Close(CloseCode code, bool flush);
    const std::string& Address() const { return _address; }
    const std::string& Key() const { return _key; }
    // True on the thread of this session's context, where its handlers run.
    bool OnOwnThread() const;
    // At the very end, with every thread stopped: lets go of the room, which holds this session back.
    void ForgetRoom();
    // A relay from another node that proved the cluster's secret, before the session starts.
    void MarkPeer();

protected:
    // The rest runs on the session's strand. The WebSocket handshake is under way (evict closes the
    // connection should it have to make way for another), has failed, or is done.
    void UpgradeBegun(std::function<void()> evict);
    void UpgradeFailed(const std::string& why);
    void Upgraded();
    void Received(std::string_view text, bool isText);
    void Ended(EndCause cause, const std::string& message);
    void Written(bool failed);

    virtual void StartWrite(const std::string& text) = 0;
    virtual void StartClose(const CloseReason& reason) = 0;
    virtual void Abort() = 0;
    // Bytes the kernel holds for the peer that it could not send yet (the peer's window is full). Bytes
    // sent and waiting for their acknowledgement are not counted: a client that reads every state but
    // acknowledges late, as a quiet one on a fast tick does, is not behind.
    virtual size_t KernelUnsent() = 0;

    SessionHost& _host;

private:
    static inline std::atomic<int64_t> Alive{0};

    void Opened(bool refuse, Refusal cause);
    void Enqueue(std::string text);
    void CheckBehind(size_t stateBytes);
    void WriteNext();
    void CloseNow(CloseCode code, bool flush, std::string reason = {});
    void SendError(const std::string& text);
    void ToRoom(Sim::Net::NetMsg& msg, std::string_view text);
    void Hello(Sim::Net::NetMsg& msg, std::string_view text);
    void HelloCreate(Sim::Net::NetMsg& msg, std::string_view text);
    void HelloJoin(Sim::Net::NetMsg& msg, std::string_view text);
    // Quick match and watching (Session.Quick.cpp).
    void HelloQuick(Sim::Net::NetMsg& msg, std::string_view text);
    void QuickSeat(std::string name, int32_t kit, std::string text, int attempt);
    void SeatQuick(std::shared_ptr<RoomActor> room, std::string name, int32_t kit, std::string text, int attempt);
    void QuickGone(std::string name, int32_t kit, std::string text, int attempt);
    void HelloWatch(Sim::Net::NetMsg& msg, std::string_view text);
    void WatchHere(const std::shared_ptr<RoomActor>& room);
    void QuickInCluster(std::string name, int32_t kit, std::string text, int attempt);
    void QuickPlaced(const QuickPlace& placed, std::string name, int32_t kit, std::string text, int attempt);
    // Begins a stay in the room; the session is in no room.
    void Enter(std::shared_ptr<RoomActor> room);
    void Leave();
    // The cluster's side of a hello: the code claimed in the directory before the room is made, and a
    // join of a room on another node relayed there.
    void CreateInCluster(std::string name, int32_t kit, std::string text, int attempt);
    void Claimed(const std::string& code, Cluster::Claim claim, std::string name, int32_t kit, std::string text,
                 int attempt);
    void JoinInCluster(const std::string& code, std::string text);
    void Located(const std::string& code, const Cluster::Found& found, std::string text);
    void NoRoom(const std::string& code);
    // A room in the directory without an owner (its node died, or stopped and handed it over): claimed,
    // rebuilt here from its state and record, then joined.
    void TakeOver(const std::string& code, std::string text);
    void TookOver(const std::string& code, Cluster::Claim claim, std::optional<LoadedRoom> loaded, std::string text);
    std::shared_ptr<RoomActor> Rebuild(const std::string& code, const LoadedRoom& loaded);
    void JoinHere(const std::shared_ptr<RoomActor>& room, const std::string& text);
    void StartRelay(const std::string& address, const std::string& path, std::string first);
    void FromRelay(std::string text);
    void RelayEnded();
    void DropRelay();
    std::shared_ptr<Session> Self() { return shared_from_this(); }

    boost::asio::io_context& _context; // its one thread is this session's strand
    std::string _address;
    std::string _key; // what _address counts as for the per-address limits
    AdmissionPtr _admission;
    FloodGuard _flood;
    WriteQueue _out;
    BehindWatch _behind;
    bool _closing = false;
    bool _ended = false;
    // The room this session is in and its stay there; both null or both set.
    std::shared_ptr<RoomActor> _room;
    std::shared_ptr<Membership> _member;
    bool _wantsWaiting = false; // the last hello's "want", for the stay it starts
    uint64_t _tickets = 0;
    bool _peer = false;                // relayed here by another node
    bool _asksDeltas = false;          // the last hello asked for deltas (and the server sends them)
    size_t _stateBytes = 0;            // the last whole state's size
    bool _helloPending = false;        // a create or join waits for Redis
    std::shared_ptr<RelayLink> _relay; // this player's room is on another node
    bool _relayJoined = false;         // the owner sent its first lobby
    // A join whose owner went before it answered is looked up again for a while: the room is on its
    // way to another node (its lease released or running out).
    std::string _relayCode;
    std::string _relayHello;
    // A quick match relayed to the lobby's owner: its seat there, given back should the relay end first.
    std::string _quickRelayCode;
    Clock::time_point _relayGiveUp{};
    std::optional<boost::asio::steady_timer> _relayRetry;
};

} // namespace Tinderbrisk::Server
