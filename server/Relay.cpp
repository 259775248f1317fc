// The relay's WebSocket client (Beast).

#include "server/Relay.h"

#include <deque>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace Tinderbrisk::Server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

constexpr auto ConnectTimeout = std::chrono::seconds(3);
// A state for a full room is far below this; the owner bounds what it sends its players anyway.
constexpr size_t MaxRelayedMessage = 4u << 20;

class BeastRelay final : public RelayLink, public std::enable_shared_from_this<BeastRelay> {
public:
    BeastRelay(asio::io_context& context, Target target, std::string first, Handlers handlers)
        : _resolver(context), _ws(context), _target(std::move(target)), _handlers(std::move(handlers)) {
        _outbox.push_back(std::move(first));
    }

    void Start() {
        beast::get_lowest_layer(_ws).expires_after(ConnectTimeout);
        _resolver.async_resolve(_target.Host, _target.Port, tcp::resolver::numeric_service,
                                [self = shared_from_this()](beast::error_code ec, tcp::resolver::results_type results) {
                                    if (ec || self->_closed) return self->Fail();
                                    beast::get_lowest_layer(self->_ws).async_connect(
                                        results, [self](beast::error_code ec2, const tcp::endpoint&) {
                                            if (ec2 || self->_closed) return self->Fail();
                                            self->Handshake();
                                        });
                                });
    }

    void Send(std::string text) override {
        if (_closed) return;
        _outbox.push_back(std::move(text));
        if (_open && !_writing) WriteNext();
    }

    void Close() override {
        if (_closed) return;
        _closed = true;
        _handlers = {};
        if (!_open) {
            beast::error_code ignored;
            beast::get_lowest_layer(_ws).socket().close(ignored);
            return;
        }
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
            if (self->_handlers.Message) self->_handlers.Message(std::move(text));
            self->Read();
        });
    }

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

std::shared_ptr<RelayLink> RelayLink::Open(asio::io_context& context, Target target, std::string first,
                                           Handlers handlers) {
    auto link = std::make_shared<BeastRelay>(context, std::move(target), std::move(first), std::move(handlers));
    link->Start();
    return link;
}

bool SplitHostPort(const std::string& address, std::string& host, std::string& port) {
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string::npos || close + 2 > address.size() || address[close + 1] != ':') return false;
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        const auto colon = address.rfind(':');
        if (colon == std::string::npos) return false;
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    return !host.empty() && !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace Tinderbrisk::Server
