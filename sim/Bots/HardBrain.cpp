#include "sim/Bots/HardBrain.h"

#include <algorithm>
#include <array>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Pathing.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Sim {

namespace {

// Keeps the hard bots' exploring apart from the other levels' streams of the same match.
constexpr uint64_t HardStream = 0x6861726442726169ull;

// How long a monster seen once is still thought to stand where it stood.
constexpr int32_t MonsterMemoryTicks = 40;
// The blows a fight is played for at most; one that lasts longer is not a fight worth taking.
constexpr int32_t FightTicks = 30;
// The least worth a swap must add to take a light's or boots' slot.
constexpr int32_t MinGain = 4;

int32_t Blow(int32_t power, int32_t armor) { return power > 0 ? std::max(1, power - armor) : 0; }

Cell Clamp(const GameMap& map, Cell c) {
    return {std::clamp(c.X, 1, std::max(1, map.Width - 2)), std::clamp(c.Y, 1, std::max(1, map.Height - 2))};
}

// The tiles a monster of each kind is made with, as the world factory's table has them.
const MonsterSpec& MonsterOf(UnitKind kind) {
    static const std::array<MonsterSpec, 3> byKind{WorldFactory::MonsterForRoll(0), WorldFactory::MonsterForRoll(50),
                                                   WorldFactory::MonsterForRoll(90)};
    switch (kind) {
        case UnitKind::Wolf: return byKind[0];
        case UnitKind::Bandit: return byKind[1];
        default: return byKind[2];
    }
}

// Whether the storm's next step leaves `me` outside before it can walk in, with a few ticks to spare.
bool StormComing(const World& view, const Unit& me, int32_t steps) {
    const MatchConfig& c = view.Config;
    if (view.Tick < c.ZoneStartTick - 12 || c.ZoneShrinkEvery <= 0) return false;
    int32_t nextTick = c.ZoneStartTick;
    if (view.Tick >= nextTick) nextTick += ((view.Tick - c.ZoneStartTick) / c.ZoneShrinkEvery + 1) * c.ZoneShrinkEvery;
    const int64_t next10 =
        std::max<int64_t>(int64_t{c.ZoneMinRadius} * 10, int64_t{view.ZoneRadiusX10} * c.ZoneShrinkPercent / 100);
    const int64_t dist10Sq = 100ll * Cell::DistSq(me.Pos, view.ZoneCenter);
    // A cell inside the next circle, less one cell: the storm there is always a step away.
    const int64_t safe10 = std::max<int64_t>(0, next10 - 10);
    if (dist10Sq <= safe10 * safe10) return false;
    // Outside it: how far to walk in, in ticks, against the ticks left.
    int64_t dist10 = 0;
    while ((dist10 + 1) * (dist10 + 1) <= dist10Sq) ++dist10;
    const int64_t walk = (dist10 - safe10 + 10 * steps - 1) / (10 * std::max(1, steps));
    return walk + 4 >= nextTick - view.Tick;
}

} // namespace

HardBrain::HardBrain(uint64_t seed) : _rng(seed ^ HardStream) {}

HardBrain::HardBrain(const HardBrain& other) : _rng(other._rng), _memory(other._memory) {}

HardBrain::~HardBrain() = default;

Command HardBrain::Decide(const World& w, const Unit& unit) {
    // The map is what every player is sent at the start; the rest comes from the hero's own state.
    if (!_view) _view = Net::NetView::CreateViewWorld(Net::NetView::BuildStart(w, unit.Id));
    if (!_view) return Command{};
    Net::NetView::BuildState(w, unit, 0, static_cast<int32_t>(w.Log.size()), _state);
    const Unit* me = Net::NetView::ApplyState(*_view, _state);
    if (!me) return Command{};
    return DecideFromView(*_view, *me, _state.HeroesAlive);
}

