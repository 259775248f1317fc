// The WebSocket transport of a session, over a plain socket or TLS, and the relay's WebSocket client to
// another node: one of the server's units that include Beast. What does not need Beast lives in
// Session.cpp and its concerns; the relay's face is server/Relay.h.

#include <linux/sockios.h>
#include <sys/ioctl.h>

#include <deque>
#include <memory>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "server/Relay.h"
#include "server/Session.h"
#include "server/WsUpgrade.h"

namespace Tinderbrisk::Server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Carries WebSocket traffic both as the server's end of a session, over a plain or TLS socket, and
// as a client to another node. An upgrade request is wrapped in a session, posted to that
// session's executor and accepted there; a read loop then hands each message to the Session base,
// which writes and closes through the overrides here. The relay link resolves, connects and shakes
// hands, holding texts in an outbox until it is open. Pending reads and writes own a shared_ptr to
// their object, so it outlives them.
template <class Next>
class WsSession final : public Session {
public:
    // The base is initialised before _ws, so ContextOf still sees next intact; std::move(next)
    // empties it only afterwards.
    WsSession(SessionHost& host, Next&& next, std::string address, AdmissionPtr admission)
        : Session(host, ContextOf(next), std::move(address), std::move(admission)), _ws(std::move(next)) {}

    asio::any_io_executor get_executor() { return _ws.get_executor(); }

    void Accept(http::request<http::string_body> req) {
        // The callback holds a weak_ptr, so keeping it does not keep the session alive, and posts,
        // so Abort runs on the stream's executor whichever thread calls it.
        UpgradeBegun([weak = std::weak_ptr<WsSession>(Me()), exec = _ws.get_executor()] {
            asio::post(exec, [weak] {
                if (auto self = weak.lock()) self->Abort();
            });
        });
        const ServerOptions& options = _host.Options();
        const double scale = options.TimeScale;
        // The final true turns on keep-alive pings: a quiet client that still answers them is not
        // ended by the idle timeout.
        _ws.set_option(
            websocket::stream_base::timeout{Scaled(HandshakeTimeout, scale), Scaled(IdleTimeout, scale), true});
        _ws.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& res) { res.set(http::field::server, ServerHeader); }));
        // A longer message fails the read with message_too_big, which CauseOf reports as TooBig.
        _ws.read_message_max(MaxMessageBytes);
        // A state is one frame, written in one go, instead of pieces of Beast's write buffer size.
        _ws.auto_fragment(false);
        // Zero bits leaves compression out of the handshake and the write buffer at Beast's
        // default size.
        if (options.DeflateWindowBits > 0) {
            // Offered by browsers, the desktop client and most libraries; the rest get plain frames. With
            // context takeover a state costs little more than what changed since the player's last one.
            websocket::permessage_deflate pmd;
            pmd.server_enable = true;
            pmd.server_max_window_bits = options.DeflateWindowBits;
            pmd.memLevel = options.DeflateMemLevel;
            pmd.compLevel = options.DeflateLevel;
            // Clients send only short commands: asking for the smallest window keeps the decompressor of
            // every connection small too (a client that does not take the hint gets its own window).
            pmd.client_max_window_bits = 9;
            _ws.set_option(pmd);
            // auto_fragment(false) governs plain frames only; compressed output is still cut into
            // frames of this buffer's size.
            _ws.write_buffer_bytes(static_cast<size_t>(options.DeflateFrameBytes));
        }
        _host.UpgradeBegun();
        _ws.async_accept(req, [self = Me()](beast::error_code ec) {
            if (ec) {
                self->UpgradeFailed(ec.message());
                return;
            }
            self->Upgraded();
            self->Read();
        });
    }

