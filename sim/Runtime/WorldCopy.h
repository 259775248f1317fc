#pragma once
// A world copied whole, so that a copy stepped with the same commands plays on exactly as the
// original would (a replay keeps such copies to jump back in a match without playing it from the start).

#include <memory>

#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

// Everything the rules read or write: map, random stream, units with their boards, ground, chests,
// log, tick, storm and result. The copy's Winner points at the copy's own unit.
std::unique_ptr<World> CopyWorld(const World& w);

} // namespace Tinderbrisk::Sim
