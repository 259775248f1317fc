/*
 * Makes Beast's asynchronous operations look blocking: a method starts one operation, and Await
 * runs the shared io_context until that operation's handler has been called. _open is true from a
 * finished handshake until a failed Send or Read, or a Close; after that Send and Read return at
 * once without touching the stream. The Loop must outlive its clients, which hold a reference to
 * it and streams on its context.
 */
#include "tools/compare-driver/WsClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <stdexcept>

namespace Tinderbrisk::Compare {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

struct Loop::Impl {
    asio::io_context Context{1};
};

Loop::Loop() : _impl(std::make_unique<Impl>()) {}
// Defined here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
Loop::~Loop() = default;

namespace {

// Runs the loop until the operation started by start has called its handler; its error code.
template <class Start>
beast::error_code Await(asio::io_context& context, Start start) {
    // The handler writes to these locals by reference, so Await must not return before it has run.
    bool done = false;
    beast::error_code result;
    start([&](beast::error_code ec, auto&&...) {
        result = ec;
        done = true;
    });
    while (!done) {
        // A context that ran out of work is stopped and runs nothing more until restarted. One
        // run_one may also serve a timer or another step, so the flag ends the loop, not the
        // count.
        if (context.stopped()) context.restart();
        context.run_one();
    }
    return result;
}

// A match never goes this long without a message to a client it waits for: past it the server is
// stuck, and the run fails instead of hanging.
constexpr std::chrono::seconds IdleLimit{60};

} // namespace

struct WsClient::Impl {
    explicit Impl(asio::io_context& context) : Ws(context) {}
    websocket::stream<beast::tcp_stream> Ws;
    beast::flat_buffer Buffer;
};

WsClient::WsClient(Loop& loop, uint16_t port, bool deflate)
    : _impl(std::make_unique<Impl>(loop._impl->Context)), _loop(loop) {
    asio::io_context& context = _loop._impl->Context;
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    auto& stream = beast::get_lowest_layer(_impl->Ws);
    stream.expires_after(std::chrono::seconds(20));
    if (auto ec = Await(context, [&](auto handler) { stream.async_connect(endpoint, handler); }))
        throw std::runtime_error("connect: " + ec.message());
    // The websocket stream has timeouts of its own, set below; the connect deadline must not go on
    // running beside them.
    stream.expires_never();
    beast::error_code ignored;
    stream.socket().set_option(tcp::no_delay(true), ignored);
    // Set before the handshake, because the upgrade request carries the offer.
    if (deflate) {
        websocket::permessage_deflate pmd;
        pmd.client_enable = true;
        _impl->Ws.set_option(pmd);
    }
    // The last value turns keep-alive pings off, so a silent server ends a Read after IdleLimit.
    _impl->Ws.set_option(websocket::stream_base::timeout{std::chrono::seconds(20), IdleLimit, false});
    if (auto ec = Await(context, [&](auto handler) { _impl->Ws.async_handshake("127.0.0.1", "/ws", handler); }))
        throw std::runtime_error("handshake: " + ec.message());
    _impl->Ws.text(true);
    _open = true;
}

WsClient::~WsClient() {
    if (_open) Close(false);
}

bool WsClient::Send(const std::string& text) {
    if (!_open) return false;
    const auto ec = Await(_loop._impl->Context, [&](auto handler) {
        _impl->Ws.async_write(asio::buffer(text.data(), text.size()), handler);
    });
    if (ec) _open = false;
    return !ec;
}

std::optional<std::string> WsClient::Read() {
    if (!_open) return std::nullopt;
    // async_read appends to the buffer, so the previous message has to go first.
    _impl->Buffer.clear();
    const auto ec = Await(_loop._impl->Context, [&](auto handler) { _impl->Ws.async_read(_impl->Buffer, handler); });
    if (ec) {
        _open = false;
        return std::nullopt;
    }
    return beast::buffers_to_string(_impl->Buffer.data());
}

void WsClient::Close(bool graceful) {
    if (!_open) return;
    // Cleared first, so a second Close, or the destructor after one, does nothing.
    _open = false;
    if (graceful) {
        Await(_loop._impl->Context,
              [&](auto handler) { _impl->Ws.async_close(websocket::close_code::normal, handler); });
    }
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(_impl->Ws).socket();
    // Cut off: a reset, as when a network goes away under the connection.
    if (!graceful) socket.set_option(asio::socket_base::linger(true, 0), ignored);
    else socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

} // namespace Tinderbrisk::Compare
