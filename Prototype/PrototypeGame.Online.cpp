// Online play: the server address, the online menu, the lobby, the connection with its automatic
// rejoin, the per-frame pump that turns the server's messages into client state, and the sending of
// the player's plan. The server runs the match; this side keeps a view world rebuilt from every
// state and draws it with the same map view and panel as a solo match.
//
// Everything here runs on the frame thread; the transport's inbox is the only hand-over.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "Prototype/PrototypeGame.h"
#include "sim/Runtime/Net/NetView.h"

#ifndef TINDERBRISK_SERVER_HOST
#define TINDERBRISK_SERVER_HOST "localhost"
#endif

namespace Tinderbrisk::Prototype {

using namespace Sim;
using Sim::Net::LobbyDto;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;
using Sim::Net::NetView;
using Sim::Net::SettingsDto;
using Sim::Net::StartDto;
using Sim::Net::StateDto;
using Socket = Prototype::Net::NetSocket;

const std::string PrototypeGame::DefaultServer = std::string("wss://") + TINDERBRISK_SERVER_HOST + "/ws";

namespace {

std::string Trim(std::string_view s) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::size_t CodePoints(std::string_view s) {
    std::size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
    return n;
}

// Names are typed by other players and end up inside rich text (seat rows, log lines, the winner, cell
// descriptions): a "<" in them must not open a tag. No text of the rules holds one.
std::string PlainText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '<') out += "\xE2\x80\xB9"; // U+2039, which looks the same and opens nothing
        else out += c;
    }
    return out;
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

// --- the server address ---

std::string PrototypeGame::ServerUrl(const std::vector<std::string>& args) {
    const std::string q = Socket::PageQuery(args);
    const std::string key = "server=";
    const std::size_t at = q.find(key);
    if (at == std::string::npos) return DefaultServer;
    const std::size_t from = at + key.size();
    const std::size_t amp = q.find('&', from);
    return PercentDecode(std::string_view(q).substr(from, amp == std::string::npos ? std::string::npos : amp - from));
}

std::string PrototypeGame::WithRoomHint(const std::string& url, const std::string& code) {
    const bool plain = !code.empty() && code.size() <= 16 && std::all_of(code.begin(), code.end(), [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
    });
    if (!plain) return url;
    const std::size_t hash = url.find('#');
    const std::string base = url.substr(0, hash);
    const std::string hint = (base.find('?') == std::string::npos ? "?room=" : "&room=") + code;
    return base + hint + (hash == std::string::npos ? std::string() : url.substr(hash));
}

// --- the connection ---

void PrototypeGame::OpenOnlineMenu() {
    if (_playerName.empty()) _playerName = _platform.GetSetting("name").value_or("");
    _netStatus.clear();
    _mode = Mode::Online;
}

std::string PrototypeGame::MyName() const {
    std::string name = Trim(_playerName);
    return name.empty() ? "Player" : name;
}

void PrototypeGame::Connect(const NetMsg& hello) {
    _platform.SetSetting("name", Trim(_playerName));
    _online = true;
    _helloOnOpen = hello;
    _netStatus = "Connecting...";
    _net.Open(hello.T == MsgType::Join ? WithRoomHint(ServerUrl(), hello.Code) : ServerUrl());
}

void PrototypeGame::Send(const NetMsg& m) { _net.Send(Sim::Net::Serialize(m)); }

void PrototypeGame::LeaveOnline() {
    // Best effort: the connection is aborted right after, and the server copes with players who vanish.
    if (_net.State() == Socket::Status::Open) Send(Message(MsgType::Leave));
    // A seat left on purpose is gone on the server too; "Back" from the menu keeps a remembered one.
    if (_roomCode) ForgetSeat();
    _net.Close();
    _online = false;
    _roomCode.reset();
    _lobby.reset();
    _helloOnOpen.reset();
    _netDown = false;
    _backOnlineUntil = 0;
    _mode = Mode::Setup;
}

