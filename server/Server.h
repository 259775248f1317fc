#pragma once
// The server: what it owns, how it starts, serves and stops, and what it answers the connections and
// rooms through their interfaces (HttpHost, SessionHost, ClusterPort, RoomHost). Its start is Start, its
// stop Stop and Finish, and the order its parts are destroyed in is written out in ~Server.
//
// Server.cpp holds the life and the stop, Server.Start.cpp the data file and the cluster node,
// Server.Ports.cpp the answers to the connections and rooms.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "server/Admission.h"
#include "server/Cluster.h"
#include "server/HttpConnection.h"
#include "server/Limits.h"
#include "server/Lobby.h"
#include "server/Metrics.h"
#include "server/Options.h"
#include "server/Origin.h"
#include "server/PublicNames.h"
#include "server/RoomActor.h"
#include "server/SessionHost.h"

namespace Tinderbrisk::Server {

class DataFileLock;
class Listener;
class RedisRoomStore;
class StoreWriter;
class WebRoot;

class Server final : public HttpHost, public ClusterPort, public RoomHost {
public:
    explicit Server(const ServerOptions& options);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Starts, serves until SIGINT or SIGTERM and stops; the process's exit status. Call once.
    int Run();

    // SessionHost.
    const ServerOptions& Options() const override { return _options; }
    Metrics& Stats() override { return _stats; }
    void Refused(Refusal cause, const std::string& address) override { _refusals.Refused(cause, address); }
    void UpgradeBegun() override { _upgrading.fetch_add(1); }
    void UpgradeEnded() override { _upgrading.fetch_sub(1); }
    void Register(const std::shared_ptr<Session>& session) override;
    void Unregister(const Session* session) override;
    bool Stopping() const override { return _stopping.load(); }
    bool Draining() const override { return _draining.load() || _stopping.load(); }
    AddressBudgets::RoomVerdict TryCreate(const std::string& key, TimePoint now) override {
        return _budgets.TryCreate(key, now);
    }
    void CancelCreate(const std::string& key) override { _budgets.CancelCreate(key); }
    bool JoinBlocked(const std::string& key, TimePoint now) override { return _rooms.Joins().Blocked(key, now); }
    void JoinFailed(const std::string& key) override;
    std::shared_ptr<RoomActor> CreateRoom(const std::string& owner, boost::asio::io_context& context) override;
    std::shared_ptr<RoomActor> FindRoom(const std::string& code) override;
    std::shared_ptr<RoomActor> ReserveQuickSeat(boost::asio::io_context& context) override;
    ClusterPort* Node() override { return _node ? this : nullptr; }
    bool Unrestorable(const std::string& code) const override { return _setAside.contains(code); }

    // HttpHost.
    std::string AtLimit() override;
    std::string NotReady() override;
    const OriginCheck& Origins() const override { return _origins; }
    PublicNames& Names() override { return *_names; }
    const WebRoot& Web() const override { return *_web; }
    std::optional<std::string> Replay(std::string_view id, int64_t since) override;
    std::optional<std::string> VerifyRelay(std::string_view proof, std::string_view target) override;
    boost::asio::io_context* RoomContext(const std::string& code) override;
    void AdminClosed() override { _adminOpen.fetch_sub(1); }

    // ClusterPort.
    const std::string& NodeId() const override { return _node->NodeId(); }
    bool RoomsFull() override { return _rooms.Count() >= static_cast<size_t>(_options.MaxRooms); }
    std::optional<std::string> LeastLoaded() override { return _node->LeastLoaded(); }
    std::string FreshCode() override { return _rooms.FreshCode(); }
    void ClaimNew(const std::string& code, const std::string& key, std::function<void(Cluster::Claim)> done) override {
        _node->ClaimNew(code, key, std::move(done));
    }
    void ClaimOrphan(const std::string& code, std::function<void(Cluster::Claim)> done) override {
        _node->ClaimOrphan(code, std::move(done));
    }
    void Release(const std::string& code) override { _node->Release(code); }
    void Find(const std::string& code, const std::string& key, std::function<void(Cluster::Found)> done) override {
        _node->Find(code, key, std::move(done));
    }
    void LoadRoom(const std::string& code, std::function<void(std::optional<LoadedRoom>)> done) override;
    std::shared_ptr<RoomActor> CreateRoomAs(const std::string& code, const std::string& owner,
                                            boost::asio::io_context& context) override;
    std::shared_ptr<RoomActor> MakeRoom(const std::string& code, boost::asio::io_context& context) override;
    bool InsertRoom(const std::string& code, std::shared_ptr<RoomActor> room) override;
    void ReserveQuickSeat(std::function<void(QuickPlace)> done) override;
    void QuickSeatUnused(const std::string& code) override { _clusterPublic->SeatFreed(code); }
    std::shared_ptr<RoomActor> FindOrOpenPublic(const std::string& code, boost::asio::io_context& context) override;
    std::string SignRelay(const std::string& clientAddress, const std::string& target,
                          const std::string& forNode) override {
        return _node->SignRelay(clientAddress, target, forNode);
    }

