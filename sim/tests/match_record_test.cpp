// Match records: a record replays as the match it was taken from, its text stays small, and the reader
// refuses or cuts every broken or hostile file with a message.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldCopy.h"
#include "sim/Runtime/WorldDigest.h"
#include "sim/Runtime/WorldFactory.h"

using namespace Tinderbrisk::Sim;

namespace {

// What a tick leaves behind, cheaply: enough to see a replay step off the straight run's path.
std::string Fingerprint(const World& w) {
    // The generator's state shows a differing number of random draws even while every unit still
    // looks the same, and the log's length shows an extra or missing event.
    std::string s = std::to_string(w.Tick) + "/" + std::to_string(w.Rng.State()) + "/" + std::to_string(w.Log.size());
    for (const auto& u : w.Units)
        s += " " + std::to_string(u->Pos.X) + "," + std::to_string(u->Pos.Y) + "," + std::to_string(u->Hp) +
             (u->Alive ? "" : "d") + (u->Waypoint ? u->Waypoint->ToString() : "") +
             std::to_string(static_cast<int>(u->Stance));
    return s;
}

// Orders from a player who clicks anything: valid and impossible actions, waypoints on and off the
// map, cleared waypoints, stances, out-of-range codes, heroes left without orders and orders for
// monsters and the dead, all of which the rules must treat the same way in a replay.
class NoisyPlayer {
public:
    explicit NoisyPlayer(uint64_t seed) : _rng(seed) {}

    // Works on top of the orders already in the map: an entry that exists is changed in part, and
    // a unit without one gets a new entry. Units are not filtered by Alive, which is how orders
    // for the dead come in.
    void Add(const World& w, CommandMap& commands) {
        for (const auto& u : w.Units) {
            if (Below(4) == 0) continue;
            // Together with the line above, about three heroes in four are touched on a tick but
            // only about three monsters in 32.
            if (!u->IsHero() && Below(8) != 0) continue;
            Command& c = commands[u->Id];
            switch (Below(7)) {
                // The ranges run past what the rules act on. Tiers go from 0 to 4, for example,
                // and a Blade merge of tier 0 or 3 is one that Canonical turns into nothing.
                case 0: c.Action = BoardAction::Merge(static_cast<ItemLine>(Below(8)), Below(5)); break;
                case 1: c.Action = BoardAction::Swap(Slot(), Slot()); break;
                case 2: c.Action = BoardAction::Drop(Slot()); break;
                case 3: c.Action = BoardAction::Scrap(Slot()); break;
                // Only the kind is overwritten, so the other fields keep what the earlier order
                // put there and may make no sense for the new kind.
                case 4: c.Action.Kind = static_cast<ActionKind>(Below(9)); break;
                default: break;
            }
            if (Below(3) == 0) {
                // The flag and the cell are drawn apart, so a cell can stand without the flag, and
                // the flag can stand with whatever waypoint the entry already had. Coordinates run
                // from -6 to 53, which passes the default 48 by 48 map by six cells on each side.
                c.SetWaypoint = Below(5) != 0;
                if (Below(6) != 0) c.Waypoint = Cell{Below(60) - 6, Below(60) - 6};
            }
            if (Below(5) == 0) c.Stance = static_cast<Stance>(Below(4));
        }
    }

private:
    // Gives 0 to n - 1; n must be positive.
    int32_t Below(int32_t n) { return static_cast<int32_t>(_rng() % static_cast<uint64_t>(n)); }
    // Areas 0 to 2 and indexes -1 to 6, so both can be out of range. The braces fix the order of
    // the two draws.
    SlotRef Slot() { return {static_cast<SlotArea>(Below(3)), Below(8) - 1}; }
    std::mt19937_64 _rng;
};

// Ticks[t] is the state after tick t was played, so it has as many entries as the record has
// ticks. Digest belongs to the finished world.
struct Played {
    MatchRecord Record;
    std::vector<std::string> Ticks; // the fingerprint after each tick
    uint64_t Digest = 0;
};

// A straight run, recorded as it goes: bots on every hero, and noise over their orders when asked.
Played Play(uint64_t seed, StarterKit kit, int32_t bots, bool noisy, std::optional<int32_t> maxTicks = {}) {
    MatchConfig config;
    config.Seed = seed;
    if (maxTicks) config.MaxTicks = *maxTicks;
    const auto heroes = WorldFactory::SoloHeroes(kit, bots);
    auto world = WorldFactory::Create(config, heroes);
    BotBrain brain(WorldFactory::BotBrainSeed(seed));
    // Noise draws from its own generator and leaves the brain's sequence alone, so the seed in the
    // record is the one the brain really ran on.
    NoisyPlayer noise(seed * 31 + 7);
    Played p{MatchRecord(config, heroes, WorldFactory::BotBrainSeed(seed)), {}, 0};
    CommandMap commands;
    while (!world->IsOver) {
        // Without this, a hero that has died would keep its last orders in the map on later ticks.
        commands.clear();
        for (const Unit& hero : world->Heroes())
            if (hero.Alive) commands[hero.Id] = brain.Decide(*world, hero);
        if (noisy) noise.Add(*world, commands);
        // The order matters: the record takes the orders with the world they were given in, Step
        // then plays them, and the fingerprint is taken from the outcome.
        p.Record.AddTick(*world, &commands);
        Simulation::Step(*world, commands);
        p.Ticks.push_back(Fingerprint(*world));
    }
    // Finish needs the ended world, and the digest is taken from that same state so that tests can
    // compare it with the one in the record.
    p.Record.Finish(*world);
    p.Digest = WorldDigest(*world);
    return p;
}

// For texts that must read without even a warning. Its checks are not fatal, and a failed read
// gives back an empty record, so the caller goes on to its own assertions instead of using an
// empty optional.
MatchRecord ReadOk(const std::string& text) {
    RecordRead r = ReadRecord(text);
    EXPECT_TRUE(r.Record.has_value()) << r.Error;
    EXPECT_EQ(r.Warning, "");
    return r.Record ? std::move(*r.Record) : MatchRecord{};
}

// Replaces the first occurrence of `from` after `after`.
std::string Replace(std::string text, const std::string& from, const std::string& to, const std::string& after = "") {
    const size_t start = after.empty() ? 0 : text.find(after);
    const size_t at = text.find(from, start == std::string::npos ? 0 : start);
    // A missing piece gives a text that is no record at all. A case whose anchor has vanished from
    // the format then fails on its expected message instead of quietly testing the unchanged text.
    if (at == std::string::npos) return "<'" + from + "' not found>";
    return text.replace(at, from.size(), to);
}

// Keeps only lines closed by a newline: "a\nb" gives just "a". For a whole record, Join restores
// the exact text.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    return lines;
}

