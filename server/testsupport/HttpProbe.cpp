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

class Socket {
public:
    Socket(uint16_t port, Clock::time_point until) : _until(until) {
        _fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (_fd < 0) return;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) Close();
    }
    ~Socket() { Close(); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool Send(const std::string& data) {
        size_t sent = 0;
        while (_fd >= 0 && sent < data.size() && Wait(POLLOUT)) {
            const ssize_t n = ::send(_fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<size_t>(n);
        }
        return sent == data.size();
    }
    // Appends what comes next to into; false at the end of the stream or the deadline.
    bool Receive(std::string& into) {
        if (_fd < 0 || !Wait(POLLIN)) return false;
        char buf[16384];
        const ssize_t n = ::recv(_fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        into.append(buf, static_cast<size_t>(n));
        return true;
    }

private:
    bool Wait(short events) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(_until - Clock::now()).count();
        if (left <= 0) return false;
        pollfd p{_fd, events, 0};
        return ::poll(&p, 1, static_cast<int>(left)) == 1;
    }
    void Close() {
        if (_fd >= 0) ::close(_fd);
        _fd = -1;
    }
    int _fd = -1;
    Clock::time_point _until;
};

} // namespace

std::string WsExchange(uint16_t port, const std::string& text, std::chrono::milliseconds deadline) {
    Socket s(port, Clock::now() + deadline);
    if (!s.Send("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"))
        return {};
    std::string in;
    while (in.find("\r\n\r\n") == std::string::npos)
        if (!s.Receive(in)) return {};
    if (in.rfind("HTTP/1.1 101", 0) != 0) return {};
    in.erase(0, in.find("\r\n\r\n") + 4);
    // One masked text frame (the mask is fixed: this is a probe, not a browser).
    std::string frame = {static_cast<char>(0x81)};
    const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
    if (text.size() < 126) {
        frame.push_back(static_cast<char>(0x80 | text.size()));
    } else {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(text.size() >> 8));
        frame.push_back(static_cast<char>(text.size() & 0xff));
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (size_t i = 0; i < text.size(); ++i) frame.push_back(static_cast<char>(text[i] ^ mask[i % 4]));
    if (!s.Send(frame)) return {};
    // The first text frame back (unmasked, as a server sends).
    while (true) {
        while (in.size() < 2)
            if (!s.Receive(in)) return {};
        const auto op = static_cast<unsigned char>(in[0]) & 0x0f;
        size_t length = static_cast<unsigned char>(in[1]) & 0x7f, head = 2;
        if (length == 126) {
            while (in.size() < 4)
                if (!s.Receive(in)) return {};
            length = static_cast<size_t>(static_cast<unsigned char>(in[2])) << 8 | static_cast<unsigned char>(in[3]);
            head = 4;
        } else if (length == 127) {
            return {};
        }
        while (in.size() < head + length)
            if (!s.Receive(in)) return {};
        if (op == 1) return in.substr(head, length);
        in.erase(0, head + length);
    }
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
        const std::string request =
            "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extraHeaders + "Connection: close\r\n\r\n";
        size_t sent = 0;
        while (sent < request.size() && wait(POLLOUT)) {
            const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<size_t>(n);
        }
        char buf[16384];
        while (sent == request.size() && wait(POLLIN)) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            raw.append(buf, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    const size_t end = raw.find("\r\n\r\n");
    if (raw.rfind("HTTP/1.1 ", 0) != 0 || end == std::string::npos) return answer;
    answer.Status = std::atoi(raw.c_str() + 9);
    answer.Head = raw.substr(0, end);
    answer.Body = raw.substr(end + 4);
    return answer;
}

} // namespace Tinderbrisk::Server::Testing
