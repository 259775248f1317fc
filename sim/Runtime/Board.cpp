/*
 * Keeps a unit's tiles in two small arrays and a cached stat block computed from the equipped
 * tiles alone. Slot turns a reference into a pointer, null when it lies outside the board, and the
 * other slot operations build on that. Whatever may change an equipped slot has to end in
 * RefreshStats, since StatsFor only copies the cache. AllSlots fixes the scan order, which decides
 * the tiles a merge consumes and the order in which Clear returns them.
 */
#include "sim/Runtime/Board.h"

namespace Tinderbrisk::Sim {

// An unknown code prints as Pack here, while SlotRef::ToString prints its number.
const char* ToString(SlotArea area) {
    return area == SlotArea::Equipped ? "Equipped" : (area == SlotArea::Pack ? "Pack" : "Pack");
}

std::string SlotRef::ToString() const {
    // A code outside the enum stays visible: area 7 with index 2 prints "7[2]".
    const char* name = Area == SlotArea::Equipped ? "Equipped" : Area == SlotArea::Pack ? "Pack" : nullptr;
    return (name ? std::string(name) : std::to_string(static_cast<int32_t>(Area))) + "[" + std::to_string(Index) + "]";
}
std::ostream& operator<<(std::ostream& os, const SlotRef& s) { return os << s.ToString(); }

std::string Stats::ToString() const {
    return "MaxHp " + std::to_string(MaxHp) + ", Melee " + std::to_string(Melee) + ", Ranged " +
           std::to_string(Ranged) + ", Range " + std::to_string(Range) + ", Armor " + std::to_string(Armor) +
           ", Steps " + std::to_string(Steps) + ", Vision " + std::to_string(Vision) + ", Initiative " +
           std::to_string(Initiative) + ", Heal " + std::to_string(Heal);
}
std::ostream& operator<<(std::ostream& os, const Stats& s) { return os << s.ToString(); }

// Equipped slots come before pack slots, lower indexes first. BotBrain's BoardView copies the
// tiles in this order and finds them by position, so a change here must be made there too.
const std::array<SlotRef, 10>& Board::AllSlots() {
    static const std::array<SlotRef, 10> slots{
        SlotRef::Equipped(0), SlotRef::Equipped(1), SlotRef::Equipped(2), SlotRef::Equipped(3), SlotRef::Pack(0),
        SlotRef::Pack(1),     SlotRef::Pack(2),     SlotRef::Pack(3),     SlotRef::Pack(4),     SlotRef::Pack(5)};
    return slots;
}

// Any area other than Equipped addresses the pack.
std::optional<Tile>* Board::Slot(SlotRef s) {
    if (s.Area == SlotArea::Equipped)
        return s.Index >= 0 && s.Index < EquippedSlots ? &_equipped[static_cast<size_t>(s.Index)] : nullptr;
    return s.Index >= 0 && s.Index < PackSlots ? &_pack[static_cast<size_t>(s.Index)] : nullptr;
}
// The cast is sound because Slot only computes an address, and the result goes back to const.
const std::optional<Tile>* Board::Slot(SlotRef s) const { return const_cast<Board*>(this)->Slot(s); }

bool Board::IsValid(SlotRef s) const { return Slot(s) != nullptr; }

std::optional<Tile> Board::Get(SlotRef s) const {
    const auto* slot = Slot(s);
    return slot ? *slot : std::nullopt;
}

void Board::Set(SlotRef s, std::optional<Tile> tile) {
    auto* slot = Slot(s);
    // Thrown before the write, so a failed Set leaves the board as it was.
    if (!slot) throw ArgumentOutOfRange("s", "slot " + s.ToString() + " is outside the board");
    *slot = tile;
    RefreshStats();
}

int32_t Board::FreePackSlots() const {
    int32_t n = 0;
    for (const auto& t : _pack) n += t.has_value() ? 0 : 1;
    return n;
}

// Needs no RefreshStats: the stat formula does not read the pack.
bool Board::TryAddToPack(const Tile& t) {
    for (auto& slot : _pack)
        if (!slot) {
            slot = t;
            return true;
        }
    return false;
}

bool Board::TryAddPreferEquipped(const Tile& t) {
    for (auto& slot : _equipped)
        if (!slot) {
            slot = t;
            RefreshStats();
            return true;
        }
    return TryAddToPack(t);
}

bool Board::Swap(SlotRef a, SlotRef b) {
    auto* sa = Slot(a);
    auto* sb = Slot(b);
    // Compares pointers, so two references that resolve to the same slot count as no swap.
    if (!sa || !sb || sa == sb) return false;
    // One empty side is allowed and turns the swap into a move; two empty sides change nothing and
    // report false.
    if (!*sa && !*sb) return false;
    std::swap(*sa, *sb);
    RefreshStats();
    return true;
}

std::optional<Tile> Board::Remove(SlotRef s) {
    auto* slot = Slot(s);
    if (!slot || !*slot) return std::nullopt;
    auto t = *slot;
    slot->reset();
    RefreshStats();
    return t;
}

std::vector<Tile> Board::Clear() {
    std::vector<Tile> removed;
    removed.reserve(AllSlots().size()); // one allocation, not one per doubling
    for (SlotRef s : AllSlots()) {
        auto& slot = *Slot(s);
        if (!slot) continue;
        removed.push_back(*slot);
        slot.reset();
    }
    RefreshStats();
    return removed;
}

std::optional<std::vector<SlotRef>> Board::FindMergeSet(ItemLine line, int32_t tier) const {
    if (line == ItemLine::Wildcard || (tier != 1 && tier != 2)) return std::nullopt;
    std::array<SlotRef, 10> same{};
    size_t sameCount = 0;
    std::optional<SlotRef> firstWild;
    for (SlotRef s : AllSlots()) {
        const auto& t = *Slot(s);
        if (!t || t->Tier != tier) continue;
        if (t->Line == line) same[sameCount++] = s;
        else if (t->Line == ItemLine::Wildcard && !firstWild) firstWild = s;
    }
    // At most one wildcard counts. Two blades and a wildcard of their tier make 3 and pass; one
    // blade and two wildcards make 2 and fail.
    if (sameCount + (firstWild ? 1 : 0) < 3) return std::nullopt;
    std::vector<SlotRef> set;
    set.reserve(3);
    set.assign(same.begin(), same.begin() + static_cast<std::ptrdiff_t>(sameCount < 3 ? sameCount : 3));
    // Reached with two tiles of the line only, and then the check above guarantees that firstWild
    // is set.
    if (set.size() < 3) set.push_back(*firstWild);
    return set;
}

bool Board::Merge(ItemLine line, int32_t tier) {
    auto set = FindMergeSet(line, tier);
    if (!set) return false;
    SlotRef target = (*set)[0];
    // The result goes to the first equipped slot of the set, even the wildcard's. Blades in Pack 0
    // and Pack 3 with a wildcard in Equipped 2 leave the new blade in Equipped 2; with no equipped
    // slot it goes to the first of the set.
    for (SlotRef s : *set)
        if (s.Area == SlotArea::Equipped) {
            target = s;
            break;
        }
    // Empty the whole set first: the target is one of its slots, so clearing afterwards would
    // erase the result.
    for (SlotRef s : *set) Slot(s)->reset();
    *Slot(target) = Tile(line, tier + 1);
    RefreshStats();
    return true;
}

std::vector<std::pair<ItemLine, int32_t>> Board::AvailableMerges() const {
    std::vector<std::pair<ItemLine, int32_t>> result;
    for (int32_t tier = 2; tier >= 1; --tier)
        for (ItemLine line : ItemTable::RealLines)
            if (CanMerge(line, tier)) result.emplace_back(line, tier);
    return result;
}

// Returns 0 when no equipped tile has the line, which RefreshStats uses as the row for "none".
int32_t Board::BestEquippedTier(ItemLine line) const {
    int32_t best = 0;
    for (const auto& t : _equipped)
        if (t && t->Line == line && t->Tier > best) best = t->Tier;
    return best;
}

std::optional<SlotRef> Board::FindEquipped(ItemLine line, int32_t tier) const {
    for (int32_t i = 0; i < EquippedSlots; ++i) {
        const auto& t = _equipped[static_cast<size_t>(i)];
        if (t && t->Line == line && t->Tier == tier) return SlotRef::Equipped(i);
    }
    return std::nullopt;
}

void Board::RefreshStats() {
    // Tiers index the tables; clamp so that a corrupt tile can never read outside them.
    auto best = [this](ItemLine l) {
        const int32_t t = BestEquippedTier(l);
        return static_cast<size_t>(t < 0 ? 0 : (t > ItemTable::MaxTier ? ItemTable::MaxTier : t));
    };
    const size_t b = best(ItemLine::Blade), w = best(ItemLine::Bow), a = best(ItemLine::Armor),
                 s = best(ItemLine::Boots), l = best(ItemLine::Light), p = best(ItemLine::Potion);
    Stats& st = _stats;
    st.MaxHp = ItemTable::ArmorHp[a];
    // Without a blade the base comes from its own constant instead of row 0; boots and light do
    // the same for steps and vision.
    st.Melee = b >= 1 ? ItemTable::BladeDamage[b] : ItemTable::UnarmedDamage;
    st.Ranged = ItemTable::BowDamage[w];
    st.Range = ItemTable::BowRange[w];
    st.Armor = ItemTable::ArmorReduction[a];
    st.Steps = s >= 1 ? ItemTable::BootSteps[s] : ItemTable::BaseSteps;
    st.Vision = l >= 1 ? ItemTable::LightVision[l] : ItemTable::BaseVision;
    st.Initiative = ItemTable::BootInitiative[s];
    st.Heal = ItemTable::PotionHeal[p];
}

} // namespace Tinderbrisk::Sim
