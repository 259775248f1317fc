// The real tinderbrisk-server over loopback, with WebSocket clients written here on Beast. Each test
// starts its own server process on a free port (its --port-file tells which) with the options it needs,
// so tests never share limits or rooms and can run in parallel.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

#include "server/testsupport/ServerProcess.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Net/Protocol.h"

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
// The server itself, or, with a limit ("-n 200": soft and hard descriptor limits of 200), a shell script
// that sets it with ulimit and then becomes the server.
struct Launcher {
    explicit Launcher(const std::string& limit) {
        if (limit.empty()) return;
        std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-limit-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        Folder = pattern;
        Path = Folder + "/server";
        std::ofstream(Path) << "#!/bin/sh\nulimit " << limit << " || exit 1\nexec '" << TB_SERVER_BINARY
                            << "' \"$@\"\n";
        std::filesystem::permissions(Path, std::filesystem::perms::owner_all);
    }
    ~Launcher() {
        if (!Folder.empty()) std::filesystem::remove_all(Folder);
    }
    std::string Folder;
    std::string Path = TB_SERVER_BINARY;
};

class ServerProcess : private Launcher, public Tinderbrisk::Server::Testing::ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& extra = {}, const std::string& limit = {})
        : Launcher(limit),
          Tinderbrisk::Server::Testing::ServerProcess(Launcher::Path, WithDefaults(extra)),
          _adminPort(SecondLine(PortFile())) {}

    // The admin port: the second line of the port file.
    uint16_t AdminPort() const { return _adminPort; }

private:
    static std::vector<std::string> WithDefaults(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--threads", "2", "--log-level", "info"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    static uint16_t SecondLine(const std::string& path) {
        std::ifstream in(path);
        std::string first, second;
        if (!std::getline(in, first) || !std::getline(in, second)) throw std::runtime_error("no admin port in " + path);
        return static_cast<uint16_t>(std::stoi(second));
    }

    uint16_t _adminPort;
};

// ---- HTTP ----

struct HttpReply {
    int Status = 0;
    std::string Body;
};

// A TCP socket to the server on loopback from the given local address (any of 127.0.0.0/8 works).
tcp::socket ConnectFrom(asio::io_context& ioc, const std::string& from, unsigned short port) {
    tcp::socket socket(ioc);
    socket.open(tcp::v4());
    socket.bind(tcp::endpoint(asio::ip::make_address(from), 0));
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    return socket;
}

