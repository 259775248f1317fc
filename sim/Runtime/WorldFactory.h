#pragma once
// Builds a ready-to-play world from a configuration and a hero list.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/Runtime/World.h"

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

    // Who plays, and the bots' random stream: the same for solo matches, online rooms, the match tool
    // and the tests, so one seed and one hero list make one match wherever it is played.
    // The i-th bot of a match, i counting from 0: BotNames in turn, with kit (i + 1) mod 3.
    static HeroSpec Bot(int32_t i);
    // A solo match: "You" with the player's kit, then that many bots.
    static std::vector<HeroSpec> SoloHeroes(StarterKit kit, int32_t bots);
    // The seed of the bot brain of a match of this seed.
    static constexpr uint64_t BotBrainSeed(uint64_t matchSeed) { return matchSeed ^ 0xB07B07; }

    // 0..49 a Wolf, 50..84 a Bandit, 85..99 a Brute.
    static MonsterSpec MonsterForRoll(int32_t roll);
};

} // namespace Tinderbrisk::Sim
