/*
 * Checks which board action and which move command BotBrain chooses. The board tests use
 * hand-built boards, then random ones compared with a second statement of the rules. The move
 * tests place units, set storm, health and tiles, and read the waypoint and stance that Decide
 * returns. A brain remembers exploration targets and advances its own random stream, so the order
 * of Decide calls within a test matters, and some tests count the draws as well as the result.
 */
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/Pathing.h"
#include "sim/Runtime/WorldFactory.h"

using namespace Tinderbrisk::Sim;

namespace {

Tile T(ItemLine line, int32_t tier) { return Tile(line, tier); }

// Builds a board slot by slot; unnamed slots stay empty.
Board MakeBoard(std::initializer_list<std::pair<SlotRef, Tile>> slots) {
    Board b;
    for (const auto& [s, t] : slots) b.Set(s, t);
    return b;
}

// Only the size is set; the seed and the other settings keep MatchConfig's defaults, and a test
// that depends on the storm sets the centre or radius it needs.
std::unique_ptr<World> OpenWorld(int32_t size = 30) {
    MatchConfig c;
    c.Width = size;
    c.Height = size;
    return std::make_unique<World>(c, GameMap(size, size));
}

const auto E = SlotRef::Equipped;
const auto P = SlotRef::Pack;

} // namespace

// The expected actions show the order of the rules: merge, then swap, then scrap, then pass. Many
// boards would allow a later rule too, so that a wrong order fails.
TEST(BotBrainBoard, Rules) {
    struct Case {
        const char* what;
        Board board;
        BoardAction expected;
    };
    // Wildcards fill in for a missing tile of the same tier: in the second case two tier 2 Lights
    // and a tier 2 Wildcard make the three, and win over three tier 1 Potions. In the sixth case
    // both E(2) and E(3) add nothing, and the lower slot is the one replaced.
    const Case cases[] = {
        {"three knives merge before any swap",
         MakeBoard({{E(0), T(ItemLine::Blade, 1)},
                    {P(1), T(ItemLine::Blade, 1)},
                    {P(4), T(ItemLine::Blade, 1)},
                    {P(0), T(ItemLine::Bow, 2)}}),
         BoardAction::Merge(ItemLine::Blade, 1)},
        {"the higher tier merges first",
         MakeBoard({{P(0), T(ItemLine::Potion, 1)},
                    {P(1), T(ItemLine::Potion, 1)},
                    {P(2), T(ItemLine::Potion, 1)},
                    {P(3), T(ItemLine::Light, 2)},
                    {P(4), T(ItemLine::Light, 2)},
                    {P(5), T(ItemLine::Wildcard, 2)}}),
         BoardAction::Merge(ItemLine::Light, 2)},
        {"a sword replaces the equipped knife",
         MakeBoard({{E(0), T(ItemLine::Armor, 1)}, {E(1), T(ItemLine::Blade, 1)}, {P(2), T(ItemLine::Blade, 2)}}),
         BoardAction::Swap(P(2), E(1))},
        {"a sling goes into the one empty slot",
         MakeBoard({{E(0), T(ItemLine::Blade, 1)},
                    {E(1), T(ItemLine::Armor, 1)},
                    {E(2), T(ItemLine::Potion, 1)},
                    {P(0), T(ItemLine::Bow, 1)}}),
         BoardAction::Swap(P(0), E(3))},
        {"no slot for the sling: the next pack slot is considered",
         MakeBoard({{E(0), T(ItemLine::Blade, 1)},
                    {E(1), T(ItemLine::Armor, 1)},
                    {E(2), T(ItemLine::Potion, 1)},
                    {E(3), T(ItemLine::Light, 1)},
                    {P(0), T(ItemLine::Bow, 1)},
                    {P(3), T(ItemLine::Armor, 2)}}),
         BoardAction::Swap(P(3), E(1))},
        {"a new line replaces an equipped tile that adds nothing",
         MakeBoard({{E(0), T(ItemLine::Blade, 2)},
                    {E(1), T(ItemLine::Armor, 1)},
                    {E(2), T(ItemLine::Blade, 1)},
                    {E(3), T(ItemLine::Wildcard, 1)},
                    {P(0), T(ItemLine::Boots, 1)}}),
         BoardAction::Swap(P(0), E(2))},
        {"wildcards in the pack stay there",
         MakeBoard({{E(0), T(ItemLine::Blade, 1)}, {P(0), T(ItemLine::Wildcard, 3)}}), BoardAction::Pass()},
        {"full pack: the knife under an equipped sword is scrapped",
         MakeBoard({{E(0), T(ItemLine::Blade, 2)},
                    {E(1), T(ItemLine::Armor, 1)},
                    {E(2), T(ItemLine::Bow, 1)},
                    {E(3), T(ItemLine::Boots, 1)},
                    {P(0), T(ItemLine::Wildcard, 1)},
                    {P(1), T(ItemLine::Potion, 1)},
                    {P(2), T(ItemLine::Light, 2)},
                    {P(3), T(ItemLine::Blade, 1)},
                    {P(4), T(ItemLine::Potion, 2)},
                    {P(5), T(ItemLine::Light, 1)}}),
         BoardAction::Scrap(P(3))},
        {"full pack of wildcards and unequipped lines: pass",
         MakeBoard({{E(0), T(ItemLine::Blade, 2)},
                    {E(1), T(ItemLine::Armor, 1)},
                    {E(2), T(ItemLine::Bow, 1)},
                    {E(3), T(ItemLine::Boots, 1)},
                    {P(0), T(ItemLine::Wildcard, 1)},
                    {P(1), T(ItemLine::Potion, 1)},
                    {P(2), T(ItemLine::Light, 2)},
                    {P(3), T(ItemLine::Wildcard, 2)},
                    {P(4), T(ItemLine::Potion, 2)},
                    {P(5), T(ItemLine::Light, 1)}}),
         BoardAction::Pass()},
        {"a knife under a sword with room in the pack is kept",
         MakeBoard({{E(0), T(ItemLine::Blade, 2)}, {P(0), T(ItemLine::Blade, 1)}}), BoardAction::Pass()},
        {"empty board", Board{}, BoardAction::Pass()},
    };
    for (const Case& c : cases) EXPECT_EQ(BotBrain::ChooseBoardAction(c.board), c.expected) << c.what;
}

