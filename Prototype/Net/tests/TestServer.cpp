// The test server: blocking Beast calls, one thread per connection. Shutting the sockets down from the
// destructor wakes every blocked call, so the server always stops by itself.

#include "Prototype/Net/tests/TestServer.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <openssl/ssl.h>

#include <sys/socket.h>

#include <atomic>
#include <set>

namespace Tinderbrisk::Prototype::Net::Testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

template <bool Secure>
class StreamPeer final : public Peer {
    using Transport = std::conditional_t<Secure, ssl::stream<tcp::socket>, tcp::socket>;

public:
    template <class... Args>
    explicit StreamPeer(std::function<void(Handshake)> onHandshake, Args&&... args)
        : _ws(std::forward<Args>(args)...), _onHandshake(std::move(onHandshake)) {
        _ws.auto_fragment(false); // one Write is one frame
        _ws.read_message_max(4 * 1024 * 1024);
    }

    // Reads the upgrade request here instead of leaving it to Beast, so that the target and the
    // Host header can be recorded; _ws.accept then answers that same request. A TLS or HTTP
    // failure returns before anything is recorded.
    bool Accept() override {
        boost::system::error_code ec;
        Handshake seen;
        if constexpr (Secure) {
            _ws.next_layer().handshake(ssl::stream_base::server, ec);
            if (ec) return false;
            const char* name = SSL_get_servername(_ws.next_layer().native_handle(), TLSEXT_NAMETYPE_host_name);
            seen.ServerName = name ? name : "";
        }
        beast::flat_buffer buffer;
        http::request<http::string_body> request;
        http::read(_ws.next_layer(), buffer, request, ec);
        if (ec) return false;
        seen.Target = std::string(request.target());
        seen.Host = std::string(request[http::field::host]);
        // Must come before _ws.accept sends the answer: a client that sees its connection open can
        // then count on LastHandshake being up to date.
        _onHandshake(std::move(seen));
        _ws.accept(request, ec);
        return !ec;
    }

    std::optional<std::string> Read() override {
        beast::flat_buffer buffer;
        boost::system::error_code ec;
        _ws.read(buffer, ec);
        if (ec) return std::nullopt;
        return beast::buffers_to_string(buffer.data());
    }

    bool Write(std::string_view data, bool binary) override {
        boost::system::error_code ec;
        // The text or binary choice sticks to the stream, so it is set again for each message.
        _ws.binary(binary);
        _ws.write(asio::buffer(data.data(), data.size()), ec);
        return !ec;
    }

    bool WriteFragments(const std::vector<std::string>& parts) override {
        boost::system::error_code ec;
        _ws.text(true);
        // Only the last part carries the final flag: three parts go out with false, false, true.
        // An empty list sends nothing and returns true.
        for (std::size_t i = 0; i < parts.size() && !ec; ++i)
            _ws.write_some(i + 1 == parts.size(), asio::buffer(parts[i]), ec);
        return !ec;
    }

    void Close() override {
        boost::system::error_code ec;
        _ws.close(websocket::close_code::normal, ec);
        // Drain until the client's answer to the close arrives.
        beast::flat_buffer buffer;
        while (!ec) _ws.read(buffer, ec);
    }

private:
    websocket::stream<Transport> _ws;
    std::function<void(Handshake)> _onHandshake;
};

} // namespace

struct TestServer::Impl {
    asio::io_context Io;
    tcp::acceptor Acceptor{Io};
    std::optional<ssl::context> Tls;
    Script Run;
    std::thread AcceptThread;

    // Guards Sessions, OpenSockets and Last, which the accept thread, the session threads and the
    // callers share; the counters below are atomic instead.
    mutable std::mutex Mutex;
    std::vector<std::thread> Sessions;
    std::set<int> OpenSockets; // shut down by the destructor to wake blocked sessions
    Handshake Last;

    std::atomic<bool> Stopping{false};
    std::atomic<int> Accepted{0};
    std::atomic<int> Finished{0};

