#include "sim/Runtime/Pathing.h"

#include <algorithm>
#include <bit>

namespace Tinderbrisk::Sim {

namespace {

// Movement asks for a first step many times per tick, and the server runs worlds on several
// threads, so every search works in per-thread buffers sized to the map and reused: nothing is
// allocated per call once a thread has seen a map of this size.

// The cell-by-cell search. A cell has a predecessor when its stamp equals the current generation,
// so the arrays never need clearing between searches.
struct PlainBuffers {
    std::vector<uint32_t> Seen;
    std::vector<int32_t> Pred;
    std::vector<int32_t> Queue;
    std::vector<uint32_t> Occupied;
    uint32_t Gen = 0;
    uint32_t OccGen = 0;

    void Fit(size_t n) {
        if (Seen.size() >= n) return;
        Seen.assign(n, 0);
        Pred.assign(n, 0);
        Queue.assign(n, 0);
        Occupied.assign(n, 0);
        Gen = 0;
        OccGen = 0;
    }
    uint32_t NextGen() {
        if (++Gen == 0) {
            std::fill(Seen.begin(), Seen.end(), 0u);
            Gen = 1;
        }
        return Gen;
    }
    uint32_t NextOccGen() {
        if (++OccGen == 0) {
            std::fill(Occupied.begin(), Occupied.end(), 0u);
            OccGen = 1;
        }
        return OccGen;
    }
};

thread_local PlainBuffers tPlain;

size_t IndexOf(const GameMap& map, Cell c) {
    return static_cast<size_t>(c.X) + static_cast<size_t>(map.Width) * static_cast<size_t>(c.Y);
}

// Fills tPlain.Pred for every cell reached; true when the goal was reached. The occupied cells are
// the positions of the living units other than `unit`; the goal is exempt from them.
// living: the cells of the living units to walk around, or null to walk through them. The unit's
// own cell may be among them: the search starts there and never enters it again.
bool Explore(const World& w, const Unit& unit, Cell goal, const std::vector<Cell>* living) {
    const bool avoidUnits = living != nullptr;
    const GameMap& map = w.Map;
    const Cell start = unit.Pos;
    if (!map.InBounds(goal) || goal == start || !map.InBounds(start)) return false;

    PlainBuffers& b = tPlain;
    b.Fit(static_cast<size_t>(map.Width) * static_cast<size_t>(map.Height));
    const uint32_t gen = b.NextGen();
    uint32_t occ = 0;
    if (avoidUnits) {
        occ = b.NextOccGen();
        for (const Cell c : *living)
            if (map.InBounds(c)) b.Occupied[IndexOf(map, c)] = occ;
    }

    const auto s = static_cast<int32_t>(IndexOf(map, start));
    const auto g = static_cast<int32_t>(IndexOf(map, goal));
    b.Seen[static_cast<size_t>(s)] = gen;
    b.Pred[static_cast<size_t>(s)] = s;
    size_t head = 0, tail = 0;
    b.Queue[tail++] = s;
    while (head < tail) {
        const int32_t c = b.Queue[head++];
        if (c == g) break;
        const Cell cell{c % map.Width, c / map.Width};
        for (Cell d : GameMap::Directions) {
            if (!map.CanStep(cell, d)) continue;
            const auto n = static_cast<int32_t>(IndexOf(map, cell + d));
            const auto ni = static_cast<size_t>(n);
            if (b.Seen[ni] == gen) continue;
            if (avoidUnits && b.Occupied[ni] == occ && n != g) continue;
            b.Seen[ni] = gen;
            b.Pred[ni] = c;
            b.Queue[tail++] = n;
        }
    }
    return b.Seen[static_cast<size_t>(g)] == gen;
}

// The row-parallel search, for maps up to 64 wide: one 64-bit word per row, bit x for column x,
// with a zero row above and below the map so that neighbours of the edge rows read as blocked.
//
// Why it gives the same first step as the plain search: the plain search visits each distance
// layer in the order of the direction sequences of the cells' tree paths, so the path it finds is
// the lexicographically smallest shortest path (by direction index). Its first cell is therefore
// the earliest direction whose neighbour lies on some shortest path. A search outward from the goal
// finds the layer of cells one step nearer the goal than the start; the earliest direction from the
// start into that layer is the answer. Steps are symmetric on passable cells, and the start is
// let in even when its own terrain is not passable, as it is in the forward search.
struct RowBuffers {
    std::vector<uint64_t> Pass;
    std::vector<uint64_t> Open;
    std::vector<uint64_t> Front;
    std::vector<uint64_t> Next;

