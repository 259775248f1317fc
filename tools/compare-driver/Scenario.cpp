/*
 * Turns a match number into a script, and the script into the commands its clients send, by
 * integer arithmetic alone. MakeScenario takes its values from one Draw in a fixed order, so a
 * draw added, removed or moved changes what is drawn after it. CommandText shares only CommandSeed
 * with it: it seeds a fresh Draw from seat and tick, so a command does not depend on which others
 * were asked for. JsonString makes names fit for JSON, and Describe uses it too, which keeps a
 * name with a newline on one line.
 */
#include "tools/compare-driver/Scenario.h"

#include <array>
#include <cstdio>

namespace Tinderbrisk::Compare {
namespace {

// Unsigned arithmetic wraps modulo 2^64, so the result is the same on any platform.
uint64_t SplitMix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

class Draw {
public:
    explicit Draw(uint64_t seed) : _state(SplitMix(seed)) {}
    // 0 .. n - 1
    int32_t Below(int32_t n) {
        _state = SplitMix(_state);
        // n must be above zero, as it divides. A state of 17 with n = 5 gives 2.
        return static_cast<int32_t>(_state % static_cast<uint64_t>(n));
    }
    int32_t Between(int32_t lo, int32_t hi) { return lo + Below(hi - lo + 1); }
    // Takes one step of the generator whatever p is; p = 30 accepts the values 0 to 29.
    bool Percent(int32_t p) { return Below(100) < p; }

private:
    uint64_t _state;
};

// Names as a player might type them, and worse: quotes and backslashes the JSON must escape, letters
// outside ASCII, control and invisible characters and a bidirectional override the server strips,
// a decomposed accent it composes, a bot's name and a look-alike of it, blanks it trims, an empty name,
// one too long, markup, and JSON inside a name.
const std::array<const char*, 22> Names{
    "Ada",
    "Bo \"Quote\" Lee",
    "back\\slash\\",
    "Zo\xc3\xab",
    "\xe6\x9d\xb1\xe4\xba\xac\xe3\x81\xae\xe9\xa8\x8e\xe5\xa3\xab",
    "\xf0\x9f\x94\xa5"
    "Flame\xf0\x9f\x94\xa5",
    "tab\there\nnewline",
    "\x01"
    "ctl\x7f",
    "e\xcc\x81"
    "cole",
    "zero\xe2\x80\x8bwidth",
    "\xe2\x80\xae"
    "reversed",
    "Rook",
    "R\xd0\xbe\xd0\xbe"
    "k",
    "   spaced   out  ",
    "",
    "averyveryverylongname1234567890",
    "</script><b>x</b>",
    "{\"t\":\"start\"}",
    "Ada",
    "\xce\xa9\xe2\x89\x88\xc3\xa7\xe2\x88\x9a\xe2\x88\xab",
    "null",
    "\\u0041",
};

PlayerRole Player(Draw& draw) {
    PlayerRole p;
    // Drawn with replacement, so two seats of a match can carry the same name.
    p.Name = Names[static_cast<size_t>(draw.Below(static_cast<int32_t>(Names.size())))];
    p.Kit = draw.Below(3);
    p.Deflate = draw.Percent(30);
    return p;
}

} // namespace

Scenario MakeScenario(int32_t index) {
    Scenario s;
    s.Index = index;
    Draw draw(static_cast<uint64_t>(index) * 7919 + 17);
    // Every seat count and clock turns up evenly; the rest is drawn.
    const int32_t players = 1 + index % 4;
    // Seats change with the index and the clock with every fourth, so the twelve pairs repeat
    // after twelve matches: index 5 has 2 players and clock 1, index 11 has 4 players and clock 2.
    s.Clock = (index / 4) % 3;
    for (int32_t i = 0; i < players; ++i) s.Players.push_back(Player(draw));
    // One match in twelve of a lone player has no bot: a match of one hero.
    s.Bots = players == 1 && index % 48 == 0 ? 0 : draw.Between(players == 1 ? 1 : 0, 8 - players);
    if (draw.Percent(30)) {
        s.KitChangeSeat = draw.Below(players);
        // Adding 1 or 2 modulo 3 cannot land on the old kit: from 2 it gives 0 or 1.
        s.NewKit = (s.Players[static_cast<size_t>(s.KitChangeSeat)].Kit + 1 + draw.Below(2)) % 3;
    }
    s.Visitor = draw.Percent(20);
    s.SecondCreate = draw.Percent(15);
    s.GuestSettings = players > 1 && draw.Percent(20);
    if (draw.Percent(45)) {
        s.DropSeat = draw.Below(players);
        s.Drop = static_cast<DropKind>(draw.Below(3));
        s.DropTick = draw.Between(1, 40);
        s.RejoinTick = s.DropTick + draw.Between(1, 15);
        // A takeover presents the token, so it is never by name; the && then skips the draw as
        // well.
        s.RejoinByName = s.Drop != DropKind::TakeOver && draw.Percent(30);
    }
    if (players < 4 && draw.Percent(20)) {
        s.LateJoinTick = draw.Between(2, 30);
        s.LateJoiner = Player(draw);
        // Never the name of a seat that may be away: the late joiner would get that seat (and its hero).
        s.LateJoiner.Name = "Late " + s.LateJoiner.Name;
    }
    // Derived from the index and not from draw, so a change to the draws above leaves the seed as
    // it was.
    s.CommandSeed = SplitMix(static_cast<uint64_t>(index) ^ 0xC0FFEEull);
    return s;
}

std::string Describe(const Scenario& s) {
    std::string out = "match " + std::to_string(s.Index) + ": " + std::to_string(s.Players.size()) + " players (";
    for (size_t i = 0; i < s.Players.size(); ++i)
        out += (i ? ", " : "") + JsonString(s.Players[i].Name) + " kit " + std::to_string(s.Players[i].Kit);
    out += "), " + std::to_string(s.Bots) + " bots, clock " + std::to_string(s.Clock);
    if (s.KitChangeSeat >= 0) out += ", seat " + std::to_string(s.KitChangeSeat) + " changes kit";
    if (s.Visitor) out += ", a visitor";
    if (s.SecondCreate) out += ", a second create";
    if (s.GuestSettings) out += ", a guest's settings";
    if (s.DropSeat >= 0) {
        // Indexed by the value of DropKind, so the order must follow the enum.
        static const char* const Kinds[] = {"closes", "is cut off", "is taken over"};
        out += ", seat " + std::to_string(s.DropSeat) + " " + Kinds[static_cast<int>(s.Drop)] + " at tick " +
               std::to_string(s.DropTick) + " and is back at " + std::to_string(s.RejoinTick) +
               (s.RejoinByName ? " by name" : "");
    }
    if (s.LateJoinTick >= 0) out += ", a late joiner at tick " + std::to_string(s.LateJoinTick);
    return out;
}

std::string CommandText(const Scenario& s, int32_t seat, int32_t tick, int32_t width, int32_t height) {
    // The shift puts the seat above the 31 bits a non-negative tick can fill, so no two pairs of
    // seat and tick share a seed.
    Draw draw(s.CommandSeed ^ (static_cast<uint64_t>(seat) << 40) ^ static_cast<uint64_t>(tick));
    const bool act = draw.Percent(50);
    const int32_t kind = act ? draw.Between(1, 4) : 0;
    const int32_t line = draw.Below(7);
    const int32_t tier = draw.Percent(5) ? draw.Between(-1, 5) : draw.Between(1, 3);
    const int32_t aArea = draw.Below(2), aIndex = draw.Percent(5) ? 11 : draw.Below(6);
    const int32_t bArea = draw.Below(2), bIndex = draw.Below(6);
    const bool waypoint = draw.Percent(40);
    // Separate declarators draw wx before wy; as arguments of one call their order would be
    // unspecified. A width of 48 gives -2 to 49.
    const int32_t wx = draw.Between(-2, width + 1), wy = draw.Between(-2, height + 1);
    const int32_t stance = draw.Percent(60) ? -1 : draw.Percent(5) ? 9 : draw.Below(4);
    // Eleven numbers of at most 11 characters and about 145 others stay below 320, so the text is
    // never cut.
    char text[320];
    std::snprintf(text, sizeof text,
                  "{\"t\":\"cmd\",\"cmd\":{\"tick\":%d,\"kind\":%d,\"line\":%d,\"tier\":%d,\"aArea\":%d,\"aIndex\":%d,"
                  "\"bArea\":%d,\"bIndex\":%d,\"setWaypoint\":%s,\"wx\":%d,\"wy\":%d,\"stance\":%d,\"ready\":true}}",
                  tick, kind, line, tier, aArea, aIndex, bArea, bIndex, waypoint ? "true" : "false", wx, wy, stance);
    return text;
}

std::string JsonString(const std::string& raw) {
    std::string out = "\"";
    for (const char c : raw) {
        // Where char is signed, the bytes of UTF-8 letters are negative and would pass for control
        // characters below.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace Tinderbrisk::Compare
