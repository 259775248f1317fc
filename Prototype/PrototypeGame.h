// The one client object of the game: the solo match driver and plan clock, every screen it draws
// and every input it takes. It sees its host only through Platform (no SDL here). The state of the
// match on screen (world, hero, plan, fog and map picture, log, hits, animation clocks) is a
// MatchView of its own; what stays here is the session: screens, settings, online play, styles.
//
// The class is spread over files by concern:
//   PrototypeGame.cpp          the frame, the solo driver and plan clock, what a tick tells the player
//   PrototypeGame.Frame.cpp    the GUI pass, styles and drawing helpers
//   PrototypeGame.Screens.cpp  setup screen, kit picker, end panel
//   PrototypeGame.Map.cpp      the map view
//   PrototypeGame.Panel.cpp    the board panel and its action buttons
//   PrototypeGame.Input.cpp    keys, tile selection, merge and equip rules, hints
//   PrototypeGame.Startup.cpp  the command-line start-up sequence
//   PrototypeGame.Online.cpp   online menu, lobby and plan sending
//   PrototypeGame.Overlays.cpp help, first-match hints, pause, following a hero, sound, stored settings
//   PrototypeGame.Replays.cpp  saved replays, the Replays screen and the replay viewer
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Prototype/Gui/Gui.h"
#include "Prototype/MatchView.h"
#include "Prototype/Net/HttpFetch.h"
#include "Prototype/Net/NetSocket.h"
#include "Prototype/Palette.h"
#include "Prototype/PixelIcons.h"
#include "Prototype/Platform/Platform.h"
#include "Prototype/ReplayPlayer.h"
#include "sim/Runtime/BotBrain.h"
#include "sim/Runtime/Commands.h"
#include "sim/Runtime/MatchRecord.h"
#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/World.h"
#include "sim/Runtime/WorldFactory.h"

namespace Tinderbrisk::Prototype {

// Replays: the list of saved replays; Replay: the viewer, on the match screen.
enum class Mode { Setup = 0, Online = 1, Lobby = 2, Playing = 3, Over = 4, Replays = 5, Replay = 6 };
enum class ClockSpeed { Relaxed = 0, Normal = 1, Fast = 2 };

class PrototypeGame : public App {
public:
    static constexpr int RefHeight = 720;
    // Screens taller than wide are laid out for a phone held upright (the landscape screens need
    // about 700 units across, which every screen at least as wide as high gives). Their frame is
    // at least PortraitNarrowest units wide and grows towards PortraitWidth x PortraitHeight.
    static constexpr float PortraitWidth = 400;
    static constexpr float PortraitHeight = 860;
    static constexpr float PortraitNarrowest = 360;
    // The least height of a control upright, in units (one unit is at least one CSS pixel there).
    static constexpr float TouchHeight = 44;
    static constexpr float StandoffBonusSeconds = 3;
    static constexpr float TravelSeconds = 0.8f;
    static constexpr float MoveAnimSeconds = 0.25f;
    static constexpr float HitFxSeconds = 1.1f;
    static constexpr float ReconnectSeconds = 3;
    // A seat remembered in the stored settings is offered for a rejoin this long after it was last seen
    // (local time, 100 ns ticks: one hour).
    static constexpr std::int64_t RejoinTicks = 36'000'000'000;
    // Stored setting: the seat this game last sat in (see SeatRecord).
    static constexpr const char* SeatSetting = "room";
    static constexpr float BackOnlineSeconds = 3;
    static constexpr int Room_MaxHeroes = Sim::Net::MaxHeroes;
    static constexpr int ViewCells = 25;
    // A build setting: the secure endpoint of the game server.
    static const std::string DefaultServer;
    // The server address the client was started with ("-server ADDRESS"), else DefaultServer.
    static std::string ServerUrl(const std::vector<std::string>& args);
    // url with "room=CODE" added to its query, so the server can serve a joiner on its room's thread;
    // url itself when the code is empty or not plain letters and digits.
    static std::string WithRoomHint(const std::string& url, const std::string& code);

    static constexpr const std::array<const char*, 7>& BotNames = ::Tinderbrisk::Sim::BotNames;
    static constexpr Color StormColor = Palette::Storm;
    static constexpr std::array<KeyCode, 10> SlotKeys{
        KeyCode::Digit1, KeyCode::Digit2, KeyCode::Digit3, KeyCode::Digit4, KeyCode::Digit5,
        KeyCode::Digit6, KeyCode::Digit7, KeyCode::Digit8, KeyCode::Digit9, KeyCode::Digit0};

