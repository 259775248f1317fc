// The desktop's HttpFetch: Beast's HTTP/1.1 client, on a thread and an I/O context of its own for the
// one request, so that the frame thread never waits and Beast stays inside this file. https:// checks the
// server's certificate as the WebSocket transport does (system roots, plus TINDERBRISK_CA_FILE).
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <optional>
#include <thread>
#include <type_traits>

#include "Prototype/Net/HttpFetch.h"
#include "Prototype/Net/NetSocket.h"

namespace Tinderbrisk::Prototype::Net {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// The state of one request, shared by the frame thread and the worker. Members are destroyed from
// the last to the first, so Io goes before Tls, and the destructor of HttpFetch has joined Worker
// before any of them goes.
struct HttpFetch::Impl {
    // Written by the worker before State leaves Running (release), read by the frame thread after.
    std::atomic<int> State{static_cast<int>(Status::Running)};
    int Code = 0;
    std::string Body, Error;
    // Before Io: the streams of requests still pending in Io refer to it until Io is gone.
    std::optional<ssl::context> Tls;
    asio::io_context Io;
    std::thread Worker;

    // The first outcome wins and later calls do nothing, which lets the worker call Fail as a
    // catch-all at its end. The relaxed load is enough because only one thread writes: the
    // constructor before a worker exists, or else the worker. State is stored last, so a reader
    // that sees it changed also sees Code, Body and Error.
    void Finish(Status s, int code, std::string body, std::string error) {
        if (State.load(std::memory_order_relaxed) != static_cast<int>(Status::Running)) return;
        Code = code;
        Body = std::move(body);
        Error = std::move(error);
        State.store(static_cast<int>(s), std::memory_order_release);
    }
    void Fail(std::string why) { Finish(Status::Failed, 0, {}, std::move(why)); }
};

namespace {

// Host is the bare name or address, used for resolving and for the certificate check; HostHeader
// is the form sent to the server, with brackets for IPv6 and the port.
struct Target {
    bool Secure = false;
    std::string Host, Port, HostHeader, Path;
    bool HostIsAddress = false;
};

std::string Describe(const boost::system::error_code& ec) {
    return std::string(ec.category().name()) + ": " + ec.message();
}

// "http[s]://host[:port]/path": the only form ForServer makes.
std::optional<Target> Parse(const std::string& url) {
    Target t;
    std::string_view rest = url;
    if (rest.starts_with("https://")) {
        t.Secure = true;
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        return std::nullopt;
    }
    const std::size_t slash = rest.find('/');
    const std::string_view authority = rest.substr(0, slash);
    t.Path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
    std::string_view host = authority, port;
    // An IPv6 address holds colons of its own, so it stands in brackets and the port is looked for
    // only after the closing one.
    if (!authority.empty() && authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return std::nullopt;
        if (!after.empty()) port = after.substr(1);
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
        if (port.empty()) return std::nullopt;
    }
    if (host.empty() || host.find_first_of("[]@") != std::string_view::npos) return std::nullopt;
    if (!port.empty()) {
        // Five digits at most keep atoi in range. Going through a number also drops leading zeros:
        // "00080" becomes "80".
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        const int value = std::atoi(std::string(port).c_str());
        if (value < 1 || value > 65535) return std::nullopt;
        t.Port = std::to_string(value);
    } else {
        t.Port = t.Secure ? "443" : "80";
    }
    t.Host = std::string(host);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(t.Host, ec);
    t.HostIsAddress = !ec;
    // A colon belongs in an IPv6 address alone, so any other host holding one is refused.
    if (!t.HostIsAddress && t.Host.find(':') != std::string::npos) return std::nullopt;
    // The brackets taken off above go back on, because the header needs them to tell address from
    // port. The port is written even when it is the scheme's default.
    t.HostHeader = t.HostIsAddress && address.is_v6() ? "[" + t.Host + "]" : t.Host;
    t.HostHeader += ":" + t.Port;
    return t;
}

// One request as a chain of callbacks on the worker: Start, OnConnect, Send, OnRead, with a TLS
// handshake before Send when Secure. Each pending callback holds a shared_ptr to the session and
// nothing else does, so it must be made with make_shared and lives until the last callback is
// gone. An error ends in Fail and starts no further operation, which leaves Io without work and
// lets run return.
template <bool Secure>
class Session : public std::enable_shared_from_this<Session<Secure>> {
    using Stream = std::conditional_t<Secure, beast::ssl_stream<beast::tcp_stream>, beast::tcp_stream>;

public:
    Session(HttpFetch::Impl& out, Target target, ssl::context* tls)
        : _out(out), _target(std::move(target)), _resolver(out.Io), _stream(MakeStream(out.Io, tls)) {}

