#include "tools/tinderbrisk-loadtest/StateScan.h"

#include <charconv>

#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::LoadTest {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the raw text between a string's quotes (escapes as written) spells `name`. The server never
// escapes a key, but another writer may, and the full parser would read such a key as the plain one.
bool Spells(std::string_view raw, std::string_view name) {
    if (raw.find('\\') == std::string_view::npos) return raw == name;
    size_t n = 0;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\\') {
            const char e = raw[++i]; // the scanner let only complete escapes through
            switch (e) {
                case 'b': c = '\b'; break;
                case 'f': c = '\f'; break;
                case 'n': c = '\n'; break;
                case 'r': c = '\r'; break;
                case 't': c = '\t'; break;
                case 'u': {
                    int v = 0;
                    for (int k = 1; k <= 4; ++k) v = v * 16 + HexValue(raw[i + static_cast<size_t>(k)]);
                    i += 4;
                    // Our names are plain ASCII: anything wider cannot spell one.
                    if (v >= 0x80) return false;
                    c = static_cast<char>(v);
                    break;
                }
                default: c = e; break; // \" \\ \/
            }
        }
        if (n >= name.size() || name[n] != c) return false;
        ++n;
    }
    return n == name.size();
}

// A grammar walk over one JSON text that allocates nothing. Objects whose members matter are walked
// with a callback; every other value is checked and stepped over.
class Scanner {
public:
    explicit Scanner(std::string_view text) : _s(text) {}

    void Space() {
        while (_i < _s.size() && IsSpace(_s[_i])) ++_i;
    }
    bool AtEnd() const { return _i == _s.size(); }
    bool Peek(char c) const { return _i < _s.size() && _s[_i] == c; }

    // At a '"': the raw text between the quotes.
    bool String(std::string_view& raw) {
        if (!Peek('"')) return false;
        const size_t start = ++_i;
        while (_i < _s.size()) {
            const char c = _s[_i];
            if (c == '"') {
                raw = _s.substr(start, _i - start);
                ++_i;
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) return false;
            if (c == '\\') {
                if (++_i >= _s.size()) return false;
                const char e = _s[_i];
                if (e == 'u') {
                    if (_i + 4 >= _s.size()) return false;
                    for (size_t k = 1; k <= 4; ++k)
                        if (HexValue(_s[_i + k]) < 0) return false;
                    _i += 4;
                } else if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                           e != 't') {
                    return false;
                }
            }
            ++_i;
        }
        return false;
    }

    // A number as JSON writes it; `integral` tells whether it has neither fraction nor exponent.
    bool Number(std::string_view& token, bool& integral) {
        const size_t start = _i;
        if (Peek('-')) ++_i;
        if (Peek('0')) ++_i;
        else if (_i < _s.size() && IsDigit(_s[_i]))
            while (_i < _s.size() && IsDigit(_s[_i])) ++_i;
        else return false;
        integral = true;
        if (Peek('.')) {
            integral = false;
            ++_i;
            if (!(_i < _s.size() && IsDigit(_s[_i]))) return false;
            while (_i < _s.size() && IsDigit(_s[_i])) ++_i;
        }
        if (Peek('e') || Peek('E')) {
            integral = false;
            ++_i;
            if (Peek('+') || Peek('-')) ++_i;
            if (!(_i < _s.size() && IsDigit(_s[_i]))) return false;
            while (_i < _s.size() && IsDigit(_s[_i])) ++_i;
        }
        token = _s.substr(start, _i - start);
        return true;
    }

    bool Literal(std::string_view word) {
        if (_s.substr(_i, word.size()) != word) return false;
        _i += word.size();
        return true;
    }

    // Steps over any value; `depth` counts the arrays and objects around it.
    bool Skip(int depth) {
        if (_i >= _s.size()) return false;
        const char c = _s[_i];
        if (c == '"') {
            std::string_view raw;
            return String(raw);
        }
        if (c == '{') return Members(depth + 1, [this](std::string_view, int d) { return Skip(d); });
        if (c == '[') return Elements(depth + 1);
        if (c == 't') return Literal("true");
        if (c == 'f') return Literal("false");
        if (c == 'n') return Literal("null");
        std::string_view token;
        bool integral = false;
        return Number(token, integral);
    }

    // At a '{' that is the depth-th level: calls member(key, depth) with the scanner at each value,
    // which must step over exactly that value.
    template <class Member>
    bool Members(int depth, Member&& member) {
        if (depth > Sim::Net::MaxNesting || !Peek('{')) return false;
        ++_i;
        Space();
        if (Peek('}')) {
            ++_i;
            return true;
        }
        for (;;) {
            std::string_view key;
            Space();
            if (!String(key)) return false;
            Space();
            if (!Peek(':')) return false;
            ++_i;
            Space();
            if (!member(key, depth)) return false;
            Space();
            if (Peek(',')) {
                ++_i;
                continue;
            }
            if (Peek('}')) {
                ++_i;
                return true;
            }
            return false;
        }
    }

    bool Elements(int depth) {
        if (depth > Sim::Net::MaxNesting || !Peek('[')) return false;
        ++_i;
        Space();
        if (Peek(']')) {
            ++_i;
            return true;
        }
        for (;;) {
            Space();
            if (!Skip(depth)) return false;
            Space();
            if (Peek(',')) {
                ++_i;
                continue;
            }
            if (Peek(']')) {
                ++_i;
                return true;
            }
            return false;
        }
    }

    // An integer within 32 bits, as the full parser takes for an int field.
    bool Int(int32_t& out) {
        std::string_view token;
        bool integral = false;
        if (!Number(token, integral) || !integral) return false;
        const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), out);
        return ec == std::errc() && end == token.data() + token.size();
    }

    bool Bool(bool& out) {
        if (Literal("true")) out = true;
        else if (Literal("false")) out = false;
        else return false;
        return true;
    }

