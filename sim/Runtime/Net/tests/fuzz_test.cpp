// Random and mutated texts through Parse, CreateViewWorld, ApplyState and ToCommand. Deterministic
// (fixed seeds), bounded and quick; most useful in the sanitizer build.

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Simulation.h"

using namespace Tinderbrisk::Sim;
using namespace Tinderbrisk::Sim::Net;
using Json = nlohmann::json;

namespace {

// The map is square, so one bound holds for x and y; whatever is not set here keeps MatchConfig's
// defaults.
MatchConfig Config(int32_t side) {
    MatchConfig c;
    c.Width = side;
    c.Height = side;
    return c;
}

// A small busy world: walls, bushes, heroes with boards, monsters, chests, piles and a log.
std::unique_ptr<World> BusyWorld() {
    auto w = std::make_unique<World>(Config(16), GameMap(16, 16));
    // Row 7 is wall with gaps at x = 0, 4, 8 and 12; column 3 is high ground with a bush at every
    // third y. Where they cross the later write wins: (3,7) becomes wall at i = 3 and high ground
    // at i = 7.
    for (int32_t i = 0; i < 16; ++i) {
        w->Map.Set({i, 7}, i % 4 == 0 ? Terrain::Floor : Terrain::Wall);
        w->Map.Set({3, i}, i % 3 == 0 ? Terrain::Bush : Terrain::High);
    }
    const std::vector<Tile> kit{Tile(ItemLine::Blade, 2), Tile(ItemLine::Bow, 1), Tile(ItemLine::Armor, 3),
                                Tile(ItemLine::Wildcard, 1), Tile(ItemLine::Potion, 1)};
    // The heroes become units 0 to 3, at (2,2), (5,4), (8,6) and (11,8). The lines below and
    // SeedTexts reach them by index, so they are added before the monsters.
    for (int32_t i = 0; i < 4; ++i) w->AddHero("Hero " + std::to_string(i), {2 + 3 * i, 2 + 2 * i}, kit);
    w->AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 20, {5, 5}, {Tile(ItemLine::Blade, 1)});
    w->AddUnit("Brute", UnitKind::Brute, Unit::MonsterTeam, 60, {12, 12});
    w->Units[1]->Waypoint = Cell{9, 9};
    // A dead hero's state is a spectator's, so the state SeedTexts builds for unit 3 covers the
    // whole map and not just what is in sight.
    w->Units[3]->Alive = false;
    for (Cell c : {Cell{1, 1}, Cell{6, 3}, Cell{14, 14}}) w->Chests.insert(c);
    w->AddGround({4, 4}, Tile(ItemLine::Light, 2));
    w->AddGround({4, 4}, Tile(ItemLine::Boots, 1), 0);
    w->AddGround({10, 2}, Tile(ItemLine::Potion, 3));
    for (int32_t i = 0; i < 6; ++i) {
        // Sources run through -1, 0 and 1, where -1 is no unit, as in storm damage. For i = 4 the
        // event has source 0, target 0, amount 5 and is ranged.
        GameEvent& e = w->Emit(EventKind::Damage, "hit " + std::to_string(i), i % 3 - 1, i % 4, i + 1, i % 2 == 0);
        e.From = {i, i};
        e.To = {i + 1, i};
    }
    w->Emit(EventKind::Kill, "Hero 3 falls", 0, 3);
    w->Emit(EventKind::Zone, "The storm closes in");
    w->Tick = 64;
    return w;
}

// Returns six texts, written by the real Serialize so that each is valid before it is damaged. The
// test takes them in rotation, so a new seed is picked up by itself but shifts which mutation
// meets which seed.
std::vector<std::string> SeedTexts(const World& w) {
    std::vector<std::string> seeds;
    NetMsg m;
    m.T = MsgType::Start;
    m.Start = NetView::BuildStart(w, 0);
    seeds.push_back(Serialize(m));
    for (const Unit* hero : {w.Units[0].get(), w.Units[3].get()}) {
        m = {};
        m.T = MsgType::State;
        m.State = NetView::BuildState(w, *hero, 2500, 0);
        seeds.push_back(Serialize(m));
    }
    m = {};
    m.T = MsgType::Lobby;
    m.Lobby = {"ABCD", 1, {{"Ann", 0, true, true}, {"Bob", 2, false, true}}, {4, 2}, false, "5eed", "0123456789abcdef"};
    seeds.push_back(Serialize(m));
    m = {};
    m.T = MsgType::Cmd;
    // Swaps pack slot 3 with equipped slot 1, sets the waypoint to (4,5), takes stance 2 and is
    // ready.
    m.Cmd = {64, 2, 0, 0, 1, 3, 0, 1, true, 4, 5, 2, true};
    seeds.push_back(Serialize(m));
    m = {};
    m.T = MsgType::Join;
    m.Code = "QX7K";
    m.Name = "Bob";
    seeds.push_back(Serialize(m));
    return seeds;
}

