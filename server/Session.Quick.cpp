// A session's quick match (a seat in a public room, on this process or, through the cluster's public
// lobbies, on another) and its watching of a room.

#include <boost/asio/post.hpp>

#include "server/Log.h"
#include "server/RoomActor.h"
#include "server/Session.h"
#include "server/Text.h"
#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Server {
namespace {

namespace asio = boost::asio;
using Sim::Net::NetMsg;

// A seat given out in a lobby that started or closed before the player got there is looked for again,
// this many times at most.
constexpr int MaxQuickAttempts = 4;

} // namespace

void Session::HelloQuick(NetMsg& msg, std::string_view text) {
    switch (QuickMatchAdmission(_room != nullptr || _helloPending, _host.Stopping(), _host.Draining())) {
        case QuickVerdict::Granted: break;
        case QuickVerdict::AlreadySeated: SendError(AlreadyInRoomText); return;
        case QuickVerdict::Busy: SendError(BusyText); return;
        case QuickVerdict::Draining: SendError(RestartingText); return;
    }
    // Only a relay from another node names the lobby: the seat was taken there. A player's own code is
    // no say in where it sits.
    if (_peer && !msg.Code.empty()) {
        auto room = _host.Node()->FindOrOpenPublic(CleanCode(msg.Code), _context);
        if (!room) {
            _host.Refused(Refusal::RoomsFull, _address);
            SendError(ServerFullText);
            return;
        }
        SeatQuick(std::move(room), std::move(msg.Name), msg.Kit, std::string(text), MaxQuickAttempts);
        return;
    }
    QuickSeat(std::move(msg.Name), msg.Kit, std::string(text), 0);
}

void Session::QuickSeat(std::string name, int32_t kit, std::string text, int attempt) {
    if (_host.Node()) {
        QuickInCluster(std::move(name), kit, std::move(text), attempt);
        return;
    }
    auto room = _host.ReserveQuickSeat(_context);
    if (!room) {
        QuickGone(std::move(name), kit, std::move(text), attempt);
        return;
    }
    SeatQuick(std::move(room), std::move(name), kit, std::move(text), attempt);
}

void Session::SeatQuick(std::shared_ptr<RoomActor> room, std::string name, int32_t kit, std::string text, int attempt) {
    Enter(std::move(room));
    _room->Post([self = Self(), member = _member, name = std::move(name), kit, text = std::move(text),
                 attempt](Room& room) mutable {
        if (room.JoinPublic(member, name, kit, Clock::now()) != Room::JoinResult::Closed) return;
        // Started or closed on the way: the stay ends here and the seat is looked for again.
        asio::post(self->_context, [self, ticket = member->Ticket(), name = std::move(name), kit,
                                    text = std::move(text), attempt]() mutable {
            if (!self->_member || self->_member->Ticket() != ticket) return;
            self->Leave();
            self->QuickGone(std::move(name), kit, std::move(text), attempt);
        });
    });
}

void Session::QuickGone(std::string name, int32_t kit, std::string text, int attempt) {
    if (_closing || _ended) return;
    if (attempt + 1 < MaxQuickAttempts) {
        QuickSeat(std::move(name), kit, std::move(text), attempt + 1);
        return;
    }
    _host.Refused(Refusal::RoomsFull, _address);
    SendError(_peer ? BusyText : ServerFullText);
}

void Session::QuickInCluster(std::string name, int32_t kit, std::string text, int attempt) {
    _helloPending = true;
    _host.Node()->ReserveQuickSeat([self = Self(), name = std::move(name), kit, text = std::move(text),
                                    attempt](QuickPlace placed) mutable {
        asio::post(self->_context,
                   [self, placed = std::move(placed), name = std::move(name), kit, text = std::move(text),
                    attempt]() mutable { self->QuickPlaced(placed, std::move(name), kit, std::move(text), attempt); });
    });
}

void Session::QuickPlaced(const QuickPlace& placed, std::string name, int32_t kit, std::string text, int attempt) {
    ClusterPort& node = *_host.Node();
    _helloPending = false;
    if (_closing || _ended) {
        // A fresh lobby nobody came to is let go; a seat taken in another is given back.
        if (placed.Fresh) node.Release(placed.Code);
        else if (!placed.Code.empty()) node.QuickSeatUnused(placed.Code);
        return;
    }
    if (!placed.Available) {
        SendError(BusyText);
        CloseNow(CloseCode::TryAgainLater, true);
        return;
    }
    if (placed.Code.empty()) {
        // The fresh code was another's meanwhile: drawn again.
        QuickGone(std::move(name), kit, std::move(text), attempt);
        return;
    }
    if (placed.OwnerNode != node.NodeId()) {
        // The owner seats the player in the lobby the seat was taken in: the hello goes on with its code.
        NetMsg hello;
        hello.T = Sim::Net::MsgType::Quick;
        hello.Code = placed.Code;
        hello.Name = std::move(name);
        hello.Kit = kit;
        _relayCode.clear();
        _quickRelayCode = placed.Code;
        StartRelay(placed.OwnerAddress, "/ws?room=" + placed.Code, Sim::Net::Serialize(hello));
        return;
    }
    auto room = node.FindOrOpenPublic(placed.Code, _context);
    if (!room) {
        if (placed.Fresh) node.Release(placed.Code);
        _host.Refused(Refusal::RoomsFull, _address);
        SendError(ServerFullText);
        return;
    }
    SeatQuick(std::move(room), std::move(name), kit, std::move(text), attempt);
}

void Session::HelloWatch(NetMsg& msg, std::string_view text) {
    const std::string code = CleanCode(msg.Code);
    if (_host.JoinBlocked(_key, Clock::now())) {
        _host.Stats().FailedJoins.fetch_add(1, std::memory_order_relaxed);
        SendError(TooManyAttemptsText);
        return;
    }
    auto room = _host.FindRoom(code);
    if (!room && _host.Node()) {
        // As a join: the directory says where, and the owner's answer comes through the relay.
        JoinInCluster(code, std::string(text));
        return;
    }
    if (!room) {
        NoRoom(code);
        return;
    }
    WatchHere(room);
}

void Session::WatchHere(const std::shared_ptr<RoomActor>& room) {
    Enter(room);
    _room->Post([self = Self(), member = _member](Room& room) {
        if (room.Watch(member, Clock::now()) == Room::WatchResult::Closed) self->_host.JoinFailed(self->Key());
    });
}

} // namespace Tinderbrisk::Server
