// The desktop's HttpFetch against a small HTTP server on loopback that answers each connection with
// a canned reply: a body, a 404, a body over the bound, a server that never answers; and the server's
// HTTP address made from its WebSocket one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Prototype/Net/HttpFetch.h"

namespace Tinderbrisk::Prototype::Net {
namespace {

using namespace std::chrono_literals;

// Accepts connections on 127.0.0.1 until stopped; reads the request head, keeps it, sends `reply`.
class CannedServer {
public:
    explicit CannedServer(std::string reply, bool answer = true) : _reply(std::move(reply)), _answer(answer) {
        _fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays 0, so bind picks any free one and parallel test runs don't collide;
        // getsockname below reads back which it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(_fd, 4);
        socklen_t len = sizeof a;
        ::getsockname(_fd, reinterpret_cast<sockaddr*>(&a), &len);
        _port = ntohs(a.sin_port);
        // Started last, when the socket listens and _port is set, because Serve uses the members
        // at once.
        _thread = std::thread([this] { Serve(); });
    }
    ~CannedServer() {
        // Set before the shutdown: it ends the silent hold in Serve, while the shutdown wakes a
        // thread blocked in accept. Without both, the join below could wait forever.
        _stop = true;
        ::shutdown(_fd, SHUT_RDWR);
        ::close(_fd);
        _thread.join();
    }
    int Port() const { return _port; }
    // Blocks until a request head has been read. Serve stores _request before it sets _served, so
    // the text is complete once the flag is seen.
    std::string Request() const {
        while (!_served && !_stop) std::this_thread::sleep_for(1ms);
        return _request;
    }

private:
    void Serve() {
        while (!_stop) {
            const int c = ::accept(_fd, nullptr, nullptr);
            if (c < 0) return;
            std::string head;
            char buf[1024];
            // The head may come in pieces. Searching the whole of what has gathered also finds a
            // blank line split over two receives; a client that leaves early ends the loop with a
            // partial head.
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) break;
                head.append(buf, static_cast<std::size_t>(n));
            }
            _request = head;
            _served = true;
            if (_answer) {
                // One send may take just part of a large reply, so the loop continues from what
                // was sent. MSG_NOSIGNAL turns a client that has hung up into an error return
                // instead of a SIGPIPE that would end the test process.
                for (std::size_t sent = 0; sent < _reply.size();) {
                    const ssize_t n = ::send(c, _reply.data() + sent, _reply.size() - sent, MSG_NOSIGNAL);
                    if (n <= 0) break;
                    sent += static_cast<std::size_t>(n);
                }
            } else {
                while (!_stop) std::this_thread::sleep_for(5ms); // holds the connection, says nothing
            }
            ::close(c);
        }
    }
    std::string _reply;
    bool _answer;
    int _fd = -1, _port = 0;
    std::atomic<bool> _stop{false}, _served{false};
    std::string _request;
    std::thread _thread;
};

