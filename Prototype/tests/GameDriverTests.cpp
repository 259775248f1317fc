// The solo match driver: starting matches, the plan clock and its phases, resolving ticks, the
// player's log and hit effects, fog and the minimap picture.
#include <algorithm>
#include <functional>

#include "Prototype/tests/GameTestHelpers.h"
#include "sim/Runtime/Items.h"
#include "sim/Runtime/Net/NetView.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

// Fixture for matches laid out by hand, where the tests decide who stands where and so who sees
// whom.
struct GameDriver : GameFixture {
    // The player at `me`, and optionally an enemy hero; everything else is empty floor.
    void Duel(Cell me, std::optional<Cell> enemy, std::optional<Cell> wolf = std::nullopt) {
        // The order of adding matters: with all three present the ids are 0 for You, 1 for Rook
        // and 2 for Wolf, and tests below use those numbers. Without an enemy the wolf moves up
        // one place.
        auto w = FloorWorld();
        w->AddHero("You", me, Kits::TilesFor(StarterKit::Warrior));
        if (enemy) w->AddHero("Rook", *enemy, Kits::TilesFor(StarterKit::Warrior));
        if (wolf) w->AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, *wolf, {Tile(ItemLine::Blade, 1)});
        Install(std::move(w));
    }

    // Something in every part of the match, as a match being played leaves it.
    static void LeaveSomethingBehind(MatchView& m) {
        // Each value differs from what a fresh match holds, so a field that a start fails to reset
        // shows up. A new field of the match needs a line here and a check in
        // EveryWayOfStartingAMatchForgetsAllOfTheLastOne.
        m.Pending.SetWaypoint = true;
        m.Pending.Waypoint = Cell{3, 3};
        m.Submitted = m.ReadyNow = m.Standoff = true;
        m.Selected = SlotRef::Pack(2);
        m.Log = {"one", "two", "three"};
        m.Hits = {{{1, 1}, {2, 2}, 3, false, false}};
        m.HitT = 0.2f;
        m.AnimT = 0.1f;
        m.PrevPos[1] = {4, 4};
        m.SpectateTimer = 0.05f;
        m.OnlineHeroes = 6;
        m.OnlineHeroesAlive = 4;
        m.OnlinePlanSeconds = 2.5f;
    }
};

TEST_F(GameDriver, SoloMatchNamesBotsInOrderWithRotatingKits) {
    // Seven bots and the player make the eight heroes checked below.
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) {
        ch.Bots = 7;
        ch.Kit = StarterKit::Scout;
    });
    Game().StartMatch(42);
    const char* names[] = {"You", "Rook", "Vex", "Moss", "Juno", "Pike", "Ash", "Wren"};
    // The first kit is the player's choice. The bots go round Ranger, Scout, Warrior from the
    // second seat on, so Pike, the fifth bot, has Scout again and Wren, the seventh, Ranger.
    const StarterKit kits[] = {StarterKit::Scout,  StarterKit::Ranger, StarterKit::Scout,   StarterKit::Warrior,
                               StarterKit::Ranger, StarterKit::Scout,  StarterKit::Warrior, StarterKit::Ranger};
    std::vector<const Unit*> heroes;
    for (const Unit& h : W().Heroes()) heroes.push_back(&h);
    ASSERT_EQ(heroes.size(), 8u);
    // The player's hero must be the very first unit of the world, the same object and not an equal
    // one.
    EXPECT_EQ(&Me(), W().Units.front().get());
    for (std::size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(heroes[i]->Name, names[i]);
        std::vector<Tile> tiles;
        // The slots are read in their fixed order and empty ones skipped, so the comparison covers
        // the order of the kit's tiles as well as their kinds.
        for (const auto& s : Board::AllSlots())
            if (auto t = heroes[i]->Board.Get(s)) tiles.push_back(*t);
        EXPECT_EQ(tiles, Kits::TilesFor(kits[i])) << names[i];
    }
    EXPECT_EQ(Game().Screen(), Mode::Playing);
}

TEST_F(GameDriver, MatchWithoutSeedTakesTheLocalClock) {
    // The number needs a 64-bit integer: 32 bits cannot hold it and a double would round its last
    // digits, so any narrowing on the way to the seed fails the test.
    P.SetLocalNowTicks(638000000000001234);
    Game().StartMatch(std::nullopt);
    EXPECT_EQ(W().Config.Seed, 638000000000001234ull);
}

