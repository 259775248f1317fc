/*
 * Turns the command line into ServerOptions. Each option that takes a value is a row of Table,
 * whose setter checks the text and stores the result; ParseOptions walks the arguments, finds the
 * row and runs that setter. Once all are read, CheckTogether tests the rules between options, and
 * the defaults that depend on other options or on the machine are filled in last. The help text is
 * built from the same table. The first error ends the parsing and is left in the result's Error.
 */
#include "server/Options.h"

#include <algorithm>
#include <thread>

#include "server/Cluster.h"
#include "server/Origin.h"
#include "server/PublicNames.h"

namespace Tinderbrisk::Server {
namespace {

using Row = Cli::Option<ServerOptions>;
using Cli::Append;
using Cli::Decimal;
using Cli::Integer;
using Cli::Text;

// Splits HOST:PORT and writes host and port together at the very end, so a refused text leaves
// both fields as they were. The host is not checked to be a real address or name here, just that
// it is present. Port 0 is accepted and means a free port.
bool ParseListen(const std::string& text, std::string& host, uint16_t& port) {
    std::string h, p;
    if (!text.empty() && text.front() == '[') {
        // In [::1]:7420 the bracket closes at index 4, so the host is the 3 characters from index
        // 1 and the port starts at index 6. The size test comes before text[close + 1], so a text
        // that ends with the bracket is refused without reading past it.
        const auto close = text.find(']');
        if (close == std::string::npos || close + 1 >= text.size() || text[close + 1] != ':') return false;
        h = text.substr(1, close - 1);
        p = text.substr(close + 2);
    } else {
        // Splitting at the last colon leaves ::1 as the host of ::1:7420, and the colons still in
        // it give the missing brackets away.
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) return false;
        h = text.substr(0, colon);
        p = text.substr(colon + 1);
        if (h.find(':') != std::string::npos) return false; // IPv6 needs brackets
    }
    // Refuses both :7420 and []:7420. An empty host can therefore stand for "not given" in the
    // fields this fills.
    if (h.empty()) return false;
    const auto n = Cli::ParseInteger<uint16_t>(p, 0, 65535);
    if (!n) return false;
    host = h;
    port = *n;
    return true;
}

// Makes a setter for a pair of fields, so --listen, --admin-listen and --advertise share one
// check. The member pointers are captured by value, as the setter lives in Table long after this
// call returns. It leaves the error text empty, so a failure is reported with the row's own
// message.
Cli::Setter<ServerOptions> Address(std::string ServerOptions::*host, uint16_t ServerOptions::*port) {
    return [=](ServerOptions& o, const std::string& v, std::string&) { return ParseListen(v, o.*host, o.*port); };
}

// A test-only factor: above 0, at most 1.
Cli::Setter<ServerOptions> Scale(double ServerOptions::*field) { return Decimal(field, 0, 1, true); }

// Usage puts the rows generated from Table between this line and the tail below, so a new option
// needs no change to either text.
const char* const UsageHead = "usage: tinderbrisk-server [options]\n";
const char* const UsageTail =
    "WebSocket clients connect to /ws; GET /healthz answers \"ok\" (503 while the server is at a hard\n"
    "limit), GET /metrics the counters in Prometheus text format, on the game port within the limits\n"
    "and on the admin port always; GET /replays/ID on the game port a finished match's record (its id\n"
    "goes to the room's players when the match ends); every other GET there is a file of the browser\n"
    "game. SIGINT or SIGTERM closes every connection, writes what the data file lacks, and exits.\n";

// Every option of tinderbrisk-server, in the order --help lists them. An option added later gets its row
// here (name, placeholder, default, check and field, error text, help) and nowhere else in this file; the
// docs test then asks for it in server/README.md and the manual page.
const std::vector<Row> Table = {
    {"--listen", "HOST:PORT", "127.0.0.1:7420", Address(&ServerOptions::Host, &ServerOptions::Port),
     "--listen wants HOST:PORT, got '{}'",
     "address to serve on (default 127.0.0.1:7420; [::1]:PORT for IPv6;\n"
     "0.0.0.0:PORT for every interface; port 0 picks a free one)"},
    {"--tls-cert", "FILE", "", Text(&ServerOptions::TlsCert), "",
     "certificate chain (PEM); with --tls-key serves wss:// instead of ws://"},
    {"--tls-key", "FILE", "", Text(&ServerOptions::TlsKey), "", "private key (PEM) of the certificate"},
    {"--threads", "N", "", Integer(&ServerOptions::Threads, 1, 1024), "--threads wants a number from 1 to 1024",
     "worker threads (default: one per core)"},
    {"--max-rooms", "N", "10000", Integer(&ServerOptions::MaxRooms, 1, 10'000'000),
     "--max-rooms wants a positive number", "most rooms open at once (default 10000)"},
    {"--max-connections", "N", "20000", Integer(&ServerOptions::MaxConnections, 1, 10'000'000),
     "--max-connections wants a positive number",
     "most connections at once (default 20000; lowered to fit the\n"
     "descriptor limit, see the log at start)"},
    {"--max-connections-per-address", "N", "32", Integer(&ServerOptions::MaxConnectionsPerAddress, 0, 10'000'000),
     "--max-connections-per-address wants a number, 0 for no limit",
     "connections, handshakes included, from one address at once; an IPv6\n"
     "address counts by its /64 (default 32; 0: no limit)"},
    {"--max-rooms-per-address", "N", "8", Integer(&ServerOptions::MaxRoomsPerAddress, 0, 10'000'000),
     "--max-rooms-per-address wants a number, 0 for no limit",
     "rooms open at once created from one address (default 8; 0: no limit)"},
    {"--max-creates-per-minute", "N", "20", Integer(&ServerOptions::MaxCreatesPerMinute, 0, 10'000'000),
     "--max-creates-per-minute wants a number, 0 for no limit",
     "rooms one address may create within a minute (default 20; 0: no limit)"},
    {"--max-handshakes", "N", "1024", Integer(&ServerOptions::MaxHandshakes, 0, 10'000'000),
     "--max-handshakes wants a number, 0 for no limit",
     "connections not yet past their handshake, whole server (default 1024;\n"
     "0: no limit of its own)"},
    {"--abandoned-room-seconds", "N", "15", Integer(&ServerOptions::AbandonedRoomSeconds, 0, 3600),
     "--abandoned-room-seconds wants a number from 0 to 3600",
     "a room whose creator went before anyone joined or a match was played\n"
     "closes after N seconds (default 15; 0: the seat grace of 60 s)"},
    {"--quick-match-players", "N", "4", Integer(&ServerOptions::QuickMatchPlayers, 1, 8),
     "--quick-match-players wants a number from 1 to 8",
     "human seats of a public room, which quick match fills; it starts as\n"
     "soon as they are taken (default 4)"},
    {"--quick-match-bots", "N", "4", Integer(&ServerOptions::QuickMatchBots, 0, 7),
     "--quick-match-bots wants a number from 0 to 7",
     "bots beside them, at most 8 heroes in all: bots take every seat up to\n"
     "that which no human took (default 4)"},
    {"--quick-match-wait", "N", "30", Integer(&ServerOptions::QuickMatchWait, 1, 3600),
     "--quick-match-wait wants a number from 1 to 3600",
     "a public room starts with bots N seconds after its first player came\n"
     "(default 30; shortened by --time-scale)"},
    {"--watch-delay", "N", "3", Integer(&ServerOptions::WatchDelay, 0, 100),
     "--watch-delay wants a number from 0 to 100", "watchers see a match N ticks after its players (default 3)"},
    {"--max-watchers", "N", "32", Integer(&ServerOptions::MaxWatchers, 0, 10000),
     "--max-watchers wants a number from 0 to 10000",
     "most watchers of one room at once (default 32; 0: nobody watches)"},
    {"--admin-listen", "HOST:PORT", "", Address(&ServerOptions::AdminHost, &ServerOptions::AdminPort),
     "--admin-listen wants HOST:PORT, got '{}'",
     "plain HTTP for /healthz and /metrics only, outside the player limits\n"
     "(default: loopback, the game port plus one; a free port with port 0)"},
    {"--trusted-proxy", "ADDR", "", Append(&ServerOptions::TrustedProxies), "",
     "a reverse proxy (its IP address) whose X-Forwarded-For header names the\n"
     "real client, for the failed-join limit and the log; may be repeated"},
    {"--max-queue-bytes", "N", "4194304",
     Integer<ServerOptions, size_t>(&ServerOptions::MaxQueueBytes, 1024, size_t(1) << 34),
     "--max-queue-bytes wants a number of at least 1024",
     "close a connection whose unsent messages pass N bytes (default 4194304)"},
    {"--deflate-window-bits", "N", "12",
     [](ServerOptions& o, const std::string& v, std::string&) {
         // The accepted values have a gap: ParseInteger lets 0 to 15 through, and the next test
         // takes out 1 to 8. So 0 and 9 are stored, while 8 is refused and the field keeps its
         // value.
         const auto bits = Cli::ParseInteger(v, 0, 15);
         if (!bits || (*bits > 0 && *bits < 9)) return false;
         o.DeflateWindowBits = *bits;
         return true;
     },
     "--deflate-window-bits wants 0 or a number from 9 to 15",
     "compress for clients that offer permessage-deflate with a window of\n"
     "2^N bytes, 9..15 (default 12); 0: never compress"},
    {"--deflate-mem-level", "N", "4", Integer(&ServerOptions::DeflateMemLevel, 1, 9),
     "--deflate-mem-level wants a number from 1 to 9",
     "the compressor's memory level, 1..9 (default 4); a connection's\n"
     "compressor holds 2^(N+9) + 2^(window bits + 2) bytes"},
    {"--deflate-level", "N", "4", Integer(&ServerOptions::DeflateLevel, 1, 9),
     "--deflate-level wants a number from 1 to 9",
     "how hard the compressor looks for repeats, 1..9 (default 4): fewer\n"
     "bytes for more CPU a state; memory stays the same"},
    {"--deflate-frame-bytes", "N", "4096", Integer(&ServerOptions::DeflateFrameBytes, 256, 65536),
     "--deflate-frame-bytes wants a number from 256 to 65536",
     "the compressor's output buffer, 256..65536 (default 4096): a longer\n"
     "compressed message goes out as several frames"},
    {"--state-delta", "on|off", "on",
     [](ServerOptions& o, const std::string& v, std::string&) {
         // Just these two exact words pass. Without this test the comparison below would read a
         // misspelt "on" as off.
         if (v != "on" && v != "off") return false;
         o.StateDelta = v == "on";
         return true;
     },
     "--state-delta wants on or off",
     "send a connection that asks for it each state as what changed since\n"
     "its last (default on); off: every state whole"},
    {"--log-level", "LEVEL", "info",
     [](ServerOptions& o, const std::string& v, std::string&) { return ParseLogLevel(v, o.Level); },
     "--log-level wants debug, info, warn, error or off", "debug, info, warn, error or off (default info)"},
    {"--port-file", "PATH", "", Text(&ServerOptions::PortFile, false), "--port-file wants a path",
     "once listening, write the bound port and a newline to PATH (replaced\n"
     "whole, never seen half-written; removed at a clean exit)"},
    {"--plan-scale", "F", "1", Scale(&ServerOptions::PlanScale), "--plan-scale wants a number above 0 and at most 1",
     "for tests only: multiply every plan time by F (0 < F <= 1)"},
    {"--time-scale", "F", "1", Scale(&ServerOptions::TimeScale), "--time-scale wants a number above 0 and at most 1",
     "for tests only: multiply the limit windows, graces and connection\n"
     "timeouts by F (0 < F <= 1)"},
    {"--web-root", "DIR", "", Text(&ServerOptions::WebRoot), "",
     "serve the browser game from DIR, read once at start; \"\" serves none\n"
     "(default: the first holding an index.html of <dir>/web, <dir>/../web,\n"
     "<dir>/../../build-web/web, <dir>/../share/tinderbrisk/web, where <dir>\n"
     "is the program's folder)"},
    {"--allowed-origin", "ORIGIN", "",
     [](ServerOptions& o, const std::string& v, std::string&) {
         // A trailing slash is what a copied address often has; browsers never send one.
         const std::string trimmed = !v.empty() && v.back() == '/' ? v.substr(0, v.size() - 1) : v;
         // One slash at most has been cut, so a text that ends in two still reaches this check
         // with one of them.
         const auto origin = NormalizeOrigin(trimmed);
         // Stores the normalised form, not the text as typed. Adding to the list is what lets the
         // option be repeated.
         if (origin) o.AllowedOrigins.push_back(*origin);
         return origin.has_value();
     },
     "--allowed-origin wants scheme://host[:port] (http or https), got '{}'",
     "let pages from ORIGIN (scheme://host[:port]) open a WebSocket; may be\n"
     "repeated; without it only the server's own pages and clients that name\n"
     "no origin (the desktop game) may"},
    {"--drain-seconds", "N", "60", Integer(&ServerOptions::DrainSeconds, 0, 3600),
     "--drain-seconds wants a number from 0 to 3600",
     "on SIGTERM, take no new rooms and play running matches on for up to N\n"
     "seconds before stopping (default 60; a second SIGTERM or SIGINT stops at\n"
     "once; a cluster node hands its rooms over at once instead)"},
    {"--public-name", "NAME", "",
     [](ServerOptions& o, const std::string& v, std::string&) {
         // A leading "*." is taken off before the name is normalised and put back when it is
         // stored, so NormalizeName sees a plain host name in both cases: "*.NAME" is checked as
         // "NAME".
         const std::string name = NormalizeName(v.starts_with("*.") ? v.substr(2) : v);
         // An empty name is NormalizeName's refusal. It is not stored, and the return below turns
         // it into the option's error.
         if (!name.empty()) o.PublicNames.push_back(v.starts_with("*.") ? "*." + name : name);
         return !name.empty();
     },
     "--public-name wants a host name, got '{}'",
     "a name players reach the server by (may be repeated; \"*.NAME\" for the\n"
     "names under NAME): a WebSocket or page request whose Host is another\n"
     "name is refused with 421 (default: the listen address and the names in\n"
     "the certificate; IP addresses and localhost always pass)"},
    {"--data", "PATH", "", Text(&ServerOptions::Data, false), "--data wants a path, or none",
     "keep the rooms and match records in the SQLite file PATH, so rooms and\n"
     "matches survive a restart (default: $XDG_STATE_HOME/tinderbrisk/rooms.db,\n"
     "else ~/.local/state/tinderbrisk/rooms.db); \"none\": memory only"},
    {"--replay-days", "N", "7", Integer(&ServerOptions::ReplayDays, 1, 3650),
     "--replay-days wants a number from 1 to 3650",
     "serve finished matches' records at /replays/ID for N days (default 7)"},
    {"--match-seed", "N", "", Integer<ServerOptions, uint64_t>(&ServerOptions::MatchSeed, 1, UINT64_MAX),
     "--match-seed wants a positive number", "for tests only: play every match from seed N"},
    {"--redis", "URL", "",
     [](ServerOptions& o, const std::string& v, std::string& error) {
         std::string why;
         o.Redis = ParseRedisUrl(v, why);
         // Fills in the error itself, so the message carries the reason ParseRedisUrl gave;
         // ParseOptions prefers this text to the row's general one.
         if (!o.Redis) error = "--redis " + why + ", got '" + v + "'";
         return o.Redis.has_value();
     },
     "--redis wants redis://HOST:PORT[/DB], got '{}'",
     "run as one of several processes behind one address, with the Redis at\n"
     "redis://HOST:PORT[/DB] as the directory of rooms and their records"},
    {"--node-id", "NAME", "",
     [](ServerOptions& o, const std::string& v, std::string&) { return ValidNodeId(v) && (o.NodeId = v, true); },
     "--node-id wants 1 to 64 letters, digits, '.', '-' or '_'",
     "this process's name in the cluster (letters, digits, . - _; required\n"
     "with --redis, unique among the processes)"},
    {"--advertise", "HOST:PORT", "", Address(&ServerOptions::AdvertiseHost, &ServerOptions::AdvertisePort),
     "--advertise wants HOST:PORT, got '{}'",
     "the address other processes reach this one's game port on (default: the\n"
     "--listen address; port 0: the port bound)"},
    {"--cluster-secret-file", "PATH", "", Text(&ServerOptions::ClusterSecretFile, false),
     "--cluster-secret-file wants a path",
     "a file holding the secret the processes prove to each other (required\n"
     "with --redis; at least 16 bytes; never logged)"},
    {"--redis-password-file", "PATH", "", Text(&ServerOptions::RedisPasswordFile, false),
     "--redis-password-file wants a path", "a file holding the password Redis asks for (AUTH); never logged"},
    // These two are answered by the parser itself (ParseResult's Help and Version).
    {"--version", "", "", {}, "", "print the version and the commit it was built from"},
    {"--help", "", "", {}, "", "show this text"},
};

// What holds between options once each has been read. Empty: the command line is good.
std::string CheckTogether(ServerOptions& o) {
    // The two sides differ when exactly one of the files is named; both or neither is fine.
    if (o.TlsCert.empty() != o.TlsKey.empty()) return "--tls-cert and --tls-key go together";
    if (o.Redis) {
        // The first rule broken is the one reported, so with both the node id and the secret file
        // missing the message names the node id.
        if (o.NodeId.empty()) return "--redis needs --node-id";
        if (o.ClusterSecretFile.empty()) return "--redis needs --cluster-secret-file";
        if (o.Tls()) return "--redis serves plain ws:// only: put TLS in the load balancer";
        if (o.Data) return "--redis keeps the rooms and records in Redis: no --data with it";
        if (o.AdvertiseHost.empty()) {
            // An address that means "every interface" does not tell another process where to
            // connect, so it cannot serve as the advertised one. It has to be named by hand.
            if (o.Host == "0.0.0.0" || o.Host == "::")
                return "--redis with --listen on every interface needs --advertise HOST:PORT";
            // Host and port are copied as a pair. A listen port of 0 is carried over as 0, which
            // for --advertise stands for the port bound. This writes to the options, so the
            // function does more than check them.
            o.AdvertiseHost = o.Host;
            o.AdvertisePort = o.Port;
        }
    } else if (!o.NodeId.empty() || !o.AdvertiseHost.empty() || !o.ClusterSecretFile.empty() ||
               !o.RedisPasswordFile.empty()) {
        // A forgotten --redis thus ends in an error at the start, not in a server that quietly
        // runs alone.
        return "--node-id, --advertise, --cluster-secret-file and --redis-password-file go with --redis";
    }
    return "";
}

} // namespace

