// Mutated and random record texts through the reader and, when it accepts them, through a replay.
// Deterministic (fixed seeds), bounded and quick; most useful in the sanitizer build.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/WorldFactory.h"

using namespace Tinderbrisk::Sim;

namespace {

// TB_FUZZ_SCALE=N runs N times the rounds (the sanitizer pass in CI sets it); fewer than the default never.
int32_t Scale() {
    // Falls back to 1 when the variable is unset, empty, not wholly a number or below one. strtol
    // saturates on overflow, and the cap of 1000 keeps 3000 * Scale() at 3,000,000 at most, well
    // inside int32_t.
    const char* text = std::getenv("TB_FUZZ_SCALE");
    if (!text) return 1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || n < 1) return 1;
    return static_cast<int32_t>(std::min(n, 1000L));
}

// Small real matches: a little map, a short limit, every kind of orders and a death or two.
std::string SeedRecord(uint64_t seed, int32_t bots) {
    MatchConfig config;
    config.Seed = seed;
    config.Width = 20;
    config.Height = 20;
    config.MaxTicks = 40;
    config.ZoneStartTick = 10;
    config.ZoneShrinkEvery = 5;
    auto heroes = WorldFactory::SoloHeroes(StarterKit::Scout, bots);
    // The space and the percent sign put escaped characters into every seed text, and the drop
    // cell gives one hero line a cell where the others may have none. Indexing heroes[1] needs at
    // least one bot.
    heroes[0].Name = "A b%c";
    heroes[1].Drop = Cell{3, 3};
    auto world = WorldFactory::Create(config, heroes);
    BotBrain brain(WorldFactory::BotBrainSeed(seed));
    MatchRecord record(config, heroes, WorldFactory::BotBrainSeed(seed));
    // The orders are disturbed by a generator of their own, so the brain's seed stays the one
    // written into the record.
    std::mt19937_64 rng(seed);
    CommandMap commands;
    while (!world->IsOver) {
        commands.clear();
        for (const Unit& hero : world->Heroes()) {
            if (!hero.Alive) continue;
            Command c = brain.Decide(*world, hero);
            // Values 4 and 5 fall through to the default, so about a third of the brain's orders
            // are recorded as they were decided.
            switch (rng() % 6) {
                case 0: c.Action = BoardAction::Swap(SlotRef::Pack(1), SlotRef::Equipped(2)); break;
                case 1: c.Action = BoardAction::Drop(SlotRef::Equipped(0)); break;
                case 2: c.Stance = static_cast<Stance>(rng() % 4); break;
                case 3: c.Waypoint.reset(); break;
                default: break;
            }
            commands[hero.Id] = c;
        }
        // The tick is recorded before Step changes the world, so its orders stand beside the
        // heroes that were alive when they were given. Recording after Step would pair them with
        // the next state.
        record.AddTick(*world, &commands);
        Simulation::Step(*world, commands);
    }
    record.Finish(*world);
    return WriteRecord(record);
}

// Damages a text by one to three edits, each at byte level or at line level. All draws come from
// one generator, so one more draw anywhere changes every later mutation of the run.
class Mutator {
public:
    explicit Mutator(uint64_t seed) : _rng(seed) {}

    // Gives 0 to n - 1. n must be positive, since a zero would divide by zero; callers therefore
    // keep empty texts and empty line lists away from it.
    int32_t Below(int32_t n) { return static_cast<int32_t>(_rng() % static_cast<uint64_t>(n)); }

    std::string Mutate(std::string text) {
        // Three texts in four get a single edit and the rest get two or three. An edit can empty
        // the text, and the loop then stops because Bytes needs at least one byte to pick from.
        const int32_t edits = Below(4) == 0 ? 2 + Below(2) : 1;
        for (int32_t k = 0; k < edits && !text.empty(); ++k) text = Below(2) == 0 ? Bytes(text) : Lines(text);
        return text;
    }

private:
    // Byte-level damage: flips, inserted record punctuation, deletions, duplications, truncation.
    std::string Bytes(std::string text) {
        // Digits, separators and letters used by tick entries make insertions that often stay
        // close to valid, while the control and non-ASCII bytes test the character checks.
        static const std::string alphabet = "0123456789-=x,% \ntwnkmsdcep\x01\x7f\xc3\xff";
        const size_t at = static_cast<size_t>(Below(static_cast<int32_t>(text.size())));
        switch (Below(5)) {
            case 0: text[at] = static_cast<char>(_rng()); break;
            case 1:
                text.insert(at, 1, alphabet[static_cast<size_t>(Below(static_cast<int32_t>(alphabet.size())))]);
                break;
            // erase and substr clip their counts at the end of the text, so a position near the
            // end needs no check here or in the duplication below.
            case 2: text.erase(at, static_cast<size_t>(1 + Below(12))); break;
            case 3: text.insert(at, text.substr(at, static_cast<size_t>(1 + Below(40)))); break;
            default: text.resize(at); break;
        }
        return text;
    }

