#include "Prototype/tests/online_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <stdexcept>
#include <string_view>

#ifndef TB_SERVER_BINARY
#error "TB_SERVER_BINARY names the tinderbrisk-server program under test"
#endif

namespace Tinderbrisk::Prototype::Testing {
namespace {

using Clock = std::chrono::steady_clock;

// Port 0 lets the kernel pick a free port, and getsockname then reports in `bound` which one it
// was. The caller owns the returned descriptor; a failure throws, so there is no error value to
// check.
int ListenLoopback(unsigned short port, unsigned short& bound) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
        close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    bound = ntohs(a.sin_port);
    return fd;
}

int ConnectLoopback(unsigned short port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    const int one = 1;
    // Without this, small frames could be held back to be merged with later ones, which would add
    // delays to the tests.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// send may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a write to a closed connection into a false result; otherwise SIGPIPE would end the whole
// test program.
bool SendAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0) return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Clamped at 0 because poll takes a negative timeout as "wait for ever"; a passed deadline must
// mean "look once and return".
int MillisLeft(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::max<long long>(0, left));
}

// A hang-up or socket error also counts as readable; the recv or accept that follows is what tells
// it from data.
bool WaitReadable(int fd, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, MillisLeft(deadline)) > 0;
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The WebSocket handshake's proof: SHA-1 over the key and the protocol's fixed GUID, in Base64.
// The 20-byte digest becomes 4 * ((20 + 2) / 3) = 28 characters, and the extra byte of `out` is
// for the terminator that EVP_EncodeBlock writes.
std::string AcceptKey(const std::string& key) {
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char out[4 * ((SHA_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(out, digest, SHA_DIGEST_LENGTH);
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
}

// Builds one unfragmented frame (0x80 is the final bit) without a mask, as the protocol demands
// from a server. A payload of 5 bytes has the length byte 5; one of 300 bytes has 126, then 0x01
// 0x2C, high byte first.
std::string Frame(unsigned char opcode, const std::string& payload) {
    std::string f;
    f += static_cast<char>(0x80 | opcode);
    const std::size_t n = payload.size();
    if (n < 126) {
        f += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        f += static_cast<char>(126);
        f += static_cast<char>((n >> 8) & 0xFF);
        f += static_cast<char>(n & 0xFF);
    } else {
        f += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) f += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    return f + payload;
}

} // namespace

bool HaveServer() { return std::string_view(TB_SERVER_BINARY).size() > 0; }

// The port was free a moment ago and has no listener once this one is closed, so a connection to
// it is refused.
unsigned short ClosedPort() {
    unsigned short port = 0;
    close(ListenLoopback(0, port));
    return port;
}

// The condition is tested at least once, even with a zero limit, and once more at the deadline, so
// a change during the last sleep still counts.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// --- ServerProcess ---

namespace {

// Evaluated while the base class is being constructed, so a build without the server throws before
// any process is started.
std::vector<std::string> ServerArgs(const std::vector<std::string>& extraArgs) {
    if (!HaveServer()) throw std::runtime_error("this build has no tinderbrisk-server");
    std::vector<std::string> args = {"--threads", "2", "--log-level", "info"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return args;
}

} // namespace

ServerProcess::ServerProcess(const std::vector<std::string>& extraArgs)
    : Server::Testing::ServerProcess(TB_SERVER_BINARY, ServerArgs(extraArgs)) {}

// --- TcpProxy ---

TcpProxy::TcpProxy(unsigned short upstream) : _upstream(upstream) {
    _listen = ListenLoopback(0, _port);
    _acceptor = std::thread([this] { AcceptLoop(); });
}

// The order matters. Joining the acceptor first means no relay can be added afterwards; Cut then
// wakes the existing ones. The threads are moved out under the lock but joined without it, because
// Relay takes the same mutex as it ends and would otherwise deadlock.
TcpProxy::~TcpProxy() {
    _stop = true;
    _acceptor.join();
    Cut();
    std::vector<std::thread> relays;
    {
        std::lock_guard lock(_mutex);
        relays.swap(_relays);
    }
    for (auto& t : relays) t.join();
    close(_listen);
}

std::string TcpProxy::Url() const { return "ws://127.0.0.1:" + std::to_string(_port) + "/ws"; }

// Only shuts the sockets down; closing them stays with the relay threads, whose poll wakes up and
// whose recv then ends. The proxy goes on accepting, so a client can reconnect.
void TcpProxy::Cut() {
    std::lock_guard lock(_mutex);
    for (int fd : _live) shutdown(fd, SHUT_RDWR);
}

void TcpProxy::AcceptLoop() {
    while (!_stop) {
        pollfd p{_listen, POLLIN, 0};
        // The short timeout lets the loop notice `_stop` without a connection having to arrive.
        if (poll(&p, 1, 20) <= 0) continue;
        const int a = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (a < 0) continue;
        const int one = 1;
        setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int b = ConnectLoopback(_upstream);
        if (b < 0) {
            close(a);
            continue;
        }
        ++_accepted;
        std::lock_guard lock(_mutex);
        _live.push_back(a);
        _live.push_back(b);
        _relays.emplace_back([this, a, b] { Relay(a, b); });
    }
}

// Serves both directions on one thread: what arrives on p[i] goes to p[1 - i]. The end or failure
// of either side closes both.
void TcpProxy::Relay(int a, int b) {
    char buf[16384];
    pollfd p[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
    bool open = true;
    while (open && !_stop) {
        if (poll(p, 2, 50) <= 0) continue;
        for (int i = 0; i < 2 && open; ++i) {
            if (p[i].revents == 0) continue;
            const ssize_t n = recv(p[i].fd, buf, sizeof buf, 0);
            open = n > 0 && SendAll(p[1 - i].fd, buf, static_cast<std::size_t>(n));
        }
    }
    // Removing and closing under one lock keeps Cut from shutting down a descriptor number that
    // has already been reused for something else.
    std::lock_guard lock(_mutex);
    _live.erase(std::remove_if(_live.begin(), _live.end(), [&](int fd) { return fd == a || fd == b; }), _live.end());
    close(a);
    close(b);
}

// --- ScriptedServer ---

ScriptedServer::ScriptedServer() { _listen = ListenLoopback(0, _port); }

ScriptedServer::~ScriptedServer() {
    Drop();
    close(_listen);
}

std::string ScriptedServer::Url() const { return "ws://127.0.0.1:" + std::to_string(_port) + "/ws"; }

bool ScriptedServer::AcceptTcp(std::chrono::milliseconds limit) {
    Drop();
    if (!WaitReadable(_listen, Clock::now() + limit)) return false;
    _client = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (_client < 0) return false;
    const int one = 1;
    setsockopt(_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
}

bool ScriptedServer::AcceptSilently(std::chrono::milliseconds limit) { return AcceptTcp(limit); }

// Uses its own descriptor, so a WebSocket client in `_client` stays connected meanwhile. The reply
// goes out even if the request's head never completes, but only a complete head is returned.
std::optional<std::string> ScriptedServer::AnswerHttp(const std::string& reply, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    if (!WaitReadable(_listen, deadline)) return std::nullopt;
    const int c = accept4(_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return std::nullopt;
    std::string head;
    char buf[2048];
    while (head.find("\r\n\r\n") == std::string::npos && WaitReadable(c, deadline)) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        head.append(buf, static_cast<std::size_t>(n));
    }
    for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t n = send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    close(c);
    if (head.find("\r\n\r\n") == std::string::npos) return std::nullopt;
    return head;
}

bool ScriptedServer::Accept(std::chrono::milliseconds limit) {
    if (!AcceptTcp(limit)) return false;
    // The handshake has its own three seconds, apart from `limit`, which covers the wait for the
    // connection.
    const auto deadline = Clock::now() + 3s;
    std::size_t end;
    while ((end = _in.find("\r\n\r\n")) == std::string::npos)
        if (!Fill(deadline)) return false;
    const std::string request = _in.substr(0, end + 4);
    // Bytes after the blank line are already frames and stay in `_in` for Read.
    _in.erase(0, end + 4);
    const std::size_t space = request.find(' ');
    // For "GET /ws HTTP/1.1" the spaces are at 3 and 7, so 7 - 3 - 1 = 3 characters are taken:
    // "/ws".
    _target = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    // Header names ignore case but the key does not, so the search runs on the lowered copy and
    // the key is cut from the original at the same offsets.
    const std::string lower = Lower(request);
    const std::string header = "\r\nsec-websocket-key:";
    const std::size_t at = lower.find(header);
    if (at == std::string::npos) return false;
    std::size_t from = at + header.size();
    const std::size_t eol = request.find("\r\n", from);
    while (from < eol && request[from] == ' ') ++from;
    std::string key = request.substr(from, eol - from);
    while (!key.empty() && key.back() == ' ') key.pop_back();
    const std::string answer =
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Accept: " +
        AcceptKey(key) + "\r\n\r\n";
    return SendAll(_client, answer.data(), answer.size());
}

bool ScriptedServer::Fill(Clock::time_point deadline) {
    if (_client < 0 || !WaitReadable(_client, deadline)) return false;
    char buf[16384];
    const ssize_t n = recv(_client, buf, sizeof buf, 0);
    if (n <= 0) return false;
    _in.append(buf, static_cast<std::size_t>(n));
    return true;
}

// Returns the next whole message, dealing with control frames on the way. A frame leaves `_in`
// only once it is complete, so a timeout in the middle of one keeps its bytes for a later call.
std::optional<std::string> ScriptedServer::Read(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::string message;
    for (;;) {
        // One frame: header, extended length, mask, payload (client frames are always masked).
        while (_in.size() < 2)
            if (!Fill(deadline)) return std::nullopt;
        const auto b0 = static_cast<unsigned char>(_in[0]);
        const auto b1 = static_cast<unsigned char>(_in[1]);
        std::size_t header = 2;
        std::uint64_t length = b1 & 0x7F;
        const std::size_t extra = length == 126 ? 2 : length == 127 ? 8 : 0;
        while (_in.size() < header + extra + 4)
            if (!Fill(deadline)) return std::nullopt;
        if (extra > 0) {
            length = 0;
            for (std::size_t i = 0; i < extra; ++i) length = length << 8 | static_cast<unsigned char>(_in[header + i]);
            header += extra;
        }
        const bool masked = (b1 & 0x80) != 0;
        unsigned char mask[4] = {0, 0, 0, 0};
        if (masked) {
            std::memcpy(mask, _in.data() + header, 4);
            header += 4;
        }
        // Checked before the payload is awaited, so a huge announced length cannot make the buffer
        // grow past 16 MiB.
        if (length > (std::uint64_t{1} << 24)) return std::nullopt;
        while (_in.size() < header + length)
            if (!Fill(deadline)) return std::nullopt;
        std::string payload = _in.substr(header, static_cast<std::size_t>(length));
        _in.erase(0, header + static_cast<std::size_t>(length));
        for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
        const unsigned char opcode = b0 & 0x0F;
        if (opcode == 8) {
            Drop();
            return std::nullopt;
        }
        if (opcode == 9) {
            const std::string pong = Frame(10, payload);
            SendAll(_client, pong.data(), pong.size());
            continue;
        }
        if (opcode == 10) continue;
        message += payload;
        // Fragments gather in `message` until a frame carries the final bit.
        if ((b0 & 0x80) != 0) return message;
    }
}

// The frames go out as one block, so the client can find several messages waiting at once.
bool ScriptedServer::Write(const std::vector<std::string>& messages) {
    if (_client < 0) return false;
    std::string bytes;
    for (const auto& m : messages) bytes += Frame(1, m);
    return SendAll(_client, bytes.data(), bytes.size());
}

void ScriptedServer::Drop() {
    if (_client >= 0) {
        linger hard{1, 0}; // a reset, as when a link dies
        setsockopt(_client, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        close(_client);
    }
    _client = -1;
    // Leftover bytes of the old connection would otherwise be read as the start of the next
    // client's handshake.
    _in.clear();
}

} // namespace Tinderbrisk::Prototype::Testing
