// The board panel: plan clock, status, hit points, stats, stances, the ten slots, the action
// buttons, the hint, the log and the spectator bar.
#include <algorithm>
#include <cmath>

#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

std::string PrototypeGame::ToPlayer(const std::string& line, const std::string& myName) {
    if (myName.empty()) return line;
    std::string out;
    auto boundaryAfter = [&](std::size_t end) {
        return end == line.size() || line[end] == ' ' || line[end] == '!' || line[end] == ',' || line[end] == '.' ||
               line[end] == ')';
    };
    std::size_t i = 0;
    while (i < line.size()) {
        const bool boundaryBefore = i == 0 || line[i - 1] == ' ' || line[i - 1] == '(';
        // "Ann 2" is another seat than "Ann": a name followed by a number is not the player's.
        std::size_t end = i + myName.size(), k = end + 1;
        while (k < line.size() && line[k] >= '0' && line[k] <= '9') ++k;
        const bool numbered = end < line.size() && line[end] == ' ' && k > end + 1 &&
                              (k == line.size() || line[k] == ' ' || line[k] == '!');
        if (boundaryBefore && line.compare(i, myName.size(), myName) == 0 && boundaryAfter(end) && !numbered) {
            out += i == 0 ? "You" : "you";
            i += myName.size();
            continue;
        }
        out += line[i++];
    }
    // The verbs the shared texts give a third person.
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{"You wins!", "You win!"}, {"You was ", "You were "}}) {
        if (out.starts_with(from)) out.replace(0, from.size(), to);
    }
    return out;
}

std::string PrototypeGame::PhaseText() const {
    if (_fixedTick) return InContact() ? "<b>CONTACT</b>  fixed tick" : "fixed tick";
    if (_match.Standoff) return "<color=#ff8899><b>ENEMY SPOTTED +3s</b></color>";
    if (_match.Travel)
        return std::string("<color=#ffffff99>travelling - ") + (Desktop() ? "select" : "tap") +
               " a tile to stop and think</color>";
    return InContact() ? "<b>CONTACT</b>" : "planning";
}

std::string PrototypeGame::StatusText() const {
    const World& w = *_match.World;
    std::string status = "Tick " + std::to_string(w.Tick) + "   Heroes " +
                         std::to_string(_online ? _match.OnlineHeroesAlive : w.HeroesAlive()) + "   Storm r" +
                         std::to_string(w.ZoneRadiusX10 / 10);
    if (!w.InZone(_match.Me->Pos)) status += "   <color=#ff6688><b>IN STORM</b></color>";
    return status;
}

