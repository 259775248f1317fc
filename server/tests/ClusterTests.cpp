// The cluster's pieces without the network layer: the Redis URL, the options, the relay proof, and the
// directory with its leases and counters against a real redis-server on a free loopback port.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/Cluster.h"
#include "server/ClusterPublicRooms.h"
#include "server/Metrics.h"
#include "server/Options.h"
#include "server/Redis.h"

namespace Tinderbrisk::Server {
namespace {

using namespace std::chrono_literals;

TEST(ServerCluster, RedisUrls) {
    struct Case {
        const char* Url;
        bool Ok;
        const char* Host;
        uint16_t Port;
        int Db;
    };
    const Case cases[] = {
        {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, 0},
        {"redis://cache.internal:7000/3", true, "cache.internal", 7000, 3},
        {"redis://cache.internal", true, "cache.internal", 6379, 0},
        {"redis://[::1]:6379/15", true, "::1", 6379, 15},
        {"redis://[::1]/2", true, "::1", 6379, 2},
        {"http://127.0.0.1:6379", false, "", 0, 0},
        {"redis://", false, "", 0, 0},
        {"redis://127.0.0.1:0", false, "", 0, 0},
        {"redis://127.0.0.1:65536", false, "", 0, 0},
        {"redis://127.0.0.1:6379/16", false, "", 0, 0},
        {"redis://127.0.0.1:6379/x", false, "", 0, 0},
        {"redis://127.0.0.1:", false, "", 0, 0},
        {"redis://user:pass@127.0.0.1:6379", false, "", 0, 0},
        {"redis://[::1:6379", false, "", 0, 0},
    };
    for (const auto& c : cases) {
        std::string error;
        const auto a = ParseRedisUrl(c.Url, error);
        ASSERT_EQ(a.has_value(), c.Ok) << c.Url << ": " << error;
        if (!a) {
            EXPECT_FALSE(error.empty()) << c.Url;
            continue;
        }
        EXPECT_EQ(a->Host, c.Host) << c.Url;
        EXPECT_EQ(a->Port, c.Port) << c.Url;
        EXPECT_EQ(a->Db, c.Db) << c.Url;
    }
}

TEST(ServerCluster, OptionsGoTogether) {
    const std::vector<std::string> base = {"--redis", "redis://127.0.0.1:6379", "--node-id",
                                           "n1",      "--cluster-secret-file",  "/nonexistent/secret"};
    auto r = ParseOptions(base);
    ASSERT_TRUE(r.Error.empty()) << r.Error;
    ASSERT_TRUE(r.Options.Redis.has_value());
    EXPECT_EQ(r.Options.NodeId, "n1");
    // Reached where it listens unless told otherwise.
    EXPECT_EQ(r.Options.AdvertiseHost, "127.0.0.1");
    EXPECT_EQ(r.Options.AdvertisePort, 7420);

    struct Case {
        std::vector<std::string> Args;
        const char* Error; // a part of the message; nullptr: accepted
    };
    const Case cases[] = {
        {{"--redis", "redis://h:1", "--cluster-secret-file", "s"}, "--node-id"},
        {{"--redis", "redis://h:1", "--node-id", "n1"}, "--cluster-secret-file"},
        {{"--redis", "redis://h:1", "--node-id", "n 1", "--cluster-secret-file", "s"}, "--node-id"},
        {{"--redis", "redis://h:1", "--node-id", std::string(65, 'a'), "--cluster-secret-file", "s"}, "--node-id"},
        {{"--node-id", "n1"}, "go with --redis"},
        {{"--listen", "0.0.0.0:7420", "--redis", "redis://h:1", "--node-id", "n1", "--cluster-secret-file", "s"},
         "--advertise"},
        {{"--listen", "0.0.0.0:7420", "--redis", "redis://h:1", "--node-id", "n1", "--cluster-secret-file", "s",
          "--advertise", "10.0.0.5:7420"},
         nullptr},
        {{"--redis", "redis://h:1", "--node-id", "n1", "--cluster-secret-file", "s", "--tls-cert", "c", "--tls-key",
          "k"},
         "TLS"},
    };
    for (const auto& c : cases) {
        r = ParseOptions(c.Args);
        if (!c.Error) {
            EXPECT_TRUE(r.Error.empty()) << r.Error;
            continue;
        }
        EXPECT_NE(r.Error.find(c.Error), std::string::npos) << r.Error;
    }
}

ClusterConfig Config(uint16_t redisPort, std::string node, std::string secret = "0123456789abcdef-secret") {
    ClusterConfig c;
    c.Redis.Host = "127.0.0.1";
    c.Redis.Port = redisPort;
    c.NodeId = std::move(node);
    c.Advertise = "127.0.0.1:7420";
    c.Secret = std::move(secret);
    return c;
}

TEST(ServerCluster, RelayProofHoldsOnlyForTheSameSecretAddressAndTarget) {
    Metrics stats;
    // No Redis needed for the proof: port 1 never answers.
    Cluster a(Config(1, "a"), stats);
    Cluster b(Config(1, "b"), stats);
    Cluster other(Config(1, "c", "another-secret-of-16+"), stats);
    const std::string proof = a.SignRelay("203.0.113.7", "/ws?room=ABCD", "127.0.0.1:7420");
    EXPECT_EQ(b.VerifyRelay(proof, "/ws?room=ABCE"), std::nullopt);
    EXPECT_EQ(other.VerifyRelay(proof, "/ws?room=ABCD"), std::nullopt);
    EXPECT_EQ(b.VerifyRelay(proof, "/ws?room=ABCD"), std::optional<std::string>("203.0.113.7"));

    // Any field changed breaks it; so do missing, extra and oversized fields.
    auto with = [&](size_t field, const std::string& value) {
        std::vector<std::string> parts;
        size_t at = 0;
        while (at <= proof.size()) {
            const size_t space = proof.find(' ', at);
            parts.push_back(proof.substr(at, space == std::string::npos ? std::string::npos : space - at));
            if (space == std::string::npos) break;
            at = space + 1;
        }
        parts[field] = value;
        std::string out;
        for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
        return out;
    };
    const std::string bad[] = {
        with(1, "b"),
        with(2, "127.0.0.1:7421"),
        with(3, "203.0.113.8"),
        with(4, "1"), // far too old
        with(4, "12x"),
        with(5, "00"),
        with(6, std::string(64, '0')),
        with(0, "v1"),
        proof + " extra",
        proof.substr(0, proof.rfind(' ')),
        "",
        std::string(10000, 'x'),
    };
    for (const auto& h : bad) EXPECT_EQ(b.VerifyRelay(h, "/ws?room=ABCD"), std::nullopt) << h.substr(0, 80);
}

TEST(ServerCluster, ARelayProofIsTakenOnceAndOnlyByTheNodeItNames) {
    Metrics stats;
    ClusterConfig forC = Config(1, "c");
    forC.Advertise = "127.0.0.1:7499";
    Cluster a(Config(1, "a"), stats), b(Config(1, "b"), stats), c(forC, stats);
    const std::string proof = a.SignRelay("203.0.113.7", "/ws?room=ABCD", "127.0.0.1:7420");
    // Another node with the same secret does not take it.
    EXPECT_EQ(c.VerifyRelay(proof, "/ws?room=ABCD"), std::nullopt);
    EXPECT_EQ(b.VerifyRelay(proof, "/ws?room=ABCD"), std::optional<std::string>("203.0.113.7"));
    // Seen on the wire and played again: refused every time.
    for (int i = 0; i < 40; ++i) EXPECT_EQ(b.VerifyRelay(proof, "/ws?room=ABCD"), std::nullopt) << i;
    // Each connection's own proof still holds.
    for (int i = 0; i < 5; ++i) {
        const std::string fresh = a.SignRelay("203.0.113.7", "/ws?room=ABCD", "127.0.0.1:7420");
        EXPECT_EQ(b.VerifyRelay(fresh, "/ws?room=ABCD"), std::optional<std::string>("203.0.113.7")) << i;
    }
    const std::string forOther = a.SignRelay("203.0.113.7", "/ws?room=ABCD", "127.0.0.1:7499");
    EXPECT_EQ(c.VerifyRelay(forOther, "/ws?room=ABCD"), std::optional<std::string>("203.0.113.7"));
}

// A redis-server of the test's own on a free loopback port, stopped at the end.
class RedisServer {
public:
    explicit RedisServer(std::string password = {}) {
        if (access("/usr/bin/redis-server", X_OK) != 0) return;
        _installed = true;
        // The free port is only free when it was looked at: another program may bind it before
        // redis-server does, which then exits at once. Then another port is tried.
        for (int attempt = 0; attempt < 5; ++attempt) {
            Port = FreePort();
            _pid = fork();
            if (_pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);
                const std::string port = std::to_string(Port);
                if (password.empty())
                    execl("/usr/bin/redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1",
                          "--save", "", "--appendonly", "no", "--loglevel", "warning", static_cast<char*>(nullptr));
                execl("/usr/bin/redis-server", "redis-server", "--port", port.c_str(), "--bind", "127.0.0.1", "--save",
                      "", "--appendonly", "no", "--loglevel", "warning", "--requirepass", password.c_str(),
                      static_cast<char*>(nullptr));
                _exit(127);
            }
            if (WaitListening() || attempt == 4) return;
            if (_pid > 0) {
                kill(_pid, SIGKILL);
                waitpid(_pid, nullptr, 0);
            }
            _pid = -1;
        }
    }
    ~RedisServer() {
        if (_pid > 0) {
            kill(_pid, SIGKILL);
            waitpid(_pid, nullptr, 0);
        }
    }
    // Installed, and tried: a server that could not be started fails the test where it is used.
    bool Started() const { return _installed; }
    void Pause() {
        if (_pid > 0) kill(_pid, SIGSTOP);
    }
    void Resume() {
        if (_pid > 0) kill(_pid, SIGCONT);
    }
    uint16_t Port = 0;

private:
    static uint16_t FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
        close(s);
        return ntohs(addr.sin_port);
    }
    // Until redis-server answers, a client connecting to the port it has not bound yet may be given that
    // very port as its own and so talk to itself, taking its commands back as replies. A probe that hears
    // its own PING is such a connection, and is tried again. False when redis-server exited (its port
    // was taken) or never answered.
    bool WaitListening() {
        for (int i = 0; i < 400; ++i) {
            if (waitpid(_pid, nullptr, WNOHANG) == _pid) {
                _pid = -1;
                return false;
            }
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            addr.sin_port = htons(Port);
            char reply[8] = {};
            const bool answered = connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                                  write(s, "PING\r\n", 6) == 6 && read(s, reply, sizeof reply) > 0 &&
                                  (reply[0] == '+' || reply[0] == '-');
            close(s);
            if (answered) return true;
            std::this_thread::sleep_for(25ms);
        }
        return false;
    }
    pid_t _pid = -1;
    bool _installed = false;
};

