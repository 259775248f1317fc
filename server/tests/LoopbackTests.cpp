// The real tinderbrisk-server over loopback, with WebSocket clients written here on Beast. Each test
// starts its own server process on a free port (its --port-file tells which) with the options it needs,
// so tests never share limits or rooms and can run in parallel.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "Net/Protocol.h"
#include "ServerProcess.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using Tinderbrisk::Sim::Net::MsgType;
using Tinderbrisk::Sim::Net::NetMsg;
using Clock = std::chrono::steady_clock;

constexpr auto ReadTimeout = 5s;

// ---- the server process ----

// This build's tinderbrisk-server on a free loopback port with the options a test needs (two threads,
// the info log) and its own temporary folder.
class ServerProcess : public Tinderbrisk::Server::Testing::ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& extra = {})
        : Tinderbrisk::Server::Testing::ServerProcess(TB_SERVER_BINARY, WithDefaults(extra)) {}

private:
    static std::vector<std::string> WithDefaults(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--threads", "2", "--log-level", "info"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

// ---- HTTP ----

struct HttpReply {
    int Status = 0;
    std::string Body;
};

HttpReply HttpGet(unsigned short port, const std::string& target) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(5s);
    HttpReply reply;
    beast::flat_buffer buffer;
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1");
    http::response<http::string_body> res;
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
        if (ec) return;
        http::async_write(stream, req, [&](beast::error_code ec2, size_t) {
            if (ec2) return;
            http::async_read(stream, buffer, res, [&](beast::error_code ec3, size_t) {
                if (!ec3) reply = {static_cast<int>(res.result_int()), res.body()};
            });
        });
    });
    ioc.run();
    return reply;
}

// The value of one sample line of the metrics text, or -1 when it is missing.
double Metric(const std::string& text, const std::string& sample) {
    const size_t at = text.find("\n" + sample + " ");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + sample.size() + 2));
}

double Metric(unsigned short port, const std::string& sample) { return Metric(HttpGet(port, "/metrics").Body, sample); }

