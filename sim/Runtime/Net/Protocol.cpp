#include "Protocol.h"

#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace Tinderbrisk::Sim::Net {

namespace {

// Written objects keep the keys in the order the records list them.
using OutJson = nlohmann::ordered_json;
using InJson = nlohmann::json;

// ---------------------------------------------------------------- writing

OutJson Write(const SettingsDto& s) {
    OutJson j = OutJson::object();
    j["bots"] = s.Bots;
    j["clock"] = s.Clock;
    return j;
}

OutJson Write(const LobbyPlayerDto& p) {
    OutJson j = OutJson::object();
    j["name"] = p.Name;
    j["kit"] = p.Kit;
    j["host"] = p.Host;
    j["connected"] = p.Connected;
    return j;
}

OutJson Write(const LobbyDto& l) {
    OutJson j = OutJson::object();
    j["code"] = l.Code;
    j["you"] = l.You;
    OutJson players = OutJson::array();
    for (const auto& p : l.Players) players.push_back(Write(p));
    j["players"] = std::move(players);
    j["settings"] = Write(l.Settings);
    j["playing"] = l.Playing;
    return j;
}

OutJson Write(const StartDto& s) {
    OutJson j = OutJson::object();
    j["width"] = s.Width;
    j["height"] = s.Height;
    j["terrain"] = s.Terrain;
    j["heroId"] = s.HeroId;
    return j;
}

OutJson Write(const UnitDto& u) {
    OutJson j = OutJson::object();
    j["id"] = u.Id;
    j["name"] = u.Name;
    j["kind"] = u.Kind;
    j["team"] = u.Team;
    j["x"] = u.X;
    j["y"] = u.Y;
    j["hp"] = u.Hp;
    j["alive"] = u.Alive;
    j["baseHp"] = u.BaseHp;
    j["stance"] = u.Stance;
    j["wx"] = u.Wx;
    j["wy"] = u.Wy;
    j["kills"] = u.Kills;
    j["placement"] = u.Placement;
    j["bladeTier"] = u.BladeTier;
    j["bowTier"] = u.BowTier;
    return j;
}

OutJson Write(const TileDto& t) {
    OutJson j = OutJson::object();
    j["line"] = t.Line;
    j["tier"] = t.Tier;
    return j;
}

OutJson Write(const CellDto& c) {
    OutJson j = OutJson::object();
    j["x"] = c.X;
    j["y"] = c.Y;
    return j;
}

OutJson Write(const PileDto& p) {
    OutJson j = OutJson::object();
    j["x"] = p.X;
    j["y"] = p.Y;
    OutJson tiles = OutJson::array();
    for (const auto& t : p.Tiles) tiles.push_back(Write(t));
    j["tiles"] = std::move(tiles);
    return j;
}

OutJson Write(const HitDto& h) {
    OutJson j = OutJson::object();
    j["fromX"] = h.FromX;
    j["fromY"] = h.FromY;
    j["toX"] = h.ToX;
    j["toY"] = h.ToY;
    j["amount"] = h.Amount;
    j["ranged"] = h.Ranged;
    j["storm"] = h.Storm;
    return j;
}

template <class T>
OutJson WriteList(const std::vector<T>& items) {
    OutJson a = OutJson::array();
    for (const auto& item : items) a.push_back(Write(item));
    return a;
}

OutJson Write(const StateDto& s) {
    OutJson j = OutJson::object();
    j["tick"] = s.Tick;
    j["planMs"] = s.PlanMs;
    j["zoneCx"] = s.ZoneCx;
    j["zoneCy"] = s.ZoneCy;
    j["zoneR10"] = s.ZoneR10;
    j["zoneStage"] = s.ZoneStage;
    j["heroesAlive"] = s.HeroesAlive;
    j["over"] = s.Over;
    j["winner"] = s.Winner;
    j["me"] = Write(s.Me);
    j["board"] = WriteList(s.Board);
    j["units"] = WriteList(s.Units);
    j["chests"] = WriteList(s.Chests);
    j["ground"] = WriteList(s.Ground);
    OutJson log = OutJson::array();
    for (const auto& line : s.Log) log.push_back(line);
    j["log"] = std::move(log);
    j["hits"] = WriteList(s.Hits);
    return j;
}

OutJson Write(const CmdDto& c) {
    OutJson j = OutJson::object();
    j["tick"] = c.Tick;
    j["kind"] = c.Kind;
    j["line"] = c.Line;
    j["tier"] = c.Tier;
    j["aArea"] = c.AArea;
    j["aIndex"] = c.AIndex;
    j["bArea"] = c.BArea;
    j["bIndex"] = c.BIndex;
    j["setWaypoint"] = c.SetWaypoint;
    j["wx"] = c.Wx;
    j["wy"] = c.Wy;
    j["stance"] = c.Stance;
    j["ready"] = c.Ready;
    return j;
}

bool Is(const std::string& t, const char* type) { return t == type; }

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

} // namespace

std::string Serialize(const NetMsg& msg) {
    OutJson j = OutJson::object();
    j["t"] = msg.T;
    const std::string& t = msg.T;
    const bool known = Is(t, MsgType::Create) || Is(t, MsgType::Join) || Is(t, MsgType::Settings) ||
                       Is(t, MsgType::Kit) || Is(t, MsgType::Start) || Is(t, MsgType::Cmd) ||
                       Is(t, MsgType::Leave) || Is(t, MsgType::Lobby) || Is(t, MsgType::State) ||
                       Is(t, MsgType::Error);
    if (!known || Is(t, MsgType::Join)) j["code"] = msg.Code;
    if (!known || Is(t, MsgType::Create) || Is(t, MsgType::Join)) j["name"] = msg.Name;
    if (!known || Is(t, MsgType::Create) || Is(t, MsgType::Join) || Is(t, MsgType::Kit)) j["kit"] = msg.Kit;
    if (!known || Is(t, MsgType::Error)) j["error"] = msg.Error;
    if (!known || Is(t, MsgType::Settings)) j["settings"] = Write(msg.Settings);
    if (!known || Is(t, MsgType::Lobby)) j["lobby"] = Write(msg.Lobby);
    if (!known || Is(t, MsgType::Start)) j["start"] = Write(msg.Start);
    if (!known || Is(t, MsgType::State)) j["state"] = Write(msg.State);
    if (!known || Is(t, MsgType::Cmd)) j["cmd"] = Write(msg.Cmd);
    return j.dump(-1, ' ', false, OutJson::error_handler_t::replace);
}

std::optional<NetMsg> Parse(std::string_view text) {
    if (text.size() > MaxMessageBytes || !NestingWithin(text, MaxNesting)) return std::nullopt;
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
