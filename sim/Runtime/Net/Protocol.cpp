#include "Protocol.h"

#include <algorithm>
#include <charconv>
#include <limits>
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

class Writer {
public:
    explicit Writer(std::string& out) : _out(out), _comma(!out.empty() && out.back() != '{' && out.back() != '[') {}
    // Goes on after a value (comma) or at the start of an object or list: for a part written on its own.
    Writer(std::string& out, bool comma) : _out(out), _comma(comma) {}

    void Open() {
        _out += '{';
        _comma = false;
    }
    void Close() {
        _out += '}';
        // The closed object is itself a value in whatever surrounds it, so the next key or element
        // needs a comma.
        _comma = true;
    }
    template <size_t N>
    void OpenList(const char (&key)[N]) {
        // N counts the literal's closing NUL, so the comma, two quotes, colon and N - 1 key
        // characters take N + 3 bytes, and the bracket makes N + 4. For "tiles" N is 6, and
        // ,"tiles":[ fills 10 of 11 bytes.
        char buf[N + 5];
        char* p = PutKey(buf, key);
        *p++ = '[';
        _out.append(buf, p);
        _comma = false;
    }
    void CloseList() {
        _out += ']';
        _comma = true;
    }

    // A key and its value go out in one append: a state is some two thousand of them.
    template <size_t N>
    void Key(const char (&key)[N]) {
        char buf[N + 4];
        _out.append(buf, PutKey(buf, key));
        // The value follows the colon directly; writing it sets the flag again.
        _comma = false;
    }
    template <size_t N>
    void Int(const char (&key)[N], int32_t v) {
        // The key takes at most N + 3 bytes and the number at most 11, as in -2147483648, so
        // to_chars cannot run out of room.
        char buf[N + 4 + 12];
        char* p = PutKey(buf, key);
        p = std::to_chars(p, buf + sizeof buf, v).ptr;
        _out.append(buf, p);
        _comma = true;
    }
    template <size_t N>
    void Bool(const char (&key)[N], bool v) {
        char buf[N + 4 + 5];
        char* p = PutKey(buf, key);
        p = std::copy_n(v ? "true" : "false", v ? 4 : 5, p);
        _out.append(buf, p);
        _comma = true;
    }
    template <size_t N>
    void Str(const char (&key)[N], const std::string& v) {
        Key(key);
        Text(v);
    }

    // A list element: the separator before it.
    void Item() {
        // Open and Text add no comma themselves, so a list element has to be announced here first:
        // Item, Text, Item, Text gives "a","b".
        if (_comma) _out += ',';
        _comma = false;
    }

    // A part written before by another writer at this place in a text; a value ends it.
    void Part(const std::string& written) {
        _out += written;
        _comma = true;
    }

    void Text(const std::string& v) {
        // Bytes 0x20 to 0x7E other than quote and backslash stand for themselves in JSON. An empty
        // string counts as plain; a single other byte, such as a tab, sends the whole string to
        // the library.
        const bool plain = std::all_of(v.begin(), v.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
        });
        if (plain) {
            _out += '"';
            _out += v;
            _out += '"';
        } else {
            // -1 means no line breaks or indentation, and false keeps valid non-ASCII characters
            // as UTF-8 instead of escaping them. The default error handler would throw on
            // malformed UTF-8.
            _out += InJson(v).dump(-1, ' ', false, InJson::error_handler_t::replace);
        }
        _comma = true;
    }

private:
    // Writes the separator, if one is due, and "key": into buf; returns the end.
    template <size_t N>
    char* PutKey(char* p, const char (&key)[N]) {
        // The flag is only read here; each caller sets it afterwards to match what it put behind
        // the colon.
        if (_comma) *p++ = ',';
        *p++ = '"';
        // N - 1 leaves out the NUL. Keys are copied unescaped, so they must be free of quotes,
        // backslashes and control characters.
        p = std::copy_n(key, N - 1, p);
        *p++ = '"';
        *p++ = ':';
        return p;
    }

    std::string& _out;
    // A value was written last in the open object or list, so the next one needs a comma before it.
    bool _comma;
};

// Like the other Write overloads, emits one complete value and relies on the caller to have
// written the key or separator before it.
void Write(Writer& w, const SettingsDto& s) {
    w.Open();
    w.Int("bots", s.Bots);
    w.Int("clock", s.Clock);
    w.Close();
}

