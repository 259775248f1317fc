// The admin port, the names the server answers to and the operator's drain, against the real program
// over loopback with plain sockets (no Beast: these tests speak a few lines of HTTP and no more).

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "server/testsupport/HttpProbe.h"
#include "server/testsupport/ServerProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Tinderbrisk::Server::Testing::HttpProbe;
using Tinderbrisk::Server::Testing::ServerProcess;

uint16_t AdminPort(const ServerProcess& server) {
    std::ifstream in(server.PortFile());
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    return static_cast<uint16_t>(std::atoi(second.c_str()));
}

std::vector<std::string> Args(std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"--threads", "2", "--log-level", "info", "--admin-listen", "127.0.0.1:0"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

int Connect(uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Whether the server has closed the connection (or it failed): readable with nothing to read.
bool Closed(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 1) return false;
    char c;
    return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

// One local client holding as many half-sent requests to the admin port as it can, each renewed
// (a header byte) every 100 ms and opened again as soon as it is closed.
class Holder {
public:
    Holder(uint16_t port, size_t want) : _thread([this, port, want] { Run(port, want); }) {}
    ~Holder() {
        _stop = true;
        _thread.join();
    }
    size_t Opened() const { return _opened.load(); }

private:
    void Run(uint16_t port, size_t want) {
        std::vector<int> held;
        while (!_stop) {
            for (auto& fd : held)
                if (Closed(fd)) {
                    ::close(fd);
                    fd = -1;
                }
            std::erase(held, -1);
            while (held.size() < want) {
                const int fd = Connect(port);
                if (fd < 0) break;
                const std::string start = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
                ::send(fd, start.data(), start.size(), MSG_NOSIGNAL);
                held.push_back(fd);
                ++_opened;
            }
            for (int fd : held) ::send(fd, "a", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(100ms);
        }
        for (int fd : held) ::close(fd);
    }

    std::atomic<bool> _stop{false};
    std::atomic<size_t> _opened{0};
    std::thread _thread;
};

TEST(AdminPort, HealthzAnswersWhileOneClientHoldsHalfSentRequests) {
    ServerProcess server(TB_SERVER_BINARY, Args());
    const uint16_t admin = AdminPort(server);
    Holder holder(admin, 64);
    std::this_thread::sleep_for(500ms);
    std::vector<double> millis;
    int answered = 0;
    for (int i = 0; i < 40; ++i) {
        const auto started = Clock::now();
        const auto answer = HttpProbe(admin, "/healthz", "127.0.0.1", "", 2s);
        millis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        answered += answer.Status == 200 ? 1 : 0;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(answered, 40);
    // The holder kept opening: every place it took was given up to a probe or its deadline.
    EXPECT_GT(holder.Opened(), 16u);
    std::sort(millis.begin(), millis.end());
    std::printf("/healthz with the admin port held by %zu half-sent requests: p50 %.1f ms, p99 %.1f ms\n",
                holder.Opened(), millis[millis.size() / 2], millis[millis.size() * 99 / 100]);
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace
