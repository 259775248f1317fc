#include "tools/tinderbrisk-loadtest/Players.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <deque>
#include <future>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "sim/Runtime/Net/Protocol.h"
#include "tools/tinderbrisk-loadtest/StateScan.h"
#include "tools/tinderbrisk-loadtest/TcpInfo.h"

namespace Tinderbrisk::LoadTest {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;

struct Room;

// One player's connection. Everything of a room runs on one thread's io_context, so no locks.
struct Player : std::enable_shared_from_this<Player> {
    // The server allows 50 messages a second per connection; a player stays a little below that, so
    // a room that resolves ticks faster than that waits for its players rather than losing their ready.
    static constexpr auto MinGap = std::chrono::milliseconds(22);

    Player(asio::io_context& ioc, Room& room, int seat) : Ws(ioc), Pace(ioc), Think(ioc), Owner(room), Seat(seat) {}
    // A rejoin: the seat's code, name and token go in its join.
    bool Rejoining = false;
    bool GotState = false; // a state came on this connection
    // The facts of the last state this connection got, which a delta changes; none before the first.
    std::optional<StateFacts> Facts;

    void Connect(const tcp::endpoint& endpoint, const std::optional<asio::ip::address>& source);
    void Send(const NetMsg& msg);
    // A command for the plan-th tick of the match: sent now, or as soon as the pace allows (a newer
    // one replaces one still waiting). The moment a ready goes out is what delivery is measured from.
    void SendCommand(NetMsg msg, int plan);
    void Close();
    uint64_t WireBytes() const;

    websocket::stream<beast::tcp_stream> Ws;
    asio::steady_timer Pace;
    asio::steady_timer Think;
    std::chrono::steady_clock::time_point NextSend{};
    std::optional<NetMsg> Waiting;
    int WaitingPlan = -1;
    std::optional<Clock::time_point> LastTry; // of a rejoin
    Room& Owner;
    int Seat;
    beast::flat_buffer Buffer;
    std::deque<std::string> Outbox;
    bool Writing = false;
    bool Open = false;
    bool Closing = false;

    // This match as the player has seen it: the number of states so far (the latest is plan
    // StatesThisMatch - 1), whether its hero lived in the latest, and its last ready.
    int StatesThisMatch = 0;
    bool Alive = false;
    // Left the room for a new one: what still comes from the old one is not counted as this match's.
    bool Away = false;
    int ReadyFor = -1;
    Clock::time_point ReadyAt{};

private:
    void Read();
    void WriteNext();
    void OnMessage(std::string_view text, Clock::time_point arrival);
    void SendNow(const NetMsg& msg, int plan);
};

struct Room {
    Room(const PlayConfig& config, PlayCounters& counters, asio::io_context& ioc, tcp::endpoint endpoint, int index,
         uint64_t seed)
        : Config(config), Counters(counters), Ioc(ioc), Endpoint(endpoint), Index(index), Random(seed) {
        JoinEndpoint =
            config.JoinPort != 0 ? tcp::endpoint(asio::ip::make_address(config.JoinHost), config.JoinPort) : endpoint;
    }

    void Begin() { AddSeat(0); }

    void AddSeat(int seat, bool rejoin = false) {
        auto p = std::make_shared<Player>(Ioc, *this, seat);
        p->Rejoining = rejoin;
        if (static_cast<size_t>(seat) < Seats.size()) Seats[static_cast<size_t>(seat)] = p;
        else Seats.push_back(p);
        if (Names.size() < Seats.size()) {
            Names.resize(Seats.size());
            Tokens.resize(Seats.size());
        }
        std::optional<asio::ip::address> source;
        if (Config.SourceAddresses > 1) {
            // 127.0.0.1 .. 127.0.0.N in turn over every connection of the run.
            const int k = (Index * Config.Players + seat) % Config.SourceAddresses;
            source = asio::ip::make_address_v4(0x7F000001u + static_cast<uint32_t>(k));
        }
        p->Connect(seat == 0 ? Endpoint : JoinEndpoint, source);
    }

