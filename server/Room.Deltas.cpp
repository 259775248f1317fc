// A room's states as deltas, for the connections that ask for them (see StateDelta.h).

#include <cinttypes>
#include <cstdio>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Room.h"

namespace Tinderbrisk::Server {

void Room::SendStateText(Seat& seat, std::string text, bool spectator) {
    Sim::Net::StateDeltaEncoder* deltas = seat.Link->Deltas();
    if (deltas && LogEnabled(LogLevel::Debug)) {
        // What the client's state must read as once it has applied the delta: a test compares the two.
        char digest[17];
        std::snprintf(digest, sizeof digest, "%016" PRIx64, Sim::Net::TextDigest(text));
        LogDebug(_code, "state of tick " + std::to_string(_stateMsg.State.Tick) + " for \"" + seat.Name +
                            "\" has digest " + digest);
    }
    // The state is taken, not copied: every state the room builds next is built whole over it (a
    // spectator's own fields only, whose shared ones are then read from the round's, never from it).
    const bool delta = deltas && (spectator ? deltas->EncodeSpectator(_spectatorDelta, _stateMsg.State, text)
                                            : deltas->Take(_stateMsg.State, text));
    if (_env.Stats) (delta ? _env.Stats->StatesDelta : _env.Stats->StatesWhole).fetch_add(1, std::memory_order_relaxed);
    seat.Link->Send(std::move(text));
}

bool Room::AnyAsksForDeltas() const {
    for (const Seat& s : _seats)
        if (s.Link && s.Link->Deltas()) return true;
    return false;
}

} // namespace Tinderbrisk::Server
