// Listener, HTTP answers, WebSocket sessions and room strands. The only translation unit of the server
// that includes Beast: it is slow to compile, so everything that can live without it lives elsewhere.

#include "server/Net.h"

#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server/Cluster.h"
#include "server/Limits.h"
#include "server/Lobby.h"
#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Origin.h"
#include "server/PortFile.h"
#include "server/RedisStore.h"
#include "server/Relay.h"
#include "server/Room.h"
#include "server/RoomStore.h"
#include "server/SqliteStore.h"
#include "server/StoreWriter.h"
#include "server/Text.h"
#include "server/WebRoot.h"
#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;

// Both are multiplied by the test-only time scale.
constexpr auto HandshakeTimeout = std::chrono::seconds(10);
// Beast pings an idle peer halfway through and drops it when nothing came back by the end.
constexpr auto IdleTimeout = std::chrono::seconds(30);
constexpr size_t MaxMessageBytes = 64 * 1024;
constexpr auto StopDeadline = std::chrono::milliseconds(1500);
// A client whose unsent states stay above two ticks' worth this long will not catch up.
constexpr auto BehindLimit = std::chrono::seconds(10);
constexpr auto KernelCheckEvery = std::chrono::seconds(1);
// Connections of the admin port at once; monitoring needs a handful.
constexpr int MaxAdminConnections = 16;
constexpr auto AdminTimeout = std::chrono::seconds(5);
// Connections being turned away with a 503 at once; past this they are closed at once.
constexpr int MaxRefusing = 64;
constexpr auto RefusalLinger = std::chrono::seconds(1);
// A handshake this old gives way to a new one when the handshake budget is spent.
constexpr auto SlowHandshake = std::chrono::seconds(2);
// Out of descriptors: how long the accept loop waits before it tries again, and how often it says so.
constexpr auto AcceptBackoff = std::chrono::milliseconds(100);
constexpr auto RepeatLogInterval = std::chrono::seconds(10);
// Connections taken at once from the listen queue, each time the accepting handler runs.
constexpr int MaxAcceptBurst = 64;
const char* const ServerHeader = "tinderbrisk-server";
constexpr std::string_view ReplayPrefix = "/replays/";

const char* const ServerFullText = "The server is full. Try again later.";
const char* const TooManyAttemptsText = "Too many attempts. Wait a minute and try again.";
const char* const AddressConnectionsText = "Too many connections from your address. Close some and try again.";
const char* const HandshakesText = "The server is busy. Try again in a moment.";
const char* const AddressRoomsText = "Too many rooms open from your address. Close one and try again.";
const char* const AddressCreatesText = "Too many new rooms from your address. Wait a minute and try again.";
const char* const BehindText = "Too far behind: this connection could not keep up with the game.";

// Live objects, so the log can say at the end that a stop freed everything.
std::atomic<int64_t> LiveSessions{0};
std::atomic<int64_t> LiveRooms{0};
const char* const AlreadyInRoomText = "You are already in a room. Leave it first.";
const char* const BusyText = "The server is busy. Try again in a moment.";
// A "create" whose code another node took meanwhile draws again, this many times at most.
constexpr int MaxClaimAttempts = 5;
// A join relayed to an owner that went away is looked up again every RelayRetry, for as long as a lease
// takes to run out and a little more.
constexpr auto RelayRetry = std::chrono::milliseconds(250);
constexpr auto RelayPatience = std::chrono::milliseconds(6500);

class Server;
class Session;
class Admission;

// A room with its one timer, on the I/O context of the player who created it. Each context runs on one
// thread, so that context is the room's strand. Everything that touches the Room runs through Post.
class RoomActor final : public RoomEntry, public std::enable_shared_from_this<RoomActor> {
public:
    RoomActor(Server& server, std::string code, std::string owner, asio::io_context& context);
    ~RoomActor() override { LiveRooms.fetch_sub(1); }

    template <class F>
    void Post(F&& f);
    // Which room this is (immutable, so any thread may ask).
    uint64_t Serial() const { return _serial; }
    const std::string& Code() const { return _code; }
    // The context (and so the thread) the room runs on; its players' connections belong there too.
    asio::io_context& Context() const { return _context; }
    // Before the contexts run: the room as the store kept it (see Room::Restore).
    bool Restore(const StoredRoom& stored, std::string_view record, std::string& error) {
        return _room.Restore(stored, record, Clock::now(), error);
    }
    // Arms the timer and hands over the room's writes; for a room restored before the contexts run.
    void Start() {
        asio::post(_context, [self = shared_from_this()] { self->Settle(); });
    }

    // On the room's context: the store has the tick the room awaited.
    void Committed(TimePoint now);

private:
    void Settle();
    void Persist(bool wrote);

    Server& _server;
    std::string _code;
    std::string _owner; // the address key whose room budget this room counts against
    asio::io_context& _context;
    asio::steady_timer _timer;
    Room _room;
    const uint64_t _serial;
    std::optional<TimePoint> _armed;
    uint64_t _generation = 0;
    bool _removed = false;
    std::vector<RoomWrite> _writes;
    bool _commitAsked = false; // the store's completion for the awaited tick is on its way
};

// The rooms of one I/O context whose awaited tick the store has taken in. The writer thread hands
// over each commit's rooms with one post to the context instead of one for each room.
class CommitInbox {
public:
    explicit CommitInbox(asio::io_context& context) : _context(context) {}

    // The writer's thread.
    void Add(std::shared_ptr<RoomActor> room) {
        bool first;
        {
            std::lock_guard lock(_mutex);
            first = _rooms.empty();
            _rooms.push_back(std::move(room));
        }
        if (first) asio::post(_context, [this] { Deliver(); });
    }
    // Once the contexts have stopped and the writer is closed: the rooms no post will reach.
    void Clear() {
        std::lock_guard lock(_mutex);
        _rooms.clear();
    }

private:
    void Deliver();

    asio::io_context& _context;
    std::mutex _mutex;
    std::vector<std::shared_ptr<RoomActor>> _rooms;
    std::vector<std::shared_ptr<RoomActor>> _delivering; // only on the context's thread
};

class Server {
public:
    explicit Server(const ServerOptions& options)
        : Options(options),
          Budgets(AddressBudgets::Limits{options.MaxConnectionsPerAddress, options.MaxRoomsPerAddress,
                                         options.MaxCreatesPerMinute,
                                         Scaled(std::chrono::minutes(1), options.TimeScale)}),
          Contexts(MakeContexts(options.Threads)),
          Rooms(static_cast<size_t>(options.MaxRooms), &Stats, options.TimeScale),
          _control(asio::make_strand(*Contexts.front())),
          _admin(asio::make_strand(*Contexts.front())),
          _acceptor(_control),
          _adminAcceptor(_admin),
          _signals(_control, SIGINT, SIGTERM),
          _stopTimer(_control),
          _retryTimer(_control) {
        for (auto& c : Contexts) Inboxes.push_back(std::make_unique<CommitInbox>(*c));
    }

    int Run();
    void Register(const std::shared_ptr<Session>& s);
    void Unregister(const Session* s);
    bool Stopping() const { return _stopping.load(); }
    // Counts a refusal and logs it, at most once per interval for each cause.
    void Refused(Refusal cause, const std::string& address);
    // The hard limit the server is at, for /healthz; empty while there is room.
    std::string AtLimit();

    // These outlive the io_context: handlers it destroys still give back what they counted.
    const ServerOptions Options;
    Metrics Stats;
    AddressBudgets Budgets;
    // Where rooms and records are kept: never null once running. The writer exists for a durable store.
    std::unique_ptr<RoomStore> Store;
    std::optional<ssl::context> Tls;
    // The browser game's files (never null once running) and who may open a WebSocket.
    std::shared_ptr<const WebRoot> Web;
    OriginCheck Origins;
    std::atomic<int> Refusing{0};
    std::atomic<int> AdminOpen{0};
    // WebSocket handshakes answered or being answered whose sessions are not registered yet: the stop
    // waits for them too, since their peers already hold an open WebSocket that is owed a close.
    std::atomic<int> Upgrading{0};
    // Connections in their handshake, oldest first.
    std::mutex PendingMutex;
    std::list<Admission*> Pending;
    // One for each context, in the same order; declared before them, so that a post still queued on a
    // context never outlives its inbox.
    std::vector<std::unique_ptr<CommitInbox>> Inboxes;
    // One I/O context per thread, each run by its thread alone: a room and the sessions of its players
    // share one, so a tick's states go out on the thread that resolved it without waking another.
    // Declared before what lives on them, so they are destroyed after: pending handlers hold sessions
    // and rooms.
    std::vector<std::unique_ptr<asio::io_context>> Contexts;
    Lobby Rooms;
    // With --redis: this process as a node of the cluster.
    std::unique_ptr<Cluster> Node;
    // Closed once every context has stopped, before the rooms go; its completions post to the contexts.
    std::unique_ptr<StoreWriter> Writer;
    // With --redis, Store is this: rooms are taken over from it one by one.
    RedisRoomStore* ClusterStore = nullptr;

    CommitInbox& InboxOf(const asio::io_context& context) {
        for (size_t i = 0; i < Contexts.size(); ++i)
            if (Contexts[i].get() == &context) return *Inboxes[i];
        return *Inboxes.front(); // every room's context is one of these
    }