// The record text with one tick line's entry for one hero replaced; the entries start at field 2.
std::string SetEntry(const std::string& text, int32_t tick, size_t hero, const std::string& entry) {
    auto lines = Lines(text);
    for (std::string& l : lines) {
        // A test for the line's beginning. The space after the number keeps tick 4 from matching
        // "t 40 ".
        if (l.rfind("t " + std::to_string(tick) + " ", 0) != 0) continue;
        size_t at = 0;
        // Each turn steps past one more space. In "t 4 - -" hero 0 takes two turns, to 2 and then
        // to 4, where its entry starts. The hero must have an entry on the line, because a failed
        // search would wrap round to 0.
        for (size_t k = 0; k < hero + 2; ++k) at = l.find(' ', at) + 1;
        const size_t end = l.find(' ', at);
        // The last entry has no space behind it, so it is replaced up to the end of the line.
        l.replace(at, end == std::string::npos ? std::string::npos : end - at, entry);
    }
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
}

// Ends every line with a newline, the last one included, since the reader takes an unfinished last
// line as torn.
std::string Join(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
}

} // namespace

TEST(MatchRecord, ReplayFollowsTheStraightRunTickForTick) {
    int32_t noisyChecked = 0;
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        // Every third seed is noisy, which makes the eight counted at the end. Bots run from 1 to
        // 7, so lobbies of two to eight heroes are covered.
        const bool noisy = seed % 3 == 0;
        const auto kit = static_cast<StarterKit>(seed % 3);
        const auto bots = static_cast<int32_t>(1 + seed % 7);
        const Played p = Play(seed * 7919, kit, bots, noisy);
        const std::string text = WriteRecord(p.Record);
        const MatchRecord back = ReadOk(text);
        // The text must survive reading and writing byte for byte, and the replay below runs from
        // the record that was read, not from the one in memory. A loss in either direction would
        // therefore show.
        ASSERT_EQ(WriteRecord(back), text) << "seed " << seed;
        ASSERT_EQ(back.Ticks(), static_cast<int32_t>(p.Ticks.size()));
        ASSERT_TRUE(back.Result.has_value());
        EXPECT_EQ(back.Result->Digest, p.Digest);
        EXPECT_EQ(back.BotBrainSeed, WorldFactory::BotBrainSeed(seed * 7919));

        RecordReplay replay(back);
        for (size_t t = 0; t < p.Ticks.size(); ++t) {
            ASSERT_TRUE(replay.Step()) << "seed " << seed << " tick " << t << ": " << replay.Error();
            // Comparing after each tick names the first one that differs; the final digest alone
            // would only say that something did.
            ASSERT_EQ(Fingerprint(replay.GetWorld()), p.Ticks[t]) << "seed " << seed << " tick " << t;
        }
        // Running out of ticks makes Step return false without counting as a failure, so Failed
        // has to be asked separately.
        EXPECT_FALSE(replay.Step());
        EXPECT_FALSE(replay.Failed()) << replay.Error();
        EXPECT_EQ(replay.CheckResult(), "") << "seed " << seed;
        EXPECT_EQ(WorldDigest(replay.GetWorld()), p.Digest);
        noisyChecked += noisy ? 1 : 0;
    }
    EXPECT_EQ(noisyChecked, 8);
}

