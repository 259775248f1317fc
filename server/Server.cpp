// The server's life: what it is made of, its start, the threads that serve, the stop on SIGINT or
// SIGTERM, and the order everything goes in.

#include "server/Server.h"

#include <cstdio>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>

#include "server/Listener.h"
#include "server/Log.h"
#include "server/PortFile.h"
#include "server/RedisStore.h"
#include "server/Session.h"
#include "server/StoreWriter.h"
#include "server/WebRoot.h"
#include "sim/Runtime/Assert.h"
#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Server {
namespace {

namespace asio = boost::asio;

constexpr auto StopDeadline = std::chrono::milliseconds(1500);

std::vector<std::unique_ptr<asio::io_context>> MakeContexts(int threads) {
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    for (int i = 0; i < std::max(threads, 1); ++i) contexts.push_back(std::make_unique<asio::io_context>(1));
    return contexts;
}

} // namespace

Server::Server(const ServerOptions& options)
    : _options(options),
      _budgets(AddressBudgets::Limits{options.MaxConnectionsPerAddress, options.MaxRoomsPerAddress,
                                      options.MaxCreatesPerMinute, Scaled(std::chrono::minutes(1), options.TimeScale)}),
      _refusals(_stats),
      _desk(_stats, _budgets, _refusals),
      _contexts(MakeContexts(options.Threads)),
      _rooms(static_cast<size_t>(options.MaxRooms), &_stats, options.TimeScale),
      _publicRooms(options.QuickMatchPlayers) {
    for (auto& c : _contexts) _inboxes.push_back(std::make_unique<CommitInbox>(*c));
    _control.emplace(asio::make_strand(*_contexts.front()));
    _signals.emplace(*_control, SIGINT, SIGTERM);
    _stopTimer.emplace(*_control);
}

Server::~Server() {
    // Each part goes before what it runs on or uses. What runs on the contexts first: the listening
    // sockets and timers, the sessions' registry, the writer (whose completions post to the contexts),
    // the node (the store's writes go through it) and the rooms (their timers are the contexts').
    _listener.reset();
    _stopTimer.reset();
    _drainTimer.reset();
    _signals.reset();
    _control.reset();
    {
        std::lock_guard lock(_sessionsMutex);
        _sessions.clear();
    }
    _writer.reset();
    _clusterPublic.reset();
    _node.reset();
    _rooms.Clear();
    // Then the contexts: the handlers still queued on them go, and the sessions and rooms those held
    // give back what they counted to the budgets and counters, which are members and outlive this body.
    // A post still queued on a context never outlives its inbox.
    _contexts.clear();
    _inboxes.clear();
    _tls.reset();
    _web.reset();
    _store.reset();
}

int Server::Run() {
    TB_ASSERT(!_ran);
    _ran = true;
    if (!Start()) return 1;
    Serve();
    Finish();
    return 0;
}

bool Server::Start() {
    if (_options.Tls()) {
        std::string error;
        _tls = LoadTls(_options.TlsCert, _options.TlsKey, error);
        if (!_tls) {
            LogError("", "cannot load the TLS certificate or key: " + error);
            return false;
        }
    }
    std::string webError;
    _web = WebRoot::Open(_options.WebRoot, ProgramDir(), webError);
    if (!_web) {
        LogError("", "cannot serve the browser game: " + webError);
        return false;
    }
    _origins.Allowed = _options.AllowedOrigins;
    std::vector<std::string> names = _options.PublicNames;
    if (names.empty()) {
        if (const std::string listen = NormalizeName(_options.Host); !listen.empty()) names.push_back(listen);
        if (_options.Tls())
            for (auto& n : CertificateNames(_options.TlsCert)) names.push_back(std::move(n));
    }
    _names = std::make_unique<PublicNames>(std::move(names));
    // A node of a cluster keeps its rooms in Redis, opened once the node knows the port it is reached on.
    if (!_options.Redis && !OpenStore()) return false;
    _listener = std::make_unique<Listener>(
        Listener::Env{_options, _stats, _budgets, _desk, _refusals, *this, _stopping, _refusing, _adminOpen,
                      [this]() -> asio::io_context& { return NextContext(); },
                      [this](const std::string& address) { return _node && _node->IsPeerAddress(address); }},
        *_control, _tls);
    uint16_t gamePort = 0, adminPort = 0;
    if (!_listener->Open(gamePort, adminPort)) return false;
    if (_options.Redis && !StartNode(gamePort)) return false;
    // The game port on the first line, as readers of one port expect; the admin port on the second.
    std::string error;
    if (!_options.PortFile.empty() && !WritePortFile(_options.PortFile, {gamePort, adminPort}, error)) {
        LogError("", "cannot write the port file: " + error);
        return false;
    }
    TB_ASSERT(_store && _web);
    WaitForSignal();
    _listener->Start();
    return true;
}

void Server::Serve() {
    // Every context runs until the stop, idle or not.
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
    for (auto& c : _contexts) busy.push_back(asio::make_work_guard(*c));
    std::vector<std::thread> threads;
    for (size_t i = 1; i < _contexts.size(); ++i) threads.emplace_back([this, i] { _contexts[i]->run(); });
    _contexts.front()->run();
    for (auto& t : threads) t.join();
}

