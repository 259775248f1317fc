// A room's watchers: connections without a seat that see its matches as a dead hero's player sees
// them, the whole map, but WatchDelay ticks after the players, so that one sitting beside a player
// cannot scout for them. Everything a watcher is owed goes through one queue, in order: a lobby that
// says the match is over comes after the match's last state, however late that is.

#include <algorithm>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Room.h"
#include "sim/Runtime/Net/NetView.h"

namespace Tinderbrisk::Server {

using namespace Sim;
using namespace Sim::Net;

int32_t Room::WatcherIndex(const ClientLink& link) const {
    for (size_t i = 0; i < _watchers.size(); ++i)
        if (_watchers[i].get() == &link) return static_cast<int32_t>(i);
    return -1;
}

Room::WatchResult Room::Watch(LinkPtr link, TimePoint now) {
    if (_closed) {
        SendError(*link, "No room with code " + _code + ".");
        link->Detached(*this);
        return WatchResult::Closed;
    }
    if (IndexOf(*link) >= 0 || WatcherIndex(*link) >= 0) {
        SendError(*link, "You are already in this room.");
        return WatchResult::AlreadyIn;
    }
    if (static_cast<int32_t>(_watchers.size()) >= _env.MaxWatchers) {
        SendError(*link, "Room " + _code + " has as many watchers as it takes.");
        link->Detached(*this);
        return WatchResult::Full;
    }
    if (_watchers.empty() && _world) {
        // The first watcher of a running match: the watchers' news begins now, and the map goes first.
        _watchLog = static_cast<int32_t>(_world->Log.size());
        _watchStartDue = false;
        if (_watchStart.empty()) _watchStart = WatcherStart();
    }
    _watchers.push_back(link);
    if (_env.Stats) _env.Stats->Watchers.fetch_add(1, std::memory_order_relaxed);
    LogInfo(_code, "a watcher came (" + std::to_string(_watchers.size()) + " watching)");
    // Its own first lobby at once, then the match where the other watchers see it.
    NetMsg msg;
    msg.T = MsgType::Lobby;
    FillLobby(msg.Lobby, now);
    msg.Lobby.You = -1;
    msg.Lobby.Watching = true;
    link->Send(Serialize(msg));
    if (!_watchStart.empty()) link->Send(_watchStart);
    if (!_watchState.empty()) link->Send(_watchState);
    // Everyone else learns how many watch.
    BroadcastLobby(now);
    return WatchResult::Watching;
}

bool Room::WatcherGone(const ClientLink& link, bool detach, TimePoint now) {
    const int32_t index = WatcherIndex(link);
    if (index < 0) return false;
    LinkPtr gone = std::move(_watchers[static_cast<size_t>(index)]);
    _watchers.erase(_watchers.begin() + index);
    if (_env.Stats) _env.Stats->Watchers.fetch_sub(1, std::memory_order_relaxed);
    if (detach) gone->Detached(*this);
    if (_watchers.empty()) {
        _watchQueue.clear();
        _watchStates = 0;
        _watchDrainAt.reset();
    }
    BroadcastLobby(now);
    return true;
}

void Room::DetachWatchers() {
    if (_env.Stats) _env.Stats->Watchers.fetch_sub(static_cast<int64_t>(_watchers.size()), std::memory_order_relaxed);
    std::vector<LinkPtr> gone = std::move(_watchers);
    _watchers.clear();
    _watchQueue.clear();
    _watchStates = 0;
    _watchDrainAt.reset();
    for (const LinkPtr& link : gone) link->Detached(*this);
}

void Room::SendWatched(const WatchItem& item) {
    using Kind = WatchItem::Kind;
    if (item.What == Kind::Start) {
        _watchStart = item.Text;
        _watchState.clear();
        _watchDeltas.Reset();
    } else if (item.What == Kind::State) {
        _watchState = item.Text;
    } else if (item.What == Kind::Over) {
        // A watcher who comes after the end waits for the next match.
        _watchStart.clear();
        _watchState.clear();
    }
    // One delta of the stream for every watcher that asked; the others, and every other message, whole.
    std::string delta;
    bool isDelta = false;
    if (item.State && std::any_of(_watchers.begin(), _watchers.end(), [](const LinkPtr& l) { return l->Deltas(); })) {
        delta = item.Text;
        isDelta = _watchDeltas.Encode(*item.State, delta);
    } else if (item.State) {
        _watchDeltas.Reset(); // nobody asks: the next one that does starts from a whole state
    }
    for (const LinkPtr& link : _watchers) {
        const bool asks = isDelta && link->Deltas() != nullptr;
        if (item.State && _env.Stats)
            (asks ? _env.Stats->StatesDelta : _env.Stats->StatesWhole).fetch_add(1, std::memory_order_relaxed);
        link->Send(asks ? delta : item.Text);
    }
}

void Room::ToWatchers(std::string text, WatchItem::Kind what, std::shared_ptr<const StateDto> stateOf) {
    const bool state = what == WatchItem::Kind::State || what == WatchItem::Kind::Over;
    if (!state && _watchQueue.empty()) {
        SendWatched({std::move(text), what, nullptr});
        return;
    }
    _watchQueue.push_back({std::move(text), what, std::move(stateOf)});
    if (!state) return;
    ++_watchStates;
    while (_watchStates > std::max(0, _env.WatchDelay)) ReleaseWatched();
}

void Room::ReleaseWatched() {
    // Up to and with the oldest state; once no state is held back, whatever followed the last one.
    while (!_watchQueue.empty()) {
        WatchItem item = std::move(_watchQueue.front());
        _watchQueue.pop_front();
        const bool state = item.What == WatchItem::Kind::State || item.What == WatchItem::Kind::Over;
        SendWatched(item);
        if (state) {
            --_watchStates;
            break;
        }
    }
    if (_watchStates == 0) {
        while (!_watchQueue.empty()) {
            SendWatched(_watchQueue.front());
            _watchQueue.pop_front();
        }
    }
}

void Room::ReleaseAllWatched() {
    while (!_watchQueue.empty()) ReleaseWatched();
    _watchDrainAt.reset();
}

void Room::FlushWatcherLobby(TimePoint now, bool everyone) {
    if (_watchers.empty() || _watchLobbySeen >= _lobbyVersion || !everyone) return;
    _watchLobbySeen = _lobbyVersion;
    NetMsg msg;
    msg.T = MsgType::Lobby;
    FillLobby(msg.Lobby, now);
    msg.Lobby.You = -1;
    msg.Lobby.Watching = true;
    ToWatchers(Serialize(msg), WatchItem::Kind::Lobby);
}

void Room::WatchersBegin() {
    // What watchers are owed of the last match goes before this one.
    ReleaseAllWatched();
    _watchStart.clear();
    _watchState.clear();
    _watchLog = static_cast<int32_t>(_world->Log.size());
    _watchStartDue = true;
}

std::string Room::WatcherStart() const {
    NetMsg start;
    start.T = MsgType::Start;
    start.Start = NetView::BuildStart(*_world, -1);
    return Serialize(start);
}

void Room::WatchersPublish(TimePoint now) {
    // Built only while someone watches: a watcher who comes meanwhile gets the map at once and the
    // match from the tick it came on, WatchDelay ticks later.
    if (_watchers.empty()) return;
    if (_watchStartDue) {
        _watchStartDue = false;
        ToWatchers(WatcherStart(), WatchItem::Kind::Start);
    }
    // The watcher's eye: a dead hero of no team in the middle of the map, who sees everything and has
    // nothing of its own.
    Unit viewer(-1, "", UnitKind::Hero, -2, 0, Cell{_world->Map.Width / 2, _world->Map.Height / 2});
    viewer.Alive = false;
    viewer.Hp = 0;
    NetMsg msg;
    msg.T = MsgType::State;
    NetView::BuildState(*_world, viewer, _world->IsOver ? 0 : _planMs, _watchLog, msg.State);
    if (_world->IsOver) msg.State.Replay = _replayId;
    _watchLog = static_cast<int32_t>(_world->Log.size());
    if (_watchStates > 0) _watchGap = now - _watchPushedAt;
    _watchPushedAt = now;
    std::string text = Serialize(msg);
    ToWatchers(std::move(text), _world->IsOver ? WatchItem::Kind::Over : WatchItem::Kind::State,
               std::make_shared<const StateDto>(std::move(msg.State)));
}

void Room::WatchersEnd(TimePoint now) {
    // The players have the last state; the watchers' last ones follow at the pace the match had.
    if (_watchStates > 0) _watchDrainAt = now + DrainStep();
}

Clock::duration Room::DrainStep() const { return std::max(_watchGap, Scaled(SpectatorTick, _env.PlanScale)); }

void Room::WatchTimer(TimePoint now) {
    if (!_watchDrainAt || now < *_watchDrainAt) return;
    ReleaseWatched();
    if (_watchStates > 0) _watchDrainAt = now + DrainStep();
    else _watchDrainAt.reset();
}

} // namespace Tinderbrisk::Server
