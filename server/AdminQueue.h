#pragma once
// The admin port's connections still waiting for their whole request, oldest first. The port takes a
// handful of connections at once; when they are all taken, the oldest of those that have not sent
// their request yet is closed for the newcomer, so a client that holds half-sent requests open cannot
// keep a balancer's health check out. A connection with its whole request is being answered and is
// never the one to go. No sockets here: a connection hands in how it is closed.

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace Tinderbrisk::Server {

class AdminQueue {
public:
    using Ticket = uint64_t;

    // A connection that waits for its request; close runs (on the caller of CloseOldest) to end it.
    Ticket Waiting(std::function<void()> close);
    // Its request is whole, or it is gone: it is no longer one to close. Again is a no-op.
    void Done(Ticket ticket);
    // Closes the oldest waiting connection; false when none waits.
    bool CloseOldest();
    size_t WaitingCount();

private:
    struct Entry {
        Ticket Id;
        std::function<void()> Close;
    };
    std::mutex _mutex;
    std::list<Entry> _waiting; // oldest first
    Ticket _next = 1;
};

} // namespace Tinderbrisk::Server
