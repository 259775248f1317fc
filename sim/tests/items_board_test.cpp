/*
 * Checks the item tiles, their tables and starter kits, and the board that holds them in four
 * equipped and six pack slots. The item tests pin down names, tiers, hashes and kit contents,
 * which the board tests then use as building material. The board tests go from reading and writing
 * single slots through swapping, adding and merging to the stats that equipped tiles give. Each
 * test builds its own boards, but the steps within a test often rely on what the earlier ones left
 * in the slots. Several expected values depend on slot order, which runs through the equipped
 * slots first and then the pack.
 */
#include <gtest/gtest.h>

#include <array>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Runtime/Board.h"
#include "sim/Runtime/Items.h"

using namespace Tinderbrisk::Sim;

namespace {

// Shared by the tests below. The two wildcards differ only in tier, which is what decides whether
// one can complete a set of knives.
const Tile Knife(ItemLine::Blade, 1);
const Tile Wild1(ItemLine::Wildcard, 1);
const Tile Wild2(ItemLine::Wildcard, 2);
const Tile Mail(ItemLine::Armor, 2);

using Slots = std::vector<SlotRef>;

} // namespace

// The names players read, each line's three tiers in order; every tile keeps its own line and tier.
TEST(Items, NamesTiersAndErrors) {
    struct Case {
        ItemLine Line;
        std::array<const char*, 3> Names; // tiers 1, 2, 3
    };
    const Case cases[] = {
        {ItemLine::Blade, {"Knife", "Sword", "Greatsword"}},     {ItemLine::Bow, {"Sling", "Bow", "Longbow"}},
        {ItemLine::Armor, {"Leather", "Mail", "Plate"}},         {ItemLine::Boots, {"Sandals", "Boots", "Swiftboots"}},
        {ItemLine::Light, {"Torch", "Lantern", "Beacon"}},       {ItemLine::Potion, {"Tonic", "Potion", "Elixir"}},
        {ItemLine::Wildcard, {"Wild I", "Wild II", "Wild III"}},
    };
    // Forces a new item line to get a row here, since the loop below covers only the lines listed.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(ItemLineCount));
    // Collects one hash per tile. The size check after the loop holds only if all 7 lines times 3
    // tiles, 21 tiles, hash differently, which is stricter than a hash table needs.
    std::set<std::size_t> hashes;
    for (const auto& c : cases)
        for (int32_t tier = 1; tier <= 3; ++tier) {
            const Tile t(c.Line, tier);
            const std::string expected = c.Names[static_cast<std::size_t>(tier - 1)];
            EXPECT_EQ(t.Line, c.Line);
            EXPECT_EQ(t.Tier, tier);
            EXPECT_EQ(ItemTable::Name(t), expected);
            EXPECT_EQ(t.ToString(), expected);
            std::ostringstream shown;
            shown << t;
            EXPECT_EQ(shown.str(), expected);
            hashes.insert(std::hash<Tile>{}(t));
        }
    EXPECT_EQ(hashes.size(), 3u * ItemLineCount) << "two tiles share a hash";
    EXPECT_EQ(std::hash<Tile>{}(Mail), std::hash<Tile>{}(Tile(ItemLine::Armor, 2)));
    EXPECT_EQ(ItemTable::Name(Tile()), "");
    // Covers both sides of the valid range 1 to 3. The constructor itself must throw and name the
    // parameter, so a tile with such a tier is never built this way.
    for (int tier : {0, 4, -1}) {
        try {
            Tile t(ItemLine::Potion, tier);
            FAIL() << "tier " << tier << " must fail";
        } catch (const ArgumentOutOfRange& e) { EXPECT_EQ(e.ParamName(), "tier"); }
    }
    EXPECT_EQ(Tile(ItemLine::Armor, 2), Tile(ItemLine::Armor, 2));
    EXPECT_NE(Tile(ItemLine::Armor, 2), Tile(ItemLine::Armor, 1));
    EXPECT_NE(Tile(ItemLine::Armor, 2), Tile(ItemLine::Boots, 2));
}

