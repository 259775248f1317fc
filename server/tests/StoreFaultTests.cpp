// The data file under a disk that refuses writes now and then, and under a second server: the real
// program over loopback, with tinderbrisk-loadtest playing rooms against it. No Beast here: the load
// tool does the talking, the test sets the server's file size limit and reads the file and the log.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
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
using Tinderbrisk::Server::Testing::WsExchange;

struct Folder {
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-fault-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary folder");
        Path = pattern;
    }
    ~Folder() { std::filesystem::remove_all(Path); }
    std::string File(const std::string& name) const { return Path + "/" + name; }
    std::string Path;
};

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A child program with its output to a file; killed with the test (PR_SET_PDEATHSIG).
class Child {
public:
    Child(std::vector<std::string> args, const std::string& out) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error("cannot make " + out);
        const pid_t parent = getpid();
        _pid = fork();
        if (_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) _exit(127);
            dup2(fd, 1);
            dup2(fd, 2);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fd);
        if (_pid < 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~Child() { Stop(); }
    void Stop() {
        if (_pid <= 0) return;
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
        _pid = -1;
    }

private:
    pid_t _pid = -1;
};

// A soft file size limit on another process (the hard one stays, so it can be lifted again).
bool LimitFileSize(pid_t pid, rlim_t bytes) {
    rlimit now{};
    if (prlimit(pid, RLIMIT_FSIZE, nullptr, &now) != 0) return false;
    const rlimit next{bytes, now.rlim_max};
    return prlimit(pid, RLIMIT_FSIZE, &next, nullptr) == 0;
}

int64_t Count(const std::string& db, const char* sql) {
    sqlite3* h = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(db.c_str(), &h, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(h, sql, -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int64(s, 0);
        sqlite3_finalize(s);
    }
    sqlite3_close(h);
    return n;
}

// The number in the log line "N rooms restored (M running matches), K set aside"; -1 without one.
struct Restored {
    int Rooms = -1, Matches = -1, Aside = -1;
};
Restored ReadRestored(const std::string& log) {
    Restored r;
    const size_t at = log.rfind(" rooms restored (");
    if (at == std::string::npos) return r;
    const size_t begin = log.rfind(' ', at - 1) + 1;
    r.Rooms = std::atoi(log.c_str() + begin);
    r.Matches = std::atoi(log.c_str() + at + 17);
    const size_t aside = log.find("), ", at);
    if (aside != std::string::npos) r.Aside = std::atoi(log.c_str() + aside + 3);
    return r;
}

double Metric(const std::string& text, const std::string& name) {
    const size_t at = text.find("\n" + name + " ");
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + name.size() + 2);
}

std::vector<std::string> ServerArgs(const std::string& db) {
    return {"--data", db, "--threads", "2", "--log-level", "info", "--plan-scale", "0.05", "--admin-listen",
            "127.0.0.1:0", "--max-connections-per-address", "0", "--max-rooms-per-address", "0",
            "--max-creates-per-minute", "0",
            // A stop here is a stop, not a drain: it comes in the middle of matches.
            "--drain-seconds", "0"};
}

uint16_t AdminPort(const ServerProcess& server) {
    std::ifstream in(server.PortFile());
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    return static_cast<uint16_t>(std::atoi(second.c_str()));
}

