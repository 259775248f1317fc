#include "server/Options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "server/Cluster.h"
#include "server/Origin.h"

namespace Tinderbrisk::Server {
namespace {

template <class T>
bool ParseInt(const std::string& text, T min, T max, T& out) {
    T v{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < min || v > max) return false;
    out = v;
    return true;
}

bool ParseListen(const std::string& text, std::string& host, uint16_t& port) {
    std::string h, p;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (h.find(':') != std::string::npos) return false; // IPv6 needs brackets
    }
    if (h.empty()) return false;
    return ParseInt<uint16_t>(p, 0, 65535, port) && (host = h, true);
}

// A test-only factor: above 0, at most 1.
bool ParseScale(const std::string& text, double& out) {
    char* end = nullptr;
    const double f = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(f) || f <= 0 || f > 1) return false;
    out = f;
    return true;
}

} // namespace

std::string Usage() {
    return "usage: tinderbrisk-server [options]\n"
           "  --listen HOST:PORT      address to serve on (default 127.0.0.1:7420; [::1]:PORT for IPv6;\n"
           "                          0.0.0.0:PORT for every interface; port 0 picks a free one)\n"
           "  --tls-cert FILE         certificate chain (PEM); with --tls-key serves wss:// instead of ws://\n"
           "  --tls-key FILE          private key (PEM) of the certificate\n"
           "  --threads N             worker threads (default: one per core)\n"
           "  --max-rooms N           most rooms open at once (default 10000)\n"
           "  --max-connections N     most connections at once (default 20000; lowered to fit the\n"
           "                          descriptor limit, see the log at start)\n"
           "  --max-connections-per-address N\n"
           "                          connections, handshakes included, from one address at once; an IPv6\n"
           "                          address counts by its /64 (default 32; 0: no limit)\n"
           "  --max-rooms-per-address N\n"
           "                          rooms open at once created from one address (default 8; 0: no limit)\n"
           "  --max-creates-per-minute N\n"
           "                          rooms one address may create within a minute (default 20; 0: no limit)\n"
           "  --max-handshakes N      connections not yet past their handshake, whole server (default 1024;\n"
           "                          0: no limit of its own)\n"
           "  --abandoned-room-seconds N\n"
           "                          a room whose creator went before anyone joined or a match was played\n"
           "                          closes after N seconds (default 15; 0: the seat grace of 60 s)\n"
           "  --admin-listen HOST:PORT\n"
           "                          plain HTTP for /healthz and /metrics only, outside the player limits\n"
           "                          (default: loopback, the game port plus one; a free port with port 0)\n"
           "  --trusted-proxy ADDR    a reverse proxy (its IP address) whose X-Forwarded-For header names the\n"
           "                          real client, for the failed-join limit and the log; may be repeated\n"
           "  --max-queue-bytes N     close a connection whose unsent messages pass N bytes (default 4194304)\n"
           "  --deflate-window-bits N compress for clients that offer permessage-deflate with a window of\n"
           "                          2^N bytes, 9..15 (default 12); 0: never compress\n"
           "  --deflate-mem-level N   the compressor's memory level, 1..9 (default 4); a connection's\n"
           "                          compressor holds 2^(N+9) + 2^(window bits + 2) bytes\n"
           "  --deflate-level N       how hard the compressor looks for repeats, 1..9 (default 4): fewer\n"
           "                          bytes for more CPU a state; memory stays the same\n"
           "  --deflate-frame-bytes N the compressor's output buffer, 256..65536 (default 4096): a longer\n"
           "                          compressed message goes out as several frames\n"
           "  --log-level LEVEL       debug, info, warn, error or off (default info)\n"
           "  --port-file PATH        once listening, write the bound port and a newline to PATH (replaced\n"
           "                          whole, never seen half-written; removed at a clean exit)\n"
           "  --plan-scale F          for tests only: multiply every plan time by F (0 < F <= 1)\n"
           "  --time-scale F          for tests only: multiply the limit windows, graces and connection\n"
           "                          timeouts by F (0 < F <= 1)\n"
           "  --web-root DIR          serve the browser game from DIR, read once at start; \"\" serves none\n"
           "                          (default: the first holding an index.html of <dir>/web, <dir>/../web,\n"
           "                          <dir>/../../build-web/web, <dir>/../share/tinderbrisk/web, where <dir>\n"
           "                          is the program's folder)\n"
           "  --allowed-origin ORIGIN let pages from ORIGIN (scheme://host[:port]) open a WebSocket; may be\n"
           "                          repeated; without it only the server's own pages and clients that name\n"
           "                          no origin (the desktop game) may\n"
           "  --data PATH             keep the rooms and match records in the SQLite file PATH, so rooms and\n"
           "                          matches survive a restart (default: $XDG_STATE_HOME/tinderbrisk/rooms.db,\n"
           "                          else ~/.local/state/tinderbrisk/rooms.db); \"none\": memory only\n"
           "  --replay-days N         serve finished matches' records at /replays/ID for N days (default 7)\n"
           "  --match-seed N          for tests only: play every match from seed N\n"
           "  --redis URL             run as one of several processes behind one address, with the Redis at\n"
           "                          redis://HOST:PORT[/DB] as the directory of rooms and their records\n"
           "  --node-id NAME          this process's name in the cluster (letters, digits, . - _; required\n"
           "                          with --redis, unique among the processes)\n"
           "  --advertise HOST:PORT   the address other processes reach this one's game port on (default: the\n"
           "                          --listen address; port 0: the port bound)\n"
           "  --cluster-secret-file PATH\n"
           "                          a file holding the secret the processes prove to each other (required\n"
           "                          with --redis; at least 16 bytes; never logged)\n"
           "  --redis-password-file PATH\n"
           "                          a file holding the password Redis asks for (AUTH); never logged\n"
           "  --version               print the version and the commit it was built from\n"
           "  --help                  show this text\n"
           "WebSocket clients connect to /ws; GET /healthz answers \"ok\" (503 while the server is at a hard\n"
           "limit), GET /metrics the counters in Prometheus text format, on the game port within the limits\n"
           "and on the admin port always; GET /replays/ID on the game port a finished match's record (its id\n"
           "goes to the room's players when the match ends); every other GET there is a file of the browser\n"
           "game. SIGINT or SIGTERM closes every connection, writes what the data file lacks, and exits.\n";
}

ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult r;
    ServerOptions& o = r.Options;
    bool adminSet = false;
    auto fail = [&](std::string message) {
        r.Error = std::move(message);
        return r;
    };
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            r.Help = true;
            continue;
        }
        if (a == "--version") {
            r.Version = true;
            continue;
        }
        static const char* WithValue[] = {"--listen",
                                          "--tls-cert",
                                          "--tls-key",
                                          "--threads",
                                          "--max-rooms",
                                          "--max-connections",
                                          "--max-queue-bytes",
                                          "--log-level",
                                          "--plan-scale",
                                          "--time-scale",
                                          "--trusted-proxy",
                                          "--port-file",
                                          "--max-connections-per-address",
                                          "--max-rooms-per-address",
                                          "--max-creates-per-minute",
                                          "--max-handshakes",
                                          "--abandoned-room-seconds",
                                          "--admin-listen",
                                          "--web-root",
                                          "--allowed-origin",
                                          "--deflate-window-bits",
                                          "--deflate-mem-level",
                                          "--deflate-level",
                                          "--deflate-frame-bytes",
                                          "--match-seed",
                                          "--redis",
                                          "--node-id",
                                          "--advertise",
                                          "--cluster-secret-file",
                                          "--data",
                                          "--replay-days",
                                          "--redis-password-file"};
        bool known = false;
        for (const char* k : WithValue) known = known || a == k;
        if (!known) return fail("unknown option '" + a + "'");
        if (i + 1 >= args.size()) return fail("option " + a + " needs a value");
        const std::string& v = args[++i];
        if (a == "--listen") {
            if (!ParseListen(v, o.Host, o.Port)) return fail("--listen wants HOST:PORT, got '" + v + "'");
        } else if (a == "--tls-cert") {
            o.TlsCert = v;
        } else if (a == "--tls-key") {
            o.TlsKey = v;
        } else if (a == "--threads") {
            if (!ParseInt(v, 1, 1024, o.Threads)) return fail("--threads wants a number from 1 to 1024");
        } else if (a == "--max-rooms") {
            if (!ParseInt(v, 1, 10'000'000, o.MaxRooms)) return fail("--max-rooms wants a positive number");
        } else if (a == "--max-connections") {
            if (!ParseInt(v, 1, 10'000'000, o.MaxConnections)) return fail("--max-connections wants a positive number");
        } else if (a == "--max-connections-per-address") {
            if (!ParseInt(v, 0, 10'000'000, o.MaxConnectionsPerAddress))
                return fail("--max-connections-per-address wants a number, 0 for no limit");
        } else if (a == "--max-rooms-per-address") {
            if (!ParseInt(v, 0, 10'000'000, o.MaxRoomsPerAddress))
                return fail("--max-rooms-per-address wants a number, 0 for no limit");
        } else if (a == "--max-creates-per-minute") {
            if (!ParseInt(v, 0, 10'000'000, o.MaxCreatesPerMinute))
                return fail("--max-creates-per-minute wants a number, 0 for no limit");
        } else if (a == "--max-handshakes") {
            if (!ParseInt(v, 0, 10'000'000, o.MaxHandshakes))
                return fail("--max-handshakes wants a number, 0 for no limit");
        } else if (a == "--abandoned-room-seconds") {
            if (!ParseInt(v, 0, 3600, o.AbandonedRoomSeconds))
                return fail("--abandoned-room-seconds wants a number from 0 to 3600");
        } else if (a == "--admin-listen") {
            if (!ParseListen(v, o.AdminHost, o.AdminPort))
                return fail("--admin-listen wants HOST:PORT, got '" + v + "'");
            adminSet = true;
        } else if (a == "--max-queue-bytes") {
            if (!ParseInt<size_t>(v, 1024, size_t(1) << 34, o.MaxQueueBytes))
                return fail("--max-queue-bytes wants a number of at least 1024");
        } else if (a == "--deflate-window-bits") {
            if (!ParseInt(v, 0, 15, o.DeflateWindowBits) || (o.DeflateWindowBits > 0 && o.DeflateWindowBits < 9))
                return fail("--deflate-window-bits wants 0 or a number from 9 to 15");
        } else if (a == "--match-seed") {
            if (!ParseInt<uint64_t>(v, 1, UINT64_MAX, o.MatchSeed)) return fail("--match-seed wants a positive number");
        } else if (a == "--deflate-mem-level") {
            if (!ParseInt(v, 1, 9, o.DeflateMemLevel)) return fail("--deflate-mem-level wants a number from 1 to 9");
        } else if (a == "--deflate-level") {
            if (!ParseInt(v, 1, 9, o.DeflateLevel)) return fail("--deflate-level wants a number from 1 to 9");
        } else if (a == "--deflate-frame-bytes") {
            if (!ParseInt(v, 256, 65536, o.DeflateFrameBytes))
                return fail("--deflate-frame-bytes wants a number from 256 to 65536");
        } else if (a == "--log-level") {
            if (!ParseLogLevel(v, o.Level)) return fail("--log-level wants debug, info, warn, error or off");
        } else if (a == "--trusted-proxy") {
            o.TrustedProxies.push_back(v);
        } else if (a == "--plan-scale") {
            if (!ParseScale(v, o.PlanScale)) return fail("--plan-scale wants a number above 0 and at most 1");
        } else if (a == "--time-scale") {
            if (!ParseScale(v, o.TimeScale)) return fail("--time-scale wants a number above 0 and at most 1");
        } else if (a == "--web-root") {
            o.WebRoot = v;
        } else if (a == "--allowed-origin") {
            // A trailing slash is what a copied address often has; browsers never send one.
            const std::string trimmed = !v.empty() && v.back() == '/' ? v.substr(0, v.size() - 1) : v;
            const auto origin = NormalizeOrigin(trimmed);
            if (!origin) return fail("--allowed-origin wants scheme://host[:port] (http or https), got '" + v + "'");
            o.AllowedOrigins.push_back(*origin);
        } else if (a == "--redis") {
            std::string error;
            o.Redis = ParseRedisUrl(v, error);
            if (!o.Redis) return fail("--redis " + error + ", got '" + v + "'");
        } else if (a == "--node-id") {
            if (!ValidNodeId(v)) return fail("--node-id wants 1 to 64 letters, digits, '.', '-' or '_'");
            o.NodeId = v;
        } else if (a == "--advertise") {
            if (!ParseListen(v, o.AdvertiseHost, o.AdvertisePort))
                return fail("--advertise wants HOST:PORT, got '" + v + "'");
        } else if (a == "--redis-password-file") {
            if (v.empty()) return fail("--redis-password-file wants a path");
            o.RedisPasswordFile = v;
        } else if (a == "--cluster-secret-file") {
            if (v.empty()) return fail("--cluster-secret-file wants a path");
            o.ClusterSecretFile = v;
        } else if (a == "--data") {
            if (v.empty()) return fail("--data wants a path, or none");
            o.Data = v;
        } else if (a == "--replay-days") {
            if (!ParseInt(v, 1, 3650, o.ReplayDays)) return fail("--replay-days wants a number from 1 to 3650");
        } else if (a == "--port-file") {
            if (v.empty()) return fail("--port-file wants a path");
            o.PortFile = v;
        }
    }
    if (o.TlsCert.empty() != o.TlsKey.empty()) return fail("--tls-cert and --tls-key go together");
    if (o.Redis) {
        if (o.NodeId.empty()) return fail("--redis needs --node-id");
        if (o.ClusterSecretFile.empty()) return fail("--redis needs --cluster-secret-file");
        if (o.Tls()) return fail("--redis serves plain ws:// only: put TLS in the load balancer");
        if (o.Data) return fail("--redis keeps the rooms and records in Redis: no --data with it");
        if (o.AdvertiseHost.empty()) {
            if (o.Host == "0.0.0.0" || o.Host == "::")
                return fail("--redis with --listen on every interface needs --advertise HOST:PORT");
            o.AdvertiseHost = o.Host;
            o.AdvertisePort = o.Port;
        }
    } else if (!o.NodeId.empty() || !o.AdvertiseHost.empty() || !o.ClusterSecretFile.empty() ||
               !o.RedisPasswordFile.empty()) {
        return fail("--node-id, --advertise, --cluster-secret-file and --redis-password-file go with --redis");
    }
    if (!adminSet) {
        // Beside the game port on loopback, so monitoring on the same machine finds it without asking.
        o.AdminHost = o.Host.find(':') == std::string::npos ? "127.0.0.1" : "::1";
        o.AdminPort = o.Port == 0 || o.Port == 65535 ? 0 : static_cast<uint16_t>(o.Port + 1);
    }
    if (o.Threads == 0) o.Threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return r;
}

} // namespace Tinderbrisk::Server
