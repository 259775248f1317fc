#pragma once
// The match log: the only way the rules report what happened.

#include <cstdint>
#include <ostream>
#include <string>

#include "Core.h"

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

} // namespace Tinderbrisk::Sim
