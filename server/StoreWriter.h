#pragma once
// The one thread that writes to a durable RoomStore. Rooms on every I/O thread hand it their writes;
// it takes everything that has arrived since its last commit, applies it in one transaction, and then
// runs each submission's completion (which posts the room's states back to the room's own thread). So
// a tick's states go out only once its commands are in the store, and many rooms share one commit.
//
// A commit that fails (a full disk, a file size limit) is not lost: its writes stay, in order, in front
// of everything that comes after them, and go into the next commit, tried again every RetryEvery even
// when nothing new comes. So the file only ever holds a whole prefix of what the rooms wrote, never a
// record with a gap in it, and it catches up by itself once the disk takes writes again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/RoomStore.h"

namespace Tinderbrisk::Server {

struct Metrics;

// Leaves out of writes, kept in order, every write that a later one of the same room makes moot: a
// state before a later state or drop; a match's header and tick lines before a later header, end or
// drop (a finished record and a drop always stay). What the file holds after the rest is what it would hold after all
// of them.
void DropSuperseded(std::vector<RoomWrite>& writes);

class StoreWriter {
public:
    // Finished records older than retention are forgotten now and then.
    StoreWriter(RoomStore& store, std::chrono::seconds retention, Metrics* stats);
    ~StoreWriter();
    StoreWriter(const StoreWriter&) = delete;
    StoreWriter& operator=(const StoreWriter&) = delete;

    // Any thread. The writes are moved out of (the vector keeps its capacity for the caller's next
    // ones). done, when given, runs on the writer's thread after the commit, or after a failed one:
    // the game goes on, not durable, rather than stopping every room.
    void Submit(std::vector<RoomWrite>& writes, std::function<void()> done);
    // Writes everything submitted so far, runs the completions, and stops the thread. Writes the file
    // still refuses are tried again for up to closeRetries, then given up (said in the log).
    void Close(std::chrono::milliseconds closeRetries = std::chrono::seconds(5));
    // False from a failed commit until a commit takes every write held back since: while false, the
    // file lags behind play.
    bool Healthy() const { return _healthy.load(std::memory_order_relaxed); }

    static constexpr auto RetryEvery = std::chrono::milliseconds(250);

private:
    struct Item {
        std::vector<RoomWrite> Writes;
        std::function<void()> Done;
    };
    void Run();
    // Commits the held-back writes and then the batch's; true when they are in the file.
    bool Commit(std::vector<Item>& batch, std::string& error);

    RoomStore& _store;
    std::chrono::seconds _retention;
    Metrics* _stats;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<Item> _queue;
    bool _closing = false;
    std::chrono::milliseconds _closeRetries{0};
    // Writes of failed commits, in the order submitted (the writer's thread alone).
    std::vector<RoomWrite> _unwritten;
    std::atomic<bool> _healthy{true};
    std::thread _thread;
};

} // namespace Tinderbrisk::Server