// The brain reads the board once and counts merges itself; on random boards it must choose what the
// rules say in terms of the board's own queries.
TEST(BotBrainBoard, RandomBoardsFollowTheRulesAsStated) {
    // Strictly lower: of two equipped tiles with the same line and tier, neither counts as adding
    // nothing.
    const auto addsNothing = [](const Board& b, const Tile& t) {
        return t.Line == ItemLine::Wildcard || t.Tier < b.BestEquippedTier(t.Line);
    };
    const auto reference = [&](const Board& b) {
        // Takes the first entry, so this relies on AvailableMerges listing the preferred merge
        // first.
        if (const auto merges = b.AvailableMerges(); !merges.empty())
            return BoardAction::Merge(merges[0].first, merges[0].second);
        for (int32_t i = 0; i < Board::PackSlots; ++i) {
            const auto t = b.Get(P(i));
            if (!t || t->Line == ItemLine::Wildcard) continue;
            // Zero stands for a line that is not equipped at all. The two slot searches below run
            // only in that case; a line already equipped may only replace its own best tile, even
            // if another slot is empty.
            const int32_t best = b.BestEquippedTier(t->Line);
            // An equal tier is no gain, so a tier 2 tile under an equipped tier 2 of its line
            // stays in the pack.
            if (best >= t->Tier) continue;
            std::optional<SlotRef> target;
            if (best > 0) target = b.FindEquipped(t->Line, best);
            for (int32_t e = 0; best == 0 && !target && e < 4; ++e)
                if (!b.Get(E(e))) target = E(e);
            // Get can be dereferenced unchecked here: with no target after the loop above, all
            // four equipped slots are known to hold a tile.
            for (int32_t e = 0; best == 0 && !target && e < 4; ++e)
                if (addsNothing(b, *b.Get(E(e)))) target = E(e);
            // Without a target this tile is passed over and the next pack slot gets its turn, so
            // one unplaceable tile does not block a useful swap further on.
            if (target) return BoardAction::Swap(P(i), *target);
        }
        // Scrapping waits for a full pack and takes the first tile that is weaker than the
        // equipped one of its line. A tile of an unequipped line is kept, as its tier is not below
        // 0.
        if (b.FreePackSlots() == 0)
            for (int32_t i = 0; i < Board::PackSlots; ++i)
                if (const auto t = b.Get(P(i));
                    t && t->Line != ItemLine::Wildcard && t->Tier < b.BestEquippedTier(t->Line))
                    return BoardAction::Scrap(P(i));
        return BoardAction::Pass();
    };

    // The fixed seed gives the same boards on each run, so a failing round number can be
    // reproduced.
    Rng rng(99);
    std::array<int32_t, 5> kinds{};
    for (int32_t round = 0; round < 20000; ++round) {
        Board b;
        // From 3 to 10, so a slot is filled with a chance between 30 and 100 percent; the high end
        // is what produces the full packs that scrapping needs.
        const int32_t fill = 3 + rng.Next(8);
        const int32_t lines = 2 + rng.Next(6); // few lines make merges likely, many make swaps likely
        for (SlotRef s : Board::AllSlots())
            if (rng.Next(10) < fill) b.Set(s, Tile(static_cast<ItemLine>(rng.Next(lines)), 1 + rng.Next(3)));
        const BoardAction a = BotBrain::ChooseBoardAction(b);
        ASSERT_EQ(a, reference(b)) << round;
        ++kinds[static_cast<size_t>(a.Kind)];
    }
    // These floors guard the test itself: if the random boards stopped leading to one of the
    // actions, agreement with the reference would say little about that rule.
    EXPECT_GT(kinds[static_cast<size_t>(ActionKind::Merge)], 1000);
    EXPECT_GT(kinds[static_cast<size_t>(ActionKind::Swap)], 1000);
    EXPECT_GT(kinds[static_cast<size_t>(ActionKind::Scrap)], 100);
    EXPECT_GT(kinds[static_cast<size_t>(ActionKind::Pass)], 1000);
}

