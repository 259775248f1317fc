// Loot, potions, the storm and the end of the match.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/tests/SimTestHelpers.h"

using namespace Tinderbrisk::Sim;
using namespace Tinderbrisk::Sim::Testing;

namespace {

// Fills the first slots with Torches, overwriting what was there, to control how much room is
// left: 4 filled slots leave 2 of the 6 free.
void FillPack(Unit& u, int32_t slots) {
    for (int32_t i = 0; i < slots; ++i) u.Board.Set(SlotRef::Pack(i), Tile(ItemLine::Light, 1));
}

// Lists the pack's tiles in slot order and skips empty slots, so a tile in an equipped slot does
// not appear.
std::vector<Tile> Pack(const Unit& u) {
    std::vector<Tile> out;
    for (int32_t i = 0; i < Board::PackSlots; ++i)
        if (auto t = u.Board.Get(SlotRef::Pack(i))) out.push_back(*t);
    return out;
}

} // namespace

TEST(Loot, ReachIsTheCellThenItsNeighboursInDirectionOrder) {
    auto w = MakeWorld();
    struct Case {
        Cell At;
        std::vector<Cell> Reach;
    };
    // After the hero's own cell come the four straight neighbours and then the four diagonal ones.
    // Cells off the map are left out without changing the order of the rest, so a corner keeps
    // four of nine.
    const std::vector<Case> cases{
        {{5, 5}, {{5, 5}, {6, 5}, {4, 5}, {5, 6}, {5, 4}, {6, 6}, {6, 4}, {4, 6}, {4, 4}}},
        {{0, 0}, {{0, 0}, {1, 0}, {0, 1}, {1, 1}}},
        {{19, 19}, {{19, 19}, {18, 19}, {19, 18}, {18, 18}}},
    };
    for (const Case& c : cases) {
        const LootCells reach = Simulation::LootReach(*w, c.At);
        EXPECT_EQ(std::vector<Cell>(reach.begin(), reach.end()), c.Reach) << c.At.ToString();
    }
}

TEST(Loot, ChestsOpenAndTheirTilesGoIntoThePackWhenThereIsRoom) {
    for (int32_t filled : {0, 5, 6}) {
        SCOPED_TRACE("pack slots filled: " + std::to_string(filled));
        // A second world built with the same arguments has the same generator, so drawing two
        // tiles from it tells in advance what the chest will give.
        auto twin = MakeWorld(20, 20, 9);
        const Tile first = twin->RandomTile(twin->Config.Tier2Percent * 2);
        const Tile second = twin->RandomTile(twin->Config.Tier2Percent * 2);

        auto w = MakeWorld(20, 20, 9);
        Unit& h = w->AddHero("H", {5, 5});
        FillPack(h, filled);
        w->Chests.insert({6, 6});
        w->Chests.insert({8, 8}); // out of reach
        Simulation::ResolveLoot(*w, Order({&h}));

        EXPECT_FALSE(w->Chests.contains({6, 6}));
        EXPECT_TRUE(w->Chests.contains({8, 8}));
        // Equal states mean the chest made the same draws as the twin, also when the pack was
        // full. Draws that depended on room would shift every later random result.
        EXPECT_EQ(w->Rng.State(), twin->Rng.State());
        // Room for both, room for the first only, no room: a chest opens all the same.
        const std::string opened = "H opened a chest", took1 = "H picked up " + ItemTable::Name(first),
                          took2 = "H picked up " + ItemTable::Name(second);
        const std::vector<std::string> texts = filled == 0   ? std::vector<std::string>{opened, took1, took2}
                                               : filled == 5 ? std::vector<std::string>{opened, took1}
                                                             : std::vector<std::string>{opened};
        // What does not fit stays on the chest's cell. With 5 slots filled the first tile goes
        // into the pack and the second remains; with 6 filled both do.
        const std::vector<Tile> left = filled == 0   ? std::vector<Tile>{}
                                       : filled == 5 ? std::vector<Tile>{second}
                                                     : std::vector<Tile>{first, second};
        EXPECT_EQ(Texts(*w, EventKind::Loot), texts);
        EXPECT_EQ(PileAt(*w, {6, 6}), left);
        // An emptied pile is gone, not left behind as an empty list.
        EXPECT_EQ(w->Ground.contains({6, 6}), !left.empty());
        for (const auto* e : EventsOf(*w, EventKind::Loot)) {
            EXPECT_EQ(e->ActorId, h.Id);
            EXPECT_EQ(e->TargetId, -1);
        }
    }
}