// Polls a metric until it reaches at least the value or the time is up.
bool WaitForMetric(unsigned short port, const std::string& sample, double atLeast, std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    while (Clock::now() < until) {
        if (Metric(port, sample) >= atLeast) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// ---- WebSocket clients ----

// One client connection driven from the test thread: every operation runs the client's own io_context
// until it completes or its time is up.
template <class Next>
class BasicClient {
public:
    BasicClient() = default;

    // receiveBuffer > 0 shrinks the socket's receive buffer before connecting (for slow-reader tests).
    bool Connect(unsigned short port, const std::string& path = "/ws",
                 int receiveBuffer = 0) requires std::is_same_v<Next, beast::tcp_stream> {
        tcp::socket socket(_ioc);
        socket.open(tcp::v4());
        if (receiveBuffer > 0) socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
        beast::error_code ec;
        socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (ec) return false;
        _ws.emplace(beast::tcp_stream(std::move(socket)));
        return Handshake(path);
    }

    bool Connect(unsigned short port, ssl::context& tls) requires(!std::is_same_v<Next, beast::tcp_stream>) {
        _ws.emplace(beast::tcp_stream(_ioc), tls);
        beast::error_code ec;
        beast::get_lowest_layer(*_ws).socket().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
        if (ec) return false;
        bool done = false, ok = false;
        _ws->next_layer().async_handshake(ssl::stream_base::client, [&](beast::error_code e) { done = true, ok = !e; });
        if (!Pump([&] { return done; }, 5s) || !ok) return false;
        return Handshake("/ws");
    }

    bool Send(const std::string& text, bool binary = false) {
        if (!_ws || Closed) return false;
        _ws->binary(binary);
        bool done = false, ok = false;
        _ws->async_write(asio::buffer(text), [&](beast::error_code ec, size_t) { done = true, ok = !ec; });
        return Pump([&] { return done; }, 5s) && ok;
    }

    bool Send(const NetMsg& msg) { return Send(Tinderbrisk::Sim::Net::Serialize(msg)); }

    // Bytes straight onto the socket, bypassing the WebSocket framing.
    bool SendRaw(const std::string& bytes) {
        beast::error_code ec;
        asio::write(beast::get_lowest_layer(*_ws).socket(), asio::buffer(bytes), ec);
        return !ec;
    }

    // The next message, or none on time-out or when the connection closed. Reading starts with the
    // first call and then goes on in the background of every later call, so a time-out loses nothing.
    std::optional<std::string> ReadText(std::chrono::milliseconds timeout = ReadTimeout) {
        if (!_ws) return std::nullopt;
        if (!_reading && !Closed) StartReading();
        if (!Pump([&] { return !_inbox.empty() || Closed; }, timeout) || _inbox.empty()) return std::nullopt;
        std::string text = std::move(_inbox.front());
        _inbox.pop_front();
        return text;
    }

    std::optional<NetMsg> Read(std::chrono::milliseconds timeout = ReadTimeout) {
        auto text = ReadText(timeout);
        if (!text) return std::nullopt;
        auto msg = Tinderbrisk::Sim::Net::Parse(*text);
        EXPECT_TRUE(msg.has_value()) << "the server sent something unreadable: " << *text;
        return msg;
    }

    // Skips other messages until one of the type arrives.
    std::optional<NetMsg> ReadUntil(const std::string& type, std::chrono::milliseconds timeout = ReadTimeout) {
        const auto until = Clock::now() + timeout;
        while (Clock::now() < until) {
            auto msg = Read(std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
            if (!msg) return std::nullopt;
            if (msg->T == type) return msg;
        }
        return std::nullopt;
    }

    // Waits until the server closes the connection, dropping whatever arrives meanwhile.
    bool WaitClosed(std::chrono::milliseconds timeout) {
        if (!_ws) return false;
        if (!_reading && !Closed) StartReading();
        Pump([&] { return Closed; }, timeout);
        _inbox.clear();
        return Closed;
    }

    // Drops the TCP connection without a closing handshake, as a phone losing its network would.
    void Drop() {
        if (!_ws) return;
        beast::error_code ec;
        beast::get_lowest_layer(*_ws).socket().shutdown(tcp::socket::shutdown_both, ec);
        beast::get_lowest_layer(*_ws).socket().close(ec);
        // Let the aborted read finish before the stream goes.
        Pump([&] { return !_reading; }, 1s);
        _ws.reset();
    }

    ~BasicClient() { Drop(); }

    std::string ForwardedFor; // sent with the handshake when set
    bool Closed = false;
    websocket::close_code CloseCode = websocket::close_code::none;
    beast::error_code CloseError;

private:
    bool Handshake(const std::string& path) {
        if (!ForwardedFor.empty())
            _ws->set_option(websocket::stream_base::decorator(
                [value = ForwardedFor](websocket::request_type& req) { req.set("X-Forwarded-For", value); }));
        bool done = false, ok = false;
        _ws->async_handshake("127.0.0.1", path, [&](beast::error_code ec) { done = true, ok = !ec; });
        return Pump([&] { return done; }, 5s) && ok;
    }

    void StartReading() {
        _reading = true;
        _ws->async_read(_buffer, [this](beast::error_code ec, size_t) {
            if (ec) {
                _reading = false;
                Closed = true;
                CloseError = ec;
                if (ec == websocket::error::closed) CloseCode = static_cast<websocket::close_code>(_ws->reason().code);
                return;
            }
            _inbox.push_back(beast::buffers_to_string(_buffer.data()));
            _buffer.consume(_buffer.size());
            StartReading();
        });
    }

    // Runs handlers until done() holds or the time is up.
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
        const auto until = Clock::now() + timeout;
        while (!done()) {
            const auto now = Clock::now();
            if (now >= until) return false;
            _ioc.restart();
            _ioc.run_one_for(until - now);
        }
        return true;
    }

    asio::io_context _ioc;
    std::optional<websocket::stream<Next>> _ws;
    beast::flat_buffer _buffer;
    std::deque<std::string> _inbox;
    bool _reading = false;
};

using Client = BasicClient<beast::tcp_stream>;
using TlsClient = BasicClient<beast::ssl_stream<beast::tcp_stream>>;

NetMsg Create(const std::string& name, int kit = 0) {
    NetMsg m;
    m.T = MsgType::Create;
    m.Name = name;
    m.Kit = kit;
    return m;
}

NetMsg Join(const std::string& code, const std::string& name, int kit = 0) {
    NetMsg m;
    m.T = MsgType::Join;
    m.Code = code;
    m.Name = name;
    m.Kit = kit;
    return m;
}

NetMsg Plain(const char* type) {
    NetMsg m;
    m.T = type;
    return m;
}

NetMsg Settings(int bots, int clock) {
    NetMsg m = Plain(MsgType::Settings);
    m.Settings.Bots = bots;
    m.Settings.Clock = clock;
    return m;
}

NetMsg Ready(int tick) {
    NetMsg m = Plain(MsgType::Cmd);
    m.Cmd.Tick = tick;
    m.Cmd.Ready = true;
    return m;
}

// A connected client that created a room; returns its code.
std::string CreateRoom(Client& c, unsigned short port, const std::string& name = "Host") {
    EXPECT_TRUE(c.Connect(port));
    EXPECT_TRUE(c.Send(Create(name)));
    auto lobby = c.ReadUntil(MsgType::Lobby);
    EXPECT_TRUE(lobby.has_value());
    return lobby ? lobby->Lobby.Code : std::string();
}

// ---- tests ----

TEST(ServerLoopback, HealthMetricsAndNotFound) {
    ServerProcess server;
    const auto health = HttpGet(server.Port(), "/healthz");
    EXPECT_EQ(health.Status, 200);
    EXPECT_EQ(health.Body, "ok");
    const auto metrics = HttpGet(server.Port(), "/metrics");
    EXPECT_EQ(metrics.Status, 200);
    for (const char* family :
         {"tinderbrisk_rooms", "tinderbrisk_seats_connected", "tinderbrisk_matches_running",
          "tinderbrisk_ticks_resolved_total", "tinderbrisk_messages_in_total", "tinderbrisk_bytes_out_total",
          "tinderbrisk_messages_dropped_total", "tinderbrisk_connections_refused_total", "tinderbrisk_tick_seconds"}) {
        EXPECT_NE(metrics.Body.find(std::string("# HELP ") + family + " "), std::string::npos) << family;
        EXPECT_NE(metrics.Body.find(std::string("# TYPE ") + family + " "), std::string::npos) << family;
    }
    EXPECT_EQ(HttpGet(server.Port(), "/").Status, 404);
    EXPECT_EQ(HttpGet(server.Port(), "/wsx").Status, 404);
    // A WebSocket upgrade anywhere but /ws is refused as well.
    Client elsewhere;
    EXPECT_FALSE(elsewhere.Connect(server.Port(), "/chat"));
}

TEST(ServerLoopback, CreateAndJoinWithCleanedUniqueNames) {
    ServerProcess server;
    Client host, guest, third;
    ASSERT_TRUE(host.Connect(server.Port()));
    ASSERT_TRUE(
        host.Send(Create("  \x01"
                         "Ann\x7f ",
                         1)));
    auto lobby = host.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    const std::string code = lobby->Lobby.Code;
    ASSERT_EQ(code.size(), 4u);
    EXPECT_EQ(code.find_first_of("01OIL"), std::string::npos);
    ASSERT_EQ(lobby->Lobby.Players.size(), 1u);
    EXPECT_EQ(lobby->Lobby.Players[0].Name, "Ann");
    EXPECT_EQ(lobby->Lobby.Players[0].Kit, 1);
    EXPECT_TRUE(lobby->Lobby.Players[0].Host);

    // The code is trimmed and upper-cased by the server.
    std::string lower = code;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(ch));
    ASSERT_TRUE(guest.Connect(server.Port()));
    ASSERT_TRUE(guest.Send(Join(" " + lower + " ", "Ann", 2)));
    auto joined = guest.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(joined);
    EXPECT_EQ(joined->Lobby.You, 1);
    ASSERT_EQ(joined->Lobby.Players.size(), 2u);
    EXPECT_EQ(joined->Lobby.Players[1].Name, "Ann 2");
    EXPECT_FALSE(joined->Lobby.Players[1].Host);

    ASSERT_TRUE(third.Connect(server.Port()));
    ASSERT_TRUE(third.Send(Join(code, "")));
    auto named = third.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->Lobby.Players[2].Name, "Player");

    // The host hears of both, addressed to itself.
    auto seen = host.ReadUntil(MsgType::Lobby);
    seen = host.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->Lobby.You, 0);
    EXPECT_EQ(seen->Lobby.Players.size(), 3u);
}

