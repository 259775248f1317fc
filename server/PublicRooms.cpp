/*
 * Seats strangers in the fullest public lobby that still has room, and opens another only when
 * none has. Reserve counts a seat as taken before its player arrives; the board calls then give
 * seats back, take a lobby out of the list or put it in again. One mutex guards that list.
 */
#include "server/PublicRooms.h"

#include <algorithm>

namespace Tinderbrisk::Server {

// With 4 humans and 4 bots in the rules and maxHeroes 6, one human gets min(6, 8) - 1 = 5 bots.
int32_t PublicBots(const PublicRules& rules, int32_t humans, int32_t maxHeroes) {
    const int32_t heroes = std::min(maxHeroes, rules.Humans + rules.Bots);
    return std::max(0, heroes - humans);
}

QuickVerdict QuickMatchAdmission(bool inRoom, bool stopping, bool draining) {
    if (inRoom) return QuickVerdict::AlreadySeated;
    if (stopping) return QuickVerdict::Busy;
    if (draining) return QuickVerdict::Draining;
    return QuickVerdict::Granted;
}

std::string LocalPublicRooms::Reserve(const std::function<std::string()>& make) {
    std::lock_guard lock(_mutex);
    Entry* best = nullptr;
    for (Entry& e : _lobbies)
        if (e.Taken < _humans && (!best || e.Taken > best->Taken)) best = &e;
    if (best) {
        ++best->Taken;
        return best->Code;
    }
    std::string code = make();
    if (!code.empty()) _lobbies.push_back({code, 1});
    return code;
}

void LocalPublicRooms::SeatFreed(const std::string& code) {
    std::lock_guard lock(_mutex);
    for (Entry& e : _lobbies)
        if (e.Code == code && e.Taken > 0) --e.Taken;
}

void LocalPublicRooms::Withdrawn(const std::string& code) {
    std::lock_guard lock(_mutex);
    std::erase_if(_lobbies, [&](const Entry& e) { return e.Code == code; });
}

void LocalPublicRooms::Offered(const std::string& code, int32_t seated) {
    std::lock_guard lock(_mutex);
    // Erased first, so that a code offered twice is listed once, now as the youngest.
    std::erase_if(_lobbies, [&](const Entry& e) { return e.Code == code; });
    _lobbies.push_back({code, seated});
}

size_t LocalPublicRooms::Open() {
    std::lock_guard lock(_mutex);
    return _lobbies.size();
}

} // namespace Tinderbrisk::Server
