#include "server/Room.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Random.h"
#include "server/Text.h"
#include "sim/Runtime/Assert.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Simulation.h"

namespace Tinderbrisk::Server {

using namespace Sim;
using namespace Sim::Net;

namespace {

std::string Quoted(const std::string& name) { return "\"" + name + "\""; }

std::atomic<uint64_t> NextSerial{1};

RoomWrite Write(RoomWrite::Kind what, const std::string& code, std::string text = {}, int32_t tick = 0) {
    RoomWrite w;
    w.What = what;
    w.Code = code;
    w.Text = std::move(text);
    w.Tick = tick;
    return w;
}

} // namespace

RoomWrite Room::FinishedWrite(const std::string& code, const MatchRecord& record, const std::string& replay) {
    RoomWrite w = Write(RoomWrite::Kind::EndMatch, code, WriteRecord(record));
    w.Replay = replay;
    w.Time = UnixSeconds();
    return w;
}

namespace {

const char* const SeatTakenText = "That seat is taken.";
const char* const TakenOverText = "Your seat is now played from another connection.";
const char* const AlreadySeatedText = "You are already in this room.";

BotLevel LevelOf(const SettingsDto& settings) { return ParseBotLevel(settings.Level).value_or(BotLevel::Normal); }

} // namespace

std::string Room::LevelText(BotLevel level) { return level == BotLevel::Normal ? std::string() : ToString(level); }

Room::Room(std::string code, RoomEnv env, TimePoint now)
    : _code(std::move(code)), _serial(NextSerial.fetch_add(1, std::memory_order_relaxed)), _env(std::move(env)) {
    _nobody = true;
    _nobodySince = now;
}

Room::~Room() = default;

std::optional<StarterKit> Room::KitFromWire(int32_t code) {
    if (code < 0 || code >= Sim::StarterKitCount) return std::nullopt;
    return static_cast<StarterKit>(code);
}

int32_t Room::IndexOf(const ClientLink& link) const {
    for (size_t i = 0; i < _seats.size(); ++i)
        if (_seats[i].Link.get() == &link) return static_cast<int32_t>(i);
    return -1;
}

void Room::Connected(Seat& seat, LinkPtr link) {
    seat.Link = std::move(link);
    // A new connection has seen no lobby yet: its first one goes out at once.
    seat.LobbySeen = 0;
    _nobody = false;
    if (_env.Stats) _env.Stats->SeatsConnected.fetch_add(1, std::memory_order_relaxed);
}

void Room::IssueToken(Seat& seat) {
    seat.NewToken = NewSeatToken();
    seat.TokenHash = DigestToken(seat.NewToken);
    seat.TokenShown = false;
}

void Room::AddHost(LinkPtr link, std::string_view name, int32_t kit, TimePoint now) {
    Seat seat;
    seat.Name = CleanName(name);
    seat.Kit = KitFromWire(kit).value_or(StarterKit::Warrior);
    IssueToken(seat);
    _seats.push_back(std::move(seat));
    Connected(_seats.back(), std::move(link));
    _host = 0;
    LogInfo(_code, "room created by " + Quoted(_seats.back().Name));
    BroadcastLobby(now);
}

Room::JoinResult Room::Refuse(LinkPtr link, std::string text, JoinResult why) {
    SendError(*link, std::move(text));
    link->Detached(*this);
    return why;
}

Room::JoinResult Room::Join(LinkPtr link, std::string_view name, int32_t kit, std::string_view token, TimePoint now) {
    if (_closed) {
        // The room went away between the look-up and now: to the joiner it does not exist.
        return Refuse(std::move(link), "No room with code " + _code + ".", JoinResult::Closed);
    }
    if (WatcherIndex(*link) >= 0) {
        SendError(*link, AlreadySeatedText);
        return JoinResult::AlreadySeated;
    }
    if (const int32_t own = IndexOf(*link); own >= 0) {
        Seat& seat = _seats[static_cast<size_t>(own)];
        if (token.empty() || !SameDigest(seat.TokenHash, DigestToken(token))) {
            SendError(*link, AlreadySeatedText);
            return JoinResult::AlreadySeated;
        }
        seat.TokenShown = true;
        Reclaim(static_cast<size_t>(own), std::move(link), now);
        return JoinResult::Reclaimed;
    }
    if (RemovedToken(token)) return Refuse(std::move(link), Sim::Net::RemovedText, JoinResult::Removed);
    if (!token.empty()) {
        const TokenDigest digest = DigestToken(token);
        for (size_t i = 0; i < _seats.size(); ++i) {
            if (!SameDigest(_seats[i].TokenHash, digest)) continue;
            _seats[i].TokenShown = true;
            Reclaim(i, std::move(link), now);
            return JoinResult::Reclaimed;
        }
        // A token of no seat here (one of an earlier room under this code, say): the name decides.
    }
    const std::string clean = CleanName(name);
    for (size_t i = 0; i < _seats.size(); ++i) {
        Seat& seat = _seats[i];
        if (seat.Connected() || seat.Name != clean) continue;
        // The same name as a seat whose player dropped: that player is back, unless the player has a
        // token and this is not it.
        if (seat.TokenShown) {
            LogInfo(_code, "refused a join as " + Quoted(seat.Name) + " without the seat's token");
            return Refuse(std::move(link), SeatTakenText, JoinResult::Taken);
        }
        // Whoever this is gets a fresh token: the earlier one may never have arrived.
        IssueToken(seat);
        Reclaim(i, std::move(link), now);
        return JoinResult::Reclaimed;
    }
    // A public room's seats are the matchmaking's to give.
    if (_public || static_cast<int32_t>(_seats.size()) >= MaxHeroes)
        return Refuse(std::move(link), "Room " + _code + " is full.", JoinResult::Full);
    std::vector<std::string> taken;
    for (const Seat& s : _seats) taken.push_back(s.Name);
    Seat seat;
    seat.Name = UniqueName(clean, taken);
    seat.Kit = KitFromWire(kit).value_or(StarterKit::Warrior);
    IssueToken(seat);
    _seats.push_back(std::move(seat));
    Connected(_seats.back(), std::move(link));
    _shared = true;
    EnsureHost();
    LogInfo(_code, "seat " + Quoted(_seats.back().Name) + " joined");
    BroadcastLobby(now);
    return JoinResult::Seated;
}

void Room::Reclaim(size_t index, LinkPtr link, TimePoint now) {
    Seat& seat = _seats[index];
    if (seat.Link == link) {
        // The seat's own connection showing its token: nothing moves, the join is answered all the same
        // (with the lobby as it is, to this connection alone).
        _stateDirty = true; // the token is now shown
        seat.LobbySeen = 0;
        FlushLobbies(now, false);
        return;
    }
    if (seat.Link) {
        // The owner is back on a new connection while the old one still looks alive (a restarted game,
        // a network switch): the new one wins.
        LinkPtr old = std::move(seat.Link);
        if (_env.Stats) _env.Stats->SeatsConnected.fetch_sub(1, std::memory_order_relaxed);
        SendError(*old, TakenOverText);
        old->Detached(*this);
        LogInfo(_code, "seat " + Quoted(seat.Name) + " moved to a new connection");
    } else {
        LogInfo(_code, "seat " + Quoted(seat.Name) + " reconnected");
    }
    // The kit stays the seat's.
    Connected(seat, std::move(link));
    EnsureHost();
    BroadcastLobby(now);
    if (_world && seat.HeroId >= 0) {
        if (_held && (SeatedHeroAlive(seat) || !AnySeatedHeroAlive())) {
            // A restored match waited for its first player with a living hero (or for anyone, when
            // every player's hero is dead): its tick's plan time starts now. A dead hero's player
            // coming back first must not start it, or the match would run on at the spectators'
            // pace while the living players are still reconnecting.
            _held = false;
            LogInfo(_code, "match goes on at tick " + std::to_string(_world->Tick));
            BeginPlan(now);
        }
        if (_awaiting) {
            // The tick's states wait for the store; this seat's start goes out with them.
            seat.StartDue = true;
        } else if (_world->Get(seat.HeroId)) {
            SendStart(seat);
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(TickDeadline() - now);
            const int32_t planMs = static_cast<int32_t>(std::clamp<int64_t>(left.count(), 1, _planMs));
            SendState(seat, planMs);
        }
    }
}

void Room::Receive(const ClientLink& from, const NetMsg& msg, TimePoint now) {
    if (_closed) return;
    const int32_t index = IndexOf(from);
    if (index < 0) {
        // A watcher's commands go nowhere; only its "leave" counts.
        if (msg.T == MsgType::Leave) WatcherGone(from, true, now);
        return;
    }
    Seat& seat = _seats[static_cast<size_t>(index)];
    const bool isHost = index == _host && !_public;
    if (msg.T == MsgType::Cmd) {
        OnCmd(seat, msg.Cmd, now);
    } else if (msg.T == MsgType::Kit) {
        // Takes effect in the next match; a code outside the kits is ignored.
        const auto kit = KitFromWire(msg.Kit);
        if (kit && *kit != seat.Kit) {
            seat.Kit = *kit;
            BroadcastLobby(now);
        }
    } else if (msg.T == MsgType::Settings) {
        if (!isHost || Playing()) return;
        SettingsDto s;
        s.Bots = std::clamp(msg.Settings.Bots, 0, MaxBots);
        s.Clock = std::clamp(msg.Settings.Clock, 0, Sim::Net::ClockSpeeds - 1);
        // The reader let only a level's name through; Normal goes out as no level at all.
        s.Level = LevelText(ParseBotLevel(msg.Settings.Level).value_or(BotLevel::Normal));
        if (s != _settings) {
            _settings = s;
            BroadcastLobby(now);
        }
    } else if (msg.T == MsgType::Start) {
        if (!isHost || Playing()) return;
        // A server on its way out plays its running matches to their end and begins no more.
        if (_env.Draining && _env.Draining()) {
            SendError(*seat.Link, "The server is restarting");
            return;
        }
        StartMatch(now);
    } else if (msg.T == MsgType::Remove) {
        if (isHost && !Playing()) RemoveByHost(msg.Name, now);
    } else if (msg.T == MsgType::Leave) {
        LinkPtr link = seat.Link;
        LogInfo(_code, "seat " + Quoted(seat.Name) + " left");
        RemoveSeat(static_cast<size_t>(index), now);
        link->Detached(*this);
    }
}

void Room::Receive(const ClientLink& from, const CmdDto& cmd, TimePoint now) {
    if (_closed) return;
    const int32_t index = IndexOf(from);
    if (index >= 0) OnCmd(_seats[static_cast<size_t>(index)], cmd, now);
}

void Room::Disconnect(const ClientLink& link, TimePoint now) {
    if (_closed) return;
    const int32_t index = IndexOf(link);
    if (index < 0) {
        WatcherGone(link, false, now);
        return;
    }
    LogInfo(_code, "seat " + Quoted(_seats[static_cast<size_t>(index)].Name) + " disconnected");
    // A stranger who goes before the public room starts gives the seat back at once.
    if (_public && !Playing()) RemoveSeat(static_cast<size_t>(index), now);
    else MarkDisconnected(static_cast<size_t>(index), now);
}

void Room::MarkDisconnected(size_t index, TimePoint now) {
    Seat& seat = _seats[index];
    TB_ASSERT(seat.Connected()); // counted in SeatsConnected until now
    seat.Link.reset();
    seat.DisconnectedAt = now;
    if (_env.Stats) _env.Stats->SeatsConnected.fetch_sub(1, std::memory_order_relaxed);
    if (std::none_of(_seats.begin(), _seats.end(), [](const Seat& s) { return s.Connected(); })) {
        _nobody = true;
        _nobodySince = now;
    }
    EnsureHost();
    BroadcastLobby(now);
    MaybeResolveEarly(now);
}

void Room::RemoveSeat(size_t index, TimePoint now) {
    if (_seats[index].Connected() && _env.Stats) _env.Stats->SeatsConnected.fetch_sub(1, std::memory_order_relaxed);
    // The host moves on to the next connected seat after the one that goes, in seat order.
    const bool wasHost = static_cast<int32_t>(index) == _host;
    _seats.erase(_seats.begin() + static_cast<std::ptrdiff_t>(index));
    if (_public && !Playing()) PublicSeatGone(now);
    if (_seats.empty()) {
        LogInfo(_code, "room closed: everyone left");
        Close();
        return;
    }
    // EnsureHost searches on from the seat that followed the one removed.
    if (wasHost) _host = static_cast<int32_t>(index % _seats.size());
    else if (static_cast<int32_t>(index) < _host) --_host;
    if (std::none_of(_seats.begin(), _seats.end(), [](const Seat& s) { return s.Connected(); }) && !_nobody) {
        _nobody = true;
        _nobodySince = now;
    }
    EnsureHost();
    BroadcastLobby(now);
    MaybeResolveEarly(now);
}

void Room::EnsureHost() {
    if (_seats.empty()) return;
    if (_host < 0 || _host >= static_cast<int32_t>(_seats.size())) _host = 0;
    if (_seats[static_cast<size_t>(_host)].Connected()) return;
    for (size_t k = 1; k < _seats.size(); ++k) {
        const size_t i = (static_cast<size_t>(_host) + k) % _seats.size();
        if (_seats[i].Connected()) {
            LogInfo(_code, "host is now " + Quoted(_seats[i].Name));
            _host = static_cast<int32_t>(i);
            return;
        }
    }
    // Nobody is connected: the seat keeps the title until someone comes back.
    TB_ASSERT(_host >= 0 && _host < static_cast<int32_t>(_seats.size()));
}

void Room::SendTo(const Seat& seat, const NetMsg& msg) {
    if (seat.Link) seat.Link->Send(Serialize(msg));
}

void Room::SendError(ClientLink& link, std::string text) {
    NetMsg msg;
    msg.T = MsgType::Error;
    msg.Error = std::move(text);
    link.Send(Serialize(msg));
}

void Room::BroadcastLobby(TimePoint now, bool force) {
    if (_closed) return;
    // Everything a lobby shows is also what the store keeps of the room.
    _stateDirty = true;
    if (_public) SyncWaiting();
    ++_lobbyVersion;
    // With nobody connected there is nobody to tell; whoever comes back gets a first lobby at once.
    _lobbyDue =
        !_watchers.empty() || std::any_of(_seats.begin(), _seats.end(), [](const Seat& s) { return s.Connected(); });
    FlushLobbies(now, force);
}

void Room::FlushLobbies(TimePoint now, bool force) {
    if (_closed) return;
    const bool everyone = _lobbyDue && (force || !_lobbySent || now >= _lobbySentAt + LobbyInterval);
    if (everyone) {
        _lobbyDue = false;
        _lobbySent = true;
        _lobbySentAt = now;
    }
    std::optional<NetMsg> msg; // built once, for the first seat that gets it
    for (size_t i = 0; i < _seats.size(); ++i) {
        Seat& seat = _seats[i];
        if (!seat.Connected() || seat.LobbySeen >= _lobbyVersion || (!everyone && seat.LobbySeen != 0)) continue;
        if (!msg) {
            msg.emplace();
            msg->T = MsgType::Lobby;
            FillLobby(msg->Lobby, now);
        }
        msg->Lobby.You = static_cast<int32_t>(i);
        msg->Lobby.Token = std::move(seat.NewToken); // this seat's alone, and only once
        seat.NewToken.clear();
        SendTo(seat, *msg);
        msg->Lobby.Token.clear();
        seat.LobbySeen = _lobbyVersion;
    }
    FlushWatcherLobby(now, everyone);
}

std::vector<HeroSpec> Room::HeroList() const {
    std::vector<HeroSpec> heroes;
    std::vector<std::string> taken;
    for (const Seat& s : _seats) {
        heroes.push_back({s.Name, s.Kit, std::nullopt});
        taken.push_back(s.Name);
    }
    const int32_t bots = std::min(_settings.Bots, MaxHeroes - static_cast<int32_t>(heroes.size()));
    for (int32_t i = 0; i < bots; ++i) {
        // A player may have picked a bot's name; the bot then gets a number, as a second player would.
        HeroSpec bot = WorldFactory::Bot(i);
        bot.Name = UniqueName(bot.Name, taken);
        taken.push_back(bot.Name);
        heroes.push_back(std::move(bot));
    }
    return heroes;
}

void Room::StartMatch(TimePoint now) {
    _shared = true;
    if (_public) PublicStart(now);
    const auto heroes = HeroList();
    MatchConfig config;
    config.Seed = _env.NewSeed ? _env.NewSeed() : SecureU64();
    _world = WorldFactory::Create(config, heroes);
    const BotLevel level = LevelOf(_settings);
    _brain = MakeBotBrain(level, WorldFactory::BotBrainSeed(config.Seed));
    _matchPlayers = static_cast<int32_t>(_seats.size());
    const bool bots = heroes.size() > _seats.size();
    _record.emplace(config, heroes,
                    bots ? std::optional<uint64_t>(WorldFactory::BotBrainSeed(config.Seed)) : std::nullopt);
    if (bots) _record->BotLevel = level;
    _replayId.clear();
    if (_env.Journal) _writes.push_back(Write(RoomWrite::Kind::BeginMatch, _code, RecordHeaderText(*_record)));
    _botIds.clear();
    // WorldFactory adds the heroes first, in list order.
    for (size_t i = 0; i < heroes.size() && i < _world->Units.size(); ++i) {
        const int32_t id = _world->Units[i]->Id;
        if (i < _seats.size()) {
            _seats[i].HeroId = id;
            _seats[i].Pending.reset();
            _seats[i].Ready = false;
            _seats[i].LogCursor = static_cast<int32_t>(_world->Log.size());
        } else {
            _botIds.push_back(id);
        }
    }
    if (_env.Stats) {
        _env.Stats->MatchesRunning.fetch_add(1, std::memory_order_relaxed);
        _env.Stats->MatchesStarted.fetch_add(1, std::memory_order_relaxed);
    }
    LogInfo(_code, "match started: " + std::to_string(_seats.size()) + " players, " +
                       std::to_string(heroes.size() - _seats.size()) + " bots");
    WatchersBegin();
    // Every player's lobby must say "playing", with the seats as they are now, before its start arrives.
    BroadcastLobby(now, true);
    for (Seat& seat : _seats) seat.StartDue = seat.HeroId >= 0;
    if (_env.Journal) {
        // The start goes out once the store knows of the match.
        _awaiting = true;
        return;
    }
    Publish(now);
}

void Room::SendStart(Seat& seat) {
    seat.StartDue = false;
    NetMsg start;
    start.T = MsgType::Start;
    start.Start = NetView::BuildStart(*_world, seat.HeroId);
    SendTo(seat, start);
    // The state after a start goes out whole.
    if (seat.Link && seat.Link->Deltas()) seat.Link->Deltas()->Reset();
}

void Room::Publish(TimePoint now) {
    const bool over = _world->IsOver;
    if (!over) BeginPlan(now);
    bool spectatorsWritten = false;
    for (Seat& seat : _seats) {
        if (!seat.Connected() || seat.HeroId < 0) continue;
        if (seat.StartDue) SendStart(seat);
        SendState(seat, over ? 0 : _planMs, &spectatorsWritten);
    }
    WatchersPublish(now);
    if (over) EndMatch(now);
}

void Room::Committed(TimePoint now) {
    if (_closed || !_awaiting || !_world) return;
    _awaiting = false;
    Publish(now);
}

void Room::BeginPlan(TimePoint now) {
    _tickStart = now;
    const double ms = PlanClock::MillisFor(_settings.Clock, _world->Tick) * _env.PlanScale;
    _planMs = std::max<int32_t>(1, static_cast<int32_t>(std::lround(ms)));
    for (Seat& seat : _seats) {
        seat.Pending.reset();
        seat.Ready = false;
    }
    _waitingNames.clear();
    ++_waitingVersion;
}

void Room::OnCmd(Seat& seat, const CmdDto& cmd, TimePoint now) {
    if (!_world || seat.HeroId < 0 || cmd.Tick != _world->Tick) return;
    const Unit* hero = _world->Get(seat.HeroId);
    if (!hero || !hero->Alive) return;
    // The last command received for the tick is the seat's plan; ToCommand keeps every code inside
    // its enumeration, and a waypoint off the map is no waypoint (the rules never see such a cell).
    Command command = NetView::ToCommand(cmd);
    if (command.Waypoint && !_world->Map.InBounds(*command.Waypoint)) command.Waypoint.reset();
    seat.Pending = command;
    seat.Ready = cmd.Ready;
    MaybeResolveEarly(now);
}

bool Room::SeatedHeroAlive(const Seat& seat) const {
    if (seat.HeroId < 0) return false;
    const Unit* hero = _world->Get(seat.HeroId);
    return hero && hero->Alive;
}

bool Room::AnySeatedHeroAlive() const {
    for (const Seat& s : _seats)
        if (SeatedHeroAlive(s)) return true;
    return false;
}

bool Room::AnyoneToWaitFor() const {
    for (const Seat& s : _seats)
        if (s.Connected() && SeatedHeroAlive(s)) return true;
    return false;
}

void Room::MaybeResolveEarly(TimePoint now) {
    if (!_world || _awaiting || _held) return;
    bool waiting = false, allReady = true;
    for (const Seat& s : _seats) {
        if (!s.Connected() || s.HeroId < 0) continue;
        const Unit* hero = _world->Get(s.HeroId);
        if (!hero || !hero->Alive) continue;
        waiting = true;
        allReady = allReady && s.Ready;
    }
    if (waiting && allReady) Resolve(now);
    else NoteWaiting();
}

TimePoint Room::TickDeadline() const {
    const auto plan = std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(_planMs));
    if (AnyoneToWaitFor()) return _tickStart + plan;
    const auto spectator = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(std::chrono::duration<double>(SpectatorTick).count() * _env.PlanScale));
    return _tickStart + std::min(plan, spectator);
}