    void Opened(Player& p) {
        Counters.Connected.fetch_add(1, std::memory_order_relaxed);
        NetMsg hello;
        hello.Name = "P" + std::to_string(p.Seat);
        hello.Kit = p.Seat % 3;
        if (p.Rejoining) {
            hello.T = MsgType::Join;
            hello.Code = Code;
            const size_t i = static_cast<size_t>(p.Seat);
            if (!Names[i].empty()) hello.Name = Names[i];
            hello.Token = Tokens[i];
            Counters.Rejoins.fetch_add(1, std::memory_order_relaxed);
        } else if (p.Seat == 0) {
            hello.T = MsgType::Create;
        } else {
            hello.T = MsgType::Join;
            hello.Code = Code;
        }
        if (Config.Delta) hello.Delta = Sim::Net::DeltaFormat;
        p.Facts.reset();
        p.Send(hello);
    }

    void OnLobby(Player& p, const Sim::Net::LobbyDto& lobby) {
        if (p.Away && lobby.Playing && !Code.empty() && lobby.Code == Code) {
            // The new room's match has begun: its start and first state come next.
            p.Away = false;
            p.StatesThisMatch = 0;
            p.Alive = false;
        }
        const size_t seat = static_cast<size_t>(p.Seat);
        if (seat < Names.size()) {
            // What a rejoin presents: the name the room gave the seat, and its token.
            if (!lobby.Token.empty()) Tokens[seat] = lobby.Token;
            if (lobby.You >= 0 && static_cast<size_t>(lobby.You) < lobby.Players.size())
                Names[seat] = lobby.Players[static_cast<size_t>(lobby.You)].Name;
        }
        // The room left behind may still send a lobby (as the others leave it) before the new one's.
        if (Rehoming && lobby.Code == LeftCode) return;
        if (p.Seat == 0 && Code.empty()) {
            Code = lobby.Code;
            Counters.RoomsCreated.fetch_add(1, std::memory_order_relaxed);
            NetMsg settings;
            settings.T = MsgType::Settings;
            settings.Settings.Bots = Config.Bots;
            settings.Settings.Clock = Config.Clock;
            settings.Settings.Level = Config.BotLevel;
            p.Send(settings);
            if (Rehoming) {
                Rehoming = false;
                for (size_t s = 1; s < Seats.size(); ++s) {
                    NetMsg join;
                    join.T = MsgType::Join;
                    join.Code = Code;
                    join.Name = "P" + std::to_string(s);
                    join.Kit = static_cast<int32_t>(s % 3);
                    if (Config.Delta) join.Delta = Sim::Net::DeltaFormat;
                    Seats[s]->Send(join);
                }
            } else {
                for (int s = 1; s < Config.Players; ++s) AddSeat(s);
            }
        }
        if (lobby.Code != Code) return; // a room this one has left
        if (!lobby.Playing && !lobby.Replay.empty()) {
            // A replay the room did not have when the outage began: the match it began in ended, stored
            // before its last states could go out, and the room was taken up in its lobby.
            if (Down && lobby.Replay != ReplayBeforeDown) TickBeforeDown = -1;
            LastReplay = lobby.Replay;
        }
        if (lobby.Playing) {
            StartAsked = false;
            if (!EverPlayed) {
                EverPlayed = true;
                Counters.RoomsPlaying.fetch_add(1, std::memory_order_relaxed);
            }
            return;
        }
        // Whoever the server made host starts: after every seat dropped, the first one back is.
        const auto you = static_cast<size_t>(lobby.You);
        if (you >= lobby.Players.size() || !lobby.Players[you].Host) return;
        int connected = 0;
        for (const auto& seat : lobby.Players) connected += seat.Connected;
        if (connected >= Config.Players && lobby.Settings.Bots == Config.Bots &&
            lobby.Settings.Level == Config.BotLevel && !StartAsked && !Stopping) {
            StartAsked = true;
            NetMsg start;
            start.T = MsgType::Start;
            p.Send(start);
            // The server's first plan begins after this: a start no later than the true one.
            StartSentAt = Clock::now();
            StartSent = true;
        }
    }