private:
    std::string_view _s;
    size_t _i = 0;
};

} // namespace

ScanResult ScanMessage(std::string_view text, StateFacts& facts) {
    if (text.size() > Sim::Net::MaxMessageBytes) return ScanResult::Unreadable;
    Scanner sc(text);
    StateFacts found;
    bool isState = false, isDelta = false, first = true;
    // A delta's facts are at the top, and only those that changed.
    StateFacts changed = facts;
    sc.Space();
    const bool ok = sc.Members(1, [&](std::string_view key, int depth) {
        const bool wasFirst = first;
        first = false;
        if (Spells(key, "t")) {
            std::string_view type;
            if (!sc.String(type)) return false;
            isState = Spells(type, "state");
            isDelta = wasFirst && Spells(type, "delta");
            return true;
        }
        if (isDelta) {
            if (Spells(key, "tick")) return sc.Int(changed.Tick);
            if (Spells(key, "planMs")) return sc.Int(changed.PlanMs);
            if (Spells(key, "over")) return sc.Bool(changed.Over);
            if (Spells(key, "me"))
                return sc.Members(depth + 1, [&](std::string_view mk, int md) {
                    if (Spells(mk, "alive")) return sc.Bool(changed.Alive);
                    return sc.Skip(md);
                });
            return sc.Skip(depth);
        }
        if (!Spells(key, "state")) return sc.Skip(depth);
        // A state written twice counts with its last copy, every fact from the protocol's defaults.
        found = StateFacts{};
        return sc.Members(depth + 1, [&](std::string_view k, int d) {
            if (Spells(k, "tick")) return sc.Int(found.Tick);
            if (Spells(k, "planMs")) return sc.Int(found.PlanMs);
            if (Spells(k, "over")) return sc.Bool(found.Over);
            if (!Spells(k, "me")) return sc.Skip(d);
            found.Alive = true;
            return sc.Members(d + 1, [&](std::string_view mk, int md) {
                if (Spells(mk, "alive")) return sc.Bool(found.Alive);
                return sc.Skip(md);
            });
        });
    });
    sc.Space();
    if (!ok || !sc.AtEnd()) return ScanResult::Unreadable;
    if (isDelta) {
        facts = changed;
        return ScanResult::Delta;
    }
    if (!isState) return ScanResult::Other;
    facts = found;
    return ScanResult::State;
}

} // namespace Tinderbrisk::LoadTest
