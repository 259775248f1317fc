// Attack passes and deaths.

#include <algorithm>
#include <string>

#include "sim/Runtime/Simulation.h"

namespace Tinderbrisk::Sim {

namespace {

// What target choice reads of a living unit, side by side for the scans of a pass: none of it
// changes while a pass gathers its hits.
struct Candidate {
    Cell Pos;
    int32_t Team;
    int32_t Hp;
    Unit* U;
};

void ListCandidates(const World& w, std::vector<Candidate>& list) {
    list.clear();
    for (const auto& tp : w.Units)
        if (tp->Alive) list.push_back({tp->Pos, tp->Team, tp->Hp, tp.get()});
}

Unit* ChooseAmong(const World& w, const Unit& u, bool ranged, const std::vector<Candidate>& candidates) {
    const int32_t r = w.RangeOf(u);
    const int32_t rangeSq = r * r;
    const World::Sight sight = w.SightOf(u);
    Unit* best = nullptr;
    int32_t bestHp = 0, bestDist = 0;
    for (const Candidate& t : candidates) {
        if (t.Team == u.Team) continue;
        const int32_t d = Cell::DistSq(u.Pos, t.Pos);
        if (ranged ? d > rangeSq : Cell::Chebyshev(u.Pos, t.Pos) != 1) continue;
        // The weakest first, then the nearest; a later candidate wins only when strictly better.
        if (best && (t.Hp > bestHp || (t.Hp == bestHp && d >= bestDist))) continue;
        if (!sight.SeesUnit(*t.U)) continue;
        best = t.U;
        bestHp = t.Hp;
        bestDist = d;
    }
    return best;
}

// Which candidate stands on each cell, for the melee pass: a blow reaches only the eight cells
// around its striker, so a striker looks at those instead of every candidate. Stamped with a
// generation per pass, so the cells never need clearing; kept per thread, sized to the largest map.
struct CellIndex {
    struct Slot {
        uint32_t Gen = 0;
        int32_t Candidate = 0;
    };
    std::vector<Slot> Slots;
    uint32_t Gen = 0;