// In the first board slots 1 and 3 are both empty and the lower one is returned. The other two
// boards are full, so the answer is a tile that adds nothing, or nullopt when each one counts.
TEST(BotBrainBoard, EmptyOrWorstEquipped) {
    EXPECT_EQ(BotBrain::EmptyOrWorstEquipped(MakeBoard({{E(0), T(ItemLine::Blade, 1)}, {E(2), T(ItemLine::Bow, 1)}})),
              E(1));
    EXPECT_EQ(BotBrain::EmptyOrWorstEquipped(MakeBoard({{E(0), T(ItemLine::Blade, 1)},
                                                        {E(1), T(ItemLine::Bow, 1)},
                                                        {E(2), T(ItemLine::Wildcard, 2)},
                                                        {E(3), T(ItemLine::Bow, 2)}})),
              E(1)); // the weaker bow comes before the wildcard
    EXPECT_EQ(BotBrain::EmptyOrWorstEquipped(MakeBoard({{E(0), T(ItemLine::Blade, 1)},
                                                        {E(1), T(ItemLine::Bow, 1)},
                                                        {E(2), T(ItemLine::Armor, 1)},
                                                        {E(3), T(ItemLine::Bow, 1)}})),
              std::nullopt); // two equal bows both count
}

TEST(BotBrainMove, OutsideTheZoneRunsToTheCentreWhateverIsNear) {
    auto w = OpenWorld();
    w->ZoneCenter = {15, 15};
    // A radius of 5.0 cells, while the bot stands 7 from the centre and so in the storm. The other
    // hero is one cell away and unarmed against a tier 3 blade, which would otherwise be a
    // tempting fight.
    w->ZoneRadiusX10 = 50;
    Unit& bot = w->AddHero("Bot", {22, 15}, {T(ItemLine::Blade, 3)});
    w->AddHero("Weak", {23, 15});
    BotBrain brain(9);
    const Command c = brain.Decide(*w, bot);
    EXPECT_TRUE(c.SetWaypoint);
    EXPECT_EQ(c.Waypoint, Cell(15, 15));
    EXPECT_EQ(c.Stance, Stance::Push);
}

