#include "sim/Runtime/Net/Protocol.h"

#include <charconv>
#include <limits>
#include <nlohmann/json.hpp>

namespace Tinderbrisk::Sim::Net {

namespace {

using InJson = nlohmann::json;

// ---------------------------------------------------------------- reading

// Reads known keys of one object into a record. The first value of the wrong JSON type marks the
// whole message unreadable; later reads then do nothing.
class Reader {
public:
    bool Ok() const { return _ok; }

    void Int(const InJson& obj, const char* key, int32_t& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_number_integer()) return Fail();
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
        out.clear();
        if (v && v->is_string() && ValidReplayId(v->get_ref<const std::string&>())) out = v->get<std::string>();
    }

    template <class T>
    void Record(const InJson& obj, const char* key, T& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_object()) return Fail();
        Read(*v, out);
    }

    template <class T>
    void List(const InJson& obj, const char* key, std::vector<T>& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_array()) return Fail();
        out.clear();
        out.reserve(v->size());
        for (const auto& item : *v) {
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
            if (++depth > limit) return false;
        } else if (ch == ']' || ch == '}') --depth;
    }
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

bool ValidReplayId(std::string_view id) {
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
