#pragma once
// A unit's ten slots, the merge rules and the stat formula.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "sim/Runtime/Items.h"

namespace Tinderbrisk::Sim {

enum class SlotArea : int32_t { Equipped = 0, Pack = 1 };
inline constexpr int32_t SlotAreaCount = static_cast<int32_t>(SlotArea::Pack) + 1; // codes 0 up
const char* ToString(SlotArea area);

struct SlotRef {
    SlotArea Area = SlotArea::Equipped;
    int32_t Index = 0;

    static constexpr SlotRef Equipped(int32_t i) { return {SlotArea::Equipped, i}; }
    static constexpr SlotRef Pack(int32_t i) { return {SlotArea::Pack, i}; }

    constexpr bool operator==(const SlotRef&) const = default;
    int32_t HashCode() const { return Index + static_cast<int32_t>(Area) * 64; }
    std::string ToString() const;
};
std::ostream& operator<<(std::ostream& os, const SlotRef& s);

struct Stats {
    int32_t MaxHp = 0;
    int32_t Melee = 0;
    int32_t Ranged = 0;
    int32_t Range = 0;
    int32_t Armor = 0;
    int32_t Steps = 0;
    int32_t Vision = 0;
    int32_t Initiative = 0;
    int32_t Heal = 0;

    bool operator==(const Stats&) const = default;
    std::string ToString() const;
};
std::ostream& operator<<(std::ostream& os, const Stats& s);

class Board {
public:
    Board() { RefreshStats(); }

    static constexpr int32_t EquippedSlots = 4;
    static constexpr int32_t PackSlots = 6;
    static const std::array<SlotRef, 10>& AllSlots();

    bool IsValid(SlotRef s) const;
    std::optional<Tile> Get(SlotRef s) const;
    // Throws ArgumentOutOfRange("s") for a slot outside the board.
    void Set(SlotRef s, std::optional<Tile> tile);
    int32_t FreePackSlots() const;

    bool TryAddToPack(const Tile& t);
    bool TryAddPreferEquipped(const Tile& t);
    bool Swap(SlotRef a, SlotRef b);
    std::optional<Tile> Remove(SlotRef s);
    std::vector<Tile> Clear();

    std::optional<std::vector<SlotRef>> FindMergeSet(ItemLine line, int32_t tier) const;
    bool CanMerge(ItemLine line, int32_t tier) const { return FindMergeSet(line, tier).has_value(); }
    bool Merge(ItemLine line, int32_t tier);
    std::vector<std::pair<ItemLine, int32_t>> AvailableMerges() const;

    int32_t BestEquippedTier(ItemLine line) const;
    std::optional<SlotRef> FindEquipped(ItemLine line, int32_t tier) const;
    // The stats of a unit of baseHp hit points carrying this board. Every change of the board brings
    // them up to date, so reading them is a copy, however often the rules ask.
    Stats StatsFor(int32_t baseHp) const {
        Stats s = _stats;
        s.MaxHp += baseHp;
        return s;
    }

private:
    std::optional<Tile>* Slot(SlotRef s);
    const std::optional<Tile>* Slot(SlotRef s) const;
    // The stat formula over the equipped slots, for a base of 0 hit points.
    void RefreshStats();

    std::array<std::optional<Tile>, EquippedSlots> _equipped{};
    std::array<std::optional<Tile>, PackSlots> _pack{};
    Stats _stats;
};

} // namespace Tinderbrisk::Sim

template <>
struct std::hash<Tinderbrisk::Sim::SlotRef> {
    size_t operator()(const Tinderbrisk::Sim::SlotRef& s) const noexcept {
        return static_cast<size_t>(static_cast<uint32_t>(s.HashCode()));
    }
};
template <>
struct std::hash<Tinderbrisk::Sim::Stats> {
    size_t operator()(const Tinderbrisk::Sim::Stats& s) const noexcept {
        size_t h = 0;
        for (int32_t v : {s.MaxHp, s.Melee, s.Ranged, s.Range, s.Armor, s.Steps, s.Vision, s.Initiative, s.Heal})
            h = h * 31 + static_cast<uint32_t>(v);
        return h;
    }
};
