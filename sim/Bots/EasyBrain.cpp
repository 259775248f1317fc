#include "sim/Bots/EasyBrain.h"

#include "sim/Runtime/BotBrain.h"

namespace Tinderbrisk::Sim {

namespace {

// Keeps the easy bots' exploring apart from the normal bots' stream of the same match.
constexpr uint64_t EasyStream = 0x6561737942726169ull;
// How far from a monster's camp the easy bots keep their exploring and looting, in cells.
constexpr int32_t CampRadius = 10;
// Below this share of its hit points, in percent, an easy bot takes on no hero.
constexpr int32_t FitPercent = 70;

} // namespace

EasyBrain::EasyBrain(uint64_t seed) : _rng(seed ^ EasyStream) {}

Command EasyBrain::Decide(const World& w, const Unit& unit) {
    Command command;
    command.Action = ChooseBoardAction(unit.Board);
    command.SetWaypoint = true;
    ChooseMovement(w, unit, command);
    return command;
}

BoardAction EasyBrain::ChooseBoardAction(const Board& board) {
    const BoardAction normal = BotBrain::ChooseBoardAction(board);
    if (normal.Kind != ActionKind::Merge) return normal;
    // What Normal would do after its merges: equip an upgrade, or scrap junk from a full pack.
    for (int32_t i = 0; i < Board::PackSlots; ++i) {
        const auto t = board.Get(SlotRef::Pack(i));
        if (!t || t->Line == ItemLine::Wildcard) continue;
        const int32_t best = board.BestEquippedTier(t->Line);
        if (best >= t->Tier) continue;
        const auto target = best == 0 ? BotBrain::EmptyOrWorstEquipped(board) : board.FindEquipped(t->Line, best);
        if (target) return BoardAction::Swap(SlotRef::Pack(i), *target);
    }
    if (board.FreePackSlots() == 0) {
        for (int32_t i = 0; i < Board::PackSlots; ++i) {
            const auto t = board.Get(SlotRef::Pack(i));
            if (t && t->Line != ItemLine::Wildcard && t->Tier < board.BestEquippedTier(t->Line))
                return BoardAction::Scrap(SlotRef::Pack(i));
        }
    }
    return BoardAction::Pass();
}

void EasyBrain::ChooseMovement(const World& w, const Unit& unit, Command& command) {
    const Unit* hero = nullptr;
    const Unit* monster = nullptr;
    int32_t heroDist = 0, monsterDist = 0;
    const World::Sight sight = w.SightOf(unit);
    for (const auto& owned : w.Units) {
        const Unit& o = *owned;
        if (!o.Alive || !World::AreEnemies(unit, o) || !sight.SeesUnit(o)) continue;
        const int32_t d = Cell::DistSq(unit.Pos, o.Pos);
        if (o.IsHero()) {
            if (!hero || d < heroDist) {
                hero = &o;
                heroDist = d;
            }
        } else if (!monster || d < monsterDist) {
            monster = &o;
            monsterDist = d;
        }
    }

    const int32_t threat = BotBrain::Threat(unit);
    if (!w.InZone(unit.Pos) || BotBrain::ZoneClosingOn(w, unit)) {
        command.Waypoint = w.ZoneCenter;
        command.Stance = Stance::Push;
        return;
    }
    if (hero) {
        // Normal's reckoning, while it is fit; but it walks straight in instead of keeping its distance.
        const bool fit = int64_t{unit.Stats().MaxHp} * FitPercent < int64_t{100} * unit.Hp;
        if (fit && threat * 3 / 2 >= BotBrain::Threat(*hero)) {
            command.Waypoint = hero->Pos;
            command.Stance = Stance::Push;
        } else {
            command.Waypoint = BotBrain::Away(w, unit.Pos, hero->Pos);
            command.Stance = Stance::Push;
        }
        return;
    }

    if (monster && unit.Stats().MaxHp < 2 * unit.Hp && threat >= 2 * BotBrain::Threat(*monster)) {
        command.Waypoint = monster->Pos;
        command.Stance = Stance::Push;
        return;
    }
    // A monster it does not outclass is walked away from: its camp is no place to loot or explore.
    if (monster && threat < 2 * BotBrain::Threat(*monster)) {
        command.Waypoint = BotBrain::Away(w, unit.Pos, monster->Pos);
        command.Stance = Stance::Push;
        return;
    }

    if (unit.Board.FreePackSlots() > 0) {
        if (const auto loot = BotBrain::NearestVisibleLoot(w, unit); loot && !NearCamp(w, unit, *loot)) {
            command.Waypoint = *loot;
            command.Stance = Stance::Cautious;
            return;
        }
    }

    auto it = _explore.find(unit.Id);
    if (it == _explore.end() || Cell::Chebyshev(it->second, unit.Pos) < 2 || !w.InZone(it->second)) {
        const Cell target = PickExploreTarget(w, unit);
        it = _explore.insert_or_assign(unit.Id, target).first;
    }
    command.Waypoint = it->second;
    command.Stance = Stance::Cautious;
}

Cell EasyBrain::PickExploreTarget(const World& w, const Unit& unit) {
    for (int32_t i = 0; i < 50; ++i) {
        const int32_t x = 1 + _rng.Next(w.Map.Width - 2);
        const int32_t y = 1 + _rng.Next(w.Map.Height - 2);
        const Cell c{x, y};
        if (w.Map.IsPassable(c) && w.InZone(c) && !NearCamp(w, unit, c)) return c;
    }
    return w.ZoneCenter;
}

bool EasyBrain::NearCamp(const World& w, const Unit& unit, Cell c) {
    const int32_t threat = BotBrain::Threat(unit);
    for (const auto& owned : w.Units) {
        const Unit& m = *owned;
        if (m.Alive && !m.IsHero() && Cell::Chebyshev(m.Home, c) <= CampRadius && threat < 2 * BotBrain::Threat(m))
            return true;
    }
    return false;
}

} // namespace Tinderbrisk::Sim
