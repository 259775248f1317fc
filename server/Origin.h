#pragma once
// Which pages may open a WebSocket to the server. A browser names the page's origin in every upgrade;
// without a check, any site a player visits could open connections to their server in their name. The
// desktop game sends no Origin.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tinderbrisk::Server {

// "scheme://host[:port]" in the form browsers send it: scheme and host in lower case, the port left out
// when it is the scheme's default. nullopt for anything else (a path, user info, "null", another scheme).
std::optional<std::string> NormalizeOrigin(std::string_view origin);

struct OriginCheck {
    // --allowed-origin, normalized; empty: the server's own origin only.
    std::vector<std::string> Allowed;
};

struct UpgradeOrigin {
    int OriginCount = 0;     // Origin headers in the request
    std::string_view Origin; // the first of them
    std::string_view Host;   // the Host header
    bool Tls = false;        // the listener speaks TLS
    // The X-Forwarded-Proto header when the connection comes from a trusted proxy, else empty: a proxy
    // that ends TLS serves the page over https while the listener behind it is plain.
    std::string_view ForwardedProto;
};

// Whether an upgrade may go ahead. No Origin (the desktop game): yes. With --allowed-origin: only those.
// Without: only the server's own, the scheme of the listener (or of the trusted proxy) with the Host
// header. More than one Origin header: no.
bool OriginAllowed(const OriginCheck& check, const UpgradeOrigin& request);

} // namespace Tinderbrisk::Server
