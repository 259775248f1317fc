// The bot levels: Normal is the bot it always was, Hard decides only from its hero's view, and the
// matches of every level are deterministic and replay from their records.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/Bots/EasyBrain.h"
#include "sim/Bots/HardBrain.h"
#include "sim/Bots/HeroBrain.h"
#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Simulation.h"
#include "sim/Runtime/WorldCopy.h"
#include "sim/Runtime/WorldDigest.h"
#include "sim/Runtime/WorldFactory.h"
#include "sim/tests/SimTestHelpers.h"

namespace Tinderbrisk::Sim {
namespace {

struct Played {
    std::unique_ptr<World> Final;
    MatchRecord Record;
};

// A solo match of six heroes played to its end by bots of one level, recorded as the runner records it.
Played Play(BotLevel level, uint64_t seed) {
    MatchConfig config;
    config.Seed = seed;
    const auto heroes = WorldFactory::SoloHeroes(static_cast<StarterKit>(seed % 3), 5);
    auto world = WorldFactory::Create(config, heroes);
    auto brain = MakeBotBrain(level, WorldFactory::BotBrainSeed(seed));
    MatchRecord record(config, heroes, WorldFactory::BotBrainSeed(seed));
    record.BotLevel = level;
    CommandMap commands;
    while (!world->IsOver) {
        commands.clear();
        for (const Unit& h : world->Heroes())
            if (h.Alive) commands[h.Id] = brain->Decide(*world, h);
        record.AddTick(*world, &commands);
        Simulation::Step(*world, commands);
    }
    record.Finish(*world);
    return {std::move(world), std::move(record)};
}

TEST(BotLevels, NormalIsTheBotBrainDecisionForDecision) {
    for (const uint64_t seed : {1ull, 77ull, 18446744073709551615ull}) {
        MatchConfig config;
        config.Seed = seed;
        auto world = WorldFactory::Create(config, WorldFactory::SoloHeroes(StarterKit::Ranger, 7));
        auto made = MakeBotBrain(BotLevel::Normal, WorldFactory::BotBrainSeed(seed));
        BotBrain plain(WorldFactory::BotBrainSeed(seed));
        CommandMap commands;
        for (int32_t tick = 0; tick < 150 && !world->IsOver; ++tick) {
            commands.clear();
            for (const Unit& h : world->Heroes()) {
                if (!h.Alive) continue;
                const Command c = made->Decide(*world, h);
                ASSERT_EQ(c, plain.Decide(*world, h)) << "seed " << seed << ", tick " << tick << ", " << h.Name;
                commands[h.Id] = c;
            }
            Simulation::Step(*world, commands);
        }
        EXPECT_EQ(made->Decide(*world, *world->Units.front()), plain.Decide(*world, *world->Units.front()));
    }
}

TEST(BotLevels, EveryLevelPlaysTheSameMatchFromTheSameSeedAndItsRecordReplaysToItsDigest) {
    for (const BotLevel level : {BotLevel::Easy, BotLevel::Normal, BotLevel::Hard}) {
        for (const uint64_t seed : {3ull, 41ull}) {
            SCOPED_TRACE(std::string(ToString(level)) + " seed " + std::to_string(seed));
            const Played a = Play(level, seed), b = Play(level, seed);
            EXPECT_EQ(WorldDigest(*a.Final), WorldDigest(*b.Final));
            const std::string text = WriteRecord(a.Record);
            EXPECT_EQ(text.find(" normal"), std::string::npos) << "Normal is never written";
            if (level != BotLevel::Normal) {
                EXPECT_NE(text.find(std::string(" ") + ToString(level) + "\n"), std::string::npos)
                    << text.substr(0, 400);
            }
            const RecordRead read = ReadRecord(text);
            ASSERT_TRUE(read.Record) << read.Error;
            EXPECT_EQ(read.Record->BotLevel, level);
            EXPECT_EQ(WriteRecord(*read.Record), text);
            RecordReplay replay(*read.Record);
            ASSERT_TRUE(replay.PlayToEnd()) << replay.Error();
            EXPECT_EQ(replay.CheckResult(), "");
            EXPECT_EQ(WorldDigest(replay.GetWorld()), WorldDigest(*a.Final));
        }
    }
}

TEST(BotLevels, ARecordNamesALevelOnlyAsEasyOrHardAfterTheBotSeed) {
    const std::string good = WriteRecord(Play(BotLevel::Hard, 5).Record);
    const size_t at = good.find(" hard\n");
    ASSERT_NE(at, std::string::npos);
    for (const char* bad : {" normal", " Hard", " expert", " hard x", ""}) {
        std::string text = good;
        text.replace(at, 5, bad);
        const RecordRead read = ReadRecord(text);
        if (std::string(bad).empty()) {
            ASSERT_TRUE(read.Record) << "no level is Normal";
            EXPECT_EQ(read.Record->BotLevel, BotLevel::Normal);
        } else {
            EXPECT_FALSE(read.Record) << "'" << bad << "' was read";
        }
    }
}

// Two worlds that look the same from the hard hero's seat, with everything out of its sight made
// different, get the same orders from two brains that remember the same.
TEST(HardBrain, DecidesOnlyFromWhatItsHeroIsShown) {
    int32_t compared = 0, hiddenChanges = 0;
    for (const uint64_t seed : {2ull, 9ull, 30ull}) {
        MatchConfig config;
        config.Seed = seed;
        auto world = WorldFactory::Create(config, WorldFactory::SoloHeroes(StarterKit::Scout, 5));
        HardBrain brain(WorldFactory::BotBrainSeed(seed));
        CommandMap commands;
        while (!world->IsOver && world->Tick < 200) {
            commands.clear();
            for (const Unit& h : world->Heroes()) {
                if (!h.Alive) continue;
                // The twin: every unit the hero cannot see moved, hurt and stripped, every chest
                // and pile it cannot see gone, and a pile added out of its sight.
                auto twin = CopyWorld(*world);
                const Unit& me = *twin->Get(h.Id);
                const World::Sight sight = twin->SightOf(me);
                for (const auto& up : twin->Units) {
                    Unit& u = *up;
                    if (&u == &me || !u.Alive || sight.SeesUnit(u)) continue;
                    u.Hp = std::max(1, u.Hp / 2);
                    u.Board.Clear();
                    for (const Cell& d : GameMap::Directions) {
                        const Cell c = u.Pos + d;
                        if (twin->Map.InBounds(c) && twin->Map.IsPassable(c) && !twin->UnitAt(c) && !sight.Sees(c)) {
                            u.Pos = c;
                            break;
                        }
                    }
                    ++hiddenChanges;
                }
                std::vector<Cell> hiddenChests;
                for (const Cell c : twin->Chests)
                    if (!sight.Sees(c)) hiddenChests.push_back(c);
                for (const Cell c : hiddenChests) twin->Chests.erase(c);
                std::vector<Cell> hiddenPiles;
                for (const auto& [c, pile] : twin->Ground)
                    if (!sight.Sees(c)) hiddenPiles.push_back(c);
                for (const Cell c : hiddenPiles) twin->Ground.erase(c);
                hiddenChanges += static_cast<int32_t>(hiddenChests.size() + hiddenPiles.size());
                for (int32_t y = 1; y < twin->Map.Height - 1; ++y)
                    if (const Cell c{1, y}; twin->Map.IsPassable(c) && !sight.Sees(c)) {
                        twin->AddGround(c, Tile(ItemLine::Blade, 3), -1);
                        ++hiddenChanges;
                        break;
                    }

                // The precondition: the hero's state is the same in both.
                const auto ownState = Net::NetView::BuildState(*world, h, 0, 0);
                ASSERT_EQ(ownState, Net::NetView::BuildState(*twin, me, 0, 0)) << "tick " << world->Tick;

                HardBrain other(brain);
                const Command decided = brain.Decide(*world, h);
                ASSERT_EQ(decided, other.Decide(*twin, me))
                    << "seed " << seed << ", tick " << world->Tick << ", " << h.Name;
                commands[h.Id] = decided;
                ++compared;
            }
            Simulation::Step(*world, commands);
        }
    }
    EXPECT_GT(compared, 500);
    EXPECT_GT(hiddenChanges, 5000) << "the twins must really differ";
}

TEST(HardBrain, AFightIsWonOrLostAsTheBlowsAddUp) {
    struct Case {
        const char* Name;
        std::vector<Tile> Mine;
        int32_t MyHp;
        std::vector<HardBrain::Foe> Foes;
        bool Wins;
    };
    // A Warrior's start: Knife (4), Leather (armor 1, 50 hit points), Tonic (12 at 40 %).
    const std::vector<Tile> warrior{Tile(ItemLine::Blade, 1), Tile(ItemLine::Armor, 1), Tile(ItemLine::Potion, 1)};
    const HardBrain::Foe wolf{14, 4, 0, 0, 0, 2, false, {}};
    const HardBrain::Foe brute{50, 9, 0, 0, 1, 1, false, {}};
    const HardBrain::Foe archer{40, 1, 3, 4, 0, 2, true, {}};
    const std::vector<Case> cases = {
        {"a wolf", warrior, 50, {wolf}, true},
        {"two wolves", warrior, 50, {wolf, wolf}, true},
        {"three wolves", warrior, 50, {wolf, wolf, wolf}, false},
        {"a brute", warrior, 50, {brute}, false},
        {"a wolf, hurt", warrior, 8, {wolf}, true}, // the tonic at 40 % saves it
        {"a wolf, hurt, no tonic", {warrior[0], warrior[1]}, 8, {wolf}, false},
        {"an archer", warrior, 50, {archer}, true},
        {"no one", warrior, 50, {}, true},
    };
    for (const Case& c : cases) {
        Unit me(0, "Me", UnitKind::Hero, 0, 40, {5, 5});
        for (const Tile& t : c.Mine) me.Board.TryAddPreferEquipped(t);
        me.Hp = c.MyHp;
        const int32_t left = HardBrain::FightOutcome(me, c.Foes);
        EXPECT_EQ(left > 0, c.Wins) << c.Name << ": " << left << " left";
        EXPECT_LE(left, me.Stats().MaxHp) << c.Name;
    }
}

TEST(HardBrain, AHeroesArmorIsReadFromItsMaximumHitPoints) {
    MatchConfig config;
    auto world = WorldFactory::Create(config, WorldFactory::SoloHeroes(StarterKit::Warrior, 1));
    const struct { int32_t ArmorTier, Reduction; } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}};
    for (const auto& c : cases) {
        Unit hero(9, "H", UnitKind::Hero, 1, config.HeroBaseHp, {3, 3});
        if (c.ArmorTier > 0) hero.Board.TryAddPreferEquipped(Tile(ItemLine::Armor, c.ArmorTier));
        hero.Board.TryAddPreferEquipped(Tile(ItemLine::Bow, 2));
        hero.Hp = hero.Stats().MaxHp;
        // What the view makes of it: base hit points are its maximum, the bow is shown, the armor not.
        const auto seen = Net::NetView::FromDto(Net::NetView::ToDto(hero, false));
        ASSERT_TRUE(seen);
        seen->Board.TryAddPreferEquipped(Tile(ItemLine::Bow, 2));
        const HardBrain::Foe f = HardBrain::FoeOf(*world, *seen);
        EXPECT_EQ(f.Armor, c.Reduction) << "armor tier " << c.ArmorTier;
        EXPECT_EQ(f.Ranged, ItemTable::BowDamage[2]);
        EXPECT_EQ(f.Hp, hero.Hp);
    }
}

