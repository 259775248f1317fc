// NetSocket on Beast and Asio: one io thread per NetSocket runs every connection's receive loop and the
// send queue. The frame thread never touches a stream; it posts work to the io thread and reads only
// the packed status word, the error text and the inbox.
//
// Each Open or Close starts a new generation. The status word holds the generation beside the status,
// so a loop from an older generation can never change the status of a newer one (it updates the word
// only by compare-and-swap on its own generation), and every inbox entry carries the generation that
// produced it, so nothing from an abandoned connection is ever handed out after Close or Open.

#include "Prototype/Net/NetSocket.h"
#include "Prototype/Net/Utf8.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <boost/lockfree/queue.hpp>

#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

namespace Tinderbrisk::Prototype::Net {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;

// A silent server gets a ping after half of this and is dropped after all of it, so a dead link is
// noticed (and the online client can reconnect) instead of waiting forever.
constexpr auto IdleTimeout = std::chrono::seconds(20);

struct Endpoint {
    bool Secure = false;
    std::string Host; // without IPv6 brackets
    std::string Port;
    std::string Target;     // path and query, never empty
    std::string HostHeader; // host[:port] as the Host header wants it
    bool HostIsAddress = false;
};

bool IsUnsafeChar(char c) {
    auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7f;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Accepts "ws://host[:port][/path][?query]" and "wss://..."; a fragment is ignored. Control characters
// and blanks are refused anywhere, so an address can never smuggle extra lines into the upgrade request.
std::optional<Endpoint> ParseUrl(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), IsUnsafeChar)) return std::nullopt;
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return std::nullopt;
    Endpoint ep;
    auto scheme = url.substr(0, schemeEnd);
    if (EqualsNoCase(scheme, "wss")) ep.Secure = true;
    else if (!EqualsNoCase(scheme, "ws")) return std::nullopt;
    auto rest = url.substr(schemeEnd + 3);
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    auto authorityEnd = rest.find_first_of("/?");
    auto authority = rest.substr(0, authorityEnd);
    std::string_view target = authorityEnd == std::string_view::npos ? std::string_view{} : rest.substr(authorityEnd);
    if (authority.find('@') != std::string_view::npos)
        return std::nullopt; // credentials in the address are not supported
    std::string_view host, port;
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
            if (port.empty()) return std::nullopt;
        }
    } else {
        auto colon = authority.rfind(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
    }
    if (host.empty() || host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    const char* defaultPort = ep.Secure ? "443" : "80";
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        int value = std::stoi(std::string(port));
        if (value < 1 || value > 65535) return std::nullopt;
        ep.Port = std::to_string(value);
    } else {
        ep.Port = defaultPort;
    }
    ep.Host = std::string(host);
    boost::system::error_code ec;
    auto address = asio::ip::make_address(ep.Host, ec);
    ep.HostIsAddress = !ec;
    bool bracketed = ep.HostIsAddress && address.is_v6();
    if (!ep.HostIsAddress && host.find(':') != std::string_view::npos) return std::nullopt;
    ep.HostHeader = bracketed ? "[" + ep.Host + "]" : ep.Host;
    if (ep.Port != defaultPort) ep.HostHeader += ":" + ep.Port;
    if (target.empty()) ep.Target = "/";
    else if (target.front() == '?') ep.Target = "/" + std::string(target);
    else ep.Target = std::string(target);
    return ep;
}

std::string Describe(const boost::system::error_code& ec) {
    return std::string(ec.category().name()) + ": " + ec.message();
}

// Follows nested exceptions to the innermost one.
std::string Describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::nested_exception& nested) {
        if (nested.nested_ptr()) return Describe(nested.nested_ptr());
        return "exception: unknown";
    } catch (const boost::system::system_error& e) { return Describe(e.code()); } catch (const std::system_error& e) {
        return std::string(e.code().category().name()) + ": " + e.code().message();
    } catch (const std::exception& e) { return std::string("exception: ") + e.what(); } catch (...) {
        return "exception: unknown";
    }
}

// What std::atomic<std::shared_ptr<T>> offers: a shared value that one thread replaces while others
// copy it. The standard library of this compiler releases its internal lock after a load with relaxed
// ordering, which leaves the read of the pointer unordered against the next store (a data race the
// thread sanitizer reports), so this does the same with acquire and release on both sides. The
// critical sections are a pointer copy or swap; the old value is freed outside them.
template <class T>
class AtomicShared {
public:
    std::shared_ptr<const T> Load() const {
        Lock();
        auto value = _value;
        Unlock();
        return value;
    }
    void Store(std::shared_ptr<const T> value) {
        Lock();
        _value.swap(value);
        Unlock();
    }

private:
    void Lock() const {
        while (_busy.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
    }
    void Unlock() const { _busy.store(false, std::memory_order_release); }

    mutable std::atomic<bool> _busy{false};
    std::shared_ptr<const T> _value;
};

struct InboxItem {
    std::uint64_t Generation;
    std::string Text;
};

constexpr std::uint64_t Pack(std::uint64_t generation, NetSocket::Status s) {
    return generation << 2 | static_cast<std::uint64_t>(s);
}
constexpr std::uint64_t GenerationOf(std::uint64_t word) { return word >> 2; }
constexpr NetSocket::Status StatusOf(std::uint64_t word) { return static_cast<NetSocket::Status>(word & 3); }

class Connection;

} // namespace