    // False when some candidate stands off the map or shares a cell, where the cells cannot say.
    bool Fill(const GameMap& map, const std::vector<Candidate>& candidates) {
        const size_t n =
            static_cast<size_t>(map.Width > 0 ? map.Width : 0) * static_cast<size_t>(map.Height > 0 ? map.Height : 0);
        if (Slots.size() < n) Slots.assign(n, Slot{});
        if (++Gen == 0) {
            std::fill(Slots.begin(), Slots.end(), Slot{});
            Gen = 1;
        }
        for (size_t k = 0; k < candidates.size(); ++k) {
            const Cell c = candidates[k].Pos;
            if (!map.InBounds(c)) return false;
            Slot& s = Slots[IndexOf(map, c)];
            if (s.Gen == Gen) return false;
            s = {Gen, static_cast<int32_t>(k)};
        }
        return true;
    }
    const Slot* At(const GameMap& map, Cell c) const {
        if (!map.InBounds(c)) return nullptr;
        const Slot& s = Slots[IndexOf(map, c)];
        return s.Gen == Gen ? &s : nullptr;
    }
    static size_t IndexOf(const GameMap& map, Cell c) {
        return static_cast<size_t>(c.X) + static_cast<size_t>(map.Width) * static_cast<size_t>(c.Y);
    }
};

// ChooseAmong's melee choice from the cells around u: the weakest, then the nearest, then the
// earliest in unit order of the enemies it sees there, as the scan over every candidate finds.
Unit* ChooseAdjacent(const World& w, const Unit& u, const std::vector<Candidate>& candidates, const CellIndex& cells) {
    const World::Sight sight = w.SightOf(u);
    Unit* best = nullptr;
    int32_t bestHp = 0, bestDist = 0, bestIndex = 0;
    for (const Cell& d : GameMap::Directions) {
        const CellIndex::Slot* s = cells.At(w.Map, u.Pos + d);
        if (!s) continue;
        const Candidate& t = candidates[static_cast<size_t>(s->Candidate)];
        if (t.Team == u.Team) continue;
        const int32_t dist = Cell::DistSq(u.Pos, t.Pos);
        if (best &&
            (t.Hp > bestHp || (t.Hp == bestHp && (dist > bestDist || (dist == bestDist && s->Candidate > bestIndex)))))
            continue;
        if (!sight.SeesUnit(*t.U)) continue;
        best = t.U;
        bestHp = t.Hp;
        bestDist = dist;
        bestIndex = s->Candidate;
    }
    return best;
}

} // namespace

Unit* Simulation::ChooseTarget(const World& w, const Unit& u, bool ranged) {
    std::vector<Candidate> candidates;
    ListCandidates(w, candidates);
    return ChooseAmong(w, u, ranged, candidates);
}

void Simulation::ResolveAttacks(World& w, const std::vector<Unit*>& order, bool ranged) {
    // One record per hit, and one per distinct target; a pass has at most one hit per unit, so
    // the linear look-ups below stay small. Buffers are kept per thread and reused.
    struct Pending {
        Hit H;
        int32_t Position; // the attacker's place in the initiative order
        int32_t Victim;   // index into targets
        bool Cancelled;
    };
    struct Victim {
        Unit* U;
        int32_t Total;
        int32_t OwnHit; // index into hits of this unit's own attack, or -1
        bool Doomed;
    };
    thread_local std::vector<Pending> hits;
    thread_local std::vector<Victim> targets;
    thread_local std::vector<Candidate> candidates;
    thread_local CellIndex cells;
    hits.clear();
    targets.clear();
    ListCandidates(w, candidates);
    const bool byCell = !ranged && cells.Fill(w.Map, candidates);

    // 1. Gather on the state at the start of the pass.
    for (size_t i = 0; i < order.size(); ++i) {
        Unit& u = *order[i];
        if (!u.Alive) continue;
        const int32_t power = ranged ? u.Stats().Ranged : u.Stats().Melee;
        if (power <= 0) continue;
        Unit* t = byCell ? ChooseAdjacent(w, u, candidates, cells) : ChooseAmong(w, u, ranged, candidates);
        if (!t) continue;
        int32_t damage = std::max(1, power - t->Stats().Armor);
        if (ranged && w.Map.HasCover(u.Pos, t->Pos)) damage = std::max(1, damage / 2);

        int32_t victim = -1;
        for (size_t k = 0; k < targets.size(); ++k)
            if (targets[k].U == t) {
                victim = static_cast<int32_t>(k);
                break;
            }
        if (victim < 0) {
            victim = static_cast<int32_t>(targets.size());
            targets.push_back({t, 0, -1, false});
        }
        targets[static_cast<size_t>(victim)].Total += damage;
        hits.push_back({{&u, t, damage}, static_cast<int32_t>(i), victim, false});
        // Set here, not after the pass: a shooter in a bush is already visible to later shooters.
        if (ranged) u.RevealedUntilTick = w.Tick + 1;
    }
    if (hits.empty()) return;

    // 2. Doom and each target's own hit.
    for (auto& v : targets) v.Doomed = v.U->Hp - v.Total <= 0;
    for (size_t h = 0; h < hits.size(); ++h)
        for (auto& v : targets)
            if (v.U == hits[h].H.Attacker) {
                v.OwnHit = static_cast<int32_t>(h);
                break;
            }

    // 3. Mutual kills: of two doomed units striking each other, the one earlier in initiative
    // strikes first, and its victim's return blow is cancelled when that alone saves it.
    // Every attacker has one hit, so t's own hit names the only attacker whose blow can be dropped.
    for (const auto& t : targets) {
        if (!t.Doomed || t.OwnHit < 0) continue;
        const Pending& own = hits[static_cast<size_t>(t.OwnHit)];
        const Victim& a = targets[static_cast<size_t>(own.Victim)];
        if (!a.Doomed || a.OwnHit < 0) continue;
        Pending& back = hits[static_cast<size_t>(a.OwnHit)];
        if (back.H.Target != t.U || back.Position < own.Position) continue;
        if (t.U->Hp - (t.Total - back.H.Damage) >= 1) back.Cancelled = true;
    }

    // 4. Apply in gathering order.
    const char* verb = ranged ? "shot" : "hit";
    for (const Pending& p : hits) {
        if (p.Cancelled) continue;
        Unit& a = *p.H.Attacker;
        Unit& t = *p.H.Target;
        t.Hp -= p.H.Damage;
        t.LastDamagedBy = a.Id;
        GameEvent& e =
            w.Emit(EventKind::Damage, JoinText({a.Name, " ", verb, " ", t.Name, " for ", std::to_string(p.H.Damage)}),
                   a.Id, t.Id, p.H.Damage, ranged);
        e.From = a.Pos;
        e.To = t.Pos;
    }
    HandleDeaths(w);
}

void Simulation::HandleDeaths(World& w) {
    thread_local std::vector<Unit*> dying;
    dying.clear();
    int32_t dyingHeroes = 0;
    for (const auto& up : w.Units) {
        if (!up->Alive || up->Hp > 0) continue;
        dying.push_back(up.get());
        if (up->IsHero()) ++dyingHeroes;
    }
    if (dying.empty()) return;
    // Everyone dying in one call shares the best of the places they vacate.
    const int32_t placement = w.HeroesAlive() - dyingHeroes + 1;

    for (Unit* u : dying) {
        u->Alive = false;
        u->DiedOnTick = w.Tick;
        for (const Tile& t : u->Board.Clear()) w.AddGround(u->Pos, t, -1);
        if (!u->IsHero()) {
            const int32_t tier2 = u->Kind == UnitKind::Brute ? 60 : w.Config.Tier2Percent;
            w.AddGround(u->Pos, w.RandomTile(tier2), -1);
        } else {
            u->Placement = placement;
        }
        // Storm damage clears LastDamagedBy, so the storm's victims have no killer.
        Unit* killer = w.Get(u->LastDamagedBy);
        if (killer && killer->IsHero()) ++killer->Kills;
        w.Emit(EventKind::Kill,
               JoinText({u->Name, " was killed by ", killer ? std::string_view(killer->Name) : "the storm"}),
               killer ? killer->Id : -1, u->Id);
    }
    dying.clear();
}

} // namespace Tinderbrisk::Sim