// Both kinds of damage draw from one generator, so a run is fixed by the seed and the order of
// calls: one extra draw changes the mutations after it.
class Mutator {
public:
    explicit Mutator(uint64_t seed) : _rng(seed) {}

    // Gives 0 to n - 1. n must be positive, as 0 would divide by zero; callers rule out an empty
    // text or node first.
    int32_t Below(int32_t n) { return static_cast<int32_t>(_rng() % static_cast<uint64_t>(n)); }

    // Byte-level damage: flips, inserted JSON punctuation, deletions, duplications, truncation.
    std::string Bytes(std::string text) {
        static const std::string alphabet = "{}[]\",:-+.0123456789eEtrufalsn \\/\x01\x7f\xc3\xff";
        const int32_t edits = 1 + Below(4);
        // An erase or a cut at 0 can leave nothing, and Below(0) must not be reached, hence the
        // test before each edit.
        for (int32_t k = 0; k < edits && !text.empty(); ++k) {
            const size_t at = static_cast<size_t>(Below(static_cast<int32_t>(text.size())));
            switch (Below(5)) {
                case 0: text[at] = static_cast<char>(_rng()); break;
                case 1:
                    text.insert(at, 1, alphabet[static_cast<size_t>(Below(static_cast<int32_t>(alphabet.size())))]);
                    break;
                case 2: text.erase(at, static_cast<size_t>(1 + Below(8))); break;
                // substr stops at the end of the text and returns a copy, so it can go back into
                // its own source: at 1 with length 2, "tick" becomes "ticick".
                case 3: text.insert(at, text.substr(at, static_cast<size_t>(1 + Below(16)))); break;
                default: text.resize(at); break;
            }
        }
        return text;
    }

    // Structural damage that keeps valid JSON: a random node replaced, removed or multiplied, or
    // an unknown key added. Many of these still parse and test what the views do with the values.
    std::string Structure(const std::string& seed) {
        // Json keeps an object's keys sorted, so the text that comes out has them in alphabetical
        // order, whatever order Serialize wrote them in.
        Json doc = Json::parse(seed);
        const int32_t edits = 1 + Below(3);
        for (int32_t k = 0; k < edits; ++k) Edit(doc);
        return doc.dump(-1, ' ', false, Json::error_handler_t::replace);
    }

private:
    // Repeated cases weigh the draw: of 18, four give a small code from -2 to 10 and two a
    // coordinate from -50 to 549.
    Json RandomValue() {
        switch (Below(18)) {
            case 0:
            case 13:
            case 14:
            case 15: return Below(13) - 2; // small codes: in and just outside the enumerations
            case 1: return INT_MAX;
            case 2: return INT_MIN;
            // One past the top of int32_t, widened first so that the sum itself does not overflow.
            case 3: return static_cast<int64_t>(INT_MAX) + 1;
            case 4: return static_cast<int64_t>(INT_MIN) - 1;
            case 5: return 12.9;
            case 6: return Below(2) == 0;
            case 7: return nullptr;
            case 8: return Json::array();
            case 9: return Json::object();
            case 10: return std::string("3");
            case 11: return std::string(static_cast<size_t>(Below(40)), 'x');
            case 12:
            case 16: return Below(600) - 50; // coordinates on and off a 16 x 16 map
            default: return -1;
        }
    }