void Room::Resolve(TimePoint now) {
    const auto started = Clock::now();
    CommandMap commands;
    for (Seat& seat : _seats)
        if (seat.HeroId >= 0 && seat.Pending) commands[seat.HeroId] = *seat.Pending;
    for (Unit& hero : _world->Heroes())
        if (hero.Alive && std::find(_botIds.begin(), _botIds.end(), hero.Id) != _botIds.end())
            commands[hero.Id] = _brain->Decide(*_world, hero);
    _record->AddTick(*_world, &commands);
    Simulation::Step(*_world, commands);
    if (_env.Stats) _env.Stats->TicksResolved.fetch_add(1, std::memory_order_relaxed);
    if (_env.Journal) {
        const int32_t tick = _record->Ticks() - 1;
        _writes.push_back(Write(RoomWrite::Kind::Tick, _code, RecordTickLine(*_record, tick), tick));
    }
    if (_world->IsOver) {
        _record->Finish(*_world);
        _replayId = NewReplayId();
        _writes.push_back(FinishedWrite(_code, *_record, _replayId));
        // The room as the store keeps it is in its lobby now, with this match's replay.
        _stateDirty = true;
    }
    if (_env.Journal) {
        // The states go out from Committed, once the store has the tick.
        _awaiting = true;
    } else {
        Publish(now);
    }
    if (_env.Stats) _env.Stats->TickSeconds.Observe(std::chrono::duration<double>(Clock::now() - started).count());
}

