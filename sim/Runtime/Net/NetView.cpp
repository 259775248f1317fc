#include "sim/Runtime/Net/NetView.h"

#include <algorithm>
#include <limits>

#include "sim/Runtime/News.h"

namespace Tinderbrisk::Sim::Net {

namespace {

bool InRange(int32_t v, int32_t lo, int32_t hi) { return v >= lo && v <= hi; }

constexpr int32_t LastKind = UnitKindCount - 1;
constexpr int32_t LastStance = StanceCount - 1;
constexpr int32_t LastLine = ItemLineCount - 1;
constexpr int32_t LastAction = ActionKindCount - 1;
constexpr int32_t LastArea = SlotAreaCount - 1;

bool IsTile(const TileDto& t) { return InRange(t.Line, 0, LastLine) && InRange(t.Tier, 1, ItemTable::MaxTier); }

TileDto ToTileDto(const Tile& t) { return {static_cast<int32_t>(t.Line), t.Tier}; }

// A running count that saturates instead of overflowing, however long the client runs.
void Count(int32_t* dropped, int32_t n) {
    if (!dropped || n <= 0) return;
    const int64_t sum = static_cast<int64_t>(*dropped) + n;
    *dropped = static_cast<int32_t>(std::min<int64_t>(sum, std::numeric_limits<int32_t>::max()));
}

} // namespace

// ---------------------------------------------------------------- server half

StartDto NetView::BuildStart(const World& w, int32_t heroId) {
    StartDto s;
    s.Width = w.Map.Width;
    s.Height = w.Map.Height;
    s.HeroId = heroId;
    s.Terrain.reserve(w.Map.Cells().size());
    for (int32_t y = 0; y < w.Map.Height; ++y)
        for (int32_t x = 0; x < w.Map.Width; ++x)
            s.Terrain.push_back(static_cast<char>('0' + static_cast<int32_t>(w.Map[Cell{x, y}])));
    return s;
}

StateDto NetView::BuildState(const World& w, const Unit& me, int32_t planMs, int32_t logFrom) {
    StateDto s;
    BuildState(w, me, planMs, logFrom, s);
    return s;
}

namespace {

// The next element of a list being refilled: an old one while there are, so that what it holds keeps its
// memory, else one set aside by an earlier Trim, else a new one. One record serves every player of a
// room in turn, whose lists differ in length, so what one player's list did not need is kept for the next.
template <class T>
T& NextOf(std::vector<T>& list, size_t& used, std::vector<T>& spare) {
    if (used == list.size()) {
        if (spare.empty()) {
            list.emplace_back();
        } else {
            list.push_back(std::move(spare.back()));
            spare.pop_back();
        }
    }
    return list[used++];
}

template <class T>
void Trim(std::vector<T>& list, size_t used, std::vector<T>& spare) {
    for (size_t i = used; i < list.size(); ++i) spare.push_back(std::move(list[i]));
    list.resize(used);
}

// Per thread: each of the server's threads writes the states of its own rooms.
thread_local std::vector<PileDto> SparePiles;

} // namespace

void NetView::BuildState(const World& w, const Unit& me, int32_t planMs, int32_t logFrom, StateDto& s) {
    // Spectators (dead heroes) and everyone after the end see the whole world, but not more log.
    const bool seeAll = !me.Alive || w.IsOver;

    s.Tick = w.Tick;
    s.PlanMs = planMs;
    s.ZoneCx = w.ZoneCenter.X;
    s.ZoneCy = w.ZoneCenter.Y;
    s.ZoneR10 = w.ZoneRadiusX10;
    s.ZoneStage = w.ZoneStage;
    s.HeroesAlive = w.HeroesAlive();
    s.Over = w.IsOver;
    if (w.Winner) s.Winner = w.Winner->Name;
    else s.Winner.clear();

    // One viewer's sight for every question below: its vision is read once.
    const World::Sight sight = w.SightOf(me);

    size_t units = 0;
    for (const auto& up : w.Units) {
        const Unit& u = *up;
        if (&u == &me || u.Id == me.Id || !u.Alive) continue;
        if (seeAll || sight.SeesUnit(u)) {
            if (units == s.Units.size()) s.Units.emplace_back();
            FillDto(u, false, s.Units[units++]);
        }
    }
    // A unit record holds nothing of its own beyond a short name.
    s.Units.resize(units);

    // Filled in place: the lists keep their memory from the state before.
    s.Chests.resize(w.Chests.size());
    size_t chests = 0;
    for (const Cell c : w.Chests)
        if (seeAll || sight.Sees(c)) s.Chests[chests++] = {c.X, c.Y};
    s.Chests.resize(chests);

    size_t piles = 0;
    for (const auto& [cell, tiles] : w.Ground) {
        if (tiles.empty() || !(seeAll || sight.Sees(cell))) continue;
        PileDto& p = NextOf(s.Ground, piles, SparePiles);
        p.X = cell.X;
        p.Y = cell.Y;
        p.Tiles.resize(tiles.size());
        for (size_t i = 0; i < tiles.size(); ++i) p.Tiles[i] = ToTileDto(tiles[i].Tile);
    }
    Trim(s.Ground, piles, SparePiles);

    BuildOwnState(w, me, logFrom, s);
}

void NetView::BuildOwnState(const World& w, const Unit& me, int32_t logFrom, StateDto& s) {
    const bool seeAll = !me.Alive || w.IsOver;
    FillDto(me, true, s.Me);

    s.Board.clear();
    s.Board.reserve(Board::AllSlots().size());
    for (SlotRef slot : Board::AllSlots()) {
        const auto t = me.Board.Get(slot);
        s.Board.push_back(t ? ToTileDto(*t) : TileDto{});
    }

    // A server that miscounts must not read outside the log.
    const size_t from = logFrom < 0 ? 0 : std::min(static_cast<size_t>(logFrom), w.Log.size());
    // Into the lists of the last state: a room writes every player's state with the same records.
    thread_local std::vector<SeenHit> hits;
    NewsFor(w, &me, from, {.SeeAll = seeAll}, s.Log, hits);
    s.Hits.clear();
    s.Hits.reserve(hits.size());
    for (const SeenHit& h : hits) s.Hits.push_back({h.From.X, h.From.Y, h.To.X, h.To.Y, h.Amount, h.Ranged, h.Storm});
}

UnitDto NetView::ToDto(const Unit& u, bool self) {
    UnitDto d;
    FillDto(u, self, d);
    return d;
}

void NetView::FillDto(const Unit& u, bool self, UnitDto& d) {
    d.Id = u.Id;
    d.Name = u.Name;
    d.Kind = static_cast<int32_t>(u.Kind);
    d.Team = u.Team;
    d.X = u.Pos.X;
    d.Y = u.Pos.Y;
    d.Hp = u.Hp;
    d.Alive = u.Alive;
    d.Stance = static_cast<int32_t>(u.Stance);
    d.Kills = u.Kills;
    d.Placement = u.Placement;
    if (self) {
        d.BaseHp = u.BaseHp;
        d.Wx = u.Waypoint ? u.Waypoint->X : -1;
        d.Wy = u.Waypoint ? u.Waypoint->Y : -1;
    } else {
        // Others show their current maximum, never their base and their board.
        d.BaseHp = u.Stats().MaxHp;
        d.Wx = -1;
        d.Wy = -1;
    }
    d.BladeTier = u.Board.BestEquippedTier(ItemLine::Blade);
    d.BowTier = u.Board.BestEquippedTier(ItemLine::Bow);
}

Command NetView::ToCommand(const CmdDto& c) {
    Command cmd;
    // Tier and slot indices are plain numbers that ApplyBoardAction checks; the codes must name an
    // enumerator before they may become one.
    if (InRange(c.Kind, 0, LastAction) && InRange(c.Line, 0, LastLine) && InRange(c.AArea, 0, LastArea) &&
        InRange(c.BArea, 0, LastArea)) {
        cmd.Action.Kind = static_cast<ActionKind>(c.Kind);
        cmd.Action.Line = static_cast<ItemLine>(c.Line);
        cmd.Action.Tier = c.Tier;
        cmd.Action.A = SlotRef{static_cast<SlotArea>(c.AArea), c.AIndex};
        cmd.Action.B = SlotRef{static_cast<SlotArea>(c.BArea), c.BIndex};
    }
    cmd.SetWaypoint = c.SetWaypoint;
    if (c.SetWaypoint && c.Wx >= 0) cmd.Waypoint = Cell{c.Wx, c.Wy};
    if (InRange(c.Stance, 0, LastStance)) cmd.Stance = static_cast<Stance>(c.Stance);
    return cmd;
}

// ---------------------------------------------------------------- client half

CmdDto NetView::FromCommand(const Command& c, int32_t tick, bool ready) {
    CmdDto d;
    d.Tick = tick;
    d.Ready = ready;
    d.Kind = static_cast<int32_t>(c.Action.Kind);
    d.Line = static_cast<int32_t>(c.Action.Line);
    d.Tier = c.Action.Tier;
    d.AArea = static_cast<int32_t>(c.Action.A.Area);
    d.AIndex = c.Action.A.Index;
    d.BArea = static_cast<int32_t>(c.Action.B.Area);
    d.BIndex = c.Action.B.Index;
    d.SetWaypoint = c.SetWaypoint;
    d.Wx = c.Waypoint ? c.Waypoint->X : -1;
    d.Wy = c.Waypoint ? c.Waypoint->Y : -1;
    d.Stance = c.Stance ? static_cast<int32_t>(*c.Stance) : -1;
    return d;
}

std::unique_ptr<World> NetView::CreateViewWorld(const StartDto& start, int32_t* dropped) {
    if (!InRange(start.Width, 1, MaxMapSide) || !InRange(start.Height, 1, MaxMapSide)) {
        Count(dropped, 1);
        return nullptr;
    }
    GameMap map(start.Width, start.Height);
    int32_t bad = 0;
    const size_t width = static_cast<size_t>(start.Width);
    for (int32_t y = 0; y < start.Height; ++y) {
        for (int32_t x = 0; x < start.Width; ++x) {
            const size_t i = static_cast<size_t>(x) + width * static_cast<size_t>(y);
            const char ch = i < start.Terrain.size() ? start.Terrain[i] : '\0';
            // A cell the server did not describe reads as Wall, as everything off the map does.
            if (ch >= '0' && ch < '0' + TerrainCount) {
                map.Set({x, y}, static_cast<Terrain>(ch - '0'));
            } else {
                map.Set({x, y}, Terrain::Wall);
                ++bad;
            }
        }
    }
    Count(dropped, bad);
    MatchConfig config;
    config.Width = start.Width;
    config.Height = start.Height;
    return std::make_unique<World>(config, std::move(map));
}

std::unique_ptr<Unit> NetView::FromDto(const UnitDto& d) {
    if (!InRange(d.Kind, 0, LastKind) || !InRange(d.Stance, 0, LastStance) || !InRange(d.BaseHp, 0, MaxBaseHp))
        return nullptr;
    auto u = std::make_unique<Unit>(d.Id, d.Name, static_cast<UnitKind>(d.Kind), d.Team, d.BaseHp, Cell{d.X, d.Y});
    u->Hp = d.Hp;
    u->Alive = d.Alive;
    u->Stance = static_cast<Stance>(d.Stance);
    if (d.Wx >= 0) u->Waypoint = Cell{d.Wx, d.Wy};
    u->Kills = d.Kills;
    u->Placement = d.Placement;
    return u;
}

Unit* NetView::ApplyState(World& view, const StateDto& s, int32_t* dropped) {
    const GameMap& map = view.Map;
    auto me = FromDto(s.Me);
    if (!me || !map.InBounds(me->Pos)) { // also refuses every state for a world without cells
        // Without the player's own hero there is nothing to show: keep the last good view.
        Count(dropped, 1);
        return nullptr;
    }

    int32_t bad = 0;
    // Units, chests and piles each take one cell; more entries than cells cannot be real.
    const size_t perCellCap = map.Cells().size();
    auto checkWaypoint = [&](Unit& u) {
        if (u.Waypoint && !map.InBounds(*u.Waypoint)) {
            u.Waypoint.reset();
            ++bad;
        }
    };

    view.Tick = s.Tick;
    const Cell zone{std::clamp(s.ZoneCx, 0, map.Width - 1), std::clamp(s.ZoneCy, 0, map.Height - 1)};
    if (zone != Cell{s.ZoneCx, s.ZoneCy}) ++bad;
    view.ZoneCenter = zone;
    view.ZoneRadiusX10 = s.ZoneR10;
    view.ZoneStage = s.ZoneStage;
    view.IsOver = s.Over;

    // The winner points into the units about to go.
    view.Winner = nullptr;
    view.Units.clear();

    checkWaypoint(*me);
    const auto& slots = Board::AllSlots();
    for (size_t i = 0; i < s.Board.size(); ++i) {
        if (i >= slots.size()) {
            bad += static_cast<int32_t>(std::min<size_t>(s.Board.size() - i, std::numeric_limits<int32_t>::max()));
            break;
        }
        const TileDto& t = s.Board[i];
        if (t.Line == -1) continue;
        if (!IsTile(t)) {
            ++bad;
            continue;
        }
        me->Board.Set(slots[i], Tile(static_cast<ItemLine>(t.Line), t.Tier));
    }
    Unit* self = me.get();
    view.Units.push_back(std::move(me));

    for (const UnitDto& d : s.Units) {
        auto u = FromDto(d);
        if (!u || !map.InBounds(u->Pos) || !InRange(d.BladeTier, 0, ItemTable::MaxTier) ||
            !InRange(d.BowTier, 0, ItemTable::MaxTier) || view.Units.size() >= perCellCap) {
            ++bad;
            continue;
        }
        checkWaypoint(*u);
        if (d.BladeTier > 0) u->Board.TryAddPreferEquipped(Tile(ItemLine::Blade, d.BladeTier));
        if (d.BowTier > 0) u->Board.TryAddPreferEquipped(Tile(ItemLine::Bow, d.BowTier));
        view.Units.push_back(std::move(u));
    }

    if (!s.Winner.empty())
        for (const auto& u : view.Units)
            if (u->IsHero() && u->Name == s.Winner) view.Winner = u.get();

    view.Chests.clear();
    for (const CellDto& c : s.Chests) {
        const Cell cell{c.X, c.Y};
        if (!map.InBounds(cell) || view.Chests.size() >= perCellCap) {
            ++bad;
            continue;
        }
        view.Chests.insert(cell);
    }

    view.Ground.clear();
    for (const PileDto& p : s.Ground) {
        const Cell cell{p.X, p.Y};
        if (!map.InBounds(cell) || view.Ground.size() >= perCellCap) {
            ++bad;
            continue;
        }
        for (const TileDto& t : p.Tiles) {
            if (!IsTile(t)) {
                ++bad;
                continue;
            }
            view.AddGround(cell, Tile(static_cast<ItemLine>(t.Line), t.Tier), -1);
        }
    }

    Count(dropped, bad);
    return self;
}

} // namespace Tinderbrisk::Sim::Net