    // RoomHost.
    RoomEnv RoomEnvironment() override;
    StoreWriter* Writer() override { return _writer.get(); }
    RoomStore& Store() override { return *_store; }
    CommitInbox& InboxOf(const boost::asio::io_context& context) override;
    void RoomClosed(const std::string& owner, const std::string& code, const RoomEntry* room) override;

private:
    using Strand = boost::asio::strand<boost::asio::io_context::executor_type>;

    // Everything before the threads run: TLS, the web root, the data file or the node, the ports, the
    // port file and the signals. False (said in the log) when the server cannot start.
    bool Start();
    // Runs every context, one thread each, until the stop has stopped them.
    void Serve();
    // On the control strand, after SIGINT or SIGTERM: no more connections, every room held, every
    // session closed, then the contexts stopped once the sessions are gone (or the deadline passed).
    void Stop();
    // On the control strand, after the first SIGTERM of a server on its own: no new rooms, lobbies
    // told, running matches played on until they end or --drain-seconds pass; then Stop.
    void Drain();
    void DrainUntil(std::chrono::steady_clock::time_point deadline);
    void WaitForSignal();
    void WaitForSessions(std::chrono::steady_clock::time_point since);
    // With every thread stopped: what the rooms handed over written, the rooms let go, the node left.
    void Finish();
    // Opens the data file and brings back every room it holds; false (reported) when it cannot.
    bool OpenStore();
    bool StartNode(uint16_t gamePort);
    void LeaseLost(const std::string& code);
    PublicRules QuickRules() const;
    // A new public room under a fresh code (or the given one, claimed in the cluster); null when the
    // code is taken here or the server holds all the rooms it may.
    std::shared_ptr<RoomActor> OpenPublicRoom(boost::asio::io_context& context, const std::string& code = {});
    // The context for a connection whose room is not known: each in turn.
    boost::asio::io_context& NextContext();

    const ServerOptions _options;
    Metrics _stats;
    AddressBudgets _budgets;
    RefusalLog _refusals;
    AdmissionDesk _desk;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _draining{false};
    std::atomic<int> _refusing{0};
    std::atomic<int> _adminOpen{0};
    // WebSocket handshakes answered or being answered whose sessions are not registered yet.
    std::atomic<int> _upgrading{0};
    std::atomic<size_t> _nextContext{0};
    bool _ran = false; // Run was called (only checked)

    // Held from before the data file opens until the process ends.
    std::unique_ptr<DataFileLock> _dataLock;
    // Codes of rooms the data file holds set aside: their players are told so, and no new room takes one.
    std::unordered_set<std::string> _setAside;
    // Where rooms and records are kept: never null once running. The writer exists for a durable store.
    std::unique_ptr<RoomStore> _store;
    // With --redis, _store is this: rooms are taken over from it one by one.
    RedisRoomStore* _clusterStore = nullptr;
    std::shared_ptr<TlsContext> _tls;
    // The browser game's files (never null once running) and who may open a WebSocket.
    std::shared_ptr<const WebRoot> _web;
    OriginCheck _origins;
    std::unique_ptr<PublicNames> _names;
    // One I/O context per thread, each run by its thread alone: a room and the sessions of its players
    // share one, so a tick's states go out on the thread that resolved it without waking another.
    std::vector<std::unique_ptr<boost::asio::io_context>> _contexts;
    // One for each context, in the same order.
    std::vector<std::unique_ptr<CommitInbox>> _inboxes;
    Lobby _rooms;
    // The public lobbies quick match fills, on a process of its own.
    LocalPublicRooms _publicRooms;
    // With --redis: this process as a node of the cluster.
    std::unique_ptr<Cluster> _node;
    // With --redis: the public lobbies of every node.
    std::unique_ptr<ClusterPublicRooms> _clusterPublic;
    // Closed once every context has stopped, before the rooms go; its completions post to the contexts.
    std::unique_ptr<StoreWriter> _writer;
    // The signals and the stop run on this strand, and the game port's accepting.
    std::optional<Strand> _control;
    std::optional<boost::asio::signal_set> _signals;
    std::optional<boost::asio::steady_timer> _stopTimer;
    std::optional<boost::asio::steady_timer> _drainTimer;
    std::unique_ptr<Listener> _listener;
    std::mutex _sessionsMutex;
    std::unordered_map<const Session*, std::weak_ptr<Session>> _sessions;
};

} // namespace Tinderbrisk::Server