TEST(BotBrainMove, ZoneClosingOn) {
    auto w = OpenWorld(48);
    w->ZoneCenter = {24, 24};
    w->ZoneRadiusX10 = 210; // shrinks next to 168, 16.8 cells
    // Both heroes are inside the present 21.0 cells. After the shrink, 16 cells is still within
    // 16.8 but 17 is not, so only the second has to move.
    Unit& near = w->AddHero("Near", {24 + 16, 24});
    Unit& far = w->AddHero("Far", {24 + 17, 24});
    // One tick before the warning begins, even the hero that will be left outside gets no answer
    // yet.
    w->Tick = 49;
    EXPECT_FALSE(BotBrain::ZoneClosingOn(*w, far));
    w->Tick = 50;
    EXPECT_FALSE(BotBrain::ZoneClosingOn(*w, near));
    EXPECT_TRUE(BotBrain::ZoneClosingOn(*w, far));
    BotBrain brain(1);
    // The centre is chosen while the hero is still inside the zone, and although another hero
    // stands on the next cell.
    EXPECT_EQ(brain.Decide(*w, far).Waypoint, Cell(24, 24));
}

// The enemy is unarmed as well, so its threat equals its health. At 30, one and a half times the
// bot's 20, the bot still attacks; at 31 it flees.
TEST(BotBrainMove, AttackOrFleeAtTheThreatBoundary) {
    for (int32_t enemyHp : {30, 31}) {
        auto w = OpenWorld();
        Unit& bot = w->AddHero("Bot", {10, 10});
        Unit& enemy = w->AddHero("Enemy", {12, 10});
        bot.Hp = 20; // unarmed: threat 20 x 1
        enemy.Hp = enemyHp;
        ASSERT_EQ(BotBrain::Threat(bot), 20);
        BotBrain brain(3);
        const Command c = brain.Decide(*w, bot);
        if (enemyHp == 30) {
            EXPECT_EQ(c.Waypoint, Cell(12, 10));
            EXPECT_EQ(c.Stance, Stance::Push);
        } else {
            EXPECT_EQ(c.Waypoint, Cell(4, 10)); // six cells straight away from the enemy
            EXPECT_EQ(c.Stance, Stance::Push);
        }
    }
}

TEST(BotBrainMove, RangedBotsKiteUnlessTheyCarryABlade) {
    struct Case {
        std::vector<Tile> tiles;
        Stance stance;
    };
    const Case cases[] = {{{T(ItemLine::Bow, 1)}, Stance::Kite},
                          {{T(ItemLine::Bow, 1), T(ItemLine::Blade, 1)}, Stance::Push}};
    for (const Case& c : cases) {
        auto w = OpenWorld();
        Unit& bot = w->AddHero("Bot", {10, 10}, c.tiles);
        Unit& weak = w->AddHero("Weak", {11, 12});
        // Low health keeps this hero's threat well under the bot's, so the bot attacks in both
        // cases and only the stance differs.
        weak.Hp = 5;
        // A monster nearer than the hero changes nothing while a hero is in sight.
        w->AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {10, 11});
        BotBrain brain(3);
        const Command command = brain.Decide(*w, bot);
        EXPECT_EQ(command.Waypoint, Cell(11, 12));
        EXPECT_EQ(command.Stance, c.stance);
    }
}