// A copy taken at any tick plays on as the original: a replay's snapshots rest on it.
TEST(MatchRecord, ACopiedWorldPlaysOnAsTheOriginal) {
    for (const uint64_t seed : {5ull, 12ull}) {
        const Played p = Play(seed, StarterKit::Scout, 6, seed == 12);
        RecordReplay replay(p.Record);
        std::vector<std::pair<int32_t, std::unique_ptr<World>>> copies;
        // Step runs in the loop's condition, so the body sees the world after tick t and the copy
        // is stored with t + 1, the next tick it has to play. The copy made at t = 45 is stored
        // with 46 and must match Ticks[45].
        for (int32_t t = 0; replay.Step(); ++t)
            if (t % 45 == 0) copies.emplace_back(t + 1, CopyWorld(replay.GetWorld()));
        // Copies are made at t = 0, 45 and 90, so the match has to last beyond tick 90.
        ASSERT_GE(copies.size(), 3u);
        // The replay has already reached its end here. A copy that still shared changing state
        // with it would differ from the fingerprint of its own tick.
        for (auto& [from, copy] : copies) {
            ASSERT_EQ(Fingerprint(*copy), p.Ticks[static_cast<size_t>(from - 1)]);
            CommandMap commands;
            for (int32_t t = from; t < p.Record.Ticks(); ++t) {
                // Fetches the recorded orders of tick t, so the copy is driven by the record
                // alone, without a brain or a noise generator.
                p.Record.CommandsAt(t, commands);
                Simulation::Step(*copy, commands);
                ASSERT_EQ(Fingerprint(*copy), p.Ticks[static_cast<size_t>(t)]) << "seed " << seed << " from " << from;
            }
            EXPECT_EQ(WorldDigest(*copy), p.Digest);
            ASSERT_TRUE(copy->IsOver);
            // Pointers of two worlds cannot be compared directly, so first only the presence of a
            // winner is compared, and then the unit is looked up by its id.
            ASSERT_EQ(copy->Winner == nullptr, replay.GetWorld().Winner == nullptr);
            // The winner is the copy's own unit, not the original's.
            if (copy->Winner != nullptr) { EXPECT_EQ(copy->Winner, copy->Get(replay.GetWorld().Winner->Id)); }
        }
    }
}

TEST(MatchRecord, WholeDefaultMatchFitsIn64KiB) {
    for (uint64_t seed : {1ull, 2ull, 3ull, 77ull, 4242ull}) {
        const Played p = Play(seed, StarterKit::Warrior, 5, false);
        const std::string text = WriteRecord(p.Record);
        EXPECT_LE(text.size(), 64u * 1024u) << "seed " << seed;
        // Six header lines including the one for the bots' seed, six heroes (the player and five
        // bots), one line for each tick and the end line. A record without a bot seed has only
        // five header lines, as the test of names shows.
        EXPECT_EQ(Lines(text).size(), 6u + 6u + p.Ticks.size() + 1u);
    }
    // The longest matches of the largest lobby too.
    const Played p = Play(9, StarterKit::Ranger, 7, false);
    EXPECT_LE(WriteRecord(p.Record).size(), 64u * 1024u);
}

