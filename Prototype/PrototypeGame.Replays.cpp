// Saved replays: every solo match is stored when it ends (the newest KeptReplays kept), the Replays
// screen lists them, and the viewer plays a record on the match screen: play, pause, a tick forward and
// back, x1/x2/x4, a seek along the timeline, any hero followed or the whole map. The viewer only ever
// shows what its record says: no input of it reaches the rules.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

#include "Prototype/PrototypeGame.h"
#include "sim/Runtime/News.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;

namespace {

const char* const MonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

struct Civil {
    int Year = 1, Month = 1, Day = 1, Hour = 0, Minute = 0, Second = 0;
};

// Local time in 100 ns ticks since 0001-01-01 as a calendar date (the proleptic Gregorian one).
Civil ToCivil(std::int64_t ticks) {
    const std::int64_t seconds = std::max<std::int64_t>(ticks, 0) / 10'000'000;
    std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    // Days from 0001-01-01 to 1970-01-01, then the usual conversion from days since the epoch.
    days -= 719162;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t doe = days - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    Civil c;
    c.Day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.Month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.Year = static_cast<int>(yoe + era * 400 + (c.Month <= 2 ? 1 : 0));
    c.Hour = static_cast<int>(rest / 3600);
    c.Minute = static_cast<int>(rest / 60 % 60);
    c.Second = static_cast<int>(rest % 60);
    return c;
}

// "20261224-131500..." back to "24 Dec 2026 13:15"; the name itself when it is not one of ours.
std::string DateOfName(const std::string& name) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(name.c_str(), "%4d%2d%2d-%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) != 6 || mo < 1 || mo > 12)
        return name;
    char text[40];
    std::snprintf(text, sizeof text, "%d %s %d %02d:%02d", d, MonthNames[mo - 1], y, h, mi);
    return text;
}

} // namespace

// --- saving ---

std::string PrototypeGame::NewReplayName() const {
    const Civil c = ToCivil(_platform.LocalNowTicks());
    char stem[32];
    std::snprintf(stem, sizeof stem, "%04d%02d%02d-%02d%02d%02d", c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
    const std::vector<std::string> taken = _platform.ListStored(ReplayArea);
    std::string name = std::string(stem) + ".rec";
    for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n)
        name = std::string(stem) + "-" + std::to_string(n) + ".rec";
    return name;
}

void PrototypeGame::SaveSoloReplay() {
    if (!_soloRecord || !_match.World) return;
    _soloRecord->Finish(*_match.World);
    _soloReplay = WriteRecord(*_soloRecord);
    _soloRecord.reset();
    if (!_platform.WriteStored(ReplayArea, NewReplayName(), _soloReplay)) {
        _platform.Log("[replay] the match's replay was not saved");
        return;
    }
    // The oldest go: names sort by the time they were saved.
    std::vector<std::string> names = _platform.ListStored(ReplayArea);
    std::sort(names.begin(), names.end());
    for (std::size_t i = 0; i + KeptReplays < names.size(); ++i) _platform.RemoveStored(ReplayArea, names[i]);
}

// --- the Replays screen ---

std::vector<PrototypeGame::SavedReplay> PrototypeGame::ReadReplayList() const {
    std::vector<std::string> names = _platform.ListStored(ReplayArea);
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<SavedReplay> list;
    for (const std::string& name : names) {
        SavedReplay s;
        s.Name = name;
        s.Date = DateOfName(name);
        const std::optional<std::string> text = _platform.ReadStored(ReplayArea, name, MatchRecord::MaxBytes);
        const RecordRead read = text ? ReadRecord(*text) : RecordRead{};
        if (read.Record && !read.Record->Heroes.empty()) {
            const MatchRecord& r = *read.Record;
            s.Readable = true;
            s.Kit = ToString(r.Heroes.front().Kit);
            const int32_t place = r.Result && !r.Result->Placements.empty() ? r.Result->Placements.front() : 0;
            s.Place = place == 1  ? "Won"
                      : place > 0 ? "#" + std::to_string(place) + " of " + std::to_string(r.Heroes.size())
                                  : "unfinished";
            s.Ticks = std::to_string(r.Ticks()) + " ticks";
        } else {
            s.Kit = "unreadable";
        }
        list.push_back(std::move(s));
    }
    return list;
}

void PrototypeGame::OpenReplays() {
    _replayList = ReadReplayList();
    _replayPage = 0;
    _mode = Mode::Replays;
}

