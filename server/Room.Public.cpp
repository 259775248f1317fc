// A room's lobby as it goes out, and public rooms: seated by quick match, started by themselves with
// bots in the seats nobody took.

#include <algorithm>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Room.h"
#include "server/Text.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {

using namespace Sim;
using namespace Sim::Net;

namespace {
std::string Quoted(const std::string& name) { return "\"" + name + "\""; }
} // namespace

void Room::FillLobby(LobbyDto& lobby, TimePoint now) const {
    lobby.Code = _code;
    lobby.Settings = _settings;
    lobby.Playing = Playing();
    if (!lobby.Playing) lobby.Replay = _lastReplay;
    for (size_t k = 0; k < _seats.size(); ++k) {
        const Seat& s = _seats[k];
        lobby.Players.push_back({s.Name, static_cast<int32_t>(s.Kit), static_cast<int32_t>(k) == _host, s.Connected()});
    }
    lobby.Public = _public.has_value();
    if (_public && _startAt && !lobby.Playing) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*_startAt - now).count();
        lobby.StartsInMs = static_cast<int32_t>(std::clamp<int64_t>(left, 1, INT32_MAX));
    }
    lobby.Watchers = static_cast<int32_t>(_watchers.size());
}

void Room::MakePublic(const PublicRules& rules) {
    TB_ASSERT(_seats.empty() && !_public);
    _public = rules;
    _public->Humans = std::clamp(rules.Humans, 1, MaxHeroes);
    if (_env.Stats) _env.Stats->PublicRooms.fetch_add(1, std::memory_order_relaxed);
}

Room::JoinResult Room::JoinPublic(LinkPtr link, std::string_view name, int32_t kit, TimePoint now) {
    // Started or closed since the matchmaking gave the seat out: nothing was sent, the session looks on.
    // (A relayed quick match naming a room that is not public finds no seat either.)
    if (!_public || _closed || Playing() || static_cast<int32_t>(_seats.size()) >= _public->Humans)
        return JoinResult::Closed;
    if (IndexOf(*link) >= 0 || WatcherIndex(*link) >= 0) {
        SendError(*link, "You are already in this room.");
        return JoinResult::AlreadySeated;
    }
    std::vector<std::string> taken;
    for (const Seat& s : _seats) taken.push_back(s.Name);
    Seat seat;
    seat.Name = UniqueName(CleanName(name), taken);
    seat.Kit = KitFromWire(kit).value_or(StarterKit::Warrior);
    IssueToken(seat);
    _seats.push_back(std::move(seat));
    Connected(_seats.back(), std::move(link));
    if (_seats.size() > 1) _shared = true;
    if (!_startAt) _startAt = now + _public->Wait;
    EnsureHost();
    LogInfo(_code, "seat " + Quoted(_seats.back().Name) + " taken by quick match");
    if (static_cast<int32_t>(_seats.size()) >= _public->Humans) {
        StartMatch(now);
        return JoinResult::Seated;
    }
    BroadcastLobby(now);
    return JoinResult::Seated;
}

void Room::PublicStart(TimePoint now) {
    (void)now;
    _startAt.reset();
    _settings.Bots = PublicBots(*_public, static_cast<int32_t>(_seats.size()), MaxHeroes);
    if (_env.Board) _env.Board->Withdrawn(_code);
}

void Room::PublicSeatGone(TimePoint now) {
    (void)now;
    // The last one out closes the room, which withdraws it.
    if (_env.Board && !_seats.empty()) _env.Board->SeatFreed(_code);
}

void Room::PublicEnd(TimePoint now) {
    // Who went during the match gives the seat up now; the rest wait for the next one with strangers.
    for (size_t i = 0; i < _seats.size();) {
        if (_seats[i].Connected()) {
            ++i;
            continue;
        }
        RemoveSeat(i, now);
        if (_closed) return;
    }
    _startAt = now + _public->Wait;
    if (_env.Board) _env.Board->Offered(_code, static_cast<int32_t>(_seats.size()));
}

void Room::PublicTimer(TimePoint now) {
    if (_world || !_startAt || now < *_startAt || _seats.empty()) return;
    if (std::none_of(_seats.begin(), _seats.end(), [](const Seat& s) { return s.Connected(); })) {
        // Nobody back yet after a restart: no match for bots alone; the wait begins again.
        _startAt = now + _public->Wait;
        return;
    }
    LogInfo(_code, "public room starts with bots after its wait");
    StartMatch(now);
}

void Room::PublicRestored(TimePoint now, bool playing) {
    // Public again, with the rules of this server. Its seats wait for their players for the seat grace,
    // as any room's do after a restart; in its lobby it takes strangers again at once, a running match
    // once it ends.
    _public = _env.Quick;
    _public->Humans = std::clamp(_public->Humans, 1, MaxHeroes);
    if (_env.Stats) _env.Stats->PublicRooms.fetch_add(1, std::memory_order_relaxed);
    if (playing) return;
    _startAt = now + _public->Wait;
    if (_env.Board) _env.Board->Offered(_code, static_cast<int32_t>(_seats.size()));
}

void Room::PublicClosed() {
    if (_env.Board) _env.Board->Withdrawn(_code);
    _startAt.reset();
    SyncWaiting();
    if (_env.Stats) _env.Stats->PublicRooms.fetch_sub(1, std::memory_order_relaxed);
}

void Room::SyncWaiting() {
    const int32_t waiting = _public && !_closed && !Playing() ? static_cast<int32_t>(_seats.size()) : 0;
    if (_env.Stats && waiting != _waitingCounted)
        _env.Stats->QuickWaiting.fetch_add(waiting - _waitingCounted, std::memory_order_relaxed);
    _waitingCounted = waiting;
}

} // namespace Tinderbrisk::Server
