#include "Players.h"

#include <deque>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "Net/Protocol.h"

namespace Tinderbrisk::LoadTest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;

struct Room;

// One player's connection. Everything of a room runs on one thread's io_context, so no locks.
struct Player : std::enable_shared_from_this<Player> {
    // The server allows 50 messages a second per connection; a player stays a little below that, so
    // a room that resolves ticks faster than that waits for its players rather than losing their ready.
    static constexpr auto MinGap = std::chrono::milliseconds(22);

    Player(asio::io_context& ioc, Room& room, int seat) : Ws(ioc), Pace(ioc), Owner(room), Seat(seat) {}

    void Connect(const tcp::endpoint& endpoint);
    void Send(const NetMsg& msg);
    // Sends now, or as soon as the pace allows; a newer paced message replaces one still waiting.
    void SendPaced(NetMsg msg);
    void Close();

    websocket::stream<beast::tcp_stream> Ws;
    asio::steady_timer Pace;
    std::chrono::steady_clock::time_point NextSend{};
    std::optional<NetMsg> Waiting;
    Room& Owner;
    int Seat;
    beast::flat_buffer Buffer;
    std::deque<std::string> Outbox;
    bool Writing = false;
    bool Open = false;
    bool Closing = false;

private:
    void Read();
    void WriteNext();
    void OnMessage(std::string_view text);
};

struct Room {
    Room(const PlayConfig& config, PlayCounters& counters, asio::io_context& ioc, tcp::endpoint endpoint, uint64_t seed)
        : Config(config), Counters(counters), Ioc(ioc), Endpoint(endpoint), Random(seed) {}

    void Begin() {
        auto host = std::make_shared<Player>(Ioc, *this, 0);
        Seats.push_back(host);
        host->Connect(Endpoint);
    }

    void Opened(Player& p) {
        Counters.Connected.fetch_add(1, std::memory_order_relaxed);
        NetMsg hello;
        hello.Name = "P" + std::to_string(p.Seat);
        hello.Kit = p.Seat % 3;
        if (p.Seat == 0) {
            hello.T = MsgType::Create;
        } else {
            hello.T = MsgType::Join;
            hello.Code = Code;
        }
        p.Send(hello);
    }

    void OnLobby(Player& p, const Sim::Net::LobbyDto& lobby) {
        if (p.Seat != 0) return;
        if (Code.empty()) {
            Code = lobby.Code;
            Counters.RoomsCreated.fetch_add(1, std::memory_order_relaxed);
            NetMsg settings;
            settings.T = MsgType::Settings;
            settings.Settings.Bots = Config.Bots;
            settings.Settings.Clock = Config.Clock;
            p.Send(settings);
            for (int s = 1; s < Config.Players; ++s) {
                auto guest = std::make_shared<Player>(Ioc, *this, s);
                Seats.push_back(guest);
                guest->Connect(Endpoint);
            }
        }
        if (lobby.Playing) {
            StartAsked = false;
            if (!EverPlayed) {
                EverPlayed = true;
                Counters.RoomsPlaying.fetch_add(1, std::memory_order_relaxed);
            }
            return;
        }
        int connected = 0;
        for (const auto& seat : lobby.Players) connected += seat.Connected;
        if (connected >= Config.Players && lobby.Settings.Bots == Config.Bots && !StartAsked && !Stopping) {
            StartAsked = true;
            NetMsg start;
            start.T = MsgType::Start;
            p.Send(start);
        }
    }

    void OnState(Player& p, const Sim::Net::StateDto& s, size_t bytes) {
        Counters.States.fetch_add(1, std::memory_order_relaxed);
        Counters.StateBytes.fetch_add(bytes, std::memory_order_relaxed);
        if (s.Over) {
            if (p.Seat == 0) Counters.MatchesEnded.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (!s.Me.Alive || Stopping) return;
        // A random command inside every enumeration, committed at once.
        NetMsg cmd;
        cmd.T = MsgType::Cmd;
        auto& c = cmd.Cmd;
        c.Tick = s.Tick;
        c.Ready = true;
        c.Kind = Pick(0, 4);
        c.Line = Pick(0, 6);
        c.Tier = Pick(1, 3);
        c.AArea = Pick(0, 1);
        c.AIndex = c.AArea == 0 ? Pick(0, 3) : Pick(0, 5);
        c.BArea = Pick(0, 1);
        c.BIndex = c.BArea == 0 ? Pick(0, 3) : Pick(0, 5);
        c.SetWaypoint = Pick(0, 3) == 0;
        if (c.SetWaypoint) {
            c.Wx = Pick(1, 46);
            c.Wy = Pick(1, 46);
        }
        c.Stance = Pick(-1, 3);
        p.SendPaced(std::move(cmd));
        Counters.Commands.fetch_add(1, std::memory_order_relaxed);
    }

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Random); }

    const PlayConfig& Config;
    PlayCounters& Counters;
    asio::io_context& Ioc;
    tcp::endpoint Endpoint;
    std::mt19937_64 Random;
    std::vector<std::shared_ptr<Player>> Seats;
    std::string Code;
    bool StartAsked = false;
    bool EverPlayed = false;
    bool Stopping = false;
};