    // Structural damage: whole lines repeated, dropped or swapped, fields swapped for hostile ones.
    std::string Lines(const std::string& text) {
        std::vector<std::string> lines;
        size_t start = 0;
        // Collects only lines closed by a newline. What follows the last newline goes into tail
        // and is put back unchanged, so an earlier truncation is not repaired by a line edit.
        for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
            lines.push_back(text.substr(start, nl - start));
        const std::string tail = text.substr(start);
        // Without a whole line, pick would call Below(0).
        if (lines.empty()) return text;
        const auto pick = [&] { return static_cast<size_t>(Below(static_cast<int32_t>(lines.size()))); };
        switch (Below(5)) {
            case 0: {
                const size_t i = pick();
                // Usually one to three more copies, but one time in four up to 500, enough to go
                // far past the 40-tick limit when a tick line is repeated.
                const int32_t n = 1 + Below(Below(4) == 0 ? 500 : 3);
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(i), static_cast<size_t>(n), lines[i]);
                break;
            }
            case 1: lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(pick())); break;
            // Both picks may fall on the same line, which leaves the text as it was.
            case 2: std::swap(lines[pick()], lines[pick()]); break;
            default: {
                std::string& line = lines[pick()];
                // Holds the start of each field: 0 and the position after every space.
                std::vector<size_t> spaces{0};
                for (size_t i = 0; i < line.size(); ++i)
                    if (line[i] == ' ') spaces.push_back(i + 1);
                const size_t from = spaces[static_cast<size_t>(Below(static_cast<int32_t>(spaces.size())))];
                const size_t to = std::min(line.find(' ', from), line.size());
                const size_t eq = line.find('=', from);
                // In a key=value field only the value is replaced. In "end ticks=40 winner=1" with
                // from = 4, to is 12 and eq is 9, so the two characters from 10 on are exchanged
                // and "ticks=" stays. A field without '=' is replaced whole, because eq then lies
                // beyond to.
                const size_t valueFrom = eq < to ? eq + 1 : from;
                line.replace(valueFrom, to - valueFrom, Field());
                break;
            }
        }
        std::string out;
        for (const std::string& l : lines) out += l + "\n";
        return out + tail;
    }

    // Picks values around limits: the int32_t and uint64_t bounds and the numbers just past them,
    // entries valid and broken, and cells such as 19,19 and 20,0, the last cell of the 20 by 20
    // seed maps and one off their edge.
    std::string Field() {
        static const std::vector<std::string> fields{"0",
                                                     "1",
                                                     "-1",
                                                     "7",
                                                     "8",
                                                     "9",
                                                     "96",
                                                     "97",
                                                     "2147483647",
                                                     "2147483648",
                                                     "-2147483649",
                                                     "18446744073709551615",
                                                     "18446744073709551616",
                                                     "x",
                                                     "-",
                                                     "=",
                                                     "m01",
                                                     "m52",
                                                     "m62",
                                                     "m13",
                                                     "se0p5",
                                                     "se0e0",
                                                     "dp5",
                                                     "dp6",
                                                     "ce3",
                                                     "w0,0",
                                                     "w-1,-1",
                                                     "w2147483647,-2147483648",
                                                     "n",
                                                     "k0",
                                                     "k3",
                                                     "k4",
                                                     "m01w3,4k2",
                                                     "%",
                                                     "%41",
                                                     "Warrior",
                                                     "Wizard",
                                                     "3,3",
                                                     "19,19",
                                                     "20,0",
                                                     "1,1,1",
                                                     "",
                                                     "0000000000000000"};
        return fields[static_cast<size_t>(Below(static_cast<int32_t>(fields.size())))];
    }

    std::mt19937_64 _rng;
};

// Read and Refused divide the texts between them. The other three count within Read: texts with a
// warning, replays that played every tick, and replays whose result check gave a message.
struct Totals {
    int32_t Read = 0;
    int32_t Refused = 0;
    int32_t Cut = 0;
    int32_t Replayed = 0;
    int32_t Mismatched = 0;
};