TEST(ServerLoopback, EveryJoinErrorHasItsText) {
    ServerProcess server({"--max-rooms", "1"});
    Client nobody;
    ASSERT_TRUE(nobody.Connect(server.Port()));
    ASSERT_TRUE(nobody.Send(Join("zzzz", "Eve")));
    auto error = nobody.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "No room with code ZZZZ.");

    std::vector<std::unique_ptr<Client>> seats;
    seats.push_back(std::make_unique<Client>());
    const std::string code = CreateRoom(*seats[0], server.Port());
    for (int i = 1; i < 8; ++i) {
        seats.push_back(std::make_unique<Client>());
        ASSERT_TRUE(seats.back()->Connect(server.Port()));
        ASSERT_TRUE(seats.back()->Send(Join(code, "P" + std::to_string(i))));
        ASSERT_TRUE(seats.back()->ReadUntil(MsgType::Lobby));
    }
    Client ninth;
    ASSERT_TRUE(ninth.Connect(server.Port()));
    ASSERT_TRUE(ninth.Send(Join(code, "Nine")));
    error = ninth.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "Room " + code + " is full.");

    // The refused joiner may try again on the same connection; with --max-rooms 1 a new room is refused.
    ASSERT_TRUE(ninth.Send(Create("Nine")));
    error = ninth.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "The server is full. Try again later.");
}

