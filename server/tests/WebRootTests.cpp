// The browser game's files without sockets: request paths (a table of hostile ones), types, gzip,
// cache headers and revalidation, the folder search, the Origin rule and their options.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "server/Options.h"
#include "server/Origin.h"
#include "server/WebRoot.h"

namespace Tinderbrisk::Server {
namespace {

namespace fs = std::filesystem;

// Failures come back as marker strings, so an EXPECT_EQ on the result prints what went wrong
// instead of stopping the test. Adding 16 to the window bits makes zlib accept only the gzip
// wrapper, so a body in zlib or raw deflate form ends as "<not gzip>".
std::string Gunzip(const std::string& packed) {
    z_stream zs{};
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<inflate init failed>";
    std::string out;
    char buf[16384];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    // The whole input is handed over at once and each pass offers an empty 16 KiB buffer: 100004
    // unpacked bytes take seven passes, six full ones and a last one of 1700. Cut-off input cannot
    // loop forever, because inflate returns Z_BUF_ERROR once it can make no progress.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        // Appending comes before the loop tests rc, so the bytes delivered together with
        // Z_STREAM_END are kept.
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    return rc == Z_STREAM_END ? out : "<not gzip>";
}

// The stream is a temporary, so the data is flushed and the file closed when the statement ends;
// callers load the folder right afterwards. An existing file is replaced, and a failed write is
// not reported here.
void WriteFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// A web folder with one file of each kind, hidden files, links in and out, and a secret beside it.
class WebFolder : public ::testing::Test {
protected:
    // Builds the whole tree before loading it. A failed ASSERT in here makes googletest skip the
    // test body, which is why the tests use Web without checking it for null.
    void SetUp() override {
        // mkdtemp writes the unique name over the X characters, so this must be a writable array
        // and not a pointer to a literal. Separate runs get separate folders.
        char pattern[] = "/tmp/tb-webroot-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Base = pattern;
        Root = Base / "web";
        // The same text goes into every file that must stay unreachable, so a single search for
        // "SECRET" in a reply body detects a leak from any of them.
        WriteFile(Base / "secret.txt", Secret);
        WriteFile(Base / "outside" / "index.html", Secret);
        for (const auto& [name, data] : Files()) WriteFile(Root / name, data);
        WriteFile(Root / ".secret", Secret);
        WriteFile(Root / ".git" / "config", Secret);
        fs::create_symlink(Root / "app.js", Root / "alias.js");
        // These two links have visible names inside the folder but lead out of it, one to a file
        // and one to a directory. Both must be left out of what is served and be listed by
        // Skipped().
        fs::create_symlink(Base / "secret.txt", Root / "out.txt");
        fs::create_symlink(Base / "outside", Root / "outdir");
        // Links inside the folder to what is hidden there.
        fs::create_symlink(Root / ".secret", Root / "dotlink.txt");
        fs::create_symlink(Root / ".git" / "config", Root / "gitlink");
        fs::create_symlink(Root / ".git", Root / "gitdir");
        std::string error;
        Web = WebRoot::Load(Root, error);
        ASSERT_NE(Web, nullptr) << error;
    }
    void TearDown() override { fs::remove_all(Base); }

    // SetUp writes this list and the tests compare replies against it, so both sides share one
    // source. index.html has to stay first, because a test reads Files()[0] as the start page. The
    // repeated text makes most entries shrink well, while tiny.js and empty.txt are too small to
    // gain from gzip. The explicit length 8 on game.wasm keeps its zero bytes; without it the
    // string would end at the first one.
    static std::vector<std::pair<std::string, std::string>> Files() {
        const std::string text(4000, 'x');
        return {{"index.html", "<!doctype html><title>t</title>" + text},
                {"app.js", "console.log(1);" + text},
                {"game.wasm", std::string("\0asm\1\0\0\0", 8) + text},
                {"game.data", "DATA" + text},
                {"style.css", "body{}" + text},
                {"icon.png", "\x89PNG not really"},
                {"favicon.ico", std::string(2000, '\0')},
                {"m.json", "{\"a\":1}" + text},
                {"logo.svg", "<svg/>" + text},
                {"sub/index.html", "<p>sub</p>" + text},
                {"app.3fa2c19b.js", "hashed();" + text},
                {"tiny.js", "x"},
                {"a b.js", "spaced"},
                {"empty.txt", ""}};
    }

