// Saved replays on the game's side: the Replays screen, the viewer's keys and bar on the match screen,
// and the end panel's offer. What is saved, listed and played is the ReplayViewer's.
#include <algorithm>
#include <cmath>

#include "Prototype/Layouts.h"
#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

// --- the Replays screen ---

void PrototypeGame::SaveSoloReplay() {
    // Called by Advance once the world is over. The record exists only for a match begun by
    // StartMatch: PlaySolo resets it, so a world handed to PlaySolo directly leaves nothing to
    // save.
    if (!_soloRecord || !_match.World) return;
    _replays.SaveSolo(*_soloRecord);
    // Dropping the record ties it to one save; a second call finds none and returns at the guard.
    _soloRecord.reset();
}

void PrototypeGame::OpenReplays() {
    // The list is read anew at each opening, because DrawReplays only walks what List() holds and
    // would otherwise miss a match saved since.
    _replays.ReadList();
    _mode = Mode::Replays;
}

void PrototypeGame::DrawReplays() {
    const ReplaysLayout l = LayOutReplays(Layout());
    _gui.Label(l.Title, "Replays", l.SmallTitle ? PortraitTitle() : _title);
    TextStyle note = Sized(_small, l.TextSize);
    note.Alignment = TextAnchor::MiddleCenter;
    note.RichText = false;
    // A pending note, such as a failed read, takes the place of both standing texts until
    // something clears it.
    const std::string noteText =
        !_replays.Note.empty()    ? _replays.Note
        : _replays.List().empty() ? "No replays yet: every solo match is saved here when it ends."
                                  : "The last " + std::to_string(ReplayViewer::KeptReplays) + " solo matches are kept.";
    _gui.Label(l.Note, noteText, Fitted(noteText, note, l.Note, 11));

    const auto fit = static_cast<std::size_t>(l.RowsShown);
    // Rounds up: 23 replays at 10 rows give (23 + 9) / 10 = 3 pages. An empty list gives 0, raised
    // to 1 so that the unsigned pages - 1 below cannot wrap. RowsShown is a divisor here and must
    // be at least 1.
    const std::size_t pages = std::max<std::size_t>(1, (_replays.List().size() + fit - 1) / fit);
    // The page outlives a pass while the list and the rows shown may change, so it is pulled back
    // to the last page that exists.
    _replays.Page() = std::min(_replays.Page(), pages - 1);
    TextStyle cell = Sized(_small, l.TextSize);
    cell.WordWrap = false;
    cell.RichText = false;
    cell.Alignment = TextAnchor::MiddleLeft;
    // Date, kit, placement, ticks: each in a column of its own, shrunk where it is long.
    const float cols[] = {0.34f, 0.22f, 0.24f, 0.20f};
    // Holds a copy of the pressed row's name. Opening waits until the loop is done, as s refers
    // into the list being walked.
    std::optional<std::string> open;
    for (std::size_t i = 0; i < fit; ++i) {
        const std::size_t k = _replays.Page() * fit + i;
        if (k >= _replays.List().size()) break;
        const ReplayViewer::SavedReplay& s = _replays.List()[k];
        const Rect row = l.Row(static_cast<int>(i));
        // Readable only picks the fill. A press on a darker row is still taken, and the outcome is
        // decided when the text is read.
        Fill(row, s.Readable ? Color{0.2f, 0.21f, 0.27f, 1} : Color{0.16f, 0.16f, 0.18f, 1});
        const std::string texts[] = {s.Date, s.Kit, s.Place, s.Ticks};
        float x = row.X + 10;
        for (int c = 0; c < 4; ++c) {
            // The shares add up to 1 over the width less 10 at each side. With a width of 420 the
            // date gets 400 * 0.34 = 136, and its box is 130, leaving a gap of 6.
            const float cw = (l.Width - 20) * cols[c];
            const Rect box{x, row.Y, cw - 6, row.Height};
            if (!texts[c].empty()) _gui.Label(box, texts[c], Fitted(texts[c], cell, box, 10));
            x += cw;
        }
        if (_gui.TransparentButton(row) && !Modal()) open = s.Name;
    }

    // Being enabled only past page 0 is what keeps the decrement further down from wrapping the
    // unsigned page.
    _gui.SetEnabled(_replays.Page() > 0 && !Modal());
    const bool newer = _gui.Button(l.Newer, "Newer", _button);
    _gui.SetEnabled(!Modal());
    const bool back = _gui.Button(l.Back, "Back", _button);
    _gui.SetEnabled(_replays.Page() + 1 < pages && !Modal());
    const bool older = _gui.Button(l.Older, "Older", _button);
    // The enabled state holds until it is set again, so it is put back for whatever is drawn next.
    _gui.SetEnabled(true);

    if (newer) --_replays.Page();
    if (older) ++_replays.Page();
    if (back) {
        // The end panel shows this same note in place of "Watch replay" and disables its button
        // while there is one, so it must not outlive this screen.
        _replays.Note.clear();
        _mode = Mode::Setup;
    } else if (open) {
        const std::optional<std::string> text = _replays.ReadSaved(*open);
        if (!text) _replays.Note = "This replay cannot be read any more.";
        else OpenReplay(*text);
    }
}