TEST(ServerLoopback, TooManyFailedJoinsFromOneAddress) {
    ServerProcess server;
    Client host;
    const std::string code = CreateRoom(host, server.Port());
    Client guesser;
    ASSERT_TRUE(guesser.Connect(server.Port()));
    // Ten wrong guesses are answered one by one; then even the right code is refused for a while.
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(guesser.Send(Join(i % 2 ? "QQQQ" : "WWWW", "Eve")));
        auto error = guesser.ReadUntil(MsgType::Error);
        ASSERT_TRUE(error) << i;
        EXPECT_EQ(error->Error.rfind("No room with code ", 0), 0u) << error->Error;
    }
    ASSERT_TRUE(guesser.Send(Join(code, "Eve")));
    auto error = guesser.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "Too many attempts. Wait a minute and try again.");
}

TEST(ServerLoopback, TheFailedJoinBlockLiftsWhenTheFailuresAgeOut) {
    // A fiftieth of the time: the minute of the limit is 1.2 s.
    ServerProcess server({"--time-scale", "0.02"});
    Client host;
    const std::string code = CreateRoom(host, server.Port());
    Client guesser;
    ASSERT_TRUE(guesser.Connect(server.Port()));
    const auto firstGuess = Clock::now();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(guesser.Send(Join("WWWW", "Eve")));
        ASSERT_TRUE(guesser.ReadUntil(MsgType::Error)) << i;
    }
    // Refused attempts while blocked do not count as failures, so the block ends with the window.
    std::optional<NetMsg> answer;
    const auto until = Clock::now() + 10s;
    do {
        ASSERT_TRUE(guesser.Send(Join(code, "Eve")));
        answer = guesser.Read();
        ASSERT_TRUE(answer);
        if (answer->T == MsgType::Error) {
            EXPECT_EQ(answer->Error, "Too many attempts. Wait a minute and try again.");
            std::this_thread::sleep_for(50ms);
        }
    } while (answer->T != MsgType::Lobby && Clock::now() < until);
    ASSERT_EQ(answer->T, MsgType::Lobby);
    EXPECT_GE(Clock::now() - firstGuess, 1200ms);
    EXPECT_EQ(answer->Lobby.Players.size(), 2u);
}

TEST(ServerLoopback, BehindATrustedProxyTheLimitIsPerForwardedAddress) {
    ServerProcess server({"--trusted-proxy", "127.0.0.1"});
    Client host;
    const std::string code = CreateRoom(host, server.Port());
    Client guesser, neighbour;
    guesser.ForwardedFor = "198.51.100.7";
    neighbour.ForwardedFor = "203.0.113.5";
    ASSERT_TRUE(guesser.Connect(server.Port()));
    ASSERT_TRUE(neighbour.Connect(server.Port()));
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(guesser.Send(Join("WWWW", "Eve")));
        ASSERT_TRUE(guesser.ReadUntil(MsgType::Error)) << i;
    }
    ASSERT_TRUE(guesser.Send(Join(code, "Eve")));
    auto error = guesser.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "Too many attempts. Wait a minute and try again.");
    // Another player behind the same proxy is not locked out with the guesser.
    ASSERT_TRUE(neighbour.Send(Join(code, "Nia")));
    auto lobby = neighbour.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->Lobby.Players.size(), 2u);
}

