#pragma once
// A state as what changed since the last state sent on the same connection: a "delta" message.
//
// A connection asks for deltas with "delta": DeltaFormat in its "create" or "join". It then gets one
// whole "state" message first and, after it, "delta" messages, each against the state the one before
// left (WebSocket delivery is ordered and lossless, so the server's last state is the client's). A
// whole state comes again after every reconnect, at every match start, and whenever a delta would
// not be shorter than it. The keys of a delta (server/README.md has the same with an example):
//
//   "t"            "delta", first
//   "tick"         always, as in the state
//   any other scalar or text of the state ("planMs", "zoneCx", ..., "winner", "replay"): only when changed
//   "me"           the keys of the own hero's record that changed, when any did
//   "board"        [{"slot":i, "line":l, "tier":t}], each slot that changed
//   "units"        units by "id": a unit already there with the keys that changed; a unit new in the
//                  list (or moved in its order) with "at", its index in the new list, and every key
//                  that differs from a record's defaults. Listed in the order of the new list.
//   "unitsGone"    [id, ...], the units that left the list (or moved in it) before any "units" entry
//   "chests"       [{"at":i, "x":x, "y":y}], chests new in the list; "chestsGone": [{"x","y"}]
//   "ground"       piles by cell ("x", "y"): a pile whose tiles changed with its "tiles" whole; a pile
//                  new in the list with "at" too; "groundGone": [{"x","y"}]
//   "log", "hits"  whole, when they differ from the last state's
//
// Applying a delta gives exactly the state the server would have sent whole: the same record, so the
// same text from SerializeTo.

#include <cstdint>
#include <string>
#include <string_view>

#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Sim::Net {

// Writes the delta message that turns `from` into `to` into `text` (replacing what it held). False,
// with `text` undefined, when the change cannot be said as a delta (a list with a key twice, boards of
// different lengths): send `to` whole.
bool WriteDelta(const StateDto& from, const StateDto& to, std::string& text);

// Applies one delta message to `state`, the state last received. False, with `state` as it was, when
// the text is not a delta message this can apply (unreadable, or naming units, chests, piles or slots
// the state does not have): the client's state can no longer follow, and it should connect again for
// a whole state. Never throws.
bool ApplyDelta(std::string_view text, StateDto& state);

// FNV-1a of a text, 64 bits: what a state's text is compared by where the text itself is not at hand.
uint64_t TextDigest(std::string_view text);

// Whether a text is a delta message, as the server writes it: "t" first. Cheap, for a reader that
// scans states without parsing them.
bool IsDeltaText(std::string_view text);

// The parts of a round's spectator states that they all share (everything but Me, Board, Log and
// Hits: see SpectatorStateText), and the delta of those parts from the round before, written once a
// round for every spectator that had the round before.
class SpectatorDelta {
public:
    // The first spectator's state of a round: its shared parts are the round's.
    void SetShared(const StateDto& state);
    // The same, taking the state's units, chests and piles instead of copying them: the state is left
    // with those of an earlier round (for a caller that builds its next state over them) and every
    // other field as it was.
    void TakeShared(StateDto& state);
    // Forgets the rounds so far (a new match).
    void Reset() { _serial = 0; }

private:
    friend class StateDeltaEncoder;
    void Written();
    StateDto _before, _now;
    uint64_t _serial = 0; // counts the rounds; 0 before the first
    bool _hasBefore = false;
    std::string _text; // the shared fields' delta from _before to _now, each with the comma before it
    bool _textOk = false;
};

// The server's side for one connection that asked for deltas: what it was sent last.
class StateDeltaEncoder {
public:
    // The next state goes out whole: a new match begins.
    void Reset() {
        _hasLast = false;
        _sharedSerial = 0;
    }
    bool HasLast() const { return _hasLast; }
    // `text` holds the whole state message of `state` (SerializeTo's text). Replaces it with the delta
    // against the last state given here when there is one, it can be said, and it is shorter; keeps it
    // otherwise. Either way `state` becomes the last state. True when `text` now holds a delta.
    bool Encode(const StateDto& state, std::string& text);
    // The same, taking the state instead of copying it: `state` is left with an earlier state of this
    // connection, for a caller that builds its next state over it.
    bool Take(StateDto& state, std::string& text);
    // The same for a spectator of a round: the state is the round's shared parts with own's Me, Board,
    // Log and Hits, and `text` holds its whole message (SpectatorStateText's). A spectator that had the
    // round before gets the round's shared delta with its own fields' delta; only its own fields are
    // kept here.
    bool EncodeSpectator(const SpectatorDelta& shared, const StateDto& own, std::string& text);

private:
    bool Delta(const StateDto& state, std::string& text);

    StateDto _last;
    bool _hasLast = false;
    uint64_t _sharedSerial = 0; // the round whose shared parts the last state had; 0: _last is whole
};

} // namespace Tinderbrisk::Sim::Net
