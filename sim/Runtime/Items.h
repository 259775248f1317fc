#pragma once
// Item lines, tiles, their numbers and names, and the starter kits.

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "sim/Runtime/Core.h"

namespace Tinderbrisk::Sim {

enum class ItemLine : int32_t { Blade = 0, Bow = 1, Armor = 2, Boots = 3, Light = 4, Potion = 5, Wildcard = 6 };
enum class StarterKit : int32_t { Warrior = 0, Ranger = 1, Scout = 2 };
// How many codes each has, 0 up: the limits every reader of a code from outside checks.
inline constexpr int32_t ItemLineCount = static_cast<int32_t>(ItemLine::Wildcard) + 1;
inline constexpr int32_t StarterKitCount = static_cast<int32_t>(StarterKit::Scout) + 1;

const char* ToString(ItemLine line);
const char* ToString(StarterKit kit);

struct Tile {
    ItemLine Line = ItemLine::Blade;
    int32_t Tier = 0;

    // The all-zero value is not a real tile; it only stands for "no tile".
    constexpr Tile() = default;
    Tile(ItemLine line, int32_t tier);

    bool operator==(const Tile&) const = default;
    int32_t HashCode() const { return Tier + static_cast<int32_t>(Line) * 8; }
    std::string ToString() const;
};

std::ostream& operator<<(std::ostream& os, const Tile& t);

class ItemTable {
public:
    static constexpr int32_t MaxTier = 3;
    static constexpr int32_t UnarmedDamage = 1;
    static constexpr int32_t BaseSteps = 1;
    static constexpr int32_t BaseVision = 3;
    static constexpr int32_t PotionThresholdPercent = 40;

    using TierTable = std::array<int32_t, 4>;
    static constexpr TierTable BladeDamage{0, 4, 9, 18};
    static constexpr TierTable BowDamage{0, 3, 6, 12};
    static constexpr TierTable BowRange{0, 4, 5, 6};
    static constexpr TierTable ArmorReduction{0, 1, 2, 4};
    static constexpr TierTable ArmorHp{0, 10, 20, 40};
    static constexpr TierTable BootSteps{0, 2, 2, 3};
    static constexpr TierTable BootInitiative{0, 2, 4, 8};
    static constexpr TierTable LightVision{0, 4, 5, 7};
    static constexpr TierTable PotionHeal{0, 12, 25, 50};

    static constexpr std::array<ItemLine, 6> RealLines{ItemLine::Blade, ItemLine::Bow,   ItemLine::Armor,
                                                       ItemLine::Boots, ItemLine::Light, ItemLine::Potion};

    // Display name of a tile; "" for the all-zero value (and for codes outside the tables).
    static const std::string& Name(const Tile& t);

private:
    static const std::array<std::array<std::string, 4>, 7> Names;
};

class Kits {
public:
    static std::vector<Tile> TilesFor(StarterKit kit);
};

} // namespace Tinderbrisk::Sim

template <>
struct std::hash<Tinderbrisk::Sim::Tile> {
    size_t operator()(const Tinderbrisk::Sim::Tile& t) const noexcept {
        return static_cast<size_t>(static_cast<uint32_t>(t.HashCode()));
    }
};