// Plays up to 40 ticks on a platform and game of its own, so two calls share no state, and returns
// the events followed by where each unit ended and with how many hit points.
std::vector<std::string> PlayOut(std::uint64_t seed) {
    // The platform is declared before the game that uses it, so it is destroyed after it.
    TestPlatform p;
    PrototypeGame g(p);
    p.Start(g);
    g.StartMatch(seed);
    std::vector<std::string> log;
    Sim::World& w = *g.Match().World;
    for (int i = 0; i < 40 && !w.IsOver; ++i) {
        // The same player input each time: walk east in Push, then ready up.
        auto& pending = g.Match().Pending;
        // The waypoint is set anew each tick because it is relative to where the hero now stands:
        // from (10, 10) it aims at (13, 11).
        pending.SetWaypoint = true;
        pending.Waypoint = g.Match().Me->Pos + Cell{3, 1};
        pending.Stance = Stance::Push;
        g.Advance();
    }
    for (const auto& e : w.Log) log.push_back(e.ToString());
    // The units' final state catches a difference that left no event in the log.
    for (const auto& u : w.Units) log.push_back(u->Name + " " + u->Pos.ToString() + " " + std::to_string(u->Hp));
    return log;
}

TEST(GameDriverDeterminism, SameSeedAndInputsGiveTheSameMatch) {
    const auto a = PlayOut(777), b = PlayOut(777);
    EXPECT_EQ(a, b);
    // A different seed must give a different result; otherwise a log that ignores the seed, or is
    // empty, would pass the line above.
    EXPECT_NE(a, PlayOut(778));
}

TEST_F(GameDriver, TravelPhaseIsShortUntilTheClockIsHeld) {
    // Rook stands 22 cells off on both axes, far out of sight, so the plan opens as travel.
    Duel({3, 3}, Cell{25, 25});
    EXPECT_TRUE(Match().Travel);
    EXPECT_FLOAT_EQ(Match().PlanLeft, 0.8f);
    // Tapping a slot is enough to hold the clock: the 0.8 s of travel give way to a full plan, in
    // both the time left and the total.
    Game().OnSlotTapped(SlotRef::Pack(0));
    EXPECT_FALSE(Match().Travel);
    EXPECT_FLOAT_EQ(Match().PlanLeft, 6.0f);
    EXPECT_FLOAT_EQ(Match().PlanTotal, 6.0f);
    T::HoldClock(Game()); // a second hold changes nothing
    EXPECT_FLOAT_EQ(Match().PlanTotal, 6.0f);
}

TEST_F(GameDriver, PlanTimeFollowsClockSpeedContactAndFixedTicks) {
    struct Case {
        ClockSpeed Clock;
        bool Fixed;
        bool EnemyInSight;
        int32_t Tick;
        bool Travel;
        float Seconds;
    };
    // Without fixed ticks, having nobody in sight means travel and 0.8 s. With them there is no
    // travel phase: the fifth row has nobody in sight either and still gets 5.0 s.
    const Case cases[] = {
        {ClockSpeed::Relaxed, false, false, 0, true, 0.8f},  {ClockSpeed::Relaxed, false, true, 0, false, 6.0f},
        {ClockSpeed::Normal, false, true, 149, false, 3.5f}, {ClockSpeed::Fast, false, true, 240, false, 1.5f},
        {ClockSpeed::Relaxed, true, false, 60, false, 5.0f}, {ClockSpeed::Normal, true, true, 150, false, 3.0f},
    };
    for (const auto& c : cases) {
        T::Choose(Game(), [&](PrototypeGame::Choices& ch) {
            ch.Clock = c.Clock;
            ch.FixedTick = c.Fixed;
        });
        // The enemy in sight is a wolf two cells away, since a monster counts as contact too.
        Duel({3, 3}, std::nullopt, c.EnemyInSight ? std::optional<Cell>(Cell{5, 3}) : std::nullopt);
        // Duel has already begun a plan for tick 0, so the plan must be begun again once the tick
        // is changed.
        W().Tick = c.Tick;
        T::BeginPlan(Game());
        EXPECT_EQ(Match().Travel, c.Travel) << c.Tick;
        EXPECT_FLOAT_EQ(Match().PlanLeft, c.Seconds) << c.Tick;
        EXPECT_EQ(Game().InContact(), c.EnemyInSight);
    }
}