    void Fit(size_t rows) {
        if (Open.size() >= rows) return;
        Pass.assign(rows, 0);
        Open.assign(rows, 0);
        Front.assign(rows, 0);
        Next.assign(rows, 0);
    }
};

thread_local RowBuffers tRows;

// living as for Explore: the start is let in after the units are kept out.
std::optional<Cell> SearchRows(const World& w, const Unit& unit, Cell goal, const std::vector<Cell>* living) {
    const GameMap& map = w.Map;
    const Cell start = unit.Pos;
    if (!map.InBounds(goal) || goal == start || !map.InBounds(start)) return std::nullopt;
    // No step ever enters a blocked cell, so a blocked goal is never reached.
    if (!map.IsPassable(goal)) return std::nullopt;

    RowBuffers& b = tRows;
    const size_t rows = static_cast<size_t>(map.Height) + 2;
    b.Fit(rows);
    // The map's passable rows are read from a copy beside the search's own rows: read in place,
    // the loop below measured a few percent slower on a whole tick.
    std::copy(map.PassableRows().begin(), map.PassableRows().begin() + static_cast<std::ptrdiff_t>(rows),
              b.Pass.begin());
    const uint64_t* __restrict pass = b.Pass.data();
    // Open: the cells a layer may still take, those it may enter and has not reached yet.
    uint64_t* __restrict open = b.Open.data();
    uint64_t* __restrict front = b.Front.data();
    uint64_t* __restrict next = b.Next.data();
    std::copy(pass, pass + rows, open);
    if (living)
        for (const Cell c : *living)
            if (map.InBounds(c)) open[static_cast<size_t>(c.Y) + 1] &= ~(uint64_t{1} << c.X);
    const size_t startRow = static_cast<size_t>(start.Y) + 1;
    const uint64_t startBit = uint64_t{1} << start.X;
    open[startRow] |= startBit;
    std::fill(front, front + rows, 0u);
    std::fill(next, next + rows, 0u);
    const size_t goalRow = static_cast<size_t>(goal.Y) + 1;
    front[goalRow] = uint64_t{1} << goal.X;
    open[goalRow] &= ~front[goalRow];

    // Rows [lo, hi] (1-based with the padding) hold the whole layer; it grows by one row a side per
    // layer, so rows outside it are still zero in both layer buffers.
    size_t lo = goalRow, hi = lo;
    const size_t lastRow = static_cast<size_t>(map.Height);
    for (;;) {
        lo = lo > 1 ? lo - 1 : 1;
        hi = hi < lastRow ? hi + 1 : lastRow;
        uint64_t any = 0;
        // The rows above, at and below r slide down together, each read once.
        uint64_t fu = front[lo - 1], f0 = front[lo], pu = pass[lo - 1], p0 = pass[lo];
        for (size_t r = lo; r <= hi; ++r) {
            const uint64_t fd = front[r + 1], pd = pass[r + 1];
            // The cells that can step into the current layer: straight steps need only the target,
            // diagonal ones also both side cells.
            uint64_t reach = (f0 >> 1) | (f0 << 1) | fu | fd;
            const uint64_t gd = fd & p0;
            reach |= ((gd >> 1) | (gd << 1)) & pd;
            const uint64_t gu = fu & p0;
            reach |= ((gu >> 1) | (gu << 1)) & pu;
            const uint64_t n = reach & open[r];
            next[r] = n;
            open[r] &= ~n;
            any |= n;
            fu = f0;
            f0 = fd;
            pu = p0;
            p0 = pd;
        }
        if (next[startRow] & startBit) {
            for (Cell d : GameMap::Directions) {
                const Cell c = start + d;
                if (map.InBounds(c) && ((front[static_cast<size_t>(c.Y) + 1] >> c.X) & 1u) && map.CanStep(start, d))
                    return c;
            }
            return std::nullopt; // unreachable: the start joined the layer through one of these steps
        }
        if (!any) return std::nullopt;
        std::swap(front, next);
    }
}

// The cells of the living units other than unit, in a per-thread list.
const std::vector<Cell>& LivingCellsBut(const World& w, const Unit& unit) {
    thread_local std::vector<Cell> cells;
    cells.clear();
    for (const auto& u : w.Units)
        if (u->Alive && u.get() != &unit) cells.push_back(u->Pos);
    return cells;
}

std::optional<Cell> PlainFirstCell(const World& w, const Unit& unit, Cell goal, const std::vector<Cell>* living) {
    if (!Explore(w, unit, goal, living)) return std::nullopt;
    const GameMap& map = w.Map;
    const auto s = static_cast<int32_t>(IndexOf(map, unit.Pos));
    int32_t c = static_cast<int32_t>(IndexOf(map, goal));
    while (tPlain.Pred[static_cast<size_t>(c)] != s) c = tPlain.Pred[static_cast<size_t>(c)];
    return Cell{c % map.Width, c / map.Width};
}

std::optional<Cell> SearchAround(const World& w, const Unit& unit, Cell goal, const std::vector<Cell>* living) {
    if (w.Map.Width <= 64) return SearchRows(w, unit, goal, living);
    return PlainFirstCell(w, unit, goal, living);
}

// The runs of p that hold a cell of x (x lies within p): x spread left and right along p, by
// steps of 1, 2, 4, ... 32 cells.
uint64_t FillRuns(uint64_t x, uint64_t p) {
    uint64_t left = x, right = x, pl = p, pr = p;
    for (int32_t s = 1; s < 64; s *= 2) {
        left |= pl & (left << s);
        pl &= pl << s;
        right |= pr & (right >> s);
        pr &= pr >> s;
    }
    return left | right;
}

} // namespace

std::optional<Cell> Pathing::SearchPlain(const World& w, const Unit& unit, Cell goal, bool avoidUnits) {
    return PlainFirstCell(w, unit, goal, avoidUnits ? &LivingCellsBut(w, unit) : nullptr);
}

std::optional<Cell> Pathing::Search(const World& w, const Unit& unit, Cell goal, bool avoidUnits) {
    return SearchAround(w, unit, goal, avoidUnits ? &LivingCellsBut(w, unit) : nullptr);
}

std::optional<Cell> Pathing::FirstStep(const World& w, const Unit& unit, Cell goal) {
    return FirstStep(w, unit, goal, LivingCellsBut(w, unit));
}

std::optional<Cell> Pathing::FirstStep(const World& w, const Unit& unit, Cell goal, const std::vector<Cell>& living) {
    if (goal == unit.Pos) return std::nullopt;
    auto step = SearchAround(w, unit, goal, &living);
    // A step found around the units lies on no other living unit's cell, unless it is the goal.
    if (step && *step != goal) return step;
    if (!step) step = SearchAround(w, unit, goal, nullptr);
    // The unit itself stands on none of its steps.
    if (step && std::find(living.begin(), living.end(), *step) == living.end()) return step;
    return std::nullopt;
}

std::vector<Cell> Pathing::Route(const World& w, const Unit& unit, Cell goal) {
    std::vector<Cell> path;
    if (!Explore(w, unit, goal, nullptr)) return path;
    const GameMap& map = w.Map;
    const auto s = static_cast<int32_t>(IndexOf(map, unit.Pos));
    for (int32_t c = static_cast<int32_t>(IndexOf(map, goal)); c != s; c = tPlain.Pred[static_cast<size_t>(c)])
        path.push_back(Cell{c % map.Width, c / map.Width});
    std::reverse(path.begin(), path.end());
    return path;
}

void Pathing::RegionsPlain(const GameMap& map, std::vector<int32_t>& region, std::vector<int32_t>& sizes) {
    const int32_t width = map.Width, height = map.Height;
    const size_t n = static_cast<size_t>(width > 0 ? width : 0) * static_cast<size_t>(height > 0 ? height : 0);
    const auto index = [width](Cell c) { return static_cast<size_t>(c.X) + static_cast<size_t>(width) * c.Y; };
    region.assign(n, -1);
    sizes.clear();
    std::vector<Cell> queue;
    queue.reserve(n);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            if (!map.IsPassable({x, y}) || region[index({x, y})] >= 0) continue;
            const auto id = static_cast<int32_t>(sizes.size());
            queue.clear();
            queue.push_back({x, y});
            region[index({x, y})] = id;
            for (size_t head = 0; head < queue.size(); ++head) {
                const Cell c = queue[head];
                for (Cell d : GameMap::Directions) {
                    if (!map.CanStep(c, d)) continue;
                    const size_t i = index(c + d);
                    if (region[i] >= 0) continue;
                    region[i] = id;
                    queue.push_back(c + d);
                }
            }
            sizes.push_back(static_cast<int32_t>(queue.size()));
        }
}

