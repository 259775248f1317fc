#pragma once
// One HTTP GET in the background, for a file the game server serves beside its WebSocket (a replay):
// on the desktop a Beast client on a thread of its own (HttpFetch.cpp), in the browser the page's
// fetch (HttpFetch.Web.cpp). The frame thread starts it and looks at it once a frame; nothing waits.
// The body is bounded: a longer answer fails the fetch instead of growing without end.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace Tinderbrisk::Prototype::Net {

class HttpFetch {
public:
    enum class Status { Running = 0, Done = 1, Failed = 2 };
    static constexpr std::size_t MaxBodyBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds Timeout{10'000};

    // Starts fetching url (http:// or https://; see ForServer) at once; an address it cannot use
    // fails at once.
    explicit HttpFetch(const std::string& url);
    ~HttpFetch(); // abandons a fetch still running
    HttpFetch(const HttpFetch&) = delete;
    HttpFetch& operator=(const HttpFetch&) = delete;

    Status State() const;
    // When Done: the answer's status code (200, 404, ...) and body. When Failed: why, as "{kind}: {message}".
    int StatusCode() const;
    std::string Body() const;
    std::string Error() const;

    // The address of `path` on the server behind a WebSocket address: ws:// becomes http://, wss://
    // https://, host and port stay, the path and query are replaced. None for anything else.
    static std::optional<std::string> ForServer(const std::string& wsUrl, const std::string& path);

    struct Impl;

private:
    std::shared_ptr<Impl> _impl;
};

} // namespace Tinderbrisk::Prototype::Net
