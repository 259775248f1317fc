// Keys, tile selection, the merge and equip rules, and the hint line that explains them.
#include <algorithm>

#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

// --- keyboard ---

SlotRef PrototypeGame::SlotForKeyIndex(int i) { return i >= 4 ? SlotRef::Pack(i - 4) : SlotRef::Equipped(i); }

// The inverse of SlotForKeyIndex, giving the digit printed on the key. Equipped slot 0 gives 1,
// pack slot 0 gives n = 4 and so 5, and pack slot 5 gives n = 9, where (9 + 1) % 10 wraps to 0.
std::string PrototypeGame::KeyLabelFor(SlotRef s) {
    const int n = s.Area == SlotArea::Equipped ? s.Index : s.Index + 4;
    return std::to_string((n + 1) % 10);
}

// DrawGui calls this before it draws the screen, so a key used here no longer reaches the
// controls. A key without a meaning here is left unused for them.
void PrototypeGame::HandleKeys() {
    GuiEvent& e = _gui.Event();
    if (e.Type != EventType::KeyDown || _mode != Mode::Playing) return;
    // The overview is there for a spectator too.
    if (e.Key == KeyCode::O && _match.World && _match.Me != nullptr && !_gui.HasKeyboardFocus()) {
        _match.Overview = !_match.Overview;
        e.Use();
        return;
    }
    // The keys below change the player's own board and plan, so they stop with the player's death.
    // The overview key has to stay above this line to work for a spectator.
    if (!MeAlive()) return;
    // The place in SlotKeys decides the slot: the first four keys are the equipped slots, the rest
    // the pack in order.
    for (std::size_t i = 0; i < SlotKeys.size(); ++i) {
        if (e.Key != SlotKeys[i]) continue;
        OnSlotTapped(SlotForKeyIndex(static_cast<int>(i)));
        e.Use();
        return;
    }
    switch (e.Key) {
        case KeyCode::Return:
        case KeyCode::Space: DoReady(); break;
        case KeyCode::Escape: _match.Selected.reset(); break;
        case KeyCode::C: SetStance(Stance::Cautious); break;
        case KeyCode::P: SetStance(Stance::Push); break;
        case KeyCode::K: SetStance(Stance::Kite); break;
        case KeyCode::H: SetStance(Stance::Hold); break;
        case KeyCode::F: DoMerge(); break;
        case KeyCode::E: DoEquip(); break;
        case KeyCode::G: DoDrop(); break;
        case KeyCode::X: DoScrap(); break;
        default: return; // left for the toolkit
    }
    // The key counts as used even where its action found nothing to do, such as a merge key
    // without a merge.
    e.Use();
}

// --- selection and stance ---

void PrototypeGame::OnSlotTapped(SlotRef s) {
    HoldClock();
    const Board& board = _match.Me->Board;
    // A second tap on another slot swaps the two, which is also how a tile moves to an empty slot.
    // If both are empty there is nothing to swap, and the selection just moves to the new slot.
    if (_match.Selected && *_match.Selected != s && (board.Get(*_match.Selected) || board.Get(s))) {
        Submit(BoardAction::Swap(*_match.Selected, s));
        return;
    }
    if (_match.Selected && *_match.Selected == s) _match.Selected.reset();
    else _match.Selected = s;
}

// The stance goes into the pending plan before PlanChanged is called, so that call already finds
// the new one.
void PrototypeGame::SetStance(Stance s) {
    _match.Pending.Stance = s;
    HoldClock();
    PlanChanged();
}

// Empty both when no slot is selected and when the selected slot holds no tile; a caller that must
// tell the two apart checks _match.Selected itself. A result also proves that Me and the selection
// are set, which the callers below rely on.
std::optional<Tile> PrototypeGame::SelectedTile() const {
    if (!_match.Selected || _match.Me == nullptr) return std::nullopt;
    return _match.Me->Board.Get(*_match.Selected);
}

// --- merges ---

bool PrototypeGame::MergeUsesWildOfTier(Merge m, int32_t tier) const {
    // A wildcard stands in only at its own tier, so a merge of another tier is ruled out before
    // the board is searched. Me must not be null here.
    if (m.second != tier) return false;
    const auto set = _match.Me->Board.FindMergeSet(m.first, m.second);
    if (!set) return false;
    return std::any_of(set->begin(), set->end(), [&](SlotRef s) {
        const auto t = _match.Me->Board.Get(s);
        return t && t->Line == ItemLine::Wildcard;
    });
}