// With 40 max hp, 20 is exactly half and not enough to start a fight, while 21 is.
TEST(BotBrainMove, MonstersAreFoughtOnlyAboveHalfHealth) {
    for (int32_t hp : {20, 21}) {
        auto w = OpenWorld();
        Unit& bot = w->AddHero("Bot", {10, 10}, {T(ItemLine::Bow, 1)}); // 40 max hp, threat hp x 4
        bot.Hp = hp;
        Unit& wolf = w->AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, {12, 11});
        // Keeps the wolf's threat far below the bot's, so that the bot's own health is the only
        // thing that decides.
        wolf.Hp = 5;
        BotBrain brain(3);
        const Command c = brain.Decide(*w, bot);
        if (hp == 21) {
            EXPECT_EQ(c.Waypoint, Cell(12, 11));
            EXPECT_EQ(c.Stance, Stance::Kite);
        } else {
            // The exploration target is random, so the test only rules out the wolf's cell and
            // leaves the rest to the stance.
            EXPECT_NE(c.Waypoint, Cell(12, 11));
            EXPECT_EQ(c.Stance, Stance::Cautious); // explores
        }
    }
}

TEST(BotBrainMove, LootWhenThereIsRoom) {
    auto w = OpenWorld();
    Unit& bot = w->AddHero("Bot", {10, 10});
    w->AddGround({12, 10}, T(ItemLine::Potion, 1)); // as near as the chest, but a pile
    w->Chests.insert({10, 12});
    w->AddGround({11, 10}, T(ItemLine::Blade, 1), bot.Id); // nearer, but this bot dropped it
    w->AddGround({20, 20}, T(ItemLine::Blade, 1));         // out of sight
    BotBrain brain(3);
    Command c = brain.Decide(*w, bot);
    EXPECT_EQ(c.Waypoint, Cell(10, 12));
    EXPECT_EQ(c.Stance, Stance::Cautious);
    EXPECT_EQ(BotBrain::NearestVisibleLoot(*w, bot), Cell(10, 12));

    // With the chest gone the pile two cells away is next; the bot's own drop, one cell away, is
    // still ignored.
    w->Chests.clear();
    EXPECT_EQ(brain.Decide(*w, bot).Waypoint, Cell(12, 10));

    // A full pack ignores loot and explores.
    for (int32_t i = 0; i < Board::PackSlots; ++i) bot.Board.Set(P(i), T(ItemLine::Wildcard, 1));
    // A copy, so it keeps the state from before the call. The changed state afterwards shows that
    // the waypoint came from an exploration draw.
    const Rng before = brain.RandomStream();
    c = brain.Decide(*w, bot);
    EXPECT_NE(c.Waypoint, Cell(12, 10));
    EXPECT_EQ(c.Stance, Stance::Cautious);
    EXPECT_NE(brain.RandomStream().State(), before.State());
}

