#include "sim/Runtime/Net/Protocol.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

namespace Tinderbrisk::Sim::Net {

namespace {

using InJson = nlohmann::json;

// ---------------------------------------------------------------- writing
//
// The server writes a state for every player after every tick, so records are written straight
// into the text instead of through a document tree: keys in the order the records list them, no
// spaces. The text is the one the JSON library's dump gives for the same document; strings that
// need escaping go through the library itself, which replaces invalid UTF-8 instead of throwing.

// The most characters a part of Writer::Fields can take: a literal its length, a value its longest
// text. Only these types, so that nothing else is written without its room.
template <class T>
struct MaxChars;
template <size_t N>
struct MaxChars<char[N]> {
    static constexpr size_t Value = N - 1;
};
template <>
struct MaxChars<int32_t> {
    static constexpr size_t Value = 11; // "-2147483648"
};
template <>
struct MaxChars<bool> {
    static constexpr size_t Value = 5; // "false"
};

class Writer {
public:
    // Writes `out` from its start: what it held is replaced, its memory kept. The text gets its length
    // when the writer goes. What it held is written over where it reaches, so that a text written
    // again in the same string (one of a room's states after another) seldom has to make it longer,
    // which would fill the new part with zeros before the text goes there.
    explicit Writer(std::string& out) : _out(out) {}
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() { _out.resize(static_cast<size_t>(_p - _out.data())); }

    // Literal text (keys with their quotes, colon and the comma before them; brackets) and the values
    // between, in one go: one check for room, bounded by the types of the arguments, then plain
    // copies. A record's keys are fixed, so whether a comma goes before one is known where it is
    // written. A state is some two thousand keys and values.
    template <class... Parts>
    void Fields(const Parts&... parts) {
        Room((MaxChars<Parts>::Value + ...));
        char* p = _p;
        ((p = Put(p, parts)), ...);
        _p = p;
    }
    template <size_t N>
    void Lit(const char (&lit)[N]) {
        Fields(lit);
    }
    template <size_t N>
    void Str(const char (&key)[N], const std::string& v) {
        Lit(key);
        Text(v);
    }

    // Text written before, as it stands.
    void Raw(const std::string& written) {
        Room(written.size());
        std::memcpy(_p, written.data(), written.size());
        _p += written.size();
    }

    // A JSON string. What needs no escaping is copied as it stands; the rest goes through the JSON
    // library itself, which replaces invalid UTF-8 instead of throwing.
    void Text(const std::string& v) {
        const size_t n = v.size();
        Room(n + 2);
        char* p = _p;
        *p++ = '"';
        for (size_t i = 0; i < n; ++i) {
            const auto c = static_cast<unsigned char>(v[i]);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return Escaped(v);
            p[i] = static_cast<char>(c);
        }
        p[n] = '"';
        _p = p + n + 1;
    }

private:
    template <size_t N>
    static char* Put(char* p, const char (&lit)[N]) {
        std::memcpy(p, lit, N - 1);
        return p + N - 1;
    }
    static char* Put(char* p, int32_t v) { return PutInt(p, v); }
    static char* Put(char* p, bool v) {
        if (v) {
            std::memcpy(p, "true", 4);
            return p + 4;
        }
        std::memcpy(p, "false", 5);
        return p + 5;
    }

    // Room for n more characters at _p.
    void Room(size_t n) {
        if (static_cast<size_t>(_end - _p) < n) Grow(n);
    }
    __attribute__((noinline)) void Grow(size_t n) {
        const size_t used = static_cast<size_t>(_p - _out.data());
        _out.resize(used + std::max(n, size_t{512}));
        _p = _out.data() + used;
        _end = _out.data() + _out.size();
    }
    __attribute__((noinline)) void Escaped(const std::string& v) {
        const std::string json = InJson(v).dump(-1, ' ', false, InJson::error_handler_t::replace);
        Raw(json);
    }

    // The decimal digits of v as JSON writes an integer. Nearly every value of a state is a small
    // one (codes, tiers, coordinates, hit points): those take the short way.
    static char* PutInt(char* p, int32_t v) {
        if (static_cast<uint32_t>(v) < 100) {
            if (v < 10) {
                *p = static_cast<char>('0' + v);
                return p + 1;
            }
            std::memcpy(p, DigitPairs + 2 * v, 2);
            return p + 2;
        }
        if (v < 0 && v > -10) {
            p[0] = '-';
            p[1] = static_cast<char>('0' - v);
            return p + 2;
        }
        return PutAnyInt(p, v);
    }
    __attribute__((noinline)) static char* PutAnyInt(char* p, int32_t v) {
        uint32_t u = static_cast<uint32_t>(v);
        if (v < 0) {
            *p++ = '-';
            u = 0u - u;
        }
        const int digits = u < 10           ? 1
                           : u < 100        ? 2
                           : u < 1000       ? 3
                           : u < 10000      ? 4
                           : u < 100000     ? 5
                           : u < 1000000    ? 6
                           : u < 10000000   ? 7
                           : u < 100000000  ? 8
                           : u < 1000000000 ? 9
                                            : 10;
        char* end = p + digits;
        char* q = end;
        while (u >= 100) {
            const uint32_t pair = u % 100;
            u /= 100;
            q -= 2;
            std::memcpy(q, DigitPairs + 2 * pair, 2);
        }
        if (u >= 10) std::memcpy(q - 2, DigitPairs + 2 * u, 2);
        else q[-1] = static_cast<char>('0' + u);
        return end;
    }
    static constexpr char DigitPairs[] =
        "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
        "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
        "8081828384858687888990919293949596979899";

