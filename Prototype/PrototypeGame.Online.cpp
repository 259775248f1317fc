// Online play on the game's side: the online menu, the lobby, what the server's lobbies, starts and
// states do to the match on screen, and the sending of the player's plan. The connection itself, its
// hello and rejoin and the pump are the OnlineSession's. The server runs the match; this side keeps a
// view world rebuilt from every state and draws it with the same map view and panel as a solo match.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "Prototype/Layouts.h"
#include "Prototype/PrototypeGame.h"
#include "sim/Runtime/Net/NetView.h"

namespace Tinderbrisk::Prototype {

using namespace Sim;
using Sim::Net::LobbyDto;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;
using Sim::Net::NetView;
using Sim::Net::SettingsDto;
using Sim::Net::StartDto;
using Sim::Net::StateDto;

namespace {

std::string Trim(std::string_view s) { return OnlineSession::Trim(s); }
std::string PlainText(std::string_view s) { return OnlineSession::PlainText(s); }

std::size_t CodePoints(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

const char* KitName(int32_t code) {
    if (code < 0 || code >= Sim::StarterKitCount) return "?";
    return Sim::ToString(static_cast<StarterKit>(code));
}

NetMsg Message(const char* type) {
    NetMsg m;
    m.T = type;
    return m;
}

} // namespace

// --- the session ---

void PrototypeGame::OpenOnlineMenu() {
    if (_online.PlayerName.empty()) _online.PlayerName = _platform.GetSetting("name").value_or("");
    _online.Status.clear();
    _mode = Mode::Online;
}

void PrototypeGame::LeaveOnline() {
    _online.Leave();
    _linkRoom.clear();
    _removeOpen = false;
    LeaveLinkScreens();
    _mode = Mode::Setup;
}

void PrototypeGame::PumpNet() {
    _online.Pump(_mode != Mode::Online, _mode == Mode::Playing || _mode == Mode::Over, static_cast<int32_t>(_kit),
                 [this](const NetMsg& msg) {
                     if (msg.T == MsgType::Lobby) OnLobby(msg.Lobby);
                     else if (msg.T == MsgType::Start) OnStart(msg.Start);
                     else if (msg.T == MsgType::Waiting) OnWaiting(msg.Names);
                     else OnState(msg.State);
                 });
    // Taken out of the room by its host: back to the menu, which says so.
    if (_online && _online.Status == Sim::Net::RemovedText && _online.RoomCode()) {
        LeaveOnline();
        OpenOnlineMenu();
        _online.Status = Sim::Net::RemovedText;
    }
}

// --- what the server sends ---

void PrototypeGame::OnLobby(const LobbyDto& lobby) {
    if (_mode == Mode::Playing || _mode == Mode::Over) NotePresence(_online.Lobby(), lobby);
    _online.TakeLobby(lobby, static_cast<int32_t>(_kit));
    _linkRoom.clear();
    if (!lobby.Replay.empty()) _replays.OnlineReplay = lobby.Replay;
    if (_mode == Mode::Online) _mode = Mode::Lobby;
}

void PrototypeGame::OnStart(const StartDto& start) {
    // A new match of the room ends the watching of the last one's replay, and the lobby's link.
    if (_mode == Mode::Replay) CloseReplay();
    LeaveLinkScreens();
    _removeOpen = false;
    _replayLinkShown = false;
    _replays.ForgetOnlineReplay();
    _match.Reset(NetView::CreateViewWorld(start), nullptr, _knownMap);
    ResetMatchExtras();
    // Until the first state there is no own hero to draw the match screen around (a rejoin in the
    // middle of a match, or a new match while the end panel of the last one is up): the lobby shows
    // meanwhile, and the first state switches to the match.
    if (_mode == Mode::Playing || _mode == Mode::Over) _mode = Mode::Lobby;
    if (!_match.World) return; // an unusable map: no match to show
    if (const auto& lobby = _online.Lobby())
        _match.OnlineHeroes = static_cast<int32_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(lobby->Players.size()) + std::max<std::int64_t>(lobby->Settings.Bots, 0),
            Room_MaxHeroes));
}