TEST(Items, TablesAndKits) {
    // The tables are indexed by tier, with entry 0 for a line that is not present, so it has to
    // add nothing. No entry may exceed that of the highest tier.
    for (const auto& table : {ItemTable::BladeDamage, ItemTable::BowDamage, ItemTable::BowRange,
                              ItemTable::ArmorReduction, ItemTable::ArmorHp, ItemTable::BootSteps,
                              ItemTable::BootInitiative, ItemTable::LightVision, ItemTable::PotionHeal}) {
        EXPECT_EQ(table[0], 0);
        for (int v : table) EXPECT_LE(v, table[ItemTable::MaxTier]);
    }
    // Vectors compare element by element, so the order of a kit's tiles counts as well as their
    // content. That order decides which slots they land in when they are added one by one.
    EXPECT_EQ(Kits::TilesFor(StarterKit::Scout),
              (std::vector<Tile>{Tile(ItemLine::Light, 1), Tile(ItemLine::Boots, 1), Tile(ItemLine::Boots, 1)}));
    EXPECT_EQ(Kits::TilesFor(StarterKit::Warrior),
              (std::vector<Tile>{Knife, Tile(ItemLine::Armor, 1), Tile(ItemLine::Potion, 1)}));
    try {
        Kits::TilesFor(static_cast<StarterKit>(3));
        FAIL() << "kit 3 must fail";
    } catch (const ArgumentOutOfRange& e) { EXPECT_EQ(e.ParamName(), "kit"); }
}

TEST(Board, SlotAccessAndErrors) {
    Board b;
    // Reading outside the board gives an empty result, while writing there throws, as the Set call
    // below shows. Code that probes slots needs no bounds check of its own, but code that writes
    // does.
    EXPECT_FALSE(b.Get(SlotRef::Pack(6)).has_value());
    EXPECT_FALSE(b.Get(SlotRef::Equipped(-1)).has_value());
    EXPECT_FALSE(b.Get({static_cast<SlotArea>(7), 2}).has_value());
    try {
        b.Set(SlotRef::Pack(6), Knife);
        FAIL() << "Set outside the board must fail";
    } catch (const ArgumentOutOfRange& e) { EXPECT_EQ(e.ParamName(), "s"); }
    // Any area other than Equipped addresses the pack.
    b.Set({static_cast<SlotArea>(7), 2}, Knife);
    EXPECT_EQ(b.Get(SlotRef::Pack(2)), Knife);
    EXPECT_EQ(SlotRef::Equipped(2).ToString(), "Equipped[2]");
    EXPECT_EQ(SlotRef::Pack(0).ToString(), "Pack[0]");
    EXPECT_EQ(SlotRef::Pack(3).HashCode(), 67);
    // Fixes the order of the slot list: positions 0 to 3 are the equipped slots and 4 to 9 the
    // pack. Clear returns its tiles in this order.
    const auto& all = Board::AllSlots();
    EXPECT_EQ(all[0], SlotRef::Equipped(0));
    EXPECT_EQ(all[3], SlotRef::Equipped(3));
    EXPECT_EQ(all[4], SlotRef::Pack(0));
    EXPECT_EQ(all[9], SlotRef::Pack(5));
}