TEST(HardBrain, EquipsIntoASlotThatAddsNothingThenOverALightOrBootsWorthLess) {
    Board b; // a Scout's start: Torch, Sandals, Sandals; the second pair adds nothing
    b.Set(SlotRef::Equipped(0), Tile(ItemLine::Light, 1));
    b.Set(SlotRef::Equipped(1), Tile(ItemLine::Boots, 1));
    b.Set(SlotRef::Equipped(2), Tile(ItemLine::Boots, 1));
    b.Set(SlotRef::Equipped(3), Tile(ItemLine::Bow, 1));
    b.Set(SlotRef::Pack(0), Tile(ItemLine::Potion, 1));
    b.Set(SlotRef::Pack(1), Tile(ItemLine::Blade, 2));
    // The blade is worth more than the potion: it goes over the second pair of boots.
    EXPECT_EQ(HardBrain::ChooseBoardAction(b), BoardAction::Swap(SlotRef::Pack(1), SlotRef::Equipped(2)));
    EXPECT_EQ(BotBrain::ChooseBoardAction(b), BoardAction::Pass()) << "Normal keeps both pairs on";
    // With every slot useful, the blade takes the torch's place (a sword is worth far more than sight).
    b.Set(SlotRef::Equipped(2), Tile(ItemLine::Armor, 1));
    EXPECT_EQ(HardBrain::ChooseBoardAction(b), BoardAction::Swap(SlotRef::Pack(1), SlotRef::Equipped(0)));

    // Blows, shots, armor and potions stay, whatever lies in the pack.
    Board fighter;
    fighter.Set(SlotRef::Equipped(0), Tile(ItemLine::Blade, 1));
    fighter.Set(SlotRef::Equipped(1), Tile(ItemLine::Bow, 1));
    fighter.Set(SlotRef::Equipped(2), Tile(ItemLine::Armor, 1));
    fighter.Set(SlotRef::Equipped(3), Tile(ItemLine::Potion, 1));
    fighter.Set(SlotRef::Pack(0), Tile(ItemLine::Boots, 3));
    fighter.Set(SlotRef::Pack(1), Tile(ItemLine::Light, 3));
    EXPECT_EQ(HardBrain::ChooseBoardAction(fighter), BoardAction::Pass());
    // A better tile of the light's own line replaces it as Normal's rule does, and so does a potion,
    // worth 6 over the torch's 2.
    Board lit;
    lit.Set(SlotRef::Equipped(0), Tile(ItemLine::Light, 1));
    lit.Set(SlotRef::Equipped(1), Tile(ItemLine::Blade, 1));
    lit.Set(SlotRef::Equipped(2), Tile(ItemLine::Bow, 1));
    lit.Set(SlotRef::Equipped(3), Tile(ItemLine::Armor, 1));
    lit.Set(SlotRef::Pack(0), Tile(ItemLine::Light, 2));
    EXPECT_EQ(HardBrain::ChooseBoardAction(lit), BoardAction::Swap(SlotRef::Pack(0), SlotRef::Equipped(0)));
    lit.Set(SlotRef::Pack(0), Tile(ItemLine::Potion, 1)); // worth 6 over the torch's 2
    EXPECT_EQ(HardBrain::ChooseBoardAction(lit), BoardAction::Swap(SlotRef::Pack(0), SlotRef::Equipped(0)));

    // Merges still come first, as Normal's do.
    b.Set(SlotRef::Pack(2), Tile(ItemLine::Potion, 1));
    b.Set(SlotRef::Pack(3), Tile(ItemLine::Wildcard, 1));
    EXPECT_EQ(HardBrain::ChooseBoardAction(b), BoardAction::Merge(ItemLine::Potion, 1));
}