    void Edit(Json& root) {
        // Walk down a random path; stop at a leaf or by chance.
        Json* node = &root;
        Json* parent = nullptr;
        std::string key;
        size_t index = 0;
        // Each level is entered with a chance of three in four, six deep at most. parent and key
        // stay one step behind node, because a member can be erased only through the object that
        // holds it.
        for (int depth = 0; depth < 6; ++depth) {
            if (node->is_object() && !node->empty() && Below(4) != 0) {
                auto it = node->begin();
                std::advance(it, Below(static_cast<int32_t>(node->size())));
                parent = node;
                key = it.key();
                node = &it.value();
            } else if (node->is_array() && !node->empty() && Below(4) != 0) {
                parent = node;
                key.clear();
                index = static_cast<size_t>(Below(static_cast<int32_t>(node->size())));
                node = &(*node)[index];
            } else {
                break;
            }
        }
        switch (Below(8)) {
            case 0:
                // The root and the elements of an array are replaced instead. After the erase node
                // is dangling and must not be used again.
                if (parent && parent->is_object()) parent->erase(key);
                else *node = RandomValue();
                break;
            case 1:
                if (node->is_object()) (*node)["unknownKey" + std::to_string(Below(3))] = RandomValue();
                else *node = RandomValue();
                break;
            case 2:
                if (node->is_array() && !node->empty()) {
                    // Floods: many copies of one entry (boards longer than ten, unit swarms).
                    const Json copy = (*node)[0];
                    const int32_t n = 1 + Below(40);
                    // copy has to be a value and not a reference into the array, since push_back
                    // can move the elements.
                    for (int32_t i = 0; i < n; ++i) node->push_back(copy);
                } else {
                    *node = RandomValue();
                }
                break;
            case 3: *node = RandomValue(); break;
            default:
                // Same JSON type, hostile value: these parse and reach the views.
                if (node->is_number_integer()) *node = IntLike();
                else if (node->is_boolean()) *node = !node->get<bool>();
                else if (node->is_string()) *node = std::string(static_cast<size_t>(Below(20)), "0459x"[Below(5)]);
                else *node = RandomValue();
                break;
        }
    }

    // Every result fits int32_t, unlike some of RandomValue's, so the reader's range check is not
    // what stops it.
    Json IntLike() {
        switch (Below(5)) {
            case 0: return INT_MAX - Below(2);
            case 1: return INT_MIN + Below(2);
            case 2: return Below(600) - 50;
            default: return Below(13) - 2;
        }
    }

    std::mt19937_64 _rng;
};

// What ApplyState promises about any view it leaves behind.
void ExpectSaneView(const World& view) {
    // The results of Stats, CanSee and InZone are discarded: the check is that they run on such a
    // view at all. front() exists whenever this loop has a unit.
    for (const auto& u : view.Units) {
        ASSERT_TRUE(view.Map.InBounds(u->Pos)) << u->Name;
        if (u->Waypoint) { ASSERT_TRUE(view.Map.InBounds(*u->Waypoint)); }
        ASSERT_GE(static_cast<int32_t>(u->Kind), 0);
        ASSERT_LE(static_cast<int32_t>(u->Kind), 3);
        ASSERT_LE(static_cast<int32_t>(u->Stance), 3);
        for (SlotRef s : Board::AllSlots()) {
            if (const auto t = u->Board.Get(s)) {
                ASSERT_GE(t->Tier, 1);
                ASSERT_LE(t->Tier, 3);
                ASSERT_LE(static_cast<int32_t>(t->Line), 6);
            }
        }
        (void)u->Stats();
        (void)view.CanSee(*view.Units.front(), u->Pos);
    }
    if (view.Winner) { ASSERT_TRUE(view.Winner->IsHero()); }
    ASSERT_LE(view.Units.size(), view.Map.Cells().size());
    for (Cell c : view.Chests) ASSERT_TRUE(view.Map.InBounds(c));
    for (const auto& [c, tiles] : view.Ground) {
        ASSERT_TRUE(view.Map.InBounds(c));
        ASSERT_FALSE(tiles.empty());
    }
    (void)view.InZone(view.ZoneCenter);
}

// TB_FUZZ_SCALE=N runs N times the rounds (the sanitizer pass in CI sets it); fewer than the default never.
int32_t Scale() {
    const char* text = std::getenv("TB_FUZZ_SCALE");
    if (!text) return 1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // Anything but a whole number from 1 up counts as 1: "10" gives 10, "10x" and "0" give 1. The
    // cap keeps rounds times scale within int32_t, 3,000,000 at most.
    if (end == text || *end != '\0' || n < 1) return 1;
    return static_cast<int32_t>(std::min(n, 1000L));
}

// Every text counts once, as Parsed or as Refused. Applied counts only states taken by the view
// that lives through the whole run, not by the world made for a single text.
struct Totals {
    int32_t Parsed = 0;
    int32_t Refused = 0;
    int32_t Applied = 0;
    int32_t Dropped = 0;
};