void Player::Connect(const tcp::endpoint& endpoint) {
    beast::get_lowest_layer(Ws).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(Ws).async_connect(endpoint, [self = shared_from_this()](beast::error_code ec) {
        if (ec) {
            self->Owner.Counters.Errors.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(self->Ws).socket().set_option(tcp::no_delay(true), ignored);
        self->Ws.async_handshake(self->Owner.Endpoint.address().to_string(), "/ws", [self](beast::error_code ec2) {
            beast::get_lowest_layer(self->Ws).expires_never();
            if (ec2) {
                self->Owner.Counters.Errors.fetch_add(1, std::memory_order_relaxed);
                return;
            }
            self->Open = true;
            self->Owner.Opened(*self);
            self->Read();
        });
    });
}

void Player::Read() {
    Ws.async_read(Buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (ec) {
            self->Open = false;
            if (!self->Closing) self->Owner.Counters.Disconnects.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const auto data = self->Buffer.cdata();
        self->OnMessage(std::string_view(static_cast<const char*>(data.data()), data.size()));
        self->Buffer.consume(self->Buffer.size());
        self->Read();
    });
}

void Player::OnMessage(std::string_view text) {
    auto msg = Sim::Net::Parse(text);
    if (!msg) {
        Owner.Counters.Unreadable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (msg->T == MsgType::State) Owner.OnState(*this, msg->State, text.size());
    else if (msg->T == MsgType::Lobby) Owner.OnLobby(*this, msg->Lobby);
    else if (msg->T == MsgType::Error) Owner.Counters.Errors.fetch_add(1, std::memory_order_relaxed);
}

void Player::Send(const NetMsg& msg) {
    if (!Open || Closing) return;
    Outbox.push_back(Sim::Net::Serialize(msg));
    if (!Writing) WriteNext();
}

void Player::SendPaced(NetMsg msg) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= NextSend && !Waiting) {
        NextSend = now + MinGap;
        Send(msg);
        return;
    }
    const bool armed = Waiting.has_value();
    Waiting = std::move(msg);
    if (armed) return;
    Pace.expires_at(NextSend);
    Pace.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || !self->Waiting) return;
        self->NextSend = std::chrono::steady_clock::now() + MinGap;
        NetMsg m = std::move(*self->Waiting);
        self->Waiting.reset();
        self->Send(m);
    });
}

void Player::WriteNext() {
    Writing = true;
    Ws.text(true);
    Ws.async_write(asio::buffer(Outbox.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
        self->Writing = false;
        self->Outbox.pop_front();
        if (ec) return;
        if (self->Closing && self->Outbox.empty()) {
            self->Ws.async_close(websocket::close_code::normal, [self](beast::error_code) {});
            return;
        }
        if (!self->Outbox.empty()) self->WriteNext();
    });
}

void Player::Close() {
    if (!Open || Closing) return;
    Closing = true;
    Pace.cancel();
    if (!Writing) Ws.async_close(websocket::close_code::normal, [self = shared_from_this()](beast::error_code) {});
}

} // namespace

struct Players::Impl {
    PlayConfig Config;
    PlayCounters& Counters;
    std::vector<std::unique_ptr<asio::io_context>> Contexts;
    std::vector<std::unique_ptr<Room>> Rooms;
    std::vector<std::thread> Threads;
    std::vector<std::optional<asio::executor_work_guard<asio::io_context::executor_type>>> Guards;

    Impl(PlayConfig config, PlayCounters& counters) : Config(std::move(config)), Counters(counters) {}
};

Players::Players(PlayConfig config, PlayCounters& counters)
    : _impl(std::make_unique<Impl>(std::move(config), counters)) {}

Players::~Players() { Stop(); }

void Players::Start() {
    auto& d = *_impl;
    const tcp::endpoint endpoint(asio::ip::make_address(d.Config.Host), d.Config.Port);
    const int threads = std::max(1, d.Config.Threads);
    for (int t = 0; t < threads; ++t) {
        d.Contexts.push_back(std::make_unique<asio::io_context>(1));
        d.Guards.emplace_back(asio::make_work_guard(*d.Contexts.back()));
    }
    for (int r = 0; r < d.Config.Rooms; ++r) {
        auto& ioc = *d.Contexts[static_cast<size_t>(r % threads)];
        d.Rooms.push_back(std::make_unique<Room>(d.Config, d.Counters, ioc, endpoint, d.Config.Seed * 1000003 + r));
    }
    for (int t = 0; t < threads; ++t)
        d.Threads.emplace_back([ioc = d.Contexts[static_cast<size_t>(t)].get()] { ioc->run(); });
    for (auto& room : d.Rooms) {
        Room* r = room.get();
        asio::post(r->Ioc, [r] { r->Begin(); });
    }
}

void Players::Stop() {
    auto& d = *_impl;
    if (d.Threads.empty()) return;
    for (auto& room : d.Rooms) {
        Room* r = room.get();
        asio::post(r->Ioc, [r] {
            r->Stopping = true;
            for (auto& p : r->Seats) p->Close();
        });
    }
    for (auto& g : d.Guards) g.reset();
    // Give the closing handshakes a moment, then stop whatever is left.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (auto& ctx : d.Contexts) {
        while (!ctx->stopped() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ctx->stop();
    }
    for (auto& t : d.Threads) t.join();
    d.Threads.clear();
    // Seats refer to their rooms: drop them while the rooms still exist.
    for (auto& room : d.Rooms) room->Seats.clear();
    d.Rooms.clear();
    d.Contexts.clear();
}

std::optional<std::string> HttpGet(const std::string& host, uint16_t port, const std::string& target,
                                   std::chrono::milliseconds timeout) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    stream.expires_after(timeout);
    std::optional<std::string> body;
    beast::flat_buffer buffer;
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host);
    http::response<http::string_body> res;
    beast::error_code ec;
    stream.async_connect(tcp::endpoint(asio::ip::make_address(host), port), [&](beast::error_code e) {
        if (e) return;
        http::async_write(stream, req, [&](beast::error_code e2, size_t) {
            if (e2) return;
            http::async_read(stream, buffer, res, [&](beast::error_code e3, size_t) {
                if (!e3 && res.result() == http::status::ok) body = res.body();
            });
        });
    });
    ioc.run();
    return body;
}

} // namespace Tinderbrisk::LoadTest