TEST(BotBrainMove, ExplorationUsesOnlyTheBotStream) {
    auto w = OpenWorld();
    w->ZoneCenter = {15, 15};
    w->ZoneRadiusX10 = 80;
    // Puts impassable cells inside the zone, so that a draw can fail on the terrain as well as on
    // the storm.
    for (int32_t x = 1; x < 29; ++x) w->Map.Set({x, 12}, Terrain::Wall);
    Unit& bot = w->AddHero("Bot", {15, 15});
    Unit& other = w->AddHero("Other", {12, 18});
    other.Alive = false; // only one of the two is alive at a time, so neither sees an enemy

    // The same draws, replayed: the first passable cell inside the zone.
    Rng replay(77);
    // Has to match the brain draw for draw: x before y, both from 1 to 28 (the inside of a 30-cell
    // map), at most fifty tries, then the centre. One extra or missing draw would shift each later
    // target.
    auto pick = [&]() {
        for (int32_t i = 0; i < 50; ++i) {
            const int32_t x = 1 + replay.Next(28);
            const int32_t y = 1 + replay.Next(28);
            if (w->Map.IsPassable({x, y}) && w->InZone({x, y})) return Cell{x, y};
        }
        return w->ZoneCenter;
    };

    BotBrain brain(77);
    const uint64_t worldState = w->Rng.State();
    const Cell first = pick();
    EXPECT_EQ(brain.Decide(*w, bot).Waypoint, first);
    // Kept while two or more cells away: no draw.
    EXPECT_EQ(brain.Decide(*w, bot).Waypoint, first);
    // The replay has drawn for one target only, so equal states show that the second Decide drew
    // nothing.
    EXPECT_EQ(brain.RandomStream().State(), replay.State());

    // Each bot has its own target; the other bot's draws come next in the one stream.
    bot.Alive = false;
    other.Alive = true;
    const Cell second = pick();
    EXPECT_EQ(brain.Decide(*w, other).Waypoint, second);
    other.Alive = false;
    bot.Alive = true;

    // Arriving within one cell of the target asks for a new one.
    bot.Pos = {first.X, first.Y + (first.Y > 15 ? -1 : 1)};
    const Cell third = pick();
    EXPECT_EQ(brain.Decide(*w, bot).Waypoint, third);

    // A target the storm has swallowed is replaced too.
    bot.Pos = w->ZoneCenter;
    w->ZoneRadiusX10 = 10;
    // Guards the step below: if the third target were still inside the smaller zone, the bot could
    // rightly keep it and nothing would be tested.
    ASSERT_FALSE(w->InZone(third));
    // With a radius of one cell few tries can succeed, so this may use up all fifty and give the
    // centre, which the brain must then do too.
    const Cell fourth = pick();
    EXPECT_EQ(brain.Decide(*w, bot).Waypoint, fourth);

    EXPECT_EQ(brain.RandomStream().State(), replay.State());
    EXPECT_EQ(w->Rng.State(), worldState);
}

TEST(BotBrainMove, ExploreFallsBackToTheCentre) {
    auto w = OpenWorld(10);
    for (int32_t y = 0; y < 10; ++y)
        for (int32_t x = 0; x < 10; ++x) w->Map.Set({x, y}, Terrain::Wall);
    w->Map.Set({5, 5}, Terrain::Floor);
    w->Map.Set({4, 5}, Terrain::Floor);
    w->ZoneCenter = {5, 5};
    Unit& bot = w->AddHero("Bot", {5, 5});
    // Find a seed whose fifty tries all miss both open cells.
    uint64_t seed = 1;
    // A try hits one of the 2 open cells among 64, so fifty tries all miss for about one seed in
    // five and the search ends soon. The zone need not be checked, since no try may land on a
    // passable cell at all.
    for (;; ++seed) {
        Rng r(seed);
        bool hit = false;
        for (int32_t i = 0; i < 50; ++i) {
            // Braces evaluate their items from left to right, so X is drawn before Y;
            // function-call parentheses would not promise that order.
            const Cell c{1 + r.Next(8), 1 + r.Next(8)};
            hit = hit || w->Map.IsPassable(c);
        }
        if (!hit) break;
    }
    BotBrain brain(seed);
    // Moves the bot off the centre, so that the expected waypoint differs from the cell it stands
    // on.
    bot.Pos = {4, 5};
    EXPECT_EQ(brain.Decide(*w, bot).Waypoint, Cell(5, 5));
    Rng expected(seed);
    // Fifty tries with two draws each, counting one NextU64 for each draw.
    for (int32_t i = 0; i < 100; ++i) expected.NextU64();
    EXPECT_EQ(brain.RandomStream().State(), expected.State());
}

