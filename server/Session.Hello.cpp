// A session's hello (create or join) on this process, its stay in a room and what it hands the room.

#include <boost/asio/post.hpp>

#include "server/Log.h"
#include "server/RoomActor.h"
#include "server/Session.h"
#include "server/Text.h"
#include "sim/Runtime/Assert.h"
#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Server {

using Sim::Net::MsgType;
using Sim::Net::NetMsg;

void Session::ToRoom(NetMsg& msg, std::string_view text) {
    if (msg.T == MsgType::Quick || msg.T == MsgType::Watch) {
        // Answered, not obeyed, in a room: a quick match or watch never moves a seated player.
        if (_room) {
            SendError(AlreadyInRoomText);
            return;
        }
        _wantsWaiting = msg.Want == Sim::Net::WantWaiting;
        _asksDeltas = _host.Options().StateDelta && msg.Delta == Sim::Net::DeltaFormat;
        if (msg.T == MsgType::Quick) HelloQuick(msg, text);
        else HelloWatch(msg, text);
        return;
    }
    if (msg.T == MsgType::Create || msg.T == MsgType::Join) {
        // One room per connection at a time; a hello while in one is answered, not obeyed, except a
        // "join" of the same room with a token: the seat's owner showing it has the token.
        if (!_room) {
            _wantsWaiting = msg.Want == Sim::Net::WantWaiting;
            Hello(msg, text);
        } else if (msg.T == MsgType::Join && !msg.Token.empty() && CleanCode(msg.Code) == _room->Code()) {
            _room->Post([member = _member, m = std::move(msg)](Room& room) {
                room.Join(member, m.Name, m.Kit, m.Token, Clock::now());
            });
        } else {
            SendError(AlreadyInRoomText);
        }
        return;
    }
    if (!_room) return;
    if (msg.T == MsgType::Cmd) {
        // The command alone goes to the room, not the whole message it came in.
        _room->Post([member = _member, cmd = msg.Cmd](Room& room) { room.Receive(*member, cmd, Clock::now()); });
        return;
    }
    const bool leaving = msg.T == MsgType::Leave;
    _room->Post([member = _member, m = std::move(msg)](Room& room) { room.Receive(*member, m, Clock::now()); });
    // The room lets the seat go on its strand; a "create" or "join" right behind the "leave" must not
    // find this session still in the room meanwhile (it would go unanswered).
    if (leaving) Leave();
}

void Session::Hello(NetMsg& msg, std::string_view text) {
    _asksDeltas = _host.Options().StateDelta && msg.Delta == Sim::Net::DeltaFormat;
    if (msg.T == MsgType::Create) HelloCreate(msg, text);
    else HelloJoin(msg, text);
}

void Session::HelloCreate(NetMsg& msg, std::string_view text) {
    if (_host.Draining()) {
        SendError(RestartingText);
        return;
    }
    const auto verdict = _host.TryCreate(_key, Clock::now());
    if (verdict != AddressBudgets::RoomVerdict::Granted) {
        // Over a budget of its own address: say why, then close so the client knows to wait.
        const bool rooms = verdict == AddressBudgets::RoomVerdict::TooManyRooms;
        _host.Refused(rooms ? Refusal::AddressRooms : Refusal::AddressCreates, _address);
        SendError(rooms ? AddressRoomsText : AddressCreatesText);
        Close(CloseCode::TryAgainLater, true);
        return;
    }
    if (_host.Node()) {
        CreateInCluster(std::move(msg.Name), msg.Kit, std::string(text), 0);
        return;
    }
    auto room = _host.CreateRoom(_key, _context);
    if (!room) {
        _host.CancelCreate(_key);
        _host.Refused(Refusal::RoomsFull, _address);
        SendError(ServerFullText);
        return;
    }
    Enter(std::move(room));
    _room->Post([member = _member, name = std::move(msg.Name), kit = msg.Kit](Room& room) {
        room.AddHost(member, name, kit, Clock::now());
    });
}

void Session::HelloJoin(NetMsg& msg, std::string_view text) {
    const std::string code = CleanCode(msg.Code);
    if (_host.JoinBlocked(_key, Clock::now())) {
        _host.Stats().FailedJoins.fetch_add(1, std::memory_order_relaxed);
        SendError(TooManyAttemptsText);
        return;
    }
    auto room = _host.FindRoom(code);
    if (!room && _host.Node()) {
        // Not here: the directory knows where, or whether it waits for a node to take it over.
        JoinInCluster(code, std::string(text));
        return;
    }
    if (!room) {
        NoRoom(code);
        return;
    }
    Enter(std::move(room));
    _room->Post([self = Self(), member = _member, name = std::move(msg.Name), kit = msg.Kit,
                 token = std::move(msg.Token)](Room& room) {
        const auto result = room.Join(member, name, kit, token, Clock::now());
        if (result == Room::JoinResult::Full || result == Room::JoinResult::Closed) self->_host.JoinFailed(self->Key());
    });
}

void Session::NoRoom(const std::string& code) {
    // Its players are told what became of it; that is no guess at a code.
    if (_host.Unrestorable(code)) {
        SendError(UnrestorableText);
        return;
    }
    _host.JoinFailed(_key);
    SendError("No room with code " + code + ".");
}

void Session::JoinHere(const std::shared_ptr<RoomActor>& room, const std::string& text) {
    auto msg = Sim::Net::Parse(text);
    if (!msg) return;
    _wantsWaiting = msg->Want == Sim::Net::WantWaiting;
    if (msg->T == MsgType::Watch) {
        WatchHere(room);
        return;
    }
    Enter(room);
    _room->Post([member = _member, m = std::move(*msg)](Room& room) {
        room.Join(member, m.Name, m.Kit, m.Token, Clock::now());
    });
}

void Session::Detached(uint64_t ticket) {
    // Only the current stay may end this way: after a "leave" the session may already be in another room,
    // or in the same one again, by the time the room's goodbye for the earlier stay arrives.
    boost::asio::post(_context, [self = Self(), ticket] {
        if (self->_member && self->_member->Ticket() == ticket) self->Leave();
    });
}

void Session::Enter(std::shared_ptr<RoomActor> room) {
    TB_ASSERT(room && !_room && !_member);
    _room = std::move(room);
    _member = std::make_shared<Membership>(weak_from_this(), ++_tickets, _wantsWaiting);
    if (_asksDeltas) _member->AskForDeltas();
}

void Session::Leave() {
    TB_ASSERT((_room == nullptr) == (_member == nullptr));
    _room.reset();
    _member.reset();
}

} // namespace Tinderbrisk::Server