TEST(Loot, PilesAreTakenFromTheFrontIntoThePackOnly) {
    auto w = MakeWorld();
    // The two Knives take equipped slots, leaving two equipped slots and, after the fill, two pack
    // slots free. Looting uses only the pack, so two of the three tiles fit and the Tonic stays.
    Unit& h = w->AddHero("H", {5, 5}, {Tile(ItemLine::Blade, 1), Tile(ItemLine::Blade, 1)});
    FillPack(h, 4);
    w->AddGround({5, 5}, Tile(ItemLine::Bow, 1));
    w->AddGround({5, 5}, Tile(ItemLine::Armor, 2));
    w->AddGround({5, 5}, Tile(ItemLine::Potion, 1));
    // The hero's own cell comes first in reach and fills the pack, so nothing is left for this
    // diagonal one.
    w->AddGround({4, 4}, Tile(ItemLine::Boots, 1));
    Simulation::ResolveLoot(*w, Order({&h}));
    EXPECT_EQ(Texts(*w, EventKind::Loot), (std::vector<std::string>{"H picked up Sling", "H picked up Mail"}));
    EXPECT_EQ(PileAt(*w, {5, 5}), std::vector<Tile>{Tile(ItemLine::Potion, 1)});
    EXPECT_EQ(PileAt(*w, {4, 4}), std::vector<Tile>{Tile(ItemLine::Boots, 1)});
    EXPECT_FALSE(h.Board.Get(SlotRef::Equipped(2)).has_value());
    EXPECT_EQ(h.Board.FreePackSlots(), 0);
}

TEST(Loot, MonstersNeverLoot) {
    auto w = MakeWorld();
    Unit& wolf = Monster(*w, "Wolf", UnitKind::Wolf, 10, {5, 5});
    w->AddGround({5, 5}, Tile(ItemLine::Bow, 1));
    w->Chests.insert({6, 5});
    // The wolf is first in order and within reach of both a tile and a chest, so only its kind can
    // explain that nothing happens.
    Simulation::ResolveLoot(*w, Order({&wolf}));
    EXPECT_TRUE(w->Log.empty());
    EXPECT_EQ(PileAt(*w, {5, 5}).size(), 1u);
    EXPECT_TRUE(w->Chests.contains({6, 5}));
}

TEST(Loot, EarlierInitiativeTakesFirst) {
    for (bool aFirst : {true, false}) {
        auto w = MakeWorld();
        Unit& a = w->AddHero("A", {4, 5});
        Unit& b = w->AddHero("B", {6, 5});
        w->AddGround({5, 5}, Tile(ItemLine::Blade, 2));
        // Both heroes stand next to the tile. The order passed in decides who gets it, not the
        // order in which they were added, which is the same in both rounds.
        Simulation::ResolveLoot(*w, aFirst ? Order({&a, &b}) : Order({&b, &a}));
        EXPECT_EQ(Pack(aFirst ? a : b), std::vector<Tile>{Tile(ItemLine::Blade, 2)});
        EXPECT_TRUE(Pack(aFirst ? b : a).empty());
    }
}

TEST(Loot, ADropperCannotRetakeUntilTwoCellsAway) {
    auto w = MakeWorld();
    Unit& a = w->AddHero("A", {5, 5}, {Tile(ItemLine::Blade, 1)});
    ASSERT_TRUE(Simulation::ApplyBoardAction(*w, a, BoardAction::Drop(SlotRef::Equipped(0))));
    const Tile knife(ItemLine::Blade, 1);

    struct Step {
        Cell APos;
        bool Taken;
        int32_t Exclusion;
    };
    // Still on the tile, then next to it: excluded. Two away: freed (but out of reach). Back next to it: taken.
    const std::vector<Step> steps{
        {{5, 5}, false, a.Id}, {{6, 5}, false, a.Id}, {{7, 5}, false, -1}, {{6, 6}, true, -1}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.APos.ToString());
        a.Pos = s.APos;
        Simulation::ResolveLoot(*w, Order({&a}));
        EXPECT_EQ(Pack(a).size(), s.Taken ? 1u : 0u);
        // Once the tile is taken the pile is gone, so its exclusion can be read only in the steps
        // before.
        if (!s.Taken) {
            ASSERT_EQ(PileAt(*w, {5, 5}), std::vector<Tile>{knife});
            EXPECT_EQ(w->Ground.Find({5, 5})->front().ExcludedUnitId, s.Exclusion);
        }
    }
}

