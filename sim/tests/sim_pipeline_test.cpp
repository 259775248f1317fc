// The order of a tick's phases, commands, initiative and board actions.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "sim/tests/SimTestHelpers.h"

using namespace Tinderbrisk::Sim;
using namespace Tinderbrisk::Sim::Testing;

namespace {

// The generator's state grows by this amount with each draw, so the difference between two states
// tells how many rolls were taken.
constexpr uint64_t Golden = 0x9E3779B97F4A7C15ull;

// Passing no waypoint leaves SetWaypoint false, which keeps the unit's present waypoint instead of
// clearing it. Clearing takes a Command built by hand with SetWaypoint true and no Waypoint. A
// missing stance likewise keeps the current one.
Command Orders(std::optional<Cell> waypoint, std::optional<Stance> stance, BoardAction action = BoardAction::Pass()) {
    Command c;
    c.SetWaypoint = waypoint.has_value();
    c.Waypoint = waypoint;
    c.Stance = stance;
    c.Action = action;
    return c;
}

} // namespace

TEST(Step, ShotsBeforeMovementAndBlowsAfter) {
    auto w = MakeWorld();
    // The positions make each attack possible in one phase only. S is 4 cells from T's start, the
    // full reach of its bow, and carries a light because a hero with only a bow sees 3 cells. K is
    // 2 cells from {4, 5} but next to {5, 5}, so it can strike only once T has walked.
    Unit& s = w->AddHero("S", {0, 5}, {T(ItemLine::Bow, 1), T(ItemLine::Light, 1)});
    Unit& t = w->AddHero("T", {4, 5});
    Unit& k = w->AddHero("K", {6, 6}, {T(ItemLine::Blade, 1)});
    CommandMap cmds{{s.Id, Orders(std::nullopt, Stance::Hold)},
                    {t.Id, Orders(Cell{5, 5}, Stance::Push)},
                    {k.Id, Orders(std::nullopt, Stance::Hold)}};
    Simulation::Step(*w, cmds);

    EXPECT_EQ(t.Pos, Cell(5, 5));
    const auto damage = EventsOf(*w, EventKind::Damage);
    // S's shot, K's blow and T's blow in return.
    ASSERT_EQ(damage.size(), 3u);
    // The shot finds T where it stood; K's blow finds it where it ended its walk.
    EXPECT_TRUE(damage[0]->Ranged);
    EXPECT_EQ(damage[0]->Text, "S shot T for 3");
    EXPECT_EQ(damage[0]->From, Cell(0, 5));
    EXPECT_EQ(damage[0]->To, Cell(4, 5));
    // The blow is looked up by its actor because only the shot's place at the front of the list is
    // fixed here; K's blow and T's reply may come in either order.
    const auto blow =
        std::find_if(damage.begin(), damage.end(), [&](const GameEvent* e) { return e->ActorId == k.Id; });
    ASSERT_NE(blow, damage.end());
    EXPECT_FALSE((*blow)->Ranged);
    EXPECT_EQ((*blow)->To, Cell(5, 5));
    // The shot takes 3 and K's knife 4, which leaves 33.
    EXPECT_EQ(t.Hp, 40 - 3 - 4);
    EXPECT_EQ(k.Hp, 40 - 1); // T strikes back unarmed
    EXPECT_EQ(w->Tick, 1);
    EXPECT_FALSE(w->IsOver);
}

TEST(Step, FinishedWorldChangesNothing) {
    auto w = MakeWorld();
    Unit& a = w->AddHero("A", {2, 2});
    w->AddHero("B", {3, 2});
    Simulation::FinishMatch(*w);
    // Both values are taken after FinishMatch, so anything that call logs or draws itself is not
    // mistaken for a change made by Step.
    const uint64_t state = w->Rng.State();
    const size_t logSize = w->Log.size();
    // Every part of this command would leave a trace on a running world: a new waypoint, a new
    // stance and a lost or refused tile. The checks below look for the waypoint and the stance.
    CommandMap cmds{{a.Id, Orders(Cell{9, 9}, Stance::Push, BoardAction::Scrap(SlotRef::Equipped(0)))}};
    Simulation::Step(*w, cmds);
    // Step also takes a null command map, and a finished world has to ignore that form too.
    Simulation::Step(*w, nullptr);
    EXPECT_EQ(w->Rng.State(), state);
    EXPECT_EQ(w->Log.size(), logSize);
    EXPECT_EQ(w->Tick, 0);
    EXPECT_EQ(a.Pos, Cell(2, 2));
    EXPECT_FALSE(a.Waypoint.has_value());
    EXPECT_EQ(a.Stance, Stance::Cautious);
}