    explicit PrototypeGame(Platform& platform);
    ~PrototypeGame() override;
    PrototypeGame(const PrototypeGame&) = delete;
    PrototypeGame& operator=(const PrototypeGame&) = delete;

    // --- called by the platform ---
    void Initialize() override;
    void FrameUpdate() override;
    void DrawGui() override;

    // --- colour tables and small text helpers (no state) ---
    static Color TerrainColor(Sim::Terrain t) { return Palette::Terrain(t); }
    static Color LineColor(Sim::ItemLine l) { return Palette::Line(l); }
    static std::string EffectText(const Sim::Tile& t);
    static std::string WeaponText(const Sim::Unit& u);
    static Sim::SlotRef SlotForKeyIndex(int i);
    static std::string KeyLabelFor(Sim::SlotRef s);
    // A shared log line as the player reads it: their hero's name becomes "You" ("you" inside the
    // line) and its verb follows ("You win!", "Rook shot you for 5"). Only the display changes.
    static std::string ToPlayer(const std::string& line, const std::string& myName);
    // The name of (line, tier); empty where there is no such tile.
    static std::string TileName(Sim::ItemLine line, int32_t tier);

    // The match on screen (solo or online), for the screens' tests and benchmarks.
    MatchView& Match() { return _match; }
    const MatchView& Match() const { return _match; }

private:
    friend struct PrototypeGameTestAccess;
    friend struct OnlineTestAccess;
    using Merge = std::pair<Sim::ItemLine, int32_t>;
    using CellRectFn = std::function<Rect(Vec2, float)>;

    // --- match driver (PrototypeGame.cpp) ---
    void StartMatch(std::optional<std::uint64_t> seed = std::nullopt);
    // Plays a solo match on `world`, whose first unit is the player's hero.
    void PlaySolo(std::unique_ptr<Sim::World> world, std::uint64_t brainSeed, bool knownMap);
    void Advance();
    float PlanSeconds(int32_t tick) const;
    void BeginPlan();
    bool InContact() const;
    void HoldClock();
    void Submit(const Sim::BoardAction& a);
    void DoReady();
    void RefreshView();
    void CollectLog(std::size_t from);
    void CollectHits(std::size_t logStart);
    bool MeAlive() const { return _match.MeAlive(); }

    // --- GUI pass, styles, drawing helpers (PrototypeGame.Frame.cpp) ---
    void EnsureStyles();
    void Fill(Rect r, Color c);
    void Outline(Rect r, Color c, float t);
    void ShadowLabel(Rect r, const std::string& text, TextStyle& style);
    bool Btn(Rect r, const std::string& label, Color bg, bool enabled);
    void Icon(Rect r, Sim::ItemLine line, Color c);
    std::string Key(const std::string& label, const std::string& key) const;
    bool Desktop() const { return _platform.Desktop(); }
    bool Portrait() const;
    float ScreenScale() const; // screen pixels per unit
    Rect SafeRect() const;
    // Btn with its label at a given font size (the portrait screens' narrow buttons).
    bool Btn(Rect r, const std::string& label, Color bg, bool enabled, float fontSize);
    // The styles of the portrait screens, made from the ten above.
    TextStyle PortraitTitle() const;
    TextStyle PortraitButton() const;
    TextStyle Sized(const TextStyle& base, float fontSize) const;
    // The style at the largest size from base's down to minSize at which text fits box (on one
    // line unless base wraps; a wrapped text's every word fits its width); minSize when none does.
    TextStyle Fitted(std::string_view text, const TextStyle& base, Rect box, float minSize);
    bool Fits(std::string_view text, const TextStyle& style, Rect box);
    // How a text fits a box: the size Fitted gives, and, where it does not fit even at minSize, the
    // text cut short to end in "…" (Cut; Text holds the cut text). Kept from frame to frame.
    struct Fit {
        float Size = 0;
        bool Cut = false;
        std::string Text;
        float Width = 0; // of what is drawn, on one line, at Size (for a style that does not wrap)
    };
    const Fit& FitOf(std::string_view text, const TextStyle& base, Rect box, float minSize);
    // A label that shrinks to fit r down to minSize; past that it ends in "…" and shows the whole
    // text in a tooltip (on hover, or a long press on a touch screen).
    void FitLabel(Rect r, std::string_view text, const TextStyle& base, float minSize);
    // The label for a fit of text in r: the cut text where it was cut, noted for its tooltip.
    void DrawFit(Rect r, std::string_view text, const Fit& fit, const TextStyle& base);
    void DrawCutTooltip();
    // Follows presses for the long press that shows a cut text's tooltip on a touch screen; true
    // when this event is the release that ends one (it clicks nothing then).
    bool TrackLongPress();

