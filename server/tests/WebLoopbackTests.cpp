// The real tinderbrisk-server serving the browser game over loopback: the page with and without gzip,
// types, revalidation, requests that try to leave the web folder, and which pages may open a WebSocket.
// Each test starts its own server on a free port with a small web folder of its own.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <zlib.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "server/testsupport/ServerProcess.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

const std::string Secret = "TOP-SECRET-BESIDE-THE-WEB-FOLDER";

// Unpacks a gzip body so that it can be compared with the file on disk. Failures come back as
// marker strings rather than exceptions, and the caller's comparison then fails with the marker in
// its message.
std::string Gunzip(const std::string& packed) {
    z_stream zs{};
    // 15 is zlib's largest window, and adding 16 makes it accept only the gzip wrapper. A raw
    // deflate or zlib stream therefore ends as "<not gzip>".
    if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<inflate init failed>";
    std::string out;
    char buf[16384];
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    zs.avail_in = static_cast<uInt>(packed.size());
    int rc = Z_OK;
    // Each pass refills buf from its start and appends only the bytes produced. A 20008-byte file
    // takes two passes, 16384 and then 3624 bytes. Truncated input ends the loop too, because
    // inflate returns Z_BUF_ERROR once it can make no progress.
    while (rc == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef*>(buf);
        zs.avail_out = sizeof buf;
        rc = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    // Only Z_STREAM_END proves that the whole stream was read and its checksum matched, so partial
    // output is dropped.
    return rc == Z_STREAM_END ? out : "<not gzip>";
}

// A temporary folder holding web/ (the page's files) and a secret file beside it.
class WebFolder {
public:
    // Builds the whole tree before a server is started on it. The regular files come first because
    // writing them creates web/, which must exist before links can be placed in it.
    WebFolder() {
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tb-webloop-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
        Base = pattern;
        Write(Base / "secret.txt", Secret);
        for (const auto& [name, data] : Files()) Write(Base / "web" / name, data);
        fs::create_symlink(Base / "secret.txt", Base / "web" / "link.txt");
        // Hidden files inside the folder, and links to them under plain names.
        Write(Base / "web" / ".env", Secret);
        Write(Base / "web" / ".git" / "config", Secret);
        fs::create_symlink(Base / "web" / ".env", Base / "web" / "env.txt");
        fs::create_symlink(Base / "web" / ".git" / "config", Base / "web" / "config.txt");
        // A link to a directory: the file behind it is asked for as /git/config, a path with no
        // dot name in it.
        fs::create_symlink(Base / "web" / ".git", Base / "web" / "git");
    }
    // remove_all deletes symbolic links themselves and does not follow them.
    ~WebFolder() { fs::remove_all(Base); }

    std::string Root() const { return (Base / "web").string(); }

    // The served files by name, used both to fill the folder and as the expected bodies. The map
    // iterates in name order, so index.html is written before tinderbrisk.wasm, and the
    // If-Modified-Since check relies on that.
    static std::map<std::string, std::string> Files() {
        // Long runs of one byte make the files large and very compressible, so the gzip test can
        // demand less than a tenth of the size. icon.png goes without padding and is the one file
        // expected to be sent unpacked.
        const std::string pad(20000, ' ');
        return {{"index.html", "<!doctype html><title>Tinderbrisk</title>" + pad},
                {"tinderbrisk.js", "var Module = {};" + pad},
                {"tinderbrisk.wasm", std::string("\0asm\1\0\0\0", 8) + pad},
                {"tinderbrisk.data", "fonts" + pad},
                {"style.css", "body{}" + pad},
                {"icon.png", "\x89PNG...."},
                {"favicon.ico", std::string(3000, '\0')},
                {"manifest.json", "{}" + pad},
                {"logo.svg", "<svg/>" + pad}};
    }

    fs::path Base;

private:
    // Creates missing parent folders first, since opening an ofstream does not. The stream is a
    // temporary, so the data is flushed and the file closed by the end of the statement.
    static void Write(const fs::path& p, const std::string& data) {
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << data;
    }
};

// Runs the server binary named by the build's TB_SERVER_BINARY macro, with the caller's options
// placed after the shared defaults.
class Server : public Tinderbrisk::Server::Testing::ServerProcess {
public:
    explicit Server(const std::vector<std::string>& extra)
        : Tinderbrisk::Server::Testing::ServerProcess(TB_SERVER_BINARY, WithDefaults(extra)) {}

private:
    // Static because it runs while the base class is still being constructed, before this object
    // may be used.
    static std::vector<std::string> WithDefaults(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"--threads", "2", "--log-level", "info"};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
};

// One HTTP answer, copied out of the parser so that it outlives the connection.
struct Reply {
    int Status = 0; // 0: no answer (the connection closed or timed out)
    std::map<std::string, std::string> Headers;
    std::string Body;

    // Returns an empty string for an absent header, so a test can expect "" to mean "not sent".
    // The lookup is case-sensitive, unlike HTTP itself: names must be spelled as the server sends
    // them.
    std::string Header(const std::string& name) const {
        const auto it = Headers.find(name);
        return it == Headers.end() ? std::string() : it->second;
    }
};

// Sends the request line exactly as given (so hostile targets reach the server unchanged) with the
// headers, and reads the answer.
Reply Request(unsigned short port, const std::string& method, const std::string& target,
              const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    asio::io_context ioc;
    beast::tcp_stream stream(ioc);
    // Set once, so the five seconds cover connecting, writing and reading together. Beast applies
    // this deadline only to asynchronous operations, which is why a one-shot request is written as
    // a chain of callbacks.
    stream.expires_after(5s);
    std::string raw = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    for (const auto& [k, v] : headers) raw += k + ": " + v + "\r\n";
    raw += "\r\n";
    Reply reply;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // 64 MiB; a longer body makes the read fail and leaves Status at 0.
    parser.body_limit(64 << 20);
    // A HEAD answer announces a Content-Length but carries no body. Without this the parser would
    // wait for those bytes until the deadline.
    parser.skip(method == "HEAD");
    stream.async_connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
        if (ec) return;
        asio::async_write(stream, asio::buffer(raw), [&](beast::error_code ec2, size_t) {
            if (ec2) return;
            http::async_read(stream, buffer, parser, [&](beast::error_code ec3, size_t) {
                if (ec3) return;
                const auto& res = parser.get();
                reply.Status = static_cast<int>(res.result_int());
                // A repeated header keeps only its last value here.
                for (const auto& f : res) reply.Headers[std::string(f.name_string())] = std::string(f.value());
                reply.Body = res.body();
            });
        });
    });
    // Runs the whole chain on this thread and returns when no work is left. The callbacks hold
    // references to the locals above, so nothing may return before this.
    ioc.run();
    return reply;
}