namespace TextBuffers {
namespace {
constexpr size_t MaxBuffers = 256;
constexpr size_t MaxCapacity = 64 * 1024;
thread_local std::vector<std::string> Free;
} // namespace

std::string Take() {
    if (Free.empty()) {
        // Room for a spectator's state of a crowded map, so that a buffer seldom grows once in use.
        std::string text;
        text.reserve(8192);
        return text;
    }
    std::string text = std::move(Free.back());
    Free.pop_back();
    return text;
}

void Give(std::string text) {
    if (text.capacity() > MaxCapacity || text.capacity() < 256 || Free.size() >= MaxBuffers) return;
    text.clear();
    Free.push_back(std::move(text));
}
} // namespace TextBuffers

void Room::SendState(Seat& seat, int32_t planMs, bool* spectatorsWritten) {
    const Unit* hero = _world->Get(seat.HeroId);
    if (!hero) return;
    // Built in records kept from the last state and written into a buffer an earlier text left.
    _stateMsg.T = MsgType::State;
    // Spectators of one round see the same map: all of their state but their own hero and news is
    // built and written for the first of them, and only those parts for the others.
    const bool spectator = spectatorsWritten && !hero->Alive;
    if (spectator && *spectatorsWritten) {
        NetView::BuildOwnState(*_world, *hero, seat.LogCursor, _stateMsg.State);
    } else {
        NetView::BuildState(*_world, *hero, planMs, seat.LogCursor, _stateMsg.State);
        // Only the state that ends the match says where its record is.
        if (_world->IsOver) _stateMsg.State.Replay = _replayId;
        else _stateMsg.State.Replay.clear();
        if (spectator) {
            _spectatorText.SetShared(_stateMsg.State);
            // The lists are taken, not copied: what follows reads only the state's own fields, and the
            // next state is built over what is left.
            if (AnyAsksForDeltas()) _spectatorDelta.TakeShared(_stateMsg.State);
            *spectatorsWritten = true;
        }
    }
    seat.LogCursor = static_cast<int32_t>(_world->Log.size());
    if (!seat.Link) return;
    std::string text = TextBuffers::Take();
    if (spectator) _spectatorText.Compose(_stateMsg.State, text);
    else SerializeTo(_stateMsg, text);
    SendStateText(seat, std::move(text), spectator);
}