    void Start() {
        // One deadline for the whole request: resolve, connect, handshake, write and read.
        beast::get_lowest_layer(_stream).expires_after(HttpFetch::Timeout);
        _resolver.async_resolve(_target.Host, _target.Port,
                                [self = this->shared_from_this()](const boost::system::error_code& ec,
                                                                  const tcp::resolver::results_type& results) {
                                    if (ec) return self->_out.Fail(Describe(ec));
                                    beast::get_lowest_layer(self->_stream)
                                        .async_connect(results, [self](const boost::system::error_code& ec,
                                                                       const tcp::endpoint&) { self->OnConnect(ec); });
                                });
    }

private:
    // The branch is chosen at compile time because the two streams take different arguments. Only
    // the secure one follows `tls`, so a plain session may pass null.
    static Stream MakeStream(asio::io_context& io, ssl::context* tls) {
        if constexpr (Secure) return Stream(io, *tls);
        else {
            (void)tls;
            return Stream(io);
        }
    }

    void OnConnect(const boost::system::error_code& ec) {
        if (ec) return _out.Fail(Describe(ec));
        if constexpr (Secure) {
            SSL* s = _stream.native_handle();
            // What the certificate must match has to be set before the handshake. An address is
            // compared with the certificate's address entries; a name is also sent as SNI, which
            // picks the certificate on a server with several and does not carry addresses.
            if (_target.HostIsAddress) {
                X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s), _target.Host.c_str());
            } else {
                SSL_set_hostflags(s, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
                if (!SSL_set_tlsext_host_name(s, _target.Host.c_str()) || !SSL_set1_host(s, _target.Host.c_str()))
                    return _out.Fail("asio.ssl: cannot use host name for verification");
            }
            _stream.async_handshake(
                ssl::stream_base::client, [self = this->shared_from_this()](const boost::system::error_code& ec) {
                    if (ec) {
                        // A rejected certificate shows up as a general handshake error, so the
                        // verify result is asked first for the real reason. X509_V_OK means the
                        // failure lay elsewhere.
                        const long v = SSL_get_verify_result(self->_stream.native_handle());
                        if (v != X509_V_OK)
                            return self->_out.Fail(std::string("x509: ") + X509_verify_cert_error_string(v));
                        return self->_out.Fail(Describe(ec));
                    }
                    self->Send();
                });
        } else {
            Send();
        }
    }

    void Send() {
        _request.method(http::verb::get);
        _request.target(_target.Path);
        // 11 is how Beast writes HTTP/1.1.
        _request.version(11);
        _request.set(http::field::host, _target.HostHeader);
        _request.set(http::field::user_agent, "tinderbrisk");
        // One session makes one request, so the server is told not to hold the connection open.
        _request.set(http::field::connection, "close");
        http::async_write(
            _stream, _request, [self = this->shared_from_this()](const boost::system::error_code& ec, std::size_t) {
                if (ec) return self->_out.Fail(Describe(ec));
                // The limits must stand before the read starts: the parser then stops an overlong
                // answer on the way instead of storing it whole.
                self->_parser.body_limit(HttpFetch::MaxBodyBytes);
                self->_parser.header_limit(16 * 1024);
                http::async_read(self->_stream, self->_buffer, self->_parser,
                                 [self](const boost::system::error_code& ec, std::size_t) { self->OnRead(ec); });
            });
    }

