// The listening sockets of the game port and the admin port, the admission of each accepted connection
// and the refusal of those over a budget.

#include "server/Listener.h"

#include <algorithm>
#include <array>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "server/Connection.h"
#include "server/HttpConnection.h"
#include "server/Log.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr auto RefusalLinger = std::chrono::seconds(1);
// A handshake this old gives way to a new one when the handshake budget is spent.
constexpr auto SlowHandshake = std::chrono::seconds(2);
// Out of descriptors: how long the accept loop waits before it tries again, and how often it says so.
constexpr auto AcceptBackoff = std::chrono::milliseconds(100);
constexpr auto RepeatLogInterval = std::chrono::seconds(10);
// Connections taken at once from the listen queue, each time the accepting handler runs.
constexpr int MaxAcceptBurst = 64;

// Turns an accepted connection away before any handshake: a 503 with the reason (for plain HTTP; a TLS
// client only sees the connection end), then the write side closed, and whatever the peer still sends
// read and dropped for a moment so the close is an orderly one and not a reset.
class Refuser final : public std::enable_shared_from_this<Refuser> {
public:
    Refuser(std::atomic<int>& refusing, tcp::socket socket)
        : _refusing(refusing), _socket(std::move(socket)), _timer(_socket.get_executor()) {}
    ~Refuser() { _refusing.fetch_sub(1); }

