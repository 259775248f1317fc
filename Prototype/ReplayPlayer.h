// A match record opened for watching: checked once through the rules, with a copy of the world kept
// every SnapshotEvery ticks (more for a record longer than any real match), so that the world at any tick is the
// nearest copy played forward a few ticks (a step back costs at most SnapshotEvery - 1 ticks, not the whole match).
// Nothing here takes orders: what is watched is only ever what the record says.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Prototype {

class ReplayPlayer {
public:
    static constexpr int32_t SnapshotEvery = 8;
    // A record is untrusted: one longer than this (ten times the longest match the game plays) is refused,
    // and a long one keeps at most MaxSnapshots copies, further apart, so that memory stays bounded.
    static constexpr int32_t MaxTicks = 5000;
    static constexpr std::size_t MaxSnapshots = 64;

    // Reads a record (untrusted text) and plays it through once. None, with error set to what a
    // player can be told, when it cannot be read, is of other rules, does not fit the world it makes
    // or ends otherwise than it says.
    static std::unique_ptr<ReplayPlayer> Open(std::string_view text, std::string& error);

    const Sim::MatchRecord& Record() const { return _record; }
    // The ticks the record holds: the world can be shown after 0 (the drop) up to Ticks() of them.
    int32_t Ticks() const { return _record.Ticks(); }
    // A torn last line that was cut away, else empty.
    const std::string& Warning() const { return _warning; }

    // A world of its own as it stood after `tick` resolved ticks (clamped to 0..Ticks()).
    std::unique_ptr<Sim::World> WorldAt(int32_t tick) const;
    // Plays the next recorded tick on w, a world of this record after w.Tick ticks; false at the end.
    bool StepForward(Sim::World& w) const;

    // The copies kept and the ticks between them, for the benchmark and the tests.
    std::size_t Snapshots() const { return _snapshots.size(); }
    int32_t Every() const { return _every; }

private:
    ReplayPlayer() = default;
    Sim::MatchRecord _record;
    std::string _warning;
    int32_t _every = SnapshotEvery;
    std::vector<std::unique_ptr<Sim::World>> _snapshots; // [i]: after i * SnapshotEvery ticks
};

} // namespace Tinderbrisk::Prototype
