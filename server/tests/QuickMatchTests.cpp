// Quick match and watchers against the real tinderbrisk-server over loopback: public rooms filled by
// strangers from several addresses (on one process and on three sharing a redis-server), bots in the
// seats nobody took, and watchers held a few ticks behind. Counts only: every wait is a bounded read.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/testsupport/ServerProcess.h"
#include "sim/Runtime/Net/Protocol.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Tinderbrisk::Sim::Net::MsgType;
using Tinderbrisk::Sim::Net::NetMsg;

class Server : public Tinderbrisk::Server::Testing::ServerProcess {
public:
    explicit Server(std::vector<std::string> extra)
        : ServerProcess(TB_SERVER_BINARY, WithDefaults(std::move(extra))), _admin(SecondLine(PortFile())) {}
    uint16_t AdminPort() const { return _admin; }

private:
    static std::vector<std::string> WithDefaults(std::vector<std::string> extra) {
        std::vector<std::string> args = {"--threads", "2", "--log-level", "info", "--plan-scale", "0.02"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    static uint16_t SecondLine(const std::string& path) {
        std::ifstream in(path);
        std::string first, second;
        if (!std::getline(in, first) || !std::getline(in, second)) throw std::runtime_error("no admin port");
        return static_cast<uint16_t>(std::stoi(second));
    }
    uint16_t _admin;
};

// The server's log, written out when the test has failed.
struct LogOnFailure {
    const Server& Of;
    ~LogOnFailure() {
        if (::testing::Test::HasFailure()) std::cerr << Of.Log();
    }
};

double Metric(uint16_t port, const std::string& sample) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(5s);
    beast::error_code ec;
    stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (ec) return -1;
    http::request<http::string_body> req{http::verb::get, "/metrics", 11};
    req.set(http::field::host, "127.0.0.1");
    http::write(stream, req, ec);
    beast::flat_buffer buffer;
    http::response<http::string_body> res;
    http::read(stream, buffer, res, ec);
    if (ec) return -1;
    const std::string& body = res.body();
    const auto at = body.find("\n" + sample + " ");
    return at == std::string::npos ? -1 : std::stod(body.substr(at + sample.size() + 2));
}

// A player's connection, from a given loopback address; every read and write gives up after 5 s.
class Client {
public:
    bool Connect(uint16_t port, const std::string& from = "127.0.0.1") {
        tcp::socket socket(_ioc);
        socket.open(tcp::v4());
        beast::error_code ec;
        socket.bind(tcp::endpoint(asio::ip::make_address(from), 0), ec);
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (ec) return false;
        _ws = std::make_unique<websocket::stream<beast::tcp_stream>>(beast::tcp_stream(std::move(socket)));
        beast::get_lowest_layer(*_ws).expires_after(5s);
        _ws->handshake("127.0.0.1", "/ws", ec);
        beast::get_lowest_layer(*_ws).expires_never();
        return !ec;
    }
    bool Send(const NetMsg& msg) {
        if (!_ws) return false;
        beast::error_code ec;
        beast::get_lowest_layer(*_ws).expires_after(5s);
        _ws->write(asio::buffer(Tinderbrisk::Sim::Net::Serialize(msg)), ec);
        return !ec;
    }
    std::optional<NetMsg> Read(std::chrono::milliseconds timeout = 5000ms) {
        if (!_ws || _closed) return std::nullopt;
        // One read at a time, left running across a time-out, so that nothing it gets is lost.
        if (!_reading) {
            _reading = true;
            _ws->async_read(_buffer, [this](beast::error_code ec, size_t) {
                _reading = false;
                if (ec) {
                    _closed = true;
                    return;
                }
                _inbox.push_back(beast::buffers_to_string(_buffer.data()));
                _buffer.consume(_buffer.size());
            });
        }
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (_inbox.empty() && !_closed && std::chrono::steady_clock::now() < until) {
            _ioc.restart();
            _ioc.run_one_until(until);
        }
        if (_inbox.empty()) return std::nullopt;
        std::string text = std::move(_inbox.front());
        _inbox.pop_front();
        return Tinderbrisk::Sim::Net::Parse(text);
    }
    std::optional<NetMsg> ReadUntil(const char* type, std::chrono::milliseconds timeout = 5000ms) {
        const auto until = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < until) {
            auto msg =
                Read(std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()));
            if (!msg) return std::nullopt;
            if (msg->T == type) return msg;
        }
        return std::nullopt;
    }

    // The server ended the connection (or a read or write failed).
    bool Closed() const { return _closed; }