// The selection decides the merge. A real tile stands for its own line and tier or for none, even
// if other merges are available; a wildcard needs exactly one merge that would use it; without a
// selected tile the first available merge is taken.
std::optional<PrototypeGame::Merge> PrototypeGame::CurrentMerge() const {
    if (_match.Me == nullptr) return std::nullopt;
    const std::vector<Merge> merges = _match.Me->Board.AvailableMerges();
    if (const auto t = SelectedTile()) {
        if (t->Line == ItemLine::Wildcard) {
            // Holds the last match found, so it means something only when count ends at 1.
            std::optional<Merge> only;
            int count = 0;
            for (const Merge& m : merges) {
                if (!MergeUsesWildOfTier(m, t->Tier)) continue;
                only = m;
                ++count;
            }
            // With two or more the choice is the player's: they select one of the real tiles instead.
            return count == 1 ? only : std::nullopt;
        }
        const Merge mine{t->Line, t->Tier};
        if (std::find(merges.begin(), merges.end(), mine) != merges.end()) return mine;
        return std::nullopt;
    }
    if (merges.empty()) return std::nullopt;
    return merges.front();
}

// The slots the current merge would consume, found by the same board search that
// MergeUsesWildOfTier looks through.
std::optional<std::vector<SlotRef>> PrototypeGame::CurrentMergeSet() const {
    const auto m = CurrentMerge();
    if (!m) return std::nullopt;
    return _match.Me->Board.FindMergeSet(m->first, m->second);
}

std::optional<std::string> PrototypeGame::MergeDescription() const {
    const auto set = CurrentMergeSet();
    if (!set) return std::nullopt;
    std::string text;
    for (std::size_t i = 0; i < set->size(); ++i) {
        if (i > 0) text += " + ";
        const auto t = _match.Me->Board.Get((*set)[i]);
        text += t ? ItemTable::Name(*t) : "";
    }
    // Needs no check before it is read: a set exists only if CurrentMerge gave a merge, and
    // nothing changes in between. The result is one tier up, so tiles of tier 2 are shown as
    // becoming tier 3.
    const auto m = CurrentMerge();
    return text + " -> " + TileName(m->first, m->second + 1);
}

// --- equipping ---

std::optional<SlotRef> PrototypeGame::EquipTarget(const Tile& t) const {
    // A tile goes first to the slot of the best equipped tile of its own line, trading places with
    // it, even when another slot is free. Only a line not yet equipped takes the first empty slot,
    // and with none empty there is no target.
    const Board& board = _match.Me->Board;
    const int32_t best = board.BestEquippedTier(t.Line);
    if (best > 0) return board.FindEquipped(t.Line, best);
    for (int i = 0; i < Board::EquippedSlots; ++i)
        if (!board.Get(SlotRef::Equipped(i))) return SlotRef::Equipped(i);
    return std::nullopt;
}

// Works in both directions: a pack tile goes to its equip target, an equipped tile back to the
// first empty pack slot. The result is empty when that side has no room.
std::optional<SlotRef> PrototypeGame::CurrentEquipTarget() const {
    const auto t = SelectedTile();
    if (!t) return std::nullopt;
    if (_match.Selected->Area == SlotArea::Pack) return EquipTarget(*t);
    return FirstEmptyPack();
}

std::optional<SlotRef> PrototypeGame::FirstEmptyPack() const {
    for (int i = 0; i < Board::PackSlots; ++i)
        if (!_match.Me->Board.Get(SlotRef::Pack(i))) return SlotRef::Pack(i);
    return std::nullopt;
}

// --- committing actions ---

void PrototypeGame::DoMerge() {
    // Sends only the line and tier, not the slots.
    if (const auto m = CurrentMerge()) Submit(BoardAction::Merge(m->first, m->second));
}

void PrototypeGame::DoEquip() {
    // A target exists only with a selected tile, so the selection can be read here. Swapping with
    // an empty slot is a plain move.
    if (const auto target = CurrentEquipTarget()) Submit(BoardAction::Swap(*_match.Selected, *target));
}

