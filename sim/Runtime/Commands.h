/*
 * Defines the value types that carry a decision to the rules. The factories of BoardAction fill
 * the fields their kind needs and leave fixed defaults in the rest, and Command pairs such an
 * action with optional movement orders.
 */
#pragma once
// One unit's orders for one tick: a board action, a waypoint change and a stance.

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "sim/Runtime/Board.h"
#include "sim/Runtime/Core.h"
#include "sim/Runtime/Items.h"
#include "sim/Runtime/Units.h"

namespace Tinderbrisk::Sim {

enum class ActionKind : int32_t { Pass = 0, Merge = 1, Swap = 2, Drop = 3, Scrap = 4 };
inline constexpr int32_t ActionKindCount = static_cast<int32_t>(ActionKind::Scrap) + 1; // codes 0 up
const char* ToString(ActionKind kind);

// Equality and hash cover every field, used or not, so build actions through the factories: a
// stray Tier on a Swap would make it unequal to the same Swap.
struct BoardAction {
    ActionKind Kind = ActionKind::Pass;
    ItemLine Line = ItemLine::Blade;
    int32_t Tier = 0;
    SlotRef A{};
    SlotRef B{};

    static constexpr BoardAction Pass() { return {}; }
    static constexpr BoardAction Merge(ItemLine line, int32_t tier) { return {ActionKind::Merge, line, tier, {}, {}}; }
    static constexpr BoardAction Swap(SlotRef a, SlotRef b) { return {ActionKind::Swap, ItemLine::Blade, 0, a, b}; }
    static constexpr BoardAction Drop(SlotRef s) { return {ActionKind::Drop, ItemLine::Blade, 0, s, {}}; }
    static constexpr BoardAction Scrap(SlotRef s) { return {ActionKind::Scrap, ItemLine::Blade, 0, s, {}}; }

    constexpr bool operator==(const BoardAction&) const = default;
    std::string ToString() const;
};
std::ostream& operator<<(std::ostream& os, const BoardAction& a);

// A default Command passes and gives no movement orders.
class Command {
public:
    BoardAction Action = BoardAction::Pass();
    // Separate from Waypoint, so a set flag with an empty waypoint differs from an unset flag.
    bool SetWaypoint = false;
    std::optional<Cell> Waypoint;
    // Fully qualified because the member has the same name as its type.
    std::optional<::Tinderbrisk::Sim::Stance> Stance;

    bool operator==(const Command&) const = default;
};

} // namespace Tinderbrisk::Sim

template <>
struct std::hash<Tinderbrisk::Sim::BoardAction> {
    // Must combine no field that equality ignores. The order matters too, as swapping A with B is
    // not equal to swapping B with A.
    size_t operator()(const Tinderbrisk::Sim::BoardAction& a) const noexcept {
        size_t h = static_cast<size_t>(a.Kind);
        h = h * 31 + static_cast<size_t>(a.Line);
        h = h * 31 + static_cast<uint32_t>(a.Tier);
        h = h * 31 + std::hash<Tinderbrisk::Sim::SlotRef>{}(a.A);
        h = h * 31 + std::hash<Tinderbrisk::Sim::SlotRef>{}(a.B);
        return h;
    }
};
