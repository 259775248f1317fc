#include "sim/Runtime/Net/StateDelta.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <vector>

namespace Tinderbrisk::Sim::Net {

namespace {

using Json = nlohmann::json;

// A type with a table of fields (Protocol.h): written and read key by key.
template <class R>
concept WireRecord = requires {
    typename Wire::Record<R>::List;
};

// ---------------------------------------------------------------- writing

// Appends JSON to a text. A delta is small, so plain appends do; strings that need escaping go through
// the JSON library, which replaces invalid UTF-8 as the state's writer does, so that a name reads back
// the same either way.
class Out {
public:
    explicit Out(std::string& text) : _s(text) { _s.clear(); }

    void Lit(std::string_view v) { _s.append(v); }
    void Char(char c) { _s.push_back(c); }
    // The comma before every member of an object or array but its first.
    void Sep(bool& first) {
        if (!first) _s.push_back(',');
        first = false;
    }
    void Key(bool& first, std::string_view key, std::string_view suffix = {}) {
        Sep(first);
        _s.push_back('"');
        _s.append(key);
        _s.append(suffix);
        _s.append("\":");
    }

    void Value(int32_t v) {
        char digits[12];
        const auto r = std::to_chars(digits, digits + sizeof digits, v);
        _s.append(digits, r.ptr);
    }
    void Value(bool v) { _s.append(v ? "true" : "false"); }
    void Value(const std::string& v) {
        for (const char ch : v) {
            const auto c = static_cast<unsigned char>(ch);
            if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') {
                _s.append(Json(v).dump(-1, ' ', false, Json::error_handler_t::replace));
                return;
            }
        }
        _s.push_back('"');
        _s.append(v);
        _s.push_back('"');
    }
    template <class T>
    void Value(const std::vector<T>& items) {
        _s.push_back('[');
        bool first = true;
        for (const T& item : items) {
            Sep(first);
            Value(item);
        }
        _s.push_back(']');
    }
    // A record with every key of its table.
    template <WireRecord R>
    void Value(const R& r) {
        _s.push_back('{');
        bool first = true;
        Fields(r, first, std::make_index_sequence<Wire::CountOf<R>>{});
        _s.push_back('}');
    }
    template <class R, size_t... I>
    void Fields(const R& r, bool& first, std::index_sequence<I...>) {
        ((Key(first, Wire::FieldAt<R, I>::Name.View()), Value(r.*Wire::FieldAt<R, I>::Ptr)), ...);
    }