    void AcceptLoop() {
        for (int index = 0;; ++index) {
            tcp::socket socket(Io);
            boost::system::error_code ec;
            Acceptor.accept(socket, ec);
            if (ec || Stopping) return;
            std::lock_guard lock(Mutex);
            OpenSockets.insert(socket.native_handle());
            ++Accepted;
            // The socket is registered and counted before its thread starts, so a session always
            // finds its entry to erase and Finished cannot overtake Accepted.
            Sessions.emplace_back([this, index, s = std::move(socket)]() mutable { Session(std::move(s), index); });
        }
    }

    void Session(tcp::socket socket, int index) {
        // Taken now because the socket is moved into the peer below and no longer has the handle
        // afterwards.
        int fd = socket.native_handle();
        {
            auto record = [this](Handshake seen) {
                std::lock_guard lock(Mutex);
                Last = std::move(seen);
            };
            std::unique_ptr<Peer> peer;
            if (Tls) peer = std::make_unique<StreamPeer<true>>(record, std::move(socket), *Tls);
            else peer = std::make_unique<StreamPeer<false>>(record, std::move(socket));
            try {
                // Sessions run the one script object at the same time, so a script that changes
                // captured state must synchronise it.
                Run(*peer, index);
            } catch (...) {
                // A failing script ends its connection only.
            }
            std::lock_guard lock(Mutex);
            OpenSockets.erase(fd); // before the socket closes, so the number is never shut down after reuse
        }
        // Counted after the block has destroyed the peer, so a finished session has already closed
        // its socket.
        ++Finished;
    }
};

TestServer::TestServer(Script script, std::optional<TlsIdentity> tls) : _impl(std::make_unique<Impl>()) {
    _impl->Run = std::move(script);
    if (tls) {
        _impl->Tls.emplace(ssl::context::tls_server);
        _impl->Tls->use_certificate_chain(asio::buffer(tls->CertificatePem));
        _impl->Tls->use_private_key(asio::buffer(tls->KeyPem), ssl::context::pem);
    }
    // Port 0 lets the system pick a free port, which Port() reads back from the acceptor.
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    _impl->Acceptor.open(endpoint.protocol());
    _impl->Acceptor.bind(endpoint);
    // From here on the system queues connections, so a client may connect before the accept thread
    // has begun to run.
    _impl->Acceptor.listen();
    _impl->AcceptThread = std::thread([impl = _impl.get()] { impl->AcceptLoop(); });
}

// The order matters. Stopping is set before the acceptor is woken, so the loop leaves without
// starting a session; once it is joined, no new socket or thread can appear. The session sockets
// are then shut down to end their blocked reads and writes. A script that waits on something other
// than its socket holds up the last join until it returns.
TestServer::~TestServer() {
    _impl->Stopping = true;
    ::shutdown(_impl->Acceptor.native_handle(), SHUT_RDWR);
    _impl->AcceptThread.join();
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(_impl->Mutex);
        for (int fd : _impl->OpenSockets) ::shutdown(fd, SHUT_RDWR);
        // Moved out so the joins run without the lock, which each session needs to erase its
        // socket before it can end.
        sessions.swap(_impl->Sessions);
    }
    for (auto& session : sessions) session.join();
}

unsigned short TestServer::Port() const { return _impl->Acceptor.local_endpoint().port(); }

std::string TestServer::Url(std::string_view host) const {
    return std::string(_impl->Tls ? "wss://" : "ws://") + std::string(host) + ":" + std::to_string(Port()) + "/ws";
}

int TestServer::Accepted() const { return _impl->Accepted; }

int TestServer::Finished() const { return _impl->Finished; }

// Returns a copy made under the lock, as a later connection may overwrite the record at any time.
Handshake TestServer::LastHandshake() const {
    std::lock_guard lock(_impl->Mutex);
    return _impl->Last;
}

void TestServer::Echo(Peer& peer) {
    if (!peer.Accept()) return;
    // Write is called with its default, so a binary message comes back as text.
    while (auto message = peer.Read())
        if (!peer.Write(*message)) return;
}

unsigned short UnusedPort() {
    asio::io_context io;
    // This constructor opens, binds and listens in one step, so the system has assigned the real
    // port by the time it is read.
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return acceptor.local_endpoint().port(); // closed again on return, so connecting is refused
}

} // namespace Tinderbrisk::Prototype::Net::Testing
