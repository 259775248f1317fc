// The board panel: plan clock, status, hit points, stats, stances, the ten slots, the action
// buttons, the hint, the log and the spectator bar.
#include <algorithm>
#include <cmath>

#include "Prototype/Layouts.h"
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
    if (_online && _match.ReadyNow && !_waitingFor.empty()) {
        std::string names;
        for (const std::string& n : _waitingFor) names += (names.empty() ? "" : ", ") + n;
        return "Waiting for " + names;
    }
    if (_match.Travel)
        return std::string("<color=#ffffff99>travelling - ") + (Desktop() ? "select" : "tap") +
               " a tile to stop and think</color>";
    return InContact() ? "<b>CONTACT</b>" : "planning";
}

std::string PrototypeGame::StatusText() const {
    const World& w = *_match.World;
    std::string status = "Tick " + std::to_string(w.Tick) + "   Heroes " +
                         std::to_string(_online ? _match.OnlineHeroesAlive : w.HeroesAlive()) + "   Storm r" +
                         std::to_string(w.ZoneRadiusX10 / 10) + WatchersText();
    if (!w.InZone(_match.Me->Pos)) status += "   <color=#ff6688><b>IN STORM</b></color>";
    return status;
}

void PrototypeGame::DrawPanel(const PanelLayout& l) {
    DrawPanelHead(l);
    const Unit& me = *_match.Me;
    const Stance current = _match.Pending.Stance ? *_match.Pending.Stance : me.Stance;
    const Stance stances[] = {Stance::Cautious, Stance::Push, Stance::Kite, Stance::Hold};
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string name = ToString(stances[i]);
        const Color bg = stances[i] == current ? Color{0.3f, 0.8f, 1, 1} : Color{0.24f, 0.24f, 0.29f, 1};
        if (Btn(l.Stances[i], Key(name, name.substr(0, 1)), bg, me.Alive && _mode != Mode::Replay))
            SetStance(stances[i]);
    }
    DrawBoard(l);
    // The foot's controls may end the match or close the replay: the log goes by what was shown.
    const bool spectating = !me.Alive && _mode == Mode::Playing;
    const bool replay = _mode == Mode::Replay;
    DrawPanelFoot(l);
    DrawLog(l, spectating, replay, me.Name);
}

// The plan clock and the phase it is in, the status line, the hit points and the stats.
void PrototypeGame::DrawPanelHead(const PanelLayout& l) {
    const Unit& me = *_match.Me;
    const bool alive = me.Alive;
    const bool playing = _mode == Mode::Playing;
    float phaseWidth = 0;
    TextStyle text = Sized(_small, l.TextSize);
    text.WordWrap = l.HeadWraps;

    if (alive && playing) {
        const Rect bar = l.ClockBar;
        const float f = _match.PlanTotal > 0 ? std::clamp(_match.PlanLeft / _match.PlanTotal, 0.0f, 1.0f) : 0.0f;
        Fill(bar, {0.2f, 0.2f, 0.25f, 1});
        const Color fill =
            _match.Travel ? Color{0.45f, 0.5f, 0.6f, 1} : Color{1 - 0.7f * f, 0.3f + 0.5f * f, 0.2f + 0.8f * f, 1};
        Fill({bar.X, bar.Y, bar.Width * f, bar.Height}, fill);
        TextStyle right = text;
        right.Alignment = TextAnchor::UpperRight;
        // A long phase text shrinks rather than run into the status; past PhaseFit at its least
        // size it stays whole, and the status line beside it makes way.
        const std::string phase = PhaseText();
        const Fit& fit = FitOf(phase, right, l.PhaseFit, l.PhaseMin);
        right.FontSize = fit.Size;
        phaseWidth = fit.Cut ? _gui.CalcSize(phase, right).X : fit.Width;
        FitLabel(l.Phase, phase, right, right.FontSize);
    }

    // The status stays on its row: smaller where it is long, and beside the phase text wider where
    // that leaves room (never under a phase text wider than its part of the row).
    Rect statusBox = l.Status;
    const std::string status = StatusText();
    if (l.StatusSharesRow) {
        if (FitOf(status, Sized(text, 14), statusBox, 14).Cut) statusBox.Width = l.Area.Width - phaseWidth - 16;
        statusBox.Width = std::min(statusBox.Width, l.Area.Width - phaseWidth - 16);
    }
    FitLabel(statusBox, status, text, l.HeadMin);

    const Stats stats = me.Stats();
    const Rect hp = l.Hp;
    Fill(hp, {0.25f, 0.05f, 0.05f, 1});
    const float hpf =
        stats.MaxHp > 0 ? std::clamp(static_cast<float>(me.Hp) / static_cast<float>(stats.MaxHp), 0.0f, 1.0f) : 0.0f;
    Fill({hp.X, hp.Y, hp.Width * hpf, hp.Height}, {0.2f, 0.7f, 0.3f, 1});
    _gui.Label(l.HpText, "HP " + std::to_string(std::max(me.Hp, 0)) + "/" + std::to_string(stats.MaxHp),
               Sized(_small, l.TextSize));

    const std::string bow = stats.Ranged < 1
                                ? std::string("none")
                                : std::to_string(stats.Ranged) + " (range " + std::to_string(stats.Range) + ")";
    const std::string statsText = "Melee " + std::to_string(stats.Melee) + "   Bow " + bow + "   Armor " +
                                  std::to_string(stats.Armor) + (l.StatsTwoLines ? "\nMove " : "   Move ") +
                                  std::to_string(stats.Steps) + "   Vision " + std::to_string(stats.Vision) +
                                  "   Init " + std::to_string(stats.Initiative);
    FitLabel(l.Stats, statsText, text, l.HeadMin);
}

