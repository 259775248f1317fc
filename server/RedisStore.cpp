#include "server/RedisStore.h"

#include <algorithm>
#include <charconv>
#include <future>

#include "server/Log.h"
#include "server/Metrics.h"

namespace Tinderbrisk::Server {
namespace {

// A record's hash: the header under "h", each tick line under its number.
const char* const HeaderField = "h";
// Longer than the client's own command timeout, so an answer that comes is never given up on here.
constexpr auto ApplyWait = std::chrono::seconds(5);

} // namespace

RedisRoomStore::RedisRoomStore(Cluster& cluster, std::chrono::seconds retention, Metrics& stats)
    : _cluster(cluster), _retention(retention), _stats(stats) {}

// Only queues commands; Apply sends them. Their order in the backlog is the order Redis runs them
// in.
void RedisRoomStore::Add(const RoomWrite& w) {
    const std::string lobby = Cluster::LobbyKey(w.Code), record = Cluster::RecordKey(w.Code);
    switch (w.What) {
        case RoomWrite::Kind::State: _backlog.push_back({"SET", lobby, w.Text}); break;
        case RoomWrite::Kind::BeginMatch:
            // Clears the lines of an earlier match first, or ticks beyond the new match's last one
            // would stay in its record.
            _backlog.push_back({"DEL", record});
            _backlog.push_back({"HSET", record, HeaderField, w.Text});
            break;
        case RoomWrite::Kind::Tick: _backlog.push_back({"HSET", record, std::to_string(w.Tick), w.Text}); break;
        case RoomWrite::Kind::EndMatch:
            // The finished replay is stored before the running record goes, so the match is at no
            // point missing from both.
            _backlog.push_back({"SET", ReplayKey(w.Replay), w.Text, "EX", std::to_string(_retention.count())});
            _backlog.push_back({"DEL", record});
            break;
        case RoomWrite::Kind::Drop:
            _backlog.push_back({"DEL", lobby, record});
            // Only after the room's keys are gone, or a join could take over a room that just closed.
            _backlog.push_back(_cluster.ReleaseCommand(w.Code));
            _cluster.Disown(w.Code);
            break;
    }
}

bool RedisRoomStore::Apply(std::span<const RoomWrite> writes, std::string& error) {
    for (const RoomWrite& w : writes) Add(w);
    if (_backlog.size() > MaxBacklog) {
        const size_t dropped = _backlog.size() - MaxBacklog;
        _backlog.erase(_backlog.begin(), _backlog.begin() + static_cast<std::ptrdiff_t>(dropped));
        LogError("", "Redis unreachable for too long: " + std::to_string(dropped) + " record writes dropped");
    }
    _stats.RecordWritesPending.store(static_cast<int64_t>(_backlog.size()), std::memory_order_relaxed);
    if (_backlog.empty()) return true;
    if (!_cluster.Up()) {
        if (!_warned) LogWarn("", "Redis unreachable: records wait here until it is back");
        _warned = true;
        return true; // kept, not lost: the game goes on
    }
    std::vector<RedisCommand> commands(_backlog.begin(), _backlog.end());
    auto answered = std::make_shared<std::promise<bool>>();
    auto result = answered->get_future();
    _cluster.Redis().Submit(std::move(commands), [answered](std::optional<std::vector<RedisReply>> replies) {
        bool ok = replies.has_value();
        // The first refusal is said; the writes all wait for the next try.
        if (ok)
            for (const auto& r : *replies) {
                if (ok && r.IsError()) LogWarn("", "Redis refused a record write: " + r.Str);
                ok = ok && !r.IsError();
            }
        answered->set_value(ok);
    });
    if (result.wait_for(ApplyWait) != std::future_status::ready || !result.get()) {
        _warned = true;
        error = "Redis did not take the writes; they wait for it";
        return true;
    }
    if (_warned) LogInfo("", "Redis back: the records that waited are written");
    _warned = false;
    _backlog.clear();
    _stats.RecordWritesPending.store(0, std::memory_order_relaxed);
    return true;
}

bool RedisRoomStore::Load(std::vector<LoadedRoom>& rooms, std::string&) {
    rooms.clear();
    return true;
}

// None stands for an unknown or expired id as well as for an error, a connection that is down or
// an answer that came too late; the caller cannot tell them apart. The time argument is not used:
// the key's own expiry bounds its age.
std::optional<std::string> RedisRoomStore::Replay(std::string_view id, int64_t) {
    auto answered = std::make_shared<std::promise<std::optional<std::string>>>();
    auto result = answered->get_future();
    _cluster.Redis().Submit({{"GET", ReplayKey(id)}}, [answered](std::optional<std::vector<RedisReply>> replies) {
        if (!replies || (*replies)[0].Type != RedisReply::Kind::String) return answered->set_value(std::nullopt);
        answered->set_value(std::move((*replies)[0].Str));
    });
    if (result.wait_for(ApplyWait) != std::future_status::ready) return std::nullopt;
    return result.get();
}

bool RedisRoomStore::Prune(int64_t, std::string&) { return true; }

void RedisRoomStore::LoadRoom(const std::string& code, std::function<void(std::optional<LoadedRoom>)> done) {
    _cluster.Redis().Submit({{"GET", Cluster::LobbyKey(code)}, {"HGETALL", Cluster::RecordKey(code)}},
                            [code, done = std::move(done)](std::optional<std::vector<RedisReply>> replies) {
                                // No lobby state, or a record that is not a hash: nothing to take over.
                                if (!replies || (*replies)[0].Type != RedisReply::Kind::String ||
                                    (*replies)[1].Type != RedisReply::Kind::Array)
                                    return done(std::nullopt);
                                LoadedRoom room;
                                room.Code = code;
                                room.State = std::move((*replies)[0].Str);
                                room.Record = JoinRecord((*replies)[1].Elements);
                                done(std::move(room));
                            });
}

// HGETALL lists field and value in turn, in no set order. The list "10", "c", "h", "A", "2", "b"
// gives the header "A" and the ticks 2 and 10, joined as "Abc".
std::string RedisRoomStore::JoinRecord(const std::vector<RedisReply>& hash) {
    const std::string* header = nullptr;
    // Points into hash instead of copying the lines; hash outlives the function's use of it.
    std::vector<std::pair<int64_t, const std::string*>> ticks;
    for (size_t i = 0; i + 1 < hash.size(); i += 2) {
        const std::string& field = hash[i].Str;
        if (field == HeaderField) {
            header = &hash[i + 1].Str;
            continue;
        }
        // Parsed to a number so that tick 2 sorts before tick 10, which as text would come first.
        int64_t tick = 0;
        const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), tick);
        // Anything else in the hash is not a line of the record: left out, so the replay refuses the gap.
        if (ec == std::errc() && end == field.data() + field.size() && tick >= 0)
            ticks.emplace_back(tick, &hash[i + 1].Str);
    }
    // Ticks without a header make no record, so the result is empty.
    if (!header) return {};
    std::sort(ticks.begin(), ticks.end());
    std::string text = *header;
    for (const auto& [tick, line] : ticks) {
        // As the embedded store bounds it: a record this long is no match's.
        if (text.size() + line->size() > (size_t{8} << 20)) break;
        // A line goes in whole or not at all, so a record cut at the bound still ends at the end
        // of a line.
        text += *line;
    }
    return text;
}

} // namespace Tinderbrisk::Server
