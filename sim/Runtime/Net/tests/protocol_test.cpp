/*
 * Exercises the wire protocol from both ends: messages are built as structs, written with
 * Serialize, read back with Parse and compared, or hand-written JSON is fed to Parse to see what
 * it takes and refuses. Compile-time checks come first, then fixtures, then helpers that walk the
 * field tables of Protocol.h by index, so that a new table entry is covered without a new test.
 * Those helpers lean on each other: EverySet builds a filled record, Place wraps it in a message
 * that carries it, and WritesAndReadsAsItsTable compares the resulting text with TableKeys. The
 * later tests pin exact spellings, defaults, limits and refusals as literal text. The tests share
 * no mutable state, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/Runtime/Net/Protocol.h"

using namespace Tinderbrisk::Sim::Net;

// The check every record's table passes in Protocol.h, here on tables that leave a member out,
// hold one member twice or name one key twice.
namespace TableChecks {
// The one table here that is complete: two members, two keys, each named once. Without it the
// three negated asserts below would also hold for a check that refuses everything.
struct Both {
    int32_t A = 0;
    std::string B;
};
// Its table has an entry for A and none for B, which is what happens when a member is added to a
// record and its table is forgotten.
struct OneLeftOut {
    int32_t A = 0;
    int32_t B = 0;
};
// The table has as many entries as the struct has members, so counting entries would not be enough
// to refuse it; the check has to see that both entries point at A.
struct OneHeldTwice {
    int32_t A = 0;
    int32_t B = 0;
};
// Both members are held exactly once here, so the repeated key "a" is the sole reason for refusal.
struct OneKeyTwice {
    int32_t A = 0;
    int32_t B = 0;
};
} // namespace TableChecks
namespace W = Tinderbrisk::Sim::Net::Wire;
// These specialisations have to stand before the asserts that use them, because a template may not
// be specialised after it has been instantiated for the same type.
template <>
struct W::Record<TableChecks::Both> {
    using List = Fields<Field<"a", &TableChecks::Both::A>, Field<"b", &TableChecks::Both::B>>;
};
template <>
struct W::Record<TableChecks::OneLeftOut> {
    using List = Fields<Field<"a", &TableChecks::OneLeftOut::A>>;
};
template <>
struct W::Record<TableChecks::OneHeldTwice> {
    using List = Fields<Field<"a", &TableChecks::OneHeldTwice::A>, Field<"b", &TableChecks::OneHeldTwice::A>>;
};
template <>
struct W::Record<TableChecks::OneKeyTwice> {
    using List = Fields<Field<"a", &TableChecks::OneKeyTwice::A>, Field<"a", &TableChecks::OneKeyTwice::B>>;
};
// Checked while compiling: a table check that stops telling these four cases apart breaks the
// build instead of failing at run time.
static_assert(W::Complete<TableChecks::Both>());
static_assert(!W::Complete<TableChecks::OneLeftOut>());
static_assert(!W::Complete<TableChecks::OneHeldTwice>());
static_assert(!W::Complete<TableChecks::OneKeyTwice>());

namespace {

// The values are repeated as literal JSON in KeysAreSpelledAndOrderedAsOnTheWire, so a change here
// must be made there too. Alive, Wx and Wy differ from what a missing key reads as (true, -1, -1),
// so losing them on the way would show.
UnitDto SampleUnit(int32_t id) {
    UnitDto u;
    u.Id = id;
    u.Name = "Unit " + std::to_string(id);
    u.Kind = 2;
    u.Team = -1;
    u.X = 7;
    u.Y = 9;
    u.Hp = 13;
    u.Alive = false;
    u.BaseHp = 50;
    u.Stance = 3;
    u.Wx = 4;
    u.Wy = 5;
    u.Kills = 2;
    u.Placement = 6;
    u.BladeTier = 2;
    u.BowTier = 3;
    return u;
}

// Fills the lists as well as the plain members, so that a round trip covers nested records, a list
// inside a list element (the tiles of a pile) and a list of strings.
StateDto SampleState() {
    StateDto s;
    s.Tick = 61;
    s.PlanMs = 3500;
    s.ZoneCx = 24;
    s.ZoneCy = 23;
    s.ZoneR10 = 272;
    s.ZoneStage = 2;
    s.HeroesAlive = 3;
    s.Over = true;
    s.Winner = "Vex";
    s.Me = SampleUnit(0);
    // Filled and default tiles are mixed on purpose: the position in the list carries meaning for
    // the comparison, so an empty slot has to come back in its place and not be skipped.
    s.Board = {TileDto{0, 1}, TileDto{}, TileDto{6, 3}, TileDto{}, TileDto{5, 2},
               TileDto{},     TileDto{}, TileDto{},     TileDto{}, TileDto{1, 1}};
    s.Units = {SampleUnit(3), SampleUnit(4)};
    s.Chests = {CellDto{1, 2}, CellDto{40, 41}};
    s.Ground = {PileDto{3, 4, {TileDto{2, 1}, TileDto{3, 2}}}};
    s.Log = {"Rook hits Vex for 4", "The storm closes in (radius 27, 3 dmg)"};
    s.Hits = {HitDto{1, 2, 3, 4, 5, true, false}, HitDto{6, 6, 6, 6, 2, false, true}};
    return s;
}

// One message of every type, with only the payload fields of that type set.
std::vector<NetMsg> OneOfEachType() {
    std::vector<NetMsg> all;
    NetMsg m;

    // Each block starts from a cleared message. A payload left from the block before would not be
    // written for the new type, would come back as its default and would make the round trip
    // comparison fail.
    m = {};
    m.T = MsgType::Create;
    m.Name = "Ann";
    m.Kit = 2;
    all.push_back(m);

    m = {};
    m.T = MsgType::Join;
    m.Code = "QX7K";
    m.Name = "Bob";
    m.Kit = 1;
    all.push_back(m);

    m = {};
    m.T = MsgType::Settings;
    // Bots 5 and clock 2, both unlike the 3 and 1 that missing keys read as; the level stays
    // empty, so its key is left out.
    m.Settings = {5, 2};
    all.push_back(m);

    m = {};
    m.T = MsgType::Kit;
    m.Kit = 1;
    all.push_back(m);

    m = {};
    m.T = MsgType::Start;
    // The terrain text has one character per cell: 3 times 2 gives the six characters of "012340".
    m.Start = {3, 2, "012340", 5};
    all.push_back(m);

    m = {};
    m.T = MsgType::Cmd;
    m.Cmd = {12, 2, 4, 2, 1, 5, 0, 3, true, 10, 11, 2, true};
    all.push_back(m);

    m = {};
    m.T = MsgType::Leave;
    all.push_back(m);

    m = {};
    m.T = MsgType::Lobby;
    m.Lobby.Code = "ABCD";
    m.Lobby.You = 1;
    m.Lobby.Players = {{"Ann", 0, true, true}, {"Bob", 2, false, false}};
    // Zeros are a real choice here, not an absence: if the writer left them out, the reader would
    // fill in 3 and 1 and the comparison would fail.
    m.Lobby.Settings = {0, 0};
    m.Lobby.Playing = true;
    all.push_back(m);

    m = {};
    m.T = MsgType::State;
    m.State = SampleState();
    all.push_back(m);

    m = {};
    m.T = MsgType::Error;
    m.Error = "Room ABCD is full.";
    all.push_back(m);
    return all;
}

// Replaces the first occurrence of `key` (with its quotes and colon) value `from` by `to`.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and this function
    // returns a string. When the text is not found the test is marked as failed and the input goes
    // back unchanged.
    EXPECT_NE(at, std::string::npos) << from << " not in " << text;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// ---- the field tables

// A value unlike the default, for each kind of member: a string that is also a replay ID, since
// the "replay" keys keep only those.
int32_t Unlike(int32_t v) { return v == 1000003 ? 7 : 1000003; }
bool Unlike(bool v) { return !v; }
// Both results are 16 hex digits, the shortest length that the replay test below sees accepted.
std::string Unlike(const std::string& v) { return v == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef"; }
// Declared ahead of its body because the overloads for lists and records call it while its body
// calls them: a record's members may themselves be records or lists of records.
template <class R>
R EverySet();
// Ignores its argument and gives a list of one filled element, which differs from the default as
// long as that default is an empty list. One element is enough to show whether the element's own
// fields survive.
template <class T>
std::vector<T> Unlike(const std::vector<T>&) {
    if constexpr (std::is_same_v<T, std::string>) return {Unlike(std::string())};
    else return {EverySet<T>()};
}
// Catches nested records. For int32_t, bool and std::string the plain functions above win over
// this template, and for a vector the more specialised template does.
template <class R>
R Unlike(const R&) {
    return EverySet<R>();
}
// A field unlike its default that its reader takes: a bot level's only values are the levels' names.
template <class F, class T>
T UnlikeFor(const T& v) {
    if constexpr (F::Kind == Wire::Presence::BotLevel) return v == "hard" ? "easy" : "hard";
    else return Unlike(v);
}
template <class R>
R EverySet() {
    // Starts from the defaults and replaces one member per table index, so each new value is
    // derived from that member's default. A member that the table lacks would keep its default,
    // which is why the completeness check matters to these tests.
    R r{};
    [&]<size_t... I>(std::index_sequence<I...>) {
        ((r.*Wire::FieldAt<R, I>::Ptr = UnlikeFor<Wire::FieldAt<R, I>>(r.*Wire::FieldAt<R, I>::Ptr)), ...);
    }
    (std::make_index_sequence<Wire::CountOf<R>>{});
    return r;
}

// A message that carries the record, and where the record's object is in its text (a JSON pointer).
struct Placed {
    // Msg holds its own copy of the record, wrapped in whatever the record needs around it to
    // travel.
    NetMsg Msg;
    std::string Path;
};
// There is one overload per record type, chosen by the argument. A record type added to
// WireRecords needs its own overload here before EveryFieldOnItsOwn can be built for it.
Placed Place(const SettingsDto& r) {
    NetMsg m;
    m.T = MsgType::Settings;
    m.Settings = r;
    return {m, "/settings"};
}
Placed Place(const LobbyPlayerDto& r) {
    NetMsg m;
    m.T = MsgType::Lobby;
    // A single player, so that index 0 in the path is the record under test.
    m.Lobby.Players = {r};
    return {m, "/lobby/players/0"};
}
Placed Place(const LobbyDto& r) {
    NetMsg m;
    m.T = MsgType::Lobby;
    m.Lobby = r;
    return {m, "/lobby"};
}
Placed Place(const StartDto& r) {
    NetMsg m;
    m.T = MsgType::Start;
    m.Start = r;
    return {m, "/start"};
}
Placed Place(const CmdDto& r) {
    NetMsg m;
    m.T = MsgType::Cmd;
    m.Cmd = r;
    return {m, "/cmd"};
}
Placed Place(const StateDto& r) {
    NetMsg m;
    m.T = MsgType::State;
    m.State = r;
    return {m, "/state"};
}
// Records inside a state are put into an otherwise default state and handed to the StateDto
// overload, so the message type is set in one place. The path is then the state's path extended by
// the key, and for lists by index 0.
Placed Place(const UnitDto& r) {
    StateDto s;
    s.Me = r;
    return {Place(s).Msg, "/state/me"};
}
Placed Place(const TileDto& r) {
    StateDto s;
    s.Board = {r};
    return {Place(s).Msg, "/state/board/0"};
}
Placed Place(const CellDto& r) {
    StateDto s;
    s.Chests = {r};
    return {Place(s).Msg, "/state/chests/0"};
}
Placed Place(const PileDto& r) {
    StateDto s;
    s.Ground = {r};
    return {Place(s).Msg, "/state/ground/0"};
}
Placed Place(const HitDto& r) {
    StateDto s;
    s.Hits = {r};
    return {Place(s).Msg, "/state/hits/0"};
}
// The empty JSON pointer names the whole document, so the envelope's own keys are the ones
// compared.
Placed Place(const NetMsg& r) { return {r, ""}; } // its "t" is no known type: every field goes out

// The keys of R's table in order, those left out when empty (or 0, or false) only when they hold something.
template <class R>
std::vector<std::string> TableKeys(const R& r) {
    std::vector<std::string> keys;
    [&]<size_t... I>(std::index_sequence<I...>) {
        // The field object is passed just for its type, which carries Kind and Name; the value
        // decides whether an optional key is expected.
        const auto add = [&](const auto& field, const auto& value) {
            using F = std::remove_cvref_t<decltype(field)>;
            using V = std::remove_cvref_t<decltype(value)>;
            if constexpr (std::is_same_v<V, std::string>) {
                // Returning leaves the lambda, not TableKeys, so this skips one key and the fold
                // goes on with the next.
                if (F::Kind != Wire::Presence::Always && value.empty()) return;
            } else if constexpr (std::is_same_v<V, int32_t> || std::is_same_v<V, bool>) {
                // V{} is 0 or false. Lists and nested records match neither branch, so their keys
                // are expected even when they are empty.
                if (F::Kind != Wire::Presence::Always && value == V{}) return;
            }
            keys.emplace_back(F::Name.View());
        };
        (add(Wire::FieldAt<R, I>{}, r.*Wire::FieldAt<R, I>::Ptr), ...);
    }
    (std::make_index_sequence<Wire::CountOf<R>>{});
    return keys;
}

// Written and read back, the record's message is the same, and the record's object holds exactly
// the keys of its table, in its order.
template <class R>
void WritesAndReadsAsItsTable(const R& r, const std::string& what) {
    const Placed p = Place(r);
    const std::string text = Serialize(p.Msg);
    const auto back = Parse(text);
    // Stops here on a refusal, since the next line dereferences the result.
    ASSERT_TRUE(back.has_value()) << what << ": " << text;
    EXPECT_EQ(*back, p.Msg) << what << ": " << text;
    // The ordered variant keeps keys as they stood in the text; the plain json type sorts them by
    // name and would hide a wrong order. The last argument turns a parse error into a discarded
    // value instead of an exception.
    const auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << text;
    const auto& obj = doc.at(nlohmann::ordered_json::json_pointer(p.Path));
    std::vector<std::string> written;
    for (const auto& item : obj.items()) written.push_back(item.key());
    EXPECT_EQ(written, TableKeys(r)) << what << ": " << text;
}

// Runs a record through the round trip with nothing set, with everything set, and then with one
// field set at a time. The single runs name the field in the failure text and catch a mix-up
// between two members that both being set to the same value would hide.
template <class R>
void EveryFieldOnItsOwn() {
    // The name from typeid differs between compilers and may be mangled; it is used in failure
    // messages and nothing compares it.
    const std::string record = typeid(R).name();
    WritesAndReadsAsItsTable(R{}, record + " default");
    WritesAndReadsAsItsTable(EverySet<R>(), record + " every field set");
    [&]<size_t... I>(std::index_sequence<I...>) {
        const auto one = [&](auto field) {
            using F = decltype(field);
            R r{};
            r.*F::Ptr = UnlikeFor<F>(r.*F::Ptr);
            // Guards the test itself: if the new value equalled the default, a field that never
            // reached the wire would still compare equal. The macro returns from the lambda, so
            // the remaining fields are still tried.
            ASSERT_FALSE(r == R{});
            WritesAndReadsAsItsTable(r, record + " " + std::string(F::Name.View()));
        };
        (one(Wire::FieldAt<R, I>{}), ...);
    }
    (std::make_index_sequence<Wire::CountOf<R>>{});
}

} // namespace

// Every field of every record, set on its own to a value unlike its default, goes out under its
// table's key and comes back: a field the reader or the writer left out would come back as its
// default, and a key the table does not name would show among the written ones.
TEST(Protocol, EveryFieldOfEveryRecordGoesOutAndComesBackAsItsTableSays) {
    // The null pointer exists so that the compiler can deduce the record types from the tuple; it
    // is never dereferenced and no tuple is built.
    []<class... R>(std::tuple<R...>*) { (EveryFieldOnItsOwn<R>(), ...); }(static_cast<WireRecords*>(nullptr));
}

// A message of a known type carries "t" and the fields its table names for that type.
TEST(Protocol, AKnownTypeCarriesTheFieldsItsTableNames) {
    for (size_t i = 0; i < KnownTypes.size(); ++i) {
        // Every payload is filled, so a field written for the wrong type shows up as an extra key,
        // and an optional field cannot be missing merely because it was empty.
        NetMsg m = EverySet<NetMsg>();
        m.T = KnownTypes[i];
        const std::string text = Serialize(m);
        std::vector<std::string> expected;
        [&]<size_t... I>(std::index_sequence<I...>) {
            const auto add = [&](auto field) {
                // The position of a type in KnownTypes is also its bit in a field's Types mask:
                // the type at index 3 is tested with 1u << 3, which is 8. Reordering KnownTypes
                // without the masks would change which fields each type carries.
                if (decltype(field)::Types & (1u << i)) expected.emplace_back(decltype(field)::Name.View());
            };
            (add(Wire::FieldAt<NetMsg, I>{}), ...);
        }
        (std::make_index_sequence<Wire::CountOf<NetMsg>>{});
        const auto doc = nlohmann::ordered_json::parse(text);
        std::vector<std::string> written;
        for (const auto& item : doc.items()) written.push_back(item.key());
        EXPECT_EQ(written, expected) << text;
    }
}

TEST(Protocol, EveryTypeRoundTrips) {
    // Full equality holds because the fixtures set no field that their type does not carry; a
    // stray one would come back as its default.
    for (const NetMsg& m : OneOfEachType()) {
        const std::string text = Serialize(m);
        const auto back = Parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, m) << text;
    }
}

TEST(Protocol, EveryTypeIsWrittenAsTheJsonLibraryWritesTheSameDocument) {
    // The writer puts the text together by hand: its commas, colons and nesting must come out as the
    // library's compact dump of what it reads back, key order included.
    std::vector<NetMsg> all = OneOfEachType();
    NetMsg empty; // every list of a state empty
    empty.T = MsgType::State;
    all.push_back(empty);
    for (const NetMsg& m : all) {
        const std::string text = Serialize(m);
        const auto doc = nlohmann::ordered_json::parse(text, nullptr, false);
        ASSERT_FALSE(doc.is_discarded()) << text;
        // Called without arguments, dump adds no white space, so the comparison is byte for byte.
        EXPECT_EQ(doc.dump(), text);
        // The buffer starts with text in it to show that SerializeTo replaces the contents and
        // does not append to them.
        std::string reused = "left over from an earlier message";
        SerializeTo(m, reused);
        EXPECT_EQ(reused, text);
    }
}

TEST(Protocol, IntegersOfEveryLengthAndSignAreWrittenInDecimal) {
    // The writer has its own digit routine, with short ways for small values: every length of a
    // 32-bit value, either sign, both sides of each power of ten.
    std::vector<int32_t> values{2147483647, -2147483647 - 1, -2147483647};
    // Counted in 64 bits because the last round passes the 32-bit range. For ten = 10 the values
    // are 9, 10, 11, 20 and 99; for ten = 1000000000 the fifth is 9999999999, which the test below
    // drops.
    for (int64_t ten = 1; ten <= 1000000000; ten *= 10)
        for (const int64_t v : {ten - 1, ten, ten + 1, 2 * ten, 9 * ten + ten - 1})
            if (v <= 2147483647) {
                values.push_back(static_cast<int32_t>(v));
                // The negation is done in 64 bits before narrowing, and v is at most 2147483647
                // here, so the result fits.
                values.push_back(static_cast<int32_t>(-v));
            }
    for (const int32_t v : values) {
        NetMsg m;
        m.T = MsgType::State;
        // The same number goes out as the first field of a record, in the middle of a nested one,
        // and as the last field of a list element, so it is followed by a comma in some places and
        // a brace in another.
        m.State.Tick = v;
        m.State.Me.Hp = v;
        m.State.Board = {TileDto{v, v}};
        const std::string text = Serialize(m);
        const std::string digits = std::to_string(v);
        // The pattern includes the key that follows, so a surplus digit after the right ones would
        // fail too.
        EXPECT_NE(text.find(R"({"tick":)" + digits + R"(,"planMs")"), std::string::npos) << text;
        EXPECT_NE(text.find(R"("hp":)" + digits + R"(,"alive")"), std::string::npos) << text;
        EXPECT_NE(text.find(R"([{"line":)" + digits + R"(,"tier":)" + digits + "}]"), std::string::npos) << text;
        const auto back = Parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(back->State, m.State) << text;
    }
}

TEST(Protocol, KeysAreSpelledAndOrderedAsOnTheWire) {
    NetMsg cmd;
    cmd.T = MsgType::Cmd;
    cmd.Cmd = {12, 1, 4, 2, 1, 5, 0, 3, true, 10, 11, -1, true};
    // Compared as a whole literal, since a round trip cannot notice a key that is misspelled in
    // the same way for writer and reader.
    EXPECT_EQ(Serialize(cmd),
              R"({"t":"cmd","cmd":{"tick":12,"kind":1,"line":4,"tier":2,"aArea":1,"aIndex":5,"bArea":0,)"
              R"("bIndex":3,"setWaypoint":true,"wx":10,"wy":11,"stance":-1,"ready":true}})");

    NetMsg join;
    join.T = MsgType::Join;
    join.Code = "QX7K";
    join.Name = "Bob";
    join.Kit = 1;
    EXPECT_EQ(Serialize(join), R"({"t":"join","code":"QX7K","name":"Bob","kit":1})");

    NetMsg leave;
    leave.T = MsgType::Leave;
    EXPECT_EQ(Serialize(leave), R"({"t":"leave"})");

    NetMsg state;
    state.T = MsgType::State;
    state.State.Me = SampleUnit(0);
    state.State.Ground = {PileDto{3, 4, {TileDto{2, 1}}}};
    state.State.Hits = {HitDto{1, 2, 3, 4, 5, true, false}};
    const std::string text = Serialize(state);
    EXPECT_NE(text.find(R"("me":{"id":0,"name":"Unit 0","kind":2,"team":-1,"x":7,"y":9,"hp":13,"alive":false,)"
                        R"("baseHp":50,"stance":3,"wx":4,"wy":5,"kills":2,"placement":6,"bladeTier":2,"bowTier":3})"),
              std::string::npos)
        << text;
    // The closing brace after the list shows that a pile ends with its tiles.
    EXPECT_NE(text.find(R"("ground":[{"x":3,"y":4,"tiles":[{"line":2,"tier":1}]}])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("hits":[{"fromX":1,"fromY":2,"toX":3,"toY":4,"amount":5,"ranged":true,"storm":false}])"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find(R"("lobby")"), std::string::npos) << "a state carries no lobby";
    // find gives the first occurrence of each key, so these compare where the keys begin in the
    // text.
    EXPECT_LT(text.find(R"("tick")"), text.find(R"("planMs")"));
    EXPECT_LT(text.find(R"("winner")"), text.find(R"("me")"));
    EXPECT_LT(text.find(R"("log")"), text.find(R"("hits")"));
}

TEST(Protocol, MissingKeysTakeTheTableDefaults) {
    // An object without any key is a readable message, even without "t"; what it means is left to
    // whoever looks at T.
    const auto empty = Parse("{}");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(*empty, NetMsg{});
    EXPECT_EQ(empty->T, "");
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(empty->Settings, (SettingsDto{3, 1}));
    EXPECT_EQ(empty->Lobby.Settings, (SettingsDto{3, 1}));

    // Defaults have to apply at every depth: in a record that is partly given, in list elements
    // that are empty objects, and in lists that are absent.
    const auto state = Parse(R"({"t":"state","state":{"me":{"id":4},"board":[{},{"tier":2}],"units":[{}],)"
                             R"("ground":[{"x":1}]}})");
    ASSERT_TRUE(state.has_value());
    const UnitDto& me = state->State.Me;
    EXPECT_EQ(me.Id, 4);
    EXPECT_TRUE(me.Alive);
    EXPECT_EQ(me.Wx, -1);
    EXPECT_EQ(me.Wy, -1);
    EXPECT_EQ(me.Stance, 0);
    EXPECT_EQ(me.BaseHp, 0);
    ASSERT_EQ(state->State.Board.size(), 2u);
    EXPECT_EQ(state->State.Board[0], (TileDto{-1, 0}));
    // The tier that was sent is kept while the missing line still takes -1: a default is applied
    // per key, not per record.
    EXPECT_EQ(state->State.Board[1], (TileDto{-1, 2}));
    ASSERT_EQ(state->State.Units.size(), 1u);
    EXPECT_EQ(state->State.Units[0], UnitDto{});
    EXPECT_TRUE(state->State.Units[0].Alive);
    ASSERT_EQ(state->State.Ground.size(), 1u);
    EXPECT_TRUE(state->State.Ground[0].Tiles.empty());
    EXPECT_TRUE(state->State.Log.empty());

    const auto cmd = Parse(R"({"t":"cmd","cmd":{"tick":3}})");
    ASSERT_TRUE(cmd.has_value());
    EXPECT_EQ(cmd->Cmd.Tick, 3);
    // A command without a stance reads as -1, whereas a unit without one reads as 0 above; the two
    // records have their own defaults.
    EXPECT_EQ(cmd->Cmd.Stance, -1);
    EXPECT_EQ(cmd->Cmd.Wx, -1);
    EXPECT_EQ(cmd->Cmd.Wy, -1);
    EXPECT_FALSE(cmd->Cmd.SetWaypoint);
    EXPECT_FALSE(cmd->Cmd.Ready);

    const auto lobby = Parse(R"({"t":"lobby","lobby":{"code":"ABCD","players":[{"name":"Ann"}]}})");
    ASSERT_TRUE(lobby.has_value());
    EXPECT_EQ(lobby->Lobby.Settings, (SettingsDto{3, 1}));
    EXPECT_EQ(lobby->Lobby.Players, (std::vector<LobbyPlayerDto>{{"Ann", 0, false, false}}));
}

TEST(Protocol, UnknownKeysAreIgnored) {
    // The skipped values include a list, an object, a null and a fraction, none of which may count
    // as a type error under an unknown key. The message is of type "kit" and still has its "cmd"
    // payload read: reading does not depend on the type.
    const auto m = Parse(R"({"t":"kit","zzz":[1,{"a":null},"x"],"kit":2,"Kit":"wrong case is another key",)"
                         R"("cmd":{"extra":12.5,"kind":3},"state":{"me":{"mood":"grim"}}})");
    ASSERT_TRUE(m.has_value());
    EXPECT_EQ(m->T, "kit");
    EXPECT_EQ(m->Kit, 2);
    EXPECT_EQ(m->Cmd.Kind, 3);
    EXPECT_EQ(m->State.Me, UnitDto{});
}

TEST(Protocol, IntegerLimitsAreReadExactly) {
    struct Case {
        const char* Value;
        int32_t Expected;
    };
    // Both ends of the 32-bit range are accepted here; the values one step beyond them are among
    // the bad ones in the next test. "-0" is valid JSON and reads as plain 0.
    for (const Case& c : {Case{"2147483647", 2147483647}, Case{"-2147483648", -2147483647 - 1}, Case{"-1", -1},
                          Case{"0", 0}, Case{"-0", 0}}) {
        const auto m = Parse(std::string(R"({"t":"kit","kit":)") + c.Value + "}");
        ASSERT_TRUE(m.has_value()) << c.Value;
        EXPECT_EQ(m->Kit, c.Expected) << c.Value;
    }
}

// A value of the wrong JSON type anywhere makes the whole message unreadable, however deep it sits.
TEST(Protocol, WrongTypesMakeTheWholeMessageUnreadable) {
    const std::string base =
        R"({"t":"state","kit":1,"state":{"tick":5,"over":false,"winner":"W","me":{"id":1,"alive":true},)"
        R"("board":[{"line":1,"tier":1}],"units":[{"hp":7,"name":"U"}],"chests":[{"x":1,"y":1}],)"
        R"("ground":[{"x":2,"y":2,"tiles":[{"line":3,"tier":2}]}],"log":["a"],"hits":[{"storm":true}]},)"
        R"("lobby":{"settings":{"bots":3},"players":[{"host":false}]}})";
    // The unchanged text must be readable, or the refusals below would prove nothing about the
    // value that was swapped in.
    ASSERT_TRUE(Parse(base).has_value());

    // Hides the Place functions inside this test; here it means a spot in the base text.
    struct Place {
        const char* Original; // the exact text in base, a key and its value
        const char* Key;      // the same key, ready to receive a bad value
        std::vector<const char*> BadValues;
    };
    // Integers must be written as integers: 12.0 and 1e3 are whole numbers and are still refused.
    // 4294967296 is 2 to the power 32, which would turn into 0 if it were cut down to 32 bits.
    const std::vector<const char*> badInts{"12.9",       R"("3")", "true", "false", "2147483648", "-2147483649",
                                           "4294967296", "1e3",    "null", "[1]",   "{}",         "12.0"};
    const std::vector<const char*> badBools{"1", "0", R"("true")", "null", "[]", "{}"};
    const std::vector<const char*> badStrings{"1", "null", "true", R"(["W"])", "{}"};
    const std::vector<const char*> badLists{"{}", "1", R"("x")", "null", "true"};
    const std::vector<const char*> badRecords{"[]", "1", R"("x")", "null", "true"};
    // The list itself has the right type and an element does not. In the last one the first
    // element is good, so a check of the first element alone would let it through.
    const std::vector<const char*> badElements{"[1]", R"(["x"])", "[null]", "[[]]", "[{},1]"};

    // Replace changes the first match, so each original has to be found first at the spot that is
    // meant. "tier":2 reaches the tile inside the ground pile, because the board's tile comes
    // earlier with tier 1. The log has its own bad elements, since its good ones are strings and
    // not objects.
    const std::vector<Place> places{
        {R"("kit":1)", R"("kit":)", badInts},
        {R"("tick":5)", R"("tick":)", badInts},
        {R"("id":1)", R"("id":)", badInts},
        {R"("line":1)", R"("line":)", badInts},
        {R"("hp":7)", R"("hp":)", badInts},
        {R"("x":1)", R"("x":)", badInts},
        {R"("tier":2)", R"("tier":)", badInts},
        {R"("bots":3)", R"("bots":)", badInts},
        {R"("over":false)", R"("over":)", badBools},
        {R"("alive":true)", R"("alive":)", badBools},
        {R"("storm":true)", R"("storm":)", badBools},
        {R"("host":false)", R"("host":)", badBools},
        {R"("t":"state")", R"("t":)", badStrings},
        {R"("winner":"W")", R"("winner":)", badStrings},
        {R"("name":"U")", R"("name":)", badStrings},
        {R"("board":[{"line":1,"tier":1}])", R"("board":)", badLists},
        {R"("log":["a"])", R"("log":)", badLists},
        {R"("players":[{"host":false}])", R"("players":)", badLists},
        {R"("board":[{"line":1,"tier":1}])", R"("board":)", badElements},
        {R"("units":[{"hp":7,"name":"U"}])", R"("units":)", badElements},
        {R"("log":["a"])", R"("log":)", {"[1]", "[null]", "[[]]", R"(["a",{}])"}},
        {R"("me":{"id":1,"alive":true})", R"("me":)", badRecords},
        {R"("settings":{"bots":3})", R"("settings":)", badRecords},
    };
    for (const Place& p : places) {
        for (const char* bad : p.BadValues) {
            const std::string text = Replace(base, p.Original, std::string(p.Key) + bad);
            EXPECT_FALSE(Parse(text).has_value()) << text;
        }
    }
    // The envelope payloads are records too.
    for (const char* key : {"settings", "lobby", "start", "state", "cmd"})
        for (const char* bad : badRecords)
            EXPECT_FALSE(Parse(std::string(R"({"t":"x",")") + key + "\":" + bad + "}").has_value()) << key << bad;
}

TEST(Protocol, TextsThatAreNotOneJsonObjectAreUnreadable) {
    for (const char* text :
         {"", " ", "[]", "[{}]", "1", "\"state\"", "null", "true", "{", "}", "{\"t\":}", "{\"t\":\"kit\"", "{} {}",
          "{}x", "{\"t\":\"kit\",}", "{'t':'kit'}", "{t:\"kit\"}", "{\"t\":\"kit\" \"kit\":1}", "\xEF\xBB\xBF"}) {
        // Covers nothing at all, other JSON values, cut or doubled objects, near-JSON spellings
        // and a byte order mark with no object behind it.
        EXPECT_FALSE(Parse(text).has_value()) << text;
    }
    EXPECT_TRUE(Parse("  {\"t\":\"leave\"}\n").has_value()) << "surrounding white space is fine";
}

// The s suffix keeps the literal's full length; a string built from a plain char pointer would end
// at the first NUL and the bytes after it would never reach Parse.
TEST(Protocol, ANulByteAnywhereMakesTheTextUnreadable) {
    using namespace std::string_literals;
    // The JSON reader alone would stop at the NUL and take what came before it for the whole text.
    for (const std::string& text : {"{\"t\":\"create\"}\0junk"s, "{\"t\":\"create\"}\0"s, "{\"t\":\"cre\0ate\"}"s,
                                    "\0{\"t\":\"create\"}"s, "{\"t\":\"create\"} \0 "s}) {
        // Prints the length, as the text itself holds a NUL.
        EXPECT_FALSE(Parse(text).has_value()) << text.size();
    }
    // The escaped form of the same character is an ordinary string.
    const auto escaped = Parse(R"({"t":"create","name":"a\u0000b"})");
    ASSERT_TRUE(escaped.has_value());
    // Three characters: the NUL in the middle is kept as part of the name and does not end it.
    EXPECT_EQ(escaped->Name, "a\0b"s);
}

TEST(Protocol, SeatTokensAreExtraKeysOnlyWhenThere) {
    NetMsg join;
    join.T = MsgType::Join;
    join.Code = "QX7K";
    join.Name = "Bob";
    join.Token = "0f1e2d";
    // The kit is written although it is 0, while the token appears because it is set, and it comes
    // last.
    EXPECT_EQ(Serialize(join), R"({"t":"join","code":"QX7K","name":"Bob","kit":0,"token":"0f1e2d"})");
    ASSERT_TRUE(Parse(Serialize(join)).has_value());
    EXPECT_EQ(Parse(Serialize(join))->Token, "0f1e2d");

    NetMsg lobby;
    lobby.T = MsgType::Lobby;
    lobby.Lobby.Code = "QX7K";
    const std::string plain = Serialize(lobby);
    EXPECT_EQ(plain.find("token"), std::string::npos) << plain;
    lobby.Lobby.Token = "abc";
    const std::string withToken = Serialize(lobby);
    // The pattern runs up to the closing brace of the lobby, so the token must be its last key.
    EXPECT_NE(withToken.find(R"("playing":false,"token":"abc"})"), std::string::npos) << withToken;
    const auto back = Parse(withToken);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Lobby, lobby.Lobby);
    // Other types never carry the envelope's token, and a wrongly typed one makes the text unreadable.
    NetMsg create;
    // The token is set in the struct and still has to stay out of the text: the type decides which
    // fields go out, not their contents.
    create.T = MsgType::Create;
    create.Token = "abc";
    EXPECT_EQ(Serialize(create).find("token"), std::string::npos);
    EXPECT_FALSE(Parse(R"({"t":"join","token":7})").has_value());
    EXPECT_FALSE(Parse(R"({"t":"lobby","lobby":{"token":null}})").has_value());
}

// The connection check carries nothing but its type, whatever else the envelope holds.
TEST(Protocol, PingAndPongAreTheirTypeAlone) {
    const std::pair<const char*, const char*> cases[] = {{MsgType::Ping, R"({"t":"ping"})"},
                                                         {MsgType::Pong, R"({"t":"pong"})"}};
    for (const auto& [type, text] : cases) {
        // All payloads are filled first, so the bare text proves that they are held back and not
        // just empty.
        NetMsg m = EverySet<NetMsg>();
        m.T = type;
        EXPECT_EQ(Serialize(m), text);
        const auto back = Parse(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(back->T, type);
    }
}

TEST(Protocol, ReplayIdsAreOptionalKeysAndAMalformedOneIsDropped) {
    // Hex digits of either case are accepted, and the case is kept, as the comparisons below need
    // the same text back.
    const std::string id = "0123456789abcdef0123456789ABCDEF";
    NetMsg state;
    state.T = MsgType::State;
    state.State.Over = true;
    const std::string plain = Serialize(state);
    EXPECT_EQ(plain.find("replay"), std::string::npos) << plain;
    state.State.Replay = id;
    const std::string with = Serialize(state);
    // Ends with the brace that closes the state, so the replay is its last key.
    EXPECT_NE(with.find(R"("replay":")" + id + R"("})"), std::string::npos) << with;
    ASSERT_TRUE(Parse(with).has_value());
    EXPECT_EQ(Parse(with)->State, state.State);

    NetMsg lobby;
    lobby.T = MsgType::Lobby;
    lobby.Lobby.Code = "QX7K";
    lobby.Lobby.Replay = id;
    ASSERT_TRUE(Parse(Serialize(lobby)).has_value());
    EXPECT_EQ(Parse(Serialize(lobby))->Lobby.Replay, id);

    // value of "replay" -> what the client keeps; the rest of the message reads as without it
    const std::pair<const char*, std::string> cases[] = {
        {R"("0123456789abcdef")", "0123456789abcdef"},
        {R"("0123456789abcde")", ""},      // too short to be unguessable
        {R"("0123456789abcdefg")", ""},    // not hex
        {R"("../../etc/passwd0123")", ""}, // not an ID at all
        {R"("0123456789abcdef%2F")", ""},
        {R"(12345678901234567890)", ""},
        {R"(null)", ""},
        {R"({"id":"0123456789abcdef"})", ""},
        {R"([])", ""},
    };
    // Unlike other keys, a bad value here costs just the ID. Even a value of the wrong type, such
    // as a number or null, leaves the message readable, so each case also checks that its
    // neighbours came through, in a state and in a lobby.
    for (const auto& [value, kept] : cases) {
        const auto s = Parse(std::string(R"({"t":"state","state":{"tick":7,"over":true,"replay":)") + value + "}}");
        ASSERT_TRUE(s.has_value()) << value;
        EXPECT_EQ(s->State.Replay, kept) << value;
        EXPECT_EQ(s->State.Tick, 7) << value;
        EXPECT_TRUE(s->State.Over) << value;
        const auto l = Parse(std::string(R"({"t":"lobby","lobby":{"code":"AB12","replay":)") + value + "}}");
        ASSERT_TRUE(l.has_value()) << value;
        EXPECT_EQ(l->Lobby.Replay, kept) << value;
        EXPECT_EQ(l->Lobby.Code, "AB12") << value;
    }
    // 64 digits are accepted and 65 are not; at the lower end, the cases above accept 16 and
    // refuse 15.
    EXPECT_TRUE(ValidReplayId(std::string(64, 'f')));
    EXPECT_FALSE(ValidReplayId(std::string(65, 'f')));
}

TEST(Protocol, TheBotLevelIsLeftOutUnlessSetAndOnlyALevelsNameIsRead) {
    NetMsg m;
    m.T = MsgType::Settings;
    // Two values for three members: the level stays empty and its key is left out.
    m.Settings = {4, 2};
    EXPECT_EQ(Serialize(m), R"({"t":"settings","settings":{"bots":4,"clock":2}})") << "as it always was";
    m.Settings.Level = "hard";
    EXPECT_EQ(Serialize(m), R"({"t":"settings","settings":{"bots":4,"clock":2,"level":"hard"}})");

    // value of "level" -> read as (nullptr: the whole message is unreadable)
    const std::pair<const char*, const char*> cases[] = {
        {R"("easy")", "easy"},    {R"("normal")", "normal"}, {R"("hard")", "hard"}, {R"("Hard")", nullptr},
        {R"("expert")", nullptr}, {R"("")", nullptr},        {R"(2)", nullptr},     {R"(null)", nullptr},
        {R"(["hard"])", nullptr}, {R"("hard ")", nullptr},
    };
    for (const auto& [value, read] : cases) {
        // Settings travel both on their own and inside a lobby, and the level must be treated
        // alike in both.
        for (const std::string& text :
             {std::string(R"({"t":"settings","settings":{"bots":2,"level":)") + value + "}}",
              std::string(R"({"t":"lobby","lobby":{"code":"AB12","settings":{"level":)") + value + "}}}"}) {
            const auto back = Parse(text);
            // Has to come before the comparison at the end, which would otherwise compare a string
            // with a null pointer.
            if (!read) {
                EXPECT_FALSE(back.has_value()) << text;
                continue;
            }
            ASSERT_TRUE(back.has_value()) << text;
            EXPECT_EQ(back->T == MsgType::Settings ? back->Settings.Level : back->Lobby.Settings.Level, read) << text;
        }
    }
}

TEST(Protocol, InvalidUtf8IsRefusedOnReadAndReplacedOnWrite) {
    // In order: a byte that UTF-8 never uses, a lead byte with nothing to follow it, an overlong
    // form of the slash, an encoded surrogate, and a continuation byte with no lead.
    for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "a\x80z"}) {
        EXPECT_FALSE(Parse(std::string(R"({"t":"create","name":")") + bad + "\"}").has_value());
        // Bad bytes are refused under a key that is otherwise ignored, too.
        EXPECT_FALSE(Parse(std::string(R"({"t":"create","unknown":")") + bad + "\"}").has_value());
    }

    NetMsg m;
    m.T = MsgType::Create;
    m.Name = std::string("A\xFFZ");
    std::string text;
    // The JSON library's own dump throws on invalid UTF-8 by default; here the write has to
    // succeed with the byte replaced.
    ASSERT_NO_THROW(text = Serialize(m));
    const auto back = Parse(text);
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(back->Name, "A\xEF\xBF\xBDZ"); // U+FFFD in place of the bad byte

    // Quotes, back slashes and control characters survive the trip.
    m.Name = "q\"b\\n\n\t\x01\xC3\xA9";
    // The name mixes a quote, a back slash, a newline, a tab, the control byte 0x01 and a two-byte
    // character, so both escaped and unescaped bytes are covered.
    EXPECT_EQ(Parse(Serialize(m))->Name, m.Name);
}

// Strings are written exactly as the JSON library writes them, escapes and replacements included.
TEST(Protocol, StringsAreWrittenAsTheJsonLibraryWritesThem) {
    for (const std::string& name :
         {std::string("plain"), std::string(""), std::string("q\"b\\s/"), std::string("\b\f\n\r\t\x01\x1f"),
          std::string("del\x7f"), std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\xA5"), std::string("bad\xFF\xC3"),
          std::string("\xED\xA0\x80"), std::string(1, '\0') + "nul"}) {
        NetMsg m;
        m.T = MsgType::Create;
        m.Name = name;
        nlohmann::ordered_json doc;
        doc["t"] = "create";
        doc["name"] = name;
        // Keys are added in the order the writer uses, with the kit present at 0, since the two
        // texts are compared byte for byte.
        doc["kit"] = 0;
        EXPECT_EQ(Serialize(m), doc.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) << name;
        ASSERT_TRUE(Parse(Serialize(m)).has_value()) << name;
    }
}

TEST(Protocol, DeepOrHugeTextsAreRefused) {
    // The brackets balance and sit under an unknown key, so neither broken syntax nor a wrong type
    // explains the refusal: depth counts even in values that are ignored.
    const std::string deep = R"({"t":"kit","x":)" + std::string(200, '[') + std::string(200, ']') + "}";
    EXPECT_FALSE(Parse(deep).has_value());
    const std::string deepObjects = [] {
        std::string s = R"({"t":"kit","x":)";
        // The same with objects, so that both kinds of bracket are shown to count.
        for (int i = 0; i < 100; ++i) s += R"({"a":)";
        s += "1";
        for (int i = 0; i < 100; ++i) s += "}";
        return s + "}";
    }();
    EXPECT_FALSE(Parse(deepObjects).has_value());
    // Brackets inside strings are text, not nesting.
    const auto inString =
        Parse(R"({"t":"kit","name":")" + std::string(100, '[') + "\\\"" + std::string(100, '{') + "\"}");
    ASSERT_TRUE(inString.has_value());
    // 100 square brackets, one quote and 100 braces make 201. The escaped quote sits between them
    // so that a scan which took it for the end of the string would count the 100 braces as
    // nesting.
    EXPECT_EQ(inString->Name.size(), 201u);

    // The name alone fills the limit, so with the text around it the message is over.
    std::string huge = R"({"t":"error","error":")" + std::string(MaxMessageBytes, 'x') + "\"}";
    EXPECT_FALSE(Parse(huge).has_value());
    // The largest start a view world accepts fits comfortably.
    NetMsg start;
    start.T = MsgType::Start;
    // 512 times 512 is 262144 terrain characters, which must stay below MaxMessageBytes together
    // with the rest of the message.
    start.Start = {512, 512, std::string(512 * 512, '1'), 0};
    const auto back = Parse(Serialize(start));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->Start.Terrain.size(), 512u * 512u);
}

// No table entry can name a type that is not known, so the writer holds nothing back. That lets
// the full comparison succeed although the fields belong to different types.
TEST(Protocol, UnknownTypesKeepEveryField) {
    NetMsg m;
    m.T = "future";
    m.Code = "C";
    m.Kit = 2;
    m.Error = "E";
    m.Cmd.Kind = 3;
    m.State.Tick = 9;
    const auto back = Parse(Serialize(m));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
}

TEST(Protocol, PlanClockTable) {
    struct Case {
        int32_t Clock;
        int32_t Tick;
        float Seconds;
    };
    // Each clock has four steps, which begin at ticks 0, 60, 150 and 240; tick 59 still gives 6
    // seconds on clock 0 and tick 60 gives 5. Values out of range are clamped: clock -5 acts as 0,
    // clocks 3 and 99 as 2, and tick -10 as the first step.
    const std::vector<Case> cases{
        {0, 0, 6.0f},   {0, 59, 6.0f},  {0, 60, 5.0f}, {0, 149, 5.0f}, {0, 150, 4.0f},  {0, 239, 4.0f}, {0, 240, 3.0f},
        {0, 449, 3.0f}, {1, 0, 4.0f},   {1, 60, 3.5f}, {1, 150, 3.0f}, {1, 240, 2.5f},  {2, 0, 3.0f},   {2, 60, 2.5f},
        {2, 150, 2.0f}, {2, 240, 1.5f}, {-5, 0, 6.0f}, {3, 0, 3.0f},   {99, 300, 1.5f}, {1, -10, 4.0f},
    };
    for (const Case& c : cases) {
        // Comparing floats exactly is fine here: all the values are multiples of one half, which a
        // float holds exactly, and so are their products with 1000, such as 3.5 and 3500.
        EXPECT_EQ(PlanClock::For(c.Clock, c.Tick), c.Seconds) << c.Clock << " " << c.Tick;
        EXPECT_EQ(PlanClock::MillisFor(c.Clock, c.Tick), static_cast<int32_t>(c.Seconds * 1000)) << c.Clock;
    }
    EXPECT_STREQ(PlanClock::Names[0], "Relaxed");
    EXPECT_STREQ(PlanClock::Names[1], "Normal");
    EXPECT_STREQ(PlanClock::Names[2], "Fast");
    // Also proves that For can be evaluated at compile time; tick 100 lies in the second step, so
    // the Normal clock gives 3.5.
    static_assert(PlanClock::For(1, 100) == 3.5f);
}

// Commands as clients write them are read without the JSON reader; any text, written that way or
// nearly, must read exactly as the JSON reader reads it (a space after the first brace sends a text
// to that reader).
TEST(Protocol, CommandsReadTheSameOnTheShortWayAsThroughTheJsonReader) {
    // Sends the same content down both ways: the second text has its first brace replaced by a
    // brace and a space. Texts must be non-empty and start with that brace, because the first
    // character is dropped unseen.
    const auto same = [](const std::string& text) {
        const auto fast = Parse(text);
        const auto full = Parse("{ " + text.substr(1));
        // Agreement is what counts, not success: a text that one way refuses must be refused by
        // the other as well.
        ASSERT_EQ(fast.has_value(), full.has_value()) << text;
        if (fast) { EXPECT_EQ(*fast, *full) << text; }
    };
    NetMsg m;
    m.T = MsgType::Cmd;
    std::vector<std::string> texts;
    // Covers one and two digits, both signs and both limits. The flags follow the sign, so the
    // texts also hold both true and false for each of them.
    for (const int32_t v : {0, 1, -1, 9, 10, 2147483647, -2147483647 - 1}) {
        m.Cmd = CmdDto{};
        m.Cmd.Tick = v;
        m.Cmd.Kind = 3;
        m.Cmd.BIndex = v;
        m.Cmd.SetWaypoint = v > 0;
        m.Cmd.Wx = v;
        m.Cmd.Ready = v < 0;
        texts.push_back(Serialize(m));
    }
    m.Cmd = CmdDto{};
    const std::string plain = Serialize(m);
    texts.push_back(plain);
    // Makes one edit to the default command's text. The part to replace must occur in it: find
    // would otherwise give npos, and replace throws for a position past the end.
    const auto with = [&](const std::string& from, const std::string& to) {
        std::string t = plain;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    for (const std::string& t :
         {with(R"("tick":0)", R"("tick":-0)"), with(R"("tick":0)", R"("tick":01)"),
          with(R"("tick":0)", R"("tick":2147483648)"), with(R"("tick":0)", R"("tick":-2147483649)"),
          with(R"("tick":0)", R"("tick":1.0)"), with(R"("tick":0)", R"("tick":1e2)"),
          with(R"("tick":0)", R"("tick":"0")"), with(R"("ready":false)", R"("ready":fals)"),
          with(R"("ready":false)", R"("ready":0)"), with(R"("wx":-1)", R"("wx":-)"), with("}}", "}"), with("}}", "}} "),
          with("}}", "}}x"), with("}}", R"(},"cmd":{"tick":5}})"), with(R"("kind":0,"line":0)", R"("line":0,"kind":0)"),
          with(R"("stance":-1)", R"("stance":-1,"extra":1)"), with(R"("cmd")", R"("cmdx")"),
          with(R"("t":"cmd")", R"("t":"cmd","t":"kit")")})
        texts.push_back(t);
    // The edited texts cover number forms such as -0, 01 and 1.0, values just out of range, cut or
    // trailing text, swapped, unknown and repeated keys. They are the near misses where a
    // hand-written reader could most easily differ.
    for (const std::string& t : texts) same(t);
    // Index 5 is the text for 2147483647, the sixth value in the loop above, so adding values
    // before it would shift this. The checks pin actual contents, since two readers that were
    // wrong in the same way would still agree.
    const auto read = Parse(texts[5]);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->T, MsgType::Cmd);
    EXPECT_EQ(read->Cmd.Tick, 2147483647);
    EXPECT_TRUE(read->Cmd.SetWaypoint);
    EXPECT_FALSE(Parse(with(R"("tick":0)", R"("tick":2147483648)")).has_value());
}
