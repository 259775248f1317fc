/*
 * Runs pipelines of Redis commands on one background thread and hands the replies back through
 * callbacks. Submit queues a job under the mutex, or fails it at once when the connection is down
 * or a stop was asked. Loop connects, has Hello set the connection up, then takes the jobs one at
 * a time through Run and RunPipeline. A broken connection fails the job in hand and those queued
 * behind it before Loop connects again. Stop joins the thread and fails what is left, so no queued
 * callback goes uncalled.
 */
#include "server/Redis.h"

#include <hiredis.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "server/Log.h"
#include "sim/Runtime/Assert.h"

namespace Tinderbrisk::Server {
namespace {

constexpr auto ConnectTimeout = std::chrono::milliseconds(1000);
// A command this slow means the connection is as good as gone: better to fail fast and reconnect.
constexpr auto CommandTimeout = std::chrono::milliseconds(2000);
constexpr auto FirstBackoff = std::chrono::milliseconds(100);
constexpr auto MaxBackoff = std::chrono::milliseconds(2000);

timeval ToTimeval(std::chrono::milliseconds d) {
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(d.count() / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((d.count() % 1000) * 1000);
    return tv;
}

// Copies a hiredis reply, arrays element by element through recursion, so that the result outlives
// the freeReplyObject that follows in RunPipeline. A null reply comes out as Nil.
RedisReply Convert(const redisReply* r) {
    RedisReply out;
    if (!r) return out;
    switch (r->type) {
        case REDIS_REPLY_INTEGER:
            out.Type = RedisReply::Kind::Integer;
            out.Integer = r->integer;
            break;
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
        case REDIS_REPLY_ERROR:
            out.Type = r->type == REDIS_REPLY_STRING   ? RedisReply::Kind::String
                       : r->type == REDIS_REPLY_STATUS ? RedisReply::Kind::Status
                                                       : RedisReply::Kind::Error;
            out.Str.assign(r->str, r->len);
            break;
        case REDIS_REPLY_ARRAY:
            out.Type = RedisReply::Kind::Array;
            out.Elements.reserve(r->elements);
            for (size_t i = 0; i < r->elements; ++i) out.Elements.push_back(Convert(r->element[i]));
            break;
        default: break; // nil
    }
    return out;
}

struct ContextFree {
    void operator()(redisContext* c) const {
        if (c) redisFree(c);
    }
};
using ContextPtr = std::unique_ptr<redisContext, ContextFree>;

// One pipeline on a live context: false when the connection failed (the context is then useless).
bool RunPipeline(redisContext* c, const std::vector<RedisCommand>& commands, std::vector<RedisReply>& replies,
                 std::string& error) {
    // Borrowed pointers into the command's strings: enough, because hiredis formats the command
    // into its own output buffer before the append returns, so both vectors can serve the next
    // command.
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (const auto& command : commands) {
        argv.clear();
        lengths.clear();
        for (const auto& arg : command) {
            argv.push_back(arg.data());
            lengths.push_back(arg.size());
        }
        if (redisAppendCommandArgv(c, static_cast<int>(argv.size()), argv.data(), lengths.data()) != REDIS_OK) {
            error = c->errstr;
            return false;
        }
    }
    replies.clear();
    for (size_t i = 0; i < commands.size(); ++i) {
        void* raw = nullptr;
        if (redisGetReply(c, &raw) != REDIS_OK || !raw) {
            error = c->errstr;
            return false;
        }
        // An error reply from Redis is still a reply: the pipeline counts as run, and the caller
        // has to look at each one.
        replies.push_back(Convert(static_cast<redisReply*>(raw)));
        freeReplyObject(raw);
    }
    TB_ASSERT(replies.size() == commands.size()); // one reply per command, in order
    return true;
}

bool IsNoScript(const RedisReply& r) { return r.IsError() && r.Str.starts_with("NOSCRIPT"); }

// Gives 40 digits for SHA-1's 20 bytes, or an empty text when OpenSSL refuses, which the
// RedisScript constructor asserts against.
std::string Sha1Hex(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha1(), nullptr) != 1) return {};
    static const char* const Digits = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += Digits[digest[i] >> 4];
        out += Digits[digest[i] & 15];
    }
    return out;
}

} // namespace

