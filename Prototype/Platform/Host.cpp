/*
 * Decides which names may serve as stored areas and files.
 */
#include "Prototype/Platform/Host.h"

namespace Tinderbrisk::Prototype {

Host::~Host() = default;

bool Host::StoredName(std::string_view name) {
    if (name.empty() || name.size() > 64) return false;
    auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    // This also refuses "." and "..", whose characters would all pass the loop below.
    if (!alnum(name.front())) return false;
    for (const char c : name)
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    return true;
}

} // namespace Tinderbrisk::Prototype
