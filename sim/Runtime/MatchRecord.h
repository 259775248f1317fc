#pragma once
// The record of a match: its seed, configuration, heroes and every hero's command on every tick, with
// the result and a digest of the final world. The rules are deterministic, so that is the whole match.
//
// The text is line-oriented and versioned:
//
//   tinderbrisk-record 1
//   rules 1
//   seed 42
//   config Width=48 Height=48 ... MaxTicks=450
//   heroes 2
//   hero Warrior - You                     kit, drop cell ("x,y" or "-"), escaped name
//   hero Ranger - Rook
//   bots 11469413                          the bot brain's seed, when one drove the match, and
//                                          the bots' level after it unless they were Normal
//   t 0 w12,30 w5,7                        one line per resolved tick, one entry per hero
//   t 1 = mp11w12,31k2
//   end ticks=2 winner=0 places=1,2 digest=0123456789abcdef
//
// A tick entry is "x" for a dead hero, "-" for no orders, "=" for the hero's entry of the tick before,
// or the orders: an action (m<line><tier> merge, s<slot><slot> swap, d<slot> drop, c<slot> scrap, a slot
// being e0..e3 or p0..p5), then "w<x>,<y>" or "n" to set or clear the waypoint, then "k<stance>".
// A record read back is untrusted: the reader bounds every number, line and count, and a replay checks
// each tick against the world before stepping it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/Runtime/BotLevel.h"
#include "sim/Runtime/Commands.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/World.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Sim {

// Raised by hand with every change that makes a seed and commands play differently (the golden
// trace digests change with it): a record of other rules would replay as another match.
inline constexpr int32_t RulesVersion = 1;

struct MatchResult {
    int32_t Ticks = 0;
    int32_t WinnerId = -1;           // -1: no one survived
    std::vector<int32_t> Placements; // one per hero, in hero order; 0 while alive
    uint64_t Digest = 0;

    bool operator==(const MatchResult&) const = default;
};

class MatchRecord {
public:
    static constexpr int32_t FormatVersion = 1;
    // What a reader accepts; a record of any real match is far inside these.
    static constexpr int32_t MaxHeroes = 8;
    static constexpr size_t MaxNameBytes = 64;
    static constexpr size_t MaxLineBytes = 1024;
    static constexpr size_t MaxBytes = size_t{4} << 20;

    MatchRecord() = default;
    MatchRecord(const MatchConfig& config, std::vector<HeroSpec> heroes, std::optional<uint64_t> botBrainSeed);

    int32_t Rules = RulesVersion;
    MatchConfig Config; // Config.Seed is the match seed
    std::vector<HeroSpec> Heroes;
    std::optional<uint64_t> BotBrainSeed;
    Sim::BotLevel BotLevel = Sim::BotLevel::Normal; // written only with a seed, and only when not Normal
    std::optional<MatchResult> Result;              // missing for a match that had not ended

    // Recording. Call with exactly what the world is about to be stepped with; a finished world adds
    // nothing, as Step does nothing to it. Heroes are the world's first units, in list order.
    void AddTick(const World& w, const CommandMap* commands);
    void Finish(const World& w);

    int32_t Ticks() const;
    // Whether the hero was alive when the tick was resolved, and its orders then (an empty command
    // when it had none).
    bool AliveAt(int32_t tick, int32_t hero) const;
    Command CommandAt(int32_t tick, int32_t hero) const;
    // The orders of every hero alive on the tick, as Step takes them.
    void CommandsAt(int32_t tick, CommandMap& out) const;

    // For the reader and writer: whether a hero's orders repeat its orders of the tick before, and
    // one tick given as an entry per hero (empty for a dead hero).
    bool SameAsBefore(int32_t tick, int32_t hero) const;
    void AppendTick(const std::vector<std::optional<Command>>& entries);

    // A command with everything the rules ignore removed, so that a record keeps only what changes
    // the match: a waypoint that is not being set, fields an action does not use, and actions that
    // can never succeed (unknown kinds, slots outside the board, merges of wildcards or of the top tier).
    static Command Canonical(const Command& c);

private:
    // Sixteen bytes a command, each distinct command once per run of ticks: long records stay small.
    struct Packed {
        int32_t Wx = 0;
        int32_t Wy = 0;
        uint8_t Kind = 0;
        uint8_t Line = 0;
        uint8_t Tier = 0;
        uint8_t A = 0; // area * 16 + index
        uint8_t B = 0;
        uint8_t Flags = 0; // 1: sets the waypoint, 2: has a waypoint, 4: has a stance
        uint8_t Stance = 0;
        bool operator==(const Packed&) const = default;
    };
    static Packed Pack(const Command& c);
    static Command Unpack(const Packed& p);
    size_t Index(int32_t tick, int32_t hero) const;

    static constexpr int32_t DeadEntry = -1;
    // Ticks() x Heroes.size() entries: DeadEntry or an index into _pool; _pool[0] is the empty command.
    std::vector<int32_t> _entries;
    std::vector<Packed> _pool{Packed{}};
};

struct RecordRead {
    std::optional<MatchRecord> Record; // empty when refused; Error says why
    std::string Error;
    std::string Warning; // set when a torn last line was cut away
};

// Accepts exactly the text WriteRecord writes, with a torn last line cut; refuses anything else.
RecordRead ReadRecord(std::string_view text);

std::string WriteRecord(const MatchRecord& record);
// The same text in pieces, for a writer that appends as the match goes on.
std::string RecordHeaderText(const MatchRecord& record);
std::string RecordTickLine(const MatchRecord& record, int32_t tick);
std::string RecordFooterText(const MatchRecord& record); // "" without a result

// Names are untrusted text: every byte that could end a field or a line, and '%', as %XX.
std::string EscapeName(std::string_view name);
std::optional<std::string> UnescapeName(std::string_view text);

// Plays a record through the rules, tick by tick, checking each tick against the world first.
class RecordReplay {
public:
    // Keeps a reference: the record must outlive the replay.
    explicit RecordReplay(const MatchRecord& record);
    explicit RecordReplay(MatchRecord&&) = delete;

    World& GetWorld() { return *_world; }
    const World& GetWorld() const { return *_world; }
    int32_t TicksPlayed() const { return _next; }
    bool Failed() const { return !_error.empty(); }
    const std::string& Error() const { return _error; }

    // One recorded tick; false at the end of the record or when the record does not fit the world
    // (a command for a dead hero, a living hero marked dead, a tick after the end), with Error set.
    bool Step();
    // Every remaining tick.
    bool PlayToEnd();

    // After PlayToEnd: whether the world ended as the record's result says. Empty when it does; the
    // first difference otherwise. A record without a result passes.
    std::string CheckResult() const;

private:
    const MatchRecord& _record;
    std::unique_ptr<World> _world;
    CommandMap _commands;
    int32_t _next = 0;
    std::string _error;
};

} // namespace Tinderbrisk::Sim