void PrototypeGame::DrawPanel(Rect r) {
    const Unit& me = *_match.Me;
    const float x = r.X, y0 = r.Y, width = r.Width;
    const bool alive = me.Alive;
    const bool playing = _mode == Mode::Playing;
    float phaseWidth = 0;

    // 1. Plan clock and the phase it is in.
    if (alive && playing) {
        const float f = _match.PlanTotal > 0 ? std::clamp(_match.PlanLeft / _match.PlanTotal, 0.0f, 1.0f) : 0.0f;
        Fill({x, y0, width, 14}, {0.2f, 0.2f, 0.25f, 1});
        const Color bar =
            _match.Travel ? Color{0.45f, 0.5f, 0.6f, 1} : Color{1 - 0.7f * f, 0.3f + 0.5f * f, 0.2f + 0.8f * f, 1};
        Fill({x, y0, width * f, 14}, bar);
        TextStyle right = _small;
        right.Alignment = TextAnchor::UpperRight;
        right.WordWrap = false;
        // At most half the row: a long phase text shrinks rather than run into the status.
        // Past half the row at its least size it stays whole: the status line below makes way.
        const std::string phase = PhaseText();
        const Fit& fit = FitOf(phase, right, {x, y0 + 14, width * 0.5f, 24}, 12);
        right.FontSize = fit.Size;
        phaseWidth = fit.Cut ? _gui.CalcSize(phase, right).X : fit.Width;
        FitLabel({x, y0 + 14, width, 24}, phase, right, right.FontSize);
    }

    // 2. Status line, narrower than the panel to leave room for the phase text. It stays on its
    // row: smaller where it is long, and wider where the phase text leaves room.
    TextStyle statusStyle = _small;
    statusStyle.WordWrap = false;
    Rect statusBox{x, y0 + 18, width - 260, 26};
    const std::string status = StatusText();
    if (FitOf(status, Sized(statusStyle, 14), statusBox, 14).Cut) statusBox.Width = width - phaseWidth - 16;
    // Never under a phase text that takes more than its 244 units (travelling, on a wide panel).
    statusBox.Width = std::min(statusBox.Width, width - phaseWidth - 16);
    FitLabel(statusBox, status, statusStyle, 11);

    // 3. Hit points.
    const Stats stats = me.Stats();
    const float yH = y0 + 46;
    Fill({x, yH, width, 24}, {0.25f, 0.05f, 0.05f, 1});
    const float hpf =
        stats.MaxHp > 0 ? std::clamp(static_cast<float>(me.Hp) / static_cast<float>(stats.MaxHp), 0.0f, 1.0f) : 0.0f;
    Fill({x, yH, width * hpf, 24}, {0.2f, 0.7f, 0.3f, 1});
    _gui.Label({x + 6, yH - 1, width, 26},
               "HP " + std::to_string(std::max(me.Hp, 0)) + "/" + std::to_string(stats.MaxHp), _small);

    // 4. Stats.
    const std::string bow = stats.Ranged < 1
                                ? std::string("none")
                                : std::to_string(stats.Ranged) + " (range " + std::to_string(stats.Range) + ")";
    TextStyle oneLine = _small;
    oneLine.WordWrap = false;
    const std::string statsText = "Melee " + std::to_string(stats.Melee) + "   Bow " + bow + "   Armor " +
                                  std::to_string(stats.Armor) + "   Move " + std::to_string(stats.Steps) +
                                  "   Vision " + std::to_string(stats.Vision) + "   Init " +
                                  std::to_string(stats.Initiative);
    FitLabel({x, y0 + 74, width, 26}, statsText, oneLine, 11);

    // 5. Stances.
    const float yS = y0 + 104;
    const float sbw = (width - 18) * 0.25f;
    const Stance current = _match.Pending.Stance ? *_match.Pending.Stance : me.Stance;
    const Stance stances[] = {Stance::Cautious, Stance::Push, Stance::Kite, Stance::Hold};
    for (int i = 0; i < 4; ++i) {
        const std::string name = ToString(stances[i]);
        const Color bg = stances[i] == current ? Color{0.3f, 0.8f, 1, 1} : Color{0.24f, 0.24f, 0.29f, 1};
        if (Btn({x + (sbw + 6) * static_cast<float>(i), yS, sbw, 44}, Key(name, name.substr(0, 1)), bg,
                alive && _mode != Mode::Replay))
            SetStance(stances[i]);
    }

    // 6-10. The board.
    const std::vector<Merge> mergeable = me.Board.AvailableMerges();
    const int cols = width >= 750 ? 6 : 4;
    const float sw = std::min(150.0f, (width - 6.0f * static_cast<float>(cols - 1)) / static_cast<float>(cols));
    const float sh = std::min(cols == 6 ? 118.0f : 100.0f, sw * 0.95f);
    const std::string equipped =
        "Equipped  <color=#ffffff88>(gives your stats - only the best of each kind counts)</color>";
    FitLabel({x, y0 + 156, width, 24}, equipped, oneLine, 11);
    const float yE = y0 + 180;
    for (int j = 0; j < Board::EquippedSlots; ++j)
        DrawSlot(SlotRef::Equipped(j), {x + (sw + 6) * static_cast<float>(j), yE, sw, sh}, mergeable);
    const std::string pack = "Pack  <color=#ffffff88>(carried, does nothing until equipped)</color>";
    FitLabel({x, yE + sh + 6, width, 24}, pack, oneLine, 11);
    const float yP = yE + sh + 30;
    for (int j = 0; j < Board::PackSlots; ++j) {
        const auto column = static_cast<float>(j % cols), row = static_cast<float>(j / cols);
        DrawSlot(SlotRef::Pack(j), {x + (sw + 6) * column, yP + (sh + 6) * row, sw, sh}, mergeable);
    }

    // 11-13. Actions, hint, log.
    const float rows = cols == 6 ? 1.0f : 2.0f;
    const float yA = yP + (sh + 6) * rows + 2;
    // The log takes what is left under the hint, at least five lines: its lines grow up to 22
    // units where there is room and shrink where there is not (720 pixels high).
    const bool spectating = !alive && playing;
    // The replay viewer's controls stand where the actions and the hint do.
    const bool replay = _mode == Mode::Replay;
    // Where five lines of 22 fit under a 46-unit hint they take that; else (720 pixels high) the
    // hint gives up 6 units and the lines shrink to share what is left.
    const bool roomy = yA + 104 + 22.0f * static_cast<float>(MatchView::LogLines) <= y0 + r.Height;
    const Rect hintBox{x, yA + 56, width, roomy ? 46.0f : 40.0f};
    if (replay) DrawReplayBar({x, yA, width, 52}, hintBox);
    else if (!spectating) DrawActions({x, yA, width, 52});
    if (!spectating && !replay) FitLabel(hintBox, HintText(), _small, 12);
    const float logTop = yA + (spectating ? 102 : roomy ? 104 : 98);
    const float lineH =
        roomy
            ? 22.0f
            : std::clamp(std::floor((y0 + r.Height - logTop) / static_cast<float>(MatchView::LogLines)), 14.0f, 22.0f);
    TextStyle logStyle = Sized(oneLine, std::min(17.0f, std::floor(lineH * 0.78f)));
    float ly = logTop;
    for (auto it = _match.Log.rbegin(); it != _match.Log.rend(); ++it) {
        if (ly + lineH > y0 + r.Height + 0.01f) break;
        // A replay tells the followed hero's lines as they stand, not as the viewer's own.
        const std::string line = replay ? *it : ToPlayer(*it, me.Name);
        FitLabel({x, ly, width, lineH}, line, logStyle, 10);
        ly += lineH;
    }

    // 14. Spectator bar: in the place of the actions and the hint, so the log stays readable.
    if (spectating) {
        const float top = yA;
        Fill({x, top, width, 100}, {0.08f, 0.08f, 0.1f, 1});
        const std::string died = "You died - placed #" + std::to_string(me.Placement) + ". Spectating...";
        FitLabel({x, top + 2, width, 30}, died, _label, 12);
        if (!_online && _gui.Button({x, top + 38, 240, 56}, "Skip to end", _button)) {
            while (!_match.World->IsOver) Advance();
        }
        DrawFollowBar({x + 250, top + 38, std::min(width - 250, 360.0f), 56});
    }
}

