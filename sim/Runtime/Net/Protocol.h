#pragma once
// The wire records shared by client and game server, their JSON form, and the plan clock.
//
// Every message is one JSON object, the envelope NetMsg, whose "t" names its type. Each record's keys
// are listed once, in its table below (Wire::Record, see WireFields.h): the field names in camelCase,
// written in that order. Missing keys take the defaults written below (these defaults are part of
// the protocol, so a sender may leave a field out). Enumerations travel as integer codes and
// optional values as -1. The JSON library stays inside Protocol.Read.cpp and Protocol.Write.cpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "sim/Runtime/Net/WireFields.h"

namespace Tinderbrisk::Sim::Net {

// The fields each type carries are named in NetMsg's table.
struct MsgType {
    static constexpr const char* Create = "create";     // client
    static constexpr const char* Join = "join";         // client
    static constexpr const char* Settings = "settings"; // client (host)
    static constexpr const char* Kit = "kit";           // client
    static constexpr const char* Start = "start";       // client (host), with nothing; server
    static constexpr const char* Cmd = "cmd";           // client
    static constexpr const char* Leave = "leave";       // client
    static constexpr const char* Lobby = "lobby";       // server
    static constexpr const char* State = "state";       // server
    static constexpr const char* Error = "error";       // server
    // A live-connection check: the server answers each "ping" with a "pong" and sends neither on its
    // own, so a client that never pings never sees one.
    static constexpr const char* Ping = "ping";       // client
    static constexpr const char* Pong = "pong";       // server
    static constexpr const char* Remove = "remove";   // client (host): the seat named goes
    static constexpr const char* Waiting = "waiting"; // server: whom a ready player's tick waits for
    // A seat in a public room, wherever one is free (name, kit).
    static constexpr const char* Quick = "quick"; // client
    // The room's match as a watcher sees it: no seat, the whole map, some ticks late (code, name).
    static constexpr const char* Watch = "watch"; // client
    static constexpr const char* Delta = "delta"; // server: a state as what changed (StateDelta.h)
};

// A hello's "want" that asks for "waiting" messages during a match; a hello without it gets none.
inline constexpr const char* WantWaiting = "waiting";

// Told to a seat the host removed, as an "error"; the seat's token no longer works in that room.
inline constexpr const char* RemovedText = "The host removed you from the room.";

// The value of "delta" in a hello ("create", "join", "quick" or "watch") that asks for delta messages
// (StateDelta.h); with any other value, or without the key, every state comes whole.
inline constexpr const char* DeltaFormat = "v1";

// The limits of the match settings: bots in a match, clock speeds (codes 0 up), and heroes in a
// match, the players' and the bots together.
inline constexpr int32_t MaxBots = 7;
inline constexpr int32_t ClockSpeeds = 3;
inline constexpr int32_t MaxHeroes = 8;

struct SettingsDto {
    int32_t Bots = 3;  // 0..MaxBots
    int32_t Clock = 1; // 0 Relaxed, 1 Normal, 2 Fast
    // The bots' level: "easy" or "hard"; empty (the key left out) or "normal" is Normal, so a peer
    // that never names a level plays the bots it always has.
    std::string Level = {};

    bool operator==(const SettingsDto&) const = default;
};
template <>
struct Wire::Record<SettingsDto> {
    using List = Fields<Field<"bots", &SettingsDto::Bots>, Field<"clock", &SettingsDto::Clock>,
                        Field<"level", &SettingsDto::Level, Presence::BotLevel>>;
};

struct LobbyPlayerDto {
    std::string Name;
    int32_t Kit = 0;
    bool Host = false;
    bool Connected = false;