    // An empty argument stands for a header the browser did not send. WebRequest is filled by
    // position, so the order here must follow its fields: method, target, Accept-Encoding,
    // If-None-Match, If-Modified-Since.
    WebReply Get(std::string_view target, std::string_view encoding = {}, std::string_view inm = {},
                 std::string_view ims = {}, std::string_view method = "GET") const {
        return Web->Answer(WebRequest{method, target, encoding, inm, ims});
    }

    // Initialised with the object, so it is ready when SetUp writes it out. The test for
    // unreachable files searches for the part "SECRET", which has to remain in this text.
    const std::string Secret = "TOP-SECRET-OUTSIDE-THE-WEB-FOLDER";
    fs::path Base, Root;
    std::shared_ptr<const WebRoot> Web;
};

// Key is compared only when Bad is false, so refused rows leave it empty. Target is a std::string
// so that a row can carry a real zero byte.
struct PathCase {
    std::string Target;
    bool Bad;
    std::string Key;
};

TEST(WebPathTest, ParsesTargetsAndRefusesHostileOnes) {
    using namespace std::string_literals;
    // The rows also pin the order of work. The query is cut off first, since "//" after the
    // question mark does no harm. Escapes are decoded next and the segments checked last:
    // "/%2E%2E%2Fetc%2Fpasswd" becomes "/../etc/passwd" and is refused for its ".." segment. Any
    // "." or ".." segment is refused rather than resolved, even in "/sub/..", which would stay
    // inside the folder.
    const std::vector<PathCase> cases = {
        {"/", false, "index.html"},
        {"/index.html", false, "index.html"},
        {"/tinderbrisk.js?server=ws://h/ws&x", false, "tinderbrisk.js"},
        {"/sub/", false, "sub/index.html"},
        {"/sub/a.js", false, "sub/a.js"},
        {"/a%20b.js", false, "a b.js"},
        {"/caf%C3%A9.png", false, "caf\xc3\xa9.png"},
        {"/%252e%252e/x", false, "%2e%2e/x"}, // decoded once: a name, not a step up
        {"/...", false, "..."},
        {"/.hidden", false, ".hidden"}, // well-formed; the table never holds it
        {"", true, ""},
        {"index.html", true, ""},
        {"*", true, ""},
        {"http://evil.example/index.html", true, ""},
        {"/..", true, ""},
        {"/../etc/passwd", true, ""},
        {"/a/../../b", true, ""},
        {"/sub/..", true, ""},
        {"/./index.html", true, ""},
        {"/a/.", true, ""},
        {"/%2e%2e/etc/passwd", true, ""},
        {"/%2E%2E%2Fetc%2Fpasswd", true, ""},
        {"/..%2fetc/passwd", true, ""},
        {"/sub%2f..%2f..%2fsecret.txt", true, ""},
        {"/%2e/index.html", true, ""},
        {"/.%2e/secret.txt", true, ""},
        {"/a//b", true, ""},
        {"//etc/passwd", true, ""},
        {"/..\\secret.txt", true, ""},
        {"/a\\b", true, ""},
        {"/%5c..%5csecret.txt", true, ""},
        {"/index.html%00.png", true, ""},
        {"/index\0.html"s, true, ""},
        {"/a%0a", true, ""},
        {"/a\r\nX: y", true, ""},
        {"/a%7f", true, ""},
        {"/%", true, ""},
        {"/%4", true, ""},
        {"/%zz", true, ""},
        {"/%e%2e", true, ""},
    };
    for (const auto& c : cases) {
        const WebPath p = ParseWebPath(c.Target);
        EXPECT_EQ(p.Bad, c.Bad) << "target '" << c.Target << "'";
        if (!c.Bad) { EXPECT_EQ(p.Key, c.Key) << "target '" << c.Target << "'"; }
    }
    // The query is returned without its question mark and otherwise unchanged; the caching rule
    // for "?v=" depends on it.
    EXPECT_EQ(ParseWebPath("/a.js?v=1&b").Query, "v=1&b");
}

TEST(WebTypesTest, ContentTypesAndCompressibility) {
    struct Case {
        std::string Name, Type;
        bool Compress;
    };
    // The extension is taken after the last dot of the last path segment, ignoring case:
    // "sub/style.CSS" is CSS, "archive.tar.gz" counts as gz, and "dir.js/file" has none.
    // Compressibility cannot be derived from the type, since .data and an unknown extension share
    // application/octet-stream but differ in the last column.
    const std::vector<Case> cases = {
        {"index.html", "text/html; charset=utf-8", true},
        {"tinderbrisk.js", "text/javascript; charset=utf-8", true},
        {"tinderbrisk.wasm", "application/wasm", true},
        {"tinderbrisk.data", "application/octet-stream", true},
        {"sub/style.CSS", "text/css; charset=utf-8", true},
        {"icon.png", "image/png", false},
        {"favicon.ico", "image/x-icon", true},
        {"manifest.json", "application/json", true},
        {"logo.svg", "image/svg+xml", true},
        {"README", "application/octet-stream", false},
        {"archive.tar.gz", "application/octet-stream", false},
        {"dir.js/file", "application/octet-stream", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ContentTypeFor(c.Name), c.Type) << c.Name;
        EXPECT_EQ(Compressible(c.Name), c.Compress) << c.Name;
    }
}

TEST(WebHeadersTest, AcceptEncoding) {
    // A weight of zero means refusal however many decimals it has, while 0.001 is still
    // acceptance. Names are matched whole and without regard to case, so "gzipx" does not count.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"", false},
        {"gzip", true},
        {"gzip, deflate, br", true},
        {"deflate, br", false},
        {"GZIP", true},
        {"x-gzip", true},
        {"br;q=1.0, gzip;q=0.8", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"gzip;q=0.001", true},
        {"*", true},
        {"*;q=0", false},
        {"gzip;q=0, *", false}, // an explicit refusal wins over the wildcard
        {"identity", false},
        {"gzip;q=2", false}, // malformed q: the entry is ignored
        {"gzipx", false},
    };
    for (const auto& [header, want] : cases) EXPECT_EQ(AcceptsGzip(header), want) << "'" << header << "'";
}

TEST(WebHeadersTest, EtagMatching) {
    // The quotes belong to the tag, which is why the row with the bare digits must not match.
    const std::string tag = "\"0123456789abcdef\"";
    // If-None-Match uses the weak comparison, so a "W/" prefix is ignored. The header may list
    // several tags, and one match is enough.
    const std::vector<std::pair<std::string, bool>> cases = {
        {tag, true},
        {"W/" + tag, true},
        {"\"other\", " + tag, true},
        {"*", true},
        {" * ", true},
        {"\"other\"", false},
        {"0123456789abcdef", false}, // unquoted is another tag
        {"\"0123456789abcdef-gz\"", false},
        {"", false},
    };
    for (const auto& [header, want] : cases) EXPECT_EQ(EtagMatches(header, tag), want) << "'" << header << "'";
}

TEST(WebHeadersTest, HttpDates) {
    EXPECT_EQ(HttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), std::optional<std::time_t>(784111777));
    // Formatting and parsing must be inverse to each other to the second. The values cover the
    // epoch itself and 951782400, which is midnight on 29 February 2000, a leap day.
    for (const std::time_t t : {std::time_t(0), std::time_t(1798000000), std::time_t(951782400)})
        EXPECT_EQ(ParseHttpDate(HttpDate(t)), std::optional<std::time_t>(t)) << t;
    // Only the fixed GMT form is read; the two older HTTP date forms give nullopt as well. The row
    // with the one-digit day and a trailing space has the same 29 characters as a valid date, so
    // checking the length alone would not refuse it.
    for (const char* bad :
         {"", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994", "Sun, 06 Nov 1994 08:49:37 UTC",
          "Sun, 06 Foo 1994 08:49:37 GMT", "Sun, 6 Nov 1994 08:49:37 GMT ", "Sun, 06 Nov 1994 25:49:37 GMT", "garbage"})
        EXPECT_EQ(ParseHttpDate(bad), std::nullopt) << bad;
}