HttpReply HttpGet(unsigned short port, const std::string& target, const std::string& from = "127.0.0.1") {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.socket().open(tcp::v4());
    stream.socket().bind(tcp::endpoint(asio::ip::make_address(from), 0));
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

// What a bare TCP connection got: every byte until the server ended it, and how it ended (end of file
// for an orderly close; connection_reset for a reset; timed_out when it was still open).
struct RawReply {
    std::string Bytes;
    beast::error_code End;
};

RawReply RawExchange(unsigned short port, const std::string& from, const std::string& send,
                     std::chrono::milliseconds wait = 3s) {
    asio::io_context ioc;
    RawReply reply;
    tcp::socket socket = ConnectFrom(ioc, from, port);
    beast::error_code ec;
    if (!send.empty()) asio::write(socket, asio::buffer(send), ec);
    std::array<char, 4096> buf;
    bool done = false;
    std::function<void()> read = [&] {
        socket.async_read_some(asio::buffer(buf), [&](beast::error_code e, size_t n) {
            reply.Bytes.append(buf.data(), n);
            if (e) {
                reply.End = e;
                done = true;
                return;
            }
            read();
        });
    };
    read();
    ioc.run_for(wait);
    if (!done) reply.End = asio::error::timed_out;
    return reply;
}

// A connection that starts a handshake and never finishes it.
struct HalfOpen {
    HalfOpen(asio::io_context& ioc, const std::string& from, unsigned short port)
        : Socket(ConnectFrom(ioc, from, port)) {
        asio::write(Socket, asio::buffer(std::string("GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
    }
    // True when the server has closed it (end of file or reset) within the time.
    bool ClosedByServer(std::chrono::milliseconds wait) {
        Socket.non_blocking(true);
        const auto until = Clock::now() + wait;
        while (Clock::now() < until) {
            std::array<char, 256> buf;
            beast::error_code ec;
            Socket.read_some(asio::buffer(buf), ec);
            if (ec && ec != asio::error::would_block) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    tcp::socket Socket;
};

// The value of one sample line of the metrics text, or -1 when it is missing.
double Metric(const std::string& text, const std::string& sample) {
    const size_t at = text.find("\n" + sample + " ");
    if (at == std::string::npos) return -1;
    return std::stod(text.substr(at + sample.size() + 2));
}

double Metric(unsigned short port, const std::string& sample) { return Metric(HttpGet(port, "/metrics").Body, sample); }

// Polls until the condition holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds wait) {
    const auto until = Clock::now() + wait;
    while (!done()) {
        if (Clock::now() >= until) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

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
        if (!From.empty()) socket.bind(tcp::endpoint(asio::ip::make_address(From), 0));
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

    std::string ForwardedFor;                  // sent with the handshake when set
    std::vector<std::string> MoreForwardedFor; // further X-Forwarded-For lines after it
    std::string From;                          // the local address to connect from, 127.0.0.1 when empty
    bool Deflate = false;                      // offer permessage-deflate
    bool Deflating = false;                    // the server took the offer
    bool Closed = false;
    websocket::close_code CloseCode = websocket::close_code::none;
    std::string CloseReason;
    beast::error_code CloseError;

private:
    bool Handshake(const std::string& path) {
        if (!ForwardedFor.empty())
            _ws->set_option(websocket::stream_base::decorator(
                [value = ForwardedFor, more = MoreForwardedFor](websocket::request_type& req) {
                    req.set("X-Forwarded-For", value);
                    for (const auto& line : more) req.insert("X-Forwarded-For", line);
                }));
        if (Deflate) {
            websocket::permessage_deflate pmd;
            pmd.client_enable = true;
            _ws->set_option(pmd);
        }
        bool done = false, ok = false;
        websocket::response_type res;
        _ws->async_handshake(res, "127.0.0.1", path, [&](beast::error_code ec) { done = true, ok = !ec; });
        if (!Pump([&] { return done; }, 5s) || !ok) return false;
        const auto extensions = res[beast::http::field::sec_websocket_extensions];
        Deflating =
            std::string_view(extensions.data(), extensions.size()).find("permessage-deflate") != std::string_view::npos;
        return true;
    }

    void StartReading() {
        _reading = true;
        _ws->async_read(_buffer, [this](beast::error_code ec, size_t) {
            if (ec) {
                _reading = false;
                Closed = true;
                CloseError = ec;
                if (ec == websocket::error::closed) {
                    CloseCode = static_cast<websocket::close_code>(_ws->reason().code);
                    CloseReason = std::string(_ws->reason().reason.data(), _ws->reason().reason.size());
                }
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

// A client's text frame, masked with the all-zero key, for writing several messages in one go.
std::string MaskedTextFrame(const std::string& text) {
    EXPECT_LT(text.size(), 126u);
    std::string frame = {'\x81', static_cast<char>(0x80 | text.size()), 0, 0, 0, 0};
    return frame + text;
}

// Reads lobbies until one shows the seat connected or not; false when none does in time.
bool WaitForSeat(Client& c, size_t seat, bool connected) {
    const auto until = Clock::now() + ReadTimeout;
    while (Clock::now() < until) {
        auto lobby =
            c.ReadUntil(MsgType::Lobby, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (!lobby) return false;
        const auto& players = lobby->Lobby.Players;
        if (players.size() > seat && players[seat].Connected == connected) return true;
    }
    return false;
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
    // No browser game, even when one was built beside this tree: "/" is then no file either.
    ServerProcess server({"--web-root", ""});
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

    // The host hears of both, addressed to itself (lobbies that come close together arrive as one).
    auto seen = host.ReadUntil(MsgType::Lobby);
    while (seen && seen->Lobby.Players.size() < 3) seen = host.ReadUntil(MsgType::Lobby);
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
    // A fiftieth of the time: the minute of the limit is 1.2 s. The host, who reads nothing meanwhile, is
    // dropped after the scaled idle timeout; its room, which nobody joined, must outlast the test.
    ServerProcess server({"--time-scale", "0.02", "--abandoned-room-seconds", "0"});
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
    // The server counts a connection just after it has answered the handshake: on a busy machine the
    // second could otherwise be counted first and the first refused.
    ASSERT_TRUE(WaitForMetric(server.AdminPort(), "tinderbrisk_connections", 1, 5s));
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

// The start and every state a client reads in one match, alone with bots, readying every tick its hero
// is alive. (Lobbies carry the room's code and a seat token of their own, and how many arrive depends on
// timing, so they are left out.)
std::vector<std::string> SoloMatchTexts(Client& c, unsigned short port) {
    std::vector<std::string> texts;
    if (!c.Connect(port) || !c.Send(Create("Solo"))) return texts;
    bool asked = false, started = false;
    for (int i = 0; i < 2000; ++i) {
        auto text = c.ReadText();
        if (!text) break;
        auto msg = Tinderbrisk::Sim::Net::Parse(*text);
        if (!msg) break;
        if (msg->T == MsgType::Lobby) {
            if (!asked) {
                asked = true;
                c.Send(Settings(3, 0));
                c.Send(Plain(MsgType::Start));
            }
            if (started && !msg->Lobby.Playing) break;
            continue;
        }
        if (msg->T == MsgType::Start) started = true;
        if (msg->T == MsgType::Start || msg->T == MsgType::State) texts.push_back(*text);
        if (msg->T == MsgType::State && !msg->State.Over && msg->State.Me.Alive) c.Send(Ready(msg->State.Tick));
    }
    return texts;
}

TEST(ServerLoopback, ACompressingClientAndAPlainOneReadTheSameTexts) {
    // One seed for every match: two rooms played alike send alike.
    ServerProcess server({"--plan-scale", "0.01", "--match-seed", "7"});
    Client deflating, plain;
    deflating.Deflate = true;
    const auto compressed = SoloMatchTexts(deflating, server.Port());
    const auto uncompressed = SoloMatchTexts(plain, server.Port());
    EXPECT_TRUE(deflating.Deflating);
    EXPECT_FALSE(plain.Deflating);
    size_t states = 0;
    for (const auto& t : compressed) states += t.starts_with("{\"t\":\"state\"") ? 1 : 0;
    EXPECT_GT(states, 10u);
    ASSERT_EQ(compressed.size(), uncompressed.size());
    // Each match's record has an id of its own, drawn at random: the texts are alike but for it.
    auto sameButReplay = [](std::string text) {
        const std::string key = "\"replay\":\"";
        if (const size_t at = text.find(key); at != std::string::npos) text.replace(at + key.size(), 32, "ID");
        return text;
    };
    for (size_t i = 0; i < compressed.size(); ++i)
        ASSERT_EQ(sameButReplay(compressed[i]), sameButReplay(uncompressed[i])) << "message " << i;
    EXPECT_NE(compressed.back().find("\"replay\":\""), std::string::npos);
    // The whole match: a start first, the last state over.
    EXPECT_TRUE(compressed.front().starts_with("{\"t\":\"start\""));
    EXPECT_NE(compressed.back().find("\"over\":true"), std::string::npos);
}

TEST(ServerLoopback, WithCompressionOffEvenAnOfferGetsPlainFrames) {
    ServerProcess server({"--deflate-window-bits", "0"});
    Client c;
    c.Deflate = true;
    EXPECT_FALSE(CreateRoom(c, server.Port()).empty());
    EXPECT_FALSE(c.Deflating);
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

// A ping is answered by a pong at once: before any room, in a lobby and during a match, with the
// room's own messages around it; and the server never sends a pong nobody asked for.
TEST(ServerLoopback, EveryPingIsAnsweredByAPongAndNothingElseIs) {
    ServerProcess server({"--plan-scale", "0.05"});
    Client host, guest;
    ASSERT_TRUE(host.Connect(server.Port()));
    ASSERT_TRUE(host.Send(Plain(MsgType::Ping)));
    const auto first = host.ReadText();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, R"({"t":"pong"})");
    ASSERT_TRUE(host.Send(Create("Alice")));
    auto lobby = host.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    ASSERT_TRUE(guest.Connect(server.Port()));
    ASSERT_TRUE(guest.Send(Join(lobby->Lobby.Code, "Bob")));
    ASSERT_TRUE(guest.ReadUntil(MsgType::Lobby));
    ASSERT_TRUE(host.Send(Plain(MsgType::Start)));
    ASSERT_TRUE(guest.ReadUntil(MsgType::State));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(guest.Send(Plain(MsgType::Ping)));
        EXPECT_TRUE(guest.ReadUntil(MsgType::Pong)) << "ping " << i;
    }
    // The host pinged once, before its room: nothing it reads from now on is a pong.
    for (int i = 0; i < 5; ++i) {
        const auto msg = host.Read(200ms);
        if (!msg) break;
        EXPECT_NE(msg->T, MsgType::Pong);
    }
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
    // The seat is let go once the closed session has ended and its room has heard of it: at the latest
    // when the closing handshake this reader never answers times out (10 s), a slow machine or not.
    EXPECT_TRUE(WaitUntil([&] { return Metric(server.Port(), "tinderbrisk_seats_connected") == 0; }, 15s));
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

// ---- a hostile internet ----

std::string RefusalSample(const std::string& cause) { return "tinderbrisk_refusals_total{cause=\"" + cause + "\"}"; }

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

const char* const WsUpgrade =
    "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";

TEST(ServerLoopback, OneAddressHoldsOnlyItsRoomsAndARoomLeftAloneCloses) {
    // Abandoned rooms close after 15 s x 0.05 = 0.75 s.
    ServerProcess server({"--max-rooms-per-address", "2", "--time-scale", "0.05"});
    auto first = std::make_unique<Client>();
    CreateRoom(*first, server.Port());
    Client second;
    CreateRoom(second, server.Port());
    Client third;
    ASSERT_TRUE(third.Connect(server.Port()));
    ASSERT_TRUE(third.Send(Create("Third")));
    auto error = third.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "Too many rooms open from your address. Close one and try again.");
    EXPECT_TRUE(third.WaitClosed(3s));
    EXPECT_EQ(third.CloseCode, websocket::close_code::try_again_later);
    EXPECT_EQ(Metric(server.AdminPort(), RefusalSample("address_rooms")), 1);

    // Another address has rooms of its own.
    Client neighbour;
    neighbour.From = "127.0.0.2";
    EXPECT_FALSE(CreateRoom(neighbour, server.Port()).empty());

    // A room whose creator went before anyone joined closes after the short grace, and frees its place.
    first->Drop();
    first.reset();
    EXPECT_TRUE(WaitUntil([&] { return Metric(server.AdminPort(), "tinderbrisk_rooms") == 2; }, 3s));
    EXPECT_NE(server.Log().find("room closed: its creator went before anyone joined"), std::string::npos);
    Client again;
    EXPECT_FALSE(CreateRoom(again, server.Port()).empty());
}

TEST(ServerLoopback, OneAddressCreatesOnlySoManyRoomsAMinute) {
    // The minute lasts 60 s x 0.02 = 1.2 s.
    ServerProcess server({"--max-creates-per-minute", "3", "--max-rooms-per-address", "0", "--time-scale", "0.02"});
    std::vector<std::unique_ptr<Client>> rooms;
    const auto start = Clock::now();
    for (int i = 0; i < 3; ++i) {
        rooms.push_back(std::make_unique<Client>());
        ASSERT_FALSE(CreateRoom(*rooms.back(), server.Port()).empty()) << i;
    }
    Client fourth;
    ASSERT_TRUE(fourth.Connect(server.Port()));
    ASSERT_TRUE(fourth.Send(Create("Fourth")));
    auto error = fourth.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "Too many new rooms from your address. Wait a minute and try again.");
    EXPECT_TRUE(fourth.WaitClosed(3s));
    EXPECT_EQ(fourth.CloseCode, websocket::close_code::try_again_later);
    EXPECT_LT(Clock::now() - start, 1200ms) << "the test was too slow to be inside the window";
    EXPECT_EQ(Metric(server.AdminPort(), RefusalSample("address_creates")), 1);
    // Once the first creates have aged out of the window the address may create again.
    std::this_thread::sleep_until(start + 1300ms);
    Client later;
    EXPECT_FALSE(CreateRoom(later, server.Port()).empty());
}

TEST(ServerLoopback, ConnectionsPerAddressCountHandshakesAndPastThemA503) {
    ServerProcess server({"--max-connections-per-address", "3"});
    Client a, b;
    ASSERT_TRUE(a.Connect(server.Port()));
    ASSERT_TRUE(b.Connect(server.Port()));
    asio::io_context ioc;
    HalfOpen trickle(ioc, "127.0.0.1", server.Port());
    ASSERT_TRUE(WaitForMetric(server.AdminPort(), "tinderbrisk_handshakes", 1, 2s));

    // The fourth from this address, a handshake being the third: a 503 with the reason, closed in order.
    const auto reply = RawExchange(server.Port(), "127.0.0.1", WsUpgrade);
    EXPECT_EQ(reply.Bytes.rfind("HTTP/1.1 503 ", 0), 0u) << reply.Bytes;
    EXPECT_NE(reply.Bytes.find("Too many connections from your address."), std::string::npos) << reply.Bytes;
    EXPECT_EQ(reply.End, asio::error::eof) << reply.End.message();
    EXPECT_EQ(HttpGet(server.Port(), "/healthz").Status, 503) << "the game port answers within the budget";

    // Another address is served meanwhile, and monitoring on the admin port too.
    Client other;
    other.From = "127.0.0.2";
    EXPECT_FALSE(CreateRoom(other, server.Port()).empty());
    EXPECT_EQ(HttpGet(server.AdminPort(), "/healthz").Body, "ok");
    EXPECT_GE(Metric(server.AdminPort(), RefusalSample("address_connections")), 2);

    // A connection that ends gives its place back.
    a.Drop();
    EXPECT_TRUE(WaitUntil(
        [&] {
            Client c;
            return c.Connect(server.Port());
        },
        3s));
}

TEST(ServerLoopback, TheHandshakeBudgetRefusesABurstAndTheOldestTrickleGivesWay) {
    // A handshake older than 2 s x 0.5 = 1 s gives way once the budget of two is spent.
    ServerProcess server({"--max-handshakes", "2", "--max-connections-per-address", "0", "--time-scale", "0.5"});
    asio::io_context ioc;
    HalfOpen first(ioc, "127.0.0.1", server.Port());
    // Connections are admitted on any of the server's threads: the first must be counted before the
    // second comes for it to be the older one.
    ASSERT_TRUE(WaitForMetric(server.AdminPort(), "tinderbrisk_handshakes", 1, 5s));
    HalfOpen second(ioc, "127.0.0.1", server.Port());
    ASSERT_TRUE(WaitForMetric(server.AdminPort(), "tinderbrisk_handshakes", 2, 5s));
    const auto health = HttpGet(server.AdminPort(), "/healthz");
    EXPECT_EQ(health.Status, 503);
    EXPECT_EQ(health.Body, "not ready: at the limit of handshakes");

    // Both handshakes are young: a third is refused, with a 503 and an orderly close.
    const auto reply = RawExchange(server.Port(), "127.0.0.2", WsUpgrade);
    EXPECT_EQ(reply.Bytes.rfind("HTTP/1.1 503 ", 0), 0u) << reply.Bytes;
    EXPECT_NE(reply.Bytes.find("The server is busy."), std::string::npos) << reply.Bytes;
    EXPECT_EQ(reply.End, asio::error::eof) << reply.End.message();
    EXPECT_EQ(Metric(server.AdminPort(), RefusalSample("handshakes")), 1);

    // Once they have dragged on, a real player gets in and the oldest trickle is closed for it.
    std::this_thread::sleep_for(1100ms);
    Client player;
    player.From = "127.0.0.3";
    EXPECT_FALSE(CreateRoom(player, server.Port()).empty());
    EXPECT_TRUE(first.ClosedByServer(2s));
    EXPECT_FALSE(second.ClosedByServer(100ms));
    EXPECT_EQ(Metric(server.AdminPort(), RefusalSample("slow_handshake")), 1);
}

TEST(ServerLoopback, TheAdminPortAnswersOutsideTheBudgetsAndHealthzSaysWhenFull) {
    ServerProcess server({"--max-connections", "2", "--max-connections-per-address", "2"});
    EXPECT_NE(server.AdminPort(), server.Port());
    EXPECT_EQ(HttpGet(server.AdminPort(), "/healthz").Body, "ok");
    Client a, b;
    ASSERT_TRUE(a.Connect(server.Port()));
    ASSERT_TRUE(b.Connect(server.Port()));
    ASSERT_TRUE(WaitForMetric(server.AdminPort(), "tinderbrisk_connections", 2, 2s));

    auto health = HttpGet(server.AdminPort(), "/healthz");
    EXPECT_EQ(health.Status, 503);
    EXPECT_EQ(health.Body, "not ready: at the limit of connections");
    // The game port says the same to another address, and refuses this one, which has used its budget.
    health = HttpGet(server.Port(), "/healthz", "127.0.0.2");
    EXPECT_EQ(health.Status, 503);
    EXPECT_EQ(health.Body, "not ready: at the limit of connections");
    health = HttpGet(server.Port(), "/healthz");
    EXPECT_EQ(health.Status, 503);
    EXPECT_NE(health.Body.find("Too many connections from your address."), std::string::npos);
    const auto metrics = HttpGet(server.AdminPort(), "/metrics");
    EXPECT_EQ(metrics.Status, 200);
    EXPECT_GE(Metric(metrics.Body, RefusalSample("address_connections")), 1);
    for (const char* cause : {"server_full", "stopping", "handshakes", "slow_handshake", "descriptors", "rooms_full",
                              "address_rooms", "address_creates", "admin_busy"})
        EXPECT_GE(Metric(metrics.Body, RefusalSample(cause)), 0) << cause;

    // The admin port speaks no WebSocket and serves nothing else.
    EXPECT_EQ(HttpGet(server.AdminPort(), "/").Status, 404);
    Client admin;
    EXPECT_FALSE(admin.Connect(server.AdminPort()));

    a.Drop();
    EXPECT_TRUE(WaitUntil([&] { return HttpGet(server.AdminPort(), "/healthz").Status == 200; }, 3s));
}

TEST(ServerLoopback, BehindAProxyTheLastAddressOfEveryForwardedLineCounts) {
    ServerProcess server({"--trusted-proxy", "127.0.0.1", "--max-connections-per-address", "3"});
    Client host;
    const std::string code = CreateRoom(host, server.Port());
    // Each guess forges other first lines; the proxy's own line, appended last, names the same client.
    for (int i = 0; i < 10; ++i) {
        Client guesser;
        guesser.ForwardedFor = "198.51.100." + std::to_string(i) + ", 192.0.2." + std::to_string(i);
        guesser.MoreForwardedFor = {"203.0.113.5"};
        ASSERT_TRUE(guesser.Connect(server.Port())) << i;
        ASSERT_TRUE(guesser.Send(Join("WWWW", "Eve")));
        auto error = guesser.ReadUntil(MsgType::Error);
        ASSERT_TRUE(error) << i;
        EXPECT_EQ(error->Error, "No room with code WWWW.");
    }
    Client guesser;
    guesser.ForwardedFor = "198.51.100.99";
    guesser.MoreForwardedFor = {"203.0.113.5"};
    ASSERT_TRUE(guesser.Connect(server.Port()));
    ASSERT_TRUE(guesser.Send(Join(code, "Eve")));
    auto error = guesser.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "Too many attempts. Wait a minute and try again.");

    // The connection budget counts the forwarded address too: three from it, then no more.
    std::vector<std::unique_ptr<Client>> held;
    ASSERT_TRUE(WaitUntil([&] { return Metric(server.AdminPort(), "tinderbrisk_connections") <= 2; }, 3s));
    for (int i = 0; i < 2; ++i) {
        held.push_back(std::make_unique<Client>());
        held.back()->ForwardedFor = "203.0.113.5";
        ASSERT_TRUE(held.back()->Connect(server.Port())) << i;
    }
    Client over;
    over.ForwardedFor = "198.51.100.1, 203.0.113.5";
    EXPECT_FALSE(over.Connect(server.Port()));
    Client elsewhere;
    elsewhere.ForwardedFor = "203.0.113.6";
    EXPECT_TRUE(elsewhere.Connect(server.Port()));
    EXPECT_EQ(Metric(server.AdminPort(), RefusalSample("address_connections")), 1);
}

TEST(ServerLoopback, ConnectionsAreCappedBelowTheDescriptorLimit) {
    // 200 descriptors: 112 kept apart, a quarter of the other 88 for handshakes, 66 connections.
    ServerProcess server({"--max-connections-per-address", "0"}, "-n 200");
    EXPECT_NE(server.Log().find("descriptor limit 200: at most 66 connections and 22 handshakes at once; "
                                "--max-connections 20000 lowered to 66 --max-handshakes 1024 lowered to 22"),
              std::string::npos)
        << server.Log();
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < 66; ++i) {
        clients.push_back(std::make_unique<Client>());
        ASSERT_TRUE(clients.back()->Connect(server.Port())) << i;
    }
    // Counted just after the handshake is answered: wait, or on a busy machine the one over the limit
    // could be counted before the last of these.
    ASSERT_TRUE(WaitForMetric(server.AdminPort(), "tinderbrisk_connections", 66, 5s));
    Client over;
    ASSERT_TRUE(over.Connect(server.Port()));
    auto error = over.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "The server is full. Try again later.");
    EXPECT_TRUE(over.WaitClosed(3s));
    EXPECT_EQ(over.CloseCode, websocket::close_code::try_again_later);
    EXPECT_EQ(HttpGet(server.AdminPort(), "/healthz").Body, "not ready: at the limit of connections");
    EXPECT_EQ(Metric(server.AdminPort(), RefusalSample("server_full")), 1);

    // A soft limit below the hard one is raised at start.
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max > 256) {
        ServerProcess raised({}, "-S -n 256");
        EXPECT_NE(raised.Log().find("descriptor limit " + std::to_string(limit.rlim_max) + " (raised from 256)"),
                  std::string::npos)
            << raised.Log();
    }
}

TEST(ServerLoopback, OutOfDescriptorsTheAcceptLoopBacksOffAndSaysSoOnce) {
    // Without a handshake budget nothing stops trickling handshakes from taking every descriptor.
    ServerProcess server({"--max-connections-per-address", "0", "--max-handshakes", "0"}, "-n 200");
    asio::io_context ioc;
    std::vector<std::unique_ptr<HalfOpen>> trickles;
    for (int i = 0; i < 200; ++i) trickles.push_back(std::make_unique<HalfOpen>(ioc, "127.0.0.1", server.Port()));
    ASSERT_TRUE(WaitUntil([&] { return server.Log().find("accept failed") != std::string::npos; }, 3s));
    std::this_thread::sleep_for(1s); // ten retries
    EXPECT_EQ(Count(server.Log(), "accept failed"), 1u) << server.Log();
    trickles.clear();
    // Descriptors back: the loop accepts again, and the failures were counted.
    Client player;
    EXPECT_TRUE(WaitUntil([&] { return player.Connect(server.Port()); }, 5s));
    EXPECT_FALSE(CreateRoom(player, server.Port()).empty());
    EXPECT_GE(Metric(server.AdminPort(), RefusalSample("descriptors")), 1);
}

TEST(ServerLoopback, AClientFallingBehindIsClosedWithAReason) {
    // Ticks every few milliseconds; ten seconds behind become one at this time scale.
    ServerProcess server({"--plan-scale", "0.0001", "--time-scale", "0.1"});
    Client slow;
    ASSERT_TRUE(slow.Connect(server.Port(), "/ws", 4096));
    ASSERT_TRUE(slow.Send(Create("Slow")));
    ASSERT_TRUE(slow.Send(Settings(7, 2)));
    const std::string sample = "tinderbrisk_connections_closed_total{reason=\"slow_reader\"}";
    const auto start = Clock::now();
    while (Metric(server.AdminPort(), sample) < 1 && Clock::now() - start < 20s) {
        if (!slow.Send(Plain(MsgType::Start))) break;
        std::this_thread::sleep_for(25ms);
    }
    ASSERT_EQ(Metric(server.AdminPort(), sample), 1);
    EXPECT_NE(server.Log().find("bytes of states unsent for 1 s"), std::string::npos) << server.Log();
    // Reading again, the client finds the close after what was already on its way.
    EXPECT_TRUE(slow.WaitClosed(10s));
    EXPECT_EQ(slow.CloseCode, websocket::close_code::try_again_later) << slow.CloseError.message();
    EXPECT_EQ(slow.CloseReason, "Too far behind: this connection could not keep up with the game.");
}

TEST(ServerLoopback, AStopFreesEverySessionAndRoom) {
    ServerProcess server({"--plan-scale", "0.05", "--drain-seconds", "0"});
    Client host, guest, quiet;
    const std::string code = CreateRoom(host, server.Port());
    ASSERT_TRUE(guest.Connect(server.Port()));
    ASSERT_TRUE(guest.Send(Join(code, "Guest")));
    ASSERT_TRUE(guest.ReadUntil(MsgType::Lobby));
    ASSERT_TRUE(host.Send(Plain(MsgType::Start)));
    ASSERT_TRUE(host.ReadUntil(MsgType::State));
    // A second room, whose only player stops reading.
    ASSERT_TRUE(quiet.Connect(server.Port(), "/ws", 4096));
    ASSERT_TRUE(quiet.Send(Create("Quiet")));
    ASSERT_TRUE(WaitForMetric(server.AdminPort(), "tinderbrisk_rooms", 2, 2s));
    std::chrono::milliseconds took{};
    EXPECT_EQ(server.Signal(SIGTERM, 3s, &took), 0);
    EXPECT_LT(took, 2s);
    EXPECT_NE(server.Log().find("stopped: every session and room freed"), std::string::npos) << server.Log();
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

TEST(ServerLoopback, EveryHelloIsAnsweredAlsoRightAfterLeave) {
    ServerProcess server;
    Client other;
    const std::string otherCode = CreateRoom(other, server.Port(), "Other");
    Client c;
    std::string code = CreateRoom(c, server.Port(), "Ann");
    // A hello while seated is answered, and changes nothing.
    ASSERT_TRUE(c.Send(Join(otherCode, "Ann")));
    auto refused = c.ReadUntil(MsgType::Error, 1s);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->Error, "You are already in a room. Leave it first.");
    for (int round = 0; round < 20; ++round) {
        // Both in one write, so the server has the hello in hand the moment it is done with the leave.
        const bool join = round % 5 == 2;
        const NetMsg hello = join ? Join(otherCode, "Ann") : Create("Ann");
        ASSERT_TRUE(c.SendRaw(MaskedTextFrame(Tinderbrisk::Sim::Net::Serialize(Plain(MsgType::Leave))) +
                              MaskedTextFrame(Tinderbrisk::Sim::Net::Serialize(hello))));
        auto lobby = c.ReadUntil(MsgType::Lobby, 2s);
        ASSERT_TRUE(lobby) << "round " << round;
        EXPECT_EQ(lobby->Lobby.Code, join ? otherCode : lobby->Lobby.Code);
        EXPECT_NE(lobby->Lobby.Code, code) << "round " << round;
        EXPECT_EQ(lobby->Lobby.Players[static_cast<size_t>(lobby->Lobby.You)].Name, "Ann");
        code = lobby->Lobby.Code;
    }
    // Every room left behind closed: the other room and the last one are all that is left.
    EXPECT_TRUE(WaitForMetric(server.Port(), "tinderbrisk_rooms_created_total", 18, 1s));
    const auto until = Clock::now() + 2s;
    while (Metric(server.Port(), "tinderbrisk_rooms") != 2 && Clock::now() < until) std::this_thread::sleep_for(20ms);
    EXPECT_EQ(Metric(server.Port(), "tinderbrisk_rooms"), 2);
}

TEST(ServerLoopback, ASettingsMessageWithABadBotLevelIsDroppedAndCountedAndAGoodOneReachesTheLobby) {
    ServerProcess server;
    Client c;
    ASSERT_TRUE(c.Connect(server.Port()));
    ASSERT_TRUE(c.Send(Create("Ann")));
    ASSERT_TRUE(c.ReadUntil(MsgType::Lobby));
    for (const char* level : {R"("expert")", R"("Hard")", R"("")", R"(2)", R"(null)"})
        ASSERT_TRUE(c.Send(std::string(R"({"t":"settings","settings":{"bots":6,"clock":2,"level":)") + level + "}}"));
    EXPECT_FALSE(c.Read(300ms)) << "none of them may change the room";
    EXPECT_TRUE(WaitForMetric(server.Port(), "tinderbrisk_messages_dropped_total{reason=\"unreadable\"}", 5, 1s));
    ASSERT_TRUE(c.Send(R"({"t":"settings","settings":{"bots":6,"clock":2,"level":"hard"}})"));
    auto lobby = c.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->Lobby.Settings, (Tinderbrisk::Sim::Net::SettingsDto{6, 2, "hard"}));
    ASSERT_TRUE(c.Send(R"({"t":"settings","settings":{"bots":6,"clock":2,"level":"normal"}})"));
    lobby = c.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->Lobby.Settings, (Tinderbrisk::Sim::Net::SettingsDto{6, 2, ""})) << "Normal goes out as no level";
}

TEST(ServerLoopback, ATextWithAnythingAfterTheJsonValueIsDroppedAndCounted) {
    ServerProcess server;
    Client c;
    ASSERT_TRUE(c.Connect(server.Port()));
    using namespace std::string_literals;
    for (const std::string& text : {"{\"t\":\"create\",\"name\":\"Eve\"}\0junk"s, "{\"t\":\"create\"}\0"s,
                                    "{\"t\":\"create\"} {\"t\":\"create\"}"s, "{\"t\":\"create\"}x"s})
        ASSERT_TRUE(c.Send(text));
    EXPECT_FALSE(c.Read(300ms)) << "none of them may create a room";
    EXPECT_TRUE(WaitForMetric(server.Port(), "tinderbrisk_messages_dropped_total{reason=\"unreadable\"}", 4, 1s));
    EXPECT_EQ(Metric(server.Port(), "tinderbrisk_rooms_created_total"), 0);
    ASSERT_TRUE(c.Send(Create("Still here")));
    auto lobby = c.ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    EXPECT_EQ(lobby->Lobby.Players[0].Name, "Still here");
}

TEST(ServerLoopback, AWaypointOffTheMapIsNotKept) {
    ServerProcess server;
    Client host;
    CreateRoom(host, server.Port());
    ASSERT_TRUE(host.Send(Settings(1, 2)));
    ASSERT_TRUE(host.Send(Plain(MsgType::Start)));
    auto start = host.ReadUntil(MsgType::Start);
    auto state = host.ReadUntil(MsgType::State);
    ASSERT_TRUE(start && state);
    const int w = start->Start.Width, h = start->Start.Height;
    const int farX = state->State.Me.X < w / 2 ? w - 1 : 0;
    const int farY = state->State.Me.Y < h / 2 ? h - 1 : 0;
    struct Case {
        int X, Y;
        bool Kept;
    };
    for (const Case& c : {Case{w, 3, false}, Case{farX, farY, true}, Case{3, -5, false}, Case{farX, h + 100, false}}) {
        NetMsg cmd = Ready(state->State.Tick);
        cmd.Cmd.SetWaypoint = true;
        cmd.Cmd.Wx = c.X;
        cmd.Cmd.Wy = c.Y;
        ASSERT_TRUE(host.Send(cmd));
        state = host.ReadUntil(MsgType::State);
        ASSERT_TRUE(state);
        ASSERT_FALSE(state->State.Over);
        EXPECT_EQ(state->State.Me.Wx, c.Kept ? c.X : -1) << c.X << "," << c.Y;
        EXPECT_EQ(state->State.Me.Wy, c.Kept ? c.Y : -1) << c.X << "," << c.Y;
    }
}

TEST(ServerLoopback, ASeatTokenGetsTheSeatBackAndTheNameAloneNoLonger) {
    ServerProcess server({"--plan-scale", "0.05"});
    Client host;
    const std::string code = CreateRoom(host, server.Port());
    auto ann = std::make_unique<Client>();
    ASSERT_TRUE(ann->Connect(server.Port()));
    ASSERT_TRUE(ann->Send(Join(code, "Ann")));
    auto lobby = ann->ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    const std::string token = lobby->Lobby.Token;
    ASSERT_EQ(token.size(), 32u);
    ASSERT_TRUE(host.Send(Plain(MsgType::Start)));
    auto start = ann->ReadUntil(MsgType::Start);
    ASSERT_TRUE(start);
    const int hero = start->Start.HeroId;

    auto rejoin = [&](const std::string& name, const std::string& withToken) {
        auto c = std::make_unique<Client>();
        EXPECT_TRUE(c->Connect(server.Port()));
        NetMsg join = Join(code, name);
        join.Token = withToken;
        EXPECT_TRUE(c->Send(join));
        return c;
    };
    for (int drop = 0; drop < 2; ++drop) {
        ann->Drop();
        ann = rejoin("Ann", token);
        auto first = ann->Read();
        auto second = ann->Read();
        auto third = ann->Read();
        ASSERT_TRUE(first && second && third);
        ASSERT_EQ(first->T, MsgType::Lobby);
        EXPECT_EQ(first->Lobby.You, 1);
        EXPECT_EQ(first->Lobby.Token, "") << "handed out once only";
        ASSERT_EQ(second->T, MsgType::Start);
        EXPECT_EQ(second->Start.HeroId, hero);
        ASSERT_EQ(third->T, MsgType::State);
        EXPECT_EQ(third->State.Me.Name, "Ann");
        // She has shown her token: her dropped seat no longer goes to whoever types her name.
        ann->Drop();
        ASSERT_TRUE(WaitForSeat(host, 1, false));
        auto stranger = rejoin("Ann", "");
        auto error = stranger->ReadUntil(MsgType::Error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Error, "That seat is taken.");
        EXPECT_FALSE(stranger->ReadUntil(MsgType::State, 200ms));
        ann = rejoin("Ann", token);
        ASSERT_TRUE(ann->ReadUntil(MsgType::State));
    }
    // The token never shows in the log.
    EXPECT_EQ(server.Log().find(token), std::string::npos);
    EXPECT_NE(server.Log().find("without the seat's token"), std::string::npos);
}

TEST(ServerLoopback, KitFlippingGuestsSendTheHostALobbyAtMostEveryHundredMilliseconds) {
    ServerProcess server;
    Client host;
    const std::string code = CreateRoom(host, server.Port());
    std::vector<std::unique_ptr<Client>> guests;
    for (int i = 0; i < 3; ++i) {
        guests.push_back(std::make_unique<Client>());
        ASSERT_TRUE(guests.back()->Connect(server.Port()));
        ASSERT_TRUE(guests.back()->Send(Join(code, "G" + std::to_string(i))));
        ASSERT_TRUE(guests.back()->ReadUntil(MsgType::Lobby));
    }
    // Whatever the joins sent goes first.
    while (host.Read(300ms)) {}
    const auto begin = Clock::now();
    int lastKit = 0;
    for (int round = 0; round < 40; ++round) {
        lastKit = (round + 1) % 3;
        NetMsg kit = Plain(MsgType::Kit);
        kit.Kit = lastKit;
        for (auto& g : guests) ASSERT_TRUE(g->Send(kit));
        std::this_thread::sleep_for(10ms);
    }
    const auto flipping = Clock::now() - begin;
    int lobbies = 0;
    std::optional<NetMsg> last;
    while (auto msg = host.Read(400ms)) {
        if (msg->T != MsgType::Lobby) continue;
        ++lobbies;
        last = msg;
    }
    // 120 changes; one lobby at once, then at most one per 100 ms while they go on, and the last one.
    const auto allowed = std::chrono::duration_cast<std::chrono::milliseconds>(flipping).count() / 100 + 2;
    EXPECT_LE(lobbies, allowed);
    EXPECT_GE(lobbies, 2);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->Lobby.Players.size(), 4u);
    for (size_t i = 1; i < 4; ++i) EXPECT_EQ(last->Lobby.Players[i].Kit, lastKit) << i;
}

TEST(ServerLoopback, ATokenShownOnItsOwnConnectionGuardsTheSeatFromTheFirstDrop) {
    ServerProcess server;
    Client host;
    const std::string code = CreateRoom(host, server.Port());
    auto ann = std::make_unique<Client>();
    ASSERT_TRUE(ann->Connect(server.Port()));
    ASSERT_TRUE(ann->Send(Join(code, "Ann")));
    auto lobby = ann->ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(lobby);
    NetMsg show = Join(code, "Ann");
    show.Token = lobby->Lobby.Token;
    ASSERT_TRUE(ann->Send(show));
    auto answer = ann->ReadUntil(MsgType::Lobby);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->Lobby.You, 1);
    EXPECT_EQ(answer->Lobby.Players.size(), 2u);
    // A join of another room, or of this one without the token, is only answered.
    NetMsg plain = Join(code, "Ann");
    ASSERT_TRUE(ann->Send(plain));
    auto error = ann->ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "You are already in a room. Leave it first.");

    ann->Drop();
    ASSERT_TRUE(WaitForSeat(host, 1, false));
    Client stranger;
    ASSERT_TRUE(stranger.Connect(server.Port()));
    ASSERT_TRUE(stranger.Send(Join(code, "Ann")));
    error = stranger.ReadUntil(MsgType::Error);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->Error, "That seat is taken.");
}

// ---- rooms that outlive the process ----

// A folder of the test's own for a data file, removed at the end.
struct DataFolder {
    DataFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-data-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        Path = pattern;
    }
    ~DataFolder() { std::filesystem::remove_all(Path); }
    std::string Path;
};

