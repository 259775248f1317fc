/*
 * Stores a match as its settings, heroes and orders per tick, writes that as lines of text, reads
 * it back under strict checks and replays it on a fresh world. AddTick and the reader both hand
 * rows of orders to AppendTick, which stores them as indexes into a pool. Reader takes the lines
 * in the order the text functions write them, so the two sides must change together. RecordReplay
 * feeds the stored orders to the simulation and compares the outcome. AddTick belongs before the
 * world's step for that tick, and Finish after the match is over.
 */
#include "sim/Runtime/MatchRecord.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "sim/Runtime/Assert.h"
#include "sim/Runtime/WorldDigest.h"

namespace Tinderbrisk::Sim {

namespace {

constexpr std::string_view Magic = "tinderbrisk-record";

// The configuration in the order the text gives it, with the range a reader accepts: around the
// defaults, wide enough for any real match, narrow enough that building the world stays quick.
struct ConfigField {
    // The key as it stands in the text before the "=".
    const char* Name;
    // A pointer to member, so that writing and reading both loop over one table and cannot
    // disagree about names or order.
    int32_t MatchConfig::*Field;
    // Both limits are inclusive.
    int32_t Min;
    int32_t Max;
};
// The order here is the order in the text. Adding or removing a row changes the number of fields
// the reader expects on the config line, so records written before such a change are refused.
constexpr std::array<ConfigField, 14> ConfigFields{{
    {"Width", &MatchConfig::Width, 16, 96},
    {"Height", &MatchConfig::Height, 16, 96},
    {"ChestsPer1000", &MatchConfig::ChestsPer1000, 0, 40},
    {"GroundTilesPer1000", &MatchConfig::GroundTilesPer1000, 0, 40},
    {"MonstersPer1000", &MatchConfig::MonstersPer1000, 0, 40},
    {"HeroBaseHp", &MatchConfig::HeroBaseHp, 1, 1000},
    {"Tier2Percent", &MatchConfig::Tier2Percent, 0, 100},
    {"WildcardPercent", &MatchConfig::WildcardPercent, 0, 100},
    {"StormMarginCells", &MatchConfig::StormMarginCells, 0, 64},
    {"ZoneStartTick", &MatchConfig::ZoneStartTick, 0, 1000000},
    {"ZoneShrinkEvery", &MatchConfig::ZoneShrinkEvery, 0, 1000000},
    {"ZoneShrinkPercent", &MatchConfig::ZoneShrinkPercent, 0, 100},
    {"ZoneMinRadius", &MatchConfig::ZoneMinRadius, 0, 1000},
    {"MaxTicks", &MatchConfig::MaxTicks, 1, 1000000},
}};

// Indexed by the StarterKit code, and the reader turns a position back into a code, so the order
// must match the enum.
constexpr std::array<const char*, 3> KitNames{"Warrior", "Ranger", "Scout"};
// Potion is code 5 and Wildcard 6, so a merge order can name any real line but not the wildcard.
constexpr int32_t LastMergeLine = static_cast<int32_t>(ItemLine::Potion);

// Accepts text only if the whole of it is one number in min..max: "12a" fails because parsing ends
// before the last character, and a value too big for T fails through ec. On failure out keeps its
// old value.
template <class T>
bool ParseNumber(std::string_view text, T min, T max, T& out) {
    T value{};
    const char* first = text.data();
    const char* last = first + text.size();
    const auto [end, ec] = std::from_chars(first, last, value);
    if (text.empty() || ec != std::errc{} || end != last || value < min || value > max) return false;
    out = value;
    return true;
}

// Single spaces between non-empty fields.
bool SplitFields(std::string_view line, std::vector<std::string_view>& out) {
    out.clear();
    size_t start = 0;
    while (true) {
        const size_t space = line.find(' ', start);
        const std::string_view field = line.substr(start, space == std::string_view::npos ? space : space - start);
        if (field.empty()) return false;
        out.push_back(field);
        if (space == std::string_view::npos) return true;
        start = space + 1;
    }
}

// substr cuts the count to what is there, so an s shorter than the prefix compares unequal instead
// of reading past its end.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// An area other than Equipped is measured against the pack's size, in line with NormalSlot.
bool ValidSlot(SlotRef s) {
    return s.Index >= 0 && s.Index < (s.Area == SlotArea::Equipped ? Board::EquippedSlots : Board::PackSlots);
}

// The board treats any area other than Equipped as the pack.
SlotRef NormalSlot(SlotRef s) { return {s.Area == SlotArea::Equipped ? SlotArea::Equipped : SlotArea::Pack, s.Index}; }

// Writes a letter and one digit, "e0" or "p3", which holds only for indexes 0 to 9.
void AppendSlot(std::string& out, SlotRef s) {
    out += s.Area == SlotArea::Equipped ? 'e' : 'p';
    out += static_cast<char>('0' + s.Index);
}

// Writes up to three parts without separators: action, waypoint, stance. Merging two tier 2 bows
// is "m12", swapping equipped 0 with pack 3 is "se0p3", and a merge with a waypoint and stance 1
// could read "m12w10,4k1". The command must be canonical, since line, tier, slot and stance are
// written as single characters without a check. An empty command gives an empty string, which is
// why RecordTickLine writes "-" itself.
std::string EncodeOrders(const Command& c) {
    std::string out;
    const BoardAction& a = c.Action;
    switch (a.Kind) {
        case ActionKind::Merge:
            out += 'm';
            out += static_cast<char>('0' + static_cast<int32_t>(a.Line));
            out += static_cast<char>('0' + a.Tier);
            break;
        case ActionKind::Swap:
            out += 's';
            AppendSlot(out, a.A);
            AppendSlot(out, a.B);
            break;
        case ActionKind::Drop:
            out += 'd';
            AppendSlot(out, a.A);
            break;
        case ActionKind::Scrap:
            out += 'c';
            AppendSlot(out, a.A);
            break;
        default: break;
    }
    // "n" stands for a waypoint order that carries no cell, which differs from giving no waypoint
    // order at all.
    if (c.SetWaypoint) {
        if (c.Waypoint) out += 'w' + std::to_string(c.Waypoint->X) + ',' + std::to_string(c.Waypoint->Y);
        else out += 'n';
    }
    if (c.Stance) out += 'k' + std::to_string(static_cast<int32_t>(*c.Stance));
    return out;
}

// Reads what EncodeOrders writes.
class OrdersParser {
public:
    explicit OrdersParser(std::string_view text) : _text(text) {}