void Room::EndMatch(TimePoint now) {
    const std::string winner = _world->Winner ? _world->Winner->Name : std::string();
    LogInfo(_code, "match ended after " + std::to_string(_world->Tick) + " ticks, " +
                       (winner.empty() ? std::string("no winner") : "winner " + Quoted(winner)));
    _world.reset();
    _brain.reset();
    _botIds.clear();
    _record.reset();
    _lastReplay = std::move(_replayId);
    _replayId.clear();
    _matchPlayers = 0;
    if (_env.Stats) _env.Stats->MatchesRunning.fetch_sub(1, std::memory_order_relaxed);
    for (Seat& seat : _seats) {
        seat.HeroId = -1;
        seat.StartDue = false;
        seat.Pending.reset();
        seat.Ready = false;
        // Seats that dropped during the match get their full grace in the lobby.
        if (!seat.Connected()) seat.DisconnectedAt = now;
    }
    WatchersEnd(now);
    if (_public) PublicEnd(now);
    BroadcastLobby(now);
}

void Room::OnTimer(TimePoint now) {
    if (_closed) return;
    FlushLobbies(now, false);
    WatchTimer(now);
    if (_nobody && now >= _nobodySince + Scaled(EmptyRoomGrace, _env.TimeScale)) {
        LogInfo(_code, "room closed: nobody connected");
        Close();
        return;
    }
    if (Abandoned() && now >= _nobodySince + _env.AbandonedGrace) {
        LogInfo(_code, "room closed: its creator went before anyone joined");
        Close();
        return;
    }
    if (_world) {
        if (!_awaiting && !_held && now >= TickDeadline()) Resolve(now);
        return;
    }
    if (_public) PublicTimer(now);
    if (_world || _closed) return;
    for (size_t i = 0; i < _seats.size();) {
        if (!_seats[i].Connected() && now >= _seats[i].DisconnectedAt + Scaled(SeatGrace, _env.TimeScale)) {
            LogInfo(_code, "seat " + Quoted(_seats[i].Name) + " removed after its player stayed away");
            RemoveSeat(i, now);
            if (_closed) return;
        } else {
            ++i;
        }
    }
}

