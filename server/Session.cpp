// A session's life and its messages: the write queue, the bound on what waits for a slow reader, the
// rate limit and the messages handed to the room.

#include "server/Session.h"

#include <algorithm>

#include <boost/asio/post.hpp>

#include "server/Log.h"
#include "server/Relay.h"
#include "server/RoomActor.h"
#include "server/Text.h"
#include "sim/Runtime/Assert.h"
#include "sim/Runtime/Net/Protocol.h"

namespace Tinderbrisk::Server {
namespace {
namespace asio = boost::asio;
} // namespace

using Sim::Net::MsgType;
using Sim::Net::NetMsg;

Session::Session(SessionHost& host, asio::io_context& context, std::string address, AdmissionPtr admission)
    : _host(host),
      _context(context),
      _address(std::move(address)),
      _key(AddressKey(_address)),
      _admission(std::move(admission)),
      _flood(Clock::now(), host.Options().TimeScale),
      _behind(host.Options().TimeScale) {
    Alive.fetch_add(1);
}

Session::~Session() {
    if (_peer) _host.Stats().PeerConnections.fetch_sub(1, std::memory_order_relaxed);
    Alive.fetch_sub(1);
}

void Session::ForgetRoom() {
    _room.reset();
    _member.reset();
    _relay.reset();
}

void Session::MarkPeer() {
    _peer = true;
    _host.Stats().PeerConnections.fetch_add(1, std::memory_order_relaxed);
}

void Session::Send(std::string text) {
    const size_t n = text.size();
    if (!_out.Reserve(n, _host.Options().MaxQueueBytes)) {
        // A reader this far behind will not catch up: close rather than hold its messages.
        if (_out.FirstOverflow()) {
            asio::post(_context, [self = Self()] {
                // Already on its way out (for falling behind, say): counted once.
                if (self->_closing || self->_ended) return;
                self->_host.Stats().ClosedSlowReader.fetch_add(1, std::memory_order_relaxed);
                LogWarn("", "closing slow reader " + self->_address + ": more than " +
                                std::to_string(self->_host.Options().MaxQueueBytes) + " bytes unsent");
                self->_closing = true;
                self->Abort();
            });
        }
        return;
    }
    // From the room on this session's own context (the usual case): queued at once, without a handler.
    if (OnOwnThread()) {
        Enqueue(std::move(text));
        return;
    }
    asio::post(_context, [self = Self(), text = std::move(text)]() mutable { self->Enqueue(std::move(text)); });
}

bool Session::OnOwnThread() const { return _context.get_executor().running_in_this_thread(); }

void Membership::Send(std::string text) {
    if (auto session = _session.lock()) session->Send(std::move(text));
}

void Membership::Detached(const Room&) {
    if (auto session = _session.lock()) session->Detached(_ticket);
}

void Membership::CloseSession() {
    if (auto session = _session.lock()) session->Close(CloseCode::GoingAway, true);
}

void Session::Close(CloseCode code, bool flush) {
    asio::post(_context, [self = Self(), code, flush] { self->CloseNow(code, flush); });
}

void Session::Enqueue(std::string text) {
    TB_ASSERT(OnOwnThread());
    if (_closing || _ended) {
        _out.Unreserve(text.size());
        return;
    }
    static constexpr std::string_view StatePrefix = "{\"t\":\"state\"";
    const bool state = std::string_view(text).substr(0, StatePrefix.size()) == StatePrefix;
    const bool delta = !state && Sim::Net::IsDeltaText(text);
    const size_t size = text.size();
    _out.Push(std::move(text));
    if (!_out.Writing()) WriteNext();
    // A delta is watched as the state it stands for: behind by two whole states' worth of bytes.
    if (state) _stateBytes = size;
    if (state || delta) CheckBehind(std::max(size, _stateBytes));
}

void Session::CheckBehind(size_t stateBytes) {
    const auto now = Clock::now();
    const auto verdict = _behind.Check(now, _out.QueuedBytes(), stateBytes, [this] { return KernelUnsent(); });
    if (!verdict) return;
    _host.Stats().ClosedSlowReader.fetch_add(1, std::memory_order_relaxed);
    LogWarn("", "closing " + _address + ": " + std::to_string(verdict->Unsent) + " bytes of states unsent for " +
                    std::to_string(std::chrono::duration_cast<std::chrono::seconds>(verdict->For).count()) + " s");
    CloseNow(CloseCode::TryAgainLater, false, BehindText);
}

void Session::WriteNext() { StartWrite(_out.BeginWrite()); }

void Session::Written(bool failed) {
    TB_ASSERT(OnOwnThread());
    const size_t n = _out.EndWrite();
    if (failed) {
        // The read side sees the same failure and ends the session.
        return;
    }
    _host.Stats().MessagesOut.fetch_add(1, std::memory_order_relaxed);
    _host.Stats().BytesOut.fetch_add(n, std::memory_order_relaxed);
    if (!_out.Empty() && !(_closing && !_out.CloseWaiting())) {
        WriteNext();
        return;
    }
    if (const CloseReason* close = _out.TakeClose()) StartClose(*close);
}

void Session::CloseNow(CloseCode code, bool flush, std::string reason) {
    TB_ASSERT(OnOwnThread());
    if (_closing || _ended) return;
    _closing = true;
    // Keep only the message being written; the transport finishes it before the close frame.
    if (!flush) _out.DropUnsent();
    _out.CloseAfterFlush(code, std::move(reason));
    if (!_out.Writing()) StartClose(*_out.TakeClose());
}

void Session::UpgradeBegun(std::function<void()> evict) {
    if (_admission) _admission->OnEvict(std::move(evict));
}

void Session::UpgradeFailed(const std::string& why) {
    _host.UpgradeEnded();
    LogDebug("", "WebSocket handshake from " + _address + " failed: " + why);
}

void Session::Upgraded() {
    TB_ASSERT(OnOwnThread());
    if (_admission) _admission->HandshakeDone();
    Metrics& stats = _host.Stats();
    const int64_t open = stats.Connections.fetch_add(1) + 1;
    stats.ConnectionsAccepted.fetch_add(1, std::memory_order_relaxed);
    // Registered before looking at the stop, which sets its flag before it closes the registered:
    // either the stop closes this session or this session sees the stop.
    _host.Register(Self());
    _host.UpgradeEnded();
    const bool stopping = _host.Stopping();
    const bool full = open > _host.Options().MaxConnections;
    Opened(stopping || full, stopping ? Refusal::Stopping : Refusal::ServerFull);
}

void Session::Opened(bool refuse, Refusal cause) {
    if (!refuse) return;
    _host.Stats().ConnectionsRefused.fetch_add(1, std::memory_order_relaxed);
    _host.Refused(cause, _address);
    if (cause == Refusal::Stopping) {
        // Finished its handshake just as the stop began: it goes the way of every other connection.
        Close(CloseCode::GoingAway, false);
        return;
    }
    SendError(ServerFullText);
    Close(CloseCode::TryAgainLater, true);
}

void Session::SendError(const std::string& text) {
    NetMsg msg;
    msg.T = MsgType::Error;
    msg.Error = text;
    Send(Sim::Net::Serialize(msg));
}

void Session::Received(std::string_view text, bool isText) {
    TB_ASSERT(OnOwnThread());
    auto& stats = _host.Stats();
    stats.MessagesIn.fetch_add(1, std::memory_order_relaxed);
    stats.BytesIn.fetch_add(text.size(), std::memory_order_relaxed);
    if (_closing) return;
    switch (_flood.Take(Clock::now())) {
        case FloodGuard::Verdict::Accept: break;
        case FloodGuard::Verdict::Drop: stats.DroppedRate.fetch_add(1, std::memory_order_relaxed); return;
        case FloodGuard::Verdict::Close:
            stats.DroppedRate.fetch_add(1, std::memory_order_relaxed);
            stats.ClosedFlood.fetch_add(1, std::memory_order_relaxed);
            LogWarn("", "closing " + _address + ": over the message rate for 10 s");
            CloseNow(CloseCode::PolicyError, false);
            return;
    }
    std::optional<NetMsg> msg;
    if (isText) msg = Sim::Net::Parse(text);
    if (!msg) {
        stats.DroppedUnreadable.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (msg->T == MsgType::Ping) {
        // Answered here, whatever room or relay the connection has: it checks this link alone.
        static const std::string pong = [] {
            NetMsg m;
            m.T = MsgType::Pong;
            return Sim::Net::Serialize(m);
        }();
        Send(pong);
        return;
    }
    if (_relay) {
        // The owner answers everything, as it would on its own port; a "leave" frees the connection
        // for a room of its own.
        _relay->Send(std::string(text));
        if (msg->T == MsgType::Leave) DropRelay();
        return;
    }
    if (_helloPending) {
        if (msg->T == MsgType::Create || msg->T == MsgType::Join || msg->T == MsgType::Quick ||
            msg->T == MsgType::Watch)
            SendError(AlreadyInRoomText);
        return;
    }
    ToRoom(*msg, text);
}

void Session::Ended(EndCause cause, const std::string& message) {
    TB_ASSERT(OnOwnThread());
    if (_ended) return;
    _ended = true;
    _host.Stats().Connections.fetch_sub(1);
    if (cause == EndCause::TooBig) {
        _host.Stats().ClosedTooBig.fetch_add(1, std::memory_order_relaxed);
        LogWarn("", "closed " + _address + ": message over " + std::to_string(MaxMessageBytes) + " bytes");
    } else if (cause == EndCause::Failed && !_closing) {
        LogInfo("", "connection " + _address + " ended: " + message);
    }
    _out.DropIfIdle();
    if (_room) {
        _room->Post([member = _member](Room& room) { room.Disconnect(*member, Clock::now()); });
        Leave();
    }
    DropRelay();
    // The connection is gone: its address may open another.
    _admission.reset();
    _host.Unregister(this);
}

} // namespace Tinderbrisk::Server
