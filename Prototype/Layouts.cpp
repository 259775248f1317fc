// The layouts of the setup screen, the online menu, the lobby and the overlays.
#include "Prototype/Layouts.h"

#include <algorithm>
#include <cmath>

namespace Tinderbrisk::Prototype {

using namespace Layouts;

bool IsSideways(float w, float h, float pixelRatio, bool touch) {
    return touch && w > h && h / std::max(pixelRatio, 0.01f) <= SidewaysMostHeight;
}

float ScreenScale(float w, float h, float pixelRatio, bool touch, float textScale) {
    const float t = std::clamp(textScale, 1.0f, 2.0f);
    // Sideways the landscape screens would shrink their controls to half a finger: one unit is one
    // CSS pixel instead, and the screens are laid out for the height there is.
    if (IsSideways(w, h, pixelRatio, touch)) {
        const float css = std::max(pixelRatio, 0.01f);
        return std::max(css, std::min(css * t, h / (SidewaysLeastHeight + SidewaysInsets)));
    }
    // A larger text on a landscape screen: its units grow, and the compact screens take the room.
    if (w >= h && t > 1) return std::max(h / RefHeight, std::min(h / RefHeight * t, h / SidewaysLeastHeight));
    if (w >= h) return h / RefHeight;
    // Upright, one unit is at least one CSS pixel, so a 44-unit control is a 44-pixel touch target;
    // larger screens grow until the frame is PortraitWidth wide or PortraitHeight high, and one
    // narrower than PortraitNarrowest shrinks instead of cutting the screens off.
    const float ratio = std::max(pixelRatio, 0.01f);
    const float cssW = w / ratio, cssH = h / ratio;
    float k = std::max(1.0f, std::min(cssW / PortraitWidth, cssH / PortraitHeight));
    k = std::min(k, cssW / PortraitNarrowest);
    // A larger text grows the units while the frame stays at least PortraitNarrowest wide.
    k = std::max(k, std::min(k * t, cssW / PortraitNarrowest));
    return k * ratio;
}

LayoutInput LayoutFor(int width, int height, float pixelRatio, Rect safe, bool touch, float textScale) {
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    const float s = ScreenScale(w, h, pixelRatio, touch, textScale);
    LayoutInput in;
    in.TextScale = std::clamp(textScale, 1.0f, 2.0f);
    in.Sideways = IsSideways(w, h, pixelRatio, touch) || (width >= height && in.TextScale > 1);
    // Landscape screens are RefHeight high whatever their pixels.
    in.Screen = {w / s, width < height || in.Sideways ? h / s : RefHeight};
    in.Safe = {safe.X / s, (h - (safe.Y + safe.Height)) / s, safe.Width / s, safe.Height / s};
    in.Upright = width < height;
    in.Touch = touch;
    in.PixelsPerUnit = s;
    in.PixelRatio = std::max(pixelRatio, 0.01f);
    return in;
}

KitPickerLayout LayOutKitPicker(const LayoutInput& in, float cx, float y) {
    KitPickerLayout k;
    if (!in.Upright) {
        k.Title = {cx - 400, y, 800, 30};
        const float t = y + 36;
        for (std::size_t i = 0; i < 3; ++i) {
            const Rect card{cx - 345 + 235.0f * static_cast<float>(i), t, 220, 120};
            k.Cards[i] = card;
            k.Names[i] = {card.X + 10, t + 6, 200, 28};
            for (std::size_t j = 0; j < 3; ++j) {
                k.Squares[i][j] = {card.X + 10 + 68.0f * static_cast<float>(j), t + 44, 60, 60};
                k.Icons[i][j] = {k.Squares[i][j].X + 8, t + 52, 44, 44};
            }
            // Under the card, in the room before the screen goes on.
            k.Texts[i] = {card.X, t + 121, 220, 18};
        }
        k.Bottom = t + 140;
        return k;
    }
    // Three cards side by side across the frame, each with the kit's name over its three tiles.
    const float aw = std::min(in.Safe.Width - 16, 690.0f);
    const float left = cx - aw / 2;
    k.Title = {left, y, aw, 26};
    const float t = y + 32;
    const float cw = (aw - 16) / 3;
    const float q = std::min(44.0f, (cw - 20) / 3);
    // Under the tiles, two lines of what the kit starts with.
    const float words = 34;
    const float ch = 36 + q + 4 + words + 4;
    const float inset = q * 0.14f;
    k.TextSize = 13;
    for (std::size_t i = 0; i < 3; ++i) {
        const Rect card{left + (cw + 8) * static_cast<float>(i), t, cw, ch};
        k.Cards[i] = card;
        k.Names[i] = {card.X + 6, t + 4, cw - 12, 28};
        for (std::size_t j = 0; j < 3; ++j) {
            const Rect square{card.X + 6 + (q + 4) * static_cast<float>(j), t + 36, q, q};
            k.Squares[i][j] = square;
            k.Icons[i][j] = {square.X + inset, square.Y + inset, q - 2 * inset, q - 2 * inset};
        }
        k.Texts[i] = {card.X + 4, t + 36 + q + 4, cw - 8, words};
    }
    k.Bottom = t + ch + 12;
    return k;
}

SetupLayout LayOutSetup(const LayoutInput& in) {
    if (in.Sideways) return LayOutSidewaysSetup(in);
    SetupLayout s;
    const Rect r = in.Safe;
    const float cx = r.X + r.Width / 2;
    s.Build = {r.X, r.Y + r.Height - 30, r.Width - 12, 26};
    if (!in.Upright) {
        const float L = cx - 400;
        // The column takes 698 units from the top and keeps 8 free below; a safe area less high
        // (a phone's home bar below it) lifts it, into the room above its title.
        const float top = r.Y - std::clamp(706 - r.Height, 0.0f, 30.0f);
        s.Title = {L, top + 30, 800, 60};
        s.Subtitle = {L, top + 94, 800, 30};
        s.Kit = LayOutKitPicker(in, cx, top + 144);
        const float c = s.Kit.Bottom;
        s.BotsLabel = {L, c, 800, 30};
        s.FewerBots = {cx - 130, c + 34, 120, 56};
        s.MoreBots = {cx + 10, c + 34, 120, 56};
        s.Volume = {cx - 330, c + 34, 180, 56};
        s.Mute = {cx + 150, c + 34, 180, 56};
        s.Map = {cx - 330, c + 100, 320, 56};
        s.Clock = {cx + 10, c + 100, 320, 56};
        s.MapHelp = {cx - 330, c + 157, 660, 20};
        s.Ticks = {cx - 330, c + 180, 660, 56};
        s.TicksHelp = {cx - 330, c + 237, 660, 20};
        // The play buttons a little lower than tall, so the column still ends 8 units short.
        s.Solo = {cx - 320, c + 262, 300, 64};
        s.Online = {cx + 20, c + 262, 300, 64};
        s.Replays = {cx - 330, c + 334, 200, 44};
        s.BotLevel = {cx - 120, c + 334, 200, 44};
        s.Rejoin = {cx + 90, c + 334, 240, 44};
        return s;
    }
    // Upright: one column of width w, the bots' count between its "-" and "+".
    s.SmallTitle = true;
    const float w = std::min(r.Width - 16, 560.0f);
    const float L = cx - w / 2;
    const float half = (w - 8) / 2;
    s.Title = {L, r.Y + 16, w, 50};
    s.Subtitle = {L, r.Y + 66, w, 28};
    s.Kit = LayOutKitPicker(in, cx, r.Y + 102);
    const float c = s.Kit.Bottom;
    const float pm = 88; // the width of "-" and "+"
    s.FewerBots = {L, c, pm, 48};
    s.BotsLabel = {L + pm + 8, c, w - 2 * pm - 16, 48};
    s.MoreBots = {L + w - pm, c, pm, 48};
    const float y = c + 56;
    s.Map = {L, y, half, 56};
    s.Clock = {L + half + 8, y, half, 56};
    s.MapHelp = {L, y + 57, w, 18};
    s.Ticks = {L, y + 78, w, 56};
    s.TicksHelp = {L, y + 135, w, 18};
    s.Solo = {L, y + 158, half, 72};
    s.Online = {L + half + 8, y + 158, half, 72};
    s.Volume = {L, y + 238, half, 48};
    s.Mute = {L + half + 8, y + 238, half, 48};
    s.Replays = {L, y + 294, half, 48};
    s.BotLevel = {L + half + 8, y + 294, half, 48};
    s.Rejoin = {L, y + 350, w, 48};
    s.HelpSize = 13;
    return s;
}

OnlineMenuLayout LayOutOnlineMenu(const LayoutInput& in) {
    if (in.Sideways) return LayOutSidewaysOnlineMenu(in);
    OnlineMenuLayout m;
    const Rect r = in.Safe;
    const float cx = r.X + r.Width / 2;
    const float w = std::min(r.Width - 16, 690.0f), L = cx - w / 2;
    if (!in.Upright) {
        const float y0 = r.Y + 24;
        m.Title = {cx - 400, y0, 800, 60};
        m.NameLabel = {cx - 345, y0 + 78, 160, 30};
        m.Name = {cx - 175, y0 + 70, 520, 48};
        m.Kit = LayOutKitPicker(in, cx, y0 + 134);
        const float b = m.Kit.Bottom;
        m.CodeLabel = {cx + 15, b - 2, 330, 24};
        m.Create = {cx - 345, b + 24, 330, 64};
        m.Code = {cx + 15, b + 24, 150, 64};
        m.Join = {cx + 175, b + 24, 170, 64};
        m.Status = {cx - 345, b + 100, 690, 56};
        m.Back = {cx - 100, b + 164, 200, 52};
        m.Rejoin = {cx - 345, b + 164, 230, 52};
        m.QuickMatch = {cx + 115, b + 164, 230, 52};
        m.Watch = {cx + 115, b + 228, 230, 52};
        return m;
    }
    // Upright, everything stands in one column of width w from L.
    m.SmallTitle = true;
    const float y0 = r.Y + 16;
    m.Title = {L, y0, w, 50};
    m.NameLabel = {L, y0 + 56, w, 26};
    m.Name = {L, y0 + 84, w, 48};
    m.Kit = LayOutKitPicker(in, cx, y0 + 140);
    const float b = m.Kit.Bottom;
    const float half = (w - 8) / 2;
    m.Create = {L, b, half, 56};
    m.QuickMatch = {L + half + 8, b, half, 56};
    const float codeW = w * 0.3f - 4, button = (w - codeW - 16) / 2;
    m.CodeLabel = {L, b + 62, w, 22};
    m.Code = {L, b + 86, codeW, 56};
    m.Join = {L + codeW + 8, b + 86, button, 56};
    m.Watch = {L + codeW + 16 + button, b + 86, button, 56};
    m.Rejoin = {L, b + 150, w, 56};
    m.Status = {L, b + 214, w, 56};
    m.Back = {cx - 100, b + 278, 200, 52};
    return m;
}

float QrModuleUnits(const LayoutInput& in, float cssPixels) {
    const float ppu = std::max(in.PixelsPerUnit, 0.01f);
    return std::ceil(cssPixels * in.PixelRatio - 0.001f) / ppu;
}

LobbyLayout LayOutLobby(const LayoutInput& in, int seats, int qrModules) {
    if (in.Sideways) return LayOutSidewaysLobby(in, seats, qrModules);
    LobbyLayout l;
    const Rect r = in.Safe;
    const bool up = in.Upright;
    float cx = r.X + r.Width / 2;
    const float top = r.Y + (up ? 12 : 20);
    const float w = std::min(r.Width - 16, 690.0f), left = cx - w / 2;
    l.ConnectingStatus = up ? Rect{left, top + 200, w, 40} : Rect{cx - 400, top + 200, 800, 40};
    l.ConnectingBack = {cx - 100, top + 260, 200, 52};
    // Upright a room holds no more seats than the list has room for; the count says the rest.
    l.SeatsShown = up ? std::min(seats, MaxSeats) : std::max(seats, 0);
    const float modules = static_cast<float>(std::max(qrModules, 0));
    l.QrModule = QrModuleUnits(in);
    if (!up) {
        // The QR code stands right of the lobby's 800 units; where the screen is too narrow for both
        // the lobby moves left, and where even that is not enough the modules shrink.
        float side = modules * l.QrModule;
        const float room = r.Width - 800 - 24;
        if (side > room && modules > 0) {
            l.QrModule = std::max(1.0f, std::floor(std::max(room, 0.0f) / modules * in.PixelsPerUnit)) /
                         std::max(in.PixelsPerUnit, 0.01f);
            side = modules * l.QrModule;
        }
        cx = std::min(cx, r.XMax() - 8 - side - 16 - 400);
        const float R = cx + 15;
        l.Title = {cx - 400, top, 800, 60};
        l.Link = {cx - 400, top + 62, 500, 32};
        l.CopyLink = {cx + 108, top + 62, 150, 32};
        l.ShareLink = {cx + 266, top + 62, 134, 32};
        l.Qr = {cx + 416, top + 102, side, side};
        l.SeatLeft = cx - 345;
        l.SeatWidth = 330;
        l.SeatTop = top + 132;
        l.SeatPitch = 32;
        l.PlayersLabel = {l.SeatLeft, top + 102, l.SeatWidth, 26};
        l.BotsLabel = {R, top + 102, 330, 26};
        l.FewerBots = {R, top + 134, 75, 48};
        l.MoreBots = {R + 83, top + 134, 75, 48};
        l.Clock = {R + 166, top + 134, 78, 48};
        l.BotLevel = {R + 252, top + 134, 78, 48};
        l.Start = {R, top + 192, 330, 64};
        l.Help = {R, top + 264, 330, 52};
        l.Leave = {R, top + 320, 160, 48};
        l.Remove = {R + 170, top + 320, 160, 48};
        float rowEnd = l.SeatTop;
        if (l.SeatsShown > 0) rowEnd = l.SeatTop + l.SeatPitch * static_cast<float>(l.SeatsShown - 1) + l.SeatPitch - 2;
        l.Kit = LayOutKitPicker(in, cx, std::max(rowEnd, top + 376) + 6);
        l.NetStatus = {cx - 400, r.Y + r.Height - 34, 800, 28};
        return l;
    }
    // Upright, everything stands in one column of width w from left; the seat list keeps room for
    // a full room, so the buttons below it stay where they are while players join. The QR code
    // stands right of the seat list.
    l.SmallTitle = true;
    l.HelpSize = 15;
    // The first row under a full seat list; rows of 26 leave the kit cards and the status line room on
    // the shortest phones.
    const float below = top + 364;
    const float startW = w * 0.62f - 4;
    float side = modules * l.QrModule;
    const float most = w - 180; // the seat rows keep this much
    if (side > most && modules > 0) {
        l.QrModule = std::max(1.0f, std::floor(std::max(most, 0.0f) / modules * in.PixelsPerUnit)) /
                     std::max(in.PixelsPerUnit, 0.01f);
        side = modules * l.QrModule;
    }
    l.Title = {left, top, w, 50};
    l.Link = {left, top + 52, w, 22};
    const float half = (w - 8) / 2;
    l.CopyLink = {left, top + 76, half, 44};
    l.ShareLink = {left + half + 8, top + 76, half, 44};
    l.SeatLeft = left;
    l.SeatWidth = side > 0 ? w - side - 8 : w;
    l.SeatTop = top + 150;
    l.SeatPitch = 26;
    l.PlayersLabel = {left, top + 124, l.SeatWidth, 26};
    l.Qr = {left + w - side, top + 128, side, side};
    l.BotsLabel = {left, below - 2, w, 26};
    l.FewerBots = {left, below + 28, 64, 48};
    l.MoreBots = {left + 72, below + 28, 64, 48};
    const float clockW = (w - 152) / 2;
    l.Clock = {left + 144, below + 28, clockW, 48};
    l.BotLevel = {left + 152 + clockW, below + 28, w - 152 - clockW, 48};
    l.Start = {left, below + 84, startW, 56};
    l.Leave = {left + startW + 8, below + 84, w - startW - 8, 56};
    l.Help = {left, below + 140, w - 150, 46};
    l.Remove = {left + w - 142, below + 140, 142, TouchHeight};
    l.Kit = LayOutKitPicker(in, cx, below + 190);
    l.NetStatus = {left, r.Y + r.Height - 30, w, 28};
    return l;
}

RemoveSeatsLayout LayOutRemoveSeats(const LayoutInput& in, int seats) {
    RemoveSeatsLayout l;
    const Rect r = in.Safe;
    const float w = std::min(r.Width - 16, 420.0f), left = r.X + (r.Width - w) / 2;
    const float pitch = in.Upright ? 56 : 58, high = in.Upright ? TouchHeight + 4 : 50;
    const int n = std::clamp(seats, 0, MaxSeats);
    if (in.Sideways) {
        // Too low for a column of them: two columns of finger-sized rows.
        const float sw = std::min(r.Width - 16, 720.0f), sl = r.X + (r.Width - sw) / 2, half = (sw - 8) / 2;
        const int rows = (n + 1) / 2;
        const float total = 52 + 52 * static_cast<float>(rows) + 4 + TouchHeight;
        float y = r.Y + std::max(4.0f, (r.Height - total) / 2);
        l.Title = {sl, y, sw, 44};
        y += 52;
        for (int i = 0; i < n; ++i)
            l.Seats.push_back({sl + static_cast<float>(i % 2) * (half + 8), y + 52 * static_cast<float>(i / 2), half,
                               TouchHeight + 4});
        l.Cancel = {sl + sw / 4, y + 52 * static_cast<float>(rows) + 4, sw / 2, TouchHeight};
        return l;
    }
    const float total = 60 + pitch * static_cast<float>(n) + 12 + high;
    float y = r.Y + std::max(8.0f, (r.Height - total) / 2);
    l.Title = {left, y, w, 50};
    y += 60;
    for (int i = 0; i < n; ++i) l.Seats.push_back({left, y + pitch * static_cast<float>(i), w, high});
    l.Cancel = {left + w / 4, y + pitch * static_cast<float>(n) + 12, w / 2, high};
    return l;
}

EndLayout LayOutEnd(const LayoutInput& in) {
    if (in.Sideways) return LayOutSidewaysEnd(in);
    EndLayout e;
    const Rect safe = in.Safe;
    if (!in.Upright) {
        const float x = safe.X + safe.Width / 2 - 260;
        const float y = safe.Y + safe.Height / 2 - 140;
        e.Box = {x, y, 520, 280};
        e.Headline = {x, y + 20, 520, 60};
        e.Summary = {x, y + 90, 520, 30};
        e.Stats = {x, y + 290, 520, std::min(200.0f, safe.YMax() - 4 - (y + 290))};
        e.First = {x + 40, y + 190, 200, 64};
        e.Second = {x + 280, y + 190, 200, 64};
        // Between the summary and the buttons, where the match that ended has a replay.
        e.Watch = {x + 160, y + 132, 200, 48};
        e.WatchOnline = {x + 20, y + 132, 160, 48};
        e.CopyReplay = {x + 190, y + 132, 170, 48};
        e.ShareReplay = {x + 370, y + 132, 130, 48};
        e.Keep = {x + 20, y + 256, 480, 22};
        return e;
    }
    // The result box across the frame; the summary takes two lines. The figures of the match stand
    // below it, so the pair is centred.
    e.TwoLines = e.StatsInColumn = true;
    e.NarrowButtons = true;
    e.WatchSize = 15;
    const float bw = std::min(520.0f, safe.Width - 16);
    const float x = safe.X + safe.Width / 2 - bw / 2;
    const float statsH = std::clamp(safe.Height - 300 - 24, 0.0f, 230.0f);
    const float y = safe.Y + std::max(8.0f, (safe.Height - 300 - 8 - statsH) / 2);
    e.Box = {x, y, bw, 300};
    e.Stats = {x, y + 308, bw, statsH};
    e.Headline = {x, y + 20, bw, 60};
    e.Summary = {x + 8, y + 90, bw - 16, 30};
    e.Figures = {x + 8, y + 122, bw - 16, 30};
    const float half = (bw - 48) / 2;
    e.First = {x + 16, y + 206, half, 64};
    e.Second = {x + bw - 16 - half, y + 206, half, 64};
    e.Watch = {x + bw / 2 - 100, y + 158, 200, TouchHeight};
    const float third = (bw - 32 - 16) / 3;
    e.WatchOnline = {x + 16, y + 158, third, TouchHeight};
    e.CopyReplay = {x + 24 + third, y + 158, third, TouchHeight};
    e.ShareReplay = {x + 32 + 2 * third, y + 158, third, TouchHeight};
    e.Keep = {x + 8, y + 272, bw - 16, 24};
    // The map's button in the box's corner, clear of the replay's row an online match has.
    e.HasMap = true;
    e.Map = {x + 8, y + 8, 72, TouchHeight};
    return e;
}

MatchStatsLayout LayOutMatchStats(const LayoutInput& in, Rect r) {
    MatchStatsLayout m;
    m.InColumn = in.Upright || in.Sideways;
    if (m.InColumn) {
        m.TextSize = 14;
        m.MinSize = in.Sideways ? SidewaysLeastText : 12;
        m.Line = 19;
    }
    const float colW = m.InColumn ? r.Width - 24 : 190;
    m.Head = {r.X + 12, r.Y + 8, colW, m.Line};
    const float kx = m.InColumn ? r.X + 12 : r.X + 12 + colW + 12;
    const float kw = m.InColumn ? r.Width - 24 : r.XMax() - 12 - kx;
    // Upright under the player's six lines (the head and five figures), added a line at a time as
    // they are drawn.
    float below = r.Y + 8;
    for (int i = 0; i < 6; ++i) below += m.Line;
    const float ky = m.InColumn ? below + 4 : r.Y + 8;
    m.KillsHead = {kx, ky, kw, m.Line};
    return m;
}

PauseLayout LayOutPause(const LayoutInput& in) {
    if (in.Sideways) return LayOutSidewaysPause(in);
    PauseLayout p;
    const Rect safe = in.Safe;
    const float w = std::min(360.0f, safe.Width - 16);
    // Upright, over the map: the screen's middle is the panel's top, where the resume button stands.
    float middle = safe.Y + safe.Height / 2;
    if (in.Upright) {
        const float d = std::max(0.0f, std::min(safe.Width - 8, safe.Height - 16 - PortraitPanelHeight));
        middle = safe.Y + 4 + d / 2;
        p.SmallTitle = true;
    }
    p.Box = {safe.X + (safe.Width - w) / 2, middle - 90, w, 180};
    p.Title = {p.Box.X, p.Box.Y + 16, w, 60};
    p.Resume = {p.Box.X + (w - 220) / 2, p.Box.Y + 100, 220, 60};
    return p;
}

HelpLayout LayOutHelp(const LayoutInput& in) {
    if (in.Sideways) return LayOutSidewaysHelp(in);
    HelpLayout h;
    const Rect safe = in.Safe;
    const bool up = in.Upright;
    const float w = up ? safe.Width - 16 : std::min(safe.Width - 40, 860.0f);
    const float height = safe.Height - (up ? 16 : 24);
    h.Box = {safe.X + (safe.Width - w) / 2, safe.Y + (safe.Height - height) / 2, w, height};
    h.Pad = up ? 10 : 20;
    const float titleH = up ? 40 : 50;
    h.TitleSize = up ? 28 : 34;
    const float buttonsH = up ? TouchHeight : 52;
    h.LargestSize = up ? 15 : 18;
    h.ButtonSize = up ? 16 : 18;
    h.Title = {h.Box.X, h.Box.Y + h.Pad / 2, w, titleH};
    const float room = height - titleH - buttonsH - 2 * h.Pad - 8;
    h.Text = {h.Box.X + h.Pad, h.Box.Y + h.Pad / 2 + titleH + 4, w - 2 * h.Pad, room};
    const float by = h.Box.YMax() - h.Pad - buttonsH;
    if (up) {
        // Three across the frame's width.
        const float bw = (w - 4 * h.Pad) / 3;
        h.Hints = {h.Box.X + h.Pad, by, bw, buttonsH};
        h.Settings = {h.Hints.XMax() + h.Pad, by, bw, buttonsH};
        h.Close = {h.Box.XMax() - h.Pad - bw, by, bw, buttonsH};
        return h;
    }
    const float bw = std::min(240.0f, (w - 3 * h.Pad) / 2);
    h.Hints = {h.Box.X + h.Pad, by, bw, buttonsH};
    h.Close = {h.Box.XMax() - h.Pad - bw, by, bw, buttonsH};
    // Between the two, as wide as the room there leaves.
    const float sw = std::min(240.0f, h.Close.X - h.Hints.XMax() - 2 * h.Pad);
    h.Settings = {h.Box.X + (w - sw) / 2, by, sw, buttonsH};
    return h;
}

SetupButtonsLayout LayOutSetupButtons(const LayoutInput& in) {
    SetupButtonsLayout b;
    const Rect safe = in.Safe;
    const float size = TouchHeight;
    b.Help = {safe.XMax() - 8 - size, safe.Y + 8, size, size};
    b.HasFullscreen = !in.Upright && !in.Sideways;
    b.Fullscreen = {safe.XMax() - 16 - size - 170, safe.Y + 8, 170, size};
    return b;
}

} // namespace Tinderbrisk::Prototype
