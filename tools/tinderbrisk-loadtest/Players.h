#pragma once
// The simulated players: R rooms of P WebSocket clients that create, join, start and play matches as
// fast as the server lets them (a random valid command with ready at once, every tick). Beast stays in
// Players.cpp.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Tinderbrisk::LoadTest {

struct PlayConfig {
    std::string Host = "127.0.0.1";
    uint16_t Port = 7420;
    int Rooms = 500;
    int Players = 4;
    int Bots = 4;
    int Clock = 1;
    int Threads = 4;
    uint64_t Seed = 1;
};

struct PlayCounters {
    std::atomic<uint64_t> Connected{0};
    std::atomic<uint64_t> RoomsCreated{0};
    std::atomic<uint64_t> RoomsPlaying{0}; // rooms whose first match has started
    std::atomic<uint64_t> States{0};
    std::atomic<uint64_t> StateBytes{0};
    std::atomic<uint64_t> Commands{0};
    std::atomic<uint64_t> MatchesEnded{0};
    std::atomic<uint64_t> Errors{0};
    std::atomic<uint64_t> Unreadable{0};
    std::atomic<uint64_t> Disconnects{0};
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

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// GET over plain HTTP; none on any failure or after the time-out.
std::optional<std::string> HttpGet(const std::string& host, uint16_t port, const std::string& target,
                                   std::chrono::milliseconds timeout);

} // namespace Tinderbrisk::LoadTest
