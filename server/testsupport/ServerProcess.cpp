/*
 * Runs a server as a child process whose port file and log live in a temporary folder. The
 * constructor forks, then polls the port file and the child's exit in turn until one of them
 * settles the outcome. From then on _pid is the shared state: Signal and Kill set it to -1 once
 * the child is reaped, which makes later calls do nothing. The folder is removed only after the
 * child is gone, by the destructor or by the constructor's own failure path.
 */
#include "server/testsupport/ServerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace Tinderbrisk::Server::Testing {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Follows the shell's convention: exit(3) gives 3, and death by SIGKILL (9) gives 137.
int ExitStatus(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The error code overload keeps a failed removal from throwing, which matters because the
// destructor calls this.
void RemoveFolder(const std::string& dir) {
    std::error_code ignored;
    if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

} // namespace

uint16_t ReadPortFile(const std::string& path) {
    const std::string text = ReadAll(path);
    const size_t end = text.find('\n');
    // The newline shows that the number is complete: a file caught half written as "432" yields 0,
    // and the caller tries again.
    if (end == std::string::npos || end == 0) return 0;
    unsigned port = 0;
    const auto [last, ec] = std::from_chars(text.data(), text.data() + end, port);
    // The whole first line must be digits, so "8080x" is refused although from_chars reads 8080
    // from it.
    if (ec != std::errc() || last != text.data() + end || port == 0 || port > 65535) return 0;
    return static_cast<uint16_t>(port);
}

ServerProcess::ServerProcess(const std::string& binary, const std::vector<std::string>& args,
                             std::chrono::milliseconds startLimit) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tinderbrisk-server-XXXXXX").string();
    // mkdtemp replaces the X characters inside pattern itself, so pattern holds the real path
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error(std::string("cannot make a temporary folder: ") + std::strerror(errno));
    _dir = pattern;
    const std::string portFile = PortFile();
    // Memory only unless args name a data file: parallel servers must never share one. A node of a
    // cluster keeps its rooms in Redis and takes no data file at all.
    std::vector<std::string> all = {binary, "--listen", "127.0.0.1:0", "--port-file", portFile};
    if (std::find(args.begin(), args.end(), "--redis") == args.end()) all.insert(all.end(), {"--data", "none"});
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer into the strings of all, which must not change from here on. The array is
    // built before the fork because allocating in the child could deadlock.
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);

    const int log = open((_dir + "/log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) {
        RemoveFolder(_dir);
        throw std::runtime_error("cannot create the server's log file");
    }
    const pid_t parent = getpid();
    _pid = fork();
    if (_pid == 0) {
        // Only async-signal-safe calls until exec: the parent may have other threads.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id reveals that.
        if (getppid() != parent) _exit(127);
        // The copy on descriptor 2 does not inherit O_CLOEXEC, so it survives the exec while the
        // original closes.
        dup2(log, 2);
        execv(argv[0], argv.data());
        // Reached only when execv fails; the parent then sees an exit with status 127.
        _exit(127);
    }
    close(log);
    if (_pid < 0) {
        RemoveFolder(_dir);
        throw std::runtime_error(std::string("cannot start the server: ") + std::strerror(errno));
    }

    const auto deadline = Clock::now() + startLimit;
    std::string failure;
    for (;;) {
        _port = ReadPortFile(portFile);
        if (_port != 0) return;
        int status = 0;
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            // The child has been reaped, so its id may be reused; -1 keeps Kill below from
            // signalling a stranger.
            _pid = -1;
            failure = "exited with status " + std::to_string(ExitStatus(status)) + " before listening";
            break;
        }
        if (Clock::now() >= deadline) {
            failure = "did not write its port within " + std::to_string(startLimit.count()) + " ms";
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    // The log is read before the folder goes. The cleanup is done here because a constructor that
    // throws never gets its destructor run.
    const std::string message = binary + " " + failure + "; its log:\n" + Log();
    Kill();
    RemoveFolder(_dir);
    throw std::runtime_error(message);
}

ServerProcess::~ServerProcess() {
    Stop();
    RemoveFolder(_dir);
}

std::string ServerProcess::Url() const { return "ws://127.0.0.1:" + std::to_string(_port) + "/ws"; }

std::string ServerProcess::Log() const { return ReadAll(_dir + "/log"); }

int ServerProcess::Signal(int sig, std::chrono::milliseconds wait, std::chrono::milliseconds* took) {
    if (_pid <= 0) return -1;
    const auto start = Clock::now();
    kill(_pid, sig);
    for (;;) {
        int status = 0;
        if (waitpid(_pid, &status, WNOHANG) == _pid) {
            _pid = -1;
            if (took) *took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
            return ExitStatus(status);
        }
        // Checked after waitpid, so even a wait of zero looks for the exit once.
        if (Clock::now() - start >= wait) return -1;
        std::this_thread::sleep_for(2ms);
    }
}

int ServerProcess::Stop(std::chrono::milliseconds grace) {
    if (_pid <= 0) return -1;
    // A server playing its matches to their end on the first SIGTERM stops at once on the second.
    int status = Signal(SIGTERM, std::min<std::chrono::milliseconds>(grace, 500ms));
    // The second wait is a full grace of its own: with the default three seconds, SIGKILL comes
    // after about 3.5 seconds.
    if (status < 0) status = Signal(SIGTERM, grace);
    if (status < 0) Kill();
    return status;
}

void ServerProcess::Kill() {
    if (_pid <= 0) return;
    kill(_pid, SIGKILL);
    // This wait can block because SIGKILL cannot be caught or ignored; it also keeps the child
    // from staying behind as a zombie.
    waitpid(_pid, nullptr, 0);
    _pid = -1;
}

} // namespace Tinderbrisk::Server::Testing
