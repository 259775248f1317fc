// Keys, tile selection, the merge and equip rules and the hint line.
#include "Prototype/tests/GameTestHelpers.h"

namespace Tinderbrisk::Prototype {
namespace {

using namespace Sim;

// Three tiles of one line and tier merge into the next tier: three Knives make a Sword. The
// expected hints and action texts below spell tiles by these names.
const Tile Knife(ItemLine::Blade, 1), Sword(ItemLine::Blade, 2), Greatsword(ItemLine::Blade, 3);
const Tile Sling(ItemLine::Bow, 1), Torch(ItemLine::Light, 1), Leather(ItemLine::Armor, 1);
const Tile Sandals(ItemLine::Boots, 1), Tonic(ItemLine::Potion, 1), Wild1(ItemLine::Wildcard, 1);

struct GameInput : GameFixture {
    void SetUp() override {
        auto w = FloorWorld();
        w->AddHero("You", {12, 12}, {});
        w->AddHero("Rook", {25, 25}, {});
        w->AddHero("Vex", {3, 25}, {});
        // The world is handed over to the match, so the heroes have to be added before this line
        // and w must not be used after it.
        Install(std::move(w));
        Match().PlanLeft = Match().PlanTotal = 100; // no tick runs out under the tests
    }
    // Clears the board first, so slots that are not listed end up empty and a second call within a
    // test starts from nothing.
    void Board(std::initializer_list<std::pair<SlotRef, Tile>> tiles) {
        ClearBoard();
        for (const auto& [s, t] : tiles) SetSlot(s, t);
    }
    // Sends the key and runs one frame to handle it. PassResults().front() then tells whether the
    // game took it: Used if it did, KeyDown if the event came through untouched. An action
    // committed by the key does not resolve in the same frame; that takes another Frame().
    void Press(KeyCode k, bool shift = false) {
        P.KeyDown(k, shift);
        Frame();
    }
    std::optional<SlotRef>& Selected() { return Match().Selected; }
    Command& Pending() { return Match().Pending; }
};

TEST(GameKeys, SlotKeysAndTheirLabels) {
    const std::pair<int, SlotRef> slots[] = {
        {0, SlotRef::Equipped(0)}, {3, SlotRef::Equipped(3)}, {4, SlotRef::Pack(0)}, {9, SlotRef::Pack(5)}};
    // The digit keys run from 1 to 9 and then 0, giving indices 0 to 9: the first four are the
    // equipped slots, the other six the pack. Pack 5 is index 4 + 5 = 9 and so carries the label
    // 0, not 10.
    for (const auto& [i, s] : slots) EXPECT_EQ(PrototypeGame::SlotForKeyIndex(i), s);
    EXPECT_EQ(PrototypeGame::KeyLabelFor(SlotRef::Pack(5)), "0");
    EXPECT_EQ(PrototypeGame::KeyLabelFor(SlotRef::Equipped(3)), "4");
    EXPECT_EQ(PrototypeGame::KeyLabelFor(SlotRef::Equipped(0)), "1");
    EXPECT_EQ(PrototypeGame::KeyLabelFor(SlotRef::Pack(4)), "9");
}

TEST_F(GameInput, DigitsSelectAndSwapLikeTaps) {
    Board({{SlotRef::Pack(0), Knife}});
    Press(KeyCode::Digit5);
    EXPECT_EQ(Selected(), SlotRef::Pack(0));
    EXPECT_EQ(P.PassResults().front(), EventType::Used);
    Press(KeyCode::Digit1);
    EXPECT_FALSE(Selected().has_value());
    // With Pack 0 selected and holding a tile, picking Equipped 0 commits the swap and clears the
    // selection. The swap is just pending at this point; the board changes when the tick resolves.
    EXPECT_EQ(Match().Pending.Action, BoardAction::Swap(SlotRef::Pack(0), SlotRef::Equipped(0)));
    Frame();
    EXPECT_EQ(W().Tick, 1); // early end: the swap resolved the tick on the next frame
    EXPECT_EQ(Me().Board.Get(SlotRef::Equipped(0)), Knife);
}

TEST_F(GameInput, SameDigitTwiceOrEscapeDeselects) {
    Press(KeyCode::Digit0);
    EXPECT_EQ(Selected(), SlotRef::Pack(5));
    Press(KeyCode::Digit0);
    EXPECT_FALSE(Selected().has_value());
    Press(KeyCode::Digit3);
    Press(KeyCode::Escape);
    EXPECT_FALSE(Selected().has_value());
    Press(KeyCode::Escape); // with nothing selected it still takes the key
    EXPECT_EQ(P.PassResults().front(), EventType::Used);
}

TEST_F(GameInput, LetterKeysChooseStanceAndActions) {
    struct StanceCase {
        KeyCode Key;
        Stance S;
    };
    for (const auto& c : {StanceCase{KeyCode::C, Stance::Cautious}, StanceCase{KeyCode::P, Stance::Push},
                          StanceCase{KeyCode::K, Stance::Kite}, StanceCase{KeyCode::H, Stance::Hold}}) {
        // Each stance replaces the last within the same phase. None of these keys ends it: the
        // tick count at the end of the test is 1, and that one comes from Space.
        Press(c.Key);
        EXPECT_EQ(Pending().Stance, c.S);
    }
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) {
        ch.FixedTick = true;
    }); // keep the phase open while the actions are committed
    struct ActionCase {
        KeyCode Key;
        SlotRef Selected;
        BoardAction Expected;
    };
    // The torch leaves Equipped 0 as the first free equipped slot, and the three knives leave Pack
    // 3 as the first free pack slot; that is where the two E rows below must point. F names a line
    // and a tier rather than a slot, so the selected knife's position does not appear in its
    // action.
    Board({{SlotRef::Pack(0), Knife},
           {SlotRef::Pack(1), Knife},
           {SlotRef::Pack(2), Knife},
           {SlotRef::Equipped(1), Torch}});
    const ActionCase actions[] = {
        {KeyCode::F, SlotRef::Pack(1), BoardAction::Merge(ItemLine::Blade, 1)},
        {KeyCode::E, SlotRef::Pack(1), BoardAction::Swap(SlotRef::Pack(1), SlotRef::Equipped(0))},
        {KeyCode::E, SlotRef::Equipped(1), BoardAction::Swap(SlotRef::Equipped(1), SlotRef::Pack(3))},
        {KeyCode::G, SlotRef::Pack(2), BoardAction::Drop(SlotRef::Pack(2))},
        {KeyCode::X, SlotRef::Equipped(1), BoardAction::Scrap(SlotRef::Equipped(1))},
    };
    for (const auto& c : actions) {
        // Set again for each row because the key before it cleared the selection. The tiles stay
        // put, as none of these actions resolves while the phase is open.
        Selected() = c.Selected;
        Press(c.Key);
        EXPECT_EQ(Pending().Action, c.Expected) << KeyName(c.Key);
        EXPECT_FALSE(Selected().has_value());
    }
    Press(KeyCode::Space);
    // Ready ends the phase even with FixedTick on, which otherwise keeps a committed action
    // waiting for the timer.
    EXPECT_TRUE(Match().ReadyNow);
    Frame();
    EXPECT_EQ(W().Tick, 1);
}