HardBrain::Foe HardBrain::FoeOf(const World& view, const Unit& u) {
    Foe f;
    f.Hp = u.Hp;
    f.Hero = u.IsHero();
    f.Pos = u.Pos;
    if (!u.IsHero()) {
        Board b;
        for (const Tile& t : MonsterOf(u.Kind).Tiles) b.TryAddPreferEquipped(t);
        const Stats s = b.StatsFor(MonsterOf(u.Kind).BaseHp);
        f.Melee = s.Melee;
        f.Ranged = s.Ranged;
        f.Range = s.Range > 0 && view.Map[u.Pos] == Terrain::High ? s.Range + 1 : s.Range;
        f.Armor = s.Armor;
        f.Steps = s.Steps;
        return f;
    }
    // Boots do not show: most heroes find a pair soon, so a hero is taken to walk two cells a tick.
    f.Steps = 2;
    const Stats s = u.Stats();
    f.Melee = s.Melee;
    f.Ranged = s.Ranged;
    f.Range = view.RangeOf(u);
    // A hero's maximum hit points are its base and its armor's: the surplus tells the armor's tier.
    const int32_t extra = u.BaseHp - view.Config.HeroBaseHp;
    for (int32_t tier = ItemTable::MaxTier; tier >= 1; --tier)
        if (extra >= ItemTable::ArmorHp[static_cast<size_t>(tier)]) {
            f.Armor = ItemTable::ArmorReduction[static_cast<size_t>(tier)];
            break;
        }
    return f;
}

int32_t HardBrain::FightOutcome(const Unit& me, const Foe* foes, size_t count) {
    const Stats s = me.Stats();
    int32_t hp = me.Hp;
    bool potion = s.Heal > 0;
    std::array<int32_t, 16> left{};
    std::array<bool, 16> held{};
    const size_t n = std::min(count, left.size());
    size_t alive = 0;
    for (size_t i = 0; i < n; ++i) {
        if (foes[i].Hp <= 0) continue;
        left[i] = foes[i].Hp;
        held[i] = s.Ranged > 0 && s.Range > foes[i].Range && s.Steps >= foes[i].Steps;
        ++alive;
    }
    // Kiting holds at the edge of range less a cell.
    const int32_t keep = std::max(1, s.Range - 1);
    for (int32_t tick = 0; tick < FightTicks && alive > 0; ++tick) {
        // Everyone strikes on the same state: the weakest takes this hero's blows.
        size_t weakest = n;
        int32_t taken = 0;
        for (size_t i = 0; i < n; ++i) {
            if (left[i] <= 0) continue;
            if (weakest == n || left[i] < left[weakest]) weakest = i;
            if (held[i])
                taken += Blow(foes[i].Melee, s.Armor) / 2 + (foes[i].Range >= keep ? Blow(foes[i].Ranged, s.Armor) : 0);
            else taken += Blow(foes[i].Melee, s.Armor) + Blow(foes[i].Ranged, s.Armor);
        }
        const Foe& t = foes[weakest];
        left[weakest] -= (held[weakest] ? 0 : Blow(s.Melee, t.Armor)) + Blow(s.Ranged, t.Armor);
        if (left[weakest] <= 0) --alive;
        hp -= taken;
        if (hp <= 0) return hp;
        if (potion && int64_t{hp} * 100 <= int64_t{s.MaxHp} * ItemTable::PotionThresholdPercent) {
            hp = std::min(s.MaxHp, hp + s.Heal);
            potion = false;
        }
    }
    return alive == 0 ? hp : 0;
}

bool HardBrain::Dangerous(const Unit& me, const Foe& foe) const {
    return FightOutcome(me, &foe, 1) * 4 <= me.Stats().MaxHp;
}

int32_t HardBrain::Worth(const Tile& t) {
    const auto k = static_cast<size_t>(t.Tier);
    if (t.Tier < 1 || t.Tier > ItemTable::MaxTier) return 0;
    switch (t.Line) {
        case ItemLine::Blade: return ItemTable::BladeDamage[k] * 3;
        case ItemLine::Bow: return ItemTable::BowDamage[k] * 3 + ItemTable::BowRange[k];
        case ItemLine::Armor: return ItemTable::ArmorReduction[k] * 8 + ItemTable::ArmorHp[k] / 2;
        case ItemLine::Boots: return ItemTable::BootSteps[k] * 4 + ItemTable::BootInitiative[k];
        case ItemLine::Potion: return ItemTable::PotionHeal[k] / 2;
        case ItemLine::Light: return (ItemTable::LightVision[k] - ItemTable::BaseVision) * 2;
        case ItemLine::Wildcard: break;
    }
    return 0;
}