// The equipped slots and the pack, each under its label.
void PrototypeGame::DrawBoard(const PanelLayout& l) {
    const std::vector<Merge> mergeable = _match.Me->Board.AvailableMerges();
    TextStyle note = Sized(_small, l.NoteSize);
    if (l.Compact) {
        _gui.Label(l.EquippedLabel, "Equipped  <color=#ffffff88>(gives your stats)</color>", note);
    } else {
        note.WordWrap = false;
        FitLabel(l.EquippedLabel,
                 "Equipped  <color=#ffffff88>(gives your stats - only the best of each kind counts)</color>", note, 11);
    }
    for (std::size_t j = 0; j < l.Equipped.size(); ++j)
        DrawSlot(SlotRef::Equipped(static_cast<int>(j)), l.Equipped[j], mergeable, l.Compact);
    if (l.Compact) _gui.Label(l.PackLabel, "Pack  <color=#ffffff88>(does nothing until equipped)</color>", note);
    else FitLabel(l.PackLabel, "Pack  <color=#ffffff88>(carried, does nothing until equipped)</color>", note, 11);
    for (std::size_t j = 0; j < l.Pack.size(); ++j)
        DrawSlot(SlotRef::Pack(static_cast<int>(j)), l.Pack[j], mergeable, l.Compact);
}

// Under the board: the actions and the hint; the replay viewer's controls; or, after death, the
// spectator bar, in their place so the log stays readable.
void PrototypeGame::DrawPanelFoot(const PanelLayout& l) {
    const Unit& me = *_match.Me;
    if (_mode == Mode::Replay) {
        DrawReplayBar(l.ReplayTransport, l.ReplayTimeline);
        if (l.PanelHoldsOverview) DrawOverviewButton(l.ReplayOverview, l.OverviewSize);
    } else if (!me.Alive && _mode == Mode::Playing) {
        Fill(l.Spectator, {0.08f, 0.08f, 0.1f, 1});
        FitLabel(l.Died, "You died - placed #" + std::to_string(me.Placement) + ". Spectating...",
                 Sized(_label, l.DiedSize), l.DiedMin);
        if (!_online && _gui.Button(l.Skip, "Skip to end", _button)) {
            while (!_match.World->IsOver) Advance();
        }
        if (l.PanelHoldsOverview) DrawOverviewButton(l.SpectatorOverview, l.OverviewSize);
        DrawFollowBar(l.Follow, l.FollowSize);
    } else {
        DrawActions(l);
        FitLabel(l.Hint, HintText(), Sized(_small, l.NoteSize), l.HintMin);
        if (l.PanelHoldsOverview) DrawOverviewButton(l.Overview, l.OverviewSize);
    }
}