TEST_F(GameDriver, SpottingAnEnemyHeroAddsThreeSecondsEvenWhileTravelling) {
    // Four cells apart is not yet contact, as the travel check shows. The waypoint then brings the
    // player one cell closer during the tick.
    Duel({5, 5}, Cell{9, 5});
    EXPECT_TRUE(Match().Travel);
    Match().Pending.SetWaypoint = true;
    Match().Pending.Waypoint = Cell{6, 5};
    Game().Advance();
    ASSERT_TRUE(Match().Standoff);
    EXPECT_FALSE(Match().Travel);
    // The bonus comes on top of a full 6.0 s plan, 9 s in all, and not on the 0.8 s of travel.
    EXPECT_FLOAT_EQ(Match().PlanLeft, 6.0f + 3.0f);
    // Labels are found among what was last drawn, so the screen has to be painted again first.
    Repaint();
    EXPECT_NE(P.FindLabel("<color=#ff8899><b>ENEMY SPOTTED +3s</b></color>"), nullptr);
}

TEST_F(GameDriver, EarlyEndResolvesOnTheFrameAfterACommit) {
    Duel({3, 3}, Cell{25, 25});
    // With 100 s on the clock, time cannot run out during the test, so the tick must come from the
    // commit.
    Match().PlanLeft = Match().PlanTotal = 100;
    // Submit records the action without resolving anything. The next frame runs the tick, and the
    // new plan starts uncommitted.
    Game().Submit(BoardAction::Pass());
    EXPECT_EQ(W().Tick, 0);
    Frame();
    EXPECT_EQ(W().Tick, 1);
    EXPECT_FALSE(Match().Submitted);
}

TEST_F(GameDriver, FixedTicksWaitForTheClockButNotForReady) {
    // The choice is made before Duel because the plan begins inside it.
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.FixedTick = true; });
    Duel({3, 3}, Cell{25, 25});
    // Under fixed ticks a commit does not end the plan early: three frames later the world is
    // still at tick 0 and the drop is still pending. Ready does end it, on the next frame.
    Game().Submit(BoardAction::Drop(SlotRef::Equipped(0)));
    Frame(3);
    EXPECT_EQ(W().Tick, 0);
    EXPECT_EQ(Match().Pending.Action, BoardAction::Drop(SlotRef::Equipped(0)));
    Game().DoReady(); // keeps the committed action
    EXPECT_EQ(Match().Pending.Action, BoardAction::Drop(SlotRef::Equipped(0)));
    Frame();
    EXPECT_EQ(W().Tick, 1);
}

TEST_F(GameDriver, ReadyWithoutACommitPasses) {
    Duel({3, 3}, Cell{25, 25});
    // The scrap was never submitted, so Ready must replace it with a pass and clear the selection.
    // Otherwise the player would lose a tile by an action left half chosen.
    Match().Pending.Action = BoardAction::Scrap(SlotRef::Pack(0)); // picked but never committed
    Match().Selected = SlotRef::Pack(0);
    Game().DoReady();
    EXPECT_EQ(Match().Pending.Action, BoardAction::Pass());
    EXPECT_FALSE(Match().Selected.has_value());
    EXPECT_TRUE(Match().ReadyNow);
}

TEST_F(GameDriver, ClockRunningOutResolvesTheTick) {
    Duel({3, 3}, Cell{25, 25}); // travel: 0.8 s
    // Two frames use 0.6 s of the 0.8 s; the third makes 0.9 s and resolves the tick.
    P.SetDeltaTime(0.3f);
    Frame(2);
    EXPECT_EQ(W().Tick, 0);
    Frame();
    EXPECT_EQ(W().Tick, 1);
}

TEST_F(GameDriver, DeadPlayerWatchesATickEveryFifteenHundredths) {
    Duel({3, 3}, Cell{25, 25});
    // Without Vex, Rook would be the last hero alive once the player is dead, and the match would
    // be over.
    W().AddHero("Vex", {25, 3}, Kits::TilesFor(StarterKit::Ranger)); // two left: the match goes on
    Me().Alive = false;
    Me().Hp = 0;
    // The plan is begun again after the death so that the view is worked out for a dead player. An
    // empty Visible stands for no fog at all, as opposed to nothing seen.
    T::BeginPlan(Game());
    EXPECT_FALSE(Match().Visible.has_value());
    // The first frame resolves a tick at once. After it 0.06 and 0.12 s are too little, and the
    // third frame reaches 0.18 s, past the 0.15 s limit.
    P.SetDeltaTime(0.06f);
    Frame(); // the timer starts spent
    EXPECT_EQ(W().Tick, 1);
    Frame(2);
    EXPECT_EQ(W().Tick, 1);
    Frame();
    EXPECT_EQ(W().Tick, 2);
    for (bool e : Match().Explored) ASSERT_TRUE(e);
}

