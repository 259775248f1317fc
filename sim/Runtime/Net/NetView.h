#pragma once
// Conversion between the rules' model and the wire records.
//
// Server half: BuildStart, BuildState (what a player may see) and ToCommand.
// Client half: CreateViewWorld, ApplyState (a view world rebuilt from every state) and FromCommand.
//
// Both directions are untrusted. ToCommand never lets a code outside its enumeration reach the
// rules as that enumeration. CreateViewWorld and ApplyState never throw and never allocate beyond
// what the message itself holds: bad entries are dropped and counted, and a message that cannot
// be used at all changes nothing. `dropped`, when given, is increased by the number of entries
// (or whole messages) thrown away, so a caller can keep one running count.

#include <cstdint>
#include <memory>

#include "sim/Runtime/Commands.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Units.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim::Net {

class NetView {
public:
    // Largest map a view world is built for; a start beyond it is unusable.
    static constexpr int32_t MaxMapSide = 512;
    // Largest base hit points a view unit takes; beyond it the stat formula could overflow.
    static constexpr int32_t MaxBaseHp = 1'000'000;

    // ---- server half ----
    static StartDto BuildStart(const World& w, int32_t heroId);
    // logFrom is the first log entry to report; values outside the log are clamped to it.
    static StateDto BuildState(const World& w, const Unit& me, int32_t planMs, int32_t logFrom);
    // The same into `out`, whose lists keep their memory from the state it held before: the server
    // builds one state per player per tick.
    static void BuildState(const World& w, const Unit& me, int32_t planMs, int32_t logFrom, StateDto& out);
    // Only the fields of BuildState that are the player's own: Me, Board, Log and Hits. When `me` is
    // dead the other fields are the same for every dead hero's player of the tick (the whole map, with
    // every living unit), so one BuildState and this for each further spectator give each their state.
    static void BuildOwnState(const World& w, const Unit& me, int32_t logFrom, StateDto& out);
    static UnitDto ToDto(const Unit& u, bool self);
    // Every field of `out` is set.
    static void FillDto(const Unit& u, bool self, UnitDto& out);
    // A board action with a kind, line or slot area outside its enumeration becomes Pass (tier and
    // indices go through as they come: ApplyBoardAction refuses what cannot be done); a stance
    // outside 0..3 keeps the stance.
    static Command ToCommand(const CmdDto& c);

    // ---- client half ----
    static CmdDto FromCommand(const Command& c, int32_t tick, bool ready);
    // None when width or height is outside 1..MaxMapSide (counted as one). Missing cells and
    // characters other than '0'..'4' become Wall, one count per such cell.
    static std::unique_ptr<World> CreateViewWorld(const StartDto& start, int32_t* dropped = nullptr);
    // Rebuilds the view from one state and returns the player's own hero (owned by the view).
    // Returns null and leaves the view as it was when `me` itself is unusable (a kind or stance
    // outside its enumeration, baseHp outside 0..MaxBaseHp, a position off the map): counted as
    // one. Otherwise every bad entry is dropped on its own and counted: another unit like `me`
    // above or with a weapon tier outside 0..3, board entries past the tenth, a board entry or
    // pile tile whose line or tier is not a tile (line -1 is an empty slot), a chest or pile off
    // the map, units, chests or piles beyond one per map cell. A waypoint off the map reads as
    // none and a zone centre off the map is clamped onto it (both counted).
    static Unit* ApplyState(World& view, const StateDto& s, int32_t* dropped = nullptr);
    // A unit from its record, or null when its kind or stance is outside its enumeration or its
    // baseHp outside 0..MaxBaseHp.
    static std::unique_ptr<Unit> FromDto(const UnitDto& d);
};

} // namespace Tinderbrisk::Sim::Net