private:
    asio::io_context _ioc;
    std::unique_ptr<websocket::stream<beast::tcp_stream>> _ws;
    beast::flat_buffer _buffer;
    std::deque<std::string> _inbox;
    bool _reading = false;
    bool _closed = false;
};

NetMsg Msg(const char* type, const std::string& name = {}, const std::string& code = {}) {
    NetMsg m;
    m.T = type;
    m.Name = name;
    m.Code = code;
    return m;
}

NetMsg Ready(int tick) {
    NetMsg m = Msg(MsgType::Cmd);
    m.Cmd.Tick = tick;
    m.Cmd.Ready = true;
    return m;
}

// What one quick-match player saw up to its match's first state.
struct Seated {
    std::string Code;
    size_t Humans = 0; // seats in the last lobby before the start
    bool Public = false;
    int HeroesAlive = 0;
};

// players press "Quick match" at once, from 127.0.0.1 to 127.0.0.8 in turn, each on ports[i % n]; every
// one waits for its match's first state. The connections stay open until all have theirs.
std::vector<Seated> PressQuickMatch(const std::vector<uint16_t>& ports, int players) {
    std::vector<Client> clients(static_cast<size_t>(players));
    std::vector<Seated> seen(static_cast<size_t>(players));
    std::vector<std::thread> threads;
    for (int i = 0; i < players; ++i) {
        threads.emplace_back([&, i] {
            Client& c = clients[static_cast<size_t>(i)];
            Seated& s = seen[static_cast<size_t>(i)];
            const std::string from = "127.0.0." + std::to_string(1 + i % 8);
            if (!c.Connect(ports[static_cast<size_t>(i) % ports.size()], from)) return;
            if (!c.Send(Msg(MsgType::Quick, "P" + std::to_string(i)))) return;
            for (auto msg = c.Read(60s); msg; msg = c.Read(60s)) {
                if (msg->T == MsgType::Lobby) {
                    s.Code = msg->Lobby.Code;
                    s.Humans = msg->Lobby.Players.size();
                    s.Public = msg->Lobby.Public;
                } else if (msg->T == MsgType::State) {
                    s.HeroesAlive = msg->State.HeroesAlive;
                    return;
                } else if (msg->T == MsgType::Error) {
                    ADD_FAILURE() << "player " << i << ": " << msg->Error;
                    return;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    return seen;
}

// Every player in a room of `humans` humans with bots up to 8 heroes, in rooms rooms.
void ExpectRooms(const std::vector<Seated>& seen, size_t rooms, size_t humans) {
    std::map<std::string, size_t> byCode;
    for (const Seated& s : seen) {
        EXPECT_FALSE(s.Code.empty());
        EXPECT_TRUE(s.Public);
        EXPECT_EQ(s.Humans, humans) << s.Code;
        EXPECT_EQ(s.HeroesAlive, 8) << s.Code;
        ++byCode[s.Code];
    }
    EXPECT_EQ(byCode.size(), rooms);
    for (const auto& [code, n] : byCode) EXPECT_EQ(n, humans) << code;
}

struct QuickCase {
    const char* Players; // --quick-match-players
    int Pressing;
    size_t Rooms;
    size_t Humans;
};

class QuickMatchFill : public ::testing::TestWithParam<QuickCase> {};

TEST_P(QuickMatchFill, StrangersFromEightAddressesFillWholeRoomsAndNobodyWaits) {
    const QuickCase q = GetParam();
    Server server({"--quick-match-players", q.Players});
    const auto seen = PressQuickMatch({server.Port()}, q.Pressing);
    const LogOnFailure log{server};
    ExpectRooms(seen, q.Rooms, q.Humans);
    EXPECT_EQ(Metric(server.AdminPort(), "tinderbrisk_quick_match_waiting"), 0);
    EXPECT_EQ(Metric(server.AdminPort(), "tinderbrisk_public_rooms"), static_cast<double>(q.Rooms));
}

INSTANTIATE_TEST_SUITE_P(Defaults, QuickMatchFill,
                         ::testing::Values(QuickCase{"4", 40, 10, 4}, QuickCase{"8", 40, 5, 8}),
                         [](const ::testing::TestParamInfo<QuickCase>& info) {
                             return std::string("RoomsOf") + info.param.Players;
                         });

TEST(QuickMatch, ALonePlayerStartsWithBotsAfterTheWaitAndOneWhoLeftGaveTheSeatBack) {
    // 30 s of wait at a time scale of 0.05: 1.5 s.
    Server server({"--time-scale", "0.05"});
    Client gone, stays;
    ASSERT_TRUE(gone.Connect(server.Port()));
    ASSERT_TRUE(gone.Send(Msg(MsgType::Quick, "Gone")));
    auto first = gone.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->Lobby.Public);
    EXPECT_GT(first->Lobby.StartsInMs, 0);
    ASSERT_TRUE(gone.Send(Msg(MsgType::Leave)));

    ASSERT_TRUE(stays.Connect(server.Port()));
    ASSERT_TRUE(stays.Send(Msg(MsgType::Quick, "Stays")));
    auto lobby = stays.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->Lobby.Players.size(), 1u);
    EXPECT_EQ(Metric(server.AdminPort(), "tinderbrisk_quick_match_waiting"), 1);
    // No host controls: a "start" and "settings" from the only player change nothing.
    NetMsg settings = Msg(MsgType::Settings);
    settings.Settings.Bots = 0;
    ASSERT_TRUE(stays.Send(settings));
    ASSERT_TRUE(stays.Send(Msg(MsgType::Start)));
    // A quick match or a watch while seated changes nothing but is answered.
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(stays.Send(Msg(MsgType::Quick, "Again")));
        auto error = stays.ReadUntil(MsgType::Error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Error, "You are already in a room. Leave it first.");
    }
    auto start = stays.ReadUntil(MsgType::Start, 20s);
    ASSERT_TRUE(start);
    auto state = stays.ReadUntil(MsgType::State);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->State.HeroesAlive, 8); // one human, seven bots
    EXPECT_EQ(Metric(server.AdminPort(), "tinderbrisk_quick_match_waiting"), 0);
    EXPECT_EQ(Metric(server.AdminPort(), "tinderbrisk_public_rooms"), 1);
}

// ---- watchers ----

// A host's private room with one bot, started; the host's lobby and the code.
std::string StartPrivateMatch(Client& host, uint16_t port) {
    EXPECT_TRUE(host.Connect(port));
    NetMsg create = Msg(MsgType::Create, "Host");
    EXPECT_TRUE(host.Send(create));
    auto lobby = host.ReadUntil(MsgType::Lobby);
    EXPECT_TRUE(lobby);
    return lobby ? lobby->Lobby.Code : std::string();
}

TEST(Watchers, TheDelayIsKeptTickForTickCommandsGoNowhereAndTheNextMatchIsFollowed) {
    Server server({"--match-seed", "7"});
    const LogOnFailure log{server};
    Client host, watcher;
    const std::string code = StartPrivateMatch(host, server.Port());
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Send(Msg(MsgType::Watch, "W", code)));
    auto seen = watcher.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->Lobby.Watching);
    EXPECT_EQ(seen->Lobby.You, -1);
    auto told = host.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(told);
    EXPECT_EQ(told->Lobby.Watchers, 1);
    // The watcher holds no seat: its settings and start go nowhere.
    NetMsg settings = Msg(MsgType::Settings);
    settings.Settings.Bots = 5;
    ASSERT_TRUE(watcher.Send(settings));
    ASSERT_TRUE(watcher.Send(Msg(MsgType::Start)));
    ASSERT_TRUE(host.Send(Msg(MsgType::Start)));

    for (int match = 0; match < 2; ++match) {
        auto start = watcher.ReadUntil(MsgType::Start);
        ASSERT_TRUE(start) << "match " << match;
        EXPECT_EQ(start->Start.HeroId, -1);
        // Lockstep: once the host has tick t, the watcher's next state is tick t - 3, then the host ends
        // the tick.
        int watched = -1, ticks = 0;
        for (;;) {
            auto state = host.ReadUntil(MsgType::State);
            ASSERT_TRUE(state) << "match " << match << " tick " << ticks;
            const int t = state->State.Tick;
            if (t >= 3) {
                auto w = watcher.ReadUntil(MsgType::State);
                ASSERT_TRUE(w);
                EXPECT_EQ(w->State.Tick, t - 3);
                EXPECT_EQ(w->State.Tick, watched + 1);
                EXPECT_FALSE(w->State.Me.Alive);
                watched = w->State.Tick;
                // The whole map: every living hero but its own, of which it has none.
                int heroes = 0;
                for (const auto& u : w->State.Units) heroes += u.Kind == 0 ? 1 : 0;
                EXPECT_EQ(heroes, w->State.HeroesAlive);
            }
            if (state->State.Over) break;
            // The watcher's orders for a few ticks, ready: they go nowhere. The host is ready while its
            // hero lives, at a pace within the message rate (a dead hero's ticks come by themselves).
            if (ticks < 5) { ASSERT_TRUE(watcher.Send(Ready(t))); }
            if (state->State.Me.Alive) {
                ASSERT_TRUE(host.Send(Ready(t)));
                std::this_thread::sleep_for(25ms);
            }
            ++ticks;
        }
        // The last three states follow, then the lobby that says the match is over.
        for (;;) {
            auto msg = watcher.Read();
            ASSERT_TRUE(msg);
            if (msg->T == MsgType::Lobby && !msg->Lobby.Playing) break;
            if (msg->T != MsgType::State) continue;
            EXPECT_EQ(msg->State.Tick, watched + 1);
            watched = msg->State.Tick;
        }
        EXPECT_EQ(watched, ticks);
        if (match == 0) {
            auto lobby = host.ReadUntil(MsgType::Lobby);
            ASSERT_TRUE(lobby);
            EXPECT_EQ(lobby->Lobby.Settings.Bots, 3); // not the watcher's 5
            ASSERT_TRUE(host.Send(Msg(MsgType::Start)));
        }
    }
}