void PrototypeGame::DrawSlot(SlotRef s, Rect rect, const std::vector<Merge>& mergeable) {
    const float x = rect.X, y = rect.Y, w = rect.Width, h = rect.Height;
    const std::optional<Tile> t = _match.Me->Board.Get(s);
    const bool repaint = _gui.IsRepaint();
    if (repaint && Portrait()) {
        // Upright the slots are narrow: the icon and the tier pips; the hint names a selected tile.
        if (t) {
            const bool active = s.Area == SlotArea::Pack || IsActive(s, *t);
            Color c = LineColor(t->Line);
            if (!active) {
                const Color grey{0.35f, 0.35f, 0.38f, 1};
                c = {c.R + (grey.R - c.R) * 0.65f, c.G + (grey.G - c.G) * 0.65f, c.B + (grey.B - c.B) * 0.65f,
                     c.A + (grey.A - c.A) * 0.65f};
            }
            Fill(rect, c);
            const Color ink{0.1f, 0.1f, 0.12f, 1};
            for (int n = 0; n < t->Tier; ++n) Fill({x + w - 12 - 11.0f * static_cast<float>(n), y + 4, 8, 8}, ink);
            const float k = std::max(0.0f, std::min(h - 16, w - 8));
            Icon({x + (w - k) / 2, y + 13, k, k}, t->Line, ink);
        } else {
            Fill(rect, {0.17f, 0.17f, 0.2f, 1});
            _gui.Label(rect, "empty", Sized(_dim, 13));
        }
        if (Desktop()) {
            TextStyle key = Sized(_tileStat, 12);
            key.Alignment = TextAnchor::LowerRight;
            key.Bold = true;
            if (!t) key.TextColor = {1, 1, 1, 0.35f};
            _gui.Label({x, y, w - 3, h - 1}, KeyLabelFor(s), key);
        }
    } else if (repaint) {
        if (t) {
            const bool active = s.Area == SlotArea::Pack || IsActive(s, *t);
            Color c = LineColor(t->Line);
            if (!active) {
                const Color grey{0.35f, 0.35f, 0.38f, 1};
                c = {c.R + (grey.R - c.R) * 0.65f, c.G + (grey.G - c.G) * 0.65f, c.B + (grey.B - c.B) * 0.65f,
                     c.A + (grey.A - c.A) * 0.65f};
            }
            Fill(rect, c);
            const float k = std::min(h * 0.45f, 48.0f);
            const Color ink{0.1f, 0.1f, 0.12f, 1};
            Icon({x + 6, y + 6, k, k}, t->Line, ink);
            for (int n = 0; n < t->Tier; ++n) Fill({x + w - 14 - 14.0f * static_cast<float>(n), y + 8, 10, 10}, ink);
            const std::string name = ItemTable::Name(*t);
            // Fitted a little shorter than its box, so its line stays clear of the effect's.
            const Rect nameBox{x + 6, y + k + 8, w - 10, 22};
            DrawFit(nameBox, name, FitOf(name, _tileName, {nameBox.X, nameBox.Y, nameBox.Width, 20}, 11), _tileName);
            // Clear of the key digit in the lower right corner.
            const std::string effect = active ? EffectText(*t) : "unused (duplicate)";
            const Rect effectBox{x + 6, y + k + 28, w - 10, h - k - 30};
            const Rect clear{effectBox.X, effectBox.Y, effectBox.Width - (Desktop() ? 12.0f : 0.0f), effectBox.Height};
            // Laid out in the narrower box where the text must wrap or shrink to stay clear.
            const Fit& fitted = FitOf(effect, _tileStat, clear, 10);
            DrawFit(fitted.Size == _tileStat.FontSize ? effectBox : clear, effect, fitted, _tileStat);
        } else {
            Fill(rect, {0.17f, 0.17f, 0.2f, 1});
            _gui.Label(rect, "empty", _dim);
        }
        if (Desktop()) {
            TextStyle key = _tileStat;
            key.Alignment = TextAnchor::LowerRight;
            key.Bold = true;
            if (!t) key.TextColor = {1, 1, 1, 0.35f};
            _gui.Label({x, y, w - 6, h - 4}, KeyLabelFor(s), key);
        }
    }

    if (_gui.TransparentButton(rect) && MeAlive() && _mode == Mode::Playing) OnSlotTapped(s);

    if (!repaint) return;
    if (t && t->Line != ItemLine::Wildcard &&
        std::find(mergeable.begin(), mergeable.end(), Merge{t->Line, t->Tier}) != mergeable.end())
        Outline(rect, {1, 0.85f, 0.2f, 1}, 3);
    const auto set = CurrentMergeSet();
    const bool inSet = set && std::find(set->begin(), set->end(), s) != set->end();
    if (inSet) {
        Outline(rect, {1, 0.5f, 0.1f, 1}, 6);
        // Upright the slots sit too close for the badge; the thick orange frame is the mark there.
        if (!Portrait()) {
            const Rect badge{x + w * 0.5f - 34, y - 2, 68, 18};
            Fill(badge, {1, 0.5f, 0.1f, 1});
            TextStyle label = _tileStat;
            label.Alignment = TextAnchor::MiddleCenter;
            label.Bold = true;
            _gui.Label(badge, "merge", label);
        }
    }
    if (_match.Selected && *_match.Selected == s) Outline(rect, {1, 1, 1, 1}, inSet ? 2.0f : 5.0f);
}

