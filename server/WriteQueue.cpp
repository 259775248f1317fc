// The write queue's bookkeeping and the watch over a client falling behind.

#include "server/WriteQueue.h"

#include "server/Room.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {
namespace {
// A client whose unsent states stay above two ticks' worth this long will not catch up.
constexpr auto BehindLimit = std::chrono::seconds(10);
constexpr auto KernelCheckEvery = std::chrono::seconds(1);
} // namespace

bool WriteQueue::Reserve(size_t n, size_t limit) {
    const size_t total = _queuedBytes.fetch_add(n) + n;
    if (total <= limit) return true;
    _queuedBytes.fetch_sub(n);
    return false;
}

const std::string& WriteQueue::BeginWrite() {
    TB_ASSERT(!_queue.empty() && !_writing);
    _writing = true;
    return _queue.front();
}

size_t WriteQueue::EndWrite() {
    TB_ASSERT(_writing && !_queue.empty());
    _writing = false;
    const size_t n = _queue.front().size();
    TextBuffers::Give(std::move(_queue.front()));
    _queue.pop_front();
    _queuedBytes.fetch_sub(n);
    return n;
}

void WriteQueue::DropUnsent() {
    while (_queue.size() > (_writing ? 1u : 0u)) {
        _queuedBytes.fetch_sub(_queue.back().size());
        _queue.pop_back();
    }
}

void WriteQueue::DropIfIdle() {
    while (!_queue.empty() && !_writing) {
        _queuedBytes.fetch_sub(_queue.back().size());
        _queue.pop_back();
    }
}

void WriteQueue::CloseAfterFlush(CloseCode code, std::string reason) {
    _closeAfterFlush = CloseReason{code, std::move(reason)};
}

const CloseReason* WriteQueue::TakeClose() {
    if (!_closeAfterFlush || _closeSent) return nullptr;
    _closeSent = true;
    return &*_closeAfterFlush;
}

BehindWatch::BehindWatch(double timeScale)
    : _checkEvery(Scaled(KernelCheckEvery, timeScale)), _limit(Scaled(BehindLimit, timeScale)) {}

bool BehindWatch::Due(TimePoint now, size_t queued, size_t stateBytes) {
    // Unsent here or in the kernel, this state included: more than two states' worth means the client
    // is not reading them as fast as the match makes them. A moment of that is a slow network; ten
    // seconds of it is a client that will not catch up, and its seat is better off reconnecting.
    // While the client keeps up, the kernel is asked at most every KernelCheckEvery: a client falling
    // behind is seen that much later at most, against the ten seconds it is allowed, and a busy thread
    // writes thousands of states a second.
    if (!_behindSince && queued <= 2 * stateBytes && now < _kernelCheckDue) return false;
    _kernelCheckDue = now + _checkEvery;
    return true;
}

std::optional<BehindWatch::Verdict> BehindWatch::Judge(TimePoint now, size_t unsent, size_t stateBytes) {
    if (unsent <= 2 * stateBytes) {
        _behindSince.reset();
        return std::nullopt;
    }
    if (!_behindSince) _behindSince = now;
    if (now - *_behindSince < _limit) return std::nullopt;
    return Verdict{unsent, now - *_behindSince};
}

} // namespace Tinderbrisk::Server
