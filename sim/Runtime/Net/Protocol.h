#pragma once
// The wire records shared by client and game server, their JSON form, and the plan clock.
//
// Every message is one JSON object, the envelope NetMsg, whose "t" names its type. Keys are the
// field names in camelCase; missing keys take the defaults written below (these defaults are part
// of the protocol, so a sender may leave a field out). Enumerations travel as integer codes and
// optional values as -1. The JSON library stays inside Protocol.cpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Tinderbrisk::Sim::Net {

struct MsgType {
    static constexpr const char* Create = "create";     // client: Name, Kit
    static constexpr const char* Join = "join";         // client: Code, Name, Kit, Token
    static constexpr const char* Settings = "settings"; // client (host): Settings
    static constexpr const char* Kit = "kit";           // client: Kit
    static constexpr const char* Start = "start";       // client (host): nothing; server: Start
    static constexpr const char* Cmd = "cmd";           // client: Cmd
    static constexpr const char* Leave = "leave";       // client: nothing
    static constexpr const char* Lobby = "lobby";       // server: Lobby
    static constexpr const char* State = "state";       // server: State
    static constexpr const char* Error = "error";       // server: Error
};

// The limits of the match settings: bots in a match, clock speeds (codes 0 up), and heroes in a
// match, the players' and the bots together.
inline constexpr int32_t MaxBots = 7;
inline constexpr int32_t ClockSpeeds = 3;
inline constexpr int32_t MaxHeroes = 8;

struct SettingsDto {
    int32_t Bots = 3;  // "bots": 0..MaxBots
    int32_t Clock = 1; // "clock": 0 Relaxed, 1 Normal, 2 Fast

    bool operator==(const SettingsDto&) const = default;
};

struct LobbyPlayerDto {
    std::string Name;       // "name"
    int32_t Kit = 0;        // "kit"
    bool Host = false;      // "host"
    bool Connected = false; // "connected"

    bool operator==(const LobbyPlayerDto&) const = default;
};

struct LobbyDto {
    std::string Code;                    // "code"
    int32_t You = 0;                     // "you": index of the receiver in Players
    std::vector<LobbyPlayerDto> Players; // "players"
    SettingsDto Settings;                // "settings"
    bool Playing = false;                // "playing"
    // "token": the receiver's seat token, only in the receiver's own lobby and only until it has been
    // handed over once; empty otherwise. Sending it back with "join" gets that seat back.
    std::string Token;
    // "replay": the record of the match this room last played, as the server keeps it (hex ID, see
    // ValidReplayId); only in the lobbies of that match's players, empty otherwise.
    std::string Replay;

    bool operator==(const LobbyDto&) const = default;
};

struct StartDto {
    int32_t Width = 0;   // "width"
    int32_t Height = 0;  // "height"
    std::string Terrain; // "terrain": one digit '0'..'4' per cell, x fastest
    int32_t HeroId = 0;  // "heroId"

    bool operator==(const StartDto&) const = default;
};

struct UnitDto {
    int32_t Id = 0;        // "id"
    std::string Name;      // "name"
    int32_t Kind = 0;      // "kind": UnitKind code
    int32_t Team = 0;      // "team"
    int32_t X = 0;         // "x"
    int32_t Y = 0;         // "y"
    int32_t Hp = 0;        // "hp"
    bool Alive = true;     // "alive"
    int32_t BaseHp = 0;    // "baseHp": own hero: base hit points; others: current maximum
    int32_t Stance = 0;    // "stance": Stance code
    int32_t Wx = -1;       // "wx": waypoint, -1 when none or not shown
    int32_t Wy = -1;       // "wy"
    int32_t Kills = 0;     // "kills"
    int32_t Placement = 0; // "placement"
    int32_t BladeTier = 0; // "bladeTier"
    int32_t BowTier = 0;   // "bowTier"

    bool operator==(const UnitDto&) const = default;
};

struct TileDto {
    int32_t Line = -1; // "line": ItemLine code, -1 for an empty slot
    int32_t Tier = 0;  // "tier"

    bool operator==(const TileDto&) const = default;
};

struct CellDto {
    int32_t X = 0; // "x"
    int32_t Y = 0; // "y"

    bool operator==(const CellDto&) const = default;
};

struct PileDto {
    int32_t X = 0;              // "x"
    int32_t Y = 0;              // "y"
    std::vector<TileDto> Tiles; // "tiles", in the order they lie on the cell

    bool operator==(const PileDto&) const = default;
};

struct HitDto {
    int32_t FromX = 0;   // "fromX"
    int32_t FromY = 0;   // "fromY"
    int32_t ToX = 0;     // "toX"
    int32_t ToY = 0;     // "toY"
    int32_t Amount = 0;  // "amount"
    bool Ranged = false; // "ranged"
    bool Storm = false;  // "storm"

    bool operator==(const HitDto&) const = default;
};

struct StateDto {
    int32_t Tick = 0;             // "tick"
    int32_t PlanMs = 0;           // "planMs"
    int32_t ZoneCx = 0;           // "zoneCx"
    int32_t ZoneCy = 0;           // "zoneCy"
    int32_t ZoneR10 = 0;          // "zoneR10"
    int32_t ZoneStage = 0;        // "zoneStage"
    int32_t HeroesAlive = 0;      // "heroesAlive"
    bool Over = false;            // "over"
    std::string Winner;           // "winner"
    UnitDto Me;                   // "me"
    std::vector<TileDto> Board;   // "board": 10 entries, equipped 0..3 then pack 0..5
    std::vector<UnitDto> Units;   // "units"
    std::vector<CellDto> Chests;  // "chests"
    std::vector<PileDto> Ground;  // "ground"
    std::vector<std::string> Log; // "log"
    std::vector<HitDto> Hits;     // "hits"
    // "replay": in the state that reports the match over, the ID of its record on the server (see
    // ValidReplayId); empty otherwise.
    std::string Replay;

    bool operator==(const StateDto&) const = default;
};

struct CmdDto {
    int32_t Tick = 0;         // "tick"
    int32_t Kind = 0;         // "kind": ActionKind code
    int32_t Line = 0;         // "line": ItemLine code
    int32_t Tier = 0;         // "tier"
    int32_t AArea = 0;        // "aArea": SlotArea code
    int32_t AIndex = 0;       // "aIndex"
    int32_t BArea = 0;        // "bArea"
    int32_t BIndex = 0;       // "bIndex"
    bool SetWaypoint = false; // "setWaypoint"
    int32_t Wx = -1;          // "wx"
    int32_t Wy = -1;          // "wy"
    int32_t Stance = -1;      // "stance": -1 keeps the stance
    bool Ready = false;       // "ready"

    bool operator==(const CmdDto&) const = default;
};

struct NetMsg {
    std::string T;        // "t": one of MsgType
    std::string Code;     // "code"
    std::string Name;     // "name"
    int32_t Kit = 0;      // "kit"
    std::string Error;    // "error"
    SettingsDto Settings; // "settings"
    LobbyDto Lobby;       // "lobby"
    StartDto Start;       // "start"
    StateDto State;       // "state"
    CmdDto Cmd;           // "cmd"
    std::string Token;    // "token": with "join", the seat token a lobby gave; empty for none

    bool operator==(const NetMsg&) const = default;
};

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
