#include "sim/Runtime/Net/Protocol.h"

#include "sim/Runtime/BotLevel.h"

#include <array>
#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tinderbrisk::Sim::Net {

namespace {

using InJson = nlohmann::json;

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

    // A bot level's name, or the message is unreadable: a level no build knows must not start a match
    // of some other bots.
    void Level(const InJson& obj, const char* key, std::string& out) {
        const InJson* v = Find(obj, key);
        if (!v) return;
        if (!v->is_string() || !ParseBotLevel(v->get_ref<const std::string&>())) return Fail();
        out = v->get_ref<const std::string&>();
    }
    // An optional request: kept when it is a string, dropped (left empty) when it is anything else.
    void Request(const InJson& obj, const char* key, std::string& out) {
        const InJson* v = Find(obj, key);
        out.clear();
        if (v && v->is_string()) out = v->get<std::string>();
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

    // Every key of R's table, each by the kind of its member.
    template <class R>
    void Read(const InJson& j, R& r) {
        Fields(j, r, std::make_index_sequence<Wire::CountOf<R>>{});
    }
    template <class R, size_t... I>
    void Fields(const InJson& j, R& r, std::index_sequence<I...>) {
        (Field<Wire::FieldAt<R, I>>(j, r.*Wire::FieldAt<R, I>::Ptr), ...);
    }

    template <class F, class T>
    void Field(const InJson& j, T& out) {
        const char* key = F::Name.Text;
        if constexpr (F::Kind == Wire::Presence::ReplayId) ReplayId(j, key, out);
        else if constexpr (F::Kind == Wire::Presence::BotLevel) Level(j, key, out);
        else if constexpr (F::Kind == Wire::Presence::Request) Request(j, key, out);
        else if constexpr (std::is_same_v<T, int32_t>) Int(j, key, out);
        else if constexpr (std::is_same_v<T, bool>) Bool(j, key, out);
        else if constexpr (std::is_same_v<T, std::string>) String(j, key, out);
        else if constexpr (std::is_same_v<T, std::vector<std::string>>) StringList(j, key, out);
        else if constexpr (Wire::IsList<T>) List(j, key, out);
        else Record(j, key, out);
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
        return Lit(Wire::KeyOf<NetMsg, 0>::Text) && Lit(CmdType) && Lit(Wire::KeyOf<NetMsg, CmdAt>::Text) &&
               Fields(c, std::make_index_sequence<Wire::CountOf<CmdDto>>{}) && Lit("}}") && _p == _end;
    }

private:
    // SerializeTo writes a command message as "t" and "cmd" alone, "t" first.
    static constexpr size_t CmdAt = Wire::IndexOf<NetMsg>("cmd");
    static_assert(Wire::FieldAt<NetMsg, 0>::Name.View() == "t");
    static_assert(Wire::CountCarried<NetMsg>(TypeBits(MsgType::Cmd)) == 2);
    static constexpr size_t CmdTypeSize = std::char_traits<char>::length(MsgType::Cmd);
    static constexpr std::array<char, CmdTypeSize + 2> CmdType = [] {
        std::array<char, CmdTypeSize + 2> a{};
        a[0] = '"';
        for (size_t i = 0; i < CmdTypeSize; ++i) a[i + 1] = MsgType::Cmd[i];
        a[CmdTypeSize + 1] = '"';
        return a;
    }();

    template <size_t N>
    bool Lit(const std::array<char, N>& lit) {
        if (static_cast<size_t>(_end - _p) < N || std::memcmp(_p, lit.data(), N) != 0) return false;
        _p += N;
        return true;
    }
    bool Lit(std::string_view lit) {
        if (static_cast<size_t>(_end - _p) < lit.size() || std::string_view(_p, lit.size()) != lit) return false;
        _p += lit.size();
        return true;
    }
    // The command's keys in the order of its table, each with its value.
    template <size_t... I>
    bool Fields(CmdDto& c, std::index_sequence<I...>) {
        return ((Lit(Wire::KeyOf<CmdDto, I>::Text) && Value(c.*Wire::FieldAt<CmdDto, I>::Ptr)) && ...);
    }
    bool Value(int32_t& out) { return Int(out); }
    bool Value(bool& out) { return Bool(out); }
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