TEST(Watchers, AWatchersReadyDoesNotEndAPlayersTick) {
    // The relaxed clock's 6 s a tick at a plan scale of 1: the tick ends only with the host's ready.
    Server server({"--plan-scale", "1"});
    Client host, watcher;
    const std::string code = StartPrivateMatch(host, server.Port());
    NetMsg relaxed = Msg(MsgType::Settings);
    relaxed.Settings.Bots = 1;
    relaxed.Settings.Clock = 0;
    ASSERT_TRUE(host.Send(relaxed));
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Send(Msg(MsgType::Watch, "W", code)));
    ASSERT_TRUE(watcher.ReadUntil(MsgType::Lobby));
    ASSERT_TRUE(host.Send(Msg(MsgType::Start)));
    auto first = host.ReadUntil(MsgType::State);
    ASSERT_TRUE(first);
    ASSERT_TRUE(watcher.Send(Ready(first->State.Tick)));
    // Nothing within a second: the watcher's ready was no one's.
    EXPECT_FALSE(host.ReadUntil(MsgType::State, 1000ms));
}

TEST(Watchers, TheCapAndTheAddressBudgetHoldAndTheCountIsShown) {
    Server server({"--max-watchers", "2", "--max-connections-per-address", "4"});
    Client host;
    const std::string code = StartPrivateMatch(host, server.Port());
    std::vector<Client> watchers(3);
    for (size_t i = 0; i < 2; ++i) {
        ASSERT_TRUE(watchers[i].Connect(server.Port()));
        ASSERT_TRUE(watchers[i].Send(Msg(MsgType::Watch, "W", code)));
        auto lobby = watchers[i].ReadUntil(MsgType::Lobby);
        ASSERT_TRUE(lobby);
        EXPECT_EQ(lobby->Lobby.Watchers, static_cast<int>(i + 1));
    }
    ASSERT_TRUE(watchers[2].Connect(server.Port()));
    ASSERT_TRUE(watchers[2].Send(Msg(MsgType::Watch, "W", code)));
    auto refused = watchers[2].ReadUntil(MsgType::Error);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Error, "Room " + code + " has as many watchers as it takes.");
    // Host and three watchers' connections: the address has its four, a fifth is refused.
    Client fifth;
    EXPECT_FALSE(fifth.Connect(server.Port()));
    // The host's status learns of two.
    bool two = false;
    for (auto lobby = host.ReadUntil(MsgType::Lobby); lobby && !two; lobby = host.ReadUntil(MsgType::Lobby, 1000ms))
        two = lobby->Lobby.Watchers == 2;
    EXPECT_TRUE(two);
    EXPECT_EQ(Metric(server.AdminPort(), "tinderbrisk_watchers"), 2);
    // A watch of no room is answered as a join of none.
    ASSERT_TRUE(watchers[2].Send(Msg(MsgType::Watch, "W", "ZZZZ")));
    auto none = watchers[2].ReadUntil(MsgType::Error);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->Error, "No room with code ZZZZ.");
}