void Write(Writer& w, const LobbyPlayerDto& p) {
    w.Open();
    w.Str("name", p.Name);
    w.Int("kit", p.Kit);
    w.Bool("host", p.Host);
    w.Bool("connected", p.Connected);
    w.Close();
}

// The element type picks the Write overload. Those declared further down are still found at
// instantiation, because the Writer argument brings its own namespace into the lookup.
template <class T, size_t N>
void WriteList(Writer& w, const char (&key)[N], const std::vector<T>& items) {
    w.OpenList(key);
    for (const auto& item : items) {
        w.Item();
        Write(w, item);
    }
    w.CloseList();
}

void Write(Writer& w, const LobbyDto& l) {
    w.Open();
    w.Str("code", l.Code);
    w.Int("you", l.You);
    WriteList(w, "players", l.Players);
    w.Key("settings");
    Write(w, l.Settings);
    w.Bool("playing", l.Playing);
    // Written only when there is one, so a lobby without a token reads exactly as it always has.
    if (!l.Token.empty()) w.Str("token", l.Token);
    if (!l.Replay.empty()) w.Str("replay", l.Replay);
    w.Close();
}

void Write(Writer& w, const StartDto& s) {
    w.Open();
    w.Int("width", s.Width);
    w.Int("height", s.Height);
    // One digit per cell, row by row, as BuildStart fills it: cell x, y stands at index x + width
    // * y, so on a map 20 wide cell 3, 2 is at index 43.
    w.Str("terrain", s.Terrain);
    w.Int("heroId", s.HeroId);
    w.Close();
}

// For units other than the receiver's own hero, FillDto puts the current maximum into baseHp and
// -1 into wx and wy; the keys are written either way.
void Write(Writer& w, const UnitDto& u) {
    w.Open();
    w.Int("id", u.Id);
    w.Str("name", u.Name);
    w.Int("kind", u.Kind);
    w.Int("team", u.Team);
    w.Int("x", u.X);
    w.Int("y", u.Y);
    w.Int("hp", u.Hp);
    w.Bool("alive", u.Alive);
    w.Int("baseHp", u.BaseHp);
    w.Int("stance", u.Stance);
    w.Int("wx", u.Wx);
    w.Int("wy", u.Wy);
    w.Int("kills", u.Kills);
    w.Int("placement", u.Placement);
    w.Int("bladeTier", u.BladeTier);
    w.Int("bowTier", u.BowTier);
    w.Close();
}

// Line -1 marks an empty board slot. It is still written, since ApplyState matches board entries
// to slots by position alone.
void Write(Writer& w, const TileDto& t) {
    w.Open();
    w.Int("line", t.Line);
    w.Int("tier", t.Tier);
    w.Close();
}

void Write(Writer& w, const CellDto& c) {
    w.Open();
    w.Int("x", c.X);
    w.Int("y", c.Y);
    w.Close();
}

void Write(Writer& w, const PileDto& p) {
    w.Open();
    w.Int("x", p.X);
    w.Int("y", p.Y);
    WriteList(w, "tiles", p.Tiles);
    w.Close();
}

void Write(Writer& w, const HitDto& h) {
    w.Open();
    w.Int("fromX", h.FromX);
    w.Int("fromY", h.FromY);
    w.Int("toX", h.ToX);
    w.Int("toY", h.ToY);
    w.Int("amount", h.Amount);
    w.Bool("ranged", h.Ranged);
    w.Bool("storm", h.Storm);
    w.Close();
}

// Lets WriteList serve the log, whose elements are bare strings instead of objects.
void Write(Writer& w, const std::string& line) { w.Text(line); }

// A state is written in five parts, in this order. The second and fourth are the player's own (see
// SpectatorStateText); the others are alike for every spectator of a tick.
void WriteStateHead(Writer& w, const StateDto& s) {
    w.Open();
    w.Int("tick", s.Tick);
    w.Int("planMs", s.PlanMs);
    w.Int("zoneCx", s.ZoneCx);
    w.Int("zoneCy", s.ZoneCy);
    w.Int("zoneR10", s.ZoneR10);
    w.Int("zoneStage", s.ZoneStage);
    w.Int("heroesAlive", s.HeroesAlive);
    w.Bool("over", s.Over);
    w.Str("winner", s.Winner);
}

void WriteStateHero(Writer& w, const StateDto& s) {
    w.Key("me");
    Write(w, s.Me);
    WriteList(w, "board", s.Board);
}

