/*
 * Constructs units and supplies text for kinds, stances and units; a code outside either enum
 * yields an empty string.
 */
#include "sim/Runtime/Units.h"

namespace Tinderbrisk::Sim {

const char* ToString(UnitKind kind) {
    switch (kind) {
        case UnitKind::Hero: return "Hero";
        case UnitKind::Wolf: return "Wolf";
        case UnitKind::Bandit: return "Bandit";
        case UnitKind::Brute: return "Brute";
    }
    return "";
}

const char* ToString(Stance stance) {
    switch (stance) {
        case Stance::Cautious: return "Cautious";
        case Stance::Push: return "Push";
        case Stance::Kite: return "Kite";
        case Stance::Hold: return "Hold";
    }
    return "";
}

// Hp stays 0 here because the maximum depends on the board; World::AddUnit fills it once the
// starting tiles are placed.
Unit::Unit(int32_t id, std::string name, UnitKind kind, int32_t team, int32_t baseHp, Cell pos)
    : Id(id), Name(std::move(name)), Kind(kind), Team(team), BaseHp(baseHp), Pos(pos), Home(pos) {}

std::ostream& operator<<(std::ostream& os, const Unit& u) { return os << u.Name; }

} // namespace Tinderbrisk::Sim
