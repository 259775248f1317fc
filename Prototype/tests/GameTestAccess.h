// Test access to what the game keeps private: its settings, the screen shown, its text styles and the
// steps of its screens and rules. The match state needs none of this: it is PrototypeGame::Match().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Prototype/Platform/TestPlatform.h"
#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

// Opens private parts of PrototypeGame to tests through static functions that act on the game
// passed in and keep no state of their own. PrototypeGame has to declare this struct a friend for
// it to compile. Functions returning a non-const reference let a test read or overwrite a field in
// place, and such a write runs none of the game's code, so whatever depends on the field is not
// updated by it. The operations call the game's own methods instead, with their usual effects. A
// test typically sets fields or installs a world, runs an operation and then reads the result.
struct PrototypeGameTestAccess {
    using Game = PrototypeGame;
    using Merge = PrototypeGame::Merge;

    // The settings and the screen shown. The match itself is public: PrototypeGame::Match().
    static Mode& GetMode(Game& g) { return g._mode; }
    static Sim::StarterKit& Kit(Game& g) { return g._kit; }
    static int32_t& Bots(Game& g) { return g._bots; }
    static ClockSpeed& Clock(Game& g) { return g._clock; }
    static bool& KnownMap(Game& g) { return g._knownMap; }
    static bool& FixedTick(Game& g) { return g._fixedTick; }
    static bool& Online(Game& g) { return g._online; }
    // The optional itself is returned by reference, so a test can empty it as well as fill it.
    // OnLobby below takes the route of a server message instead.
    static std::optional<Sim::Net::LobbyDto>& Lobby(Game& g) { return g._lobby; }
    static std::string& NetStatus(Game& g) { return g._netStatus; }
    static bool& NetDown(Game& g) { return g._netDown; }
    static double& BackOnlineUntil(Game& g) { return g._backOnlineUntil; }
    // This and ScreenScale return what the game's methods work out, by value, so they can be read
    // here but not set.
    static bool Portrait(Game& g) { return g.Portrait(); }
    static float ScreenScale(Game& g) { return g.ScreenScale(); }

    // Replaces the match with a hand-made world whose first unit is the player's hero, and starts
    // a planning phase on it as StartMatch would. The bots' brain is seeded 1.
    static void InstallWorld(Game& g, std::unique_ptr<Sim::World> world, bool known) {
        // Ownership of the world moves to the game and the caller's pointer is left empty; reach
        // the world through Match() afterwards.
        g.PlaySolo(std::move(world), 1, known);
    }

    // The ten text styles by field name (after the first GUI pass made them).
    static const TextStyle& Style(Game& g, const std::string& name) {
        // Names are compared exactly and in turn, and the final return serves hitNumber along with
        // any name not listed: "tilename", for instance, gives the hit number style. The reference
        // is to the game's own field, so it must not outlive the game.
        if (name == "label") return g._label;
        if (name == "small") return g._small;
        if (name == "dim") return g._dim;
        if (name == "center") return g._center;
        if (name == "title") return g._title;
        if (name == "button") return g._button;
        if (name == "tileName") return g._tileName;
        if (name == "tileStat") return g._tileStat;
        if (name == "unitHp") return g._unitHp;
        return g._hitNumber;
    }

    // Operations.
    static void StartMatch(Game& g, std::optional<std::uint64_t> seed) { g.StartMatch(seed); }
    static void Advance(Game& g) { g.Advance(); }
    // This, OnState and OnLobby hand a message straight to the game's handler, so a test needs no
    // connection and can choose the order in which messages arrive.
    static void OnStart(Game& g, const Sim::Net::StartDto& s) { g.OnStart(s); }
    static void OnState(Game& g, const Sim::Net::StateDto& s) { g.OnState(s); }
    static void OnLobby(Game& g, const Sim::Net::LobbyDto& l) { g.OnLobby(l); }
    static void BeginPlan(Game& g) { g.BeginPlan(); }
    static void HoldClock(Game& g) { g.HoldClock(); }
    static void Submit(Game& g, const Sim::BoardAction& a) { g.Submit(a); }
    static void DoReady(Game& g) { g.DoReady(); }
    static void RefreshView(Game& g) { g.RefreshView(); }
    // The starting position is passed on unchanged here and in CollectHits. It is unsigned, so a
    // negative argument would become a huge number.
    static void CollectLog(Game& g, std::size_t from) { g.CollectLog(from); }
    static void CollectHits(Game& g, std::size_t from) { g.CollectHits(from); }
    static bool InContact(Game& g) { return g.InContact(); }
    static Vec2 DrawPos(Game& g, const Sim::Unit& u) { return g.DrawPos(u); }
    static Vec2 ViewOrigin(Game& g) { return g.ViewOrigin(); }
    static std::string DescribeCell(Game& g, Sim::Cell c) { return g.DescribeCell(c); }
    static void OnSlotTapped(Game& g, Sim::SlotRef s) { g.OnSlotTapped(s); }
    static void SetStance(Game& g, Sim::Stance s) { g.SetStance(s); }
    // The result is a copy, so it does not follow later changes to the board; ask again after a
    // move. Check that the optional holds a value before using it, as with the other optional
    // results below.
    static std::optional<Merge> CurrentMerge(Game& g) { return g.CurrentMerge(); }
    static std::optional<std::vector<Sim::SlotRef>> CurrentMergeSet(Game& g) { return g.CurrentMergeSet(); }
    static std::optional<std::string> MergeDescription(Game& g) { return g.MergeDescription(); }
    static std::optional<Sim::SlotRef> EquipTarget(Game& g, const Sim::Tile& t) { return g.EquipTarget(t); }
    static std::optional<Sim::SlotRef> CurrentEquipTarget(Game& g) { return g.CurrentEquipTarget(); }
    static bool IsActive(Game& g, Sim::SlotRef s, const Sim::Tile& t) { return g.IsActive(s, t); }
    static std::string DescribeAction(Game& g, const Sim::BoardAction& a) { return g.DescribeAction(a); }
    static std::string HintText(Game& g) { return g.HintText(); }
    static std::string Key(Game& g, const std::string& l, const std::string& k) { return g.Key(l, k); }
    static Rect SafeRect(Game& g) { return g.SafeRect(); }

