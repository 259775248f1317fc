#pragma once
// One WebSocket connection of the comparison driver, used as if it were blocking: each call runs the
// thread's own event loop until its operation is done. A match's clients share one loop, so a driver
// thread reads them in an order of its own choosing, and nothing arrives behind its back but into the
// socket. Beast stays in WsClient.cpp.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Tinderbrisk::Compare {

// The event loop of one driver thread; every client the thread opens runs on it.
class Loop {
public:
    Loop();
    ~Loop();
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

private:
    friend class WsClient;
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

class WsClient {
public:
    // Connects to ws://127.0.0.1:port/ws, offering permessage-deflate when asked. Throws
    // std::runtime_error when the connection or the handshake fails.
    WsClient(Loop& loop, uint16_t port, bool deflate);
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    // Sends one text message; false when the connection is gone.
    bool Send(const std::string& text);
    // The next message, or none when the connection closed or nothing came within the idle limit.
    std::optional<std::string> Read();
    // A closing handshake (graceful) or the socket shut at once (abrupt), as a lost network does.
    void Close(bool graceful);
    bool Open() const { return _open; }

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    Loop& _loop;
    bool _open = false;
};

} // namespace Tinderbrisk::Compare
