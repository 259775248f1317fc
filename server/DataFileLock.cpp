#include "server/DataFileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace Tinderbrisk::Server {

namespace {

// The real path of a file that may not exist yet: its folder's real path and its own name.
std::string RealPath(const std::string& path) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        std::string out(real);
        std::free(real);
        return out;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (char* real = ::realpath(folder.c_str(), nullptr)) {
        std::string out(real);
        std::free(real);
        return (out == "/" ? out : out + "/") + name;
    }
    return path;
}

std::string ReadPid(int fd) {
    char buf[32] = {};
    const ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
    std::string pid;
    for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pid.push_back(buf[i]);
    return pid.empty() ? "unknown" : pid;
}

} // namespace

std::unique_ptr<DataFileLock> DataFileLock::Take(const std::string& path, std::string& error) {
    const std::string real = RealPath(path);
    const std::string lockPath = real + ".lock";
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot use the data file " + path + ": cannot open its lock file " + lockPath + ": " +
                std::strerror(errno);
        return nullptr;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK)
            error = "the data file " + real + " is in use by another server (pid " + ReadPid(fd) + ")";
        else error = "cannot use the data file " + path + ": cannot lock " + lockPath + ": " + std::strerror(why);
        ::close(fd);
        return nullptr;
    }
    // Who holds it, for the refusal another start reads out; the lock itself is the flock alone.
    const std::string pid = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size())) {
        // A full disk: the lock holds all the same, only the pid is not told.
    }
    return std::unique_ptr<DataFileLock>(new DataFileLock(fd, lockPath));
}

DataFileLock::~DataFileLock() { ::close(_fd); }

} // namespace Tinderbrisk::Server
