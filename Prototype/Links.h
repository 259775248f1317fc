// The links a player passes on: a room's ("?room=CODE") and a finished match's replay ("?replay=ID",
// with "&tick=N" for a moment in it). Reading one is the first thing the game does with the page's
// address, which anyone can write: every value is checked for its exact shape, and a link that names
// one of these keys with anything else in it is refused with the text the player sees, never half
// used. Keys of no link (server=, debug=...) are left to whoever reads them.
//
// A key is a row of one table (Keys()), so a new kind of link is one more row.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace Tinderbrisk::Prototype::Links {

inline constexpr const char* NoRoomText = "That link holds no room code.";
inline constexpr const char* NoReplayText = "This replay is no longer kept.";

// A room code as a link carries it: this many letters or digits, either case (it reads as upper).
inline constexpr std::size_t CodeChars = 4;
// A replay as the server names it: this many lower-case hex digits.
inline constexpr std::size_t ReplayIdChars = 32;
// The latest tick a link may name; a replay's viewer stops at the record's own end.
inline constexpr int32_t MaxTick = 99'999;

enum class Kind { None, Room, Replay, Refused };

struct Target {
    Kind What = Kind::None;
    std::string Room;    // Kind::Room: the code, upper case
    std::string Replay;  // Kind::Replay: the ID
    int32_t Tick = -1;   // Kind::Replay: the tick to open at; -1 for the start
    std::string Refusal; // Kind::Refused: what the player is told
};

// The keys a link may hold; each stands once in a query at most.
enum class Key { Room, Replay, Tick };
struct KeyRow {
    std::string_view Name;
    Key Which;
    const char* Refusal; // said when its value has the wrong shape
};
std::span<const KeyRow> Keys();

// The query of an address: what stands between its first "?" and its "#" (without either); empty
// when it has none.
std::string_view QueryOf(std::string_view address);
// The address without its query and fragment.
std::string_view WithoutQuery(std::string_view address);
// The address without the parts of its query that are a link's keys (the rest, the fragment too,
// stays as it was, in its order); no "?" is left where nothing else remains.
std::string WithoutLinks(std::string_view address);

// What the query (without its "?") asks for. Each part is percent-decoded once, key and value, as a
// browser would; a "+" stays a "+", which no value may hold.
Target Read(std::string_view query);

// The links themselves, made from the page's address (its query and fragment dropped).
std::string RoomLink(std::string_view pageAddress, std::string_view code);
// tick < 0 leaves "&tick=" out.
std::string ReplayLink(std::string_view pageAddress, std::string_view id, int32_t tick = -1);

bool ValidCode(std::string_view code);
bool ValidReplayId(std::string_view id);

} // namespace Tinderbrisk::Prototype::Links
