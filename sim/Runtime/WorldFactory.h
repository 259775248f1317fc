#pragma once
// Builds a ready-to-play world from a configuration and a hero list.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "World.h"

namespace Tinderbrisk::Sim {

struct HeroSpec {
    std::string Name;
    StarterKit Kit = StarterKit::Warrior;
    std::optional<Cell> Drop;
};

class WorldFactory {
public:
    static std::unique_ptr<World> Create(const MatchConfig& config, const std::vector<HeroSpec>& heroes);
};

} // namespace Tinderbrisk::Sim