    // The context for a connection whose room is not known: each in turn.
    asio::io_context& NextContext() {
        return *Contexts[_nextContext.fetch_add(1, std::memory_order_relaxed) % Contexts.size()];
    }

private:
    static std::vector<std::unique_ptr<asio::io_context>> MakeContexts(int threads) {
        std::vector<std::unique_ptr<asio::io_context>> contexts;
        for (int i = 0; i < std::max(threads, 1); ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
        return contexts;
    }
    void StopContexts() {
        for (auto& c : Contexts) c->stop();
    }

    bool Listen(tcp::acceptor& acceptor, const std::string& host, uint16_t port, const std::string& what,
                uint16_t& boundPort);
    void Accept();
    void AcceptFailed(beast::error_code ec);
    void Admit(tcp::socket socket);
    void Refuse(tcp::socket socket, const char* text);
    void AdminAccept();
    void Stop();
    // Opens the data file and brings back every room it holds; false (reported) when it cannot.
    bool OpenStore();
    void WaitForSessions(std::chrono::steady_clock::time_point since);
    bool StartNode(uint16_t gamePort);

    // Accepting, the signals and the stop all run on this one strand; the admin port has its own.
    asio::strand<asio::io_context::executor_type> _control;
    asio::strand<asio::io_context::executor_type> _admin;
    tcp::acceptor _acceptor;
    tcp::acceptor _adminAcceptor;
    asio::signal_set _signals;
    asio::steady_timer _stopTimer;
    asio::steady_timer _retryTimer;
    std::atomic<bool> _stopping{false};
    std::atomic<bool> _acceptPaused{false};
    std::atomic<size_t> _nextContext{0};
    LogThrottle _acceptLog{RepeatLogInterval};
    std::mutex _sessionsMutex;
    std::unordered_map<const Session*, std::weak_ptr<Session>> _sessions;
    std::mutex _refusalLogMutex;
    std::vector<LogThrottle> _refusalLogs{static_cast<size_t>(Refusal::Count), LogThrottle(RepeatLogInterval)};
};

// One accepted connection's share of the budgets: a count against its address (unless it came through a
// trusted proxy and the forwarded address is not known yet) and, until its handshake is done, a
// handshake slot. Whatever it holds goes back when it is destroyed.
class Admission {
public:
    Admission(Server& server, std::optional<std::string> key) : _server(server), _key(std::move(key)) {
        std::lock_guard lock(_server.PendingMutex);
        _since = Clock::now();
        _pending = _server.Pending.insert(_server.Pending.end(), this);
        _server.Stats.Handshakes.fetch_add(1);
    }
    ~Admission() {
        HandshakeDone();
        if (_key) _server.Budgets.Disconnected(*_key);
    }
    Admission(const Admission&) = delete;
    Admission& operator=(const Admission&) = delete;

    bool Counted() const { return _key.has_value(); }
    // A relay that proved the cluster's secret counts against no address.
    void Uncount() {
        if (_key) _server.Budgets.Disconnected(*_key);
        _key.reset();
    }
    // For a proxied connection once the forwarded address is known: false when that address is over budget.
    bool Count(const std::string& key) {
        if (_key) return true;
        if (!_server.Budgets.TryConnect(key)) return false;
        _key = key;
        return true;
    }
    void HandshakeDone() {
        std::lock_guard lock(_server.PendingMutex);
        if (!_handshake) return;
        _handshake = false;
        _server.Pending.erase(_pending);
        _server.Stats.Handshakes.fetch_sub(1);
    }
    // How the connection's current owner closes it should its handshake have to make way. Any thread.
    void OnEvict(std::function<void()> evict) {
        std::lock_guard lock(_server.PendingMutex);
        _evict = std::move(evict);
    }

    // With the handshake budget spent, the oldest handshake gives way to a new one when it has taken
    // longer than a real client's would; a connection that trickles its request in is the one to go.
    static bool EvictOldest(Server& server, Clock::duration olderThan) {
        std::function<void()> evict;
        {
            std::lock_guard lock(server.PendingMutex);
            if (server.Pending.empty()) return false;
            Admission* oldest = server.Pending.front();
            if (Clock::now() - oldest->_since < olderThan) return false;
            oldest->_handshake = false;
            server.Pending.pop_front();
            server.Stats.Handshakes.fetch_sub(1);
            evict = std::move(oldest->_evict);
        }
        // Counted before the close, so that whoever saw the close finds it in the metrics.
        server.Refused(Refusal::SlowHandshake, "the oldest handshake");
        if (evict) evict();
        return true;
    }

private:
    Server& _server;
    std::optional<std::string> _key;
    bool _handshake = true; // these three under the server's PendingMutex
    std::list<Admission*>::iterator _pending;
    std::function<void()> _evict;
    TimePoint _since;
};
using AdmissionPtr = std::unique_ptr<Admission>;

// ---- sessions ----

// A session's stay in one room, as the room sees it: the room holds this as the seat's link. Every create
// or join makes a new one with a new ticket, so a goodbye the room sends late, for a stay the session has
// already ended (and perhaps followed with another in the same room), is told apart and ignored. It does
// not keep the session alive: a room keeps the seats of connections that are gone.
class Membership final : public ClientLink {
public:
    Membership(std::weak_ptr<Session> session, uint64_t ticket) : _session(std::move(session)), _ticket(ticket) {}
    void Send(std::string text) override;
    void Detached(const Room& room) override;
    uint64_t Ticket() const { return _ticket; }
    // Closes the session's connection ("going away"), whatever room it is in by then.
    void CloseSession();

private:
    std::weak_ptr<Session> _session;
    const uint64_t _ticket;
};

// What every WebSocket session does, whatever its transport: the write queue with its byte bound, the
// rate limit, and handing messages to the lobby or the room.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(Server& server, asio::any_io_executor exec, std::string address, AdmissionPtr admission)
        : _server(server),
          _exec(std::move(exec)),
          // Every connection is made on one of the server's I/O contexts.
          _context(&static_cast<asio::io_context&>(asio::query(_exec, asio::execution::context))),
          _address(std::move(address)),
          _key(AddressKey(_address)),
          _admission(std::move(admission)),
          _flood(Clock::now(), server.Options.TimeScale) {
        LiveSessions.fetch_add(1);
    }
    virtual ~Session() {
        if (_peer) _server.Stats.PeerConnections.fetch_sub(1, std::memory_order_relaxed);
        LiveSessions.fetch_sub(1);
    }

    // Any thread.
    void Send(std::string text);
    // The room let the stay with this ticket go (join refused, seat left or taken over, room closed).
    void Detached(uint64_t ticket);
    // Any thread: closes with the code once the messages queued so far are out (flush) or at once.
    void Close(websocket::close_code code, bool flush);
    const std::string& Address() const { return _address; }
    const std::string& Key() const { return _key; }
    // True on the thread of this session's context, where its handlers run.
    bool OnOwnThread() const;
    // At the very end, with every thread stopped: lets go of the room, which holds this session back.
    void ForgetRoom() {
        _room.reset();
        _member.reset();
        _relay.reset();
    }
    // A relay from another node that proved the cluster's secret, before the session starts.
    void MarkPeer() {
        _peer = true;
        _server.Stats.PeerConnections.fetch_add(1, std::memory_order_relaxed);
    }

protected:
    // The rest runs on the session's strand.
    void Opened(bool refuse, Refusal cause);
    void HandshakeDone() {
        if (_admission) _admission->HandshakeDone();
    }
    void WatchHandshake(std::function<void()> evict) {
        if (_admission) _admission->OnEvict(std::move(evict));
    }
    void Received(std::string_view text, bool isText);
    void Ended(beast::error_code ec);
    void Written(beast::error_code ec);

    virtual void StartWrite(const std::string& text) = 0;
    virtual void StartClose(const websocket::close_reason& reason) = 0;
    virtual void Abort() = 0;
    // Bytes the kernel holds for the peer that it could not send yet (the peer's window is full). Bytes
    // sent and waiting for their acknowledgement are not counted: a client that reads every state but
    // acknowledges late, as a quiet one on a fast tick does, is not behind.
    virtual size_t KernelUnsent() = 0;

    Server& _server;

private:
    void Enqueue(std::string text);
    void CheckBehind(size_t stateBytes);
    void WriteNext();
    void CloseNow(websocket::close_code code, bool flush, std::string reason = {});
    void SendError(const std::string& text);
    void Hello(NetMsg& msg, std::string_view text);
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
    void JoinHere(const std::shared_ptr<RoomEntry>& entry, const std::string& text);
    void StartRelay(const std::string& address, const std::string& path, std::string first);
    void FromRelay(std::string text);
    void RelayEnded();
    void DropRelay();
    std::shared_ptr<Session> Self() { return shared_from_this(); }

    asio::any_io_executor _exec;
    asio::io_context* _context; // where _exec runs: its one thread is this session's strand
    std::string _address;
    std::string _key; // what _address counts as for the per-address limits
    AdmissionPtr _admission;
    FloodGuard _flood;
    std::deque<std::string> _queue;
    std::atomic<size_t> _queuedBytes{0};
    std::atomic<bool> _slow{false};
    bool _writing = false;
    bool _closing = false;
    bool _closeSent = false;
    bool _ended = false;
    std::optional<websocket::close_reason> _closeAfterFlush;
    std::optional<TimePoint> _behindSince;
    TimePoint _kernelCheckDue{};
    // The room this session is in and its stay there; both null or both set.
    std::shared_ptr<RoomActor> _room;
    std::shared_ptr<Membership> _member;
    uint64_t _tickets = 0;
    bool _peer = false;                // relayed here by another node
    bool _helloPending = false;        // a create or join waits for Redis
    std::shared_ptr<RelayLink> _relay; // this player's room is on another node
    bool _relayJoined = false;         // the owner sent its first lobby
    // A join whose owner went before it answered is looked up again for a while: the room is on its
    // way to another node (its lease released or running out).
    std::string _relayCode;
    std::string _relayHello;
    Clock::time_point _relayGiveUp{};
    std::optional<asio::steady_timer> _relayRetry;
};

template <class Next>
class WsSession final : public Session {
public:
    WsSession(Server& server, Next&& next, std::string address, AdmissionPtr admission)
        : Session(server, next.get_executor(), std::move(address), std::move(admission)), _ws(std::move(next)) {}

    asio::any_io_executor get_executor() { return _ws.get_executor(); }

    void Accept(http::request<http::string_body> req) {
        WatchHandshake([weak = std::weak_ptr<WsSession>(Me()), exec = _ws.get_executor()] {
            asio::post(exec, [weak] {
                if (auto self = weak.lock()) self->Abort();
            });
        });
        const double scale = _server.Options.TimeScale;
        _ws.set_option(
            websocket::stream_base::timeout{Scaled(HandshakeTimeout, scale), Scaled(IdleTimeout, scale), true});
        _ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, ServerHeader); }));
        _ws.read_message_max(MaxMessageBytes);
        // A state is one frame, written in one go, instead of pieces of Beast's write buffer size.
        _ws.auto_fragment(false);
        if (_server.Options.DeflateWindowBits > 0) {
            // Offered by browsers, the desktop client and most libraries; the rest get plain frames. With
            // context takeover a state costs little more than what changed since the player's last one.
            websocket::permessage_deflate pmd;
            pmd.server_enable = true;
            pmd.server_max_window_bits = _server.Options.DeflateWindowBits;
            pmd.memLevel = _server.Options.DeflateMemLevel;
            pmd.compLevel = _server.Options.DeflateLevel;
            // Clients send only short commands: asking for the smallest window keeps the decompressor of
            // every connection small too (a client that does not take the hint gets its own window).
            pmd.client_max_window_bits = 9;
            _ws.set_option(pmd);
            _ws.write_buffer_bytes(static_cast<size_t>(_server.Options.DeflateFrameBytes));
        }
        _server.Upgrading.fetch_add(1);
        _ws.async_accept(req, [self = Me()](beast::error_code ec) {
            if (ec) {
                self->_server.Upgrading.fetch_sub(1);
                LogDebug("", "WebSocket handshake from " + self->Address() + " failed: " + ec.message());
                return;
            }
            self->HandshakeDone();
            const int64_t open = self->_server.Stats.Connections.fetch_add(1) + 1;
            self->_server.Stats.ConnectionsAccepted.fetch_add(1, std::memory_order_relaxed);
            // Registered before looking at the stop, which sets its flag before it closes the registered:
            // either the stop closes this session or this session sees the stop.
            self->_server.Register(self);
            self->_server.Upgrading.fetch_sub(1);
            const bool stopping = self->_server.Stopping();
            const bool full = open > self->_server.Options.MaxConnections;
            self->Opened(stopping || full, stopping ? Refusal::Stopping : Refusal::ServerFull);
            self->Read();
        });
    }

