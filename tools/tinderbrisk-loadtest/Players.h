#pragma once
// The simulated players: R rooms of P WebSocket clients that create, join, start and play matches.
// At the plain pace every player sends a random valid command with ready as soon as a state comes,
// so ticks follow as fast as the server resolves them; at the human pace each player commits after
// a random 0.3 to 3 seconds and ticks follow the plan clock. Beast stays in Players.cpp.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/tinderbrisk-loadtest/Figures.h"

namespace Tinderbrisk::LoadTest {

enum class Pace { Plain, Human };

struct PlayConfig {
    std::string Host = "127.0.0.1";
    uint16_t Port = 7420;
    int Rooms = 500;
    int Players = 4;
    int Bots = 4;
    std::string BotLevel; // empty for Normal
    int Clock = 1;
    int Threads = 4;
    uint64_t Seed = 1;
    Pace Pacing = Pace::Plain;
    // Human pace: the thinking time is scaled with the server's plan times, so a sped-up server
    // (--plan-scale) keeps the same share of ticks that run into their deadline.
    double ThinkScale = 1.0;
    // Connections go out from 127.0.0.1 .. 127.0.0.N in turn (1: the system's choice).
    int SourceAddresses = 1;
    // Offer permessage-deflate, as browsers and the desktop client do.
    bool Deflate = false;
    // Ask for each state after the first as what changed since the last (as the game does).
    bool Delta = false;
    // The threads poll their sockets instead of sleeping until one is ready (see --poll).
    bool Poll = false;
    // Where the joiners connect (port 0: where the creator does): another node of a cluster, so
    // their messages go through its relay to the room's owner.
    std::string JoinHost;
    uint16_t JoinPort = 0;
    // A player whose connection drops comes back as the game does: at once, then every 3 seconds, with
    // its seat's name and token (for runs where servers are stopped or killed on purpose).
    bool Rejoin = false;
};

struct PlayCounters {
    std::atomic<uint64_t> Connected{0};
    std::atomic<uint64_t> RoomsCreated{0};
    std::atomic<uint64_t> RoomsPlaying{0}; // rooms whose first match has started
    std::atomic<uint64_t> States{0};
    std::atomic<uint64_t> StateBytes{0}; // message payload
    std::atomic<uint64_t> Commands{0};
    std::atomic<uint64_t> MatchesEnded{0};
    // Plain pace: matches the players left once only bots were alive, for a new room (see Room::Rehome).
    std::atomic<uint64_t> MatchesLeft{0};
    std::atomic<uint64_t> Errors{0};          // all of them; of which:
    std::atomic<uint64_t> ConnectErrors{0};   // the TCP connect failed or timed out
    std::atomic<uint64_t> HandshakeErrors{0}; // the WebSocket handshake failed or timed out
    std::atomic<uint64_t> Unreadable{0};
    std::atomic<uint64_t> Disconnects{0};

    // State delivery: from the moment the tool knows the tick could resolve (the last awaited
    // player's ready went out, or the plan time ran out) to the state's arrival, on the tool's own
    // clock. Ticks that resolved on the ready and on the deadline are counted apart; states with no
    // known start (every player's hero dead, so the server runs spectator ticks) are not measured.
    std::array<std::atomic<uint64_t>, LatencyHistogram::Buckets> Delivery{};
    std::atomic<uint64_t> TicksOnReady{0};
    std::atomic<uint64_t> TicksOnDeadline{0};
    std::atomic<uint64_t> Unmeasured{0};

    LatencyHistogram DeliverySnapshot() const;

    // With Rejoin: rooms that lost a player's connection, and for each time one came back, seconds
    // from the first lost connection until every seat is connected again and has had a state of the
    // match at the tick it reached or later.
    std::atomic<uint64_t> Outages{0};
    std::atomic<uint64_t> Rejoins{0};
    std::mutex OutageMutex;
    std::vector<double> OutageSeconds;
    std::vector<double> OutageStarts;     // the same outages' beginnings, in seconds since 1970
    std::vector<std::string> OutageRooms; // and their rooms' codes
    // Rooms still in an outage (a seat not back, or no tick resolved since).
    std::atomic<int64_t> RoomsDown{0};
    // States after an outage whose tick was below the last one seen before it: resolved ticks the
    // server lost (the match went back and played them again).
    std::atomic<uint64_t> TicksWentBack{0};
};

class Players {
public:
    Players(PlayConfig config, PlayCounters& counters);
    ~Players();
    Players(const Players&) = delete;
    Players& operator=(const Players&) = delete;

    // Connects every room and keeps playing on background threads until Stop.
    void Start();
    void Stop();

    // Every byte the players' sockets have received so far (read on each player's own thread).
    uint64_t WireBytesReceived();
    // Each of the players' threads so far: its CPU time, and how long it waited for a CPU (0 where the
    // kernel does not tell).
    std::vector<SchedTimes> ThreadTimes() const;

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// GET over plain HTTP; none on any failure or after the time-out.
std::optional<std::string> HttpGet(const std::string& host, uint16_t port, const std::string& target,
                                   std::chrono::milliseconds timeout);

} // namespace Tinderbrisk::LoadTest