TEST(Watchers, AWatcherThatFloodsIsClosedAsAPlayerWouldBe) {
    // At a tenth of the time the ten seconds over the rate are one.
    Server server({"--time-scale", "0.1"});
    Client host, watcher;
    const std::string code = StartPrivateMatch(host, server.Port());
    ASSERT_TRUE(watcher.Connect(server.Port()));
    ASSERT_TRUE(watcher.Send(Msg(MsgType::Watch, "W", code)));
    ASSERT_TRUE(watcher.ReadUntil(MsgType::Lobby));
    bool open = true;
    const auto start = std::chrono::steady_clock::now();
    while (open && std::chrono::steady_clock::now() - start < 14s) {
        for (int i = 0; i < 10 && open; ++i) open = watcher.Send(Ready(0));
        while (open && watcher.Read(20ms)) {}
        open = open && !watcher.Closed();
    }
    EXPECT_FALSE(open);
    EXPECT_EQ(Metric(server.AdminPort(), "tinderbrisk_connections_closed_total{reason=\"flood\"}"), 1);
    EXPECT_EQ(Metric(server.AdminPort(), "tinderbrisk_watchers"), 0);
    // The room and its host are as they were.
    ASSERT_TRUE(host.Send(Msg(MsgType::Start)));
    EXPECT_TRUE(host.ReadUntil(MsgType::State));
}

