/*
 * Checks both directions of NetView: a world becomes the start and state one viewer may see, those
 * become a view world again, and commands go to their wire record and back. A shared fixture sets
 * up units, chests, piles and an event log, and the expected values are written out by hand from
 * it, so its cells, the order units are added and the order events are emitted all matter. The
 * later tests start from a good state or start, spoil single values, and check that bad entries
 * are dropped and counted while the rest still applies. Digest turns a world into text wherever a
 * test asks whether anything changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Simulation.h"

using namespace Tinderbrisk::Sim;
using namespace Tinderbrisk::Sim::Net;

namespace {

// On the wire a tile is the code of its line and its tier: Knife is {0, 1} and Vest {2, 1}.
const Tile Knife(ItemLine::Blade, 1);
const Tile Vest(ItemLine::Armor, 1);
const Tile LongBow(ItemLine::Bow, 2);

MatchConfig Config(int32_t w, int32_t h) {
    MatchConfig c;
    c.Width = w;
    c.Height = h;
    return c;
}

// Returns its argument. The call's parentheses are what counts: without them the commas of a
// braced list would split the arguments of EXPECT_EQ.
std::vector<std::string> Texts(const std::vector<std::string>& log) { return log; }

// Everything a player can see of a view world, in one comparable text.
std::string Digest(const World& w) {
    std::ostringstream o;
    o << "tick " << w.Tick << " zone " << w.ZoneCenter << " r " << w.ZoneRadiusX10 << " stage " << w.ZoneStage
      << " over " << w.IsOver << " winner " << (w.Winner ? w.Winner->Name : "-") << "\n";
    for (const auto& u : w.Units) {
        o << u->Id << " " << u->Name << " k" << static_cast<int>(u->Kind) << " t" << u->Team << " " << u->Pos << " hp"
          << u->Hp << "/" << u->BaseHp << " a" << u->Alive << " s" << static_cast<int>(u->Stance) << " w"
          << (u->Waypoint ? u->Waypoint->ToString() : "-") << " " << u->Kills << " " << u->Placement << " [";
        // Every slot writes something, a dot when empty, so a tile that moves to another slot
        // changes the text.
        for (SlotRef s : Board::AllSlots()) o << (u->Board.Get(s) ? u->Board.Get(s)->ToString() : ".") << ",";
        o << "]\n";
    }
    for (Cell c : w.Chests) o << "chest " << c << "\n";
    for (const auto& [c, tiles] : w.Ground) {
        o << "pile " << c;
        for (const auto& g : tiles) o << " " << g.Tile.ToString() << "/" << g.ExcludedUnitId;
        o << "\n";
    }
    // Only the number of log lines goes in, and no terrain, so equal digests say nothing about the
    // wording of the log or the map.
    o << "log " << w.Log.size();
    return o.str();
}

// A 20 x 20 floor world. Ann (the viewer) at (2,2) sees three cells around her; Cid and a wolf play
// far away.
struct NetViewWorld : ::testing::Test {
    // Has to stay the first member: the references below are initialised from it in order of
    // declaration. They stay valid as units are added, because the world holds each unit through a
    // pointer.
    World w{Config(20, 20), GameMap(20, 20)};
    Unit& ann = w.AddHero("Ann", {2, 2}, {Knife, Vest});
    Unit& bob = w.AddHero("Bob", {4, 2}, {LongBow});
    Unit& cid = w.AddHero("Cid", {15, 15});
    Unit& wolf = w.AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 20, {3, 4}, {Tile(ItemLine::Blade, 2)});
    // Close enough for Ann to see, so only its death, set in SetUp, can keep it out of her state.
    Unit& deadBandit = w.AddUnit("Bandit", UnitKind::Bandit, Unit::MonsterTeam, 30, {1, 3});
    Unit& farWolf = w.AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 20, {16, 15});

    void SetUp() override {
        deadBandit.Alive = false;
        ann.Waypoint = Cell{9, 8};
        ann.Stance = Stance::Kite;
        bob.Waypoint = Cell{5, 5};
        // Below his maximum, so that a state that mixed up Hp and BaseHp would show.
        bob.Hp = 17;
        w.Chests.insert({3, 3});
        w.Chests.insert({14, 14});
        w.AddGround({2, 3}, Tile(ItemLine::Potion, 1));
        w.AddGround({2, 3}, Tile(ItemLine::Wildcard, 2), bob.Id);
        w.AddGround({15, 14}, Tile(ItemLine::Boots, 1));
        w.Ground[{2, 1}]; // a cell whose pile has been picked up
        w.Tick = 7;
        w.ZoneCenter = {10, 9};
        w.ZoneRadiusX10 = 123;
        w.ZoneStage = 2;

        // The numbers are indices into the log, and the last argument of BuildState counts in
        // them. Tests pass 9 and 11, so an event added before the end shifts what they expect.
        Damage(wolf, ann, 3, false);                                           // 0
        Damage(farWolf, cid, 4, false);                                        // 1
        Storm(cid, 2);                                                         // 2
        Storm(ann, 1);                                                         // 3
        w.Emit(EventKind::Kill, "Wolf was killed by Bob", bob.Id, wolf.Id);    // 4
        w.Emit(EventKind::Kill, "Cid was killed by Wolf", farWolf.Id, cid.Id); // 5
        w.Emit(EventKind::Zone, "The storm closes in");                        // 6
        w.Emit(EventKind::Heal, "Bob drinks", bob.Id, bob.Id, 12);             // 7
        w.Emit(EventKind::Loot, "Ann picks up Potion", ann.Id);                // 8
        Damage(bob, farWolf, 6, true);               // 9: Bob is close to Ann, the target is not
        w.Emit(EventKind::Win, "Bob wins!", bob.Id); // 10
    }

    // Only reports a hit; nobody loses hit points, which is why Ann still has all 50 in the tests.
    // The cells are filled in afterwards, as Emit takes only ids.
    void Damage(const Unit& from, const Unit& to, int32_t amount, bool ranged) {
        GameEvent& e = w.Emit(EventKind::Damage, from.Name + " hits " + to.Name, from.Id, to.Id, amount, ranged);
        e.From = from.Pos;
        e.To = to.Pos;
    }
    // The storm has no unit behind it: source -1, and the target's own cell as both ends. In a
    // state this becomes a hit with its last flag set.
    void Storm(const Unit& to, int32_t amount) {
        GameEvent& e = w.Emit(EventKind::Damage, "The storm burns " + to.Name, -1, to.Id, amount);
        e.From = to.Pos;
        e.To = to.Pos;
    }
    static std::vector<int32_t> Ids(const std::vector<UnitDto>& units) {
        std::vector<int32_t> ids;
        for (const auto& u : units) ids.push_back(u.Id);
        return ids;
    }
};

} // namespace

TEST(NetView, TerrainTravelsAsDigitsRowByRow) {
    // Width and height differ, so swapping rows and columns would not go unnoticed.
    World w{Config(3, 2), GameMap(3, 2)};
    const Terrain rows[2][3] = {{Terrain::Floor, Terrain::Wall, Terrain::Bush},
                                {Terrain::LowWall, Terrain::High, Terrain::Floor}};
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) w.Map.Set({x, y}, rows[y][x]);
    // Floor, Wall, Bush, LowWall and High travel as 0 to 4. The first row gives "012" and the
    // second "340".
    const StartDto start = NetView::BuildStart(w, 5);
    EXPECT_EQ(start, (StartDto{3, 2, "012340", 5}));

    int32_t dropped = 0;
    const auto view = NetView::CreateViewWorld(start, &dropped);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(dropped, 0);
    EXPECT_EQ(view->Map.Cells(), w.Map.Cells());
    EXPECT_EQ(view->Config.Width, 3);
    EXPECT_EQ(view->Config.Height, 2);
    // The start carries the size but not the length of the match, so the view keeps the default.
    EXPECT_EQ(view->Config.MaxTicks, MatchConfig{}.MaxTicks);
    EXPECT_TRUE(view->Units.empty());
}

TEST_F(NetViewWorld, StateHeaderBoardAndOwnHero) {
    w.Winner = &bob;
    const StateDto s = NetView::BuildState(w, ann, 3500, 0);
    EXPECT_EQ(s.Tick, 7);
    EXPECT_EQ(s.PlanMs, 3500);
    EXPECT_EQ(s.ZoneCx, 10);
    EXPECT_EQ(s.ZoneCy, 9);
    EXPECT_EQ(s.ZoneR10, 123);
    EXPECT_EQ(s.ZoneStage, 2);
    // Ann, Bob and Cid: heroes out of sight count, monsters do not.
    EXPECT_EQ(s.HeroesAlive, 3);
    EXPECT_FALSE(s.Over);
    EXPECT_EQ(s.Winner, "Bob");

    EXPECT_EQ(s.Me.Id, ann.Id);
    // Her whole board travels, so the client adds the vest's 10 itself to reach 50. Sending 50 as
    // the base would count the armor twice.
    EXPECT_EQ(s.Me.BaseHp, 40) << "the own hero carries its base hit points";
    EXPECT_EQ(s.Me.Hp, 50);
    EXPECT_EQ(s.Me.Wx, 9) << "the own waypoint is shown";
    EXPECT_EQ(s.Me.Wy, 8);
    EXPECT_EQ(s.Me.Stance, 2);
    EXPECT_EQ(s.Me.BladeTier, 1);
    EXPECT_EQ(s.Me.BowTier, 0);

    // Ten entries, empty slots as line -1 tier 0.
    const std::vector<TileDto> board{{0, 1}, {2, 1}, {}, {}, {}, {}, {}, {}, {}, {}};
    EXPECT_EQ(s.Board, board);
    // Entries run equipped 0 to 3, then pack 0 to 5, so Pack(5) is entry 4 + 5 = 9.
    ann.Board.Set(SlotRef::Pack(5), Tile(ItemLine::Wildcard, 3));
    EXPECT_EQ(NetView::BuildState(w, ann, 0, 0).Board[9], (TileDto{6, 3}));

    w.Winner = nullptr;
    EXPECT_EQ(NetView::BuildState(w, ann, 0, 0).Winner, "");
}

TEST_F(NetViewWorld, OthersInSightWithoutTheirSecrets) {
    const StateDto s = NetView::BuildState(w, ann, 0, 0);
    // Not Ann herself, not the dead bandit beside her, not Cid or the far wolf.
    EXPECT_EQ(Ids(s.Units), (std::vector<int32_t>{bob.Id, wolf.Id}));
    const UnitDto& b = s.Units[0];
    EXPECT_EQ(b.Name, "Bob");
    EXPECT_EQ(b.Hp, 17);
    // Only the weapons of another unit travel, so the client could not add armor itself; the
    // maximum has to come ready made.
    EXPECT_EQ(b.BaseHp, 40) << "another unit carries its current maximum";
    EXPECT_EQ(b.Wx, -1) << "another unit's waypoint is never shown";
    EXPECT_EQ(b.Wy, -1);
    EXPECT_EQ(b.BowTier, 2);
    EXPECT_EQ(b.BladeTier, 0);
    EXPECT_EQ(s.Units[1].Team, -1);
    EXPECT_EQ(s.Units[1].Kind, 1);
    EXPECT_EQ(s.Units[1].BladeTier, 2);

    // Armor of tier 2 lifts his maximum from 40 to 60, and the next state must show it although
    // the armor itself is not sent.
    bob.Board.TryAddPreferEquipped(Tile(ItemLine::Armor, 2));
    EXPECT_EQ(NetView::BuildState(w, ann, 0, 0).Units[0].BaseHp, 60);

    // A unit in a bush two cells away is hidden even though its cell is in sight.
    w.Map.Set(bob.Pos, Terrain::Bush);
    EXPECT_EQ(Ids(NetView::BuildState(w, ann, 0, 0).Units), (std::vector<int32_t>{wolf.Id}));

    // The chest at (14,14) is too far away to be listed.
    EXPECT_EQ(s.Chests, (std::vector<CellDto>{{3, 3}}));
    // The empty pile at (2,1) is in sight but not sent; the one at (15,14) is out of sight.
    EXPECT_EQ(s.Ground, (std::vector<PileDto>{{2, 3, {{5, 1}, {6, 2}}}}));
}

TEST_F(NetViewWorld, HitsAndLogFollowTheirOwnRules) {
    const StateDto s = NetView::BuildState(w, ann, 0, 0);
    // A hit is from x and y, to x and y, amount, ranged, storm. One end in sight is enough: Bob's
    // shot at (16,15) is listed because he stands near Ann.
    const std::vector<HitDto> hits{
        {3, 4, 2, 2, 3, false, false}, {2, 2, 2, 2, 1, false, true}, {4, 2, 16, 15, 6, true, false}};
    EXPECT_EQ(s.Hits, hits);
    // Damage, healing and loot lines reach only those they concern, so Bob's shot is a hit here
    // but no line. The death of a hero, the zone and the win go to everyone; a monster's death
    // does not.
    EXPECT_EQ(s.Log, Texts({"Wolf hits Ann", "The storm burns Ann", "Cid was killed by Wolf", "The storm closes in",
                            "Ann picks up Potion", "Bob wins!"}));

    // The monster's death reaches its killer.
    const StateDto forBob = NetView::BuildState(w, bob, 0, 0);
    EXPECT_NE(std::find(forBob.Log.begin(), forBob.Log.end(), "Wolf was killed by Bob"), forBob.Log.end());
    EXPECT_NE(std::find(forBob.Log.begin(), forBob.Log.end(), "Cid was killed by Wolf"), forBob.Log.end());

    // logFrom skips what earlier states reported; out-of-range values stay inside the log.
    EXPECT_EQ(NetView::BuildState(w, ann, 0, 9).Log, Texts({"Bob wins!"}));
    // From index 9 on there are Bob's shot and his win: one hit, but only one line for Ann.
    EXPECT_EQ(NetView::BuildState(w, ann, 0, 9).Hits.size(), 1u);
    EXPECT_EQ(NetView::BuildState(w, ann, 0, -4).Log, s.Log);
    // 11 is the size of the log, one past its last event.
    EXPECT_TRUE(NetView::BuildState(w, ann, 0, 11).Log.empty());
    EXPECT_TRUE(NetView::BuildState(w, ann, 0, INT_MAX).Hits.empty());
}

TEST_F(NetViewWorld, SpectatorsSeeEverythingButNoMoreLog) {
    // Taken while Ann is alive and playing, to compare with what she gets as a spectator.
    const std::vector<std::string> annLog = NetView::BuildState(w, ann, 0, 0).Log;
    // A dead viewer and a finished match each open the whole map on their own, so the second round
    // brings Ann back to life before it ends the match.
    for (int variant = 0; variant < 2; ++variant) {
        if (variant == 0) ann.Alive = false;
        else {
            ann.Alive = true;
            w.IsOver = true;
        }
        const StateDto s = NetView::BuildState(w, ann, 0, 0);
        // Even now the viewer's own hero is not in the list, and the dead bandit stays out.
        EXPECT_EQ(Ids(s.Units), (std::vector<int32_t>{bob.Id, cid.Id, wolf.Id, farWolf.Id})) << variant;
        EXPECT_EQ(s.Chests, (std::vector<CellDto>{{3, 3}, {14, 14}})) << variant;
        ASSERT_EQ(s.Ground.size(), 2u) << "still no empty pile";
        EXPECT_EQ(s.Ground[1], (PileDto{15, 14, {{3, 1}}}));
        // All the damage events of the log: 0, 1, 2, 3 and 9.
        ASSERT_EQ(s.Hits.size(), 5u) << variant;
        EXPECT_EQ(s.Hits[1], (HitDto{16, 15, 15, 15, 4, false, false}));
        EXPECT_EQ(s.Hits[2], (HitDto{15, 15, 15, 15, 2, false, true})) << "storm damage keeps its cells";
        EXPECT_EQ(s.Log, annLog) << variant;
        EXPECT_EQ(s.Over, variant == 1);
    }
}

TEST_F(NetViewWorld, ViewWorldRebuildsWhatTheStateShows) {
    w.Winner = &bob;
    const auto view = NetView::CreateViewWorld(NetView::BuildStart(w, ann.Id));
    ASSERT_NE(view, nullptr);
    int32_t dropped = 0;
    Unit* me = NetView::ApplyState(*view, NetView::BuildState(w, ann, 0, 0), &dropped);
    ASSERT_NE(me, nullptr);
    EXPECT_EQ(dropped, 0);
    // Ann, Bob and the wolf beside them; nothing out of sight reaches the view.
    ASSERT_EQ(view->Units.size(), 3u);
    EXPECT_EQ(view->Units[0].get(), me) << "the own hero comes first";

    EXPECT_EQ(me->Id, ann.Id);
    EXPECT_EQ(me->Pos, ann.Pos);
    EXPECT_EQ(me->Home, ann.Pos);
    EXPECT_EQ(me->Hp, ann.Hp);
    EXPECT_EQ(me->Waypoint, ann.Waypoint);
    EXPECT_EQ(me->Stance, Stance::Kite);
    // The own board travels whole, so every slot must match and Stats must give the same result.
    for (SlotRef s : Board::AllSlots()) EXPECT_EQ(me->Board.Get(s), ann.Board.Get(s)) << s;
    EXPECT_EQ(me->Stats(), ann.Stats());

    const Unit& b = *view->Units[1];
    EXPECT_EQ(b.Name, "Bob");
    EXPECT_EQ(b.Board.Get(SlotRef::Equipped(0)), LongBow);
    int tiles = 0;
    for (SlotRef s : Board::AllSlots()) tiles += b.Board.Get(s) ? 1 : 0;
    EXPECT_EQ(tiles, 1) << "only the weapons travel";
    // Bob's BaseHp is already his current maximum, so MaxHp agrees with no armor on the view's
    // board.
    EXPECT_EQ(b.Stats().MaxHp, bob.Stats().MaxHp);
    EXPECT_FALSE(b.Waypoint.has_value());
    EXPECT_EQ(view->Units[2]->Board.Get(SlotRef::Equipped(0)), Tile(ItemLine::Blade, 2));

    // The state gives only a name; the view finds the hero who bears it among the units it shows.
    EXPECT_EQ(view->Winner, view->Units[1].get());
    EXPECT_EQ(view->Tick, 7);
    EXPECT_EQ(view->ZoneCenter, Cell(10, 9));
    EXPECT_EQ(view->ZoneRadiusX10, 123);
    EXPECT_EQ(view->ZoneStage, 2);
    EXPECT_EQ(std::vector<Cell>(view->Chests.begin(), view->Chests.end()), (std::vector<Cell>{{3, 3}}));
    ASSERT_EQ(view->Ground.size(), 1u);
    const auto* pile = view->Ground.Find({2, 3});
    ASSERT_NE(pile, nullptr);
    ASSERT_EQ(pile->size(), 2u);
    EXPECT_EQ((*pile)[1].Tile, Tile(ItemLine::Wildcard, 2));
    // In the world this tile excludes Bob. The state leaves that out, so the view has the value
    // for nobody.
    EXPECT_EQ((*pile)[1].ExcludedUnitId, -1);
    // The state's lines are not copied into the world's own log.
    EXPECT_TRUE(view->Log.empty());
}

TEST_F(NetViewWorld, ApplyingAStateIsIdempotentAndNothingCarriesOver) {
    const auto view = NetView::CreateViewWorld(NetView::BuildStart(w, ann.Id));
    ASSERT_NE(view, nullptr);
    const StateDto first = NetView::BuildState(w, ann, 0, 0);
    NetView::ApplyState(*view, first);
    const std::string once = Digest(*view);
    // Applying the same state twice must not add its units, chests or tiles a second time.
    NetView::ApplyState(*view, first);
    EXPECT_EQ(Digest(*view), once);

    ann.Alive = false; // now a spectator: more units, chests and piles
    NetView::ApplyState(*view, NetView::BuildState(w, ann, 0, 0));
    EXPECT_NE(Digest(*view), once);
    // Going from the larger state back to the smaller one shows whether units, chests or piles
    // from far away linger.
    NetView::ApplyState(*view, first);
    EXPECT_EQ(Digest(*view), once);
}

TEST_F(NetViewWorld, OnlyAHeroCanBeTheViewsWinner) {
    const auto view = NetView::CreateViewWorld(NetView::BuildStart(w, ann.Id));
    StateDto s = NetView::BuildState(w, ann, 0, 0);
    s.Winner = "Wolf";
    NetView::ApplyState(*view, s);
    EXPECT_EQ(view->Winner, nullptr) << "the wolf bears the name but is no hero";

    // Copied from Bob, so it is a hero, unlike the wolf. The ids 40 and 41 tell the two namesakes
    // apart.
    UnitDto namesake = s.Units[0];
    namesake.Name = "Wolf";
    namesake.Id = 40;
    s.Units.push_back(namesake);
    namesake.Id = 41;
    namesake.X = 5;
    s.Units.push_back(namesake);
    NetView::ApplyState(*view, s);
    ASSERT_NE(view->Winner, nullptr);
    EXPECT_EQ(view->Winner->Id, 41) << "the last hero of that name prevails";

    s.Winner = "";
    // Without a special case the empty winner would match this hero, who has no name now.
    s.Units[0].Name = "";
    NetView::ApplyState(*view, s);
    EXPECT_EQ(view->Winner, nullptr) << "an empty winner names nobody";
}

TEST(NetView, CommandsTravelBothWays) {
    // The first command stays as constructed: no action, no stance and no waypoint have to survive
    // the trip too.
    std::vector<Command> commands(6);
    commands[1].Action = BoardAction::Merge(ItemLine::Armor, 2);
    commands[1].Stance = Stance::Hold;
    commands[2].Action = BoardAction::Swap(SlotRef::Pack(5), SlotRef::Equipped(3));
    commands[2].SetWaypoint = true;
    // 0 is a real coordinate and must not be read as a missing one; missing is -1.
    commands[2].Waypoint = Cell{0, 47};
    commands[3].Action = BoardAction::Drop(SlotRef::Pack(1));
    commands[3].SetWaypoint = true; // clears the waypoint
    commands[4].Action = BoardAction::Scrap(SlotRef::Equipped(0));
    commands[4].Stance = Stance::Cautious;
    commands[5].Action = BoardAction::Merge(ItemLine::Wildcard, 1);
    for (const Command& c : commands) {
        NetMsg m;
        m.T = MsgType::Cmd;
        // Tick and readiness are not part of a Command, so they go in separately and are compared
        // separately below.
        m.Cmd = NetView::FromCommand(c, 33, true);
        const auto back = Parse(Serialize(m));
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(back->Cmd.Tick, 33);
        EXPECT_TRUE(back->Cmd.Ready);
        EXPECT_EQ(NetView::ToCommand(back->Cmd), c) << c.Action;
    }

    const CmdDto none = NetView::FromCommand(Command{}, 4, false);
    // A command that asks for nothing has -1 for both waypoint coordinates and for the stance,
    // since 0 is a valid value of each.
    EXPECT_EQ(none, (CmdDto{4, 0, 0, 0, 0, 0, 0, 0, false, -1, -1, -1, false}));
    // Clearing is the flag with -1, -1; without the flag the same coordinates mean no order at
    // all.
    const CmdDto clear = NetView::FromCommand(commands[3], 0, false);
    EXPECT_TRUE(clear.SetWaypoint);
    EXPECT_EQ(clear.Wx, -1);
    EXPECT_EQ(clear.Wy, -1);

    // A waypoint without the order to set it travels, but does not become an order.
    Command stale;
    stale.Waypoint = Cell{6, 7};
    const CmdDto dto = NetView::FromCommand(stale, 0, false);
    EXPECT_FALSE(dto.SetWaypoint);
    EXPECT_EQ(dto.Wx, 6);
    EXPECT_EQ(dto.Wy, 7);
    // The way back drops the coordinates as well, so a stale waypoint cannot pass for a new one.
    const Command back = NetView::ToCommand(dto);
    EXPECT_FALSE(back.SetWaypoint);
    EXPECT_FALSE(back.Waypoint.has_value());
}

// Codes outside an enumeration never become that enumeration: the board action turns into Pass and
// a bad stance keeps the stance. Plain numbers (tier, indices, the waypoint) go through as they come.
TEST(NetView, CommandCodesOutsideTheirEnumerations) {
    struct Case {
        CmdDto Dto;
        BoardAction Action;
        std::optional<Stance> ExpectedStance;
    };
    // Takes only the fields the cases vary. Tick, readiness and the waypoint stay fixed, so a
    // failure comes from a code.
    auto dto = [](int32_t kind, int32_t line, int32_t tier, int32_t aArea, int32_t aIndex, int32_t bArea,
                  int32_t bIndex, int32_t stance) {
        return CmdDto{0, kind, line, tier, aArea, aIndex, bArea, bIndex, false, -1, -1, stance, false};
    };
    // One bad kind, line or area turns the whole action into Pass, while a bad stance costs only
    // the stance. In the last three, the codes are valid and tier 99 or index -5 goes through
    // untouched; refusing those is left to the rules.
    const std::vector<Case> cases{
        {dto(5, 0, 1, 0, 0, 0, 0, -1), BoardAction::Pass(), std::nullopt},
        {dto(-1, 0, 1, 0, 0, 0, 0, -1), BoardAction::Pass(), std::nullopt},
        {dto(INT_MAX, 0, 1, 0, 0, 0, 0, -1), BoardAction::Pass(), std::nullopt},
        {dto(1, 7, 1, 0, 0, 0, 0, -1), BoardAction::Pass(), std::nullopt},
        {dto(1, 99, 1, 0, 0, 0, 0, -1), BoardAction::Pass(), std::nullopt},
        {dto(1, -1, 1, 0, 0, 0, 0, -1), BoardAction::Pass(), std::nullopt},
        {dto(2, 0, 0, 2, 0, 0, 1, -1), BoardAction::Pass(), std::nullopt},
        {dto(2, 0, 0, 0, 0, -1, 1, -1), BoardAction::Pass(), std::nullopt},
        {dto(0, 0, 0, 0, 0, 0, 0, 4), BoardAction::Pass(), std::nullopt},
        {dto(0, 0, 0, 0, 0, 0, 0, -2), BoardAction::Pass(), std::nullopt},
        {dto(0, 0, 0, 0, 0, 0, 0, INT_MIN), BoardAction::Pass(), std::nullopt},
        {dto(0, 0, 0, 0, 0, 0, 0, 3), BoardAction::Pass(), Stance::Hold},
        {dto(1, 6, 99, 0, 0, 0, 0, 1), BoardAction::Merge(ItemLine::Wildcard, 99), Stance::Push},
        {dto(2, 0, 0, 1, 99, 0, -5, 0), BoardAction::Swap(SlotRef::Pack(99), SlotRef::Equipped(-5)), Stance::Cautious},
        {dto(3, 0, 0, 1, INT_MIN, 0, 0, -1), BoardAction::Drop(SlotRef::Pack(INT_MIN)), std::nullopt},
    };
    for (const Case& c : cases) {
        const Command cmd = NetView::ToCommand(c.Dto);
        EXPECT_EQ(cmd.Action, c.Action) << c.Dto.Kind << " " << c.Dto.Line << " " << c.Dto.AArea;
        EXPECT_EQ(cmd.Stance, c.ExpectedStance) << c.Dto.Stance;
    }
    // ToCommand does not know the size of the map, so it passes even the extremes on.
    CmdDto far = dto(0, 0, 0, 0, 0, 0, 0, -1);
    far.SetWaypoint = true;
    far.Wx = INT_MAX;
    far.Wy = INT_MIN;
    EXPECT_EQ(NetView::ToCommand(far).Waypoint, Cell(INT_MAX, INT_MIN));
}

// What ToCommand lets through, the rules refuse without harm.
TEST(NetView, HostileCommandsChangeNothingOnTheBoard) {
    World w{Config(10, 10), GameMap(10, 10)};
    const Tile wild(ItemLine::Wildcard, 1);
    Unit& hero = w.AddHero("Ann", {5, 5}, {Knife, Vest, wild, wild, wild, Knife});
    const std::string before = Digest(w);

    std::vector<BoardAction> actions;
    for (const CmdDto& c :
         {CmdDto{0, 1, 6, 1}, CmdDto{0, 1, 0, 99}, CmdDto{0, 1, 0, -1}, CmdDto{0, 1, 0, 3}, CmdDto{0, 1, 99, 1},
          CmdDto{0, 9, 0, 1}, CmdDto{0, 2, 0, 0, 1, 6, 0, 0}, CmdDto{0, 2, 0, 0, 0, 4, 1, 2},
          CmdDto{0, 2, 0, 0, 2, 0, 0, 0}, CmdDto{0, 3, 0, 0, 1, -1}, CmdDto{0, 3, 0, 0, 0, INT_MAX},
          CmdDto{0, 4, 0, 0, 1, 6}, CmdDto{0, 4, 0, 0, 5, 0}, CmdDto{0, 2, 0, 0, 0, 1, 0, 1}})
        actions.push_back(NetView::ToCommand(c).Action);
    // And the same through raw casts, as if a caller skipped ToCommand.
    actions.push_back({ActionKind::Merge, static_cast<ItemLine>(99), 1, {}, {}});
    actions.push_back({ActionKind::Merge, static_cast<ItemLine>(-3), 1, {}, {}});
    actions.push_back({ActionKind::Swap, ItemLine::Blade, 0, {static_cast<SlotArea>(7), 0}, {SlotArea::Pack, 99}});
    actions.push_back({static_cast<ActionKind>(42), ItemLine::Blade, 0, {}, {}});
    // Compared after each action rather than once at the end, so that a failure names the action
    // behind it.
    for (const BoardAction& a : actions) {
        Simulation::ApplyBoardAction(w, hero, a);
        EXPECT_EQ(Digest(w), before) << a;
    }
    EXPECT_FALSE(hero.Board.FindMergeSet(static_cast<ItemLine>(99), 1).has_value());
    EXPECT_TRUE(w.Ground.empty());
}

TEST(NetView, HostileStartsAreBoundedAndCounted) {
    struct Case {
        StartDto Start;
        bool Usable;
        int32_t Dropped;
    };
    // A missing or unknown digit costs one each: "0123" for 3 x 2 cells leaves two. Digits beyond
    // the last cell are ignored and not counted. A side below 1 or above 512 refuses the start as
    // a whole, which counts once. The split literal keeps the 0 from being read as part of the hex
    // escape.
    const std::vector<Case> cases{
        {{3, 2, "0123", 0}, true, 2},
        {{3, 2, "", 0}, true, 6},
        {{3, 2,
          "01x3\xFF"
          "0",
          0},
         true,
         2},
        {{3, 2, "0123409999", 0}, true, 0},
        {{1, 1, "5", 0}, true, 1},
        {{0, 5, "00000", 0}, false, 1},
        {{5, 0, "", 0}, false, 1},
        {{-3, 2, "000000", 0}, false, 1},
        {{513, 1, "", 0}, false, 1},
        {{1, 513, "", 0}, false, 1},
        {{INT_MAX, INT_MAX, "", 0}, false, 1},
        {{2, INT_MIN, "", 0}, false, 1},
        {{512, 512, "", 0}, true, 512 * 512},
    };
    for (const Case& c : cases) {
        int32_t dropped = 0;
        const auto view = NetView::CreateViewWorld(c.Start, &dropped);
        EXPECT_EQ(view != nullptr, c.Usable) << c.Start.Width << "x" << c.Start.Height;
        EXPECT_EQ(dropped, c.Dropped) << c.Start.Width << "x" << c.Start.Height << " " << c.Start.Terrain;
        if (!view) continue;
        EXPECT_EQ(view->Map.Width, c.Start.Width);
        // The cast comes first so that the product is computed as size_t.
        EXPECT_EQ(view->Map.Cells().size(), static_cast<size_t>(c.Start.Width) * c.Start.Height);
    }
    // Cell (x, y) is character y * 3 + x: (2,0) reads character 2, a bush, and (1,1) would read
    // character 4, past the end of the text.
    const auto shortMap = NetView::CreateViewWorld({3, 2, "0120", 0});
    EXPECT_EQ(shortMap->Map[Cell(2, 0)], Terrain::Bush);
    EXPECT_EQ(shortMap->Map[Cell(1, 1)], Terrain::Wall) << "an undescribed cell is a wall";
    EXPECT_EQ(NetView::CreateViewWorld({2, 1, "4x", 0})->Map[Cell(1, 0)], Terrain::Wall);
    // The counter is optional, also when the start is refused.
    EXPECT_NO_THROW(NetView::CreateViewWorld({0, 0, "", 0}));
}

struct NetViewHostile : NetViewWorld {
    std::unique_ptr<World> view;
    StateDto good;

    void SetUp() override {
        // The world has to be filled before the view and the good state are taken from it.
        NetViewWorld::SetUp();
        view = NetView::CreateViewWorld(NetView::BuildStart(w, 0));
        good = NetView::BuildState(w, ann, 0, 0);
    }

    // Applies s and returns how many entries were dropped.
    int32_t Apply(const StateDto& s) {
        // Starts from 0 on each call, so the result is this state's count alone.
        int32_t dropped = 0;
        last = NetView::ApplyState(*view, s, &dropped);
        return dropped;
    }
    // The own hero in view after the latest Apply, null when that state was refused. It is set
    // anew each time, so read it before the next call.
    Unit* last = nullptr;
};

TEST_F(NetViewHostile, BadBoardEntriesAreDroppedOneByOne) {
    StateDto s = good;
    s.Board.push_back({1, 1}); // an eleventh entry
    EXPECT_EQ(Apply(s), 1);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->Board.Get(SlotRef::Equipped(0)), Knife) << "the first ten still apply";

    // The first ten entries fill the ten slots and the other 990 are dropped.
    s.Board.assign(1000, TileDto{3, 1});
    EXPECT_EQ(Apply(s), 990);
    EXPECT_EQ(last->Board.Get(SlotRef::Pack(5)), Tile(ItemLine::Boots, 1));

    // Lines must be 0 to 6 and tiers 1 to 3, which fails the first seven. A dropped entry still
    // uses up its slot, so {5, 3}, the ninth, lands in Pack(4).
    s.Board = {{7, 1}, {-2, 1}, {0, 0}, {0, 4}, {3, -1}, {INT_MAX, 1}, {1, INT_MIN}, {-1, 3}, {5, 3}};
    EXPECT_EQ(Apply(s), 7) << "line -1 is an empty slot, not a bad entry";
    for (int i = 0; i < 8; ++i) EXPECT_FALSE(last->Board.Get(Board::AllSlots()[static_cast<size_t>(i)])) << i;
    EXPECT_EQ(last->Board.Get(SlotRef::Pack(4)), Tile(ItemLine::Potion, 3));
    // Nothing describes the tenth slot here, so the boots from the state before must be gone.
    EXPECT_FALSE(last->Board.Get(SlotRef::Pack(5)).has_value());
}

TEST_F(NetViewHostile, BadUnitsAreDroppedAndTheRestShown) {
    StateDto s = good;
    UnitDto base = s.Units[0];
    const std::vector<void (*)(UnitDto&)> spoil{
        [](UnitDto& u) { u.Kind = 4; },         [](UnitDto& u) { u.Kind = -1; },     [](UnitDto& u) { u.Stance = 4; },
        [](UnitDto& u) { u.Stance = -1; },      [](UnitDto& u) { u.BladeTier = 4; }, [](UnitDto& u) { u.BowTier = -1; },
        [](UnitDto& u) { u.X = -1; },           [](UnitDto& u) { u.Y = 20; },        [](UnitDto& u) { u.X = INT_MAX; },
        [](UnitDto& u) { u.BaseHp = INT_MAX; }, [](UnitDto& u) { u.BaseHp = -1; },
    };
    // Each copy of Bob has exactly one bad field and the id 90, so a check that is missing shows
    // up as a unit 90 in the view.
    for (auto f : spoil) {
        UnitDto bad = base;
        bad.Id = 90;
        f(bad);
        s.Units.push_back(bad);
    }
    EXPECT_EQ(Apply(s), static_cast<int32_t>(spoil.size()));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(view->Units.size(), 3u);
    for (const auto& u : view->Units) EXPECT_NE(u->Id, 90);

    // A waypoint off the map is no waypoint; a zone centre off the map is pulled onto it.
    s = good;
    // The map is 20 wide, so 19 is the last column. One bad coordinate is enough to lose the
    // waypoint, but the hero stays.
    s.Me.Wx = 20;
    s.Me.Wy = 3;
    s.Units[0].Wx = 3;
    s.Units[0].Wy = -7;
    s.ZoneCx = -100;
    s.ZoneCy = 5000;
    // Two waypoints and one zone centre: the centre counts once although both its coordinates are
    // off.
    EXPECT_EQ(Apply(s), 3);
    EXPECT_FALSE(last->Waypoint.has_value());
    EXPECT_FALSE(view->Units[1]->Waypoint.has_value());
    EXPECT_EQ(view->ZoneCenter, Cell(0, 19));
    EXPECT_TRUE(view->InZone({0, 19}));
}

TEST_F(NetViewHostile, AnUnusableOwnHeroLeavesTheViewAlone) {
    // The view starts out filled, so a refused state that cleared it first would be noticed.
    ASSERT_EQ(Apply(good), 0);
    const std::string before = Digest(*view);
    const std::vector<void (*)(UnitDto&)> spoil{
        [](UnitDto& u) { u.Kind = 9; },    [](UnitDto& u) { u.Stance = 17; }, [](UnitDto& u) { u.X = 20; },
        [](UnitDto& u) { u.Y = INT_MIN; }, [](UnitDto& u) { u.BaseHp = -5; },
    };
    int32_t total = 0;
    for (auto f : spoil) {
        StateDto s = good;
        // The digest contains the tick, so even a state that stopped after its header would show.
        s.Tick = 99;
        f(s.Me);
        EXPECT_EQ(NetView::ApplyState(*view, s, &total), nullptr);
        EXPECT_EQ(Digest(*view), before);
    }
    // One per refused state, however much else it held. The counter is added to and not reset,
    // unlike in Apply.
    EXPECT_EQ(total, static_cast<int32_t>(spoil.size())) << "the count runs on across calls";
    EXPECT_NO_THROW(NetView::ApplyState(*view, good, nullptr));
}

TEST_F(NetViewHostile, BadChestsPilesAndFloodsAreDropped) {
    StateDto s = good;
    s.Chests.push_back({-1, 0});
    s.Chests.push_back({0, 20});
    s.Ground.push_back({20, 20, {{1, 1}}});
    s.Ground.push_back({5, 5, {{-1, 0}, {9, 1}, {2, 5}, {2, 3}}});
    // Two chests, one pile off the map, which counts once whatever it holds, and three of the four
    // tiles at (5,5). In a pile line -1 is a bad tile, not an empty slot.
    EXPECT_EQ(Apply(s), 2 + 1 + 3);
    EXPECT_EQ(view->Chests.size(), 1u);
    ASSERT_NE(view->Ground.Find({5, 5}), nullptr);
    EXPECT_EQ(view->Ground.Find({5, 5})->size(), 1u);

    // A pile of nothing but bad tiles leaves no pile behind.
    s = good;
    s.Ground.push_back({6, 6, {{7, 1}}});
    s.Ground.push_back({7, 7, {}});
    // Only the bad tile counts. The pile that came empty costs nothing, and neither cell gets a
    // pile.
    EXPECT_EQ(Apply(s), 1);
    EXPECT_EQ(view->Ground.size(), 1u);

    // No more units, chests or piles than there are cells (20 x 20).
    s = good;
    s.Units.assign(500, s.Units[0]);
    s.Chests.assign(450, CellDto{1, 1});
    // Covers the 400 cells once, from (0,0) to (19,19), and then starts again: i = 400 is (0,0).
    for (int i = 0; i < 450; ++i) s.Chests[static_cast<size_t>(i)] = {i % 20, (i / 20) % 20};
    // The own hero takes one of the 400 places, so 399 of the 500 units fit and 101 are dropped;
    // of the 450 chests 50 are. The units share one id and one cell, which is no reason to drop
    // them.
    EXPECT_EQ(Apply(s), (500 - 399) + 50);
    EXPECT_EQ(view->Units.size(), 400u);
    EXPECT_EQ(view->Chests.size(), 400u);
}

TEST_F(NetViewHostile, TheDroppedCountSaturatesAndEmptyWorldsTakeNoState) {
    // One below the limit, so five bad chests would overflow a plain sum.
    int32_t dropped = INT_MAX - 1;
    StateDto s = good;
    s.Chests.assign(5, CellDto{-1, -1});
    NetView::ApplyState(*view, s, &dropped);
    EXPECT_EQ(dropped, INT_MAX);

    // Without a cell there is nowhere to put the own hero, so the whole state is refused and
    // counts once.
    World empty{Config(0, 0), GameMap(0, 0)};
    dropped = 0;
    EXPECT_EQ(NetView::ApplyState(empty, good, &dropped), nullptr);
    EXPECT_EQ(dropped, 1);
    EXPECT_TRUE(empty.Units.empty());
}
