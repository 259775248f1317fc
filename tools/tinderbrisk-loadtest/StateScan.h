#pragma once
// Reads the few facts a simulated player needs from a server message (its type, and of a state the
// tick, the plan time, whether the match is over and whether the player's own hero lives) straight
// from the text, without building a document: at thousands of states a second a full parse costs the
// load tool more than the server spends writing them.

#include <cstdint>
#include <string_view>

namespace Tinderbrisk::LoadTest {

// The protocol's defaults stand for keys a sender left out.
struct StateFacts {
    int32_t Tick = 0;   // state.tick
    int32_t PlanMs = 0; // state.planMs
    bool Over = false;  // state.over
    bool Alive = true;  // state.me.alive
};

enum class ScanResult {
    State,      // a "state" message; the facts are filled in
    Delta,      // a "delta" message ("t" first): the facts it changes are changed, the others kept
    Other,      // a readable envelope of another type (or none): read it with the full parser
    Unreadable, // not a JSON object, too large or too deep, or a fact of the wrong JSON type
};

// Keys are found at their level whatever their order; nested objects and strings that look like
// keys do not confuse it. A key given twice counts with its last value, as with the full parser. For a
// delta, `facts` holds those of the state before on entry.
ScanResult ScanMessage(std::string_view text, StateFacts& facts);

} // namespace Tinderbrisk::LoadTest
