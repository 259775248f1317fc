// What both builds of HttpFetch share: the server's HTTP address beside its WebSocket one.
#include <algorithm>
#include <cctype>

#include "Prototype/Net/HttpFetch.h"

namespace Tinderbrisk::Prototype::Net {

namespace {

// Passes 0x21 to 0x7e, the printable ASCII characters without the blank. The cast makes bytes from
// 0x80 up count as large, not negative.
bool Unsafe(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u >= 0x7f;
}

// Only the first argument is lowered, so `want` must be given in lower case. Comparing sizes first
// keeps std::equal inside `want`.
bool SchemeIs(std::string_view scheme, std::string_view want) {
    return scheme.size() == want.size() && std::equal(scheme.begin(), scheme.end(), want.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

} // namespace

std::optional<std::string> HttpFetch::ForServer(const std::string& wsUrl, const std::string& path) {
    // The path is appended as it stands, so a "#" is refused: it would start a fragment.
    if (std::any_of(wsUrl.begin(), wsUrl.end(), Unsafe) || path.empty() || path.front() != '/' ||
        std::any_of(path.begin(), path.end(), [](char c) { return Unsafe(c) || c == '#'; }))
        return std::nullopt;
    const std::size_t schemeEnd = wsUrl.find("://");
    if (schemeEnd == std::string::npos) return std::nullopt;
    const std::string_view scheme = std::string_view(wsUrl).substr(0, schemeEnd);
    const char* http = SchemeIs(scheme, "ws") ? "http" : SchemeIs(scheme, "wss") ? "https" : nullptr;
    if (http == nullptr) return std::nullopt;
    const std::string_view rest = std::string_view(wsUrl).substr(schemeEnd + 3);
    // Only host and port carry over. With scheme wss, authority host:8443 and path /ws, asking for
    // /r/1 gives scheme https, host:8443 and /r/1.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    return std::string(http) + "://" + std::string(authority) + path;
}

} // namespace Tinderbrisk::Prototype::Net