    // The keys of R whose values in `to` differ from those in `from`, but the one at Skip (the key a list
    // is keyed by, written first by the caller). True when any did.
    template <class R, size_t Skip = Wire::CountOf<R>>
    bool Changed(const R& from, const R& to, bool& first) {
        return ChangedFields<R, Skip>(from, to, first, std::make_index_sequence<Wire::CountOf<R>>{});
    }
    template <class R, size_t Skip, size_t... I>
    bool ChangedFields(const R& from, const R& to, bool& first, std::index_sequence<I...>) {
        bool any = false;
        (
            [&] {
                if constexpr (I != Skip) {
                    const auto& a = from.*Wire::FieldAt<R, I>::Ptr;
                    const auto& b = to.*Wire::FieldAt<R, I>::Ptr;
                    if (!(a == b)) {
                        Key(first, Wire::FieldAt<R, I>::Name.View());
                        Value(b);
                        any = true;
                    }
                }
            }(),
            ...);
        return any;
    }

private:
    std::string& _s;
};

// How an entry of a keyed list is found: units by id, chests and piles by cell.
uint64_t KeyOf(const UnitDto& u) { return static_cast<uint32_t>(u.Id); }
uint64_t KeyOf(const CellDto& c) { return (uint64_t{static_cast<uint32_t>(c.X)} << 32) | static_cast<uint32_t>(c.Y); }
uint64_t KeyOf(const PileDto& p) { return (uint64_t{static_cast<uint32_t>(p.X)} << 32) | static_cast<uint32_t>(p.Y); }

// What becomes of each entry of a keyed list. The entries of the new list whose keys the old one had,
// in the old one's order, stay where they are (patched); every other entry of the new list is put in
// at its index, after the old entries not kept have been taken out. Kept is chosen greedily along the
// new list: an entry whose old place comes before one already kept has moved, and goes out and in.
struct ListPlan {
    std::vector<int32_t> OldOf; // per new entry: its old index, or -1 to put in
    std::vector<char> Kept;     // per old entry
};

// The keys of both lists of one plan: an open-addressing table whose slots are in use for the plan
// whose stamp they carry, so that it need not be cleared between plans. A key twice in either list
// could not be told apart by the reader.
class KeyTable {
public:
    void Begin(size_t keys) {
        size_t size = 64;
        while (size < 2 * keys) size *= 2;
        if (++_stamp == 0 || size > _slots.size()) {
            _slots.assign(std::max(size, _slots.size()), Slot{});
            _stamp = 1;
        }
        _mask = size - 1;
    }
    // False when the old list has the key already.
    bool AddOld(uint64_t key, int32_t index) {
        Slot& s = Find(key);
        if (InUse(s)) return false;
        s = Slot{key, index, _stamp, 0};
        return true;
    }
    // The key's index in the old list, -1 when it has none; -2 when the new list has it already.
    int32_t FindNew(uint64_t key) {
        Slot& s = Find(key);
        if (!InUse(s)) {
            s = Slot{key, -1, 0, _stamp};
            return -1;
        }
        if (s.NewStamp == _stamp) return -2;
        s.NewStamp = _stamp;
        return s.OldStamp == _stamp ? s.Old : -1;
    }

private:
    struct Slot {
        uint64_t Key = 0;
        int32_t Old = -1;
        uint32_t OldStamp = 0, NewStamp = 0;
    };
    bool InUse(const Slot& s) const { return s.OldStamp == _stamp || s.NewStamp == _stamp; }
    Slot& Find(uint64_t key) {
        size_t i = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & _mask;
        while (InUse(_slots[i]) && _slots[i].Key != key) i = (i + 1) & _mask;
        return _slots[i];
    }