TEST(Step, QuietTickDrawsOneRollPerLivingUnitAndAdvances) {
    auto w = MakeWorld(20, 20, 77);
    w->AddHero("A", {1, 1});
    w->AddHero("B", {18, 18});
    Unit& c = w->AddHero("C", {1, 18});
    // C still gets an entry in the command map below, so it is being dead, not lacking orders,
    // that keeps it from drawing a roll.
    c.Alive = false;
    CommandMap cmds;
    for (const auto& u : w->Units) cmds[u->Id] = Orders(std::nullopt, Stance::Hold);
    Simulation::Step(*w, cmds);
    EXPECT_EQ(w->Tick, 1);
    // A and B draw one roll each and C none: 77 plus two increments. The sum passes 64 bits and
    // wraps, just as the unsigned state does.
    EXPECT_EQ(w->Rng.State(), 77 + 2 * Golden);
    EXPECT_TRUE(w->Log.empty());
}

TEST(Step, SingleHeroWorldEndsAfterItsFirstTick) {
    auto w = MakeWorld();
    Unit& h = w->AddHero("Solo", {5, 5});
    // A null command map is valid and means that nobody gives orders. The tick is still counted
    // before the test sees the result, so the match ends with Tick at 1, not 0.
    Simulation::Step(*w, nullptr);
    EXPECT_TRUE(w->IsOver);
    EXPECT_EQ(w->Tick, 1);
    EXPECT_EQ(w->Winner, &h);
    EXPECT_EQ(h.Placement, 1);
    ASSERT_FALSE(w->Log.empty());
    EXPECT_EQ(w->Log.back().Kind, EventKind::Win);
    EXPECT_EQ(w->Log.back().Text, "Solo wins!");
    EXPECT_EQ(w->Log.back().ActorId, h.Id);
}

// Calls ApplyCommands on its own, without the rest of a tick, so no walking or fighting can alter
// the waypoints and stances being compared.
TEST(ApplyCommands, WaypointsStancesAndWhoListens) {
    enum class Who { Hero, DeadHero, Monster };
    struct Case {
        const char* Name;
        Who Kind;
        // Without a value the unit gets no entry in the map at all, which is different from an
        // entry holding an empty Command.
        std::optional<Command> Cmd;
        std::optional<Cell> ExpectWaypoint;
        Stance ExpectStance;
        bool ExpectKnife;
    };
    Command keepWaypoint = Orders(std::nullopt, Stance::Kite);
    keepWaypoint.Waypoint = Cell{9, 9}; // ignored: SetWaypoint is false
    Command clear;
    clear.SetWaypoint = true;
    // Each unit owns a single knife in this slot, so an empty slot afterwards proves that the
    // board action ran.
    const auto scrap = BoardAction::Scrap(SlotRef::Equipped(0));
    const std::vector<Case> cases{
        {"no entry", Who::Hero, std::nullopt, Cell{1, 1}, Stance::Cautious, true},
        {"new waypoint and stance", Who::Hero, Orders(Cell{7, 7}, Stance::Push), Cell{7, 7}, Stance::Push, true},
        {"SetWaypoint without Waypoint clears", Who::Hero, clear, std::nullopt, Stance::Cautious, true},
        {"Waypoint without SetWaypoint ignored", Who::Hero, keepWaypoint, Cell{1, 1}, Stance::Kite, true},
        {"board action applied", Who::Hero, Orders(std::nullopt, std::nullopt, scrap), Cell{1, 1}, Stance::Cautious,
         false},
        {"dead hero ignored", Who::DeadHero, Orders(Cell{7, 7}, Stance::Push, scrap), Cell{1, 1}, Stance::Cautious,
         true},
        {"monster ignored", Who::Monster, Orders(Cell{7, 7}, Stance::Hold, scrap), Cell{1, 1}, Stance::Cautious, true},
    };
    // One world serves all the cases. They don't disturb one another because commands are found by
    // unit id and each unit stands on its own cell of row 0, two apart.
    auto w = MakeWorld();
    CommandMap cmds;
    std::vector<Unit*> units;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Cell pos{static_cast<int32_t>(i) * 2, 0};
        Unit& u = cases[i].Kind == Who::Monster ? Monster(*w, "M", UnitKind::Wolf, 10, pos, {T(ItemLine::Blade, 1)})
                                                : w->AddHero("H", pos, {T(ItemLine::Blade, 1)});
        // Starting with a waypoint lets the three outcomes be told apart: kept is {1, 1}, replaced
        // is {7, 7} and cleared is empty.
        u.Waypoint = Cell{1, 1};
        if (cases[i].Kind == Who::DeadHero) u.Alive = false;
        if (cases[i].Cmd) cmds[u.Id] = *cases[i].Cmd;
        // The world holds its units through owning pointers, so these addresses stay valid while
        // more units are added.
        units.push_back(&u);
    }
    Simulation::ApplyCommands(*w, &cmds);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(units[i]->Waypoint, cases[i].ExpectWaypoint);
        EXPECT_EQ(units[i]->Stance, cases[i].ExpectStance);
        EXPECT_EQ(units[i]->Board.Get(SlotRef::Equipped(0)).has_value(), cases[i].ExpectKnife);
    }
}

