#include "sim/Runtime/Net/Protocol.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tinderbrisk::Sim::Net {

namespace {

using InJson = nlohmann::json;

// The server writes a state for every player after every tick, so records are written straight
// into the text instead of through a document tree: keys in the order of the records' tables, no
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
template <size_t N>
struct MaxChars<std::array<char, N>> {
    static constexpr size_t Value = N;
};
template <>
struct MaxChars<int32_t> {
    static constexpr size_t Value = 11; // "-2147483648"
};
template <>
struct MaxChars<bool> {
    static constexpr size_t Value = 5; // "false"
};
template <class T>
inline constexpr bool IsScalar = std::is_same_v<T, int32_t> || std::is_same_v<T, bool>;

// A type's name quoted, as it goes out after "t".
template <size_t N>
constexpr std::array<char, N + 2> Quoted(const char* s) {
    std::array<char, N + 2> a{};
    a[0] = '"';
    for (size_t i = 0; i < N; ++i) a[i + 1] = s[i];
    a[N + 1] = '"';
    return a;
}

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
    template <class L>
    void Lit(const L& lit) {
        Fields(lit);
    }

    // The fields of R from its table's Begin up to End, each with the key before it (and the brace
    // that opens the record before its first); up to the table's end the closing brace too.
    template <class R, size_t Begin, size_t End>
    void Record(const R& r) {
        Tokens<R, 2 * Begin, 2 * End + (End == Wire::CountOf<R> ? 1 : 0)>(r);
    }
    // The envelope: "t", then the fields its type carries (every field for a type not known).
    void Envelope(const NetMsg& msg);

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
    // A record as a row of tokens: field i is token 2i, its key, and 2i + 1, its value; the record's
    // closing brace is token 2n. Runs of tokens of bounded length (keys that always go out, integers,
    // booleans, the brace) are written after one check for room; the others (strings, records, lists,
    // keys that go out only with a value) each check for their own.
    template <class R, size_t T>
    static constexpr bool Bounded() {
        if constexpr (T == 2 * Wire::CountOf<R>) return true;
        else if constexpr (T % 2 == 0) return Wire::FieldAt<R, T / 2>::Kind == Wire::Presence::Always;
        else return IsScalar<Wire::TypeOf<Wire::FieldAt<R, T / 2>>>;
    }
    template <class R, size_t T>
    static constexpr size_t TokenChars() {
        if constexpr (T == 2 * Wire::CountOf<R>) return 1;
        else if constexpr (T % 2 == 0) return Wire::KeyOf<R, T / 2>::Size;
        else return MaxChars<Wire::TypeOf<Wire::FieldAt<R, T / 2>>>::Value;
    }
    // The end of the run of bounded tokens from T, and the most characters it takes.
    template <class R, size_t T, size_t Last>
    static constexpr size_t RunEnd() {
        if constexpr (T < Last) {
            if constexpr (Bounded<R, T>()) return RunEnd<R, T + 1, Last>();
            else return T;
        } else {
            return T;
        }
    }
    template <class R, size_t T, size_t End>
    static constexpr size_t RunChars() {
        if constexpr (T < End) return TokenChars<R, T>() + RunChars<R, T + 1, End>();
        else return 0;
    }
    template <class R, size_t T>
    static char* PutToken(char* p, const R& r) {
        if constexpr (T == 2 * Wire::CountOf<R>) {
            *p = '}';
            return p + 1;
        } else if constexpr (T % 2 == 0) {
            return Put(p, Wire::KeyOf<R, T / 2>::Text);
        } else {
            return Put(p, r.*Wire::FieldAt<R, T / 2>::Ptr);
        }
    }

    // Through a local cursor, which stays in a register.
    template <class R, size_t T, size_t... K>
    __attribute__((always_inline)) static char* PutTokens(char* p, const R& r, std::index_sequence<K...>) {
        ((p = PutToken<R, T + K>(p, r)), ...);
        return p;
    }