    // Each part is optional but their order is fixed: in "k1m12" the stance is read, "m12" is left
    // over, and the size check at the end refuses the whole entry.
    std::optional<Command> Parse() {
        Command c;
        if (Peek('m')) {
            int32_t line = 0, tier = 0;
            // The tier stops at MaxTier - 1, which is 2, the same limit Canonical applies to
            // merges.
            if (!Digit(0, LastMergeLine, line) || !Digit(1, ItemTable::MaxTier - 1, tier)) return std::nullopt;
            c.Action = BoardAction::Merge(static_cast<ItemLine>(line), tier);
        } else if (Peek('s')) {
            SlotRef a, b;
            // Swapping a slot with itself is refused, as Canonical drops such a swap and the
            // writer therefore has none to write.
            if (!Slot(a) || !Slot(b) || a == b) return std::nullopt;
            c.Action = BoardAction::Swap(a, b);
        } else if (Peek('d')) {
            SlotRef a;
            if (!Slot(a)) return std::nullopt;
            c.Action = BoardAction::Drop(a);
        } else if (Peek('c')) {
            SlotRef a;
            if (!Slot(a)) return std::nullopt;
            c.Action = BoardAction::Scrap(a);
        }
        if (Peek('w')) {
            int32_t x = 0, y = 0;
            // The cell may lie anywhere in the int32_t range, as waypoints are not checked against
            // the map here.
            if (!Int(x) || !Peek(',') || !Int(y)) return std::nullopt;
            c.SetWaypoint = true;
            c.Waypoint = Cell{x, y};
        } else if (Peek('n')) {
            c.SetWaypoint = true;
        }
        if (Peek('k')) {
            int32_t stance = 0;
            if (!Digit(0, static_cast<int32_t>(Stance::Hold), stance)) return std::nullopt;
            c.Stance = static_cast<Stance>(stance);
        }
        // Empty orders are written "-", never as nothing.
        if (_pos != _text.size() || c == Command{}) return std::nullopt;
        return c;
    }

private:
    // Consumes the character only when it matches, so a failed Peek leaves the position ready for
    // the next alternative.
    bool Peek(char ch) {
        if (_pos >= _text.size() || _text[_pos] != ch) return false;
        ++_pos;
        return true;
    }
    bool Digit(int32_t min, int32_t max, int32_t& out) {
        if (_pos >= _text.size()) return false;
        // Characters below '0' give a negative d and letters one above 9, so the range test also
        // rejects everything that is not a digit.
        const int32_t d = _text[_pos] - '0';
        if (d < min || d > max) return false;
        ++_pos;
        out = d;
        return true;
    }
    // The letter picks the area and with it the highest index allowed. A failure may leave the
    // letter consumed, which does no harm because Parse then gives up on the whole entry.
    bool Slot(SlotRef& out) {
        int32_t index = 0;
        if (Peek('e')) {
            if (!Digit(0, Board::EquippedSlots - 1, index)) return false;
            out = SlotRef::Equipped(index);
            return true;
        }
        if (Peek('p')) {
            if (!Digit(0, Board::PackSlots - 1, index)) return false;
            out = SlotRef::Pack(index);
            return true;
        }
        return false;
    }
    // Finds the end of the number first, since ParseNumber wants nothing after it: in "w12,-3" the
    // first call takes "12" and stops at the comma, the second takes "-3". A lone "-" or no digits
    // at all fails in ParseNumber.
    bool Int(int32_t& out) {
        size_t end = _pos;
        if (end < _text.size() && _text[end] == '-') ++end;
        while (end < _text.size() && _text[end] >= '0' && _text[end] <= '9') ++end;
        if (!ParseNumber<int32_t>(_text.substr(_pos, end - _pos), std::numeric_limits<int32_t>::min(),
                                  std::numeric_limits<int32_t>::max(), out))
            return false;
        _pos = end;
        return true;
    }

    std::string_view _text;
    size_t _pos = 0;
};

// Gives "config Width=... Height=..." and so on, without the newline, in table order.
std::string ConfigText(const MatchConfig& c) {
    std::string out = "config";
    for (const ConfigField& f : ConfigFields) out += std::string(" ") + f.Name + "=" + std::to_string(c.*f.Field);
    return out;
}

// Parses a whole record in one pass. Every check that fails stores its message through Bad and
// returns false up to Run, which turns it into a RecordRead holding just the error.
class Reader {
public:
    explicit Reader(std::string_view text) : _text(text) {}

