#include "server/StoreWriter.h"

#include <optional>
#include <unordered_map>

#include "server/Log.h"
#include "server/Metrics.h"

namespace Tinderbrisk::Server {

namespace {

constexpr auto PruneEvery = std::chrono::minutes(10);
constexpr auto ErrorLogEvery = std::chrono::seconds(10);
constexpr auto GatherFor = std::chrono::milliseconds(2);
constexpr size_t GatherUpTo = 512;

} // namespace

void DropSuperseded(std::vector<RoomWrite>& writes) {
    struct Later {
        bool State = false; // a later state or drop
        bool Match = false; // a later header, end or drop
    };
    std::unordered_map<std::string_view, Later> later;
    std::vector<bool> keep(writes.size(), true);
    for (size_t i = writes.size(); i-- > 0;) {
        const RoomWrite& w = writes[i];
        Later& l = later[w.Code];
        switch (w.What) {
            case RoomWrite::Kind::State:
                keep[i] = !l.State;
                l.State = true;
                break;
            case RoomWrite::Kind::BeginMatch:
                keep[i] = !l.Match;
                l.Match = true;
                break;
            case RoomWrite::Kind::Tick: keep[i] = !l.Match; break;
            // The finished record goes to the replays whatever follows.
            case RoomWrite::Kind::EndMatch: l.Match = true; break;
            // Kept: a code may be taken again by a new room after it.
            case RoomWrite::Kind::Drop: l.State = l.Match = true; break;
        }
    }
    size_t out = 0;
    for (size_t i = 0; i < writes.size(); ++i)
        if (keep[i]) {
            if (out != i) writes[out] = std::move(writes[i]);
            ++out;
        }
    writes.resize(out);
}

// _thread is the last member declared, so the mutex, queue and flag are built before Run starts to
// use them.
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

void StoreWriter::Close(std::chrono::milliseconds closeRetries) {
    {
        std::lock_guard lock(_mutex);
        if (_closing && !_thread.joinable()) return;
        _closing = true;
        _closeRetries = closeRetries;
    }
    _wake.notify_one();
    if (_thread.joinable()) _thread.join();
}

bool StoreWriter::Commit(std::vector<Item>& batch, std::string& error) {
    // The held-back writes first, as they were submitted; what later writes make moot goes, which
    // bounds them by the rooms' running matches however long the disk refuses.
    std::vector<RoomWrite> writes = std::move(_unwritten);
    _unwritten.clear();
    for (Item& item : batch)
        for (RoomWrite& w : item.Writes) writes.push_back(std::move(w));
    if (!_healthy.load(std::memory_order_relaxed)) DropSuperseded(writes);
    const auto started = std::chrono::steady_clock::now();
    const bool ok = _store.Apply(writes, error);
    if (_stats) {
        _stats->StoreCommits.fetch_add(1, std::memory_order_relaxed);
        _stats->StoreWrites.fetch_add(writes.size(), std::memory_order_relaxed);
        _stats->StoreCommitSeconds.Observe(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    if (!ok) _unwritten = std::move(writes);
    _healthy.store(ok, std::memory_order_relaxed);
    if (_stats) {
        _stats->StoreHealthy.store(ok ? 1 : 0, std::memory_order_relaxed);
        _stats->StoreUnwritten.store(static_cast<int64_t>(_unwritten.size()), std::memory_order_relaxed);
    }
    return ok;
}

void StoreWriter::Run() {
    std::vector<Item> batch;
    auto lastPrune = std::chrono::steady_clock::now() - PruneEvery;
    auto lastError = std::chrono::steady_clock::now() - ErrorLogEvery;
    std::optional<std::chrono::steady_clock::time_point> giveUpAt;
    uint64_t failedSinceLog = 0;
    while (true) {
        bool closing;
        {
            std::unique_lock lock(_mutex);
            // Held-back writes are tried again soon even when no room writes anything new.
            const auto wait = _unwritten.empty() ? std::chrono::milliseconds(PruneEvery) : RetryEvery;
            _wake.wait_for(lock, wait, [&] { return _closing || !_queue.empty(); });
            // A commit writes every page it touched whole: gathering the ticks of many rooms for a
            // moment makes one commit of what would be dozens, for a delay well inside a tick's budget.
            if (!_closing && !_queue.empty())
                _wake.wait_for(lock, GatherFor, [&] { return _closing || _queue.size() >= GatherUpTo; });
            batch.swap(_queue);
            closing = _closing;
            if (closing && !giveUpAt) giveUpAt = std::chrono::steady_clock::now() + _closeRetries;
        }
        const auto now = std::chrono::steady_clock::now();
        if (batch.empty() && _unwritten.empty() && closing) break;
        std::string error;
        if (now - lastPrune >= PruneEvery && _unwritten.empty()) {
            lastPrune = now;
            if (!_store.Prune(UnixSeconds() - _retention.count(), error)) LogError("", error);
        }
        if (batch.empty() && _unwritten.empty()) continue;
        const bool wasHealthy = Healthy();
        if (Commit(batch, error)) {
            if (!wasHealthy) LogInfo("", "the data file takes writes again: every room is kept in it once more");
            failedSinceLog = 0;
        } else {
            if (_stats) _stats->StoreFailures.fetch_add(1, std::memory_order_relaxed);
            ++failedSinceLog;
            if (now - lastError >= ErrorLogEvery) {
                LogError("", "the data file could not be written (" + std::to_string(failedSinceLog) +
                                 " commits failed, " + std::to_string(_unwritten.size()) + " writes wait): " + error +
                                 "; play goes on and the writes are tried again");
                lastError = now;
                failedSinceLog = 0;
            }
        }
        // The game goes on whether or not this commit went in: the rooms do not stop for the disk.
        for (Item& item : batch)
            if (item.Done) item.Done();
        batch.clear();
        if (closing && !_unwritten.empty()) {
            if (std::chrono::steady_clock::now() >= *giveUpAt) {
                LogError("", "stopping with " + std::to_string(_unwritten.size()) +
                                 " writes the data file would not take: " + error +
                                 "; the file keeps the rooms as of its last commit");
                _unwritten.clear();
                break;
            }
            std::this_thread::sleep_for(RetryEvery);
        }
    }
}

} // namespace Tinderbrisk::Server