TEST(WebHeadersTest, HashedNames) {
    // The hash must be the last part of the stem, set off by a dot, dash or underscore, with at
    // least eight hex characters: "3fa2c19b" passes and "3fa2c19" has only seven. A wrong yes is
    // costly, because such names are sent with a one-year immutable cache header and browsers
    // would keep an outdated file.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"tinderbrisk.3fa2c19b.js", true},
        {"game-3fa2c19b0d.wasm", true},
        {"sub/x_0123456789abcdef.data", true},
        {"tinderbrisk.js", false},
        {"tinderbrisk.wasm", false},
        {"3fa2c19b.js", false},      // the whole stem: no name beside it
        {"game.3fa2c19.js", false},  // too short
        {"game.deadbeef.js", false}, // letters only: a word as likely as a hash
        {"game.3fa2c19g.js", false}, // not hex
        {"game.js.3fa2c19b", false}, // the hash is the extension
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(HashedName(name), want) << name;
}

TEST(WebHeadersTest, GzipRoundTrip) {
    const std::string data = std::string(100000, 'a') + "tail";
    const std::string packed = Gzip(data);
    ASSERT_FALSE(packed.empty());
    // The input is 100004 bytes, so the limit is 2000. A run of one letter packs far below that,
    // and only output that is hardly compressed would exceed it.
    EXPECT_LT(packed.size(), data.size() / 50);
    EXPECT_EQ(Gunzip(packed), data);
    EXPECT_EQ(Gzip(data), packed); // the same bytes every time (no time stamp)
    // Empty input must still give a complete gzip stream. An empty result would not pass, because
    // Gunzip returns "<not gzip>" for zero bytes.
    EXPECT_EQ(Gunzip(Gzip("")), "");
}