TEST(MatchRecord, PiecesMakeTheWholeText) {
    // A limit of 30 ticks keeps the match short, and the noise gives the tick lines more kinds of
    // orders to write.
    const Played p = Play(5, StarterKit::Scout, 3, true, 30);
    std::string pieces = RecordHeaderText(p.Record);
    // A writer that adds to a file as the match goes on depends on this: header, tick lines in
    // order from 0, then footer, with nothing between them.
    for (int32_t t = 0; t < p.Record.Ticks(); ++t) pieces += RecordTickLine(p.Record, t);
    pieces += RecordFooterText(p.Record);
    EXPECT_EQ(pieces, WriteRecord(p.Record));
    EXPECT_EQ(p.Record.Ticks(), 30);
    // A record taken before the end has no result and replays all the same.
    MatchRecord open = p.Record;
    // Stands for a match that was still running when its record was taken.
    open.Result.reset();
    const MatchRecord back = ReadOk(WriteRecord(open));
    EXPECT_FALSE(back.Result.has_value());
    RecordReplay replay(back);
    EXPECT_TRUE(replay.PlayToEnd());
    // With no recorded result there is nothing to contradict, so the check passes. The digest of
    // the straight run is what proves the replay here.
    EXPECT_EQ(replay.CheckResult(), "");
    EXPECT_EQ(WorldDigest(replay.GetWorld()), p.Digest);
}

TEST(MatchRecord, NamesCannotBreakALineOrAField) {
    const std::vector<std::string> names{"",
                                         "-",
                                         "Ann Marie",
                                         "new\nline",
                                         "tab\there",
                                         "100%",
                                         "%41",
                                         "=",
                                         "x",
                                         "end ticks=0",
                                         "\xc3\xa9l\xc3\xa8ve",
                                         "\x7f\x01",
                                         "r\r",
                                         std::string(MatchRecord::MaxNameBytes, 'n')};
    std::vector<HeroSpec> heroes;
    // A match holds at most eight heroes, so the fourteen names go into two lobbies of eight and
    // six. The first has no drop cells and the second has one for each hero, which covers both
    // forms of that field.
    for (size_t i = 0; i < 8; ++i) heroes.push_back({names[i], StarterKit::Warrior, std::nullopt});
    std::vector<HeroSpec> more;
    for (size_t i = 8; i < names.size(); ++i) more.push_back({names[i], StarterKit::Scout, Cell{3, 4}});
    for (const auto& list : {heroes, more}) {
        MatchConfig config;
        config.MaxTicks = 3;
        MatchRecord record(config, list, std::nullopt);
        const std::string text = WriteRecord(record);
        // A raw newline in a name would add a line. There is no bot seed and no result here, so
        // the text is five header lines and the heroes.
        EXPECT_EQ(Lines(text).size(), 5u + list.size());
        const MatchRecord back = ReadOk(text);
        ASSERT_EQ(back.Heroes.size(), list.size());
        for (size_t i = 0; i < list.size(); ++i) {
            // The name "%41" must come back as those three characters and not as the letter they
            // would escape, so the writer has to escape the percent sign too.
            EXPECT_EQ(back.Heroes[i].Name, list[i].Name);
            EXPECT_EQ(back.Heroes[i].Drop, list[i].Drop);
            EXPECT_EQ(back.Heroes[i].Kit, list[i].Kit);
        }
    }
    // The longest allowed name passed above; one byte more is refused.
    EXPECT_EQ(UnescapeName(std::string(MatchRecord::MaxNameBytes + 1, 'n')), std::nullopt);
    // An escape needs exactly two hexadecimal digits. The signed forms are here because a common
    // number parser such as strtol would accept them.
    for (const char* bad : {"%", "%4", "%G1", "a%4", "%-1", "%+1"}) EXPECT_EQ(UnescapeName(bad), std::nullopt) << bad;
}