    // A connection dropped that the tool did not close: the outage of the room begins (if it is not
    // in one already), and the seat comes back as the game would.
    void Lost(Player& p) {
        if (!Config.Rejoin || Stopping || Code.empty()) return;
        // A start on its way may have gone with the connection: whoever is host asks again.
        StartAsked = false;
        if (!Down) {
            Down = true;
            DownSince = Clock::now();
            TickBeforeDown = LastTick;
            ReplayBeforeDown = LastReplay;
            WentBack = false;
            Counters.Outages.fetch_add(1, std::memory_order_relaxed);
            Counters.RoomsDown.fetch_add(1, std::memory_order_relaxed);
        }
        ScheduleRejoin(p.Seat, p.LastTry);
    }

    void ScheduleRejoin(int seat, std::optional<Clock::time_point> lastTry) {
        const auto now = Clock::now();
        // The game's rhythm: at once, then no sooner than 3 s after the last try.
        const auto at = lastTry && *lastTry + RejoinEvery > now ? *lastTry + RejoinEvery : now;
        auto timer = std::make_shared<asio::steady_timer>(Ioc, at);
        timer->async_wait([this, timer, seat](beast::error_code ec) {
            if (ec || Stopping) return;
            // A start asked of a server that went is asked again of the one the players find.
            StartAsked = false;
            AddSeat(seat, true);
            Seats[static_cast<size_t>(seat)]->LastTry = Clock::now();
        });
    }

