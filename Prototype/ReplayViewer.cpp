/*
 * Stores finished solo matches as record texts, lists them, and plays a record on the game's match
 * view. Opening parses the text, then puts a world built by the player into the view. Seeking
 * replaces that world and stepping advances it in place; both then refresh the fog and add the
 * followed hero's news. A finished match lying under the viewer is moved aside on opening and
 * moved back on closing. Downloads are polled: one call starts them, and a later one takes the
 * result once they have ended.
 */
#include "Prototype/ReplayViewer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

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
    // Negative ticks count as 0, so the earliest result is 1 Jan 0001 and the day count below
    // stays positive.
    const std::int64_t seconds = std::max<std::int64_t>(ticks, 0) / 10'000'000;
    std::int64_t days = seconds / 86400;
    const std::int64_t rest = seconds % 86400;
    // Days from 0001-01-01 to 1970-01-01, then the usual conversion from days since the epoch.
    days -= 719162;
    // Counts days from 1 March of year 0, so that a leap day is the last day of its year and month
    // lengths follow one formula. Tick 0 gives day 306: year 0, month index 10, which the lines
    // below turn into day 1, month 1 and, as January belongs to the next calendar year, year 1.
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
    // The field widths split the digits that run together. Scanning ends after the sixth number,
    // so ".rec" or "-2.rec" behind it does not matter. The month is checked because it indexes
    // MonthNames.
    if (std::sscanf(name.c_str(), "%4d%2d%2d-%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) != 6 || mo < 1 || mo > 12)
        return name;
    char text[40];
    std::snprintf(text, sizeof text, "%d %s %d %02d:%02d", d, MonthNames[mo - 1], y, h, mi);
    return text;
}

} // namespace

ReplayViewer::~ReplayViewer() = default;

// --- saving ---

std::string ReplayViewer::NewName() const {
    const Civil c = ToCivil(_platform.LocalNowTicks());
    char stem[32];
    std::snprintf(stem, sizeof stem, "%04d%02d%02d-%02d%02d%02d", c.Year, c.Month, c.Day, c.Hour, c.Minute, c.Second);
    const std::vector<std::string> taken = _platform.ListStored(Area);
    std::string name = std::string(stem) + ".rec";
    // Two saves within one second would share a stem; the second becomes "-2", so that it does not
    // replace the first.
    for (int n = 2; std::find(taken.begin(), taken.end(), name) != taken.end(); ++n)
        name = std::string(stem) + "-" + std::to_string(n) + ".rec";
    return name;
}

void ReplayViewer::SaveSolo(MatchRecord& record) {
    if (!_match.World) return;
    record.Finish(*_match.World);
    // Set before the write, so the match that just ended can still be watched when storing it
    // fails.
    SoloReplay = WriteRecord(record);
    if (!_platform.WriteStored(Area, NewName(), SoloReplay)) {
        _platform.Log("[replay] the match's replay was not saved");
        return;
    }
    // The oldest go: names sort by the time they were saved.
    std::vector<std::string> names = _platform.ListStored(Area);
    std::sort(names.begin(), names.end());
    // Adding on the left avoids subtracting from an unsigned size, which would wrap with fewer
    // than 50 names. With 52 names, the indexes 0 and 1 go.
    for (std::size_t i = 0; i + KeptReplays < names.size(); ++i) _platform.RemoveStored(Area, names[i]);
}

// --- the list ---

