/*
 * Ties this node to the others through Redis and proves the connections relayed between them. A
 * thread beats about once a second: it registers the node, renews the lease of the codes in
 * _owned, and refreshes the node list that LeastLoaded and IsPeerAddress read. Codes enter _owned
 * through a successful claim or Adopt, and leave through Release, Disown, Stop or a lost lease.
 * Callbacks read a pipeline's replies by position, so command order and reply indices must change
 * together. SignRelay and VerifyRelay use no Redis, only the shared secret and the clocks.
 */
#include "server/Cluster.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "server/Log.h"
#include "server/Metrics.h"
#include "server/Random.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {
namespace {

// Renews the lease while it is this node's; takes it back when it ran out meanwhile (Redis was gone
// for longer than the lease, say) and nobody else took it. 0: another node holds the room.
const RedisScript RenewLease(R"(local v = redis.call('GET', KEYS[1])
if v == ARGV[1] then return redis.call('PEXPIRE', KEYS[1], ARGV[2]) end
if not v then redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2]) return 2 end
return 0)");
const RedisScript ReleaseLease(R"(if redis.call('GET', KEYS[1]) == ARGV[1] then return redis.call('DEL', KEYS[1]) end
return 0)");
// Free, or still this node's from before a restart under the same name: taken.
const RedisScript TakeOrphan(R"(local v = redis.call('GET', KEYS[1])
if v and v ~= ARGV[1] then return 0 end
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
return 1)");
// A fixed window per key: the first count sets when it ends.
const RedisScript CountInWindow(R"(local n = redis.call('INCR', KEYS[1])
if n == 1 then redis.call('PEXPIRE', KEYS[1], ARGV[1]) end
return n)");

std::string Millis(Clock::duration d) {
    // At least 1, since Redis refuses an expiry of 0: half a millisecond gives "1", the 5 second
    // lease "5000".
    return std::to_string(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(d).count()));
}

std::string FailsKey(const std::string& key) { return "tb:addr:{" + key + "}:fails"; }
std::string CreatesKey(const std::string& key) { return "tb:addr:{" + key + "}:creates"; }
std::string NodeKey(const std::string& id) { return "tb:node:{" + id + "}"; }
const char* const NodesKey = "tb:nodes";

std::string Hex(const unsigned char* data, size_t n) {
    static const char* const Digits = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        out += Digits[data[i] >> 4];
        out += Digits[data[i] & 15];
    }
    return out;
}

// HMAC-SHA256 in hex, 64 characters. Empty when OpenSSL fails, which VerifyRelay has to tell from
// a real code.
std::string Mac(const std::string& secret, const std::string& message) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int length = 0;
    if (!HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
              reinterpret_cast<const unsigned char*>(message.data()), message.size(), out.data(), &length))
        return {};
    return Hex(out.data(), length);
}

// The line breaks keep neighbouring parts apart: without them "ab", "c" and "a", "bc" would sign
// alike. Signer and verifier both build their message here, so nodes must agree on its layout.
std::string ProofMessage(std::string_view node, std::string_view forNode, std::string_view client,
                         std::string_view stamp, std::string_view nonce, std::string_view target) {
    std::string m = "tinderbrisk-relay v2\n";
    for (std::string_view part : {node, forNode, client, stamp, nonce, target}) {
        m.append(part);
        m += '\n';
    }
    return m;
}

// Wall-clock time, because the stamp is compared on another machine and a steady clock has no
// common start. Clocks that differ by more than ProofLifetime, 30 seconds, make fresh proofs fail.
int64_t UnixMillis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Hosts of advertised addresses: "[v6]:port" or "host:port".
std::string HostOf(const std::string& address) {
    // "[v6]:7000" gives "v6", and "host:7000" is cut at its last colon to "host". An unclosed
    // bracket gives an empty host; an address with no colon comes back whole.
    if (!address.empty() && address.front() == '[') {
        const auto close = address.find(']');
        return close == std::string::npos ? std::string() : address.substr(1, close - 1);
    }
    return address.substr(0, address.rfind(':'));
}

bool Printable(std::string_view s) {
    return !s.empty() && s.size() <= 128 && std::all_of(s.begin(), s.end(), [](char c) { return c > ' ' && c < 127; });
}

} // namespace

// No space, newline or brace passes: a space would split the owner entry and the relay header
// wrongly, a newline would shift the signed message, a brace would move the key's hash tag.
bool ValidNodeId(std::string_view id) {
    return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
               c == '_';
    });
}

