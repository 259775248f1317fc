/*
 * Picks the room code out of a page address by walking the query's parameters.
 * "?x=1&watch=ab3d#top" gives "AB3D".
 */
#include "Prototype/WatchLink.h"

namespace Tinderbrisk::Prototype {

std::optional<std::string> WatchCodeFromAddress(std::string_view address) {
    // Cut first, so a '?' inside the fragment does not start a query.
    address = address.substr(0, address.find('#'));
    const std::size_t query = address.find('?');
    if (query == std::string_view::npos) return std::nullopt;
    std::string_view rest = address.substr(query + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view item = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        if (item.substr(0, 6) != "watch=") continue;
        const std::string_view value = item.substr(6);
        // The first "watch" parameter decides: a bad value ends the search. Percent escapes are
        // not decoded, so a '%' is refused below.
        if (value.size() != 4) return std::nullopt;
        std::string code;
        for (const char c : value) {
            const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
            if (!letter && !(c >= '0' && c <= '9')) return std::nullopt;
            code += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
        }
        return code;
    }
    return std::nullopt;
}

} // namespace Tinderbrisk::Prototype