    RecordRead Run() {
        RecordRead out;
        // Checked before anything is parsed, so an oversized input costs no work. The shift by 20
        // turns bytes into MiB for the message.
        if (_text.size() > MatchRecord::MaxBytes)
            return Fail("the record is larger than " + std::to_string(MatchRecord::MaxBytes >> 20) + " MiB");
        if (_text.empty()) return Fail("the record is empty");
        // Only the last line can be torn: a writer appends whole lines.
        const size_t lastNewline = _text.rfind('\n');
        size_t torn = 0;
        if (lastNewline == std::string_view::npos || lastNewline + 1 != _text.size()) {
            // With 100 bytes and the last newline at index 89, 10 bytes are torn and the first 90
            // are kept. With no newline at all, everything counts as torn and the header check
            // then fails.
            torn = lastNewline == std::string_view::npos ? _text.size() : _text.size() - lastNewline - 1;
            _text = lastNewline == std::string_view::npos ? std::string_view{} : _text.substr(0, lastNewline + 1);
        }
        // Header can fail without a message when the text simply runs out, so an empty _error
        // selects the wording about a record that stops early.
        if (!Header())
            return Fail(!_error.empty() ? _error
                        : torn          ? "the record stops inside its header, on a torn line"
                                        : "the record stops inside its header");
        if (!Body()) return Fail(_error);
        // The record is moved out only after header and body have both passed; a torn tail leaves
        // it valid and adds a warning.
        out.Record = std::move(_record);
        if (torn)
            out.Warning = "the last line was torn (" + std::to_string(torn) + " bytes) and was cut; kept " +
                          std::to_string(out.Record->Ticks()) + " whole ticks";
        return out;
    }

private:
    RecordRead Fail(std::string message) {
        RecordRead r;
        r.Error = std::move(message);
        return r;
    }

    // Returns false so that a check can report and leave in a single return statement.
    bool Bad(const std::string& message) {
        _error = "line " + std::to_string(_lineNo) + ": " + message;
        return false;
    }

    // The next whole line, without its newline; false at the end of the text or for a bad line.
    bool NextLine() {
        // Running out of text leaves _error empty, while a bad line fills it. Callers that get
        // false use this to tell the two apart.
        if (_pos >= _text.size()) return false;
        const size_t nl = _text.find('\n', _pos);
        ++_lineNo;
        // A newline is sure to be found, because Run has cut the text to end in one.
        const std::string_view line = _text.substr(_pos, nl - _pos);
        _pos = nl + 1;
        if (line.size() > MatchRecord::MaxLineBytes)
            return Bad("longer than " + std::to_string(MatchRecord::MaxLineBytes) + " bytes");
        for (const char ch : line) {
            const auto c = static_cast<unsigned char>(ch);
            // This covers tabs and carriage returns too, so lines ending in CR LF are refused.
            // Bytes from 0x80 up pass, which lets names hold UTF-8.
            if (c < 0x20 || c == 0x7f) return Bad("a control character");
        }
        if (!SplitFields(line, _fields)) return Bad("empty fields or stray spaces");
        return true;
    }

    // The count includes the key itself: "seed 5" is 2 fields. SplitFields gives at least one
    // field for any line it accepts, so reading _fields[0] needs no size check.
    bool Expect(std::string_view key, size_t fields) {
        if (!NextLine()) return false;
        if (_fields[0] != key) return Bad("expected '" + std::string(key) + "'");
        if (_fields.size() != fields)
            return Bad("'" + std::string(key) + "' needs " + std::to_string(fields - 1) + " values");
        return true;
    }