private:
    std::shared_ptr<WsSession> Me() { return std::static_pointer_cast<WsSession>(shared_from_this()); }

    void Read() {
        _ws.async_read(_buffer, [self = Me()](beast::error_code ec, size_t) {
            if (ec) {
                self->Ended(ec);
                return;
            }
            const auto data = self->_buffer.cdata();
            self->Received(std::string_view(static_cast<const char*>(data.data()), data.size()), self->_ws.got_text());
            self->_buffer.consume(self->_buffer.size());
            self->Read();
        });
    }

    void StartWrite(const std::string& text) override {
        _ws.text(true);
        _ws.async_write(asio::buffer(text), [self = Me()](beast::error_code ec, size_t) { self->Written(ec); });
    }

    void StartClose(const websocket::close_reason& reason) override {
        _ws.async_close(reason, [self = Me()](beast::error_code) {
            // The read loop ends on its own once the peer answers or the close times out.
        });
    }

    size_t KernelUnsent() override {
        int n = 0;
        if (ioctl(Socket().native_handle(), SIOCOUTQNSD, &n) != 0 || n < 0) return 0;
        return static_cast<size_t>(n);
    }

    void Abort() override {
        beast::error_code ec;
        Socket().shutdown(tcp::socket::shutdown_both, ec);
        Socket().close(ec);
    }

    tcp::socket& Socket() {
        if constexpr (std::is_same_v<Next, tcp::socket>) return _ws.next_layer();
        else return beast::get_lowest_layer(_ws).socket();
    }

    websocket::stream<Next> _ws;
    beast::flat_buffer _buffer;
};

void Session::Send(std::string text) {
    const size_t n = text.size();
    const size_t total = _queuedBytes.fetch_add(n) + n;
    if (total > _server.Options.MaxQueueBytes) {
        _queuedBytes.fetch_sub(n);
        // A reader this far behind will not catch up: close rather than hold its messages.
        if (!_slow.exchange(true)) {
            asio::post(_exec, [self = Self()] {
                // Already on its way out (for falling behind, say): counted once.
                if (self->_closing || self->_ended) return;
                self->_server.Stats.ClosedSlowReader.fetch_add(1, std::memory_order_relaxed);
                LogWarn("", "closing slow reader " + self->_address + ": more than " +
                                std::to_string(self->_server.Options.MaxQueueBytes) + " bytes unsent");
                self->_closing = true;
                self->Abort();
            });
        }
        return;
    }
    // From the room on this session's own context (the usual case): queued at once, without a handler.
    if (OnOwnThread()) {
        Enqueue(std::move(text));
        return;
    }
    asio::post(_exec, [self = Self(), text = std::move(text)]() mutable { self->Enqueue(std::move(text)); });
}

bool Session::OnOwnThread() const { return _context->get_executor().running_in_this_thread(); }

void Membership::Send(std::string text) {
    if (auto session = _session.lock()) session->Send(std::move(text));
}

void Membership::Detached(const Room&) {
    if (auto session = _session.lock()) session->Detached(_ticket);
}

void Membership::CloseSession() {
    if (auto session = _session.lock()) session->Close(websocket::close_code::going_away, true);
}

void Session::Detached(uint64_t ticket) {
    // Only the current stay may end this way: after a "leave" the session may already be in another room,
    // or in the same one again, by the time the room's goodbye for the earlier stay arrives.
    asio::post(_exec, [self = Self(), ticket] {
        if (self->_member && self->_member->Ticket() == ticket) self->Leave();
    });
}

void Session::Enter(std::shared_ptr<RoomActor> room) {
    _room = std::move(room);
    _member = std::make_shared<Membership>(weak_from_this(), ++_tickets);
}

void Session::Leave() {
    _room.reset();
    _member.reset();
}

void Session::Close(websocket::close_code code, bool flush) {
    asio::post(_exec, [self = Self(), code, flush] { self->CloseNow(code, flush); });
}

void Session::Enqueue(std::string text) {
    if (_closing || _ended) {
        _queuedBytes.fetch_sub(text.size());
        return;
    }
    static constexpr std::string_view StatePrefix = "{\"t\":\"state\"";
    const bool state = std::string_view(text).substr(0, StatePrefix.size()) == StatePrefix;
    const size_t size = text.size();
    _queue.push_back(std::move(text));
    if (!_writing) WriteNext();
    if (state) CheckBehind(size);
}

void Session::CheckBehind(size_t stateBytes) {
    // Unsent here or in the kernel, this state included: more than two states' worth means the client
    // is not reading them as fast as the match makes them. A moment of that is a slow network; ten
    // seconds of it is a client that will not catch up, and its seat is better off reconnecting.
    const size_t queued = _queuedBytes.load();
    const auto now = Clock::now();
    // While the client keeps up, the kernel is asked at most every KernelCheckEvery: a client falling
    // behind is seen that much later at most, against the ten seconds it is allowed, and a busy thread
    // writes thousands of states a second.
    if (!_behindSince && queued <= 2 * stateBytes && now < _kernelCheckDue) return;
    _kernelCheckDue = now + Scaled(KernelCheckEvery, _server.Options.TimeScale);
    const size_t unsent = queued + KernelUnsent();
    if (unsent <= 2 * stateBytes) {
        _behindSince.reset();
        return;
    }
    if (!_behindSince) _behindSince = now;
    if (now - *_behindSince < Scaled(BehindLimit, _server.Options.TimeScale)) return;
    _server.Stats.ClosedSlowReader.fetch_add(1, std::memory_order_relaxed);
    LogWarn("", "closing " + _address + ": " + std::to_string(unsent) + " bytes of states unsent for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(now - *_behindSince).count()) +
                    " s");
    CloseNow(websocket::close_code::try_again_later, false, BehindText);
}

void Session::WriteNext() {
    _writing = true;
    StartWrite(_queue.front());
}

void Session::Written(beast::error_code ec) {
    _writing = false;
    const size_t n = _queue.front().size();
    TextBuffers::Give(std::move(_queue.front()));
    _queue.pop_front();
    _queuedBytes.fetch_sub(n);
    if (ec) {
        // The read side sees the same failure and ends the session.
        return;
    }
    _server.Stats.MessagesOut.fetch_add(1, std::memory_order_relaxed);
    _server.Stats.BytesOut.fetch_add(n, std::memory_order_relaxed);
    if (!_queue.empty() && !(_closing && !_closeAfterFlush)) {
        WriteNext();
        return;
    }
    if (_closeAfterFlush && !_closeSent) {
        _closeSent = true;
        StartClose(*_closeAfterFlush);
    }
}

void Session::CloseNow(websocket::close_code code, bool flush, std::string reason) {
    if (_closing || _ended) return;
    _closing = true;
    if (!flush) {
        // Keep only the message being written; Beast finishes it before the close frame.
        while (_queue.size() > (_writing ? 1u : 0u)) {
            _queuedBytes.fetch_sub(_queue.back().size());
            _queue.pop_back();
        }
    }
    _closeAfterFlush = websocket::close_reason(code, reason);
    if (!_writing) {
        _closeSent = true;
        StartClose(*_closeAfterFlush);
    }
}

void Session::Opened(bool refuse, Refusal cause) {
    if (!refuse) return;
    _server.Stats.ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
    _server.Refused(cause, _address);
    if (cause == Refusal::Stopping) {
        // Finished its handshake just as the stop began: it goes the way of every other connection.
        Close(websocket::close_code::going_away, false);
        return;
    }
    SendError(ServerFullText);
    Close(websocket::close_code::try_again_later, true);
}

void Session::SendError(const std::string& text) {
    NetMsg msg;
    msg.T = MsgType::Error;
    msg.Error = text;
    Send(Sim::Net::Serialize(msg));
}