// _body is declared before _digest, so it is already filled when the digest is taken from it; with
// the two members swapped, a string not yet built would be hashed.
RedisScript::RedisScript(std::string body) : _body(std::move(body)), _digest(Sha1Hex(_body)) {
    TB_ASSERT(_digest.size() == 40);
}

// Redis splits keys from arguments by the count: key k with arguments 1 and 2 makes EVALSHA,
// digest, 1, k, 1, 2.
RedisCommand RedisScript::Call(std::initializer_list<std::string> keys, std::initializer_list<std::string> args) const {
    RedisCommand c{"EVALSHA", _digest, std::to_string(keys.size())};
    c.insert(c.end(), keys.begin(), keys.end());
    c.insert(c.end(), args.begin(), args.end());
    return c;
}

// After the scheme, cache:7000/2 gives host cache, port 7000 and database 2, while cache alone
// keeps the defaults 6379 and 0. The database is cut off first, so that only host and port are
// left to split.
std::optional<RedisAddress> ParseRedisUrl(const std::string& url, std::string& error) {
    static constexpr std::string_view Scheme = "redis://";
    if (url.compare(0, Scheme.size(), Scheme) != 0) {
        error = "wants redis://HOST:PORT[/DB]";
        return std::nullopt;
    }
    std::string rest = url.substr(Scheme.size());
    RedisAddress a;
    if (const auto slash = rest.find('/'); slash != std::string::npos) {
        const std::string db = rest.substr(slash + 1);
        rest.resize(slash);
        int n = 0;
        const auto [end, ec] = std::from_chars(db.data(), db.data() + db.size(), n);
        if (db.empty() || ec != std::errc() || end != db.data() + db.size() || n < 0 || n > 15) {
            error = "the database after the slash wants a number from 0 to 15";
            return std::nullopt;
        }
        a.Db = n;
    }
    if (rest.find('@') != std::string::npos) {
        // A password in the URL would end up in process listings and logs.
        error = "takes no user or password in the URL";
        return std::nullopt;
    }
    std::string port;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) {
            error = "has an unclosed [";
            return std::nullopt;
        }
        // For [::1]:7000 the bracket closes at position 4: the host is the 3 characters from
        // position 1, and the port starts at 6.
        a.Host = rest.substr(1, close - 1);
        if (close + 1 < rest.size()) {
            if (rest[close + 1] != ':') {
                error = "wants :PORT after the ]";
                return std::nullopt;
            }
            port = rest.substr(close + 2);
            hasPort = true;
        }
    } else if (const auto colon = rest.rfind(':'); colon != std::string::npos) {
        a.Host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        hasPort = true;
    } else {
        a.Host = rest;
    }
    if (a.Host.empty()) {
        error = "names no host";
        return std::nullopt;
    }
    if (hasPort) {
        int n = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n < 1 || n > 65535) {
            error = "wants a port from 1 to 65535";
            return std::nullopt;
        }
        a.Port = static_cast<uint16_t>(n);
    }
    return a;
}

// _thread is the last member, so Loop starts when all that it uses is built; a member declared
// after it could be read before its time.
RedisClient::RedisClient(RedisAddress address, TickHistogram* rtt, std::function<void()> onUp,
                         std::vector<const RedisScript*> scripts)
    : _address(std::move(address)), _rtt(rtt), _onUp(std::move(onUp)), _scripts(std::move(scripts)), _thread([this] {
          Loop();
      }) {}

