#pragma once
// The command line of tinderbrisk-server.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/OptionTable.h"
#include "server/Log.h"
#include "server/Redis.h"

namespace Tinderbrisk::Server {

struct ServerOptions {
    std::string Host = "127.0.0.1";
    uint16_t Port = 7420;
    std::string TlsCert;
    std::string TlsKey;
    int Threads = 0; // 0: one per core
    int MaxRooms = 10000;
    int MaxConnections = 20000;
    // Budgets that keep one address (an IPv6 /64) from shutting everyone else out; 0 is no limit.
    int MaxConnectionsPerAddress = 32; // WebSocket connections and handshakes together
    int MaxRoomsPerAddress = 8;        // rooms open at once that a connection from the address created
    int MaxCreatesPerMinute = 20;      // "create"s granted to the address within a minute
    int MaxHandshakes = 1024;          // connections of the whole server not yet past their handshake
    int AbandonedRoomSeconds = 15;     // a room whose creator left before anyone joined closes after this
    // Quick match: a public room's human seats and bots, and how long after its first player it starts
    // with bots for the seats nobody took.
    int QuickMatchPlayers = 4;
    int QuickMatchBots = 4;
    int QuickMatchWait = 30;
    // Watchers see a match this many ticks after its players; a room takes this many at most.
    int WatchDelay = 3;
    int MaxWatchers = 32;
    // Serves /healthz and /metrics only, outside every player budget. Unset: loopback, Port + 1.
    std::string AdminHost;
    uint16_t AdminPort = 0;
    LogLevel Level = LogLevel::Info;
    // Test-only: multiplies every plan time so tests play whole matches in seconds.
    double PlanScale = 1.0;
    // Test-only: multiplies the limit windows, the graces and the connection timeouts, so tests of a
    // per-minute limit run in seconds.
    double TimeScale = 1.0;
    // Test-only: every match is played from this seed (0: a fresh secure seed for each match).
    uint64_t MatchSeed = 0;
    // Once listening, the bound port is written here (see WritePortFile); empty: nowhere.
    std::string PortFile;
    // Reverse proxies whose X-Forwarded-For header names the real client.
    std::vector<std::string> TrustedProxies;
    // A connection whose unsent messages pass this many bytes is closed.
    size_t MaxQueueBytes = 4u << 20;
    // The browser game's folder (--web-root). Unset: the first of DefaultWebRoots (WebRoot.h) holding an
    // index.html; empty: serve no page.
    std::optional<std::string> WebRoot;
    // Origins (normalized, see Origin.h) whose pages may open a WebSocket; empty: the server's own only.
    std::vector<std::string> AllowedOrigins;
    // Names (normalized, see PublicNames.h) a WebSocket or page request's Host may be; empty: the
    // listen address and the names in the certificate. IP literals and loopback names always pass.
    std::vector<std::string> PublicNames;
    // permessage-deflate for clients that offer it, with context takeover: the compressor's window
    // (2^bits bytes; 0: compression off) and memory level. The compressor then holds
    // 2^(bits + 2) + 2^(level + 9) bytes per connection.
    int DeflateWindowBits = 12;
    int DeflateMemLevel = 4;
    // How hard the compressor looks for repeats, 1..9; memory does not depend on it.
    int DeflateLevel = 4;
    // What the compressor writes into before it goes out: a compressed message longer than this is
    // sent as several frames. Each compressing connection keeps one buffer of this size.
    int DeflateFrameBytes = 4096;
    // Deltas for the connections that ask for them (StateDelta.h); off: every state goes out whole.
    bool StateDelta = true;

    // Several processes behind one address (--redis): unset, the process is on its own.
    std::optional<RedisAddress> Redis;
    std::string NodeId;
    // HOST:PORT the other nodes reach this one's game port on; port 0: the port bound. Unset: the
    // --listen host with the port bound.
    std::string AdvertiseHost;
    uint16_t AdvertisePort = 0;
    std::string ClusterSecretFile;
    std::string RedisPasswordFile; // Redis's AUTH password, read at start

    // The data file that keeps rooms and match records across restarts: unset, the default file in the
    // state folder (see DefaultDataPath); "none": memory only, nothing survives the process.
    std::optional<std::string> Data;
    // Finished matches' records are served at /replays/ID this many days.
    int ReplayDays = 7;
    // On SIGTERM a server on its own takes no new rooms and plays its running matches on for up to
    // this many seconds before it stops (a second SIGTERM, or SIGINT, stops at once).
    int DrainSeconds = 60;

    bool MemoryOnly() const { return Data && *Data == "none"; }
    bool Tls() const { return !TlsCert.empty(); }
};

struct ParseResult {
    ServerOptions Options;
    bool Help = false;
    bool Version = false;
    std::string Error; // one line; empty when the command line was good
};

ParseResult ParseOptions(const std::vector<std::string>& args);
std::string Usage();
// The rows ParseOptions and Usage are made from, in --help's order (for the tests of the docs).
const std::vector<Cli::Option<ServerOptions>>& OptionTable();

} // namespace Tinderbrisk::Server