// Table is filled during static initialisation, so neither this nor Usage nor ParseOptions may be
// called from another file's static initialiser, which could run first.
const std::vector<Cli::Option<ServerOptions>>& OptionTable() { return Table; }

std::string Usage() { return UsageHead + Cli::HelpRows(Table, 26) + UsageTail; }

// args must not contain the program's name, because the first element is already looked up as an
// option. Options are applied from left to right: a second --listen replaces the first, while a
// second --public-name adds to the list. On an error the options read so far stay in the result,
// but the defaults at the end are not filled in, so Error has to be looked at before Options is
// used.
ParseResult ParseOptions(const std::vector<std::string>& args) {
    ParseResult r;
    ServerOptions& o = r.Options;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Does not end the parsing. The arguments after it are still read and checked, so --help
        // followed by an unknown option returns with both Help and Error set, and the caller
        // decides which one counts.
        if (a == "--help" || a == "-h") {
            r.Help = true;
            continue;
        }
        if (a == "--version") {
            r.Version = true;
            continue;
        }
        const Row* row = Cli::Find(Table, a);
        // The rows of --version and --help are in the table for the help text and have no setter.
        // Both are handled above, and the second test keeps any row like them from being called
        // with an empty one.
        if (!row || !row->Set) {
            r.Error = "unknown option '" + a + "'";
            return r;
        }
        // Whatever argument comes next is taken as the value, even one that looks like an option:
        // in --tls-cert --tls-key the second word becomes the file name. Just the end of the list
        // counts as a missing value.
        if (i + 1 >= args.size()) {
            r.Error = "option " + a + " needs a value";
            return r;
        }
        // Steps over the value, so that the loop's own increment lands on the next option: with
        // the option at index 0 the value is at 1 and the loop goes on at 2.
        const std::string& v = args[++i];
        std::string error;
        if (!row->Set(o, v, error)) {
            // A setter that has something more exact to say leaves it in error, as the one of
            // --redis does. Otherwise the message is made from the row and the refused value.
            r.Error = error.empty() ? Cli::ErrorFor(*row, v) : error;
            return r;
        }
    }
    // Runs after the last argument, so the order of the options on the command line does not
    // matter to these rules. It also sets Error to an empty text when all is well.
    if (r.Error = CheckTogether(o); !r.Error.empty()) return r;
    // --admin-listen never leaves the host empty (ParseListen refuses it), so empty means not given.
    if (o.AdminHost.empty()) {
        // Beside the game port on loopback, so monitoring on the same machine finds it without asking.
        o.AdminHost = o.Host.find(':') == std::string::npos ? "127.0.0.1" : "::1";
        // Port 7420 gives 7421. A game port of 0 is not known until it is bound, and 65535 has no
        // next port, so both ask for a free one.
        o.AdminPort = o.Port == 0 || o.Port == 65535 ? 0 : static_cast<uint16_t>(o.Port + 1);
    }
    // --threads accepts nothing below 1, so 0 means it was not given. hardware_concurrency may
    // return 0 when the number of cores cannot be told, and max turns that into one thread.
    if (o.Threads == 0) o.Threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return r;
}

} // namespace Tinderbrisk::Server
