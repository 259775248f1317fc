#pragma once
// Heroes and monsters.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "sim/Runtime/Board.h"
#include "sim/Runtime/Core.h"

namespace Tinderbrisk::Sim {

enum class UnitKind : int32_t { Hero = 0, Wolf = 1, Bandit = 2, Brute = 3 };
enum class Stance : int32_t { Cautious = 0, Push = 1, Kite = 2, Hold = 3 };
// How many codes each has, 0 up.
inline constexpr int32_t UnitKindCount = static_cast<int32_t>(UnitKind::Brute) + 1;
inline constexpr int32_t StanceCount = static_cast<int32_t>(Stance::Hold) + 1;

const char* ToString(UnitKind kind);
const char* ToString(Stance stance);

class Unit {
public:
    static constexpr int32_t MonsterTeam = -1;

    Unit(int32_t id, std::string name, UnitKind kind, int32_t team, int32_t baseHp, Cell pos);

    const int32_t Id;
    const std::string Name;
    const UnitKind Kind;
    const int32_t Team;
    const int32_t BaseHp;

    Cell Pos;
    int32_t Hp = 0;
    bool Alive = true;
    std::optional<Cell> Waypoint;
    ::Tinderbrisk::Sim::Stance Stance = ::Tinderbrisk::Sim::Stance::Cautious;
    int32_t RevealedUntilTick = -1;
    Cell Home;
    int32_t LastDamagedBy = -1;
    int32_t Kills = 0;
    int32_t DiedOnTick = -1;
    int32_t Placement = 0;
    // Last: the fields above are the ones every scan over the units reads, kept close together.
    ::Tinderbrisk::Sim::Board Board;

    bool IsHero() const { return Kind == UnitKind::Hero; }
    // The board keeps its stats up to date, so board changes show at once and a read is a copy.
    ::Tinderbrisk::Sim::Stats Stats() const { return Board.StatsFor(BaseHp); }
    const std::string& ToString() const { return Name; }
};

std::ostream& operator<<(std::ostream& os, const Unit& u);

} // namespace Tinderbrisk::Sim