    // Help, hints, pause, following, sound and the stored settings.
    using TickNews = PrototypeGame::TickNews;
    using Hint = PrototypeGame::Hint;
    static bool& HelpOpen(Game& g) { return g._helpOpen; }
    // Asks the game's method rather than a field, so a test cannot set the answer directly, unlike
    // HelpOpen above.
    static bool Paused(Game& g) { return g.Paused(); }
    static bool& HintsOn(Game& g) { return g._hintsOn; }
    static int& HintsSeen(Game& g) { return g._hintsSeen; }
    // Cannot be called Hint, because that name is already the type alias in this struct.
    static std::optional<Hint>& ShownHint(Game& g) { return g._hint; }
    static int& Volume(Game& g) { return g._volume; }
    static bool& Muted(Game& g) { return g._muted; }
    static bool& Fullscreen(Game& g) { return g._fullscreen; }
    static const PrototypeGame::MatchStats& Stats(Game& g) { return g._stats; }
    // Gives the same object as Stats, but writable. Use Stats for checks, so that reading cannot
    // change the figures by accident.
    static PrototypeGame::MatchStats& EditStats(Game& g) { return g._stats; }
    static void Follow(Game& g, int step) { g.Follow(step); }
    // SoloNews and OnlineNews return the same type, one from a starting position and the other
    // from a server state. A test can pass either result, or one filled in by hand, to TakeNews,
    // and so check gathering and handling separately.
    static TickNews SoloNews(Game& g, std::size_t from) { return g.SoloNews(from); }
    static TickNews OnlineNews(Game& g, const Sim::Net::StateDto& s) { return g.OnlineNews(s); }
    static void TakeNews(Game& g, const TickNews& n) { g.TakeNews(n); }
    static const Sim::Unit* Followed(Game& g) { return g.Followed(); }

    // Saved replays and the viewer.
    static void OpenReplays(Game& g) { g.OpenReplays(); }
    // The text is only viewed, so it must stay alive for the call. The game's result is returned
    // here, whereas OpenReplayFile returns nothing and has to be checked through Replay or
    // ReplayNote.
    static bool OpenReplay(Game& g, std::string_view text) { return g.OpenReplay(text); }
    static void OpenReplayFile(Game& g, const std::string& path) { g.OpenReplayFile(path); }
    static void CloseReplay(Game& g) { g.CloseReplay(); }
    static void ReplaySeek(Game& g, int32_t tick) { g.ReplaySeek(tick); }
    static bool ReplayStep(Game& g) { return g.ReplayStep(); }
    static void ReplayFollow(Game& g, int step) { g.ReplayFollow(step); }
    // The game keeps ownership. The pointer is null while the game holds no player, and a saved
    // copy goes stale once the game replaces or drops it, so fetch it again after opening or
    // closing a replay.
    static ReplayPlayer* Replay(Game& g) { return g._replay.get(); }
    static bool& ReplayPlaying(Game& g) { return g._replayPlaying; }
    static int& ReplaySpeed(Game& g) { return g._replaySpeed; }
    static std::string& ReplayNote(Game& g) { return g._replayNote; }
    // Read-only, while OnlineReplay can be overwritten. Both refer to the live string, so copy it
    // first when comparing the text before and after a step.
    static const std::string& SoloReplay(Game& g) { return g._soloReplay; }
    static std::string& OnlineReplay(Game& g) { return g._onlineReplay; }
    static std::size_t ReplayListSize(Game& g) { return g._replayList.size(); }
};

} // namespace Tinderbrisk::Prototype