TEST_F(WebFolder, ServesEveryFileWithItsTypeAndGzipWhenAccepted) {
    for (const auto& [name, data] : Files()) {
        // The name with a space has to be escaped to form a valid target. The page in sub is
        // requested through its folder, which covers the step from "/sub/" to "sub/index.html".
        std::string target = "/" + name;
        if (name == "a b.js") target = "/a%20b.js";
        if (name == "sub/index.html") target = "/sub/";
        for (const bool gzip : {false, true}) {
            const WebReply r = Get(target, gzip ? "gzip, deflate, br" : "");
            SCOPED_TRACE(target + (gzip ? " gzip" : ""));
            ASSERT_EQ(r.Status, 200);
            ASSERT_NE(r.Body, nullptr);
            EXPECT_EQ(r.Header("Content-Type"), ContentTypeFor(name));
            EXPECT_EQ(r.Header("X-Content-Type-Options"), "nosniff");
            // Vary is expected on the plain reply too. Otherwise a shared cache could store one
            // form and hand it to a browser that asked for the other.
            EXPECT_EQ(r.Header("Vary"), Compressible(name) ? "Accept-Encoding" : "");
            // The 100 only separates this fixture's files, which are either a few bytes or at
            // least 2000 bytes long. It is not the server's exact threshold.
            const bool packed = gzip && Compressible(name) && data.size() > 100;
            EXPECT_EQ(r.Header("Content-Encoding"), packed ? "gzip" : "");
            EXPECT_EQ(packed ? Gunzip(*r.Body) : *r.Body, data);
            if (packed) { EXPECT_LT(r.Body->size(), data.size() / 4); }
        }
    }
    EXPECT_EQ(*Get("/").Body, Files()[0].second);
    EXPECT_EQ(*Get("/alias.js").Body, *Get("/app.js").Body); // a link inside the folder is served
    // The extra one is alias.js, which counts as a file of its own. Hidden files and skipped links
    // add nothing.
    EXPECT_EQ(Web->FileCount(), Files().size() + 1);
}

TEST_F(WebFolder, NothingOutsideTheFolderIsReachable) {
    // Some targets are refused as malformed (400); others are well-formed names that are simply
    // not served (404), such as "/secret.txt" or "/%2esecret", which decodes to ".secret". Base
    // starts with a slash, so the row that puts another before it begins with "//", an empty
    // segment.
    const std::vector<std::string> targets = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/..%2fsecret.txt",
        "/sub/../../secret.txt",
        "/sub%2f..%2f..%2fsecret.txt",
        "/..\\secret.txt",
        "/%5c..%5csecret.txt",
        "//tmp/secret.txt",
        "/out.txt",
        "/outdir/index.html",
        "/outdir/",
        "/.secret",
        "/.git/config",
        "/dotlink.txt",
        "/gitlink",
        "/gitdir/config",
        "/%2esecret",
        "/secret.txt",
        "/index.html%00",
        "/%252e%252e/secret.txt",
        "/./secret.txt",
        "/" + Base.string() + "/secret.txt",
        Base.string() + "/secret.txt",
        "/web/../secret.txt",
    };
    for (const auto& t : targets) {
        // HEAD is checked as well because its reply carries a body object too, just marked as not
        // to be sent.
        for (const char* method : {"GET", "HEAD"}) {
            const WebReply r = Get(t, "gzip", {}, {}, method);
            SCOPED_TRACE(std::string(method) + " " + t);
            EXPECT_TRUE(r.Status == 400 || r.Status == 404) << r.Status;
            ASSERT_NE(r.Body, nullptr);
            EXPECT_EQ(r.Body->find("SECRET"), std::string::npos);
            EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        }
    }
    // Sorted because a directory walk has no guaranteed order. A linked directory appears once
    // under its own name, without the files behind it, and plain hidden entries such as ".secret"
    // are not listed.
    std::vector<std::string> skipped = Web->Skipped();
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"dotlink.txt", "gitdir", "gitlink", "out.txt", "outdir"}));
}

