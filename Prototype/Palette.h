// The colours the map picture and the screens share: terrain, item lines, units and the storm. Below
// both MatchView (which paints the map picture) and PrototypeGame (which draws the screens).
// Two schemes: the standard one, and one for eyes that tell fewer hues apart, whose fills stay apart
// under protanopia, deuteranopia and tritanopia (the palette tests measure each pair) and whose
// look-alikes differ by shape too (the units' outlines and sizes, a checker outside the zone).
#pragma once

#include "Prototype/Platform/Platform.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Prototype::Palette {

enum class Scheme : int { Standard = 0, ColourBlind = 1 };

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

inline constexpr Color Line(Sim::ItemLine l, Scheme s) {
    if (s == Scheme::Standard) return Line(l);
    switch (l) {
        case Sim::ItemLine::Blade: return {0.70f, 0.46f, 0.30f, 1};
        case Sim::ItemLine::Bow: return {0.30f, 0.57f, 0.59f, 1};
        case Sim::ItemLine::Armor: return {0.42f, 0.90f, 1.00f, 1};
        case Sim::ItemLine::Boots: return {0.36f, 0.30f, 0.30f, 1};
        case Sim::ItemLine::Light: return {0.92f, 0.82f, 0.30f, 1};
        case Sim::ItemLine::Potion: return {0.32f, 0.30f, 0.64f, 1};
        default: return {0.97f, 1.00f, 0.92f, 1};
    }
}

// The ones a unit's body on the map is filled with: the player's hero, the others, each monster kind.
enum class Body { Mine, Hero, Wolf, Bandit, Brute };

inline constexpr Body BodyOf(bool mine, Sim::UnitKind kind) {
    if (mine) return Body::Mine;
    switch (kind) {
        case Sim::UnitKind::Wolf: return Body::Wolf;
        case Sim::UnitKind::Bandit: return Body::Bandit;
        case Sim::UnitKind::Brute: return Body::Brute;
        default: return Body::Hero;
    }
}

inline constexpr Color BodyFill(Body b, Scheme s) {
    if (s == Scheme::Standard) {
        if (b == Body::Mine) return {0.3f, 0.9f, 1, 1};
        if (b == Body::Hero) return {1, 0.3f, 0.45f, 1};
        return {0.85f, 0.6f, 0.3f, 1};
    }
    switch (b) {
        case Body::Mine: return {0.80f, 1.00f, 0.30f, 1};
        case Body::Hero: return {0.50f, 0.50f, 1.00f, 1};
        case Body::Wolf: return {0.64f, 0.47f, 0.33f, 1};
        case Body::Bandit: return {0.30f, 0.30f, 0.37f, 1};
        default: return {1.00f, 0.89f, 0.95f, 1};
    }
}

// A map cell's colour: its terrain, dimmed where remembered but not seen, tinted outside the zone;
// black (or the storm's colour) where never seen. The colour-blind scheme tints after dimming, so a
// remembered cell outside stays as far from one inside as a seen one, and darkens every other cell
// outside (`odd`) into a checker.
inline Color MapCell(Sim::Terrain t, bool explored, bool seen, bool inZone, bool odd, Scheme s) {
    const bool blind = s == Scheme::ColourBlind;
    if (!explored) {
        if (inZone) return {0.04f, 0.04f, 0.06f, 1};
        if (!blind) return Storm;
        return odd ? Color{0.23f, 0.64f, 0.60f, 1} : Color{0.29f, 0.80f, 0.75f, 1};
    }
    Color col = Terrain(t);
    auto dim = [&col] {
        col.R *= 0.45f;
        col.G *= 0.45f;
        col.B *= 0.45f;
    };
    if (!blind) {
        if (!inZone) {
            col.R += (0.6f - col.R) * 0.45f;
            col.G += (0.05f - col.G) * 0.45f;
            col.B += (0.25f - col.B) * 0.45f;
        }
        if (!seen) dim();
        return col;
    }
    if (!seen) dim();
    if (!inZone) {
        const float f = odd ? 0.5f : 0.6f;
        col.R += (0.18f - col.R) * f;
        col.G += (0.89f - col.G) * f;
        col.B += (0.98f - col.B) * f;
    }
    return col;
}

} // namespace Tinderbrisk::Prototype::Palette