TEST_F(GameDriver, DebugEndPlaysANewMatchToItsEnd) {
    // The address is set before the match starts, and the whole match is then played inside
    // StartMatch: no frame is run here.
    P.SetPageAddress("https://play.invalid/?lang=en&debug=end");
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.Bots = 2; });
    Game().StartMatch(5);
    EXPECT_TRUE(W().IsOver);
    EXPECT_EQ(Game().Screen(), Mode::Over);
}

TEST_F(GameDriver, LogKeepsFiveLinesOfThePlayersOwnEvents) {
    Duel({3, 3}, Cell{25, 25}, Cell{20, 20});
    World& w = W();
    const int32_t me = Me().Id, rook = 1, wolf = 2;
    // The place in the log is noted before the events are added, so that collecting starts with
    // the first of them.
    const std::size_t from = w.Log.size();
    w.Emit(EventKind::Damage, "Rook hit Wolf for 3", rook, wolf, 3); // not the player's
    w.Emit(EventKind::Damage, "You hit Wolf for 4", me, wolf, 4);    // actor
    w.Emit(EventKind::Damage, "Wolf hit You for 2", wolf, me, 2);    // target
    w.Emit(EventKind::Kill, "Wolf was killed by Rook", rook, wolf);  // a monster's death
    w.Emit(EventKind::Kill, "Rook was killed by Wolf", wolf, rook);  // a hero's death
    w.Emit(EventKind::Zone, "The storm closes in (radius 13, 3 dmg)");
    w.Emit(EventKind::Loot, "Rook looted Knife", rook); // not the player's
    w.Emit(EventKind::Kill, "You was killed by Wolf", wolf, me);
    w.Emit(EventKind::Win, "Rook wins!", rook);
    // Six of the nine events concern the player, a hero's death, the storm or the win. Five lines
    // are kept, so the oldest, "You hit Wolf for 4", drops out. "You was killed" is already mended
    // to "You were killed" at this point.
    Match().CollectLog(from);
    const std::vector<std::string> expected{"Wolf hit You for 2", "Rook was killed by Wolf",
                                            "The storm closes in (radius 13, 3 dmg)", "You were killed by Wolf",
                                            "Rook wins!"};
    EXPECT_EQ(Match().Log, expected);
}

TEST_F(GameDriver, HitsAreTheDamageThePlayerCouldSee) {
    Duel({5, 5}, Cell{25, 25}, Cell{6, 5});
    World& w = W();
    const int32_t me = Me().Id, rook = 1, wolf = 2;
    const std::size_t from = w.Log.size();
    // Emit takes no cells, so the two ends of the hit are filled in on the event it returns.
    auto damage = [&](int32_t actor, int32_t target, Cell a, Cell b, int32_t amount, bool ranged) {
        GameEvent& e = w.Emit(EventKind::Damage, "hit", actor, target, amount, ranged);
        e.From = a;
        e.To = b;
    };
    damage(wolf, me, {6, 5}, {5, 5}, 3, false);       // on the player
    // One visible end is enough: Rook shoots from out of sight, but the wolf stands next to the
    // player.
    damage(rook, wolf, {25, 25}, {6, 5}, 5, true);    // the victim is in sight
    damage(rook, rook, {25, 25}, {25, 25}, 7, false); // far away: not shown
    // Damage without an actor, id -1, is the storm's and sets the last flag of the HitFx.
    damage(-1, me, {5, 5}, {5, 5}, 2, false);         // the storm
    w.Emit(EventKind::Heal, "You healed 12", me, me, 12);
    Match().CollectHits(from);
    const std::vector<HitFx> expected{
        {{6, 5}, {5, 5}, 3, false, false},
        {{25, 25}, {6, 5}, 5, true, false},
        {{5, 5}, {5, 5}, 2, false, true},
    };
    EXPECT_EQ(Match().Hits, expected);
    // New hits start their effect from the beginning.
    EXPECT_FLOAT_EQ(Match().HitT, 0);

    // A dead player sees every hit.
    Me().Alive = false;
    // Collecting the same events again replaces the list instead of adding to it: adding would
    // give 3 + 4 = 7. The heal is still left out.
    Match().CollectHits(from);
    EXPECT_EQ(Match().Hits.size(), 4u);
}