BoardAction HardBrain::ChooseBoardAction(const Board& board) {
    const BoardAction normal = BotBrain::ChooseBoardAction(board);
    if (normal.Kind == ActionKind::Merge) return normal;

    // What each equipped slot adds: its tile's worth when it is the first best of its line there.
    std::array<int32_t, Board::EquippedSlots> adds{};
    for (int32_t i = 0; i < Board::EquippedSlots; ++i) {
        const auto t = board.Get(SlotRef::Equipped(i));
        if (!t || t->Line == ItemLine::Wildcard || t->Tier < board.BestEquippedTier(t->Line)) continue;
        if (board.FindEquipped(t->Line, t->Tier) != SlotRef::Equipped(i)) continue;
        adds[static_cast<size_t>(i)] = Worth(*t);
    }
    std::optional<BoardAction> best;
    int32_t bestGain = 0;
    for (int32_t p = 0; p < Board::PackSlots; ++p) {
        const auto t = board.Get(SlotRef::Pack(p));
        if (!t || t->Line == ItemLine::Wildcard) continue;
        const int32_t equipped = board.BestEquippedTier(t->Line);
        if (equipped >= t->Tier) continue;
        std::optional<SlotRef> into;
        int32_t gain = 0;
        if (equipped > 0) {
            into = board.FindEquipped(t->Line, equipped);
            gain = Worth(*t) - Worth(Tile(t->Line, equipped));
        } else {
            // A slot that adds nothing first; else the light or the boots, when the new line is worth
            // more: a hero that waits unseen needs blows and hit points more than sight or pace.
            for (int32_t i = 0; i < Board::EquippedSlots && !into; ++i)
                if (adds[static_cast<size_t>(i)] == 0) into = SlotRef::Equipped(i);
            gain = Worth(*t);
            for (int32_t i = 0; i < Board::EquippedSlots && !into; ++i) {
                const auto e = board.Get(SlotRef::Equipped(i));
                const int32_t more = Worth(*t) - adds[static_cast<size_t>(i)];
                if (e && (e->Line == ItemLine::Light || e->Line == ItemLine::Boots) && more >= MinGain) {
                    into = SlotRef::Equipped(i);
                    gain = more;
                }
            }
        }
        if (into && gain > bestGain) {
            best = BoardAction::Swap(SlotRef::Pack(p), *into);
            bestGain = gain;
        }
    }
    if (best) return *best;
    return normal.Kind == ActionKind::Scrap ? normal : BoardAction::Pass();
}

void HardBrain::Remember(Memory& m, const World& view, const Unit& me) {
    const World::Sight sight = view.SightOf(me);
    std::erase_if(m.Chests, [&](Cell c) { return sight.Sees(c) && !view.Chests.contains(c); });
    for (const Cell c : view.Chests)
        if (std::find(m.Chests.begin(), m.Chests.end(), c) == m.Chests.end()) m.Chests.push_back(c);

    // A monster not where it was last seen, while that cell is in sight, has moved on or died.
    std::erase_if(m.Monsters, [&](const SeenMonster& s) {
        if (view.Tick - s.Tick > MonsterMemoryTicks) return true;
        const Unit* there = view.UnitAt(s.Pos);
        return sight.Sees(s.Pos) && (!there || there->Id != s.Id);
    });
    for (const auto& up : view.Units) {
        const Unit& u = *up;
        if (!u.Alive || u.IsHero() || &u == &me) continue;
        const Foe f = FoeOf(view, u);
        auto it =
            std::find_if(m.Monsters.begin(), m.Monsters.end(), [&](const SeenMonster& s) { return s.Id == u.Id; });
        if (it == m.Monsters.end()) m.Monsters.push_back({u.Id, u.Pos, f, view.Tick});
        else *it = {u.Id, u.Pos, f, view.Tick};
    }
}

bool HardBrain::NearDanger(const Unit& me, const Memory& m, Cell c, int32_t radius) const {
    for (const SeenMonster& s : m.Monsters)
        if (Cell::Chebyshev(s.Pos, c) <= radius && Dangerous(me, s.Numbers)) return true;
    return false;
}