TEST(EasyBrain, NeverMergesButStillEquipsAndScraps) {
    Board b;
    b.Set(SlotRef::Equipped(0), Tile(ItemLine::Blade, 1));
    b.Set(SlotRef::Pack(0), Tile(ItemLine::Blade, 1));
    b.Set(SlotRef::Pack(1), Tile(ItemLine::Blade, 1));
    b.Set(SlotRef::Pack(2), Tile(ItemLine::Bow, 1));
    EXPECT_EQ(BotBrain::ChooseBoardAction(b), BoardAction::Merge(ItemLine::Blade, 1));
    EXPECT_EQ(EasyBrain::ChooseBoardAction(b), BoardAction::Swap(SlotRef::Pack(2), SlotRef::Equipped(1)));
}

TEST(EasyBrain, TakesOnAHeroOnlyWhileFitAndKeepsAwayFromACampItDoesNotOutclass) {
    // hit points of the easy bot (of 50) -> whether it goes for the weaker hero beside it
    const std::pair<int32_t, bool> cases[] = {{50, true}, {36, true}, {35, false}, {20, false}};
    for (const auto& [hp, attacks] : cases) {
        auto w = Testing::MakeWorld(30, 30);
        Unit& me = w->AddHero("Easy", {10, 10}, {Tile(ItemLine::Blade, 1), Tile(ItemLine::Armor, 1)});
        me.Hp = hp;
        Unit& other = w->AddHero("Other", {12, 10});
        other.Hp = 10;
        EasyBrain brain(7);
        const Command c = brain.Decide(*w, me);
        ASSERT_TRUE(c.Waypoint);
        EXPECT_EQ(*c.Waypoint == other.Pos, attacks) << hp << " hit points";
        if (!attacks) { EXPECT_GT(Cell::DistSq(*c.Waypoint, other.Pos), Cell::DistSq(me.Pos, other.Pos)) << hp; }
    }
    // Out of sight of everyone, it explores; never toward a brute's camp.
    auto w = Testing::MakeWorld(40, 40);
    Unit& me = w->AddHero("Easy", {3, 3});
    Testing::Monster(*w, "Brute", UnitKind::Brute, 40, {30, 30}, {Tile(ItemLine::Blade, 2), Tile(ItemLine::Armor, 1)});
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        EasyBrain brain(seed);
        const Command c = brain.Decide(*w, me);
        ASSERT_TRUE(c.Waypoint);
        EXPECT_GT(Cell::Chebyshev(*c.Waypoint, {30, 30}), 10) << "seed " << seed;
    }
}

} // namespace
} // namespace Tinderbrisk::Sim