void WriteStateMap(Writer& w, const StateDto& s) {
    WriteList(w, "units", s.Units);
    WriteList(w, "chests", s.Chests);
    WriteList(w, "ground", s.Ground);
}

void WriteStateNews(Writer& w, const StateDto& s) {
    WriteList(w, "log", s.Log);
    WriteList(w, "hits", s.Hits);
}

void WriteStateEnd(Writer& w, const StateDto& s) {
    if (!s.Replay.empty()) w.Str("replay", s.Replay);
    w.Close();
}

void Write(Writer& w, const StateDto& s) {
    WriteStateHead(w, s);
    WriteStateHero(w, s);
    WriteStateMap(w, s);
    WriteStateNews(w, s);
    WriteStateEnd(w, s);
}

// FromCommand uses -1 in wx, wy and stance for no value. setWaypoint true with wx -1 thus reaches
// ToCommand as a waypoint order without a cell, which differs from no order.
void Write(Writer& w, const CmdDto& c) {
    w.Open();
    w.Int("tick", c.Tick);
    w.Int("kind", c.Kind);
    w.Int("line", c.Line);
    w.Int("tier", c.Tier);
    w.Int("aArea", c.AArea);
    w.Int("aIndex", c.AIndex);
    w.Int("bArea", c.BArea);
    w.Int("bIndex", c.BIndex);
    w.Bool("setWaypoint", c.SetWaypoint);
    w.Int("wx", c.Wx);
    w.Int("wy", c.Wy);
    w.Int("stance", c.Stance);
    w.Bool("ready", c.Ready);
    w.Close();
}

bool Is(const std::string& t, const char* type) { return t == type; }

// ---------------------------------------------------------------- reading

// Reads known keys of one object into a record. The first value of the wrong JSON type marks the
// whole message unreadable; later reads then do nothing.
class Reader {
public:
    // Ask after the outermost Read has returned. When false, the record may be half filled and has
    // to be thrown away, as Parse does.
    bool Ok() const { return _ok; }