    // --- setup and end screens (PrototypeGame.Screens.cpp) ---
    void DrawSetup(Rect r);
    float DrawKitPicker(float cx, float y);
    void DrawOver(Rect safe);
    void DrawSetupPortrait(Rect r);
    float DrawKitPickerPortrait(float cx, float y);
    void DrawOverPortrait(Rect safe);
    void DrawSoundControls(Rect volume, Rect mute, const TextStyle& style);
    void DrawMatchStats(Rect r, bool portrait);

    // --- map view (PrototypeGame.Map.cpp) ---
    void DrawGame(Rect safe);
    void DrawMap(Rect r);
    Vec2 DrawPos(const Sim::Unit& u) const;
    Vec2 ViewOrigin() const;
    void DrawHits(const CellRectFn& at, float cs);
    bool HitNumberOn(Sim::Cell c) const;
    // Over the map's top edge while an online match's connection is down, and for a while after.
    void DrawNetBadge(Rect map);
    // The whole map in r: explored cells, the zone now and next, the hero and the waypoint.
    void DrawOverview(Rect r);
    // At the view's edge, toward the zone's centre, while the hero is outside or near its edge.
    void DrawZoneArrow(Rect r, Vec2 origin, float cs);
    // The button that opens and closes the overview, in the map's upper right corner.
    void DrawOverviewButton(Rect r);
    bool SeesCell(Sim::Cell c) const;
    bool SeesUnit(const Sim::Unit& u) const;
    std::string DescribeCell(Sim::Cell c) const;

    // --- board panel (PrototypeGame.Panel.cpp) ---
    void DrawPanel(Rect r);
    void DrawSlot(Sim::SlotRef s, Rect rect, const std::vector<Merge>& mergeable);
    void DrawActions(Rect r);
    // Upright: the map at full width above a compact panel at least this high (units).
    static constexpr float PortraitPanelHeight = 370;
    void DrawPanelPortrait(Rect r);
    // Where DrawGame puts the upright panel in the safe rectangle.
    static Rect PortraitPanel(Rect safe);
    // Upright, the help and pause buttons stand at the panel's right, beside its hit points and stats
    // (the map takes every press on it); the width they keep free there, in units.
    float PortraitButtonsWidth() const;
    // The panel's phase text (right of the plan clock) and status line.
    std::string PhaseText() const;
    std::string StatusText() const;

    // --- keys and tile rules (PrototypeGame.Input.cpp) ---
    void HandleKeys();
    void OnSlotTapped(Sim::SlotRef s);
    void SetStance(Sim::Stance s);
    std::optional<Merge> CurrentMerge() const;
    bool MergeUsesWildOfTier(Merge m, int32_t tier) const;
    std::optional<std::vector<Sim::SlotRef>> CurrentMergeSet() const;
    std::optional<std::string> MergeDescription() const;
    std::optional<Sim::SlotRef> EquipTarget(const Sim::Tile& t) const;
    std::optional<Sim::SlotRef> CurrentEquipTarget() const;
    std::optional<Sim::SlotRef> FirstEmptyPack() const;
    void DoMerge();
    void DoEquip();
    void DoDrop();
    void DoScrap();
    bool IsActive(Sim::SlotRef s, const Sim::Tile& t) const;
    std::string DescribeAction(const Sim::BoardAction& a) const;
    std::string HintText() const;
    std::optional<Sim::Tile> SelectedTile() const;

