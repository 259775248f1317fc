// Online play: the online menu, the lobby, the connection and the sending of the player's plan.
//
// THIS IS THE PLACE FOR ONLINE PLAY. For now it holds the solo side of the seam only: the menu
// is a placeholder screen with a Back button, and PlanChanged / KitChanged / PumpNet have
// nothing to do while no transport is connected (a solo match sends nothing).
#include "PrototypeGame.h"

#ifndef TINDERBRISK_SERVER_HOST
#define TINDERBRISK_SERVER_HOST "localhost"
#endif

namespace Tinderbrisk::Prototype {

const std::string PrototypeGame::DefaultServer = std::string("wss://") + TINDERBRISK_SERVER_HOST + "/ws";

void PrototypeGame::OpenOnlineMenu() {
  if (_playerName.empty()) _playerName = _platform.GetSetting("name").value_or("");
  _netStatus.clear();
  _mode = Mode::Online;
}

void PrototypeGame::LeaveOnline() {
  _online = false;
  _roomCode.reset();
  _lobby.reset();
  _helloOnOpen.reset();
  _mode = Mode::Setup;
}

void PrototypeGame::PumpNet() {
  if (!_online) return;
}

void PrototypeGame::PlanChanged() {
  if (!_online) return;  // a solo match has nobody to tell
}

void PrototypeGame::KitChanged() {
  if (!_online) return;
}

void PrototypeGame::DrawOnlineMenu(Rect r) {
  const float cx = r.X + r.Width / 2;
  const float y0 = r.Y + 24;
  _gui.Label({cx - 400, y0, 800, 60}, "PLAY ONLINE", _title);
  _gui.Label({cx - 400, y0 + 200, 800, 60}, "Online play is not part of this build yet.", _center);
  if (_gui.Button({cx - 100, y0 + 300, 200, 52}, "Back", _button)) LeaveOnline();
}

void PrototypeGame::DrawLobby(Rect r) {
  const float cx = r.X + r.Width / 2;
  const float top = r.Y + 20;
  _gui.Label({cx - 400, top + 200, 800, 40}, _netStatus.empty() ? "Connecting..." : _netStatus, _center);
  if (_gui.Button({cx - 100, top + 260, 200, 52}, "Back", _button)) LeaveOnline();
}

}  // namespace Tinderbrisk::Prototype