    std::vector<Slot> _slots;
    size_t _mask = 0;
    uint32_t _stamp = 0;
};

// Per thread: each of the server's threads writes the deltas of its own rooms.
thread_local ListPlan UnitsPlan, ChestsPlan, GroundPlan;
thread_local KeyTable Keys;

template <class T>
bool Plan(const std::vector<T>& from, const std::vector<T>& to, ListPlan& plan) {
    Keys.Begin(from.size() + to.size());
    for (size_t i = 0; i < from.size(); ++i)
        if (!Keys.AddOld(KeyOf(from[i]), static_cast<int32_t>(i))) return false;
    plan.Kept.assign(from.size(), 0);
    plan.OldOf.assign(to.size(), -1);
    int32_t last = -1;
    for (size_t j = 0; j < to.size(); ++j) {
        const int32_t old = Keys.FindNew(KeyOf(to[j]));
        if (old == -2) return false;
        if (old > last) {
            last = old;
            plan.OldOf[j] = old;
            plan.Kept[static_cast<size_t>(old)] = 1;
        }
    }
    return true;
}

void WriteGoneKey(Out& o, bool& first, const UnitDto& u) {
    o.Sep(first);
    o.Value(u.Id);
}
template <class T>
void WriteGoneKey(Out& o, bool& first, const T& cell) {
    o.Sep(first);
    o.Lit("{\"x\":");
    o.Value(cell.X);
    o.Lit(",\"y\":");
    o.Value(cell.Y);
    o.Char('}');
}

// An entry of a keyed list: the key's fields first, then "at" for one put in, then the rest that
// differ from the old entry (or from a record's defaults for one put in).
void WriteEntryKey(Out& o, bool& first, const UnitDto& u) {
    o.Key(first, "id");
    o.Value(u.Id);
}
template <class T>
void WriteEntryKey(Out& o, bool& first, const T& cell) {
    o.Key(first, "x");
    o.Value(cell.X);
    o.Key(first, "y");
    o.Value(cell.Y);
}
template <class T>
bool EntryRest(Out& o, bool& first, const T& from, const T& to) {
    if constexpr (std::is_same_v<T, UnitDto>) return o.Changed<UnitDto, Wire::IndexOf<UnitDto>("id")>(from, to, first);
    else if constexpr (std::is_same_v<T, PileDto>) {
        if (from.Tiles == to.Tiles) return false;
        o.Key(first, "tiles");
        o.Value(to.Tiles);
        return true;
    } else {
        return false; // a chest is its cell alone
    }
}

// The gone list's separators: its own, not the delta's.
template <class T>
void WriteGoneList(Out& o, bool& first, std::string_view key, const std::vector<T>& from, const ListPlan& plan) {
    bool open = false, itemFirst = true;
    for (size_t i = 0; i < from.size(); ++i) {
        if (plan.Kept[i]) continue;
        if (!open) {
            o.Key(first, key, "Gone");
            o.Char('[');
            open = true;
        }
        WriteGoneKey(o, itemFirst, from[i]);
    }
    if (open) o.Char(']');
}

template <class T>
void WriteKeyedList(Out& o, bool& first, std::string_view key, const std::vector<T>& from, const std::vector<T>& to,
                    const ListPlan& plan) {
    WriteGoneList(o, first, key, from, plan);
    static const T Defaults{};
    bool open = false, itemFirst = true;
    for (size_t j = 0; j < to.size(); ++j) {
        const int32_t old = plan.OldOf[j];
        if (old >= 0 && from[static_cast<size_t>(old)] == to[j]) continue;
        if (!open) {
            o.Key(first, key);
            o.Char('[');
            open = true;
        }
        o.Sep(itemFirst);
        o.Char('{');
        bool entryFirst = true;
        WriteEntryKey(o, entryFirst, to[j]);
        if (old < 0) {
            o.Key(entryFirst, "at");
            o.Value(static_cast<int32_t>(j));
            EntryRest(o, entryFirst, Defaults, to[j]);
        } else {
            EntryRest(o, entryFirst, from[static_cast<size_t>(old)], to[j]);
        }
        o.Char('}');
    }
    if (open) o.Char(']');
}

ListPlan& PlanFor(const std::vector<UnitDto>&) { return UnitsPlan; }
ListPlan& PlanFor(const std::vector<CellDto>&) { return ChestsPlan; }
ListPlan& PlanFor(const std::vector<PileDto>&) { return GroundPlan; }

template <class T>
inline constexpr bool IsKeyedList = std::is_same_v<T, std::vector<UnitDto>> ||
                                    std::is_same_v<T, std::vector<CellDto>> || std::is_same_v<T, std::vector<PileDto>>;

constexpr size_t TickAt = Wire::IndexOf<StateDto>("tick");

// The fields that are a spectator's own (see SpectatorStateText): its hero, its board, its news.
constexpr size_t MeAt = Wire::IndexOf<StateDto>("me");
constexpr size_t UnitsAt = Wire::IndexOf<StateDto>("units");
constexpr size_t LogAt = Wire::IndexOf<StateDto>("log");
constexpr size_t ReplayAt = Wire::IndexOf<StateDto>("replay");
static_assert(MeAt < UnitsAt && UnitsAt < LogAt && LogAt < ReplayAt && ReplayAt < Wire::CountOf<StateDto>);
constexpr bool OwnField(size_t i) { return (i >= MeAt && i < UnitsAt) || (i >= LogAt && i < ReplayAt); }
static_assert(!OwnField(TickAt));

// Which of a state's fields a delta says: all, those every spectator of a round shares, or the others.
enum class Parts { All, Shared, Own };

// One field of the state, by what it holds: a its value in the state before, b now.
template <class F, class T>
bool DeltaField(Out& o, bool& first, const T& a, const T& b) {
    constexpr std::string_view key = F::Name.View();
    if constexpr (IsKeyedList<T>) {
        WriteKeyedList(o, first, key, a, b, PlanFor(a));
    } else if constexpr (std::is_same_v<T, UnitDto>) {
        if (a == b) return true;
        o.Key(first, key);
        o.Char('{');
        bool inner = true;
        o.Changed(a, b, inner);
        o.Char('}');
    } else if constexpr (std::is_same_v<T, std::vector<TileDto>>) {
        // The board, by slot.
        if (a.size() != b.size()) return false;
        bool open = false, itemFirst = true;
        for (size_t i = 0; i < b.size(); ++i) {
            if (a[i] == b[i]) continue;
            if (!open) {
                o.Key(first, key);
                o.Char('[');
                open = true;
            }
            o.Sep(itemFirst);
            o.Lit("{\"slot\":");
            o.Value(static_cast<int32_t>(i));
            bool inner = false;
            o.Fields(b[i], inner, std::make_index_sequence<Wire::CountOf<TileDto>>{});
            o.Char('}');
        }
        if (open) o.Char(']');
    } else {
        static_assert(std::is_same_v<T, int32_t> || std::is_same_v<T, bool> || std::is_same_v<T, std::string> ||
                          std::is_same_v<T, std::vector<std::string>> || std::is_same_v<T, std::vector<HitDto>>,
                      "a state field the delta does not know how to say");
        if (Wire::IndexOf<StateDto>(key) != TickAt && a == b) return true;
        o.Key(first, key);
        o.Value(b);
    }
    return true;
}

// The fields of P: from the state before, to its shared fields in `shared` and its own in `own`.
template <Parts P, size_t I>
bool PartField(Out& o, bool& first, const StateDto& from, const StateDto& shared, const StateDto& own) {
    if constexpr (P != Parts::All && (P == Parts::Own) != OwnField(I)) {
        return true;
    } else {
        using F = Wire::FieldAt<StateDto, I>;
        const StateDto& to = OwnField(I) ? own : shared;
        return DeltaField<F>(o, first, from.*F::Ptr, to.*F::Ptr);
    }
}
template <Parts P, size_t... I>
bool PartFields(Out& o, bool& first, const StateDto& from, const StateDto& shared, const StateDto& own,
                std::index_sequence<I...>) {
    return (PartField<P, I>(o, first, from, shared, own) && ...);
}
template <Parts P>
bool WriteParts(Out& o, bool& first, const StateDto& from, const StateDto& shared, const StateDto& own) {
    if constexpr (P != Parts::Own) {
        if (!Plan(from.Units, shared.Units, UnitsPlan) || !Plan(from.Chests, shared.Chests, ChestsPlan) ||
            !Plan(from.Ground, shared.Ground, GroundPlan))
            return false;
    }
    return PartFields<P>(o, first, from, shared, own, std::make_index_sequence<Wire::CountOf<StateDto>>{});
}

// A state's own fields into a record that keeps the shared ones it held.
void CopyOwn(const StateDto& from, StateDto& to) {
    to.Me = from.Me;
    to.Board = from.Board;
    to.Log = from.Log;
    to.Hits = from.Hits;
}

// ---------------------------------------------------------------- reading

// Values as the state's reader takes them: an int is an integer within 32 bits, nothing else.
bool Read(const Json& v, int32_t& out) {
    if (!v.is_number_integer()) return false;
    if (v.is_number_unsigned()) {
        const auto u = v.get<uint64_t>();
        if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return false;
        out = static_cast<int32_t>(u);
        return true;
    }
    const auto i = v.get<int64_t>();
    if (i < std::numeric_limits<int32_t>::min() || i > std::numeric_limits<int32_t>::max()) return false;
    out = static_cast<int32_t>(i);
    return true;
}
bool Read(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}
bool Read(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get_ref<const std::string&>();
    return true;
}
template <WireRecord R>
bool Read(const Json& v, R& out);
template <class T>
bool Read(const Json& v, std::vector<T>& out) {
    if (!v.is_array()) return false;
    std::vector<T> items;
    items.reserve(v.size());
    for (const Json& item : v)
        if (!Read(item, items.emplace_back())) return false;
    out = std::move(items);
    return true;
}
// The keys of R's table that the object holds, over what `out` holds.
template <class R, size_t... I>
bool ReadFields(const Json& obj, R& out, std::index_sequence<I...>) {
    return ([&] {
        using F = Wire::FieldAt<R, I>;
        const auto it = obj.find(F::Name.Text);
        if (it == obj.end()) return true;
        if constexpr (F::Kind == Wire::Presence::ReplayId) {
            auto& id = out.*F::Ptr;
            id.clear();
            if (it->is_string() && ValidReplayId(it->template get_ref<const std::string&>()))
                id = it->template get<std::string>();
            return true;
        } else {
            return Read(*it, out.*F::Ptr);
        }
    }() && ...);
}
template <WireRecord R>
bool Read(const Json& v, R& out) {
    if (!v.is_object()) return false;
    return ReadFields(v, out, std::make_index_sequence<Wire::CountOf<R>>{});
}

// The key an entry or a gone item names.
bool EntryKey(const Json& entry, const UnitDto*, uint64_t& key) {
    int32_t id = 0;
    if (entry.is_number_integer()) {
        if (!Read(entry, id)) return false;
    } else {
        if (!entry.is_object()) return false;
        const auto it = entry.find("id");
        if (it == entry.end() || !Read(*it, id)) return false;
    }
    key = static_cast<uint32_t>(id);
    return true;
}
template <class T>
bool EntryKey(const Json& entry, const T*, uint64_t& key) {
    if (!entry.is_object()) return false;
    const auto x = entry.find("x"), y = entry.find("y");
    CellDto c;
    if (x == entry.end() || y == entry.end() || !Read(*x, c.X) || !Read(*y, c.Y)) return false;
    key = KeyOf(c);
    return true;
}

template <class T>
size_t FindKey(const std::vector<T>& list, uint64_t key) {
    for (size_t i = 0; i < list.size(); ++i)
        if (KeyOf(list[i]) == key) return i;
    return list.size();
}

// A keyed list's gone items, then its entries in order.
template <class T>
bool ApplyKeyed(const Json& delta, std::string_view name, std::vector<T>& list) {
    std::string goneKey(name);
    goneKey += "Gone";
    if (const auto gone = delta.find(goneKey); gone != delta.end()) {
        if (!gone->is_array()) return false;
        for (const Json& item : *gone) {
            uint64_t key = 0;
            if (!EntryKey(item, static_cast<const T*>(nullptr), key)) return false;
            const size_t at = FindKey(list, key);
            if (at == list.size()) return false;
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
        }
    }
    const auto entries = delta.find(std::string(name));
    if (entries == delta.end()) return true;
    if (!entries->is_array()) return false;
    for (const Json& entry : *entries) {
        uint64_t key = 0;
        if (!EntryKey(entry, static_cast<const T*>(nullptr), key)) return false;
        if (const auto put = entry.find("at"); put != entry.end()) {
            int32_t index = 0;
            if (!Read(*put, index) || index < 0 || static_cast<size_t>(index) > list.size()) return false;
            T fresh{};
            if (!Read(entry, fresh)) return false;
            list.insert(list.begin() + index, std::move(fresh));
        } else {
            const size_t at = FindKey(list, key);
            if (at == list.size() || !Read(entry, list[at])) return false;
        }
    }
    return true;
}

template <class F>
bool ApplyField(const Json& delta, StateDto& s) {
    using T = Wire::TypeOf<F>;
    T& field = s.*F::Ptr;
    constexpr std::string_view key = F::Name.View();
    if constexpr (IsKeyedList<T>) {
        return ApplyKeyed(delta, key, field);
    } else {
        const auto it = delta.find(F::Name.Text);
        if (it == delta.end()) return true;
        if constexpr (std::is_same_v<T, std::vector<TileDto>>) {
            if (!it->is_array()) return false;
            for (const Json& entry : *it) {
                int32_t slot = 0;
                const auto at = entry.is_object() ? entry.find("slot") : entry.end();
                if (at == entry.end() || !Read(*at, slot) || slot < 0 || static_cast<size_t>(slot) >= field.size())
                    return false;
                if (!Read(entry, field[static_cast<size_t>(slot)])) return false;
            }
            return true;
        } else if constexpr (F::Kind == Wire::Presence::ReplayId) {
            field.clear();
            if (it->is_string() && ValidReplayId(it->template get_ref<const std::string&>()))
                field = it->template get<std::string>();
            return true;
        } else {
            return Read(*it, field);
        }
    }
}

template <size_t... I>
bool ApplyFields(const Json& delta, StateDto& s, std::index_sequence<I...>) {
    return (ApplyField<Wire::FieldAt<StateDto, I>>(delta, s) && ...);
}

constexpr std::string_view DeltaHead = "{\"t\":\"delta\"";

} // namespace