    bool Header() {
        int32_t version = 0;
        if (!NextLine()) return false;
        if (_fields[0] != Magic || _fields.size() != 2) return Bad("not a match record");
        if (!ParseNumber<int32_t>(_fields[1], 1, std::numeric_limits<int32_t>::max(), version))
            return Bad("bad format version");
        // The format is settled before any other line is read, since the meaning of all later
        // lines depends on it.
        if (version != MatchRecord::FormatVersion)
            return Bad("record format " + std::to_string(version) + " is not known (this build reads format " +
                       std::to_string(MatchRecord::FormatVersion) + ")");
        if (!Expect("rules", 2)) return false;
        if (!ParseNumber<int32_t>(_fields[1], 1, std::numeric_limits<int32_t>::max(), _record.Rules))
            return Bad("bad rules version");
        // Orders replay to the same match only under the same rules, so a record from another
        // rules version is refused instead of drifting apart later.
        if (_record.Rules != RulesVersion)
            return Bad("recorded with rules version " + std::to_string(_record.Rules) + "; this build plays version " +
                       std::to_string(RulesVersion));
        if (!Expect("seed", 2)) return false;
        if (!ParseNumber<uint64_t>(_fields[1], 0, std::numeric_limits<uint64_t>::max(), _record.Config.Seed))
            return Bad("bad seed");
        // The key and one field per table row, so 15 fields.
        if (!Expect("config", 1 + ConfigFields.size())) return false;
        for (size_t i = 0; i < ConfigFields.size(); ++i) {
            const ConfigField& f = ConfigFields[i];
            const std::string_view field = _fields[i + 1];
            const std::string key = std::string(f.Name) + "=";
            if (!StartsWith(field, key)) return Bad("expected " + key);
            // For "Width=64" the key is the 6 characters "Width=", and "64" must lie in 16..96.
            if (!ParseNumber<int32_t>(field.substr(key.size()), f.Min, f.Max, _record.Config.*f.Field))
                return Bad(std::string(f.Name) + " must be " + std::to_string(f.Min) + ".." + std::to_string(f.Max));
        }
        // A storm that starts over most of the map makes every placement search give up slowly.
        if (_record.Config.StormMarginCells > std::min(_record.Config.Width, _record.Config.Height) / 4)
            return Bad("StormMarginCells must be at most a quarter of the map's side");
        int32_t heroes = 0;
        if (!Expect("heroes", 2)) return false;
        // The limit is tested before the loop, so a huge number cannot make the reader expect or
        // store that many heroes.
        if (!ParseNumber<int32_t>(_fields[1], 0, std::numeric_limits<int32_t>::max(), heroes) || heroes < 1 ||
            heroes > MatchRecord::MaxHeroes)
            return Bad("a match holds 1.." + std::to_string(MatchRecord::MaxHeroes) + " heroes");
        for (int32_t i = 0; i < heroes; ++i) {
            if (!Expect("hero", 4)) return false;
            HeroSpec hero;
            const auto kit = std::find(KitNames.begin(), KitNames.end(), _fields[1]);
            if (kit == KitNames.end()) return Bad("unknown kit");
            // The position in KitNames is the enum code: "Ranger" is found at 1, which is
            // StarterKit::Ranger.
            hero.Kit = static_cast<StarterKit>(kit - KitNames.begin());
            if (_fields[2] != "-") {
                const std::string_view drop = _fields[2];
                const size_t comma = drop.find(',');
                int32_t x = 0, y = 0;
                // The limits come from the width and height read above, so the config line has to
                // precede the heroes. On a map 64 wide, x may be 0..63.
                if (comma == std::string_view::npos ||
                    !ParseNumber<int32_t>(drop.substr(0, comma), 0, _record.Config.Width - 1, x) ||
                    !ParseNumber<int32_t>(drop.substr(comma + 1), 0, _record.Config.Height - 1, y))
                    return Bad("a drop cell must be x,y on the map or -");
                hero.Drop = Cell{x, y};
            }
            // The name is one field, as EscapeName writes spaces as "%20".
            auto name = UnescapeName(_fields[3]);
            if (!name) return Bad("a badly escaped or overlong name");
            hero.Name = std::move(*name);
            _record.Heroes.push_back(std::move(hero));
        }
        // The bot brain's seed is optional; the first tick line may follow at once.
        const size_t mark = _pos;
        // Saved along with the position, so that error messages still count lines correctly if the
        // line is handed back.
        const int32_t markLine = _lineNo;
        // Reads one line ahead to see whether it is the optional one.
        if (NextLine() && _fields[0] == "bots") {
            uint64_t seed = 0;
            if ((_fields.size() != 2 && _fields.size() != 3) ||
                !ParseNumber<uint64_t>(_fields[1], 0, std::numeric_limits<uint64_t>::max(), seed))
                return Bad("bad bot brain seed");
            _record.BotBrainSeed = seed;
            // Normal is the level a record without one has, so it is never written out.
            if (_fields.size() == 3) {
                const auto level = ParseBotLevel(_fields[2]);
                if (!level || *level == BotLevel::Normal) return Bad("bad bot level");
                _record.BotLevel = *level;
            }
        } else {
            // NextLine may have failed on a malformed line, which is an error. At the end of the
            // text or on another kind of line, the position goes back and Body reads it again.
            if (!_error.empty()) return false;
            _pos = mark;
            _lineNo = markLine;
        }
        return true;
    }

    bool Body() {
        const auto heroes = static_cast<int32_t>(_record.Heroes.size());
        // Reused for every tick; the loop below sets each hero's entry anew, so nothing carries
        // over from the line before.
        std::vector<std::optional<Command>> entries(static_cast<size_t>(heroes));
        while (NextLine()) {
            if (_end) return Bad("text after the end line");
            if (_fields[0] == "end") {
                if (!End()) return false;
                // The loop goes on instead of returning, so that any line after the end line is
                // noticed and refused. A record without an end line is still accepted and has no
                // Result.
                _end = true;
                continue;
            }
            if (_fields[0] != "t") return Bad("expected a tick line");
            if (_fields.size() != 2 + static_cast<size_t>(heroes))
                return Bad("a tick line needs one entry for each of the " + std::to_string(heroes) + " heroes");
            // The number of ticks stored so far is also the number of the next tick, so ticks must
            // start at 0 and leave no gaps.
            const int32_t tick = _record.Ticks();
            int32_t given = 0;
            if (!ParseNumber<int32_t>(_fields[1], 0, std::numeric_limits<int32_t>::max(), given))
                return Bad("a bad tick number where tick " + std::to_string(tick) + " was due");
            if (given != tick)
                return Bad("tick " + std::to_string(given) + " where tick " + std::to_string(tick) + " was due");
            // With MaxTicks 100 the last tick allowed is 99.
            if (tick >= _record.Config.MaxTicks) return Bad("more ticks than the match's limit");
            for (int32_t h = 0; h < heroes; ++h) {
                const std::string_view e = _fields[2 + static_cast<size_t>(h)];
                auto& entry = entries[static_cast<size_t>(h)];
                if (e == "x") {
                    entry.reset();
                } else if (e == "-") {
                    entry = Command{};
                } else if (e == "=") {
                    // "=" repeats the hero's own orders from the tick before, so it needs such a
                    // tick and a hero alive in it.
                    if (tick == 0 || !_record.AliveAt(tick - 1, h)) return Bad("'=' with no orders before it");
                    entry = _record.CommandAt(tick - 1, h);
                } else {
                    // An entry that cannot be parsed gives nullopt, which in entries means a dead
                    // hero, so it must be refused before it gets any further.
                    entry = OrdersParser(e).Parse();
                    if (!entry) return Bad("bad orders for hero " + std::to_string(h));
                }
                // Once a hero is marked "x" it stays dead: any later entry other than "x" is an
                // error.
                if (entry && tick > 0 && !_record.AliveAt(tick - 1, h))
                    return Bad("orders for hero " + std::to_string(h) + ", who was dead");
            }
            _record.AppendTick(entries);
        }
        // The loop ends both at the end of the text and on a bad line, and the message tells which
        // it was.
        return _error.empty();
    }

