#pragma once
// The names the server answers to. A page fetched from a name that an attacker controls and then
// pointed at the server's address (DNS rebinding) sends that name as Host, and as Origin too, so the
// own-origin check alone lets it in: a request whose Host is a name not on this list is refused
// (421) instead. An IP literal always passes, since a rebinding needs a name; so do the loopback
// names. No sockets here: HttpConnection.cpp asks.

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Tinderbrisk::Server {

// A --public-name value in the form it is compared in: lower case, no trailing dot; empty when it is
// not a host name (letters, digits, '-' and '.', labels of 1..63 bytes, at most 253 in all).
std::string NormalizeName(std::string_view name);

// The DNS names (and the common name) of the PEM certificate in path; empty when it cannot be read.
std::vector<std::string> CertificateNames(const std::string& path);

class PublicNames {
public:
    // names: --public-name, or else the listen address and the certificate's names.
    explicit PublicNames(std::vector<std::string> names = {});

    // Whether a request with this Host header (name or address, with or without a port) is for this
    // server. An empty Host (no browser sends one) passes: there is no name to rebind.
    bool Allowed(std::string_view host) const;
    // Whether a refusal for this name should be logged now: once a minute per name.
    bool LogDue(const std::string& name);

    const std::vector<std::string>& Names() const { return _names; }

private:
    std::vector<std::string> _names;
    std::mutex _mutex;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> _logged;
};

// The host part of a Host header, lower case, without port or brackets.
std::string HostOf(std::string_view host);

} // namespace Tinderbrisk::Server
