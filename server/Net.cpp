// Listener, HTTP answers, WebSocket sessions and room strands. The only translation unit of the server
// that includes Beast: it is slow to compile, so everything that can live without it lives elsewhere.

#include "Net.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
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
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "Limits.h"
#include "Lobby.h"
#include "Log.h"
#include "Metrics.h"
#include "Net/Protocol.h"
#include "PortFile.h"
#include "Room.h"
#include "Text.h"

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
const char* const ServerHeader = "tinderbrisk-server";

const char* const ServerFullText = "The server is full. Try again later.";
const char* const TooManyAttemptsText = "Too many attempts. Wait a minute and try again.";

class Server;
class Session;

// A room with its strand and its one timer. Everything that touches the Room runs through Post.
class RoomActor final : public RoomEntry, public std::enable_shared_from_this<RoomActor> {
public:
    RoomActor(Server& server, std::string code);

    template <class F>
    void Post(F&& f);

private:
    void Settle();

    Server& _server;
    std::string _code;
    asio::strand<asio::io_context::executor_type> _strand;
    asio::steady_timer _timer;
    Room _room;
    std::optional<TimePoint> _armed;
    uint64_t _generation = 0;
    bool _removed = false;
};

class Server {
public:
    explicit Server(const ServerOptions& options)
        : Ioc(options.Threads),
          Options(options),
          Rooms(static_cast<size_t>(options.MaxRooms), &Stats, options.TimeScale),
          _control(asio::make_strand(Ioc)),
          _acceptor(_control),
          _signals(_control, SIGINT, SIGTERM),
          _stopTimer(_control),
          _retryTimer(_control) {}

    int Run();
    void Register(const std::shared_ptr<Session>& s);
    void Unregister(const Session* s);
    bool Stopping() const { return _stopping.load(); }

    // Declared first so it is destroyed last: pending handlers hold sessions and rooms.
    asio::io_context Ioc;
    const ServerOptions Options;
    Metrics Stats;
    Lobby Rooms;
    std::optional<ssl::context> Tls;
    std::atomic<int64_t> PendingHttp{0};

private:
    bool Listen();
    void Accept();
    void Stop();
    void WaitForSessions(std::chrono::steady_clock::time_point since);

    // Accepting, the signals and the stop all run on this one strand.
    asio::strand<asio::io_context::executor_type> _control;
    tcp::acceptor _acceptor;
    asio::signal_set _signals;
    asio::steady_timer _stopTimer;
    asio::steady_timer _retryTimer;
    std::atomic<bool> _stopping{false};
    std::mutex _sessionsMutex;
    std::unordered_map<const Session*, std::weak_ptr<Session>> _sessions;
};

// ---- sessions ----

// What every WebSocket session does, whatever its transport: the write queue with its byte bound, the
// rate limit, and handing messages to the lobby or the room.
class Session : public ClientLink, public std::enable_shared_from_this<Session> {
public:
    Session(Server& server, asio::any_io_executor exec, std::string address)
        : _server(server),
          _exec(std::move(exec)),
          _address(std::move(address)),
          _flood(Clock::now(), server.Options.TimeScale) {}

    // Any thread.
    void Send(std::string text) override;
    void Detached() override;
    // Any thread: closes with the code once the messages queued so far are out (flush) or at once.
    void Close(websocket::close_code code, bool flush);
    const std::string& Address() const { return _address; }

protected:
    // The rest runs on the session's strand.
    void Opened(bool refuse);
    void Received(std::string_view text, bool isText);
    void Ended(beast::error_code ec);
    void Written(beast::error_code ec);

    virtual void StartWrite(const std::string& text) = 0;
    virtual void StartClose(websocket::close_code code) = 0;
    virtual void Abort() = 0;

    Server& _server;

private:
    void Enqueue(std::string text);
    void WriteNext();
    void CloseNow(websocket::close_code code, bool flush);
    void SendError(const std::string& text);
    void Hello(NetMsg& msg);
    std::shared_ptr<Session> Self() { return shared_from_this(); }

