#include "server/StoreWriter.h"

#include "server/Log.h"
#include "server/Metrics.h"

namespace Tinderbrisk::Server {

namespace {

constexpr auto PruneEvery = std::chrono::minutes(10);
constexpr auto ErrorLogEvery = std::chrono::seconds(10);
constexpr auto GatherFor = std::chrono::milliseconds(2);
constexpr size_t GatherUpTo = 512;

} // namespace

StoreWriter::StoreWriter(RoomStore& store, std::chrono::seconds retention, Metrics* stats)
    : _store(store), _retention(retention), _stats(stats), _thread([this] { Run(); }) {}

StoreWriter::~StoreWriter() { Close(); }

void StoreWriter::Submit(std::vector<RoomWrite>& writes, std::function<void()> done) {
    Item item;
    item.Writes.swap(writes);
    item.Done = std::move(done);
    bool wake;
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(std::move(item));
        // The writer is woken for the first of a batch and for a full one, not for each in between.
        wake = _queue.size() == 1 || _queue.size() >= GatherUpTo;
    }
    if (wake) _wake.notify_one();
}

void StoreWriter::Close() {
    {
        std::lock_guard lock(_mutex);
        if (_closing && !_thread.joinable()) return;
        _closing = true;
    }
    _wake.notify_one();
    if (_thread.joinable()) _thread.join();
}

void StoreWriter::Run() {
    std::vector<Item> batch;
    std::vector<RoomWrite> writes;
    auto lastPrune = std::chrono::steady_clock::now() - PruneEvery;
    auto lastError = std::chrono::steady_clock::now() - ErrorLogEvery;
    uint64_t failedSinceLog = 0;
    while (true) {
        {
            std::unique_lock lock(_mutex);
            _wake.wait_for(lock, PruneEvery, [&] { return _closing || !_queue.empty(); });
            // A commit writes every page it touched whole: gathering the ticks of many rooms for a
            // moment makes one commit of what would be dozens, for a delay well inside a tick's budget.
            if (!_closing && !_queue.empty())
                _wake.wait_for(lock, GatherFor, [&] { return _closing || _queue.size() >= GatherUpTo; });
            batch.swap(_queue);
            if (batch.empty() && _closing) break;
        }
        const auto now = std::chrono::steady_clock::now();
        std::string error;
        if (now - lastPrune >= PruneEvery) {
            lastPrune = now;
            if (!_store.Prune(UnixSeconds() - _retention.count(), error)) LogError("", error);
        }
        if (batch.empty()) continue;
        writes.clear();
        for (Item& item : batch)
            for (RoomWrite& w : item.Writes) writes.push_back(std::move(w));
        const auto started = std::chrono::steady_clock::now();
        const bool ok = _store.Apply(writes, error);
        if (_stats) {
            _stats->StoreCommits.fetch_add(1, std::memory_order_relaxed);
            _stats->StoreWrites.fetch_add(writes.size(), std::memory_order_relaxed);
            _stats->StoreCommitSeconds.Observe(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        }
        if (!ok) {
            if (_stats) _stats->StoreFailures.fetch_add(1, std::memory_order_relaxed);
            ++failedSinceLog;
            if (now - lastError >= ErrorLogEvery) {
                LogError("", "the data file could not be written (" + std::to_string(failedSinceLog) +
                                 " commits failed): " + error + "; play goes on without it");
                lastError = now;
                failedSinceLog = 0;
            }
        }
        for (Item& item : batch)
            if (item.Done) item.Done();
        batch.clear();
    }
}

} // namespace Tinderbrisk::Server