std::string Reply(const std::string& status, const std::string& body) {
    // Content-Length follows the body, so "no such replay" announces 14 bytes.
    return "HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Waits, bounded, for the fetch to end.
HttpFetch::Status Wait(const HttpFetch& f, std::chrono::milliseconds limit = 8s) {
    // At the limit the status is returned as it stands, so a fetch that hangs shows as Running in
    // the caller's assertion instead of blocking the test run.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (f.State() == HttpFetch::Status::Running && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(2ms);
    return f.State();
}

TEST(HttpFetch, ServerAddressBesideTheWebSocketOne) {
    // The scheme maps ws to http and wss to https whatever its case. Host and port are kept as
    // written, even :443, while path, query and fragment give way to the new path.
    const std::pair<const char*, const char*> cases[] = {
        {"ws://127.0.0.1:8080/ws", "http://127.0.0.1:8080/replays/ab"},
        {"wss://play.example:443/ws?room=ABCD", "https://play.example:443/replays/ab"},
        {"WSS://play.example/ws", "https://play.example/replays/ab"},
        {"ws://[::1]:9000/ws#x", "http://[::1]:9000/replays/ab"},
        {"ws://host", "http://host/replays/ab"},
    };
    for (const auto& [ws, http] : cases) EXPECT_EQ(HttpFetch::ForServer(ws, "/replays/ab"), http) << ws;
    for (const char* bad : {"http://host/ws", "ws://user@host/ws", "ws:///ws", "ws://ho st/ws", "ws://host\r\n/ws", ""})
        EXPECT_EQ(HttpFetch::ForServer(bad, "/replays/ab"), std::nullopt) << bad;
    // The path is checked too: it must start with a slash, and a space in it is refused.
    EXPECT_EQ(HttpFetch::ForServer("ws://host/ws", "replays/ab"), std::nullopt);
    EXPECT_EQ(HttpFetch::ForServer("ws://host/ws", "/a b"), std::nullopt);
}

TEST(HttpFetch, ABodyA404AndAnAnswerOverTheBound) {
    {
        CannedServer server(Reply("200 OK", "tinderbrisk-record 1\n"));
        HttpFetch f("http://127.0.0.1:" + std::to_string(server.Port()) + "/replays/0123456789abcdef");
        ASSERT_EQ(Wait(f), HttpFetch::Status::Done) << f.Error();
        EXPECT_EQ(f.StatusCode(), 200);
        EXPECT_EQ(f.Body(), "tinderbrisk-record 1\n");
        const std::string request = server.Request();
        EXPECT_TRUE(request.starts_with("GET /replays/0123456789abcdef HTTP/1.1\r\n")) << request;
        // The port belongs in the Host header here because it is not the default one for http.
        EXPECT_NE(request.find("\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"), std::string::npos)
            << request;
    }
    {
        // An error status is still a complete answer: the fetch ends as Done and the caller has to
        // look at StatusCode.
        CannedServer server(Reply("404 Not Found", "no such replay"));
        HttpFetch f("http://127.0.0.1:" + std::to_string(server.Port()) + "/replays/00");
        ASSERT_EQ(Wait(f), HttpFetch::Status::Done) << f.Error();
        EXPECT_EQ(f.StatusCode(), 404);
    }
    {
        // One byte over the bound is enough to fail, and nothing of the oversized body is handed
        // out.
        CannedServer server(Reply("200 OK", std::string(HttpFetch::MaxBodyBytes + 1, 'x')));
        HttpFetch f("http://127.0.0.1:" + std::to_string(server.Port()) + "/replays/00");
        ASSERT_EQ(Wait(f), HttpFetch::Status::Failed);
        EXPECT_NE(f.Error().find("longer than"), std::string::npos) << f.Error();
        EXPECT_EQ(f.Body(), "");
    }
}

TEST(HttpFetch, FailuresAreReportedAndAnAbandonedFetchEndsAtOnce) {
    // Nobody listening.
    int port = 0;
    {
        // Creating and destroying a server yields a port that was free a moment ago and has no
        // listener now.
        CannedServer gone("");
        port = gone.Port();
    }
    HttpFetch refused("http://127.0.0.1:" + std::to_string(port) + "/x");
    ASSERT_EQ(Wait(refused), HttpFetch::Status::Failed);
    EXPECT_FALSE(refused.Error().empty());
    HttpFetch unusable("ftp://127.0.0.1/x");
    // Checked without Wait: an unusable address must have failed by the time the constructor
    // returns.
    EXPECT_EQ(unusable.State(), HttpFetch::Status::Failed);
    EXPECT_NE(unusable.Error().find("url:"), std::string::npos);

    // A server that takes the request and never answers: dropping the fetch does not wait for its timeout.
    CannedServer silent("", false);
    const auto start = std::chrono::steady_clock::now();
    {
        HttpFetch f("http://127.0.0.1:" + std::to_string(silent.Port()) + "/x");
        // Returns once the server holds the request head, so the fetch is dropped while it waits
        // for an answer and not while it connects.
        silent.Request();
        EXPECT_EQ(f.State(), HttpFetch::Status::Running);
    }
    // The time includes the destructor of f at the end of the block above, which is what is
    // measured here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, HttpFetch::Timeout / 2);
}

} // namespace
} // namespace Tinderbrisk::Prototype::Net