TEST(ServerLoopback, TheServerRefusesConnectionsOverItsLimit) {
    ServerProcess server({"--max-connections", "1"});
    Client first, second;
    ASSERT_TRUE(first.Connect(server.Port()));
    ASSERT_TRUE(second.Connect(server.Port()));
    auto error = second.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "The server is full. Try again later.");
    EXPECT_TRUE(second.WaitClosed(3s));
    EXPECT_EQ(second.CloseCode, websocket::close_code::try_again_later);
    EXPECT_TRUE(WaitForMetric(server.Port(), "tinderbrisk_connections_refused_total", 1, 2s));
}

TEST(ServerLoopback, OnlyTheHostSetsAndStarts) {
    ServerProcess server({"--plan-scale", "0.05"});
    Client host, guest;
    const std::string code = CreateRoom(host, server.Port());
    ASSERT_TRUE(guest.Connect(server.Port()));
    ASSERT_TRUE(guest.Send(Join(code, "Guest")));
    ASSERT_TRUE(guest.ReadUntil(MsgType::Lobby));
    ASSERT_TRUE(host.ReadUntil(MsgType::Lobby));

    // The guest's settings and start count for nothing; the host's next kit change shows the room as it is.
    ASSERT_TRUE(guest.Send(Settings(0, 2)));
    ASSERT_TRUE(guest.Send(Plain(MsgType::Start)));
    NetMsg kit = Plain(MsgType::Kit);
    kit.Kit = 2;
    ASSERT_TRUE(host.Send(kit));
    auto lobby = guest.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->Lobby.Players[0].Kit, 2);
    EXPECT_EQ(lobby->Lobby.Settings.Bots, 3);
    EXPECT_EQ(lobby->Lobby.Settings.Clock, 1);
    EXPECT_FALSE(lobby->Lobby.Playing);

    // The host's settings are clamped.
    ASSERT_TRUE(host.Send(Settings(40, 7)));
    lobby = guest.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->Lobby.Settings.Bots, 7);
    EXPECT_EQ(lobby->Lobby.Settings.Clock, 2);

    ASSERT_TRUE(host.Send(Plain(MsgType::Start)));
    lobby = guest.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_TRUE(lobby->Lobby.Playing);
    auto start = guest.Read();
    ASSERT_TRUE(start);
    ASSERT_EQ(start->T, MsgType::Start);
    EXPECT_EQ(start->Start.Width * start->Start.Height, static_cast<int>(start->Start.Terrain.size()));
    auto state = guest.Read();
    ASSERT_TRUE(state);
    ASSERT_EQ(state->T, MsgType::State);
    EXPECT_EQ(state->State.Me.Id, start->Start.HeroId);
    EXPECT_EQ(state->State.Me.Name, "Guest");
    EXPECT_EQ(state->State.HeroesAlive, 8); // two seats and six bots: at most eight heroes
}

