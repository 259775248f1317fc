#pragma once
// Builds a ready-to-play world from a configuration and a hero list.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "World.h"

namespace Tinderbrisk::Sim {

// The computer-controlled heroes' names, in the order bots take them (solo matches and online rooms).
inline constexpr std::array<const char*, 7> BotNames{"Rook", "Vex", "Moss", "Juno", "Pike", "Ash", "Wren"};

struct HeroSpec {
    std::string Name;
    StarterKit Kit = StarterKit::Warrior;
    std::optional<Cell> Drop;
};

// What a monster roll of Next(100) makes.
struct MonsterSpec {
    UnitKind Kind = UnitKind::Wolf;
    std::string Name;
    int32_t BaseHp = 0;
    std::vector<Tile> Tiles;
};

class WorldFactory {
public:
    static std::unique_ptr<World> Create(const MatchConfig& config, const std::vector<HeroSpec>& heroes);

    // 0..49 a Wolf, 50..84 a Bandit, 85..99 a Brute.
    static MonsterSpec MonsterForRoll(int32_t roll);
};

} // namespace Tinderbrisk::Sim