// Rooms played by the load tool while the disk refuses every write for 0.3 s at a time, then the plug
// pulled (or a stop asked for): the next start brings back every room the file holds, none set aside.
TEST(StoreFaults, AFlappingDiskCostsNoRoomAndTheFileCatchesUp) {
    const char* flapsText = std::getenv("TB_DISK_FLAPS");
    const int flaps = flapsText ? std::max(1, std::atoi(flapsText)) : 8;
    for (const int stop : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(stop == SIGKILL ? "killed" : "stopped");
        Folder dir;
        const std::string db = dir.File("rooms.db");
        auto first = std::make_unique<ServerProcess>(TB_SERVER_BINARY, ServerArgs(db));
        const uint16_t admin = AdminPort(*first);
        Child load({TB_LOADTEST_BINARY, "--connect", "127.0.0.1:" + std::to_string(first->Port()), "--rooms", "16",
                    "--players", "2", "--bots", "2", "--warmup", "0", "--duration", "60", "--client-threads", "2"},
                   dir.File("load"));
        // Until matches run and are written.
        const auto until = Clock::now() + 20s;
        while (Clock::now() < until && Count(db, "SELECT count(*) FROM rooms WHERE header IS NOT NULL") < 8)
            std::this_thread::sleep_for(50ms);
        ASSERT_GE(Count(db, "SELECT count(*) FROM rooms WHERE header IS NOT NULL"), 8) << ReadAll(dir.File("load"));
        bool sawUnhealthy = false;
        for (int i = 0; i < flaps; ++i) {
            ASSERT_TRUE(LimitFileSize(first->Pid(), 1));
            std::this_thread::sleep_for(150ms);
            const auto during = HttpProbe(admin, "/metrics");
            sawUnhealthy = sawUnhealthy || Metric(during.Body, "tinderbrisk_store_healthy") == 0;
            std::this_thread::sleep_for(150ms);
            ASSERT_TRUE(LimitFileSize(first->Pid(), RLIM_INFINITY));
            std::this_thread::sleep_for(300ms);
        }
        // The server lived through it, said so, and was seen to.
        ASSERT_EQ(kill(first->Pid(), 0), 0) << first->Log();
        const auto metrics = HttpProbe(admin, "/metrics");
        EXPECT_TRUE(sawUnhealthy) << metrics.Body;
        EXPECT_GT(Metric(metrics.Body, "tinderbrisk_store_failures_total"), 0) << metrics.Body;
        // With the disk back, the file catches up by itself.
        const auto back = Clock::now() + 5s;
        while (Clock::now() < back && Metric(HttpProbe(admin, "/metrics").Body, "tinderbrisk_store_healthy") != 1)
            std::this_thread::sleep_for(50ms);
        EXPECT_EQ(Metric(HttpProbe(admin, "/metrics").Body, "tinderbrisk_store_healthy"), 1);
        // One more flap, and the stop comes in the middle of it.
        ASSERT_TRUE(LimitFileSize(first->Pid(), 1));
        std::this_thread::sleep_for(200ms);
        ASSERT_TRUE(LimitFileSize(first->Pid(), RLIM_INFINITY));
        if (stop == SIGKILL) {
            EXPECT_EQ(first->Signal(SIGKILL, 5s), 128 + SIGKILL);
        } else {
            EXPECT_EQ(first->Signal(SIGTERM, 10s), 0) << first->Log();
        }
        load.Stop();
        const int64_t rooms = Count(db, "SELECT count(*) FROM rooms");
        const int64_t running = Count(db, "SELECT count(*) FROM rooms WHERE header IS NOT NULL");
        ASSERT_GT(rooms, 0);
        first.reset();
        // Every room the file holds comes back, each running match with it.
        ServerProcess second(TB_SERVER_BINARY, ServerArgs(db));
        const Restored r = ReadRestored(second.Log());
        std::printf(
            "%d disk flaps, then %s: %lld rooms in the file (%lld running matches); restored %d (%d running), "
            "%d set aside\n",
            flaps, stop == SIGKILL ? "SIGKILL" : "SIGTERM", static_cast<long long>(rooms),
            static_cast<long long>(running), r.Rooms, r.Matches, r.Aside);
        EXPECT_EQ(r.Rooms, rooms) << second.Log();
        EXPECT_EQ(r.Matches, running) << second.Log();
        EXPECT_EQ(r.Aside, 0) << second.Log();
        EXPECT_EQ(second.Stop(), 0);
    }
}

// A refusal to start: the log the server left (ServerProcess throws with it).
std::string Refusal(const std::vector<std::string>& args) {
    try {
        ServerProcess server(TB_SERVER_BINARY, args);
    } catch (const std::runtime_error& e) { return e.what(); }
    return "it started";
}

