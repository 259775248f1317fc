#pragma once
// Starts a tinderbrisk-server program on a free loopback port and stops it again: for the server's
// loopback tests, the client's online tests and tinderbrisk-loadtest. It lives beside the server rather
// than under a tests/ folder so that the load tool can use it without depending on test code, and it is
// plain POSIX (no Beast, no Asio) so that it builds in a moment.
//
// The server is started with "--listen 127.0.0.1:0 --port-file DIR/port --data none" in a temporary
// folder of its own (args may name a data file instead; with --redis there is none) and the port is read from that
// file, never from the log. The log (standard error) goes to DIR/log, so no thread has to drain a pipe; Log() reads it
// back.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace Tinderbrisk::Server::Testing {

// The port in a file written with --port-file: its first line, a number from 1 to 65535 and a newline
// (later lines are for other ports). 0 while the file is missing or does not hold that.
uint16_t ReadPortFile(const std::string& path);

class ServerProcess {
public:
    // Runs binary with the listen and port-file options, then args (which may override --listen), and
    // waits up to startLimit for the port. Throws std::runtime_error, with the server's log, when the
    // program cannot be started, exits first, or the time runs out.
    //
    // The server is killed should this process die (PR_SET_PDEATHSIG): that follows the thread that
    // started it, so start it from a thread that outlives the object.
    ServerProcess(const std::string& binary, const std::vector<std::string>& args,
                  std::chrono::milliseconds startLimit = std::chrono::seconds(10));
    // Stops the server (see Stop) and removes the temporary folder.
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    uint16_t Port() const { return _port; }
    // The process id; -1 once it has exited.
    pid_t Pid() const { return _pid; }
    // ws://127.0.0.1:PORT/ws (for a server without TLS).
    std::string Url() const;
    // What the server has written to standard error so far.
    std::string Log() const;
    // Where the server wrote its port.
    std::string PortFile() const { return _dir + "/port"; }

    // Sends sig and waits up to wait for the exit. The exit status (128 + the signal when a signal ended
    // it), or -1 when it is still running after wait; took, when given, receives the time to the exit.
    int Signal(int sig, std::chrono::milliseconds wait, std::chrono::milliseconds* took = nullptr);
    // SIGTERM, a second SIGTERM when it has not exited within half a second (a server that drains stops
    // at once on it), then SIGKILL when it has not exited within grace. The exit status after SIGTERM, or
    // -1 when it had to be killed or had already been stopped.
    int Stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

private:
    void Kill();

    std::string _dir;
    pid_t _pid = -1;
    uint16_t _port = 0;
};

} // namespace Tinderbrisk::Server::Testing