TEST(MatchRecord, HostileAndBrokenTextsAreRefusedWithAMessage) {
    const Played p = Play(11, StarterKit::Warrior, 3, false);
    const std::string good = WriteRecord(p.Record);
    // The base text must be good, or a case could be refused for a reason that has nothing to do
    // with its change.
    ASSERT_TRUE(ReadRecord(good).Record.has_value());
    const auto lines = Lines(good);
    ASSERT_GT(lines.size(), 20u);
    // This and the next helper edit a copy, so each case starts again from the whole list of
    // lines.
    auto without = [&](size_t index) {
        auto l = lines;
        l.erase(l.begin() + static_cast<std::ptrdiff_t>(index));
        return Join(l);
    };
    auto swapped = [&](size_t a, size_t b) {
        auto l = lines;
        std::swap(l[a], l[b]);
        return Join(l);
    };
    // A valid header with one hero, its config line taken from the good text, and then well-formed
    // ticks in order until the text is almost at the size bound. The margin of 32 leaves room for
    // the last line added, so the tick limit has to refuse it and not the size.
    std::string tooMany = "tinderbrisk-record 1\nrules 1\nseed 1\n" + lines[3] + "\nheroes 1\nhero Warrior - A\n";
    for (int32_t t = 0; t < 1000000 && tooMany.size() < MatchRecord::MaxBytes - 32; ++t)
        tooMany += "t " + std::to_string(t) + " -\n";
    // Index of the line for tick 4, which the cases below drop, swap and shorten. The trailing
    // space keeps it apart from tick 40.
    size_t tick4 = 0;
    while (lines[tick4].rfind("t 4 ", 0) != 0) ++tick4;
    std::string dropLastEntry;
    // Cuts the line for tick 4 at its last space, which leaves one entry too few for the four
    // heroes.
    for (size_t i = 0; i < lines.size(); ++i)
        dropLastEntry += (i == tick4 ? lines[i].substr(0, lines[i].rfind(' ')) : lines[i]) + "\n";
    std::string longName = "hero Warrior - ";
    // The loop runs to MaxNameBytes inclusive, and each escape stands for one byte, so the
    // unescaped name is one byte too long.
    for (size_t i = 0; i <= MatchRecord::MaxNameBytes; ++i) longName += "%41";

    // Error is a part of the message that must appear, so the rest of the wording can change
    // without breaking the case.
    struct Case {
        const char* What;
        std::string Text;
        const char* Error;
    };
    // Replace changes only the first match, and anchors such as "\nt 4 " tie it to the start of a
    // line. Some cases put characters in front of a value: "winner=9" turns a winner 2 into 92,
    // "end ticks=1" turns 120 into 1120, and "places=1," adds a fifth place for four heroes. The
    // last two cuts differ by three bytes: one ends inside a word and counts as torn, the other
    // ends just after a newline and does not.
    const std::vector<Case> cases{
        {"empty", "", "empty"},
        {"not a record", "hello world\n", "line 1: not a match record"},
        {"other format", Replace(good, "tinderbrisk-record 1", "tinderbrisk-record 2"), "format 2 is not known"},
        {"other rules", Replace(good, "rules 1", "rules 7"), "rules version 7"},
        {"huge seed", Replace(good, "seed 11", "seed 184467440737095516160"), "line 3: bad seed"},
        {"negative seed", Replace(good, "seed 11", "seed -1"), "bad seed"},
        {"huge map", Replace(good, "Width=48", "Width=100000"), "Width must be 16..96"},
        {"storm over the map", Replace(good, "StormMarginCells=3", "StormMarginCells=13"), "a quarter of the map"},
        {"config out of order", Replace(good, "Width=48 Height=48", "Height=48 Width=48"), "expected Width="},
        {"config missing a field", Replace(good, " MaxTicks=450", ""), "'config' needs 14 values"},
        {"unbounded limit", Replace(good, "MaxTicks=450", "MaxTicks=2147483647"), "MaxTicks must be"},
        {"too many heroes", Replace(good, "heroes 4", "heroes 9"), "line 5: a match holds 1..8 heroes"},
        {"no heroes", Replace(good, "heroes 4", "heroes 0"), "a match holds"},
        {"huge hero count", Replace(good, "heroes 4", "heroes 99999999999999"), "a match holds"},
        {"hero lines missing", Replace(good, "heroes 4", "heroes 5"), "expected 'hero'"},
        {"bad kit", Replace(good, "hero Ranger", "hero Wizard"), "unknown kit"},
        {"kit code", Replace(good, "hero Ranger", "hero 1"), "unknown kit"},
        {"drop off the map", Replace(good, "hero Ranger -", "hero Ranger 48,2"), "drop cell"},
        {"bad escape", Replace(good, "hero Ranger - Rook", "hero Ranger - Ro%G1"), "badly escaped"},
        {"overlong name", Replace(good, "hero Ranger - Rook", longName), "overlong name"},
        {"overlong line", Replace(good, "hero Ranger - Rook", "hero Ranger - " + std::string(2000, 'a')),
         "line 7: longer than 1024 bytes"},
        {"control character", Replace(good, "Rook", "Ro\rok"), "control character"},
        {"stray space", Replace(good, "t 3 ", "t  3 "), "stray spaces"},
        {"trailing space", Replace(good, "\nt 4 ", " \nt 4 "), "stray spaces"},
        {"unknown line", Replace(good, "\nt 4 ", "\nq 4 "), "expected a tick line"},
        {"ticks out of order", swapped(tick4, tick4 + 1), "tick 5 where tick 4 was due"},
        {"tick skipped", without(tick4), "tick 5 where tick 4 was due"},
        {"huge tick", Replace(good, "\nt 4 ", "\nt 99999999999999999999 "), "a bad tick number where tick 4 was due"},
        {"negative tick", Replace(good, "\nt 4 ", "\nt -4 "), "a bad tick number where tick 4 was due"},
        {"unknown hero", Replace(good, "\nt 4 ", "\nt 4 - "), "one entry for each of the 4 heroes"},
        {"missing hero", dropLastEntry, "one entry for each"},
        {"bad merge line", SetEntry(good, 4, 0, "m71"), "bad orders for hero 0"},
        {"merge of the top tier", SetEntry(good, 4, 1, "m03"), "bad orders for hero 1"},
        {"bad slot", SetEntry(good, 4, 0, "sp9e0"), "bad orders"},
        {"bad area", SetEntry(good, 4, 0, "dq1"), "bad orders"},
        {"swap with itself", SetEntry(good, 4, 0, "se1e1"), "bad orders"},
        {"bad stance", SetEntry(good, 4, 0, "k4"), "bad orders"},
        {"huge waypoint", SetEntry(good, 4, 0, "w99999999999,1"), "bad orders"},
        {"waypoint without y", SetEntry(good, 4, 0, "w3,"), "bad orders"},
        {"orders in the wrong order", SetEntry(good, 4, 0, "k1m01"), "bad orders"},
        {"orders with junk", SetEntry(good, 4, 0, "m01?"), "bad orders"},
        {"repeat on the first tick", SetEntry(good, 0, 2, "="), "'=' with no orders"},
        {"more ticks than the limit", tooMany, "more ticks than the match's limit"},
        {"larger than the bound", std::string(MatchRecord::MaxBytes + 1, '\n'), "larger than 4 MiB"},
        {"blank line", Replace(good, "\nt 4 ", "\n\nt 4 "), "empty fields"},
        {"end with other ticks", Replace(good, "end ticks=", "end ticks=1"), "tick count differs"},
        {"winner not a hero", Replace(good, "winner=", "winner=9"), "winner must be"},
        {"places short", Replace(good, "places=", "places=1,"), "one place for each hero"},
        {"bad digest", Replace(good, "digest=", "digest=zz"), "16 hexadecimal digits"},
        {"text after the end", good + "t 999 - - - -\n", "text after the end line"},
        {"torn header", good.substr(0, good.find("heroes") + 3), "stops inside its header, on a torn line"},
        {"header only in part", good.substr(0, good.find("heroes")), "stops inside its header"},
    };
    for (const Case& c : cases) {
        const RecordRead r = ReadRecord(c.Text);
        // Not fatal, so one run reports all the cases that fail, each under its name.
        EXPECT_FALSE(r.Record.has_value()) << c.What;
        EXPECT_NE(r.Error.find(c.Error), std::string::npos) << c.What << ": got '" << r.Error << "'";
    }
}