// The whole set-up goes out as one pipeline, and the positions noted on the way find each reply
// again. With a password and two scripts: AUTH 0, SELECT 1, CLIENT ID 2, scripts from 3, kill 5;
// without a password each is one lower. AUTH has to come first, since a Redis that wants a
// password refuses the others before it.
bool RedisClient::Hello(redisContext* c, std::optional<int64_t> previous, int64_t& id, std::string& error) {
    std::vector<RedisCommand> hello;
    if (!_address.Password.empty()) hello.push_back({"AUTH", _address.Password});
    hello.push_back({"SELECT", std::to_string(_address.Db)});
    const size_t idAt = hello.size();
    hello.push_back({"CLIENT", "ID"});
    const size_t scriptsAt = hello.size();
    for (const RedisScript* script : _scripts) hello.push_back({"SCRIPT", "LOAD", script->Body()});
    const size_t killAt = hello.size();
    if (previous) hello.push_back({"CLIENT", "KILL", "ID", std::to_string(*previous)});
    std::vector<RedisReply> replies;
    if (!RunPipeline(c, hello, replies, error)) return false;
    // The kill's answer is an error when that client is gone already: as good.
    for (size_t i = 0; i < killAt; ++i) {
        if (replies[i].IsError()) {
            error = replies[i].Str;
            return false;
        }
    }
    for (size_t i = 0; i < _scripts.size(); ++i) {
        const RedisReply& r = replies[scriptsAt + i];
        if (r.Type != RedisReply::Kind::String || r.Str != _scripts[i]->Digest()) {
            error = "SCRIPT LOAD answered " + r.Str + " for the script " + _scripts[i]->Digest();
            return false;
        }
    }
    if (replies[idAt].Type != RedisReply::Kind::Integer) {
        error = "CLIENT ID answered no number";
        return false;
    }
    // Written only on success, so a failed try leaves Loop's id of the last good connection alone.
    id = replies[idAt].Integer;
    return true;
}

// False only for a lost connection; what Redis refuses stays an error in replies. False does not
// mean that nothing ran: the first pipeline may be done when the retry breaks. There is one retry,
// so a NOSCRIPT met in it goes to the caller.
bool RedisClient::Run(redisContext* c, const std::vector<RedisCommand>& commands, std::vector<RedisReply>& replies,
                      std::string& error) {
    if (!RunPipeline(c, commands, replies, error)) return false;
    std::vector<size_t> again;
    for (size_t i = 0; i < replies.size(); ++i)
        if (IsNoScript(replies[i]) && commands[i][0] == "EVALSHA") again.push_back(i);
    if (again.empty() || _scripts.empty()) return true;
    // A call that met NOSCRIPT did not run: loaded again, it runs now, after the rest of its pipeline,
    // which touches other keys than the scripts' (each script works on a key of its own).
    std::vector<RedisCommand> retry;
    for (const RedisScript* script : _scripts) retry.push_back({"SCRIPT", "LOAD", script->Body()});
    for (size_t i : again) retry.push_back(commands[i]);
    std::vector<RedisReply> retried;
    if (!RunPipeline(c, retry, retried, error)) return false;
    _scriptReloads.fetch_add(1);
    LogWarn("", "Redis had lost the scripts (NOSCRIPT): loaded again");
    // The retry's replies start with one per script loaded. With 2 scripts and calls 1 and 4 run
    // again, retried[2] goes to replies[1] and retried[3] to replies[4], so the caller still finds
    // one reply per command, in order.
    for (size_t k = 0; k < again.size(); ++k) replies[again[k]] = std::move(retried[_scripts.size() + k]);
    return true;
}

// With no time granted, a pipeline already running is still waited for, but queued ones fail;
// after an earlier Stop nothing is left to do.
RedisClient::~RedisClient() { Stop(std::chrono::milliseconds(0)); }

// Must not be called from a callback on the client's thread, which would then join itself.
void RedisClient::Stop(std::chrono::milliseconds deadline) {
    {
        std::lock_guard lock(_mutex);
        if (!_stop) {
            _stop = true;
            _stopBy = std::chrono::steady_clock::now() + deadline;
        }
    }
    _wake.notify_all();
    if (_thread.joinable()) _thread.join();
    // Whatever was left once the deadline passed fails, so its owner is not left waiting.
    std::deque<Job> left;
    {
        std::lock_guard lock(_mutex);
        left.swap(_jobs);
    }
    // Called without the lock, since a callback may Submit again and the mutex is not recursive.
    // These run on the thread that called Stop.
    for (auto& job : left)
        if (job.Done) job.Done(std::nullopt);
}

void RedisClient::Submit(std::vector<RedisCommand> commands, RedisDone done) {
    {
        std::lock_guard lock(_mutex);
        // Tested under the lock: a job either gets in before Loop or Stop swaps the queue out, and
        // fails with the rest, or finds the flag changed and is turned away.
        if (!_stop && _up.load()) {
            _jobs.push_back({std::move(commands), std::move(done)});
            _wake.notify_one();
            return;
        }
    }
    if (done) done(std::nullopt);
}

