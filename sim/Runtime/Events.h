#pragma once
// The match log: the only way the rules report what happened.

#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include "sim/Runtime/Core.h"

namespace Tinderbrisk::Sim {

enum class EventKind : int32_t { Damage = 0, Kill = 1, Heal = 2, Loot = 3, Merge = 4, Sighted = 5, Zone = 6, Win = 7 };
const char* ToString(EventKind kind);

class GameEvent {
public:
    int32_t Tick = 0;
    EventKind Kind = EventKind::Damage;
    int32_t ActorId = -1;
    int32_t TargetId = -1;
    int32_t Amount = 0;
    bool Ranged = false;
    std::string Text;
    Cell From{0, 0};
    Cell To{0, 0};

    // "[tick] text"
    std::string ToString() const;
};

std::ostream& operator<<(std::ostream& os, const GameEvent& e);

// An event's text from its pieces, allocated once at its full length: the tick writes several
// texts a unit, and a chain of + grows each one step by step.
std::string JoinText(std::initializer_list<std::string_view> pieces);

} // namespace Tinderbrisk::Sim
