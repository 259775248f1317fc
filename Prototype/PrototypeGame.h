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
//   PrototypeGame.Online.cpp   online menu, lobby, what the server's messages do, plan sending
//   PrototypeGame.Overlays.cpp help, first-match hints, pause, following a hero, sound, stored settings
//   PrototypeGame.Replays.cpp  the Replays screen, the viewer's keys and bar
// and it owns, each a class of its own: the online session (OnlineSession: connection, hello, rejoin,
// pump), the saved replays and the viewer (ReplayViewer) and the fits of texts (TextFitCache).
// Where the screens put their parts, landscape and upright, is worked out apart from drawing, in
// Layouts.h (Layouts.cpp, LayoutsMatch.cpp); the screens draw from those layouts.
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
#include "Prototype/Layouts.h"
#include "Prototype/MatchView.h"
#include "Prototype/Net/HttpFetch.h"
#include "Prototype/Net/NetSocket.h"
#include "Prototype/OnlineSession.h"
#include "Prototype/Palette.h"
#include "Prototype/PixelIcons.h"
#include "Prototype/Platform/Platform.h"
#include "Prototype/ReplayPlayer.h"
#include "Prototype/ReplayViewer.h"
#include "Prototype/TextFitCache.h"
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
    // The frame's sizes (see Layouts.h).
    static constexpr int RefHeight = static_cast<int>(Layouts::RefHeight);
    static constexpr float PortraitWidth = Layouts::PortraitWidth;
    static constexpr float PortraitHeight = Layouts::PortraitHeight;
    static constexpr float PortraitNarrowest = Layouts::PortraitNarrowest;
    static constexpr float TouchHeight = Layouts::TouchHeight;
    static constexpr float StandoffBonusSeconds = 3;
    static constexpr float TravelSeconds = 0.8f;
    static constexpr float MoveAnimSeconds = 0.25f;
    static constexpr float HitFxSeconds = 1.1f;
    static constexpr int Room_MaxHeroes = Sim::Net::MaxHeroes;
    static constexpr int ViewCells = 25;
    // A touch screen's map zooms in from ViewCells across to ViewCells / MostZoom, a step a press.
    static constexpr float MostZoom = 2.5f, ZoomStep = 0.5f;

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
    // An item line's colour in the player's scheme, and the ink of an icon on a fill.
    Color ItemColour(Sim::ItemLine l) const { return Palette::Line(l, _colours); }
    static Color InkOn(Color fill);
    void DrawBodyShaped(Rect b, Palette::Body kind, Color fill, const std::string& letter);
    // Units slide and buttons shake unless the player (or, by default, the system) asks for less motion.
    enum class Motion : int { AsTheSystemAsks = 0, Reduced = 1, Full = 2 };
    bool ReducedMotion() const;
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
    // The screen shown.
    Mode Screen() const { return _mode; }
    // What the screens draw from: the online session, the saved replays with the viewer, the fits.
    OnlineSession& Online() { return _online; }
    const OnlineSession& Online() const { return _online; }
    ReplayViewer& Replays() { return _replays; }
    const ReplayViewer& Replays() const { return _replays; }
    const TextFitCache& TextFits() const { return _fits; }

    using Merge = std::pair<Sim::ItemLine, int32_t>;
    enum class Hint { PickUp = 0, Merge = 1, Storm = 2 };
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
    // The player's choices that the stored settings keep.
    struct Choices {
        Sim::StarterKit Kit = Sim::StarterKit::Warrior;
        int32_t Bots = 0;
        ClockSpeed Clock = ClockSpeed::Relaxed;
        bool KnownMap = false, FixedTick = false;
        int Volume = 0;
        bool Muted = false, Fullscreen = false, HintsOn = false;
        int HintsSeen = 0; // a bit per Hint
        Palette::Scheme Colours = Palette::Scheme::Standard;
        Motion Moves = Motion::AsTheSystemAsks;
        Sim::BotLevel BotLevel = Sim::BotLevel::Normal;
        int TextSize = 0; // of TextSizes
    };
    // The text sizes the settings offer, as a factor of the standard one.
    static constexpr float TextSizes[] = {1.0f, 1.25f, 1.5f};
    static constexpr int TextSizeCount = 3;
    Choices Settings() const;

    // --- what the player does and is shown: the screens' buttons and keys do these, and so do the
    // start-up sequence, the benchmarks and the tests ---
    void StartMatch(std::optional<std::uint64_t> seed = std::nullopt);
    // Resolves the tick (the solo plan clock ran out, or the player is ready).
    void Advance();
    void Submit(const Sim::BoardAction& a);
    void DoReady();
    void OnSlotTapped(Sim::SlotRef s);
    void SetStance(Sim::Stance s);
    // Follows the next (+1) or the last (-1) living hero after the player's death.
    void Follow(int step);
    // Recomputes what the hero sees (after the world was changed from outside the rules' step).
    void RefreshView();
    void OpenReplays();
    // Opens a record in the viewer; false, with the reason in Replays().Note and the log, when it cannot.
    bool OpenReplay(std::string_view text, ReplayViewer::Back back = ReplayViewer::Back::Replays);
    void CloseReplay();

    bool Paused() const { return _paused && !_online && _mode == Mode::Playing; }
    bool HelpOpen() const { return _helpOpen; }
    const std::optional<Hint>& ShownHint() const { return _hint; }
    const MatchStats& Figures() const { return _stats; }
    // An enemy hero is in sight: the solo plan clock then runs at its pace rather than waiting.
    bool InContact() const;
    // The merge the selection makes, the tiles it takes and what it says; where a tile would go.
    std::optional<Merge> CurrentMerge() const;
    std::optional<std::vector<Sim::SlotRef>> CurrentMergeSet() const;
    std::optional<std::string> MergeDescription() const;
    std::optional<Sim::SlotRef> EquipTarget(const Sim::Tile& t) const;
    std::optional<Sim::SlotRef> CurrentEquipTarget() const;
    bool IsActive(Sim::SlotRef s, const Sim::Tile& t) const;
    std::string DescribeAction(const Sim::BoardAction& a) const;
    std::string HintText() const;
    std::string DescribeCell(Sim::Cell c) const;
    // The hero a dead player watches: the one followed, else the first living hero in view order.
    const Sim::Unit* Followed() const;
    // Where a unit is drawn now (gliding to its cell), and the view's upper left cell.
    Vec2 DrawPos(const Sim::Unit& u) const;
    Vec2 ViewOrigin() const;
    // The cells across the map's view at the zoom in force, and the zoom (1: none).
    float ViewSpan() const { return static_cast<float>(ViewCells) / _zoom; }
    float Zoom() const { return _zoom; }
    void SetZoom(float zoom);
    // The tick's news for the player: of a solo tick from log entry `from` on, of an online state.
    TickNews SoloNews(std::size_t from) const;
    TickNews OnlineNews(const Sim::Net::StateDto& state) const;
    bool Portrait() const;
    float ScreenScale() const; // screen pixels per unit
    Rect SafeRect() const;
    // A button's label with its key on a desktop ("Ready [Space]"), the label alone elsewhere.
    std::string Key(const std::string& label, const std::string& key) const;