    asio::any_io_executor _exec;
    std::string _address;
    FloodGuard _flood;
    std::deque<std::string> _queue;
    std::atomic<size_t> _queuedBytes{0};
    std::atomic<bool> _slow{false};
    bool _writing = false;
    bool _closing = false;
    bool _closeSent = false;
    bool _ended = false;
    std::optional<websocket::close_code> _closeAfterFlush;
    std::shared_ptr<RoomActor> _room;
};

template <class Next>
class WsSession final : public Session {
public:
    WsSession(Server& server, Next&& next, std::string address)
        : Session(server, next.get_executor(), std::move(address)), _ws(std::move(next)) {}

    void Accept(http::request<http::string_body> req) {
        const double scale = _server.Options.TimeScale;
        _ws.set_option(
            websocket::stream_base::timeout{Scaled(HandshakeTimeout, scale), Scaled(IdleTimeout, scale), true});
        _ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, ServerHeader); }));
        _ws.read_message_max(MaxMessageBytes);
        _ws.async_accept(req, [self = Me()](beast::error_code ec) {
            if (ec) {
                LogDebug("", "WebSocket handshake from " + self->Address() + " failed: " + ec.message());
                return;
            }
            const int64_t open = self->_server.Stats.Connections.fetch_add(1) + 1;
            self->_server.Stats.ConnectionsAccepted.fetch_add(1, std::memory_order_relaxed);
            const bool refuse = self->_server.Stopping() || open > self->_server.Options.MaxConnections;
            self->_server.Register(self);
            self->Opened(refuse);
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

    void StartClose(websocket::close_code code) override {
        _ws.async_close(code, [self = Me()](beast::error_code) {
            // The read loop ends on its own once the peer answers or the close times out.
        });
    }

    void Abort() override {
        beast::error_code ec;
        beast::get_lowest_layer(_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(_ws).close();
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
            _server.Stats.ClosedSlowReader.fetch_add(1, std::memory_order_relaxed);
            asio::post(_exec, [self = Self()] {
                LogWarn("", "closing slow reader " + self->_address + ": more than " +
                                std::to_string(self->_server.Options.MaxQueueBytes) + " bytes unsent");
                self->_closing = true;
                self->Abort();
            });
        }
        return;
    }
    asio::post(_exec, [self = Self(), text = std::move(text)]() mutable { self->Enqueue(std::move(text)); });
}

void Session::Detached() {
    asio::post(_exec, [self = Self()] { self->_room.reset(); });
}

void Session::Close(websocket::close_code code, bool flush) {
    asio::post(_exec, [self = Self(), code, flush] { self->CloseNow(code, flush); });
}

void Session::Enqueue(std::string text) {
    if (_closing || _ended) {
        _queuedBytes.fetch_sub(text.size());
        return;
    }
    _queue.push_back(std::move(text));
    if (!_writing) WriteNext();
}

void Session::WriteNext() {
    _writing = true;
    StartWrite(_queue.front());
}

void Session::Written(beast::error_code ec) {
    _writing = false;
    const size_t n = _queue.front().size();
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

void Session::CloseNow(websocket::close_code code, bool flush) {
    if (_closing || _ended) return;
    _closing = true;
    if (!flush) {
        // Keep only the message being written; Beast finishes it before the close frame.
        while (_queue.size() > (_writing ? 1u : 0u)) {
            _queuedBytes.fetch_sub(_queue.back().size());
            _queue.pop_back();
        }
    }
    _closeAfterFlush = code;
    if (!_writing) {
        _closeSent = true;
        StartClose(code);
    }
}

void Session::Opened(bool refuse) {
    if (refuse) {
        _server.Stats.ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
        LogWarn("", "refusing " + _address + ": server is full or stopping");
        SendError(ServerFullText);
        Close(websocket::close_code::try_again_later, true);
    }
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
    if (msg->T == MsgType::Create || msg->T == MsgType::Join) {
        // One room per connection at a time; a second hello while seated is ignored.
        if (!_room) Hello(*msg);
        return;
    }
    if (!_room) return;
    _room->Post([self = Self(), m = std::move(*msg)](Room& room) { room.Receive(*self, m, Clock::now()); });
}

void Session::Hello(NetMsg& msg) {
    const auto now = Clock::now();
    Server& server = _server;
    if (msg.T == MsgType::Create) {
        auto entry =
            server.Rooms.Create([&](const std::string& code) { return std::make_shared<RoomActor>(server, code); });
        if (!entry) {
            SendError(ServerFullText);
            return;
        }
        _room = std::static_pointer_cast<RoomActor>(entry);
        _room->Post([self = Self(), name = std::move(msg.Name), kit = msg.Kit](Room& room) {
            room.AddHost(self, name, kit, Clock::now());
        });
        return;
    }
    const std::string code = CleanCode(msg.Code);
    auto& joins = server.Rooms.Joins();
    if (joins.Blocked(_address, now)) {
        server.Stats.FailedJoins.fetch_add(1, std::memory_order_relaxed);
        SendError(TooManyAttemptsText);
        return;
    }
    auto entry = server.Rooms.Find(code);
    if (!entry) {
        joins.RecordFailure(_address, now);
        server.Stats.FailedJoins.fetch_add(1, std::memory_order_relaxed);
        SendError("No room with code " + code + ".");
        return;
    }
    _room = std::static_pointer_cast<RoomActor>(entry);
    _room->Post([self = Self(), name = std::move(msg.Name), kit = msg.Kit, &server](Room& room) {
        const auto result = room.Join(self, name, kit, Clock::now());
        if (result == Room::JoinResult::Full || result == Room::JoinResult::Closed) {
            server.Rooms.Joins().RecordFailure(self->Address(), Clock::now());
            server.Stats.FailedJoins.fetch_add(1, std::memory_order_relaxed);
        }
    });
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
        _room->Post([self = Self()](Room& room) { room.Disconnect(*self, Clock::now()); });
        _room.reset();
    }
    _server.Unregister(this);
}

// ---- rooms ----

RoomActor::RoomActor(Server& server, std::string code)
    : _server(server),
      _code(code),
      _strand(asio::make_strand(server.Ioc)),
      _timer(_strand),
      _room(std::move(code), RoomEnv{&server.Stats, server.Options.PlanScale, {}, server.Options.TimeScale},
            Clock::now()) {}

template <class F>
void RoomActor::Post(F&& f) {
    asio::post(_strand, [self = shared_from_this(), f = std::forward<F>(f)]() mutable {
        f(self->_room);
        self->Settle();
    });
}

void RoomActor::Settle() {
    if (_room.Closed()) {
        if (!_removed) {
            _removed = true;
            _timer.cancel();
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
    HttpConnection(Server& server, Stream&& stream, std::string address)
        : _server(server), _stream(std::move(stream)), _address(std::move(address)) {}
    ~HttpConnection() { _server.PendingHttp.fetch_sub(1); }

    void Run() {
        beast::get_lowest_layer(_stream).expires_after(Scaled(HandshakeTimeout, _server.Options.TimeScale));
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
        if (websocket::is_upgrade(req) && target == "/ws") {
            beast::get_lowest_layer(_stream).expires_never();
            const auto forwarded = req["X-Forwarded-For"];
            std::string client = ClientAddress(_address, std::string_view(forwarded.data(), forwarded.size()),
                                               _server.Options.TrustedProxies);
            std::make_shared<WsSession<Stream>>(_server, std::move(_stream), std::move(client))->Accept(std::move(req));
            return;
        }
        auto res = std::make_shared<http::response<http::string_body>>();
        res->version(req.version());
        res->set(http::field::server, ServerHeader);
        res->set(http::field::content_type, "text/plain; charset=utf-8");
        const bool known = target == "/healthz" || target == "/metrics" || target == "/ws";
        if (!known || websocket::is_upgrade(req)) {
            res->result(http::status::not_found);
            res->body() = "not found\n";
        } else if (req.method() != http::verb::get) {
            res->result(http::status::method_not_allowed);
            res->set(http::field::allow, "GET");
            res->body() = "method not allowed\n";
        } else if (target == "/healthz") {
            res->result(http::status::ok);
            res->body() = "ok";
        } else if (target == "/metrics") {
            res->result(http::status::ok);
            res->set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            res->body() = _server.Stats.Render();
        } else {
            res->result(http::status::upgrade_required);
            res->set(http::field::upgrade, "websocket");
            res->body() = "WebSocket only\n";
        }
        res->keep_alive(false);
        res->prepare_payload();
        http::async_write(_stream, *res, [self = this->shared_from_this(), res](beast::error_code ec, size_t) {
            if (ec) return;
            self->Finish();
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
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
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

bool Server::Listen() {
    beast::error_code ec;
    tcp::resolver resolver(Ioc);
    const auto results = resolver.resolve(Options.Host, std::to_string(Options.Port),
                                          tcp::resolver::passive | tcp::resolver::numeric_service, ec);
    if (ec || results.empty()) {
        LogError("", "cannot resolve " + Options.Host + ": " + ec.message());
        return false;
    }
    const tcp::endpoint endpoint = results.begin()->endpoint();
    _acceptor.open(endpoint.protocol(), ec);
    if (!ec) _acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) _acceptor.bind(endpoint, ec);
    if (!ec) _acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        LogError("", "cannot listen on " + Options.Host + ":" + std::to_string(Options.Port) + ": " + ec.message());
        return false;
    }
    const tcp::endpoint bound = _acceptor.local_endpoint(ec);
    const std::string host =
        bound.address().is_v6() ? "[" + bound.address().to_string() + "]" : bound.address().to_string();
    std::string error;
    if (!Options.PortFile.empty() && !WritePortFile(Options.PortFile, {bound.port()}, error)) {
        LogError("", "cannot write the port file: " + error);
        return false;
    }
    LogStartStop(std::string("listening on ") + (Tls ? "wss://" : "ws://") + host + ":" + std::to_string(bound.port()) +
                 "/ws with " + std::to_string(Options.Threads) + " threads");
    return true;
}

void Server::Accept() {
    _acceptor.async_accept(asio::make_strand(Ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || _stopping) return;
        if (ec) {
            // Out of file descriptors, most likely: wait a little instead of spinning.
            LogWarn("", "accept failed: " + ec.message());
            _retryTimer.expires_after(std::chrono::milliseconds(100));
            _retryTimer.async_wait([this](beast::error_code e) {
                if (!e) Accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        const auto remote = socket.remote_endpoint(ignored);
        std::string address = remote.address().to_string();
        // Connections still in their handshake count against the limit too, so they cannot pile up.
        if (PendingHttp.fetch_add(1) + Stats.Connections.load() >= Options.MaxConnections + 64) {
            PendingHttp.fetch_sub(1);
            Stats.ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
            socket.close(ignored);
        } else if (Tls) {
            std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
                *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *Tls),
                std::move(address))
                ->Run();
        } else {
            std::make_shared<HttpConnection<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)),
                                                                std::move(address))
                ->Run();
        }
        Accept();
    });
}

void Server::Stop() {
    if (_stopping.exchange(true)) return;
    LogInfo("", "stopping: closing every connection");
    beast::error_code ec;
    _acceptor.close(ec);
    _retryTimer.cancel();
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
        empty = _sessions.empty();
    }
    if (empty || std::chrono::steady_clock::now() - since >= StopDeadline) {
        Ioc.stop();
        return;
    }
    _stopTimer.expires_after(std::chrono::milliseconds(20));
    _stopTimer.async_wait([this, since](beast::error_code) { WaitForSessions(since); });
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
    if (!Listen()) return 1;
    _signals.async_wait([this](beast::error_code ec, int) {
        if (!ec) Stop();
    });
    Accept();

    std::vector<std::thread> threads;
    for (int i = 1; i < Options.Threads; ++i) threads.emplace_back([this] { Ioc.run(); });
    Ioc.run();
    for (auto& t : threads) t.join();

    // Break the links between sessions and rooms so everything is freed with the io_context.
    {
        std::lock_guard lock(_sessionsMutex);
        _sessions.clear();
    }
    Rooms.Clear();
    // The port is no longer served: a stale file would send a reader to whatever takes it next.
    if (!Options.PortFile.empty()) std::remove(Options.PortFile.c_str());
    LogStartStop("stopped");
    return 0;
}

} // namespace

int RunServer(const ServerOptions& options) {
    // A peer that vanishes mid-write must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    auto server = std::make_unique<Server>(options);
    return server->Run();
}

} // namespace Tinderbrisk::Server
