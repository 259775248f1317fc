/*
 * Copies a world member by member, allocating a new Unit for each one so that moving or hurting a
 * unit in the copy leaves the source's unit alone.
 */
#include "sim/Runtime/WorldCopy.h"

namespace Tinderbrisk::Sim {

std::unique_ptr<World> CopyWorld(const World& w) {
    auto copy = std::make_unique<World>(w.Config, w.Map);
    copy->Rng = w.Rng;
    copy->Units.reserve(w.Units.size());
    for (const auto& u : w.Units) copy->Units.push_back(std::make_unique<Unit>(*u));
    copy->Ground = w.Ground;
    copy->Chests = w.Chests;
    copy->Log = w.Log;
    copy->Tick = w.Tick;
    copy->ZoneCenter = w.ZoneCenter;
    copy->ZoneRadiusX10 = w.ZoneRadiusX10;
    copy->ZoneStage = w.ZoneStage;
    copy->IsOver = w.IsOver;
    // Must follow the unit loop: Get finds the winner by id among the copy's units.
    copy->Winner = w.Winner != nullptr ? copy->Get(w.Winner->Id) : nullptr;
    return copy;
}

} // namespace Tinderbrisk::Sim
