/*
 * Names the item lines, kits and tiles, checks a tile's tier when one is built, and lists the
 * tiles a starter kit gives. Tile's ToString and its stream operator both go through
 * ItemTable::Name, so one table decides every displayed tile name. Codes without a name give an
 * empty string, while a bad tier or an unknown kit throws.
 */
#include "sim/Runtime/Items.h"

namespace Tinderbrisk::Sim {

const char* ToString(ItemLine line) {
    switch (line) {
        case ItemLine::Blade: return "Blade";
        case ItemLine::Bow: return "Bow";
        case ItemLine::Armor: return "Armor";
        case ItemLine::Boots: return "Boots";
        case ItemLine::Light: return "Light";
        case ItemLine::Potion: return "Potion";
        case ItemLine::Wildcard: return "Wildcard";
    }
    return "";
}

const char* ToString(StarterKit kit) {
    switch (kit) {
        case StarterKit::Warrior: return "Warrior";
        case StarterKit::Ranger: return "Ranger";
        case StarterKit::Scout: return "Scout";
    }
    return "";
}

Tile::Tile(ItemLine line, int32_t tier) : Line(line), Tier(tier) {
    // Tier 0 is refused here, so the "no tile" value has to come from the default constructor.
    if (tier < 1 || tier > ItemTable::MaxTier) throw ArgumentOutOfRange("tier", "tile tier must be 1..3");
}

std::string Tile::ToString() const { return ItemTable::Name(*this); }

std::ostream& operator<<(std::ostream& os, const Tile& t) { return os << ItemTable::Name(t); }

// Rows follow the ItemLine codes and columns the tier, with column 0 left empty: Bow is 1, so its
// tier 3 reads Names[1][3], "Longbow".
const std::array<std::array<std::string, 4>, 7> ItemTable::Names{{
    {"", "Knife", "Sword", "Greatsword"},
    {"", "Sling", "Bow", "Longbow"},
    {"", "Leather", "Mail", "Plate"},
    {"", "Sandals", "Boots", "Swiftboots"},
    {"", "Torch", "Lantern", "Beacon"},
    {"", "Tonic", "Potion", "Elixir"},
    {"", "Wild I", "Wild II", "Wild III"},
}};

const std::string& ItemTable::Name(const Tile& t) {
    static const std::string empty;
    const auto line = static_cast<uint32_t>(t.Line);
    const auto tier = static_cast<uint32_t>(t.Tier);
    // The unsigned casts turn negative codes into huge values, so these two upper bounds reject
    // them as well.
    if (line >= Names.size() || tier >= 4) return empty;
    return Names[line][tier];
}

std::vector<Tile> Kits::TilesFor(StarterKit kit) {
    switch (kit) {
        case StarterKit::Warrior:
            return {Tile(ItemLine::Blade, 1), Tile(ItemLine::Armor, 1), Tile(ItemLine::Potion, 1)};
        case StarterKit::Ranger: return {Tile(ItemLine::Bow, 1), Tile(ItemLine::Boots, 1), Tile(ItemLine::Light, 1)};
        case StarterKit::Scout: return {Tile(ItemLine::Light, 1), Tile(ItemLine::Boots, 1), Tile(ItemLine::Boots, 1)};
    }
    throw ArgumentOutOfRange("kit", "unknown starter kit");
}

} // namespace Tinderbrisk::Sim
