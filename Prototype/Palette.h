// The colours the map picture and the screens share: terrain, item lines and the storm. Below both
// MatchView (which paints the map picture) and PrototypeGame (which draws the screens).
#pragma once

#include "Prototype/Platform/Platform.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Prototype::Palette {

inline constexpr Color Storm{0.24f, 0.04f, 0.14f, 1};

inline constexpr Color Terrain(Sim::Terrain t) {
    switch (t) {
        case Sim::Terrain::Wall: return {0.22f, 0.22f, 0.26f, 1};
        case Sim::Terrain::Bush: return {0.16f, 0.45f, 0.18f, 1};
        case Sim::Terrain::LowWall: return {0.50f, 0.38f, 0.24f, 1};
        case Sim::Terrain::High: return {0.62f, 0.58f, 0.42f, 1};
        default: return {0.36f, 0.40f, 0.34f, 1};
    }
}

inline constexpr Color Line(Sim::ItemLine l) {
    switch (l) {
        case Sim::ItemLine::Blade: return {0.93f, 0.45f, 0.42f, 1};
        case Sim::ItemLine::Bow: return {0.50f, 0.85f, 0.45f, 1};
        case Sim::ItemLine::Armor: return {0.60f, 0.72f, 0.95f, 1};
        case Sim::ItemLine::Boots: return {0.88f, 0.68f, 0.42f, 1};
        case Sim::ItemLine::Light: return {0.98f, 0.90f, 0.45f, 1};
        case Sim::ItemLine::Potion: return {0.95f, 0.55f, 0.88f, 1};
        default: return {0.78f, 0.62f, 1.00f, 1};
    }
}

} // namespace Tinderbrisk::Prototype::Palette