    bool operator==(const LobbyPlayerDto&) const = default;
};
template <>
struct Wire::Record<LobbyPlayerDto> {
    using L = LobbyPlayerDto;
    using List = Fields<Field<"name", &L::Name>, Field<"kit", &L::Kit>, Field<"host", &L::Host>,
                        Field<"connected", &L::Connected>>;
};

struct LobbyDto {
    std::string Code;
    int32_t You = 0; // index of the receiver in Players
    std::vector<LobbyPlayerDto> Players;
    SettingsDto Settings;
    bool Playing = false;
    // The receiver's seat token, only in the receiver's own lobby and only until it has been handed
    // over once; empty otherwise. Sending it back with "join" gets that seat back.
    std::string Token;
    // The record of the match this room last played, as the server keeps it (hex ID, see
    // ValidReplayId); only in the lobbies of that match's players, empty otherwise.
    std::string Replay;
    // A public room (seated by quick match): it starts on its own, and nobody is its host.
    bool Public = false;
    // In a public room's lobby, the milliseconds left until it starts by itself; 0: not counting.
    int32_t StartsInMs = 0;
    // Connections watching the room's match.
    int32_t Watchers = 0;
    // The receiver watches and holds no seat (`you` is then -1).
    bool Watching = false;

    bool operator==(const LobbyDto&) const = default;
};
template <>
struct Wire::Record<LobbyDto> {
    using L = LobbyDto;
    // The optional keys are left out when empty, so a lobby without them reads exactly as it always has.
    using List =
        Fields<Field<"code", &L::Code>, Field<"you", &L::You>, Field<"players", &L::Players>,
               Field<"settings", &L::Settings>, Field<"playing", &L::Playing>,
               Field<"token", &L::Token, Presence::IfNotEmpty>, Field<"replay", &L::Replay, Presence::ReplayId>,
               Field<"public", &L::Public, Presence::IfSet>, Field<"startsInMs", &L::StartsInMs, Presence::IfSet>,
               Field<"watchers", &L::Watchers, Presence::IfSet>, Field<"watching", &L::Watching, Presence::IfSet>>;
};

struct StartDto {
    int32_t Width = 0;
    int32_t Height = 0;
    std::string Terrain; // one digit '0'..'4' per cell, x fastest
    int32_t HeroId = 0;

    bool operator==(const StartDto&) const = default;
};
template <>
struct Wire::Record<StartDto> {
    using S = StartDto;
    using List = Fields<Field<"width", &S::Width>, Field<"height", &S::Height>, Field<"terrain", &S::Terrain>,
                        Field<"heroId", &S::HeroId>>;
};

struct UnitDto {
    int32_t Id = 0;
    std::string Name;
    int32_t Kind = 0; // UnitKind code
    int32_t Team = 0;
    int32_t X = 0;
    int32_t Y = 0;
    int32_t Hp = 0;
    bool Alive = true;
    int32_t BaseHp = 0; // own hero: base hit points; others: current maximum
    int32_t Stance = 0; // Stance code
    int32_t Wx = -1;    // waypoint, -1 when none or not shown
    int32_t Wy = -1;
    int32_t Kills = 0;
    int32_t Placement = 0;
    int32_t BladeTier = 0;
    int32_t BowTier = 0;

    bool operator==(const UnitDto&) const = default;
};
template <>
struct Wire::Record<UnitDto> {
    using U = UnitDto;
    using List = Fields<Field<"id", &U::Id>, Field<"name", &U::Name>, Field<"kind", &U::Kind>, Field<"team", &U::Team>,
                        Field<"x", &U::X>, Field<"y", &U::Y>, Field<"hp", &U::Hp>, Field<"alive", &U::Alive>,
                        Field<"baseHp", &U::BaseHp>, Field<"stance", &U::Stance>, Field<"wx", &U::Wx>,
                        Field<"wy", &U::Wy>, Field<"kills", &U::Kills>, Field<"placement", &U::Placement>,
                        Field<"bladeTier", &U::BladeTier>, Field<"bowTier", &U::BowTier>>;
};

struct TileDto {
    int32_t Line = -1; // ItemLine code, -1 for an empty slot
    int32_t Tier = 0;

    bool operator==(const TileDto&) const = default;
};
template <>
struct Wire::Record<TileDto> {
    using List = Fields<Field<"line", &TileDto::Line>, Field<"tier", &TileDto::Tier>>;
};

struct CellDto {
    int32_t X = 0;
    int32_t Y = 0;

