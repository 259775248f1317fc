#pragma once
// A room on the thread of one I/O context, with its one timer, and the inbox through which the store's
// writer thread hands back the rooms whose awaited tick it has taken in. No Beast here: plain Asio for
// the context, the timer and the posts.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "server/Lobby.h"
#include "server/Room.h"
#include "server/RoomStore.h"

namespace Tinderbrisk::Server {

class CommitInbox;
class StoreWriter;

// What a room needs of the server around it.
class RoomHost {
public:
    virtual RoomEnv RoomEnvironment() = 0;
    // Where the room's writes go: through the writer when there is one (a durable store), else straight
    // into the store.
    virtual StoreWriter* Writer() = 0;
    virtual RoomStore& Store() = 0;
    virtual CommitInbox& InboxOf(const boost::asio::io_context& context) = 0;
    // The room has closed: its owner's room budget and its code are free again.
    virtual void RoomClosed(const std::string& owner, const std::string& code, const RoomEntry* room) = 0;

protected:
    ~RoomHost() = default;
};

// A room with its one timer, on the I/O context of the player who created it. Each context runs on one
// thread, so that context is the room's strand. Everything that touches the Room runs through Post.
class RoomActor final : public RoomEntry, public std::enable_shared_from_this<RoomActor> {
public:
    RoomActor(RoomHost& host, std::string code, std::string owner, boost::asio::io_context& context);
    ~RoomActor() override { Alive.fetch_sub(1); }

    // Room actors alive in the process, so the log can say at the end that a stop freed them all.
    static int64_t Live() { return Alive.load(); }

    template <class F>
    void Post(F&& f) {
        boost::asio::post(_context, [self = shared_from_this(), f = std::forward<F>(f)]() mutable {
            f(self->_room);
            self->Settle();
        });
    }
    // Which room this is (immutable, so any thread may ask).
    uint64_t Serial() const { return _serial; }
    const std::string& Code() const { return _code; }
    // The context (and so the thread) the room runs on; its players' connections belong there too.
    boost::asio::io_context& Context() const { return _context; }
    // Before the contexts run: the room as the store kept it (see Room::Restore).
    bool Restore(const StoredRoom& stored, std::string_view record, std::string& error) {
        return _room.Restore(stored, record, Clock::now(), error);
    }
    // Before anyone else has the actor: the room is a public one (see Room::MakePublic).
    void MakePublic(const PublicRules& rules) { _room.MakePublic(rules); }
    // Arms the timer and hands over the room's writes; for a room restored before the contexts run.
    // Call once.
    void Start();

    // On the room's context: the store has the tick the room awaited.
    void Committed(TimePoint now);

private:
    static inline std::atomic<int64_t> Alive{0};

    void Settle();
    void Persist(bool wrote);
    bool OnOwnThread() const { return _context.get_executor().running_in_this_thread(); }

    RoomHost& _host;
    std::string _code;
    std::string _owner; // the address key whose room budget this room counts against
    boost::asio::io_context& _context;
    boost::asio::steady_timer _timer;
    Room _room;
    const uint64_t _serial;
    std::optional<TimePoint> _armed;
    uint64_t _generation = 0;
    bool _removed = false;
    bool _started = false; // Start was called (only checked)
    std::vector<RoomWrite> _writes;
    bool _commitAsked = false; // the store's completion for the awaited tick is on its way
};

// The rooms of one I/O context whose awaited tick the store has taken in. The writer thread hands
// over each commit's rooms with one post to the context instead of one for each room.
class CommitInbox {
public:
    explicit CommitInbox(boost::asio::io_context& context) : _context(context) {}

    // The writer's thread.
    void Add(std::shared_ptr<RoomActor> room);
    // Once the contexts have stopped and the writer is closed: the rooms no post will reach.
    void Clear();

private:
    void Deliver();

    boost::asio::io_context& _context;
    std::mutex _mutex;
    std::vector<std::shared_ptr<RoomActor>> _rooms;
    std::vector<std::shared_ptr<RoomActor>> _delivering; // only on the context's thread
};

} // namespace Tinderbrisk::Server