void PrototypeGame::DrawActions(Rect r) {
    const bool active = MeAlive() && _mode == Mode::Playing;
    const float bw = (r.Width - 24) / 5;
    int i = 0;
    auto next = [&] {
        const Rect b{r.X + (bw + 6) * static_cast<float>(i), r.Y, bw, r.Height};
        ++i;
        return b;
    };

    // Upright the five buttons are narrow: smaller labels, and the hint names what a merge makes.
    const bool narrow = Portrait();
    auto btn = [&](Rect b, const std::string& label, Color bg, bool enabled) {
        return narrow ? Btn(b, label, bg, enabled, 14) : Btn(b, label, bg, enabled);
    };

    const auto merge = CurrentMerge();
    const std::string mergeLabel = merge && !narrow ? "Merge > " + TileName(merge->first, merge->second + 1) : "Merge";
    if (btn(next(), Key(mergeLabel, "F"), {1, 0.82f, 0.3f, 1}, active && merge.has_value())) DoMerge();

    const bool equippedSelected = _match.Selected && _match.Selected->Area == SlotArea::Equipped;
    if (btn(next(), Key(equippedSelected ? "Unequip" : "Equip", "E"), {0.5f, 0.75f, 1, 1},
            active && CurrentEquipTarget().has_value()))
        DoEquip();

    const bool holdsTile = SelectedTile().has_value();
    if (btn(next(), Key("Drop", "G"), {0.32f, 0.34f, 0.42f, 1}, active && holdsTile)) DoDrop();
    if (btn(next(), Key("Scrap", "X"), {0.32f, 0.34f, 0.42f, 1}, active && holdsTile)) DoScrap();

    const bool readyShown = _online && _match.ReadyNow;
    if (btn(next(), Key(readyShown ? "Ready!" : "Ready", "Space"), {0.45f, 0.9f, 0.55f, 1}, active && !readyShown))
        DoReady();
}

