/*
 * Keeps a shared count of the seats given out in each public lobby, changing it by Lua scripts and
 * single commands that Redis runs atomically. Reserve raises a lobby's count or claims a fresh
 * code, then turns the script's three-part answer into a QuickPlace for its callback. SeatFreed
 * lowers the count, Withdrawn drops the entry and Offered overwrites it. Those three ignore their
 * replies, so a failure there goes unnoticed here.
 */
#include "server/ClusterPublicRooms.h"

#include "server/Cluster.h"
#include "server/Log.h"

namespace Tinderbrisk::Server {
namespace {

const char* const PublicKey = "tb:public";

// KEYS[1] the set; ARGV: human seats, the fresh code, this node's owner value, the lease in ms.
// Answers {code, owner value, 1 when fresh}, or nil when the fresh code was taken meanwhile.
const char* const ReserveScript = R"(local humans = tonumber(ARGV[1])
local open = redis.call('ZRANGE', KEYS[1], 0, -1, 'WITHSCORES')
local best, bestOwner, bestTaken = nil, nil, -1
for i = 1, #open, 2 do
  local code, taken = open[i], tonumber(open[i + 1])
  if taken < humans then
    local owner = redis.call('GET', 'tb:{' .. code .. '}:owner')
    if not owner then
      redis.call('ZREM', KEYS[1], code)
    elseif taken > bestTaken then
      best, bestOwner, bestTaken = code, owner, taken
    end
  end
end
if best then
  redis.call('ZINCRBY', KEYS[1], 1, best)
  return {best, bestOwner, 0}
end
if redis.call('SET', 'tb:{' .. ARGV[2] .. '}:owner', ARGV[3], 'NX', 'PX', ARGV[4]) then
  redis.call('ZADD', KEYS[1], 1, ARGV[2])
  return {ARGV[2], ARGV[3], 1}
end
return false)";

// Without the score check, ZINCRBY would create a withdrawn lobby again at -1; the check also
// keeps a count from falling below zero.
const char* const FreeScript = R"(local s = redis.call('ZSCORE', KEYS[1], ARGV[1])
if s and tonumber(s) > 0 then redis.call('ZINCRBY', KEYS[1], -1, ARGV[1]) end
return 0)";

} // namespace

// With 4 human seats and lobbies at 1, 3 and 4, the script skips the full one, picks 3 and raises
// it to 4.
void ClusterPublicRooms::Reserve(const std::string& freshCode, std::function<void(QuickPlace)> done) {
    const std::string lease = std::to_string(std::chrono::milliseconds(Cluster::Lease).count());
    // The callback captures this, so the object must outlive every pending reply.
    _cluster.Redis().Submit(
        {{"EVAL", ReserveScript, "1", PublicKey, std::to_string(_humans), freshCode, _cluster.OwnerValue(), lease}},
        [this, done = std::move(done)](std::optional<std::vector<RedisReply>> replies) {
            QuickPlace place;
            if (!replies || replies->empty()) return done(place);
            const RedisReply& r = (*replies)[0];
            if (r.IsError()) {
                LogWarn("", "Redis refused a quick-match seat: " + r.Str);
                return done(place);
            }
            // A nil answer leaves this true with an empty Code, which sets a taken fresh code
            // apart from a Redis failure.
            place.Available = true;
            if (r.Type != RedisReply::Kind::Array || r.Elements.size() != 3) return done(place);
            place.Code = r.Elements[0].Str;
            const std::string& owner = r.Elements[1].Str;
            const auto space = owner.find(' ');
            // Splits at the first space: "a b" gives node "a" and address "b"; without a space the
            // whole value is the node.
            place.OwnerNode = owner.substr(0, space);
            place.OwnerAddress = space == std::string::npos ? std::string() : owner.substr(space + 1);
            place.Fresh = r.Elements[2].Type == RedisReply::Kind::Integer && r.Elements[2].Integer == 1;
            // The fresh lobby's lease is this node's now: renewed from here on.
            if (place.Fresh) _cluster.Adopt(place.Code);
            done(place);
        });
}

void ClusterPublicRooms::SeatFreed(const std::string& code) {
    _cluster.Redis().Submit({{"EVAL", FreeScript, "1", PublicKey, code}}, {});
}

void ClusterPublicRooms::Withdrawn(const std::string& code) {
    _cluster.Redis().Submit({{"ZREM", PublicKey, code}}, {});
}

// ZADD sets the count outright, replacing earlier increments, and enters the lobby if it is
// absent.
void ClusterPublicRooms::Offered(const std::string& code, int32_t seated) {
    _cluster.Redis().Submit({{"ZADD", PublicKey, std::to_string(seated), code}}, {});
}

} // namespace Tinderbrisk::Server