std::optional<TimePoint> Room::NextDeadline() const {
    if (_closed) return std::nullopt;
    std::optional<TimePoint> next;
    auto consider = [&](TimePoint t) {
        if (!next || t < *next) next = t;
    };
    if (_nobody) consider(_nobodySince + Scaled(EmptyRoomGrace, _env.TimeScale));
    if (Abandoned()) consider(_nobodySince + _env.AbandonedGrace);
    if (_lobbyDue) consider(_lobbySentAt + LobbyInterval);
    if (_watchDrainAt) consider(*_watchDrainAt);
    if (_startAt && !_world) consider(*_startAt);
    if (_world) {
        if (!_awaiting && !_held) consider(TickDeadline());
    } else {
        for (const Seat& s : _seats)
            if (!s.Connected()) consider(s.DisconnectedAt + Scaled(SeatGrace, _env.TimeScale));
    }
    return next;
}

void Room::Shutdown(std::string_view why) {
    if (_closed) return;
    LogInfo(_code, "room closed: " + std::string(why));
    Close();
    _writes.clear();
}

void Room::Close() {
    if (_closed) return;
    _closed = true;
    if (_env.Stats) {
        if (_world) _env.Stats->MatchesRunning.fetch_sub(1, std::memory_order_relaxed);
        for (const Seat& s : _seats)
            if (s.Connected()) _env.Stats->SeatsConnected.fetch_sub(1, std::memory_order_relaxed);
    }
    for (Seat& s : _seats)
        if (s.Link) s.Link->Detached(*this);
    _seats.clear();
    DetachWatchers();
    if (_public) PublicClosed();
    _world.reset();
    _brain.reset();
    _record.reset();
    _awaiting = false;
    _stateDirty = false;
    if (_env.Journal) _writes.push_back(Write(RoomWrite::Kind::Drop, _code));
}