void PrototypeGame::PumpNet() {
    if (!_online) return;
    const Socket::Status status = _net.State();
    if (status == Socket::Status::Closed) {
        if (_roomCode && _mode != Mode::Online) {
            _netStatus = "Connection lost - reconnecting...";
            if (_mode == Mode::Playing || _mode == Mode::Over) _netDown = true;
            const auto now = static_cast<float>(_platform.UnscaledTime());
            if (now >= _reconnectAt) {
                _reconnectAt = now + ReconnectSeconds;
                Connect(JoinMessage(*_roomCode, MySeatName()));
            }
        } else if (_helloOnOpen) {
            _helloOnOpen.reset();
            const std::string error = _net.LastError();
            _netStatus = "Couldn't reach the game server.";
            if (!error.empty()) _netStatus += "\n<size=14>" + error + "</size>";
            _platform.Log("[net] connect to " + ServerUrl() + " failed: " + error);
        }
    } else if (status == Socket::Status::Open && _helloOnOpen) {
        Send(*_helloOnOpen);
        _helloOnOpen.reset();
        _netStatus.clear();
    }

    std::string text;
    while (_online && _net.TryReceive(text)) {
        const std::optional<NetMsg> msg = Sim::Net::Parse(text);
        if (!msg) continue;
        if (msg->T == MsgType::Lobby) OnLobby(msg->Lobby);
        else if (msg->T == MsgType::Start) OnStart(msg->Start);
        else if (msg->T == MsgType::State) OnState(msg->State);
        else if (msg->T == MsgType::Error) _netStatus = msg->Error;
    }
}

// --- seats ---

Sim::Net::NetMsg PrototypeGame::JoinMessage(const std::string& code, const std::string& name) {
    NetMsg join = Message(MsgType::Join);
    join.Code = code;
    join.Name = name;
    join.Kit = static_cast<int32_t>(_kit);
    if (code == _seatCode) join.Token = _seatToken;
    return join;
}

// The stored form: code, token, ticks and name, separated by tabs (a seat name never holds one).
std::optional<PrototypeGame::SeatRecord> PrototypeGame::StoredSeat() const {
    const std::optional<std::string> text = _platform.GetSetting(SeatSetting);
    if (!text || text->empty()) return std::nullopt;
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t tab = text->find('\t', from);
        parts.push_back(text->substr(from, tab == std::string::npos ? std::string::npos : tab - from));
        if (tab == std::string::npos) break;
        from = tab + 1;
    }
    if (parts.size() != 4 || parts[0].empty()) return std::nullopt;
    SeatRecord seat{parts[0], parts[1], parts[3], 0};
    const auto [end, error] = std::from_chars(parts[2].data(), parts[2].data() + parts[2].size(), seat.SeenTicks);
    if (error != std::errc() || end != parts[2].data() + parts[2].size()) return std::nullopt;
    // Either way round: a clock set back must not make the record live for ever.
    const std::int64_t age = _platform.LocalNowTicks() - seat.SeenTicks;
    if (age >= RejoinTicks || age <= -RejoinTicks) return std::nullopt;
    return seat;
}

void PrototypeGame::RememberSeat(bool force) {
    if (!_roomCode) return;
    const std::int64_t now = _platform.LocalNowTicks();
    // Only the time moves during a match: written now and then, not on every state.
    if (!force && now - _seatStoredTicks < RejoinTicks / 12 && now >= _seatStoredTicks) return;
    const std::string name = MySeatName();
    _platform.SetSetting(SeatSetting, *_roomCode + "\t" + (_seatCode == *_roomCode ? _seatToken : std::string()) +
                                          "\t" + std::to_string(now) + "\t" + name);
    _seatStoredTicks = now;
}

void PrototypeGame::ForgetSeat() {
    _platform.SetSetting(SeatSetting, "");
    _seatCode.clear();
    _seatToken.clear();
    _seatStoredTicks = 0;
}