void Session::Received(std::string_view text, bool isText) {
    auto& stats = _server.Stats;
    stats.MessagesIn.fetch_add(1, std::memory_order_relaxed);
    stats.BytesIn.fetch_add(text.size(), std::memory_order_relaxed);
    if (_closing) return;
    switch (_flood.Take(Clock::now())) {
        case FloodGuard::Verdict::Accept: break;
        case FloodGuard::Verdict::Drop: stats.DroppedRate.fetch_add(1, std::memory_order_relaxed); return;
        case FloodGuard::Verdict::Close:
            stats.DroppedRate.fetch_add(1, std::memory_order_relaxed);
            stats.ClosedFlood.fetch_add(1, std::memory_order_relaxed);
            LogWarn("", "closing " + _address + ": over the message rate for 10 s");
            CloseNow(websocket::close_code::policy_error, false);
            return;
    }
    std::optional<NetMsg> msg;
    if (isText) msg = Sim::Net::Parse(text);
    if (!msg) {
        stats.DroppedUnreadable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (_relay) {
        // The owner answers everything, as it would on its own port; a "leave" frees the connection
        // for a room of its own.
        _relay->Send(std::string(text));
        if (msg->T == MsgType::Leave) DropRelay();
        return;
    }
    if (_helloPending) {
        if (msg->T == MsgType::Create || msg->T == MsgType::Join) SendError(AlreadyInRoomText);
        return;
    }
    if (msg->T == MsgType::Create || msg->T == MsgType::Join) {
        // One room per connection at a time; a hello while in one is answered, not obeyed, except a
        // "join" of the same room with a token: the seat's owner showing it has the token.
        if (!_room) {
            Hello(*msg, text);
        } else if (msg->T == MsgType::Join && !msg->Token.empty() && CleanCode(msg->Code) == _room->Code()) {
            _room->Post([member = _member, m = std::move(*msg)](Room& room) {
                room.Join(member, m.Name, m.Kit, m.Token, Clock::now());
            });
        } else {
            SendError(AlreadyInRoomText);
        }
        return;
    }
    if (!_room) return;
    if (msg->T == MsgType::Cmd) {
        // The command alone goes to the room, not the whole message it came in.
        _room->Post([member = _member, cmd = msg->Cmd](Room& room) { room.Receive(*member, cmd, Clock::now()); });
        return;
    }
    const bool leaving = msg->T == MsgType::Leave;
    _room->Post([member = _member, m = std::move(*msg)](Room& room) { room.Receive(*member, m, Clock::now()); });
    // The room lets the seat go on its strand; a "create" or "join" right behind the "leave" must not
    // find this session still in the room meanwhile (it would go unanswered).
    if (leaving) Leave();
}

void Session::Hello(NetMsg& msg, std::string_view text) {
    const auto now = Clock::now();
    Server& server = _server;
    if (msg.T == MsgType::Create) {
        const auto verdict = server.Budgets.TryCreate(_key, now);
        if (verdict != AddressBudgets::RoomVerdict::Granted) {
            // Over a budget of its own address: say why, then close so the client knows to wait.
            const bool rooms = verdict == AddressBudgets::RoomVerdict::TooManyRooms;
            server.Refused(rooms ? Refusal::AddressRooms : Refusal::AddressCreates, _address);
            SendError(rooms ? AddressRoomsText : AddressCreatesText);
            Close(websocket::close_code::try_again_later, true);
            return;
        }
        if (server.Node) {
            CreateInCluster(std::move(msg.Name), msg.Kit, std::string(text), 0);
            return;
        }
        auto entry = server.Rooms.Create(
            [&](const std::string& code) { return std::make_shared<RoomActor>(server, code, _key, *_context); });
        if (!entry) {
            server.Budgets.CancelCreate(_key);
            server.Refused(Refusal::RoomsFull, _address);
            SendError(ServerFullText);
            return;
        }
        Enter(std::static_pointer_cast<RoomActor>(entry));
        _room->Post([member = _member, name = std::move(msg.Name), kit = msg.Kit](Room& room) {
            room.AddHost(member, name, kit, Clock::now());
        });
        return;
    }
    const std::string code = CleanCode(msg.Code);
    auto& joins = server.Rooms.Joins();
    if (joins.Blocked(_key, now)) {
        server.Stats.FailedJoins.fetch_add(1, std::memory_order_relaxed);
        SendError(TooManyAttemptsText);
        return;
    }
    auto entry = server.Rooms.Find(code);
    if (!entry && server.Node) {
        // Not here: the directory knows where, or whether it waits for a node to take it over.
        JoinInCluster(code, std::string(text));
        return;
    }
    if (!entry) {
        NoRoom(code);
        return;
    }
    Enter(std::static_pointer_cast<RoomActor>(entry));
    _room->Post([self = Self(), member = _member, name = std::move(msg.Name), kit = msg.Kit,
                 token = std::move(msg.Token), &server](Room& room) {
        const auto result = room.Join(member, name, kit, token, Clock::now());
        if (result == Room::JoinResult::Full || result == Room::JoinResult::Closed) {
            server.Rooms.Joins().RecordFailure(self->Key(), Clock::now());
            if (server.Node) server.Node->FailedJoin(self->Key());
            server.Stats.FailedJoins.fetch_add(1, std::memory_order_relaxed);
        }
    });
}

void Session::NoRoom(const std::string& code) {
    _server.Rooms.Joins().RecordFailure(_key, Clock::now());
    if (_server.Node) _server.Node->FailedJoin(_key);
    _server.Stats.FailedJoins.fetch_add(1, std::memory_order_relaxed);
    SendError("No room with code " + code + ".");
}

// ---- the cluster's side of a session ----

void Session::CreateInCluster(std::string name, int32_t kit, std::string text, int attempt) {
    Server& server = _server;
    if (server.Rooms.Count() >= static_cast<size_t>(server.Options.MaxRooms)) {
        server.Budgets.CancelCreate(_key);
        // Full here: the node with the fewest rooms makes it (a relayed create is never passed on again).
        if (!_peer) {
            if (auto address = server.Node->LeastLoaded()) {
                _relayCode.clear();
                StartRelay(*address, "/ws", std::move(text));
                return;
            }
        }
        server.Refused(Refusal::RoomsFull, _address);
        SendError(ServerFullText);
        return;
    }
    const std::string code = server.Rooms.FreshCode();
    _helloPending = true;
    server.Node->ClaimNew(code, _key,
                          [self = Self(), code, name = std::move(name), kit, text = std::move(text),
                           attempt](Cluster::Claim claim) mutable {
                              asio::post(self->_exec, [self, code, claim, name = std::move(name), kit,
                                                       text = std::move(text), attempt]() mutable {
                                  self->Claimed(code, claim, std::move(name), kit, std::move(text), attempt);
                              });
                          });
}

void Session::Claimed(const std::string& code, Cluster::Claim claim, std::string name, int32_t kit, std::string text,
                      int attempt) {
    Server& server = _server;
    _helloPending = false;
    if (_closing || _ended) {
        if (claim == Cluster::Claim::Claimed) server.Node->Release(code);
        server.Budgets.CancelCreate(_key);
        return;
    }
    switch (claim) {
        case Cluster::Claim::Taken:
            if (attempt + 1 < MaxClaimAttempts) {
                CreateInCluster(std::move(name), kit, std::move(text), attempt + 1);
                return;
            }
            [[fallthrough]];
        case Cluster::Claim::Unavailable:
            server.Budgets.CancelCreate(_key);
            SendError(BusyText);
            return;
        case Cluster::Claim::TooManyCreates:
            server.Budgets.CancelCreate(_key);
            server.Refused(Refusal::AddressCreates, _address);
            SendError(AddressCreatesText);
            Close(websocket::close_code::try_again_later, true);
            return;
        case Cluster::Claim::Claimed: break;
    }
    auto entry = server.Rooms.CreateAs(
        code, [&](const std::string& c) { return std::make_shared<RoomActor>(server, c, _key, *_context); });
    if (!entry) {
        server.Node->Release(code);
        server.Budgets.CancelCreate(_key);
        server.Refused(Refusal::RoomsFull, _address);
        SendError(ServerFullText);
        return;
    }
    Enter(std::static_pointer_cast<RoomActor>(entry));
    _room->Post(
        [member = _member, name = std::move(name), kit](Room& room) { room.AddHost(member, name, kit, Clock::now()); });
}

void Session::JoinInCluster(const std::string& code, std::string text) {
    if (_relayCode != code || _relayHello != text) {
        // A new join (not the look-up again of one whose owner went away): its patience starts now.
        _relayCode = code;
        _relayHello = text;
        _relayGiveUp = Clock::now() + RelayPatience;
    }
    _helloPending = true;
    _server.Node->Find(code, _key, [self = Self(), code, text = std::move(text)](Cluster::Found found) mutable {
        asio::post(self->_exec, [self, code, found = std::move(found), text = std::move(text)]() mutable {
            self->Located(code, found, std::move(text));
        });
    });
}

void Session::Located(const std::string& code, const Cluster::Found& found, std::string text) {
    Server& server = _server;
    _helloPending = false;
    if (_closing || _ended) return;
    if (!found.Available) {
        // Without the directory nobody can say where the room is: the client tries again on its own.
        SendError(BusyText);
        CloseNow(websocket::close_code::try_again_later, true);
        return;
    }
    if (found.Blocked) {
        server.Stats.FailedJoins.fetch_add(1, std::memory_order_relaxed);
        SendError(TooManyAttemptsText);
        return;
    }
    if (found.OwnerNode && *found.OwnerNode != server.Node->NodeId()) {
        // A relayed join is never passed on again: the node that sent it asks the directory itself.
        if (_peer) {
            NoRoom(code);
            return;
        }
        StartRelay(found.OwnerAddress, "/ws?room=" + code, std::move(text));
        return;
    }
    if (auto entry = server.Rooms.Find(code)) {
        // Made here meanwhile (taken over by another of this node's players, say).
        JoinHere(entry, text);
        return;
    }
    // No owner but its state is there, or this node's own name from before a restart: take it over.
    if (found.Resumable || found.OwnerNode) {
        TakeOver(code, std::move(text));
        return;
    }
    NoRoom(code);
}

void Session::JoinHere(const std::shared_ptr<RoomEntry>& entry, const std::string& text) {
    auto msg = Sim::Net::Parse(text);
    if (!msg) return;
    Enter(std::static_pointer_cast<RoomActor>(entry));
    _room->Post([member = _member, m = std::move(*msg)](Room& room) {
        room.Join(member, m.Name, m.Kit, m.Token, Clock::now());
    });
}

void Session::TakeOver(const std::string& code, std::string text) {
    _helloPending = true;
    _server.Node->ClaimOrphan(code, [self = Self(), code, text = std::move(text)](Cluster::Claim claim) mutable {
        auto deliver = [self, code](Cluster::Claim c, std::optional<LoadedRoom> room, std::string t) {
            asio::post(self->_exec, [self, code, c, room = std::move(room), t = std::move(t)]() mutable {
                self->TookOver(code, c, std::move(room), std::move(t));
            });
        };
        if (claim != Cluster::Claim::Claimed) return deliver(claim, std::nullopt, std::move(text));
        self->_server.ClusterStore->LoadRoom(code,
                                             [deliver, text = std::move(text)](std::optional<LoadedRoom> room) mutable {
                                                 deliver(Cluster::Claim::Claimed, std::move(room), std::move(text));
                                             });
    });
}

void Session::TookOver(const std::string& code, Cluster::Claim claim, std::optional<LoadedRoom> loaded,
                       std::string text) {
    Server& server = _server;
    _helloPending = false;
    const bool claimed = claim == Cluster::Claim::Claimed;
    if (claimed && !server.Rooms.Find(code) && (_closing || _ended || !loaded)) {
        // Not to be rebuilt here after all: free for the next join, wherever it comes.
        server.Node->Release(code);
    }
    if (_closing || _ended) return;
    if (claim == Cluster::Claim::Taken) {
        // Another node was quicker: the look-up finds it there now.
        JoinInCluster(code, std::move(text));
        return;
    }
    if (!claimed) {
        SendError(BusyText);
        CloseNow(websocket::close_code::try_again_later, true);
        return;
    }
    if (auto entry = server.Rooms.Find(code)) {
        JoinHere(entry, text);
        return;
    }
    if (!loaded) {
        NoRoom(code);
        return;
    }
    StoredRoom state;
    std::string error;
    std::shared_ptr<RoomActor> actor;
    if (DecodeRoomState(loaded->State, state, error) && state.Code == code) {
        actor = std::make_shared<RoomActor>(server, code, std::string(), *_context);
        if (!actor->Restore(state, loaded->Record, error)) actor.reset();
    } else if (error.empty()) {
        error = "the state names another code";
    }
    if (!actor) {
        // Untrusted when read back: a state or record that does not replay is refused, never guessed at.
        LogError(code, "cannot take the room over: " + error);
        server.Node->Release(code);
        NoRoom(code);
        return;
    }
    if (!server.Rooms.Insert(code, actor)) {
        if (auto entry = server.Rooms.Find(code)) {
            JoinHere(entry, text);
            return;
        }
        server.Node->Release(code);
        server.Refused(Refusal::RoomsFull, _address);
        SendError(ServerFullText);
        return;
    }
    actor->Start();
    server.Stats.Failovers.fetch_add(1, std::memory_order_relaxed);
    LogInfo(code, std::string("room taken over") + (loaded->Record.empty() ? "" : " with its running match"));
    JoinHere(actor, text);
}

void Session::StartRelay(const std::string& address, const std::string& path, std::string first) {
    RelayLink::Target target;
    if (!SplitHostPort(address, target.Host, target.Port)) {
        SendError(BusyText);
        return;
    }
    target.Path = path;
    target.ProofHeader = Cluster::RelayHeader;
    target.Proof = _server.Node->SignRelay(_address, path);
    std::weak_ptr<Session> weak = Self();
    _relayJoined = false;
    _relay = RelayLink::Open(*_context, std::move(target), std::move(first),
                             {[weak](std::string text) {
                                  if (auto self = weak.lock()) self->FromRelay(std::move(text));
                              },
                              [weak] {
                                  if (auto self = weak.lock()) self->RelayEnded();
                              }});
    _server.Stats.RelayedConnections.fetch_add(1, std::memory_order_relaxed);
    _server.Stats.RelayedTotal.fetch_add(1, std::memory_order_relaxed);
}

void Session::FromRelay(std::string text) {
    if (_closing || _ended) return;
    if (!_relayJoined) {
        static constexpr std::string_view LobbyPrefix = "{\"t\":\"lobby\"";
        static constexpr std::string_view ErrorPrefix = "{\"t\":\"error\"";
        const std::string_view head = std::string_view(text).substr(0, LobbyPrefix.size());
        if (head == LobbyPrefix) {
            _relayJoined = true;
            _relayCode.clear();
        } else if (std::string_view(text).substr(0, ErrorPrefix.size()) == ErrorPrefix) {
            // Refused by the owner: the connection is this node's again, as after a refusal here.
            DropRelay();
        }
    }
    Send(std::move(text));
}

void Session::RelayEnded() {
    const bool joined = _relayJoined;
    DropRelay();
    if (_closing || _ended) return;
    if (!joined && !_relayCode.empty() && Clock::now() < _relayGiveUp) {
        _helloPending = true;
        if (!_relayRetry) _relayRetry.emplace(_exec);
        _relayRetry->expires_after(RelayRetry);
        _relayRetry->async_wait([self = Self()](beast::error_code ec) {
            if (ec || self->_closing || self->_ended) return;
            self->_helloPending = false;
            self->JoinInCluster(self->_relayCode, self->_relayHello);
        });
        return;
    }
    // The owner went away (stopped, killed, or handing its rooms over): the client comes back through
    // the balancer and finds the room wherever it is by then.
    CloseNow(websocket::close_code::going_away, true);
}

void Session::DropRelay() {
    if (!_relay) return;
    _relay->Close();
    _relay.reset();
    _server.Stats.RelayedConnections.fetch_sub(1, std::memory_order_relaxed);
}

void Session::Ended(beast::error_code ec) {
    if (_ended) return;
    _ended = true;
    _server.Stats.Connections.fetch_sub(1);
    if (ec == websocket::error::message_too_big) {
        _server.Stats.ClosedTooBig.fetch_add(1, std::memory_order_relaxed);
        LogWarn("", "closed " + _address + ": message over " + std::to_string(MaxMessageBytes) + " bytes");
    } else if (ec != websocket::error::closed && ec != asio::error::operation_aborted && ec != asio::error::eof &&
               !_closing) {
        LogInfo("", "connection " + _address + " ended: " + ec.message());
    }
    while (!_queue.empty() && !_writing) {
        _queuedBytes.fetch_sub(_queue.back().size());
        _queue.pop_back();
    }
    if (_room) {
        _room->Post([member = _member](Room& room) { room.Disconnect(*member, Clock::now()); });
        Leave();
    }
    DropRelay();
    // The connection is gone: its address may open another.
    _admission.reset();
    _server.Unregister(this);
}

// ---- rooms ----

RoomEnv MakeRoomEnv(Server& server) {
    RoomEnv env{&server.Stats, server.Options.PlanScale, {}, server.Options.TimeScale};
    env.Journal = server.Store && server.Store->Durable();
    env.AbandonedGrace = Scaled(std::chrono::seconds(server.Options.AbandonedRoomSeconds), server.Options.TimeScale);
    if (const uint64_t seed = server.Options.MatchSeed) env.NewSeed = [seed] { return seed; };
    return env;
}

RoomActor::RoomActor(Server& server, std::string code, std::string owner, asio::io_context& context)
    : _server(server),
      _code(code),
      _owner(std::move(owner)),
      _context(context),
      _timer(context),
      _room(std::move(code), MakeRoomEnv(server), Clock::now()),
      _serial(_room.Serial()) {
    LiveRooms.fetch_add(1);
}

template <class F>
void RoomActor::Post(F&& f) {
    asio::post(_context, [self = shared_from_this(), f = std::forward<F>(f)]() mutable {
        f(self->_room);
        self->Settle();
    });
}

void RoomActor::Persist(bool wrote) {
    if (!_server.Writer) {
        // Memory only: the finished records, kept at once.
        std::string ignored;
        if (wrote) _server.Store->Apply(_writes, ignored);
        _writes.clear();
        return;
    }
    std::function<void()> done;
    if (_room.AwaitingCommit() && !_commitAsked) {
        // The writer commits in order: once this submission is in, so is the awaited tick.
        _commitAsked = true;
        done = [self = shared_from_this()] { self->_server.InboxOf(self->_context).Add(self); };
    }
    if (wrote || done) _server.Writer->Submit(_writes, std::move(done));
}

void RoomActor::Committed(TimePoint now) {
    _commitAsked = false;
    _room.Committed(now);
    Settle();
}

void CommitInbox::Deliver() {
    {
        std::lock_guard lock(_mutex);
        _delivering.swap(_rooms);
    }
    const TimePoint now = Clock::now();
    for (auto& room : _delivering) room->Committed(now);
    _delivering.clear();
}

void RoomActor::Settle() {
    // The room's writes go to the store before it leaves the lobby's map, so a new room under the same
    // code always writes after this one's last.
    Persist(_room.TakeWrites(_writes));
    if (_room.Closed()) {
        if (!_removed) {
            _removed = true;
            _timer.cancel();
            _server.Budgets.RoomClosed(_owner);
            _server.Rooms.Remove(_code, this);
        }
        return;
    }
    const auto next = _room.NextDeadline();
    if (next == _armed) return;
    _armed = next;
    ++_generation;
    if (!next) {
        _timer.cancel();
        return;
    }
    _timer.expires_at(*next);
    _timer.async_wait([self = shared_from_this(), generation = _generation](beast::error_code ec) {
        if (ec || generation != self->_generation) return;
        self->_armed.reset();
        self->_room.OnTimer(Clock::now());
        self->Settle();
    });
}

// ---- HTTP ----

template <class Stream>
class HttpConnection final : public std::enable_shared_from_this<HttpConnection<Stream>> {
public:
    // admission is null on the admin port, which serves /healthz and /metrics only.
    HttpConnection(Server& server, Stream&& stream, std::string address, AdmissionPtr admission)
        : _server(server),
          _stream(std::move(stream)),
          _address(std::move(address)),
          _admission(std::move(admission)),
          _adminPort(_admission == nullptr) {}
    ~HttpConnection() {
        if (_adminPort) _server.AdminOpen.fetch_sub(1);
    }

    void Run() {
        if (_admission)
            _admission->OnEvict([weak = this->weak_from_this(), exec = _stream.get_executor()] {
                asio::post(exec, [weak] {
                    if (auto self = weak.lock()) beast::get_lowest_layer(self->_stream).close();
                });
            });
        beast::get_lowest_layer(_stream).expires_after(
            _adminPort ? AdminTimeout : Scaled(HandshakeTimeout, _server.Options.TimeScale));
        if constexpr (IsTls) {
            _stream.async_handshake(ssl::stream_base::server, [self = this->shared_from_this()](beast::error_code ec) {
                if (ec) {
                    LogDebug("", "TLS handshake from " + self->_address + " failed: " + ec.message());
                    return;
                }
                self->ReadRequest();
            });
        } else {
            ReadRequest();
        }
    }

private:
    static constexpr bool IsTls = !std::is_same_v<Stream, beast::tcp_stream>;
    // A plain WebSocket runs on the bare socket: its handshake and idle timers are the WebSocket's own,
    // and the stream's per-operation timeout bookkeeping would only cost every read and write.
    using WsNext = std::conditional_t<IsTls, Stream, tcp::socket>;

    WsNext TakeStream() {
        if constexpr (IsTls) return std::move(_stream);
        else return _stream.release_socket();
    }

    void ReadRequest() {
        _parser.emplace();
        _parser->header_limit(8 * 1024);
        _parser->body_limit(4 * 1024);
        http::async_read(_stream, _buffer, *_parser, [self = this->shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return;
            self->Dispatch(self->_parser->release());
        });
    }

    void Dispatch(http::request<http::string_body> req) {
        std::string_view target(req.target().data(), req.target().size());
        target = target.substr(0, target.find('?'));
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(req.version());
        res->set(http::field::server, ServerHeader);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        const bool game = !_adminPort;
        if (game && websocket::is_upgrade(req) && target == "/ws" && _server.Node &&
            req.find(Cluster::RelayHeader) != req.end()) {
            UpgradeRelay(std::move(req), res);
            return;
        }
        if (game && websocket::is_upgrade(req) && target == "/ws") {
            if (!OriginAllowed(_server.Origins, UpgradeOriginOf(req))) {
                // Another site's page, opened in a player's browser, must not reach the rooms in their name.
                _server.Stats.ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
                _server.Refused(Refusal::Origin, _address);
                res->result(http::status::forbidden);
                res->body() = "origin not allowed\n";
                Reply(std::move(res));
                return;
            }
            // A proxy that appends its own line instead of extending the first one still has the last
            // word: every X-Forwarded-For line counts, in order.
            std::string forwarded;
            const auto lines = req.equal_range("X-Forwarded-For");
            for (auto it = lines.first; it != lines.second; ++it) {
                if (!forwarded.empty()) forwarded += ',';
                forwarded.append(it->value().data(), it->value().size());
            }
            std::string client = ClientAddress(_address, forwarded, _server.Options.TrustedProxies);
            if (_admission->Count(AddressKey(client))) {
                beast::get_lowest_layer(_stream).expires_never();
                std::shared_ptr<WsSession<WsNext>> session;
                if constexpr (!IsTls) {
                    if (auto moved = MoveToRoom(RoomHint(std::string_view(req.target().data(), req.target().size()))))
                        session = std::make_shared<WsSession<WsNext>>(_server, std::move(*moved), std::move(client),
                                                                      std::move(_admission));
                }
                if (!session)
                    session = std::make_shared<WsSession<WsNext>>(_server, TakeStream(), std::move(client),
                                                                  std::move(_admission));
                // On the thread of the session's context, which may be another one now.
                auto exec = session->get_executor();
                asio::post(exec, [session, req = std::move(req)]() mutable { session->Accept(std::move(req)); });
                return;
            }
            _server.Stats.ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
            _server.Refused(Refusal::AddressConnections, client);
            res->result(http::status::service_unavailable);
            res->set(http::field::retry_after, "10");
            res->body() = std::string(AddressConnectionsText) + "\n";
            Reply(std::move(res));
            return;
        }
        if (game && target.starts_with(ReplayPrefix) && !websocket::is_upgrade(req)) {
            ServeReplay(req.method(), target.substr(ReplayPrefix.size()), *res);
            Reply(std::move(res));
            return;
        }
        const bool known = target == "/healthz" || target == "/metrics" || (game && target == "/ws");
        if (game && !known && !websocket::is_upgrade(req)) {
            ServeWeb(req);
            return;
        }
        if (!known || websocket::is_upgrade(req)) {
            res->result(http::status::not_found);
            res->body() = "not found\n";
        } else if (req.method() != http::verb::get) {
            res->result(http::status::method_not_allowed);
            res->set(http::field::allow, "GET");
            res->body() = "method not allowed\n";
        } else if (target == "/healthz") {
            // Not ready while at a hard limit, so a balancer or an operator sees it before players do.
            const std::string limit = _server.AtLimit();
            res->result(limit.empty() ? http::status::ok : http::status::service_unavailable);
            res->body() = limit.empty() ? "ok" : "not ready: at the limit of " + limit;
        } else if (target == "/metrics") {
            res->result(http::status::ok);
            res->set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            res->body() = _server.Stats.Render();
        } else {
            res->result(http::status::upgrade_required);
            res->set(http::field::upgrade, "websocket");
            res->body() = "WebSocket only\n";
        }
        Reply(std::move(res));
    }

    // A relay from another node: its proof names the player's address, which the room and the
    // failed-join limit see; the relay itself is outside every per-address budget.
    void UpgradeRelay(http::request<http::string_body> req, std::shared_ptr<http::response<http::string_body>> res) {
        const std::string_view fullTarget(req.target().data(), req.target().size());
        auto client = _server.Node->VerifyRelay(View(req[Cluster::RelayHeader]), fullTarget);
        if (!client) {
            _server.Stats.ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
            LogWarn("", "refused a relay from " + _address + " without a valid proof of the cluster's secret");
            res->result(http::status::forbidden);
            res->body() = "forbidden\n";
            Reply(std::move(res));
            return;
        }
        _admission->Uncount();
        beast::get_lowest_layer(_stream).expires_never();
        std::shared_ptr<WsSession<WsNext>> session;
        if constexpr (!IsTls) {
            if (auto moved = MoveToRoom(RoomHint(fullTarget)))
                session = std::make_shared<WsSession<WsNext>>(_server, std::move(*moved), std::move(*client),
                                                              std::move(_admission));
        }
        if (!session)
            session =
                std::make_shared<WsSession<WsNext>>(_server, TakeStream(), std::move(*client), std::move(_admission));
        session->MarkPeer();
        auto exec = session->get_executor();
        asio::post(exec, [session, req = std::move(req)]() mutable { session->Accept(std::move(req)); });
    }

    // A finished match's record. Only a text that is an id (32 lower-case hex digits) is looked up; the
    // id is the only thing that grants it, so an unknown, expired or malformed one is the same 404.
    void ServeReplay(http::verb method, std::string_view id, http::response<http::string_body>& res) {
        if (method != http::verb::get) {
            res.result(http::status::method_not_allowed);
            res.set(http::field::allow, "GET");
            res.body() = "method not allowed\n";
            return;
        }
        std::optional<std::string> record;
        if (IsReplayId(id)) {
            const int64_t since = UnixSeconds() - int64_t{_server.Options.ReplayDays} * 86400;
            record = _server.Store->Replay(id, since);
        }
        if (!record) {
            res.result(http::status::not_found);
            res.body() = "no such replay\n";
            return;
        }
        res.result(http::status::ok);
        res.set(http::field::cache_control, "private, no-store");
        res.set("X-Content-Type-Options", "nosniff");
        res.body() = std::move(*record);
    }

    // "/ws?room=CODE": the room a client means to join, which it also names in its join message. Only a
    // hint for where the connection is served; the join message decides what happens.
    static std::string RoomHint(std::string_view target) {
        const auto query = target.find('?');
        if (query == std::string_view::npos) return {};
        std::string_view rest = target.substr(query + 1);
        while (!rest.empty()) {
            const auto amp = rest.find('&');
            const std::string_view item = rest.substr(0, amp);
            if (item.substr(0, 5) == "room=") return CleanCode(std::string(item.substr(5)));
            if (amp == std::string_view::npos) break;
            rest = rest.substr(amp + 1);
        }
        return {};
    }

    // Hands the connection over to the context of the room it is about to join, before its WebSocket
    // handshake, while it is still a plain socket and nothing is in flight on it.
    // None when it stays where it is.
    std::optional<tcp::socket> MoveToRoom(const std::string& code) {
        if (code.empty()) return std::nullopt;
        auto entry = _server.Rooms.Find(code);
        if (!entry) return std::nullopt;
        asio::io_context& target = std::static_pointer_cast<RoomActor>(entry)->Context();
        if (&asio::query(_stream.get_executor(), asio::execution::context) == &target) return std::nullopt;
        tcp::socket& socket = beast::get_lowest_layer(_stream).socket();
        beast::error_code ec;
        const auto protocol = socket.local_endpoint(ec).protocol();
        if (ec) return std::nullopt;
        const auto fd = socket.release(ec);
        if (ec) return std::nullopt;
        tcp::socket moved(target);
        moved.assign(protocol, fd, ec);
        if (ec) {
            // Not expected; the descriptor is still this connection's and must not leak.
            ::close(fd);
            return std::nullopt;
        }
        return moved;
    }

    void Reply(std::shared_ptr<http::response<http::string_body>> res) {
        res->keep_alive(false);
        res->prepare_payload();
        http::async_write(_stream, *res, [self = this->shared_from_this(), res](beast::error_code ec, size_t) {
            if (ec) return;
            self->Finish();
        });
    }

    static std::string_view View(beast::string_view v) { return {v.data(), v.size()}; }

    UpgradeOrigin UpgradeOriginOf(const http::request<http::string_body>& req) const {
        UpgradeOrigin o;
        const auto origins = req.equal_range(http::field::origin);
        for (auto it = origins.first; it != origins.second; ++it)
            if (o.OriginCount++ == 0) o.Origin = View(it->value());
        o.Host = View(req[http::field::host]);
        o.Tls = IsTls;
        const auto& proxies = _server.Options.TrustedProxies;
        if (std::find(proxies.begin(), proxies.end(), _address) != proxies.end())
            o.ForwardedProto = View(req["X-Forwarded-Proto"]);
        return o;
    }

    // The body is the web root's own bytes, shared with the write, never copied.
    void ServeWeb(const http::request<http::string_body>& req) {
        const WebReply reply = _server.Web->Answer(
            WebRequest{View(req.method_string()), View(req.target()), View(req[http::field::accept_encoding]),
                       View(req[http::field::if_none_match]), View(req[http::field::if_modified_since])});
        auto res = std::make_shared<http::response<http::span_body<const char>>>();
        res->version(req.version());
        res->result(static_cast<unsigned>(reply.Status));
        res->set(http::field::server, ServerHeader);
        for (const auto& [name, value] : reply.Headers) res->set(name, value);
        if (reply.Body && !reply.HeadOnly) res->body() = {reply.Body->data(), reply.Body->size()};
        if (reply.Status != 304) res->content_length(reply.Body ? reply.Body->size() : 0);
        res->keep_alive(false);
        http::async_write(_stream, *res,
                          [self = this->shared_from_this(), res, body = reply.Body](beast::error_code ec, size_t) {
                              if (!ec) self->Finish();
                          });
    }

    void Finish() {
        if constexpr (IsTls) {
            beast::get_lowest_layer(_stream).expires_after(std::chrono::seconds(2));
            _stream.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
        } else {
            beast::error_code ec;
            _stream.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
    }

    Server& _server;
    Stream _stream;
    std::string _address;
    AdmissionPtr _admission;
    const bool _adminPort;
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
};

// Turns an accepted connection away before any handshake: a 503 with the reason (for plain HTTP; a TLS
// client only sees the connection end), then the write side closed, and whatever the peer still sends
// read and dropped for a moment so the close is an orderly one and not a reset.
class Refuser final : public std::enable_shared_from_this<Refuser> {
public:
    Refuser(Server& server, tcp::socket socket)
        : _server(server), _socket(std::move(socket)), _timer(_socket.get_executor()) {}
    ~Refuser() { _server.Refusing.fetch_sub(1); }

    void Run(const char* text, bool tls) {
        _timer.expires_after(RefusalLinger);
        _timer.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec) return;
            beast::error_code ignored;
            self->_socket.close(ignored);
        });
        if (tls) {
            Linger();
            return;
        }
        const std::string body = std::string(text) + "\n";
        _response = "HTTP/1.1 503 Service Unavailable\r\nServer: " + std::string(ServerHeader) +
                    "\r\nContent-Type: text/plain; charset=utf-8\r\nRetry-After: 10\r\nConnection: close\r\n"
                    "Content-Length: " +
                    std::to_string(body.size()) + "\r\n\r\n" + body;
        asio::async_write(_socket, asio::buffer(_response), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (!ec) self->Linger();
        });
    }