    // A missing key leaves out untouched, so the record's default stands. A null, a number written
    // as 1.0 or a value outside int32 fails the message.
    void Int(const InJson& obj, const char* key, int32_t& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_number_integer()) return Fail();
        // The parser stores non-negative integers as unsigned and negative ones as signed, so each
        // is fetched in its own type and checked before narrowing. 4294967297 is refused here,
        // where a bare cast would give 1.
        if (v->is_number_unsigned()) {
            const auto u = v->get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return Fail();
            out = static_cast<int32_t>(u);
        } else {
            const auto i = v->get<int64_t>();
            if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return Fail();
            out = static_cast<int32_t>(i);
        }
    }

    void Bool(const InJson& obj, const char* key, bool& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_boolean()) return Fail();
        out = v->get<bool>();
    }

    void String(const InJson& obj, const char* key, std::string& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_string()) return Fail();
        out = v->get_ref<const std::string&>();
    }

    // An optional ID: kept when it is one, dropped (left empty) when it is anything else.
    void ReplayId(const InJson& obj, const char* key, std::string& out) {
        const InJson* v = Find(obj, key);
        // Clearing first also covers a missing key, which the other readers leave as it was. Fail
        // is not called, so a bad ID does not cost the rest of the message.
        out.clear();
        if (v && v->is_string() && ValidReplayId(v->get_ref<const std::string&>())) out = v->get<std::string>();
    }

    // Goes back through the Read overload for the type of out. The failure flag is shared, so one
    // bad field deep inside a nested record fails the entire message.
    template <class T>
    void Record(const InJson& obj, const char* key, T& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_object()) return Fail();
        Read(*v, out);
    }

    // A present key replaces the contents, even with an empty array; without the key the list
    // stays as it was.
    template <class T>
    void List(const InJson& obj, const char* key, std::vector<T>& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_array()) return Fail();
        out.clear();
        // The array is already parsed, so this is the number of elements really received, not one
        // the sender claims.
        out.reserve(v->size());
        for (const auto& item : *v) {
            // The previous element failed; going on would only append records left at their
            // defaults.
            if (!_ok) return;
            if (!item.is_object()) return Fail();
            Read(item, out.emplace_back());
        }
    }

    void StringList(const InJson& obj, const char* key, std::vector<std::string>& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_array()) return Fail();
        out.clear();
        out.reserve(v->size());
        for (const auto& item : *v) {
            if (!item.is_string()) return Fail();
            out.push_back(item.get_ref<const std::string&>());
        }
    }

    void Read(const InJson& j, SettingsDto& s) {
        Int(j, "bots", s.Bots);
        Int(j, "clock", s.Clock);
    }

    void Read(const InJson& j, LobbyPlayerDto& p) {
        String(j, "name", p.Name);
        Int(j, "kit", p.Kit);
        Bool(j, "host", p.Host);
        Bool(j, "connected", p.Connected);
    }

    void Read(const InJson& j, LobbyDto& l) {
        String(j, "code", l.Code);
        Int(j, "you", l.You);
        List(j, "players", l.Players);
        Record(j, "settings", l.Settings);
        Bool(j, "playing", l.Playing);
        String(j, "token", l.Token);
        ReplayId(j, "replay", l.Replay);
    }

    void Read(const InJson& j, StartDto& s) {
        Int(j, "width", s.Width);
        Int(j, "height", s.Height);
        String(j, "terrain", s.Terrain);
        Int(j, "heroId", s.HeroId);
    }

    void Read(const InJson& j, UnitDto& u) {
        Int(j, "id", u.Id);
        String(j, "name", u.Name);
        Int(j, "kind", u.Kind);
        Int(j, "team", u.Team);
        Int(j, "x", u.X);
        Int(j, "y", u.Y);
        Int(j, "hp", u.Hp);
        Bool(j, "alive", u.Alive);
        Int(j, "baseHp", u.BaseHp);
        Int(j, "stance", u.Stance);
        Int(j, "wx", u.Wx);
        Int(j, "wy", u.Wy);
        Int(j, "kills", u.Kills);
        Int(j, "placement", u.Placement);
        Int(j, "bladeTier", u.BladeTier);
        Int(j, "bowTier", u.BowTier);
    }

    void Read(const InJson& j, TileDto& t) {
        Int(j, "line", t.Line);
        Int(j, "tier", t.Tier);
    }

    void Read(const InJson& j, CellDto& c) {
        Int(j, "x", c.X);
        Int(j, "y", c.Y);
    }

    void Read(const InJson& j, PileDto& p) {
        Int(j, "x", p.X);
        Int(j, "y", p.Y);
        List(j, "tiles", p.Tiles);
    }

    void Read(const InJson& j, HitDto& h) {
        Int(j, "fromX", h.FromX);
        Int(j, "fromY", h.FromY);
        Int(j, "toX", h.ToX);
        Int(j, "toY", h.ToY);
        Int(j, "amount", h.Amount);
        Bool(j, "ranged", h.Ranged);
        Bool(j, "storm", h.Storm);
    }

    // Only JSON types and the int32 range are checked here. Board length, tile values and
    // positions are left to ApplyState.
    void Read(const InJson& j, StateDto& s) {
        Int(j, "tick", s.Tick);
        Int(j, "planMs", s.PlanMs);
        Int(j, "zoneCx", s.ZoneCx);
        Int(j, "zoneCy", s.ZoneCy);
        Int(j, "zoneR10", s.ZoneR10);
        Int(j, "zoneStage", s.ZoneStage);
        Int(j, "heroesAlive", s.HeroesAlive);
        Bool(j, "over", s.Over);
        String(j, "winner", s.Winner);
        Record(j, "me", s.Me);
        List(j, "board", s.Board);
        List(j, "units", s.Units);
        List(j, "chests", s.Chests);
        List(j, "ground", s.Ground);
        StringList(j, "log", s.Log);
        List(j, "hits", s.Hits);
        ReplayId(j, "replay", s.Replay);
    }

    // Codes stay plain integers here; ToCommand tests them before they become enumerators.
    void Read(const InJson& j, CmdDto& c) {
        Int(j, "tick", c.Tick);
        Int(j, "kind", c.Kind);
        Int(j, "line", c.Line);
        Int(j, "tier", c.Tier);
        Int(j, "aArea", c.AArea);
        Int(j, "aIndex", c.AIndex);
        Int(j, "bArea", c.BArea);
        Int(j, "bIndex", c.BIndex);
        Bool(j, "setWaypoint", c.SetWaypoint);
        Int(j, "wx", c.Wx);
        Int(j, "wy", c.Wy);
        Int(j, "stance", c.Stance);
        Bool(j, "ready", c.Ready);
    }

    // Reads every section whatever t says, and an unknown t is no error here. Absent sections keep
    // their defaults and unknown keys are ignored.
    void Read(const InJson& j, NetMsg& m) {
        String(j, "t", m.T);
        String(j, "code", m.Code);
        String(j, "name", m.Name);
        Int(j, "kit", m.Kit);
        String(j, "error", m.Error);
        Record(j, "settings", m.Settings);
        Record(j, "lobby", m.Lobby);
        Record(j, "start", m.Start);
        Record(j, "state", m.State);
        Record(j, "cmd", m.Cmd);
        String(j, "token", m.Token);
    }

