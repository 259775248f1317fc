/*
 * Keeps whole files on disk by area and name through POSIX calls. File names are checked with
 * Platform::StoredName and folders come from Folder, which checks the area the same way, so
 * neither can bring a slash or a leading dot into a path. Only a write creates folders; for
 * reading, listing and removing, a missing folder simply means there is nothing there. The object
 * holds just the root path, so each call opens and closes its own descriptors.
 */
#include "Prototype/Platform/FileStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Prototype/Platform/Platform.h"

namespace Tinderbrisk::Prototype {

namespace {

// Makes the folder owner-only when it is new; an existing one is used as it is, if it is a folder.
bool MakeFolder(const std::string& path, std::string& error) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    struct stat st {};
    // EEXIST is also reported for a plain file of that name, so stat decides; it follows links, so
    // a link to a folder is accepted.
    if (errno == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    error = "cannot make " + path + ": " + std::strerror(errno);
    return false;
}

// Each missing parent too, as mkdir -p does (the data home itself may not exist yet).
bool MakeFolders(const std::string& path, std::string& error) {
    // The search starts at 1 to skip the leading slash: "/a/b/c" makes "/a", then "/a/b", and the
    // last call makes "/a/b/c".
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        if (!MakeFolder(path.substr(0, slash), error)) return false;
    return MakeFolder(path, error);
}

} // namespace

std::string FileStore::DefaultRoot() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return std::string(data) + "/tinderbrisk";
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/share/tinderbrisk";
    return {};
}

std::string FileStore::Folder(std::string_view area, bool make, std::string* error) const {
    if (_root.empty() || !Platform::StoredName(area)) {
        if (error) *error = "no place to store files";
        return {};
    }
    std::string folder = _root + "/" + std::string(area);
    std::string why;
    if (make && !MakeFolders(folder, why)) {
        if (error) *error = why;
        return {};
    }
    return folder;
}

bool FileStore::Write(std::string_view area, std::string_view name, std::string_view bytes, std::string& error) {
    if (!Platform::StoredName(name)) {
        error = "not a stored file's name";
        return false;
    }
    const std::string folder = Folder(area, true, &error);
    if (folder.empty()) return false;
    const std::string path = folder + "/" + std::string(name);
    // Hidden, so that a listing never shows it; one per process, so two games never share one.
    const std::string tmp = folder + "/." + std::string(name) + "." + std::to_string(::getpid()) + ".tmp";
    // O_TRUNC clears a leftover of the same name, and O_NOFOLLOW makes the open fail if that name
    // is a symbolic link.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot write " + tmp + ": " + std::strerror(errno);
        return false;
    }
    // The mode given to open counts only for a newly created file, so a leftover one gets its 0600
    // here.
    bool ok = ::fchmod(fd, 0600) == 0;
    // One write may take fewer bytes than asked, so the loop goes on from done. Empty bytes skip
    // it and store an empty file.
    for (std::size_t done = 0; ok && done < bytes.size();) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    // The contents must reach the disk before the rename, or a crash could leave the final name on
    // an incomplete file.
    ok = ok && ::fsync(fd) == 0;
    // close stands first in the expression so that it runs even after an earlier step failed.
    ok = ::close(fd) == 0 && ok;
    // Both paths are in the same folder, so the rename stays within one file system and replaces
    // the old file in one step.
    if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::optional<std::string> FileStore::Read(std::string_view area, std::string_view name, std::size_t maxBytes) const {
    if (!Platform::StoredName(name)) return std::nullopt;
    const std::string folder = Folder(area, false, nullptr);
    if (folder.empty()) return std::nullopt;
    const std::string path = folder + "/" + std::string(name);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than allowed tells a file that is too long without reading all of it.
    std::string text(maxBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    // With maxBytes 10 the buffer holds 11: a file of 10 bytes is returned, a longer one fills all
    // 11 and is refused.
    if (got > maxBytes) return std::nullopt;
    text.resize(got);
    return text;
}

std::vector<std::string> FileStore::List(std::string_view area) const {
    std::vector<std::string> names;
    const std::string folder = Folder(area, false, nullptr);
    if (folder.empty()) return names;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr) return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        // This also drops ".", ".." and the temporary files of Write, which start with a dot.
        if (!Platform::StoredName(name)) continue;
        struct stat st {};
        // Links are not followed, so the list leaves them out just as Read refuses them.
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

bool FileStore::Remove(std::string_view area, std::string_view name) {
    if (!Platform::StoredName(name)) return false;
    const std::string folder = Folder(area, false, nullptr);
    return !folder.empty() && ::unlink((folder + "/" + std::string(name)).c_str()) == 0;
}

} // namespace Tinderbrisk::Prototype