TEST(Loot, AnotherHeroTakesADroppedTileAtOnceAndDeathLiftsTheExclusion) {
    auto w = MakeWorld();
    Unit& a = w->AddHero("A", {5, 5}, {Tile(ItemLine::Blade, 1), Tile(ItemLine::Bow, 1)});
    Unit& b = w->AddHero("B", {6, 6});
    ASSERT_TRUE(Simulation::ApplyBoardAction(*w, a, BoardAction::Drop(SlotRef::Equipped(0))));
    // A comes first and stands on the tile, yet B gets it: the exclusion binds only the one who
    // dropped it.
    Simulation::ResolveLoot(*w, Order({&a, &b}));
    EXPECT_EQ(Pack(b), std::vector<Tile>{Tile(ItemLine::Blade, 1)});

    ASSERT_TRUE(Simulation::ApplyBoardAction(*w, a, BoardAction::Drop(SlotRef::Equipped(1))));
    a.Alive = false;
    // The order is empty, so no one loots here. Exclusions are still updated, and A's ends
    // although A never left the cell.
    Simulation::ResolveLoot(*w, Order({}));
    EXPECT_EQ(w->Ground.Find({5, 5})->front().ExcludedUnitId, -1);
}

TEST(EndOfTick, PotionsAtFortyPercentBeforeTheStorm) {
    // The line is at 40 percent of the maximum, inclusive: 16 of 40 is exactly that and 17 is
    // above. Potions come before the storm, so 16 becomes 28 and then 27, while 17 falls to 16 too
    // late to drink in the same tick.
    struct Case {
        const char* Name;
        Tile Potion;
        int32_t Hp;
        bool OutsideZone;
        int32_t ExpectHp;
        // The hit points really gained, not the potion's strength: from 10 the cap of 40 allows
        // 30.
        int32_t Healed; // 0: no potion drunk
    };
    const std::vector<Case> cases{
        {"16 of 40 drinks", Tile(ItemLine::Potion, 1), 16, false, 28, 12},
        {"17 of 40 does not", Tile(ItemLine::Potion, 1), 17, false, 17, 0},
        {"drinks, then the storm bites", Tile(ItemLine::Potion, 1), 16, true, 27, 12},
        {"17 dropped to 16 by the storm drinks next tick", Tile(ItemLine::Potion, 1), 17, true, 16, 0},
        {"capped at the maximum", Tile(ItemLine::Potion, 3), 10, false, 40, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = MakeWorld();
        Unit& h = w->AddHero("H", {1, 1}, {c.Potion});
        // With a second hero alive, the match does not end in this tick.
        w->AddHero("Other", {10, 10});
        h.Hp = c.Hp;
        // The radius is in tenths of a cell, so 20 means two cells and the corner at {1, 1} lies
        // outside.
        if (c.OutsideZone) w->ZoneRadiusX10 = 20;
        Simulation::EndOfTick(*w);
        EXPECT_EQ(h.Hp, c.ExpectHp);
        const auto heals = EventsOf(*w, EventKind::Heal);
        EXPECT_EQ(h.Board.Get(SlotRef::Equipped(0)).has_value(), c.Healed == 0);
        if (c.Healed == 0) {
            EXPECT_TRUE(heals.empty());
            continue;
        }
        ASSERT_EQ(heals.size(), 1u);
        EXPECT_EQ(heals[0]->Text, "H drank a potion (+" + std::to_string(c.Healed) + ")");
        EXPECT_EQ(heals[0]->Amount, c.Healed);
        EXPECT_EQ(heals[0]->ActorId, h.Id);
        EXPECT_EQ(heals[0]->TargetId, h.Id);
        // Both pointers point into the log, so subtracting its first element gives positions, and
        // the heal must come earlier than the storm's damage.
        if (c.OutsideZone) { EXPECT_LT(heals[0] - &w->Log[0], EventsOf(*w, EventKind::Damage)[0] - &w->Log[0]); }
    }
}

TEST(EndOfTick, StormDamageGrowsWithTheStageAndKillsWithoutCredit) {
    auto w = MakeWorld();
    Unit& h = w->AddHero("H", {0, 0});
    Unit& other = w->AddHero("Other", {10, 10});
    Unit& third = w->AddHero("Third", {10, 11});
    w->ZoneRadiusX10 = 50;
    // An earlier hit by Other is on record. The storm's damage must wipe it, or Other would be
    // credited with the kill below.
    h.LastDamagedBy = other.Id;
    Simulation::EndOfTick(*w);
    EXPECT_EQ(h.Hp, 39);
    EXPECT_EQ(h.LastDamagedBy, -1);
    const auto storm = EventsOf(*w, EventKind::Damage);
    ASSERT_EQ(storm.size(), 1u);
    EXPECT_EQ(storm[0]->Text, "H took 1 from the storm");
    EXPECT_EQ(storm[0]->ActorId, -1);
    EXPECT_EQ(storm[0]->TargetId, h.Id);
    EXPECT_EQ(storm[0]->Amount, 1);
    EXPECT_FALSE(storm[0]->Ranged);
    EXPECT_EQ(storm[0]->From, Cell(0, 0));
    EXPECT_EQ(storm[0]->To, Cell(0, 0));
    // The damage carries the number of the tick that is ending; the world's counter moves on
    // afterwards, to 1.
    EXPECT_EQ(storm[0]->Tick, 0);
    EXPECT_EQ(w->Tick, 1);

    // Stage 1 deals 2 damage, exactly what H has left. Two heroes survive, so H places third and
    // the match goes on.
    w->ZoneStage = 1;
    h.Hp = 2;
    h.LastDamagedBy = other.Id;
    Simulation::EndOfTick(*w);
    EXPECT_FALSE(h.Alive);
    EXPECT_EQ(w->Log.back().Kind, EventKind::Kill);
    EXPECT_EQ(w->Log.back().Text, "H was killed by the storm");
    EXPECT_EQ(w->Log.back().ActorId, -1);
    EXPECT_EQ(other.Kills, 0);
    EXPECT_EQ(h.Placement, 3);
    EXPECT_EQ(third.Placement, 0);
    EXPECT_FALSE(w->IsOver);
}

TEST(EndOfTick, StormScheduleOnTheDefaultMap) {
    struct Row {
        int32_t Tick, Stage, RadiusX10, TextRadius, Damage;
    };
    // Each radius is four fifths of the one before, rounded down, and never below 20: 210 gives
    // 168, then 134, and 21 would give 16 but stops at 20. Damage is the stage plus one, and the
    // text shows the radius in whole cells.
    const std::vector<Row> table{
        {0, 0, 210, 0, 1},    {60, 1, 168, 16, 2},  {80, 2, 134, 13, 3},  {100, 3, 107, 10, 4}, {120, 4, 85, 8, 5},
        {140, 5, 68, 6, 6},   {160, 6, 54, 5, 7},   {180, 7, 43, 4, 8},   {200, 8, 34, 3, 9},   {220, 9, 27, 2, 10},
        {240, 10, 21, 2, 11}, {260, 11, 20, 2, 12}, {280, 12, 20, 2, 13}, {300, 13, 20, 2, 14},
    };
    World w(MatchConfig{}, GameMap(48, 48));
    w.ZoneRadiusX10 = 210;
    w.AddHero("A", {24, 24});
    w.AddHero("B", {24, 23});
    // Stands in a corner outside every radius in the table, so it is hit each tick, and has far
    // more hit points than 300 ticks can take. Its loss shows the storm's damage, while the two
    // heroes at the centre keep the match open.
    Unit& rock = w.AddUnit("Rock", UnitKind::Brute, Unit::MonsterTeam, 1'000'000, {0, 0});

    size_t row = 0;
    for (int32_t tick = 1; tick <= 300; ++tick) {
        SCOPED_TRACE("tick " + std::to_string(tick));
        const size_t logBefore = w.Log.size();
        const int32_t hpBefore = rock.Hp;
        Simulation::EndOfTick(w);
        ASSERT_EQ(w.Tick, tick);
        // This tick's storm damage is the damage of the stage the tick ran under.
        EXPECT_EQ(hpBefore - rock.Hp, table[row].Damage);
        const bool shrinks = row + 1 < table.size() && table[row + 1].Tick == tick;
        if (shrinks) ++row;
        EXPECT_EQ(w.ZoneStage, table[row].Stage);
        EXPECT_EQ(w.ZoneRadiusX10, table[row].RadiusX10);
        std::vector<const GameEvent*> zone;
        for (size_t i = logBefore; i < w.Log.size(); ++i)
            if (w.Log[i].Kind == EventKind::Zone) zone.push_back(&w.Log[i]);
        ASSERT_EQ(zone.size(), shrinks ? 1u : 0u);
        if (shrinks) {
            EXPECT_EQ(zone[0]->Text, "The storm closes in (radius " + std::to_string(table[row].TextRadius) + ", " +
                                         std::to_string(table[row].Damage) + " dmg)");
            // A zone event carries the new tick number, unlike the storm's damage, which is logged
            // before the counter moves.
            EXPECT_EQ(zone[0]->Tick, tick);
            EXPECT_EQ(zone[0]->ActorId, -1);
            EXPECT_EQ(zone[0]->TargetId, -1);
        }
    }
    EXPECT_EQ(row, table.size() - 1);
    EXPECT_FALSE(w.IsOver);
}

TEST(FinishMatch, TickLimitRanksByHitPoints) {
    MatchConfig cfg = SmallConfig();
    cfg.MaxTicks = 5;
    World w(cfg, GameMap(20, 20));
    Unit& a = w.AddHero("A", {1, 1});
    Unit& b = w.AddHero("B", {5, 5});
    Unit& c = w.AddHero("C", {9, 9});
    a.Hp = 30;
    b.Hp = c.Hp = 35;
    // The first call brings the tick to 4, below the limit, and the second to 5, which ends the
    // match.
    w.Tick = 3;
    Simulation::EndOfTick(w);
    EXPECT_FALSE(w.IsOver);
    Simulation::EndOfTick(w);
    EXPECT_TRUE(w.IsOver);
    // B and C tie at 35 and the hero added first wins. Hit points only pick the winner: A and C
    // both place second despite 30 against 35.
    EXPECT_EQ(w.Winner, &b);
    EXPECT_EQ(a.Placement, 2);
    EXPECT_EQ(b.Placement, 1);
    EXPECT_EQ(c.Placement, 2);
    EXPECT_EQ(w.Log.back().Kind, EventKind::Win);
    EXPECT_EQ(w.Log.back().Text, "B wins!");
    EXPECT_EQ(w.Log.back().ActorId, b.Id);
    EXPECT_EQ(w.Log.back().TargetId, -1);
}

TEST(FinishMatch, LastHeroStandingAndNoOneLeft) {
    struct Case {
        const char* Name;
        // Each inner list is one HandleDeaths call. Heroes who die in the same call share a
        // placement, one more than the number still alive after it.
        std::vector<std::vector<int>> Deaths; // heroes dying in HandleDeaths calls before the end of the tick
        std::vector<int> StormVictims;        // heroes the storm kills at the end of the tick
        std::vector<int32_t> Placements;
        const char* Win;
        int WinnerIndex;
    };
    // In the last case B dies while A lives and places second, then A dies in the storm and places
    // first. Placement 1 alone makes no winner, since no one is left alive.
    const std::vector<Case> cases{
        {"one left", {}, {0}, {2, 1}, "B wins!", 1},
        {"both in the last pass", {}, {0, 1}, {1, 1}, "No one survived.", -1},
        {"in different passes of one tick", {{1}}, {0}, {1, 2}, "No one survived.", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = MakeWorld();
        std::vector<Unit*> heroes{&w->AddHero("A", {0, 0}), &w->AddHero("B", {19, 19})};
        // Both corners lie outside two cells, so the storm takes 1 from each hero still alive.
        // Those with 5 survive it and the victims, set to 1 below, do not.
        w->ZoneRadiusX10 = 20;
        for (Unit* h : heroes) h->Hp = 5;
        for (const auto& group : c.Deaths) {
            for (int i : group) heroes[static_cast<size_t>(i)]->Hp = 0;
            Simulation::HandleDeaths(*w);
        }
        for (int i : c.StormVictims) heroes[static_cast<size_t>(i)]->Hp = 1;
        Simulation::EndOfTick(*w);
        ASSERT_TRUE(w->IsOver);
        for (size_t i = 0; i < heroes.size(); ++i) EXPECT_EQ(heroes[i]->Placement, c.Placements[i]);
        EXPECT_EQ(w->Winner, c.WinnerIndex < 0 ? nullptr : heroes[static_cast<size_t>(c.WinnerIndex)]);
        EXPECT_EQ(w->Log.back().Kind, EventKind::Win);
        EXPECT_EQ(w->Log.back().Text, c.Win);
        EXPECT_EQ(w->Log.back().ActorId, c.WinnerIndex < 0 ? -1 : heroes[static_cast<size_t>(c.WinnerIndex)]->Id);
    }
}

TEST(UpdateZone, ANonPositiveIntervalNeverShrinks) {
    MatchConfig cfg = SmallConfig();
    // An interval of 0 turns shrinking off and must not be used as a divisor. Ticks 60 and 80 are
    // among those tried because the default schedule shrinks there.
    cfg.ZoneShrinkEvery = 0;
    World w(cfg, GameMap(20, 20));
    const int32_t radius = w.ZoneRadiusX10;
    for (int32_t tick : {59, 60, 80}) {
        w.Tick = tick;
        Simulation::UpdateZone(w);
    }
    EXPECT_EQ(w.ZoneRadiusX10, radius);
    EXPECT_EQ(w.ZoneStage, 0);
    EXPECT_TRUE(w.Log.empty());
}