void ReplayViewer::ReadList() {
    std::vector<std::string> names = _platform.ListStored(Area);
    std::sort(names.begin(), names.end(), std::greater<>());
    std::vector<SavedReplay> list;
    for (const std::string& name : names) {
        SavedReplay s;
        s.Name = name;
        s.Date = DateOfName(name);
        // A file that cannot be read, or that holds no usable record, still gets a row, marked
        // unreadable, instead of vanishing from the list.
        const std::optional<std::string> text = _platform.ReadStored(Area, name, MatchRecord::MaxBytes);
        const RecordRead read = text ? ReadRecord(*text) : RecordRead{};
        if (read.Record && !read.Record->Heroes.empty()) {
            const MatchRecord& r = *read.Record;
            s.Readable = true;
            s.Kit = ToString(r.Heroes.front().Kit);
            // The first placement is taken together with the first hero, whose kit is shown above.
            // A missing result or a place of 0 reads as "unfinished"; place 3 among 8 heroes reads
            // "#3 of 8".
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
    _list = std::move(list);
    _page = 0;
}

std::optional<std::string> ReplayViewer::ReadSaved(const std::string& name) const {
    return _platform.ReadStored(Area, name, MatchRecord::MaxBytes);
}

// --- the viewer ---

bool ReplayViewer::OpenFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    // One byte over the limit, so that a file that is too long stays longer than MaxBytes instead
    // of looking like one of just the allowed size.
    std::string text(MatchRecord::MaxBytes + 1, '\0');
    if (file) file.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A file shorter than the buffer sets both the fail and the end-of-file flag, which is the
    // normal case. Failure without end of file means that it could not be opened or read; gcount
    // below gives the real length.
    if (!file && !file.eof()) {
        Note = "Cannot read the replay " + path;
        _platform.Log("[replay] " + Note);
        return false;
    }
    text.resize(static_cast<std::size_t>(file.gcount()));
    return Open(text, Back::Replays, false, path);
}

bool ReplayViewer::Open(std::string_view text, Back back, bool overFinished, const std::string& source) {
    std::string error;
    // Parsed before any state changes: on failure the match view, and a replay already open, stay
    // as they were.
    std::unique_ptr<ReplayPlayer> player = ReplayPlayer::Open(text, error);
    if (!player) {
        Note = error;
        _platform.Log("[replay] " + (source.empty() ? std::string() : source + ": ") + error);
        return false;
    }
    Note.clear();
    _back = back;
    // Over a finished match the viewer keeps it, to show its end panel again on the way back.
    if (overFinished && _match.World) {
        // The finished match wins over the caller's back value. Its world must be moved out before
        // Reset below puts the replay's world in its place. The saved hero pointer stays good
        // because moving the owning pointer does not move the world.
        _back = Back::Over;
        _backMe = _match.Me;
        _backWorld = std::move(_match.World);
        _backExplored = _match.Explored;
        _backLog = _match.Log;
        _backHeroes = _match.OnlineHeroes;
        _backHeroesAlive = _match.OnlineHeroesAlive;
    } else {
        _backWorld.reset();
        _backMe = nullptr;
    }
    _player = std::move(player);
    _playing = false;
    _speed = 1;
    _wait = TickSeconds;
    _hero = 0;
    _match.Reset(_player->WorldAt(0), nullptr, true);
    // Hero looks in the match view's world, so this has to follow Reset. Seek then sets up the fog
    // and the log for tick 0.
    _match.Me = Hero();
    Seek(0);
    return true;
}

ReplayViewer::Back ReplayViewer::Close() {
    _player.reset();
    _playing = false;
    // Back::Over is answered only if a finished world was really kept; without one it becomes
    // Elsewhere.
    Back to = _back == Back::Replays ? Back::Replays : Back::Elsewhere;
    if (_back == Back::Over && _backWorld) {
        // The end panel as it was: what the player had explored, the log, the room's hero count.
        _match.Reset(std::move(_backWorld), _backMe, true);
        // Reset comes first and the saved state goes on top of it. The explored cells are taken
        // back only if their number matches what the view now holds, since they are indexed by
        // cell.
        if (_backExplored.size() == _match.Explored.size()) _match.Explored = std::move(_backExplored);
        _match.Log = std::move(_backLog);
        _match.OnlineHeroes = _backHeroes;
        _match.OnlineHeroesAlive = _backHeroesAlive;
        to = Back::Over;
    } else {
        _match.Reset(nullptr, nullptr, false);
    }
    _backMe = nullptr;
    return to;
}

// Relies on the world's first units being the record's heroes in the same order. Null without a
// world, a player or a unit at that index. The result points into the current world, so it must be
// fetched again whenever that world is replaced.
Unit* ReplayViewer::Hero() const {
    if (!_match.World || !_player) return nullptr;
    const auto heroes = static_cast<int32_t>(_player->Record().Heroes.size());
    const int32_t h = std::clamp(_hero, 0, std::max(heroes - 1, 0));
    return static_cast<std::size_t>(h) < _match.World->Units.size()
               ? _match.World->Units[static_cast<std::size_t>(h)].get()
               : nullptr;
}

// The log lines and hits the followed hero would have been told, from the given log entries on.
void ReplayViewer::News(std::size_t from, std::size_t hitsFrom) {
    const World& w = *_match.World;
    const Unit* me = _match.Me;
    const bool you = me != nullptr && me->Name == "You"; // the solo player's own hero
    // NewsFor is asked twice because log lines and hits may start at different entries: Seek goes
    // further back for lines than for hits, while Step passes the same start for both.
    for (std::string& line : NewsFor(w, me, from, {.SeeAll = true, .CalledYou = you}).Log)
        _match.Log.push_back(std::move(line));
    _match.TrimLog();
    _match.ShowHits(NewsFor(w, me, hitsFrom, {.SeeAll = true}).Hits);
}

// Jumps without a glide: the old positions are dropped and the animation stands at its end. The
// hero pointer is renewed because the previous world is gone. Playing goes on if it was on.
void ReplayViewer::Seek(int32_t tick) {
    if (!_player) return;
    _match.World = _player->WorldAt(tick);
    _match.Me = Hero();
    _match.PrevPos.clear();
    _match.AnimT = 1;
    _match.RefreshFog(false);
    // The last few ticks' lines, as they would stand had the match been watched up to here.
    const World& w = *_match.World;
    // Walks back from the end of the log, which relies on entries being in tick order. At tick 20
    // the lines start with those of tick 12 and the hits with those of tick 19.
    std::size_t from = w.Log.size(), hits = w.Log.size();
    while (from > 0 && w.Log[from - 1].Tick >= w.Tick - 8) --from;
    while (hits > 0 && w.Log[hits - 1].Tick >= w.Tick - 1) --hits;
    _match.Log.clear();
    News(from, hits);
}

bool ReplayViewer::Step() {
    if (!_player || !_match.World) return false;
    World& w = *_match.World;
    // Taken before the world advances, and from where units are drawn rather than where they
    // stand, so a step made during a glide continues from the visible spot.
    for (const auto& u : w.Units) _match.PrevPos[u->Id] = _drawPos(*u);
    const std::size_t from = w.Log.size();
    if (!_player->StepForward(w)) return false;
    _match.AnimT = 0;
    _match.RefreshFog(false);
    News(from, from);
    return true;
}

void ReplayViewer::Follow(int step) {
    if (!_player) return;
    const auto heroes = static_cast<int32_t>(_player->Record().Heroes.size());
    if (heroes <= 0) return;
    // Adding the count keeps the remainder from being negative: from hero 0 of 3, a step of -1
    // gives 2.
    _hero = ((_hero + step) % heroes + heroes) % heroes;
    Seek(_match.World ? _match.World->Tick : 0); // the log as the new hero was told it
}

void ReplayViewer::Play(float dt) {
    if (!_player || !_playing) return;
    // The wait is in seconds at x1, so speed scales the time taken off. At x2 a frame of 0.5 s
    // turns a wait of 0.5 into -0.5, and two ticks bring it back to 0.5.
    _wait -= dt * static_cast<float>(_speed);
    // A long frame plays a few ticks, never the rest of the match at once.
    for (int n = 0; _wait <= 0 && n < 4; ++n) {
        _wait += TickSeconds;
        if (!Step()) {
            _playing = false;
            break;
        }
    }
    // Drops the time still owed after four ticks; otherwise the following frames would go on
    // catching up.
    _wait = std::max(_wait, 0.0f);
}

// --- an online match's record ---

void ReplayViewer::Download(const std::string& serverUrl) {
    const std::optional<std::string> url = Net::HttpFetch::ForServer(serverUrl, "/replays/" + OnlineReplay);
    if (!url) {
        Note = "Download failed";
        _platform.Log("[replay] no address for replays beside " + serverUrl);
        return;
    }
    _fetch = std::make_unique<Net::HttpFetch>(*url);
}

std::optional<std::string> ReplayViewer::TakeDownload() {
    if (!_fetch || _fetch->State() == Net::HttpFetch::Status::Running) return std::nullopt;
    // Moving the fetch out ends Downloading and makes the result available once. An empty answer
    // can mean still running, failed or nothing started; Downloading and Note tell these apart.
    const auto fetch = std::move(_fetch);
    if (fetch->State() == Net::HttpFetch::Status::Failed) {
        Note = "Download failed";
        _platform.Log("[replay] download failed: " + fetch->Error());
    } else if (fetch->StatusCode() == 404) {
        Note = NotFoundText;
        _platform.Log("[replay] the server does not have this replay (unknown or expired)");
    } else if (fetch->StatusCode() != 200) {
        Note = "Download failed";
        _platform.Log("[replay] download failed: HTTP " + std::to_string(fetch->StatusCode()));
    } else {
        return fetch->Body();
    }
    return std::nullopt;
}

int ReplayViewer::KeepDays(const std::string& serverUrl) {
    if (serverUrl != _daysServer) {
        // Remembered even when no address can be made, so a server is not tried again on each
        // call.
        _daysServer = serverUrl;
        _keepDays = 0;
        _daysFetch.reset();
        if (const std::optional<std::string> url = Net::HttpFetch::ForServer(serverUrl, "/replays/days"))
            _daysFetch = std::make_unique<Net::HttpFetch>(*url);
    }
    if (_daysFetch && _daysFetch->State() != Net::HttpFetch::Status::Running) {
        const std::string body = _daysFetch->State() == Net::HttpFetch::Status::Done && _daysFetch->StatusCode() == 200
                                     ? _daysFetch->Body()
                                     : std::string();
        _daysFetch.reset();
        // A small whole number and nothing else; anything else leaves the days unsaid.
        int days = 0;
        // At most four digits are read, so the number cannot overflow. "30\n" gives 30; "30 days"
        // and "12345" leave something behind the digits and give 0.
        std::size_t i = 0;
        while (i < body.size() && i < 4 && body[i] >= '0' && body[i] <= '9') days = days * 10 + (body[i++] - '0');
        const bool whole = i > 0 && (i == body.size() || (body.substr(i) == "\n"));
        _keepDays = whole ? days : 0;
    }
    return _keepDays;
}

void ReplayViewer::ForgetOnlineReplay() {
    OnlineReplay.clear();
    Note.clear();
    // Drops a download still under way, so its record cannot turn up in the next match.
    _fetch.reset();
}

} // namespace Tinderbrisk::Prototype