private:
    void Linger() {
        beast::error_code ignored;
        _socket.shutdown(tcp::socket::shutdown_send, ignored);
        Drain();
    }

    void Drain() {
        _socket.async_read_some(asio::buffer(_scratch), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (!ec) {
                self->Drain();
                return;
            }
            self->_timer.cancel();
            beast::error_code ignored;
            self->_socket.close(ignored);
        });
    }

    Server& _server;
    tcp::socket _socket;
    asio::steady_timer _timer;
    std::string _response;
    std::array<char, 1024> _scratch{};
};

// ---- server ----

void Server::Register(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(_sessionsMutex);
    _sessions.emplace(s.get(), s);
}

void Server::Unregister(const Session* s) {
    std::lock_guard lock(_sessionsMutex);
    _sessions.erase(s);
}

void Server::Refused(Refusal cause, const std::string& address) {
    Stats.Refused(cause);
    std::optional<uint64_t> due;
    {
        std::lock_guard lock(_refusalLogMutex);
        due = _refusalLogs[static_cast<size_t>(cause)].Due(Clock::now());
    }
    // Under attack this would be one line per connection: one line per interval and cause instead.
    if (due)
        LogWarn("", std::string("refused ") + address + ": " + RefusalName(cause) +
                        (*due > 1 ? " (" + std::to_string(*due) + " refusals for this since the last line)" : ""));
}

