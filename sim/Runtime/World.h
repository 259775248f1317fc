#pragma once
// The whole state of one match and the visibility questions everyone shares.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "sim/Runtime/Board.h"
#include "sim/Runtime/Core.h"
#include "sim/Runtime/Events.h"
#include "sim/Runtime/Items.h"
#include "sim/Runtime/Map.h"
#include "sim/Runtime/Units.h"

namespace Tinderbrisk::Sim {

class MatchConfig {
public:
    uint64_t Seed = 1;
    int32_t Width = 48;
    int32_t Height = 48;
    int32_t ChestsPer1000 = 18;
    int32_t GroundTilesPer1000 = 23;
    int32_t MonstersPer1000 = 11;
    int32_t HeroBaseHp = 40;
    int32_t Tier2Percent = 12;
    int32_t WildcardPercent = 6;
    int32_t StormMarginCells = 3;
    int32_t ZoneStartTick = 60;
    int32_t ZoneShrinkEvery = 20;
    int32_t ZoneShrinkPercent = 80;
    int32_t ZoneMinRadius = 2;
    int32_t MaxTicks = 450;

    int32_t Chests() const { return Width * Height * ChestsPer1000 / 1000; }
    int32_t GroundTiles() const { return Width * Height * GroundTilesPer1000 / 1000; }
    int32_t Monsters() const { return Width * Height * MonstersPer1000 / 1000; }
};

class GroundTile {
public:
    ::Tinderbrisk::Sim::Tile Tile;
    int32_t ExcludedUnitId = -1;
};

// Where each key of an OrderedMap or OrderedSet stands in its list: open addressing with linear
// probing in a power-of-two table, so a lookup reads a slot or two side by side instead of following a
// bucket's chain of nodes. Only the lists decide the order anything is visited in.
template <class K>
class SlotIndex {
public:
    const uint32_t* Find(const K& k) const {
        if (_slots.empty()) return nullptr;
        for (size_t i = Home(k);; i = (i + 1) & Mask()) {
            const Slot& s = _slots[i];
            if (s.Plus1 == 0) return nullptr;
            if (s.Key == k) return &s.At;
        }
    }
    bool Contains(const K& k) const { return Find(k) != nullptr; }
    // Adds the key at position at, or moves it there.
    void Set(const K& k, uint32_t at) {
        if ((_size + 1) * 4 > _slots.size() * 3) Grow(); // at most three slots in four used
        for (size_t i = Home(k);; i = (i + 1) & Mask()) {
            Slot& s = _slots[i];
            if (s.Plus1 == 0) {
                s = Slot{k, at, 1};
                ++_size;
                return;
            }
            if (s.Key == k) {
                s.At = at;
                return;
            }
        }
    }
    void Erase(const K& k) {
        if (_slots.empty()) return;
        size_t hole = Home(k);
        for (;; hole = (hole + 1) & Mask()) {
            if (_slots[hole].Plus1 == 0) return;
            if (_slots[hole].Key == k) break;
        }
        // Each key after the hole in its run moves into it unless its home lies between the two.
        for (size_t j = (hole + 1) & Mask(); _slots[j].Plus1 != 0; j = (j + 1) & Mask()) {
            const size_t home = Home(_slots[j].Key);
            if (((j - home) & Mask()) >= ((j - hole) & Mask())) {
                _slots[hole] = _slots[j];
                hole = j;
            }
        }
        _slots[hole] = Slot{};
        --_size;
    }
    void Clear() {
        _slots.clear();
        _size = 0;
    }

private:
    struct Slot {
        K Key{};
        uint32_t At = 0;
        uint32_t Plus1 = 0; // 0: empty
    };
    size_t Mask() const { return _slots.size() - 1; }
    size_t Home(const K& k) const {
        const uint64_t h = static_cast<uint64_t>(std::hash<K>{}(k)) * 0x9E3779B97F4A7C15ull;
        return static_cast<size_t>(h >> 40) & Mask();
    }
    void Grow() {
        std::vector<Slot> old = std::move(_slots);
        _slots.assign(old.empty() ? 16 : old.size() * 2, Slot{});
        _size = 0;
        for (const Slot& s : old)
            if (s.Plus1 != 0) Set(s.Key, s.At);
    }
    std::vector<Slot> _slots;
    size_t _size = 0;
};

// A dictionary that iterates in order of insertion; a key removed and added again goes to the end.
// This fixes the one iteration order the rules leave open, so every build agrees on it.
template <class K, class V>
class OrderedMap {
public:
    using value_type = std::pair<K, V>;
    auto begin() { return _items.begin(); }
    auto end() { return _items.end(); }
    auto begin() const { return _items.begin(); }
    auto end() const { return _items.end(); }
    size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    bool contains(const K& k) const { return _index.Contains(k); }

