// The room actor's timer and writes, and the commit inbox.

#include "server/RoomActor.h"

#include <functional>

#include "server/StoreWriter.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {

RoomActor::RoomActor(RoomHost& host, std::string code, std::string owner, boost::asio::io_context& context)
    : _host(host),
      _code(code),
      _owner(std::move(owner)),
      _context(context),
      _timer(context),
      _room(std::move(code), host.RoomEnvironment(), Clock::now()),
      _serial(_room.Serial()) {
    Alive.fetch_add(1);
}

void RoomActor::Start() {
    TB_ASSERT(!_started);
    _started = true;
    boost::asio::post(_context, [self = shared_from_this()] { self->Settle(); });
}

void RoomActor::Persist(bool wrote) {
    StoreWriter* writer = _host.Writer();
    if (!writer) {
        // Memory only: the finished records, kept at once.
        std::string ignored;
        if (wrote) _host.Store().Apply(_writes, ignored);
        _writes.clear();
        return;
    }
    std::function<void()> done;
    if (_room.AwaitingCommit() && !_commitAsked) {
        // The writer commits in order: once this submission is in, so is the awaited tick.
        _commitAsked = true;
        done = [self = shared_from_this()] { self->_host.InboxOf(self->_context).Add(self); };
    }
    if (wrote || done) writer->Submit(_writes, std::move(done));
}

void RoomActor::Committed(TimePoint now) {
    TB_ASSERT(OnOwnThread());
    _commitAsked = false;
    _room.Committed(now);
    Settle();
}

void RoomActor::Settle() {
    TB_ASSERT(OnOwnThread());
    // The room's writes go to the store before it leaves the lobby's map, so a new room under the same
    // code always writes after this one's last.
    Persist(_room.TakeWrites(_writes));
    if (_room.Closed()) {
        if (!_removed) {
            _removed = true;
            _timer.cancel();
            _host.RoomClosed(_owner, _code, this);
        }
        return;
    }
    const auto next = _room.NextDeadline();
    if (next == _armed) return;
    _armed = next;
    ++_generation;
    if (!next) {
        _timer.cancel();
        return;
    }
    _timer.expires_at(*next);
    _timer.async_wait([self = shared_from_this(), generation = _generation](boost::system::error_code ec) {
        if (ec || generation != self->_generation) return;
        self->_armed.reset();
        self->_room.OnTimer(Clock::now());
        self->Settle();
    });
}

void CommitInbox::Add(std::shared_ptr<RoomActor> room) {
    bool first;
    {
        std::lock_guard lock(_mutex);
        first = _rooms.empty();
        _rooms.push_back(std::move(room));
    }
    if (first) boost::asio::post(_context, [this] { Deliver(); });
}

void CommitInbox::Clear() {
    std::lock_guard lock(_mutex);
    _rooms.clear();
}

void CommitInbox::Deliver() {
    TB_ASSERT(_context.get_executor().running_in_this_thread());
    {
        std::lock_guard lock(_mutex);
        _delivering.swap(_rooms);
    }
    const TimePoint now = Clock::now();
    for (auto& room : _delivering) room->Committed(now);
    _delivering.clear();
}

} // namespace Tinderbrisk::Server
