/*
 * Plays a world to its end and writes what happened, as one line of JSON or as a log with a
 * results table. The caller hands over the world and a callback that plays it, so a fresh match
 * and a replayed record share the same two report functions. The world is changed in place by that
 * callback: the JSON report must copy out the starting state before calling it, and the log and
 * results are read only afterwards.
 */
#include "tools/tinderbrisk-sim/MatchReport.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace Tinderbrisk::Tools {

using namespace Sim;

std::string JsonString(const std::string& text) {
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char ch : text) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, fall below
        // 0x20 and be escaped instead of copied.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
    return out;
}

namespace {

std::string N(int64_t v) { return std::to_string(v); }

// The parts of the report that describe the world as it was created.
std::string StartJson(const World& w) {
    std::string s;
    s += "\"terrain\":\"";
    // One digit per cell with no separator, so the position in the string is the position in
    // Cells(). This holds while terrain values stay within 0..9.
    for (Terrain t : w.Map.Cells()) s += static_cast<char>('0' + static_cast<int>(t));
    s += "\",\"zone\":[" + N(w.ZoneCenter.X) + "," + N(w.ZoneCenter.Y) + "," + N(w.ZoneRadiusX10) + "]";
    s += ",\"units\":[";
    bool first = true;
    for (const auto& u : w.Units) {
        s += first ? "" : ",";
        first = false;
        s += "[" + N(u->Id) + "," + JsonString(u->Name) + "," + N(static_cast<int>(u->Kind)) + "," + N(u->Team) + "," +
             N(u->Pos.X) + "," + N(u->Pos.Y) + "," + N(u->Hp) + "," + N(u->Stats().MaxHp) + "]";
    }
    s += "],\"chests\":[";
    first = true;
    for (Cell c : w.Chests) {
        s += first ? "" : ",";
        first = false;
        s += "[" + N(c.X) + "," + N(c.Y) + "]";
    }
    s += "],\"ground\":[";
    first = true;
    for (const auto& [cell, pile] : w.Ground) {
        s += first ? "" : ",";
        first = false;
        // Each pile is written as [x,y,[[line,tier],...]]: two tiles at (3,4) may give
        // [3,4,[[1,2],[0,1]]].
        s += "[" + N(cell.X) + "," + N(cell.Y) + ",[";
        for (size_t i = 0; i < pile.size(); ++i)
            s += (i ? ",[" : "[") + N(static_cast<int>(pile[i].Tile.Line)) + "," + N(pile[i].Tile.Tier) + "]";
        s += "]]";
    }
    s += "]";
    return s;
}

// Names in a replayed record come from anyone: a terminal must not take their bytes as controls.
std::string Printable(std::string text) {
    // Each control byte becomes one '?', so the length stays the same. The cast keeps bytes from
    // 0x80 up, such as those of UTF-8 letters, out of the test.
    for (char& ch : text)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
    return text;
}

} // namespace

void ReportJson(World& world, const std::function<void()>& playToEnd, std::ostream& out) {
    // Has to be built before playToEnd, since units, chests and ground piles are read from the
    // very world that is about to be played.
    const std::string start = StartJson(world);
    playToEnd();
    const World& w = world;
    out << "{" << start << ",\"log\":[";
    for (size_t i = 0; i < w.Log.size(); ++i) out << (i ? "," : "") << JsonString(w.Log[i].ToString());
    out << "],\"final\":[";
    for (size_t i = 0; i < w.Units.size(); ++i) {
        const Unit& u = *w.Units[i];
        out << (i ? "," : "") << "[" << u.Id << "," << JsonString(u.Name) << "," << (u.Alive ? "true" : "false") << ","
            << u.Hp << "," << u.Kills << "," << u.Placement << "," << u.DiedOnTick << "]";
    }
    out << "],\"winner\":" << (w.Winner ? JsonString(w.Winner->Name) : std::string("null")) << ",\"ticks\":" << w.Tick
        << "}\n";
}

void ReportText(World& world, const std::function<void()>& playToEnd, const std::vector<HeroSpec>& heroList,
                std::ostream& out) {
    playToEnd();
    const World& w = world;
    for (const GameEvent& e : w.Log) out << Printable(e.ToString()) << "\n";

    std::vector<const Unit*> heroes;
    for (const Unit& h : w.Heroes()) heroes.push_back(&h);
    // A placement of 0 or less counts as 1 << 30 and sorts last: placements 0, 2, 1 are listed as
    // 1, 2, 0. The stable sort keeps hero order among equals.
    std::stable_sort(heroes.begin(), heroes.end(), [](const Unit* a, const Unit* b) {
        const int32_t pa = a->Placement > 0 ? a->Placement : 1 << 30, pb = b->Placement > 0 ? b->Placement : 1 << 30;
        return pa < pb;
    });
    char line[160];
    out << "\n";
    std::snprintf(line, sizeof line, "%-6s %-12s %-8s %5s  %s\n", "Place", "Name", "Kit", "Kills", "Died");
    out << line;
    for (const Unit* h : heroes) {
        // A hero's id doubles as its index in heroList. An id outside the list, a negative one
        // included since the cast makes it huge, prints an empty kit.
        const auto id = static_cast<size_t>(h->Id);
        const char* kit = id < heroList.size() ? ToString(heroList[id].Kit) : "";
        const std::string died = h->Alive ? "-" : "tick " + std::to_string(h->DiedOnTick);
        // The widths repeat those of the heading above; change both together or the columns drift
        // apart.
        std::snprintf(line, sizeof line, "%-6d %-12s %-8s %5d  %s\n", h->Placement, Printable(h->Name).c_str(), kit,
                      h->Kills, died.c_str());
        out << line;
    }
    out << "\nWinner: " << (w.Winner ? Printable(w.Winner->Name) : std::string("none")) << " after " << w.Tick
        << " ticks\n";
}

// Passes PlayToEnd as a callback instead of calling it first, so that ReportJson still sees the
// world at its start.
void RunMatchJson(HeadlessMatch& match, std::ostream& out) {
    ReportJson(
        match.GetWorld(), [&match] { match.PlayToEnd(); }, out);
}

void RunMatchText(HeadlessMatch& match, std::ostream& out) {
    ReportText(
        match.GetWorld(), [&match] { match.PlayToEnd(); }, match.HeroList(), out);
}

} // namespace Tinderbrisk::Tools
