#include "tools/compare-driver/MatchRun.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "sim/Runtime/Net/Protocol.h"
#include "sim/Runtime/Net/StateDelta.h"
#include "tools/compare-driver/Normalise.h"
#include "tools/compare-driver/WsClient.h"

namespace Tinderbrisk::Compare {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The server drops messages past 50 a second after a burst of 100 on each connection; the clients
// stay under that with a margin, or a dropped answer would leave a tick to its plan clock.
class Pacer {
public:
    void Wait() {
        const auto now = SteadyClock::now();
        _tokens = std::min(Burst, _tokens + std::chrono::duration<double>(now - _last).count() * Rate);
        _last = now;
        if (_tokens < 1) {
            const double wait = (1 - _tokens) / Rate;
            std::this_thread::sleep_for(std::chrono::duration<double>(wait));
            _tokens = 1;
            _last = SteadyClock::now();
        }
        _tokens -= 1;
    }

private:
    static constexpr double Rate = 45, Burst = 90;
    double _tokens = Burst;
    SteadyClock::time_point _last = SteadyClock::now();
};

struct Client {
    int32_t Seat = 0; // its transcript
    PlayerRole Role;
    std::unique_ptr<WsClient> Ws;
    Pacer Pace;
    int64_t Lobbies = 0, Errors = 0;
    bool Playing = false; // its last lobby said so
    std::string Token, SeatName;
    bool InMatch = false, Over = false, Alive = false;
    bool FixPlan = false; // its next state's plan time is what was left of the tick
    int32_t LastTick = -1, StatePlan = 0, Width = 0, Height = 0;
    SteadyClock::time_point StateAt{};
    // With deltas: the last state of this connection, whole or with every delta since applied.
    std::optional<Tinderbrisk::Sim::Net::NetMsg> Held;
    bool Connected() const { return Ws && Ws->Open(); }
};

class Match {
public:
    Match(const Scenario& s, uint16_t port, bool deltas) : _s(s), _port(port), _deltas(deltas) {
        const size_t players = s.Players.size();
        _result.Seats.resize(players + 2);
        for (size_t i = 0; i < players + 2; ++i) {
            auto c = std::make_unique<Client>();
            c->Seat = static_cast<int32_t>(i);
            c->Role = i < players ? s.Players[i] : i == players ? s.LateJoiner : PlayerRole{"Visitor", 1, false};
            _clients.push_back(std::move(c));
        }
    }

    MatchResult Run() {
        try {
            if (LobbyPhase() && MatchPhase() && EndPhase()) {
                for (auto& c : _clients)
                    if (c->Connected()) c->Ws->Close(true);
            }
        } catch (const std::exception& e) { Fail(std::string("connection failed: ") + e.what()); }
        return std::move(_result);
    }

private:
    Client& Player(size_t i) { return *_clients[i]; }
    Client& LateJoiner() { return *_clients[_s.Players.size()]; }
    Client& Visitor() { return *_clients[_s.Players.size() + 1]; }

    bool Fail(std::string why) {
        if (_result.Error.empty()) _result.Error = std::move(why);
        return false;
    }

    void Connect(Client& c) {
        c.Ws = std::make_unique<WsClient>(_loop, _port, c.Role.Deflate);
        c.Pace = Pacer();
        c.Token.clear();
        c.Held.reset();
        _result.Seats[static_cast<size_t>(c.Seat)].Messages.push_back("#connect");
    }

    bool Send(Client& c, const std::string& text) {
        c.Pace.Wait();
        return c.Ws->Send(text) || Fail("seat " + std::to_string(c.Seat) + ": could not send");
    }

