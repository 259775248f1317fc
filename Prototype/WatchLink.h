#pragma once
// The page's link to a room's match as a watcher: "?watch=CODE" in the address.

#include <optional>
#include <string>
#include <string_view>

namespace Tinderbrisk::Prototype {

// The room code of a "watch" parameter in the query of a page address (before any "#"), upper-cased;
// none when there is no such parameter or its value is not 4 ASCII letters and digits.
std::optional<std::string> WatchCodeFromAddress(std::string_view address);

} // namespace Tinderbrisk::Prototype