private:
    // Null for a missing key and also after a failure, which is what turns later reads into
    // no-ops. A key holding JSON null is found, so it counts as a value of the wrong type.
    const InJson* Find(const InJson& obj, const char* key) const {
        if (!_ok) return nullptr;
        const auto it = obj.find(key);
        return it == obj.end() ? nullptr : &*it;
    }
    void Fail() { _ok = false; }

    bool _ok = true;
};

// The JSON parser keeps its own stack, but a document nested thousands deep still costs memory and
// time for nothing; no real message comes close to MaxNesting.
bool NestingWithin(std::string_view text, int32_t limit) {
    int32_t depth = 0;
    // Brackets inside strings must not count, and escaped keeps a backslashed quote from ending
    // the string too early.
    bool inString = false;
    bool escaped = false;
    for (const char ch : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (ch == '\\') escaped = true;
            else if (ch == '"') inString = false;
            continue;
        }
        if (ch == '"') inString = true;
        else if (ch == '[' || ch == '{') {
            // Exactly limit levels pass: with a limit of 2, [[1]] is accepted and the third
            // bracket of [[[ is refused.
            if (++depth > limit) return false;
        } else if (ch == ']' || ch == '}') --depth;
    }
    // Only depth is judged; unbalanced or mismatched brackets are left for the parser to refuse.
    return true;
}


// A command as every client writes it (SerializeTo's text: these keys in this order, no spaces),
// read without a document tree: a player sends one for every tick. Anything else, however small the
// difference, goes to the JSON reader; for a text this accepts, that reader gives the same message.
class CanonicalCmd {
public:
    explicit CanonicalCmd(std::string_view text) : _p(text.data()), _end(text.data() + text.size()) {}

    bool Read(CmdDto& c) {
        return Lit(R"({"t":"cmd","cmd":{"tick":)") && Int(c.Tick) && Lit(R"(,"kind":)") && Int(c.Kind) &&
               Lit(R"(,"line":)") && Int(c.Line) && Lit(R"(,"tier":)") && Int(c.Tier) && Lit(R"(,"aArea":)") &&
               Int(c.AArea) && Lit(R"(,"aIndex":)") && Int(c.AIndex) && Lit(R"(,"bArea":)") && Int(c.BArea) &&
               Lit(R"(,"bIndex":)") && Int(c.BIndex) && Lit(R"(,"setWaypoint":)") && Bool(c.SetWaypoint) &&
               Lit(R"(,"wx":)") && Int(c.Wx) && Lit(R"(,"wy":)") && Int(c.Wy) && Lit(R"(,"stance":)") &&
               Int(c.Stance) && Lit(R"(,"ready":)") && Bool(c.Ready) && Lit("}}") && _p == _end;
    }

private:
    bool Lit(std::string_view lit) {
        if (static_cast<size_t>(_end - _p) < lit.size() || std::string_view(_p, lit.size()) != lit) return false;
        _p += lit.size();
        return true;
    }
    // An integer as JSON writes one (no leading zeros, no "-0") within int32_t.
    bool Int(int32_t& out) {
        const char* start = _p;
        const bool negative = _p < _end && *_p == '-';
        if (negative) ++_p;
        if (_p == _end || *_p < '0' || *_p > '9') return false;
        if (*_p == '0' && (negative || (_p + 1 < _end && _p[1] >= '0' && _p[1] <= '9'))) return false;
        const auto [ptr, ec] = std::from_chars(start, _end, out);
        if (ec != std::errc()) return false;
        _p = ptr;
        return true;
    }
    bool Bool(bool& out) {
        if (Lit("true")) out = true;
        else if (Lit("false")) out = false;
        else return false;
        return true;
    }

    const char* _p;
    const char* const _end;
};
} // namespace