Command HardBrain::DecideFromView(const World& view, const Unit& me, int32_t heroesAlive) {
    Memory& m = _memory[me.Id];
    Remember(m, view, me);
    const Stats s = me.Stats();

    Command command;
    command.Action = ChooseBoardAction(me.Board);
    command.SetWaypoint = true;
    command.Stance = Stance::Push;

    std::vector<Foe>& foes = _foes;
    foes.clear();
    for (const auto& up : view.Units) {
        const Unit& u = *up;
        if (&u != &me && u.Alive && World::AreEnemies(me, u)) foes.push_back(FoeOf(view, u));
    }

    if (!view.InZone(me.Pos) || StormComing(view, me, s.Steps)) {
        command.Waypoint = Pathing::NearestPassable(view.Map, view.ZoneCenter);
        return command;
    }

    // Whoever is close enough to join in this tick or the next is in the fight, wanted or not.
    std::vector<Foe>& close = _close;
    close.clear();
    for (const Foe& f : foes)
        if (Cell::Chebyshev(me.Pos, f.Pos) <= std::max(3, f.Range + 1)) close.push_back(f);
    const int32_t spare = FightOutcome(me, close);
    // While others are left to thin each other out, a hero nearby is walked away from even when it
    // could be beaten: a fight now leaves this hero weaker for the next.
    bool heroClose = false;
    for (const Foe& f : close) heroClose = heroClose || f.Hero;
    if (!close.empty() && (spare * 5 <= s.MaxHp || (heroClose && heroesAlive > 2))) {
        if (const auto away = Flee(view, me, close, m)) {
            command.Waypoint = *away;
            return command;
        }
    }

    Stance stance = Stance::Push;
    if (const auto target = Target(view, me, foes, stance)) {
        command.Waypoint = *target;
        command.Stance = stance;
        return command;
    }

    if (const auto loot = Loot(view, me, m)) {
        command.Waypoint = *loot;
        command.Stance = Stance::Cautious;
        return command;
    }

    // Nothing worth going for: wait unseen in a bush the storm leaves alone, and let the others come.
    if (const auto lurk = Lurk(view, me, m)) {
        command.Waypoint = *lurk;
        command.Stance = *lurk == me.Pos ? Stance::Hold : Stance::Push;
        return command;
    }
    command.Waypoint = Explore(view, me, m, heroesAlive);
    command.Stance = Stance::Cautious;
    return command;
}

std::optional<Cell> HardBrain::Target(const World& view, const Unit& me, const std::vector<Foe>& foes,
                                      Stance& stance) const {
    const Stats s = me.Stats();
    std::optional<Cell> best;
    int32_t bestScore = 0;
    std::vector<Foe>& group = _group;
    for (const Foe& f : foes) {
        const int32_t dist = Cell::Chebyshev(me.Pos, f.Pos);
        if (dist > 10 || !view.InZone(f.Pos)) continue;
        // The target and whoever stands by it.
        group.clear();
        for (const Foe& o : foes)
            if (Cell::Chebyshev(o.Pos, f.Pos) <= 3) group.push_back(o);
        const int32_t spare = FightOutcome(me, group);
        const int32_t need = f.Hero ? s.MaxHp / 6 : s.MaxHp * 2 / 5;
        if (spare <= need) continue;
        const int32_t score = (f.Hero ? 1000 : 500) + spare - 20 * dist;
        if (!best || score > bestScore) {
            best = f.Pos;
            bestScore = score;
            const bool outranges = s.Ranged > 0 && view.RangeOf(me) > f.Range && s.Ranged >= s.Melee;
            stance = outranges ? Stance::Kite : Stance::Push;
        }
    }
    return best;
}