// view and rules outlive the call, so each text meets what earlier ones left behind. A refused
// text ends here and is no failure.
void Exercise(const std::string& text, World& view, World& rules, Totals& totals) {
    const auto msg = Parse(text);
    if (!msg) {
        ++totals.Refused;
        return;
    }
    ++totals.Parsed;
    // What was read is written back as a text that reads the same.
    const std::string again = Serialize(*msg);
    // The incoming text cannot be compared with what is written back, as unknown keys and key
    // order are lost in reading. The second generation can: reading and writing it again must
    // change nothing.
    const auto reread = Parse(again);
    ASSERT_TRUE(reread.has_value()) << again;
    ASSERT_EQ(Serialize(*reread), again);
    // The direct writer gives exactly the library's own compact text of the same document.
    ASSERT_EQ(nlohmann::ordered_json::parse(again).dump(-1, ' ', false, Json::error_handler_t::replace), again);

    // Tried for every message type. This world has the size the text asks for, while view keeps
    // its 16 x 16 map, so a state meets both.
    auto start = NetView::CreateViewWorld(msg->Start, &totals.Dropped);
    if (start) {
        ASSERT_EQ(start->Map.Width, msg->Start.Width);
        if (NetView::ApplyState(*start, msg->State, &totals.Dropped)) ExpectSaneView(*start);
    }
    if (NetView::ApplyState(view, msg->State, &totals.Dropped)) {
        ++totals.Applied;
        ExpectSaneView(view);
    }

    // A command goes through the rules as the server would pass it on.
    Unit& hero = *rules.Units.front();
    const Command cmd = NetView::ToCommand(msg->Cmd);
    if (cmd.Stance) { ASSERT_LE(static_cast<int32_t>(*cmd.Stance), 3); }
    ASSERT_GE(static_cast<int32_t>(cmd.Action.Kind), 0);
    // 0 to 4 are Pass, Merge, Swap, Drop and Scrap; any other code must have become Pass by now.
    ASSERT_LE(static_cast<int32_t>(cmd.Action.Kind), 4);
    Simulation::ApplyBoardAction(rules, hero, cmd.Action);
    (void)hero.Stats();
}

} // namespace

TEST(ProtocolFuzz, MutatedMessagesNeverCrashAndViewsStaySane) {
    const auto world = BusyWorld();
    const auto seeds = SeedTexts(*world);
    auto view = NetView::CreateViewWorld(NetView::BuildStart(*world, 0));
    ASSERT_NE(view, nullptr);
    auto rules = BusyWorld();

    // The fixed seed makes the totals repeatable. A larger scale runs the same first rounds and
    // then adds more, so the lower bounds at the end still hold.
    Mutator mutate(0x5EEDF00Du);
    Totals totals;
    const int32_t rounds = 1500 * Scale();
    for (int32_t i = 0; i < rounds; ++i) {
        const std::string& seed = seeds[static_cast<size_t>(i) % seeds.size()];
        Exercise(mutate.Structure(seed), *view, *rules, totals);
        Exercise(mutate.Bytes(seed), *view, *rules, totals);
        // An ASSERT returns only from the function it is in, so the loop has to stop itself.
        if (HasFatalFailure()) return;
        // Boards empty out as commands land; a fresh rules world keeps the actions meaningful.
        if (i % 200 == 199) rules = BusyWorld();
    }
    // Both paths were taken many times, and the views did drop entries.
    EXPECT_GT(totals.Parsed, 500);
    EXPECT_GT(totals.Refused, 1500);
    EXPECT_GT(totals.Applied, 200);
    EXPECT_GT(totals.Dropped, 1000);
}

TEST(ProtocolFuzz, RandomTextsAreRefusedQuietly) {
    std::mt19937_64 rng(7);
    static const std::string alphabet = "{}[]\",:-0123456789.etrufalsn \\u";
    int32_t parsed = 0;
    const int32_t rounds = 3000 * Scale();
    for (int32_t i = 0; i < rounds; ++i) {
        std::string text;
        // Length 0 to 63, so the empty text is tried too. Even rounds use characters that occur in
        // JSON, odd rounds raw bytes.
        const size_t len = rng() % 64;
        for (size_t k = 0; k < len; ++k)
            text.push_back(i % 2 == 0 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng()));
        const auto msg = Parse(text);
        // Refusal is a normal result here; the test is that Parse returns for such a text without
        // throwing.
        if (!msg) continue;
        ++parsed;
        EXPECT_TRUE(Parse(Serialize(*msg)).has_value());
    }
    EXPECT_LT(parsed, rounds);
}