// The status of a WebSocket upgrade at /ws with the given Host and extra headers: 101 when accepted.
int Upgrade(unsigned short port, const std::string& host,
            const std::vector<std::pair<std::string, std::string>>& headers) {
    asio::io_context ioc;
    websocket::stream<beast::tcp_stream> ws(ioc);
    beast::get_lowest_layer(ws).expires_after(5s);
    ws.set_option(websocket::stream_base::decorator([headers](websocket::request_type& req) {
        // insert adds a field even if the name is already present, where set would replace it. The
        // case with two Origin headers depends on this.
        for (const auto& [k, v] : headers) req.insert(k, v);
    }));
    websocket::response_type res;
    int status = 0;
    beast::get_lowest_layer(ws).async_connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), [&](beast::error_code ec) {
            if (ec) return;
            // The error is ignored on purpose: a refused upgrade is reported as an error, yet res
            // still holds the server's answer, such as 403. If the connection itself fails, status
            // stays 0.
            ws.async_handshake(res, host, "/ws",
                               [&](beast::error_code) { status = static_cast<int>(res.result_int()); });
        });
    ioc.run();
    return status;
}

TEST(WebLoopback, ServesThePageAndItsFilesWithAndWithoutGzip) {
    WebFolder folder;
    Server server({"--web-root", folder.Root()});
    for (const auto& [name, data] : WebFolder::Files()) {
        for (const bool gzip : {false, true}) {
            const std::string target = name == "index.html" ? "/" : "/" + name;
            std::vector<std::pair<std::string, std::string>> headers;
            if (gzip) headers.emplace_back("Accept-Encoding", "gzip, deflate");
            const Reply r = Request(server.Port(), "GET", target, headers);
            SCOPED_TRACE(target + (gzip ? " gzip" : ""));
            ASSERT_EQ(r.Status, 200);
            // Every file but icon.png must be packed when the client offers gzip.
            const bool packed = gzip && name != "icon.png";
            EXPECT_EQ(r.Header("Content-Encoding"), packed ? "gzip" : "");
            EXPECT_EQ(packed ? Gunzip(r.Body) : r.Body, data);
            // For example, tinderbrisk.data is 20005 bytes and must arrive in fewer than 2000,
            // which shows that the body was really compressed and not just labelled so.
            if (packed) { EXPECT_LT(r.Body.size(), data.size() / 10); }
            EXPECT_EQ(r.Header("Content-Length"), std::to_string(r.Body.size()));
            // Vary is expected on the plain answers too: a shared cache must know that the same
            // address has a second form.
            EXPECT_EQ(r.Header("Vary"), name == "icon.png" ? "" : "Accept-Encoding");
            EXPECT_EQ(r.Header("Cache-Control"), "no-cache");
            EXPECT_FALSE(r.Header("ETag").empty());
            EXPECT_FALSE(r.Header("Last-Modified").empty());
        }
    }
    const std::map<std::string, std::string> types = {{"/", "text/html; charset=utf-8"},
                                                      {"/tinderbrisk.js", "text/javascript; charset=utf-8"},
                                                      {"/tinderbrisk.wasm", "application/wasm"},
                                                      {"/tinderbrisk.data", "application/octet-stream"},
                                                      {"/style.css", "text/css; charset=utf-8"},
                                                      {"/icon.png", "image/png"},
                                                      {"/favicon.ico", "image/x-icon"},
                                                      {"/manifest.json", "application/json"},
                                                      {"/logo.svg", "image/svg+xml"}};
    for (const auto& [target, type] : types)
        EXPECT_EQ(Request(server.Port(), "GET", target).Header("Content-Type"), type) << target;
    // The server's own paths are still its own.
    EXPECT_EQ(Request(server.Port(), "GET", "/healthz").Body, "ok");
    // A plain GET without the upgrade headers gets 426 Upgrade Required, so /ws is not looked up
    // as a file.
    EXPECT_EQ(Request(server.Port(), "GET", "/ws").Status, 426);
    EXPECT_NE(server.Log().find("serving the browser game from " + folder.Root()), std::string::npos) << server.Log();
}