    bool End() {
        const auto heroes = _record.Heroes.size();
        // The field order is fixed, and the substr offsets below are the lengths of these
        // prefixes: 6 for "ticks=" and 7 for the others.
        if (_fields.size() != 5 || !StartsWith(_fields[1], "ticks=") || !StartsWith(_fields[2], "winner=") ||
            !StartsWith(_fields[3], "places=") || !StartsWith(_fields[4], "digest="))
            return Bad("the end line needs ticks=, winner=, places= and digest=");
        MatchResult r;
        if (!ParseNumber<int32_t>(_fields[1].substr(6), 0, std::numeric_limits<int32_t>::max(), r.Ticks) ||
            r.Ticks != _record.Ticks())
            return Bad("the end line's tick count differs from the tick lines");
        const std::string_view winner = _fields[2].substr(7);
        // A "-" leaves WinnerId at its default; otherwise it must be one of the heroes' indexes.
        if (winner != "-" && !ParseNumber<int32_t>(winner, 0, static_cast<int32_t>(heroes) - 1, r.WinnerId))
            return Bad("the winner must be a hero or -");
        std::string_view places = _fields[3].substr(7);
        for (size_t i = 0; i < heroes; ++i) {
            const size_t comma = places.find(',');
            // A comma must follow each place except the last. For 3 heroes "2,1,3" passes, "2,1"
            // fails at the second place for want of a comma, and "2,1,3,4" fails at the third for
            // having one.
            if ((comma == std::string_view::npos) != (i + 1 == heroes)) return Bad("one place for each hero");
            int32_t place = 0;
            if (!ParseNumber<int32_t>(places.substr(0, comma), 0, static_cast<int32_t>(heroes), place))
                return Bad("a place must be 0.." + std::to_string(heroes));
            r.Placements.push_back(place);
            places = comma == std::string_view::npos ? std::string_view{} : places.substr(comma + 1);
        }
        const std::string_view digest = _fields[4].substr(7);
        if (digest.size() != 16 || digest.find_first_not_of("0123456789abcdef") != std::string_view::npos)
            return Bad("the digest must be 16 hexadecimal digits");
        // The result needs no check: 16 hexadecimal digits were just verified, and they fill
        // exactly 64 bits.
        std::from_chars(digest.data(), digest.data() + digest.size(), r.Digest, 16);
        _record.Result = std::move(r);
        return true;
    }

