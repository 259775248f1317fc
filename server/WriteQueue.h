#pragma once
// A session's messages on their way out: the queue with its byte bound, the close that waits for the
// queue to empty, and the watch over a client that falls behind. Bookkeeping only: the session's
// transport does the writing, on the session's strand; the byte bound is checked from any thread.

#include <atomic>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "server/Connection.h"
#include "server/Limits.h"

namespace Tinderbrisk::Server {

struct CloseReason {
    CloseCode Code = CloseCode::Normal;
    std::string Reason;
};

class WriteQueue {
public:
    // Any thread: counts n more bytes unless that would go over limit (then nothing is counted).
    bool Reserve(size_t n, size_t limit);
    // Any thread: true the first time only, for the one close of a reader over the bound.
    bool FirstOverflow() { return !_slow.exchange(true); }
    size_t QueuedBytes() const { return _queuedBytes.load(); }

    // The rest on the session's strand. A reserved text that will not be queued after all.
    void Unreserve(size_t n) { _queuedBytes.fetch_sub(n); }
    void Push(std::string text) { _queue.push_back(std::move(text)); }
    bool Empty() const { return _queue.empty(); }
    bool Writing() const { return _writing; }
    // The text to write next; the queue must not be empty and nothing be in writing.
    const std::string& BeginWrite();
    // The write begun last is over: its text leaves the queue and its buffer goes back to the pool.
    // Returns its size.
    size_t EndWrite();
    // Keeps only the message being written (the transport finishes it before the close frame).
    void DropUnsent();
    // The connection is gone: nothing more will be written, unless a write is still in flight.
    void DropIfIdle();

    // Closes once the queue is empty (see TakeClose).
    void CloseAfterFlush(CloseCode code, std::string reason);
    bool CloseWaiting() const { return _closeAfterFlush.has_value(); }
    // The close to send now, once: none when there is none or it was sent.
    const CloseReason* TakeClose();

private:
    std::deque<std::string> _queue;
    std::atomic<size_t> _queuedBytes{0};
    std::atomic<bool> _slow{false};
    bool _writing = false;
    bool _closeSent = false;
    std::optional<CloseReason> _closeAfterFlush;
};

// A client whose unsent states stay above two states' worth for BehindLimit will not catch up.
class BehindWatch {
public:
    struct Verdict {
        size_t Unsent;
        Clock::duration For;
    };

    explicit BehindWatch(double timeScale);
    // After a state of stateBytes was queued, with queued bytes unsent in the queue; kernelUnsent()
    // (bytes the kernel could not send yet) is asked only when due. A verdict once the client has been
    // behind for too long.
    template <class KernelUnsent>
    std::optional<Verdict> Check(TimePoint now, size_t queued, size_t stateBytes, KernelUnsent&& kernelUnsent) {
        if (!Due(now, queued, stateBytes)) return std::nullopt;
        return Judge(now, queued + kernelUnsent(), stateBytes);
    }

private:
    bool Due(TimePoint now, size_t queued, size_t stateBytes);
    std::optional<Verdict> Judge(TimePoint now, size_t unsent, size_t stateBytes);

    Clock::duration _checkEvery;
    Clock::duration _limit;
    std::optional<TimePoint> _behindSince;
    TimePoint _kernelCheckDue{};
};

} // namespace Tinderbrisk::Server
