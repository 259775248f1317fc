// The HTTP connection of the game port and of the admin port, over a plain socket or TLS: one of the
// server's units that include Beast. A WebSocket upgrade is handed over to server/WsSession.cpp.

#include "server/HttpConnection.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "server/AdminQueue.h"
#include "server/Cluster.h"
#include "server/Connection.h"
#include "server/Log.h"
#include "server/PublicNames.h"
#include "server/Random.h"
#include "server/RoomStore.h"
#include "server/Text.h"
#include "server/WsUpgrade.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {

class TlsContext final : public boost::asio::ssl::context {
public:
    using boost::asio::ssl::context::context;
};

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A Sec-WebSocket-Key is 16 bytes in base64: 22 digits, one of the four that end 16 bytes, "==".
bool WebSocketKey(std::string_view key) {
    auto digit = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
    };
    if (key.size() != 24 || key.substr(22) != "==" || std::string_view("AQgw").find(key[21]) == key.npos) return false;
    return std::all_of(key.begin(), key.begin() + 21, digit);
}

// A monitor sends its request at once: one that takes longer holds a place a health check needs.
constexpr auto AdminHeaderTimeout = std::chrono::seconds(1);
constexpr auto AdminTimeout = std::chrono::seconds(5);
constexpr std::string_view ReplayPrefix = "/replays/";

template <class Stream>
class HttpConnection final : public std::enable_shared_from_this<HttpConnection<Stream>> {
public:
    // admission is null on the admin port, which serves /healthz and /metrics only.
    HttpConnection(HttpHost& host, Stream&& stream, std::string address, AdmissionPtr admission,
                   std::shared_ptr<AdminQueue> adminQueue = nullptr)
        : _host(host),
          _stream(std::move(stream)),
          _address(std::move(address)),
          _admission(std::move(admission)),
          _adminPort(_admission == nullptr),
          _adminQueue(std::move(adminQueue)) {}
    ~HttpConnection() {
        if (_adminQueue) _adminQueue->Done(_adminTicket);
        if (_adminPort) _host.AdminClosed();
    }