struct Player {
    Player(std::string name, int kit) : Name(std::move(name)), Kit(kit) {}
    std::string Name;
    int Kit = 0;
    std::string Token;
    std::unique_ptr<Client> C;
    std::optional<NetMsg> State; // the last state read
};

// The orders a seat gives on a tick, the same in every run: a waypoint now and then, always ready.
NetMsg Orders(int tick, size_t seat) {
    NetMsg m = Ready(tick);
    if (tick % 4 == static_cast<int>(seat)) {
        m.Cmd.SetWaypoint = true;
        m.Cmd.Wx = 6 + (tick * 7 + static_cast<int>(seat) * 13) % 36;
        m.Cmd.Wy = 6 + (tick * 5 + static_cast<int>(seat) * 11) % 36;
    }
    return m;
}

// Seats the players in a new room (the first creates it); returns its code.
std::string SeatPlayers(std::vector<Player>& players, unsigned short port) {
    std::string code;
    for (Player& p : players) {
        p.C = std::make_unique<Client>();
        EXPECT_TRUE(p.C->Connect(port));
        EXPECT_TRUE(p.C->Send(code.empty() ? Create(p.Name, p.Kit) : Join(code, p.Name, p.Kit)));
        auto lobby = p.C->ReadUntil(MsgType::Lobby);
        if (!lobby) return {};
        code = lobby->Lobby.Code;
        p.Token = lobby->Lobby.Token;
    }
    return code;
}

