#pragma once
// The hard bots: they play to win, and fairly. Each decides from what a player in its seat is shown,
// the state NetView builds for its hero applied to a view world as the client applies it, and from
// what it remembers of earlier states; it never reads the world itself. It weighs each fight by playing
// the exchange of blows through the damage rules, takes the ones it wins with hit points to spare,
// walks away from the rest, keeps ahead of the storm, loots what it can reach safely and hunts the
// last heroes down.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "sim/Runtime/Commands.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/World.h"

namespace Tinderbrisk::Sim {

class HardBrain {
public:
    // seed is the match's bot seed; the explore stream is one of its own, apart from Normal's.
    explicit HardBrain(uint64_t seed);
    // Copies what the bots remember and their stream; the scratch view is made again when needed.
    HardBrain(const HardBrain& other);
    HardBrain& operator=(const HardBrain&) = delete;
    ~HardBrain();

    // Builds the state the hero's player would get, applies it to the view and decides from that.
    Command Decide(const World& w, const Unit& unit);
    // The decision from a view world as NetView::ApplyState leaves it, `me` being its own hero.
    // heroesAlive is the count the state announces.
    Command DecideFromView(const World& view, const Unit& me, int32_t heroesAlive);

    // What a fight against the listed enemies would leave of `me`: the blows of both sides played
    // tick by tick, everyone in reach, `me` striking the weakest as the rules do; a foe that `me`
    // outranges and outpaces is held off (its blows count half, its shots only when they reach).
    // Positive: the hit points `me` keeps after the last of them falls; zero or less: `me` falls first.
    struct Foe {
        int32_t Hp = 0;
        int32_t Melee = 0;
        int32_t Ranged = 0;
        int32_t Range = 0;
        int32_t Armor = 0;
        int32_t Steps = 1;
        bool Hero = false;
        Cell Pos;
    };
    static int32_t FightOutcome(const Unit& me, const Foe* foes, size_t count);
    static int32_t FightOutcome(const Unit& me, const std::vector<Foe>& foes) {
        return FightOutcome(me, foes.data(), foes.size());
    }
    // An enemy's numbers as a player can read them from its record: the kind's own tiles for a monster,
    // the weapons shown and the armor its maximum hit points give away for a hero.
    static Foe FoeOf(const World& view, const Unit& u);
    // Merges first; then the swap that adds most to the equipped tiles' worth (a tile counts when it is
    // the best of its line equipped), into a slot that adds nothing or over a light or boots worth less;
    // then Normal's scrapping of junk from a full pack.
    static BoardAction ChooseBoardAction(const Board& board);
    // What a tile adds when it is the best of its line equipped, in one scale for every line.
    static int32_t Worth(const Tile& t);

private:
    struct SeenMonster {
        int32_t Id = 0;
        Cell Pos;
        Foe Numbers;
        int32_t Tick = 0;
    };
    struct Memory {
        std::optional<Cell> Explore;
        std::optional<Cell> Lurk;
        std::vector<Cell> Chests; // seen and not yet seen gone, in the order first seen
        std::vector<SeenMonster> Monsters;
        int32_t FleeTicks = 0;
    };

    void Remember(Memory& m, const World& view, const Unit& me);
    bool Dangerous(const Unit& me, const Foe& foe) const;
    std::optional<Cell> Target(const World& view, const Unit& me, const std::vector<Foe>& foes, Stance& stance) const;
    std::optional<Cell> Flee(const World& view, const Unit& me, const std::vector<Foe>& foes, const Memory& m) const;
    std::optional<Cell> Loot(const World& view, const Unit& me, const Memory& m) const;
    std::optional<Cell> Lurk(const World& view, const Unit& me, Memory& m) const;
    Cell Explore(const World& view, const Unit& me, Memory& m, int32_t heroesAlive);
    bool NearDanger(const Unit& me, const Memory& m, Cell c, int32_t radius) const;

    Rng _rng;
    std::unordered_map<int32_t, Memory> _memory;
    // Scratch: the view of whichever bot decides now, rebuilt whole from its state every time.
    std::unique_ptr<World> _view;
    Net::StateDto _state;
    // Scratch lists, kept for their memory.
    std::vector<Foe> _foes, _close;
    mutable std::vector<Foe> _group;
};

} // namespace Tinderbrisk::Sim
