#include "Prototype/OnlineSession.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "sim/Runtime/Net/StateDelta.h"

#ifndef TINDERBRISK_SERVER_HOST
#define TINDERBRISK_SERVER_HOST "localhost"
#endif

namespace Tinderbrisk::Prototype {

using Sim::Net::LobbyDto;
using Sim::Net::MsgType;
using Sim::Net::NetMsg;
using Socket = Prototype::Net::NetSocket;

const std::string OnlineSession::DefaultServer = std::string("wss://") + TINDERBRISK_SERVER_HOST + "/ws";

namespace {

NetMsg Message(const char* type) {
    NetMsg m;
    m.T = type;
    return m;
}

} // namespace

std::string OnlineSession::Trim(std::string_view s) {
    auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return std::string(s.substr(b, e - b));
}

std::string OnlineSession::PlainText(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == '<') out += "\xE2\x80\xB9"; // U+2039, which looks the same and opens nothing
        else out += c;
    }
    return out;
}

// --- the server address ---

std::string OnlineSession::ServerUrl(const std::vector<std::string>& args) {
    const std::string q = Socket::PageQuery(args);
    const std::string key = "server=";
    const std::size_t at = q.find(key);
    if (at == std::string::npos) return DefaultServer;
    const std::size_t from = at + key.size();
    const std::size_t amp = q.find('&', from);
    return PercentDecode(std::string_view(q).substr(from, amp == std::string::npos ? std::string::npos : amp - from));
}

