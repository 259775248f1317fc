#pragma once
// A Redis connection on a thread of its own. hiredis has no Asio adapter, so this thread owns a blocking
// hiredis context: callers queue pipelines of commands and get their replies in a callback that runs
// on this thread (post it onward to where it belongs). A lost connection is retried with backoff;
// commands queued while it is down fail at once, so that nobody waits on a Redis that is not there.
// Only this file and Redis.cpp see hiredis.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/Metrics.h"

struct redisContext; // hiredis's, seen whole in Redis.cpp only

namespace Tinderbrisk::Server {

struct RedisAddress {
    std::string Host;
    uint16_t Port = 6379;
    int Db = 0;
    std::string Password; // sent with AUTH when not empty; never logged
};
// redis://HOST:PORT[/DB] (the port may be left out; [v6] hosts in brackets). None with a reason on error.
std::optional<RedisAddress> ParseRedisUrl(const std::string& url, std::string& error);

struct RedisReply {
    enum class Kind { Nil, Integer, String, Status, Error, Array };
    Kind Type = Kind::Nil;
    int64_t Integer = 0;
    std::string Str; // String, Status and Error
    std::vector<RedisReply> Elements;

    bool IsNil() const { return Type == Kind::Nil; }
    bool IsError() const { return Type == Kind::Error; }
};

using RedisCommand = std::vector<std::string>;

// A Lua script called by its digest (EVALSHA), not sent whole with every call: a client loads its
// scripts (SCRIPT LOAD) each time its connection comes up, and again when Redis answers a call with
// NOSCRIPT (its scripts were flushed, or it restarted behind a proxy that kept the connection).
class RedisScript {
public:
    explicit RedisScript(std::string body);
    const std::string& Body() const { return _body; }
    // The SHA-1 of the body in hexadecimal, as Redis names the script.
    const std::string& Digest() const { return _digest; }
    RedisCommand Call(std::initializer_list<std::string> keys, std::initializer_list<std::string> args) const;

private:
    std::string _body, _digest;
};
// The replies of a pipeline, one per command, or none when the connection failed meanwhile.
using RedisDone = std::function<void(std::optional<std::vector<RedisReply>>)>;

class RedisClient {
public:
    // The round-trip times of every pipeline land in rtt; onUp is called on this client's thread each
    // time the connection comes up (not for going down), after the scripts are loaded. The scripts
    // outlive the client. Starts connecting at once.
    RedisClient(RedisAddress address, TickHistogram* rtt, std::function<void()> onUp = {},
                std::vector<const RedisScript*> scripts = {});
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    // Any thread. done runs on the client's thread (or at once, here, when the connection is down).
    void Submit(std::vector<RedisCommand> commands, RedisDone done);
    bool Up() const { return _up.load(); }
    // Times the connection was lost since the start.
    uint64_t Losses() const { return _losses.load(); }
    // Times a call met NOSCRIPT and the scripts were loaded again.
    uint64_t ScriptReloads() const { return _scriptReloads.load(); }
    // Stops the thread after the pipelines already queued (bounded by the deadline); later Submits fail.
    void Stop(std::chrono::milliseconds deadline);

private:
    struct Job {
        std::vector<RedisCommand> Commands;
        RedisDone Done;
    };
    void Loop();
    // The connection's first pipeline: AUTH, SELECT, CLIENT ID, the kill of the connection before and
    // the scripts. False with the reason when any of it is refused.
    bool Hello(redisContext* context, std::optional<int64_t> previous, int64_t& id, std::string& error);
    // A job's pipeline; calls that met NOSCRIPT run again once the scripts are loaded again.
    bool Run(redisContext* context, const std::vector<RedisCommand>& commands, std::vector<RedisReply>& replies,
             std::string& error);

    const RedisAddress _address;
    TickHistogram* _rtt;
    std::function<void()> _onUp;
    const std::vector<const RedisScript*> _scripts;
    std::mutex _mutex;
    std::condition_variable _wake;
    std::deque<Job> _jobs;
    bool _stop = false;
    std::chrono::steady_clock::time_point _stopBy{};
    std::atomic<bool> _up{false};
    std::atomic<uint64_t> _losses{0};
    std::atomic<uint64_t> _scriptReloads{0};
    std::thread _thread;
};

} // namespace Tinderbrisk::Server
