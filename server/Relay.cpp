// Where the relay goes. Its WebSocket client (Beast) lives in server/WsSession.cpp, the unit of the
// server's other WebSocket.

#include "server/Relay.h"

namespace Tinderbrisk::Server {

bool SplitHostPort(const std::string& address, std::string& host, std::string& port) {
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        // "[::1]" has close = 4 and size 5, so 6 > 5 rejects it before address[5] is read.
        // "[::1]:8080" passes and gives "::1" and "8080".
        if (close == std::string::npos || close + 2 > address.size() || address[close + 1] != ':') return false;
        host = address.substr(1, close - 1);
        port = address.substr(close + 2);
    } else {
        const auto colon = address.rfind(':');
        if (colon == std::string::npos) return false;
        host = address.substr(0, colon);
        port = address.substr(colon + 1);
    }
    // Digits only, since Start resolves the port as a numeric service.
    return !host.empty() && !port.empty() && port.find_first_not_of("0123456789") == std::string::npos;
}

} // namespace Tinderbrisk::Server