TEST_F(WebFolder, CacheHeadersAndRevalidation) {
    const WebReply plain = Get("/app.js");
    const WebReply packed = Get("/app.js", "gzip");
    const std::string etag(plain.Header("ETag"));
    const std::string gzipEtag(packed.Header("ETag"));
    // Sixteen characters of hash and two quotes. The substr below relies on this layout to cut out
    // the hash.
    ASSERT_EQ(etag.size(), 18u);
    EXPECT_NE(etag, gzipEtag); // two representations, two tags
    EXPECT_EQ(plain.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(Get("/").Header("Cache-Control"), "no-cache");
    // 31536000 seconds are 365 days. That is acceptable only when the URL changes with the
    // content, through a hashed name or a "v" equal to the current hash; a "v" that does not match
    // falls back to no-cache.
    const std::string immutable = "public, max-age=31536000, immutable";
    EXPECT_EQ(Get("/app.3fa2c19b.js").Header("Cache-Control"), immutable);
    const std::string hash = etag.substr(1, 16);
    EXPECT_EQ(Get("/app.js?v=" + hash).Header("Cache-Control"), immutable);
    EXPECT_EQ(Get("/app.js?x=1&v=" + hash).Header("Cache-Control"), immutable);
    EXPECT_EQ(Get("/app.js?v=0000000000000000").Header("Cache-Control"), "no-cache");

    const std::string lastModified(plain.Header("Last-Modified"));
    ASSERT_TRUE(ParseHttpDate(lastModified).has_value());
    // HTTP dates have whole seconds, so ten seconds is a clear step back: a copy from that time is
    // older than the file and must be answered with 200.
    const std::string earlier = HttpDate(*ParseHttpDate(lastModified) - 10);
    struct Case {
        std::string Encoding, IfNoneMatch, IfModifiedSince;
        int Status;
    };
    // Each row sends its validators for the same file. A tag matches only the representation that
    // the Accept-Encoding selects, so the plain tag sent along with gzip gives 200. A date that
    // cannot be parsed is ignored, which also gives 200.
    const std::vector<Case> cases = {
        {"", etag, "", 304},
        {"", "W/" + etag, "", 304},
        {"", "\"nope\", " + etag, "", 304},
        {"", "*", "", 304},
        {"gzip", gzipEtag, "", 304},
        {"gzip", etag, "", 200}, // the tag of the other representation
        {"", gzipEtag, "", 200},
        {"", "\"nope\"", "", 200},
        {"", "", lastModified, 304},
        {"", "", earlier, 200},
        {"", "", "yesterday", 200},
        {"", "\"nope\"", lastModified, 200}, // If-None-Match decides when both are sent
    };
    for (const auto& c : cases) {
        const WebReply r = Get("/app.js", c.Encoding, c.IfNoneMatch, c.IfModifiedSince);
        SCOPED_TRACE(c.Encoding + " | " + c.IfNoneMatch + " | " + c.IfModifiedSince);
        EXPECT_EQ(r.Status, c.Status);
        // The 304 replies must carry these headers as well, since the browser uses them to refresh
        // its stored copy. The tag follows the encoding asked for, not the tag that was sent.
        EXPECT_EQ(r.Header("ETag"), c.Encoding.empty() ? etag : gzipEtag);
        EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
        EXPECT_EQ(r.Header("Vary"), "Accept-Encoding");
        if (c.Status == 304) { EXPECT_EQ(r.Body, nullptr); }
        if (c.Status == 200) { EXPECT_NE(r.Body, nullptr); }
    }
}

TEST_F(WebFolder, HeadMethodsAndMissingFiles) {
    const WebReply head = Get("/game.wasm", "", {}, {}, "HEAD");
    EXPECT_EQ(head.Status, 200);
    EXPECT_TRUE(head.HeadOnly);
    ASSERT_NE(head.Body, nullptr);
    EXPECT_EQ(*head.Body, *Get("/game.wasm").Body); // its size is the Content-Length
    EXPECT_EQ(head.Header("Content-Type"), "application/wasm");
    EXPECT_FALSE(Get("/game.wasm").HeadOnly);

    // HTTP methods are case-sensitive, so "get" is refused like any other unsupported method. A
    // 405 reply has to name the permitted methods in Allow.
    for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "get"}) {
        const WebReply r = Get("/", "", {}, {}, method);
        EXPECT_EQ(r.Status, 405) << method;
        EXPECT_EQ(r.Header("Allow"), "GET, HEAD") << method;
    }
    // A folder without its final slash is not redirected, and names match by exact case.
    // "/sub/index.html/" is not found either, because a trailing slash asks for an index.html
    // below that name.
    for (const char* missing : {"/nope.js", "/sub", "/index.htm", "/INDEX.HTML", "/sub/index.html/"}) {
        const WebReply r = Get(missing);
        EXPECT_EQ(r.Status, 404) << missing;
        EXPECT_EQ(*r.Body, "not found\n") << missing;
    }
}