// The flight is six cells along each axis, by the sign of the difference only: from (10,10) with
// the enemy at (12,13) it goes to (4,4). From (2,17) with the enemy at (3,16) it would reach
// (-4,23), which is clamped to (1,18). On the enemy's own cell there is no direction, and the unit
// stays.
TEST(BotBrainMove, AwayClampsAndStaysInTheZone) {
    auto w = OpenWorld(20);
    w->ZoneCenter = {10, 10};
    w->ZoneRadiusX10 = 1000;
    EXPECT_EQ(BotBrain::Away(*w, {10, 10}, {12, 13}), Cell(4, 4));
    EXPECT_EQ(BotBrain::Away(*w, {2, 17}, {3, 16}), Cell(1, 18)); // clamped inside the border ring
    EXPECT_EQ(BotBrain::Away(*w, {10, 10}, {10, 10}), Cell(10, 10));
    w->Map.Set({4, 4}, Terrain::Wall);
    EXPECT_EQ(BotBrain::Away(*w, {10, 10}, {12, 13}), Pathing::NearestPassable(w->Map, {4, 4}));
    w->ZoneRadiusX10 = 30;
    EXPECT_EQ(BotBrain::Away(*w, {10, 10}, {12, 13}), Cell(10, 10)); // (4,4) is outside: the centre
}

// Many decisions in a generated world never draw from the world's generator.
// The brain draws only from its own stream: deciding leaves the world's stream where it was (what a
// copy taken before draws, the world's stream draws after), and the decisions are the same whatever
// that stream holds.
TEST(BotBrainMove, NeverTouchesTheWorldStream) {
    MatchConfig c;
    c.Seed = 11;
    const std::vector<HeroSpec> seats{
        {"A", StarterKit::Warrior, {}}, {"B", StarterKit::Ranger, {}}, {"C", StarterKit::Scout, {}}};
    auto w = WorldFactory::Create(c, seats);
    auto other = WorldFactory::Create(c, seats);
    for (int i = 0; i < 7; ++i) other->Rng.NextU64(); // the same world with its stream further on
    BotBrain brain(WorldFactory::BotBrainSeed(11)), otherBrain(WorldFactory::BotBrainSeed(11));
    const Rng before = w->Rng;
    int decisions = 0;
    for (int32_t tick = 0; tick < 200; ++tick) {
        // Only the tick and the heroes' positions are set by hand; no simulation step runs, so
        // there is no combat or storm damage to change the worlds.
        w->Tick = other->Tick = tick;
        // One index serves both worlds, because the same config and seats make Create add the same
        // units in the same order.
        for (std::size_t i = 0; i < w->Units.size(); ++i) {
            Unit& u = *w->Units[i];
            if (!u.IsHero()) continue;
            const Command cmd = brain.Decide(*w, u);
            // Has to stop the test on failure, since the waypoint is dereferenced below.
            ASSERT_TRUE(cmd.SetWaypoint && cmd.Waypoint && cmd.Stance);
            ASSERT_EQ(otherBrain.Decide(*other, *other->Units[i]), cmd) << "tick " << tick << ", unit " << i;
            // The step is worked out in one world and written to both, which keeps their positions
            // equal for the next decision. A hero with no step to take stays where it is.
            u.Pos = other->Units[i]->Pos = Pathing::FirstStep(*w, u, *cmd.Waypoint).value_or(u.Pos);
            ++decisions;
        }
    }
    // Three heroes over 200 ticks make 600 decisions; the floor makes sure that the loop really
    // tested something.
    EXPECT_GT(decisions, 500);
    // Draws from copies, so the comparison itself does not advance the world's stream.
    Rng expected = before, after = w->Rng;
    for (int i = 0; i < 16; ++i) ASSERT_EQ(after.NextU64(), expected.NextU64()) << "draw " << i;
}
