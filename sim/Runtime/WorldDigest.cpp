/*
 * Turns a world into text and hashes that text. The digest therefore depends on the exact format:
 * adding a field, reordering the output or rewording what an event's ToString returns changes the
 * digest of the same match.
 */
#include "sim/Runtime/WorldDigest.h"

#include <cstdio>
#include <sstream>

namespace Tinderbrisk::Sim {

std::string WorldTrace(const World& w) {
    std::ostringstream s;
    for (const GameEvent& e : w.Log)
        s << e.Tick << ":" << static_cast<int>(e.Kind) << "," << e.ActorId << "," << e.TargetId << "," << e.Amount
          << "," << e.Ranged << "," << e.From << e.To << "|" << e.ToString() << "\n";
    for (const auto& u : w.Units) {
        s << u->Id << " " << u->Name << " " << static_cast<int>(u->Kind) << " " << u->Team << " " << u->Pos << " "
          << u->Hp << " " << u->Alive << " " << u->Kills << " " << u->Placement << " " << u->DiedOnTick << " "
          << u->LastDamagedBy << " " << u->RevealedUntilTick << " " << static_cast<int>(u->Stance) << " "
          << (u->Waypoint ? u->Waypoint->ToString() : "-") << " " << u->Stats() << " [";
        for (SlotRef slot : Board::AllSlots()) {
            const auto tile = u->Board.Get(slot);
            // An empty slot still writes "-;", so the same tile in another slot gives another
            // text.
            s << (tile ? tile->ToString() : "-") << ";";
        }
        s << "]\n";
    }
    for (const auto& [cell, pile] : w.Ground) {
        s << "ground " << cell;
        for (const GroundTile& g : pile) s << " " << g.Tile.ToString() << "/" << g.ExcludedUnitId;
        s << "\n";
    }
    for (const Cell& c : w.Chests) s << "chest " << c << "\n";
    s << w.Tick << " " << w.ZoneCenter << " " << w.ZoneRadiusX10 << " " << w.ZoneStage << " "
      << (w.Winner ? w.Winner->Name : "-") << " " << w.Rng.State() << "\n";
    return s.str();
}

uint64_t Fnv1a(std::string_view text) {
    uint64_t h = 1469598103934665603ull;
    for (const char ch : text) {
        // Plain char may be signed; without the cast a byte of 0x80 or more would be sign-extended
        // and flip the upper bits of h as well.
        h ^= static_cast<unsigned char>(ch);
        h *= 1099511628211ull;
    }
    return h;
}

uint64_t WorldDigest(const World& w) { return Fnv1a(WorldTrace(w)); }

std::string DigestHex(uint64_t digest) {
    char buf[17];
    // Pads with zeros, so 255 gives 00000000000000ff; the 17th byte of buf holds the terminator.
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(digest));
    return buf;
}

} // namespace Tinderbrisk::Sim