// Two players and two bots, started: every player has read its start and first state.
std::string StartTwoPlayerMatch(std::vector<Player>& players, unsigned short port) {
    players.clear();
    players.emplace_back("Ann", 1);
    players.emplace_back("Bob", 2);
    const std::string code = SeatPlayers(players, port);
    EXPECT_TRUE(players[0].C->Send(Settings(2, 0)));
    EXPECT_TRUE(players[0].C->Send(Plain(MsgType::Start)));
    for (Player& p : players) {
        EXPECT_TRUE(p.C->ReadUntil(MsgType::Start));
        p.State = p.C->ReadUntil(MsgType::State);
        EXPECT_TRUE(p.State);
    }
    return code;
}

// Plays on from every player's last state, in step, until the tick or the end of the match.
::testing::AssertionResult PlayOn(std::vector<Player>& players, int until) {
    for (int guard = 0; guard < 1000; ++guard) {
        const auto& s = players[0].State->State;
        if (s.Over || s.Tick >= until) return ::testing::AssertionSuccess();
        const int tick = s.Tick;
        for (size_t i = 0; i < players.size(); ++i)
            if (players[i].State->State.Me.Alive && !players[i].C->Send(Orders(tick, i)))
                return ::testing::AssertionFailure() << players[i].Name << " could not send at tick " << tick;
        for (Player& p : players) {
            p.State = p.C->ReadUntil(MsgType::State);
            if (!p.State || p.State->State.Tick != tick + 1)
                return ::testing::AssertionFailure() << p.Name << " got no state of tick " << tick + 1;
        }
    }
    return ::testing::AssertionFailure() << "the match did not end";
}

