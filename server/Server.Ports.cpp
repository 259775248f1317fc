// What the server answers its connections and rooms: the rooms by code, the budgets, the cluster's
// directory, the store.

#include "server/Server.h"
#include "server/RedisStore.h"

namespace Tinderbrisk::Server {

// With a node the failure is recorded twice, here for this process and in the cluster for the
// other nodes. The counter is relaxed because it is a plain tally that orders nothing else.
void Server::JoinFailed(const std::string& key) {
    _rooms.Joins().RecordFailure(key, Clock::now());
    if (_node) _node->FailedJoin(key);
    _stats.FailedJoins.fetch_add(1, std::memory_order_relaxed);
}

// The lobby picks the code and hands it to the callback, which builds the actor under it. A null
// entry stays null through the cast, so callers must test the result.
std::shared_ptr<RoomActor> Server::CreateRoom(const std::string& owner, boost::asio::io_context& context) {
    auto entry = _rooms.Create(
        [&](const std::string& code) { return std::make_shared<RoomActor>(*this, code, owner, context); });
    return std::static_pointer_cast<RoomActor>(entry);
}

std::shared_ptr<RoomActor> Server::CreateRoomAs(const std::string& code, const std::string& owner,
                                                boost::asio::io_context& context) {
    auto entry = _rooms.CreateAs(
        code, [&](const std::string& c) { return std::make_shared<RoomActor>(*this, c, owner, context); });
    return std::static_pointer_cast<RoomActor>(entry);
}

// Wait goes through the server's time scale, while the counts of humans and bots are taken as they
// are. New public rooms and RoomEnvironment both read their rules here, so the two agree.
PublicRules Server::QuickRules() const {
    PublicRules rules;
    rules.Humans = _options.QuickMatchPlayers;
    rules.Bots = _options.QuickMatchBots;
    rules.Wait = Scaled(std::chrono::seconds(_options.QuickMatchWait), _options.TimeScale);
    return rules;
}

std::shared_ptr<RoomActor> Server::OpenPublicRoom(boost::asio::io_context& context, const std::string& code) {
    // A public room is the server's, counted against no address: its players' seats count as any seat.
    // It is public before anyone can find it (a post would not be: another thread's post may run first).
    const PublicRules rules = QuickRules();
    // The rules are captured by reference, which holds because make is used within this call
    // alone.
    const auto make = [&](const std::string& c) {
        auto actor = std::make_shared<RoomActor>(*this, c, std::string(), context);
        actor->MakePublic(rules);
        return actor;
    };
    auto entry = code.empty() ? _rooms.Create(make) : _rooms.CreateAs(code, make);
    return std::static_pointer_cast<RoomActor>(entry);
}

// The callback answers with an empty code when no room could be opened. The code is looked up
// again afterwards, so a room that closed in between also gives null.
std::shared_ptr<RoomActor> Server::ReserveQuickSeat(boost::asio::io_context& context) {
    const std::string code = _publicRooms.Reserve([&] {
        auto room = OpenPublicRoom(context);
        return room ? room->Code() : std::string();
    });
    return code.empty() ? nullptr : FindRoom(code);
}

// For a node only: _clusterPublic is set by StartNode and is null otherwise. The fresh code is
// chosen up front, and the place arrives through done instead of a return value.
void Server::ReserveQuickSeat(std::function<void(QuickPlace)> done) {
    _clusterPublic->Reserve(_rooms.FreshCode(), std::move(done));
}

std::shared_ptr<RoomActor> Server::FindOrOpenPublic(const std::string& code, boost::asio::io_context& context) {
    if (auto room = FindRoom(code)) return room;
    if (auto room = OpenPublicRoom(context, code)) return room;
    // Opened by another of this node's players meanwhile.
    return FindRoom(code);
}

// The actor is built but not yet in the lobby, so nobody can find it by code until InsertRoom.
// That leaves room to restore its state first.
std::shared_ptr<RoomActor> Server::MakeRoom(const std::string& code, boost::asio::io_context& context) {
    return std::make_shared<RoomActor>(*this, code, std::string(), context);
}

bool Server::InsertRoom(const std::string& code, std::shared_ptr<RoomActor> room) {
    return _rooms.Insert(code, std::move(room));
}

std::shared_ptr<RoomActor> Server::FindRoom(const std::string& code) {
    // Every entry of the lobby is a room actor.
    return std::static_pointer_cast<RoomActor>(_rooms.Find(code));
}

// Null means that no room has this code here. The pointer stays good after the local reference to
// the room goes, as the server owns the contexts.
boost::asio::io_context* Server::RoomContext(const std::string& code) {
    auto room = FindRoom(code);
    return room ? &room->Context() : nullptr;
}

std::optional<std::string> Server::Replay(std::string_view id, int64_t since) { return _store->Replay(id, since); }

std::optional<std::string> Server::VerifyRelay(std::string_view proof, std::string_view target) {
    if (!_node) return std::nullopt;
    return _node->VerifyRelay(proof, target);
}

// _clusterStore is a plain pointer into _store that StartNode sets, so this must not be called on
// a server with a data file.
void Server::LoadRoom(const std::string& code, std::function<void(std::optional<LoadedRoom>)> done) {
    _clusterStore->LoadRoom(code, std::move(done));
}

// Journal and Board follow _store and _clusterPublic as they stand at this call: taken before
// those are set, an environment would have no journal and the local board. Draining is a callback,
// so it is asked afresh at each use.
RoomEnv Server::RoomEnvironment() {
    RoomEnv env{&_stats, _options.PlanScale, {}, _options.TimeScale};
    env.Journal = _store && _store->Durable();
    env.Draining = [this] { return Draining(); };
    env.AbandonedGrace = Scaled(std::chrono::seconds(_options.AbandonedRoomSeconds), _options.TimeScale);
    // A seed of 0 leaves NewSeed as it was. Another value, say 42, is returned at each call, so
    // matches repeat.
    if (const uint64_t seed = _options.MatchSeed) env.NewSeed = [seed] { return seed; };
    env.WatchDelay = _options.WatchDelay;
    env.MaxWatchers = _options.MaxWatchers;
    env.Quick = QuickRules();
    env.Board = _clusterPublic ? static_cast<PublicBoard*>(_clusterPublic.get()) : &_publicRooms;
    return env;
}

// Inbox i was built on context i in the constructor, so the position found in one list serves for
// the other. Contexts are compared by address.
CommitInbox& Server::InboxOf(const boost::asio::io_context& context) {
    for (size_t i = 0; i < _contexts.size(); ++i)
        if (_contexts[i].get() == &context) return *_inboxes[i];
    return *_inboxes.front(); // every room's context is one of these
}

void Server::RoomClosed(const std::string& owner, const std::string& code, const RoomEntry* room) {
    _budgets.RoomClosed(owner);
    _rooms.Remove(code, room);
}

} // namespace Tinderbrisk::Server
