// Loopback helpers for the online client's tests: the real game server as a child process (the
// server's own launcher), a TCP relay whose connections a test can cut, and a WebSocket peer that a test
// scripts message by message. Plain POSIX sockets (and SHA-1 from OpenSSL for the upgrade), so these
// build in a moment.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/testsupport/ServerProcess.h"

namespace Tinderbrisk::Prototype::Testing {

using namespace std::chrono_literals;

// Whether the build knows where tinderbrisk-server is (tests that need it skip otherwise).
bool HaveServer();

// A loopback port that nothing listens on (bound once, then released).
unsigned short ClosedPort();

// Polls the condition (every millisecond) until it holds or the time is up; its last value.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit = 5s);

// This build's tinderbrisk-server on 127.0.0.1 with a port of its own choosing (two threads, the info
// log, then extraArgs). Stopped when the object goes; throws when the build has none (see HaveServer).
class ServerProcess : public Server::Testing::ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& extraArgs = {});
};

// Accepts on 127.0.0.1 and relays every connection to 127.0.0.1:upstream. Cut() ends the current
// connections abruptly at the network (both sides see the link drop); new ones are relayed as before.
class TcpProxy {
public:
    explicit TcpProxy(unsigned short upstream);
    ~TcpProxy();
    TcpProxy(const TcpProxy&) = delete;
    TcpProxy& operator=(const TcpProxy&) = delete;

    unsigned short Port() const { return _port; }
    std::string Url() const; // ws://127.0.0.1:PORT/ws
    void Cut();
    int Accepted() const { return _accepted.load(); }

private:
    void AcceptLoop();
    void Relay(int a, int b);
    unsigned short _upstream;
    unsigned short _port = 0;
    int _listen = -1;
    std::atomic<bool> _stop{false};
    std::atomic<int> _accepted{0};
    std::thread _acceptor;
    std::mutex _mutex;
    std::vector<int> _live; // sockets of relayed connections
    std::vector<std::thread> _relays;
};

// The server side of a WebSocket, driven step by step from the test's thread; one client at a time.
class ScriptedServer {
public:
    ScriptedServer();
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    unsigned short Port() const { return _port; }
    std::string Url() const; // ws://127.0.0.1:PORT/ws

    // Accepts the next client (waiting up to limit) and answers its upgrade; false when none came in time.
    bool Accept(std::chrono::milliseconds limit = 5s);
    // Accepts the next client's TCP connection but never answers the upgrade (it stays connecting).
    bool AcceptSilently(std::chrono::milliseconds limit = 5s);
    // The next text message; none when the client went or nothing came in time.
    std::optional<std::string> Read(std::chrono::milliseconds limit = 5s);
    // The messages, one frame each, written with a single send so that they arrive together.
    bool Write(const std::vector<std::string>& messages);
    // Drops the current client without a closing handshake.
    void Drop();
    // Serves one plain HTTP request on the same port (as the game server serves files beside /ws), on a
    // connection of its own while the WebSocket client stays: reads the request's head, sends `reply`
    // and closes. The head; none when no request came in time.
    std::optional<std::string> AnswerHttp(const std::string& reply, std::chrono::milliseconds limit = 5s);
    // The request target of the last upgrade answered ("/ws?room=ABCD").
    const std::string& LastTarget() const { return _target; }

private:
    bool AcceptTcp(std::chrono::milliseconds limit);
    bool Fill(std::chrono::steady_clock::time_point deadline);
    int _listen = -1;
    int _client = -1;
    unsigned short _port = 0;
    std::string _in; // bytes received and not yet used
    std::string _target;
};

} // namespace Tinderbrisk::Prototype::Testing