    void Run(const char* text, bool tls) {
        _timer.expires_after(RefusalLinger);
        _timer.async_wait([self = shared_from_this()](boost::system::error_code ec) {
            if (ec) return;
            boost::system::error_code ignored;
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
        asio::async_write(_socket, asio::buffer(_response),
                          [self = shared_from_this()](boost::system::error_code ec, size_t) {
                              if (!ec) self->Linger();
                          });
    }

private:
    void Linger() {
        boost::system::error_code ignored;
        _socket.shutdown(tcp::socket::shutdown_send, ignored);
        Drain();
    }

    void Drain() {
        _socket.async_read_some(asio::buffer(_scratch),
                                [self = shared_from_this()](boost::system::error_code ec, size_t) {
                                    if (!ec) {
                                        self->Drain();
                                        return;
                                    }
                                    self->_timer.cancel();
                                    boost::system::error_code ignored;
                                    self->_socket.close(ignored);
                                });
    }

    std::atomic<int>& _refusing;
    tcp::socket _socket;
    asio::steady_timer _timer;
    std::string _response;
    std::array<char, 1024> _scratch{};
};

} // namespace

Listener::Listener(Env env, const Strand& control, std::shared_ptr<TlsContext> tls)
    : _env(std::move(env)),
      _tls(std::move(tls)),
      _first(control.get_inner_executor().context()),
      _admin(asio::make_strand(_first)),
      _acceptor(control),
      _adminAcceptor(_admin),
      _retryTimer(control),
      _acceptLog(RepeatLogInterval) {}

Listener::~Listener() = default;

bool Listener::Open(uint16_t& gamePort, uint16_t& adminPort) {
    const ServerOptions& options = _env.Options;
    return Listen(_acceptor, options.Host, options.Port, "game", gamePort) &&
           Listen(_adminAcceptor, options.AdminHost, options.AdminPort, "admin", adminPort);
}

void Listener::Start() {
    TB_ASSERT(!_started && _acceptor.is_open() && _adminAcceptor.is_open());
    _started = true;
    Accept();
    asio::post(_admin, [this] { AdminAccept(); });
}

void Listener::Close() {
    boost::system::error_code ec;
    _acceptor.close(ec);
    asio::post(_admin, [this] {
        boost::system::error_code ignored;
        _adminAcceptor.close(ignored);
    });
    _retryTimer.cancel();
}

bool Listener::Listen(tcp::acceptor& acceptor, const std::string& hostName, uint16_t port, const std::string& what,
                      uint16_t& boundPort) {
    boost::system::error_code ec;
    tcp::resolver resolver(_first);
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
        LogStartStop(std::string("listening on ") + (_tls ? "wss://" : "ws://") + host + ":" +
                     std::to_string(bound.port()) + "/ws with " + std::to_string(_env.Options.Threads) + " threads");
    else LogStartStop("admin on http://" + host + ":" + std::to_string(bound.port()) + " (/healthz and /metrics)");
    return true;
}

void Listener::Accept() {
    _acceptor.async_accept(_env.NextContext(), [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || _env.Stopping) return;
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
            tcp::socket next(_env.NextContext());
            boost::system::error_code e;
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

void Listener::AcceptFailed(boost::system::error_code ec) {
    // A peer that gave up before its connection was taken is no reason to slow down.
    if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) {
        Accept();
        return;
    }
    // Out of descriptors, most likely: wait a little instead of spinning, and say so once in a while.
    const bool descriptors = ec == asio::error::no_descriptors || ec == std::errc::too_many_files_open_in_system;
    if (descriptors) {
        _acceptPaused = true;
        _env.Stats.Refused(Refusal::Descriptors);
    }
    if (const auto n = _acceptLog.Due(Clock::now()))
        LogWarn("", "accept failed: " + ec.message() + " (" + std::to_string(*n) + (*n == 1 ? " time" : " times") +
                        " since the last line); retrying every " + std::to_string(AcceptBackoff.count()) + " ms");
    _retryTimer.expires_after(AcceptBackoff);
    _retryTimer.async_wait([this](boost::system::error_code e) {
        _acceptPaused = false;
        if (!e && !_env.Stopping) Accept();
    });
}

void Listener::Admit(tcp::socket socket) {
    boost::system::error_code ignored;
    const auto remote = socket.remote_endpoint(ignored);
    std::string address = remote.address().to_string();
    // Other nodes of the cluster relay many players each: like a proxy's, their connections are counted
    // only once the request shows whether they prove the cluster's secret.
    const auto& proxies = _env.Options.TrustedProxies;
    const bool proxied =
        std::find(proxies.begin(), proxies.end(), address) != proxies.end() || (_env.IsPeer && _env.IsPeer(address));
    const std::string key = AddressKey(address);
    // Behind a trusted proxy the address that counts is only known from the request. A refusal is
    // counted before its reply goes out (on another thread), so whoever reads the reply finds it counted.
    if (!proxied && !_env.Budgets.TryConnect(key)) {
        _env.Refusals.Refused(Refusal::AddressConnections, address);
        Refuse(std::move(socket), AddressConnectionsText);
        return;
    }
    // Handshakes have a budget of their own, apart from the players' connections, so connections that
    // never finish theirs cannot take the places of players who did.
    const ServerOptions& options = _env.Options;
    if (options.MaxHandshakes > 0 && _env.Stats.Handshakes.load() >= options.MaxHandshakes &&
        !_env.Desk.EvictOldest(Scaled(SlowHandshake, options.TimeScale))) {
        if (!proxied) _env.Budgets.Disconnected(key);
        _env.Refusals.Refused(Refusal::Handshakes, address);
        Refuse(std::move(socket), HandshakesText);
        return;
    }
    socket.set_option(tcp::no_delay(true), ignored);
    auto admission = std::make_unique<Admission>(_env.Desk, proxied ? std::nullopt : std::optional<std::string>(key));
    ServeGame(_env.Http, std::move(socket), std::move(address), std::move(admission), _tls.get());
}

void Listener::Refuse(tcp::socket socket, const char* text) {
    _env.Stats.ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
    if (_env.Refusing.fetch_add(1) < MaxRefusing) {
        std::make_shared<Refuser>(_env.Refusing, std::move(socket))->Run(text, _tls != nullptr);
        return;
    }
    _env.Refusing.fetch_sub(1);
    // Too many being turned away already: take what the peer sent so far, so the close is still a FIN.
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    std::array<char, 4096> scratch;
    while (!ec && socket.read_some(asio::buffer(scratch), ec) > 0) {}
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

void Listener::AdminAccept() {
    _adminAcceptor.async_accept(_first, [this](boost::system::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || _env.Stopping) return;
        if (ec) {
            // Nothing to refuse here: the retry timer of the game port covers a lack of descriptors.
            auto timer = std::make_shared<asio::steady_timer>(_admin, AcceptBackoff);
            timer->async_wait([this, timer](boost::system::error_code e) {
                if (!e && !_env.Stopping) AdminAccept();
            });
            return;
        }
        AdminConnection(std::move(socket));
        AdminAccept();
    });
}

void Listener::AdminConnection(tcp::socket socket) {
    // Full: the oldest connection still without its whole request makes way (its count goes back once
    // it is gone); the newcomer is turned away only when every place is being answered.
    if (_env.AdminOpen.fetch_add(1) >= MaxAdminConnections && !_adminQueue->CloseOldest()) {
        _env.AdminOpen.fetch_sub(1);
        _env.Stats.Refused(Refusal::AdminBusy);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_both, ignored);
        socket.close(ignored);
        return;
    }
    boost::system::error_code ec;
    std::string address = socket.remote_endpoint(ec).address().to_string();
    ServeAdmin(_env.Http, std::move(socket), std::move(address), _adminQueue);
}

} // namespace Tinderbrisk::Server