TEST(StoreFaults, OneDataFileOneServerAndAKilledOnesLockNeverBlocks) {
    Folder dir;
    const std::string db = dir.File("rooms.db");
    std::filesystem::create_directory(dir.File("sub"));
    const std::string otherName = dir.File("sub/../rooms.db");
    auto first = std::make_unique<ServerProcess>(TB_SERVER_BINARY, ServerArgs(db));
    const std::string pid = std::to_string(first->Pid());
    // By its own name or by another: the file is the same, and so is its lock.
    for (const std::string& name : {db, otherName}) {
        const std::string log = Refusal(ServerArgs(name));
        EXPECT_NE(log.find("is in use by another server (pid " + pid + ")"), std::string::npos) << log;
        EXPECT_NE(log.find("refusing to start"), std::string::npos) << log;
    }
    // The first went on serving all the while.
    EXPECT_EQ(HttpProbe(AdminPort(*first), "/healthz").Status, 200);
    EXPECT_EQ(first->Signal(SIGKILL, 5s), 128 + SIGKILL);
    first.reset();
    ServerProcess second(TB_SERVER_BINARY, ServerArgs(otherName));
    EXPECT_EQ(HttpProbe(AdminPort(second), "/healthz").Status, 200);
    EXPECT_EQ(second.Stop(), 0);
}

// A room whose record was edited by hand is set aside alone: the others start, its players are told,
// and every later start lists it again.
TEST(StoreFaults, ARoomThatCannotBeRestoredIsSetAsideAndTheRestStart) {
    Folder dir;
    const std::string db = dir.File("rooms.db");
    {
        ServerProcess first(TB_SERVER_BINARY, ServerArgs(db));
        Child load({TB_LOADTEST_BINARY, "--connect", "127.0.0.1:" + std::to_string(first.Port()), "--rooms", "4",
                    "--players", "1", "--bots", "2", "--warmup", "0", "--duration", "60", "--client-threads", "1"},
                   dir.File("load"));
        const auto until = Clock::now() + 20s;
        while (Clock::now() < until && Count(db, "SELECT count(*) FROM rooms WHERE first IS NOT NULL") < 4)
            std::this_thread::sleep_for(50ms);
        ASSERT_EQ(Count(db, "SELECT count(*) FROM rooms WHERE first IS NOT NULL"), 4) << ReadAll(dir.File("load"));
        EXPECT_EQ(first.Signal(SIGKILL, 5s), 128 + SIGKILL);
    }
    // One running match's header rewritten by hand.
    std::string code;
    {
        sqlite3* h = nullptr;
        ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(h, "SELECT code FROM rooms WHERE first IS NOT NULL ORDER BY code LIMIT 1", -1, &s,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        code = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        const std::string edit = "UPDATE rooms SET header = 'edited by hand\n' WHERE code = '" + code + "'";
        ASSERT_EQ(sqlite3_exec(h, edit.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(h);
    }
    for (int start = 0; start < 2; ++start) {
        ServerProcess server(TB_SERVER_BINARY, ServerArgs(db));
        const Restored r = ReadRestored(server.Log());
        EXPECT_EQ(r.Rooms, 3) << server.Log();
        EXPECT_EQ(r.Aside, start == 0 ? 1 : 0) << server.Log();
        EXPECT_NE(server.Log().find(code + " a room set aside in the data file"), std::string::npos) << server.Log();
        const std::string answer = WsExchange(server.Port(), R"({"t":"join","code":")" + code + R"(","name":"Ann"})");
        EXPECT_NE(answer.find("This room could not be restored."), std::string::npos) << answer;
        EXPECT_EQ(server.Stop(), 0);
    }
    EXPECT_EQ(Count(db, "SELECT count(*) FROM set_aside"), 1);
    EXPECT_EQ(Count(db, "SELECT count(*) FROM rooms"), 3);
}

} // namespace