// Upright: the same parts in a column below the map, in rows of fixed height (PortraitPanelHeight
// in all); whatever height is left takes the newest log lines.
void PrototypeGame::DrawPanelPortrait(Rect r) {
    const Unit& me = *_match.Me;
    const float x = r.X, y0 = r.Y, width = r.Width;
    const bool alive = me.Alive;
    const bool playing = _mode == Mode::Playing;
    const TextStyle text = Sized(_small, 13);
    const TextStyle note = Sized(_small, 12);

    if (alive && playing) {
        const float f = _match.PlanTotal > 0 ? std::clamp(_match.PlanLeft / _match.PlanTotal, 0.0f, 1.0f) : 0.0f;
        Fill({x, y0, width, 6}, {0.2f, 0.2f, 0.25f, 1});
        const Color bar =
            _match.Travel ? Color{0.45f, 0.5f, 0.6f, 1} : Color{1 - 0.7f * f, 0.3f + 0.5f * f, 0.2f + 0.8f * f, 1};
        Fill({x, y0, width * f, 6}, bar);
        TextStyle right = text;
        right.Alignment = TextAnchor::UpperRight;
        FitLabel({x, y0 + 25, width, 17}, PhaseText(), right, 10);
    }
    FitLabel({x, y0 + 8, width, 17}, StatusText(), text, 10);

    const Stats stats = me.Stats();
    const float yH = y0 + 43;
    // The hit points and stats leave the help and pause buttons their column.
    const float narrow = width - PortraitButtonsWidth();
    Fill({x, yH, narrow, 20}, {0.25f, 0.05f, 0.05f, 1});
    const float hpf =
        stats.MaxHp > 0 ? std::clamp(static_cast<float>(me.Hp) / static_cast<float>(stats.MaxHp), 0.0f, 1.0f) : 0.0f;
    Fill({x, yH, narrow * hpf, 20}, {0.2f, 0.7f, 0.3f, 1});
    _gui.Label({x + 6, yH + 1, narrow - 12, 18},
               "HP " + std::to_string(std::max(me.Hp, 0)) + "/" + std::to_string(stats.MaxHp), text);

    const std::string bow = stats.Ranged < 1
                                ? std::string("none")
                                : std::to_string(stats.Ranged) + " (range " + std::to_string(stats.Range) + ")";
    FitLabel({x, y0 + 64, narrow, 33},
             "Melee " + std::to_string(stats.Melee) + "   Bow " + bow + "   Armor " + std::to_string(stats.Armor) +
                 "\nMove " + std::to_string(stats.Steps) + "   Vision " + std::to_string(stats.Vision) + "   Init " +
                 std::to_string(stats.Initiative),
             text, 10);

    const float yS = y0 + 99;
    const float sbw = (width - 18) * 0.25f;
    const Stance current = _match.Pending.Stance ? *_match.Pending.Stance : me.Stance;
    const Stance stances[] = {Stance::Cautious, Stance::Push, Stance::Kite, Stance::Hold};
    for (int i = 0; i < 4; ++i) {
        const std::string name = ToString(stances[i]);
        const Color bg = stances[i] == current ? Color{0.3f, 0.8f, 1, 1} : Color{0.24f, 0.24f, 0.29f, 1};
        if (Btn({x + (sbw + 6) * static_cast<float>(i), yS, sbw, TouchHeight}, Key(name, name.substr(0, 1)), bg,
                alive && _mode != Mode::Replay))
            SetStance(stances[i]);
    }

    // The four equipped slots in one row, the six pack slots in the next.
    const std::vector<Merge> mergeable = me.Board.AvailableMerges();
    const float sh = 46;
    _gui.Label({x, y0 + 146, width, 15}, "Equipped  <color=#ffffff88>(gives your stats)</color>", note);
    const float esw = (width - 18) / 4;
    for (int j = 0; j < Board::EquippedSlots; ++j)
        DrawSlot(SlotRef::Equipped(j), {x + (esw + 6) * static_cast<float>(j), y0 + 161, esw, sh}, mergeable);
    _gui.Label({x, y0 + 209, width, 15}, "Pack  <color=#ffffff88>(does nothing until equipped)</color>", note);
    const float psw = (width - 30) / 6;
    for (int j = 0; j < Board::PackSlots; ++j)
        DrawSlot(SlotRef::Pack(j), {x + (psw + 6) * static_cast<float>(j), y0 + 224, psw, sh}, mergeable);

    const float yA = y0 + 276;
    if (_mode == Mode::Replay) {
        DrawReplayBar({x, yA, width, TouchHeight}, {x, yA + 48, width - 84, TouchHeight});
        DrawOverviewButton({x + width - 78, yA + 48, 78, TouchHeight});
    } else if (!alive && playing) {
        // The spectator bar takes the place of the actions and the hint.
        Fill({x, yA, width, 94}, {0.08f, 0.08f, 0.1f, 1});
        FitLabel({x, yA, width, 26}, "You died - placed #" + std::to_string(me.Placement) + ". Spectating...", _small,
                 11);
        // Upright the map has no room for its button: it shares the row of "Skip to end".
        if (!_online && _gui.Button({x, yA + 32, 128, 52}, "Skip to end", _button)) {
            while (!_match.World->IsOver) Advance();
        }
        DrawOverviewButton({x + 134, yA + 32, 68, 52});
        DrawFollowBar({x + 208, yA + 32, width - 208, 52});
    } else {
        DrawActions({x, yA, width, TouchHeight});
        // Upright the map has no room for its button: it ends the hint's row.
        FitLabel({x, yA + 48, width - 84, 46}, HintText(), note, 10);
        DrawOverviewButton({x + width - 78, yA + 50, 78, TouchHeight});
    }
    float ly = y0 + PortraitPanelHeight + 2;
    for (auto it = _match.Log.rbegin(); it != _match.Log.rend(); ++it) {
        if (ly + 18 > y0 + r.Height) break;
        FitLabel({x, ly, width, 18}, _mode == Mode::Replay ? *it : ToPlayer(*it, me.Name), note, 10);
        ly += 18;
    }
}

} // namespace Tinderbrisk::Prototype
