#pragma once
// Resolves one tick of a world for every unit at once.

#include <array>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/Runtime/Commands.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

using CommandMap = std::unordered_map<int32_t, Command>;

// The cells a unit loots from: its own cell, then its in-map neighbours in direction order.
// A fixed array, so the loot phase never allocates for it.
struct LootCells {
    std::array<Cell, 9> Cells{};
    int32_t Count = 0;

    const Cell* begin() const { return Cells.data(); }
    const Cell* end() const { return Cells.data() + Count; }
    size_t size() const { return static_cast<size_t>(Count); }
};

class Simulation {
public:
    struct Hit {
        Unit* Attacker = nullptr;
        Unit* Target = nullptr;
        int32_t Damage = 0;
    };

    // A missing map (nullptr) or a missing entry means no new orders.
    static void Step(World& w, const CommandMap* commands);
    static void Step(World& w, const CommandMap& commands) { Step(w, &commands); }
    static bool ApplyBoardAction(World& w, Unit& u, const BoardAction& a);
    static void ClampHp(Unit& u);

    // The phases of a tick, in the order Step runs them; public so that tests can drive one phase.
    // Operations that produce a list fill a caller's buffer, so that the tick reuses its storage.
    static void ApplyCommands(World& w, const CommandMap* commands);
    static void InitiativeOrder(World& w, std::vector<Unit*>& order);

    static Unit* ChooseTarget(const World& w, const Unit& u, bool ranged);
    static void ResolveAttacks(World& w, const std::vector<Unit*>& order, bool ranged);
    static void HandleDeaths(World& w);

    static void ResolveMovement(World& w, const std::vector<Unit*>& order);
    static std::optional<Cell> NextStep(const World& w, const Unit& u);
    // The same, given the cells of the living units, as the movement phase keeps them.
    static std::optional<Cell> NextStep(const World& w, const Unit& u, const std::vector<Cell>& living);
    static std::optional<Cell> StepAway(const World& w, const Unit& u, Cell threat);
    static void VisibleEnemyIds(const World& w, const Unit& u, std::vector<int32_t>& ids);
    static void VisibleLoot(const World& w, const Unit& u, std::vector<Cell>& cells);
    // The loot cells of the movement phase, each once, in the order VisibleLoot reports them: no
    // loot moves while units walk.
    static void LootCellsNow(const World& w, std::vector<Cell>& cells);
    // unseen holds the living enemies u has not seen yet this phase, in unit order; those now in sight
    // leave it. seenLoot has a flag for each cell of lootCells, and is null for units that keep no
    // loot set (monsters).
    static bool SightedSomethingNew(World& w, const Unit& u, std::vector<const Unit*>& unseen,
                                    const std::vector<Cell>& lootCells, std::vector<uint8_t>* seenLoot);

    static void ResolveLoot(World& w, const std::vector<Unit*>& order);
    static LootCells LootReach(const World& w, Cell at);
    static void EndOfTick(World& w);
    static void UpdateZone(World& w);
    static void FinishMatch(World& w);
};

} // namespace Tinderbrisk::Sim
