// The movement phase: units walk one cell per sweep, interleaved in initiative order.

#include <algorithm>
#include <string>

#include "sim/Runtime/Pathing.h"
#include "sim/Runtime/Simulation.h"

namespace Tinderbrisk::Sim {

namespace {

// Loot is visible where its cell is: a bush hides units, not what lies in it.
template <class F>
void ForEachLootCell(const World& w, F&& f) {
    for (const Cell& c : w.Chests) f(c);
    for (const auto& [c, pile] : w.Ground) {
        // A cell holding both a chest and a pile is one loot cell, already reported above.
        if (!pile.empty() && !w.Chests.contains(c)) f(c);
    }
}

} // namespace

void Simulation::ResolveMovement(World& w, const std::vector<Unit*>& order) {
    // The phase's bookkeeping, by place in the initiative order. Kept per thread and never shrunk,
    // so the inner sets keep their storage from tick to tick.
    struct Walker {
        int32_t StepsLeft = 0;
        size_t Slot = 0; // its cell in living
        bool Done = false;
        bool Watching = false;     // Cautious or Kite when the phase began: keeps the enemies not seen yet
        bool WatchingLoot = false; // a watching hero also keeps the loot it has seen
        std::vector<const Unit*> Unseen;
        std::vector<uint8_t> SeenLoot; // a flag for each of the phase's loot cells
    };
    thread_local std::vector<Walker> walkers;
    if (walkers.size() < order.size()) walkers.resize(order.size());
    // The cells of the living units, for the path searches: every living unit is in the order, no
    // one dies while units walk, and each step below moves its walker's cell here too.
    thread_local std::vector<Cell> living;
    living.clear();
    if (living.capacity() < order.size()) living.reserve(order.size());
    thread_local std::vector<Cell> loot;
    if (loot.capacity() < w.Chests.size() + w.Ground.size()) loot.reserve((w.Chests.size() + w.Ground.size()) * 3 / 2);
    LootCellsNow(w, loot);
    int32_t maxSteps = 0;
    for (size_t i = 0; i < order.size(); ++i) {
        Walker& m = walkers[i];
        const Unit& u = *order[i];
        m.StepsLeft = 0;
        m.Done = false;
        m.Watching = m.WatchingLoot = false;
        m.Unseen.clear();
        m.SeenLoot.clear();
        if (!u.Alive) continue;
        m.Slot = living.size();
        living.push_back(u.Pos);
        // Room for every enemy and every loot cell at every place of the order, whoever holds it
        // this tick, so that the sets stop growing after the first ticks.
        if (m.Unseen.capacity() < w.Units.size()) m.Unseen.reserve(w.Units.size());
        if (m.SeenLoot.capacity() < loot.size()) m.SeenLoot.reserve(loot.size() + loot.size() / 2);
        m.StepsLeft = u.Stats().Steps;
        maxSteps = std::max(maxSteps, m.StepsLeft);
        if (u.Stance == Stance::Cautious || u.Stance == Stance::Kite) {
            // What is in sight when the phase begins is never news.
            m.Watching = true;
            const World::Sight sight = w.SightOf(u);
            for (const auto& tp : w.Units)
                if (tp->Alive && World::AreEnemies(u, *tp) && !sight.SeesUnit(*tp)) m.Unseen.push_back(tp.get());
            if (u.IsHero()) {
                m.WatchingLoot = true;
                m.SeenLoot.resize(loot.size());
                for (size_t k = 0; k < loot.size(); ++k) m.SeenLoot[k] = sight.Sees(loot[k]) ? 1 : 0;
            }
        }
    }
    if (maxSteps <= 0) return;

    for (int32_t sweep = 0; sweep < maxSteps; ++sweep) {
        for (size_t i = 0; i < order.size(); ++i) {
            Walker& m = walkers[i];
            Unit& u = *order[i];
            if (!u.Alive || m.Done || m.StepsLeft <= 0) continue;
            const auto next = NextStep(w, u, living);
            // A blocked unit stays put for the rest of the tick, even if the way frees up later.
            if (!next) {
                m.Done = true;
                continue;
            }
            u.Pos = *next;
            living[m.Slot] = u.Pos;
            --m.StepsLeft;
            if (u.Waypoint && *u.Waypoint == u.Pos) {
                u.Waypoint.reset();
                m.Done = true;
            }
            // Runs on the arriving step too, so what comes into view there is still announced.
            if (m.Watching && SightedSomethingNew(w, u, m.Unseen, loot, m.WatchingLoot ? &m.SeenLoot : nullptr))
                m.Done = true;
        }
    }
}

std::optional<Cell> Simulation::NextStep(const World& w, const Unit& u) {
    thread_local std::vector<Cell> living;
    living.clear();
    for (const auto& tp : w.Units)
        if (tp->Alive) living.push_back(tp->Pos);
    return NextStep(w, u, living);
}

std::optional<Cell> Simulation::NextStep(const World& w, const Unit& u, const std::vector<Cell>& living) {
    if (u.Stance == Stance::Hold) return std::nullopt;
    if (u.Stance == Stance::Kite) {
        const int32_t r = w.RangeOf(u);
        if (r > 0) {
            const Unit* threat = nullptr;
            int32_t threatDist = 0;
            const World::Sight sight = w.SightOf(u);
            for (const auto& tp : w.Units) {
                const Unit& t = *tp;
                if (!t.Alive || !World::AreEnemies(u, t)) continue;
                const int32_t d = Cell::DistSq(u.Pos, t.Pos);
                if (threat && d >= threatDist) continue;
                if (!sight.SeesUnit(t)) continue;
                threat = &t;
                threatDist = d;
            }
            if (threat) {
                // Hold at the edge of range; back off only when the enemy is closer than that.
                const int32_t keep = std::max(1, r - 1);
                if (threatDist >= keep * keep) return std::nullopt;
                return StepAway(w, u, threat->Pos);
            }
        }
    }
    if (!u.Waypoint) return std::nullopt;
    return Pathing::FirstStep(w, u, *u.Waypoint, living);
}

std::optional<Cell> Simulation::StepAway(const World& w, const Unit& u, Cell threat) {
    std::optional<Cell> best;
    int32_t bestDist = Cell::DistSq(u.Pos, threat);
    for (const Cell& d : GameMap::Directions) {
        const Cell c = u.Pos + d;
        const int32_t dist = Cell::DistSq(c, threat);
        if (dist <= bestDist || !w.Map.CanStep(u.Pos, d) || w.UnitAt(c)) continue;
        best = c;
        bestDist = dist;
    }
    return best;
}

void Simulation::VisibleEnemyIds(const World& w, const Unit& u, std::vector<int32_t>& ids) {
    ids.clear();
    const World::Sight sight = w.SightOf(u);
    for (const auto& tp : w.Units)
        if (tp->Alive && World::AreEnemies(u, *tp) && sight.SeesUnit(*tp)) ids.push_back(tp->Id);
}

void Simulation::VisibleLoot(const World& w, const Unit& u, std::vector<Cell>& cells) {
    cells.clear();
    const World::Sight sight = w.SightOf(u);
    ForEachLootCell(w, [&](Cell c) {
        if (sight.Sees(c)) cells.push_back(c);
    });
}

void Simulation::LootCellsNow(const World& w, std::vector<Cell>& cells) {
    cells.clear();
    ForEachLootCell(w, [&](Cell c) { cells.push_back(c); });
}

bool Simulation::SightedSomethingNew(World& w, const Unit& u, std::vector<const Unit*>& unseen,
                                     const std::vector<Cell>& lootCells, std::vector<uint8_t>* seenLoot) {
    bool result = false;
    const World::Sight sight = w.SightOf(u);
    size_t keep = 0;
    for (const Unit* t : unseen) {
        if (!sight.SeesUnit(*t)) {
            unseen[keep++] = t;
            continue;
        }
        // Every newcomer is announced, not only the first; monsters watch but never report.
        if (u.IsHero()) w.Emit(EventKind::Sighted, JoinText({u.Name, " spotted ", t->Name}), u.Id, t->Id);
        result = true;
    }
    unseen.resize(keep);
    if (seenLoot) {
        for (size_t k = 0; k < lootCells.size(); ++k) {
            if ((*seenLoot)[k] || !sight.Sees(lootCells[k])) continue;
            (*seenLoot)[k] = 1;
            result = true;
        }
    }
    return result;
}

} // namespace Tinderbrisk::Sim