TEST(WebLoopback, RevalidationHeadAndMethods) {
    WebFolder folder;
    Server server({"--web-root", folder.Root()});
    const unsigned short port = server.Port();
    // Asks for the gzip form, so the ETag kept from this reply belongs to that form alone.
    const Reply first = Request(port, "GET", "/tinderbrisk.wasm", {{"Accept-Encoding", "gzip"}});
    ASSERT_EQ(first.Status, 200);
    const std::string etag = first.Header("ETag");
    const Reply again =
        Request(port, "GET", "/tinderbrisk.wasm", {{"Accept-Encoding", "gzip"}, {"If-None-Match", etag}});
    EXPECT_EQ(again.Status, 304);
    EXPECT_EQ(again.Body, "");
    EXPECT_EQ(again.Header("ETag"), etag);
    EXPECT_EQ(again.Header("Cache-Control"), "no-cache");
    EXPECT_EQ(Request(port, "GET", "/tinderbrisk.wasm", {{"If-None-Match", etag}}).Status, 200)
        << "the tag of the gzip form does not stand for the plain one";
    EXPECT_EQ(Request(port, "GET", "/tinderbrisk.wasm", {{"If-None-Match", "\"stale\""}}).Status, 200);
    // The date comes from the wasm file but is used for the page. This works because index.html
    // was written earlier in the same folder, so it cannot be newer than that date.
    EXPECT_EQ(Request(port, "GET", "/", {{"If-Modified-Since", first.Header("Last-Modified")}}).Status, 304);

    const Reply head = Request(port, "HEAD", "/tinderbrisk.wasm");
    EXPECT_EQ(head.Status, 200);
    EXPECT_EQ(head.Body, "");
    // No Accept-Encoding was sent, so the length is that of the plain file: 8 + 20000 = 20008.
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(WebFolder::Files().at("tinderbrisk.wasm").size()));
    EXPECT_EQ(head.Header("Content-Type"), "application/wasm");

    const Reply post = Request(port, "POST", "/", {{"Content-Length", "0"}});
    EXPECT_EQ(post.Status, 405);
    EXPECT_EQ(post.Header("Allow"), "GET, HEAD");
    const Reply missing = Request(port, "GET", "/nope.js");
    EXPECT_EQ(missing.Status, 404);
    EXPECT_EQ(missing.Header("Content-Type"), "text/plain; charset=utf-8");
}