TEST(WebRootTest, WithoutAFolderEveryPageSaysTheGameIsNotInstalled) {
    const WebRoot none;
    EXPECT_FALSE(none.Installed());
    for (const char* target : {"/", "/index.html", "/tinderbrisk.wasm"}) {
        const WebReply r = none.Answer(WebRequest{"GET", target, "gzip", {}, {}});
        EXPECT_EQ(r.Status, 404) << target;
        EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
        ASSERT_NE(r.Body, nullptr);
        EXPECT_EQ(*r.Body, WebNotInstalledText);
        EXPECT_NE(r.Body->find("not installed"), std::string::npos);
    }
    // Malformed targets are refused even when no folder is loaded, so the path check comes before
    // the "not installed" answer.
    EXPECT_EQ(none.Answer(WebRequest{"GET", "/../x", {}, {}, {}}).Status, 400);
}

TEST(WebRootTest, LoadRefusesWhatItCannotServe) {
    char pattern[] = "/tmp/tb-webroot-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    WriteFile(base / "file", "x");
    std::string error;
    // Load reports failure as a null pointer with the reason in error. The text must contain the
    // path, so that the operator can see which folder was meant.
    EXPECT_EQ(WebRoot::Load(base / "missing", error), nullptr);
    EXPECT_NE(error.find("missing"), std::string::npos);
    error.clear();
    EXPECT_EQ(WebRoot::Load(base / "file", error), nullptr);
    EXPECT_FALSE(error.empty());
    // More than is served from memory (a sparse file: nothing is written, nothing is read).
    WriteFile(base / "big" / "index.html", "x");
    // One byte over the limit is the smallest size that must be refused. Growing the file this way
    // makes the test cheap, whatever MaxBytes is.
    fs::resize_file(base / "big" / "index.html", WebRoot::MaxBytes + 1);
    error.clear();
    EXPECT_EQ(WebRoot::Load(base / "big", error), nullptr);
    EXPECT_NE(error.find("MiB"), std::string::npos) << error;

    // --web-root that cannot be served stops the start; an empty one serves nothing; a folder found by
    // looking around that cannot be read is passed over.
    error.clear();
    // Open tells three cases apart. A path that was named must load or the result is null with an
    // error; an empty string gives a usable root with nothing installed; nullopt searches near the
    // program folder and, if nothing is found, also gives an uninstalled root instead of null.
    EXPECT_EQ(WebRoot::Open(std::string((base / "missing").string()), base, error), nullptr);
    EXPECT_FALSE(error.empty());
    error.clear();
    auto none = WebRoot::Open(std::string(), base, error);
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(none->Installed());
    EXPECT_TRUE(error.empty());
    auto notFound = WebRoot::Open(std::nullopt, base / "bin", error);
    ASSERT_NE(notFound, nullptr);
    EXPECT_FALSE(notFound->Installed());
    fs::remove_all(base);
}