template <class T>
T Await(std::future<T>& f) {
    EXPECT_EQ(f.wait_for(10s), std::future_status::ready);
    return f.get();
}

bool WaitUp(const Cluster& c) {
    for (int i = 0; i < 200 && !c.Up(); ++i) std::this_thread::sleep_for(25ms);
    return c.Up();
}

Cluster::Claim ClaimNew(Cluster& c, const std::string& code, const std::string& key = "198.51.100.1") {
    std::promise<Cluster::Claim> p;
    auto f = p.get_future();
    c.ClaimNew(code, key, [&](Cluster::Claim claim) { p.set_value(claim); });
    return Await(f);
}

Cluster::Found Find(Cluster& c, const std::string& code, const std::string& key = "198.51.100.1") {
    std::promise<Cluster::Found> p;
    auto f = p.get_future();
    c.Find(code, key, [&](Cluster::Found found) { p.set_value(std::move(found)); });
    return Await(f);
}

TEST(ServerCluster, CodesAreClaimedOnceAndReleasedByTheirOwnerOnly) {
    RedisServer redis;
    if (!redis.Started()) GTEST_SKIP() << "redis-server is not installed";
    Metrics sa, sb;
    Cluster a(Config(redis.Port, "a"), sa), b(Config(redis.Port, "b"), sb);
    ASSERT_TRUE(WaitUp(a) && WaitUp(b));
    EXPECT_EQ(ClaimNew(a, "ABCD"), Cluster::Claim::Claimed);
    EXPECT_EQ(ClaimNew(b, "ABCD"), Cluster::Claim::Taken);
    auto found = Find(b, "ABCD");
    EXPECT_TRUE(found.Available);
    EXPECT_EQ(found.OwnerNode, std::optional<std::string>("a"));
    EXPECT_EQ(found.OwnerAddress, "127.0.0.1:7420");
    // b cannot give a's room up; a can.
    std::promise<void> released;
    b.Release("ABCD", [&] { released.set_value(); });
    released.get_future().wait_for(5s);
    EXPECT_EQ(Find(b, "ABCD").OwnerNode, std::optional<std::string>("a"));
    std::promise<void> releasedByOwner;
    a.Release("ABCD", [&] { releasedByOwner.set_value(); });
    releasedByOwner.get_future().wait_for(5s);
    EXPECT_EQ(Find(b, "ABCD").OwnerNode, std::nullopt);
    EXPECT_EQ(ClaimNew(b, "ABCD"), Cluster::Claim::Claimed);
    EXPECT_GT(sa.RedisSeconds.Cumulative().back(), 0u);
}

