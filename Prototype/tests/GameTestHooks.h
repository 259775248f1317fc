// The one seam the tests have into the game past its public interface: putting it in a state that
// only play would reach (a screen, the player's choices, a hand-made world, a server message without
// a server, a connection without a socket) and two steps of the plan clock and of the news. Everything
// else the tests reach through PrototypeGame's, OnlineSession's and ReplayViewer's public interfaces.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "Prototype/Platform/TestPlatform.h"
#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

struct TestHooks {
    using Game = PrototypeGame;

    // 1. Shows a screen as the game's own buttons would.
    static void SetScreen(Game& g, Mode m) { g._mode = m; }
    // 2. Changes the player's choices (as the setup screen and the overlays do, without storing them).
    static void Choose(Game& g, const std::function<void(Game::Choices&)>& edit) {
        Game::Choices c = g.Settings();
        edit(c);
        g._kit = c.Kit;
        g._bots = c.Bots;
        g._clock = c.Clock;
        g._knownMap = c.KnownMap;
        g._fixedTick = c.FixedTick;
        g._volume = c.Volume;
        g._muted = c.Muted;
        g._fullscreen = c.Fullscreen;
        g._hintsOn = c.HintsOn;
        g._hintsSeen = c.HintsSeen;
        g._colours = c.Colours;
        g._motion = c.Moves;
        g._textSize = c.TextSize;
    }
    // 3. Replaces the match with a hand-made world whose first unit is the player's hero, and starts a
    // planning phase on it as StartMatch would. The bots' brain is seeded 1.
    static void PlaySolo(Game& g, std::unique_ptr<Sim::World> world, bool known) {
        g.PlaySolo(std::move(world), 1, known);
    }
    // 4. A lobby, start or state from the server, handled as the session's pump hands it on.
    static void Receive(Game& g, const Sim::Net::NetMsg& m) {
        if (m.T == Sim::Net::MsgType::Lobby) g.OnLobby(m.Lobby);
        else if (m.T == Sim::Net::MsgType::Start) g.OnStart(m.Start);
        else g.OnState(m.State);
    }
    // 5. The online session on (or off) without a connection; down: dropped during a match; and until
    // when the match screen says it is back.
    static void SetLink(Game& g, bool on, bool down = false, double backUntil = 0) {
        g._online._active = on;
        g._online._down = down;
        g._online._backUntil = backUntil;
    }
    // 6. Starts a planning phase on the match as it stands; 7. holds the solo plan clock.
    static void BeginPlan(Game& g) { g.BeginPlan(); }
    static void HoldClock(Game& g) { g.HoldClock(); }
    // 8. Counts a tick's news as the match driver does (figures, sounds, first-match hints).
    static void TakeNews(Game& g, const Game::TickNews& n) { g.TakeNews(n); }
    // 9. Help open or closed, as F1 or its button leave it.
    static void SetHelp(Game& g, bool open) { g._helpOpen = open; }
    // 10. The ten text styles by field name (after the first GUI pass made them).
    static const TextStyle& Style(Game& g, std::string_view name) {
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
};

// Server messages for TestHooks::Receive.
inline Sim::Net::NetMsg LobbyMsg(const Sim::Net::LobbyDto& l) {
    Sim::Net::NetMsg m;
    m.T = Sim::Net::MsgType::Lobby;
    m.Lobby = l;
    return m;
}
inline Sim::Net::NetMsg StartMsg(const Sim::Net::StartDto& s) {
    Sim::Net::NetMsg m;
    m.T = Sim::Net::MsgType::Start;
    m.Start = s;
    return m;
}
inline Sim::Net::NetMsg StateMsg(const Sim::Net::StateDto& s) {
    Sim::Net::NetMsg m;
    m.T = Sim::Net::MsgType::State;
    m.State = s;
    return m;
}

} // namespace Tinderbrisk::Prototype
