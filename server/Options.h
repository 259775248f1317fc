#pragma once
// The command line of tinderbrisk-server.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Log.h"

namespace Tinderbrisk::Server {

struct ServerOptions {
    std::string Host = "127.0.0.1";
    uint16_t Port = 7420;
    std::string TlsCert;
    std::string TlsKey;
    int Threads = 0; // 0: one per core
    int MaxRooms = 10000;
    int MaxConnections = 20000;
    LogLevel Level = LogLevel::Info;
    // Test-only: multiplies every plan time so tests play whole matches in seconds.
    double PlanScale = 1.0;
    // Test-only: multiplies the limit windows, the graces and the connection timeouts, so tests of a
    // per-minute limit run in seconds.
    double TimeScale = 1.0;
    // Once listening, the bound port is written here (see WritePortFile); empty: nowhere.
    std::string PortFile;
    // Reverse proxies whose X-Forwarded-For header names the real client.
    std::vector<std::string> TrustedProxies;
    // A connection whose unsent messages pass this many bytes is closed.
    size_t MaxQueueBytes = 4u << 20;

    bool Tls() const { return !TlsCert.empty(); }
};

struct ParseResult {
    ServerOptions Options;
    bool Help = false;
    std::string Error; // one line; empty when the command line was good
};

ParseResult ParseOptions(const std::vector<std::string>& args);
std::string Usage();

} // namespace Tinderbrisk::Server