std::string Serialize(const NetMsg& msg) {
    std::string text;
    // Only a starting capacity; a longer text still grows the string.
    text.reserve(msg.T == MsgType::State ? 8192 : 256);
    SerializeTo(msg, text);
    return text;
}

// The text is cleared before msg is read, so it must not be one of msg's own strings. Passing the
// same string again reuses its memory.
void SerializeTo(const NetMsg& msg, std::string& text) {
    text.clear();
    Writer w(text);
    w.Open();
    w.Str("t", msg.T);
    const std::string& t = msg.T;
    // A known type carries only its own sections, an unknown one all of them: Kit sends t and kit,
    // Leave only t. A new type added to this list also needs adding to the condition of each
    // section it carries, or that section is silently left out.
    const bool known = Is(t, MsgType::Create) || Is(t, MsgType::Join) || Is(t, MsgType::Settings) ||
                       Is(t, MsgType::Kit) || Is(t, MsgType::Start) || Is(t, MsgType::Cmd) || Is(t, MsgType::Leave) ||
                       Is(t, MsgType::Lobby) || Is(t, MsgType::State) || Is(t, MsgType::Error);
    if (!known || Is(t, MsgType::Join)) w.Str("code", msg.Code);
    if (!known || Is(t, MsgType::Create) || Is(t, MsgType::Join)) w.Str("name", msg.Name);
    if (!known || Is(t, MsgType::Create) || Is(t, MsgType::Join) || Is(t, MsgType::Kit)) w.Int("kit", msg.Kit);
    if (!known || Is(t, MsgType::Error)) w.Str("error", msg.Error);
    if (!known || Is(t, MsgType::Settings)) {
        w.Key("settings");
        Write(w, msg.Settings);
    }
    if (!known || Is(t, MsgType::Lobby)) {
        w.Key("lobby");
        Write(w, msg.Lobby);
    }
    if (!known || Is(t, MsgType::Start)) {
        w.Key("start");
        Write(w, msg.Start);
    }
    if (!known || Is(t, MsgType::State)) {
        w.Key("state");
        Write(w, msg.State);
    }
    if (!known || Is(t, MsgType::Cmd)) {
        w.Key("cmd");
        Write(w, msg.Cmd);
    }
    if ((!known || Is(t, MsgType::Join)) && !msg.Token.empty()) w.Str("token", msg.Token);
    w.Close();
}

void SpectatorStateText::SetShared(const StateDto& state) {
    // As SerializeTo writes a state message: the envelope holds "t" and "state" alone. Every part
    // after the head follows a value.
    _head.clear();
    Writer head(_head);
    head.Open();
    head.Str("t", std::string(MsgType::State));
    head.Key("state");
    WriteStateHead(head, state);
    _map.clear();
    Writer map(_map, true);
    WriteStateMap(map, state);
    _end.clear();
    Writer end(_end, true);
    WriteStateEnd(end, state);
    end.Close();
}

void SpectatorStateText::Compose(const StateDto& own, std::string& text) const {
    text.clear();
    text.reserve(_head.size() + _map.size() + _end.size() + 2048);
    Writer w(text, false);
    w.Part(_head);
    WriteStateHero(w, own);
    w.Part(_map);
    WriteStateNews(w, own);
    text += _end;
}

bool ValidReplayId(std::string_view id) {
    // Both limits are inclusive and count bytes; after that only ASCII hex digits pass, in either
    // case.
    if (id.size() < MinReplayIdChars || id.size() > MaxReplayIdChars) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

std::optional<NetMsg> Parse(std::string_view text) {
    if (text.size() > MaxMessageBytes || !NestingWithin(text, MaxNesting)) return std::nullopt;
    // The JSON reader stops at a NUL byte as if the text ended there, so "{...}\0anything" would pass
    // as the object alone. A NUL can never be part of a JSON text (inside a string it must be escaped).
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    if (NetMsg cmd; CanonicalCmd(text).Read(cmd.Cmd)) {
        cmd.T = MsgType::Cmd;
        return cmd;
    }
    try {
        const InJson j = InJson::parse(text.begin(), text.end(), nullptr, false);
        if (j.is_discarded() || !j.is_object()) return std::nullopt;
        NetMsg msg;
        Reader reader;
        reader.Read(j, msg);
        if (!reader.Ok()) return std::nullopt;
        return msg;
    } catch (...) {
        // Only memory exhaustion gets here; an unreadable message is dropped like any other.
        return std::nullopt;
    }
}

} // namespace Tinderbrisk::Sim::Net