TEST_F(GameInput, ActionKeysDoNothingWhenTheirButtonWouldBeDisabled) {
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.FixedTick = true; });
    Board({{SlotRef::Pack(0), Knife}});
    for (KeyCode k : {KeyCode::F, KeyCode::E, KeyCode::G, KeyCode::X}) {
        Press(k); // nothing selected: no drop, scrap or equip; no merge on the board
        EXPECT_FALSE(Match().Submitted) << KeyName(k);
    }
    // Return readies up even so.
    Press(KeyCode::Return);
    Frame();
    EXPECT_EQ(W().Tick, 1);
}

TEST_F(GameInput, KeypadAndOtherKeysAreLeftAlone) {
    for (KeyCode k : {KeyCode::Keypad1, KeyCode::KeypadEnter, KeyCode::Q, KeyCode::Tab}) {
        Press(k);
        EXPECT_EQ(P.PassResults().front(), EventType::KeyDown) << KeyName(k);
    }
    // Keypad1 does not select as Digit1 would, and KeypadEnter does not ready up the way Return
    // does, so the tick stays at 0.
    EXPECT_FALSE(Selected().has_value());
    EXPECT_EQ(W().Tick, 0);
}

TEST_F(GameInput, KeysDoNothingOffTheMatchOrWhenDead) {
    Me().Alive = false;
    Press(KeyCode::Digit5);
    EXPECT_FALSE(Selected().has_value());
    EXPECT_EQ(P.PassResults().front(), EventType::KeyDown);
    Me().Alive = true;
    for (Mode m : {Mode::Setup, Mode::Over}) {
        // The match stays installed on both screens, so a handled P would show up as a stance in
        // Pending; it is the screen that stops the key.
        T::SetScreen(Game(), m);
        Press(KeyCode::P);
        EXPECT_FALSE(Pending().Stance.has_value());
        EXPECT_EQ(P.PassResults().front(), EventType::KeyDown);
    }
}

