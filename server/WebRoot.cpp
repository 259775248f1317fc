/*
 * Loads a folder of web files into memory once and answers GET and HEAD requests from that copy.
 * Open picks the folder, from the option or by looking around, and hands it to Load, which walks
 * it and builds one File per servable entry, keyed by its path relative to the root. Answer turns
 * a request target into such a key with ParseWebPath, looks it up, then decides on compression,
 * caching headers and 304 replies. Files stay as loaded except for the gzip copy, made under a
 * once-flag on first demand because several threads may share one WebRoot.
 */
#include "server/WebRoot.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <zlib.h>

#include "server/Log.h"

namespace Tinderbrisk::Server {
namespace fs = std::filesystem;

const char* const WebNotInstalledText =
    "The browser game is not installed on this server: no web folder was found when it started (see its\n"
    "--web-root option). Desktop clients still connect at /ws.\n";

namespace {

// One year (365 * 86400 seconds), during which a client need not ask again. Only fit for an
// address that changes whenever the content does.
constexpr const char* LongLived = "public, max-age=31536000, immutable";
// A client may store the reply but must check back before each reuse, which the ETag makes a cheap
// 304.
constexpr const char* Revalidate = "no-cache";

// ASCII only and independent of the locale, unlike tolower; bytes of UTF-8 sequences pass through
// unchanged.
char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerCopy(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = Lower(c);
    return out;
}

// Strips blanks and tabs only. The result points into the caller's text, so it must not outlive
// it.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// The -1 for a non-digit matters to both users: ParseWebPath rejects the escape on it, and
// HashedName uses it as its test for hex.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Takes unsigned char so that bytes from 0x80 up compare as large values and pass, which lets
// UTF-8 names through; as a signed char they would be below 0x20.
bool BadByte(unsigned char c) { return c < 0x20 || c == 0x7f || c == '\\'; }

// Looks only at the part after the last slash, so "a.b/readme" has no extension. A leading dot
// does not start one either: ".profile" gives an empty result, "x.tar.gz" gives "gz".
std::string_view Extension(std::string_view name) {
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    const size_t dot = name.rfind('.');
    return dot == std::string_view::npos || dot == 0 ? std::string_view() : name.substr(dot + 1);
}

// Splits s at any of the separators, calling f for each piece (also the empty ones).
template <class F>
void Split(std::string_view s, std::string_view separators, F&& f) {
    // An empty input still yields one empty piece; ParseWebPath relies on that to turn "/" into
    // the index page.
    for (;;) {
        const size_t at = s.find_first_of(separators);
        f(s.substr(0, at));
        if (at == std::string_view::npos) return;
        s.remove_prefix(at + 1);
    }
}

// XORs each byte in, then multiplies; the unsigned product wraps modulo 2^64 by design. The value
// ends up in ETags and "?v=" links, so changing the constants or the order of the two steps
// invalidates what clients have cached.
uint64_t Fnv1a(std::string_view data) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : data) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Zero-padded to a fixed 16 digits, 255 becoming "00000000000000ff"; the 17th byte of the buffer
// holds the terminator.
std::string Hex64(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Spelled out here because HTTP dates are English whatever the locale. The order matters: tm_wday
// counts from Sunday = 0 and tm_mon from January = 0.
const char* const Days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A q-value: 0 for "0", "0.", "0.000"; 1 for any other well-formed one; -1 when malformed.
int QValue(std::string_view q) {
    if (q.empty() || (q[0] != '0' && q[0] != '1')) return -1;
    // Five characters allow for a digit, the dot and three decimals, as in "0.125".
    if (q.size() > 1 && (q[1] != '.' || q.size() > 5)) return -1;
    bool zero = q[0] == '0';
    for (size_t i = 2; i < q.size(); ++i) {
        // Nothing above 1 is well-formed, so after a leading 1 only zeros may follow: "1.000"
        // passes, "1.5" is malformed.
        if (q[i] < '0' || q[i] > '9' || (q[0] == '1' && q[i] != '0')) return -1;
        if (q[i] != '0') zero = false;
    }
    return zero ? 0 : 1;
}

// Compares whole path components, not characters, so "/srv/web2" is not inside "/srv/web". The
// root itself does not count as inside. Both paths must already be canonical, since a ".." or a
// link would not be resolved here.
bool Inside(const fs::path& root, const fs::path& p) {
    auto r = root.begin();
    auto i = p.begin();
    for (; r != root.end(); ++r, ++i)
        if (i == p.end() || *i != *r) return false;
    return i != p.end();
}

// Whether a path inside the folder goes through a file or folder whose name starts with '.'.
bool Hidden(const fs::path& relative) {
    for (const fs::path& part : relative)
        if (const std::string name = part.string(); !name.empty() && name.front() == '.') return true;
    return false;
}

} // namespace

// Ignores case, as header names do, and the first match wins. The view points into this reply's
// Headers, and an absent header looks the same as an empty one.
std::string_view WebReply::Header(std::string_view name) const {
    for (const auto& [k, v] : Headers)
        if (LowerCopy(k) == LowerCopy(name)) return v;
    return {};
}

// Maps a request target to the key Load files things under. When Bad is set, Key may be half
// filled, so callers must test Bad first.
WebPath ParseWebPath(std::string_view target) {
    WebPath out;
    if (target.empty() || target.front() != '/') {
        out.Bad = true;
        return out;
    }
    // Cut off before decoding, so an escaped "%3f" remains part of the file name. The query itself
    // is kept undecoded.
    const size_t q = target.find('?');
    if (q != std::string_view::npos) {
        out.Query = std::string(target.substr(q + 1));
        target = target.substr(0, q);
    }
    std::string path;
    path.reserve(target.size());
    for (size_t i = 0; i < target.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(target[i]);
        if (c == '%') {
            // Both digits must lie within the target: "%4" at the end gives -1 and a bad request
            // instead of a read past the end.
            const int hi = i + 2 < target.size() ? HexValue(target[i + 1]) : -1;
            const int lo = i + 2 < target.size() ? HexValue(target[i + 2]) : -1;
            if (hi < 0 || lo < 0) {
                out.Bad = true;
                return out;
            }
            c = static_cast<unsigned char>(hi * 16 + lo);
            i += 2;
        }
        // Tested on the decoded byte, so "%00" or "%5c" is refused just like the raw character.
        if (BadByte(c)) {
            out.Bad = true;
            return out;
        }
        path.push_back(static_cast<char>(c));
    }
    // After decoding, so "%2e%2e%2f" is the ".." it spells; decoded once only, so "%252e" stays a name.
    std::vector<std::string_view> segments;
    // The segments are views into path, which must not change from here on. The leading slash is
    // dropped first, otherwise it would yield an empty first segment.
    Split(std::string_view(path).substr(1), "/", [&](std::string_view s) { segments.push_back(s); });
    for (size_t i = 0; i < segments.size(); ++i) {
        const std::string_view s = segments[i];
        const bool last = i + 1 == segments.size();
        // An empty segment is allowed only at the end, where it means a folder: "/a/" becomes
        // "a/index.html", while "/a//b" is bad.
        if (s == "." || s == ".." || (s.empty() && !last)) {
            out.Bad = true;
            return out;
        }
        if (!out.Key.empty()) out.Key += '/';
        out.Key += s.empty() ? std::string_view("index.html") : s;
    }
    return out;
}

std::string_view ContentTypeFor(std::string_view name) {
    static const std::pair<const char*, const char*> Types[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"wasm", "application/wasm"},
        {"data", "application/octet-stream"},
        {"css", "text/css; charset=utf-8"},
        {"png", "image/png"},
        {"ico", "image/x-icon"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"webmanifest", "application/manifest+json"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain; charset=utf-8"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},
        {"ttf", "font/ttf"},
        {"woff2", "font/woff2"},
    };
    // A name without an extension gives an empty string, which is in no row, and falls through to
    // the generic binary type.
    const std::string ext = LowerCopy(Extension(name));
    for (const auto& [e, type] : Types)
        if (ext == e) return type;
    return "application/octet-stream";
}

// Formats that are already compressed, such as png, jpg, webp and woff2, are left out, since
// packing them again gains next to nothing. Answer also sends Vary by this result.
bool Compressible(std::string_view name) {
    static const char* const Kinds[] = {"html", "htm",  "js",  "mjs",         "wasm", "data", "css",
                                        "ico",  "json", "map", "webmanifest", "svg",  "txt",  "ttf"};
    const std::string ext = LowerCopy(Extension(name));
    return std::any_of(std::begin(Kinds), std::end(Kinds), [&](const char* k) { return ext == k; });
}

bool AcceptsGzip(std::string_view acceptEncoding) {
    // -1 means not mentioned, 0 refused, 1 accepted. Where a coding is listed twice, the more
    // favourable entry wins.
    int gzip = -1, star = -1;
    Split(acceptEncoding, ",", [&](std::string_view item) {
        const size_t semi = item.find(';');
        const std::string coding = LowerCopy(Trim(item.substr(0, semi)));
        int q = 1;
        if (semi != std::string_view::npos) {
            Split(item.substr(semi + 1), ";", [&](std::string_view param) {
                param = Trim(param);
                if (param.size() >= 2 && Lower(param[0]) == 'q' && param[1] == '=') q = QValue(Trim(param.substr(2)));
            });
        }
        // Leaves only this item out; the lambda's return does not end the split.
        if (q < 0) return;
        if (coding == "gzip" || coding == "x-gzip") gzip = std::max(gzip, q);
        if (coding == "*") star = std::max(star, q);
    });
    // An explicit gzip entry outranks the wildcard: "gzip;q=0, *" gives gzip 0 and star 1, so the
    // answer is no, while "*;q=0.5" alone gives yes.
    return gzip >= 0 ? gzip > 0 : star > 0;
}

// Compares weakly, ignoring a "W/" prefix on either side, which is the rule for If-None-Match.
// Splitting at commas works because the tags made in Load hold only hex digits and "-gz" between
// their quotes.
bool EtagMatches(std::string_view ifNoneMatch, std::string_view etag) {
    auto strip = [](std::string_view t) {
        t = Trim(t);
        if (t.size() >= 2 && t[0] == 'W' && t[1] == '/') t.remove_prefix(2);
        return t;
    };
    if (Trim(ifNoneMatch) == "*") return true;
    bool match = false;
    const std::string_view want = strip(etag);
    Split(ifNoneMatch, ",", [&](std::string_view t) { match = match || (!want.empty() && strip(t) == want); });
    return match;
}

std::string HttpDate(std::time_t t) {
    std::tm tm{};
    // gmtime_r fills the caller's own struct, whereas gmtime shares a static one between threads.
    gmtime_r(&t, &tm);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", Days[tm.tm_wday], tm.tm_mday,
                  Months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Accepts just the fixed 29-character form that HttpDate writes; any other gives nullopt, and
// Answer then treats the request as unconditional. The day name is not compared with the date.
std::optional<std::time_t> ParseHttpDate(std::string_view s) {
    // "Sun, 06 Nov 1994 08:49:37 GMT"
    if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' || s[19] != ':' ||
        s[22] != ':' || s.substr(25) != " GMT")
        return std::nullopt;
    // Reads exactly n digits. The length check above keeps these fixed positions within the text.
    auto num = [&](size_t at, size_t n, int& out) {
        out = 0;
        for (size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    std::tm tm{};
    int month = -1;
    for (int m = 0; m < 12; ++m)
        if (s.substr(8, 3) == Months[m]) month = m;
    int year = 0;
    if (month < 0 || !num(5, 2, tm.tm_mday) || !num(12, 4, year) || !num(17, 2, tm.tm_hour) || !num(20, 2, tm.tm_min) ||
        !num(23, 2, tm.tm_sec))
        return std::nullopt;
    // Second 60 is let through for leap seconds.
    if (tm.tm_mday < 1 || tm.tm_mday > 31 || tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 60 || year < 1970)
        return std::nullopt;
    tm.tm_mon = month;
    tm.tm_year = year - 1900;
    // Reads the fields as UTC; mktime would shift them by the server's time zone.
    return timegm(&tm);
}

// Tells whether a name carries a content hash, as bundlers write it: "index-5f3a9c1e.js" splits
// into "index", "5f3a9c1e" and "js", and the middle piece qualifies. Answer lets clients keep such
// files for a year, so new content needs a new name.
bool HashedName(std::string_view name) {
    const size_t slash = name.rfind('/');
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::vector<std::string_view> parts;
    Split(name, ".-_", [&](std::string_view p) { parts.push_back(p); });
    // The first piece and the last, normally the extension, never count as a hash.
    for (size_t i = 1; i + 1 < parts.size(); ++i) {
        const std::string_view p = parts[i];
        if (p.size() < 8 || p.size() > 64) continue;
        const bool hex = std::all_of(p.begin(), p.end(), [](char c) { return HexValue(c) >= 0; });
        const bool digit = std::any_of(p.begin(), p.end(), [](char c) { return c >= '0' && c <= '9'; });
        // The digit is required so that a word made of hex letters, such as "deadbeef", is not
        // taken for a hash.
        if (hex && digit) return true;
    }
    return false;
}

// Gives an empty string on failure. Success is never empty, since even empty data gets a gzip
// header and trailer.
std::string Gzip(std::string_view data) {
    z_stream zs{};
    // 15 + 16: a gzip wrapper (with a zero time stamp, so the same data gives the same bytes).
    if (deflateInit2(&zs, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    // deflateBound is the worst case for these settings, so a single deflate call with Z_FINISH
    // can complete.
    std::string out(deflateBound(&zs, static_cast<uLong>(data.size())), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    if (rc != Z_STREAM_END) return {};
    return out;
}

// In order of preference. For "/opt/tb/bin" these are "/opt/tb/bin/web", "/opt/tb/web",
// "/opt/build-web/web" and "/opt/tb/share/tinderbrisk/web". The ".." parts are removed textually,
// without looking at the disk.
std::vector<fs::path> DefaultWebRoots(const fs::path& programDir) {
    return {(programDir / "web").lexically_normal(), (programDir / ".." / "web").lexically_normal(),
            (programDir / ".." / ".." / "build-web" / "web").lexically_normal(),
            (programDir / ".." / "share" / "tinderbrisk" / "web").lexically_normal()};
}

// The first folder with an index.html wins. Errors go to ec and count as not found, so an
// unreadable candidate does not stop the search.
std::optional<fs::path> FindWebRoot(const std::vector<fs::path>& candidates) {
    for (const auto& c : candidates) {
        std::error_code ec;
        if (fs::is_regular_file(c / "index.html", ec)) return c;
    }
    return std::nullopt;
}

// Asks Linux's /proc for the running binary, which does not depend on argv[0] or the current
// directory. Empty on failure, and DefaultWebRoots would then produce relative paths.
fs::path ProgramDir() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// Filled by Load before the WebRoot is handed out; afterwards only Gzipped changes, inside
// GzipOnce. The once_flag makes a File neither copyable nor movable, hence the shared pointers.
struct WebRoot::File {
    std::string ContentType;
    bool Compress = false;
    bool Hashed = false;
    std::shared_ptr<const std::string> Body;
    std::string Etag;
    std::string Hash; // the tag's hex digits, for "?v=" links
    std::string LastModified;
    std::time_t MTime = 0;
    std::once_flag GzipOnce;
    std::shared_ptr<const std::string> Gzipped; // null until made, or when it is no smaller
    std::string GzipEtag;
};

// All or nothing: an unreadable file or an exceeded limit gives null with error set. Links that
// are left out are merely recorded for Open to report.
std::shared_ptr<const WebRoot> WebRoot::Load(const fs::path& dir, std::string& error) {
    std::error_code ec;
    // Links in the root itself are resolved, so that Inside can compare it with the canonical
    // targets of links below.
    const fs::path root = fs::canonical(dir, ec);
    if (ec || !fs::is_directory(root, ec)) {
        error = "the web folder " + dir.string() + " is not a readable folder";
        return nullptr;
    }
    auto web = std::make_shared<WebRoot>();
    web->_installed = true;
    // By default the iterator does not descend into linked folders, so a link cannot cause a loop.
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
        error = "cannot read the web folder " + root.string() + ": " + ec.message();
        return nullptr;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            error = "cannot read the web folder " + root.string() + ": " + ec.message();
            return nullptr;
        }
        const fs::path& p = it->path();
        // Relative and with forward slashes, the same form ParseWebPath builds, so the lookup in
        // Answer is a plain comparison.
        const std::string key = p.lexically_relative(root).generic_string();
        // Hidden files and folders (a checkout's .git, an editor's swap files) are not part of the page.
        if (p.filename().string().front() == '.') {
            // Skipping the entry alone would still walk into the folder.
            if (it->is_directory(ec) && !it->is_symlink(ec)) it.disable_recursion_pending();
            continue;
        }
        fs::path source = p;
        if (it->is_symlink(ec)) {
            source = fs::canonical(p, ec);
            // A link under a plain name to a hidden file or folder inside is as hidden as its target.
            if (ec || !Inside(root, source) || Hidden(source.lexically_relative(root))) {
                web->_skipped.push_back(key);
                continue;
            }
        }
        // Drops folders, including links to folders inside the root, as well as sockets and the
        // like.
        if (!fs::is_regular_file(source, ec)) continue;
        if (web->_files.size() >= MaxFiles) {
            error = "the web folder " + root.string() + " holds more than " + std::to_string(MaxFiles) + " files";
            return nullptr;
        }
        struct stat st {};
        if (::stat(source.c_str(), &st) != 0) {
            error = "cannot read " + p.string();
            return nullptr;
        }
        // Checked before reading, so a stray huge file is refused without filling the memory first.
        const size_t size = static_cast<size_t>(st.st_size);
        // The size is tested alone first, so that the sum after it cannot wrap around on an
        // enormous value.
        if (size > MaxBytes || web->_bytes + size > MaxBytes) {
            error = "the web folder " + root.string() + " holds more than " + std::to_string(MaxBytes >> 20) +
                    " MiB, more than is served from memory";
            return nullptr;
        }
        std::ifstream in(source, std::ios::binary);
        std::string data(size, '\0');
        // Reads exactly the size stat reported; a file that has shrunk since then fails the load.
        if (!in || (size > 0 && !in.read(data.data(), static_cast<std::streamsize>(size)))) {
            error = "cannot read " + p.string();
            return nullptr;
        }
        auto file = std::make_shared<File>();
        file->Body = std::make_shared<const std::string>(std::move(data));
        web->_bytes += size;
        // Type and hashing go by the key, the name clients ask for, not by the target of a link.
        file->ContentType = ContentTypeFor(key);
        file->Compress = Compressible(key);
        file->Hashed = HashedName(key);
        file->Hash = Hex64(Fnv1a(*file->Body));
        file->Etag = "\"" + file->Hash + "\"";
        // The packed bytes are a different representation and need their own tag, or a cache could
        // confuse the two.
        file->GzipEtag = "\"" + file->Hash + "-gz\"";
        file->MTime = st.st_mtime;
        file->LastModified = HttpDate(st.st_mtime);
        web->_files.emplace(key, std::move(file));
    }
    return web;
}

// With no option the default places are searched, an empty one turns the game off, any other names
// the folder. Null comes back only when a named folder fails to load; otherwise the caller gets a
// WebRoot, possibly one that holds nothing and answers 404.
std::shared_ptr<const WebRoot> WebRoot::Open(const std::optional<std::string>& option, const fs::path& programDir,
                                             std::string& error) {
    if (option && option->empty()) {
        LogInfo("", "not serving the browser game (--web-root is empty)");
        return std::make_shared<const WebRoot>();
    }
    std::optional<fs::path> dir;
    if (option) {
        dir = *option;
    } else {
        const auto candidates = DefaultWebRoots(programDir);
        dir = FindWebRoot(candidates);
        if (!dir) {
            std::string looked;
            for (const auto& c : candidates) looked += (looked.empty() ? "" : ", ") + c.string();
            LogWarn("", "the browser game is not installed: no index.html in " + looked +
                            " (see --web-root); GET / answers 404");
            return std::make_shared<const WebRoot>();
        }
    }
    auto web = Load(*dir, error);
    if (!web) {
        // A folder found by looking around is not worth refusing to start for; one named on the command
        // line is.
        if (option) return nullptr;
        LogWarn("", "not serving the browser game: " + error);
        // The failure has been logged and the server goes on, so the caller must not find a
        // leftover message.
        error.clear();
        return std::make_shared<const WebRoot>();
    }
    for (const auto& s : web->Skipped())
        LogWarn("", "web folder: left out " + s + ", a link that leads outside it or to a hidden file");
    if (!web->_files.count("index.html")) LogWarn("", "web folder " + dir->string() + " has no index.html");
    // Rounds up to whole KiB, so a single byte shows as 1 and not 0.
    LogInfo("", "serving the browser game from " + dir->string() + ": " + std::to_string(web->FileCount()) +
                    (web->FileCount() == 1 ? " file, " : " files, ") +
                    std::to_string((web->TotalBytes() + 1023) / 1024) + " KiB");
    return web;
}

// For HEAD the body is filled in all the same; HeadOnly merely marks that it is not to be sent.
WebReply WebRoot::Plain(int status, std::string text, bool head) const {
    WebReply r;
    r.Status = status;
    r.Headers = {{"Content-Type", "text/plain; charset=utf-8"},
                 {"Cache-Control", Revalidate},
                 {"X-Content-Type-Options", "nosniff"}};
    r.Body = std::make_shared<const std::string>(std::move(text));
    r.HeadOnly = head;
    return r;
}

WebReply WebRoot::Answer(const WebRequest& request) const {
    const bool head = request.Method == "HEAD";
    const WebPath path = ParseWebPath(request.Target);
    // Checked before the method, so a malformed target gets 400 even with POST.
    if (path.Bad) return Plain(400, "bad request\n", head);
    if (request.Method != "GET" && !head) {
        WebReply r = Plain(405, "method not allowed\n", false);
        r.Headers.emplace_back("Allow", "GET, HEAD");
        return r;
    }
    if (!_installed) return Plain(404, WebNotInstalledText, head);
    const auto found = _files.find(path.Key);
    if (found == _files.end()) return Plain(404, "not found\n", head);
    File& file = *found->second;

    bool versioned = false;
    // Only the current hash counts. A link with an outdated "v=" still gets the file, but with
    // no-cache, so new content is not pinned under an old address for a year.
    Split(path.Query, "&", [&](std::string_view p) { versioned = versioned || p == "v=" + file.Hash; });

    WebReply r;
    r.HeadOnly = head;
    r.Body = file.Body;
    std::string etag = file.Etag;
    const bool gzip = file.Compress && AcceptsGzip(request.AcceptEncoding);
    if (gzip) {
        // Concurrent first requests wait here for one compression. If packing fails or saves
        // nothing, Gzipped stays null and is not tried again.
        std::call_once(file.GzipOnce, [&file] {
            std::string packed = Gzip(*file.Body);
            if (!packed.empty() && packed.size() < file.Body->size())
                file.Gzipped = std::make_shared<const std::string>(std::move(packed));
        });
    }
    if (gzip && file.Gzipped) {
        r.Body = file.Gzipped;
        etag = file.GzipEtag;
    }
    r.Headers = {{"Cache-Control", file.Hashed || versioned ? LongLived : Revalidate},
                 {"ETag", etag},
                 {"Last-Modified", file.LastModified}};
    // Sent with the plain body too, so that a shared cache does not hand one client's encoding to
    // another.
    if (file.Compress) r.Headers.emplace_back("Vary", "Accept-Encoding");

    bool notModified = false;
    // If-None-Match takes precedence: when it is present the date is ignored, even if no tag
    // matches. The tag compared is that of the body chosen above, so a client holding the plain
    // copy gets a full reply once it accepts gzip.
    if (!Trim(request.IfNoneMatch).empty()) {
        notModified = EtagMatches(request.IfNoneMatch, etag);
    } else if (const auto since = ParseHttpDate(Trim(request.IfModifiedSince))) {
        // Both sides are whole seconds, so an echoed Last-Modified compares equal and gives 304.
        notModified = file.MTime <= *since;
    }
    if (notModified) {
        r.Status = 304;
        // A 304 carries no body, but the caching headers set above stay, so the client can refresh
        // its stored copy.
        r.Body.reset();
        return r;
    }
    r.Status = 200;
    r.Headers.emplace_back("Content-Type", file.ContentType);
    // Compares pointers, not contents: a body other than the file's own can only be the packed
    // one.
    if (r.Body != file.Body) r.Headers.emplace_back("Content-Encoding", "gzip");
    r.Headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

} // namespace Tinderbrisk::Server