TEST(WebLoopback, NoPathLeavesTheWebFolder) {
    WebFolder folder;
    Server server({"--web-root", folder.Root()});
    const std::string base = folder.Base.string();
    // Spellings of the way out: plain, percent-encoded in either case, with backslashes, as
    // absolute paths, through links, to dot files, and as a full URL. "%252e" decodes once to
    // "%2e" and must not be decoded again; "/%" is an incomplete escape.
    const std::vector<std::string> targets = {
        "/../secret.txt",
        "/%2e%2e/secret.txt",
        "/%2E%2E%2Fsecret.txt",
        "/..%2fsecret.txt",
        "/.%2e/secret.txt",
        "/web/../../secret.txt",
        "/..\\secret.txt",
        "/%5c..%5csecret.txt",
        "//" + base.substr(1) + "/secret.txt",
        base + "/secret.txt",
        "/" + base.substr(1) + "/secret.txt",
        "/link.txt",
        "/env.txt",
        "/config.txt",
        "/git/config",
        "/.env",
        "/%2eenv",
        "/secret.txt",
        "/index.html%00.png",
        "/%252e%252e/secret.txt",
        "/%",
        "http://127.0.0.1/../secret.txt",
    };
    for (const auto& t : targets) {
        const Reply r = Request(server.Port(), "GET", t, {{"Accept-Encoding", "gzip"}});
        SCOPED_TRACE(t);
        // Either refusal will do: 400 for a target rejected as malformed, 404 for one that names
        // no served file.
        EXPECT_TRUE(r.Status == 400 || r.Status == 404) << r.Status;
        EXPECT_EQ(r.Body.find("SECRET"), std::string::npos);
    }
    // Control bytes in the request line: the parser refuses them before any file is looked at.
    const Reply raw = Request(server.Port(), "GET", std::string("/index.html\0/../secret.txt", 26));
    // Status 0 passes as well, since the server may simply close the connection.
    EXPECT_NE(raw.Status, 200);
    EXPECT_EQ(raw.Body.find("SECRET"), std::string::npos);
    EXPECT_NE(server.Log().find("left out link.txt"), std::string::npos) << server.Log();
    EXPECT_NE(server.Log().find("env.txt"), std::string::npos) << server.Log();
}

