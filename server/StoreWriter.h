#pragma once
// The one thread that writes to a durable RoomStore. Rooms on every I/O thread hand it their writes;
// it takes everything that has arrived since its last commit, applies it in one transaction, and then
// runs each submission's completion (which posts the room's states back to the room's own thread). So
// a tick's states go out only once its commands are in the store, and many rooms share one commit.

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
    // Writes everything submitted so far, runs the completions, and stops the thread.
    void Close();

private:
    struct Item {
        std::vector<RoomWrite> Writes;
        std::function<void()> Done;
    };
    void Run();

    RoomStore& _store;
    std::chrono::seconds _retention;
    Metrics* _stats;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::vector<Item> _queue;
    bool _closing = false;
    std::thread _thread;
};

} // namespace Tinderbrisk::Server