TEST(MatchRecord, TornLastLineIsCutAndTheRestKept) {
    const Played p = Play(12, StarterKit::Ranger, 2, false);
    const std::string good = WriteRecord(p.Record);
    const size_t endLine = good.rfind("end ");
    // The search starts before the newline that closes the last tick line, finds the one that
    // opens it, and the + 1 steps onto its 't'.
    const size_t lastTick = good.rfind("\nt ", endLine - 2) + 1;
    struct Case {
        size_t Cut;
        int32_t Ticks;
        bool Result;
    };
    const int32_t all = p.Record.Ticks();
    // A line counts only with its newline. Losing just the final newline drops the result, and
    // stopping at endLine - 1 drops the last tick although all its characters are there. The cut
    // at endLine falls right after a newline, so it keeps every tick, has no result and gives no
    // warning.
    for (const Case c :
         {Case{good.size() - 1, all, false}, Case{endLine + 3, all, false}, Case{endLine - 1, all - 1, false},
          Case{lastTick + 2, all - 1, false}, Case{endLine, all, false}}) {
        const RecordRead r = ReadRecord(std::string_view(good).substr(0, c.Cut));
        ASSERT_TRUE(r.Record.has_value()) << r.Error;
        EXPECT_EQ(r.Record->Ticks(), c.Ticks) << c.Cut;
        EXPECT_EQ(r.Record->Result.has_value(), c.Result);
        // The last byte kept decides: only a text that stops in the middle of a line may carry a
        // warning.
        const bool torn = good[c.Cut - 1] != '\n';
        EXPECT_EQ(r.Warning.empty(), !torn) << c.Cut;
        if (torn) {
            EXPECT_NE(r.Warning.find("torn"), std::string::npos);
            EXPECT_NE(r.Warning.find("kept " + std::to_string(c.Ticks) + " whole ticks"), std::string::npos)
                << r.Warning;
        }
        RecordReplay replay(*r.Record);
        // The end meant here is that of the record. A shortened record plays all it has left and
        // does not fail because the match is unfinished.
        EXPECT_TRUE(replay.PlayToEnd()) << replay.Error();
        EXPECT_EQ(replay.TicksPlayed(), c.Ticks);
    }
}

