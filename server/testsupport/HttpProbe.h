#pragma once
// A plain-socket HTTP/1.1 request to a loopback port, for the tests that look at the server from
// outside (health, readiness, metrics, a Host header of their choosing) and for tools that must not
// pull in Beast. One request, "Connection: close", the answer read to its end or the deadline.

#include <chrono>
#include <cstdint>
#include <string>

namespace Tinderbrisk::Server::Testing {

struct HttpAnswer {
    int Status = 0; // 0: no answer (refused, closed, or the deadline passed)
    std::string Head;
    std::string Body;
};

// GET target from 127.0.0.1:port with the given Host header and any further header lines (each ending
// in "\r\n"); "Connection: close" unless they name a Connection of their own. A 101 answer is its head.
HttpAnswer HttpProbe(uint16_t port, const std::string& target, const std::string& host = "127.0.0.1",
                     const std::string& extraHeaders = "",
                     std::chrono::milliseconds deadline = std::chrono::seconds(5));

// A WebSocket client of /ws that sends text messages and reads the server's, one at a time.
class WsProbe {
public:
    // Connects and upgrades; Open() is false when that fails within the deadline.
    explicit WsProbe(uint16_t port, std::chrono::milliseconds deadline = std::chrono::seconds(5));
    ~WsProbe();
    WsProbe(const WsProbe&) = delete;
    WsProbe& operator=(const WsProbe&) = delete;

    bool Open() const { return _fd >= 0; }
    bool Send(const std::string& text);
    // The next text message; empty when the connection closes or the deadline passes first.
    std::string Next(std::chrono::milliseconds deadline = std::chrono::seconds(5));

private:
    bool Receive(std::chrono::steady_clock::time_point until);
    int _fd = -1;
    std::string _in;
};

// WsProbe's one exchange: one text sent, the first text back.
std::string WsExchange(uint16_t port, const std::string& text,
                       std::chrono::milliseconds deadline = std::chrono::seconds(5));

} // namespace Tinderbrisk::Server::Testing