std::string PrototypeGame::MySeatName() const {
    if (_lobby && _lobby->You >= 0 && static_cast<std::size_t>(_lobby->You) < _lobby->Players.size())
        return _lobby->Players[static_cast<std::size_t>(_lobby->You)].Name;
    return MyName();
}

bool PrototypeGame::IAmHost() const {
    return _lobby && _lobby->You >= 0 && static_cast<std::size_t>(_lobby->You) < _lobby->Players.size() &&
           _lobby->Players[static_cast<std::size_t>(_lobby->You)].Host;
}

// --- what the server sends ---

void PrototypeGame::OnLobby(const LobbyDto& lobby) {
    // The token comes once, in the first lobby of a new seat; later lobbies leave it as it is.
    const bool valid = lobby.You >= 0 && static_cast<std::size_t>(lobby.You) < lobby.Players.size();
    const std::string seatName = valid ? lobby.Players[static_cast<std::size_t>(lobby.You)].Name : MyName();
    const bool seatChanged = !_lobby || !_roomCode || *_roomCode != lobby.Code || MySeatName() != seatName;
    if (!lobby.Token.empty()) {
        _seatCode = lobby.Code;
        _seatToken = lobby.Token;
    } else if (_seatCode != lobby.Code) {
        _seatCode.clear();
        _seatToken.clear();
    }
    _lobby = lobby;
    _roomCode = lobby.Code;
    if (!lobby.Replay.empty()) _onlineReplay = lobby.Replay;
    RememberSeat(seatChanged || !lobby.Token.empty());
    // Shown back at once, the token makes the seat its owner's from the start: until the server has
    // seen it come back, anyone who types the seat's name during a drop would get the seat.
    if (!lobby.Token.empty()) Send(JoinMessage(lobby.Code, seatName));
    if (_mode == Mode::Online) _mode = Mode::Lobby;
    if (_netStatus.starts_with("Connection lost") || _netStatus == "Connecting...") _netStatus.clear();
}

void PrototypeGame::OnStart(const StartDto& start) {
    // A new match of the room ends the watching of the last one's replay.
    if (_mode == Mode::Replay) CloseReplay();
    _onlineReplay.clear();
    _replayNote.clear();
    _replayFetch.reset();
    _match.Reset(NetView::CreateViewWorld(start), nullptr, _knownMap);
    ResetMatchExtras();
    // Until the first state there is no own hero to draw the match screen around (a rejoin in the
    // middle of a match, or a new match while the end panel of the last one is up): the lobby shows
    // meanwhile, and the first state switches to the match.
    if (_mode == Mode::Playing || _mode == Mode::Over) _mode = Mode::Lobby;
    if (!_match.World) return; // an unusable map: no match to show
    if (_lobby)
        _match.OnlineHeroes = static_cast<int32_t>(std::min<std::int64_t>(
            static_cast<std::int64_t>(_lobby->Players.size()) + std::max<std::int64_t>(_lobby->Settings.Bots, 0),
            Room_MaxHeroes));
}

void PrototypeGame::OnState(const StateDto& received) {
    if (!_match.World || _mode == Mode::Replay) return; // the viewer's world is not the room's
    if (!received.Replay.empty()) _onlineReplay = received.Replay;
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
    if (_netDown) {
        _netDown = false;
        _backOnlineUntil = _platform.UnscaledTime() + BackOnlineSeconds;
    }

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
    RememberSeat(false);
    BeginPlan();
}

// --- what this side sends ---

void PrototypeGame::PlanChanged() {
    if (!_online || _mode != Mode::Playing || !MeAlive() || !_match.World) return;
    NetMsg m = Message(MsgType::Cmd);
    m.Cmd = NetView::FromCommand(_match.Pending, _match.World->Tick, _match.ReadyNow);
    Send(m);
}

void PrototypeGame::KitChanged() {
    if (!_online || _mode != Mode::Lobby) return;
    NetMsg m = Message(MsgType::Kit);
    m.Kit = static_cast<int32_t>(_kit);
    Send(m);
}