TEST(MatchRecord, ReplayRefusesWhatDoesNotFitTheWorld) {
    const Played p = Play(13, StarterKit::Warrior, 5, false);
    const std::string good = WriteRecord(p.Record);
    auto lines = Lines(good);
    // The first tick on which some hero is dead, and the last tick line.
    size_t firstDead = 0, deadHero = 0;
    // Index 0 can serve as "not found yet" because the first line belongs to the header and is
    // never a tick line.
    for (size_t i = 0; i < lines.size() && !firstDead; ++i) {
        if (lines[i].rfind("t ", 0) != 0) continue;
        std::vector<std::string> f;
        // Splits the line at its spaces. The last field ends at the line's size, and s then moves
        // one past it, which ends the loop.
        for (size_t s = 0, e; s <= lines[i].size(); s = e + 1) {
            e = lines[i].find(' ', s);
            if (e == std::string::npos) e = lines[i].size();
            f.push_back(lines[i].substr(s, e - s));
        }
        // Fields 0 and 1 are the letter t and the tick number, so hero h - 2 owns field h.
        for (size_t h = 2; h < f.size(); ++h)
            if (f[h] == "x") {
                firstDead = i;
                deadHero = h - 2;
                break;
            }
    }
    // The case needs a match in which some hero is dead while ticks are still being played.
    ASSERT_GT(firstDead, 0u);
    const size_t endIndex = lines.size() - 1;
    ASSERT_EQ(lines[endIndex].rfind("end ", 0), 0u);

    auto deadLine = lines;
    {
        // The first "x" becomes "no orders": the record claims a dead hero still acts.
        std::string& l = deadLine[firstDead];
        size_t at = 0;
        for (size_t k = 0; k < deadHero + 2; ++k) at = l.find(' ', at) + 1;
        // An "x" is a single character, so exactly one is exchanged and the line stays well
        // formed. Only the replay, which knows who is alive, can object.
        l.replace(at, 1, "-");
    }
    auto aliveMarkedDead = lines;
    {
        // The last hero marked dead from tick 3 on, while it lives.
        size_t tick3 = 0;
        while (lines[tick3].rfind("t 3 ", 0) != 0) ++tick3;
        // Marks every later tick line as well, so the record never brings the hero back to life,
        // and stops before the end line.
        for (size_t i = tick3; i < endIndex; ++i) {
            std::string& l = aliveMarkedDead[i];
            l.replace(l.rfind(' ') + 1, std::string::npos, "x");
        }
    }
    std::string wrongDigest = good;
    // Sixteen valid digits, so the reader accepts them and the mismatch is found only when the
    // replayed world is compared.
    wrongDigest.replace(good.find("digest=") + 7, 16, "0000000000000000");
    std::string wrongPlaces = good;
    {
        const size_t at = good.find("places=") + 7;
        // Six places for the six heroes, so the count is right and only the comparison with the
        // replay can fail.
        wrongPlaces.replace(at, good.find(' ', at) - at, "1,1,1,1,1,1");
    }
    auto afterEnd = lines;
    {
        // One more tick than the match had, without the end line.
        std::string extra = afterEnd[endIndex - 1];
        const int32_t ticks = p.Record.Ticks();
        // The number starts at index 2, after "t ". Ticks count from 0, so a match of 300 ticks
        // ends with tick 299 and the added line must say 300 to be the one that is due.
        extra.replace(2, extra.find(' ', 2) - 2, std::to_string(ticks));
        // The end line is overwritten, because a tick after it, or a tick count that differs from
        // it, would be refused by the reader before any replay.
        afterEnd[endIndex] = extra;
    }
    struct Case {
        const char* What;
        std::string Text;
        const char* Error;
    };
    const std::vector<Case> cases{
        {"orders for the dead", Join(deadLine), "who is dead"},
        {"a living hero marked dead", Join(aliveMarkedDead), "is alive, but the record marks it dead"},
        {"a tick after the end", Join(afterEnd), "after the match ended"},
        {"wrong digest", wrongDigest, "digest mismatch: the record has 0000000000000000"},
        {"wrong winner", Replace(good, "winner=" + std::to_string(p.Record.Result->WinnerId), "winner=-"),
         "the record's winner"},
        {"wrong places", wrongPlaces, "placed"},
        {"cut short with a result",
         Replace(good, "end ticks=" + std::to_string(p.Record.Ticks()),
                 "end ticks=" + std::to_string(p.Record.Ticks() - 1)),
         "tick count differs"},
    };
    // Takes the message from whichever stage objects. The last case is stopped by the reader,
    // since its end line disagrees with the ticks above it; the return value of PlayToEnd is not
    // needed because CheckResult gives the reason.
    for (const Case& c : cases) {
        std::string error;
        const RecordRead r = ReadRecord(c.Text);
        if (!r.Record) {
            error = r.Error;
        } else {
            RecordReplay replay(*r.Record);
            replay.PlayToEnd();
            error = replay.CheckResult();
        }
        EXPECT_NE(error.find(c.Error), std::string::npos) << c.What << ": got '" << error << "'";
    }
}