void PrototypeGame::DrawReplays(Rect r) {
    const bool portrait = Portrait();
    const float w = portrait ? std::min(r.Width - 16, 560.0f) : 800;
    const float cx = r.X + r.Width / 2;
    const float L = cx - w / 2;
    _gui.Label({L, r.Y + (portrait ? 16 : 30), w, portrait ? 50.0f : 60.0f}, "Replays",
               portrait ? PortraitTitle() : _title);
    const float noteY = r.Y + (portrait ? 70 : 94);
    TextStyle note = Sized(_small, portrait ? 14 : 17);
    note.Alignment = TextAnchor::MiddleCenter;
    note.RichText = false;
    const std::string noteText = !_replayNote.empty() ? _replayNote
                                 : _replayList.empty()
                                     ? "No replays yet: every solo match is saved here when it ends."
                                     : "The last " + std::to_string(KeptReplays) + " solo matches are kept.";
    _gui.Label({L, noteY, w, 40}, noteText, Fitted(noteText, note, {L, noteY, w, 40}, 11));

    const float rowH = portrait ? TouchHeight + 4 : 48;
    const float top = noteY + 48;
    const float bottom = r.YMax() - (portrait ? 64 : 84);
    const auto fit = static_cast<std::size_t>(std::max(1.0f, std::floor((bottom - top) / (rowH + 6))));
    const std::size_t pages = std::max<std::size_t>(1, (_replayList.size() + fit - 1) / fit);
    _replayPage = std::min(_replayPage, pages - 1);
    TextStyle cell = Sized(_small, portrait ? 14 : 17);
    cell.WordWrap = false;
    cell.RichText = false;
    cell.Alignment = TextAnchor::MiddleLeft;
    // Date, kit, placement, ticks: each in a column of its own, shrunk where it is long.
    const float cols[] = {0.34f, 0.22f, 0.24f, 0.20f};
    std::optional<std::string> open;
    for (std::size_t i = 0; i < fit; ++i) {
        const std::size_t k = _replayPage * fit + i;
        if (k >= _replayList.size()) break;
        const SavedReplay& s = _replayList[k];
        const Rect row{L, top + (rowH + 6) * static_cast<float>(i), w, rowH};
        Fill(row, s.Readable ? Color{0.2f, 0.21f, 0.27f, 1} : Color{0.16f, 0.16f, 0.18f, 1});
        const std::string texts[] = {s.Date, s.Kit, s.Place, s.Ticks};
        float x = row.X + 10;
        for (int c = 0; c < 4; ++c) {
            const float cw = (w - 20) * cols[c];
            const Rect box{x, row.Y, cw - 6, row.Height};
            if (!texts[c].empty()) _gui.Label(box, texts[c], Fitted(texts[c], cell, box, 10));
            x += cw;
        }
        if (_gui.TransparentButton(row) && !Modal()) open = s.Name;
    }

    const float by = r.YMax() - (portrait ? 56 : 76);
    const float bh = portrait ? TouchHeight + 4 : 56;
    const float bw = portrait ? (w - 16) / 3 : 200;
    const float gap = portrait ? 8 : 20;
    const float left = cx - (3 * bw + 2 * gap) / 2;
    _gui.SetEnabled(_replayPage > 0 && !Modal());
    const bool newer = _gui.Button({left, by, bw, bh}, "Newer", _button);
    _gui.SetEnabled(!Modal());
    const bool back = _gui.Button({left + bw + gap, by, bw, bh}, "Back", _button);
    _gui.SetEnabled(_replayPage + 1 < pages && !Modal());
    const bool older = _gui.Button({left + 2 * (bw + gap), by, bw, bh}, "Older", _button);
    _gui.SetEnabled(true);

    if (newer) --_replayPage;
    if (older) ++_replayPage;
    if (back) {
        _replayNote.clear();
        _mode = Mode::Setup;
    } else if (open) {
        const std::optional<std::string> text = _platform.ReadStored(ReplayArea, *open, MatchRecord::MaxBytes);
        if (!text) {
            _replayNote = "This replay cannot be read any more.";
        } else {
            _replayBack = Mode::Replays;
            OpenReplay(*text);
        }
    }
}