TEST(ServerLoopback, AWholeMatchWithTwoPlayers) {
    // Relaxed clock: 300 ms for the early ticks at this scale.
    ServerProcess server({"--plan-scale", "0.05"});
    Client host, guest;
    const std::string code = CreateRoom(host, server.Port());
    ASSERT_TRUE(guest.Connect(server.Port()));
    ASSERT_TRUE(guest.Send(Join(code, "Guest")));
    ASSERT_TRUE(guest.ReadUntil(MsgType::Lobby));
    ASSERT_TRUE(host.Send(Settings(2, 0)));
    ASSERT_TRUE(host.Send(Plain(MsgType::Start)));
    ASSERT_TRUE(host.ReadUntil(MsgType::Start));
    ASSERT_TRUE(guest.ReadUntil(MsgType::Start));
    auto hs = host.ReadUntil(MsgType::State);
    auto gs = guest.ReadUntil(MsgType::State);
    ASSERT_TRUE(hs && gs);
    EXPECT_EQ(hs->State.PlanMs, 300);

    // Both ready: the tick resolves at once, long before its 300 ms are up.
    auto sent = Clock::now();
    ASSERT_TRUE(host.Send(Ready(0)));
    ASSERT_TRUE(guest.Send(Ready(0)));
    hs = host.ReadUntil(MsgType::State);
    ASSERT_TRUE(hs);
    EXPECT_EQ(hs->State.Tick, 1);
    EXPECT_LT(Clock::now() - sent, 250ms);
    gs = guest.ReadUntil(MsgType::State);
    ASSERT_TRUE(gs);

    // Only the host is ready: the silent guest's tick waits its full plan time.
    sent = Clock::now();
    ASSERT_TRUE(host.Send(Ready(1)));
    hs = host.ReadUntil(MsgType::State);
    ASSERT_TRUE(hs);
    EXPECT_EQ(hs->State.Tick, 2);
    EXPECT_GE(Clock::now() - sent, 280ms);
    gs = guest.ReadUntil(MsgType::State);
    ASSERT_TRUE(gs);

    // The rest of the match, both ready every tick, until the last state.
    int ticks = 2;
    while (!hs->State.Over) {
        if (hs->State.Me.Alive) { ASSERT_TRUE(host.Send(Ready(hs->State.Tick))); }
        if (gs->State.Me.Alive) { ASSERT_TRUE(guest.Send(Ready(gs->State.Tick))); }
        hs = host.ReadUntil(MsgType::State);
        gs = guest.ReadUntil(MsgType::State);
        ASSERT_TRUE(hs && gs) << "tick " << ticks;
        EXPECT_EQ(hs->State.Tick, ++ticks);
        EXPECT_EQ(gs->State.Tick, ticks);
        ASSERT_LE(ticks, 451);
    }
    EXPECT_TRUE(gs->State.Over);
    EXPECT_EQ(hs->State.Winner, gs->State.Winner);
    // Then the room is back in its lobby, ready for another match.
    auto lobby = host.Read();
    ASSERT_TRUE(lobby);
    ASSERT_EQ(lobby->T, MsgType::Lobby);
    EXPECT_FALSE(lobby->Lobby.Playing);
    EXPECT_GE(Metric(server.Port(), "tinderbrisk_ticks_resolved_total"), ticks);
    EXPECT_EQ(Metric(server.Port(), "tinderbrisk_matches_running"), 0);
}

TEST(ServerLoopback, ReconnectMidMatchBySeatName) {
    ServerProcess server({"--plan-scale", "0.05"});
    Client host;
    const std::string code = CreateRoom(host, server.Port());
    auto guest = std::make_unique<Client>();
    ASSERT_TRUE(guest->Connect(server.Port()));
    ASSERT_TRUE(guest->Send(Join(code, "Guest")));
    ASSERT_TRUE(guest->ReadUntil(MsgType::Lobby));
    ASSERT_TRUE(host.Send(Plain(MsgType::Start)));
    ASSERT_TRUE(guest->ReadUntil(MsgType::State));
    auto hs = host.ReadUntil(MsgType::State);
    ASSERT_TRUE(hs);

    guest->Drop();
    guest.reset();
    // The host learns the seat is gone, and its own ready now settles the tick.
    auto lobby = host.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_FALSE(lobby->Lobby.Players[1].Connected);
    ASSERT_TRUE(host.Send(Ready(hs->State.Tick)));
    hs = host.ReadUntil(MsgType::State);
    ASSERT_TRUE(hs);
    EXPECT_EQ(hs->State.Tick, 1);

    Client back;
    ASSERT_TRUE(back.Connect(server.Port()));
    ASSERT_TRUE(back.Send(Join(code, "Guest")));
    auto first = back.Read();
    auto second = back.Read();
    auto third = back.Read();
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->T, MsgType::Lobby);
    EXPECT_EQ(first->Lobby.You, 1);
    EXPECT_EQ(first->Lobby.Players.size(), 2u);
    EXPECT_TRUE(first->Lobby.Playing);
    EXPECT_EQ(second->T, MsgType::Start);
    ASSERT_EQ(third->T, MsgType::State);
    EXPECT_EQ(third->State.Me.Name, "Guest");
    EXPECT_EQ(third->State.Me.Id, second->Start.HeroId);
    EXPECT_GE(third->State.Tick, 1);
}

TEST(ServerLoopback, HostHandOverWhenTheHostDisconnects) {
    ServerProcess server;
    auto host = std::make_unique<Client>();
    const std::string code = CreateRoom(*host, server.Port());
    Client guest;
    ASSERT_TRUE(guest.Connect(server.Port()));
    ASSERT_TRUE(guest.Send(Join(code, "Guest")));
    ASSERT_TRUE(guest.ReadUntil(MsgType::Lobby));
    host->Drop();
    auto lobby = guest.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_FALSE(lobby->Lobby.Players[0].Host);
    EXPECT_TRUE(lobby->Lobby.Players[1].Host);
    EXPECT_EQ(lobby->Lobby.You, 1);
    // The new host's settings now count.
    ASSERT_TRUE(guest.Send(Settings(5, 2)));
    lobby = guest.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->Lobby.Settings.Bots, 5);
}