    bool operator==(const CellDto&) const = default;
};
template <>
struct Wire::Record<CellDto> {
    using List = Fields<Field<"x", &CellDto::X>, Field<"y", &CellDto::Y>>;
};

struct PileDto {
    int32_t X = 0;
    int32_t Y = 0;
    std::vector<TileDto> Tiles; // in the order they lie on the cell

    bool operator==(const PileDto&) const = default;
};
template <>
struct Wire::Record<PileDto> {
    using List = Fields<Field<"x", &PileDto::X>, Field<"y", &PileDto::Y>, Field<"tiles", &PileDto::Tiles>>;
};

struct HitDto {
    int32_t FromX = 0;
    int32_t FromY = 0;
    int32_t ToX = 0;
    int32_t ToY = 0;
    int32_t Amount = 0;
    bool Ranged = false;
    bool Storm = false;

    bool operator==(const HitDto&) const = default;
};
template <>
struct Wire::Record<HitDto> {
    using H = HitDto;
    using List =
        Fields<Field<"fromX", &H::FromX>, Field<"fromY", &H::FromY>, Field<"toX", &H::ToX>, Field<"toY", &H::ToY>,
               Field<"amount", &H::Amount>, Field<"ranged", &H::Ranged>, Field<"storm", &H::Storm>>;
};

struct StateDto {
    int32_t Tick = 0;
    int32_t PlanMs = 0;
    int32_t ZoneCx = 0;
    int32_t ZoneCy = 0;
    int32_t ZoneR10 = 0;
    int32_t ZoneStage = 0;
    int32_t HeroesAlive = 0;
    bool Over = false;
    std::string Winner;
    UnitDto Me;
    std::vector<TileDto> Board; // 10 entries, equipped 0..3 then pack 0..5
    std::vector<UnitDto> Units;
    std::vector<CellDto> Chests;
    std::vector<PileDto> Ground;
    std::vector<std::string> Log;
    std::vector<HitDto> Hits;
    // In the state that reports the match over, the ID of its record on the server (see
    // ValidReplayId); empty otherwise.
    std::string Replay;

    bool operator==(const StateDto&) const = default;
};
template <>
struct Wire::Record<StateDto> {
    using S = StateDto;
    // SpectatorStateText writes a state in parts cut at "me", "units", "log" and "replay".
    using List = Fields<Field<"tick", &S::Tick>, Field<"planMs", &S::PlanMs>, Field<"zoneCx", &S::ZoneCx>,
                        Field<"zoneCy", &S::ZoneCy>, Field<"zoneR10", &S::ZoneR10>, Field<"zoneStage", &S::ZoneStage>,
                        Field<"heroesAlive", &S::HeroesAlive>, Field<"over", &S::Over>, Field<"winner", &S::Winner>,
                        Field<"me", &S::Me>, Field<"board", &S::Board>, Field<"units", &S::Units>,
                        Field<"chests", &S::Chests>, Field<"ground", &S::Ground>, Field<"log", &S::Log>,
                        Field<"hits", &S::Hits>, Field<"replay", &S::Replay, Presence::ReplayId>>;
};

struct CmdDto {
    int32_t Tick = 0;
    int32_t Kind = 0; // ActionKind code
    int32_t Line = 0; // ItemLine code
    int32_t Tier = 0;
    int32_t AArea = 0; // SlotArea code
    int32_t AIndex = 0;
    int32_t BArea = 0;
    int32_t BIndex = 0;
    bool SetWaypoint = false;
    int32_t Wx = -1;
    int32_t Wy = -1;
    int32_t Stance = -1; // -1 keeps the stance
    bool Ready = false;