bool WriteDelta(const StateDto& from, const StateDto& to, std::string& text) {
    Out o(text);
    o.Lit(DeltaHead);
    bool first = false;
    if (!WriteParts<Parts::All>(o, first, from, to, to)) return false;
    o.Char('}');
    return true;
}

namespace {
// Every field of `from` into `to` but the lists a state is mostly made of.
template <size_t... I>
void CopyAllButLists(const StateDto& from, StateDto& to, std::index_sequence<I...>) {
    (
        [&] {
            using F = Wire::FieldAt<StateDto, I>;
            if constexpr (!IsKeyedList<Wire::TypeOf<F>>) to.*F::Ptr = from.*F::Ptr;
        }(),
        ...);
}
} // namespace

void SpectatorDelta::SetShared(const StateDto& state) {
    std::swap(_before, _now);
    _now = state;
    Written();
}

void SpectatorDelta::TakeShared(StateDto& state) {
    std::swap(_before, _now);
    std::swap(_now, state);
    CopyAllButLists(_now, state, std::make_index_sequence<Wire::CountOf<StateDto>>{});
    Written();
}

void SpectatorDelta::Written() {
    _hasBefore = _serial > 0;
    ++_serial;
    Out o(_text);
    bool first = false;
    _textOk = _hasBefore && WriteParts<Parts::Shared>(o, first, _before, _now, _now);
}

