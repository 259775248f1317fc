#pragma once
// Resolves one tick of a world for every unit at once.

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Commands.h"
#include "World.h"

namespace Tinderbrisk::Sim {

using CommandMap = std::unordered_map<int32_t, Command>;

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
    static void ApplyCommands(World& w, const CommandMap* commands);
    static std::vector<Unit*> InitiativeOrder(World& w);

    static Unit* ChooseTarget(const World& w, const Unit& u, bool ranged);
    static void ResolveAttacks(World& w, const std::vector<Unit*>& order, bool ranged);
    static void HandleDeaths(World& w);

    static void ResolveMovement(World& w, const std::vector<Unit*>& order);
    static std::optional<Cell> NextStep(const World& w, const Unit& u);
    static std::optional<Cell> StepAway(const World& w, const Unit& u, Cell threat);
    static std::vector<int32_t> VisibleEnemyIds(const World& w, const Unit& u);
    static std::vector<Cell> VisibleLoot(const World& w, const Unit& u);
    // seenLoot is null for units that keep no loot set (monsters).
    static bool SightedSomethingNew(World& w, const Unit& u, std::unordered_set<int32_t>& known,
                                    std::unordered_set<Cell>* seenLoot);

    static void ResolveLoot(World& w, const std::vector<Unit*>& order);
    // At most 9 cells: `at` first, then its in-map neighbours in direction order.
    static std::vector<Cell> LootReach(const World& w, Cell at);
    static void EndOfTick(World& w);
    static void UpdateZone(World& w);
    static void FinishMatch(World& w);
};

} // namespace Tinderbrisk::Sim