TEST(MatchRecord, CanonicalCommandsActAsTheOriginals) {
    // Codes the rules ignore become nothing; what they act on is kept.
    Command c;
    // A swap uses only its two slots, so the item line and the tier must disappear. Area code 2 is
    // outside the named areas and is expected to come out as the pack.
    c.Action = {ActionKind::Swap, ItemLine::Potion, 3, {static_cast<SlotArea>(2), 1}, SlotRef::Equipped(0)};
    // The cell is given without SetWaypoint, so it orders nothing and must be dropped.
    c.Waypoint = Cell{4, 4};
    const Command k = MatchRecord::Canonical(c);
    EXPECT_EQ(k.Action, BoardAction::Swap(SlotRef::Pack(1), SlotRef::Equipped(0)));
    EXPECT_FALSE(k.Waypoint.has_value());
    // Each of these can have no effect: a wildcard merge, Blade tiers 3 and 0, a slot swapped with
    // itself, slot indexes 4 and -1 outside their areas, and an unknown kind. Each must come out
    // equal to an empty command, so the record has one form for doing nothing.
    for (const BoardAction& a :
         {BoardAction::Merge(ItemLine::Wildcard, 1), BoardAction::Merge(ItemLine::Blade, 3),
          BoardAction::Merge(ItemLine::Blade, 0), BoardAction::Swap(SlotRef::Pack(2), SlotRef::Pack(2)),
          BoardAction::Drop(SlotRef::Equipped(4)), BoardAction::Scrap(SlotRef::Pack(-1)),
          BoardAction{static_cast<ActionKind>(7), ItemLine::Bow, 1, {}, {}}}) {
        Command bad;
        bad.Action = a;
        EXPECT_EQ(MatchRecord::Canonical(bad), Command{}) << a;
    }
}