uint64_t TextDigest(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h;
}

bool IsDeltaText(std::string_view text) { return text.substr(0, DeltaHead.size()) == DeltaHead; }

bool ApplyDelta(std::string_view text, StateDto& state) {
    if (text.size() > MaxMessageBytes || text.find('\0') != std::string_view::npos) return false;
    try {
        const Json j = Json::parse(text.begin(), text.end(), nullptr, false);
        if (j.is_discarded() || !j.is_object()) return false;
        const auto t = j.find("t");
        if (t == j.end() || !t->is_string() || t->get_ref<const std::string&>() != MsgType::Delta) return false;
        StateDto next = state;
        if (!ApplyFields(j, next, std::make_index_sequence<Wire::CountOf<StateDto>>{})) return false;
        state = std::move(next);
        return true;
    } catch (...) {
        // Only memory exhaustion gets here.
        return false;
    }
}

namespace {
// Per thread: a delta is written here, then copied over the whole text when it is the shorter. Copied,
// not swapped: the text's memory, large enough for a whole state, goes back to the room's pool of
// buffers, where a buffer only large enough for a delta would have to grow for the next whole state.
thread_local std::string DeltaText;

bool TakeShorter(std::string& text) {
    if (DeltaText.size() >= text.size()) return false;
    text.assign(DeltaText);
    return true;
}
} // namespace