void RedisClient::Loop() {
    ContextPtr context;
    auto backoff = FirstBackoff;
    const std::string where = _address.Host + ":" + std::to_string(_address.Port) + "/" + std::to_string(_address.Db);
    bool everUp = false;
    std::vector<RedisReply> replies;
    // The connection before this one, by Redis's id for it: a pipeline that timed out on it may still sit
    // unread in Redis's buffers, to run after what is sent again on the new one. Killing that client
    // first settles it: its commands ran before the kill or never run.
    std::optional<int64_t> previous;
    int64_t current = 0;
    for (;;) {
        if (!context) {
            {
                std::unique_lock lock(_mutex);
                if (_stop) return;
            }
            ContextPtr c(redisConnectWithTimeout(_address.Host.c_str(), _address.Port, ToTimeval(ConnectTimeout)));
            std::string error = !c ? "out of memory" : c->err ? c->errstr : "";
            if (error.empty()) {
                if (redisSetTimeout(c.get(), ToTimeval(CommandTimeout)) != REDIS_OK ||
                    redisEnableKeepAlive(c.get()) != REDIS_OK)
                    error = c->errstr[0] ? c->errstr : "cannot set the connection's timeout";
                else Hello(c.get(), previous, current, error);
            }
            if (!error.empty()) {
                // Said once per outage, not once per try.
                if (everUp || backoff == FirstBackoff) LogWarn("", "Redis at " + where + " unreachable: " + error);
                everUp = false;
                std::unique_lock lock(_mutex);
                // Only a stop ends this wait early, since Submit queues nothing while the
                // connection is down.
                _wake.wait_for(lock, backoff, [this] { return _stop; });
                // The waits go 100, 200, 400, 800, 1600 and then 2000 ms each, until a connection
                // sets them back.
                backoff = std::min(backoff * 2, MaxBackoff);
                continue;
            }
            context = std::move(c);
            // Set only once Hello went through: after failed tries the kill still aims at the last
            // connection that could carry jobs.
            previous = current;
            backoff = FirstBackoff;
            everUp = true;
            LogInfo("", "Redis at " + where + " connected");
            // Up before onUp, so that what onUp submits is queued and not failed at once.
            _up = true;
            if (_onUp) _onUp();
        }
        Job job;
        {
            std::unique_lock lock(_mutex);
            // With a stop asked, the queue is still worked off until the deadline: a last write gets out.
            _wake.wait(lock, [this] { return _stop || !_jobs.empty(); });
            // An empty queue here means a stop. Jobs left at the deadline stay queued for Stop to
            // fail.
            if (_jobs.empty() || (_stop && std::chrono::steady_clock::now() >= _stopBy)) return;
            job = std::move(_jobs.front());
            _jobs.pop_front();
        }
        const auto started = std::chrono::steady_clock::now();
        std::string error;
        if (Run(context.get(), job.Commands, replies, error)) {
            if (_rtt) _rtt->Observe(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
            // Nobody looks at these replies: a refusal is said here (the command's name only, never
            // its values, which may be a room's state).
            if (!job.Done)
                for (size_t i = 0; i < replies.size(); ++i)
                    if (replies[i].IsError())
                        LogWarn("", "Redis refused " + job.Commands[i][0] + ": " + replies[i].Str);
            if (job.Done) job.Done(std::move(replies));
            replies = {};
            continue;
        }
        LogWarn("", "Redis at " + where + " lost: " + error);
        // Has to come before the swap below: a Submit that still saw true has its job in the queue
        // by then, and a later one fails at once. So no job stays behind to wait for the next
        // connection.
        _up = false;
        _losses.fetch_add(1);
        context.reset();
        if (job.Done) job.Done(std::nullopt);
        // What was queued behind it fails too: it would wait for a reconnect of unknown length.
        std::deque<Job> left;
        {
            std::lock_guard lock(_mutex);
            left.swap(_jobs);
        }
        for (auto& j : left)
            if (j.Done) j.Done(std::nullopt);
    }
}

} // namespace Tinderbrisk::Server