TEST_F(GameInput, StanceKeyStopsTheTravel) {
    T::BeginPlan(Game());
    ASSERT_TRUE(Match().Travel);
    Press(KeyCode::P);
    EXPECT_EQ(Pending().Stance, Stance::Push);
    EXPECT_FALSE(Match().Travel);
}

TEST_F(GameInput, TappingSlotsSelectsDeselectsAndSwaps) {
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.FixedTick = true; });
    Board({{SlotRef::Pack(2), Knife}});
    Game().OnSlotTapped(SlotRef::Pack(2));
    EXPECT_EQ(Selected(), SlotRef::Pack(2));
    Game().OnSlotTapped(SlotRef::Pack(2));
    EXPECT_FALSE(Selected().has_value());
    Game().OnSlotTapped(SlotRef::Pack(2));
    Game().OnSlotTapped(SlotRef::Equipped(0));
    EXPECT_EQ(Pending().Action, BoardAction::Swap(SlotRef::Pack(2), SlotRef::Equipped(0)));
    EXPECT_FALSE(Selected().has_value());
    EXPECT_TRUE(Match().Submitted);

    // No frame runs in this test, so the committed swap is still pending and is cleared by hand
    // before the second part.
    Match().Submitted = false;
    Pending().Action = BoardAction::Pass();
    Game().OnSlotTapped(SlotRef::Pack(4));
    Game().OnSlotTapped(SlotRef::Pack(5)); // both empty: the selection moves
    EXPECT_EQ(Selected(), SlotRef::Pack(5));
    EXPECT_FALSE(Match().Submitted);
}

TEST_F(GameInput, ClickingSlotsGoesThroughTheSameRules) {
    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.FixedTick = true; });
    Board({{SlotRef::Pack(0), Knife}});
    // At 1280 x 720 units and pixels coincide. The slots are 150 wide with 6 between them, so
    // Equipped 1 lies 156 to the right of the first.
    ClickAt({656, 314, 150, 100}); // Pack 0
    Frame();
    EXPECT_EQ(Selected(), SlotRef::Pack(0));
    ClickAt({656 + 156, 184, 150, 100}); // Equipped 1
    Frame();
    EXPECT_EQ(Pending().Action, BoardAction::Swap(SlotRef::Pack(0), SlotRef::Equipped(1)));
}

TEST_F(GameInput, MergeWithAWildcardAndTheMergeHint) {
    Board({{SlotRef::Pack(0), Knife}, {SlotRef::Pack(1), Knife}, {SlotRef::Pack(2), Wild1}});
    using M = PrototypeGame::Merge;
    // Nothing is selected, yet there is a current merge: two Knives and the wildcard are the one
    // set of three on the board.
    EXPECT_EQ(Game().CurrentMerge(), (M{ItemLine::Blade, 1}));
    EXPECT_EQ(Game().CurrentMergeSet(), (std::vector<SlotRef>{SlotRef::Pack(0), SlotRef::Pack(1), SlotRef::Pack(2)}));
    EXPECT_EQ(Game().MergeDescription(), "Knife + Knife + Wild I -> Sword");
    EXPECT_EQ(
        Game().HintText(),
        "<color=#ffa040>Merge ready:</color> Knife + Knife + Wild I -> Sword  <color=#ffffff88>(orange tiles)</color>");
    Selected() = SlotRef::Pack(2);
    EXPECT_EQ(Game().HintText(), "<color=#ffa040>Merge:</color> Knife + Knife + Wild I -> Sword");
}