// ---- three processes on one redis-server ----

class RedisServer {
public:
    RedisServer() {
        if (access("/usr/bin/redis-server", X_OK) != 0) return;
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        Port = ntohs(addr.sin_port);
        close(s);
        _pid = fork();
        if (_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            const std::string port = std::to_string(Port);
            execl("/usr/bin/redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save", "",
                  "--appendonly", "no", "--loglevel", "warning", static_cast<char*>(nullptr));
            _exit(127);
        }
        // Answers PING, and is not a connection to itself on a port redis-server has not bound yet.
        for (int i = 0; i < 400; ++i) {
            const int probe = socket(AF_INET, SOCK_STREAM, 0);
            addr.sin_port = htons(Port);
            char reply[8] = {};
            const bool up = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                            write(probe, "PING\r\n", 6) == 6 && read(probe, reply, sizeof reply) > 0 &&
                            (reply[0] == '+' || reply[0] == '-');
            close(probe);
            if (up) return;
            std::this_thread::sleep_for(25ms);
        }
    }
    ~RedisServer() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    bool Started() const { return _pid > 0; }
    uint16_t Port = 0;

private:
    pid_t _pid = -1;
};

struct SecretFile {
    SecretFile() {
        Path = (std::filesystem::temp_directory_path() / ("tinderbrisk-quick-" + std::to_string(getpid()))).string();
        std::ofstream(Path) << "a secret of the test's own, long enough\n";
    }
    ~SecretFile() { std::filesystem::remove(Path); }
    std::string Path;
};

TEST(QuickMatchCluster, ThreeProcessesFillWholeRoomsTogether) {
    RedisServer redis;
    if (!redis.Started()) GTEST_SKIP() << "no redis-server";
    SecretFile secret;
    std::vector<std::unique_ptr<Server>> nodes;
    for (int i = 0; i < 3; ++i)
        nodes.push_back(std::make_unique<Server>(
            std::vector<std::string>{"--redis", "redis://127.0.0.1:" + std::to_string(redis.Port), "--node-id",
                                     "q" + std::to_string(i), "--cluster-secret-file", secret.Path}));
    std::vector<uint16_t> ports;
    for (const auto& n : nodes) {
        ports.push_back(n->Port());
        // Until a node has Redis, it can place nobody.
        for (int i = 0; i < 200 && Metric(n->AdminPort(), "tinderbrisk_cluster_redis_up") != 1; ++i)
            std::this_thread::sleep_for(25ms);
    }
    const auto seen = PressQuickMatch(ports, 40);
    ExpectRooms(seen, 10, 4);
    double waiting = 0, open = 0;
    for (const auto& n : nodes) {
        waiting += Metric(n->AdminPort(), "tinderbrisk_quick_match_waiting");
        open += Metric(n->AdminPort(), "tinderbrisk_public_rooms");
    }
    EXPECT_EQ(waiting, 0);
    EXPECT_EQ(open, 10);
    // A watcher on any node sees the room, wherever it runs: relayed as a joiner is.
    ASSERT_FALSE(seen.front().Code.empty());
    for (const uint16_t port : ports) {
        Client watcher;
        ASSERT_TRUE(watcher.Connect(port, "127.0.0.9"));
        ASSERT_TRUE(watcher.Send(Msg(MsgType::Watch, "W", seen.front().Code)));
        auto lobby = watcher.ReadUntil(MsgType::Lobby);
        ASSERT_TRUE(lobby) << port;
        EXPECT_TRUE(lobby->Lobby.Watching);
        EXPECT_EQ(lobby->Lobby.Code, seen.front().Code);
        EXPECT_TRUE(watcher.ReadUntil(MsgType::Start)) << port;
    }
}

} // namespace