StoredRoom Room::Snapshot() const {
    StoredRoom r;
    r.Code = _code;
    r.Bots = _settings.Bots;
    r.ClockSpeed = _settings.Clock;
    r.Level = LevelOf(_settings);
    r.Host = _host;
    r.Shared = _shared;
    r.Public = _public.has_value();
    // A match whose last tick is resolved is over for the store, though its last states may still wait
    // for the commit: a room taken up from here (a restart, another node) is in its lobby with this
    // match's replay, not in a match it would start again without its record.
    const bool ended = _world && _world->IsOver, running = _world && !ended;
    r.LastReplay = ended ? _replayId : _lastReplay;
    r.MatchPlayers = running ? _matchPlayers : 0;
    for (const Seat& s : _seats)
        r.Seats.push_back({s.Name, static_cast<int32_t>(s.Kit), s.TokenHash, s.TokenShown, running ? s.HeroId : -1});
    return r;
}

bool Room::TakeWrites(std::vector<RoomWrite>& out) {
    out.clear();
    const bool state = _env.Journal && _stateDirty && !_closed && !_seats.empty();
    // The state goes before a match's beginning and after its end. Redis takes a batch in order but not
    // all at once; cut short, it holds at worst a state that plays beside no record yet (taken up in its
    // lobby: the match was never sent) or a state still playing beside an ended record (played to its
    // end again when restored), never a state in its lobby beside a running match's record.
    const bool ended = _world && _world->IsOver;
    const auto putState = [&] { out.push_back(Write(RoomWrite::Kind::State, _code, EncodeRoomState(Snapshot()))); };
    if (state && !ended) putState();
    for (RoomWrite& w : _writes) out.push_back(std::move(w));
    _writes.clear();
    if (state && ended) putState();
    _stateDirty = false;
    return !out.empty();
}

} // namespace Tinderbrisk::Server