private:
    static asio::io_context& ContextOf(Next& next) {
        // Every connection is made on one of the server's I/O contexts.
        return static_cast<asio::io_context&>(asio::query(next.get_executor(), asio::execution::context));
    }

    // Works only once a shared_ptr owns the session, so not from the constructor; Start creates it
    // with make_shared.
    std::shared_ptr<WsSession> Me() { return std::static_pointer_cast<WsSession>(shared_from_this()); }

    // One read is outstanding at a time: each completion handles its message and starts the next,
    // and the first error ends the loop through Ended.
    void Read() {
        _ws.async_read(_buffer, [self = Me()](beast::error_code ec, size_t) {
            if (ec) {
                self->Ended(CauseOf(ec), ec.message());
                return;
            }
            const auto data = self->_buffer.cdata();
            // The view points into _buffer and is valid only until the consume below. Without that
            // consume the next message would be appended to this one.
            self->Received(std::string_view(static_cast<const char*>(data.data()), data.size()), self->_ws.got_text());
            self->_buffer.consume(self->_buffer.size());
            self->Read();
        });
    }

    static EndCause CauseOf(beast::error_code ec) {
        if (ec == websocket::error::message_too_big) return EndCause::TooBig;
        // A close frame, a cancelled read and a plain end of stream count as an ordinary close; a
        // connection reset, for example, is Failed.
        if (ec != websocket::error::closed && ec != asio::error::operation_aborted && ec != asio::error::eof)
            return EndCause::Failed;
        return EndCause::Closed;
    }

    // asio::buffer does not copy, so text must stay in place until Written is called, and no
    // second write may start before then. Written gets true when the write failed.
    void StartWrite(const std::string& text) override {
        _ws.text(true);
        _ws.async_write(asio::buffer(text), [self = Me()](beast::error_code ec, size_t) { self->Written(!!ec); });
    }

    void StartClose(const CloseReason& reason) override {
        // A control frame carries at most 125 bytes, two of them the code, which leaves 123 for
        // the reason.
        const websocket::close_reason close(static_cast<websocket::close_code>(reason.Code), reason.Reason);
        _ws.async_close(close, [self = Me()](beast::error_code) {
            // The read loop ends on its own once the peer answers or the close times out.
        });
    }

    size_t KernelUnsent() override {
        int n = 0;
        // Counts bytes not yet sent at all, without those sent and awaiting acknowledgement. A
        // failed call counts as nothing unsent.
        if (ioctl(Socket().native_handle(), SIOCOUTQNSD, &n) != 0 || n < 0) return 0;
        return static_cast<size_t>(n);
    }

    // Ends the connection without a closing handshake. Errors are ignored because the socket may
    // already be closed; a pending read then completes with an error and reports the end.
    void Abort() override {
        beast::error_code ec;
        Socket().shutdown(tcp::socket::shutdown_both, ec);
        Socket().close(ec);
    }

    tcp::socket& Socket() {
        // Needs if constexpr: for a plain socket the lowest layer is the socket itself, which has
        // no socket() member, so the other branch would not compile.
        if constexpr (std::is_same_v<Next, tcp::socket>) return _ws.next_layer();
        else return beast::get_lowest_layer(_ws).socket();
    }

    websocket::stream<Next> _ws;
    beast::flat_buffer _buffer;
};

// Must be called with an rvalue: Next is then deduced as the plain stream type, while an lvalue
// would make it a reference.
template <class Next>
void Start(SessionHost& host, Next&& next, WsUpgrade upgrade) {
    auto session = std::make_shared<WsSession<Next>>(host, std::move(next), std::move(upgrade.Address),
                                                     std::move(upgrade.Admission));
    if (upgrade.Peer) session->MarkPeer();
    // On the thread of the session's context, which may be another one now.
    auto exec = session->get_executor();
    // The posted handler keeps the session alive once this function returns; it is mutable so that
    // the request can be moved out.
    asio::post(exec, [session, req = std::move(upgrade.Request)]() mutable { session->Accept(std::move(req)); });
}

// ---- the relay ----

constexpr auto ConnectTimeout = std::chrono::seconds(3);
// A state for a full room is far below this; the owner bounds what it sends its players anyway.
constexpr size_t MaxRelayedMessage = 4u << 20;

// Its flags and outbox have no lock, so Send and Close must run where the completions run.
class BeastRelay final : public RelayLink, public std::enable_shared_from_this<BeastRelay> {
public:
    BeastRelay(asio::io_context& context, Target target, std::string first, Handlers handlers)
        : _resolver(context), _ws(context), _target(std::move(target)), _handlers(std::move(handlers)) {
        // Queued before anything can call Send, so it is the first message the other node gets.
        _outbox.push_back(std::move(first));
    }

    void Start() {
        // One deadline from here through the handshake: if resolving takes 1 s, connecting and the
        // handshake share the remaining 2 s.
        beast::get_lowest_layer(_ws).expires_after(ConnectTimeout);
        _resolver.async_resolve(_target.Host, _target.Port, tcp::resolver::numeric_service,
                                [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                                    // Close does not cancel the resolver, so _closed is checked
                                    // here; connecting would otherwise reopen the socket Close had
                                    // shut.
                                    if (ec || self->_closed) return self->Fail();
                                    beast::get_lowest_layer(self->_ws).async_connect(
                                        results, [self](beast::error_code ec2, const tcp::endpoint&) {
                                            if (ec2 || self->_closed) return self->Fail();
                                            self->Handshake();
                                        });
                                });
    }