    bool operator==(const CmdDto&) const = default;
};
template <>
struct Wire::Record<CmdDto> {
    using C = CmdDto;
    using List =
        Fields<Field<"tick", &C::Tick>, Field<"kind", &C::Kind>, Field<"line", &C::Line>, Field<"tier", &C::Tier>,
               Field<"aArea", &C::AArea>, Field<"aIndex", &C::AIndex>, Field<"bArea", &C::BArea>,
               Field<"bIndex", &C::BIndex>, Field<"setWaypoint", &C::SetWaypoint>, Field<"wx", &C::Wx>,
               Field<"wy", &C::Wy>, Field<"stance", &C::Stance>, Field<"ready", &C::Ready>>;
};

// The message types the writer knows, in the order it looks for them (state first: the server writes
// little else); a field of the envelope names those that carry it.
inline constexpr std::array<const char*, 16> KnownTypes{
    MsgType::State,    MsgType::Cmd,   MsgType::Lobby, MsgType::Start,   MsgType::Create, MsgType::Join,
    MsgType::Settings, MsgType::Kit,   MsgType::Leave, MsgType::Error,   MsgType::Ping,   MsgType::Pong,
    MsgType::Remove,   MsgType::Quick, MsgType::Watch, MsgType::Waiting,
};
template <class... T>
constexpr uint32_t TypeBits(T... types) {
    uint32_t bits = 0;
    for (const std::string_view t : {std::string_view(types)...})
        for (size_t i = 0; i < KnownTypes.size(); ++i)
            if (t == KnownTypes[i]) bits |= 1u << i;
    return bits;
}

struct NetMsg {
    std::string T; // one of MsgType
    std::string Code;
    std::string Name;
    int32_t Kit = 0;
    std::string Error;
    SettingsDto Settings;
    LobbyDto Lobby;
    StartDto Start;
    StateDto State;
    CmdDto Cmd;
    std::string Token; // with "join", the seat token a lobby gave; empty for none
    std::string Want;  // with "create" or "join": WantWaiting, or empty for nothing more
    // With "waiting": the seats whose players the tick still waits for, in seat order.
    std::vector<std::string> Names;
    std::string Delta; // with "create" or "join", DeltaFormat to ask for deltas; empty for none