    // --- help, hints, pause, following, sound, stored settings (PrototypeGame.Overlays.cpp) ---
    enum class Hint { PickUp = 0, Merge = 1, Storm = 2 };
    static constexpr int HintCount = 3;
    static constexpr float HintSeconds = 8;
    static constexpr int VolumeSteps = 10;
    // What the match brought the player so far (the end panel's figures), and what one tick did.
    struct MatchStats {
        int32_t Dealt = 0, Taken = 0, Merges = 0;
        int32_t DiedOnTick = -1;
        std::vector<std::string> Deaths; // "Rook killed Ash", in the order they happened
    };
    struct TickNews {
        bool Shot = false, Blow = false, HitTaken = false, Storm = false, Merge = false, PickUp = false;
        bool HeroDied = false, IDied = false;
        int32_t Dealt = 0, Taken = 0, Merges = 0;
        std::vector<std::string> Deaths;
    };
    TickNews SoloNews(std::size_t from) const;
    TickNews OnlineNews(const Sim::Net::StateDto& state) const;
    // Counts a tick's news into the match's figures, queues its sounds and shows its first-match hints.
    void TakeNews(const TickNews& news);
    void ResetMatchExtras();
    void Sound(SoundId id);
    void FlushSounds();
    void CountdownSounds(float before, float after);
    void ResultSound();
    // Keys that work on every screen (help, pause, mute, fullscreen, following); before HandleKeys.
    void HandleScreenKeys();
    bool Modal() const { return _helpOpen || Paused(); }
    bool Paused() const { return _paused && !_online && _mode == Mode::Playing; }
    void TogglePause();
    void DrawOverlays(Rect safe);
    void DrawHelp(Rect safe);
    void DrawPause(Rect safe);
    void DrawHint(Rect safe);
    void DrawScreenButtons(Rect safe);
    void ShowHint(Hint h);
    // The hero a dead player watches: the one followed, else the first living hero in view order.
    const Sim::Unit* Followed() const;
    void Follow(int step);
    void DrawFollowBar(Rect r);
    // The stored settings: read once at start, written when one changes.
    void LoadSettings();
    void SaveSettings();
    std::vector<std::pair<std::string, int>> SettingValues() const;
    void SetFullscreen(bool on);

    // --- saved replays and the viewer (PrototypeGame.Replays.cpp) ---
public:
    // Where the saved replays live (the platform's stored files) and how many are kept.
    static constexpr const char* ReplayArea = "replays";
    static constexpr std::size_t KeptReplays = 50;
    // A tick at x1; x2 and x4 go faster.
    static constexpr float ReplayTickSeconds = 0.5f;

private:
    struct SavedReplay {
        std::string Name, Date, Kit, Place, Ticks;
        bool Readable = false;
    };
    // A stored name for now: "YYYYMMDD-HHMMSS.rec" in local time, "-2" and on when that is taken.
    std::string NewReplayName() const;
    void SaveSoloReplay();
    std::vector<SavedReplay> ReadReplayList() const;
    void OpenReplays();
    void DrawReplays(Rect r);
    void OpenReplayFile(const std::string& path);
    // Opens a record in the viewer; false, with the reason in _replayNote and the log, when it cannot.
    bool OpenReplay(std::string_view text, const std::string& source = {});
    void CloseReplay();
    void ReplayFrame(float dt);
    void ReplaySeek(int32_t tick);
    bool ReplayStep();
    void ReplayFollow(int step);
    void ReplayNews(std::size_t from, std::size_t hitsFrom);
    Sim::Unit* ReplayHero() const;
    void HandleReplayKeys();
    void DrawReplayBar(Rect transport, Rect timeline);
    // "Watch replay" on the end panel, when the match that ended has a replay.
    void DrawWatchReplay(Rect r, float fontSize);
    void WatchReplay();

    std::optional<Sim::MatchRecord> _soloRecord; // the solo match being played, from its first tick
    std::string _soloReplay;                     // the record of the solo match that just ended
    std::vector<SavedReplay> _replayList;
    std::size_t _replayPage = 0;
    std::string _replayNote; // why a replay could not be shown, on the Replays screen and the end panel
    std::unique_ptr<ReplayPlayer> _replay;
    bool _replayPlaying = false;
    int _replaySpeed = 1;
    float _replayWait = 0;
    int32_t _replayHero = 0;
    // What the viewer goes back to: the screen, and the finished match it was opened over.
    Mode _replayBack = Mode::Replays;
    std::unique_ptr<Sim::World> _replayBackWorld;
    Sim::Unit* _replayBackMe = nullptr;
    std::vector<bool> _replayBackExplored;
    std::vector<std::string> _replayBackLog;
    int32_t _replayBackHeroes = 0, _replayBackHeroesAlive = 0;
    // Online: the ID of the ended match's record on the server, and its download.
    std::string _onlineReplay;
    std::unique_ptr<Net::HttpFetch> _replayFetch;

    // --- start-up sequence (PrototypeGame.Startup.cpp) ---
    void RunStartup();
    void StartupFrame();
    void RunNetTest();
    void RunShots(const std::string& path);

