// Saved replays and the replay viewer. Every solo match is stored when it ends (the newest KeptReplays
// kept); the list of them is read for the Replays screen; the viewer plays a record (ReplayPlayer) on
// the game's match view: play, pause, a tick forward and back, x1/x2/x4, a seek, any hero followed.
// Opened over a finished match it keeps that match, to give it back on closing. An online match's
// record is downloaded from the server. The viewer only ever shows what its record says: no input of
// it reaches the rules. The game draws the Replays screen and the viewer's bar from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Prototype/MatchView.h"
#include "Prototype/Net/HttpFetch.h"
#include "Prototype/Platform/Platform.h"
#include "Prototype/ReplayPlayer.h"
#include "sim/Runtime/MatchRecord.h"

namespace Tinderbrisk::Prototype {

class ReplayViewer {
public:
    // Where the saved replays live (the platform's stored files) and how many are kept.
    static constexpr const char* Area = "replays";
    static constexpr std::size_t KeptReplays = 50;
    // A tick at x1; x2 and x4 go faster.
    static constexpr float TickSeconds = 0.5f;

    struct SavedReplay {
        std::string Name, Date, Kit, Place, Ticks;
        bool Readable = false;
    };
    // What closing the viewer goes back to: the Replays screen, the end panel of the finished match it
    // was opened over, or (that match gone) the game's screen before a match.
    enum class Back { Replays, Over, Elsewhere };
    // drawPos: where the match view draws a unit now, for the glide of a step.
    using DrawPosFn = std::function<Vec2(const Sim::Unit&)>;

    ReplayViewer(Platform& platform, MatchView& match, DrawPosFn drawPos)
        : _platform(platform), _match(match), _drawPos(std::move(drawPos)) {}
    ~ReplayViewer();
    ReplayViewer(const ReplayViewer&) = delete;
    ReplayViewer& operator=(const ReplayViewer&) = delete;

    // Why a replay could not be shown, for the Replays screen and the end panel; empty when nothing failed.
    std::string Note;
    // The record of the solo match that just ended; the ID of the ended online match's record.
    std::string SoloReplay;
    std::string OnlineReplay;
    // Note after a download the server answered with "no such replay".
    static constexpr const char* NotFoundText = "Replay not found";

    // --- saved replays ---
    // A stored name for now: "YYYYMMDD-HHMMSS.rec" in local time, "-2" and on when that is taken.
    std::string NewName() const;
    // Finishes the record on the match's world, keeps it as SoloReplay and stores it, the oldest
    // past KeptReplays going.
    void SaveSolo(Sim::MatchRecord& record);
    // The stored replays, newest first, read again now; the page shown starts again at the first.
    void ReadList();
    const std::vector<SavedReplay>& List() const { return _list; }
    std::size_t& Page() { return _page; }
    // A saved replay's text; none when it cannot be read any more.
    std::optional<std::string> ReadSaved(const std::string& name) const;

    // --- the viewer ---
    // Opens a record on the match view; false, with the reason in Note and the log, when it cannot.
    // overFinished: the match view holds a finished match, kept to go back to.
    bool Open(std::string_view text, Back back, bool overFinished, const std::string& source = {});
    // Reads a record from a file and opens it; false, with the reason in Note and the log, when it cannot.
    bool OpenFile(const std::string& path);
    // Closes the viewer: the finished match it was opened over is back on the match view (Over), or
    // the view is emptied. Where to go now.
    Back Close();
    const ReplayPlayer* Player() const { return _player.get(); }
    bool Showing() const { return _player != nullptr; }
    void Seek(int32_t tick);
    // One recorded tick forward; false at the end.
    bool Step();
    // Follows the next (+1) or the last (-1) hero of the record.
    void Follow(int step);
    bool Playing() const { return _playing; }
    void TogglePlaying() { _playing = !_playing; }
    int Speed() const { return _speed; }
    // x1, x2, x4, x1...
    void NextSpeed() { _speed = _speed >= 4 ? 1 : _speed * 2; }
    // Plays on while playing: a tick every TickSeconds / Speed, at most four in one frame.
    void Play(float dt);

    // --- an online match's record ---
    // Starts the download of OnlineReplay from the server beside serverUrl.
    void Download(const std::string& serverUrl);
    bool Downloading() const { return _fetch != nullptr; }
    // A finished download's record, once; failures go to Note and the log.
    std::optional<std::string> TakeDownload();
    // How many days the server beside serverUrl keeps records ("/replays/days"), asked once per
    // server; 0 until it has answered (or when it could not).
    int KeepDays(const std::string& serverUrl);
    // A new match of the room: the last one's record and download are gone.
    void ForgetOnlineReplay();

private:
    Sim::Unit* Hero() const;
    void News(std::size_t from, std::size_t hitsFrom);

    Platform& _platform;
    MatchView& _match;
    DrawPosFn _drawPos;
    std::vector<SavedReplay> _list;
    std::size_t _page = 0;
    std::unique_ptr<ReplayPlayer> _player;
    bool _playing = false;
    int _speed = 1;
    float _wait = 0;
    int32_t _hero = 0;
    // What the viewer goes back to: the screen, and the finished match it was opened over.
    Back _back = Back::Replays;
    std::unique_ptr<Sim::World> _backWorld;
    Sim::Unit* _backMe = nullptr;
    std::vector<bool> _backExplored;
    std::vector<std::string> _backLog;
    int32_t _backHeroes = 0, _backHeroesAlive = 0;
    std::unique_ptr<Net::HttpFetch> _fetch;
    std::unique_ptr<Net::HttpFetch> _daysFetch;
    std::string _daysServer;
    int _keepDays = 0;
};

} // namespace Tinderbrisk::Prototype