TEST(ServerCluster, FailedJoinsAndCreatesCountAcrossNodes) {
    RedisServer redis;
    if (!redis.Started()) GTEST_SKIP() << "redis-server is not installed";
    Metrics sa, sb;
    ClusterConfig ca = Config(redis.Port, "a"), cb = Config(redis.Port, "b");
    ca.CreatesPerMinute = cb.CreatesPerMinute = 3;
    Cluster a(ca, sa), b(cb, sb);
    ASSERT_TRUE(WaitUp(a) && WaitUp(b));
    for (int i = 0; i < 10; ++i) (i % 2 ? a : b).FailedJoin("198.51.100.9");
    // Counted without waiting for an answer: a look-up on each connection comes after its counts.
    Find(a, "WXYZ", "198.51.100.10");
    Find(b, "WXYZ", "198.51.100.10");
    EXPECT_TRUE(Find(a, "WXYZ", "198.51.100.9").Blocked);
    EXPECT_TRUE(Find(b, "WXYZ", "198.51.100.9").Blocked);
    EXPECT_FALSE(Find(b, "WXYZ", "198.51.100.10").Blocked);
    // Three creates a minute from one address, wherever they land; the fourth claims nothing.
    EXPECT_EQ(ClaimNew(a, "AAAA", "198.51.100.20"), Cluster::Claim::Claimed);
    EXPECT_EQ(ClaimNew(b, "AAAB", "198.51.100.20"), Cluster::Claim::Claimed);
    EXPECT_EQ(ClaimNew(a, "AAAC", "198.51.100.20"), Cluster::Claim::Claimed);
    EXPECT_EQ(ClaimNew(b, "AAAD", "198.51.100.20"), Cluster::Claim::TooManyCreates);
    EXPECT_EQ(Find(a, "AAAD").OwnerNode, std::nullopt);
    EXPECT_EQ(ClaimNew(b, "AAAD", "198.51.100.21"), Cluster::Claim::Claimed);
}