    // Before the link opens, or during a write, the text only waits: the handshake or the write's
    // completion sends it on.
    void Send(std::string text) override {
        if (_closed) return;
        _outbox.push_back(std::move(text));
        if (_open && !_writing) WriteNext();
    }

    void Close() override {
        if (_closed) return;
        _closed = true;
        // Dropped at once, so no message or Closed callback reaches the owner after this.
        _handlers = {};
        if (!_open) {
            beast::error_code ignored;
            beast::get_lowest_layer(_ws).socket().close(ignored);
            return;
        }
        // With a write in flight the outbox drains first: if A is being written and B waits, A, B
        // and then the close frame go out.
        if (!_writing) CloseNow();
    }

private:
    void Handshake() {
        beast::error_code ignored;
        beast::get_lowest_layer(_ws).socket().set_option(tcp::no_delay(true), ignored);
        _ws.set_option(
            websocket::stream_base::decorator([header = _target.ProofHeader, proof = _target.Proof](
                                                  websocket::request_type& req) { req.set(header, proof); }));
        _ws.read_message_max(MaxRelayedMessage);
        _ws.auto_fragment(false);
        _ws.async_handshake(
            _target.Host + ":" + _target.Port, _target.Path, [self = shared_from_this()](beast::error_code ec) {
                if (ec || self->_closed) return self->Fail();
                // The connect deadline must be lifted before the WebSocket's own timeouts take
                // over, or it would cut an open link after 3 s.
                beast::get_lowest_layer(self->_ws).expires_never();
                self->_ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
                self->_open = true;
                self->Read();
                if (!self->_outbox.empty()) self->WriteNext();
            });
    }

    void Read() {
        _ws.async_read(_buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec) return self->Fail();
            std::string text = beast::buffers_to_string(self->_buffer.cdata());
            self->_buffer.consume(self->_buffer.size());
            // Empty after Close: messages that still arrive are read and dropped.
            if (self->_handlers.Message) self->_handlers.Message(std::move(text));
            self->Read();
        });
    }

    // The front text stays in the outbox until its write completes, since the buffer only refers
    // to it; a deque's push_back leaves that reference valid.
    void WriteNext() {
        _writing = true;
        _ws.text(true);
        _ws.async_write(asio::buffer(_outbox.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            self->_writing = false;
            self->_outbox.pop_front();
            if (ec) return self->Fail();
            if (!self->_outbox.empty()) return self->WriteNext();
            if (self->_closed) self->CloseNow();
        });
    }

    void CloseNow() {
        _ws.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
    }

    // Several completions can end up here, so _failed lets only the first act. Closed is moved out
    // before the handlers are cleared and called last, and not at all when the owner asked for the
    // close.
    void Fail() {
        if (_failed) return;
        _failed = true;
        auto closed = std::move(_handlers.Closed);
        _handlers = {};
        beast::error_code ignored;
        beast::get_lowest_layer(_ws).socket().close(ignored);
        if (!_closed && closed) closed();
    }

    tcp::resolver _resolver;
    websocket::stream<beast::tcp_stream> _ws;
    Target _target;
    Handlers _handlers;
    beast::flat_buffer _buffer;
    std::deque<std::string> _outbox;
    bool _open = false;
    bool _writing = false;
    bool _closed = false;
    bool _failed = false;
};

} // namespace

void StartWebSocket(SessionHost& host, tcp::socket socket, WsUpgrade upgrade) {
    Start(host, std::move(socket), std::move(upgrade));
}

void StartWebSocket(SessionHost& host, beast::ssl_stream<beast::tcp_stream> stream, WsUpgrade upgrade) {
    Start(host, std::move(stream), std::move(upgrade));
}

std::shared_ptr<RelayLink> RelayLink::Open(asio::io_context& context, Target target, std::string first,
                                           Handlers handlers) {
    auto link = std::make_shared<BeastRelay>(context, std::move(target), std::move(first), std::move(handlers));
    // Separate from construction because Start needs shared_from_this. The link is returned before
    // it is connected; a later failure arrives through the Closed handler.
    link->Start();
    return link;
}

} // namespace Tinderbrisk::Server