// The newest log lines, as many as fit down to the panel's bottom.
void PrototypeGame::DrawLog(const PanelLayout& l, bool spectating, bool replay, const std::string& myName) {
    const float lineH = spectating ? l.SpectatorLogLine : l.LogLine;
    TextStyle style = Sized(_small, spectating ? l.SpectatorLogSize : l.LogSize);
    style.WordWrap = l.HeadWraps;
    float ly = spectating ? l.SpectatorLogTop : l.LogTop;
    for (auto it = _match.Log.rbegin(); it != _match.Log.rend(); ++it) {
        if (ly + lineH > l.Bottom + l.LogSlack) break;
        // A replay tells the followed hero's lines as they stand, not as the viewer's own.
        const std::string line = replay ? *it : ToPlayer(*it, myName);
        FitLabel({l.Area.X, ly, l.Area.Width, lineH}, line, style, 10);
        ly += lineH;
    }
}

namespace {

// A tile in a slot not counted (a duplicate of a better one equipped) is greyed.
Color Greyed(Color c) {
    const Color grey{0.35f, 0.35f, 0.38f, 1};
    return {c.R + (grey.R - c.R) * 0.65f, c.G + (grey.G - c.G) * 0.65f, c.B + (grey.B - c.B) * 0.65f,
            c.A + (grey.A - c.A) * 0.65f};
}

} // namespace

void PrototypeGame::DrawSlot(SlotRef s, Rect rect, const std::vector<Merge>& mergeable, bool compact) {
    const float x = rect.X, y = rect.Y, w = rect.Width;
    const std::optional<Tile> t = _match.Me->Board.Get(s);
    const bool repaint = _gui.IsRepaint();
    if (repaint) {
        if (compact) DrawSlotCompact(s, rect, t);
        else DrawSlotTile(s, rect, t);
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
        // Narrow slots sit too close for the badge; the thick orange frame is the mark there.
        if (!compact) {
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

// A slot wide enough for the tile's name and effect, its icon in the corner.
void PrototypeGame::DrawSlotTile(SlotRef s, Rect rect, const std::optional<Tile>& t) {
    const float x = rect.X, y = rect.Y, w = rect.Width, h = rect.Height;
    if (t) {
        const bool active = s.Area == SlotArea::Pack || IsActive(s, *t);
        const Color fill = active ? ItemColour(t->Line) : Greyed(ItemColour(t->Line));
        Fill(rect, fill);
        const float k = std::min(h * 0.45f, 48.0f);
        const Color ink = InkOn(fill);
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

// A narrow slot: the icon and the tier pips; the hint names a selected tile.
void PrototypeGame::DrawSlotCompact(SlotRef s, Rect rect, const std::optional<Tile>& t) {
    const float x = rect.X, y = rect.Y, w = rect.Width, h = rect.Height;
    if (t) {
        const bool active = s.Area == SlotArea::Pack || IsActive(s, *t);
        const Color fill = active ? ItemColour(t->Line) : Greyed(ItemColour(t->Line));
        Fill(rect, fill);
        const Color ink = InkOn(fill);
        for (int n = 0; n < t->Tier; ++n) Fill({x + w - 12 - 11.0f * static_cast<float>(n), y + 4, 8, 8}, ink);
        const float k = std::max(0.0f, std::min(h - 16, w - 8));
        Icon({x + (w - k) / 2, y + 13, k, k}, t->Line, ink);
    } else {
        Fill(rect, {0.17f, 0.17f, 0.2f, 1});
        // Where the text is larger than the slot was made for, above the key in its foot.
        const bool keyBelow = Desktop() && (_textFloor > 0 || TextSizes[_textSize] > 1);
        _gui.Label(keyBelow ? Rect{x, y, w, h - 18} : rect, "empty", Sized(_dim, 13));
    }
    if (Desktop()) {
        TextStyle key = Sized(_tileStat, 12);
        key.Alignment = TextAnchor::LowerRight;
        key.Bold = true;
        if (!t) key.TextColor = {1, 1, 1, 0.35f};
        _gui.Label({x, y, w - 3, h - 1}, KeyLabelFor(s), key);
    }
}

void PrototypeGame::DrawActions(const PanelLayout& l) {
    const Rect r = l.Actions;
    const bool active = MeAlive() && _mode == Mode::Playing;
    const std::array<Rect, 5> buttons = FiveAcross(r);
    std::size_t i = 0;
    auto next = [&] { return buttons[i++]; };

    // Narrow buttons have smaller labels, and the hint names what a merge makes.
    const bool narrow = l.Compact;
    auto btn = [&](Rect b, const std::string& label, Color bg, bool enabled) {
        return l.ActionSize > 0 ? Btn(b, label, bg, enabled, l.ActionSize) : Btn(b, label, bg, enabled);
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

} // namespace Tinderbrisk::Prototype