void Pathing::Regions(const GameMap& map, std::vector<int32_t>& region, std::vector<int32_t>& sizes) {
    const std::vector<uint64_t>& pass = map.PassableRows();
    if (pass.empty()) return RegionsPlain(map, region, sizes);
    const int32_t width = map.Width, height = map.Height;
    region.assign(static_cast<size_t>(width) * static_cast<size_t>(height), -1);
    sizes.clear();
    // A diagonal step needs both of its side cells, and each of them is a straight step from either
    // end, so diagonals join nothing that straight steps do not: a region is a patch of passable
    // cells joined side to side. Each grows from its first cell, a row at a time: a row takes the
    // cells below and above its neighbour rows' cells, then the whole runs of passable cells those
    // lie in, in sweeps down and up until a sweep adds nothing. Rows as in PassableRows, row y at y + 1.
    std::vector<uint64_t> unclaimed(pass); // passable and in no region yet
    std::vector<uint64_t> grown(pass.size(), 0);
    const auto spread = [&](int32_t r) {
        const auto y = static_cast<size_t>(r);
        const uint64_t add = (grown[y - 1] | grown[y + 1]) & unclaimed[y] & ~grown[y];
        if (add == 0) return false;
        grown[y] = FillRuns(grown[y] | add, unclaimed[y]);
        return true;
    };
    for (int32_t top = 1; top <= height; ++top) {
        while (unclaimed[static_cast<size_t>(top)] != 0) {
            const uint64_t row = unclaimed[static_cast<size_t>(top)];
            grown[static_cast<size_t>(top)] = FillRuns(row & (~row + 1), row);
            int32_t lo = top, hi = top;
            for (bool changed = true; changed;) {
                changed = false;
                for (int32_t r = lo; r <= hi + 1 && r <= height; ++r)
                    if (spread(r)) {
                        changed = true;
                        hi = std::max(hi, r);
                    }
                for (int32_t r = hi; r >= lo - 1 && r >= 1; --r)
                    if (spread(r)) {
                        changed = true;
                        lo = std::min(lo, r);
                    }
            }
            const auto id = static_cast<int32_t>(sizes.size());
            int32_t size = 0;
            for (int32_t r = lo; r <= hi; ++r) {
                const auto y = static_cast<size_t>(r);
                size += std::popcount(grown[y]);
                for (uint64_t bits = grown[y]; bits != 0; bits &= bits - 1)
                    region[static_cast<size_t>(std::countr_zero(bits)) + static_cast<size_t>(width) * (y - 1)] = id;
                unclaimed[y] &= ~grown[y];
                grown[y] = 0;
            }
            sizes.push_back(size);
        }
    }
}