std::string OnlineSession::WithRoomHint(const std::string& url, const std::string& code) {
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

std::string OnlineSession::MyName() const { return Trim(PlayerName); }

void OnlineSession::Connect(const NetMsg& hello) {
    _platform.SetSetting("name", Trim(PlayerName));
    _active = true;
    _helloOnOpen = hello;
    // During a match the server then says whom the tick waits for once this player is ready.
    _helloOnOpen->Want = Sim::Net::WantWaiting;
    // Every state after the first as what changed; a new connection starts again from a whole one.
    _helloOnOpen->Delta = Sim::Net::DeltaFormat;
    _held.reset();
    Status = "Connecting...";
    const bool named = hello.T == MsgType::Join || hello.T == MsgType::Watch;
    _net.Open(named ? WithRoomHint(ServerUrl(), hello.Code) : ServerUrl());
}

void OnlineSession::Send(const NetMsg& m) { _net.Send(Sim::Net::Serialize(m)); }

void OnlineSession::Leave() {
    // Best effort: the connection is aborted right after, and the server copes with players who vanish.
    if (_net.State() == Socket::Status::Open) Send(Message(MsgType::Leave));
    // A seat left on purpose is gone on the server too; "Back" from the menu keeps a remembered one.
    if (_roomCode && !Watching()) ForgetSeat();
    _net.Close();
    _active = false;
    _roomCode.reset();
    _lobby.reset();
    _helloOnOpen.reset();
    _down = false;
    _backUntil = 0;
    _pongSeen = _pinging = false;
    _answerBy = -1;
    _askedAt = -1;
}

void OnlineSession::Pump(bool inRoom, bool inMatch, int32_t kit, const std::function<void(const NetMsg&)>& onMessage) {
    if (!_active) return;
    const Socket::Status status = _net.State();
    if (status == Socket::Status::Closed) {
        if (_roomCode && inRoom) {
            Status = "Connection lost - reconnecting...";
            if (inMatch) _down = true;
            const auto now = static_cast<float>(_platform.UnscaledTime());
            if (now >= _reconnectAt) {
                _reconnectAt = now + ReconnectSeconds;
                // A public lobby gave the seat up with the connection: a quick match again finds one.
                const bool publicLobby = _lobby && _lobby->Public && !_lobby->Playing;
                Connect(Watching()    ? WatchMessage(*_roomCode)
                        : publicLobby ? QuickMessage(kit)
                                      : JoinMessage(*_roomCode, MySeatName(), kit));
            }
        } else if (_helloOnOpen) {
            _helloOnOpen.reset();
            const std::string error = _net.LastError();
            Status = "Couldn't reach the game server.";
            if (!error.empty()) Status += "\n<size=14>" + error + "</size>";
            _platform.Log("[net] connect to " + ServerUrl() + " failed: " + error);
        }
    } else if (status == Socket::Status::Open && _helloOnOpen) {
        const bool asks = _helloOnOpen->T == MsgType::Quick || _helloOnOpen->T == MsgType::Watch;
        if (asks && !_roomCode) _askedAt = _platform.UnscaledTime();
        Send(*_helloOnOpen);
        _helloOnOpen.reset();
        Status.clear();
        _lastHeard = _platform.UnscaledTime();
        _answerBy = -1;
    }

    if (_askedAt >= 0 && _platform.UnscaledTime() - _askedAt >= UnansweredSeconds) {
        // A server from before quick match and watching drops what it does not know, without a word.
        Leave();
        Status = UnofferedText;
        return;
    }
    std::string text;
    while (_active && _net.TryReceive(text)) {
        // Anything at all shows the link alive, also what cannot be read.
        _lastHeard = _platform.UnscaledTime();
        _answerBy = -1;
        const std::optional<NetMsg> msg = Sim::Net::Parse(text);
        if (!msg) continue;
        if (msg->T == MsgType::Lobby || msg->T == MsgType::Error) _askedAt = -1;
        if (msg->T == MsgType::Delta) {
            if (!TakeDelta(text)) continue;
            LogDigest("delta");
            onMessage(*_held);
            continue;
        }
        if (msg->T == MsgType::State) {
            _held = msg;
            LogDigest("whole");
        } else if (msg->T == MsgType::Start) _held.reset();
        if (msg->T == MsgType::Error) Status = msg->Error;
        else if (msg->T == MsgType::Lobby || msg->T == MsgType::Start || msg->T == MsgType::State ||
                 msg->T == MsgType::Waiting)
            onMessage(*msg);
        else if (msg->T == MsgType::Pong && !_pongSeen) {
            _pongSeen = true;
            _platform.Log("[net] the server answers pings: a silent connection is reopened after " +
                          std::to_string(static_cast<int>(SilenceSeconds)) + " s");
        }
    }
    if (_active) CheckAlive(inMatch);
}

void OnlineSession::CheckAlive(bool inMatch) {
    const double now = _platform.UnscaledTime();
    const bool resumed = _platform.Resumes() != _resumes || (_lastPump >= 0 && now - _lastPump >= LateFrameSeconds);
    _resumes = _platform.Resumes();
    _lastPump = now;
    if (!inMatch || _net.State() != Socket::Status::Open || _helloOnOpen) {
        _pinging = false;
        _answerBy = -1;
        return;
    }
    if (!_pinging) {
        // The first ping a while into the match: a short exchange sees none.
        _pinging = true;
        _nextPing = now + PingSeconds;
        _lastHeard = std::max(_lastHeard, now);
    }
    if (resumed) {
        // What came while away may be old: only an answer to this ping counts, and soon.
        _answerBy = now + ResumeAnswerSeconds;
        _lastHeard = std::max(_lastHeard, now - (SilenceSeconds - ResumeAnswerSeconds));
    }
    if (resumed || now >= _nextPing) {
        Send(Message(MsgType::Ping));
        _nextPing = now + PingSeconds;
    }
    // A server that never answered a ping may not know them: its silence says nothing.
    if (!_pongSeen) return;
    const bool silent = now - _lastHeard >= SilenceSeconds;
    if (!silent && (_answerBy < 0 || now < _answerBy)) return;
    _platform.Log(silent ? "[net] nothing from the server for " + std::to_string(static_cast<int>(SilenceSeconds)) +
                               " s: reopening the connection"
                         : "[net] no answer " + std::to_string(static_cast<int>(ResumeAnswerSeconds)) +
                               " s after coming back: reopening the connection");
    _net.Close();
    _reconnectAt = 0;
    _pinging = false;
    _answerBy = -1;
}

void OnlineSession::LogDigest(const char* how) const {
    // "debug=deltas" in the page's address: each state as the player holds it, for a test to compare
    // with what the server would have sent whole.
    if (_platform.PageAddress().find("debug=deltas") == std::string::npos) return;
    char digest[17];
    std::snprintf(digest, sizeof digest, "%016llx",
                  static_cast<unsigned long long>(Sim::Net::TextDigest(Sim::Net::Serialize(*_held))));
    _platform.Log("[net] state of tick " + std::to_string(_held->State.Tick) + " (" + how + ") has digest " + digest);
}

bool OnlineSession::TakeDelta(const std::string& text) {
    if (_held && Sim::Net::ApplyDelta(text, _held->State)) return true;
    // The state this connection holds no longer follows the server's: a new connection starts again
    // from a whole one (as after a drop).
    ++DeltasRefused;
    _platform.Log("[net] a state delta could not be applied; connecting again");
    _held.reset();
    _net.Close();
    return false;
}

void OnlineSession::MatchArrived() {
    if (_down) {
        _down = false;
        _backUntil = _platform.UnscaledTime() + BackOnlineSeconds;
    }
    RememberSeat(false);
}

// --- seats ---

NetMsg OnlineSession::JoinMessage(const std::string& code, const std::string& name, int32_t kit) const {
    NetMsg join = Message(MsgType::Join);
    join.Code = code;
    join.Name = name;
    join.Kit = kit;
    if (code == _seatCode) join.Token = _seatToken;
    return join;
}

NetMsg OnlineSession::WatchMessage(const std::string& code) const {
    NetMsg watch = Message(MsgType::Watch);
    watch.Code = code;
    watch.Name = MyName();
    return watch;
}

NetMsg OnlineSession::QuickMessage(int32_t kit) const {
    NetMsg quick = Message(MsgType::Quick);
    quick.Name = MyName();
    quick.Kit = kit;
    return quick;
}

// The stored form: code, token, ticks and name, separated by tabs (a seat name never holds one).
std::optional<OnlineSession::SeatRecord> OnlineSession::StoredSeat() const {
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

void OnlineSession::UseSeat(const SeatRecord& seat) {
    _seatCode = seat.Code;
    _seatToken = seat.Token;
}

void OnlineSession::RememberSeat(bool force) {
    if (!_roomCode) return;
    const std::int64_t now = _platform.LocalNowTicks();
    // Only the time moves during a match: written now and then, not on every state.
    if (!force && now - _seatStoredTicks < RejoinTicks / 12 && now >= _seatStoredTicks) return;
    const std::string name = MySeatName();
    _platform.SetSetting(SeatSetting, *_roomCode + "\t" + (_seatCode == *_roomCode ? _seatToken : std::string()) +
                                          "\t" + std::to_string(now) + "\t" + name);
    _seatStoredTicks = now;
}

void OnlineSession::ForgetSeat() {
    _platform.SetSetting(SeatSetting, "");
    _seatCode.clear();
    _seatToken.clear();
    _seatStoredTicks = 0;
}

std::string OnlineSession::MySeatName() const {
    if (_lobby && _lobby->You >= 0 && static_cast<std::size_t>(_lobby->You) < _lobby->Players.size())
        return _lobby->Players[static_cast<std::size_t>(_lobby->You)].Name;
    return MyName();
}

bool OnlineSession::IAmHost() const {
    // A public room has nobody's say in it, whatever seat holds the title.
    return _lobby && !_lobby->Public && _lobby->You >= 0 &&
           static_cast<std::size_t>(_lobby->You) < _lobby->Players.size() &&
           _lobby->Players[static_cast<std::size_t>(_lobby->You)].Host;
}

void OnlineSession::TakeLobby(const LobbyDto& lobby, int32_t kit) {
    _lobbyAt = _platform.UnscaledTime();
    if (lobby.Watching) {
        // A watcher holds no seat: nothing to remember or to show back.
        _lobby = lobby;
        _roomCode = lobby.Code;
        if (Status.starts_with("Connection lost") || Status == "Connecting...") Status.clear();
        return;
    }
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
    RememberSeat(seatChanged || !lobby.Token.empty());
    // Shown back at once, the token makes the seat its owner's from the start: until the server has
    // seen it come back, anyone who types the seat's name during a drop would get the seat.
    if (!lobby.Token.empty()) Send(JoinMessage(lobby.Code, seatName, kit));
    if (Status.starts_with("Connection lost") || Status == "Connecting...") Status.clear();
}

} // namespace Tinderbrisk::Prototype