// A pipeline's replies, waited for.
std::optional<std::vector<RedisReply>> Ask(RedisClient& client, std::vector<RedisCommand> commands) {
    std::promise<std::optional<std::vector<RedisReply>>> p;
    auto f = p.get_future();
    client.Submit(std::move(commands), [&](std::optional<std::vector<RedisReply>> replies) { p.set_value(replies); });
    return Await(f);
}

TEST(ServerCluster, ScriptsAreLoadedOnceAndLoadedAgainWhenRedisForgetsThem) {
    RedisServer redis;
    if (!redis.Started()) GTEST_SKIP() << "redis-server is not installed";
    const RedisScript script("return redis.call('INCRBY', KEYS[1], ARGV[1])");
    RedisAddress address;
    address.Host = "127.0.0.1";
    address.Port = redis.Port;
    RedisClient client(address, nullptr, {}, {&script});
    for (int i = 0; i < 200 && !client.Up(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(client.Up());
    const auto exists = [&] {
        auto r = Ask(client, {{"SCRIPT", "EXISTS", script.Digest()}});
        return r && r->at(0).Elements.size() == 1 ? r->at(0).Elements[0].Integer : -1;
    };
    // Loaded with the connection, before any call, under the digest computed here.
    EXPECT_EQ(exists(), 1);
    auto r = Ask(client, {script.Call({"counter"}, {"5"})});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at(0).Type, RedisReply::Kind::Integer);
    EXPECT_EQ(r->at(0).Integer, 5);

    // Forgotten (as after a restart behind a proxy): the call in the middle of a pipeline still runs,
    // once, and the commands around it keep their replies.
    r = Ask(client, {{"SCRIPT", "FLUSH"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(exists(), 0);
    r = Ask(client, {{"SET", "before", "1"}, script.Call({"counter"}, {"2"}), {"GET", "before"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->size(), 3u);
    EXPECT_EQ(r->at(0).Type, RedisReply::Kind::Status);
    EXPECT_EQ(r->at(1).Type, RedisReply::Kind::Integer) << r->at(1).Str;
    EXPECT_EQ(r->at(1).Integer, 7);
    EXPECT_EQ(r->at(2).Str, "1");
    EXPECT_EQ(client.ScriptReloads(), 1u);
    EXPECT_EQ(exists(), 1);

    // A script error is the call's reply, not a reason to load again.
    r = Ask(client, {script.Call({"counter"}, {"not a number"})});
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->at(0).IsError());
    EXPECT_EQ(client.ScriptReloads(), 1u);
}

TEST(ServerCluster, TheDirectorysScriptsGoByDigestAndSurviveAFlush) {
    RedisServer redis;
    if (!redis.Started()) GTEST_SKIP() << "redis-server is not installed";
    Metrics sa;
    ClusterConfig ca = Config(redis.Port, "a");
    ca.CreatesPerMinute = 5;
    Cluster a(ca, sa);
    ASSERT_TRUE(WaitUp(a));
    RedisAddress address;
    address.Host = "127.0.0.1";
    address.Port = redis.Port;
    RedisClient admin(address, nullptr);
    for (int i = 0; i < 200 && !admin.Up(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(admin.Up());
    EXPECT_EQ(ClaimNew(a, "ABCD"), Cluster::Claim::Claimed);
    ASSERT_TRUE(Ask(admin, {{"SCRIPT", "FLUSH"}}));
    // Each of these runs a script: the count of creates, the orphan's claim, the release.
    EXPECT_EQ(ClaimNew(a, "EFGH"), Cluster::Claim::Claimed);
    ASSERT_TRUE(Ask(admin, {{"SCRIPT", "FLUSH"}}));
    std::promise<Cluster::Claim> orphan;
    auto claimed = orphan.get_future();
    a.ClaimOrphan("IJKL", [&](Cluster::Claim c) { orphan.set_value(c); });
    EXPECT_EQ(Await(claimed), Cluster::Claim::Claimed);
    ASSERT_TRUE(Ask(admin, {{"SCRIPT", "FLUSH"}}));
    std::promise<void> released;
    a.Release("ABCD", [&] { released.set_value(); });
    released.get_future().wait_for(5s);
    EXPECT_EQ(Find(a, "ABCD").OwnerNode, std::nullopt);
    EXPECT_EQ(Find(a, "IJKL").OwnerNode, std::optional<std::string>("a"));
    // No script text went with a call.
    const auto stats = Ask(admin, {{"INFO", "commandstats"}});
    ASSERT_TRUE(stats);
    const std::string& text = stats->at(0).Str;
    EXPECT_EQ(text.find("cmdstat_eval:"), std::string::npos) << text;
    EXPECT_NE(text.find("cmdstat_evalsha:"), std::string::npos) << text;
}

// Keys of the wrong type make Redis answer with errors: a refusal is "Redis cannot say", never a
// claim granted, a code taken, or an owner read out of the error's text.
TEST(ServerCluster, ARefusingRedisIsUnavailableNotAnAnswer) {
    RedisServer redis;
    if (!redis.Started()) GTEST_SKIP() << "redis-server is not installed";
    Metrics sa;
    ClusterConfig ca = Config(redis.Port, "a");
    ca.CreatesPerMinute = 5;
    Cluster a(ca, sa);
    ASSERT_TRUE(WaitUp(a));
    RedisAddress address;
    address.Host = "127.0.0.1";
    address.Port = redis.Port;
    RedisClient admin(address, nullptr);
    for (int i = 0; i < 200 && !admin.Up(); ++i) std::this_thread::sleep_for(25ms);
    ASSERT_TRUE(admin.Up());
    ASSERT_TRUE(Ask(admin, {{"HSET", "tb:addr:{198.51.100.30}:creates", "f", "v"},
                            {"HSET", Cluster::OwnerKey("HASH"), "f", "v"},
                            {"HSET", "tb:addr:{198.51.100.31}:fails", "f", "v"}}));

    // The create counter cannot count: no room, and the code is free again.
    EXPECT_EQ(ClaimNew(a, "FREE", "198.51.100.30"), Cluster::Claim::Unavailable);
    const auto free = Find(a, "FREE");
    EXPECT_TRUE(free.Available);
    EXPECT_EQ(free.OwnerNode, std::nullopt);
    // An owner entry that is no string: neither taken over nor named.
    std::promise<Cluster::Claim> orphan;
    auto claimed = orphan.get_future();
    a.ClaimOrphan("HASH", [&](Cluster::Claim c) { orphan.set_value(c); });
    EXPECT_EQ(Await(claimed), Cluster::Claim::Unavailable);
    const auto hash = Find(a, "HASH");
    EXPECT_FALSE(hash.Available);
    EXPECT_EQ(hash.OwnerNode, std::nullopt);
    // A failure count that is no number blocks nobody, and answers nothing either.
    const auto fails = Find(a, "FREE", "198.51.100.31");
    EXPECT_FALSE(fails.Available);
    EXPECT_FALSE(fails.Blocked);
}

TEST(ServerCluster, APasswordIsSentWhenRedisAsksForOne) {
    RedisServer redis("a-password-for-the-test");
    if (!redis.Started()) GTEST_SKIP() << "redis-server is not installed";
    Metrics sa, sb, sc;
    ClusterConfig right = Config(redis.Port, "a"), wrong = Config(redis.Port, "b"), none = Config(redis.Port, "c");
    right.Redis.Password = "a-password-for-the-test";
    wrong.Redis.Password = "another";
    Cluster a(right, sa), b(wrong, sb), c(none, sc);
    ASSERT_TRUE(WaitUp(a));
    EXPECT_EQ(ClaimNew(a, "PASS"), Cluster::Claim::Claimed);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(b.Up());
    EXPECT_FALSE(c.Up());
}

TEST(ServerCluster, LeasesAreRenewedAndOutliveALostConnection) {
    RedisServer redis;
    if (!redis.Started()) GTEST_SKIP() << "redis-server is not installed";
    Metrics sa, sb;
    Cluster a(Config(redis.Port, "a"), sa), b(Config(redis.Port, "b"), sb);
    ASSERT_TRUE(WaitUp(a) && WaitUp(b));
    a.Start([] { return size_t{1}; });
    b.Start([] { return size_t{0}; });
    ASSERT_EQ(ClaimNew(a, "LEAS"), Cluster::Claim::Claimed);
    // Past one lease, renewed meanwhile.
    std::this_thread::sleep_for(Cluster::Lease + 1s);
    EXPECT_EQ(Find(b, "LEAS").OwnerNode, std::optional<std::string>("a"));
    // b sees a in the registry; a does not count itself.
    EXPECT_EQ(b.LeastLoaded(), std::optional<std::string>("127.0.0.1:7420"));
    EXPECT_TRUE(b.IsPeerAddress("127.0.0.1"));
    // Redis away: a Find fails at once instead of waiting; /healthz follows Up.
    redis.Pause();
    for (int i = 0; i < 200 && a.Up(); ++i) std::this_thread::sleep_for(25ms);
    EXPECT_FALSE(a.Up());
    EXPECT_FALSE(Find(a, "LEAS").Available);
    EXPECT_EQ(ClaimNew(a, "LEAT"), Cluster::Claim::Unavailable);
    redis.Resume();
    ASSERT_TRUE(WaitUp(a));
    std::this_thread::sleep_for(Cluster::RenewEvery * 2);
    EXPECT_EQ(Find(b, "LEAS").OwnerNode, std::optional<std::string>("a"));
    EXPECT_GE(sa.RedisLosses.load(), 1u);
    // A stopped node's leases are free at once, without waiting for them to run out.
    a.Stop();
    EXPECT_EQ(Find(b, "LEAS").OwnerNode, std::nullopt);
}

QuickPlace Reserve(ClusterPublicRooms& rooms, const std::string& fresh) {
    std::promise<QuickPlace> p;
    auto f = p.get_future();
    rooms.Reserve(fresh, [&](QuickPlace place) { p.set_value(std::move(place)); });
    return Await(f);
}

TEST(ServerCluster, PublicLobbiesFillOneAtATimeAcrossNodesAndGiveSeatsBack) {
    RedisServer redis;
    if (!redis.Started()) GTEST_SKIP() << "redis-server is not installed";
    Metrics sa, sb;
    Cluster a(Config(redis.Port, "a"), sa), b(Config(redis.Port, "b"), sb);
    ASSERT_TRUE(WaitUp(a) && WaitUp(b));
    ClusterPublicRooms pa(a, 2), pb(b, 2);
    // None open: a claims a fresh one for itself; b's next seat is in a's, then that one is full.
    const QuickPlace first = Reserve(pa, "PUB1");
    EXPECT_TRUE(first.Available && first.Fresh);
    EXPECT_EQ(first.Code, "PUB1");
    EXPECT_EQ(first.OwnerNode, "a");
    EXPECT_EQ(Find(b, "PUB1").OwnerNode, std::optional<std::string>("a"));
    const QuickPlace second = Reserve(pb, "PUB2");
    EXPECT_FALSE(second.Fresh);
    EXPECT_EQ(second.Code, "PUB1");
    EXPECT_EQ(second.OwnerAddress, "127.0.0.1:7420");
    const QuickPlace third = Reserve(pb, "PUB2");
    EXPECT_TRUE(third.Fresh);
    EXPECT_EQ(third.Code, "PUB2");
    EXPECT_EQ(third.OwnerNode, "b");
    // A seat given back makes PUB1 the fuller one with a free seat; a code already taken is no lobby.
    // (Each node's commands go in order on its own connection: what is awaited on one follows them.)
    pb.SeatFreed("PUB1");
    EXPECT_EQ(Reserve(pb, "PUB3").Code, "PUB1");
    pb.Withdrawn("PUB2");
    pa.Withdrawn("PUB1");
    ASSERT_EQ(ClaimNew(a, "TAKN"), Cluster::Claim::Claimed);
    const QuickPlace taken = Reserve(pb, "TAKN");
    EXPECT_TRUE(taken.Available);
    EXPECT_TRUE(taken.Code.empty());
    // Offered again after a match; a lobby whose owner is gone is passed over and dropped.
    pa.Offered("PUB1", 1);
    std::promise<void> gone;
    a.Release("PUB1", [&] { gone.set_value(); });
    gone.get_future().wait_for(5s);
    const QuickPlace after = Reserve(pb, "PUB4");
    EXPECT_TRUE(after.Fresh);
    EXPECT_EQ(after.Code, "PUB4");
}

} // namespace
} // namespace Tinderbrisk::Server