Cell Pathing::NearestPassable(const GameMap& map, Cell c) {
    if (map.IsPassable(c)) return c;
    const auto passableAt = [&map](int64_t x, int64_t y) {
        return x >= 0 && y >= 0 && x < map.Width && y < map.Height &&
               GameMap::IsPassableTerrain(map[Cell{static_cast<int32_t>(x), static_cast<int32_t>(y)}]);
    };
    const int64_t limit = static_cast<int64_t>(map.Width) + map.Height;
    for (int64_t r = 1; r < limit; ++r) {
        // The ring max(|dx|, |dy|) = r, dy outer and dx inner, both ascending.
        for (int64_t dy = -r; dy <= r; ++dy) {
            const int64_t y = c.Y + dy;
            if (dy == -r || dy == r) {
                for (int64_t dx = -r; dx <= r; ++dx)
                    if (passableAt(c.X + dx, y)) return Cell{static_cast<int32_t>(c.X + dx), static_cast<int32_t>(y)};
            } else {
                if (passableAt(c.X - r, y)) return Cell{static_cast<int32_t>(c.X - r), static_cast<int32_t>(y)};
                if (passableAt(c.X + r, y)) return Cell{static_cast<int32_t>(c.X + r), static_cast<int32_t>(y)};
            }
        }
    }
    return c;
}

} // namespace Tinderbrisk::Sim