std::string Server::AtLimit() {
    if (_stopping) return "stopping";
    // Without the directory no join can be placed and no record kept: a balancer should look elsewhere.
    if (Node && !Node->Up()) return "redis";
    if (Stats.Connections.load() >= Options.MaxConnections) return "connections";
    if (Options.MaxHandshakes > 0 && Stats.Handshakes.load() >= Options.MaxHandshakes) return "handshakes";
    if (_acceptPaused) return "descriptors";
    if (Rooms.Count() >= static_cast<size_t>(Options.MaxRooms)) return "rooms";
    return {};
}

bool Server::Listen(tcp::acceptor& acceptor, const std::string& hostName, uint16_t port, const std::string& what,
                    uint16_t& boundPort) {
    beast::error_code ec;
    tcp::resolver resolver(*Contexts.front());
    const auto results =
        resolver.resolve(hostName, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
        LogError("", "cannot resolve " + hostName + ": " + ec.message());
        return false;
    }
    const tcp::endpoint endpoint = results.begin()->endpoint();
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    // Accepting takes what is waiting without blocking (see Accept).
    if (!ec) acceptor.non_blocking(true, ec);
    if (ec) {
        LogError("", "cannot listen on " + hostName + ":" + std::to_string(port) + " (" + what + "): " + ec.message());
        return false;
    }
    const tcp::endpoint bound = acceptor.local_endpoint(ec);
    const std::string host =
        bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
    boundPort = bound.port();
    if (&acceptor == &_acceptor)
        LogStartStop(std::string("listening on ") + (Tls ? "wss://" : "ws://") + host + ":" +
                     std::to_string(bound.port()) + "/ws with " + std::to_string(Options.Threads) + " threads");
    else LogStartStop("admin on http://" + host + ":" + std::to_string(bound.port()) + " (/healthz and /metrics)");
    return true;
}

