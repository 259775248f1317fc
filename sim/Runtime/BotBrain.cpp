/*
 * Turns the state of the world into one unit's command for a tick. Decide picks a board action
 * from the tiles alone, then ChooseMovement sets waypoint and stance by falling priority: the
 * zone, a visible enemy hero, a monster worth fighting, loot, exploration. The first rule that
 * applies returns, so their order is the behaviour. Random numbers are drawn only when a new
 * exploration target is needed, and that target is remembered per unit between calls.
 */
#include "sim/Runtime/BotBrain.h"

#include <algorithm>
#include <array>

#include "sim/Runtime/Pathing.h"

namespace Tinderbrisk::Sim {

namespace {

int32_t Sign(int32_t v) { return (v > 0) - (v < 0); }

constexpr auto LineCount = static_cast<size_t>(ItemLineCount);
// Going through uint32_t makes a negative code huge, so the one check against LineCount rejects it
// as well.
size_t LineIndex(ItemLine line) { return static_cast<size_t>(static_cast<uint32_t>(line)); }

// The board read once: the bot's rules look at every slot and at the best equipped tier of several
// lines, and this answers them exactly as Board's own Get, BestEquippedTier, FindEquipped and
// FreePackSlots do.
struct BoardView {
    std::array<std::optional<Tile>, 10> Slots{}; // Board::AllSlots order: equipped 0..3, pack 0..5
    std::array<int32_t, LineCount> BestTier{};