void PrototypeGame::OpenReplayFile(const std::string& path) {
    // List and mode are set before the file is tried: when OpenFile refuses, the Replays screen is
    // already up to show the note.
    _replays.ReadList();
    _mode = Mode::Replays;
    if (_replays.OpenFile(path)) EnterReplay();
}

// --- the viewer ---

bool PrototypeGame::OpenReplay(std::string_view text, ReplayViewer::Back back) {
    // Whether the end panel is showing has to be asked before EnterReplay changes the mode. On a
    // refusal the mode stays as it was, so the caller's screen remains.
    if (!_replays.Open(text, back, _mode == Mode::Over)) return false;
    EnterReplay();
    return true;
}

void PrototypeGame::EnterReplay() {
    // ReplayFrame does not play while help is open, so help left open would hold the replay still.
    _helpOpen = false;
    _mode = Mode::Replay;
}

void PrototypeGame::CloseReplay() {
    // Without this, a solo replay opened next would still get the copy-link button of the online
    // match seen before it.
    _viewerReplayId.clear();
    switch (_replays.Close()) {
        case ReplayViewer::Back::Over:
            _mode = Mode::Over;
            // Must follow the change of mode, since RefreshView passes the fog a different value
            // in Mode::Over.
            RefreshView();
            break;
        case ReplayViewer::Back::Replays: OpenReplays(); break;
        case ReplayViewer::Back::Elsewhere: _mode = _online ? Mode::Lobby : Mode::Setup; break;
    }
}

void PrototypeGame::ReplayFrame(float dt) {
    // A download of an online match's replay, looked at once a frame; shown over the end panel only.
    LinkedReplayFrame();
    if (_linkReplayPending) return;
    // The download is taken before the mode is tested, so one that arrives after the player has
    // left the end panel is dropped here. The id is set only once the record has opened; it is
    // what brings up the link button in the bar.
    if (const std::optional<std::string> record = _replays.TakeDownload(); record && _mode == Mode::Over)
        if (OpenReplay(*record, ReplayViewer::Back::Over)) _viewerReplayId = _replays.OnlineReplay;
    if (_mode != Mode::Replay || _helpOpen) return;
    _replays.Play(dt);
}

void PrototypeGame::HandleReplayKeys() {
    GuiEvent& e = _gui.Event();
    // Keys are left alone while a text field has the focus, so typing there does not move the
    // replay.
    if (_mode != Mode::Replay || e.Type != EventType::KeyDown || _gui.HasKeyboardFocus() || !_replays.Showing() ||
        Modal())
        return;
    const int32_t tick = _match.World ? _match.World->Tick : 0;
    switch (e.Key) {
        case KeyCode::Space: _replays.TogglePlaying(); break;
        case KeyCode::Left: _replays.Seek(tick - 1); break;
        case KeyCode::Right: _replays.Step(); break;
        case KeyCode::Home: _replays.Seek(0); break;
        case KeyCode::End: _replays.Seek(_replays.Player()->Ticks()); break;
        case KeyCode::Up: _replays.Follow(-1); break;
        case KeyCode::Down: _replays.Follow(1); break;
        case KeyCode::Tab: _replays.NextSpeed(); break;
        case KeyCode::O: _match.Overview = !_match.Overview; break;
        case KeyCode::Escape: CloseReplay(); break;
        default: return;
    }
    // Reached only for the keys handled above; others return from the default case with the event
    // unused, for later handlers.
    e.Use();
}