TEST_F(GameInput, AWildcardThatCouldCompleteTwoMergesLeavesTheChoiceToThePlayer) {
    Board({{SlotRef::Pack(0), Knife},
           {SlotRef::Pack(1), Knife},
           {SlotRef::Pack(2), Wild1},
           {SlotRef::Pack(3), Sling},
           {SlotRef::Pack(4), Sling}});
    Selected() = SlotRef::Pack(2);
    // The wildcard fits the two Knives and the two Slings alike, so the game picks neither.
    // Selecting a real tile settles it: a Sling gives the Bow merge, a Knife the Blade one.
    EXPECT_FALSE(Game().CurrentMerge().has_value());
    EXPECT_EQ(Game().HintText(), "Wild I could complete Knife or Sling. Select the one you want, then Merge.");
    Repaint();
    EXPECT_NE(P.FindLabel("Merge [F]"), nullptr); // disabled: no current merge
    Selected() = SlotRef::Pack(3);
    EXPECT_EQ(Game().CurrentMerge(), (PrototypeGame::Merge{ItemLine::Bow, 1}));
    Selected() = SlotRef::Pack(0);
    EXPECT_EQ(Game().CurrentMerge(), (PrototypeGame::Merge{ItemLine::Blade, 1}));
}

TEST_F(GameInput, AWildcardBesideThreeRealTilesIsNotUsed) {
    Board({{SlotRef::Pack(0), Knife}, {SlotRef::Pack(1), Knife}, {SlotRef::Pack(2), Knife}, {SlotRef::Pack(3), Wild1}});
    Selected() = SlotRef::Pack(3);
    // The wildcard stands in for one missing copy. Three real Knives lack none, so selecting it
    // offers no merge.
    EXPECT_FALSE(Game().CurrentMerge().has_value());
    EXPECT_EQ(Game().HintText(),
              "Wild I fills in for one missing copy. Have 2 tiles of one kind at tier 1, then select one and Merge.");
}

TEST_F(GameInput, EquipTargetsAndTheFullHint) {
    Board({{SlotRef::Pack(0), Knife}, {SlotRef::Equipped(1), Sword}});
    // A tile of a line already equipped aims at that tile's slot, even with Equipped 0 free and
    // even though the Sword has the higher tier. The Torch has no counterpart there and takes the
    // first free slot.
    EXPECT_EQ(Game().EquipTarget(Knife), SlotRef::Equipped(1));
    EXPECT_EQ(Game().EquipTarget(Torch), SlotRef::Equipped(0));
    Selected() = SlotRef::Pack(0);
    EXPECT_EQ(Game().CurrentEquipTarget(), SlotRef::Equipped(1));

    Board({{SlotRef::Pack(0), Torch},
           {SlotRef::Equipped(0), Knife},
           {SlotRef::Equipped(1), Sling},
           {SlotRef::Equipped(2), Leather},
           {SlotRef::Equipped(3), Tonic}});
    Selected() = SlotRef::Pack(0);
    EXPECT_FALSE(Game().CurrentEquipTarget().has_value());
    EXPECT_EQ(Game().HintText(), "Torch (Vision 4). Equipped is full - select (1-4) an equipped tile to swap it out.");
    P.SetDesktop(false);
    EXPECT_EQ(Game().HintText(), "Torch (Vision 4). Equipped is full - tap an equipped tile to swap it out.");
    P.SetDesktop(true);
    Repaint();
    EXPECT_NE(P.FindLabel("Equip [E]"), nullptr);
    EXPECT_EQ(QuadsOf({0.5f, 0.75f, 1, 1}).size(), 0u); // disabled

    // An equipped tile with the pack full cannot be unequipped.
    for (int j = 0; j < 6; ++j) SetSlot(SlotRef::Pack(j), Sandals);
    Selected() = SlotRef::Equipped(0);
    EXPECT_FALSE(Game().CurrentEquipTarget().has_value());
}