void Server::Accept() {
    _acceptor.async_accept(NextContext(), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || _stopping) return;
        if (ec) {
            AcceptFailed(ec);
            return;
        }
        // Deciding about the connection runs on the thread of the context it was given, each in turn, so
        // that one address opening connections at full speed does not keep the accepting thread busy.
        auto exec = socket.get_executor();
        asio::post(exec, [this, socket = std::move(socket)]() mutable { Admit(std::move(socket)); });
        // A busy thread comes back to this handler once per round of all the work queued on it: take the
        // connections already waiting now rather than one a round, or a crowd arriving while matches run
        // waits for seconds and its handshakes time out. Bounded, so the round goes on.
        for (int taken = 1; taken < MaxAcceptBurst; ++taken) {
            tcp::socket next(NextContext());
            beast::error_code e;
            _acceptor.accept(next, e);
            if (e == asio::error::would_block || e == asio::error::try_again) break;
            if (e) {
                AcceptFailed(e);
                return;
            }
            auto nextExec = next.get_executor();
            asio::post(nextExec, [this, socket = std::move(next)]() mutable { Admit(std::move(socket)); });
        }
        Accept();
    });
}

void Server::AcceptFailed(beast::error_code ec) {
    // A peer that gave up before its connection was taken is no reason to slow down.
    if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) {
        Accept();
        return;
    }
    // Out of descriptors, most likely: wait a little instead of spinning, and say so once in a while.
    const bool descriptors = ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system;
    if (descriptors) {
        _acceptPaused = true;
        Stats.Refused(Refusal::Descriptors);
    }
    if (const auto n = _acceptLog.Due(Clock::now()))
        LogWarn("", "accept failed: " + ec.message() + " (" + std::to_string(*n) + (*n == 1 ? " time" : " times") +
                        " since the last line); retrying every " + std::to_string(AcceptBackoff.count()) + " ms");
    _retryTimer.expires_after(AcceptBackoff);
    _retryTimer.async_wait([this](beast::error_code e) {
        _acceptPaused = false;
        if (!e && !_stopping) Accept();
    });
}

void Server::Admit(tcp::socket socket) {
    beast::error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    std::string address = remote.address().to_string();
    // Other nodes of the cluster relay many players each: like a proxy's, their connections are counted
    // only once the request shows whether they prove the cluster's secret.
    const bool proxied = std::find(Options.TrustedProxies.begin(), Options.TrustedProxies.end(), address) !=
                             Options.TrustedProxies.end() ||
                         (Node && Node->IsPeerAddress(address));
    const std::string key = AddressKey(address);
    // Behind a trusted proxy the address that counts is only known from the request. A refusal is
    // counted before its reply goes out (on another thread), so whoever reads the reply finds it counted.
    if (!proxied && !Budgets.TryConnect(key)) {
        Refused(Refusal::AddressConnections, address);
        Refuse(std::move(socket), AddressConnectionsText);
        return;
    }
    // Handshakes have a budget of their own, apart from the players' connections, so connections that
    // never finish theirs cannot take the places of players who did.
    if (Options.MaxHandshakes > 0 && Stats.Handshakes.load() >= Options.MaxHandshakes &&
        !Admission::EvictOldest(*this, Scaled(SlowHandshake, Options.TimeScale))) {
        if (!proxied) Budgets.Disconnected(key);
        Refused(Refusal::Handshakes, address);
        Refuse(std::move(socket), HandshakesText);
        return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto admission = std::make_unique<Admission>(*this, proxied ? std::nullopt : std::optional<std::string>(key));
    if (Tls) {
        std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *Tls), std::move(address),
            std::move(admission))
            ->Run();
    } else {
        std::make_shared<HttpConnection<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)),
                                                            std::move(address), std::move(admission))
            ->Run();
    }
}

void Server::Refuse(tcp::socket socket, const char* text) {
    Stats.ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
    if (Refusing.fetch_add(1) < MaxRefusing) {
        std::make_shared<Refuser>(*this, std::move(socket))->Run(text, Tls.has_value());
        return;
    }
    Refusing.fetch_sub(1);
    // Too many being turned away already: take what the peer sent so far, so the close is still a FIN.
    beast::error_code ec;
    socket.non_blocking(true, ec);
    std::array<char, 4096> scratch;
    while (!ec && socket.read_some(asio::buffer(scratch), ec) > 0) {}
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

void Server::AdminAccept() {
    _adminAcceptor.async_accept(*Contexts.front(), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || _stopping) return;
        if (ec) {
            // Nothing to refuse here: the retry timer of the game port covers a lack of descriptors.
            auto timer = std::make_shared<asio::steady_timer>(_admin, AcceptBackoff);
            timer->async_wait([this, timer](beast::error_code e) {
                if (!e && !_stopping) AdminAccept();
            });
            return;
        }
        if (AdminOpen.fetch_add(1) >= MaxAdminConnections) {
            AdminOpen.fetch_sub(1);
            Stats.Refused(Refusal::AdminBusy);
            beast::error_code ignored;
            socket.shutdown(tcp::socket::shutdown_both, ignored);
            socket.close(ignored);
        } else {
            std::string address = socket.remote_endpoint(ec).address().to_string();
            std::make_shared<HttpConnection<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)),
                                                                std::move(address), nullptr)
                ->Run();
        }
        AdminAccept();
    });
}

void Server::Stop() {
    if (_stopping.exchange(true)) return;
    LogInfo("", "stopping: closing every connection");
    beast::error_code ec;
    _acceptor.close(ec);
    asio::post(_admin, [this] {
        beast::error_code ignored;
        _adminAcceptor.close(ignored);
    });
    _retryTimer.cancel();
    // Before any player's goodbye reaches its room: a match left without players would otherwise play
    // on without them until the process ends.
    for (auto& entry : Rooms.Snapshot())
        std::static_pointer_cast<RoomActor>(entry)->Post([](Room& room) { room.Hold(); });
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(_sessionsMutex);
        for (auto& [ptr, weak] : _sessions)
            if (auto s = weak.lock()) sessions.push_back(std::move(s));
    }
    for (auto& s : sessions) s->Close(websocket::close_code::going_away, false);
    WaitForSessions(std::chrono::steady_clock::now());
}

void Server::WaitForSessions(std::chrono::steady_clock::time_point since) {
    bool empty;
    {
        std::lock_guard lock(_sessionsMutex);
        empty = _sessions.empty() && Upgrading.load() == 0;
    }
    if (empty || std::chrono::steady_clock::now() - since >= StopDeadline) {
        StopContexts();
        return;
    }
    _stopTimer.expires_after(std::chrono::milliseconds(20));
    _stopTimer.async_wait([this, since](beast::error_code) { WaitForSessions(since); });
}