std::optional<Cell> HardBrain::Flee(const World& view, const Unit& me, const std::vector<Foe>& foes,
                                    const Memory& m) const {
    std::optional<Cell> best;
    int64_t bestScore = 0;
    for (const int32_t reach : {6, 3}) {
        for (const Cell& d : GameMap::Directions) {
            const Cell c =
                Pathing::NearestPassable(view.Map, Clamp(view.Map, {me.Pos.X + reach * d.X, me.Pos.Y + reach * d.Y}));
            int64_t nearest = 1 << 30;
            for (const Foe& f : foes) nearest = std::min<int64_t>(nearest, Cell::DistSq(c, f.Pos));
            int64_t score = nearest * 4 - Cell::DistSq(c, view.ZoneCenter) / 8;
            if (!view.InZone(c)) score -= 2000;
            if (NearDanger(me, m, c, 3)) score -= 400;
            if (!best || score > bestScore) {
                best = c;
                bestScore = score;
            }
        }
    }
    return best;
}

std::optional<Cell> HardBrain::Loot(const World& view, const Unit& me, const Memory& m) const {
    const bool room = me.Board.FreePackSlots() > 0;
    std::optional<Cell> best;
    int32_t bestDist = 0;
    const auto consider = [&](Cell c) {
        const int32_t d = Cell::DistSq(me.Pos, c);
        if (d > 20 * 20 || !view.InZone(c) || NearDanger(me, m, c, 3)) return;
        if (!best || d < bestDist) {
            best = c;
            bestDist = d;
        }
    };
    for (const Cell c : m.Chests) consider(c);
    if (room)
        for (const auto& [cell, pile] : view.Ground)
            if (!pile.empty()) consider(cell);
    return best;
}

std::optional<Cell> HardBrain::Lurk(const World& view, const Unit& me, Memory& m) const {
    const MatchConfig& c = view.Config;
    const int64_t next10 =
        std::max<int64_t>(int64_t{c.ZoneMinRadius} * 10, int64_t{view.ZoneRadiusX10} * c.ZoneShrinkPercent / 100);
    const int64_t safe10 = std::max<int64_t>(0, next10 - 10);
    const auto fits = [&](Cell cell) {
        if (view.Map[cell] != Terrain::Bush || 100ll * Cell::DistSq(cell, view.ZoneCenter) > safe10 * safe10)
            return false;
        const Unit* there = view.UnitAt(cell);
        return (!there || there == &me) && !NearDanger(me, m, cell, 3);
    };
    if (m.Lurk && fits(*m.Lurk)) return m.Lurk;
    m.Lurk.reset();
    int32_t bestDist = 0;
    for (int32_t y = 0; y < view.Map.Height; ++y)
        for (int32_t x = 0; x < view.Map.Width; ++x) {
            const Cell cell{x, y};
            if (!fits(cell)) continue;
            const int32_t d = Cell::DistSq(cell, me.Pos);
            if (!m.Lurk || d < bestDist) {
                m.Lurk = cell;
                bestDist = d;
            }
        }
    return m.Lurk;
}

Cell HardBrain::Explore(const World& view, const Unit& me, Memory& m, int32_t heroesAlive) {
    // Late on, the heroes left are where the storm drives them: near its centre.
    const bool late = view.ZoneStage >= 3 || heroesAlive <= 2;
    const int32_t reach = late ? std::max(1, view.ZoneRadiusX10 / 20) : 0;
    const bool stale = !m.Explore || Cell::Chebyshev(*m.Explore, me.Pos) < 2 || !view.InZone(*m.Explore) ||
                       NearDanger(me, m, *m.Explore, 3) ||
                       (late && Cell::Chebyshev(*m.Explore, view.ZoneCenter) > reach);
    if (stale) {
        m.Explore.reset();
        for (int32_t i = 0; i < 40 && !m.Explore; ++i) {
            Cell c;
            if (late) {
                c = {view.ZoneCenter.X - reach + _rng.Next(2 * reach + 1),
                     view.ZoneCenter.Y - reach + _rng.Next(2 * reach + 1)};
            } else {
                c = {1 + _rng.Next(view.Map.Width - 2), 1 + _rng.Next(view.Map.Height - 2)};
            }
            if (view.Map.InBounds(c) && view.Map.IsPassable(c) && view.InZone(c) && !NearDanger(me, m, c, 3))
                m.Explore = c;
        }
        if (!m.Explore) m.Explore = Pathing::NearestPassable(view.Map, view.ZoneCenter);
    }
    return *m.Explore;
}

} // namespace Tinderbrisk::Sim
