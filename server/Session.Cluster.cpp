// The cluster's side of a session: a create whose code is claimed in the directory first, a join looked
// up there, a room taken over from a node that went, and the relay to the node that owns a room.

#include <boost/asio/post.hpp>

#include "server/Log.h"
#include "server/Relay.h"
#include "server/RoomActor.h"
#include "server/Session.h"
#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Server {
namespace {

namespace asio = boost::asio;

// A "create" whose code another node took meanwhile draws again, this many times at most.
constexpr int MaxClaimAttempts = 5;
// A join relayed to an owner that went away is looked up again every RelayRetry, for as long as a lease
// takes to run out and a little more.
constexpr auto RelayRetry = std::chrono::milliseconds(250);
constexpr auto RelayPatience = std::chrono::milliseconds(6500);

} // namespace

void Session::CreateInCluster(std::string name, int32_t kit, std::string text, int attempt) {
    ClusterPort& node = *_host.Node();
    if (node.RoomsFull()) {
        _host.CancelCreate(_key);
        // Full here: the node with the fewest rooms makes it (a relayed create is never passed on again).
        if (!_peer) {
            if (auto address = node.LeastLoaded()) {
                _relayCode.clear();
                StartRelay(*address, "/ws", std::move(text));
                return;
            }
        }
        _host.Refused(Refusal::RoomsFull, _address);
        SendError(ServerFullText);
        return;
    }
    const std::string code = node.FreshCode();
    _helloPending = true;
    node.ClaimNew(code, _key,
                  [self = Self(), code, name = std::move(name), kit, text = std::move(text),
                   attempt](Cluster::Claim claim) mutable {
                      asio::post(self->_context, [self, code, claim, name = std::move(name), kit,
                                                  text = std::move(text), attempt]() mutable {
                          self->Claimed(code, claim, std::move(name), kit, std::move(text), attempt);
                      });
                  });
}

void Session::Claimed(const std::string& code, Cluster::Claim claim, std::string name, int32_t kit, std::string text,
                      int attempt) {
    ClusterPort& node = *_host.Node();
    _helloPending = false;
    if (_closing || _ended) {
        if (claim == Cluster::Claim::Claimed) node.Release(code);
        _host.CancelCreate(_key);
        return;
    }
    switch (claim) {
        case Cluster::Claim::Taken:
            if (attempt + 1 < MaxClaimAttempts) {
                CreateInCluster(std::move(name), kit, std::move(text), attempt + 1);
                return;
            }
            [[fallthrough]];
        case Cluster::Claim::Unavailable:
            _host.CancelCreate(_key);
            SendError(BusyText);
            return;
        case Cluster::Claim::TooManyCreates:
            _host.CancelCreate(_key);
            _host.Refused(Refusal::AddressCreates, _address);
            SendError(AddressCreatesText);
            Close(CloseCode::TryAgainLater, true);
            return;
        case Cluster::Claim::Claimed: break;
    }
    auto room = node.CreateRoomAs(code, _key, _context);
    if (!room) {
        node.Release(code);
        _host.CancelCreate(_key);
        _host.Refused(Refusal::RoomsFull, _address);
        SendError(ServerFullText);
        return;
    }
    Enter(std::move(room));
    _room->Post(
        [member = _member, name = std::move(name), kit](Room& room) { room.AddHost(member, name, kit, Clock::now()); });
}

void Session::JoinInCluster(const std::string& code, std::string text) {
    if (_relayCode != code || _relayHello != text) {
        // A new join (not the look-up again of one whose owner went away): its patience starts now.
        _relayCode = code;
        _relayHello = text;
        _relayGiveUp = Clock::now() + RelayPatience;
    }
    _helloPending = true;
    _host.Node()->Find(code, _key, [self = Self(), code, text = std::move(text)](Cluster::Found found) mutable {
        asio::post(self->_context, [self, code, found = std::move(found), text = std::move(text)]() mutable {
            self->Located(code, found, std::move(text));
        });
    });
}

void Session::Located(const std::string& code, const Cluster::Found& found, std::string text) {
    ClusterPort& node = *_host.Node();
    _helloPending = false;
    if (_closing || _ended) return;
    if (!found.Available) {
        // Without the directory nobody can say where the room is: the client tries again on its own.
        SendError(BusyText);
        CloseNow(CloseCode::TryAgainLater, true);
        return;
    }
    if (found.Blocked) {
        _host.Stats().FailedJoins.fetch_add(1, std::memory_order_relaxed);
        SendError(TooManyAttemptsText);
        return;
    }
    if (found.OwnerNode && *found.OwnerNode != node.NodeId()) {
        // A relayed join is never passed on again: the node that sent it asks the directory itself.
        if (_peer) {
            NoRoom(code);
            return;
        }
        StartRelay(found.OwnerAddress, "/ws?room=" + code, std::move(text));
        return;
    }
    if (auto room = _host.FindRoom(code)) {
        // Made here meanwhile (taken over by another of this node's players, say).
        JoinHere(room, text);
        return;
    }
    // No owner but its state is there, or this node's own name from before a restart: take it over.
    if (found.Resumable || found.OwnerNode) {
        TakeOver(code, std::move(text));
        return;
    }
    NoRoom(code);
}

void Session::TakeOver(const std::string& code, std::string text) {
    _helloPending = true;
    _host.Node()->ClaimOrphan(code, [self = Self(), code, text = std::move(text)](Cluster::Claim claim) mutable {
        auto deliver = [self, code](Cluster::Claim c, std::optional<LoadedRoom> room, std::string t) {
            asio::post(self->_context, [self, code, c, room = std::move(room), t = std::move(t)]() mutable {
                self->TookOver(code, c, std::move(room), std::move(t));
            });
        };
        if (claim != Cluster::Claim::Claimed) return deliver(claim, std::nullopt, std::move(text));
        self->_host.Node()->LoadRoom(code, [deliver, text = std::move(text)](std::optional<LoadedRoom> room) mutable {
            deliver(Cluster::Claim::Claimed, std::move(room), std::move(text));
        });
    });
}

