#pragma once
// The connection a node opens to the node that owns a player's room, to carry that player's messages
// both ways unchanged. Its Beast code lives in server/WsSession.cpp; the caller sees texts and one close.

#include <functional>
#include <memory>
#include <string>

namespace boost::asio {
class io_context;
}

namespace Tinderbrisk::Server {

class RelayLink {
public:
    struct Handlers {
        std::function<void(std::string text)> Message;
        // Once, when the link is gone for whatever reason (never after Close).
        std::function<void()> Closed;
    };
    struct Target {
        std::string Host;
        std::string Port;
        std::string Path;        // "/ws?room=CODE"
        std::string ProofHeader; // name and value of the header that proves the secret
        std::string Proof;
    };

    virtual ~RelayLink() = default;
    // Connects, sends first once the WebSocket is open, and relays what comes back to the handlers;
    // everything, handlers included, runs on the given context's thread.
    static std::shared_ptr<RelayLink> Open(boost::asio::io_context& context, Target target, std::string first,
                                           Handlers handlers);
    // On the context's thread. Texts sent before the link is open wait for it.
    virtual void Send(std::string text) = 0;
    // Closes the link after what was sent so far; the handlers are not called again.
    virtual void Close() = 0;
};

// "HOST:PORT" or "[v6]:PORT" into its parts; false when it is neither.
bool SplitHostPort(const std::string& address, std::string& host, std::string& port);

} // namespace Tinderbrisk::Server