TEST_F(GameDriver, MinimapColoursFogZoneAndTheUnexplored) {
    Duel({5, 5}, std::nullopt);
    World& w = W();
    // The terrain, zone and fog are changed behind the game's back, so RefreshView must come after
    // them to redraw the picture.
    w.Map.Set({6, 5}, Terrain::Wall);
    w.Map.Set({20, 20}, Terrain::Bush);
    w.ZoneCenter = {5, 5};
    // The radius is in tenths of a cell. (12, 5) is 7 cells from the centre and inside; (20, 20)
    // is about 21 away and outside.
    w.ZoneRadiusX10 = 100; // cells farther than 10 from (5, 5) are in the storm
    // A hand-made match starts with its map known, so the fog is laid again before two cells are
    // opened. Cells are stored row by row: (20, 20) is at 20 + 30 * 20 = 620.
    Match().Explored.assign(30 * 30, false);
    Match().Explored[20 + 30 * 20] = true; // seen before, in the storm now
    Match().Explored[12 + 30 * 5] = true;  // seen before, out of sight now, in the zone
    Game().RefreshView();
    const auto px = P.TexturePixels(Match().MapTexture());
    ASSERT_EQ(px.size(), 30u * 30u * 4u);
    auto at = [&](int x, int y) {
        // The picture's rows run upward while the map's run downward. Cell (5, 5) is in row 24 of
        // the picture: pixel 5 + 30 * 24 = 725, byte 2900.
        const std::size_t i = static_cast<std::size_t>((x + 30 * (30 - 1 - y)) * 4); // bottom row first
        return std::array<int, 4>{px[i], px[i + 1], px[i + 2], px[i + 3]};
    };
    // Rounds to the nearest byte: 0.36 gives 91.8 and so 92, where cutting off would give 91.
    auto byte = [](float v) { return static_cast<int>(std::lround(v * 255)); };
    // Visible floor and wall: the terrain colour.
    EXPECT_EQ(at(5, 5), (std::array<int, 4>{byte(0.36f), byte(0.40f), byte(0.34f), 255}));
    EXPECT_EQ(at(6, 5), (std::array<int, 4>{byte(0.22f), byte(0.22f), byte(0.26f), 255}));
    // Explored, not visible, in the zone: darkened.
    EXPECT_EQ(at(12, 5), (std::array<int, 4>{byte(0.36f * 0.45f), byte(0.40f * 0.45f), byte(0.34f * 0.45f), 255}));
    // Explored bush in the storm, out of sight: tinted toward the storm, then darkened.
    const float r = 0.16f + (0.6f - 0.16f) * 0.45f, g = 0.45f + (0.05f - 0.45f) * 0.45f,
                b = 0.18f + (0.25f - 0.18f) * 0.45f;
    // The order of the two steps shows in the result. Red goes from 0.16 to 0.358 by the tint and
    // to 0.161 by the darkening, byte 41; darkened first it would end near 0.31, byte 79.
    EXPECT_EQ(at(20, 20), (std::array<int, 4>{byte(r * 0.45f), byte(g * 0.45f), byte(b * 0.45f), 255}));
    // Unexplored: near-black in the zone, the storm colour outside it.
    EXPECT_EQ(at(10, 10), (std::array<int, 4>{byte(0.04f), byte(0.04f), byte(0.06f), 255}));
    EXPECT_EQ(at(29, 29), (std::array<int, 4>{byte(0.24f), byte(0.04f), byte(0.14f), 255}));
    // What is seen now stays explored.
    EXPECT_TRUE(Match().Explored[5 + 30 * 5]);
    // A cell inside the zone but out of sight stays unexplored: refreshing opens just what the
    // hero sees.
    EXPECT_FALSE(Match().Explored[10 + 30 * 10]);
}