private:
    friend struct TestHooks; // the tests' one seam, Prototype/tests/GameTestHooks.h
    using CellRectFn = std::function<Rect(Vec2, float)>;

    // --- match driver (PrototypeGame.cpp) ---
    // Plays a solo match on `world`, whose first unit is the player's hero.
    void PlaySolo(std::unique_ptr<Sim::World> world, std::uint64_t brainSeed, bool knownMap,
                  Sim::BotLevel level = Sim::BotLevel::Normal);
    float PlanSeconds(int32_t tick) const;
    void BeginPlan();
    void HoldClock();
    bool MeAlive() const { return _match.MeAlive(); }

    // --- GUI pass, styles, drawing helpers (PrototypeGame.Frame.cpp) ---
    void EnsureStyles();
    void Fill(Rect r, Color c);
    void Outline(Rect r, Color c, float t);
    void ShadowLabel(Rect r, const std::string& text, TextStyle& style);
    bool Btn(Rect r, const std::string& label, Color bg, bool enabled);
    void Icon(Rect r, Sim::ItemLine line, Color c);
    bool Desktop() const { return _platform.Desktop(); }
    // What the screens' layouts are made for: this screen, its safe area and its orientation.
    LayoutInput Layout() const;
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
    // How a text fits a box (TextFit), kept from frame to frame.
    using Fit = TextFit;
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
    void DrawSetup();
    void DrawKitPicker(const KitPickerLayout& l);
    void DrawOver();
    void DrawSoundControls(Rect volume, Rect mute, const TextStyle& style);
    void DrawMatchStats(Rect r);

    // --- map view (PrototypeGame.Map.cpp) ---
    void DrawGame();
    void DrawMap(const MatchLayout& m);
    struct ViewGrid;
    void DrawMapMarks(const ViewGrid& g);
    void DrawMapUnits(const ViewGrid& g);
    void DrawCellTooltip(Rect map, Vec2 pointer, Sim::Cell cell, Rect hero);
    void DrawHits(const CellRectFn& at, float cs);
    bool HitNumberOn(Sim::Cell c) const;
    // Over the map's top edge while an online match's connection is down, and for a while after.
    void DrawNetBadge(Rect map);
    // The whole map in r: explored cells, the zone now and next, the hero and the waypoint.
    void DrawOverview(const MatchLayout& m);
    // At the view's edge, toward the zone's centre, while the hero is outside or near its edge.
    void DrawZoneArrow(Rect r, Vec2 origin, float cs);
    // The button that opens and closes the overview (on the map's upper right corner, or upright in
    // the panel).
    void DrawOverviewButton(Rect b, float fontSize);
    bool SeesCell(Sim::Cell c) const;
    bool SeesUnit(const Sim::Unit& u) const;

    // --- board panel (PrototypeGame.Panel.cpp) ---
    void DrawPanel(const PanelLayout& l);
    void DrawPanelHead(const PanelLayout& l);
    void DrawBoard(const PanelLayout& l);
    void DrawPanelFoot(const PanelLayout& l);
    void DrawLog(const PanelLayout& l, bool spectating, bool replay, const std::string& myName);
    // A slot: wide (the tile's name and effect) or compact (its icon and tier).
    void DrawSlot(Sim::SlotRef s, Rect rect, const std::vector<Merge>& mergeable, bool compact);
    void DrawSlotTile(Sim::SlotRef s, Rect rect, const std::optional<Sim::Tile>& t);
    void DrawSlotCompact(Sim::SlotRef s, Rect rect, const std::optional<Sim::Tile>& t);
    void DrawActions(const PanelLayout& l);
    // The panel's phase text (right of the plan clock) and status line.
    std::string PhaseText() const;
    std::string StatusText() const;

    // --- keys and tile rules (PrototypeGame.Input.cpp) ---
    void HandleKeys();
    bool MergeUsesWildOfTier(Merge m, int32_t tier) const;
    std::optional<Sim::SlotRef> FirstEmptyPack() const;
    void DoMerge();
    void DoEquip();
    void DoDrop();
    void DoScrap();
    std::optional<Sim::Tile> SelectedTile() const;

    // --- help, hints, pause, following, sound, stored settings (PrototypeGame.Overlays.cpp) ---
    static constexpr int HintCount = 3;
    static constexpr float HintSeconds = 8;
    static constexpr int VolumeSteps = 10;
    // Counts a tick's news into the match's figures, queues its sounds and shows its first-match hints.
    void TakeNews(const TickNews& news);
    void ResetMatchExtras();
    void Sound(SoundId id);
    void FlushSounds();
    void CountdownSounds(float before, float after);
    void ResultSound();
    // The screen stays on while a match is played on it: not over, not paused, no help over a solo one.
    bool WantsScreenOn() const;
    // Keys that work on every screen (help, pause, mute, fullscreen, following); before HandleKeys.
    void HandleScreenKeys();
    bool Modal() const { return _helpOpen || Paused(); }
    void TogglePause();
    void DrawOverlays();
    void DrawHelp();
    void DrawSettings(const HelpLayout& l);
    void DrawOverviewLegend(Rect r, bool nextKnown, bool heroAbove);
    void DrawZoomButtons(const MatchLayout& m, Rect r);
    bool HintStillApplies() const;
    std::vector<std::pair<const char*, std::string>> HelpSections() const;
    void DrawPause();
    void DrawHint();
    void DrawScreenButtons();
    // How many of the help and pause buttons the screen shows over the match.
    int ScreenButtonCount() const;
    void ShowHint(Hint h);
    void DrawFollowBar(Rect r, float fontSize);
    // The stored settings: read once at start, written when one changes.
    void LoadSettings();
    void SaveSettings();
    std::vector<std::pair<std::string, int>> SettingValues() const;
    void SetFullscreen(bool on);

    // --- saved replays and the viewer (PrototypeGame.Replays.cpp) ---
    void SaveSoloReplay();
    void DrawReplays();
    void OpenReplayFile(const std::string& path);
    // The viewer is open: the match screen shows it.
    void EnterReplay();
    void ReplayFrame(float dt);
    void HandleReplayKeys();
    void DrawReplayBar(Rect transport, Rect timeline);
    // "Watch replay" on the end panel, when the match that ended has a replay.
    void DrawWatchReplay(Rect r, float fontSize);
    void WatchReplay();

    std::optional<Sim::MatchRecord> _soloRecord; // the solo match being played, from its first tick

    // --- start-up sequence (PrototypeGame.Startup.cpp) ---
    void RunStartup();
    void StartupFrame();
    void RunNetTest();
    void RunShots(const std::string& path);

    // --- online play (PrototypeGame.Online.cpp) ---
    std::string ServerUrl() const { return _online.ServerUrl(); }
    std::string MyName() const { return _online.MyName(); }
    void OpenOnlineMenu();
    void LeaveOnline();
    void PumpNet();
    void OnLobby(const Sim::Net::LobbyDto& lobby);
    void OnStart(const Sim::Net::StartDto& start);
    void OnState(const Sim::Net::StateDto& state);
    void PlanChanged();
    void KitChanged();
    void DrawOnlineMenu();
    void DrawLobby();
    void DrawLobbySeats(const LobbyLayout& l, const Sim::Net::LobbyDto& lobby);
    std::string LobbyHelp(bool host, bool playing, bool refused) const;
    void PressBots(int step, const Sim::Net::SettingsDto& s, bool useful, const std::string& why);
    void SendSettings(int32_t bots, int32_t clock, const std::string& level);
    // "Easy", "Normal", "Hard": a level as the setup screen and the lobby name it.
    static const char* BotLevelTitle(Sim::BotLevel level);
    void NotePresence(const std::optional<Sim::Net::LobbyDto>& before, const Sim::Net::LobbyDto& now);
    void OnWaiting(const std::vector<std::string>& names);
    std::vector<std::string> _waitingFor; // whom the online tick waits for, once this player is ready
    void DrawSeatRemoval(const LobbyLayout& l, const Sim::Net::LobbyDto& lobby);
    bool RemovableSeat(const Sim::Net::LobbyDto& lobby, int i) const;
    bool DrawRemoveSeats(const Sim::Net::LobbyDto& lobby);
    bool _removeOpen = false; // the host's list of seats to remove stands in place of the lobby

    // Links (PrototypeGame.Links.cpp).
    void OpenStartLink();
    void OpenRoomLink(const std::string& code);
    void OpenReplayLink(const std::string& id, int32_t tick);
    void LinkedReplayFrame();
    bool NameTyped();
    void DrawPlaceholder(Rect field, const std::string& text, const std::string& hint, float fontSize,
                         TextAnchor align);
    void DrawJoinLink();
    void RejoinStored(const OnlineSession::SeatRecord& seat);
    bool DrawRejoinButton(Rect r);
    std::string RoomLinkText(const std::string& code) const;
    int QrModulesFor(const std::string& text);
    void DrawRoomLink(const LobbyLayout& l, const std::string& link);
    void LeaveLinkScreens();
    void DrawReplayLink(const EndLayout& l);
    std::string ReplayLinkText(const std::string& id, int32_t tick) const;
    void CopyReplayLink(int32_t tick);
    std::string _viewerReplayId; // the server's ID of the record the viewer shows; empty for others
    double _replayCopiedAt = -1e9;
    bool _replayLinkShown = false;   // the clipboard said no: the panel shows the replay's link
    std::string _linkRoom;           // the room whose link opened the join screen; empty otherwise
    int32_t _linkReplayTick = -1;    // where a replay's link opens its record
    bool _linkReplayPending = false; // a replay's link waits for its download
    bool _copyRefused = false;       // the clipboard said no: the link is shown selected instead
    double _copiedAt = -1e9;
    std::string _qrText; // the text _qrTex shows
    TextureId _qrTex = 0;
    int _qrModules = 0; // on a side, the quiet zone with them; 0 for no code

    // --- quick match and watching (PrototypeGame.Quick.cpp) ---
    // "Quick match" and "Watch" (the room whose code is typed) on the online menu; true when one was
    // pressed and the connection is under way.
    bool DrawQuickAndWatch(const OnlineMenuLayout& l, bool connecting, const std::string& code);
    // The link "?watch=CODE": the online menu, connecting as a watcher of that room.
    void WatchFromLink(const std::string& code);
    // The lobby's help line for a public room (its countdown) or a watcher; empty for neither.
    std::string QuickLobbyHelp(const Sim::Net::LobbyDto& lobby) const;
    // "   N watching" for the match's status line while anyone watches.
    std::string WatchersText() const;

    Platform& _platform;
    Gui _gui;
    PixelIcons _icons;

    // Online play: the session, true while it is on.
    OnlineSession _online;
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
    Sim::BotLevel _botLevel = Sim::BotLevel::Normal;
    ClockSpeed _clock = ClockSpeed::Relaxed;
    bool _knownMap = false;
    bool _fixedTick = false;

    MatchView _match;
    ReplayViewer _replays;

    // Help, hints, pause, following, sound, and what the stored settings last held.
    bool _helpOpen = false;
    bool _paused = false;
    bool _screenOn = false; // what the platform was last asked
    bool _hintsOn = true;
    int _hintsSeen = 0; // a bit per Hint
    Palette::Scheme _colours = Palette::Scheme::Standard;
    Motion _motion = Motion::AsTheSystemAsks;
    int _textSize = 0;          // of TextSizes
    bool _settingsOpen = false; // the settings box, opened from help
    bool _mapAfterEnd = false;  // the whole map opened after the end: the end panel waits
    float _zoom = 1;            // of the map's view, on a touch screen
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

    static constexpr double LongPressSeconds = 0.5;
    TextFitCache _fits;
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
    float _textFloor = 0; // the least text size of the screen's layout (a phone held sideways has one)
    TextStyle _label, _small, _button, _title, _center, _tileName, _tileStat, _dim, _unitHp, _hitNumber;
};

} // namespace Tinderbrisk::Prototype