    std::string Hello(const Client& c, bool join, const std::string& name, const std::string& token) const {
        const std::string asks =
            _deltas ? std::string(",\"delta\":\"") + Tinderbrisk::Sim::Net::DeltaFormat + "\"" : "";
        if (!join)
            return "{\"t\":\"create\",\"name\":" + JsonString(name) + ",\"kit\":" + std::to_string(c.Role.Kit) + asks +
                   "}";
        return "{\"t\":\"join\",\"code\":\"" + _code + "\",\"name\":" + JsonString(name) +
               ",\"kit\":" + std::to_string(c.Role.Kit) + ",\"token\":" + JsonString(token) + asks + "}";
    }

    // A delta becomes the whole state's text again through the clients' own code, and a whole state is
    // kept for the deltas after it; false when a delta does not fit the state held.
    bool Whole(Client& c, std::string& text, std::string& type) {
        namespace Net = Tinderbrisk::Sim::Net;
        if (type == "start") c.Held.reset();
        if (type == "state") c.Held = Net::Parse(text);
        if (type != "delta") return true;
        if (!c.Held || !Net::ApplyDelta(text, c.Held->State))
            return Fail("seat " + std::to_string(c.Seat) + ": a delta did not apply: " + text);
        ++_result.Deltas;
        text = Net::Serialize(*c.Held);
        type = "state";
        return true;
    }

    // Reads one message of c, keeps it normalised, and takes what the script needs from it.
    bool Receive(Client& c, const char* awaiting) {
        auto text = c.Ws->Read();
        if (!text) return Fail("seat " + std::to_string(c.Seat) + ": connection closed while waiting for " + awaiting);
        ++_result.MessageCount;
        const auto j = nlohmann::json::parse(*text, nullptr, false);
        if (j.is_discarded() || !j.is_object() || !j.contains("t"))
            return Fail("seat " + std::to_string(c.Seat) + ": unreadable message: " + *text);
        std::string type = j.value("t", "");
        if (_deltas) {
            if (!Whole(c, *text, type)) return false;
            if (type == "state") return Took(c, *text, nlohmann::json::parse(*text), type);
        }
        return Took(c, *text, j, type);
    }

    bool Took(Client& c, std::string& whole, const nlohmann::json& j, const std::string& type) {
        auto text = &whole;
        Transcript& t = _result.Seats[static_cast<size_t>(c.Seat)];
        if (type == "lobby") {
            const auto& lobby = j["lobby"];
            _code = lobby.value("code", _code);
            if (lobby.contains("token")) c.Token = lobby.value("token", "");
            c.Playing = lobby.value("playing", false);
            const auto you = lobby.value("you", 0);
            if (lobby.contains("players") && you >= 0 && static_cast<size_t>(you) < lobby["players"].size())
                c.SeatName = lobby["players"][static_cast<size_t>(you)].value("name", "");
            _bots = lobby.contains("settings") ? lobby["settings"].value("bots", 0) : 0;
            _clock = lobby.contains("settings") ? lobby["settings"].value("clock", 0) : 0;
            ++c.Lobbies;
            ShapeString(*text, "code");
            ShapeString(*text, "token");
            ShapeString(*text, "replay");
            t.Lobbies.push_back(std::move(*text));
            return true;
        }
        if (type == "start") {
            c.InMatch = true;
            c.Over = false;
            c.Width = j["start"].value("width", 0);
            c.Height = j["start"].value("height", 0);
        } else if (type == "state") {
            const auto& state = j["state"];
            c.LastTick = state.value("tick", -1);
            c.Over = state.value("over", false);
            c.Alive = state.contains("me") && state["me"].value("alive", false);
            if (!c.Alive) ++_result.SpectatorStates;
            c.StatePlan = state.value("planMs", 0);
            c.StateAt = SteadyClock::now();
            ShapeString(*text, "replay");
            if (c.FixPlan) ReplaceNumber(*text, "planMs", "\"<left>\"");
            c.FixPlan = false;
        } else if (type == "error") {
            ++c.Errors;
            for (size_t at = _code.empty() ? std::string::npos : text->find(_code); at != std::string::npos;
                 at = text->find(_code, at + 1))
                text->replace(at, _code.size(), Shape(_code));
        }
        t.Messages.push_back(std::move(*text));
        return true;
    }