TEST(Board, SwapRemoveAddAndClear) {
    Board b;
    // Swap reports whether anything moved. It refuses a slot paired with itself, two empty slots
    // and a slot outside the board; one empty slot is fine, and the tile then simply moves across.
    EXPECT_FALSE(b.Swap(SlotRef::Equipped(0), SlotRef::Equipped(0)));
    EXPECT_FALSE(b.Swap(SlotRef::Equipped(0), SlotRef::Pack(0)));
    b.Set(SlotRef::Equipped(0), Knife);
    EXPECT_FALSE(b.Swap(SlotRef::Equipped(0), SlotRef::Equipped(0)));
    EXPECT_FALSE(b.Swap(SlotRef::Equipped(0), SlotRef::Pack(6)));
    EXPECT_TRUE(b.Swap(SlotRef::Equipped(0), SlotRef::Pack(1)));
    EXPECT_FALSE(b.Get(SlotRef::Equipped(0)));
    EXPECT_EQ(b.Get(SlotRef::Pack(1)), Knife);
    EXPECT_FALSE(b.Remove(SlotRef::Pack(0)));
    EXPECT_FALSE(b.Remove(SlotRef::Pack(9)));
    EXPECT_EQ(b.Remove(SlotRef::Pack(1)), Knife);
    EXPECT_FALSE(b.Get(SlotRef::Pack(1)));

    // Four knives fill the four equipped slots and leave the pack untouched, so the fifth tile,
    // the Mail, is the first to spill into Pack[0]. Five more then fill the pack, after which both
    // ways of adding refuse.
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(b.TryAddPreferEquipped(Knife));
    EXPECT_EQ(b.FreePackSlots(), 6);
    EXPECT_TRUE(b.TryAddPreferEquipped(Mail));
    EXPECT_EQ(b.Get(SlotRef::Pack(0)), Mail);
    for (int i = 1; i < 6; ++i) EXPECT_TRUE(b.TryAddToPack(Knife));
    EXPECT_EQ(b.FreePackSlots(), 0);
    EXPECT_FALSE(b.TryAddPreferEquipped(Knife));
    EXPECT_FALSE(b.TryAddToPack(Knife));

    Board c;
    c.Set(SlotRef::Pack(5), Mail);
    c.Set(SlotRef::Equipped(3), Knife);
    // The Mail was set first but comes back last, because Clear goes by slot order and not by the
    // order of insertion.
    EXPECT_EQ(c.Clear(), (std::vector<Tile>{Knife, Mail}));
    for (SlotRef s : Board::AllSlots()) EXPECT_FALSE(c.Get(s));
}

