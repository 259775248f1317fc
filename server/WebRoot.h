#pragma once
// The browser game's files, served by tinderbrisk-server on its game port: the folder is read once at
// start into a table in memory, and a request is answered only from that table. A request path is never
// turned into a file name, so no path can reach a file outside the folder, and a file changed on disk is
// served as it was at start (restart the server after rebuilding the page).
//
// No Beast here: HttpConnection.cpp turns a WebRequest from a Beast request and a WebReply into a Beast
// response.

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Tinderbrisk::Server {

struct WebRequest {
    std::string_view Method; // "GET", "HEAD", ...
    std::string_view Target; // as sent: "/path?query"
    std::string_view AcceptEncoding;
    std::string_view IfNoneMatch;
    std::string_view IfModifiedSince;
};

struct WebReply {
    int Status = 200;
    // Every header but Content-Length, which is Body's size (also for HEAD, which sends no body).
    std::vector<std::pair<std::string, std::string>> Headers;
    std::shared_ptr<const std::string> Body;
    bool HeadOnly = false;

    // The value of a header, or empty.
    std::string_view Header(std::string_view name) const;
};

// What a request target names in the folder: the file's key ("index.html", "sub/a.js"; a path ending in
// '/' names the index.html there), or Bad for a target no well-behaved browser sends: not a path, a
// malformed escape, a NUL or other control byte, a backslash, or a ".", ".." or empty segment, escaped or
// not. A key the table lacks is a 404, a Bad one a 400.
struct WebPath {
    bool Bad = false;
    std::string Key;
    std::string Query; // after '?', undecoded
};
WebPath ParseWebPath(std::string_view target);

// The content type for a file name by its extension; application/octet-stream when unknown.
std::string_view ContentTypeFor(std::string_view name);
// Whether gzip is worth trying for the file (text, wasm, data; not already compressed images).
bool Compressible(std::string_view name);
// Whether an Accept-Encoding header lets the answer be gzip (q-values honoured, "*" counts).
bool AcceptsGzip(std::string_view acceptEncoding);
// Whether If-None-Match holds the tag (weak comparison, "*" matches anything).
bool EtagMatches(std::string_view ifNoneMatch, std::string_view etag);
// An HTTP date (IMF-fixdate) and back; nullopt for anything else.
std::string HttpDate(std::time_t t);
std::optional<std::time_t> ParseHttpDate(std::string_view text);
// Whether a file name carries a content hash ("game.3fa2c19b.js", "game-3fa2c19b0d.wasm"): such a name
// changes with its content, so browsers may keep it for a year without asking again.
bool HashedName(std::string_view name);
// gzip of the data (level 9); empty on failure.
std::string Gzip(std::string_view data);

// Where the server looks for the page when --web-root is not given, in order: beside the program
// (<dir>/web, <dir>/../web), the browser build tree beside this build tree (<dir>/../../build-web/web for
// build/server/tinderbrisk-server, where ./test.sh builds the page), then where a package installs it
// (<dir>/../share/tinderbrisk/web).
std::vector<std::filesystem::path> DefaultWebRoots(const std::filesystem::path& programDir);
// The first of the folders that holds an index.html, or nullopt.
std::optional<std::filesystem::path> FindWebRoot(const std::vector<std::filesystem::path>& candidates);
// The folder of the running program (from /proc/self/exe); empty when unknown.
std::filesystem::path ProgramDir();

class WebRoot {
public:
    // Bounds of what is read into memory at start.
    static constexpr size_t MaxFiles = 4096;
    static constexpr size_t MaxBytes = 256u << 20;

    // Without a folder: every path answers the "not installed" page.
    WebRoot() = default;
    // Reads every regular file under dir (not files or folders whose name starts with '.', not symbolic
    // links that lead out of dir or to such a file or folder inside it). nullptr with error set when dir is not a
    // readable folder or holds more than the bounds above.
    static std::shared_ptr<const WebRoot> Load(const std::filesystem::path& dir, std::string& error);

    // The folder the server serves, from --web-root (option: unset, a folder, or "" for none) or else
    // found beside the program; logs what it serves, or that the page is not installed. nullptr with
    // error set only when a folder given by --web-root cannot be served.
    static std::shared_ptr<const WebRoot> Open(const std::optional<std::string>& option,
                                               const std::filesystem::path& programDir, std::string& error);

    bool Installed() const { return _installed; }
    size_t FileCount() const { return _files.size(); }
    size_t TotalBytes() const { return _bytes; }
    // Links under the folder that were left out for leading outside it or to a hidden file or folder.
    const std::vector<std::string>& Skipped() const { return _skipped; }

    // The answer to a request for anything but the server's own paths (/ws, /healthz, /metrics). Any
    // thread; a file's gzip form is made at its first request that accepts gzip and kept.
    WebReply Answer(const WebRequest& request) const;

private:
    struct File;

    WebReply Plain(int status, std::string text, bool head) const;

    bool _installed = false;
    size_t _bytes = 0;
    std::unordered_map<std::string, std::shared_ptr<File>> _files;
    std::vector<std::string> _skipped;
};

// Text of the page that answers when the server has no web folder.
extern const char* const WebNotInstalledText;

} // namespace Tinderbrisk::Server