void Server::WaitForSignal() {
    _signals->async_wait([this](boost::system::error_code ec, int signal) {
        if (ec) return;
        // A server on its own lets its matches end first; a node hands its rooms over at once, and a
        // second signal, or SIGINT, is an operator who wants it stopped now.
        if (signal == SIGTERM && !_node && !_draining && !_stopping && _options.DrainSeconds > 0) {
            Drain();
            WaitForSignal();
            return;
        }
        Stop();
    });
}

void Server::Drain() {
    TB_ASSERT(_control->running_in_this_thread());
    _draining = true;
    LogInfo("", "draining: no new rooms; running matches play on for up to " + std::to_string(_options.DrainSeconds) +
                    " s (SIGTERM again stops at once)");
    const std::string restarting = [] {
        Sim::Net::NetMsg msg;
        msg.T = Sim::Net::MsgType::Error;
        msg.Error = "The server is restarting";
        return Sim::Net::Serialize(msg);
    }();
    for (auto& entry : _rooms.Snapshot())
        std::static_pointer_cast<RoomActor>(entry)->Post([restarting](Room& room) {
            if (room.Playing()) return;
            for (const auto& seat : room.Seats())
                if (seat.Link) seat.Link->Send(restarting);
        });
    _drainTimer.emplace(*_control);
    DrainUntil(std::chrono::steady_clock::now() + std::chrono::seconds(_options.DrainSeconds));
}

void Server::DrainUntil(std::chrono::steady_clock::time_point deadline) {
    if (_stopping) return;
    if (_stats.MatchesRunning.load() == 0 || std::chrono::steady_clock::now() >= deadline) {
        // Whatever still runs is kept in the data file as at any stop.
        Stop();
        return;
    }
    _drainTimer->expires_after(std::chrono::milliseconds(100));
    _drainTimer->async_wait([this, deadline](boost::system::error_code ec) {
        if (!ec) DrainUntil(deadline);
    });
}

std::string Server::NotReady() {
    if (_stopping) return "stopping";
    if (_draining) return "draining";
    if (_writer && !_writer->Healthy()) return "the data file refuses writes";
    if (_node && !_node->Up()) return "redis";
    return {};
}

void Server::Stop() {
    TB_ASSERT(_control->running_in_this_thread());
    if (_stopping.exchange(true)) return;
    LogInfo("", "stopping: closing every connection");
    _listener->Close();
    // Before any player's goodbye reaches its room: a match left without players would otherwise play
    // on without them until the process ends.
    for (auto& entry : _rooms.Snapshot())
        std::static_pointer_cast<RoomActor>(entry)->Post([](Room& room) { room.Hold(); });
    std::vector<std::shared_ptr<Session>> sessions;
    {
        std::lock_guard lock(_sessionsMutex);
        for (auto& [ptr, weak] : _sessions)
            if (auto s = weak.lock()) sessions.push_back(std::move(s));
    }
    for (auto& s : sessions) s->Close(CloseCode::GoingAway, false);
    WaitForSessions(std::chrono::steady_clock::now());
}

void Server::WaitForSessions(std::chrono::steady_clock::time_point since) {
    bool empty;
    {
        std::lock_guard lock(_sessionsMutex);
        empty = _sessions.empty() && _upgrading.load() == 0;
    }
    if (empty || std::chrono::steady_clock::now() - since >= StopDeadline) {
        for (auto& c : _contexts) c->stop();
        return;
    }
    _stopTimer->expires_after(std::chrono::milliseconds(20));
    _stopTimer->async_wait([this, since](boost::system::error_code) { WaitForSessions(since); });
}

void Server::Finish() {
    // Whatever the rooms handed over is written before the process goes: a stop loses no tick.
    if (_writer) _writer->Close();
    for (auto& inbox : _inboxes) inbox->Clear();
    // A seated session holds its room. With every thread stopped, let go of those, so that the rooms go
    // with the lobby and the sessions with the handlers that the contexts destroy.
    {
        std::lock_guard lock(_sessionsMutex);
        for (auto& [ptr, weak] : _sessions)
            if (auto s = weak.lock()) s->ForgetRoom();
        _sessions.clear();
    }
    if (_node) _node->Stop();
    _rooms.Clear();
    // The port is no longer served: a stale file would send a reader to whatever takes it next.
    if (!_options.PortFile.empty()) std::remove(_options.PortFile.c_str());
}

asio::io_context& Server::NextContext() {
    return *_contexts[_nextContext.fetch_add(1, std::memory_order_relaxed) % _contexts.size()];
}

void Server::Register(const std::shared_ptr<Session>& s) {
    std::lock_guard lock(_sessionsMutex);
    _sessions.emplace(s.get(), s);
}

void Server::Unregister(const Session* s) {
    std::lock_guard lock(_sessionsMutex);
    _sessions.erase(s);
}

std::string Server::AtLimit() {
    if (_stopping) return "stopping";
    // Without the directory no join can be placed and no record kept: a balancer should look elsewhere.
    if (_node && !_node->Up()) return "redis";
    if (_stats.Connections.load() >= _options.MaxConnections) return "connections";
    if (_options.MaxHandshakes > 0 && _stats.Handshakes.load() >= _options.MaxHandshakes) return "handshakes";
    if (_listener->Paused()) return "descriptors";
    if (_rooms.Count() >= static_cast<size_t>(_options.MaxRooms)) return "rooms";
    return {};
}

} // namespace Tinderbrisk::Server
