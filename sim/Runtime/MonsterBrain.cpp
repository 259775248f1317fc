#include "sim/Runtime/MonsterBrain.h"

#include <optional>
#include <vector>

namespace Tinderbrisk::Sim {

void MonsterBrain::Plan(World& w) {
    // Planning moves no hero, so the living heroes are listed once, in unit order.
    thread_local std::vector<const Unit*> heroes;
    heroes.clear();
    for (const auto& owned : w.Units)
        if (owned->Alive && owned->IsHero()) heroes.push_back(owned.get());

    for (const auto& owned : w.Units) {
        Unit& m = *owned;
        if (!m.Alive || m.IsHero()) continue;

        // The nearest visible hero; the earlier one in the unit list wins a tie.
        const Unit* target = nullptr;
        int32_t bestDist = 0;
        const World::Sight sight = w.SightOf(m);
        for (const Unit* other : heroes) {
            const Unit& h = *other;
            if (!sight.SeesUnit(h)) continue;
            const int32_t d = Cell::DistSq(h.Pos, m.Pos);
            if (target == nullptr || d < bestDist) {
                target = &h;
                bestDist = d;
            }
        }

        if (target != nullptr && Cell::Chebyshev(target->Pos, m.Home) <= LeashRange) {
            m.Waypoint = target->Pos;
            m.Stance = m.Stats().Ranged > 0 ? Stance::Kite : Stance::Push;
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