// A merge takes three tiles of one line and tier, of which at most one may be a wildcard of that
// same tier, and leaves one tile of the next tier. Wildcards are no line of their own to merge,
// and tier 3 has nothing above it.
TEST(Board, MergeSets) {
    struct Case {
        const char* name;
        std::vector<std::pair<SlotRef, Tile>> tiles;
        ItemLine line;
        int tier;
        // The slots used, with the tiles of the line first and the wildcard last, even when the
        // wildcard is equipped. Empty means no merge is possible.
        std::optional<Slots> set;
        // Where the merged tile lands: the equipped slot if the set has one, otherwise the first
        // slot of the set.
        std::optional<SlotRef> resultAt;
    };
    const Case cases[] = {
        {"equipped knife, pack knife, wildcard",
         {{SlotRef::Equipped(0), Knife}, {SlotRef::Pack(2), Knife}, {SlotRef::Pack(4), Wild1}},
         ItemLine::Blade,
         1,
         Slots{SlotRef::Equipped(0), SlotRef::Pack(2), SlotRef::Pack(4)},
         SlotRef::Equipped(0)},
        {"four knives in the pack",
         {{SlotRef::Pack(0), Knife}, {SlotRef::Pack(1), Knife}, {SlotRef::Pack(2), Knife}, {SlotRef::Pack(3), Knife}},
         ItemLine::Blade,
         1,
         Slots{SlotRef::Pack(0), SlotRef::Pack(1), SlotRef::Pack(2)},
         SlotRef::Pack(0)},
        {"equipped wildcard joins two pack knives",
         {{SlotRef::Pack(0), Knife}, {SlotRef::Pack(3), Knife}, {SlotRef::Equipped(1), Wild1}},
         ItemLine::Blade,
         1,
         Slots{SlotRef::Pack(0), SlotRef::Pack(3), SlotRef::Equipped(1)},
         SlotRef::Equipped(1)},
        {"one knife two wildcards",
         {{SlotRef::Pack(0), Knife}, {SlotRef::Pack(1), Wild1}, {SlotRef::Pack(2), Wild1}},
         ItemLine::Blade,
         1,
         std::nullopt,
         std::nullopt},
        {"wildcard of another tier",
         {{SlotRef::Pack(0), Knife}, {SlotRef::Pack(1), Knife}, {SlotRef::Pack(2), Wild2}},
         ItemLine::Blade,
         1,
         std::nullopt,
         std::nullopt},
        {"three wildcards alone",
         {{SlotRef::Pack(0), Wild1}, {SlotRef::Pack(1), Wild1}, {SlotRef::Pack(2), Wild1}},
         ItemLine::Blade,
         1,
         std::nullopt,
         std::nullopt},
        {"wildcard line",
         {{SlotRef::Pack(0), Wild1}, {SlotRef::Pack(1), Wild1}, {SlotRef::Pack(2), Wild1}},
         ItemLine::Wildcard,
         1,
         std::nullopt,
         std::nullopt},
        {"tier 3 cannot merge",
         {{SlotRef::Pack(0), Tile(ItemLine::Blade, 3)},
          {SlotRef::Pack(1), Tile(ItemLine::Blade, 3)},
          {SlotRef::Pack(2), Tile(ItemLine::Blade, 3)}},
         ItemLine::Blade,
         3,
         std::nullopt,
         std::nullopt},
        {"unknown line code",
         {{SlotRef::Pack(0), Knife}, {SlotRef::Pack(1), Knife}, {SlotRef::Pack(2), Knife}},
         static_cast<ItemLine>(99),
         1,
         std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        Board b;
        for (const auto& [s, t] : c.tiles) b.Set(s, t);
        // The search has to come before Merge, which uses up the very tiles it looks for.
        EXPECT_EQ(b.FindMergeSet(c.line, c.tier), c.set) << c.name;
        EXPECT_EQ(b.Merge(c.line, c.tier), c.set.has_value()) << c.name;
        if (!c.set) continue;
        EXPECT_EQ(b.Get(*c.resultAt), Tile(c.line, c.tier + 1)) << c.name;
        // The two slots that do not receive the result must end up empty, or a merge would create
        // tiles.
        for (SlotRef s : *c.set) {
            if (s != *c.resultAt) { EXPECT_FALSE(b.Get(s)) << c.name << " " << s; }
        }
    }
    // A merge uses exactly three tiles: with knives in Pack[0] to Pack[3], the Sword replaces the
    // first, the next two vanish and the fourth knife stays.
    Board four;
    for (int i = 0; i < 4; ++i) four.Set(SlotRef::Pack(i), Knife);
    four.Merge(ItemLine::Blade, 1);
    EXPECT_EQ(four.Get(SlotRef::Pack(3)), Knife);
}

TEST(Board, AvailableMergesListsHigherTiersFirst) {
    Board b;
    // The knives sit in the earlier slots, so listing by slot would put Blade first. Armor leads
    // because its tier is 2.
    for (int i = 0; i < 3; ++i) b.Set(SlotRef::Pack(i), Knife);
    for (int i = 3; i < 6; ++i) b.Set(SlotRef::Pack(i), Mail);
    const std::vector<std::pair<ItemLine, int>> expected{{ItemLine::Armor, 2}, {ItemLine::Blade, 1}};
    EXPECT_EQ(b.AvailableMerges(), expected);
}

TEST(Board, StatsFromEquippedTilesOnly) {
    Board empty;
    // The stats of a bare board: the base hit points passed in, melee 1 and vision 3. Every tile's
    // effect comes on top of these or replaces them.
    EXPECT_EQ(empty.StatsFor(40), (Stats{40, 1, 0, 0, 0, 1, 3, 0, 0}));
    Board pack;
    pack.Set(SlotRef::Pack(0), Tile(ItemLine::Blade, 3));
    // Even a Greatsword adds nothing while it lies in the pack; the same tile in an equipped slot
    // gives melee 18.
    EXPECT_EQ(pack.StatsFor(40), empty.StatsFor(40));
    pack.Set(SlotRef::Equipped(2), Tile(ItemLine::Blade, 3));
    EXPECT_EQ(pack.StatsFor(40).Melee, 18);

    struct Case {
        StarterKit kit;
        Stats stats;
    };
    // Each kit is equipped in full before its stats are read. For the Warrior, Leather raises 40
    // hit points to 50 and the Knife gives melee 4.
    const Case kits[] = {{StarterKit::Warrior, {50, 4, 0, 0, 1, 1, 3, 0, 12}},
                         {StarterKit::Ranger, {40, 1, 3, 4, 0, 2, 4, 2, 0}},
                         {StarterKit::Scout, {40, 1, 0, 0, 0, 2, 4, 2, 0}}};
    for (const auto& k : kits) {
        Board b;
        for (const Tile& t : Kits::TilesFor(k.kit)) ASSERT_TRUE(b.TryAddPreferEquipped(t));
        EXPECT_EQ(b.StatsFor(40), k.stats) << ToString(k.kit);
    }

    Board q;
    q.Set(SlotRef::Equipped(0), Tile(ItemLine::Light, 1));
    q.Set(SlotRef::Equipped(1), Tile(ItemLine::Light, 3));
    // An equipped wildcard counts for no line, so the best Blade tier stays 0.
    q.Set(SlotRef::Equipped(2), Wild2);
    EXPECT_EQ(q.BestEquippedTier(ItemLine::Light), 3);
    EXPECT_EQ(q.BestEquippedTier(ItemLine::Blade), 0);
    EXPECT_EQ(q.FindEquipped(ItemLine::Light, 3), SlotRef::Equipped(1));
    EXPECT_FALSE(q.FindEquipped(ItemLine::Light, 2));
    // Lights do not add up. Tiers 1 and 3 together give vision 7, just what a single tier 3 light
    // gives in the test below.
    EXPECT_EQ(q.StatsFor(40).Vision, 7);
}

// The board keeps its stats up to date itself: every kind of change shows in the next read, and a
// change that leaves the equipped slots alone changes nothing.
TEST(Board, StatsFollowEveryChange) {
    Board b;
    // Both helpers read the stats afresh on each call, so a total left over from before a change
    // would show at the next check.
    auto melee = [&] { return b.StatsFor(40).Melee; };
    auto maxHp = [&] { return b.StatsFor(40).MaxHp; };
    EXPECT_TRUE(b.TryAddPreferEquipped(Tile(ItemLine::Blade, 1)));
    EXPECT_EQ(melee(), 4);
    b.Set(SlotRef::Equipped(1), Tile(ItemLine::Armor, 2));
    EXPECT_EQ(maxHp(), 60);
    // The base belongs to the caller and is added on each read: Mail gives 20, so a base of 40
    // makes 60 and a base of 0 makes 20.
    EXPECT_EQ(b.StatsFor(0).MaxHp, 20);
    EXPECT_TRUE(b.TryAddToPack(Tile(ItemLine::Blade, 3)));
    EXPECT_EQ(melee(), 4) << "the pack adds nothing";
    EXPECT_TRUE(b.Swap(SlotRef::Equipped(0), SlotRef::Pack(0)));
    EXPECT_EQ(melee(), 18);
    EXPECT_TRUE(b.Remove(SlotRef::Equipped(0)));
    EXPECT_EQ(melee(), 1);
    b.Set(SlotRef::Equipped(1), std::nullopt);
    EXPECT_EQ(maxHp(), 40);
    // Four Bows of tier 2 now lie on the board, one of them equipped. The merge takes the equipped
    // one and two from the pack, and its result stays equipped, so the range goes from 5 to 6
    // without a swap.
    for (int i = 0; i < 3; ++i) b.Set(SlotRef::Pack(i + 1), Tile(ItemLine::Bow, 2));
    b.Set(SlotRef::Equipped(3), Tile(ItemLine::Bow, 2));
    EXPECT_EQ(b.StatsFor(40).Range, 5);
    EXPECT_TRUE(b.Merge(ItemLine::Bow, 2)); // the equipped tile becomes the tier 3 bow
    EXPECT_EQ(b.StatsFor(40).Range, 6);
    EXPECT_EQ(b.StatsFor(40).Ranged, 12);
    EXPECT_FALSE(b.Clear().empty());
    EXPECT_EQ(b.StatsFor(40), Board().StatsFor(40));
    EXPECT_EQ(b.StatsFor(40), (Stats{40, 1, 0, 0, 0, 1, 3, 0, 0}));

    // A copy carries its stats along and then changes on its own.
    b.Set(SlotRef::Equipped(0), Tile(ItemLine::Light, 3));
    Board copy = b;
    EXPECT_EQ(copy.StatsFor(40).Vision, 7);
    copy.Remove(SlotRef::Equipped(0));
    EXPECT_EQ(copy.StatsFor(40).Vision, 3);
    EXPECT_EQ(b.StatsFor(40).Vision, 7);
}