Cluster::Cluster(ClusterConfig config, Metrics& stats)
    : _config(std::move(config)),
      _stats(stats),
      _redis(_config.Redis, &stats.RedisSeconds, [this] { _stats.RedisUp = 1; },
             {&RenewLease, &ReleaseLease, &TakeOrphan, &CountInWindow}) {
    _stats.Cluster = true;
}

// Submits nothing to Redis: without Stop the leases and the node key are left to expire. The join
// is needed because the thread uses the members destroyed next.
Cluster::~Cluster() {
    {
        std::lock_guard lock(_beatMutex);
        _stopping = true;
    }
    _beatWake.notify_all();
    if (_beat.joinable()) _beat.join();
}

void Cluster::Start(std::function<size_t()> load) {
    TB_ASSERT(!_beat.joinable()); // once
    // Set before the thread exists, so Heartbeat reads it without a lock. LeaseLost is read
    // without one as well, so it has to be set before Start.
    _load = std::move(load);
    _beat = std::thread([this] {
        std::unique_lock lock(_beatMutex);
        while (!_stopping) {
            // Not held during the beat, so that Stop and the destructor can set the flag
            // meanwhile; the wait's predicate then sees it and ends without the full second.
            lock.unlock();
            Heartbeat();
            lock.lock();
            _beatWake.wait_for(lock, RenewEvery, [this] { return _stopping; });
        }
    });
}

void Cluster::Stop() {
    {
        std::lock_guard lock(_beatMutex);
        _stopping = true;
    }
    _beatWake.notify_all();
    // The thread is joined before anything is given up: a later beat would register the node again
    // and set released leases anew.
    if (_beat.joinable()) _beat.join();
    std::vector<RedisCommand> commands;
    {
        std::lock_guard lock(_mutex);
        for (const auto& code : _owned) commands.push_back(ReleaseLease.Call({OwnerKey(code)}, {OwnerValue()}));
        _owned.clear();
    }
    commands.push_back({"DEL", NodeKey(_config.NodeId)});
    commands.push_back({"ZREM", NodesKey, _config.NodeId});
    _redis.Submit(std::move(commands), {});
    // Whatever is queued (the rooms' last writes, the releases) goes out before the thread ends.
    _redis.Stop(std::chrono::milliseconds(1500));
}