TEST(ServerLoopback, AnOversizedMessageCloses1009) {
    ServerProcess server;
    // The server decides on the frame header: a text frame announcing 70 KiB is refused before its payload.
    Client c;
    ASSERT_TRUE(c.Connect(server.Port()));
    const uint64_t length = 70 * 1024;
    std::string header = {'\x81', '\xff'}; // FIN, text; masked, 64-bit length
    for (int shift = 56; shift >= 0; shift -= 8) header.push_back(static_cast<char>((length >> shift) & 0xff));
    header += std::string("\x12\x34\x56\x78", 4); // masking key
    ASSERT_TRUE(c.SendRaw(header));
    EXPECT_TRUE(c.WaitClosed(3s));
    EXPECT_EQ(c.CloseCode, websocket::close_code::too_big) << c.CloseError.message();

    // A whole oversized message from an ordinary client ends its connection too (whether its close frame
    // arrives before the reset depends on how much of the message the server had read).
    Client whole;
    ASSERT_TRUE(whole.Connect(server.Port()));
    whole.Send(std::string(70 * 1024, 'x'));
    EXPECT_TRUE(whole.WaitClosed(3s));
    EXPECT_TRUE(WaitForMetric(server.Port(), "tinderbrisk_connections_closed_total{reason=\"too_big\"}", 2, 2s));
}

TEST(ServerLoopback, GarbageIsDroppedCountedAndHarmless) {
    ServerProcess server;
    Client c;
    ASSERT_TRUE(c.Connect(server.Port()));
    const std::vector<std::string> garbage = {"not json",
                                              "[1,2]",
                                              "{\"t\":5}",
                                              "{\"t\":\"join\",\"kit\":1.5}",
                                              "{\"t\":\"create\",\"name\":7}",
                                              "{\"t\":\"join\",\"kit\":4294967296}"};
    for (const auto& g : garbage) ASSERT_TRUE(c.Send(g));
    ASSERT_TRUE(c.Send("\x01\x02", true));
    // A command before any room, and a kind the server does not handle, are ignored quietly.
    ASSERT_TRUE(c.Send(Ready(0)));
    ASSERT_TRUE(c.Send(Plain("dance")));
    // The connection still works.
    ASSERT_TRUE(c.Send(Create("Still here")));
    auto lobby = c.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->Lobby.Players[0].Name, "Still here");
    EXPECT_EQ(Metric(server.Port(), "tinderbrisk_messages_dropped_total{reason=\"unreadable\"}"),
              static_cast<double>(garbage.size() + 1));
}

TEST(ServerLoopback, AFloodIsDroppedThenClosed1008) {
    // At a tenth of the time the ten seconds over the rate are one, and a quiet tenth of a second (not a
    // whole one) ends an episode; the rate itself is not scaled.
    ServerProcess server({"--time-scale", "0.1"});
    Client c;
    ASSERT_TRUE(c.Connect(server.Port()));
    // 200 messages at once: a burst of 100 passes, the rest is dropped.
    for (int i = 0; i < 200; ++i) ASSERT_TRUE(c.Send("{}"));
    EXPECT_TRUE(WaitForMetric(server.Port(), "tinderbrisk_messages_dropped_total{reason=\"rate\"}", 90, 2s));
    // Keeping it up at several hundred per second for the (scaled) ten seconds ends the connection.
    const auto start = Clock::now();
    while (!c.Closed && Clock::now() - start < 14s) {
        for (int i = 0; i < 10; ++i)
            if (!c.Send("{}")) break;
        c.ReadText(20ms);
    }
    EXPECT_TRUE(c.Closed);
    EXPECT_EQ(c.CloseCode, websocket::close_code::policy_error);
    EXPECT_GE(Clock::now() - start, 900ms);
    EXPECT_EQ(Metric(server.Port(), "tinderbrisk_connections_closed_total{reason=\"flood\"}"), 1);
}

