// The admin port, the names the server answers to and the operator's drain, against the real program
// over loopback with plain sockets (no Beast: these tests speak a few lines of HTTP and no more).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/testsupport/HttpProbe.h"
#include "server/testsupport/ServerProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Tinderbrisk::Server::Testing::HttpProbe;
using Tinderbrisk::Server::Testing::ServerProcess;
using Tinderbrisk::Server::Testing::WsProbe;

uint16_t AdminPort(const ServerProcess& server) {
    std::ifstream in(server.PortFile());
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    return static_cast<uint16_t>(std::atoi(second.c_str()));
}

std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--threads", "2", "--log-level", "info", "--admin-listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Whether the server has closed the connection (or it failed): readable with nothing to read.
bool Closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// One local client holding as many half-sent requests to the admin port as it can, each renewed
// (a header byte) every 100 ms and opened again as soon as it is closed.
class Holder {
public:
    Holder(uint16_t port, size_t want) : _thread([this, port, want] { Run(port, want); }) {}
    ~Holder() {
        _stop = true;
        _thread.join();
    }
    size_t Opened() const { return _opened.load(); }

private:
    void Run(uint16_t port, size_t want) {
        std::vector<int> held;
        while (!_stop) {
            for (auto& fd : held)
                if (Closed(fd)) {
                    ::close(fd);
                    fd = -1;
                }
            std::erase(held, -1);
            while (held.size() < want) {
                const int fd = Connect(port);
                if (fd < 0) break;
                const std::string start = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
                ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                held.push_back(fd);
                ++_opened;
            }
            for (int fd : held) ::send(fd, "a", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
        for (int fd : held) ::close(fd);
    }

    std::atomic<bool> _stop{false};
    std::atomic<size_t> _opened{0};
    std::thread _thread;
};

TEST(AdminPort, HealthzAnswersWhileOneClientHoldsHalfSentRequests) {
    ServerProcess server(TB_SERVER_BINARY, Args());
    const uint16_t admin = AdminPort(server);
    Holder holder(admin, 64);
    std::this_thread::sleep_for(500ms);
    std::vector<double> millis;
    int answered = 0;
    for (int i = 0; i < 40; ++i) {
        const auto started = Clock::now();
        const auto answer = HttpProbe(admin, "/healthz", "127.0.0.1", "", 2s);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        answered += answer.Status == 200 ? 1 : 0;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answered, 40);
    // The holder kept opening: every place it took was given up to a probe or its deadline.
    EXPECT_GT(holder.Opened(), 16u);
    std::sort(millis.begin(), millis.end());
    std::printf("/healthz with the admin port held by %zu half-sent requests: p50 %.1f ms, p99 %.1f ms\n",
                holder.Opened(), millis[millis.size() / 2], millis[millis.size() * 99 / 100]);
    EXPECT_EQ(server.Stop(), 0);
}

std::string Upgrade(const std::string& key, const std::string& origin = "") {
    return "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: " + key +
           "\r\n" + (origin.empty() ? "" : "Origin: " + origin + "\r\n");
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST(PublicNames, AHostThatIsNoNameOfTheServerIsRefusedWith421) {
    ServerProcess named(TB_SERVER_BINARY,
                        Args({"--public-name", "play.example.org", "--public-name", "*.example.net"}));
    ServerProcess plain(TB_SERVER_BINARY, Args());
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    struct Case {
        const ServerProcess* Server;
        std::string Host, Headers;
        int Status;
    };
    const std::string port = ":" + std::to_string(named.Port());
    const std::vector<Case> cases = {
        {&named, "play.example.org", "", 404},
        {&named, "PLAY.Example.ORG" + port, "", 404},
        {&named, "play.example.org.", "", 404},
        {&named, "eu.example.net", "", 404},
        {&named, "127.0.0.1" + port, "", 404},
        {&named, "[::1]" + port, "", 404},
        {&named, "localhost" + port, "", 404},
        {&named, "rebound.attacker.test", "", 421},
        {&named, "play.example.org.attacker.test", "", 421},
        {&named, "a.b.example.net", "", 421},
        {&named, "example.net", "", 421},
        // The rebinding shape: the page's Origin and Host are both the attacker's name.
        {&named, "rebound.attacker.test" + port, Upgrade(key, "http://rebound.attacker.test" + port), 421},
        {&named, "play.example.org", Upgrade(key, "http://play.example.org"), 101},
        // Without --public-name: the listen address only (and what always passes).
        {&plain, "rebound.attacker.test", "", 421},
        {&plain, "rebound.attacker.test", Upgrade(key, "http://rebound.attacker.test"), 421},
        {&plain, "127.0.0.1", Upgrade(key), 101},
        // A key that is not 16 bytes of base64.
        {&plain, "127.0.0.1", Upgrade("short"), 400},
        {&plain, "127.0.0.1", Upgrade("dGhlIHNhbXBsZSBub25jZQ=x"), 400},
        {&plain, "127.0.0.1", Upgrade("dGhlIHNhbXBsZSBub25jZR=="), 400},
        {&plain, "127.0.0.1", Upgrade("dGhlIHNhbXBsZSBub25jZQ==dGhl"), 400},
        {&plain, "127.0.0.1", Upgrade("dGhlIHNhbXBsZSBub25j*Q=="), 400},
    };
    for (const Case& c : cases) {
        // A page that is never there: 404 past the name check whether or not a web build sits beside the server.
        const auto answer =
            HttpProbe(c.Server->Port(), c.Headers.empty() ? "/no-such-page" : "/ws", c.Host, c.Headers, 2s);
        EXPECT_EQ(answer.Status, c.Status) << c.Host << "\n" << c.Headers << answer.Head;
    }
    // Logged once a minute per name, however many times it came.
    EXPECT_EQ(Count(named.Log(), "refused requests for rebound.attacker.test"), 1u) << named.Log();
    EXPECT_EQ(Count(named.Log(), "refused requests for example.net"), 1u) << named.Log();
    EXPECT_EQ(named.Stop(), 0);
    EXPECT_EQ(plain.Stop(), 0);
}

double Metric(uint16_t admin, const std::string& name) {
    const auto answer = HttpProbe(admin, "/metrics");
    const size_t at = answer.Body.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atof(answer.Body.c_str() + at + name.size() + 2);
}

// A player with two bots in a match of its own, planning every tick without committing.
class Player {
public:
    explicit Player(uint16_t port) : _ws(port) {
        _ws.Send(R"({"t":"create","name":"Ann","kit":0})");
        _ws.Next();
        _ws.Send(R"({"t":"settings","settings":{"bots":2,"clock":2}})");
        _ws.Send(R"({"t":"start"})");
        _thread = std::thread([this] { Play(); });
    }
    ~Player() {
        _stop = true;
        _thread.join();
    }
    int LastTick() const { return _tick.load(); }
    bool SawOver() const { return _over.load(); }

private:
    void Play() {
        while (!_stop) {
            const std::string m = _ws.Next(200ms);
            if (m.empty()) continue;
            if (m.find(R"("over":true)") != std::string::npos) _over = true;
            const size_t at = m.find(R"("tick":)");
            if (m.rfind(R"({"t":"state")", 0) != 0 || at == std::string::npos) continue;
            const int tick = std::atoi(m.c_str() + at + 7);
            _tick = tick;
            // Never ready: each tick waits out its plan time, so the match lasts.
            _ws.Send(R"({"t":"cmd","cmd":{"tick":)" + std::to_string(tick) + R"(,"ready":false}})");
        }
    }
    WsProbe _ws;
    std::atomic<bool> _stop{false}, _over{false};
    std::atomic<int> _tick{-1};
    std::thread _thread;
};

TEST(Drain, ASigtermPlaysRunningMatchesOnTakesNoNewRoomsAndASecondStopsAtOnce) {
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "two SIGTERMs" : "one SIGTERM");
        ServerProcess server(TB_SERVER_BINARY, Args({"--plan-scale", "0.02", "--drain-seconds", "5"}));
        const uint16_t admin = AdminPort(server);
        EXPECT_EQ(HttpProbe(admin, "/readyz").Status, 200);
        WsProbe lobby(server.Port());
        ASSERT_TRUE(lobby.Send(R"({"t":"create","name":"Bo","kit":0})"));
        ASSERT_NE(lobby.Next().find(R"("t":"lobby")"), std::string::npos);
        Player player(server.Port());
        const auto until = Clock::now() + 10s;
        while (Clock::now() < until && player.LastTick() < 2) std::this_thread::sleep_for(20ms);
        ASSERT_GE(player.LastTick(), 2) << server.Log();
        ASSERT_EQ(kill(server.Pid(), SIGTERM), 0);
        // Not ready, the lobby told, no new room; the match plays on.
        const auto answer = [&] {
            for (auto t = Clock::now() + 2s; Clock::now() < t; std::this_thread::sleep_for(20ms))
                if (const auto a = HttpProbe(admin, "/readyz"); a.Status != 200) return a;
            return HttpProbe(admin, "/readyz");
        }();
        EXPECT_EQ(answer.Status, 503) << server.Log();
        EXPECT_EQ(answer.Body, "not ready: draining");
        EXPECT_EQ(HttpProbe(admin, "/healthz").Status, 200); // alive all the same
        EXPECT_NE(lobby.Next().find("The server is restarting"), std::string::npos);
        // No new room, and no seat in a public one either.
        for (const char* hello : {R"({"t":"create","name":"Cy","kit":0})", R"({"t":"quick","name":"Di","kit":0})"}) {
            EXPECT_NE(Tinderbrisk::Server::Testing::WsExchange(server.Port(), hello)
                          .find("The server is restarting. Try again in a minute."),
                      std::string::npos)
                << hello;
        }
        const int atSignal = player.LastTick();
        std::this_thread::sleep_for(1200ms);
        EXPECT_GT(player.LastTick(), atSignal) << server.Log();
        std::chrono::milliseconds took{};
        if (twice) {
            EXPECT_EQ(server.Signal(SIGTERM, 3s, &took), 0) << server.Log();
            // At once: only the close of every connection (up to 1.5 s for clients that do not answer).
            EXPECT_LT(took, 2500ms);
        } else {
            // Played on to its end or until --drain-seconds, then stopped as any stop does.
            EXPECT_EQ(server.Signal(0, 10s, &took), 0) << server.Log();
            EXPECT_TRUE(player.SawOver() || took > 2500ms) << server.Log();
        }
        EXPECT_NE(server.Log().find("draining"), std::string::npos);
    }
}

TEST(Drain, ReadyzIsAdminOnlyAndReadyWhenAllIsWell) {
    ServerProcess server(TB_SERVER_BINARY, Args());
    const uint16_t admin = AdminPort(server);
    const auto ready = HttpProbe(admin, "/readyz");
    EXPECT_EQ(ready.Status, 200);
    EXPECT_EQ(ready.Body, "ready");
    EXPECT_EQ(HttpProbe(server.Port(), "/readyz").Status, 404);
    EXPECT_GE(Metric(admin, "tinderbrisk_store_healthy"), 0);
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