void Cluster::Heartbeat() {
    _stats.RedisUp = _redis.Up() ? 1 : 0;
    _stats.RedisLosses = _redis.Losses();
    if (!_redis.Up()) return;
    const std::string lease = Millis(Lease);
    // Replies come back in this order: 0 and 1 the registration, 2 the registry, 3 onwards the
    // renewals, so two rooms are answered at 3 and 4. The node key lives 5000 ms against a beat
    // every 1000, which bridges a few missed beats.
    std::vector<RedisCommand> commands{
        {"SET", NodeKey(_config.NodeId), _config.Advertise, "PX", lease},
        {"ZADD", NodesKey, std::to_string(_load ? _load() : 0), _config.NodeId},
        {"ZRANGE", NodesKey, "0", "-1", "WITHSCORES"},
    };
    std::vector<std::string> codes;
    {
        std::lock_guard lock(_mutex);
        // A copy, because the replies are matched to codes by index and _owned may have changed by
        // then.
        codes.assign(_owned.begin(), _owned.end());
    }
    for (const auto& code : codes) commands.push_back(RenewLease.Call({OwnerKey(code)}, {OwnerValue(), lease}));
    _redis.Submit(std::move(commands), [this, codes](std::optional<std::vector<RedisReply>> replies) {
        if (!replies) return;
        for (size_t i = 0; i < 2; ++i)
            if ((*replies)[i].IsError()) LogWarn("", "Redis refused the heartbeat: " + (*replies)[i].Str);
        std::vector<std::string> lost;
        for (size_t i = 0; i < codes.size() && 3 + i < replies->size(); ++i) {
            // A refused renewal is no news of the lease: it is tried again at the next beat.
            const RedisReply& r = (*replies)[3 + i];
            // Renewed is 1 and taken back is 2; only 0 means another node's value is there.
            if (r.Type == RedisReply::Kind::Integer && r.Integer == 0) lost.push_back(codes[i]);
            if (r.IsError()) LogWarn(codes[i], "Redis refused the lease's renewal: " + r.Str);
        }
        // The registry as of now: names with their room counts; their addresses come next.
        std::vector<Node> nodes;
        const RedisReply& range = (*replies)[2];
        if (range.Type != RedisReply::Kind::Array) LogWarn("", "Redis gave no node registry: " + range.Str);
        // WITHSCORES gives a flat list of name and score in turn: "a", "0", "b", "3" makes two
        // nodes with 0 and 3 rooms.
        for (size_t i = 0; i + 1 < range.Elements.size(); i += 2) {
            if (range.Elements[i].Type != RedisReply::Kind::String ||
                range.Elements[i + 1].Type != RedisReply::Kind::String)
                continue;
            Node n;
            n.Id = range.Elements[i].Str;
            double rooms = 0;
            const std::string& score = range.Elements[i + 1].Str;
            std::from_chars(score.data(), score.data() + score.size(), rooms);
            n.Rooms = rooms;
            if (ValidNodeId(n.Id)) nodes.push_back(std::move(n));
        }
        // Dropped from _owned first and reported afterwards without the mutex, so that LeaseLost
        // may call Release or Adopt, which lock it themselves.
        if (!lost.empty()) {
            std::lock_guard lock(_mutex);
            for (const auto& code : lost) _owned.erase(code);
        }
        for (const auto& code : lost) {
            LogWarn(code, "the room's lease is held by another node now");
            if (LeaseLost) LeaseLost(code);
        }
        std::vector<RedisCommand> gets;
        // One GET for each node in the same order, so addrs[i] belongs to nodes[i].
        for (const auto& n : nodes) gets.push_back({"GET", NodeKey(n.Id)});
        if (gets.empty()) return;
        _redis.Submit(std::move(gets),
                      [this, nodes = std::move(nodes)](std::optional<std::vector<RedisReply>> addrs) mutable {
                          if (!addrs) return;
                          std::vector<Node> live;
                          std::vector<RedisCommand> stale;
                          std::unordered_set<std::string> hosts;
                          for (size_t i = 0; i < nodes.size() && i < addrs->size(); ++i) {
                              if ((*addrs)[i].IsNil()) {
                                  // Its heartbeat stopped: a killed node leaves its name behind.
                                  stale.push_back({"ZREM", NodesKey, nodes[i].Id});
                                  continue;
                              }
                              // An error reply says nothing about the node: it is left out of this
                              // round's list but stays in the registry.
                              if ((*addrs)[i].Type != RedisReply::Kind::String) continue;
                              nodes[i].Address = (*addrs)[i].Str;
                              hosts.insert(HostOf(nodes[i].Address));
                              live.push_back(std::move(nodes[i]));
                          }
                          {
                              std::lock_guard lock(_mutex);
                              // Both are replaced together, so addresses and hosts stem from the
                              // same beat. When no answer comes, the previous ones stay.
                              _nodes = std::move(live);
                              _peerHosts = std::move(hosts);
                          }
                          if (!stale.empty()) _redis.Submit(std::move(stale), {});
                      });
    });
}

// The claim and the create count go out in one pipeline, so the count rises even if the code turns
// out to be taken. A claim that was won but cannot be kept is released.
void Cluster::ClaimNew(const std::string& code, const std::string& addressKey, std::function<void(Claim)> done) {
    std::vector<RedisCommand> commands{{"SET", OwnerKey(code), OwnerValue(), "NX", "PX", Millis(Lease)}};
    const bool counted = _config.CreatesPerMinute > 0;
    if (counted) commands.push_back(CountInWindow.Call({CreatesKey(addressKey)}, {Millis(_config.CreateWindow)}));
    _redis.Submit(std::move(commands),
                  [this, code, counted, done = std::move(done)](std::optional<std::vector<RedisReply>> replies) {
                      if (!replies) return done(Claim::Unavailable);
                      // SET NX answers OK or nil; anything else is Redis refusing, not the code taken.
                      const RedisReply& set = (*replies)[0];
                      const bool claimed = set.Type == RedisReply::Kind::Status;
                      const bool counting = !counted || (*replies)[1].Type == RedisReply::Kind::Integer;
                      if (set.IsError() || !counting) {
                          LogWarn(code, "Redis refused a claim: " + (set.IsError() ? set : (*replies)[1]).Str);
                          if (claimed) _redis.Submit({ReleaseLease.Call({OwnerKey(code)}, {OwnerValue()})}, {});
                          return done(Claim::Unavailable);
                      }
                      // The count includes this create, hence the plain greater-than: with a limit
                      // of 3 the third passes and the fourth is refused.
                      if (counted && (*replies)[1].Integer > _config.CreatesPerMinute) {
                          if (claimed) _redis.Submit({ReleaseLease.Call({OwnerKey(code)}, {OwnerValue()})}, {});
                          return done(Claim::TooManyCreates);
                      }
                      if (!claimed) return done(Claim::Taken);
                      {
                          std::lock_guard lock(_mutex);
                          // From here on the beat renews it. This comes before done, so that a
                          // Release made in done finds the code and stops the renewal.
                          _owned.insert(code);
                      }
                      done(Claim::Claimed);
                  });
}