struct NetSocket::Impl {
    // Declared first so that it is destroyed last: pending handlers and queued sends own sockets of it.
    asio::io_context Io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> Work;
    std::thread Thread;
    const std::chrono::milliseconds ConnectTimeout;

    std::atomic<std::uint64_t> StateWord{Pack(0, Status::Closed)};
    AtomicShared<std::string> Error;
    boost::lockfree::queue<InboxItem*> Inbox{64};
    std::atomic<std::uint64_t> DeliveredCount{0};

    // Frame thread only.
    std::uint64_t Generation = 0;
    std::shared_ptr<Connection> Current;

    // Io thread only: sends leave one at a time, in the order of the Send calls.
    std::deque<std::pair<std::shared_ptr<Connection>, std::string>> SendQueue;
    bool Writing = false;

    explicit Impl(std::chrono::milliseconds connectTimeout) : ConnectTimeout(connectTimeout) {}
    ~Impl();

    void EnsureThread();
    void Open(const std::string& url);
    void Close();
    void DiscardInbox();

    // Called from the io thread on behalf of the loop of one generation.
    void SetStatusIf(std::uint64_t generation, Status s) {
        std::uint64_t word = StateWord.load();
        while (GenerationOf(word) == generation && !StateWord.compare_exchange_weak(word, Pack(generation, s))) {}
    }
    void SetError(std::string text) { Error.Store(std::make_shared<const std::string>(std::move(text))); }
    void Deliver(std::uint64_t generation, std::string text) {
        if (GenerationOf(StateWord.load()) != generation) return;
        auto* item = new InboxItem{generation, std::move(text)};
        if (Inbox.push(item)) DeliveredCount.fetch_add(1);
        else delete item;
    }
    void EnqueueSend(std::shared_ptr<Connection> connection, std::string text);
    void WriteNext();
};

namespace {

// One connection and its receive loop. Everything here runs on the io thread; handlers hold the
// connection by shared ownership, so an abort from Close never leaves them with a dead object.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(NetSocket::Impl& owner, std::uint64_t generation, Endpoint endpoint, std::string caFile)
        : _owner(owner), _generation(generation), _endpoint(std::move(endpoint)), _caFile(std::move(caFile)) {}
    virtual ~Connection() = default;

    virtual void Start() = 0;
    virtual void Abort() = 0;
    // Sends one complete text message; done runs when it has finished, however it finished.
    virtual void Write(const std::string& text, std::function<void()> done) = 0;

protected:
    void Fail(std::string text) {
        if (_finished) return;
        _owner.SetError(std::move(text));
        Finish();
    }
    void Finish() {
        if (_finished) return;
        _finished = true;
        _owner.SetStatusIf(_generation, NetSocket::Status::Closed);
    }

    NetSocket::Impl& _owner;
    const std::uint64_t _generation;
    const Endpoint _endpoint;
    const std::string _caFile;
    bool _cancelled = false;
    bool _finished = false;
};

template <bool Secure>
class StreamConnection final : public Connection {
    using Transport = std::conditional_t<Secure, ssl::stream<tcp::socket>, tcp::socket>;
    using Stream = websocket::stream<Transport>;

public:
    using Connection::Connection;

    void Start() override {
        try {
            auto executor = _owner.Io.get_executor();
            _resolver.emplace(executor);
            if constexpr (Secure) {
                _tls.emplace(ssl::context::tls_client);
                SSL_CTX_set_min_proto_version(_tls->native_handle(), TLS1_2_VERSION);
                _tls->set_verify_mode(ssl::verify_peer);
                boost::system::error_code ec;
                _tls->set_default_verify_paths(ec);
                if (ec) return Fail(Describe(ec));
                if (!_caFile.empty()) {
                    _tls->load_verify_file(_caFile, ec);
                    if (ec) return Fail(Describe(ec) + " (" + NetSocket::CaFileVariable + ")");
                }
                _ws.emplace(executor, *_tls);
            } else {
                _ws.emplace(executor);
            }
            _ws->read_message_max(NetSocket::MaxMessageBytes);
            _deadline.emplace(executor);
        } catch (...) { return Fail(Describe(std::current_exception())); }
        // Resolve, connect, TLS and upgrade must be done in time; the timer does not keep the
        // connection alive, and dies with it.
        _deadline->expires_after(_owner.ConnectTimeout);
        _deadline->async_wait([weak = std::weak_ptr<StreamConnection>(Self())](const boost::system::error_code& ec) {
            if (auto self = weak.lock(); self && !ec) self->OnDeadline();
        });
        _resolver->async_resolve(
            _endpoint.Host, _endpoint.Port,
            [self = Self()](const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
                self->OnResolved(ec, results);
            });
    }

