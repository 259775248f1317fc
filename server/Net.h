#pragma once
// The network side of tinderbrisk-server: listener, HTTP (/healthz, /metrics), WebSocket sessions at
// /ws, TLS, the room strands and their timers, and the shutdown on SIGINT/SIGTERM. Boost.Beast stays
// inside Net.cpp.

#include "server/Options.h"

namespace Tinderbrisk::Server {

// Serves until SIGINT or SIGTERM; returns the process exit status (0 after a clean stop, 1 when the
// server could not start).
int RunServer(const ServerOptions& options);

} // namespace Tinderbrisk::Server