TEST(WebRootTest, DefaultFoldersBesideTheProgram) {
    char pattern[] = "/tmp/tb-webroot-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path base = pattern;
    // Two levels below tree, because the candidates reach from the program's folder up to its
    // grandparent. With this depth they all stay inside the temporary folder.
    const fs::path bin = base / "tree" / "build" / "server";
    const fs::path build = base / "tree" / "build";
    const auto candidates = DefaultWebRoots(bin);
    // The order is the priority. None of these folders exists yet, so the list is built from the
    // path alone and the check for index.html is left to FindWebRoot.
    EXPECT_EQ(candidates, (std::vector<fs::path>{bin / "web", build / "web", base / "tree" / "build-web" / "web",
                                                 build / "share" / "tinderbrisk" / "web"}));

    fs::create_directories(bin / "web"); // no index.html: not a web build
    EXPECT_EQ(FindWebRoot(candidates), std::nullopt);
    // The candidates are filled from the lowest priority to the highest, and each new index.html
    // must take over from the one before. Filling them the other way round would leave the first
    // answer in place and prove nothing about the order.
    WriteFile(build / "share" / "tinderbrisk" / "web" / "index.html", "installed");
    EXPECT_EQ(FindWebRoot(candidates), build / "share" / "tinderbrisk" / "web");
    WriteFile(base / "tree" / "build-web" / "web" / "index.html", "browser build");
    EXPECT_EQ(FindWebRoot(candidates), base / "tree" / "build-web" / "web");
    WriteFile(build / "web" / "index.html", "build");
    EXPECT_EQ(FindWebRoot(candidates), build / "web");
    WriteFile(bin / "web" / "index.html", "beside");
    EXPECT_EQ(FindWebRoot(candidates), bin / "web");

    std::string error;
    // Runs the same search through Open. All four candidates now have an index.html with different
    // text, so the body "beside" shows that bin/web was the one loaded.
    auto web = WebRoot::Open(std::nullopt, bin, error);
    ASSERT_NE(web, nullptr) << error;
    EXPECT_EQ(*web->Answer(WebRequest{"GET", "/", {}, {}, {}}).Body, "beside");
    EXPECT_FALSE(ProgramDir().empty());
    fs::remove_all(base);
}

TEST(OriginTest, Normalize) {
    // The normal form is scheme, host and port in lower case, with the port dropped when it is the
    // scheme's default: 80 goes for http, but 443 stays. Ports 0 and 65536 fall outside the valid
    // range. An Origin header has no path, so even a single trailing slash is refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://example.com", "http://example.com"},
        {"HTTPS://Example.COM", "https://example.com"},
        {"http://example.com:80", "http://example.com"},
        {"https://example.com:443", "https://example.com"},
        {"http://example.com:443", "http://example.com:443"},
        {"http://127.0.0.1:7420", "http://127.0.0.1:7420"},
        {"http://[::1]:7420", "http://[::1]:7420"},
        {"http://[FE80::1]", "http://[fe80::1]"},
        {"null", ""},
        {"", ""},
        {"example.com", ""},
        {"file://", ""},
        {"ws://example.com", ""},
        {"http://", ""},
        {"http://example.com/", ""},
        {"http://example.com/path", ""},
        {"http://user@example.com", ""},
        {"http://example.com:0", ""},
        {"http://example.com:65536", ""},
        {"http://example.com:80x", ""},
        {"http://example.com:", ""},
        {"http://exa mple.com", ""},
        {"http://[::1", ""},
        {"http://[zz::1]", ""},
    };
    // A refused origin is nullopt and becomes the empty string here, which is how the table writes
    // a refusal.
    for (const auto& [in, want] : cases) EXPECT_EQ(NormalizeOrigin(in).value_or(""), want) << "'" << in << "'";
}