TEST_F(GameInput, OnlyTheFirstBestEquippedTileOfALineIsActive) {
    Board({{SlotRef::Equipped(0), Sword}, {SlotRef::Equipped(2), Sword}});
    // Equal tiers go to the lower slot. Further down the Greatsword wins from slot 3, because tier
    // counts before position, and the Wildcard is inactive although no other tile of its line is
    // equipped.
    EXPECT_TRUE(Game().IsActive(SlotRef::Equipped(0), Sword));
    EXPECT_FALSE(Game().IsActive(SlotRef::Equipped(2), Sword));
    Board({{SlotRef::Equipped(0), Sword}, {SlotRef::Equipped(3), Greatsword}, {SlotRef::Equipped(1), Wild1}});
    EXPECT_FALSE(Game().IsActive(SlotRef::Equipped(0), Sword));
    EXPECT_TRUE(Game().IsActive(SlotRef::Equipped(3), Greatsword));
    EXPECT_FALSE(Game().IsActive(SlotRef::Equipped(1), Wild1));
    EXPECT_FALSE(Game().IsActive(SlotRef::Pack(0), Sword));
}

TEST_F(GameInput, ActionsInWords) {
    Board({{SlotRef::Pack(0), Knife}, {SlotRef::Equipped(2), Torch}});
    // Merge names the result, one tier up: Bow 2 becomes the Longbow of tier 3. Swap, drop and
    // scrap name the tiles that lie in the slots now, so these rows have to match the Board call
    // above.
    const std::pair<BoardAction, std::string> cases[] = {
        {BoardAction::Merge(ItemLine::Bow, 2), "merge into Longbow"},
        {BoardAction::Swap(SlotRef::Pack(0), SlotRef::Equipped(2)), "swap Knife and Torch"},
        {BoardAction::Swap(SlotRef::Pack(0), SlotRef::Pack(5)), "swap Knife and empty slot"},
        {BoardAction::Drop(SlotRef::Equipped(2)), "drop Torch"},
        {BoardAction::Scrap(SlotRef::Pack(0)), "scrap Knife"},
        {BoardAction::Pass(), "no board action"},
    };
    for (const auto& [a, text] : cases) EXPECT_EQ(Game().DescribeAction(a), text);
}

TEST_F(GameInput, HintLineForEachState) {
    Board({{SlotRef::Pack(0), Knife}});
    EXPECT_EQ(Game().HintText(),
              "Click the map to move (Shift+click = Push). 1-0 select tiles. One board action per tick.");
    P.SetDesktop(false);
    EXPECT_EQ(Game().HintText(), "Tap the map to set where to go. Tap a tile to select it. One action per tick.");
    Selected() = SlotRef::Pack(0);
    EXPECT_EQ(Game().HintText(), "Selected Knife - Melee 4. Tap another slot to swap, or an action.");
    P.SetDesktop(true);
    EXPECT_EQ(Game().HintText(), "Selected Knife - Melee 4. Pick another slot to swap, or an action.");
    Selected() = SlotRef::Pack(4);
    EXPECT_EQ(Game().HintText(), "Pick a tile to move it here.");
    P.SetDesktop(false);
    EXPECT_EQ(Game().HintText(), "Tap a tile to move it here.");

    T::Choose(Game(), [&](PrototypeGame::Choices& ch) { ch.FixedTick = true; });
    Game().DoReady();
    EXPECT_EQ(
        Game().HintText(),
        "<color=#7fd8ff>Queued:</color> no board action. Resolves when the timer runs out - pick another action to "
        "change it.");
    // Death comes before the queued action: the line is empty although the phase has not been
    // resolved.
    Me().Alive = false;
    EXPECT_EQ(Game().HintText(), "");
}

} // namespace
} // namespace Tinderbrisk::Prototype