void PrototypeGame::SendSettings(int32_t bots, int32_t clock) {
    NetMsg m = Message(MsgType::Settings);
    m.Settings.Bots = std::clamp(bots, 0, Sim::Net::MaxBots);
    m.Settings.Clock = clock;
    Send(m);
}

// --- screens ---

void PrototypeGame::DrawOnlineMenu(Rect r) {
    // Upright, everything stands in one column of width w from L.
    const bool upright = Portrait();
    const float cx = r.X + r.Width / 2;
    const float y0 = r.Y + (upright ? 16 : 24);
    const float w = std::min(r.Width - 16, 690.0f), L = cx - w / 2;
    const bool connecting = _helloOnOpen.has_value();

    if (upright) _gui.Label({L, y0, w, 50}, "PLAY ONLINE", PortraitTitle());
    else _gui.Label({cx - 400, y0, 800, 60}, "PLAY ONLINE", _title);
    _gui.Label(upright ? Rect{L, y0 + 56, w, 26} : Rect{cx - 345, y0 + 78, 160, 30}, "Your name", _label);
    TextStyle nameStyle = Gui::DefaultTextField();
    nameStyle.FontSize = 24;
    nameStyle.Alignment = TextAnchor::MiddleLeft;
    _gui.TextField(upright ? Rect{L, y0 + 84, w, 48} : Rect{cx - 175, y0 + 70, 520, 48}, _playerName, 16, nameStyle);

    const float b = DrawKitPicker(cx, y0 + (upright ? 140 : 134));

    _gui.SetEnabled(!connecting);
    _gui.SetBackgroundColor({0.4f, 0.9f, 0.5f, 1});
    const bool create = _gui.Button(upright ? Rect{L, b, w, 56} : Rect{cx - 345, b, 330, 64}, "Create a game", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});

    TextStyle codeStyle = Gui::DefaultTextField();
    codeStyle.FontSize = 28;
    codeStyle.Alignment = TextAnchor::MiddleCenter;
    const float codeW = w * 0.4f - 4;
    if (_gui.TextField(upright ? Rect{L, b + 64, codeW, 56} : Rect{cx + 15, b, 150, 64}, _codeInput, 4, codeStyle))
        for (char& c : _codeInput) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

    const std::string code = Trim(_codeInput);
    _gui.SetEnabled(!connecting && CodePoints(code) == 4);
    _gui.SetBackgroundColor({0.45f, 0.75f, 1, 1});
    const bool join = _gui.Button(upright ? Rect{L + codeW + 8, b + 64, w - codeW - 8, 56} : Rect{cx + 175, b, 170, 64},
                                  "Join", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});
    _gui.SetEnabled(true);

    // Upright, the row from b + 128 to b + 184 is kept for the rejoin button below.
    FitLabel(upright ? Rect{L, b + 192, w, 56} : Rect{cx - 345, b + 76, 690, 56}, _netStatus, _center, 14);
    const bool back =
        _gui.Button(upright ? Rect{cx - 100, b + 256, 200, 52} : Rect{cx - 100, b + 140, 200, 52}, "Back", _button);

    // The seat of a room this game sat in within the hour, also before a restart.
    const std::optional<SeatRecord> stored = StoredSeat();
    bool rejoin = false;
    if (stored) {
        _gui.SetEnabled(!connecting);
        _gui.SetBackgroundColor({0.45f, 0.75f, 1, 1});
        rejoin = _gui.Button(upright ? Rect{L, b + 128, w, 56} : Rect{cx - 345, b + 140, 230, 52},
                             "Rejoin " + PlainText(stored->Code), _button);
        _gui.SetBackgroundColor({1, 1, 1, 1});
        _gui.SetEnabled(true);
    }

    // Acted on once the screen is drawn, so the whole pass sees one state.
    if (create) {
        NetMsg m = Message(MsgType::Create);
        m.Name = MyName();
        m.Kit = static_cast<int32_t>(_kit);
        Connect(m);
    } else if (join || rejoin) {
        // The token of a remembered seat goes with a join of its room, typed or offered.
        if (stored && (rejoin || stored->Code == code)) {
            _seatCode = stored->Code;
            _seatToken = stored->Token;
        }
        Connect(rejoin ? JoinMessage(stored->Code, stored->Name.empty() ? MyName() : stored->Name)
                       : JoinMessage(code, MyName()));
    } else if (back) {
        LeaveOnline();
    }
}

