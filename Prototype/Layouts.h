// Where every screen puts its parts: plain functions of the screen, its safe area and its
// orientation that compute rectangles (in units, origin top-left) and draw nothing. The screens
// draw from them; the layout tests check them alone. Upright (a screen taller than wide) is a
// layout of its own, chosen here and nowhere else.
#pragma once

#include <array>
#include <vector>

#include "Prototype/Platform/Platform.h"

namespace Tinderbrisk::Prototype {

namespace Layouts {

// Landscape screens are RefHeight units high.
inline constexpr float RefHeight = 720;
// Screens taller than wide are laid out for a phone held upright (the landscape screens need about
// 700 units across, which every screen at least as wide as high gives). Their frame is at least
// PortraitNarrowest units wide and grows towards PortraitWidth x PortraitHeight.
inline constexpr float PortraitWidth = 400;
inline constexpr float PortraitHeight = 860;
inline constexpr float PortraitNarrowest = 360;
// The least height of a control upright, in units (one unit is at least one CSS pixel there).
inline constexpr float TouchHeight = 44;
// Upright: the map at full width above a compact panel at least this high (units).
inline constexpr float PortraitPanelHeight = 370;
// The most seats a room has (the upright seat list keeps room for them all).
inline constexpr int MaxSeats = 8;
// A touch screen wider than high and at most this many CSS pixels high is a phone held sideways:
// one unit is one CSS pixel there, and the screens take a layout of their own.
inline constexpr float SidewaysMostHeight = 500;
// The least size of a text on a phone held sideways, in units (CSS pixels).
inline constexpr float SidewaysLeastText = 14;
// The least height the sideways screens are laid out for, in units: a larger text size grows the
// units no further than leaves this.
inline constexpr float SidewaysLeastHeight = 352;
// What a sideways phone's notch and home bar may take of its height, beside that.
inline constexpr float SidewaysInsets = 40;

} // namespace Layouts

struct LayoutInput {
    Vec2 Screen; // the whole screen, in units
    Rect Safe;   // the part of it clear of notches and rounded corners, in units
    bool Upright = false;
    // A phone held sideways (see SidewaysMostHeight), or a landscape screen at a larger text size:
    // the compact two-column screens, at one unit a CSS pixel times the text size.
    bool Sideways = false;
    bool Touch = false; // a touch screen with no mouse: the map zooms under two buttons
    // The player's text size (1, 1.25, 1.5): the units grow by it as far as the screen leaves room
    // for the layouts (an upright frame at least PortraitNarrowest wide, a sideways one at least
    // SidewaysLeastHeight high), so a small phone's text grows less.
    float TextScale = 1;
    float PixelsPerUnit = 1, PixelRatio = 1; // screen pixels per unit and per CSS pixel
};

// Whether a screen of width x height pixels is a phone held sideways (`touch`: no mouse).
bool IsSideways(float width, float height, float pixelRatio, bool touch);
// Screen pixels per unit for a screen of width x height pixels at a device pixel ratio.
float ScreenScale(float width, float height, float pixelRatio, bool touch = false, float textScale = 1);
// The input of the layouts for a screen of width x height pixels and its safe area in pixels
// (origin bottom-left, y up, as the platform gives it).
LayoutInput LayoutFor(int width, int height, float pixelRatio, Rect safePixels, bool touch = false,
                      float textScale = 1);

// The text size of the tooltip that shows a text cut short whole.
inline float TooltipTextSize(const LayoutInput& in) { return in.Upright || in.Sideways ? 14 : 16; }

// --- setup, online menu, lobby ---

struct KitPickerLayout {
    Rect Title;
    std::array<Rect, 3> Cards, Names;                  // the three kits: the card (pressed to choose) and its name
    std::array<std::array<Rect, 3>, 3> Squares, Icons; // each card's tiles
    std::array<Rect, 3> Texts;                         // what each kit starts with, in words
    float TextSize = 14;
    float Bottom = 0; // where the screen goes on below the picker
};
KitPickerLayout LayOutKitPicker(const LayoutInput& in, float cx, float y);

struct SetupLayout {
    Rect Title, Subtitle;
    bool SmallTitle = false; // the title and the lesser buttons' labels at their narrow sizes
    KitPickerLayout Kit;
    Rect BotsLabel, FewerBots, MoreBots, Volume, Mute, Map, Clock, Ticks, Solo, Online, Replays, Build;
    Rect BotLevel;           // the bots' level, beside Replays
    Rect MapHelp, TicksHelp; // a line under each of those two saying what its choice means
    float HelpSize = 14;
    Rect Rejoin; // the seat of a room this game sat in, offered back
};
SetupLayout LayOutSetup(const LayoutInput& in);

struct OnlineMenuLayout {
    Rect Title, NameLabel, Name;
    bool SmallTitle = false;
    KitPickerLayout Kit;
    Rect Create, CodeLabel, Code, Join, Status, Back, Rejoin;
    Rect QuickMatch, Watch; // a seat in a public room; watching the room whose code is typed
};
OnlineMenuLayout LayOutOnlineMenu(const LayoutInput& in);

struct LobbyLayout {
    // Before the room's first word: what the connection is doing, and a way back.
    Rect ConnectingStatus, ConnectingBack;
    Rect Title;
    // The room's link where the code's hint stood, its buttons, and its QR code: a square of QrModules
    // modules (the quiet zone with them) of QrModule units each, a whole number of screen pixels.
    Rect Link, CopyLink, ShareLink, Qr;
    float QrModule = 0;
    bool SmallTitle = false;
    float ShareSize = 0; // the font size of the share line; 0: the style's own
    Rect PlayersLabel;
    int SeatsShown = 0; // of the seats asked for: where a list has no room for more, the count says the rest
    float SeatTop = 0, SeatPitch = 0, SeatLeft = 0, SeatWidth = 0;
    Rect BotsLabel, FewerBots, MoreBots, Clock, Start, Help, Leave;
    Rect BotLevel;      // the bots' level, beside Clock
    Rect Remove;        // the host's way to take a seat out, before a match
    float HelpSize = 0; // the font size of the help line; 0: the style's own
    KitPickerLayout Kit;
    Rect NetStatus;
    Rect Seat(int i) const { return {SeatLeft, SeatTop + SeatPitch * static_cast<float>(i), SeatWidth, SeatPitch - 2}; }
    Rect SeatText(int i) const {
        const float y = SeatTop + SeatPitch * static_cast<float>(i);
        return {SeatLeft + 8, y + 2, SeatWidth - 16, SeatPitch - 4};
    }
};
// A room of `seats` players whose link's QR code has qrModules modules on a side, quiet zone and all.
LobbyLayout LayOutLobby(const LayoutInput& in, int seats, int qrModules = 0);
// The host's list of the seats it may remove: a button for each of `seats`, and one to go back.
struct RemoveSeatsLayout {
    Rect Title;
    std::vector<Rect> Seats;
    Rect Cancel;
};
RemoveSeatsLayout LayOutRemoveSeats(const LayoutInput& in, int seats);
// The side of a QR module in units: the smallest whole number of screen pixels that makes it at least
// QrCssPixels CSS pixels.
inline constexpr float QrCssPixels = 4;
float QrModuleUnits(const LayoutInput& in, float cssPixels = QrCssPixels);

// --- the match's end, pause, help and the screens' own buttons ---

struct EndLayout {
    Rect Box, Headline;
    // One line for the winner and the figures, or (TwoLines) the winner over the figures.
    bool TwoLines = false;
    Rect Summary, Figures;
    Rect Stats; // the match's figures, under the box
    bool StatsInColumn = false;
    Rect First, Second, Watch;
    // An online match's replay: Watch, its link's copy and share buttons in a row, and how long the
    // server keeps it under the buttons.
    Rect WatchOnline, CopyReplay, ShareReplay, Keep;
    // Upright the map's own button lies under the panel: the box has one of its own, left of Watch.
    bool HasMap = false;
    Rect Map;
    bool NarrowButtons = false; // their labels at the narrow size, wrapped
    float WatchSize = 16;
};
EndLayout LayOutEnd(const LayoutInput& in);

// The end panel's figures in r: the player's on the left, who killed whom on the right, or one
// above the other (InColumn).
struct MatchStatsLayout {
    float TextSize = 16, MinSize = 13, Line = 21;
    Rect Head;      // "Your match": figures go on below, a line each
    Rect KillsHead; // "Who killed whom" (its top depends on the figures when InColumn)
    bool InColumn = false;
};
MatchStatsLayout LayOutMatchStats(const LayoutInput& in, Rect r);

struct PauseLayout {
    Rect Box, Title, Resume;
    bool SmallTitle = false;
};
PauseLayout LayOutPause(const LayoutInput& in);

struct HelpLayout {
    Rect Box, Title;
    float TitleSize = 34;
    float Pad = 20;
    Rect Text;              // the sections' column: they take the largest size that fits its height
    float LargestSize = 18; // of a section's head; its text is a size smaller
    Rect Hints, Close;
    Rect Settings; // opens the settings (colours, motion) in the help's box
    float ButtonSize = 18;
};
HelpLayout LayOutHelp(const LayoutInput& in);

// The help and pause buttons of the setup screen (help and, landscape on a desktop, full screen).
struct SetupButtonsLayout {
    Rect Help, Fullscreen;
    bool HasFullscreen = false;
};
SetupButtonsLayout LayOutSetupButtons(const LayoutInput& in);

// --- the match ---

// The parts of the board panel. Upright (Compact) it is a column of fixed rows: smaller texts that
// wrap, the short labels and the narrow slots, and the overview's button among its rows.
struct PanelLayout {
    Rect Area; // the whole panel
    bool Compact = false;
    float TextSize = 17, NoteSize = 17; // the panel's small text, and its notes (board labels, hint)
    bool HeadWraps = false;             // the phase, status and stats texts wrap (else one line each)
    float HeadMin = 11, PhaseMin = 12;  // the least sizes they shrink to
    // The status shares the phase text's row: it stays clear of the phase, which fits in PhaseFit.
    bool StatusSharesRow = false;
    bool StatsTwoLines = false;
    Rect ClockBar, Phase, PhaseFit, Status;
    Rect Hp, HpText, Stats;
    std::array<Rect, 4> Stances;
    Rect EquippedLabel, PackLabel;
    std::array<Rect, 4> Equipped;
    std::array<Rect, 6> Pack;
    Rect Actions, Hint;
    float HintMin = 12;
    float ActionSize = 0; // the actions' label size; 0: the button's own
    // The replay viewer's controls stand where the actions and the hint do.
    Rect ReplayTransport, ReplayTimeline;
    // The spectator bar takes their place after death.
    Rect Spectator, Died, Skip, Follow;
    float DiedSize = 20, DiedMin = 12, FollowSize = 16;
    // Upright the panel holds the overview's button: for play, for the replay and for a spectator.
    bool PanelHoldsOverview = false;
    Rect Overview, ReplayOverview, SpectatorOverview;
    float OverviewSize = 16;
    // The log: from its top in lines of LogLine at LogSize (alive, and spectating), down to Bottom
    // (LogSlack past it still counts as in).
    float LogTop = 0, LogLine = 22, LogSize = 17;
    float SpectatorLogTop = 0, SpectatorLogLine = 22, SpectatorLogSize = 17;
    float Bottom = 0, LogSlack = 0;
};

struct MatchLayout {
    Rect Map;
    PanelLayout Panel;
    Rect Help, Pause; // the screen's own buttons (upright at the panel's right, else on the map)
    // The overview's button on the map where the panel does not hold it (also relative to the map).
    Rect Overview, OverviewOnMap;
    float HintSize = 17; // the first-match hints over the map
    // On a touch screen: the map's zoom, at its right edge (over the map; relative to the screen).
    bool HasZoom = false;
    Rect ZoomIn, ZoomOut;
};
// `screenButtons`: how many of the help and pause buttons stand on the match screen; `logLines`:
// how many lines the landscape log keeps room for.
MatchLayout LayOutMatch(const LayoutInput& in, int screenButtons, int logLines = 5);

// Five buttons across r, 6 units apart (the actions, the replay viewer's transport).
std::array<Rect, 5> FiveAcross(Rect r);

// The bar that follows another hero after death: back, forward, and the name between.
struct FollowBarLayout {
    Rect Back, Next, Name;
};
FollowBarLayout LayOutFollowBar(Rect r);

// The replay viewer's controls in the transport row (back, play, forward, speed, close) and the
// timeline row (the seek bar, then the followed hero between back and forward).
struct ReplayBarLayout {
    std::array<Rect, 5> Transport;
    Rect Seek, Prev, Next, Name;
    float FontSize = 16, LabelSize = 16;
};
ReplayBarLayout LayOutReplayBar(const LayoutInput& in, Rect transport, Rect timeline);

// The Replays screen: the title, a note, a page of rows (a press opens one) and the page buttons.
struct ReplaysLayout {
    Rect Title, Note;
    bool SmallTitle = false;
    float TextSize = 17; // the note's and the rows'
    float Left = 0, Width = 0, RowTop = 0, RowHeight = 48;
    int RowsShown = 1; // a page
    Rect Newer, Back, Older;
    Rect Row(int i) const { return {Left, RowTop + (RowHeight + 6) * static_cast<float>(i), Width, RowHeight}; }
};
ReplaysLayout LayOutReplays(const LayoutInput& in);

// The width the upright panel keeps free at its right for n of the help and pause buttons.
float ScreenButtonsWidth(int n);

// A phone held sideways: the same screens in two columns, the map beside a panel of touch-sized
// rows (LayoutsSideways.cpp). The LayOut* functions above hand over to these.
SetupLayout LayOutSidewaysSetup(const LayoutInput& in);
OnlineMenuLayout LayOutSidewaysOnlineMenu(const LayoutInput& in);
LobbyLayout LayOutSidewaysLobby(const LayoutInput& in, int seats, int qrModules);
EndLayout LayOutSidewaysEnd(const LayoutInput& in);
PauseLayout LayOutSidewaysPause(const LayoutInput& in);
HelpLayout LayOutSidewaysHelp(const LayoutInput& in);
ReplaysLayout LayOutSidewaysReplays(const LayoutInput& in);
MatchLayout LayOutSidewaysMatch(const LayoutInput& in, int screenButtons);

} // namespace Tinderbrisk::Prototype
