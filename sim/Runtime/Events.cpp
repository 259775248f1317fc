/*
 * Gives events their text form: tick 12 with the text Hi reads [12] Hi.
 */
#include "Events.h"

namespace Tinderbrisk::Sim {

const char* ToString(EventKind kind) {
    switch (kind) {
        case EventKind::Damage: return "Damage";
        case EventKind::Kill: return "Kill";
        case EventKind::Heal: return "Heal";
        case EventKind::Loot: return "Loot";
        case EventKind::Merge: return "Merge";
        case EventKind::Sighted: return "Sighted";
        case EventKind::Zone: return "Zone";
        case EventKind::Win: return "Win";
    }
    // Codes outside the enum give an empty string, so a caller printing the kind shows nothing
    // rather than failing.
    return "";
}

std::string GameEvent::ToString() const { return "[" + std::to_string(Tick) + "] " + Text; }

std::ostream& operator<<(std::ostream& os, const GameEvent& e) { return os << e.ToString(); }

} // namespace Tinderbrisk::Sim