    void OnRead(const boost::system::error_code& ec) {
        // Tested before the general case so that the player gets this text and not the library's.
        if (ec == http::error::body_limit) return _out.Fail("http: the answer is longer than the game reads");
        if (ec) return _out.Fail(Describe(ec));
        auto& response = _parser.get();
        // Done means that an answer came, whatever its status: a 404 ends as Done with code 404,
        // and judging it is left to the caller.
        _out.Finish(HttpFetch::Status::Done, static_cast<int>(response.result_int()), std::move(response.body()), {});
    }

    HttpFetch::Impl& _out;
    Target _target;
    tcp::resolver _resolver;
    Stream _stream;
    // Buffer, request and parser are members because the asynchronous calls go on using them after
    // the function that started them has returned.
    beast::flat_buffer _buffer;
    http::request<http::empty_body> _request;
    http::response_parser<http::string_body> _parser;
};

} // namespace

HttpFetch::HttpFetch(const std::string& url) : _impl(std::make_shared<Impl>()) {
    const std::optional<Target> target = Parse(url);
    // A refused address starts no thread, so State reports Failed as soon as the constructor
    // returns.
    if (!target) {
        _impl->Fail("url: not an http:// or https:// address the game can use");
        return;
    }
    // The variable is read on the calling thread and copied into the worker's own string; when
    // unset it becomes an empty one, meaning no extra file.
    const char* caFile = std::getenv(NetSocket::CaFileVariable);
    // The bare pointer is enough because the destructor joins the worker before it lets go of
    // _impl. The target is copied, since the local one ends with the constructor.
    _impl->Worker = std::thread([impl = _impl.get(), t = *target, ca = std::string(caFile ? caFile : "")] {
        // An exception that left the thread's function would end the whole program, so it is
        // turned into a failed request.
        try {
            std::optional<ssl::context>& tls = impl->Tls;
            if (t.Secure) {
                tls.emplace(ssl::context::tls_client);
                SSL_CTX_set_min_proto_version(tls->native_handle(), TLS1_2_VERSION);
                tls->set_verify_mode(ssl::verify_peer);
                boost::system::error_code ec;
                tls->set_default_verify_paths(ec);
                // The file adds to the system's roots and does not replace them. If either step
                // fails, the request fails before anything is sent.
                if (!ec && !ca.empty()) tls->load_verify_file(ca, ec);
                if (ec) return impl->Fail(Describe(ec));
                // Start only queues the first step, and the callback it queues keeps the session
                // alive once this temporary pointer is gone. The work itself happens inside run.
                std::make_shared<Session<true>>(*impl, t, &*tls)->Start();
            } else {
                std::make_shared<Session<false>>(*impl, t, nullptr)->Start();
            }
            impl->Io.run();
            // run returns when no callback is left or Io was stopped. If an outcome is already
            // recorded this changes nothing; otherwise it keeps State from staying at Running for
            // good.
            impl->Fail("http: the request ended without an answer");
        } catch (const std::exception& e) { impl->Fail(std::string("exception: ") + e.what()); }
    });
}

// Stopping comes before joining, or the frame thread could wait here for as long as the request
// takes. Callbacks still pending are never run and go with Io. A stop that comes before the worker
// reaches run also holds, because run then returns at once.
HttpFetch::~HttpFetch() {
    if (!_impl) return;
    _impl->Io.stop();
    if (_impl->Worker.joinable()) _impl->Worker.join();
}

HttpFetch::Status HttpFetch::State() const { return static_cast<Status>(_impl->State.load(std::memory_order_acquire)); }
// This and the two getters below go through State, whose acquire load pairs with the release in
// Finish, so they touch the plain fields only once the worker has finished writing them. Until
// then they give 0 or an empty string.
int HttpFetch::StatusCode() const { return State() == Status::Running ? 0 : _impl->Code; }
std::string HttpFetch::Body() const { return State() == Status::Running ? std::string() : _impl->Body; }
std::string HttpFetch::Error() const { return State() == Status::Running ? std::string() : _impl->Error; }

} // namespace Tinderbrisk::Prototype::Net