    // --- online play (PrototypeGame.Online.cpp) ---
    std::string ServerUrl() const { return ServerUrl(_platform.Arguments()); }
    void OpenOnlineMenu();
    std::string MyName() const;
    void Connect(const Sim::Net::NetMsg& hello);
    void Send(const Sim::Net::NetMsg& m);
    void LeaveOnline();
    void PumpNet();
    std::string MySeatName() const;
    bool IAmHost() const;
    void OnLobby(const Sim::Net::LobbyDto& lobby);
    void OnStart(const Sim::Net::StartDto& start);
    void OnState(const Sim::Net::StateDto& state);
    void PlanChanged();
    void KitChanged();
    void DrawOnlineMenu(Rect r);
    void DrawLobby(Rect r);
    void SendSettings(int32_t bots, int32_t clock);

    // The seat of a room: its code, its token from the server (empty when the server gave none; it
    // gets the seat back even when someone else types the same name), the seat's name, and when it was
    // last seen. Kept in the stored setting SeatSetting, so that a restarted game can take it back.
    struct SeatRecord {
        std::string Code, Token, Name;
        std::int64_t SeenTicks = 0;
    };
    std::optional<SeatRecord> StoredSeat() const; // none when absent, unreadable or older than RejoinTicks
    void RememberSeat(bool force);
    void ForgetSeat();
    // A "join" for the code, carrying the token when this game holds one for that room.
    Sim::Net::NetMsg JoinMessage(const std::string& code, const std::string& name);

    Platform& _platform;
    Gui _gui;
    PixelIcons _icons;

    // Online play (maintained by the online client).
    Net::NetSocket _net;
    bool _online = false;
    std::string _playerName;
    std::string _codeInput;
    std::string _netStatus;
    std::optional<Sim::Net::LobbyDto> _lobby;
    std::optional<std::string> _roomCode;
    std::optional<Sim::Net::NetMsg> _helloOnOpen;
    float _reconnectAt = 0;
    // The token of the seat in the room _seatCode names; empty when there is none.
    std::string _seatCode, _seatToken;
    std::int64_t _seatStoredTicks = 0; // when RememberSeat last wrote the stored setting
    // The connection dropped during a match and the match has not come back yet; and until when
    // the match screen says it is back.
    bool _netDown = false;
    double _backOnlineUntil = 0;
    // The lobby's "-" or "+" pressed where it could change nothing: why, which one (-1, +1), and
    // since when; the button shakes for a moment and the reason stands in for the help line.
    static constexpr double RefusalSeconds = 2.5;
    static constexpr double ShakeSeconds = 0.35;
    std::string _lobbyRefusal;
    int _refusedButton = 0;
    double _refusedAt = -1e9;

    // Settings and the screen shown.
    Mode _mode = Mode::Setup;
    Sim::StarterKit _kit = Sim::StarterKit::Warrior;
    int32_t _bots = 5;
    ClockSpeed _clock = ClockSpeed::Relaxed;
    bool _knownMap = false;
    bool _fixedTick = false;

    MatchView _match;

    // Help, hints, pause, following, sound, and what the stored settings last held.
    bool _helpOpen = false;
    bool _paused = false;
    bool _hintsOn = true;
    int _hintsSeen = 0; // a bit per Hint
    std::optional<Hint> _hint;
    float _hintLeft = 0;
    std::optional<int32_t> _followId;
    int _volume = 7; // of VolumeSteps
    bool _muted = false;
    bool _fullscreen = false;
    unsigned _soundsQueued = 0; // a bit per SoundId, played once at the end of the frame
    bool _resultSounded = false;
    MatchStats _stats;
    std::map<std::string, std::string> _stored;

    // The start-up sequence: steps run one per frame, each until it reports done.
    std::deque<std::function<bool()>> _startup;

    // Fits found so far, by text, style and box (FitKey); emptied when the scale or the platform's
    // fonts change, and when MaxFits are kept.
    static constexpr std::size_t MaxFits = 2048;
    static constexpr double LongPressSeconds = 0.5;
    std::unordered_map<std::string, Fit> _fits;
    std::string _fitKey;
    float _fitScale = 0;
    std::uint64_t _fitFonts = 0;
    // The texts this repaint cut short, in screen pixels, for their tooltips.
    struct CutText {
        Rect Screen;
        std::string Full;
    };
    std::vector<CutText> _cuts;
    // A touch held on the screen: since when and where (pixels); whether it showed a tooltip.
    bool _touchHeld = false;
    double _touchSince = 0;
    Vec2 _touchAt;
    bool _touchTipShown = false;

    // Text styles, made on the first GUI pass.
    bool _stylesReady = false;
    TextStyle _label, _small, _button, _title, _center, _tileName, _tileStat, _dim, _unitHp, _hitNumber;
};

} // namespace Tinderbrisk::Prototype
