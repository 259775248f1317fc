#pragma once
// One data file, one server: an flock on a lock file beside the data file, named from the data file's
// real path (so two names of one file share it), held for the life of the process. The kernel lets go
// of it when the process ends however it ends, so a lock left by a killed server never blocks the next
// start. SQLite's own exclusive locking mode is not used: it would block a reader's online backup.

#include <memory>
#include <string>

namespace Tinderbrisk::Server {

class DataFileLock {
public:
    // Takes the lock of the data file at path (which need not exist yet) and writes this process's id
    // into the lock file. Null with a reason when another process holds it ("the data file ... is in
    // use by another server (pid N)") or the lock file cannot be made.
    static std::unique_ptr<DataFileLock> Take(const std::string& path, std::string& error);
    ~DataFileLock();
    DataFileLock(const DataFileLock&) = delete;
    DataFileLock& operator=(const DataFileLock&) = delete;

    const std::string& LockPath() const { return _lockPath; }

private:
    DataFileLock(int fd, std::string lockPath) : _fd(fd), _lockPath(std::move(lockPath)) {}
    int _fd;
    std::string _lockPath;
};

} // namespace Tinderbrisk::Server