TEST_F(GameDriver, EveryWayOfStartingAMatchForgetsAllOfTheLastOne) {
    struct Case {
        const char* Name;
        std::function<void(GameDriver&)> Start;
        Cell Size;
        bool Hero; // the player's hero is known at once (an online match learns it from its first state)
    };
    // The three sizes differ from each other, and two are not square, so a mix-up of width and
    // height or a size kept from the last match is noticed.
    const Case cases[] = {
        {"solo start", [](GameDriver& t) { t.Game().StartMatch(8); }, {48, 48}, true},
        {"hand-made match",
         [](GameDriver& t) {
             auto w = FloorWorld(24, 18);
             w->AddHero("You", {5, 5}, Kits::TilesFor(StarterKit::Warrior));
             t.Install(std::move(w));
         },
         {24, 18},
         true},
        {"online start",
         [](GameDriver& t) {
             Sim::Net::StartDto start;
             start.Width = 20;
             start.Height = 16;
             // One character per cell, 320 for a map of 20 by 16.
             start.Terrain = std::string(20 * 16, '0');
             T::Receive(t.Game(), StartMsg(start));
         },
         {20, 16},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The first match has a known map and the next one does not, so fog carried over would
        // show as a fully explored map.
        T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.KnownMap = true; });
        Game().StartMatch(7);
        // One tick is played so that the old world is past tick 0 and the check for 0 below means
        // something.
        Game().Advance();
        // The reference is used again after the new start, so a start has to refill this same
        // MatchView.
        MatchView& m = Match();
        LeaveSomethingBehind(m);
        const TextureId old = m.MapTexture();
        ASSERT_TRUE(P.TextureExists(old));

        T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.KnownMap = false; });
        c.Start(*this);
        ASSERT_NE(m.World, nullptr);
        EXPECT_EQ(m.World->Tick, 0);
        EXPECT_EQ(m.Me != nullptr, c.Hero);
        if (c.Hero) { EXPECT_EQ(m.Me, m.World->Units.front().get()); }
        // An online match stays in the lobby at this point, with a world but no hero for the
        // player yet.
        EXPECT_EQ(Game().Screen(), c.Hero ? Mode::Playing : Mode::Lobby);
        EXPECT_EQ(m.Pending, Command{});
        EXPECT_FALSE(m.Submitted);
        EXPECT_FALSE(m.ReadyNow);
        EXPECT_FALSE(m.Standoff);
        EXPECT_FALSE(m.Selected.has_value());
        EXPECT_TRUE(m.Log.empty());
        EXPECT_TRUE(m.Hits.empty());
        // Fresh here does not mean zero: a hit time past HitFxSeconds shows no numbers, and an
        // AnimT of 1 is a movement already finished.
        EXPECT_GT(m.HitT, PrototypeGame::HitFxSeconds);
        EXPECT_FLOAT_EQ(m.AnimT, 1);
        EXPECT_TRUE(m.PrevPos.empty());
        EXPECT_FLOAT_EQ(m.SpectateTimer, 0);
        EXPECT_EQ(m.OnlineHeroes, 0); // no lobby to count the seats of
        EXPECT_EQ(m.OnlineHeroesAlive, 0);
        EXPECT_FLOAT_EQ(m.OnlinePlanSeconds, 0);
        // The fog and the map picture are the new map's: the last picture is gone.
        const auto cells = static_cast<std::size_t>(c.Size.X * c.Size.Y);
        ASSERT_EQ(m.Explored.size(), cells);
        // Both sides are truth values: the map must be fully explored for the hand-made match and
        // must not be for the other two. A few cells around the hero may be open.
        EXPECT_EQ(std::count(m.Explored.begin(), m.Explored.end(), true) == static_cast<std::ptrdiff_t>(cells),
                  c.Name == std::string("hand-made match")); // the fixture's map is known, the others start dark
        // The old picture must be destroyed and not just replaced, or each new match would leave a
        // texture behind.
        EXPECT_FALSE(P.TextureExists(old));
        ASSERT_TRUE(P.TextureExists(m.MapTexture()));
        EXPECT_EQ(P.TextureSize(m.MapTexture()), (Vec2{static_cast<float>(c.Size.X), static_cast<float>(c.Size.Y)}));
    }
}

TEST_F(GameDriver, AnOverMatchShowsTheWholeMap) {
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.Bots = 1; });
    // The loop has no limit of its own: it relies on the rules bringing a match of two heroes to
    // an end.
    Game().StartMatch(9);
    while (!W().IsOver) Game().Advance();
    EXPECT_EQ(Game().Screen(), Mode::Over);
    EXPECT_FALSE(Match().Visible.has_value());
    for (bool e : Match().Explored) ASSERT_TRUE(e);
    const int32_t tick = W().Tick;
    // The match is over for good: frames still run, but the tick must not move.
    Frame(5); // nothing runs once the match is over
    EXPECT_EQ(W().Tick, tick);
}

} // namespace
} // namespace Tinderbrisk::Prototype