void PrototypeGame::DoDrop() {
    if (SelectedTile()) Submit(BoardAction::Drop(*_match.Selected));
}

void PrototypeGame::DoScrap() {
    if (SelectedTile()) Submit(BoardAction::Scrap(*_match.Selected));
}

// Of several equipped tiles of one line only one is active: the one FindEquipped returns at the
// best tier. With two equal tiles of tier 2 the other one is not, hence the slot comparison as
// well as the tier.
bool PrototypeGame::IsActive(SlotRef s, const Tile& t) const {
    if (s.Area == SlotArea::Pack || t.Line == ItemLine::Wildcard) return false;
    const Board& board = _match.Me->Board;
    return t.Tier == board.BestEquippedTier(t.Line) && board.FindEquipped(t.Line, t.Tier) == s;
}

// --- words ---

std::string PrototypeGame::DescribeAction(const BoardAction& a) const {
    // Names are read from the board as it is now, so a slot that has been emptied is worded as
    // such instead of failing.
    auto tileIn = [this](SlotRef s) {
        const auto t = _match.Me->Board.Get(s);
        return t ? ItemTable::Name(*t) : std::string("empty slot");
    };
    switch (a.Kind) {
        case ActionKind::Merge: return "merge into " + TileName(a.Line, a.Tier + 1);
        case ActionKind::Swap: return "swap " + tileIn(a.A) + " and " + tileIn(a.B);
        case ActionKind::Drop: return "drop " + tileIn(a.A);
        case ActionKind::Scrap: return "scrap " + tileIn(a.A);
        default: return "no board action";
    }
}

std::string PrototypeGame::HintText() const {
    if (!MeAlive()) return "";
    const bool desktop = Desktop();
    // Selecting a slot hides the queued notice, so that the player sees the hints for choosing
    // another action.
    if (_fixedTick && _match.Submitted && !_match.Selected) {
        return "<color=#7fd8ff>Queued:</color> " + DescribeAction(_match.Pending.Action) +
               ". Resolves when the timer runs out - pick another action to change it.";
    }
    if (!_match.Selected) {
        if (const auto md = MergeDescription())
            return "<color=#ffa040>Merge ready:</color> " + *md + "  <color=#ffffff88>(orange tiles)</color>";
        return desktop ? "Click the map to move (Shift+click = Push). 1-0 select tiles. One board action per tick."
                       : "Tap the map to set where to go. Tap a tile to select it. One action per tick.";
    }
    const auto t = SelectedTile();
    // A slot is selected but holds no tile, so the next tap on a tile would move it here.
    if (!t) return std::string(desktop ? "Pick" : "Tap") + " a tile to move it here.";
    if (t->Line == ItemLine::Wildcard) {
        std::vector<std::string> names;
        for (const Merge& m : _match.Me->Board.AvailableMerges())
            if (MergeUsesWildOfTier(m, t->Tier)) names.push_back(TileName(m.first, m.second));
        // The same test as in CurrentMerge, which gives no merge for two or more matches. So the
        // choice has to be explained here, before MergeDescription is asked; with one match it
        // describes that merge, and with none the general advice follows.
        if (names.size() >= 2) {
            std::string joined;
            for (std::size_t i = 0; i < names.size(); ++i) joined += (i > 0 ? " or " : "") + names[i];
            return ItemTable::Name(*t) + " could complete " + joined + ". Select the one you want, then Merge.";
        }
        if (const auto md = MergeDescription()) return "<color=#ffa040>Merge:</color> " + *md;
        return ItemTable::Name(*t) + " fills in for one missing copy. Have 2 tiles of one kind at tier " +
               std::to_string(t->Tier) + ", then select one and Merge.";
    }
    // No target means that no tile of this line is equipped and no equipped slot is free, so the
    // equip action would do nothing. The player has to pick the tile to give up.
    if (_match.Selected->Area == SlotArea::Pack && !EquipTarget(*t)) {
        return ItemTable::Name(*t) + " (" + EffectText(*t) + "). Equipped is full - " +
               (desktop ? "select (1-4)" : "tap") + " an equipped tile to swap it out.";
    }
    return "Selected " + ItemTable::Name(*t) + " - " + EffectText(*t) + ". " + (desktop ? "Pick" : "Tap") +
           " another slot to swap, or an action.";
}

} // namespace Tinderbrisk::Prototype