    explicit BoardView(const Board& board) {
        const auto& all = Board::AllSlots();
        for (size_t i = 0; i < all.size(); ++i) Slots[i] = board.Get(all[i]);
        for (int32_t i = 0; i < Board::EquippedSlots; ++i)
            if (const auto& t = Equipped(i); t && LineIndex(t->Line) < LineCount)
                BestTier[LineIndex(t->Line)] = std::max(BestTier[LineIndex(t->Line)], t->Tier);
    }
    const std::optional<Tile>& Equipped(int32_t i) const { return Slots[static_cast<size_t>(i)]; }
    const std::optional<Tile>& Pack(int32_t i) const { return Slots[static_cast<size_t>(Board::EquippedSlots + i)]; }
    int32_t Best(ItemLine line) const { return LineIndex(line) < LineCount ? BestTier[LineIndex(line)] : 0; }
    int32_t FreePackSlots() const {
        int32_t n = 0;
        for (int32_t i = 0; i < Board::PackSlots; ++i) n += Pack(i) ? 0 : 1;
        return n;
    }
    std::optional<SlotRef> FindEquipped(ItemLine line, int32_t tier) const {
        for (int32_t i = 0; i < Board::EquippedSlots; ++i)
            if (const auto& t = Equipped(i); t && t->Line == line && t->Tier == tier) return SlotRef::Equipped(i);
        return std::nullopt;
    }
    // The lowest empty equipped slot, else the lowest one whose tile adds nothing to the stats.
    std::optional<SlotRef> EmptyOrWorstEquipped() const {
        for (int32_t i = 0; i < Board::EquippedSlots; ++i)
            if (!Equipped(i)) return SlotRef::Equipped(i);
        // Each slot is filled by now, so the dereference holds. A wildcard or a tile below the
        // best of its line can go; two equal best tiles both stay, and four such tiles give no
        // slot at all.
        for (int32_t i = 0; i < Board::EquippedSlots; ++i) {
            const Tile& t = *Equipped(i);
            if (t.Line == ItemLine::Wildcard || t.Tier < Best(t.Line)) return SlotRef::Equipped(i);
        }
        return std::nullopt;
    }
};

} // namespace

// Equal distances keep the first candidate, so a chest wins over a pile just as far away. Squared
// distance is enough for comparing.
std::optional<Cell> BotBrain::NearestVisibleLoot(const World& w, const Unit& unit) {
    std::optional<Cell> best;
    int32_t bestDist = 0;
    const World::Sight sight = w.SightOf(unit);
    const auto consider = [&](Cell c) {
        if (!sight.Sees(c)) return;
        const int32_t d = Cell::DistSq(unit.Pos, c);
        if (!best || d < bestDist) {
            best = c;
            bestDist = d;
        }
    };
    for (Cell c : w.Chests) consider(c);
    for (const auto& [cell, pile] : w.Ground) {
        bool takeable = false;
        // A pile counts once it holds one tile not excluded for this unit; an empty pile never
        // does.
        for (const GroundTile& g : pile)
            if (g.ExcludedUnitId != unit.Id) {
                takeable = true;
                break;
            }
        if (takeable) consider(cell);
    }
    return best;
}

BotBrain::BotBrain(uint64_t seed) : _rng(seed) {}

Command BotBrain::Decide(const World& w, const Unit& unit) {
    Command command;
    command.Action = ChooseBoardAction(unit.Board);
    command.SetWaypoint = true;
    ChooseMovement(w, unit, command);
    return command;
}

BoardAction BotBrain::ChooseBoardAction(const Board& board) {
    const BoardView v(board);

    // The first entry of AvailableMerges (highest tier first, then line order), found from one count
    // of the board instead of a merge-set search per line and tier: three tiles of a line and tier,
    // or two and a wildcard of that tier.
    std::array<std::array<int32_t, ItemTable::MaxTier>, LineCount> count{};
    for (const auto& t : v.Slots)
        if (t && LineIndex(t->Line) < LineCount && t->Tier >= 1 && t->Tier < ItemTable::MaxTier)
            ++count[LineIndex(t->Line)][static_cast<size_t>(t->Tier)];
    // Must agree with Board::FindMergeSet: the wildcard adds at most 1, however many there are.
    for (int32_t tier = ItemTable::MaxTier - 1; tier >= 1; --tier) {
        const int32_t wild = count[LineIndex(ItemLine::Wildcard)][static_cast<size_t>(tier)] > 0 ? 1 : 0;
        for (ItemLine line : ItemTable::RealLines)
            if (count[LineIndex(line)][static_cast<size_t>(tier)] + wild >= 3) return BoardAction::Merge(line, tier);
    }

    // Takes the first pack tile that beats the best equipped tier of its line. A tier 2 bow
    // replaces an equipped tier 1 bow; with no bow equipped it goes to an empty slot or one whose
    // tile adds nothing, and without such a slot the search moves on.
    for (int32_t i = 0; i < Board::PackSlots; ++i) {
        const auto& t = v.Pack(i);
        if (!t || t->Line == ItemLine::Wildcard) continue;
        const int32_t best = v.Best(t->Line);
        if (best >= t->Tier) continue;
        const auto target = best == 0 ? v.EmptyOrWorstEquipped() : v.FindEquipped(t->Line, best);
        if (target) return BoardAction::Swap(SlotRef::Pack(i), *target);
    }

    // Scraps only when the pack is full, and only a tile strictly below the equipped best of its
    // line; equal tiers and wildcards are kept.
    if (v.FreePackSlots() == 0) {
        for (int32_t i = 0; i < Board::PackSlots; ++i) {
            const auto& t = v.Pack(i);
            if (t && t->Line != ItemLine::Wildcard && t->Tier < v.Best(t->Line))
                return BoardAction::Scrap(SlotRef::Pack(i));
        }
    }
    return BoardAction::Pass();
}

std::optional<SlotRef> BotBrain::EmptyOrWorstEquipped(const Board& board) {
    return BoardView(board).EmptyOrWorstEquipped();
}

// Hit points weigh the whole sum, and armor counts double: 20 HP with melee 3, ranged 0 and armor
// 1 gives 20 * 5 = 100.
int32_t BotBrain::Threat(const Unit& unit) {
    const Stats s = unit.Stats();
    return unit.Hp * (s.Melee + s.Ranged + 2 * s.Armor);
}

// Looks one shrink ahead, starting 10 ticks before the zone does. The radius is in tenths of a
// cell, hence the factor 100 on the squared distance. Radius 200 at 80 percent becomes 160: a unit
// 17 cells out gives 28900 > 25600 and must move, one at 16 gives 25600 and may stay.
bool BotBrain::ZoneClosingOn(const World& w, const Unit& unit) {
    if (w.Tick < w.Config.ZoneStartTick - 10) return false;
    const int64_t next = static_cast<int64_t>(w.ZoneRadiusX10) * w.Config.ZoneShrinkPercent / 100;
    return 100ll * Cell::DistSq(unit.Pos, w.ZoneCenter) > next * next;
}

// Steps 6 cells along each axis on which the two differ: from (10,10) with the threat at (12,10)
// the aim is (4,10). The clamp keeps it off the map's border, and a point outside the zone becomes
// the zone center before the nearest passable cell is looked up.
Cell BotBrain::Away(const World& w, Cell from, Cell threat) {
    const int32_t sx = Sign(from.X - threat.X), sy = Sign(from.Y - threat.Y);
    Cell c{from.X + 6 * sx, from.Y + 6 * sy};
    c.X = c.X < 1 ? 1 : (c.X > w.Map.Width - 2 ? w.Map.Width - 2 : c.X);
    c.Y = c.Y < 1 ? 1 : (c.Y > w.Map.Height - 2 ? w.Map.Height - 2 : c.Y);
    if (!w.InZone(c)) c = w.ZoneCenter;
    return Pathing::NearestPassable(w.Map, c);
}

void BotBrain::ChooseMovement(const World& w, const Unit& unit, Command& command) {
    const Stats s = unit.Stats();

    // Comes before fights and loot, so neither can hold a unit back from the zone.
    if (!w.InZone(unit.Pos) || ZoneClosingOn(w, unit)) {
        command.Waypoint = w.ZoneCenter;
        command.Stance = Stance::Push;
        return;
    }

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

    const int32_t threat = Threat(unit);
    if (hero) {
        // Attacks even when somewhat weaker. Integer division sets the edge: against 100, a threat
        // of 67 gives 100 and attacks, 66 gives 99 and retreats.
        if (threat * 3 / 2 >= Threat(*hero)) {
            command.Waypoint = hero->Pos;
            command.Stance = s.Melee < 2 && s.Ranged > 0 ? Stance::Kite : Stance::Push;
        } else {
            command.Waypoint = Away(w, unit.Pos, hero->Pos);
            command.Stance = Stance::Push;
        }
        return;
    }

    // Monsters are fought only with more than half of the maximum hit points left and at least
    // equal threat; otherwise they are ignored, not fled from.
    if (monster && s.MaxHp < 2 * unit.Hp && threat >= Threat(*monster)) {
        command.Waypoint = monster->Pos;
        command.Stance = s.Ranged > 0 ? Stance::Kite : Stance::Push;
        return;
    }

    // With a full pack loot is passed over and the unit explores.
    if (unit.Board.FreePackSlots() > 0) {
        if (const auto loot = NearestVisibleLoot(w, unit)) {
            command.Waypoint = *loot;
            command.Stance = Stance::Cautious;
            return;
        }
    }

    // The target stays until the unit is within one cell of it or the zone no longer covers it. It
    // also survives ticks spent on fights or loot, so the unit resumes it afterwards.
    auto it = _explore.find(unit.Id);
    if (it == _explore.end() || Cell::Chebyshev(it->second, unit.Pos) < 2 || !w.InZone(it->second)) {
        const Cell target = PickExploreTarget(w);
        it = _explore.insert_or_assign(unit.Id, target).first;
    }
    command.Waypoint = it->second;
    command.Stance = Stance::Cautious;
}

// Each try draws x, then y, from the inner cells, and a rejected pair still advances the stream.
// After 50 misses the zone center serves, so the loop always ends.
Cell BotBrain::PickExploreTarget(const World& w) {
    for (int32_t i = 0; i < 50; ++i) {
        const int32_t x = 1 + _rng.Next(w.Map.Width - 2);
        const int32_t y = 1 + _rng.Next(w.Map.Height - 2);
        const Cell c{x, y};
        if (w.Map.IsPassable(c) && w.InZone(c)) return c;
    }
    return w.ZoneCenter;
}

} // namespace Tinderbrisk::Sim