    // Cut by Run to whole lines.
    std::string_view _text;
    size_t _pos = 0;
    // Counts from 1 for the first line, and appears in every message made by Bad.
    int32_t _lineNo = 0;
    // The current line's fields, as views into _text. The next call of NextLine replaces them, so
    // anything kept must be copied or parsed first.
    std::vector<std::string_view> _fields;
    // Empty as long as no line was bad.
    std::string _error;
    MatchRecord _record;
    bool _end = false;
};

} // namespace

// ---------------------------------------------------------------- the record

MatchRecord::MatchRecord(const MatchConfig& config, std::vector<HeroSpec> heroes, std::optional<uint64_t> botBrainSeed)
    : Config(config), Heroes(std::move(heroes)), BotBrainSeed(botBrainSeed) {
    // A drop the factory cannot use is the same as none; the reader accepts only cells on the map.
    for (HeroSpec& h : Heroes)
        if (h.Drop && (h.Drop->X < 0 || h.Drop->Y < 0 || h.Drop->X >= Config.Width || h.Drop->Y >= Config.Height))
            h.Drop.reset();
}

// Rebuilds a command from the parts that count, so that two commands with the same orders compare
// equal and whatever is stored can be written as text and read back. An action with an invalid
// line, tier or slot becomes no action, while the waypoint and stance of the same command are
// kept.
Command MatchRecord::Canonical(const Command& c) {
    Command r;
    const BoardAction& a = c.Action;
    const SlotRef sa = NormalSlot(a.A), sb = NormalSlot(a.B);
    // Each case copies only the fields its kind uses; a stray Line or Tier on a drop, for
    // instance, is lost here.
    switch (a.Kind) {
        case ActionKind::Merge:
            if (static_cast<int32_t>(a.Line) >= 0 && static_cast<int32_t>(a.Line) <= LastMergeLine && a.Tier >= 1 &&
                a.Tier < ItemTable::MaxTier)
                r.Action = BoardAction::Merge(a.Line, a.Tier);
            break;
        case ActionKind::Swap:
            if (ValidSlot(sa) && ValidSlot(sb) && sa != sb) r.Action = BoardAction::Swap(sa, sb);
            break;
        case ActionKind::Drop:
            if (ValidSlot(sa)) r.Action = BoardAction::Drop(sa);
            break;
        case ActionKind::Scrap:
            if (ValidSlot(sa)) r.Action = BoardAction::Scrap(sa);
            break;
        default: break;
    }
    r.SetWaypoint = c.SetWaypoint;
    // A waypoint without SetWaypoint is left out, as the text has no way to express it.
    if (c.SetWaypoint) r.Waypoint = c.Waypoint;
    if (c.Stance && static_cast<int32_t>(*c.Stance) >= 0 && *c.Stance <= Stance::Hold) r.Stance = c.Stance;
    return r;
}

// Squeezes a canonical command into small fields. The narrowing casts lose nothing only because
// Canonical has already limited the values.
MatchRecord::Packed MatchRecord::Pack(const Command& c) {
    Packed p;
    p.Kind = static_cast<uint8_t>(c.Action.Kind);
    p.Line = static_cast<uint8_t>(c.Action.Line);
    p.Tier = static_cast<uint8_t>(c.Action.Tier);
    // Area and index share a byte, which needs indexes below 16: area code 1 with index 3 gives
    // 19, and Unpack gets back 19 / 16 = 1 and 19 % 16 = 3.
    p.A = static_cast<uint8_t>(static_cast<int32_t>(c.Action.A.Area) * 16 + c.Action.A.Index);
    p.B = static_cast<uint8_t>(static_cast<int32_t>(c.Action.B.Area) * 16 + c.Action.B.Index);
    // The first two bits are separate so that an "n" order, with SetWaypoint but no cell,
    // survives: it gives 1, a waypoint with a cell gives 3, and adding a stance makes that 7.
    p.Flags = static_cast<uint8_t>((c.SetWaypoint ? 1 : 0) | (c.Waypoint ? 2 : 0) | (c.Stance ? 4 : 0));
    if (c.Waypoint) {
        p.Wx = c.Waypoint->X;
        p.Wy = c.Waypoint->Y;
    }
    if (c.Stance) p.Stance = static_cast<uint8_t>(*c.Stance);
    return p;
}

// The exact reverse of Pack. Waypoint and stance are filled only when their flag is set, so a
// stored zero is not mistaken for a real value.
Command MatchRecord::Unpack(const Packed& p) {
    Command c;
    c.Action.Kind = static_cast<ActionKind>(p.Kind);
    c.Action.Line = static_cast<ItemLine>(p.Line);
    c.Action.Tier = p.Tier;
    c.Action.A = {static_cast<SlotArea>(p.A / 16), p.A % 16};
    c.Action.B = {static_cast<SlotArea>(p.B / 16), p.B % 16};
    c.SetWaypoint = (p.Flags & 1) != 0;
    if (p.Flags & 2) c.Waypoint = Cell{p.Wx, p.Wy};
    if (p.Flags & 4) c.Stance = static_cast<Stance>(p.Stance);
    return c;
}

// Entries lie tick after tick with one per hero, so 12 entries for 4 heroes are 3 ticks. The test
// for no heroes avoids dividing by zero.
int32_t MatchRecord::Ticks() const {
    return Heroes.empty() ? 0 : static_cast<int32_t>(_entries.size() / Heroes.size());
}

// Checks nothing itself, so callers make sure of the range first. With 4 heroes, tick 2 and hero 1
// give 2 * 4 + 1 = 9.
size_t MatchRecord::Index(int32_t tick, int32_t hero) const {
    return static_cast<size_t>(tick) * Heroes.size() + static_cast<size_t>(hero);
}

// A tick or hero outside the record also reads as not alive, which lets the other readers use this
// as their range check.
bool MatchRecord::AliveAt(int32_t tick, int32_t hero) const {
    if (tick < 0 || tick >= Ticks() || hero < 0 || static_cast<size_t>(hero) >= Heroes.size()) return false;
    return _entries[Index(tick, hero)] != DeadEntry;
}

// A dead hero gives an empty command, the same as a living one without orders; ask AliveAt to tell
// them apart.
Command MatchRecord::CommandAt(int32_t tick, int32_t hero) const {
    if (!AliveAt(tick, hero)) return {};
    return Unpack(_pool[static_cast<size_t>(_entries[Index(tick, hero)])]);
}

// The map's keys are hero indexes, while AddTick looks orders up by unit id. Recording and replay
// agree because a hero's id is taken to be its index. Dead heroes get no key.
void MatchRecord::CommandsAt(int32_t tick, CommandMap& out) const {
    out.clear();
    for (int32_t h = 0; h < static_cast<int32_t>(Heroes.size()); ++h)
        if (AliveAt(tick, h)) out[h] = CommandAt(tick, h);
}

// Comparing indexes is enough, because AppendTick reuses the index of the tick before when the
// orders are equal. Entry 0 is left out, so a run of it is not reported as a repeat.
bool MatchRecord::SameAsBefore(int32_t tick, int32_t hero) const {
    if (tick < 1 || !AliveAt(tick, hero) || !AliveAt(tick - 1, hero)) return false;
    const int32_t e = _entries[Index(tick, hero)];
    return e != 0 && e == _entries[Index(tick - 1, hero)];
}

// Adds one entry for each hero, which keeps the entries a whole number of rows. Heroes past the
// end of the given vector count as dead.
void MatchRecord::AppendTick(const std::vector<std::optional<Command>>& entries) {
    const int32_t tick = Ticks();
    for (size_t h = 0; h < Heroes.size(); ++h) {
        const auto& e = h < entries.size() ? entries[h] : std::optional<Command>{};
        if (!e) {
            _entries.push_back(DeadEntry);
            continue;
        }
        // Made canonical before packing, so the comparisons below see orders that mean the same as
        // equal.
        const Packed p = Pack(Canonical(*e));
        // Index 0 is shared by everything equal to the pool's first command, whatever the tick
        // before held.
        if (p == _pool[0]) {
            _entries.push_back(0);
            continue;
        }
        // On the first tick there is no row to look back at, so DeadEntry takes its place.
        const int32_t before = tick > 0 ? _entries[Index(tick - 1, static_cast<int32_t>(h))] : DeadEntry;
        if (before > 0 && _pool[static_cast<size_t>(before)] == p) {
            _entries.push_back(before);
            continue;
        }
        // Only the tick before is searched, not the whole pool. A hero giving orders A, A, B, A
        // therefore adds three commands: the second A reuses the first, the last one is stored
        // again.
        _entries.push_back(static_cast<int32_t>(_pool.size()));
        _pool.push_back(p);
    }
}

// Call it with the world as it stands before the step, since replay compares who is alive at that
// same moment. A null commands records empty orders for every living hero.
void MatchRecord::AddTick(const World& w, const CommandMap* commands) {
    if (w.IsOver) return;
    TB_ASSERT(w.Units.size() >= Heroes.size()); // the heroes are the world's first units
    std::vector<std::optional<Command>> entries(Heroes.size());
    for (size_t h = 0; h < Heroes.size() && h < w.Units.size(); ++h) {
        const Unit& u = *w.Units[h];
        // Leaves the entry at nullopt, which is how AppendTick knows a dead hero.
        if (!u.Alive) continue;
        entries[h] = Command{};
        if (!commands) continue;
        // A living hero missing from the map keeps the empty command set above, not a dead mark.
        if (const auto it = commands->find(u.Id); it != commands->end()) entries[h] = it->second;
    }
    AppendTick(entries);
}

// Does nothing while the match is still running, so an unfinished record has no end line. The
// reader requires the tick count here to equal the number of tick lines, so every tick played must
// have been added.
void MatchRecord::Finish(const World& w) {
    if (!w.IsOver) return;
    MatchResult r;
    r.Ticks = w.Tick;
    // -1 means no winner, and is written as "-".
    r.WinnerId = w.Winner ? w.Winner->Id : -1;
    for (size_t h = 0; h < Heroes.size() && h < w.Units.size(); ++h) r.Placements.push_back(w.Units[h]->Placement);
    r.Digest = WorldDigest(w);
    Result = std::move(r);
}

// ---------------------------------------------------------------- text

std::string EscapeName(std::string_view name) {
    // An empty name would leave an empty field, which the reader refuses.
    if (name.empty()) return "-";
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        // Escapes what would break a line into the wrong fields, and "%" itself so that decoding
        // is unambiguous. Other bytes, including those of UTF-8, pass unchanged.
        if (c <= 0x20 || c == 0x7f || c == '%') {
            out += '%';
            // High half first: a space is 0x20, so it becomes "%20".
            out += Hex[c >> 4];
            out += Hex[c & 15];
        } else {
            out += ch;
        }
    }
    // A name that is just "-" would read back as the empty name, so it is written in escaped form.
    return out == "-" ? "%2D" : out;
}