TEST(OriginTest, WhichPagesMayOpenASocket) {
    // Count is the number of Origin headers in the request, kept apart from the value so that none
    // and two can be told from one. Tls describes the connection itself, and ForwardedProto is the
    // scheme reported by a proxy.
    struct Case {
        std::vector<std::string> Allowed;
        int Count;
        std::string Origin, Host;
        bool Tls;
        std::string ForwardedProto;
        bool Want;
    };
    const std::vector<std::string> none;
    const std::vector<std::string> play = {"https://play.example"};
    const std::vector<Case> cases = {
        // The desktop game sends no Origin.
        {none, 0, "", "127.0.0.1:7420", false, "", true},
        {play, 0, "", "127.0.0.1:7420", false, "", true},
        // The server's own page.
        {none, 1, "http://127.0.0.1:7420", "127.0.0.1:7420", false, "", true},
        {none, 1, "http://LOCALHOST:7420", "localhost:7420", false, "", true},
        {none, 1, "https://game.example", "game.example:443", true, "", true},
        {none, 1, "http://game.example", "game.example:80", false, "", true},
        {none, 1, "http://[::1]:7420", "[::1]:7420", false, "", true},
        // Anyone else's page, or the right host under the wrong scheme or port.
        {none, 1, "http://evil.example", "127.0.0.1:7420", false, "", false},
        {none, 1, "https://127.0.0.1:7420", "127.0.0.1:7420", false, "", false},
        {none, 1, "http://127.0.0.1:7420", "127.0.0.1:7420", true, "", false},
        {none, 1, "http://127.0.0.1:7421", "127.0.0.1:7420", false, "", false},
        {none, 1, "http://127.0.0.1.evil.example:7420", "127.0.0.1:7420", false, "", false},
        {none, 1, "null", "127.0.0.1:7420", false, "", false},
        {none, 1, "http://127.0.0.1:7420", "", false, "", false},
        {none, 1, "http://127.0.0.1:7420/", "127.0.0.1:7420", false, "", false},
        {none, 2, "http://127.0.0.1:7420", "127.0.0.1:7420", false, "", false},
        // Behind a trusted proxy that ends TLS.
        {none, 1, "https://game.example", "game.example", false, "https", true},
        {none, 1, "https://game.example", "game.example", false, "HTTPS ", true},
        {none, 1, "http://game.example", "game.example", false, "https", false},
        {none, 1, "https://game.example", "game.example", false, "gopher", false},
        // --allowed-origin: those and only those.
        {play, 1, "https://play.example", "127.0.0.1:7420", false, "", true},
        {play, 1, "https://PLAY.example:443", "127.0.0.1:7420", false, "", true},
        {play, 1, "http://play.example", "127.0.0.1:7420", false, "", false},
        {play, 1, "https://play.example.evil", "127.0.0.1:7420", false, "", false},
        {play, 1, "http://127.0.0.1:7420", "127.0.0.1:7420", false, "", false},
    };
    for (const auto& c : cases) {
        const bool got =
            OriginAllowed(OriginCheck{c.Allowed}, UpgradeOrigin{c.Count, c.Origin, c.Host, c.Tls, c.ForwardedProto});
        EXPECT_EQ(got, c.Want) << c.Count << " '" << c.Origin << "' host '" << c.Host << "' tls " << c.Tls << " proto '"
                               << c.ForwardedProto << "' allowed " << c.Allowed.size();
    }
}

TEST(WebOptionsTest, WebRootAndAllowedOrigins) {
    // Unset and empty must stay distinct: nullopt lets WebRoot::Open look for a folder, while an
    // empty string tells it to serve nothing.
    EXPECT_EQ(ParseOptions({}).Options.WebRoot, std::nullopt);
    EXPECT_TRUE(ParseOptions({}).Options.AllowedOrigins.empty());
    EXPECT_EQ(ParseOptions({"--web-root", "/srv/game"}).Options.WebRoot, std::optional<std::string>("/srv/game"));
    EXPECT_EQ(ParseOptions({"--web-root", ""}).Options.WebRoot, std::optional<std::string>(""));
    // Entries are normalised while parsing and kept in the order given, so they can be compared
    // with normalised Origin headers later. Unlike NormalizeOrigin, the option accepts one
    // trailing slash, as in an address copied from a browser.
    const auto r =
        ParseOptions({"--allowed-origin", "HTTPS://Play.Example:443/", "--allowed-origin", "http://127.0.0.1:7420"});
    ASSERT_EQ(r.Error, "");
    EXPECT_EQ(r.Options.AllowedOrigins, (std::vector<std::string>{"https://play.example", "http://127.0.0.1:7420"}));
    // There is no wildcard: "*" is an error like any other value that is not an http or https
    // origin. The message has to name the option, so the user knows which argument to correct.
    for (const char* bad : {"null", "play.example", "https://play.example/game", "ws://play.example", "*", ""}) {
        const auto e = ParseOptions({"--allowed-origin", bad});
        EXPECT_NE(e.Error.find("--allowed-origin"), std::string::npos) << bad;
    }
    EXPECT_FALSE(ParseOptions({"--web-root"}).Error.empty());
    for (const char* word : {"--web-root", "--allowed-origin"}) EXPECT_NE(Usage().find(word), std::string::npos);
}

} // namespace
} // namespace Tinderbrisk::Server
