#include "sim/Runtime/Simulation.h"

#include <algorithm>
#include <string>

#include "sim/Runtime/Assert.h"
#include "sim/Runtime/MonsterBrain.h"

namespace Tinderbrisk::Sim {

void Simulation::Step(World& w, const CommandMap* commands) {
    // A finished match stays exactly as it ended: no phase runs and nothing is drawn.
    if (w.IsOver) return;
    ApplyCommands(w, commands);
    MonsterBrain::Plan(w);
    // Step never runs inside itself, so one buffer per thread serves every world on that thread.
    thread_local std::vector<Unit*> order;
#if TB_ASSERTS_ON
    thread_local bool stepping = false;
    TB_ASSERT(!stepping);
    stepping = true;
    struct Done {
        ~Done() { stepping = false; }
    } done;
#endif
    InitiativeOrder(w, order);
    ResolveAttacks(w, order, true);
    ResolveMovement(w, order);
    ResolveAttacks(w, order, false);
    ResolveLoot(w, order);
    EndOfTick(w);
    order.clear();
}

void Simulation::ApplyCommands(World& w, const CommandMap* commands) {
    if (!commands || commands->empty()) return;
    for (const auto& up : w.Units) {
        Unit& u = *up;
        // Monsters are planned by their brain; the dead take no orders.
        if (!u.Alive || !u.IsHero()) continue;
        const auto it = commands->find(u.Id);
        if (it == commands->end()) continue;
        const Command& c = it->second;
        if (c.SetWaypoint) u.Waypoint = c.Waypoint;
        if (c.Stance) u.Stance = *c.Stance;
        ApplyBoardAction(w, u, c.Action);
    }
}

void Simulation::InitiativeOrder(World& w, std::vector<Unit*>& order) {
    struct Entry {
        Unit* U;
        int32_t Initiative;
        uint64_t Roll;
    };
    thread_local std::vector<Entry> entries;
    entries.clear();
    for (const auto& up : w.Units) {
        if (!up->Alive) continue;
        // One roll per living unit, in list order, whatever its initiative.
        entries.push_back({up.get(), up->Stats().Initiative, w.Rng.NextU64()});
    }
    // Rolls of one tick never repeat, so the order is strict and the sort's stability is irrelevant.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.Initiative != b.Initiative) return a.Initiative > b.Initiative;
        return a.Roll < b.Roll;
    });
    order.clear();
    for (const Entry& e : entries) order.push_back(e.U);
}

void Simulation::ClampHp(Unit& u) {
    const int32_t maxHp = u.Stats().MaxHp;
    if (u.Hp > maxHp) u.Hp = maxHp;
}

bool Simulation::ApplyBoardAction(World& w, Unit& u, const BoardAction& a) {
    Board& board = u.Board;
    switch (a.Kind) {
        case ActionKind::Merge: {
            const auto set = board.FindMergeSet(a.Line, a.Tier);
            if (!set) return false;
            // Name the consumed tiles before the merge empties their slots.
            std::string text = u.Name + " forged " + ItemTable::Name(Tile(a.Line, a.Tier + 1)) + " from ";
            for (size_t i = 0; i < set->size(); ++i) {
                if (i > 0) text += ", ";
                text += ItemTable::Name(*board.Get((*set)[i]));
            }
            board.Merge(a.Line, a.Tier);
            w.Emit(EventKind::Merge, std::move(text), u.Id);
            break;
        }
        case ActionKind::Swap:
            if (!board.Swap(a.A, a.B)) return false;
            break;
        case ActionKind::Drop: {
            const auto tile = board.Remove(a.A);
            if (!tile) return false;
            // Marked with the dropper, so the loot phase does not hand it straight back.
            w.AddGround(u.Pos, *tile, u.Id);
            break;
        }
        case ActionKind::Scrap:
            if (!board.Remove(a.A)) return false;
            break;
        default:
            // Pass, and codes no client should send: nothing to do.
            return true;
    }
    // Losing armour lowers the maximum at once; gaining it does not heal.
    ClampHp(u);
    return true;
}

} // namespace Tinderbrisk::Sim
