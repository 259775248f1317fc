/*
 * Turns a record's text into a player that can show the world at any of its ticks. Open plays the
 * whole record once, keeping a copy of the world at even intervals, and hands out a player only if
 * the result checks out. WorldAt then copies the nearest earlier snapshot and runs StepForward on
 * that copy, so the kept ones stay unchanged.
 */
#include "Prototype/ReplayPlayer.h"

#include <algorithm>

#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldCopy.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

std::unique_ptr<ReplayPlayer> ReplayPlayer::Open(std::string_view text, std::string& error) {
    RecordRead read = ReadRecord(text);
    if (!read.Record) {
        error = "This is not a replay that can be shown: " + read.Error;
        return nullptr;
    }
    if (read.Record->Ticks() > MaxTicks) {
        error =
            "This replay is longer than any match the game plays (" + std::to_string(read.Record->Ticks()) + " ticks).";
        return nullptr;
    }
    std::unique_ptr<ReplayPlayer> p(new ReplayPlayer());
    p->_record = std::move(*read.Record);
    p->_warning = read.Warning;
    const auto room = static_cast<int32_t>(MaxSnapshots - 1);
    // Rounds up so that the copies, with the one at tick 0, stay within MaxSnapshots: 5000 ticks
    // give (5000 + 62) / 63 = 80 apart, so 63 copies.
    p->_every = std::max(SnapshotEvery, (p->_record.Ticks() + room - 1) / room);
    // The replay keeps a reference to the record: the player's own copy, which lives as long as it.
    RecordReplay replay(p->_record);
    p->_snapshots.push_back(CopyWorld(replay.GetWorld()));
    while (replay.Step())
        if (replay.TicksPlayed() % p->_every == 0) p->_snapshots.push_back(CopyWorld(replay.GetWorld()));
    if (const std::string wrong = replay.CheckResult(); !wrong.empty()) {
        error = "This replay does not play as it was recorded: " + wrong;
        return nullptr;
    }
    return p;
}

std::unique_ptr<World> ReplayPlayer::WorldAt(int32_t tick) const {
    tick = std::clamp(tick, 0, Ticks());
    // With copies 8 apart, tick 21 starts from copy 2 (tick 16) and plays 5 more.
    const auto index = std::min(static_cast<std::size_t>(tick / _every), _snapshots.size() - 1);
    std::unique_ptr<World> w = CopyWorld(*_snapshots[index]);
    while (w->Tick < tick && StepForward(*w)) {}
    return w;
}

bool ReplayPlayer::StepForward(World& w) const {
    // A refused step leaves w untouched.
    if (w.Tick < 0 || w.Tick >= Ticks() || w.IsOver) return false;
    CommandMap commands;
    _record.CommandsAt(w.Tick, commands);
    Simulation::Step(w, commands);
    return true;
}

} // namespace Tinderbrisk::Prototype