void PrototypeGame::OnState(const StateDto& received) {
    if (!_match.World || _mode == Mode::Replay) return; // the viewer's world is not the room's
    if (!received.Replay.empty()) _replays.OnlineReplay = received.Replay;
    StateDto state = received;
    state.Me.Name = PlainText(state.Me.Name);
    state.Winner = PlainText(state.Winner);
    for (auto& u : state.Units) u.Name = PlainText(u.Name);
    for (auto& line : state.Log) line = PlainText(line);
    // Where every unit is drawn now, so that it glides from there to its new cell; kept only if the
    // state can be used.
    std::unordered_map<int32_t, Vec2> from;
    if (_match.Me != nullptr)
        for (const auto& u : _match.World->Units) from[u->Id] = DrawPos(*u);
    Unit* me = NetView::ApplyState(*_match.World, state);
    if (me == nullptr) return; // unusable: the view stays as it was
    for (const auto& [id, pos] : from) _match.PrevPos[id] = pos;
    _match.Me = me;
    _match.AnimT = 0;
    _online.MatchArrived();
    _waitingFor.clear(); // a new tick waits for everyone again

    for (const std::string& line : state.Log) _match.Log.push_back(line);
    _match.TrimLog();
    TakeNews(OnlineNews(state));
    _match.NotePackFull();

    _match.OnlinePlanSeconds = static_cast<float>(state.PlanMs) / 1000.0f;
    _match.OnlineHeroesAlive = state.HeroesAlive;

    _match.Hits.clear();
    _match.HitT = 0;
    for (const auto& h : state.Hits) {
        HitFx fx;
        fx.From = {static_cast<float>(h.FromX), static_cast<float>(h.FromY)};
        fx.To = {static_cast<float>(h.ToX), static_cast<float>(h.ToY)};
        fx.Amount = h.Amount;
        fx.Ranged = h.Ranged;
        fx.Storm = h.Storm;
        _match.Hits.push_back(fx);
    }

    _mode = state.Over ? Mode::Over : Mode::Playing;
    BeginPlan();
}

// Whom the tick still waits for, after this player is ready; a new state forgets it.
void PrototypeGame::OnWaiting(const std::vector<std::string>& names) {
    if (_mode != Mode::Playing) return;
    _waitingFor.clear();
    for (std::size_t i = 0; i < names.size() && i < static_cast<std::size_t>(Room_MaxHeroes); ++i)
        _waitingFor.push_back(PlainText(names[i]));
}

// --- what this side sends ---

void PrototypeGame::PlanChanged() {
    if (!_online || _mode != Mode::Playing || !MeAlive() || !_match.World) return;
    NetMsg m = Message(MsgType::Cmd);
    m.Cmd = NetView::FromCommand(_match.Pending, _match.World->Tick, _match.ReadyNow);
    _online.Send(m);
}

void PrototypeGame::KitChanged() {
    if (!_online || _mode != Mode::Lobby) return;
    NetMsg m = Message(MsgType::Kit);
    m.Kit = static_cast<int32_t>(_kit);
    _online.Send(m);
}

void PrototypeGame::SendSettings(int32_t bots, int32_t clock, const std::string& level) {
    NetMsg m = Message(MsgType::Settings);
    m.Settings.Bots = std::clamp(bots, 0, Sim::Net::MaxBots);
    m.Settings.Clock = clock;
    m.Settings.Level = level;
    _online.Send(m);
}

// --- screens ---

