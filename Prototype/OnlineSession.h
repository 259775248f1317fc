// The online session: the connection to the game server, the hello sent once it opens, the automatic
// rejoin of a room's seat after a drop (with the seat's token, also across a restart through the
// stored settings), and the per-frame pump that hands the server's messages on. No drawing here: the
// game draws the online menu and the lobby from it and applies what the server sends to its match.
//
// Everything here runs on the frame thread; the transport's inbox is the only hand-over.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Prototype/Net/NetSocket.h"
#include "Prototype/Platform/Platform.h"
#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Prototype {

class OnlineSession {
public:
    static constexpr float ReconnectSeconds = 3;
    // A seat remembered in the stored settings is offered for a rejoin this long after it was last seen
    // (local time, 100 ns ticks: one hour).
    static constexpr std::int64_t RejoinTicks = 36'000'000'000;
    // Stored setting: the seat this game last sat in (see SeatRecord).
    static constexpr const char* SeatSetting = "room";
    // How long the match screen says the connection is back.
    static constexpr float BackOnlineSeconds = 3;
    // The connection check during a match: a "ping" this often; a server that has answered one and
    // then sends nothing for SilenceSeconds is taken for gone and the seat is rejoined on a new
    // connection. Coming back to the foreground (or a frame this late) pings at once and waits
    // ResumeAnswerSeconds for anything to arrive.
    static constexpr float PingSeconds = 4;
    static constexpr float SilenceSeconds = 10;
    static constexpr float ResumeAnswerSeconds = 3;
    static constexpr float LateFrameSeconds = 2;
    // A quick match or watch that an older server leaves unanswered this long is given up, with
    // UnofferedText in the status.
    static constexpr double UnansweredSeconds = 5;
    static constexpr const char* UnofferedText = "This server does not offer that.";
    // A build setting: the secure endpoint of the game server.
    static const std::string DefaultServer;

    // The server address the client was started with ("-server ADDRESS"), else DefaultServer.
    static std::string ServerUrl(const std::vector<std::string>& args);
    // url with "room=CODE" added to its query, so the server can serve a joiner on its room's thread;
    // url itself when the code is empty or not plain letters and digits.
    static std::string WithRoomHint(const std::string& url, const std::string& code);
    // s without the blanks at its ends.
    static std::string Trim(std::string_view s);
    // Names are typed by other players and end up inside rich text (seat rows, log lines, the winner,
    // cell descriptions): a "<" in them must not open a tag. No text of the rules holds one.
    static std::string PlainText(std::string_view s);

    // The seat of a room: its code, its token from the server (empty when the server gave none; it
    // gets the seat back even when someone else types the same name), the seat's name, and when it was
    // last seen. Kept in the stored setting SeatSetting, so that a restarted game can take it back.
    struct SeatRecord {
        std::string Code, Token, Name;
        std::int64_t SeenTicks = 0;
    };

    explicit OnlineSession(Platform& platform) : _platform(platform) {}

    // What the online menu and the lobby show and edit.
    std::string PlayerName;    // as typed
    std::string CodeInput;     // the room code as typed
    std::string Status;        // the connection's state or the server's last error, for the screens
    int32_t DeltasRefused = 0; // state deltas that did not fit the state held (each cost a reconnect)

    // While a session is on: from Connect until Leave.
    bool Active() const { return _active; }
    explicit operator bool() const { return _active; }
    // A hello waits for the connection to open.
    bool Connecting() const { return _helloOnOpen.has_value(); }
    // The connection dropped during a match and the match has not come back yet.
    bool Down() const { return _down; }
    // Until when (UnscaledTime) the match screen says the connection is back.
    double BackUntil() const { return _backUntil; }
    // The room's last lobby, and the code of the room this session sits in.
    const std::optional<Sim::Net::LobbyDto>& Lobby() const { return _lobby; }
    const std::optional<std::string>& RoomCode() const { return _roomCode; }
    const Net::NetSocket& Socket() const { return _net; }
    std::string ServerUrl() const { return ServerUrl(_platform.Arguments()); }

    // The name typed, trimmed (empty when blank: the screens ask for one); the name of this session's
    // seat in the lobby, else MyName.
    std::string MyName() const;
    std::string MySeatName() const;
    bool IAmHost() const;
    // This session watches the room: no seat, no commands.
    bool Watching() const { return _lobby && _lobby->Watching; }
    // When (UnscaledTime) the room's last lobby came.
    double LobbyAt() const { return _lobbyAt; }

    // Opens the connection (the stored name is the one typed); hello goes once it is open.
    void Connect(const Sim::Net::NetMsg& hello);
    void Send(const Sim::Net::NetMsg& m);
    // Says goodbye where it can, forgets a seat that had a room, and closes.
    void Leave();
    // Once a frame: the hello once open, a rejoin every ReconnectSeconds after a drop in a room (down
    // when inMatch), the server's errors into Status, and its lobbies, starts, states and waitings
    // handed to onMessage. kit goes with a rejoin.
    void Pump(bool inRoom, bool inMatch, int32_t kit, const std::function<void(const Sim::Net::NetMsg&)>& onMessage);
    // A lobby of the room: its seat's token kept, the seat remembered; a new token is shown back at once
    // (with kit).
    void TakeLobby(const Sim::Net::LobbyDto& lobby, int32_t kit);
    // A usable state of the match came: the connection, if it was down, is back from now; the seat's
    // time is brought up to date now and then.
    void MatchArrived();

    // A "join" for the code, carrying the token when this session holds one for that room.
    Sim::Net::NetMsg JoinMessage(const std::string& code, const std::string& name, int32_t kit) const;
    // A "watch" of the room, and a "quick" for a seat in a public one.
    Sim::Net::NetMsg WatchMessage(const std::string& code) const;
    Sim::Net::NetMsg QuickMessage(int32_t kit) const;
    // The seat remembered within RejoinTicks; none when absent or unreadable.
    std::optional<SeatRecord> StoredSeat() const;
    // Takes a remembered seat's token for a join of its room.
    void UseSeat(const SeatRecord& seat);

private:
    friend struct TestHooks; // the tests' one seam, Prototype/tests/GameTestHooks.h
    void RememberSeat(bool force);
    void ForgetSeat();
    // Pings while a match is on, and closes a connection found dead (the next pump rejoins).
    void CheckAlive(bool inMatch);
    // Applies a delta message to the state last received; false when it does not fit it.
    bool TakeDelta(const std::string& text);
    void LogDigest(const char* how) const;

    Platform& _platform;
    Net::NetSocket _net;
    bool _active = false;
    std::optional<Sim::Net::LobbyDto> _lobby;
    std::optional<std::string> _roomCode;
    std::optional<Sim::Net::NetMsg> _helloOnOpen;
    float _reconnectAt = 0;
    // The token of the seat in the room _seatCode names; empty when there is none.
    std::string _seatCode, _seatToken;
    std::int64_t _seatStoredTicks = 0; // when RememberSeat last wrote the stored setting
    bool _down = false;
    double _backUntil = 0;
    // The connection check (UnscaledTime seconds); _answerBy < 0 while no answer is awaited.
    bool _pongSeen = false, _pinging = false;
    double _lastHeard = 0, _nextPing = 0, _answerBy = -1, _lastPump = -1;
    std::uint32_t _resumes = 0;
    double _lobbyAt = 0;
    double _askedAt = -1; // a quick match or watch went out then and is not answered yet
    // The last state this connection received, whole or with every delta since applied: what the
    // next delta changes.
    std::optional<Sim::Net::NetMsg> _held;
};

} // namespace Tinderbrisk::Prototype