// Without the game the server still has to start, explain the 404 in plain text and keep answering
// /healthz.
TEST(WebLoopback, WithoutAWebFolderThePageSaysSo) {
    Server server({"--web-root", ""});
    const Reply r = Request(server.Port(), "GET", "/");
    EXPECT_EQ(r.Status, 404);
    EXPECT_EQ(r.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_NE(r.Body.find("browser game is not installed"), std::string::npos) << r.Body;
    EXPECT_EQ(Request(server.Port(), "GET", "/healthz").Body, "ok");
}

// The exception has to come out of the Server constructor. If the process started despite the bad
// path, the object would just be destroyed at the end of the lambda and the check would fail.
TEST(WebLoopback, AMissingWebRootStopsTheStart) {
    const auto start = [] { Server server({"--web-root", "/nonexistent/tinderbrisk-web"}); };
    EXPECT_THROW(start(), std::runtime_error);
}

TEST(WebLoopback, DefaultOriginRule) {
    // game.example is a name of this server (the Host check is PublicNames's): the Origin rule alone here.
    Server server({"--web-root", "", "--public-name", "game.example"});
    const unsigned short port = server.Port();
    const std::string own = "127.0.0.1:" + std::to_string(port);
    // Headers is a list of pairs, not a map, so that one case can send Origin twice.
    struct Case {
        std::string Host;
        std::vector<std::pair<std::string, std::string>> Headers;
        int Status;
    };
    const std::vector<Case> cases = {
        {own, {}, 101}, // the desktop game names no origin
        {own, {{"Origin", "http://" + own}}, 101},
        {"localhost:" + std::to_string(port), {{"Origin", "http://localhost:" + std::to_string(port)}}, 101},
        {own, {{"Origin", "http://evil.example"}}, 403},
        {own, {{"Origin", "https://" + own}}, 403},
        {own, {{"Origin", "null"}}, 403},
        {own, {{"Origin", "http://" + own}, {"Origin", "http://evil.example"}}, 403},
        // X-Forwarded-Proto counts only from a trusted proxy; this server trusts none.
        {"game.example", {{"Origin", "https://game.example"}, {"X-Forwarded-Proto", "https"}}, 403},
    };
    for (const auto& c : cases) {
        std::string what = c.Host;
        for (const auto& [k, v] : c.Headers) what += " " + k + "=" + v;
        EXPECT_EQ(Upgrade(port, c.Host, c.Headers), c.Status) << what;
    }
    const std::string metrics = Request(port, "GET", "/metrics").Body;
    // Five of the cases above expect 403, and this fresh server has counted nothing else, so a new
    // refused case must raise the number. The line breaks on both sides make the match cover the
    // whole metrics line.
    EXPECT_NE(metrics.find("\ntinderbrisk_refusals_total{cause=\"origin\"} 5\n"), std::string::npos) << metrics;
}

TEST(WebLoopback, AllowedOriginsAndTrustedProxies) {
    Server server({"--web-root", "", "--allowed-origin", "https://play.example", "--allowed-origin",
                   "http://friends.example:8080"});
    const unsigned short port = server.Port();
    const std::string own = "127.0.0.1:" + std::to_string(port);
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 101},
        {"https://play.example", 101},
        {"https://PLAY.example:443", 101},
        {"http://friends.example:8080", 101},
        {"http://friends.example", 403},
        {"http://play.example", 403},
        {"https://play.example.evil", 403},
        {"http://" + own, 403}, // only the listed ones
    };
    for (const auto& [origin, status] : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        // The empty entry sends no Origin header at all, which is accepted even when a list is
        // set.
        if (!origin.empty()) headers.emplace_back("Origin", origin);
        EXPECT_EQ(Upgrade(port, own, headers), status) << "'" << origin << "'";
    }

    Server proxied({"--web-root", "", "--trusted-proxy", "127.0.0.1", "--public-name", "game.example"});
    EXPECT_EQ(
        Upgrade(proxied.Port(), "game.example", {{"Origin", "https://game.example"}, {"X-Forwarded-Proto", "https"}}),
        101);
    // Without the forwarded header even the proxy's connection counts as plain http, so the https
    // origin no longer matches.
    EXPECT_EQ(Upgrade(proxied.Port(), "game.example", {{"Origin", "https://game.example"}}), 403);
}

} // namespace
