/*
 * Speaks HTTP and WebSocket to the loopback address over non-blocking sockets, with poll doing the
 * waiting against a fixed end time. A WsProbe upgrades in its constructor, and from then on a
 * non-negative _fd means the upgrade succeeded. Receive appends raw bytes to _in and Next cuts
 * frames off its front, so bytes left over from one call serve the next. HttpProbe shares none of
 * that state: it opens a socket, collects the raw answer and splits it once reading has stopped.
 */
#include "server/testsupport/HttpProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace Tinderbrisk::Server::Testing {

namespace {

using Clock = std::chrono::steady_clock;

// Recomputes the time left on each call, so a loop of many small reads still ends at one fixed
// moment. poll also returns 1 for an error or a hang-up; the send or recv that follows then
// reports the failure.
bool WaitFor(int fd, short events, Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, static_cast<int>(left)) == 1;
}

bool SendAll(int fd, const std::string& data, Clock::time_point until) {
    size_t sent = 0;
    while (sent < data.size() && WaitFor(fd, POLLOUT, until)) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise
        // SIGPIPE could end the calling process.
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return sent == data.size();
}

} // namespace

WsProbe::WsProbe(uint16_t port, std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (_fd < 0) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A non-blocking connect usually returns EINPROGRESS. SendAll's wait for POLLOUT then covers
    // the rest of the handshake, and a refused connection shows up as a failed send.
    const bool connected = ::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS;
    if (connected && SendAll(_fd,
                             "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n",
                             until)) {
        while (_in.find("\r\n\r\n") == std::string::npos)
            if (!Receive(until)) break;
        // The blank line is looked for again because the loop above also ends on a timeout or a
        // close, when only the status line may have arrived.
        if (_in.rfind("HTTP/1.1 101", 0) == 0 && _in.find("\r\n\r\n") != std::string::npos) {
            // Only the head is dropped: the server's first frame may have come in the same read
            // and must stay for Next.
            _in.erase(0, _in.find("\r\n\r\n") + 4);
            return;
        }
    }
    ::close(_fd);
    _fd = -1;
}

WsProbe::~WsProbe() {
    if (_fd >= 0) ::close(_fd);
}

bool WsProbe::Receive(Clock::time_point until) {
    if (_fd < 0 || !WaitFor(_fd, POLLIN, until)) return false;
    char buf[16384];
    const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    _in.append(buf, static_cast<size_t>(n));
    return true;
}

bool WsProbe::Send(const std::string& text) {
    if (_fd < 0) return false;
    // One masked text frame (the mask is fixed: this is a probe, not a browser).
    std::string frame = {static_cast<char>(0x81)};
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (text.size() < 126) {
        // The high bit marks the frame as masked and the low seven hold the length: 5 bytes of
        // text give 0x85.
        frame.push_back(static_cast<char>(0x80 | text.size()));
    } else {
        // 126 announces a 16-bit length, high byte first: 300 bytes of text give 0xfe, 0x01, 0x2c.
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(text.size() >> 8));
        frame.push_back(static_cast<char>(text.size() & 0xff));
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    return SendAll(_fd, frame, Clock::now() + std::chrono::seconds(5));
}

// Returning early on a timeout leaves a partly received frame in _in, so a later call carries on
// with it. An empty text message looks the same to the caller as a timeout or a close.
std::string WsProbe::Next(std::chrono::milliseconds deadline) {
    const auto until = Clock::now() + deadline;
    while (true) {
        while (_in.size() < 2)
            if (!Receive(until)) return {};
        const auto op = static_cast<unsigned char>(_in[0]) & 0x0f;
        // head counts the bytes before the payload: 2, or 4 or 10 with an extended length. No
        // masking key is allowed for, as a WebSocket server sends its frames unmasked.
        size_t length = static_cast<unsigned char>(_in[1]) & 0x7f, head = 2;
        if (length == 126) {
            while (_in.size() < 4)
                if (!Receive(until)) return {};
            length = static_cast<size_t>(static_cast<unsigned char>(_in[2])) << 8 | static_cast<unsigned char>(_in[3]);
            head = 4;
        } else if (length == 127) {
            while (_in.size() < 10)
                if (!Receive(until)) return {};
            length = 0;
            for (size_t i = 2; i < 10; ++i) length = length << 8 | static_cast<unsigned char>(_in[i]);
            head = 10;
        }
        while (_in.size() < head + length)
            if (!Receive(until)) return {};
        std::string payload = _in.substr(head, length);
        // The frame is removed before its opcode is looked at, so one that is neither text nor
        // close, such as a ping, is skipped and the loop moves on.
        _in.erase(0, head + length);
        if (op == 1) return payload;
        if (op == 8) return {};
    }
}

std::string WsExchange(uint16_t port, const std::string& text, std::chrono::milliseconds deadline) {
    // The deadline applies to the upgrade and again to the reply, with Send's own five seconds
    // between them, so the call can outlast deadline.
    WsProbe ws(port, deadline);
    if (!ws.Open() || !ws.Send(text)) return {};
    return ws.Next(deadline);
}

HttpAnswer HttpProbe(uint16_t port, const std::string& target, const std::string& host, const std::string& extraHeaders,
                     std::chrono::milliseconds deadline) {
    using Clock = std::chrono::steady_clock;
    const auto until = Clock::now() + deadline;
    HttpAnswer answer;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return answer;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    auto wait = [&](short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{fd, events, 0};
        return ::poll(&p, 1, static_cast<int>(left)) == 1;
    };
    std::string raw;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 || errno == EINPROGRESS) {
        // An upgrade names its own Connection header.
        const bool own = extraHeaders.find("Connection:") != std::string::npos;
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders +
                                    (own ? "" : "Connection: close\r\n") + "\r\n";
        size_t sent = 0;
        while (sent < request.size() && wait(POLLOUT)) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buf[16384];
        // Reading starts only once the whole request is out, and ends when the server closes, an
        // error occurs or the time runs out. Content-Length is not consulted, so a connection kept
        // open holds this loop until the deadline.
        while (sent == request.size() && wait(POLLIN)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            raw.append(buf, static_cast<size_t>(n));
            // A switch of protocols stays open: its head is the whole answer here.
            if (raw.rfind("HTTP/1.1 101", 0) == 0 && raw.find("\r\n\r\n") != std::string::npos) break;
        }
    }
    ::close(fd);
    const size_t end = raw.find("\r\n\r\n");
    // A complete head is enough for an answer, so a body cut short by the deadline is returned as
    // far as it came.
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
    // "HTTP/1.1 " is nine characters, so the number starts at offset 9 and atoi stops at the space
    // after it: "HTTP/1.1 200 OK" gives 200.
    answer.Status = std::atoi(raw.c_str() + 9);
    answer.Head = raw.substr(0, end);
    answer.Body = raw.substr(end + 4);
    return answer;
}

} // namespace Tinderbrisk::Server::Testing
