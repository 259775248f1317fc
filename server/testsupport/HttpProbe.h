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
// in "\r\n").
HttpAnswer HttpProbe(uint16_t port, const std::string& target, const std::string& host = "127.0.0.1",
                     const std::string& extraHeaders = "",
                     std::chrono::milliseconds deadline = std::chrono::seconds(5));

// A WebSocket upgrade of /ws, one text message sent, and the first text message the server sends
// back; empty when the upgrade is refused or nothing comes before the deadline.
std::string WsExchange(uint16_t port, const std::string& text,
                       std::chrono::milliseconds deadline = std::chrono::seconds(5));

} // namespace Tinderbrisk::Server::Testing