// Units with equal initiative are ordered by a random roll. The test predicts the rolls with a
// copy of the world's generator and compares both the order and the number of draws.
TEST(InitiativeOrder, HigherInitiativeFirstThenSmallerRoll) {
    int aFirst = 0, cFirst = 0;
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        auto w = MakeWorld(20, 20, seed);
        Unit& a = w->AddHero("A", {1, 1});
        Unit& b = w->AddHero("B", {2, 1}, {T(ItemLine::Boots, 1)}); // initiative 2
        Unit& c = w->AddHero("C", {3, 1});
        // Tier 3 boots would put this unit at the front if the dead were counted, and its roll
        // would shift those of C and D, so either mistake shows.
        Unit& dead = w->AddHero("X", {4, 1}, {T(ItemLine::Boots, 3)});
        dead.Alive = false;
        Unit& d = Monster(*w, "D", UnitKind::Wolf, 10, {5, 1}, {T(ItemLine::Boots, 2)}); // initiative 4

        // Must be copied before InitiativeOrder runs, while both generators are in the same state.
        // Rolls are drawn in the order the units were added, skipping the dead: A, B, C, D.
        Rng twin = w->Rng;
        const uint64_t rollA = twin.NextU64();
        // B's initiative alone settles its place, but it still uses up a roll. Without this draw
        // rollC would really be B's number.
        twin.NextU64(); // B
        const uint64_t rollC = twin.NextU64();
        twin.NextU64(); // D

        std::vector<Unit*> order;
        Simulation::InitiativeOrder(*w, order);
        ASSERT_EQ(order.size(), 4u);
        EXPECT_EQ(order[0], &d);
        EXPECT_EQ(order[1], &b);
        const bool expectAFirst = rollA < rollC;
        EXPECT_EQ(order[2], expectAFirst ? &a : &c);
        EXPECT_EQ(order[3], expectAFirst ? &c : &a);
        // Equal states mean that exactly four rolls were drawn, one for each living unit.
        EXPECT_EQ(w->Rng.State(), twin.State());
        (expectAFirst ? aFirst : cFirst)++;
    }
    // The seeds cover both outcomes of the tie.
    EXPECT_GT(aFirst, 0);
    EXPECT_GT(cFirst, 0);
}