std::optional<std::string> UnescapeName(std::string_view text) {
    if (text == "-") return std::string{};
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
        if (c == '%') {
            uint8_t byte = 0;
            // Two more characters must follow: in "%2" i is 0 and the size 2, so it is refused,
            // while "%2D" has size 3 and passes.
            if (i + 2 >= text.size()) return std::nullopt;
            const auto [end, ec] = std::from_chars(text.data() + i + 1, text.data() + i + 3, byte, 16);
            // Both characters must be hexadecimal digits. For "%2G" parsing stops after the "2",
            // so end falls short and the name is refused.
            if (ec != std::errc{} || end != text.data() + i + 3) return std::nullopt;
            out += static_cast<char>(byte);
            // Skips the two digits; the loop's own increment skips the "%".
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
        // The limit applies to decoded bytes, so "%20" counts as one. Testing inside the loop
        // stops an overlong name early.
        if (out.size() > MatchRecord::MaxNameBytes) return std::nullopt;
    }
    return out;
}

// The lines must come in exactly the order Reader::Header expects them, as each is read by
// position and key.
std::string RecordHeaderText(const MatchRecord& r) {
    std::string out;
    out += std::string(Magic) + " " + std::to_string(MatchRecord::FormatVersion) + "\n";
    out += "rules " + std::to_string(r.Rules) + "\n";
    out += "seed " + std::to_string(r.Config.Seed) + "\n";
    out += ConfigText(r.Config) + "\n";
    out += "heroes " + std::to_string(r.Heroes.size()) + "\n";
    for (const HeroSpec& h : r.Heroes) {
        const auto kit = static_cast<size_t>(h.Kit);
        // A code outside the table is written as "?", which the reader refuses as an unknown kit.
        out += std::string("hero ") + (kit < KitNames.size() ? KitNames[kit] : "?") + " ";
        out += h.Drop ? std::to_string(h.Drop->X) + "," + std::to_string(h.Drop->Y) : std::string("-");
        out += " " + EscapeName(h.Name) + "\n";
    }
    if (r.BotBrainSeed) {
        out += "bots " + std::to_string(*r.BotBrainSeed);
        // The reader treats a written Normal as an error, so it must be left out here.
        if (r.BotLevel != BotLevel::Normal) out += std::string(" ") + ToString(r.BotLevel);
        out += "\n";
    }
    return out;
}