    V* Find(const K& k) {
        const uint32_t* at = _index.Find(k);
        return at ? &_items[*at].second : nullptr;
    }
    const V* Find(const K& k) const { return const_cast<OrderedMap*>(this)->Find(k); }

    V& operator[](const K& k) {
        if (V* v = Find(k)) return *v;
        _index.Set(k, static_cast<uint32_t>(_items.size()));
        _items.emplace_back(k, V{});
        return _items.back().second;
    }

    bool erase(const K& k) {
        const uint32_t* at = _index.Find(k);
        if (!at) return false;
        const size_t pos = *at;
        _index.Erase(k);
        _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(pos));
        for (size_t i = pos; i < _items.size(); ++i) _index.Set(_items[i].first, static_cast<uint32_t>(i));
        return true;
    }

    void clear() {
        _items.clear();
        _index.Clear();
    }

private:
    std::vector<value_type> _items;
    SlotIndex<K> _index;
};

// A set that iterates in order of insertion; see OrderedMap.
template <class K>
class OrderedSet {
public:
    auto begin() const { return _items.begin(); }
    auto end() const { return _items.end(); }
    size_t size() const { return _items.size(); }
    bool empty() const { return _items.empty(); }
    bool contains(const K& k) const { return _index.Contains(k); }

    bool insert(const K& k) {
        if (_index.Contains(k)) return false;
        _index.Set(k, static_cast<uint32_t>(_items.size()));
        _items.push_back(k);
        return true;
    }

    bool erase(const K& k) {
        const uint32_t* at = _index.Find(k);
        if (!at) return false;
        const size_t pos = *at;
        _index.Erase(k);
        _items.erase(_items.begin() + static_cast<std::ptrdiff_t>(pos));
        for (size_t i = pos; i < _items.size(); ++i) _index.Set(_items[i], static_cast<uint32_t>(i));
        return true;
    }

    void clear() {
        _items.clear();
        _index.Clear();
    }

private:
    std::vector<K> _items;
    SlotIndex<K> _index;
};

class World {
public:
    World(const MatchConfig& config, GameMap map);
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    const MatchConfig Config;
    GameMap Map;
    ::Tinderbrisk::Sim::Rng Rng;
    // Owned units in order of addition; addresses are stable. Dead units stay.
    std::vector<std::unique_ptr<Unit>> Units;
    OrderedMap<Cell, std::vector<GroundTile>> Ground;
    OrderedSet<Cell> Chests;
    std::vector<GameEvent> Log;
    int32_t Tick = 0;
    Cell ZoneCenter;
    int32_t ZoneRadiusX10 = 0;
    int32_t ZoneStage = 0;
    bool IsOver = false;
    Unit* Winner = nullptr;

    Unit& AddUnit(const std::string& name, UnitKind kind, int32_t team, int32_t baseHp, Cell pos,
                  const std::vector<Tile>& tiles = {});
    Unit& AddHero(const std::string& name, Cell pos, const std::vector<Tile>& tiles = {});

    Unit* Get(int32_t id) const;
    Unit* UnitAt(Cell c) const;

    // The heroes among Units, in order, as Unit&. A hand-written view rather than
    // views::transform | views::filter, which the browser build's standard library lacks.
    class HeroRange {
    public:
        using Base = std::vector<std::unique_ptr<Unit>>::const_iterator;
        class Iterator {
        public:
            using iterator_category = std::forward_iterator_tag;
            using value_type = Unit;
            using difference_type = std::ptrdiff_t;
            using pointer = Unit*;
            using reference = Unit&;
            Iterator() = default;
            Iterator(Base at, Base end) : _at(at), _end(end) { Skip(); }
            Unit& operator*() const { return **_at; }
            Unit* operator->() const { return _at->get(); }
            Iterator& operator++() {
                ++_at;
                Skip();
                return *this;
            }
            Iterator operator++(int) {
                Iterator before = *this;
                ++*this;
                return before;
            }
            bool operator==(const Iterator& other) const { return _at == other._at; }