    void OnState(Player& p, const StateFacts& s, size_t bytes, Clock::time_point arrival) {
        Counters.States.fetch_add(1, std::memory_order_relaxed);
        if (p.Away) {
            // From the room just left, sent before the server saw the leave.
            Counters.StateBytes.fetch_add(bytes, std::memory_order_relaxed);
            Counters.Unmeasured.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // A match that ends meanwhile (for the seats still connected) makes the next one's ticks start
        // again from 0: only ticks of the match the outage began in can go back.
        if (Down && s.Over) TickBeforeDown = -1;
        if (Down && !s.Over && LastTick >= 0 && s.Tick < TickBeforeDown && !WentBack) {
            WentBack = true;
            Counters.TicksWentBack.fetch_add(1, std::memory_order_relaxed);
            std::fprintf(stderr, "room %s went back from tick %d to tick %d\n", Code.c_str(), TickBeforeDown, s.Tick);
        }
        p.GotState = true;
        // Playing again: every seat connected and shown the match where it is (a tick resolved since, or
        // the tick it waited at, which a restored match holds until its players are back).
        if (Down && s.Tick >= TickBeforeDown) {
            bool all = true;
            for (const auto& y : Seats) all = all && y->Open && y->GotState;
            if (all) {
                Down = false;
                Counters.RoomsDown.fetch_sub(1, std::memory_order_relaxed);
                std::lock_guard lock(Counters.OutageMutex);
                const double took = std::chrono::duration<double>(arrival - DownSince).count();
                Counters.OutageSeconds.push_back(took);
                const double now =
                    std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
                Counters.OutageStarts.push_back(now - std::chrono::duration<double>(Clock::now() - DownSince).count());
                Counters.OutageRooms.push_back(Code);
            }
        }
        LastTick = s.Over ? -1 : std::max(LastTick, s.Tick);
        Counters.StateBytes.fetch_add(bytes, std::memory_order_relaxed);
        // Every state of a match but the first follows a resolved tick; the first to arrive of each
        // closes that tick for the room.
        const int index = p.StatesThisMatch;
        if (index == 0) {
            if (Ended) BeginMatch(s);
        } else if (index == Resolutions + 1) {
            CloseTick(index, s, arrival);
        } else if (index == Resolutions && LastKnown) {
            Delivered(arrival - LastResolved);
        } else {
            Counters.Unmeasured.fetch_add(1, std::memory_order_relaxed);
        }
        p.StatesThisMatch = s.Over ? 0 : index + 1;
        p.Alive = s.Alive && !s.Over;
        p.Think.cancel();
        if (s.Over) {
            p.Waiting.reset();
            if (p.Seat == 0) Counters.MatchesEnded.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        if (!p.Alive || Stopping) {
            p.Waiting.reset();
            if (!Stopping) MaybeRehome();
            return;
        }
        NetMsg cmd = RandomCommand(s.Tick);
        if (Config.Pacing == Pace::Plain) {
            p.SendCommand(std::move(cmd), index);
            return;
        }
        // A human thinks for 0.3 to 3 seconds, then commits once.
        const double think = std::uniform_real_distribution<double>(0.3, 3.0)(Random) * Config.ThinkScale;
        p.Think.expires_after(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(think)));
        p.Think.async_wait([self = p.shared_from_this(), cmd = std::move(cmd), index](beast::error_code ec) mutable {
            if (ec || self->StatesThisMatch != index + 1 || !self->Alive || self->Owner.Stopping) return;
            self->SendCommand(std::move(cmd), index);
        });
    }

    // At the plain pace a match whose players have all died would go on at its plan clock, seconds a
    // tick, for its bots alone, and its room would stop loading the server: the players leave it
    // together, as impatient people would, and play on in a new room over the same connections.
    void MaybeRehome() {
        if (Config.Pacing != Pace::Plain || Config.Rejoin || Rehoming || Code.empty()) return;
        for (const auto& y : Seats)
            if (!y->Open || y->Away || y->StatesThisMatch == 0 || y->Alive) return;
        Rehoming = true;
        Counters.MatchesLeft.fetch_add(1, std::memory_order_relaxed);
        LeftCode = Code;
        Code.clear();
        StartAsked = false;
        StartSent = false;
        Ended = true;
        PlanKnown = false;
        LastKnown = false;
        NetMsg leave;
        leave.T = MsgType::Leave;
        for (const auto& y : Seats) {
            y->Away = true;
            y->Waiting.reset();
            y->Think.cancel();
            y->Pace.cancel();
            y->Send(leave);
        }
        NetMsg create;
        create.T = MsgType::Create;
        create.Name = "P0";
        create.Kit = 0;
        if (Config.Delta) create.Delta = Sim::Net::DeltaFormat;
        Seats.front()->Send(create);
    }

    void BeginMatch(const StateFacts& s) {
        Ended = false;
        Resolutions = 0;
        PlanStart = StartSentAt;
        PlanMs = s.PlanMs;
        PlanKnown = StartSent;
        StartSent = false;
        LastKnown = false;
    }

    // The first state after the plan-th resolution has arrived: when did the tick resolve?
    void CloseTick(int plan, const StateFacts& s, Clock::time_point arrival) {
        Resolutions = plan;
        if (s.Over) Ended = true;
        LastKnown = false;
        if (!PlanKnown) {
            Counters.Unmeasured.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        // The server waits for every connected player whose hero lives. A player that had not yet
        // seen the last plan cannot have been ready, so that tick ran out its time.
        int awaited = 0;
        bool allReady = true;
        Clock::time_point lastReady{};
        for (const auto& y : Seats) {
            if (!y->Open) continue;
            if (y->StatesThisMatch != plan) {
                allReady = false;
                continue;
            }
            if (!y->Alive) continue;
            ++awaited;
            if (y->ReadyFor == plan - 1) lastReady = std::max(lastReady, y->ReadyAt);
            else allReady = false;
        }
        if (awaited == 0) {
            // Only bots left: the server runs spectator ticks on a clock of its own.
            PlanKnown = false;
            Counters.Unmeasured.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        const Clock::time_point deadline = PlanStart + std::chrono::milliseconds(PlanMs);
        const bool onReady = allReady && lastReady < deadline;
        const Clock::time_point resolved = onReady ? lastReady : deadline;
        if (resolved > arrival) {
            // The server saw the room otherwise than the tool did; start again with the next match.
            PlanKnown = false;
            Counters.Unmeasured.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        (onReady ? Counters.TicksOnReady : Counters.TicksOnDeadline).fetch_add(1, std::memory_order_relaxed);
        LastResolved = resolved;
        LastKnown = true;
        // The server's next plan began when it resolved this tick, which the tool only bounds: no earlier
        // than the deadline it computed, no later than this arrival. After a tick that ran out its time
        // the arrival is taken, since starting from the deadline would add every such tick's lateness
        // to the next one's (a room of bots alone resolves hundreds in a row).
        PlanStart = onReady ? resolved : arrival;
        PlanMs = s.PlanMs;
        Delivered(arrival - resolved);
    }

    void Delivered(Clock::duration d) {
        const size_t b = LatencyHistogram::BucketOf(std::chrono::duration<double>(d).count());
        Counters.Delivery[b].fetch_add(1, std::memory_order_relaxed);
    }

    // A random command inside every enumeration, with ready.
    NetMsg RandomCommand(int32_t tick) {
        NetMsg cmd;
        cmd.T = MsgType::Cmd;
        auto& c = cmd.Cmd;
        c.Tick = tick;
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
        return cmd;
    }

    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(Random); }

    const PlayConfig& Config;
    PlayCounters& Counters;
    asio::io_context& Ioc;
    tcp::endpoint Endpoint;
    tcp::endpoint JoinEndpoint;
    int Index;
    std::mt19937_64 Random;
    std::vector<std::shared_ptr<Player>> Seats;
    std::vector<std::string> Names;  // per seat, as the room named it
    std::vector<std::string> Tokens; // per seat, the last token its lobby carried
    std::string Code;
    static constexpr auto RejoinEvery = std::chrono::seconds(3);
    bool Down = false;
    Clock::time_point DownSince{};
    int32_t LastTick = -1; // of the running match, as the states showed it
    int32_t TickBeforeDown = -1;
    std::string LastReplay, ReplayBeforeDown; // of the room's last ended match, as its lobbies showed it
    bool WentBack = false;
    bool StartAsked = false;
    bool EverPlayed = false;
    bool Rehoming = false; // left the room; the host's new one has no code yet
    std::string LeftCode;
    bool Stopping = false;

    // Delivery bookkeeping of the running match.
    bool Ended = true;   // the next first state begins a match
    int Resolutions = 0; // ticks of this match resolved as far as the tool knows
    bool StartSent = false;
    Clock::time_point StartSentAt{};
    bool PlanKnown = false; // when the running plan began (no later than the server's own start)
    Clock::time_point PlanStart{};
    int32_t PlanMs = 0;
    bool LastKnown = false; // when the last tick resolved
    Clock::time_point LastResolved{};
};

void Player::Connect(const tcp::endpoint& endpoint, const std::optional<asio::ip::address>& source) {
    if (source) {
        // Bound to its source address; the port is picked at connect, so every source address
        // has the whole ephemeral range towards the server.
        auto& socket = beast::get_lowest_layer(Ws).socket();
        beast::error_code ec;
        socket.open(tcp::v4(), ec);
        if (!ec) socket.set_option(asio::detail::socket_option::boolean<IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT>(true), ec);
        if (!ec) socket.bind(tcp::endpoint(*source, 0), ec);
        if (ec) {
            Owner.Counters.Errors.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    }
    beast::get_lowest_layer(Ws).expires_after(std::chrono::seconds(30));
    beast::get_lowest_layer(Ws).async_connect(endpoint, [self = shared_from_this(), endpoint](beast::error_code ec) {
        if (ec) {
            self->Owner.Counters.Errors.fetch_add(1, std::memory_order_relaxed);
            self->Owner.Counters.ConnectErrors.fetch_add(1, std::memory_order_relaxed);
            if (self->Owner.Config.Rejoin && !self->Closing) self->Owner.Lost(*self);
            return;
        }
        beast::error_code ignored;
        beast::get_lowest_layer(self->Ws).socket().set_option(tcp::no_delay(true), ignored);
        if (self->Owner.Config.Deflate) {
            websocket::permessage_deflate pmd;
            pmd.client_enable = true;
            // What a browser offers: the server picks its window; commands are small.
            pmd.compLevel = 1;
            self->Ws.set_option(pmd);
        }
        // A joiner names its room in the address too, so the server can serve it beside the room.
        const std::string target = self->Seat == 0 ? std::string("/ws") : "/ws?room=" + self->Owner.Code;
        self->Ws.async_handshake(endpoint.address().to_string(), target, [self](beast::error_code ec2) {
            beast::get_lowest_layer(self->Ws).expires_never();
            if (ec2) {
                self->Owner.Counters.Errors.fetch_add(1, std::memory_order_relaxed);
                self->Owner.Counters.HandshakeErrors.fetch_add(1, std::memory_order_relaxed);
                if (self->Owner.Config.Rejoin && !self->Closing) self->Owner.Lost(*self);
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
            if (!self->Closing) {
                self->Owner.Counters.Disconnects.fetch_add(1, std::memory_order_relaxed);
                self->Owner.Lost(*self);
            }
            return;
        }
        const auto arrival = Clock::now();
        const auto data = self->Buffer.cdata();
        self->OnMessage(std::string_view(static_cast<const char*>(data.data()), data.size()), arrival);
        self->Buffer.consume(self->Buffer.size());
        self->Read();
    });
}

void Player::OnMessage(std::string_view text, Clock::time_point arrival) {
    StateFacts facts = Facts.value_or(StateFacts{});
    const ScanResult scanned = ScanMessage(text, facts);
    if (scanned == ScanResult::State || (scanned == ScanResult::Delta && Facts)) {
        Facts = facts;
        Owner.OnState(*this, facts, text.size(), arrival);
        return;
    }
    if (scanned == ScanResult::Delta) {
        // A delta before any whole state: there is nothing it could change.
        Owner.Counters.Unreadable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (scanned == ScanResult::Unreadable) {
        Owner.Counters.Unreadable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    // Lobbies, starts and errors are few: the full parser reads them.
    auto msg = Sim::Net::Parse(text);
    if (!msg) {
        Owner.Counters.Unreadable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (msg->T == MsgType::Lobby) Owner.OnLobby(*this, msg->Lobby);
    else if (msg->T == MsgType::Error) Owner.Counters.Errors.fetch_add(1, std::memory_order_relaxed);
}

void Player::Send(const NetMsg& msg) {
    if (!Open || Closing) return;
    Outbox.push_back(Sim::Net::Serialize(msg));
    if (!Writing) WriteNext();
}

void Player::SendNow(const NetMsg& msg, int plan) {
    if (!Open || Closing) return;
    Send(msg);
    Owner.Counters.Commands.fetch_add(1, std::memory_order_relaxed);
    if (msg.Cmd.Ready) {
        ReadyFor = plan;
        ReadyAt = Clock::now();
    }
}

void Player::SendCommand(NetMsg msg, int plan) {
    const auto now = Clock::now();
    if (now >= NextSend && !Waiting) {
        NextSend = now + MinGap;
        SendNow(msg, plan);
        return;
    }
    const bool armed = Waiting.has_value();
    Waiting = std::move(msg);
    WaitingPlan = plan;
    if (armed) return;
    Pace.expires_at(NextSend);
    Pace.async_wait([self = shared_from_this()](beast::error_code ec) {
        if (ec || !self->Waiting) return;
        self->NextSend = Clock::now() + MinGap;
        NetMsg m = std::move(*self->Waiting);
        self->Waiting.reset();
        self->SendNow(m, self->WaitingPlan);
    });
}

uint64_t Player::WireBytes() const {
    const auto& socket = beast::get_lowest_layer(Ws).socket();
    return socket.is_open() ? TcpBytesReceived(const_cast<tcp::socket&>(socket).native_handle()) : 0;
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
    Think.cancel();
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
    std::array<std::atomic<int>, 64> Tids{};       // the kernel's id of each thread, for its scheduler counts
    std::array<std::atomic<int64_t>, 64> IdleNs{}; // polling threads: time in polls that ran nothing

    Impl(PlayConfig config, PlayCounters& counters) : Config(std::move(config)), Counters(counters) {}
};

Players::Players(PlayConfig config, PlayCounters& counters)
    : _impl(std::make_unique<Impl>(std::move(config), counters)) {}

Players::~Players() { Stop(); }

void Players::Start() {
    auto& d = *_impl;
    const tcp::endpoint endpoint(asio::ip::make_address(d.Config.Host), d.Config.Port);
    const int threads = std::clamp(d.Config.Threads, 1, static_cast<int>(d.Tids.size()));
    for (int t = 0; t < threads; ++t) {
        d.Contexts.push_back(std::make_unique<asio::io_context>(1));
        d.Guards.emplace_back(asio::make_work_guard(*d.Contexts.back()));
    }
    for (int r = 0; r < d.Config.Rooms; ++r) {
        auto& ioc = *d.Contexts[static_cast<size_t>(r % threads)];
        d.Rooms.push_back(std::make_unique<Room>(d.Config, d.Counters, ioc, endpoint, r,
                                                 d.Config.Seed * 1000003 + static_cast<uint64_t>(r)));
    }
    for (int t = 0; t < threads; ++t)
        d.Threads.emplace_back([ioc = d.Contexts[static_cast<size_t>(t)].get(), tid = &d.Tids[static_cast<size_t>(t)],
                                idle = &d.IdleNs[static_cast<size_t>(t)], poll = d.Config.Poll] {
            tid->store(static_cast<int>(syscall(SYS_gettid)));
            if (!poll) {
                ioc->run();
                return;
            }
            // Awake whenever the server writes: a thread asleep in epoll has to be woken by the
            // server's own send, an inter-processor interrupt on loopback.
            while (!ioc->stopped()) {
                const auto began = std::chrono::steady_clock::now();
                if (ioc->poll() != 0) continue;
                idle->fetch_add(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - began)
                        .count(),
                    std::memory_order_relaxed);
            }
        });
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
            if (r->Down) {
                int open = 0;
                for (const auto& p : r->Seats) open += p->Open;
                std::fprintf(stderr, "room %s still down at the end: %d of %zu seats connected, last tick %d\n",
                             r->Code.c_str(), open, r->Seats.size(), r->LastTick);
            }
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

uint64_t Players::WireBytesReceived() {
    auto& d = *_impl;
    if (d.Threads.empty()) return 0;
    // Each room's sockets are read on the room's own thread; the rooms of a thread are summed there.
    std::vector<std::future<uint64_t>> parts;
    for (size_t t = 0; t < d.Contexts.size(); ++t) {
        auto done = std::make_shared<std::promise<uint64_t>>();
        parts.push_back(done->get_future());
        asio::post(*d.Contexts[t], [&d, t, done] {
            uint64_t sum = 0;
            for (size_t r = t; r < d.Rooms.size(); r += d.Contexts.size())
                for (const auto& p : d.Rooms[r]->Seats) sum += p->WireBytes();
            done->set_value(sum);
        });
    }
    uint64_t total = 0;
    for (auto& f : parts)
        if (f.wait_for(std::chrono::seconds(5)) == std::future_status::ready) total += f.get();
    return total;
}

std::vector<SchedTimes> Players::ThreadTimes() const {
    std::vector<SchedTimes> out;
    for (size_t i = 0; i < _impl->Threads.size(); ++i) {
        SchedTimes times;
        clockid_t id{};
        timespec ts{};
        auto& thread = const_cast<std::thread&>(_impl->Threads[i]);
        if (pthread_getcpuclockid(thread.native_handle(), &id) == 0 && clock_gettime(id, &ts) == 0)
            times.OnCpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
        const int tid = _impl->Tids[i].load();
        if (tid > 0)
            if (const auto sched = ReadThreadSched(static_cast<int>(getpid()), tid)) times.Waiting = sched->Waiting;
        times.IdlePolling = static_cast<double>(_impl->IdleNs[i].load(std::memory_order_relaxed)) * 1e-9;
        out.push_back(times);
    }
    return out;
}

LatencyHistogram PlayCounters::DeliverySnapshot() const {
    LatencyHistogram h;
    for (size_t i = 0; i < LatencyHistogram::Buckets; ++i) h.Counts[i] = Delivery[i].load(std::memory_order_relaxed);
    return h;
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