// In the panel, where the actions and the hint stand in a match: the transport buttons, then the
// timeline (a press on it seeks there) beside the hero followed.
void PrototypeGame::DrawReplayBar(Rect transport, Rect timeline) {
    if (!_replays.Showing() || !_match.World) return;
    const int32_t tick = _match.World->Tick, ticks = _replays.Player()->Ticks();
    const bool on = !Modal();
    const ReplayBarLayout l = LayOutReplayBar(Layout(), transport, timeline);
    auto at = [&](std::size_t i) { return l.Transport[i]; };
    const float font = l.FontSize;
    const Color grey{0.32f, 0.34f, 0.42f, 1};
    bool back = false, play = false, forward = false, speed = false, close = false;
    // Back is off at tick 0, and Play and forward are off at the last tick, where there is nothing
    // left to step to.
    back = Btn(at(0), "<", grey, on && tick > 0, font);
    play = Btn(at(1), _replays.Playing() ? "Pause" : "Play", {0.45f, 0.9f, 0.55f, 1}, on && tick < ticks, font);
    forward = Btn(at(2), ">", grey, on && tick < ticks, font);
    speed = Btn(at(3), "x" + std::to_string(_replays.Speed()), grey, on, font);
    close = Btn(at(4), "Close", {0.45f, 0.75f, 1, 1}, on, font);

    Rect bar = l.Seek;
    // A record the server keeps: its link at the tick shown, beside a shorter seek bar.
    bool copyLink = false;
    if (!_viewerReplayId.empty()) {
        // The link takes 40% of the bar but at most 190: a bar of 400 gives it 160 and keeps 400 -
        // 166 = 234 for seeking, while a bar of 600 gives it 190.
        const float w = std::min(bar.Width * 0.4f, 190.0f);
        const Rect link{bar.XMax() - w, l.Seek.Y - 4, w, l.Seek.Height + 8};
        bar.Width -= w + 6;
        const bool copied = _platform.UnscaledTime() - _replayCopiedAt < 2.5;
        copyLink = Btn(link, copied ? "Link copied" : "Copy link at this tick", grey, on, std::min(font, 14.0f));
    }
    Fill(bar, {0.2f, 0.2f, 0.25f, 1});
    // A record without ticks shows an empty bar instead of dividing by zero.
    const float f = ticks > 0 ? static_cast<float>(tick) / static_cast<float>(ticks) : 0;
    Fill({bar.X, bar.Y, bar.Width * f, bar.Height}, {0.45f, 0.5f, 0.75f, 1});
    TextStyle label = Sized(_small, l.LabelSize);
    label.Alignment = TextAnchor::MiddleCenter;
    label.WordWrap = false;
    label.RichText = false;
    const std::string where = "Tick " + std::to_string(tick) + " / " + std::to_string(ticks);
    _gui.Label(bar, where, Fitted(where, label, bar, 10));
    std::optional<int32_t> seek;
    if (_gui.TransparentButton(bar) && on && bar.Width > 0) {
        // The clamp keeps the target within 0 and ticks. For a bar at 100 that is 200 wide, a
        // pointer at 150 gives 0.25, which in 90 ticks is 22.5, rounded to 23.
        const float px = std::clamp((_gui.PointerLocal().X - bar.X) / bar.Width, 0.0f, 1.0f);
        seek = static_cast<int32_t>(std::lround(px * static_cast<float>(ticks)));
    }

    const bool prev = Btn(l.Prev, "<", grey, on, font);
    const bool next = Btn(l.Next, ">", grey, on, font);
    const Unit* hero = _match.Me;
    std::string name = hero != nullptr ? hero->Name : std::string("?");
    if (hero != nullptr && !hero->Alive) name += " (fallen)";
    const Rect nameBox = l.Name;
    TextStyle nameStyle = label;
    nameStyle.WordWrap = true; // "(fallen)" goes under a long name where the bar is narrow
    _gui.Label(nameBox, name, Fitted(name, nameStyle, nameBox, 10));

    // Acted on after the bar is drawn, so the rest of this pass sees one tick throughout.
    if (back) _replays.Seek(tick - 1);
    if (play) _replays.TogglePlaying();
    if (forward) _replays.Step();
    if (speed) _replays.NextSpeed();
    if (seek) _replays.Seek(*seek);
    if (prev) _replays.Follow(-1);
    if (next) _replays.Follow(1);
    if (copyLink) CopyReplayLink(tick);
    if (close) CloseReplay();
}

// --- the end panel's offer ---

void PrototypeGame::DrawWatchReplay(Rect r, float fontSize) {
    // The two cases test _online in opposite ways, so at most one holds. PlaySolo clears
    // SoloReplay, so a new match does not offer the one before it.
    const bool solo = !_online && !_replays.SoloReplay.empty();
    const bool online = _online && !_replays.OnlineReplay.empty();
    if (!solo && !online) return;
    const bool busy = _replays.Downloading();
    const std::string label = busy ? "Downloading\u2026" : !_replays.Note.empty() ? _replays.Note : "Watch replay";
    // While a note stands the button shows it and takes no press; starting another solo match
    // clears it.
    if (Btn(r, label, {0.45f, 0.75f, 1, 1}, !busy && _replays.Note.empty() && !Modal(), fontSize)) WatchReplay();
}

void PrototypeGame::WatchReplay() {
    // A solo replay is in memory and opens at once. Online this only starts the download;
    // ReplayFrame opens the record in a later frame, provided the end panel is still up.
    if (!_online) OpenReplay(_replays.SoloReplay, ReplayViewer::Back::Over);
    else _replays.Download(ServerUrl());
}

} // namespace Tinderbrisk::Prototype
