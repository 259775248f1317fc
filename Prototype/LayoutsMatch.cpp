// The layout of the match screen: the map and the board panel, side by side or (upright) the map
// across the top above a compact panel.
#include <algorithm>
#include <cmath>

#include "Prototype/Layouts.h"

namespace Tinderbrisk::Prototype {

using namespace Layouts;

namespace {

// The panel beside the map: rows sized for a mouse, the board in rows of four or six.
PanelLayout WidePanel(Rect r, int logLines) {
    PanelLayout p;
    p.Area = r;
    const float x = r.X, y0 = r.Y, width = r.Width;
    p.TextSize = p.NoteSize = 17;
    p.HeadMin = 11;
    p.PhaseMin = 12;
    p.StatusSharesRow = true;
    p.ClockBar = {x, y0, width, 14};
    // At most half the row: a long phase text shrinks rather than run into the status.
    p.PhaseFit = {x, y0 + 14, width * 0.5f, 24};
    p.Phase = {x, y0 + 14, width, 24};
    p.Status = {x, y0 + 18, width - 260, 26};
    const float yH = y0 + 46;
    p.Hp = {x, yH, width, 24};
    p.HpText = {x + 6, yH - 1, width, 26};
    p.Stats = {x, y0 + 74, width, 26};
    const float yS = y0 + 104;
    const float sbw = (width - 18) * 0.25f;
    for (std::size_t i = 0; i < 4; ++i) p.Stances[i] = {x + (sbw + 6) * static_cast<float>(i), yS, sbw, 44};

    const int cols = width >= 750 ? 6 : 4;
    const float sw = std::min(150.0f, (width - 6.0f * static_cast<float>(cols - 1)) / static_cast<float>(cols));
    const float sh = std::min(cols == 6 ? 118.0f : 100.0f, sw * 0.95f);
    p.EquippedLabel = {x, y0 + 156, width, 24};
    const float yE = y0 + 180;
    for (std::size_t j = 0; j < p.Equipped.size(); ++j)
        p.Equipped[j] = {x + (sw + 6) * static_cast<float>(j), yE, sw, sh};
    p.PackLabel = {x, yE + sh + 6, width, 24};
    const float yP = yE + sh + 30;
    for (std::size_t j = 0; j < p.Pack.size(); ++j) {
        const auto column = static_cast<float>(static_cast<int>(j) % cols),
                   row = static_cast<float>(static_cast<int>(j) / cols);
        p.Pack[j] = {x + (sw + 6) * column, yP + (sh + 6) * row, sw, sh};
    }

    const float rows = cols == 6 ? 1.0f : 2.0f;
    const float yA = yP + (sh + 6) * rows + 2;
    // Where five lines of 22 fit under a 46-unit hint they take that; else (720 pixels high) the
    // hint gives up 6 units and the lines shrink to share what is left.
    const bool roomy = yA + 104 + 22.0f * static_cast<float>(logLines) <= y0 + r.Height;
    p.Hint = {x, yA + 56, width, roomy ? 46.0f : 40.0f};
    p.Actions = {x, yA, width, 52};
    p.ReplayTransport = {x, yA, width, 52};
    p.ReplayTimeline = p.Hint;
    p.Spectator = {x, yA, width, 100};
    p.Died = {x, yA + 2, width, 30};
    p.DiedSize = 20;
    p.Skip = {x, yA + 38, 240, 56};
    p.Follow = {x + 250, yA + 38, std::min(width - 250, 360.0f), 56};
    // The log takes what is left under the hint, at least five lines: its lines grow up to 22
    // units where there is room and shrink where there is not (720 pixels high).
    p.Bottom = y0 + r.Height;
    p.LogSlack = 0.01f;
    auto lineFor = [&](float top) {
        return roomy ? 22.0f
                     : std::clamp(std::floor((y0 + r.Height - top) / static_cast<float>(logLines)), 14.0f, 22.0f);
    };
    p.LogTop = yA + (roomy ? 104 : 98);
    p.LogLine = lineFor(p.LogTop);
    p.SpectatorLogTop = yA + 102;
    p.SpectatorLogLine = lineFor(p.SpectatorLogTop);
    p.LogSize = std::min(17.0f, std::floor(p.LogLine * 0.78f));
    p.SpectatorLogSize = std::min(17.0f, std::floor(p.SpectatorLogLine * 0.78f));
    return p;
}

// Upright: the same parts in a column below the map, in rows of fixed height (PortraitPanelHeight
// in all); whatever height is left takes the newest log lines. The help and pause buttons take a
// column at the right of the hit points and stats.
PanelLayout CompactPanel(Rect r, int screenButtons) {
    PanelLayout p;
    p.Area = r;
    const float x = r.X, y0 = r.Y, width = r.Width;
    p.Compact = p.HeadWraps = p.StatsTwoLines = true;
    p.TextSize = 13;
    p.NoteSize = 12;
    p.HeadMin = p.PhaseMin = 10;
    p.HintMin = 10;
    p.ActionSize = 14;
    p.ClockBar = {x, y0, width, 6};
    p.Phase = p.PhaseFit = {x, y0 + 25, width, 17};
    p.Status = {x, y0 + 8, width, 17};
    const float yH = y0 + 43;
    const float narrow = width - ScreenButtonsWidth(screenButtons);
    p.Hp = {x, yH, narrow, 20};
    p.HpText = {x + 6, yH + 1, narrow - 12, 18};
    p.Stats = {x, y0 + 64, narrow, 33};
    const float yS = y0 + 99;
    const float sbw = (width - 18) * 0.25f;
    for (std::size_t i = 0; i < 4; ++i) p.Stances[i] = {x + (sbw + 6) * static_cast<float>(i), yS, sbw, TouchHeight};

    // The four equipped slots in one row, the six pack slots in the next.
    const float sh = 46;
    p.EquippedLabel = {x, y0 + 146, width, 15};
    const float esw = (width - 18) / 4;
    for (std::size_t j = 0; j < p.Equipped.size(); ++j)
        p.Equipped[j] = {x + (esw + 6) * static_cast<float>(j), y0 + 161, esw, sh};
    p.PackLabel = {x, y0 + 209, width, 15};
    const float psw = (width - 30) / 6;
    for (std::size_t j = 0; j < p.Pack.size(); ++j)
        p.Pack[j] = {x + (psw + 6) * static_cast<float>(j), y0 + 224, psw, sh};

    // The map has no room for its button: it ends the hint's row, or shares the row of "Skip to end".
    const float yA = y0 + 276;
    p.PanelHoldsOverview = true;
    p.OverviewSize = 14;
    p.ReplayTransport = {x, yA, width, TouchHeight};
    p.ReplayTimeline = {x, yA + 48, width - 84, TouchHeight};
    p.ReplayOverview = {x + width - 78, yA + 48, 78, TouchHeight};
    p.Spectator = {x, yA, width, 94};
    p.Died = {x, yA, width, 26};
    p.DiedSize = 17;
    p.DiedMin = 11;
    p.Skip = {x, yA + 32, 128, 52};
    p.SpectatorOverview = {x + 134, yA + 32, 68, 52};
    p.Follow = {x + 208, yA + 32, width - 208, 52};
    p.FollowSize = 13;
    p.Actions = {x, yA, width, TouchHeight};
    p.Hint = {x, yA + 48, width - 84, 46};
    p.Overview = {x + width - 78, yA + 50, 78, TouchHeight};
    p.LogTop = p.SpectatorLogTop = y0 + PortraitPanelHeight + 2;
    p.LogLine = p.SpectatorLogLine = 18;
    p.LogSize = p.SpectatorLogSize = 12;
    p.Bottom = y0 + r.Height;
    return p;
}

} // namespace

std::array<Rect, 5> FiveAcross(Rect r) {
    std::array<Rect, 5> out;
    const float bw = (r.Width - 24) / 5;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = {r.X + (bw + 6) * static_cast<float>(i), r.Y, bw, r.Height};
    return out;
}

FollowBarLayout LayOutFollowBar(Rect r) {
    const float bw = std::min(56.0f, r.Width / 3);
    return {{r.X, r.Y, bw, r.Height},
            {r.XMax() - bw, r.Y, bw, r.Height},
            {r.X + bw + 4, r.Y, r.Width - 2 * bw - 8, r.Height}};
}

ReplayBarLayout LayOutReplayBar(const LayoutInput& in, Rect transport, Rect timeline) {
    ReplayBarLayout b;
    b.Transport = FiveAcross(transport);
    if (in.Upright) {
        b.FontSize = 14;
        b.LabelSize = 13;
    }
    if (in.Sideways) b.FontSize = b.LabelSize = SidewaysLeastText;
    const float split = timeline.Width * (in.Upright ? 0.5f : in.Sideways ? 0.45f : 0.55f);
    // Sideways the bar takes the row's whole height: a finger's, no more.
    const float inset = in.Sideways ? 0.0f : 4.0f;
    b.Seek = {timeline.X, timeline.Y + inset, split - 6, timeline.Height - 2 * inset};
    const Rect follow{timeline.X + split, timeline.Y, timeline.Width - split, timeline.Height};
    const float fw = std::min(44.0f, follow.Width / 4);
    b.Prev = {follow.X, follow.Y, fw, follow.Height};
    b.Next = {follow.XMax() - fw, follow.Y, fw, follow.Height};
    b.Name = {follow.X + fw + 4, follow.Y, follow.Width - 2 * fw - 8, follow.Height};
    return b;
}

ReplaysLayout LayOutReplays(const LayoutInput& in) {
    if (in.Sideways) return LayOutSidewaysReplays(in);
    ReplaysLayout l;
    const Rect r = in.Safe;
    const bool up = in.Upright;
    const float w = up ? std::min(r.Width - 16, 560.0f) : 800;
    const float cx = r.X + r.Width / 2;
    const float L = cx - w / 2;
    l.SmallTitle = up;
    l.Title = {L, r.Y + (up ? 16 : 30), w, up ? 50.0f : 60.0f};
    const float noteY = r.Y + (up ? 70 : 94);
    l.Note = {L, noteY, w, 40};
    l.TextSize = up ? 14 : 17;
    l.Left = L;
    l.Width = w;
    l.RowHeight = up ? TouchHeight + 4 : 48;
    l.RowTop = noteY + 48;
    const float bottom = r.YMax() - (up ? 64 : 84);
    l.RowsShown = static_cast<int>(std::max(1.0f, std::floor((bottom - l.RowTop) / (l.RowHeight + 6))));
    const float by = r.YMax() - (up ? 56 : 76);
    const float bh = up ? TouchHeight + 4 : 56;
    const float bw = up ? (w - 16) / 3 : 200;
    const float gap = up ? 8 : 20;
    const float left = cx - (3 * bw + 2 * gap) / 2;
    l.Newer = {left, by, bw, bh};
    l.Back = {left + bw + gap, by, bw, bh};
    l.Older = {left + 2 * (bw + gap), by, bw, bh};
    return l;
}

float ScreenButtonsWidth(int n) { return static_cast<float>(n) * (TouchHeight + 6); }

namespace {

// The zoom's two buttons at the map's right edge, `below` units from its top (under whatever stands
// in its upper right corner).
void PlaceZoom(MatchLayout& m, const LayoutInput& in, float below) {
    m.HasZoom = in.Touch;
    const float x = m.Map.XMax() - 8 - TouchHeight, y = m.Map.Y + below;
    m.ZoomIn = {x, y, TouchHeight, TouchHeight};
    m.ZoomOut = {x, y + TouchHeight + 6, TouchHeight, TouchHeight};
}

MatchLayout LayOutMatchBody(const LayoutInput& in, int screenButtons, int logLines);

} // namespace

MatchLayout LayOutMatch(const LayoutInput& in, int screenButtons, int logLines) {
    if (in.Sideways) {
        MatchLayout m = LayOutSidewaysMatch(in, screenButtons);
        PlaceZoom(m, in, 8 + TouchHeight + 6);
        return m;
    }
    MatchLayout m = LayOutMatchBody(in, screenButtons, logLines);
    // Upright the map's corner is free; landscape the overview's button stands there.
    PlaceZoom(m, in, in.Upright ? 8.0f : 44.0f);
    return m;
}

namespace {

MatchLayout LayOutMatchBody(const LayoutInput& in, int screenButtons, int logLines) {
    MatchLayout m;
    const Rect safe = in.Safe;
    if (!in.Upright) {
        const float d = std::min(safe.Height - 8, safe.Width * 0.5f);
        m.Map = {safe.X + 4, safe.Y + 4, d, d};
        m.Panel = WidePanel({safe.X + 4 + d + 12, safe.Y + 4, safe.Width - d - 20, safe.Height - 8}, logLines);
        // On the map's upper left corner, clear of the view's centre where the hero stands.
        m.Help = {m.Map.X + 8, m.Map.Y + 8, 44, 44};
        m.Pause = {m.Map.X + 58, m.Map.Y + 8, 44, 44};
        m.OverviewOnMap = {m.Map.Width - 124, 6, 118, 32};
        m.Overview = {m.Map.X + m.Map.Width - 124, m.Map.Y + 6, 118, 32};
        return m;
    }
    // The map across the top, as wide as the frame unless the panel needs the height; centred.
    const float d = std::max(0.0f, std::min(safe.Width - 8, safe.Height - 16 - PortraitPanelHeight));
    m.Map = {safe.X + (safe.Width - d) / 2, safe.Y + 4, d, d};
    const Rect panel{safe.X + 4, safe.Y + 12 + d, safe.Width - 8, safe.Height - 16 - d};
    m.Panel = CompactPanel(panel, screenButtons);
    m.HintSize = 14;
    // The map takes every press on it: the buttons stand at the panel's right, beside the hit
    // points and stats, which leave them that column.
    const float x = panel.XMax() - ScreenButtonsWidth(screenButtons) + 6, y = panel.Y + 48;
    m.Help = {x, y, TouchHeight, TouchHeight};
    m.Pause = {x + TouchHeight + 6, y, TouchHeight, TouchHeight};
    return m;
}

} // namespace

} // namespace Tinderbrisk::Prototype