    bool ReadUntil(Client& c, const std::function<bool()>& done, const char* awaiting) {
        while (!done())
            if (!Receive(c, awaiting)) return false;
        return true;
    }

    // The clients seated in the room now, but for one.
    std::vector<Client*> Others(const Client* except) {
        std::vector<Client*> out;
        for (auto& c : _clients)
            if (c.get() != except && c->Connected() && c.get() != &Visitor()) out.push_back(c.get());
        if (_visitorIn && &Visitor() != except) out.push_back(&Visitor());
        return out;
    }

    // Every client in others has had a lobby more than before: the lobby of the change just made.
    bool Barrier(const std::vector<Client*>& others, const std::vector<int64_t>& before) {
        for (size_t i = 0; i < others.size(); ++i) {
            Client& c = *others[i];
            const int64_t n = before[i];
            if (!ReadUntil(
                    c, [&] { return c.Lobbies > n; }, "the lobby of a change"))
                return false;
        }
        return true;
    }

    static std::vector<int64_t> Counts(const std::vector<Client*>& clients) {
        std::vector<int64_t> out;
        for (const Client* c : clients) out.push_back(c->Lobbies);
        return out;
    }

    // A message from actor that changes the lobby, and that lobby's arrival everywhere.
    bool Change(Client& actor, const std::string& text) {
        const auto others = Others(&actor);
        const auto before = Counts(others);
        const int64_t own = actor.Lobbies;
        return Send(actor, text) &&
               ReadUntil(
                   actor, [&] { return actor.Lobbies > own; }, "its lobby") &&
               Barrier(others, before);
    }

    // A new connection of c says hello; returns once it and everyone else have had the lobby.
    bool Enter(Client& c, bool join, const std::string& name, const std::string& token) {
        const auto others = Others(&c);
        const auto before = Counts(others);
        Connect(c);
        const int64_t own = c.Lobbies;
        return Send(c, Hello(c, join, name, token)) &&
               ReadUntil(
                   c, [&] { return c.Lobbies > own; }, "a first lobby") &&
               Barrier(others, before);
    }

    bool LobbyPhase();
    bool MatchPhase();
    bool Events(int32_t tick, bool waiting);
    bool DropSeat(Client& c, bool waiting);
    bool Rejoin(Client& c, bool waiting);
    bool EndPhase();

