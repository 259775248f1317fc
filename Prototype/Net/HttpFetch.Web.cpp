// The browser's HttpFetch: the page's fetch(), which runs beside the page's own event loop. The
// request's state lives on the page, keyed by a number; the frame thread asks after it once a frame.
// The page's own rules apply: a server of another origin must allow it (the game server serves the
// page itself, so its replays are of the same origin).
#include <emscripten/emscripten.h>

#include <cstdlib>

#include "Prototype/Net/HttpFetch.h"

namespace Tinderbrisk::Prototype::Net {

namespace {

EM_JS(int, TbFetchStart, (const char* url, int maxBytes, int timeoutMs), {
    if (!Module.tbFetches) {
        Module.tbFetches = {};
        Module.tbFetchNext = 1;
    }
    var id = Module.tbFetchNext++;
    var f = {state : 0, code : 0, body : "", error : ""};
    Module.tbFetches[id] = f;
    var fail = function(why) {
        if (f.state == 0) {
            f.state = 2;
            f.error = why;
        }
    };
    try {
        var ctl = new AbortController();
        f.ctl = ctl;
        var timer = setTimeout(
            function() {
                fail("fetch: timed out");
                ctl.abort();
            },
            timeoutMs);
        fetch(UTF8ToString(url), {signal : ctl.signal, credentials : "omit", cache : "no-store"})
            .then(function(r) {
                var length = Number(r.headers.get("content-length") || 0);
                if (length > maxBytes) {
                    fail("http: the answer is longer than the game reads");
                    ctl.abort();
                    return;
                }
                return r.text().then(function(t) {
                    if (lengthBytesUTF8(t) > maxBytes) return fail("http: the answer is longer than the game reads");
                    if (f.state == 0) {
                        f.code = r.status;
                        f.body = t;
                        f.state = 1;
                    }
                });
            })
            .catch(function(e) { fail("fetch: " + String(e)); })
            .finally(function() { clearTimeout(timer); });
    } catch (e) { fail("fetch: " + String(e)); }
    return id;
});

EM_JS(int, TbFetchState, (int id), {
    var f = Module.tbFetches && Module.tbFetches[id];
    return f ? f.state : 2;
});

EM_JS(int, TbFetchCode, (int id), {
    var f = Module.tbFetches && Module.tbFetches[id];
    return f ? f.code : 0;
});

// which: 0 the body, 1 the error.
EM_JS(char*, TbFetchText, (int id, int which), {
    var f = Module.tbFetches && Module.tbFetches[id];
    var s = f ? (which == 0 ? f.body : f.error) : "";
    var n = lengthBytesUTF8(s) + 1;
    var p = _malloc(n);
    stringToUTF8(s, p, n);
    return p;
});

EM_JS(void, TbFetchDrop, (int id), {
    var f = Module.tbFetches && Module.tbFetches[id];
    if (!f) return;
    if (f.state == 0 && f.ctl) f.ctl.abort();
    delete Module.tbFetches[id];
});

std::string Take(char* p) {
    if (p == nullptr) return {};
    std::string s(p);
    std::free(p);
    return s;
}

} // namespace

struct HttpFetch::Impl {
    int Id = 0;
    std::string Error; // set when the address was refused before any fetch
};

HttpFetch::HttpFetch(const std::string& url) : _impl(std::make_shared<Impl>()) {
    if (!url.starts_with("http://") && !url.starts_with("https://")) {
        _impl->Error = "url: not an http:// or https:// address the game can use";
        return;
    }
    _impl->Id = TbFetchStart(url.c_str(), static_cast<int>(MaxBodyBytes), static_cast<int>(Timeout.count()));
}

HttpFetch::~HttpFetch() {
    if (_impl && _impl->Id != 0) TbFetchDrop(_impl->Id);
}

HttpFetch::Status HttpFetch::State() const {
    if (_impl->Id == 0) return Status::Failed;
    return static_cast<Status>(TbFetchState(_impl->Id));
}
int HttpFetch::StatusCode() const { return _impl->Id == 0 ? 0 : TbFetchCode(_impl->Id); }
std::string HttpFetch::Body() const { return _impl->Id == 0 ? std::string() : Take(TbFetchText(_impl->Id, 0)); }
std::string HttpFetch::Error() const { return _impl->Id == 0 ? _impl->Error : Take(TbFetchText(_impl->Id, 1)); }

} // namespace Tinderbrisk::Prototype::Net