    void Run() {
        if (_admission)
            _admission->OnEvict([weak = this->weak_from_this(), exec = _stream.get_executor()] {
                asio::post(exec, [weak] {
                    if (auto self = weak.lock()) beast::get_lowest_layer(self->_stream).close();
                });
            });
        if (_adminQueue)
            _adminTicket = _adminQueue->Waiting([weak = this->weak_from_this(), exec = _stream.get_executor()] {
                asio::post(exec, [weak] {
                    if (auto self = weak.lock()) beast::get_lowest_layer(self->_stream).close();
                });
            });
        beast::get_lowest_layer(_stream).expires_after(
            _adminPort ? AdminHeaderTimeout : Scaled(HandshakeTimeout, _host.Options().TimeScale));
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
            if (self->_adminQueue) {
                // Whole: it is answered now, and never the one closed for a newcomer.
                self->_adminQueue->Done(self->_adminTicket);
                beast::get_lowest_layer(self->_stream).expires_after(AdminTimeout);
            }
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
        if (game && websocket::is_upgrade(req) && target == "/ws" && _host.Node() &&
            req.find(Cluster::RelayHeader) != req.end()) {
            UpgradeRelay(std::move(req), res);
            return;
        }
        if (game && !_host.Names().Allowed(View(req[http::field::host]))) {
            Misdirected(View(req[http::field::host]), *res);
            Reply(std::move(res));
            return;
        }
        if (game && websocket::is_upgrade(req) && target == "/ws") {
            Upgrade(std::move(req), res);
            return;
        }
        if (game && target.starts_with(ReplayPrefix) && !websocket::is_upgrade(req)) {
            ServeReplay(req.method(), target.substr(ReplayPrefix.size()), *res);
            Reply(std::move(res));
            return;
        }
        const bool known =
            target == "/healthz" || target == "/metrics" || (!game && target == "/readyz") || (game && target == "/ws");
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
            const std::string limit = _host.AtLimit();
            res->result(limit.empty() ? http::status::ok : http::status::service_unavailable);
            res->body() = limit.empty() ? "ok" : "not ready: at the limit of " + limit;
        } else if (target == "/readyz") {
            const std::string why = _host.NotReady();
            res->result(why.empty() ? http::status::ok : http::status::service_unavailable);
            res->body() = why.empty() ? "ready" : "not ready: " + why;
        } else if (target == "/metrics") {
            res->result(http::status::ok);
            res->set(http::field::content_type, "text/plain; version=0.0.4; charset=utf-8");
            res->body() = _host.Stats().Render();
        } else {
            res->result(http::status::upgrade_required);
            res->set(http::field::upgrade, "websocket");
            res->body() = "WebSocket only\n";
        }
        Reply(std::move(res));
    }

    // A page served from a name that is not this server's (one rebound to its address, say) gets no
    // answer from it; the name is logged once a minute.
    void Misdirected(std::string_view host, http::response<http::string_body>& res) {
        const std::string name = HostOf(host);
        if (_host.Names().LogDue(name))
            LogWarn("", "refused requests for " + CleanText(name, 80) + " from " + _address +
                            ": not a name of this server (--public-name)");
        res.result(http::status::misdirected_request);
        res.body() = "not a name of this server\n";
    }

    // A player's WebSocket: from a page of an allowed origin, within its address's connection budget.
    void Upgrade(http::request<http::string_body> req, std::shared_ptr<http::response<http::string_body>> res) {
        if (!WebSocketKey(View(req[http::field::sec_websocket_key]))) {
            res->result(http::status::bad_request);
            res->body() = "bad Sec-WebSocket-Key\n";
            Reply(std::move(res));
            return;
        }
        if (!OriginAllowed(_host.Origins(), UpgradeOriginOf(req))) {
            // Another site's page, opened in a player's browser, must not reach the rooms in their name.
            _host.Stats().ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
            _host.Refused(Refusal::Origin, _address);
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
        std::string client = ClientAddress(_address, forwarded, _host.Options().TrustedProxies);
        if (_admission->Count(AddressKey(client))) {
            HandOver(std::move(req), std::move(client), false);
            return;
        }
        _host.Stats().ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
        _host.Refused(Refusal::AddressConnections, client);
        res->result(http::status::service_unavailable);
        res->set(http::field::retry_after, "10");
        res->body() = std::string(AddressConnectionsText) + "\n";
        Reply(std::move(res));
    }

    // A relay from another node: its proof names the player's address, which the room and the
    // failed-join limit see, and which the connection counts against here as a direct one would (the
    // relaying node's own address counts for nothing).
    void UpgradeRelay(http::request<http::string_body> req, std::shared_ptr<http::response<http::string_body>> res) {
        const std::string_view fullTarget(req.target().data(), req.target().size());
        auto client = _host.VerifyRelay(View(req[Cluster::RelayHeader]), fullTarget);
        if (!client) {
            _host.Stats().ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
            LogWarn("", "refused a relay from " + _address + " without a valid proof of the cluster's secret");
            res->result(http::status::forbidden);
            res->body() = "forbidden\n";
            Reply(std::move(res));
            return;
        }
        _admission->Uncount();
        if (!_admission->Count(AddressKey(*client))) {
            _host.Stats().ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
            _host.Refused(Refusal::AddressConnections, *client);
            res->result(http::status::service_unavailable);
            res->set(http::field::retry_after, "10");
            res->body() = std::string(AddressConnectionsText) + "\n";
            Reply(std::move(res));
            return;
        }
        HandOver(std::move(req), std::move(*client), true);
    }

    // Hands the connection over to a WebSocket session, a plain one on the context of the room it
    // names first.
    void HandOver(http::request<http::string_body> req, std::string client, bool peer) {
        beast::get_lowest_layer(_stream).expires_never();
        const std::string hint =
            IsTls ? std::string() : RoomHint(std::string_view(req.target().data(), req.target().size()));
        WsUpgrade upgrade{std::move(req), std::move(client), std::move(_admission), peer};
        if constexpr (!IsTls) {
            if (auto moved = MoveToRoom(hint)) {
                StartWebSocket(_host, std::move(*moved), std::move(upgrade));
                return;
            }
        }
        StartWebSocket(_host, TakeStream(), std::move(upgrade));
    }

    // A finished match's record. Only a text that is an id (32 lower-case hex digits) is looked up; the
    // id is the only thing that grants it, so an unknown, expired or malformed one is the same 404.
    // "/replays/days" says for how many days records are kept.
    void ServeReplay(http::verb method, std::string_view id, http::response<http::string_body>& res) {
        if (method != http::verb::get) {
            res.result(http::status::method_not_allowed);
            res.set(http::field::allow, "GET");
            res.body() = "method not allowed\n";
            return;
        }
        if (id == "days") {
            // How long a finished match's record is kept, for the end panel that offers its link.
            res.result(http::status::ok);
            res.set(http::field::cache_control, "no-cache");
            res.body() = std::to_string(_host.Options().ReplayDays) + "\n";
            return;
        }
        std::optional<std::string> record;
        if (IsReplayId(id)) {
            const int64_t since = UnixSeconds() - int64_t{_host.Options().ReplayDays} * 86400;
            record = _host.Replay(id, since);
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
        asio::io_context* room = _host.RoomContext(code);
        if (!room) return std::nullopt;
        asio::io_context& target = *room;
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
        const auto& proxies = _host.Options().TrustedProxies;
        if (std::find(proxies.begin(), proxies.end(), _address) != proxies.end())
            o.ForwardedProto = View(req["X-Forwarded-Proto"]);
        return o;
    }

    // The body is the web root's own bytes, shared with the write, never copied.
    void ServeWeb(const http::request<http::string_body>& req) {
        const WebReply reply = _host.Web().Answer(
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

    HttpHost& _host;
    Stream _stream;
    std::string _address;
    AdmissionPtr _admission;
    const bool _adminPort;
    std::shared_ptr<AdminQueue> _adminQueue;
    AdminQueue::Ticket _adminTicket = 0;
    beast::flat_buffer _buffer;
    std::optional<http::request_parser<http::string_body>> _parser;
};

} // namespace

std::shared_ptr<TlsContext> LoadTls(const std::string& certFile, const std::string& keyFile, std::string& error) {
    try {
        auto tls = std::make_shared<TlsContext>(ssl::context::tls_server);
        tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                         ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
        tls->use_certificate_chain_file(certFile);
        tls->use_private_key_file(keyFile, ssl::context::pem);
        return tls;
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

void ServeGame(HttpHost& host, tcp::socket socket, std::string address, AdmissionPtr admission, TlsContext* tls) {
    TB_ASSERT(admission);
    if (tls) {
        std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
            host, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls), std::move(address),
            std::move(admission))
            ->Run();
    } else {
        std::make_shared<HttpConnection<beast::tcp_stream>>(host, beast::tcp_stream(std::move(socket)),
                                                            std::move(address), std::move(admission))
            ->Run();
    }
}

void ServeAdmin(HttpHost& host, tcp::socket socket, std::string address, std::shared_ptr<AdminQueue> queue) {
    std::make_shared<HttpConnection<beast::tcp_stream>>(host, beast::tcp_stream(std::move(socket)), std::move(address),
                                                        nullptr, std::move(queue))
        ->Run();
}

} // namespace Tinderbrisk::Server