    void Abort() override {
        _cancelled = true;
        if (_resolver) _resolver->cancel();
        CloseSocket();
    }

    void Write(const std::string& text, std::function<void()> done) override {
        if (!_ws || _cancelled || _finished) {
            asio::post(_owner.Io, std::move(done));
            return;
        }
        _ws->text(true);
        _ws->async_write(asio::buffer(text),
                         [self = Self(), done = std::move(done)](const boost::system::error_code&, std::size_t) {
                             done(); // a failed send is lost; later ones still run
                         });
    }

private:
    std::shared_ptr<StreamConnection> Self() { return std::static_pointer_cast<StreamConnection>(shared_from_this()); }

    // Every pending step then completes at once, as aborted.
    void CloseSocket() {
        if (_deadline) _deadline->cancel();
        if (_ws) {
            boost::system::error_code ignored;
            beast::get_lowest_layer(*_ws).close(ignored);
        }
    }

    void OnDeadline() {
        if (_finished || _upgraded) return;
        _timedOut = true;
        if (_resolver) _resolver->cancel();
        CloseSocket();
    }

    // True when the step may go on; otherwise the loop has been ended with the reason.
    bool Continue(const boost::system::error_code& ec) {
        if (_cancelled) Fail(Describe(ec ? ec : boost::system::error_code(asio::error::operation_aborted)));
        else if (_timedOut) Fail(Describe(beast::error::timeout));
        else if (ec) Fail(Describe(ec));
        return !_finished;
    }

    void OnResolved(const boost::system::error_code& ec, const tcp::resolver::results_type& results) {
        if (!Continue(ec)) return;
        asio::async_connect(
            beast::get_lowest_layer(*_ws), results,
            [self = Self()](const boost::system::error_code& ec, const tcp::endpoint&) { self->OnConnected(ec); });
    }

    void OnConnected(const boost::system::error_code& ec) {
        if (!Continue(ec)) return;
        if constexpr (Secure) {
            SSL* ssl = _ws->next_layer().native_handle();
            if (_endpoint.HostIsAddress) {
                // No SNI for literal addresses; the certificate must name the address itself.
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), _endpoint.Host.c_str());
            } else {
                SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                if (!SSL_set_tlsext_host_name(ssl, _endpoint.Host.c_str()) ||
                    !SSL_set1_host(ssl, _endpoint.Host.c_str()))
                    return Fail("asio.ssl: cannot use host name for verification");
            }
            _ws->next_layer().async_handshake(
                ssl::stream_base::client,
                [self = Self()](const boost::system::error_code& ec) { self->OnSecured(ec); });
        } else {
            Upgrade();
        }
    }

    void OnSecured(const boost::system::error_code& ec) {
        if constexpr (Secure) {
            if (ec && !_cancelled) {
                // The handshake's own error only says "certificate verify failed"; the reason is here.
                long verify = SSL_get_verify_result(_ws->next_layer().native_handle());
                if (verify != X509_V_OK) return Fail(std::string("x509: ") + X509_verify_cert_error_string(verify));
            }
        }
        if (!Continue(ec)) return;
        Upgrade();
    }

    void Upgrade() {
        websocket::stream_base::timeout timeouts{};
        timeouts.handshake_timeout = _owner.ConnectTimeout; // the deadline above ends it first
        timeouts.idle_timeout = IdleTimeout;
        timeouts.keep_alive_pings = true;
        _ws->set_option(timeouts);
        // States repeat most of the one before: compressed with the server's context kept between them
        // they come to a small share of their text. A server that does not take the offer sends plain.
        websocket::permessage_deflate pmd;
        pmd.client_enable = true;
        pmd.compLevel = 1;
        _ws->set_option(pmd);
        _ws->async_handshake(_endpoint.HostHeader, _endpoint.Target,
                             [self = Self()](const boost::system::error_code& ec) { self->OnUpgraded(ec); });
    }

    void OnUpgraded(const boost::system::error_code& ec) {
        if (!Continue(ec)) return;
        _upgraded = true; // the WebSocket stream keeps its own time from here
        _deadline->cancel();
        _owner.SetStatusIf(_generation, NetSocket::Status::Open);
        _buffer = std::make_unique<std::array<char, NetSocket::ReceiveBufferBytes>>();
        ReadSome();
    }

    void ReadSome() {
        _ws->async_read_some(asio::buffer(*_buffer), [self = Self()](const boost::system::error_code& ec,
                                                                     std::size_t n) { self->OnRead(ec, n); });
    }

    void OnRead(const boost::system::error_code& ec, std::size_t n) {
        if (ec == websocket::error::closed && !_cancelled)
            return Finish(); // the server closed: a quiet end, the last error stays as it was
        if (!Continue(ec)) return;
        _message.append(_buffer->data(), n);
        if (_ws->is_message_done()) {
            std::string text = _ws->got_text() ? std::move(_message) : Detail::ToValidUtf8(_message);
            _message = std::string();
            _owner.Deliver(_generation, std::move(text));
        }
        if (!_ws->is_open()) return Finish();
        ReadSome();
    }

    std::optional<tcp::resolver> _resolver;
    std::optional<ssl::context> _tls; // before _ws, which refers to it
    std::optional<Stream> _ws;
    std::optional<asio::steady_timer> _deadline;
    bool _timedOut = false;
    bool _upgraded = false;
    std::unique_ptr<std::array<char, NetSocket::ReceiveBufferBytes>> _buffer;
    std::string _message;
};

} // namespace