void PrototypeGame::OpenReplayFile(const std::string& path) {
    _replayList = ReadReplayList();
    _mode = Mode::Replays;
    std::ifstream file(path, std::ios::binary);
    std::string text(MatchRecord::MaxBytes + 1, '\0');
    if (file) file.read(text.data(), static_cast<std::streamsize>(text.size()));
    if (!file && !file.eof()) {
        _replayNote = "Cannot read the replay " + path;
        _platform.Log("[replay] " + _replayNote);
        return;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    _replayBack = Mode::Replays;
    OpenReplay(text, path);
}

// --- the viewer ---

bool PrototypeGame::OpenReplay(std::string_view text, const std::string& source) {
    std::string error;
    std::unique_ptr<ReplayPlayer> player = ReplayPlayer::Open(text, error);
    if (!player) {
        _replayNote = error;
        _platform.Log("[replay] " + (source.empty() ? std::string() : source + ": ") + error);
        return false;
    }
    _replayNote.clear();
    // Over a finished match the viewer keeps it, to show its end panel again on the way back.
    if (_mode == Mode::Over && _match.World) {
        _replayBack = Mode::Over;
        _replayBackMe = _match.Me;
        _replayBackWorld = std::move(_match.World);
        _replayBackExplored = _match.Explored;
        _replayBackLog = _match.Log;
        _replayBackHeroes = _match.OnlineHeroes;
        _replayBackHeroesAlive = _match.OnlineHeroesAlive;
    } else {
        _replayBackWorld.reset();
        _replayBackMe = nullptr;
    }
    _replay = std::move(player);
    _replayPlaying = false;
    _replaySpeed = 1;
    _replayWait = ReplayTickSeconds;
    _replayHero = 0;
    _helpOpen = false;
    _match.Reset(_replay->WorldAt(0), nullptr, true);
    _match.Me = ReplayHero();
    _mode = Mode::Replay;
    ReplaySeek(0);
    return true;
}

void PrototypeGame::CloseReplay() {
    _replay.reset();
    _replayPlaying = false;
    if (_replayBack == Mode::Over && _replayBackWorld) {
        // The end panel as it was: what the player had explored, the log, the room's hero count.
        _match.Reset(std::move(_replayBackWorld), _replayBackMe, true);
        if (_replayBackExplored.size() == _match.Explored.size()) _match.Explored = std::move(_replayBackExplored);
        _match.Log = std::move(_replayBackLog);
        _match.OnlineHeroes = _replayBackHeroes;
        _match.OnlineHeroesAlive = _replayBackHeroesAlive;
        _mode = Mode::Over;
        RefreshView();
    } else {
        _match.Reset(nullptr, nullptr, false);
        if (_replayBack == Mode::Replays) OpenReplays();
        else _mode = _online ? Mode::Lobby : Mode::Setup;
    }
    _replayBackMe = nullptr;
}

Unit* PrototypeGame::ReplayHero() const {
    if (!_match.World || !_replay) return nullptr;
    const auto heroes = static_cast<int32_t>(_replay->Record().Heroes.size());
    const int32_t h = std::clamp(_replayHero, 0, std::max(heroes - 1, 0));
    return static_cast<std::size_t>(h) < _match.World->Units.size()
               ? _match.World->Units[static_cast<std::size_t>(h)].get()
               : nullptr;
}

// The log lines and hits the followed hero would have been told, from the given log entries on.
void PrototypeGame::ReplayNews(std::size_t from, std::size_t hitsFrom) {
    const World& w = *_match.World;
    const Unit* me = _match.Me;
    const bool you = me != nullptr && me->Name == "You"; // the solo player's own hero
    for (std::string& line : NewsFor(w, me, from, {.SeeAll = true, .CalledYou = you}).Log)
        _match.Log.push_back(std::move(line));
    _match.TrimLog();
    _match.Hits.clear();
    _match.HitT = 0;
    for (const SeenHit& s : NewsFor(w, me, hitsFrom, {.SeeAll = true}).Hits) {
        HitFx h;
        h.From = {static_cast<float>(s.From.X), static_cast<float>(s.From.Y)};
        h.To = {static_cast<float>(s.To.X), static_cast<float>(s.To.Y)};
        h.Amount = s.Amount;
        h.Ranged = s.Ranged;
        h.Storm = s.Storm;
        _match.Hits.push_back(h);
    }
}

void PrototypeGame::ReplaySeek(int32_t tick) {
    if (!_replay) return;
    _match.World = _replay->WorldAt(tick);
    _match.Me = ReplayHero();
    _match.PrevPos.clear();
    _match.AnimT = 1;
    _match.RefreshFog(false);
    // The last few ticks' lines, as they would stand had the match been watched up to here.
    const World& w = *_match.World;
    std::size_t from = w.Log.size(), hits = w.Log.size();
    while (from > 0 && w.Log[from - 1].Tick >= w.Tick - 8) --from;
    while (hits > 0 && w.Log[hits - 1].Tick >= w.Tick - 1) --hits;
    _match.Log.clear();
    ReplayNews(from, hits);
}

bool PrototypeGame::ReplayStep() {
    if (!_replay || !_match.World) return false;
    World& w = *_match.World;
    for (const auto& u : w.Units) _match.PrevPos[u->Id] = DrawPos(*u);
    const std::size_t from = w.Log.size();
    if (!_replay->StepForward(w)) return false;
    _match.AnimT = 0;
    _match.RefreshFog(false);
    ReplayNews(from, from);
    return true;
}

void PrototypeGame::ReplayFollow(int step) {
    if (!_replay) return;
    const auto heroes = static_cast<int32_t>(_replay->Record().Heroes.size());
    if (heroes <= 0) return;
    _replayHero = ((_replayHero + step) % heroes + heroes) % heroes;
    ReplaySeek(_match.World ? _match.World->Tick : 0); // the log as the new hero was told it
}

void PrototypeGame::ReplayFrame(float dt) {
    // A download of an online match's replay, looked at once a frame.
    if (_replayFetch && _replayFetch->State() != Net::HttpFetch::Status::Running) {
        const auto fetch = std::move(_replayFetch);
        if (fetch->State() == Net::HttpFetch::Status::Failed) {
            _replayNote = "Download failed";
            _platform.Log("[replay] download failed: " + fetch->Error());
        } else if (fetch->StatusCode() == 404) {
            _replayNote = "Replay not found";
            _platform.Log("[replay] the server does not have this replay (unknown or expired)");
        } else if (fetch->StatusCode() != 200) {
            _replayNote = "Download failed";
            _platform.Log("[replay] download failed: HTTP " + std::to_string(fetch->StatusCode()));
        } else if (_mode == Mode::Over) {
            _replayBack = Mode::Over;
            OpenReplay(fetch->Body());
        }
    }
    if (_mode != Mode::Replay || !_replay) return;
    if (!_replayPlaying || _helpOpen) return;
    _replayWait -= dt * static_cast<float>(_replaySpeed);
    // A long frame plays a few ticks, never the rest of the match at once.
    for (int n = 0; _replayWait <= 0 && n < 4; ++n) {
        _replayWait += ReplayTickSeconds;
        if (!ReplayStep()) {
            _replayPlaying = false;
            break;
        }
    }
    _replayWait = std::max(_replayWait, 0.0f);
}

void PrototypeGame::HandleReplayKeys() {
    GuiEvent& e = _gui.Event();
    if (_mode != Mode::Replay || e.Type != EventType::KeyDown || _gui.HasKeyboardFocus() || !_replay || Modal()) return;
    const int32_t tick = _match.World ? _match.World->Tick : 0;
    switch (e.Key) {
        case KeyCode::Space: _replayPlaying = !_replayPlaying; break;
        case KeyCode::Left: ReplaySeek(tick - 1); break;
        case KeyCode::Right: ReplayStep(); break;
        case KeyCode::Home: ReplaySeek(0); break;
        case KeyCode::End: ReplaySeek(_replay->Ticks()); break;
        case KeyCode::Up: ReplayFollow(-1); break;
        case KeyCode::Down: ReplayFollow(1); break;
        case KeyCode::Tab: _replaySpeed = _replaySpeed >= 4 ? 1 : _replaySpeed * 2; break;
        case KeyCode::O: _match.Overview = !_match.Overview; break;
        case KeyCode::Escape: CloseReplay(); break;
        default: return;
    }
    e.Use();
}

// In the panel, where the actions and the hint stand in a match: the transport buttons, then the
// timeline (a press on it seeks there) beside the hero followed.
void PrototypeGame::DrawReplayBar(Rect transport, Rect timeline) {
    if (!_replay || !_match.World) return;
    const int32_t tick = _match.World->Tick, ticks = _replay->Ticks();
    const bool on = !Modal();
    const float bw = (transport.Width - 24) / 5;
    auto at = [&](int i) {
        return Rect{transport.X + (bw + 6) * static_cast<float>(i), transport.Y, bw, transport.Height};
    };
    const float font = Portrait() ? 14 : 16;
    const Color grey{0.32f, 0.34f, 0.42f, 1};
    bool back = false, play = false, forward = false, speed = false, close = false;
    back = Btn(at(0), "<", grey, on && tick > 0, font);
    play = Btn(at(1), _replayPlaying ? "Pause" : "Play", {0.45f, 0.9f, 0.55f, 1}, on && tick < ticks, font);
    forward = Btn(at(2), ">", grey, on && tick < ticks, font);
    speed = Btn(at(3), "x" + std::to_string(_replaySpeed), grey, on, font);
    close = Btn(at(4), "Close", {0.45f, 0.75f, 1, 1}, on, font);

    const float split = timeline.Width * (Portrait() ? 0.5f : 0.55f);
    const Rect bar{timeline.X, timeline.Y + 4, split - 6, timeline.Height - 8};
    Fill(bar, {0.2f, 0.2f, 0.25f, 1});
    const float f = ticks > 0 ? static_cast<float>(tick) / static_cast<float>(ticks) : 0;
    Fill({bar.X, bar.Y, bar.Width * f, bar.Height}, {0.45f, 0.5f, 0.75f, 1});
    TextStyle label = Sized(_small, Portrait() ? 13 : 16);
    label.Alignment = TextAnchor::MiddleCenter;
    label.WordWrap = false;
    label.RichText = false;
    const std::string where = "Tick " + std::to_string(tick) + " / " + std::to_string(ticks);
    _gui.Label(bar, where, Fitted(where, label, bar, 10));
    std::optional<int32_t> seek;
    if (_gui.TransparentButton(bar) && on && bar.Width > 0) {
        const float px = std::clamp((_gui.PointerLocal().X - bar.X) / bar.Width, 0.0f, 1.0f);
        seek = static_cast<int32_t>(std::lround(px * static_cast<float>(ticks)));
    }

    const Rect follow{timeline.X + split, timeline.Y, timeline.Width - split, timeline.Height};
    const float fw = std::min(44.0f, follow.Width / 4);
    const bool prev = Btn({follow.X, follow.Y, fw, follow.Height}, "<", grey, on, font);
    const bool next = Btn({follow.XMax() - fw, follow.Y, fw, follow.Height}, ">", grey, on, font);
    const Unit* hero = _match.Me;
    std::string name = hero != nullptr ? hero->Name : std::string("?");
    if (hero != nullptr && !hero->Alive) name += " (fallen)";
    const Rect nameBox{follow.X + fw + 4, follow.Y, follow.Width - 2 * fw - 8, follow.Height};
    TextStyle nameStyle = label;
    nameStyle.WordWrap = true; // "(fallen)" goes under a long name where the bar is narrow
    _gui.Label(nameBox, name, Fitted(name, nameStyle, nameBox, 10));

    // Acted on after the bar is drawn, so the rest of this pass sees one tick throughout.
    if (back) ReplaySeek(tick - 1);
    if (play) _replayPlaying = !_replayPlaying;
    if (forward) ReplayStep();
    if (speed) _replaySpeed = _replaySpeed >= 4 ? 1 : _replaySpeed * 2;
    if (seek) ReplaySeek(*seek);
    if (prev) ReplayFollow(-1);
    if (next) ReplayFollow(1);
    if (close) CloseReplay();
}

// --- the end panel's offer ---

void PrototypeGame::DrawWatchReplay(Rect r, float fontSize) {
    const bool solo = !_online && !_soloReplay.empty();
    const bool online = _online && !_onlineReplay.empty();
    if (!solo && !online) return;
    const bool busy = _replayFetch != nullptr;
    const std::string label = busy ? "Downloading\u2026" : !_replayNote.empty() ? _replayNote : "Watch replay";
    if (Btn(r, label, {0.45f, 0.75f, 1, 1}, !busy && _replayNote.empty() && !Modal(), fontSize)) WatchReplay();
}

void PrototypeGame::WatchReplay() {
    if (!_online) {
        _replayBack = Mode::Over;
        OpenReplay(_soloReplay);
        return;
    }
    const std::optional<std::string> url = Net::HttpFetch::ForServer(ServerUrl(), "/replays/" + _onlineReplay);
    if (!url) {
        _replayNote = "Download failed";
        _platform.Log("[replay] no address for replays beside " + ServerUrl());
        return;
    }
    _replayFetch = std::make_unique<Net::HttpFetch>(*url);
}

} // namespace Tinderbrisk::Prototype