bool StateDeltaEncoder::Encode(const StateDto& state, std::string& text) {
    const bool sent = Delta(state, text);
    _last = state;
    return sent;
}

bool StateDeltaEncoder::Take(StateDto& state, std::string& text) {
    const bool sent = Delta(state, text);
    std::swap(_last, state);
    return sent;
}

bool StateDeltaEncoder::Delta(const StateDto& state, std::string& text) {
    // After a spectator's state only its own fields are kept here: the next goes out whole.
    const bool sent = _hasLast && _sharedSerial == 0 && WriteDelta(_last, state, DeltaText) && TakeShorter(text);
    _hasLast = true;
    _sharedSerial = 0;
    return sent;
}

bool StateDeltaEncoder::EncodeSpectator(const SpectatorDelta& shared, const StateDto& own, std::string& text) {
    bool sent = false;
    if (_hasLast && _sharedSerial != 0 && _sharedSerial + 1 == shared._serial && shared._textOk) {
        // The round before's shared parts are the ones this connection has: the round's shared delta,
        // written once, and this spectator's own fields.
        Out o(DeltaText);
        o.Lit(DeltaHead);
        o.Lit(shared._text);
        bool first = false;
        sent = WriteParts<Parts::Own>(o, first, _last, shared._now, own);
        o.Char('}');
        sent = sent && TakeShorter(text);
    } else if (_hasLast && _sharedSerial == 0) {
        // A whole record before (a lone state, or a living hero's): the delta from it.
        Out o(DeltaText);
        o.Lit(DeltaHead);
        bool first = false;
        sent = WriteParts<Parts::All>(o, first, _last, shared._now, own);
        o.Char('}');
        sent = sent && TakeShorter(text);
    }
    // Only the own fields are kept: the shared ones are the round's, which the room keeps.
    CopyOwn(own, _last);
    _hasLast = true;
    _sharedSerial = shared._serial;
    return sent;
}

} // namespace Tinderbrisk::Sim::Net