// A player back on a new connection with its seat's token: the lobby it gets.
std::optional<NetMsg> Rejoin(Player& p, const std::string& code, unsigned short port) {
    p.C = std::make_unique<Client>();
    if (!p.C->Connect(port)) return std::nullopt;
    NetMsg join = Join(code, p.Name, p.Kit);
    join.Token = p.Token;
    if (!p.C->Send(join)) return std::nullopt;
    return p.C->ReadUntil(MsgType::Lobby);
}

// Reads lobbies until one passes the check.
std::optional<NetMsg> LobbyWhere(Client& c, const std::function<bool(const Tinderbrisk::Sim::Net::LobbyDto&)>& ok) {
    const auto until = Clock::now() + ReadTimeout;
    while (Clock::now() < until) {
        auto lobby =
            c.ReadUntil(MsgType::Lobby, std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()));
        if (!lobby || ok(lobby->Lobby)) return lobby;
    }
    return std::nullopt;
}

std::string ReplayOf(unsigned short port, const std::string& id) {
    const HttpReply reply = HttpGet(port, "/replays/" + id);
    EXPECT_EQ(reply.Status, 200) << id;
    return reply.Body;
}

TEST(ServerLoopback, RoomsAndMatchesSurviveAKillAndAStop) {
    DataFolder data;
    const std::string db = data.Path + "/rooms.db";
    // SIGTERM stops at once here (no drain): the match is restored where it was.
    const std::vector<std::string> common = {"--data",       db,  "--plan-scale",    "0.1",
                                             "--match-seed", "7", "--drain-seconds", "0"};
    auto onPort = [&](unsigned short port) {
        std::vector<std::string> args = common;
        args.insert(args.end(), {"--listen", "127.0.0.1:" + std::to_string(port), "--admin-listen", "127.0.0.1:0"});
        return args;
    };
    std::vector<Player> match, lobby;
    lobby.emplace_back("Cy", 2);
    lobby.emplace_back("Di", 1);
    std::string matchCode, lobbyCode;
    unsigned short port = 0;
    {
        ServerProcess first(common);
        port = first.Port();
        matchCode = StartTwoPlayerMatch(match, port);
        ASSERT_TRUE(PlayOn(match, 6));
        lobbyCode = SeatPlayers(lobby, port);
        ASSERT_TRUE(lobby[0].C->Send(Settings(5, 2)));
        ASSERT_TRUE(LobbyWhere(*lobby[1].C, [](const auto& l) { return l.Settings.Bots == 5; }));
        // The plug pulled in the middle of tick 6's plan, and in the lobby.
        EXPECT_EQ(first.Signal(SIGKILL, 3s), 128 + SIGKILL);
    }
    // Each player is back in its seat; the lobby is as it was; the match waits at the tick it reached.
    auto checkBack = [&](int tick) {
        for (Player& p : lobby) ASSERT_TRUE(Rejoin(p, lobbyCode, port)) << p.Name;
        const auto l =
            LobbyWhere(*lobby[0].C, [](const auto& l) { return l.Players.size() == 2 && l.Players[1].Connected; });
        ASSERT_TRUE(l);
        EXPECT_EQ(l->Lobby.Code, lobbyCode);
        EXPECT_EQ(l->Lobby.You, 0);
        EXPECT_EQ(l->Lobby.Settings, (Tinderbrisk::Sim::Net::SettingsDto{5, 2}));
        EXPECT_FALSE(l->Lobby.Playing);
        EXPECT_EQ(l->Lobby.Players[0].Name, "Cy");
        EXPECT_EQ(l->Lobby.Players[0].Kit, 2);
        EXPECT_TRUE(l->Lobby.Players[0].Host);
        EXPECT_EQ(l->Lobby.Players[1].Kit, 1);
        for (size_t i = 0; i < match.size(); ++i) {
            const auto back = Rejoin(match[i], matchCode, port);
            ASSERT_TRUE(back) << match[i].Name;
            EXPECT_EQ(back->Lobby.You, static_cast<int>(i));
            EXPECT_TRUE(back->Lobby.Playing);
            ASSERT_TRUE(match[i].C->ReadUntil(MsgType::Start)) << match[i].Name;
            match[i].State = match[i].C->ReadUntil(MsgType::State);
            ASSERT_TRUE(match[i].State) << match[i].Name;
            EXPECT_EQ(match[i].State->State.Tick, tick) << match[i].Name;
        }
    };
    {
        ServerProcess second(onPort(port));
        ASSERT_EQ(second.Port(), port);
        checkBack(6);
        ASSERT_TRUE(PlayOn(match, 12));
        // A seat's name alone no longer gets it: its owner came back with the token.
        Client stranger;
        ASSERT_TRUE(stranger.Connect(port));
        lobby[1].C->Drop();
        ASSERT_TRUE(
            LobbyWhere(*lobby[0].C, [](const auto& l) { return l.Players.size() == 2 && !l.Players[1].Connected; }));
        ASSERT_TRUE(stranger.Send(Join(lobbyCode, "Di")));
        auto error = stranger.ReadUntil(MsgType::Error);
        ASSERT_TRUE(error);
        EXPECT_EQ(error->Error, "That seat is taken.");
        EXPECT_EQ(second.Signal(SIGTERM, 5s), 0);
    }
    ServerProcess third(onPort(port));
    checkBack(12);
    ASSERT_TRUE(PlayOn(match, 1 << 20));
    const auto& last = match[0].State->State;
    ASSERT_TRUE(last.Over);
    ASSERT_EQ(last.Replay.size(), 32u);
    EXPECT_EQ(match[1].State->State.Replay, last.Replay);
    const auto after = LobbyWhere(*match[1].C, [](const auto& l) { return !l.Playing; });
    ASSERT_TRUE(after);
    EXPECT_EQ(after->Lobby.Replay, last.Replay);

    // The record replays to the match the players saw.
    const std::string text = ReplayOf(port, last.Replay);
    const auto read = Tinderbrisk::Sim::ReadRecord(text);
    ASSERT_TRUE(read.Record) << read.Error;
    EXPECT_EQ(read.Record->Ticks(), last.Tick);
    Tinderbrisk::Sim::RecordReplay replay(*read.Record);
    EXPECT_TRUE(replay.PlayToEnd()) << replay.Error();
    EXPECT_EQ(replay.CheckResult(), "");
    ASSERT_TRUE(replay.GetWorld().Winner);
    EXPECT_EQ(replay.GetWorld().Winner->Name, last.Winner);
    const std::vector<std::string> unknown = {"0123456789abcdef0123456789abcdef", last.Replay.substr(1),
                                              last.Replay + "0", "%27%20OR%201=1--", "../rooms.db"};
    for (const std::string& bad : unknown) EXPECT_EQ(HttpGet(port, "/replays/" + bad).Status, 404) << bad;
    // How long the records are kept: the --replay-days figure, 7 unless told.
    const HttpReply days = HttpGet(port, "/replays/days");
    EXPECT_EQ(days.Status, 200);
    EXPECT_EQ(days.Body, "7\n");

    // A straight run of the same match (same seed, same orders) on a server that never stopped.
    ServerProcess straight({"--plan-scale", "0.1", "--match-seed", "7"});
    std::vector<Player> again;
    StartTwoPlayerMatch(again, straight.Port());
    ASSERT_TRUE(PlayOn(again, 1 << 20));
    ASSERT_TRUE(again[0].State->State.Over);
    EXPECT_EQ(ReplayOf(straight.Port(), again[0].State->State.Replay), text);
}

} // namespace
