// Attack passes: damage, target choice, mutual kills, deaths, placements and kill credit.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/tests/SimTestHelpers.h"

using namespace Tinderbrisk::Sim;
using namespace Tinderbrisk::Sim::Testing;

// Drives the attack and death code on small hand-built worlds and compares event log, hit points
// and unit state with expected values. Most tests place units with AddHero or Monster, overwrite
// Hp or terrain, then run ResolveAttacks for one melee or ranged pass; others ask ChooseTarget or
// call HandleDeaths directly. The two entry points share the world: attacks leave Hp and
// LastDamagedBy on the target, and the death step reads them to settle the killer, placement and
// dropped tiles. Setup order matters, since Hp is set after a unit is added and before the pass
// runs.
TEST(Combat, DamageArmourAndCover) {
    struct Case {
        const char* Name;
        bool Ranged;
        std::vector<Tile> Attacker;
        std::vector<Tile> Target;
        bool LowWall;
        int32_t Damage;
    };
    // The rows fix the floor and the cover rule. The longbow deals 11 to leather, and through a
    // low wall 5, which is 11 halved and rounded down. Plate can bring a blow down to 1 but not to
    // 0, with or without cover.
    const std::vector<Case> cases{
        {"unarmed against plate", false, {}, {T(ItemLine::Armor, 3)}, false, 1},
        {"sword against mail", false, {T(ItemLine::Blade, 2)}, {T(ItemLine::Armor, 2)}, false, 7},
        {"longbow against leather", true, {T(ItemLine::Bow, 3)}, {T(ItemLine::Armor, 1)}, false, 11},
        {"longbow against leather through a low wall", true, {T(ItemLine::Bow, 3)}, {T(ItemLine::Armor, 1)}, true, 5},
        {"bow against plate through a low wall", true, {T(ItemLine::Bow, 2)}, {T(ItemLine::Armor, 3)}, true, 1},
        {"sling against plate through a low wall", true, {T(ItemLine::Bow, 1)}, {T(ItemLine::Armor, 3)}, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = MakeWorld();
        Unit& a = w->AddHero("A", {2, 5}, c.Attacker);
        // A melee target stands next to the attacker at x=2. A ranged one stands at x=5, which
        // leaves (4,5) on the line between them for the low wall.
        Unit& t = w->AddHero("T", c.Ranged ? Cell{5, 5} : Cell{3, 5}, c.Target);
        if (c.LowWall) w->Map.Set({4, 5}, Terrain::LowWall);
        // Read after the unit is built, so the check below measures the loss from whatever hit
        // points the target starts with.
        const int32_t hp = t.Hp;
        // Only A is in the order, so T does not strike back and exactly one event is expected. A
        // second one would mean a return blow or a death.
        Simulation::ResolveAttacks(*w, Order({&a}), c.Ranged);
        ASSERT_EQ(w->Log.size(), 1u);
        const GameEvent& e = w->Log[0];
        EXPECT_EQ(e.Kind, EventKind::Damage);
        EXPECT_EQ(e.Text, std::string("A ") + (c.Ranged ? "shot" : "hit") + " T for " + std::to_string(c.Damage));
        EXPECT_EQ(e.Amount, c.Damage);
        EXPECT_EQ(e.Ranged, c.Ranged);
        EXPECT_EQ(e.ActorId, a.Id);
        EXPECT_EQ(e.TargetId, t.Id);
        EXPECT_EQ(e.From, a.Pos);
        EXPECT_EQ(e.To, t.Pos);
        EXPECT_EQ(t.Hp, hp - c.Damage);
        EXPECT_EQ(t.LastDamagedBy, a.Id);
    }
}

TEST(Combat, OnlyShootersShootAndShootingReveals) {
    auto w = MakeWorld();
    // A tick other than 0 shows that the reveal is counted from the current tick: 7 + 1 = 8 for
    // the archer.
    w->Tick = 7;
    Unit& archer = w->AddHero("Archer", {2, 2}, {T(ItemLine::Bow, 1)});
    Unit& brawler = w->AddHero("Brawler", {4, 2}, {T(ItemLine::Blade, 3)});
    // The brawler comes first in the order but has only a blade, so the ranged pass skips it. It
    // logs nothing and its RevealedUntilTick stays at -1.
    Simulation::ResolveAttacks(*w, Order({&brawler, &archer}), true);
    ASSERT_EQ(w->Log.size(), 1u);
    EXPECT_EQ(w->Log[0].ActorId, archer.Id);
    EXPECT_EQ(archer.RevealedUntilTick, 8);
    EXPECT_EQ(brawler.RevealedUntilTick, -1);
}

TEST(Combat, TargetIsWeakestThenNearestThenFirstListed) {
    struct Enemy {
        int32_t Hp;
        Cell Pos;
        bool InBush;
    };
    struct Case {
        const char* Name;
        std::vector<Enemy> Enemies;
        int Expected;
    };
    // The shooter stands at (5,5). In the first row two enemies have 8 hit points, at distances 3
    // and 2, so index 2 wins although the enemy with 12 is adjacent. In the second row both are 3
    // away and the earlier one, index 1, wins. In the last row the target is 7 cells away, beyond
    // the range of 6.
    const std::vector<Case> cases{
        {"nearer of the two weakest", {{12, {6, 5}, false}, {8, {8, 5}, false}, {8, {5, 7}, false}}, 2},
        {"equal distance: first in the list", {{12, {6, 5}, false}, {8, {8, 5}, false}, {8, {5, 8}, false}}, 1},
        {"a weaker enemy hidden in a bush is safe", {{12, {6, 5}, false}, {8, {8, 5}, true}}, 0},
        {"adjacent in a bush is seen", {{12, {8, 5}, false}, {8, {6, 6}, true}}, 1},
        {"out of range", {{8, {12, 5}, false}}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = MakeWorld();
        // Longbow: range 6; Lantern: vision 5.
        Unit& s = w->AddHero("S", {5, 5}, {T(ItemLine::Bow, 3), T(ItemLine::Light, 2)});
        std::vector<Unit*> enemies;
        for (const Enemy& e : c.Enemies) {
            Unit& u = w->AddHero("E", e.Pos);
            // Overrides the starting value, so that hit points alone rank the enemies as the table
            // says.
            u.Hp = e.Hp;
            if (e.InBush) w->Map.Set(e.Pos, Terrain::Bush);
            enemies.push_back(&u);
        }
        // Expected is an index into the enemies in the order they were added; a negative one
        // stands for no target at all.
        EXPECT_EQ(Simulation::ChooseTarget(*w, s, true),
                  c.Expected < 0 ? nullptr : enemies[static_cast<size_t>(c.Expected)]);
    }
}

// The melee pass looks only at the cells around each striker, falling back to every unit when two
// share a cell or one stands off the map: either way each blow lands where the full scan of
// ChooseTarget says, ties of hit points and distance included, and with units along the edges.
TEST(Combat, MeleePassStrikesWhomTheFullScanChooses) {
    // The fixed seed gives the same 300 boards on each run, so a failing round number can be
    // reproduced.
    Rng rng(20270103);
    int32_t blows = 0, stacked = 0;
    for (int32_t round = 0; round < 300; ++round) {
        auto w = MakeWorld(6, 6);
        // Rounds 0, 5, 10 and so on up to 295 let units share a cell, which makes 60 such rounds,
        // the number checked at the end.
        const bool stack = round % 5 == 0;
        stacked += stack ? 1 : 0;
        const int32_t units = 6 + rng.Next(14);
        for (int32_t i = 0; i < units; ++i) {
            const Cell at{rng.Next(6), rng.Next(6)};
            // In the other rounds a taken cell is skipped rather than drawn again, so a board may
            // hold fewer units than were asked for.
            if (!stack && w->UnitAt(at)) continue;
            Unit& u = rng.Next(3) == 0 ? w->AddUnit("M", UnitKind::Wolf, Unit::MonsterTeam, 14, at)
                                       : w->AddHero("H", at, {T(ItemLine::Blade, 1 + rng.Next(3))});
            u.Hp = 100 + rng.Next(2); // ties, and no one dies: every chosen blow is struck
        }
        if (round % 7 == 0) w->Map.Set({rng.Next(6), rng.Next(6)}, Terrain::Bush);
        std::vector<Unit*> order;
        std::vector<std::pair<int32_t, int32_t>> expected;
        // The expected pairs are collected before the pass runs, because the blows change the hit
        // points that ChooseTarget ranks by. The attack order is that of w->Units, so both lists
        // can be compared element by element. A unit without a target adds no pair.
        for (const auto& up : w->Units) {
            order.push_back(up.get());
            if (const Unit* t = Simulation::ChooseTarget(*w, *up, false)) expected.emplace_back(up->Id, t->Id);
        }
        Simulation::ResolveAttacks(*w, order, false);
        std::vector<std::pair<int32_t, int32_t>> struck;
        for (const GameEvent& e : w->Log)
            if (e.Kind == EventKind::Damage) struck.emplace_back(e.ActorId, e.TargetId);
        ASSERT_EQ(struck, expected) << "round " << round;
        blows += static_cast<int32_t>(struck.size());
    }
    // Without this floor the comparison could pass on empty lists, with nobody striking anyone.
    EXPECT_GT(blows, 1000); // crowded boards: most units have someone to strike
    EXPECT_EQ(stacked, 60);
}

TEST(Combat, MonstersDoNotTargetMonsters) {
    auto w = MakeWorld();
    // The wolf and the brute stand side by side, so distance cannot explain the missing target;
    // only the hero, added later at a diagonal, is chosen.
    Unit& wolf = Monster(*w, "Wolf", UnitKind::Wolf, 10, {5, 5});
    Monster(*w, "Brute", UnitKind::Brute, 10, {6, 5});
    EXPECT_EQ(Simulation::ChooseTarget(*w, wolf, false), nullptr);
    Unit& h = w->AddHero("H", {4, 4});
    EXPECT_EQ(Simulation::ChooseTarget(*w, wolf, false), &h);
}

TEST(Combat, MeleeReachesDiagonalsPastCornersButNotTwoCells) {
    auto w = MakeWorld();
    Unit& a = w->AddHero("A", {5, 5}, {T(ItemLine::Blade, 1)});
    Unit& far = w->AddHero("Far", {7, 5});
    // With 1 hit point Far would win on weakness if it were in reach, so the null result shows
    // that two cells are too far for melee.
    far.Hp = 1;
    EXPECT_EQ(Simulation::ChooseTarget(*w, a, false), nullptr);
    // These two walls flank the diagonal from (5,5) to (6,6). CanStep refuses such a step, but a
    // blow still passes.
    w->Map.Set({6, 5}, Terrain::Wall);
    w->Map.Set({5, 6}, Terrain::Wall);
    Unit& diag = w->AddHero("Diag", {6, 6});
    EXPECT_EQ(Simulation::ChooseTarget(*w, a, false), &diag);
}

TEST(Combat, ShooterInABushIsVisibleToLaterShootersOfThePassAndNextTick) {
    for (bool hiddenFirst : {true, false}) {
        SCOPED_TRACE(hiddenFirst ? "bush shooter first" : "bush shooter last");
        auto w = MakeWorld();
        w->Map.Set({2, 5}, Terrain::Bush);
        const std::vector<Tile> kit{T(ItemLine::Bow, 1), T(ItemLine::Light, 1)};
        Unit& hidden = w->AddHero("Hidden", {2, 5}, kit);
        Unit& open = w->AddHero("Open", {5, 5}, kit);
        // Before anyone has fired, the bush hides the unit from Open, three cells away. This makes
        // the later shot by Open a result of the reveal alone.
        EXPECT_EQ(Simulation::ChooseTarget(*w, open, true), nullptr);
        // The reveal takes effect within the pass. If Hidden fires first, Open then sees it and
        // fires too, giving two shots; if Open acts first it finds no target, and only one shot is
        // logged.
        Simulation::ResolveAttacks(*w, hiddenFirst ? Order({&hidden, &open}) : Order({&open, &hidden}), true);
        const auto shots = EventsOf(*w, EventKind::Damage);
        ASSERT_EQ(shots.size(), hiddenFirst ? 2u : 1u);
        EXPECT_EQ(shots[0]->ActorId, hidden.Id);
        if (hiddenFirst) { EXPECT_EQ(shots[1]->ActorId, open.Id); }
    }

    auto w = MakeWorld();
    w->Map.Set({2, 5}, Terrain::Bush);
    Unit& hidden = w->AddHero("Hidden", {2, 5}, {T(ItemLine::Bow, 1)});
    Unit& open = w->AddHero("Open", {5, 5}, {T(ItemLine::Bow, 1)});
    Unit& target = w->AddHero("Target", {2, 7});
    Simulation::ResolveAttacks(*w, Order({&hidden}), true);
    ASSERT_EQ(target.LastDamagedBy, hidden.Id);
    // Hidden fired on tick 0, so it is revealed up to and including tick 1. On tick 2 the bush
    // hides it again.
    w->Tick = 1;
    EXPECT_EQ(Simulation::ChooseTarget(*w, open, true), &hidden);
    w->Tick = 2;
    EXPECT_EQ(Simulation::ChooseTarget(*w, open, true), nullptr);
}

TEST(Combat, MutualKillsGoToTheEarlierInitiative) {
    struct Case {
        const char* Name;
        bool AFirst;
        bool WithWolf;
        bool AAlive, BAlive;
        std::vector<std::string> Damage;
        std::vector<std::string> Kills;
    };
    // A blow here deals 4, exactly the hit points of A and B. When two would kill each other, the
    // blow of the later one is dropped. That spares the earlier one only if nobody else dooms it:
    // in the third row the Wolf kills A in any case, so B's blow stays and A dies too. The Wolf
    // struck A last and is named as the killer.
    const std::vector<Case> cases{
        {"A earlier", true, false, true, false, {"A hit B for 4"}, {"B was killed by A"}},
        {"B earlier", false, false, false, true, {"B hit A for 4"}, {"A was killed by B"}},
        {"a third attacker dooms A anyway",
         true,
         true,
         false,
         false,
         {"A hit B for 4", "B hit A for 4", "Wolf hit A for 4"},
         {"A was killed by Wolf", "B was killed by A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = MakeWorld();
        Unit& a = w->AddHero("A", {5, 5}, {T(ItemLine::Blade, 1)});
        Unit& b = w->AddHero("B", {6, 5}, {T(ItemLine::Blade, 1)});
        a.Hp = b.Hp = 4;
        std::vector<Unit*> order = c.AFirst ? Order({&a, &b}) : Order({&b, &a});
        // From (4,5) the wolf reaches A but not B, two cells away. It is added to the end of the
        // order, so its blow is gathered last.
        if (c.WithWolf) order.push_back(&Monster(*w, "Wolf", UnitKind::Wolf, 100, {4, 5}, {T(ItemLine::Blade, 1)}));
        Simulation::ResolveAttacks(*w, order, false);
        EXPECT_EQ(a.Alive, c.AAlive);
        EXPECT_EQ(b.Alive, c.BAlive);
        EXPECT_EQ(Texts(*w, EventKind::Damage), c.Damage);
        EXPECT_EQ(Texts(*w, EventKind::Kill), c.Kills);
        // Damage first, in gathering order, then the deaths.
        for (size_t i = 0; i < w->Log.size(); ++i)
            EXPECT_EQ(w->Log[i].Kind, i < c.Damage.size() ? EventKind::Damage : EventKind::Kill);
        // The survivor took nothing: its victim's blow never landed.
        for (Unit* u : {&a, &b}) {
            if (u->Alive) { EXPECT_EQ(u->Hp, 4) << u->Name; }
        }
    }
}

TEST(Combat, KillCreditGoesOnlyToHeroes) {
    auto w = MakeWorld();
    // The two pairs stand far apart, so each attacker has just one enemy in reach.
    Unit& wolf = Monster(*w, "Wolf", UnitKind::Wolf, 10, {5, 5}, {T(ItemLine::Blade, 1)});
    Unit& victim = w->AddHero("Victim", {6, 5});
    Unit& killer = w->AddHero("Killer", {12, 12}, {T(ItemLine::Blade, 1)});
    Unit& prey = w->AddHero("Prey", {13, 12});
    victim.Hp = 3;
    prey.Hp = 2;
    Simulation::ResolveAttacks(*w, Order({&wolf}), false);
    ASSERT_FALSE(victim.Alive);
    const auto kills = EventsOf(*w, EventKind::Kill);
    ASSERT_EQ(kills.size(), 1u);
    EXPECT_EQ(kills[0]->Text, "Victim was killed by Wolf");
    EXPECT_EQ(kills[0]->ActorId, wolf.Id);
    EXPECT_EQ(kills[0]->TargetId, victim.Id);
    // The event names the wolf as the killer, yet its own counter stays at 0 too.
    EXPECT_EQ(wolf.Kills + victim.Kills + killer.Kills + prey.Kills, 0);

    Simulation::ResolveAttacks(*w, Order({&killer}), false);
    EXPECT_FALSE(prey.Alive);
    EXPECT_EQ(killer.Kills, 1);
    EXPECT_EQ(w->Log.back().Text, "Prey was killed by Killer");
    EXPECT_EQ(w->Log.back().ActorId, killer.Id);

    // Credit even when the killer has died meanwhile.
    Unit& late = w->AddHero("Late", {1, 1});
    // Sets up a death without an attack: HandleDeaths finds the unit at 0 hit points and credits
    // LastDamagedBy, here a hero who died in the first pass.
    late.Hp = 0;
    late.LastDamagedBy = victim.Id;
    Simulation::HandleDeaths(*w);
    EXPECT_EQ(victim.Kills, 1);
}

TEST(Combat, PlacementsWithinAndAcrossPasses) {
    struct Case {
        const char* Name;
        int Heroes;
        std::vector<std::vector<int>> Deaths; // heroes dying in each call
        std::vector<int32_t> Placements;
    };
    // A dead hero's placement is the number of heroes still alive after the call, plus one, and
    // those who die in the same call share it. With five heroes and two deaths, three remain and
    // both get 4. In the last row one death leaves three, so 4, then two more leave one, so 2. The
    // living keep 0.
    const std::vector<Case> cases{
        {"two of five in one pass", 5, {{1, 3}}, {0, 4, 0, 4, 0}},
        {"last two in one pass", 2, {{0, 1}}, {1, 1}},
        {"last two in different passes", 2, {{0}, {1}}, {2, 1}},
        {"one then two", 4, {{2}, {0, 3}}, {2, 0, 4, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto w = MakeWorld();
        std::vector<Unit*> heroes;
        for (int i = 0; i < c.Heroes; ++i) heroes.push_back(&w->AddHero("H" + std::to_string(i), {i, 0}));
        for (const auto& group : c.Deaths) {
            // The whole group is brought to 0 before the single call; one call per hero would give
            // them different placements.
            for (int i : group) heroes[static_cast<size_t>(i)]->Hp = 0;
            Simulation::HandleDeaths(*w);
        }
        for (int i = 0; i < c.Heroes; ++i)
            EXPECT_EQ(heroes[static_cast<size_t>(i)]->Placement, c.Placements[static_cast<size_t>(i)]);
    }
}

TEST(Combat, DeathsSpillTilesAndMonstersDropARandomOne) {
    // The Wolf's tile is drawn first, then the Brute's: pick a seed where the Brute's 60 percent
    // tier-2 chance and the usual chance part ways on that second tile.
    uint64_t seed = 0;
    // Each seed is tried on two fresh worlds that make the same first draw and differ only in the
    // chance used for the second. A seed of 0 means none found yet, so the search starts at 1.
    for (uint64_t s = 1; s < 500 && seed == 0; ++s) {
        World a(SmallConfig(20, 20, s), GameMap(20, 20));
        World b(SmallConfig(20, 20, s), GameMap(20, 20));
        a.RandomTile(a.Config.Tier2Percent);
        b.RandomTile(b.Config.Tier2Percent);
        if (a.RandomTile(60).Tier != b.RandomTile(b.Config.Tier2Percent).Tier) seed = s;
    }
    ASSERT_NE(seed, 0u);

    // The twin makes only the two expected draws from the same seed. Its tiles are the expected
    // drops, and its generator state shows how far the real world may advance.
    auto twin = MakeWorld(20, 20, seed);
    const Tile wolfTile = twin->RandomTile(twin->Config.Tier2Percent);
    const Tile bruteTile = twin->RandomTile(60);

    auto w = MakeWorld(20, 20, seed);
    Unit& hero = w->AddHero("H", {1, 1}, Kits::TilesFor(StarterKit::Warrior));
    // Trades an equipped slot with a pack slot; the pile is still expected to hold all three
    // tiles.
    hero.Board.Swap(SlotRef::Equipped(2), SlotRef::Pack(5));
    Unit& wolf = Monster(*w, "Wolf", UnitKind::Wolf, 10, {3, 3});
    Unit& brute = Monster(*w, "Brute", UnitKind::Brute, 30, {5, 5}, {T(ItemLine::Blade, 2), T(ItemLine::Armor, 1)});
    w->AddHero("Other", {9, 9});
    // Nobody has struck these three, so there is no last attacker to name and the kill texts blame
    // the storm.
    hero.Hp = wolf.Hp = brute.Hp = 0;
    Simulation::HandleDeaths(*w);

    EXPECT_EQ(PileAt(*w, {1, 1}),
              (std::vector<Tile>{T(ItemLine::Blade, 1), T(ItemLine::Armor, 1), T(ItemLine::Potion, 1)}));
    EXPECT_EQ(PileAt(*w, {3, 3}), std::vector<Tile>{wolfTile});
    EXPECT_EQ(PileAt(*w, {5, 5}), (std::vector<Tile>{T(ItemLine::Blade, 2), T(ItemLine::Armor, 1), bruteTile}));
    for (const auto& [cell, pile] : w->Ground)
        for (const auto& g : pile) EXPECT_EQ(g.ExcludedUnitId, -1);
    // Equal states mean that the deaths took exactly two random tiles, one per monster, and that
    // the hero's death drew nothing.
    EXPECT_EQ(w->Rng.State(), twin->Rng.State());
    // The board must already be empty here, or the spilled tiles would exist both on it and on the
    // ground.
    EXPECT_TRUE(hero.Board.Clear().empty());
    EXPECT_EQ(hero.DiedOnTick, 0);
    EXPECT_EQ(Texts(*w, EventKind::Kill),
              (std::vector<std::string>{"H was killed by the storm", "Wolf was killed by the storm",
                                        "Brute was killed by the storm"}));
}