        private:
            void Skip() {
                while (_at != _end && !(*_at)->IsHero()) ++_at;
            }
            Base _at{}, _end{};
        };
        HeroRange(Base begin, Base end) : _begin(begin), _end(end) {}
        Iterator begin() const { return {_begin, _end}; }
        Iterator end() const { return {_end, _end}; }

    private:
        Base _begin, _end;
    };
    HeroRange Heroes() const { return {Units.begin(), Units.end()}; }
    int32_t HeroesAlive() const;

    static bool AreEnemies(const Unit& a, const Unit& b) { return a.Team != b.Team; }

    // Sight, for the rules, both brains, the wire view and the client alike. A unit on high ground
    // sees and shoots one cell farther. It sees a cell within its vision that no wall cuts off, and a
    // living unit on such a cell unless that unit hides in a bush more than one step away and has not
    // revealed itself; a living unit always sees itself. Inline and allocation-free: the tick asks
    // these for every pair of units on every step.
    int32_t VisionOf(const Unit& u) const { return u.Stats().Vision + (Map[u.Pos] == Terrain::High ? 1 : 0); }
    int32_t RangeOf(const Unit& u) const {
        const int32_t r = u.Stats().Range;
        return r > 0 && Map[u.Pos] == Terrain::High ? r + 1 : r;
    }
    bool CanSee(const Unit& viewer, Cell c) const;
    bool CanSeeUnit(const Unit& viewer, const Unit& target) const;
    // One viewer's sight, its vision read once, for loops that ask it of many cells or units.
    class Sight;
    Sight SightOf(const Unit& viewer) const;
    // Every cell CanSee answers yes for: Width x Height entries indexed x + Width * y.
    std::vector<bool> VisibleCells(const Unit& viewer) const;
    bool InZone(Cell c) const;

    void AddGround(Cell c, const Tile& tile, int32_t excludedUnitId = -1);
    bool HasLootAt(Cell c) const;
    Tile RandomTile(int32_t tier2Percent);

    // For the simulation only: stamps the current tick; the caller may fill From and To.
    GameEvent& Emit(EventKind kind, std::string text, int32_t actor = -1, int32_t target = -1, int32_t amount = 0,
                    bool ranged = false);

private:
    bool InSight(Cell from, int32_t vision, Cell c) const {
        return Cell::DistSq(from, c) <= vision * vision && Map.HasLineOfSight(from, c);
    }
};

// What CanSee and CanSeeUnit answer for one viewer, as long as it stays where it was and its board
// does not change.
class World::Sight {
public:
    Sight(const World& w, const Unit& viewer)
        : _w(&w), _viewer(&viewer), _from(viewer.Pos), _visionSq(w.VisionOf(viewer) * w.VisionOf(viewer)) {}

    bool Sees(Cell c) const { return Cell::DistSq(_from, c) <= _visionSq && _w->Map.HasLineOfSight(_from, c); }
    bool SeesUnit(const Unit& target) const {
        if (_viewer == &target || !target.Alive) return target.Alive;
        // The distance first, then the bush test: the sight line is the costly part.
        if (Cell::DistSq(_from, target.Pos) > _visionSq) return false;
        const bool hidden = _w->Map[target.Pos] == Terrain::Bush && Cell::Chebyshev(_from, target.Pos) > 1 &&
                            target.RevealedUntilTick < _w->Tick;
        return !hidden && _w->Map.HasLineOfSight(_from, target.Pos);
    }

private:
    const World* _w;
    const Unit* _viewer;
    Cell _from;
    int32_t _visionSq;
};

inline World::Sight World::SightOf(const Unit& viewer) const { return Sight(*this, viewer); }
inline bool World::CanSee(const Unit& viewer, Cell c) const { return SightOf(viewer).Sees(c); }
inline bool World::CanSeeUnit(const Unit& viewer, const Unit& target) const { return SightOf(viewer).SeesUnit(target); }

} // namespace Tinderbrisk::Sim
