// Quick match and watching on the game's side: the two buttons of the online menu, the link that opens
// a room's match as a watcher, the public lobby's countdown and the count of watchers a match shows.
// A watcher's match is the ordinary one seen from a dead hero: the whole map, and no plan to send.
#include <algorithm>
#include <cmath>

#include "Prototype/Layouts.h"
#include "Prototype/PrototypeGame.h"

namespace Tinderbrisk::Prototype {

using Sim::Net::LobbyDto;

bool PrototypeGame::DrawQuickAndWatch(const OnlineMenuLayout& l, bool connecting, const std::string& code) {
    _gui.SetEnabled(!connecting);
    _gui.SetBackgroundColor({1, 0.8f, 0.35f, 1});
    const bool quick = _gui.Button(l.QuickMatch, "Quick match", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});
    // A room code is four characters; the server upper-cases what it gets as the code field does.
    _gui.SetEnabled(!connecting && code.size() == 4);
    const bool watch = _gui.Button(l.Watch, "Watch", _button);
    _gui.SetEnabled(true);
    if (quick) _online.Connect(_online.QuickMessage(static_cast<int32_t>(_kit)));
    else if (watch) _online.Connect(_online.WatchMessage(code));
    return quick || watch;
}

void PrototypeGame::WatchFromLink(const std::string& code) {
    OpenOnlineMenu();
    _online.CodeInput = code;
    _online.Connect(_online.WatchMessage(code));
}

std::string PrototypeGame::QuickLobbyHelp(const LobbyDto& lobby) const {
    if (lobby.Watching)
        return lobby.Playing ? "You're watching: the match shows a few ticks late."
                             : "You're watching. The next match shows here when it starts.";
    if (!lobby.Public) return {};
    if (lobby.Playing) return "A match is running. You'll be in the next one.";
    if (lobby.StartsInMs <= 0) return "Quick match: waiting for players.";
    const double left = lobby.StartsInMs / 1000.0 - (_platform.UnscaledTime() - _online.LobbyAt());
    const int seconds = static_cast<int>(std::ceil(std::max(0.0, left)));
    return "Quick match: starts in " + std::to_string(seconds) + " s, bots take the seats nobody took.";
}

std::string PrototypeGame::WatchersText() const {
    const auto& lobby = _online.Lobby();
    if (!_online || !lobby || lobby->Watchers <= 0) return {};
    return "   " + std::to_string(lobby->Watchers) + " watching";
}

} // namespace Tinderbrisk::Prototype