// Unlike ClaimNew, this accepts an entry that already holds this node's value, and counts no
// create. The script answers 1 for taken over, 0 for held by another node.
void Cluster::ClaimOrphan(const std::string& code, std::function<void(Claim)> done) {
    _redis.Submit({TakeOrphan.Call({OwnerKey(code)}, {OwnerValue(), Millis(Lease)})},
                  [this, code, done = std::move(done)](std::optional<std::vector<RedisReply>> replies) {
                      if (!replies) return done(Claim::Unavailable);
                      const RedisReply& r = (*replies)[0];
                      if (r.Type != RedisReply::Kind::Integer) {
                          LogWarn(code, "Redis refused a claim: " + r.Str);
                          return done(Claim::Unavailable);
                      }
                      if (r.Integer != 1) return done(Claim::Taken);
                      {
                          std::lock_guard lock(_mutex);
                          _owned.insert(code);
                      }
                      done(Claim::Claimed);
                  });
}

void Cluster::Release(const std::string& code, std::function<void()> done) {
    {
        std::lock_guard lock(_mutex);
        // Out of the set before the delete is sent: a beat starting afterwards would find the key
        // missing, and RenewLease would set it again.
        _owned.erase(code);
    }
    _redis.Submit({ReleaseLease.Call({OwnerKey(code)}, {OwnerValue()})},
                  [done = std::move(done)](std::optional<std::vector<RedisReply>>) {
                      if (done) done();
                  });
}

RedisCommand Cluster::ReleaseCommand(const std::string& code) const {
    return ReleaseLease.Call({OwnerKey(code)}, {OwnerValue()});
}

// Asks Redis nothing. The entry must already hold OwnerValue, or the next renewal answers 0 and
// the room is reported lost.
void Cluster::Adopt(const std::string& code) {
    std::lock_guard lock(_mutex);
    _owned.insert(code);
}

void Cluster::Disown(const std::string& code) {
    std::lock_guard lock(_mutex);
    _owned.erase(code);
}

void Cluster::Find(const std::string& code, const std::string& addressKey, std::function<void(Found)> done) {
    _redis.Submit({{"GET", OwnerKey(code)}, {"GET", FailsKey(addressKey)}, {"EXISTS", LobbyKey(code)}},
                  [this, done = std::move(done)](std::optional<std::vector<RedisReply>> replies) {
                      Found f;
                      if (!replies) return done(f);
                      // Strings or nil, and a number: anything else is as good as no answer.
                      const auto stringOrNil = [](const RedisReply& r) {
                          return r.IsNil() || r.Type == RedisReply::Kind::String;
                      };
                      if (!stringOrNil((*replies)[0]) || !stringOrNil((*replies)[1]) ||
                          (*replies)[2].Type != RedisReply::Kind::Integer) {
                          for (const RedisReply& r : *replies)
                              if (r.IsError()) LogWarn("", "Redis refused a look-up: " + r.Str);
                          return done(f);
                      }
                      f.Available = true;
                      const std::string& fails = (*replies)[1].Str;
                      size_t n = 0;
                      std::from_chars(fails.data(), fails.data() + fails.size(), n);
                      // Reaching the limit is enough here, unlike with the creates, because the
                      // coming attempt is not counted yet: with a limit of 5, five failures block
                      // the sixth try.
                      f.Blocked = n >= _config.FailLimit;
                      const RedisReply& owner = (*replies)[0];
                      if (!owner.IsNil()) {
                          // The first space ends the node's name, as valid names have none: "n1
                          // host:7000" gives n1 and host:7000. A value without a space yields no
                          // owner and is not resumable either.
                          const auto space = owner.Str.find(' ');
                          if (space != std::string::npos) {
                              f.OwnerNode = owner.Str.substr(0, space);
                              f.OwnerAddress = owner.Str.substr(space + 1);
                          }
                      } else {
                          f.Resumable = (*replies)[2].Integer > 0;
                      }
                      done(std::move(f));
                  });
}

