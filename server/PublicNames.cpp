/*
 * Checks the name in a Host header against a list of accepted names and limits how often one name
 * is logged. HostOf reduces the header to a bare lower-case host, which Allowed compares with the
 * stored names; NormalizeName and CertificateNames produce names in that same form, with "*." in
 * front for wildcards. LogDue keeps its own table of recent names under a mutex.
 */
#include "server/PublicNames.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

#include <openssl/pem.h>
#include <openssl/x509v3.h>

namespace Tinderbrisk::Server {

namespace {

constexpr auto LogEvery = std::chrono::minutes(1);
// Names logged within the last minute kept at once; a flood of made-up names forgets the oldest.
constexpr size_t MaxLogged = 1024;

// Expects a host without port or brackets, as HostOf returns it; inet_pton accepts neither. The
// scratch buffer has room for the 16 bytes of an IPv6 address.
bool IpLiteral(const std::string& host) {
    unsigned char scratch[16];
    return inet_pton(AF_INET, host.c_str(), scratch) == 1 || inet_pton(AF_INET6, host.c_str(), scratch) == 1;
}

bool Loopback(const std::string& name) { return name == "localhost" || name.ends_with(".localhost"); }

} // namespace

// Returns an empty string for a name it rejects, so callers must test for that. One trailing dot
// is dropped, making "Example.org." and "example.org" equal, while an empty label as in "a..b" is
// refused.
std::string NormalizeName(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty() || name.size() > 253) return {};
    std::string out;
    size_t label = 0;
    for (const char c : name) {
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower == '.') {
            if (label == 0) return {};
            label = 0;
        } else if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9') || lower == '-') {
            if (++label > 63) return {};
        } else {
            return {};
        }
        out.push_back(lower);
    }
    return label == 0 ? std::string() : out;
}

// Reads the first certificate in the PEM file and gathers its DNS alternative names, then its
// common name, so a name present in both is listed twice. A file that cannot be opened or parsed
// gives an empty list.
std::vector<std::string> CertificateNames(const std::string& path) {
    std::vector<std::string> names;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return names;
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    if (!cert) return names;
    auto add = [&](std::string_view text) {
        // A wildcard name stands for the names under it; compared as its suffix.
        const bool wild = text.starts_with("*.");
        const std::string n = NormalizeName(wild ? text.substr(2) : text);
        if (!n.empty()) names.push_back(wild ? "*." + n : n);
    };
    if (auto* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr))) {
        for (int i = 0; i < sk_GENERAL_NAME_num(alt); ++i) {
            const GENERAL_NAME* g = sk_GENERAL_NAME_value(alt, i);
            if (g->type != GEN_DNS) continue;
            const auto* data = ASN1_STRING_get0_data(g->d.dNSName);
            // The length is passed explicitly because the data may hold a zero byte; NormalizeName
            // then rejects the whole name instead of seeing a shortened one.
            add(std::string_view(reinterpret_cast<const char*>(data),
                                 static_cast<size_t>(ASN1_STRING_length(g->d.dNSName))));
        }
        GENERAL_NAMES_free(alt);
    }
    char common[256] = {};
    if (X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, common, sizeof common) > 0) add(common);
    X509_free(cert);
    return names;
}

std::string HostOf(std::string_view host) {
    std::string_view h = host;
    if (h.starts_with('[')) {
        const size_t close = h.find(']');
        // A single colon separates a port, but two or more mean a bare IPv6 address, which is kept
        // whole: "example.org:7420" becomes "example.org", "[::1]:7420" becomes "::1", and "::1"
        // stays.
        h = close == std::string_view::npos ? h.substr(1) : h.substr(1, close - 1);
    } else if (const size_t colon = h.find(':'); colon != std::string_view::npos && h.find(':', colon + 1) == h.npos) {
        h = h.substr(0, colon);
    }
    std::string out(h);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!out.empty() && out.back() == '.') out.pop_back();
    return out;
}

PublicNames::PublicNames(std::vector<std::string> names) : _names(std::move(names)) {}

bool PublicNames::Allowed(std::string_view hostHeader) const {
    const std::string host = HostOf(hostHeader);
    if (host.empty() || IpLiteral(host) || Loopback(host)) return true;
    return std::any_of(_names.begin(), _names.end(), [&](const std::string& name) {
        if (name.starts_with("*.")) {
            const std::string_view suffix = std::string_view(name).substr(1); // ".example.org"
            // The first dot must be where the suffix begins, so the wildcard covers exactly one
            // label. With the 12-character suffix ".example.org", "a.example.org" has its dot at 1
            // = 13 - 12 and matches; "a.b.example.org" has it at 1, not 3, and does not.
            return host.size() > suffix.size() && host.ends_with(suffix) &&
                   host.find('.') == host.size() - suffix.size();
        }
        return host == name;
    });
}

bool PublicNames::LogDue(const std::string& name) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(_mutex);
    // A refused call leaves the stored time alone, so a name that keeps coming is due again a
    // minute after it was last logged.
    if (const auto it = _logged.find(name); it != _logged.end() && now - it->second < LogEvery) return false;
    if (_logged.size() >= MaxLogged) std::erase_if(_logged, [&](const auto& e) { return now - e.second >= LogEvery; });
    // If dropping expired entries freed nothing, the whole table goes. That bounds its size, at
    // the price that a name may be logged again within its minute.
    if (_logged.size() >= MaxLogged) _logged.clear();
    _logged[name] = now;
    return true;
}

} // namespace Tinderbrisk::Server