void PrototypeGame::DrawOnlineMenu() {
    if (!_linkRoom.empty()) {
        DrawJoinLink();
        return;
    }
    const OnlineMenuLayout l = LayOutOnlineMenu(Layout());
    const bool connecting = _online.Connecting();

    _gui.Label(l.Title, "PLAY ONLINE", l.SmallTitle ? PortraitTitle() : _title);
    _gui.Label(l.NameLabel, "Your name", _label);
    TextStyle nameStyle = Gui::DefaultTextField();
    nameStyle.FontSize = 24;
    nameStyle.Alignment = TextAnchor::MiddleLeft;
    _gui.TextField(l.Name, _online.PlayerName, 16, nameStyle);
    DrawPlaceholder(l.Name, _online.PlayerName, "Type your name", 20, TextAnchor::MiddleLeft);

    DrawKitPicker(l.Kit);

    _gui.SetEnabled(!connecting);
    _gui.SetBackgroundColor({0.4f, 0.9f, 0.5f, 1});
    const bool create = _gui.Button(l.Create, "Create a game", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});

    TextStyle codeStyle = Gui::DefaultTextField();
    codeStyle.FontSize = 28;
    codeStyle.Alignment = TextAnchor::MiddleCenter;
    _gui.Label(l.CodeLabel, "Room code", Sized(_small, 15));
    if (_gui.TextField(l.Code, _online.CodeInput, 4, codeStyle))
        for (char& c : _online.CodeInput) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    DrawPlaceholder(l.Code, _online.CodeInput, "CODE", 20, TextAnchor::MiddleCenter);

    const std::string code = Trim(_online.CodeInput);
    _gui.SetEnabled(!connecting && CodePoints(code) == 4);
    _gui.SetBackgroundColor({0.45f, 0.75f, 1, 1});
    const bool join = _gui.Button(l.Join, "Join", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});
    _gui.SetEnabled(true);

    FitLabel(l.Status, _online.Status, _center, 14);
    const bool back = _gui.Button(l.Back, "Back", _button);

    const bool rejoin = DrawRejoinButton(l.Rejoin);

    // Acted on once the screen is drawn, so the whole pass sees one state (the quick match and watch
    // buttons act as they are drawn, last).
    if (rejoin) return;
    if (DrawQuickAndWatch(l, connecting, code)) return;
    if (create && NameTyped()) {
        NetMsg m = Message(MsgType::Create);
        m.Name = MyName();
        m.Kit = static_cast<int32_t>(_kit);
        _online.Connect(m);
    } else if (join && NameTyped()) {
        // The token of a remembered seat goes with a join of its room.
        const std::optional<OnlineSession::SeatRecord> stored = _online.StoredSeat();
        if (stored && stored->Code == code) _online.UseSeat(*stored);
        _online.Connect(_online.JoinMessage(code, MyName(), static_cast<int32_t>(_kit)));
    } else if (back) {
        LeaveOnline();
    }
}