NetSocket::Impl::~Impl() {
    Close();
    Work.reset();
    Io.stop();
    if (Thread.joinable()) Thread.join();
    DiscardInbox();
}

void NetSocket::Impl::EnsureThread() {
    if (Thread.joinable()) return;
    Work.emplace(asio::make_work_guard(Io));
    Thread = std::thread([this] {
        for (;;) {
            try {
                Io.run();
                return;
            } catch (...) {
                // A handler that throws must not take the whole transport down with it.
            }
        }
    });
}

void NetSocket::Impl::Open(const std::string& url) {
    Close();
    EnsureThread();
    std::uint64_t generation = ++Generation;
    StateWord.store(Pack(generation, Status::Connecting));
    // Read here rather than on the io thread: the environment is the frame thread's to change.
    const char* caFile = std::getenv(CaFileVariable);
    auto endpoint = ParseUrl(url);
    if (!endpoint) {
        asio::post(Io, [this, generation] {
            SetError("url: not an absolute ws:// or wss:// address");
            SetStatusIf(generation, Status::Closed);
        });
        return;
    }
    if (endpoint->Secure)
        Current =
            std::make_shared<StreamConnection<true>>(*this, generation, std::move(*endpoint), caFile ? caFile : "");
    else Current = std::make_shared<StreamConnection<false>>(*this, generation, std::move(*endpoint), std::string());
    asio::post(Io, [connection = Current] { connection->Start(); });
}

void NetSocket::Impl::Close() {
    if (Current) asio::post(Io, [connection = std::move(Current)] { connection->Abort(); });
    Current.reset();
    StateWord.store(Pack(++Generation, Status::Closed));
    DiscardInbox();
}

void NetSocket::Impl::DiscardInbox() {
    InboxItem* item = nullptr;
    while (Inbox.pop(item)) delete item;
}

void NetSocket::Impl::EnqueueSend(std::shared_ptr<Connection> connection, std::string text) {
    SendQueue.emplace_back(std::move(connection), std::move(text));
    if (!Writing) WriteNext();
}

void NetSocket::Impl::WriteNext() {
    if (SendQueue.empty()) {
        Writing = false;
        return;
    }
    Writing = true;
    auto& [connection, text] = SendQueue.front();
    connection->Write(text, [this] {
        SendQueue.pop_front();
        WriteNext();
    });
}

NetSocket::NetSocket(std::chrono::milliseconds connectTimeout) : _impl(std::make_unique<Impl>(connectTimeout)) {}

NetSocket::~NetSocket() = default;

NetSocket::Status NetSocket::State() const { return StatusOf(_impl->StateWord.load()); }

std::uint64_t NetSocket::Delivered() const { return _impl->DeliveredCount.load(); }

std::string NetSocket::LastError() const {
    auto text = _impl->Error.Load();
    return text ? *text : std::string();
}

void NetSocket::Open(const std::string& url) { _impl->Open(url); }

void NetSocket::Send(std::string text) {
    if (!_impl->Current || State() != Status::Open) return;
    asio::post(_impl->Io, [impl = _impl.get(), connection = _impl->Current, text = std::move(text)]() mutable {
        impl->EnqueueSend(std::move(connection), std::move(text));
    });
}

bool NetSocket::TryReceive(std::string& text) {
    InboxItem* item = nullptr;
    while (_impl->Inbox.pop(item)) {
        std::unique_ptr<InboxItem> owned(item);
        if (owned->Generation == _impl->Generation) {
            text = std::move(owned->Text);
            return true;
        }
    }
    return false;
}

void NetSocket::Close() { _impl->Close(); }

} // namespace Tinderbrisk::Prototype::Net