// The first line of a small file holding a secret; none when it cannot be read.
std::optional<std::string> ReadSecretFile(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string secret(buf, n);
    std::fill(std::begin(buf), std::end(buf), '\0');
    if (const auto end = secret.find_first_of("\r\n"); end != std::string::npos) secret.resize(end);
    return secret;
}

bool Server::StartNode(uint16_t gamePort) {
    const auto read = ReadSecretFile(Options.ClusterSecretFile);
    if (!read) {
        LogError("", "cannot read the cluster secret file " + Options.ClusterSecretFile);
        return false;
    }
    std::string secret = *read;
    if (secret.size() < 16) {
        LogError("", "the cluster secret in " + Options.ClusterSecretFile + " is shorter than 16 bytes");
        return false;
    }
    ClusterConfig config;
    config.Redis = *Options.Redis;
    if (!Options.RedisPasswordFile.empty()) {
        const auto password = ReadSecretFile(Options.RedisPasswordFile);
        if (!password || password->empty()) {
            LogError("", "cannot read a password from " + Options.RedisPasswordFile);
            return false;
        }
        config.Redis.Password = *password;
    }
    config.NodeId = Options.NodeId;
    const uint16_t port = Options.AdvertisePort == 0 ? gamePort : Options.AdvertisePort;
    const bool v6 = Options.AdvertiseHost.find(':') != std::string::npos;
    config.Advertise = (v6 ? "[" + Options.AdvertiseHost + "]" : Options.AdvertiseHost) + ":" + std::to_string(port);
    config.Secret = std::move(secret);
    config.FailWindow = Scaled(FailedJoinLimiter::Window, Options.TimeScale);
    config.CreatesPerMinute = Options.MaxCreatesPerMinute;
    config.CreateWindow = Scaled(std::chrono::minutes(1), Options.TimeScale);
    Node = std::make_unique<Cluster>(std::move(config), Stats);
    // Another node took a room over while this one could not renew its lease (Redis was away longer
    // than a lease): this copy must stop, and its players find the room where it is now.
    Node->LeaseLost = [this](const std::string& code) {
        auto entry = Rooms.Find(code);
        if (!entry) return;
        std::static_pointer_cast<RoomActor>(entry)->Post([](Room& room) {
            std::vector<LinkPtr> links;
            for (const auto& seat : room.Seats())
                if (seat.Link) links.push_back(seat.Link);
            room.Shutdown("another node holds it now");
            for (auto& link : links) std::static_pointer_cast<Membership>(link)->CloseSession();
        });
    };
    Node->Start([this] { return Rooms.Count(); });
    auto store = std::make_unique<RedisRoomStore>(*Node, std::chrono::hours(24) * Options.ReplayDays, Stats);
    ClusterStore = store.get();
    Store = std::move(store);
    Writer = std::make_unique<StoreWriter>(*Store, std::chrono::hours(24) * Options.ReplayDays, &Stats);
    LogStartStop("node " + Options.NodeId + " of the cluster at redis://" + Options.Redis->Host + ":" +
                 std::to_string(Options.Redis->Port) + "/" + std::to_string(Options.Redis->Db) + ", reached at " +
                 Node->Advertise());
    return true;
}

bool Server::OpenStore() {
    auto fail = [](const std::string& message) {
        LogError("", message);
        if (!LogEnabled(LogLevel::Error)) std::fprintf(stderr, "tinderbrisk-server: %s\n", message.c_str());
        return false;
    };
    if (Options.MemoryOnly()) {
        Store = std::make_unique<MemoryRoomStore>();
        LogStartStop("no data file (--data none): rooms last as long as the process");
        return true;
    }
    std::string error;
    const std::string path = Options.Data ? *Options.Data : DefaultDataPath(error);
    if (path.empty()) return fail("no data file: " + error);
    auto store = SqliteRoomStore::Open(path, error);
    std::vector<LoadedRoom> loaded;
    if (!store || !store->Load(loaded, error))
        return fail("cannot use the data file " + error + "; refusing to start (--data none runs without one)");
    Store = std::move(store);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<RoomActor>> restored;
    int matches = 0;
    for (const LoadedRoom& r : loaded) {
        StoredRoom state;
        std::shared_ptr<RoomActor> actor;
        if (DecodeRoomState(r.State, state, error) && state.Code == r.Code) {
            actor = std::make_shared<RoomActor>(*this, r.Code, std::string(), NextContext());
            if (!actor->Restore(state, r.Record, error)) actor.reset();
        } else if (error.empty()) {
            error = "the state names another code";
        }
        if (!actor)
            return fail("the data file " + path + " holds room " + CleanCode(r.Code) +
                        ", which cannot be restored: " + error + "; refusing to start (--data none runs without one)");
        if (!Rooms.Insert(r.Code, actor)) {
            LogWarn(r.Code, "not restored: more rooms than --max-rooms");
            continue;
        }
        matches += r.Record.empty() ? 0 : 1;
        restored.push_back(std::move(actor));
    }
    Writer = std::make_unique<StoreWriter>(*Store, std::chrono::hours(24) * Options.ReplayDays, &Stats);
    for (auto& actor : restored) actor->Start();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    LogStartStop("data file " + path + ": " + std::to_string(restored.size()) + " rooms restored (" +
                 std::to_string(matches) + " running matches) in " + std::to_string(seconds).substr(0, 5) + " s");
    return true;
}

int Server::Run() {
    if (Options.Tls()) {
        try {
            Tls.emplace(ssl::context::tls_server);
            Tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                             ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
            Tls->use_certificate_chain_file(Options.TlsCert);
            Tls->use_private_key_file(Options.TlsKey, ssl::context::pem);
        } catch (const std::exception& e) {
            LogError("", "cannot load the TLS certificate or key: " + std::string(e.what()));
            return 1;
        }
    }
    std::string webError;
    Web = WebRoot::Open(Options.WebRoot, ProgramDir(), webError);
    if (!Web) {
        LogError("", "cannot serve the browser game: " + webError);
        return 1;
    }
    Origins.Allowed = Options.AllowedOrigins;
    // A node of a cluster keeps its rooms in Redis, opened once the node knows the port it is reached on.
    if (!Options.Redis && !OpenStore()) return 1;
    uint16_t gamePort = 0, adminPort = 0;
    if (!Listen(_acceptor, Options.Host, Options.Port, "game", gamePort)) return 1;
    if (!Listen(_adminAcceptor, Options.AdminHost, Options.AdminPort, "admin", adminPort)) return 1;
    if (Options.Redis && !StartNode(gamePort)) return 1;
    // The game port on the first line, as readers of one port expect; the admin port on the second.
    std::string error;
    if (!Options.PortFile.empty() && !WritePortFile(Options.PortFile, {gamePort, adminPort}, error)) {
        LogError("", "cannot write the port file: " + error);
        return 1;
    }
    _signals.async_wait([this](beast::error_code ec, int) {
        if (!ec) Stop();
    });
    Accept();
    asio::post(_admin, [this] { AdminAccept(); });

    // Every context runs until the stop, idle or not.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    for (auto& c : Contexts) busy.push_back(asio::make_work_guard(*c));
    std::vector<std::thread> threads;
    for (size_t i = 1; i < Contexts.size(); ++i) threads.emplace_back([this, i] { Contexts[i]->run(); });
    Contexts.front()->run();
    for (auto& t : threads) t.join();
    // Whatever the rooms handed over is written before the process goes: a stop loses no tick.
    if (Writer) Writer->Close();
    for (auto& inbox : Inboxes) inbox->Clear();

    // A seated session holds its room. With every thread stopped, let go of those, so that the rooms go
    // with the lobby and the sessions with the handlers that the io_context destroys.
    {
        std::lock_guard lock(_sessionsMutex);
        for (auto& [ptr, weak] : _sessions)
            if (auto s = weak.lock()) s->ForgetRoom();
        _sessions.clear();
    }
    if (Node) Node->Stop();
    Rooms.Clear();
    // The port is no longer served: a stale file would send a reader to whatever takes it next.
    if (!Options.PortFile.empty()) std::remove(Options.PortFile.c_str());
    return 0;
}

} // namespace

namespace {

// Raises the soft descriptor limit to the hard one and fits the connection limits below it.
ServerOptions FitDescriptors(ServerOptions options) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return options;
    const rlim_t before = limit.rlim_cur;
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        // An unlimited hard limit is still bounded by the kernel's nr_open; a million is always allowed.
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t{1} << 20 : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = raised.rlim_cur;
    }
    const auto plan = FitToDescriptors(limit.rlim_cur, options.MaxConnections, options.MaxHandshakes,
                                       MaxAdminConnections, MaxRefusing);
    std::string line = "descriptor limit " + std::to_string(limit.rlim_cur);
    if (limit.rlim_cur != before) line += " (raised from " + std::to_string(before) + ")";
    line += ": at most " + std::to_string(plan.MaxConnections) + " connections and " +
            (options.MaxHandshakes > 0 ? std::to_string(plan.MaxHandshakes) : std::string("unlimited")) +
            " handshakes at once";
    if (plan.Lowered) {
        std::string lowered;
        if (plan.MaxConnections != options.MaxConnections)
            lowered += " --max-connections " + std::to_string(options.MaxConnections) + " lowered to " +
                       std::to_string(plan.MaxConnections);
        if (options.MaxHandshakes > 0 && plan.MaxHandshakes != options.MaxHandshakes)
            lowered += " --max-handshakes " + std::to_string(options.MaxHandshakes) + " lowered to " +
                       std::to_string(plan.MaxHandshakes);
        LogWarn("", line + ";" + lowered + " to fit; raise the hard limit (LimitNOFILE= under systemd) for more");
    } else {
        LogStartStop(line);
    }
    options.MaxConnections = plan.MaxConnections;
    if (options.MaxHandshakes > 0) options.MaxHandshakes = plan.MaxHandshakes;
    return options;
}

} // namespace

int RunServer(const ServerOptions& options) {
    // A peer that vanishes mid-write must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto server = std::make_unique<Server>(FitDescriptors(options));
    const int status = server->Run();
    server.reset();
    if (status != 0) return status;
    // Everything should be gone with the server; say so, since a leak here shows up only at scale.
    const int64_t sessions = LiveSessions.load(), rooms = LiveRooms.load();
    if (sessions == 0 && rooms == 0) LogStartStop("stopped: every session and room freed");
    else
        LogStartStop("stopped: " + std::to_string(sessions) + " sessions and " + std::to_string(rooms) +
                     " rooms still held");
    return status;
}

} // namespace Tinderbrisk::Server
