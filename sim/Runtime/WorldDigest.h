#pragma once
// One fingerprint of a whole world: a canonical text of everything a tick can change, hashed.
// Two worlds with the same digest played the same match; records carry it to prove a replay.

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

// The event log, every unit with its board, the ground, the chests, the storm, the tick, the winner and
// the generator's state, one fact per line, in the world's own orders.
std::string WorldTrace(const World& w);

// 64-bit FNV-1a.
uint64_t Fnv1a(std::string_view text);

uint64_t WorldDigest(const World& w);

// Sixteen lower-case hexadecimal digits.
std::string DigestHex(uint64_t digest);

} // namespace Tinderbrisk::Sim
