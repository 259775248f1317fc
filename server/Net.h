#pragma once
// The network side of tinderbrisk-server, as main sees it: serve until told to stop. The server is
// server/Server.h; its listener, HTTP connections, WebSocket sessions and room actors have files of
// their own, and Beast stays inside HttpConnection.cpp and WsSession.cpp.

#include "server/Options.h"

namespace Tinderbrisk::Server {

// Serves until SIGINT or SIGTERM; returns the process exit status (0 after a clean stop, 1 when the
// server could not start).
int RunServer(const ServerOptions& options);

} // namespace Tinderbrisk::Server