    // Tokens T up to Last of r.
    template <class R, size_t T, size_t Last>
    __attribute__((always_inline)) void Tokens(const R& r) {
        if constexpr (T < Last) {
            if constexpr (Bounded<R, T>()) {
                constexpr size_t U = RunEnd<R, T, Last>();
                Room(RunChars<R, T, U>());
                _p = PutTokens<R, T>(_p, r, std::make_index_sequence<U - T>{});
                Tokens<R, U, Last>(r);
            } else if constexpr (T % 2 == 0) {
                // A key that goes out only with a value, and that value.
                const auto& v = r.*Wire::FieldAt<R, T / 2>::Ptr;
                if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string>) {
                    if (!v.empty()) {
                        Lit(Wire::KeyOf<R, T / 2>::Text);
                        Text(v);
                    }
                } else if (v != std::decay_t<decltype(v)>{}) {
                    Fields(Wire::KeyOf<R, T / 2>::Text, v);
                }
                Tokens<R, T + 2, Last>(r);
            } else {
                Value(r.*Wire::FieldAt<R, T / 2>::Ptr);
                Tokens<R, T + 1, Last>(r);
            }
        }
    }
    // The envelope's fields after "t" that a type carries (each field I + 1).
    template <size_t... I>
    void EnvelopeFields(const NetMsg& msg, uint32_t type, std::index_sequence<I...>) {
        (EnvelopeField<I + 1>(msg, type), ...);
    }
    template <size_t I>
    void EnvelopeField(const NetMsg& msg, uint32_t type) {
        if (type == 0 || (Wire::FieldAt<NetMsg, I>::Types & type)) Tokens<NetMsg, 2 * I, 2 * I + 2>(msg);
    }

    void Value(const std::string& v) { Text(v); }
    template <class R>
    void Value(const R& r) {
        Record<R, 0, Wire::CountOf<R>>(r);
    }
    // The items of a list after its opening bracket (written with its key), and the closing bracket.
    template <class T>
    void Value(const std::vector<T>& items) {
        bool first = true;
        for (const auto& item : items) {
            if (!first) Lit(",");
            first = false;
            Value(item);
        }
        Lit("]");
    }

    template <size_t N>
    static char* Put(char* p, const char (&lit)[N]) {
        std::memcpy(p, lit, N - 1);
        return p + N - 1;
    }
    template <size_t N>
    static char* Put(char* p, const std::array<char, N>& lit) {
        std::memcpy(p, lit.data(), N);
        return p + N;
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

// The bit of a known type among the envelope's field masks; 0 for any other "t".
uint32_t TypeBit(std::string_view t) {
    static constexpr auto Names = [] {
        std::array<std::string_view, KnownTypes.size()> names{};
        for (size_t i = 0; i < names.size(); ++i) names[i] = KnownTypes[i];
        return names;
    }();
    for (size_t i = 0; i < Names.size(); ++i)
        if (t == Names[i]) return 1u << i;
    return 0;
}

void Writer::Envelope(const NetMsg& msg) {
    static_assert(Wire::FieldAt<NetMsg, 0>::Name.View() == "t");
    Lit(Wire::KeyOf<NetMsg, 0>::Text);
    Text(msg.T);
    const uint32_t type = TypeBit(msg.T);
    EnvelopeFields(msg, type, std::make_index_sequence<Wire::CountOf<NetMsg> - 1>{});
    Lit("}");
}

// A state is written in five parts, cut at these fields. The second and fourth are the player's own
// (see SpectatorStateText); the others are alike for every spectator of a tick.
constexpr size_t MeAt = Wire::IndexOf<StateDto>("me");
constexpr size_t UnitsAt = Wire::IndexOf<StateDto>("units");
constexpr size_t LogAt = Wire::IndexOf<StateDto>("log");
constexpr size_t ReplayAt = Wire::IndexOf<StateDto>("replay");
static_assert(MeAt < UnitsAt && UnitsAt < LogAt && LogAt < ReplayAt && ReplayAt < Wire::CountOf<StateDto>);

// The envelope of a state message up to the state's first key, as Envelope writes it: "t" and then
// "state", the only field a state message carries.
constexpr size_t StateAt = Wire::IndexOf<NetMsg>("state");
static_assert(Wire::CountCarried<NetMsg>(TypeBits(MsgType::State)) == 2);
constexpr auto StateType = Quoted<std::char_traits<char>::length(MsgType::State)>(MsgType::State);

} // namespace

std::string Serialize(const NetMsg& msg) {
    std::string text;
    text.reserve(msg.T == MsgType::State ? 8192 : 256);
    SerializeTo(msg, text);
    return text;
}

void SerializeTo(const NetMsg& msg, std::string& text) {
    Writer w(text);
    w.Envelope(msg);
}

void SpectatorStateText::SetShared(const StateDto& state) {
    {
        Writer head(_head);
        head.Fields(Wire::KeyOf<NetMsg, 0>::Text, StateType, Wire::KeyOf<NetMsg, StateAt>::Text);
        head.Record<StateDto, 0, MeAt>(state);
    }
    {
        Writer map(_map);
        map.Record<StateDto, UnitsAt, LogAt>(state);
    }
    Writer end(_end);
    end.Record<StateDto, ReplayAt, Wire::CountOf<StateDto>>(state);
    end.Lit("}");
}

void SpectatorStateText::Compose(const StateDto& own, std::string& text) const {
    Writer w(text);
    w.Raw(_head);
    w.Record<StateDto, MeAt, UnitsAt>(own);
    w.Raw(_map);
    w.Record<StateDto, LogAt, ReplayAt>(own);
    w.Raw(_end);
}

} // namespace Tinderbrisk::Sim::Net