void Session::TookOver(const std::string& code, Cluster::Claim claim, std::optional<LoadedRoom> loaded,
                       std::string text) {
    ClusterPort& node = *_host.Node();
    _helloPending = false;
    const bool claimed = claim == Cluster::Claim::Claimed;
    if (claimed && !_host.FindRoom(code) && (_closing || _ended || !loaded)) {
        // Not to be rebuilt here after all: free for the next join, wherever it comes.
        node.Release(code);
    }
    if (_closing || _ended) return;
    if (claim == Cluster::Claim::Taken) {
        // Another node was quicker: the look-up finds it there now.
        JoinInCluster(code, std::move(text));
        return;
    }
    if (!claimed) {
        SendError(BusyText);
        CloseNow(CloseCode::TryAgainLater, true);
        return;
    }
    if (auto room = _host.FindRoom(code)) {
        JoinHere(room, text);
        return;
    }
    if (!loaded) {
        NoRoom(code);
        return;
    }
    auto actor = Rebuild(code, *loaded);
    if (!actor) return;
    if (!node.InsertRoom(code, actor)) {
        if (auto room = _host.FindRoom(code)) {
            JoinHere(room, text);
            return;
        }
        node.Release(code);
        _host.Refused(Refusal::RoomsFull, _address);
        SendError(ServerFullText);
        return;
    }
    actor->Start();
    _host.Stats().Failovers.fetch_add(1, std::memory_order_relaxed);
    LogInfo(code, std::string("room taken over") + (loaded->Record.empty() ? "" : " with its running match"));
    JoinHere(actor, text);
}

std::shared_ptr<RoomActor> Session::Rebuild(const std::string& code, const LoadedRoom& loaded) {
    StoredRoom state;
    std::string error;
    std::shared_ptr<RoomActor> actor;
    if (DecodeRoomState(loaded.State, state, error) && state.Code == code) {
        actor = _host.Node()->MakeRoom(code, _context);
        if (!actor->Restore(state, loaded.Record, error)) actor.reset();
    } else if (error.empty()) {
        error = "the state names another code";
    }
    if (!actor) {
        // Untrusted when read back: a state or record that does not replay is refused, never guessed at.
        LogError(code, "cannot take the room over: " + error);
        _host.Node()->Release(code);
        NoRoom(code);
    }
    return actor;
}

void Session::StartRelay(const std::string& address, const std::string& path, std::string first) {
    RelayLink::Target target;
    if (!SplitHostPort(address, target.Host, target.Port)) {
        SendError(BusyText);
        return;
    }
    target.Path = path;
    target.ProofHeader = Cluster::RelayHeader;
    target.Proof = _host.Node()->SignRelay(_address, path, address);
    std::weak_ptr<Session> weak = Self();
    _relayJoined = false;
    _relay = RelayLink::Open(_context, std::move(target), std::move(first),
                             {[weak](std::string text) {
                                  if (auto self = weak.lock()) self->FromRelay(std::move(text));
                              },
                              [weak] {
                                  if (auto self = weak.lock()) self->RelayEnded();
                              }});
    _host.Stats().RelayedConnections.fetch_add(1, std::memory_order_relaxed);
    _host.Stats().RelayedTotal.fetch_add(1, std::memory_order_relaxed);
}

void Session::FromRelay(std::string text) {
    if (_closing || _ended) return;
    if (!_relayJoined) {
        static constexpr std::string_view LobbyPrefix = "{\"t\":\"lobby\"";
        static constexpr std::string_view ErrorPrefix = "{\"t\":\"error\"";
        const std::string_view head = std::string_view(text).substr(0, LobbyPrefix.size());
        if (head == LobbyPrefix) {
            _relayJoined = true;
            _relayCode.clear();
            _quickRelayCode.clear();
        } else if (std::string_view(text).substr(0, ErrorPrefix.size()) == ErrorPrefix) {
            // Refused by the owner: the connection is this node's again, as after a refusal here.
            DropRelay();
        }
    }
    Send(std::move(text));
}

void Session::RelayEnded() {
    const bool joined = _relayJoined;
    DropRelay();
    if (!joined && !_quickRelayCode.empty()) {
        // The owner never seated the player: the seat taken for it there is free again.
        _host.Node()->QuickSeatUnused(_quickRelayCode);
        _quickRelayCode.clear();
    }
    if (_closing || _ended) return;
    if (!joined && !_relayCode.empty() && Clock::now() < _relayGiveUp) {
        _helloPending = true;
        if (!_relayRetry) _relayRetry.emplace(_context);
        _relayRetry->expires_after(RelayRetry);
        _relayRetry->async_wait([self = Self()](boost::system::error_code ec) {
            if (ec || self->_closing || self->_ended) return;
            self->_helloPending = false;
            self->JoinInCluster(self->_relayCode, self->_relayHello);
        });
        return;
    }
    // The owner went away (stopped, killed, or handing its rooms over): the client comes back through
    // the balancer and finds the room wherever it is by then.
    CloseNow(CloseCode::GoingAway, true);
}

void Session::DropRelay() {
    if (!_relay) return;
    _relay->Close();
    _relay.reset();
    _host.Stats().RelayedConnections.fetch_sub(1, std::memory_order_relaxed);
}

} // namespace Tinderbrisk::Server