TEST(ServerLoopback, AClientThatStopsReadingIsClosed) {
    // A tick every millisecond with seven bots, so the kernel's own socket buffers (up to a few MB) and
    // then the server's 4 MiB queue fill within seconds.
    ServerProcess server({"--plan-scale", "0.0001"});
    Client slow;
    ASSERT_TRUE(slow.Connect(server.Port(), "/ws", 4096));
    ASSERT_TRUE(slow.Send(Create("Slow")));
    ASSERT_TRUE(slow.Send(Settings(7, 2)));
    // It never reads; it only keeps starting matches, well under the message rate.
    const std::string sample = "tinderbrisk_connections_closed_total{reason=\"slow_reader\"}";
    const auto start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < 30s) {
        if (!slow.Send(Plain(MsgType::Start))) break;
        std::this_thread::sleep_for(25ms);
        closed = Metric(server.Port(), sample) >= 1;
    }
    EXPECT_TRUE(WaitForMetric(server.Port(), sample, 1, 2s));
    EXPECT_TRUE(WaitForMetric(server.Port(), "tinderbrisk_rooms", 1, 1s)) << "the room waits for the player";
    EXPECT_EQ(Metric(server.Port(), "tinderbrisk_seats_connected"), 0);
    EXPECT_EQ(HttpGet(server.Port(), "/healthz").Body, "ok");
}

TEST(ServerLoopback, SigtermClosesEveryConnectionGoingAwayAndExitsZero) {
    ServerProcess server;
    Client a, b;
    CreateRoom(a, server.Port());
    ASSERT_TRUE(b.Connect(server.Port()));
    std::chrono::milliseconds took{};
    std::thread stopper([&] { EXPECT_EQ(server.Signal(SIGTERM, 3s, &took), 0); });
    EXPECT_TRUE(a.WaitClosed(3s));
    EXPECT_TRUE(b.WaitClosed(3s));
    stopper.join();
    EXPECT_EQ(a.CloseCode, websocket::close_code::going_away);
    EXPECT_EQ(b.CloseCode, websocket::close_code::going_away);
    EXPECT_LT(took, 2s);
    EXPECT_NE(server.Log().find("room created"), std::string::npos);
    // The port is no longer served, so its file goes too.
    EXPECT_FALSE(std::filesystem::exists(server.PortFile()));
}

// ---- TLS ----

struct Identity {
    std::filesystem::path Dir, Cert, Key;
    std::string CertPem;
};

// A throw-away self-signed certificate for 127.0.0.1, written to a temporary directory.
Identity MakeIdentity() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    for (auto [nid, value] :
         {std::pair{NID_subject_alt_name, "IP:127.0.0.1"}, std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        X509_add_ext(cert, ext, -1);
        X509_EXTENSION_free(ext);
    }
    X509_sign(cert, key, EVP_sha256());

    char pattern[] = "/tmp/tinderbrisk-tls-XXXXXX";
    Identity id;
    id.Dir = mkdtemp(pattern);
    id.Cert = id.Dir / "cert.pem";
    id.Key = id.Dir / "key.pem";
    FILE* f = std::fopen(id.Cert.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen(id.Key.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    std::ifstream in(id.Cert);
    id.CertPem.assign(std::istreambuf_iterator<char>(in), {});
    X509_free(cert);
    EVP_PKEY_free(key);
    return id;
}

TEST(ServerLoopback, SecureWebSocketWithACertificate) {
    const Identity id = MakeIdentity();
    {
        ServerProcess server({"--tls-cert", id.Cert.string(), "--tls-key", id.Key.string()});
        EXPECT_NE(server.Log().find("listening on wss://"), std::string::npos);
        ssl::context tls(ssl::context::tls_client);
        tls.add_certificate_authority(asio::buffer(id.CertPem));
        tls.set_verify_mode(ssl::verify_peer);
        TlsClient c;
        ASSERT_TRUE(c.Connect(server.Port(), tls));
        ASSERT_TRUE(c.Send(Create("Secure")));
        auto lobby = c.ReadUntil(MsgType::Lobby);
        ASSERT_TRUE(lobby);
        EXPECT_EQ(lobby->Lobby.Players[0].Name, "Secure");
        // Plain ws:// is not spoken on a secure port.
        Client plain;
        EXPECT_FALSE(plain.Connect(server.Port()));
    }
    std::filesystem::remove_all(id.Dir);
}

TEST(ServerLoopback, BadOptionsExitWithStatusTwo) {
    // The option parser's exit code, seen from outside.
    const std::string cmd = std::string(TB_SERVER_BINARY) + " --threads zero 2>/dev/null";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