void Cluster::FailedJoin(const std::string& addressKey) {
    _redis.Submit({CountInWindow.Call({FailsKey(addressKey)}, {Millis(_config.FailWindow)})}, {});
}

// The first of equals wins: with this node at 0, then b and c at 2, the answer is b's address.
// Empty while no other node is known.
std::optional<std::string> Cluster::LeastLoaded() {
    std::lock_guard lock(_mutex);
    const Node* best = nullptr;
    for (const auto& n : _nodes)
        if (n.Id != _config.NodeId && (!best || n.Rooms < best->Rooms)) best = &n;
    if (!best) return std::nullopt;
    return best->Address;
}

bool Cluster::IsPeerAddress(const std::string& ip) {
    std::lock_guard lock(_mutex);
    return _peerHosts.contains(ip);
}

// The target is signed but not sent, as the receiver takes it from its own request. clientAddress
// must pass Printable, or the other side refuses the proof.
std::string Cluster::SignRelay(const std::string& clientAddress, std::string_view target,
                               std::string_view forNode) const {
    const std::string stamp = std::to_string(UnixMillis());
    const std::string nonce = NewSeatToken();
    const std::string mac =
        Mac(_config.Secret, ProofMessage(_config.NodeId, forNode, clientAddress, stamp, nonce, target));
    return "v2 " + _config.NodeId + " " + std::string(forNode) + " " + clientAddress + " " + stamp + " " + nonce + " " +
           mac;
}

// The nonce is stored last, after the code has matched; stored any earlier, a proof refused later
// on would leave its nonce behind.
std::optional<std::string> Cluster::VerifyRelay(std::string_view header, std::string_view target) {
    // v2 NODE FOR CLIENT STAMP NONCE MAC
    std::array<std::string_view, 7> parts;
    size_t n = 0;
    // Six parts leave n short and an eighth leaves header non-empty; both are refused below. Two
    // spaces in a row give an empty part, which Printable refuses.
    while (!header.empty() && n < parts.size()) {
        const auto space = header.find(' ');
        parts[n++] = header.substr(0, space);
        header = space == std::string_view::npos ? std::string_view() : header.substr(space + 1);
    }
    if (n != parts.size() || !header.empty() || parts[0] != "v2" || !ValidNodeId(parts[1])) return std::nullopt;
    for (auto p : parts)
        if (!Printable(p)) return std::nullopt;
    // Another node's proof is no ticket here.
    if (parts[2] != _config.Advertise) return std::nullopt;
    int64_t stamp = 0;
    const auto [end, ec] = std::from_chars(parts[4].data(), parts[4].data() + parts[4].size(), stamp);
    if (ec != std::errc() || end != parts[4].data() + parts[4].size()) return std::nullopt;
    const int64_t now = UnixMillis();
    const int64_t age = now - stamp;
    const int64_t lifetime = std::chrono::duration_cast<std::chrono::milliseconds>(ProofLifetime).count();
    if (age > lifetime || age < -lifetime) return std::nullopt;
    const std::string expected =
        Mac(_config.Secret, ProofMessage(parts[1], parts[2], parts[3], parts[4], parts[5], target));
    // An empty code means Mac failed and must match nothing. The lengths are compared first
    // because CRYPTO_memcmp reads that many bytes from both.
    if (expected.empty() || expected.size() != parts[6].size() ||
        CRYPTO_memcmp(expected.data(), parts[6].data(), expected.size()) != 0)
        return std::nullopt;
    // Once: the nonce is kept until the proof would be refused as too old.
    std::lock_guard lock(_nonceMutex);
    // Swept at most once per lifetime, not on each call. A proof stamped 100000 is kept with
    // 130000: at 130000 it is still young enough and its nonce still held; from 130001 on it is
    // too old and the nonce may go.
    if (now - _noncesSwept >= lifetime) {
        std::erase_if(_nonces, [now](const auto& kept) { return kept.second < now; });
        _noncesSwept = now;
    }
    // emplace adds nothing when the nonce is already there, and its second is then false, so a
    // repeat is refused.
    if (!_nonces.emplace(std::string(parts[5]), stamp + lifetime).second) return std::nullopt;
    return std::string(parts[3]);
}

} // namespace Tinderbrisk::Server
