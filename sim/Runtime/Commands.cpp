/*
 * Renders board actions as short text, showing just the fields their kind uses; unknown kinds read
 * as "Pass".
 */
#include "sim/Runtime/Commands.h"

namespace Tinderbrisk::Sim {

const char* ToString(ActionKind kind) {
    switch (kind) {
        case ActionKind::Pass: return "Pass";
        case ActionKind::Merge: return "Merge";
        case ActionKind::Swap: return "Swap";
        case ActionKind::Drop: return "Drop";
        case ActionKind::Scrap: return "Scrap";
    }
    return "Pass";
}

std::string BoardAction::ToString() const {
    switch (Kind) {
        // The Sim:: prefix is needed, because the member ToString hides the free functions here.
        case ActionKind::Merge: return std::string("Merge ") + Sim::ToString(Line) + " T" + std::to_string(Tier);
        // Reads like "Swap Pack[0] Equipped[2]", in the order the slots were given.
        case ActionKind::Swap: return "Swap " + A.ToString() + " " + B.ToString();
        case ActionKind::Drop: return "Drop " + A.ToString();
        case ActionKind::Scrap: return "Scrap " + A.ToString();
        default: return "Pass";
    }
}

std::ostream& operator<<(std::ostream& os, const BoardAction& a) { return os << a.ToString(); }

} // namespace Tinderbrisk::Sim
