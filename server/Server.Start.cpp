// The server's start: the data file and the rooms it brings back, or this process as a node of the
// cluster with its rooms in Redis.

#include <cstdio>

#include "server/DataFileLock.h"
#include "server/Log.h"
#include "server/Random.h"
#include "server/RedisStore.h"
#include "server/Server.h"
#include "server/Session.h"
#include "server/SqliteStore.h"
#include "server/StoreWriter.h"
#include "server/Text.h"

namespace Tinderbrisk::Server {
namespace {

// The first line of a small file holding a secret; none when it cannot be read.
std::optional<std::string> ReadSecretFile(const std::string& path) {
    // At most 4096 bytes are read, in binary, so a line end of either style is cut by hand below:
    // "abc\r\nnote" gives "abc". An empty file gives an empty string, not nullopt, which the
    // callers check for themselves.
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    char buf[4096];
    const size_t n = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    std::string secret(buf, n);
    std::fill(std::begin(buf), std::end(buf), '\0');
    if (const auto end = secret.find_first_of("\r\n"); end != std::string::npos) secret.resize(end);
    return secret;
}

} // namespace

// Runs after the listener has opened, since gamePort must be the port really bound. The secrets
// are checked before any member is set, then the node, the public rooms, the store and the writer
// are built in that order, each on what came before.
bool Server::StartNode(uint16_t gamePort) {
    const auto read = ReadSecretFile(_options.ClusterSecretFile);
    if (!read) {
        LogError("", "cannot read the cluster secret file " + _options.ClusterSecretFile);
        return false;
    }
    std::string secret = *read;
    // The length is counted without the line end, so 15 characters and a newline are refused. An
    // empty file ends here too.
    if (secret.size() < 16) {
        LogError("", "the cluster secret in " + _options.ClusterSecretFile + " is shorter than 16 bytes");
        return false;
    }
    ClusterConfig config;
    config.Redis = *_options.Redis;
    if (!_options.RedisPasswordFile.empty()) {
        const auto password = ReadSecretFile(_options.RedisPasswordFile);
        // An empty first line counts as a failure: once a password file is named, the node does
        // not go on without a password.
        if (!password || password->empty()) {
            LogError("", "cannot read a password from " + _options.RedisPasswordFile);
            return false;
        }
        config.Redis.Password = *password;
    }
    config.NodeId = _options.NodeId;
    const uint16_t port = _options.AdvertisePort == 0 ? gamePort : _options.AdvertisePort;
    // A colon marks an IPv6 address, which needs brackets to keep its own colons apart from the
    // port: "::1" with 7000 becomes "[::1]:7000", while "game1" becomes "game1:7000".
    const bool v6 = _options.AdvertiseHost.find(':') != std::string::npos;
    config.Advertise = (v6 ? "[" + _options.AdvertiseHost + "]" : _options.AdvertiseHost) + ":" + std::to_string(port);
    config.Secret = std::move(secret);
    config.FailWindow = Scaled(FailedJoinLimiter::Window, _options.TimeScale);
    config.CreatesPerMinute = _options.MaxCreatesPerMinute;
    // The same scaled minute and limit that the constructor gives to the address budgets, so the
    // cluster and this process count creates alike.
    config.CreateWindow = Scaled(std::chrono::minutes(1), _options.TimeScale);
    _node = std::make_unique<Cluster>(std::move(config), _stats);
    // Set before Start, so that a lease lost early already has its handler.
    _node->LeaseLost = [this](const std::string& code) { LeaseLost(code); };
    _node->Start([this] { return _rooms.Count(); });
    _clusterPublic = std::make_unique<ClusterPublicRooms>(*_node, _options.QuickMatchPlayers);
    auto store = std::make_unique<RedisRoomStore>(*_node, std::chrono::hours(24) * _options.ReplayDays, _stats);
    // Taken before the move below. _store owns the object, and this pointer reaches the calls that
    // RoomStore does not have.
    _clusterStore = store.get();
    _store = std::move(store);
    _writer = std::make_unique<StoreWriter>(*_store, std::chrono::hours(24) * _options.ReplayDays, &_stats);
    LogStartStop("node " + _options.NodeId + " of the cluster at redis://" + _options.Redis->Host + ":" +
                 std::to_string(_options.Redis->Port) + "/" + std::to_string(_options.Redis->Db) + ", reached at " +
                 _node->Advertise());
    return true;
}

// Works in stages: lock and read the file, decide on each room, settle the file, then make the
// writer and start the rooms. A failure up to the reading stops the server's start; a bad room
// later on costs that room alone.
bool Server::OpenStore() {
    auto fail = [](const std::string& message) {
        LogError("", message);
        // With error logging off the reason goes to stderr, so that a refused start is not silent.
        if (!LogEnabled(LogLevel::Error)) std::fprintf(stderr, "tinderbrisk-server: %s\n", message.c_str());
        return false;
    };
    // No writer is made on this path, which is why NotReady and Finish test _writer before using
    // it.
    if (_options.MemoryOnly()) {
        _store = std::make_unique<MemoryRoomStore>();
        LogStartStop("no data file (--data none): rooms last as long as the process");
        return true;
    }
    std::string error;
    const std::string path = _options.Data ? *_options.Data : DefaultDataPath(error);
    if (path.empty()) return fail("no data file: " + error);
    // Before SQLite opens it: a second server on the same file would take its rooms and write over it.
    _dataLock = DataFileLock::Take(path, error);
    if (!_dataLock) return fail(error + "; refusing to start (--data none runs without one)");
    auto store = SqliteRoomStore::Open(path, error);
    std::vector<LoadedRoom> loaded;
    // Load is tried only on a store that opened; either failure leaves its reason in error.
    if (!store || !store->Load(loaded, error))
        return fail("cannot use the data file " + error + "; refusing to start (--data none runs without one)");
    _store = std::move(store);
    const auto started = std::chrono::steady_clock::now();
    std::vector<std::shared_ptr<RoomActor>> restored;
    std::vector<SetAsideRoom> setAside;
    int matches = 0;
    for (const LoadedRoom& r : loaded) {
        StoredRoom state;
        std::shared_ptr<RoomActor> actor;
        // Without this, a reason left by an earlier room would hide the mismatch case below, which
        // is told by an empty error.
        error.clear();
        if (DecodeRoomState(r.State, state, error) && state.Code == r.Code) {
            actor = MakeRoom(r.Code, NextContext());
            // Restored before it goes into the lobby, so a room that fails here was never to be
            // found by its code.
            if (!actor->Restore(state, r.Record, error)) actor.reset();
        } else if (error.empty()) {
            error = "the state names another code";
        }
        if (!actor) {
            // That room alone: the rest start, and the file keeps what it held of it apart.
            LogError(r.Code, "set aside: it cannot be restored: " + error);
            setAside.push_back(SetAsideRoom{r.Code, r.State, r.Record, error, UnixSeconds()});
            continue;
        }
        // A room over the limit is not added to setAside, so Settle is not told to move it; its
        // actor goes unstarted.
        if (!_rooms.Insert(r.Code, actor)) {
            LogWarn(r.Code, "not restored: more rooms than --max-rooms");
            continue;
        }
        matches += r.Record.empty() ? 0 : 1;
        restored.push_back(std::move(actor));
    }
    // Only now that every room is decided does the file change.
    if (!_store->Settle(setAside, error))
        LogWarn("", "the data file could not be tidied (" + error + "); it is read the same way at the next start");
    // Read after Settle, so it lists rooms set aside at earlier starts as well as those just
    // moved.
    for (const SetAsideRoom& r : _store->SetAside()) {
        LogWarn(r.Code, "a room set aside in the data file (since " + std::to_string(r.Time) + "): " + r.Reason);
        _setAside.insert(r.Code);
    }
    // Added again from the local list: if Settle failed, the store may not list them, yet their
    // codes must still be kept from new rooms.
    for (const SetAsideRoom& r : setAside) _setAside.insert(r.Code);
    if (!_setAside.empty())
        _rooms.NewCode = [this] {
            // Draws until the code is not one of those set aside, so a new room does not share a
            // code with a record kept apart.
            std::string code;
            do code = RandomCode();
            while (_setAside.contains(code));
            return code;
        };
    // Made after Settle, so the writer thread does not touch the store while it is being tidied,
    // and before the rooms start, so their writes have somewhere to go.
    _writer = std::make_unique<StoreWriter>(*_store, std::chrono::hours(24) * _options.ReplayDays, &_stats);
    for (auto& actor : restored) actor->Start();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    LogStartStop("data file " + path + ": " + std::to_string(restored.size()) + " rooms restored (" +
                 std::to_string(matches) + " running matches), " + std::to_string(setAside.size()) + " set aside, in " +
                 std::to_string(seconds).substr(0, 5) + " s");
    return true;
}

// Another node took a room over while this one could not renew its lease (Redis was away longer than a
// lease): this copy must stop, and its players find the room where it is now.
void Server::LeaseLost(const std::string& code) {
    auto actor = FindRoom(code);
    if (!actor) return;
    // Posted to the room's actor, so its seats are not read from the caller's thread.
    actor->Post([](Room& room) {
        // The links are copied before Shutdown, so each stays alive and reachable whatever that
        // does to the seats. The sessions are closed after it.
        std::vector<LinkPtr> links;
        for (const auto& seat : room.Seats())
            if (seat.Link) links.push_back(seat.Link);
        room.Shutdown("another node holds it now");
        for (auto& link : links) std::static_pointer_cast<Membership>(link)->CloseSession();
    });
}

} // namespace Tinderbrisk::Server