// Returns void because the ASSERT macros need it. A failed one leaves only this function, so the
// caller has to look at HasFatalFailure itself.
void Exercise(const std::string& text, Totals& totals) {
    const RecordRead r = ReadRecord(text);
    if (!r.Record) {
        ASSERT_FALSE(r.Error.empty());
        ++totals.Refused;
        return;
    }
    ++totals.Read;
    totals.Cut += r.Warning.empty() ? 0 : 1;
    const MatchRecord& record = *r.Record;
    ASSERT_GE(record.Heroes.size(), 1u);
    ASSERT_LE(record.Heroes.size(), static_cast<size_t>(MatchRecord::MaxHeroes));
    ASSERT_LE(record.Ticks(), record.Config.MaxTicks);
    for (const HeroSpec& h : record.Heroes) ASSERT_LE(h.Name.size(), MatchRecord::MaxNameBytes);

    // What was read is written back as a text that reads the same.
    const std::string again = WriteRecord(record);
    const RecordRead reread = ReadRecord(again);
    ASSERT_TRUE(reread.Record.has_value()) << reread.Error << "\n" << again;
    // Compared with the first rewriting and not with the input, which may end in a torn line that
    // the reader has cut.
    ASSERT_EQ(WriteRecord(*reread.Record), again);

    RecordReplay replay(record);
    const bool whole = replay.PlayToEnd();
    ASSERT_LE(replay.TicksPlayed(), record.Ticks());
    // A readable record may still not fit its world, so stopping early is allowed; what must agree
    // is the return value and the number of ticks played.
    ASSERT_EQ(whole, replay.TicksPlayed() == record.Ticks()) << replay.Error();
    const std::string check = replay.CheckResult();
    totals.Replayed += whole ? 1 : 0;
    totals.Mismatched += check.empty() ? 0 : 1;
}

} // namespace

TEST(MatchRecordFuzz, MutatedRecordsAreReadOrRefusedAndReplaysStayInBounds) {
    const std::vector<std::string> seeds{SeedRecord(3, 7), SeedRecord(8, 2), SeedRecord(21, 4)};
    for (const std::string& s : seeds) {
        // The untouched seeds must read and replay without a mismatch first, or the counts for
        // their mutations would mean nothing.
        Totals t;
        Exercise(s, t);
        ASSERT_EQ(t.Read, 1);
        ASSERT_EQ(t.Mismatched, 0) << s;
    }
    Mutator mutate(0xDEC0DEu);
    Totals totals;
    const int32_t rounds = 3000 * Scale();
    for (int32_t i = 0; i < rounds; ++i) {
        Exercise(mutate.Mutate(seeds[static_cast<size_t>(i) % seeds.size()]), totals);
        // Stops at the first broken text instead of repeating the failure for thousands of rounds.
        if (HasFatalFailure()) return;
    }
    // Every path was taken many times.
    EXPECT_GT(totals.Read, rounds / 20);
    EXPECT_GT(totals.Refused, rounds / 2);
    EXPECT_GT(totals.Cut, rounds / 50);
    EXPECT_GT(totals.Replayed, rounds / 20);
    // Accepted records whose replay stopped early. At the default 3000 rounds there must be more
    // than 15 of them, and the limits grow with the scale.
    EXPECT_GT(totals.Read - totals.Replayed, rounds / 200);
    EXPECT_GT(totals.Mismatched, rounds / 100);
}

TEST(MatchRecordFuzz, RandomTextsAreRefusedQuietly) {
    std::mt19937_64 rng(11);
    // Even rounds draw from these characters, so the text resembles a header; odd rounds use
    // arbitrary bytes. Lengths run from 0 to 199.
    static const std::string alphabet = "tinderbrisk-record 1\nrules seed config heroes hero bots end=x-,0123456789";
    int32_t read = 0;
    const int32_t rounds = 3000 * Scale();
    for (int32_t i = 0; i < rounds; ++i) {
        std::string text;
        const size_t len = rng() % 200;
        for (size_t k = 0; k < len; ++k)
            text.push_back(i % 2 == 0 ? alphabet[rng() % alphabet.size()] : static_cast<char>(rng()));
        const RecordRead r = ReadRecord(text);
        // Exactly one of the two holds: a record, or a message that says why there is none.
        EXPECT_NE(r.Record.has_value(), !r.Error.empty());
        read += r.Record ? 1 : 0;
    }
    EXPECT_EQ(read, 0);
}