// Runs each action on a fresh board and compares the result, every slot, the log and the ground. A
// refused action has to leave the board exactly as it was, which is why the refused cases repeat
// their starting tiles.
TEST(ApplyBoardAction, EveryKindAndEdge) {
    using Slots = std::vector<std::pair<SlotRef, Tile>>;
    // Equipped slots are tried up to index 3 here, and index 4 counts as outside the board.
    const auto E = SlotRef::Equipped;
    // Index 6 is outside the pack, and a swap naming it is refused even though the other slot
    // holds a tile.
    const auto P = SlotRef::Pack;
    const Tile knife = T(ItemLine::Blade, 1), sword = T(ItemLine::Blade, 2), great = T(ItemLine::Blade, 3);
    const Tile wild1 = T(ItemLine::Wildcard, 1), sling = T(ItemLine::Bow, 1);
    BoardAction unknown = BoardAction::Pass();
    // A kind that ApplyBoardAction doesn't know is treated like a pass: it returns true and
    // changes nothing.
    unknown.Kind = static_cast<ActionKind>(9);
    // A line number beyond the enum has to be refused rather than looked up, since a command can
    // carry any value.
    const BoardAction badLine = BoardAction::Merge(static_cast<ItemLine>(42), 1);
    struct Case {
        const char* Name;
        Slots Before;
        BoardAction Action;
        bool Ok;
        // The whole board after the action: a slot that isn't listed must be empty.
        Slots After;
        // Null means that the action logs nothing. Among these cases only successful merges write
        // to the log.
        const char* Log;
    };
    // A merge uses three tiles of one tier and makes one of the next. A wildcard can stand in for
    // one of them, but one knife with two wildcards is no set. Tier 3 has nothing above it, and
    // wildcards can't be merged as a line of their own. The new tile goes to an equipped slot if
    // one was used, even if that held the wildcard: knives in P(0) and P(1) with a wildcard in
    // E(1) leave a sword in E(1). With four knives in the pack the first three are used and P(3)
    // stays.
    const std::vector<Case> cases{
        {"merge tier 3",
         {{E(0), great}, {P(0), great}, {P(1), great}},
         BoardAction::Merge(ItemLine::Blade, 3),
         false,
         {{E(0), great}, {P(0), great}, {P(1), great}},
         nullptr},
        {"merge wildcard line",
         {{P(0), wild1}, {P(1), wild1}, {P(2), wild1}},
         BoardAction::Merge(ItemLine::Wildcard, 1),
         false,
         {{P(0), wild1}, {P(1), wild1}, {P(2), wild1}},
         nullptr},
        {"merge tier 0",
         {{P(0), knife}, {P(1), knife}, {P(2), knife}},
         BoardAction::Merge(ItemLine::Blade, 0),
         false,
         {{P(0), knife}, {P(1), knife}, {P(2), knife}},
         nullptr},
        {"merge line out of range",
         {{P(0), knife}, {P(1), knife}, {P(2), knife}},
         badLine,
         false,
         {{P(0), knife}, {P(1), knife}, {P(2), knife}},
         nullptr},
        {"merge without a set",
         {{P(0), knife}, {P(1), wild1}, {P(2), wild1}},
         BoardAction::Merge(ItemLine::Blade, 1),
         false,
         {{P(0), knife}, {P(1), wild1}, {P(2), wild1}},
         nullptr},
        {"merge with a wildcard",
         {{E(0), knife}, {P(1), knife}, {P(2), wild1}},
         BoardAction::Merge(ItemLine::Blade, 1),
         true,
         {{E(0), sword}},
         "Rook forged Sword from Knife, Knife, Wild I"},
        {"merge in the pack",
         {{P(0), knife}, {P(1), knife}, {P(2), knife}, {P(3), knife}},
         BoardAction::Merge(ItemLine::Blade, 1),
         true,
         {{P(0), sword}, {P(3), knife}},
         "Rook forged Sword from Knife, Knife, Knife"},
        {"merge onto an equipped wildcard",
         {{P(0), knife}, {P(1), knife}, {E(1), wild1}},
         BoardAction::Merge(ItemLine::Blade, 1),
         true,
         {{E(1), sword}},
         "Rook forged Sword from Knife, Knife, Wild I"},
        {"swap a slot with itself", {{E(0), knife}}, BoardAction::Swap(E(0), E(0)), false, {{E(0), knife}}, nullptr},
        {"swap two empty slots", {{E(0), knife}}, BoardAction::Swap(E(1), P(0)), false, {{E(0), knife}}, nullptr},
        {"swap outside the board", {{E(0), knife}}, BoardAction::Swap(E(0), P(6)), false, {{E(0), knife}}, nullptr},
        {"swap into an empty slot", {{P(2), knife}}, BoardAction::Swap(P(2), E(3)), true, {{E(3), knife}}, nullptr},
        {"swap two tiles",
         {{E(0), knife}, {P(0), sling}},
         BoardAction::Swap(P(0), E(0)),
         true,
         {{E(0), sling}, {P(0), knife}},
         nullptr},
        {"drop from an empty slot", {{E(0), knife}}, BoardAction::Drop(P(0)), false, {{E(0), knife}}, nullptr},
        {"drop outside the board", {{E(0), knife}}, BoardAction::Drop(E(4)), false, {{E(0), knife}}, nullptr},
        {"scrap", {{E(0), knife}, {P(0), sling}}, BoardAction::Scrap(E(0)), true, {{P(0), sling}}, nullptr},
        {"scrap an empty slot", {{E(0), knife}}, BoardAction::Scrap(P(5)), false, {{E(0), knife}}, nullptr},
        {"pass", {{E(0), knife}}, BoardAction::Pass(), true, {{E(0), knife}}, nullptr},
        {"unknown kind", {{E(0), knife}}, unknown, true, {{E(0), knife}}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new world for each case, so the checks on the log and the ground see this action's
        // effects alone.
        auto w = MakeWorld();
        Unit& rook = w->AddHero("Rook", {5, 5});
        for (const auto& [slot, tile] : c.Before) rook.Board.Set(slot, tile);
        EXPECT_EQ(Simulation::ApplyBoardAction(*w, rook, c.Action), c.Ok);
        // Goes over all slots rather than those in After, so a tile that was copied or left behind
        // is caught as well.
        for (SlotRef s : Board::AllSlots()) {
            std::optional<Tile> expected;
            for (const auto& [slot, tile] : c.After)
                if (slot == s) expected = tile;
            EXPECT_EQ(rook.Board.Get(s), expected) << s.ToString();
        }
        if (c.Log) {
            ASSERT_EQ(w->Log.size(), 1u);
            EXPECT_EQ(w->Log[0].Kind, EventKind::Merge);
            EXPECT_EQ(w->Log[0].Text, c.Log);
            EXPECT_EQ(w->Log[0].ActorId, rook.Id);
            // No second unit takes part in a merge, and -1 stands for none.
            EXPECT_EQ(w->Log[0].TargetId, -1);
        } else {
            EXPECT_TRUE(w->Log.empty());
        }
        // Holds for scrapping too, which destroys the tile instead of putting it down. The drops
        // in this table are refused; a successful one has its own test below.
        EXPECT_TRUE(w->Ground.empty());
    }
}

TEST(ApplyBoardAction, DropLeavesTheTileMarkedWithTheDropper) {
    auto w = MakeWorld();
    Unit& u = w->AddHero("Rook", {4, 6}, {T(ItemLine::Blade, 1)});
    ASSERT_TRUE(Simulation::ApplyBoardAction(*w, u, BoardAction::Drop(SlotRef::Equipped(0))));
    EXPECT_FALSE(u.Board.Get(SlotRef::Equipped(0)).has_value());
    const auto* pile = w->Ground.Find({4, 6});
    ASSERT_NE(pile, nullptr);
    ASSERT_EQ(pile->size(), 1u);
    EXPECT_EQ((*pile)[0].Tile, T(ItemLine::Blade, 1));
    // The dropper's id is stored with the tile. Loot that belongs to no dropper carries -1 here.
    EXPECT_EQ((*pile)[0].ExcludedUnitId, u.Id);
    EXPECT_TRUE(w->Log.empty());
}

// Follows hit points through taking armor off and putting it back on. Moving the tier 1 armor to
// the pack lowers the maximum from 50 to 40 and the current value with it. Equipping it again
// restores the maximum only, so a unit can't heal itself by swapping.
TEST(ApplyBoardAction, UnequippingArmorCostsHitPointsAndEquippingDoesNotHeal) {
    auto w = MakeWorld();
    Unit& u = w->AddHero("Warrior", {5, 5}, Kits::TilesFor(StarterKit::Warrior));
    ASSERT_EQ(u.Hp, 50);
    ASSERT_EQ(u.Board.Get(SlotRef::Equipped(1)), T(ItemLine::Armor, 1));
    EXPECT_TRUE(Simulation::ApplyBoardAction(*w, u, BoardAction::Swap(SlotRef::Equipped(1), SlotRef::Pack(0))));
    EXPECT_EQ(u.Hp, 40);
    EXPECT_TRUE(Simulation::ApplyBoardAction(*w, u, BoardAction::Swap(SlotRef::Pack(0), SlotRef::Equipped(1))));
    EXPECT_EQ(u.Stats().MaxHp, 50);
    EXPECT_EQ(u.Hp, 40);
}

TEST(ClampHp, LowersToTheMaximumAndNeverRaises) {
    auto w = MakeWorld();
    Unit& full = w->AddHero("Full", {1, 1}, {T(ItemLine::Armor, 2)});
    ASSERT_EQ(full.Hp, 60);
    // This edits the board directly instead of going through ApplyBoardAction, so the test calls
    // ClampHp itself. Without the tier 2 armor the maximum falls from 60 to 40.
    full.Board.Remove(SlotRef::Equipped(0));
    Simulation::ClampHp(full);
    EXPECT_EQ(full.Hp, 40);

    Unit& hurt = w->AddHero("Hurt", {2, 2}, {T(ItemLine::Armor, 2)});
    // Well under the maximum of 60, so a version that set hit points to the maximum would fail
    // here.
    hurt.Hp = 30;
    Simulation::ClampHp(hurt);
    EXPECT_EQ(hurt.Hp, 30);
}