    std::string& _out;
    char* _p = _out.data();
    char* _end = _out.data() + _out.size();
};

void Write(Writer& w, const SettingsDto& s) { w.Fields(R"({"bots":)", s.Bots, R"(,"clock":)", s.Clock, "}"); }

void Write(Writer& w, const LobbyPlayerDto& p) {
    w.Str(R"({"name":)", p.Name);
    w.Fields(R"(,"kit":)", p.Kit, R"(,"host":)", p.Host, R"(,"connected":)", p.Connected, "}");
}

// The items of a list after its opening bracket (written with its key), and the closing bracket.
template <class T>
void WriteItems(Writer& w, const std::vector<T>& items) {
    bool first = true;
    for (const auto& item : items) {
        if (!first) w.Lit(",");
        first = false;
        Write(w, item);
    }
    w.Lit("]");
}

void Write(Writer& w, const LobbyDto& l) {
    w.Str(R"({"code":)", l.Code);
    w.Fields(R"(,"you":)", l.You, R"(,"players":[)");
    WriteItems(w, l.Players);
    w.Lit(R"(,"settings":)");
    Write(w, l.Settings);
    w.Fields(R"(,"playing":)", l.Playing);
    // Written only when there is one, so a lobby without a token reads exactly as it always has.
    if (!l.Token.empty()) w.Str(R"(,"token":)", l.Token);
    if (!l.Replay.empty()) w.Str(R"(,"replay":)", l.Replay);
    w.Lit("}");
}

void Write(Writer& w, const StartDto& s) {
    w.Fields(R"({"width":)", s.Width, R"(,"height":)", s.Height);
    w.Str(R"(,"terrain":)", s.Terrain);
    w.Fields(R"(,"heroId":)", s.HeroId, "}");
}

void Write(Writer& w, const UnitDto& u) {
    w.Fields(R"({"id":)", u.Id, R"(,"name":)");
    w.Text(u.Name);
    w.Fields(R"(,"kind":)", u.Kind, R"(,"team":)", u.Team, R"(,"x":)", u.X, R"(,"y":)", u.Y, R"(,"hp":)", u.Hp,
             R"(,"alive":)", u.Alive, R"(,"baseHp":)", u.BaseHp, R"(,"stance":)", u.Stance, R"(,"wx":)", u.Wx,
             R"(,"wy":)", u.Wy, R"(,"kills":)", u.Kills, R"(,"placement":)", u.Placement, R"(,"bladeTier":)",
             u.BladeTier, R"(,"bowTier":)", u.BowTier, "}");
}

void Write(Writer& w, const TileDto& t) { w.Fields(R"({"line":)", t.Line, R"(,"tier":)", t.Tier, "}"); }

void Write(Writer& w, const CellDto& c) { w.Fields(R"({"x":)", c.X, R"(,"y":)", c.Y, "}"); }

void Write(Writer& w, const PileDto& p) {
    w.Fields(R"({"x":)", p.X, R"(,"y":)", p.Y, R"(,"tiles":[)");
    WriteItems(w, p.Tiles);
    w.Lit("}");
}

void Write(Writer& w, const HitDto& h) {
    w.Fields(R"({"fromX":)", h.FromX, R"(,"fromY":)", h.FromY, R"(,"toX":)", h.ToX, R"(,"toY":)", h.ToY,
             R"(,"amount":)", h.Amount, R"(,"ranged":)", h.Ranged, R"(,"storm":)", h.Storm, "}");
}

void Write(Writer& w, const std::string& line) { w.Text(line); }

// A state is written in five parts, in this order. The second and fourth are the player's own (see
// SpectatorStateText); the others are alike for every spectator of a tick. Each part after the head
// starts with the comma that follows the part before.
void WriteStateHead(Writer& w, const StateDto& s) {
    w.Fields(R"({"tick":)", s.Tick, R"(,"planMs":)", s.PlanMs, R"(,"zoneCx":)", s.ZoneCx, R"(,"zoneCy":)", s.ZoneCy,
             R"(,"zoneR10":)", s.ZoneR10, R"(,"zoneStage":)", s.ZoneStage, R"(,"heroesAlive":)", s.HeroesAlive,
             R"(,"over":)", s.Over);
    w.Str(R"(,"winner":)", s.Winner);
}

void WriteStateHero(Writer& w, const StateDto& s) {
    w.Lit(R"(,"me":)");
    Write(w, s.Me);
    w.Lit(R"(,"board":[)");
    WriteItems(w, s.Board);
}

void WriteStateMap(Writer& w, const StateDto& s) {
    w.Lit(R"(,"units":[)");
    WriteItems(w, s.Units);
    w.Lit(R"(,"chests":[)");
    WriteItems(w, s.Chests);
    w.Lit(R"(,"ground":[)");
    WriteItems(w, s.Ground);
}

void WriteStateNews(Writer& w, const StateDto& s) {
    w.Lit(R"(,"log":[)");
    WriteItems(w, s.Log);
    w.Lit(R"(,"hits":[)");
    WriteItems(w, s.Hits);
}

void WriteStateEnd(Writer& w, const StateDto& s) {
    if (!s.Replay.empty()) w.Str(R"(,"replay":)", s.Replay);
    w.Lit("}");
}

void Write(Writer& w, const StateDto& s) {
    WriteStateHead(w, s);
    WriteStateHero(w, s);
    WriteStateMap(w, s);
    WriteStateNews(w, s);
    WriteStateEnd(w, s);
}

void Write(Writer& w, const CmdDto& c) {
    w.Fields(R"({"tick":)", c.Tick, R"(,"kind":)", c.Kind, R"(,"line":)", c.Line, R"(,"tier":)", c.Tier, R"(,"aArea":)",
             c.AArea, R"(,"aIndex":)", c.AIndex, R"(,"bArea":)", c.BArea, R"(,"bIndex":)", c.BIndex,
             R"(,"setWaypoint":)", c.SetWaypoint, R"(,"wx":)", c.Wx, R"(,"wy":)", c.Wy, R"(,"stance":)", c.Stance,
             R"(,"ready":)", c.Ready, "}");
}

// The types of message SerializeTo writes its own fields for; None for any other "t".
enum class Known { None, State, Cmd, Lobby, Start, Create, Join, Settings, Kit, Leave, Error };

Known KnownType(std::string_view t) {
    // State first: the server writes little else.
    static constexpr std::pair<std::string_view, Known> Types[] = {
        {MsgType::State, Known::State},       {MsgType::Cmd, Known::Cmd},       {MsgType::Lobby, Known::Lobby},
        {MsgType::Start, Known::Start},       {MsgType::Create, Known::Create}, {MsgType::Join, Known::Join},
        {MsgType::Settings, Known::Settings}, {MsgType::Kit, Known::Kit},       {MsgType::Leave, Known::Leave},
        {MsgType::Error, Known::Error},
    };
    for (const auto& [name, type] : Types)
        if (t == name) return type;
    return Known::None;
}

} // namespace

std::string Serialize(const NetMsg& msg) {
    std::string text;
    text.reserve(msg.T == MsgType::State ? 8192 : 256);
    SerializeTo(msg, text);
    return text;
}

void SerializeTo(const NetMsg& msg, std::string& text) {
    Writer w(text);
    // "t" comes first, so every key after it follows a value.
    w.Str(R"({"t":)", msg.T);
    const Known t = KnownType(msg.T);
    // A type it does not know gets every field.
    const bool all = t == Known::None;
    if (all || t == Known::Join) w.Str(R"(,"code":)", msg.Code);
    if (all || t == Known::Create || t == Known::Join) w.Str(R"(,"name":)", msg.Name);
    if (all || t == Known::Create || t == Known::Join || t == Known::Kit) w.Fields(R"(,"kit":)", msg.Kit);
    if (all || t == Known::Error) w.Str(R"(,"error":)", msg.Error);
    if (all || t == Known::Settings) {
        w.Lit(R"(,"settings":)");
        Write(w, msg.Settings);
    }
    if (all || t == Known::Lobby) {
        w.Lit(R"(,"lobby":)");
        Write(w, msg.Lobby);
    }
    if (all || t == Known::Start) {
        w.Lit(R"(,"start":)");
        Write(w, msg.Start);
    }
    if (all || t == Known::State) {
        w.Lit(R"(,"state":)");
        Write(w, msg.State);
    }
    if (all || t == Known::Cmd) {
        w.Lit(R"(,"cmd":)");
        Write(w, msg.Cmd);
    }
    if ((all || t == Known::Join) && !msg.Token.empty()) w.Str(R"(,"token":)", msg.Token);
    w.Lit("}");
}

void SpectatorStateText::SetShared(const StateDto& state) {
    // As SerializeTo writes a state message: the envelope holds "t" and "state" alone.
    {
        Writer head(_head);
        head.Lit(R"({"t":"state","state":)");
        WriteStateHead(head, state);
    }
    {
        Writer map(_map);
        WriteStateMap(map, state);
    }
    Writer end(_end);
    WriteStateEnd(end, state);
    end.Lit("}");
}

void SpectatorStateText::Compose(const StateDto& own, std::string& text) const {
    Writer w(text);
    w.Raw(_head);
    WriteStateHero(w, own);
    w.Raw(_map);
    WriteStateNews(w, own);
    w.Raw(_end);
}

} // namespace Tinderbrisk::Sim::Net
