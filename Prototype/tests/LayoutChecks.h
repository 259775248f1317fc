// The controls of every screen as its layout places them, and the check that they keep apart and
// inside the safe area. A control is what takes a press: buttons, text fields, the kit cards, the
// board's slots, the follow bar's arrows, the replay viewer's buttons and seek bar, and the rows of
// the Replays screen. Labels
// are not (the text tests look after them), nor is the map: it takes the presses the buttons over
// it leave, so those buttons must lie on it instead.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Prototype/Layouts.h"

namespace Tinderbrisk::Prototype::LayoutChecks {

struct Control {
    std::string Name;
    Rect Box;
};
struct Screen {
    std::string Name;
    std::vector<Control> Controls;
    std::vector<Control> OnMap; // controls over the map, which must lie on it
    Rect Map;
};

inline std::string RectText(Rect r) {
    return "(" + std::to_string(r.X) + ", " + std::to_string(r.Y) + ", " + std::to_string(r.Width) + ", " +
           std::to_string(r.Height) + ")";
}

inline void AddKits(std::vector<Control>& out, const KitPickerLayout& k) {
    for (std::size_t i = 0; i < k.Cards.size(); ++i) out.push_back({"kit card " + std::to_string(i), k.Cards[i]});
}

inline std::vector<Screen> Menus(const LayoutInput& in) {
    std::vector<Screen> out;
    const SetupLayout s = LayOutSetup(in);
    const SetupButtonsLayout sb = LayOutSetupButtons(in);
    Screen setup{"setup",
                 {{"-", s.FewerBots},
                  {"+", s.MoreBots},
                  {"volume", s.Volume},
                  {"mute", s.Mute},
                  {"map", s.Map},
                  {"clock", s.Clock},
                  {"ticks", s.Ticks},
                  {"play solo", s.Solo},
                  {"play online", s.Online},
                  {"replays", s.Replays},
                  {"help", sb.Help}},
                 {},
                 {}};
    if (sb.HasFullscreen) setup.Controls.push_back({"full screen", sb.Fullscreen});
    AddKits(setup.Controls, s.Kit);
    out.push_back(setup);

    const OnlineMenuLayout m = LayOutOnlineMenu(in);
    Screen online{"online menu",
                  {{"name", m.Name},
                   {"create", m.Create},
                   {"code", m.Code},
                   {"join", m.Join},
                   {"back", m.Back},
                   {"rejoin", m.Rejoin},
                   {"quick match", m.QuickMatch},
                   {"watch", m.Watch}},
                  {},
                  {}};
    AddKits(online.Controls, m.Kit);
    out.push_back(online);

    for (int seats = 0; seats <= Layouts::MaxSeats; ++seats) {
        const LobbyLayout l = LayOutLobby(in, seats);
        if (seats == 0) {
            out.push_back({"lobby, connecting", {{"back", l.ConnectingBack}}, {}, {}});
            continue;
        }
        Screen lobby{
            "lobby of " + std::to_string(seats),
            {{"-", l.FewerBots}, {"+", l.MoreBots}, {"clock", l.Clock}, {"start", l.Start}, {"leave", l.Leave}},
            {},
            {}};
        AddKits(lobby.Controls, l.Kit);
        out.push_back(lobby);
    }
    const ReplaysLayout r = LayOutReplays(in);
    Screen replays{"replays", {{"newer", r.Newer}, {"back", r.Back}, {"older", r.Older}}, {}, {}};
    for (int i = 0; i < r.RowsShown; ++i) replays.Controls.push_back({"replay row " + std::to_string(i), r.Row(i)});
    out.push_back(replays);
    return out;
}

// The match as played (help and pause over it solo, help only online), spectated and replayed.
inline std::vector<Screen> Match(const LayoutInput& in) {
    std::vector<Screen> out;
    for (const char* mode : {"playing solo", "playing online", "spectating", "replay"}) {
        const std::string name = mode;
        const bool replay = name == "replay";
        const int buttons = replay ? 0 : name == "playing online" ? 1 : 2;
        const MatchLayout m = LayOutMatch(in, buttons);
        const PanelLayout& p = m.Panel;
        Screen s{"match, " + name, {}, {}, m.Map};
        for (std::size_t i = 0; i < p.Stances.size(); ++i)
            s.Controls.push_back({"stance " + std::to_string(i), p.Stances[i]});
        for (std::size_t i = 0; i < p.Equipped.size(); ++i)
            s.Controls.push_back({"equipped " + std::to_string(i), p.Equipped[i]});
        for (std::size_t i = 0; i < p.Pack.size(); ++i) s.Controls.push_back({"pack " + std::to_string(i), p.Pack[i]});
        std::vector<Control>& screenButtons = p.PanelHoldsOverview ? s.Controls : s.OnMap;
        if (buttons >= 1) screenButtons.push_back({"help", m.Help});
        if (buttons >= 2) screenButtons.push_back({"pause", m.Pause});
        if (replay) {
            const ReplayBarLayout bar = LayOutReplayBar(in, p.ReplayTransport, p.ReplayTimeline);
            for (std::size_t i = 0; i < bar.Transport.size(); ++i)
                s.Controls.push_back({"replay transport " + std::to_string(i), bar.Transport[i]});
            s.Controls.push_back({"replay seek bar", bar.Seek});
            s.Controls.push_back({"replay previous hero", bar.Prev});
            s.Controls.push_back({"replay next hero", bar.Next});
            if (p.PanelHoldsOverview) s.Controls.push_back({"overview", p.ReplayOverview});
        } else if (name == "spectating") {
            s.Controls.push_back({"skip to end", p.Skip});
            const FollowBarLayout f = LayOutFollowBar(p.Follow);
            s.Controls.push_back({"follow back", f.Back});
            s.Controls.push_back({"follow next", f.Next});
            if (p.PanelHoldsOverview) s.Controls.push_back({"overview", p.SpectatorOverview});
        } else {
            const std::array<Rect, 5> actions = FiveAcross(p.Actions);
            for (std::size_t i = 0; i < actions.size(); ++i)
                s.Controls.push_back({"action " + std::to_string(i), actions[i]});
            if (p.PanelHoldsOverview) s.Controls.push_back({"overview", p.Overview});
        }
        if (!p.PanelHoldsOverview) s.OnMap.push_back({"overview", m.Overview});
        if (m.HasZoom) {
            s.OnMap.push_back({"zoom in", m.ZoomIn});
            s.OnMap.push_back({"zoom out", m.ZoomOut});
        }
        out.push_back(s);
    }
    return out;
}

// What stands over the screens: the end panel (the match under it takes no input), the pause box
// (with the match's help and pause buttons, which stay live) and the help.
inline std::vector<Screen> Overlays(const LayoutInput& in) {
    std::vector<Screen> out;
    const EndLayout e = LayOutEnd(in);
    Screen end{"end panel", {{"first", e.First}, {"second", e.Second}, {"watch replay", e.Watch}}, {}, {}};
    if (e.HasMap) end.Controls.push_back({"map", e.Map});
    out.push_back(end);
    const PauseLayout p = LayOutPause(in);
    const MatchLayout m = LayOutMatch(in, 2);
    out.push_back({"pause", {{"resume", p.Resume}, {"help", m.Help}, {"pause", m.Pause}}, {}, {}});
    const HelpLayout h = LayOutHelp(in);
    out.push_back({"help", {{"hints", h.Hints}, {"settings", h.Settings}, {"close", h.Close}}, {}, {}});
    return out;
}

inline std::vector<Screen> AllScreens(const LayoutInput& in) {
    std::vector<Screen> all = Menus(in);
    for (auto* part : {&Match, &Overlays})
        for (Screen& s : (*part)(in)) all.push_back(std::move(s));
    return all;
}

constexpr float Tol = 0.01f; // units

inline bool Within(Rect inner, Rect outer) {
    return inner.X >= outer.X - Tol && inner.Y >= outer.Y - Tol && inner.XMax() <= outer.XMax() + Tol &&
           inner.YMax() <= outer.YMax() + Tol;
}

inline bool Overlapping(Rect a, Rect b) {
    const Rect i = Rect::Intersect(a, b);
    return i.Width > Tol && i.Height > Tol;
}

// Every control of every screen has a size, lies in the safe area (those over the map on the
// map) and overlaps no other.
inline void ExpectControlsApartInSafeArea(const LayoutInput& in) {
    for (const Screen& s : AllScreens(in)) {
        SCOPED_TRACE(s.Name);
        std::vector<Control> all = s.Controls;
        all.insert(all.end(), s.OnMap.begin(), s.OnMap.end());
        for (const Control& c : all) {
            EXPECT_TRUE(c.Box.Width > 1 && c.Box.Height > 1) << c.Name << " " << RectText(c.Box) << " has no size";
            EXPECT_TRUE(Within(c.Box, in.Safe))
                << c.Name << " " << RectText(c.Box) << " leaves the safe area " << RectText(in.Safe);
        }
        // Held sideways every control takes a finger: TouchHeight units (CSS pixels) each way.
        if (in.Sideways) {
            for (const Control& c : all) {
                EXPECT_TRUE(c.Box.Width >= Layouts::TouchHeight - Tol && c.Box.Height >= Layouts::TouchHeight - Tol)
                    << c.Name << " " << RectText(c.Box) << " is smaller than a finger";
            }
        }
        for (const Control& c : s.OnMap)
            EXPECT_TRUE(Within(c.Box, s.Map))
                << c.Name << " " << RectText(c.Box) << " is off the map " << RectText(s.Map);
        if (s.Map.Width > 0) {
            EXPECT_TRUE(Within(s.Map, in.Safe)) << "the map " << RectText(s.Map) << " leaves the safe area";
        }
        for (std::size_t i = 0; i < all.size(); ++i)
            for (std::size_t j = i + 1; j < all.size(); ++j)
                EXPECT_FALSE(Overlapping(all[i].Box, all[j].Box))
                    << all[i].Name << " " << RectText(all[i].Box) << " overlaps " << all[j].Name << " "
                    << RectText(all[j].Box);
    }
}

} // namespace Tinderbrisk::Prototype::LayoutChecks