    const Scenario& _s;
    uint16_t _port;
    bool _deltas = false;
    Loop _loop;
    MatchResult _result;
    std::vector<std::unique_ptr<Client>> _clients;
    std::string _code;
    int32_t _bots = 0, _clock = 0;
    bool _visitorIn = false;
    bool _dropped = false, _rejoined = false, _lateJoined = false;
};

bool Match::LobbyPhase() {
    Client& host = Player(0);
    if (!Enter(host, false, host.Role.Name, "")) return false;
    if (_code.empty()) return Fail("the first lobby named no room");
    for (size_t i = 1; i < _s.Players.size(); ++i)
        if (!Enter(Player(i), true, Player(i).Role.Name, "")) return false;
    if (_s.Visitor) {
        Client& v = Visitor();
        if (!Enter(v, true, v.Role.Name, "")) return false;
        _visitorIn = true;
        const auto others = Others(&v);
        const auto before = Counts(others);
        if (!Send(v, "{\"t\":\"leave\"}") || !Barrier(others, before)) return false;
        _visitorIn = false;
        v.Ws->Close(true);
    }
    if (_s.SecondCreate) {
        Client& c = Player(_s.Players.size() - 1);
        const int64_t errors = c.Errors;
        if (!Send(c, Hello(c, false, "again", "")) || !ReadUntil(
                                                          c, [&] { return c.Errors > errors; }, "an error"))
            return false;
    }
    if (_s.KitChangeSeat >= 0 && !Change(Player(static_cast<size_t>(_s.KitChangeSeat)),
                                         "{\"t\":\"kit\",\"kit\":" + std::to_string(_s.NewKit) + "}"))
        return false;
    // Ignored: only the host sets the room up.
    if (_s.GuestSettings && !Send(Player(1), "{\"t\":\"settings\",\"settings\":{\"bots\":0,\"clock\":2}}"))
        return false;
    const std::string settings = "{\"t\":\"settings\",\"settings\":{\"bots\":" + std::to_string(_s.Bots) +
                                 ",\"clock\":" + std::to_string(_s.Clock) + "}}";
    if (_bots != _s.Bots || _clock != _s.Clock) {
        if (!Change(host, settings)) return false;
    } else if (!Send(host, settings)) {
        return false;
    }
    if (!Send(host, "{\"t\":\"start\"}")) return false;
    for (size_t i = 0; i < _s.Players.size(); ++i) {
        Client& c = Player(i);
        if (!ReadUntil(
                c, [&] { return c.InMatch && c.LastTick >= 0; }, "the match's first state"))
            return false;
    }
    return true;
}

bool Match::MatchPhase() {
    for (int32_t tick = 0;;) {
        std::vector<Client*> active;
        for (size_t i = 0; i < _s.Players.size(); ++i)
            if (Player(i).Connected() && Player(i).InMatch) active.push_back(&Player(i));
        bool over = false;
        for (Client* c : active) {
            if (!ReadUntil(
                    *c, [&] { return c->LastTick >= tick || c->Over; }, "a state"))
                return false;
            over = over || c->Over;
        }
        if (over || active.empty()) return true;
        // The room waits for a connected living hero's player: the tick is the script's to end.
        const auto living = [&] {
            std::vector<Client*> out;
            for (Client* c : active)
                if (c->Connected() && c->Alive && c->LastTick == tick) out.push_back(c);
            return out;
        };
        const bool waiting = !living().empty();
        if (!Events(tick, waiting)) return false;
        for (Client* c : living()) {
            const auto late = SteadyClock::now() - c->StateAt;
            if (late > std::chrono::milliseconds(c->StatePlan / 2)) _result.Slow = true;
            if (!Send(*c, CommandText(_s, c->Seat, tick, c->Width, c->Height))) return false;
        }
        if (waiting) {
            ++tick;
        } else {
            // The ticks follow the spectators' clock: on to the next state, whichever it is.
            for (Client* c : active) tick = std::max(tick, c->LastTick + 1);
        }
    }
}

bool Match::Events(int32_t tick, bool waiting) {
    if (_s.DropSeat >= 0 && !_dropped && tick >= _s.DropTick) {
        Client& c = Player(static_cast<size_t>(_s.DropSeat));
        _dropped = true;
        if (c.Connected() && !DropSeat(c, waiting)) return false;
    }
    // A seat comes back, or a new one joins, only while the room waits for a player: otherwise the
    // spectators' clock would decide the tick it lands on. Else they wait for the match's end.
    const auto stillWaiting = [&] {
        for (size_t i = 0; i < _s.Players.size(); ++i) {
            const Client& c = Player(i);
            if (c.Connected() && c.InMatch && c.Alive && c.LastTick == tick) return true;
        }
        return false;
    };
    if (_dropped && !_rejoined && tick >= _s.RejoinTick && stillWaiting()) {
        _rejoined = true;
        if (!Rejoin(Player(static_cast<size_t>(_s.DropSeat)), true)) return false;
    }
    if (_s.LateJoinTick >= 0 && !_lateJoined && tick >= _s.LateJoinTick && stillWaiting()) {
        _lateJoined = true;
        Client& c = LateJoiner();
        ++_result.LateJoins;
        if (!Enter(c, true, c.Role.Name, "")) return false;
    }
    return true;
}

bool Match::DropSeat(Client& c, bool waiting) {
    if (_s.Drop == DropKind::TakeOver) {
        // The taking over happens at once, so it too waits for a tick the script ends.
        _rejoined = true;
        if (!waiting) return true;
        ++_result.TakeOvers;
        const auto others = Others(&c);
        const auto before = Counts(others);
        const std::string token = c.Token;
        const int64_t errors = c.Errors, own = c.Lobbies;
        std::unique_ptr<WsClient> first = std::move(c.Ws);
        Connect(c);
        c.FixPlan = true;
        if (!Send(c, Hello(c, true, c.SeatName, token))) return false;
        // The first connection is told, then let go; its error is the first thing it has had this tick.
        std::unique_ptr<WsClient> second = std::move(c.Ws);
        c.Ws = std::move(first);
        if (!ReadUntil(
                c, [&] { return c.Errors > errors; }, "the taken-over error"))
            return false;
        c.Ws->Close(true);
        c.Ws = std::move(second);
        return ReadUntil(
                   c, [&] { return c.Lobbies > own && !c.FixPlan; }, "the seat back") &&
               Barrier(others, before);
    }
    const auto others = Others(&c);
    const auto before = Counts(others);
    // Someone must stay to see the match end, since the seat comes back then unless the room waits.
    if (others.empty()) {
        _rejoined = true;
        return true;
    }
    ++_result.Drops;
    c.Ws->Close(_s.Drop == DropKind::Graceful);
    return Barrier(others, before);
}

bool Match::Rejoin(Client& c, bool waiting) {
    // By name only where the name is short enough to come back as it is: a numbered name ("Name 2") past
    // the length limit is cut on the way in, and would be taken for another seat's.
    const auto codePoints = std::count_if(c.SeatName.begin(), c.SeatName.end(),
                                          [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
    const bool byName = _s.RejoinByName && codePoints <= 16;
    const std::string token = byName ? std::string() : c.Token;
    const std::string name = c.SeatName;
    ++(waiting ? _result.RejoinsInPlay : _result.RejoinsAfter);
    // Without a token the seat is found by its name; with one, by the token.
    c.FixPlan = waiting && c.InMatch;
    if (!Enter(c, true, name, token)) return false;
    if (waiting && c.InMatch) {
        // Its start and its state of the tick follow its lobby.
        if (!ReadUntil(
                c, [&] { return !c.FixPlan; }, "the state of the tick it came back to"))
            return false;
    }
    return true;
}

bool Match::EndPhase() {
    for (size_t i = 0; i < _s.Players.size(); ++i) {
        Client& c = Player(i);
        if (c.Connected() && c.InMatch &&
            !ReadUntil(
                c, [&] { return c.Over; }, "the last state"))
            return false;
    }
    for (auto& c : _clients) {
        Client& k = *c;
        if (k.Connected() && !ReadUntil(
                                 k, [&] { return !k.Playing; }, "the lobby after the match"))
            return false;
    }
    // Only a seat that did drop: a match can end before the tick its drop was due.
    if (_dropped && !_rejoined && !Player(static_cast<size_t>(_s.DropSeat)).Connected()) {
        _rejoined = true;
        if (!Rejoin(Player(static_cast<size_t>(_s.DropSeat)), false)) return false;
    }
    if (_s.LateJoinTick >= 0 && !_lateJoined) {
        _lateJoined = true;
        Client& c = LateJoiner();
        ++_result.LateJoins;
        if (!Enter(c, true, c.Role.Name, "")) return false;
    }
    return true;
}

} // namespace

MatchResult PlayMatch(const Scenario& scenario, uint16_t port, bool deltas) {
    return Match(scenario, port, deltas).Run();
}

uint64_t Digest(const MatchResult& result) {
    uint64_t h = 1469598103934665603ull;
    const auto fold = [&](const std::string& text) {
        for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        h = (h ^ 0xFF) * 1099511628211ull;
    };
    for (const Transcript& t : result.Seats) {
        for (const auto& m : t.Lobbies) fold(m);
        fold("#messages");
        for (const auto& m : t.Messages) fold(m);
        fold("#seat");
    }
    return h;
}

} // namespace Tinderbrisk::Compare
