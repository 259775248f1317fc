// The screens of a phone held sideways: a screen some 360 to 430 units high (one unit a CSS pixel)
// and twice as wide. The menus stand in two columns; the match puts the map at the left, as large as
// the panel beside it leaves, and the panel in rows a finger can press. Controls are at least
// TouchHeight units each way and texts at least SidewaysLeastText.
#include <algorithm>
#include <cmath>

#include "Prototype/Layouts.h"

namespace Tinderbrisk::Prototype {

using namespace Layouts;

namespace {

// The two columns of a menu: 8 units from the safe area's sides, 16 apart.
struct Columns {
    float Left = 0, Right = 0, Width = 0, Top = 0, Bottom = 0;
};

Columns ColumnsOf(const Rect& safe) {
    Columns c;
    c.Width = (safe.Width - 32) / 2;
    c.Left = safe.X + 8;
    c.Right = c.Left + c.Width + 16;
    c.Top = safe.Y;
    c.Bottom = safe.YMax();
    return c;
}

// The kit picker in a column: three cards across, each the kit's name over its three tiles.
KitPickerLayout KitPickerIn(float left, float width, float y) {
    KitPickerLayout k;
    k.Title = {left, y, width, 26};
    const float t = y + 30;
    const float cw = (width - 16) / 3;
    const float q = std::min(TouchHeight, (cw - 20) / 3);
    const float words = 34; // two lines of what the kit starts with, under its tiles
    const float ch = 34 + q + 4 + words + 4;
    const float inset = q * 0.14f;
    k.TextSize = SidewaysLeastText;
    for (std::size_t i = 0; i < 3; ++i) {
        const Rect card{left + (cw + 8) * static_cast<float>(i), t, cw, ch};
        k.Cards[i] = card;
        k.Names[i] = {card.X + 6, t + 3, cw - 12, 28};
        for (std::size_t j = 0; j < 3; ++j) {
            const Rect square{card.X + 6 + (q + 4) * static_cast<float>(j), t + 34, q, q};
            k.Squares[i][j] = square;
            k.Icons[i][j] = {square.X + inset, square.Y + inset, q - 2 * inset, q - 2 * inset};
        }
        k.Texts[i] = {card.X + 4, t + 34 + q + 4, cw - 8, words};
    }
    k.Bottom = t + ch + 8;
    return k;
}

// The least width of the match's panel: six pack slots of a finger's width and their gaps.
constexpr float LeastPanelWidth = 6 * 51 + 5 * 6;

// The panel's rows, top down (units from its top): the plan clock, the status and phase lines, the
// hit points, two lines of stats, the stances, the equipped slots and the pack under their labels,
// then the actions (or the replay's transport, or the spectator bar) and the hint.
PanelLayout SidewaysPanel(Rect r) {
    PanelLayout p;
    p.Area = r;
    const float x = r.X, y0 = r.Y, width = r.Width;
    const float text = SidewaysLeastText, line = 17;
    p.Compact = p.StatsTwoLines = true;
    p.TextSize = p.NoteSize = text;
    p.HeadMin = p.PhaseMin = p.HintMin = text;
    p.ActionSize = text;
    p.ClockBar = {x, y0, width, 4};
    p.Status = {x, y0 + 5, width, line};
    p.Phase = p.PhaseFit = {x, y0 + 5 + line, width, line};
    const float yH = y0 + 7 + 2 * line;
    p.Hp = {x, yH, width, 16};
    p.HpText = {x + 6, yH - 0.5f, width - 12, line};
    p.Stats = {x, yH + 18, width, 2 * line};
    const float yS = yH + 20 + 2 * line;
    const float sbw = (width - 18) / 4;
    for (std::size_t i = 0; i < 4; ++i) p.Stances[i] = {x + (sbw + 6) * static_cast<float>(i), yS, sbw, TouchHeight};

    const float yE = yS + TouchHeight;
    p.EquippedLabel = {x, yE, width, line};
    const float esw = (width - 18) / 4;
    for (std::size_t j = 0; j < p.Equipped.size(); ++j)
        p.Equipped[j] = {x + (esw + 6) * static_cast<float>(j), yE + line, esw, TouchHeight};
    const float yP = yE + line + TouchHeight;
    p.PackLabel = {x, yP, width, line};
    const float psw = (width - 30) / 6;
    for (std::size_t j = 0; j < p.Pack.size(); ++j)
        p.Pack[j] = {x + (psw + 6) * static_cast<float>(j), yP + line, psw, TouchHeight};

    const float yA = yP + line + TouchHeight + 2;
    const float bottom = y0 + r.Height;
    p.Actions = {x, yA, width, TouchHeight};
    p.ReplayTransport = p.Actions;
    p.ReplayTimeline = {x, yA + TouchHeight + 2, width, TouchHeight};
    // Two lines of hint where the panel has them; a taller panel keeps the rest for the log.
    const float hintTop = yA + TouchHeight + 2;
    const float hintH = std::clamp(bottom - hintTop, line, 2 * line + 2);
    p.Hint = {x, hintTop, width, hintH};
    p.Spectator = {x, yA, width, bottom - yA};
    p.Died = {x, yA, width, 22};
    p.DiedSize = 17;
    p.DiedMin = text;
    p.Skip = {x, yA + 24, 128, TouchHeight};
    p.Follow = {x + 134, yA + 24, width - 134, TouchHeight};
    p.FollowSize = text;
    p.OverviewSize = 16;
    p.LogTop = hintTop + hintH + 2;
    p.SpectatorLogTop = yA + 24 + TouchHeight + 4;
    p.LogLine = p.SpectatorLogLine = 18;
    p.LogSize = p.SpectatorLogSize = text;
    p.Bottom = bottom;
    return p;
}

} // namespace

SetupLayout LayOutSidewaysSetup(const LayoutInput& in) {
    SetupLayout s;
    const Columns c = ColumnsOf(in.Safe);
    const float L = c.Left, R = c.Right, w = c.Width, y = c.Top;
    const float half = (w - 8) / 2;
    s.SmallTitle = true;
    // Left: the title, the kit picker, the bots, the sound and the replays.
    s.Title = {L, y + 4, w, 44};
    s.Subtitle = {L, y + 46, w, 26};
    s.Kit = KitPickerIn(L, w, y + 74);
    const float b = s.Kit.Bottom;
    const float pm = 64; // the width of "-" and "+"
    s.FewerBots = {L, b, pm, 48};
    s.BotsLabel = {L + pm + 8, b, w - 2 * pm - 16, 48};
    s.MoreBots = {L + w - pm, b, pm, 48};
    s.Volume = {L, b + 54, half, 48};
    s.Mute = {L + half + 8, b + 54, half, 48};
    // Right, under the help button at the top right corner: how the match is played, then play.
    const float top = y + 8 + TouchHeight + 6;
    s.Rejoin = {R, y + 8, w - TouchHeight - 16, TouchHeight}; // beside the help button
    s.Map = {R, top, half, 52};
    s.Clock = {R + half + 8, top, half, 52};
    s.MapHelp = {R, top + 53, w, 19};
    s.Ticks = {R, top + 74, w, 52};
    s.TicksHelp = {R, top + 127, w, 19};
    s.Solo = {R, top + 150, half, 64};
    s.Online = {R + half + 8, top + 150, half, 64};
    s.Replays = {R, top + 220, half, 48};
    s.BotLevel = {R + half + 8, top + 220, half, 48};
    s.HelpSize = SidewaysLeastText;
    s.Build = {R, c.Bottom - 28, w, 24};
    return s;
}

OnlineMenuLayout LayOutSidewaysOnlineMenu(const LayoutInput& in) {
    OnlineMenuLayout m;
    const Columns c = ColumnsOf(in.Safe);
    const float L = c.Left, R = c.Right, w = c.Width, y = c.Top;
    m.SmallTitle = true;
    m.Title = {L, y + 4, w, 44};
    m.NameLabel = {L, y + 52, w, 26};
    m.Name = {L, y + 80, w, 48};
    m.Kit = KitPickerIn(L, w, y + 136);
    const float createW = w * 0.56f - 4; // "Create a game" is the longer of the two
    m.Create = {R, y + 8, createW, 52};
    m.QuickMatch = {R + createW + 8, y + 8, w - createW - 8, 52};
    const float codeW = w * 0.34f - 4, button = (w - codeW - 16) / 2;
    m.CodeLabel = {R, y + 64, w, 22};
    m.Code = {R, y + 88, codeW, 52};
    m.Join = {R + codeW + 8, y + 88, button, 52};
    m.Watch = {R + codeW + 16 + button, y + 88, button, 52};
    m.Rejoin = {R, y + 146, w, 52};
    m.Status = {R, y + 204, w, 56};
    m.Back = {R + (w - 200) / 2, y + 266, 200, 48};
    return m;
}

LobbyLayout LayOutSidewaysLobby(const LayoutInput& in, int seats, int qrModules) {
    LobbyLayout l;
    const Columns c = ColumnsOf(in.Safe);
    const float L = c.Left, R = c.Right, w = c.Width, y = c.Top;
    const float cx = in.Safe.X + in.Safe.Width / 2;
    l.ConnectingStatus = {in.Safe.X + 8, y + 120, in.Safe.Width - 16, 40};
    l.ConnectingBack = {cx - 100, y + 180, 200, 52};
    l.SeatsShown = std::clamp(seats, 0, MaxSeats);
    l.SmallTitle = true;
    l.ShareSize = l.HelpSize = 15;
    // Left: the room, its link, and its seats (room kept for a full room) beside the link's QR code with
    // its two buttons under it; right: what the host sets, start, leave, the help line and removal, and
    // the kit picker.
    l.Title = {L, y + 4, w, 44};
    l.Link = {L, y + 48, w, 24};
    const float modules = static_cast<float>(std::max(qrModules, 0));
    l.QrModule = QrModuleUnits(in);
    const float most = w - 190; // the seat rows keep this much
    float side = modules * l.QrModule;
    if (side > most && modules > 0) {
        l.QrModule = std::max(1.0f, std::floor(std::max(most, 0.0f) / modules * in.PixelsPerUnit)) /
                     std::max(in.PixelsPerUnit, 0.01f);
        side = modules * l.QrModule;
    }
    const float qrColumn = std::max(side, 150.0f);
    const float qrLeft = L + w - qrColumn;
    l.Qr = {qrLeft + (qrColumn - side) / 2, y + 76, side, side};
    const float buttons = std::min(y + 76 + side + 6, c.Bottom - 2 * TouchHeight - 8);
    l.CopyLink = {qrLeft, buttons, qrColumn, TouchHeight};
    l.ShareLink = {qrLeft, buttons + TouchHeight + 4, qrColumn, TouchHeight};
    l.PlayersLabel = {L, y + 74, w - qrColumn - 8, 24};
    l.SeatLeft = L;
    l.SeatWidth = w - qrColumn - 8;
    l.SeatTop = y + 100;
    l.SeatPitch = 28;
    l.NetStatus = {L, c.Bottom - 30, l.SeatWidth, 28};
    l.BotsLabel = {R, y + 4, w, 26};
    l.FewerBots = {R, y + 32, 64, 48};
    l.MoreBots = {R + 72, y + 32, 64, 48};
    const float clockW = (w - 152) / 2;
    l.Clock = {R + 144, y + 32, clockW, 48};
    l.BotLevel = {R + 152 + clockW, y + 32, w - 152 - clockW, 48};
    const float startW = w * 0.62f - 4;
    l.Start = {R, y + 86, startW, 48};
    l.Leave = {R + startW + 8, y + 86, w - startW - 8, 48};
    l.Help = {R, y + 138, w - 158, 44};
    l.Remove = {R + w - 150, y + 138, 150, TouchHeight};
    l.Kit = KitPickerIn(R, w, y + 190);
    return l;
}

EndLayout LayOutSidewaysEnd(const LayoutInput& in) {
    EndLayout e;
    const Columns c = ColumnsOf(in.Safe);
    const float x = c.Right, bw = c.Width;
    // The result box at the right, the match's figures in a column at the left under the map's top
    // row of buttons: the map's own button stays clear of both and opens the whole map after the end.
    e.TwoLines = e.StatsInColumn = e.NarrowButtons = true;
    e.WatchSize = 15;
    const float y = c.Top + std::max(8.0f, (in.Safe.Height - 280) / 2);
    e.Box = {x, y, bw, 280};
    e.Headline = {x, y + 12, bw, 56};
    e.Summary = {x + 8, y + 72, bw - 16, 30};
    e.Figures = {x + 8, y + 102, bw - 16, 30};
    e.Watch = {x + bw / 2 - 100, y + 138, 200, TouchHeight};
    const float half = (bw - 48) / 2;
    e.First = {x + 16, y + 196, half, 64};
    e.Second = {x + bw - 16 - half, y + 196, half, 64};
    const float below = 4 + 8 + TouchHeight + 6;
    e.Stats = {c.Left, c.Top + below, bw, in.Safe.Height - below - 8};
    return e;
}

PauseLayout LayOutSidewaysPause(const LayoutInput& in) {
    PauseLayout p;
    const Rect safe = in.Safe;
    const float w = std::min(360.0f, safe.Width - 16);
    p.SmallTitle = true;
    p.Box = {safe.X + (safe.Width - w) / 2, safe.Y + safe.Height / 2 - 80, w, 160};
    p.Title = {p.Box.X, p.Box.Y + 12, w, 52};
    p.Resume = {p.Box.X + (w - 220) / 2, p.Box.Y + 80, 220, 60};
    return p;
}

HelpLayout LayOutSidewaysHelp(const LayoutInput& in) {
    HelpLayout h;
    const Rect safe = in.Safe;
    const float w = safe.Width - 16, height = safe.Height - 12;
    h.Box = {safe.X + 8, safe.Y + 6, w, height};
    h.Pad = 10;
    h.TitleSize = 24;
    h.LargestSize = 15;
    h.ButtonSize = 16;
    // The title and the two buttons share the top row, so the sections keep the height.
    const float bw = std::min(160.0f, (w - 5 * h.Pad) / 4);
    const float by = h.Box.Y + h.Pad / 2;
    h.Close = {h.Box.XMax() - h.Pad - bw, by, bw, TouchHeight};
    h.Hints = {h.Close.X - h.Pad - bw, by, bw, TouchHeight};
    h.Settings = {h.Hints.X - h.Pad - bw, by, bw, TouchHeight};
    h.Title = {h.Box.X + h.Pad, by, h.Settings.X - h.Box.X - 2 * h.Pad, TouchHeight};
    const float top = by + TouchHeight + 4;
    h.Text = {h.Box.X + h.Pad, top, w - 2 * h.Pad, h.Box.YMax() - h.Pad / 2 - top};
    return h;
}

ReplaysLayout LayOutSidewaysReplays(const LayoutInput& in) {
    ReplaysLayout l;
    const Rect r = in.Safe;
    const float w = std::min(r.Width - 16, 700.0f);
    const float L = r.X + (r.Width - w) / 2;
    l.SmallTitle = true;
    l.Title = {L, r.Y + 4, w, 44};
    l.Note = {L, r.Y + 50, w, 40};
    l.TextSize = SidewaysLeastText;
    l.Left = L;
    l.Width = w;
    l.RowHeight = TouchHeight + 4;
    l.RowTop = r.Y + 94;
    const float by = r.YMax() - 4 - TouchHeight - 4;
    l.RowsShown = static_cast<int>(std::max(1.0f, std::floor((by - 6 - l.RowTop + 6) / (l.RowHeight + 6))));
    const float bw = std::min(200.0f, (w - 16) / 3);
    const float left = L + (w - 3 * bw - 16) / 2;
    l.Newer = {left, by, bw, TouchHeight + 4};
    l.Back = {left + bw + 8, by, bw, TouchHeight + 4};
    l.Older = {left + 2 * (bw + 8), by, bw, TouchHeight + 4};
    return l;
}

MatchLayout LayOutSidewaysMatch(const LayoutInput& in, int screenButtons) {
    MatchLayout m;
    (void)screenButtons; // the help and pause buttons stand on the map, where they always fit
    const Rect safe = in.Safe;
    // The map as large as the height and the panel's least width leave.
    const float d = std::max(0.0f, std::min(safe.Height - 8, safe.Width - 20 - LeastPanelWidth));
    m.Map = {safe.X + 4, safe.Y + 4, d, d};
    m.Panel = SidewaysPanel({m.Map.XMax() + 12, safe.Y + 4, safe.XMax() - 4 - (m.Map.XMax() + 12), safe.Height - 8});
    m.HintSize = SidewaysLeastText;
    m.Help = {m.Map.X + 8, m.Map.Y + 8, TouchHeight, TouchHeight};
    m.Pause = {m.Map.X + 8 + TouchHeight + 6, m.Map.Y + 8, TouchHeight, TouchHeight};
    m.OverviewOnMap = {m.Map.Width - 104, 8, 96, TouchHeight};
    m.Overview = {m.Map.X + m.OverviewOnMap.X, m.Map.Y + 8, 96, TouchHeight};
    return m;
}

} // namespace Tinderbrisk::Prototype
