// A room brought back from the store: its lobby and seats, and its running match replayed from the
// record up to the tick it had reached.

#include <algorithm>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Room.h"
#include "sim/Runtime/Assert.h"
#include "sim/Runtime/Net/NetView.h"
#include "sim/Runtime/Simulation.h"

namespace Tinderbrisk::Server {

using namespace Sim;
using namespace Sim::Net;

namespace {

// A running match rebuilt from its record: the world at its last tick and its bots where they were.
struct ReplayedMatch {
    std::unique_ptr<World> Match;
    std::unique_ptr<HeroBrain> Brain;
    std::vector<int32_t> BotIds;
};

// The record and the room's state agree on who plays: the seats' heroes are among the match's players,
// and heroes past them are bots, which need the record's brain seed.
bool RecordFitsRoom(const StoredRoom& stored, const MatchRecord& record, std::string& error) {
    const auto heroes = static_cast<int32_t>(record.Heroes.size());
    if (record.Result) {
        error = "the running match's record has already ended";
        return false;
    }
    if (stored.MatchPlayers < 1 || stored.MatchPlayers > heroes ||
        (heroes > stored.MatchPlayers && !record.BotBrainSeed)) {
        error = "the running match's record does not fit the room's seats";
        return false;
    }
    for (const StoredSeat& s : stored.Seats) {
        if (s.HeroId >= stored.MatchPlayers) {
            error = "a seat's hero is not one of the match's players";
            return false;
        }
    }
    return true;
}

// Plays the record's ticks through the rules again. The bots decide every tick again, so that their
// brain is where it was; a record whose bots' orders differ from what they decide would not go on as
// the match it was.
bool ReplayRecord(const MatchRecord& record, int32_t matchPlayers, ReplayedMatch& out, std::string& error) {
    const auto heroes = static_cast<int32_t>(record.Heroes.size());
    auto world = WorldFactory::Create(record.Config, record.Heroes);
    auto brain = MakeBotBrain(record.BotLevel, record.BotBrainSeed.value_or(0));
    std::vector<int32_t> botIds;
    for (int32_t i = matchPlayers; i < heroes; ++i) botIds.push_back(world->Units[static_cast<size_t>(i)]->Id);
    CommandMap commands;
    for (int32_t t = 0; t < record.Ticks(); ++t) {
        const std::string at = "the running match's record, tick " + std::to_string(t) + ": ";
        if (world->IsOver) {
            error = at + "it goes on after the match ended";
            return false;
        }
        for (int32_t h = 0; h < heroes; ++h) {
            if (world->Units[static_cast<size_t>(h)]->Alive != record.AliveAt(t, h)) {
                error = at + "hero " + std::to_string(h) + " is not as alive as the record says";
                return false;
            }
        }
        record.CommandsAt(t, commands);
        for (Unit& hero : world->Heroes()) {
            if (!hero.Alive || std::find(botIds.begin(), botIds.end(), hero.Id) == botIds.end()) continue;
            const Command decided = brain->Decide(*world, hero);
            const auto it = commands.find(hero.Id);
            if (it == commands.end() || MatchRecord::Canonical(decided) != MatchRecord::Canonical(it->second)) {
                error = at + "bot " + std::to_string(hero.Id) + " decides other orders than the record's";
                return false;
            }
        }
        Simulation::Step(*world, commands);
    }
    out = ReplayedMatch{std::move(world), std::move(brain), std::move(botIds)};
    return true;
}

} // namespace

bool Room::Restore(const StoredRoom& stored, std::string_view recordText, TimePoint now, std::string& error) {
    TB_ASSERT(_seats.empty() && !_world && !_closed); // once, on a new room
    if (stored.Code != _code || stored.Seats.empty() || stored.Host < 0 ||
        stored.Host >= static_cast<int32_t>(stored.Seats.size())) {
        error = "the room's state does not fit its code or seats";
        return false;
    }
    _settings.Bots = std::clamp(stored.Bots, 0, MaxBots);
    _settings.Clock = std::clamp(stored.ClockSpeed, 0, Sim::Net::ClockSpeeds - 1);
    _settings.Level = LevelText(stored.Level);
    _host = stored.Host;
    _shared = stored.Shared;
    _lastReplay = stored.LastReplay;
    _seats.clear();
    for (const StoredSeat& s : stored.Seats) {
        Seat seat;
        seat.Name = s.Name;
        seat.Kit = KitFromWire(s.Kit).value_or(StarterKit::Warrior);
        seat.TokenHash = s.TokenHash;
        seat.TokenShown = s.TokenShown;
        seat.DisconnectedAt = now;
        _seats.push_back(std::move(seat));
    }
    _nobody = true;
    _nobodySince = now;
    if (stored.Public) PublicRestored(now, !recordText.empty());
    if (recordText.empty()) return true;

    RecordRead read = ReadRecord(recordText);
    if (!read.Record) {
        error = "the running match's record is unreadable: " + read.Error;
        return false;
    }
    MatchRecord& record = *read.Record;
    ReplayedMatch replayed;
    if (!RecordFitsRoom(stored, record, error) || !ReplayRecord(record, stored.MatchPlayers, replayed, error))
        return false;
    _record = std::move(record);
    _world = std::move(replayed.Match);
    _brain = std::move(replayed.Brain);
    _botIds = std::move(replayed.BotIds);
    _matchPlayers = stored.MatchPlayers;
    for (size_t i = 0; i < _seats.size(); ++i) {
        _seats[i].HeroId = stored.Seats[i].HeroId;
        _seats[i].LogCursor = static_cast<int32_t>(_world->Log.size());
    }
    if (_env.Stats) _env.Stats->MatchesRunning.fetch_add(1, std::memory_order_relaxed);
    LogInfo(_code, "match restored at tick " + std::to_string(_world->Tick) + "; waiting for its players");
    if (_world->IsOver) {
        // Its last tick was kept but not its end: end it now.
        _record->Finish(*_world);
        _replayId = NewReplayId();
        _writes.push_back(FinishedWrite(_code, *_record, _replayId));
        EndMatch(now);
        return true;
    }
    BeginPlan(now);
    _held = true;
    return true;
}

} // namespace Tinderbrisk::Server
