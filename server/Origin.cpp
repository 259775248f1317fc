/*
 * Decides whether a WebSocket upgrade may go ahead by comparing origins as plain strings.
 * NormalizeOrigin brings an origin to one spelling or rejects it, and OriginAllowed passes both
 * the browser's origin and the one it builds from scheme and Host through it, so that equal
 * origins compare equal. Entries in the allowed list are compared as they stand, so they must
 * already be normalized.
 */
#include "server/Origin.h"

#include <algorithm>
#include <charconv>

namespace Tinderbrisk::Server {
namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

bool HostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
}

bool Ipv6Char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

} // namespace

std::optional<std::string> NormalizeOrigin(std::string_view origin) {
    const size_t sep = origin.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    const std::string scheme = LowerCopy(origin.substr(0, sep));
    if (scheme != "http" && scheme != "https") return std::nullopt;
    std::string_view rest = origin.substr(sep + 3);
    std::string host;
    if (!rest.empty() && rest.front() == '[') {
        const size_t close = rest.find(']');
        // The bracket must close at index 3 or later, which leaves two characters or more inside:
        // "[::]" passes and "[:]" does not. The address is checked by its characters only, not
        // parsed.
        if (close == std::string_view::npos || close < 3) return std::nullopt;
        const std::string_view inner = rest.substr(1, close - 1);
        if (!std::all_of(inner.begin(), inner.end(), Ipv6Char)) return std::nullopt;
        host = "[" + LowerCopy(inner) + "]";
        rest.remove_prefix(close + 1);
    } else {
        const size_t end = rest.find(':');
        const std::string_view name = rest.substr(0, end);
        if (name.empty() || name.size() > 253 || !std::all_of(name.begin(), name.end(), HostChar)) return std::nullopt;
        host = LowerCopy(name);
        rest.remove_prefix(name.size());
    }
    std::string out = scheme + "://" + host;
    if (rest.empty()) return out;
    // What is left must be a colon and one to five characters, so "host:" fails here. The number
    // must then use them all, which turns away ":80/x".
    if (rest.front() != ':' || rest.size() < 2 || rest.size() > 6) return std::nullopt;
    rest.remove_prefix(1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), port);
    if (ec != std::errc() || end != rest.data() + rest.size() || port == 0 || port > 65535) return std::nullopt;
    if ((scheme == "http" && port == 80) || (scheme == "https" && port == 443)) return out;
    return out + ":" + std::to_string(port);
}

bool OriginAllowed(const OriginCheck& check, const UpgradeOrigin& request) {
    if (request.OriginCount == 0) return true;
    if (request.OriginCount > 1) return false;
    const auto origin = NormalizeOrigin(request.Origin);
    if (!origin) return false;
    if (!check.Allowed.empty())
        return std::find(check.Allowed.begin(), check.Allowed.end(), *origin) != check.Allowed.end();
    std::string scheme = request.Tls ? "https" : "http";
    // Only an exact http or https replaces the listener's scheme; an empty value or a list such as
    // "https, http" leaves it as it was.
    const std::string proto = LowerCopy(Trim(request.ForwardedProto));
    if (proto == "http" || proto == "https") scheme = proto;
    const std::string_view host = Trim(request.Host);
    if (host.empty()) return false;
    const auto own = NormalizeOrigin(scheme + "://" + std::string(host));
    return own && *own == *origin;
}

} // namespace Tinderbrisk::Server
