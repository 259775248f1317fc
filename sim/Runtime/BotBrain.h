/*
 * Declares the decision maker that maps a world and one of its units to a Command; the static
 * helpers use no brain state.
 */
#pragma once
// The computer-controlled heroes: one brain per match, with its own random stream.

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "sim/Runtime/Commands.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

class BotBrain {
public:
    explicit BotBrain(uint64_t seed);

    // Not const: exploring may advance the random stream and store a new target.
    Command Decide(const World& w, const Unit& unit);
    static BoardAction ChooseBoardAction(const Board& board);

    // Exposed for tests.
    static std::optional<SlotRef> EmptyOrWorstEquipped(const Board& board);
    static int32_t Threat(const Unit& unit);
    static bool ZoneClosingOn(const World& w, const Unit& unit);
    static std::optional<Cell> NearestVisibleLoot(const World& w, const Unit& unit);
    static Cell Away(const World& w, Cell from, Cell threat);
    const Rng& RandomStream() const { return _rng; }

private:
    void ChooseMovement(const World& w, const Unit& unit, Command& command);
    Cell PickExploreTarget(const World& w);

    Rng _rng;
    // Current exploration target by unit id. It is only looked up by key, never iterated, so hash
    // order cannot influence a decision.
    std::unordered_map<int32_t, Cell> _explore;
};

} // namespace Tinderbrisk::Sim