// Gives one complete line with its newline, so a log can grow tick by tick. With four heroes it
// may read "t 7 = - x m12": same orders as before, no orders, dead, and a merge.
std::string RecordTickLine(const MatchRecord& r, int32_t tick) {
    std::string out = "t " + std::to_string(tick);
    for (int32_t h = 0; h < static_cast<int32_t>(r.Heroes.size()); ++h) {
        out += ' ';
        if (!r.AliveAt(tick, h)) out += 'x';
        else if (r.SameAsBefore(tick, h)) out += '=';
        else if (const Command c = r.CommandAt(tick, h); c == Command{}) out += '-';
        else out += EncodeOrders(c);
    }
    out += '\n';
    return out;
}

// Without a result it returns nothing, and the record then ends after its last tick line.
std::string RecordFooterText(const MatchRecord& r) {
    if (!r.Result) return {};
    const MatchResult& res = *r.Result;
    std::string out = "end ticks=" + std::to_string(res.Ticks) + " winner=";
    // Any negative id counts as no winner.
    out += res.WinnerId >= 0 ? std::to_string(res.WinnerId) : std::string("-");
    out += " places=";
    // Places stand in hero order, with a comma before each but the first, as End expects.
    for (size_t i = 0; i < res.Placements.size(); ++i) out += (i ? "," : "") + std::to_string(res.Placements[i]);
    out += " digest=" + DigestHex(res.Digest) + "\n";
    return out;
}

// Joins the same pieces a caller could append one at a time, so both ways give the same text.
std::string WriteRecord(const MatchRecord& r) {
    std::string out = RecordHeaderText(r);
    for (int32_t t = 0; t < r.Ticks(); ++t) out += RecordTickLine(r, t);
    out += RecordFooterText(r);
    return out;
}

RecordRead ReadRecord(std::string_view text) { return Reader(text).Run(); }

// ---------------------------------------------------------------- replay

RecordReplay::RecordReplay(const MatchRecord& record)
    : _record(record), _world(WorldFactory::Create(record.Config, record.Heroes)) {}

// Plays one recorded tick. False means either the end of the record or a mismatch; Failed tells
// which, and after a mismatch further calls do nothing.
bool RecordReplay::Step() {
    if (Failed() || _next >= _record.Ticks()) return false;
    World& w = *_world;
    const std::string at = "tick " + std::to_string(_next) + ": ";
    // Ticks are still left at this point, so a world that is already over has parted from the
    // record.
    if (w.IsOver) {
        _error = at + "the record goes on after the match ended";
        return false;
    }
    // Compared before the step, the moment AddTick records. Checking both directions stops the
    // replay at the first tick where a hero's life differs, long before the final digest could
    // show it.
    for (int32_t h = 0; h < static_cast<int32_t>(_record.Heroes.size()); ++h) {
        const bool alive = w.Units[static_cast<size_t>(h)]->Alive;
        if (alive && !_record.AliveAt(_next, h)) {
            _error = at + "hero " + std::to_string(h) + " is alive, but the record marks it dead";
            return false;
        }
        if (!alive && _record.AliveAt(_next, h)) {
            _error = at + "the record has orders for hero " + std::to_string(h) + ", who is dead";
            return false;
        }
    }
    _record.CommandsAt(_next, _commands);
    // Reached only if every hero matched, so a failed call leaves the world untouched at the tick
    // named in the error.
    Simulation::Step(w, _commands);
    ++_next;
    return true;
}

// True means that the ticks played without a mismatch; the final result is compared in
// CheckResult.
bool RecordReplay::PlayToEnd() {
    while (Step()) {}
    return !Failed();
}

// An empty string means no difference was found. Call it after PlayToEnd, as a replay with ticks
// still to play is reported as stopped when the record has a result.
std::string RecordReplay::CheckResult() const {
    if (Failed()) return _error;
    // A record without a result gives nothing to compare with, so it passes.
    if (!_record.Result) return {};
    if (_next < _record.Ticks()) return "the replay stopped at tick " + std::to_string(_next);
    const MatchResult& r = *_record.Result;
    const World& w = *_world;
    if (!w.IsOver) return "the record ends after tick " + std::to_string(r.Ticks) + ", but the match goes on";
    // Uses the same -1 as Finish, so two matches without a winner agree.
    const int32_t winner = w.Winner ? w.Winner->Id : -1;
    if (winner != r.WinnerId)
        return "the record's winner is hero " + std::to_string(r.WinnerId) + ", the replay's hero " +
               std::to_string(winner);
    for (size_t h = 0; h < r.Placements.size(); ++h)
        if (w.Units[h]->Placement != r.Placements[h])
            return "hero " + std::to_string(h) + " placed " + std::to_string(w.Units[h]->Placement) +
                   ", the record says " + std::to_string(r.Placements[h]);
    // The digest comes last because it can only say that something differs, while the checks above
    // name the hero or the winner.
    const uint64_t digest = WorldDigest(w);
    if (digest != r.Digest)
        return "digest mismatch: the record has " + DigestHex(r.Digest) + ", the replay gives " + DigestHex(digest);
    return {};
}

} // namespace Tinderbrisk::Sim
