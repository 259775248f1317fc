/*
 * Turns match events into text: a kind to its name, an event to its tick and message, and a list
 * of pieces to one string. Streaming an event reuses its ToString, so both forms read alike. A
 * kind without a name gives an empty string.
 */
#include "sim/Runtime/Events.h"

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
    return "";
}

std::string GameEvent::ToString() const { return "[" + std::to_string(Tick) + "] " + Text; }

std::ostream& operator<<(std::ostream& os, const GameEvent& e) { return os << e.ToString(); }

std::string JoinText(std::initializer_list<std::string_view> pieces) {
    size_t size = 0;
    for (std::string_view p : pieces) size += p.size();
    std::string text;
    text.reserve(size);
    for (std::string_view p : pieces) text += p;
    return text;
}

} // namespace Tinderbrisk::Sim
