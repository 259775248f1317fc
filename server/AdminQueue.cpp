/*
 * Keeps waiting connections under rising ticket numbers, where an entry leaves through either Done
 * or CloseOldest, whichever takes the mutex first, so the queue runs a close function at most
 * once.
 */
#include "server/AdminQueue.h"

#include <utility>

namespace Tinderbrisk::Server {

AdminQueue::Ticket AdminQueue::Waiting(std::function<void()> close) {
    std::lock_guard lock(_mutex);
    const Ticket id = _next++;
    _waiting.push_back(Entry{id, std::move(close)});
    return id;
}

void AdminQueue::Done(Ticket ticket) {
    std::lock_guard lock(_mutex);
    for (auto it = _waiting.begin(); it != _waiting.end(); ++it)
        if (it->Id == ticket) {
            _waiting.erase(it);
            return;
        }
}

bool AdminQueue::CloseOldest() {
    std::function<void()> close;
    {
        std::lock_guard lock(_mutex);
        if (_waiting.empty()) return false;
        // Moved out first, because pop_front destroys the entry; a later Done finds no such ticket
        // and changes nothing.
        close = std::move(_waiting.front().Close);
        _waiting.pop_front();
    }
    // Outside the lock: closing may end the connection, whose Done comes back here.
    if (close) close();
    return true;
}

size_t AdminQueue::WaitingCount() {
    std::lock_guard lock(_mutex);
    return _waiting.size();
}

} // namespace Tinderbrisk::Server
