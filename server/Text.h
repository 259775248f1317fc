#pragma once
// Clean-up of the texts players type: seat names and room codes.

#include <string>
#include <string_view>
#include <vector>

namespace Tinderbrisk::Server {

constexpr size_t MaxNameCodePoints = 16;

// Trimmed, control characters and invalid UTF-8 removed, cut to maxCodePoints characters (never inside a
// character). Empty when nothing is left.
std::string CleanText(std::string_view raw, size_t maxCodePoints);

// The seat name for what a player typed: CleanText cut to 16 characters, "Player" when empty.
std::string CleanName(std::string_view raw);

// The first of name, "name 2", "name 3", ... that is not in taken.
std::string UniqueName(const std::string& name, const std::vector<std::string>& taken);

// A typed room code: trimmed, ASCII letters upper-cased, cut to 8 characters (longer is no code anyway).
std::string CleanCode(std::string_view raw);

// The address a connection counts as for the failed-join limit and the log: the peer itself, or, when the
// peer is one of the trusted reverse proxies, the last address in the X-Forwarded-For header it sent (the
// one the proxy itself appended). Anything that is not a plain IP address there is ignored.
std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

} // namespace Tinderbrisk::Server
