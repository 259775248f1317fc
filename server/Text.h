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

// The seat name for what a player typed: invisible characters (format characters such as zero-width
// spaces, joiners, direction marks and soft hyphens, and every other default-ignorable one) removed,
// NFC-normalized, then CleanText cut to 16 characters; "Player" when empty. A name must show what it is.
std::string CleanName(std::string_view raw);

// What a name looks like, for telling look-alikes apart: two names with the same skeleton can be taken
// for each other on screen ("Ann" with a Cyrillic "A", "rn" for "m").
std::string NameSkeleton(std::string_view name);

// The first of base, "base 2", "base 3", ... that looks like none of taken, where base is name, or the
// first taken name that name looks like (so a look-alike is numbered after the name it imitates, in that
// name's spelling).
std::string UniqueName(const std::string& name, const std::vector<std::string>& taken);

// A typed room code: trimmed, ASCII letters upper-cased, cut to 8 characters (longer is no code anyway).
std::string CleanCode(std::string_view raw);

// The address a connection counts as for the failed-join limit and the log: the peer itself, or, when the
// peer is one of the trusted reverse proxies, the last address in the X-Forwarded-For header it sent (the
// one the proxy itself appended). Anything that is not a plain IP address there is ignored.
std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies);

} // namespace Tinderbrisk::Server
