#include "MonsterBrain.h"

#include <algorithm>
#include <optional>

namespace Tinderbrisk::Sim {

namespace {
// The widest vision a unit can have: the best light, or none, plus one on raised ground.
constexpr int32_t MaxVision =
    std::max({ItemTable::BaseVision, ItemTable::LightVision[1], ItemTable::LightVision[2], ItemTable::LightVision[3]}) +
    1;
} // namespace

void MonsterBrain::Plan(World& w) {
    for (const auto& owned : w.Units) {
        Unit& m = *owned;
        if (!m.Alive || m.IsHero()) continue;

        // The nearest visible hero; the earlier one in the unit list wins a tie. Stats come from the
        // board on every read, so they are read at most once, and only when some hero is within the
        // widest vision any board can give; farther heroes are never seen.
        std::optional<Stats> stats;
        int32_t vision = 0;
        const Unit* target = nullptr;
        int32_t bestDist = 0;
        for (const auto& other : w.Units) {
            const Unit& h = *other;
            if (!h.Alive || !h.IsHero()) continue;
            const int32_t d = Cell::DistSq(h.Pos, m.Pos);
            if (d > MaxVision * MaxVision) continue;
            if (!stats) {
                stats = m.Stats();
                vision = stats->Vision + (w.Map[m.Pos] == Terrain::High ? 1 : 0); // as World::VisionOf
            }
            if (d > vision * vision || !w.CanSeeUnit(m, h)) continue;
            if (target == nullptr || d < bestDist) {
                target = &h;
                bestDist = d;
            }
        }

        if (target != nullptr && Cell::Chebyshev(target->Pos, m.Home) <= LeashRange) {
            m.Waypoint = target->Pos;
            m.Stance = stats->Ranged > 0 ? Stance::Kite : Stance::Push;
            continue;
        }

        m.Stance = Stance::Push;
        if (Cell::Chebyshev(m.Pos, m.Home) > WanderRadius) {
            m.Waypoint = m.Home;
        } else if (!m.Waypoint) {
            // Idle: now and then pick a cell near home; the draws happen in unit order.
            if (w.Rng.Next(100) < 15) {
                const int32_t dx = w.Rng.Next(7) - 3;
                const int32_t dy = w.Rng.Next(7) - 3;
                const Cell c{m.Home.X + dx, m.Home.Y + dy};
                if (w.Map.IsPassable(c)) m.Waypoint = c;
            }
        }
    }
}

} // namespace Tinderbrisk::Sim
