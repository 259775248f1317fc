/*
 * Publishes port numbers by filling a temporary file and renaming it over the target once it is
 * closed. A failure after the file is created removes it again and leaves the target as it was.
 */
#include "server/PortFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace Tinderbrisk::Server {

bool WritePortFile(const std::string& path, const std::vector<uint16_t>& ports, std::string& error) {
    std::string text;
    for (const uint16_t port : ports) text += std::to_string(port) + "\n";
    const std::string temporary = path + ".tmp" + std::to_string(getpid());
    auto fail = [&](const std::string& what, bool created) {
        // Saved first because removing the file can change errno, which the message needs.
        const int saved = errno;
        if (created) std::remove(temporary.c_str());
        error = what + ": " + std::strerror(saved);
        return false;
    };
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return fail("cannot create " + temporary, false);
    // write may take only part of the text, so each pass goes on from done.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = errno;
            close(fd);
            errno = saved;
            return fail("cannot write " + temporary, true);
        }
        done += static_cast<size_t>(n);
    }
    // Some write errors surface only at close, so it is checked before the rename replaces an
    // existing file.
    if (close(fd) != 0) return fail("cannot write " + temporary, true);
    if (std::rename(temporary.c_str(), path.c_str()) != 0)
        return fail("cannot rename " + temporary + " to " + path, true);
    return true;
}

} // namespace Tinderbrisk::Server