    bool operator==(const NetMsg&) const = default;
};
// "t" comes first. A message of a known type carries "t" and the fields that name its type; one of
// any other type carries every field. The reader reads every field whatever the type.
template <>
struct Wire::Record<NetMsg> {
    using M = NetMsg;
    using List = Fields<
        Field<"t", &M::T>,
        Field<"code", &M::Code, Presence::Always, TypeBits(MsgType::Join, MsgType::Watch, MsgType::Quick)>,
        Field<"name", &M::Name, Presence::Always,
              TypeBits(MsgType::Create, MsgType::Join, MsgType::Remove, MsgType::Quick, MsgType::Watch)>,
        Field<"kit", &M::Kit, Presence::Always, TypeBits(MsgType::Create, MsgType::Join, MsgType::Kit, MsgType::Quick)>,
        Field<"error", &M::Error, Presence::Always, TypeBits(MsgType::Error)>,
        Field<"settings", &M::Settings, Presence::Always, TypeBits(MsgType::Settings)>,
        Field<"lobby", &M::Lobby, Presence::Always, TypeBits(MsgType::Lobby)>,
        Field<"start", &M::Start, Presence::Always, TypeBits(MsgType::Start)>,
        Field<"state", &M::State, Presence::Always, TypeBits(MsgType::State)>,
        Field<"cmd", &M::Cmd, Presence::Always, TypeBits(MsgType::Cmd)>,
        Field<"token", &M::Token, Presence::IfNotEmpty, TypeBits(MsgType::Join)>,
        Field<"want", &M::Want, Presence::IfNotEmpty, TypeBits(MsgType::Create, MsgType::Join, MsgType::Quick)>,
        Field<"names", &M::Names, Presence::Always, TypeBits(MsgType::Waiting)>,
        Field<"delta", &M::Delta, Presence::Request,
              TypeBits(MsgType::Create, MsgType::Join, MsgType::Quick, MsgType::Watch)>>;
};

// Every record on the wire; each lists every member it has.
using WireRecords = std::tuple<SettingsDto, LobbyPlayerDto, LobbyDto, StartDto, UnitDto, TileDto, CellDto, PileDto,
                               HitDto, StateDto, CmdDto, NetMsg>;
static_assert(Wire::AllComplete<WireRecords>);

// Largest text Parse accepts (the client's transport takes no more either) and deepest nesting of
// arrays and objects in it. The deepest real message nests five levels (envelope, state, ground,
// pile, tile); a 512 x 512 start is about 260 KB.
inline constexpr size_t MaxMessageBytes = 1u << 20;
inline constexpr int32_t MaxNesting = 16;

// One JSON text. Writes "t" and the payload fields of its type (every field of a type it does not
// know); invalid UTF-8 in a string is replaced, never thrown.
std::string Serialize(const NetMsg& msg);
// The same into `text`, replacing what it held and keeping its memory.
void SerializeTo(const NetMsg& msg, std::string& text);

// A state message for the spectators of one tick, written in parts. A dead hero's player sees the
// whole map, so two spectators' states of one round differ only in their "me", "board", "log" and
// "hits" (their own hero, its board, and the news from their own log position on). SetShared writes
// everything else once; Compose then gives each spectator exactly the text SerializeTo writes for a
// state message holding the shared state with that spectator's four fields in place of its own.
class SpectatorStateText {
public:
    // Writes every part of the state but Me, Board, Log and Hits.
    void SetShared(const StateDto& state);
    // The whole message into `text` (replacing what it held): the shared parts of the state last set,
    // with own's Me, Board, Log and Hits.
    void Compose(const StateDto& own, std::string& text) const;

private:
    std::string _head; // the envelope, and the state up to and with "winner"
    std::string _map;  // "units", "chests" and "ground"
    std::string _end;  // "replay", and the end of the state and of the envelope
};

// None when the text is not a JSON object (nothing but white space may follow it; a NUL byte anywhere
// fails), is too large or too deep, or when any known key holds a
// value of the wrong JSON type (an int must be an integer number within 32 bits: 12.9, "3", true
// and null are not ints). Unknown keys are ignored and missing keys keep their defaults. Never throws.
std::optional<NetMsg> Parse(std::string_view text);

// A replay ID as the server hands it out: 16 to 64 hex digits. The optional "replay" keys of a state
// and a lobby keep only such a value; anything else there (another type, other text) is dropped
// without making the message unreadable, so a peer's mistake there costs only the offer of a replay.
inline constexpr size_t MinReplayIdChars = 16;
inline constexpr size_t MaxReplayIdChars = 64;
bool ValidReplayId(std::string_view id);

// Plan seconds by clock speed (row, clamped to 0..ClockSpeeds - 1) and tick (column).
class PlanClock {
public:
    static constexpr std::array<const char*, ClockSpeeds> Names{"Relaxed", "Normal", "Fast"};

    static constexpr float For(int32_t clock, int32_t tick) {
        const int32_t row = clock < 0 ? 0 : (clock > ClockSpeeds - 1 ? ClockSpeeds - 1 : clock);
        const int32_t col = tick < 60 ? 0 : tick < 150 ? 1 : tick < 240 ? 2 : 3;
        return static_cast<float>(TenthsTable[static_cast<size_t>(row)][static_cast<size_t>(col)]) / 10.0f;
    }

    // The same in whole milliseconds (every entry is a whole number of tenths).
    static constexpr int32_t MillisFor(int32_t clock, int32_t tick) {
        const int32_t row = clock < 0 ? 0 : (clock > ClockSpeeds - 1 ? ClockSpeeds - 1 : clock);
        const int32_t col = tick < 60 ? 0 : tick < 150 ? 1 : tick < 240 ? 2 : 3;
        return TenthsTable[static_cast<size_t>(row)][static_cast<size_t>(col)] * 100;
    }

private:
    static constexpr std::array<std::array<int32_t, 4>, ClockSpeeds> TenthsTable{{
        {60, 50, 40, 30}, // Relaxed
        {40, 35, 30, 25}, // Normal
        {30, 25, 20, 15}, // Fast
    }};
};

} // namespace Tinderbrisk::Sim::Net
