// Loot, the end of the tick, the storm and the end of the match.

#include <algorithm>
#include <string>

#include "sim/Runtime/Simulation.h"

namespace Tinderbrisk::Sim {

namespace {

constexpr int32_t ChestTiles = 2;
// A dropped tile stays the dropper's to leave until the dropper is this far from it.
constexpr int32_t ExclusionLiftDistance = 2;

} // namespace

LootCells Simulation::LootReach(const World& w, Cell at) {
    LootCells reach;
    reach.Cells[0] = at;
    reach.Count = 1;
    for (const Cell& d : GameMap::Directions) {
        const Cell c = at + d;
        if (w.Map.InBounds(c)) reach.Cells[static_cast<size_t>(reach.Count++)] = c;
    }
    return reach;
}

void Simulation::ResolveLoot(World& w, const std::vector<Unit*>& order) {
    // One bit per map cell that held a chest or a pile when the heroes' turns began. A chest that
    // opens leaves its tiles on its own cell and taking tiles only empties cells, so the bits stay a
    // superset of the loot cells all through the phase, and a reach cell whose bit is clear needs
    // neither look-up. Cells off the map are always looked up.
    const GameMap& map = w.Map;
    thread_local std::vector<uint64_t> mayHoldLoot;
    mayHoldLoot.assign(
        (static_cast<size_t>(map.Width > 0 ? map.Width : 0) * static_cast<size_t>(map.Height > 0 ? map.Height : 0) +
         63) /
            64,
        0);
    const auto bitOf = [&map](Cell c) {
        return static_cast<size_t>(c.X) + static_cast<size_t>(map.Width) * static_cast<size_t>(c.Y);
    };
    const auto mark = [&](Cell c) {
        if (map.InBounds(c)) mayHoldLoot[bitOf(c) / 64] |= uint64_t{1} << (bitOf(c) % 64);
    };
    const auto mayHold = [&](Cell c) {
        return !map.InBounds(c) || ((mayHoldLoot[bitOf(c) / 64] >> (bitOf(c) % 64)) & 1u) != 0;
    };
    for (const Cell& c : w.Chests) mark(c);

    for (auto& [cell, pile] : w.Ground) {
        mark(cell);
        for (GroundTile& g : pile) {
            if (g.ExcludedUnitId < 0) continue;
            const Unit* dropper = w.Get(g.ExcludedUnitId);
            if (!dropper || !dropper->Alive || Cell::Chebyshev(dropper->Pos, cell) >= ExclusionLiftDistance)
                g.ExcludedUnitId = -1;
        }
    }

    for (Unit* up : order) {
        Unit& u = *up;
        if (!u.Alive || !u.IsHero()) continue;
        const LootCells reach = LootReach(w, u.Pos);

        // Chests open whether or not there is room for what spills out.
        for (const Cell& c : reach) {
            if (!mayHold(c) || !w.Chests.contains(c)) continue;
            w.Chests.erase(c);
            for (int32_t i = 0; i < ChestTiles; ++i) w.AddGround(c, w.RandomTile(w.Config.Tier2Percent * 2), -1);
            w.Emit(EventKind::Loot, JoinText({u.Name, " opened a chest"}), u.Id);
        }

        // Ground tiles only ever go into the pack.
        for (const Cell& c : reach) {
            if (!mayHold(c)) continue;
            auto* pile = w.Ground.Find(c);
            if (!pile) continue;
            for (size_t i = 0; i < pile->size();) {
                const GroundTile g = (*pile)[i];
                if (g.ExcludedUnitId == u.Id) {
                    ++i;
                    continue;
                }
                if (!u.Board.TryAddToPack(g.Tile)) break;
                pile->erase(pile->begin() + static_cast<std::ptrdiff_t>(i));
                w.Emit(EventKind::Loot, JoinText({u.Name, " picked up ", ItemTable::Name(g.Tile)}), u.Id);
            }
            if (pile->empty()) w.Ground.erase(c);
        }
    }
}

void Simulation::EndOfTick(World& w) {
    for (const auto& up : w.Units) {
        Unit& u = *up;
        if (!u.Alive) continue;
        // Read before the potion leaves the board: its heal is what the unit drinks.
        const Stats s = u.Stats();
        if (s.Heal > 0 &&
            static_cast<int64_t>(u.Hp) * 100 <= static_cast<int64_t>(s.MaxHp) * ItemTable::PotionThresholdPercent) {
            const int32_t tier = u.Board.BestEquippedTier(ItemLine::Potion);
            if (const auto slot = u.Board.FindEquipped(ItemLine::Potion, tier)) u.Board.Remove(*slot);
            const int32_t old = u.Hp;
            u.Hp = std::min(s.MaxHp, old + s.Heal);
            const int32_t gained = u.Hp - old;
            w.Emit(EventKind::Heal, JoinText({u.Name, " drank a potion (+", std::to_string(gained), ")"}), u.Id, u.Id,
                   gained);
        }
        // Drunk before the storm bites, so a unit at the threshold still gets its potion this tick.
        if (!w.InZone(u.Pos)) {
            const int32_t d = w.ZoneStage + 1;
            u.LastDamagedBy = -1;
            u.Hp -= d;
            GameEvent& e = w.Emit(EventKind::Damage, JoinText({u.Name, " took ", std::to_string(d), " from the storm"}),
                                  -1, u.Id, d, false);
            e.From = u.Pos;
            e.To = u.Pos;
        }
        ClampHp(u);
    }
    HandleDeaths(w);
    ++w.Tick;
    UpdateZone(w);
    if (w.HeroesAlive() < 2 || w.Tick >= w.Config.MaxTicks) FinishMatch(w);
}

void Simulation::UpdateZone(World& w) {
    const MatchConfig& c = w.Config;
    if (w.Tick < c.ZoneStartTick) return;
    // A non-positive interval would divide by zero; such a storm never shrinks.
    if (c.ZoneShrinkEvery <= 0 || (w.Tick - c.ZoneStartTick) % c.ZoneShrinkEvery != 0) return;
    ++w.ZoneStage;
    const int64_t shrunk = static_cast<int64_t>(c.ZoneShrinkPercent) * w.ZoneRadiusX10 / 100;
    w.ZoneRadiusX10 = static_cast<int32_t>(std::max<int64_t>(static_cast<int64_t>(c.ZoneMinRadius) * 10, shrunk));
    w.Emit(EventKind::Zone, "The storm closes in (radius " + std::to_string(w.ZoneRadiusX10 / 10) + ", " +
                                std::to_string(w.ZoneStage + 1) + " dmg)");
}

void Simulation::FinishMatch(World& w) {
    w.IsOver = true;
    Unit* winner = nullptr;
    for (const auto& up : w.Units)
        if (up->Alive && up->IsHero() && (!winner || up->Hp > winner->Hp)) winner = up.get();
    // At the tick limit every survivor but the winner shares second place.
    for (const auto& up : w.Units)
        if (up->Alive && up->IsHero()) up->Placement = up.get() == winner ? 1 : 2;
    w.Winner = winner;
    if (winner) w.Emit(EventKind::Win, winner->Name + " wins!", winner->Id);
    else w.Emit(EventKind::Win, "No one survived.");
}

} // namespace Tinderbrisk::Sim
