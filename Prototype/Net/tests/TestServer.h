#pragma once
// A small WebSocket server on 127.0.0.1 for the transport's tests, driven by a script per connection.
// Beast and OpenSSL stay in TestServer.cpp and TestCertificate.cpp; this header is plain C++.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Tinderbrisk::Prototype::Net::Testing {

using namespace std::chrono_literals;

// Certificate and key in PEM, made fresh for each test run; nothing secret is kept in the tree.
struct TlsIdentity {
    std::string CertificatePem;
    std::string KeyPem;
};

// A self-signed P-256 certificate whose subject alternative names are the given host names and addresses.
TlsIdentity MakeSelfSignedIdentity(const std::vector<std::string>& dnsNames, const std::vector<std::string>& addresses);

// The server side of one connection, as a script sees it. Every call blocks; false or nullopt means the
// connection is gone.
class Peer {
public:
    virtual ~Peer() = default;
    // TLS handshake (when secure), then the WebSocket upgrade.
    virtual bool Accept() = 0;
    // The next whole message from the client.
    virtual std::optional<std::string> Read() = 0;
    // One message in one frame.
    virtual bool Write(std::string_view data, bool binary = false) = 0;
    // One text message sent as one frame per part.
    virtual bool WriteFragments(const std::vector<std::string>& parts) = 0;
    // The normal closing handshake.
    virtual void Close() = 0;
};

// What the client presented when it connected.
struct Handshake {
    std::string ServerName; // TLS SNI; empty when none was sent
    std::string Target;     // the request's path and query
    std::string Host;       // the Host header
};

class TestServer {
public:
    // Runs on its own thread for each accepted connection; index counts connections from 0.
    using Script = std::function<void(Peer& peer, int index)>;

    explicit TestServer(Script script, std::optional<TlsIdentity> tls = std::nullopt);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    unsigned short Port() const;
    // "ws://host:port/ws", or "wss://..." for a secure server.
    std::string Url(std::string_view host = "127.0.0.1") const;
    // TCP connections accepted so far, and sessions whose script has returned.
    int Accepted() const;
    int Finished() const;
    // The last connection's handshake (after its script called Accept).
    Handshake LastHandshake() const;

    // Accepts, then sends every message back until the client goes.
    static void Echo(Peer& peer);

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

// A loopback port that nothing listens on.
unsigned short UnusedPort();

// A one-shot signal a script can wait for, with a bound so a failed test never hangs.
class Gate {
public:
    void Release() {
        std::lock_guard lock(_mutex);
        _open = true;
        _changed.notify_all();
    }
    bool Wait(std::chrono::milliseconds limit = 5s) {
        std::unique_lock lock(_mutex);
        return _changed.wait_for(lock, limit, [this] { return _open; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _changed;
    bool _open = false;
};

// Polls until the condition holds or the time is up; the result is the condition's last value.
template <class Condition>
bool WaitFor(Condition condition, std::chrono::milliseconds limit = 5s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return condition();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

} // namespace Tinderbrisk::Prototype::Net::Testing