void PrototypeGame::DrawLobby() {
    const int32_t seats =
        _online.Lobby() ? static_cast<int32_t>(std::min<std::size_t>(_online.Lobby()->Players.size(), INT32_MAX)) : 0;
    const int qr = _online.Lobby() ? QrModulesFor(RoomLinkText(_online.Lobby()->Code)) : 0;
    const LobbyLayout l = LayOutLobby(Layout(), seats, qr);
    if (!_online.Lobby()) {
        FitLabel(l.ConnectingStatus, _online.Status.empty() ? "Connecting..." : _online.Status, _center, 14);
        if (_gui.Button(l.ConnectingBack, "Back", _button)) LeaveOnline();
        return;
    }
    const LobbyDto& lobby = *_online.Lobby();
    const bool host = _online.IAmHost();
    if (DrawRemoveSeats(lobby)) return;
    DrawLobbySeats(l, lobby);
    DrawRoomLink(l, RoomLinkText(lobby.Code));

    const int32_t shownBots = std::min(lobby.Settings.Bots, Room_MaxHeroes - seats);
    const std::size_t clockRow =
        static_cast<std::size_t>(std::clamp(lobby.Settings.Clock, 0, Sim::Net::ClockSpeeds - 1));
    // The level shows only when it is not Normal, the bots a room has always had.
    const auto level = Sim::ParseBotLevel(lobby.Settings.Level).value_or(Sim::BotLevel::Normal);
    const std::string levelText =
        level == Sim::BotLevel::Normal ? std::string() : std::string(" ") + BotLevelTitle(level);
    _gui.Label(l.BotsLabel,
               "Bots: " + std::to_string(shownBots) + levelText + "   Clock: " + Sim::Net::PlanClock::Names[clockRow],
               _label);

    const SettingsDto s = lobby.Settings;
    const bool playing = lobby.Playing;
    _gui.SetEnabled(host && !playing);
    // "-" and "+" look faded where they would change nothing (no bots left, no free seat); a press
    // still sends the clamped settings, which the server takes as they are.
    const Color tint = _gui.Tint();
    auto faded = [&](bool useful) { _gui.SetTint(useful ? tint : Color{tint.R, tint.G, tint.B, tint.A * 0.4f}); };
    // Such a press says why it did nothing: the button shakes and the reason takes the help line.
    const double now = _platform.UnscaledTime();
    const bool refused = now - _refusedAt < RefusalSeconds;
    auto shaken = [&](Rect b, int which) {
        const double t = now - _refusedAt;
        if (which != _refusedButton || t < 0 || t >= ShakeSeconds || ReducedMotion()) return b;
        b.X += static_cast<float>(6 * std::sin(t * 2 * 3.14159265 * 6) * (1 - t / ShakeSeconds));
        return b;
    };
    const bool fewer = shownBots > 0;
    const bool more = shownBots < std::min(Sim::Net::MaxBots, Room_MaxHeroes - seats);
    faded(fewer);
    const bool minus = _gui.Button(shaken(l.FewerBots, -1), "-", _button);
    faded(more);
    const bool plus = _gui.Button(shaken(l.MoreBots, 1), "+", _button);
    _gui.SetTint(tint);
    const bool clock = _gui.Button(l.Clock, "Clock", _button);
    const bool levelPressed = _gui.Button(l.BotLevel, "Level", _button);
    _gui.SetBackgroundColor({0.4f, 0.9f, 0.5f, 1});
    const bool start = _gui.Button(l.Start, playing ? "Match in progress" : "START", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});
    _gui.SetEnabled(true);

    // Upright the line shares its row with "Remove a player", and shrinks to fit it.
    const std::string quickHelp = QuickLobbyHelp(lobby);
    const std::string help = quickHelp.empty() ? LobbyHelp(host, playing, refused) : quickHelp;
    if (l.HelpSize > 0) FitLabel(l.Help, help, Sized(_small, l.HelpSize), 11);
    else _gui.Label(l.Help, help, _small);
    const bool leave = _gui.Button(l.Leave, "Leave", _button);
    DrawSeatRemoval(l, lobby);

    // While a match runs the kit is fixed: the picker takes no input and is drawn faded.
    _gui.SetEnabled(!playing);
    faded(!playing);
    DrawKitPicker(l.Kit);
    _gui.SetTint(tint);
    _gui.SetEnabled(true);

    if (!_online.Status.empty()) FitLabel(l.NetStatus, _online.Status, _center, 13);

    // Acted on once the screen is drawn: leaving drops the lobby this pass is drawing.
    if (minus) PressBots(-1, s, fewer, "There are no bots to take out.");
    if (plus)
        PressBots(1, s, more,
                  shownBots >= Room_MaxHeroes - seats
                      ? "No seat is free for another bot: the room is full."
                      : "A room takes at most " + std::to_string(Sim::Net::MaxBots) + " bots.");
    constexpr std::int64_t speeds = Sim::Net::ClockSpeeds;
    if (clock)
        SendSettings(s.Bots, static_cast<int32_t>(((std::int64_t{s.Clock} + 1) % speeds + speeds) % speeds), s.Level);
    if (levelPressed) {
        const auto next = static_cast<Sim::BotLevel>((static_cast<int32_t>(level) + 1) % Sim::BotLevelCount);
        SendSettings(s.Bots, s.Clock, next == Sim::BotLevel::Normal ? std::string() : Sim::ToString(next));
    }
    if (start) _online.Send(Message(MsgType::Start));
    if (leave) LeaveOnline();
}

// The lobby's help line; a refused press of "-" or "+" says why for a while.
std::string PrototypeGame::LobbyHelp(bool host, bool playing, bool refused) const {
    return refused && host && !playing ? "<color=#ffb060>" + _lobbyRefusal + "</color>"
           : playing                   ? "A match is running. You'll be in the next one."
           : host                      ? "You're the host: set the bots and start when everyone's in."
                                       : "Waiting for the host to start.";
}

// "-" (step -1) or "+" (+1): where it can change nothing (not useful) the button shakes and the
// help line says why; the clamped settings are sent either way, and the server takes them as
// they are. The server's numbers are not trusted to stay clear of overflow.
void PrototypeGame::PressBots(int step, const SettingsDto& s, bool useful, const std::string& why) {
    if (!useful) {
        _refusedButton = step;
        _refusedAt = _platform.UnscaledTime();
        _lobbyRefusal = why;
    }
    SendSettings(static_cast<int32_t>(std::clamp<std::int64_t>(std::int64_t{s.Bots} + step, -1, Sim::Net::MaxBots + 1)),
                 s.Clock, s.Level);
}