void PrototypeGame::DrawLobby(Rect r) {
    // Upright, everything stands in one column of width w from left; the seat list keeps room for
    // a full room, so the buttons below it stay where they are while players join.
    const bool upright = Portrait();
    const float cx = r.X + r.Width / 2;
    const float top = r.Y + (upright ? 12 : 20);
    const float w = std::min(r.Width - 16, 690.0f), left = cx - w / 2;

    if (!_lobby) {
        FitLabel(upright ? Rect{left, top + 200, w, 40} : Rect{cx - 400, top + 200, 800, 40},
                 _netStatus.empty() ? "Connecting..." : _netStatus, _center, 14);
        if (_gui.Button({cx - 100, top + 260, 200, 52}, "Back", _button)) LeaveOnline();
        return;
    }

    const LobbyDto& lobby = *_lobby;
    const float L = upright ? left : cx - 345;
    const float R = upright ? left : cx + 15;
    const float seatW = upright ? w : 330;
    const float seatTop = top + (upright ? 126 : 132);
    const float pitch = upright ? 28 : 32;
    const float below = top + 356; // upright: the first row under a full seat list
    const bool host = IAmHost();
    const int32_t seats = static_cast<int32_t>(std::min<std::size_t>(lobby.Players.size(), INT32_MAX));

    if (upright) {
        _gui.Label({left, top, w, 50}, "ROOM  " + lobby.Code, PortraitTitle());
        _gui.Label({left, top + 52, w, 44}, "Share this code: friends choose Play Online, type it and press Join.",
                   Sized(_center, 15));
    } else {
        _gui.Label({cx - 400, top, 800, 60}, "ROOM  " + lobby.Code, _title);
        _gui.Label({cx - 400, top + 62, 800, 28},
                   "Share this code: friends choose Play Online, type it and press Join.", _center);
    }
    _gui.Label({L, top + (upright ? 100 : 102), seatW, 26}, "Players (" + std::to_string(seats) + ")", _label);
    float rowEnd = seatTop;
    for (std::size_t i = 0; i < lobby.Players.size(); ++i) {
        // Upright a room holds no more seats than the list has room for; the count says the rest.
        if (upright && i >= static_cast<std::size_t>(Room_MaxHeroes)) break;
        const auto& p = lobby.Players[i];
        const float y = seatTop + pitch * static_cast<float>(i);
        if (static_cast<std::size_t>(lobby.You) == i && lobby.You >= 0)
            Fill({L, y, seatW, pitch - 2}, {0.2f, 0.35f, 0.45f, 1});
        std::string row = PlainText(p.Name);
        if (p.Host) row += "  <color=#ffd966>host</color>";
        row += std::string("  <color=#ffffff88>") + KitName(p.Kit) + "</color>";
        TextStyle seat = _small;
        seat.WordWrap = false;
        FitLabel({L + 8, y + 2, seatW - 16, pitch - 4}, row, seat, 13);
        rowEnd = y + pitch - 2;
    }

    const int32_t shownBots = std::min(lobby.Settings.Bots, Room_MaxHeroes - seats);
    const std::size_t clockRow =
        static_cast<std::size_t>(std::clamp(lobby.Settings.Clock, 0, Sim::Net::ClockSpeeds - 1));
    _gui.Label(upright ? Rect{left, below - 2, w, 26} : Rect{R, top + 102, 330, 26},
               "Bots: " + std::to_string(shownBots) + "   Clock: " + Sim::Net::PlanClock::Names[clockRow], _label);

    const SettingsDto s = lobby.Settings;
    const bool playing = lobby.Playing;
    const float startW = w * 0.62f - 4;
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
        if (which != _refusedButton || t < 0 || t >= ShakeSeconds) return b;
        b.X += static_cast<float>(6 * std::sin(t * 2 * 3.14159265 * 6) * (1 - t / ShakeSeconds));
        return b;
    };
    const bool fewer = shownBots > 0;
    const bool more = shownBots < std::min(Sim::Net::MaxBots, Room_MaxHeroes - seats);
    faded(fewer);
    const bool minus =
        _gui.Button(shaken(upright ? Rect{left, below + 28, 64, 48} : Rect{R, top + 134, 75, 48}, -1), "-", _button);
    faded(more);
    const bool plus = _gui.Button(
        shaken(upright ? Rect{left + 72, below + 28, 64, 48} : Rect{R + 83, top + 134, 75, 48}, 1), "+", _button);
    _gui.SetTint(tint);
    const bool clock = _gui.Button(
        upright ? Rect{left + 144, below + 28, w - 144, 48} : Rect{R + 166, top + 134, 164, 48}, "Clock", _button);
    _gui.SetBackgroundColor({0.4f, 0.9f, 0.5f, 1});
    const bool start = _gui.Button(upright ? Rect{left, below + 84, startW, 56} : Rect{R, top + 192, 330, 64},
                                   playing ? "Match in progress" : "START", _button);
    _gui.SetBackgroundColor({1, 1, 1, 1});
    _gui.SetEnabled(true);

    const std::string help = refused && host && !playing ? "<color=#ffb060>" + _lobbyRefusal + "</color>"
                             : playing                   ? "A match is running. You'll be in the next one."
                             : host                      ? "You're the host: set the bots and start when everyone's in."
                                                         : "Waiting for the host to start.";
    if (upright) _gui.Label({left, below + 144, w, 40}, help, Sized(_small, 15));
    else _gui.Label({R, top + 264, 330, 52}, help, _small);
    const bool leave =
        _gui.Button(upright ? Rect{left + startW + 8, below + 84, w - startW - 8, 56} : Rect{R, top + 320, 160, 48},
                    "Leave", _button);

    // While a match runs the kit is fixed: the picker takes no input and is drawn faded.
    _gui.SetEnabled(!playing);
    faded(!playing);
    DrawKitPicker(cx, upright ? below + 190 : std::max(rowEnd, top + 376) + 6);
    _gui.SetTint(tint);
    _gui.SetEnabled(true);

    if (!_netStatus.empty())
        FitLabel(upright ? Rect{left, r.Y + r.Height - 30, w, 28} : Rect{cx - 400, r.Y + r.Height - 34, 800, 28},
                 _netStatus, _center, 13);

    // Acted on once the screen is drawn: leaving drops the lobby this pass is drawing.
    // The server's numbers are not trusted to stay clear of overflow.
    auto bots = [&](int d) {
        return static_cast<int32_t>(std::clamp<std::int64_t>(std::int64_t{s.Bots} + d, -1, Sim::Net::MaxBots + 1));
    };
    auto refuse = [&](int which, std::string why) {
        _refusedButton = which;
        _refusedAt = now;
        _lobbyRefusal = std::move(why);
    };
    if (minus && !fewer) refuse(-1, "There are no bots to take out.");
    if (plus && !more)
        refuse(1, shownBots >= Room_MaxHeroes - seats
                      ? "No seat is free for another bot: the room is full."
                      : "A room takes at most " + std::to_string(Sim::Net::MaxBots) + " bots.");
    if (minus) SendSettings(bots(-1), s.Clock);
    if (plus) SendSettings(bots(+1), s.Clock);
    constexpr std::int64_t speeds = Sim::Net::ClockSpeeds;
    if (clock) SendSettings(s.Bots, static_cast<int32_t>(((std::int64_t{s.Clock} + 1) % speeds + speeds) % speeds));
    if (start) Send(Message(MsgType::Start));
    if (leave) LeaveOnline();
}

} // namespace Tinderbrisk::Prototype