// The room's code, how to share it, and its seats.
void PrototypeGame::DrawLobbySeats(const LobbyLayout& l, const LobbyDto& lobby) {
    _gui.Label(l.Title, "ROOM  " + lobby.Code, l.SmallTitle ? PortraitTitle() : _title);
    _gui.Label(l.PlayersLabel, "Players (" + std::to_string(lobby.Players.size()) + ")", _label);
    for (int i = 0; i < l.SeatsShown; ++i) {
        const auto& p = lobby.Players[static_cast<std::size_t>(i)];
        if (lobby.You == i) Fill(l.Seat(i), {0.2f, 0.35f, 0.45f, 1});
        std::string row = PlainText(p.Name);
        if (p.Host) row += "  <color=#ffd966>host</color>";
        row += std::string("  <color=#ffffff88>") + KitName(p.Kit) + "</color>";
        row += p.Connected ? "  <color=#8fe388>ready</color>" : "  <color=#ff8a66>connection lost</color>";
        TextStyle seat = _small;
        seat.WordWrap = false;
        FitLabel(l.SeatText(i), row, seat, 11);
    }
}

// The seats of others (a host can tell whose connection is lost and when it is back) in the match's log.
void PrototypeGame::NotePresence(const std::optional<LobbyDto>& before, const LobbyDto& now) {
    if (!before || before->Code != now.Code) return;
    const std::string mine = _online.MySeatName();
    bool noted = false;
    for (const auto& p : now.Players) {
        if (p.Name == mine) continue;
        const auto was = std::find_if(before->Players.begin(), before->Players.end(),
                                      [&](const Sim::Net::LobbyPlayerDto& b) { return b.Name == p.Name; });
        if (was == before->Players.end() || was->Connected == p.Connected) continue;
        _match.Log.push_back(PlainText(p.Name) + (p.Connected ? " is back" : " lost the connection"));
        noted = true;
    }
    if (noted) _match.TrimLog();
}

// The host may take another seat out of the room before a match starts: "Remove a player" opens
// the list of the other seats in place of the lobby.
bool PrototypeGame::RemovableSeat(const LobbyDto& lobby, int i) const {
    return _online.IAmHost() && !lobby.Playing && i != lobby.You;
}

void PrototypeGame::DrawSeatRemoval(const LobbyLayout& l, const LobbyDto& lobby) {
    bool any = false;
    for (int i = 0; i < static_cast<int>(lobby.Players.size()); ++i) any = any || RemovableSeat(lobby, i);
    if (!any) {
        _removeOpen = false;
        return;
    }
    if (Btn(l.Remove, "Remove a player", {0.55f, 0.32f, 0.32f, 1}, !Modal(), 15)) {
        _removeOpen = true;
        LeaveLinkScreens(); // the page's selected link would stand over the list
    }
}

bool PrototypeGame::DrawRemoveSeats(const LobbyDto& lobby) {
    if (!_removeOpen) return false;
    std::vector<int> seats;
    for (int i = 0; i < static_cast<int>(lobby.Players.size()); ++i)
        if (RemovableSeat(lobby, i)) seats.push_back(i);
    if (seats.empty()) {
        _removeOpen = false;
        return false;
    }
    const RemoveSeatsLayout l = LayOutRemoveSeats(Layout(), static_cast<int>(seats.size()));
    _gui.Label(l.Title, "Remove whom?", Portrait() ? PortraitTitle() : _title);
    std::optional<std::string> removed;
    for (std::size_t k = 0; k < l.Seats.size(); ++k) {
        const std::string& name = lobby.Players[static_cast<std::size_t>(seats[k])].Name;
        if (Btn(l.Seats[k], "Remove " + PlainText(name), {0.55f, 0.32f, 0.32f, 1}, !Modal(), 18)) removed = name;
    }
    const bool cancel = Btn(l.Cancel, "Cancel", {1, 1, 1, 1}, !Modal(), 18);
    if (removed) {
        NetMsg m = Message(MsgType::Remove);
        m.Name = *removed;
        _online.Send(m);
    }
    if (removed || cancel) _removeOpen = false;
    return true;
}

} // namespace Tinderbrisk::Prototype
