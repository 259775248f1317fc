// The page's screen wake lock and its returns to the foreground.
//
// The game says when it wants the screen on; the page holds a wake lock only while it is wanted and
// the page is shown, since the browser drops the lock of a hidden page: it asks again each time the
// page is shown. Module.tbAwake says what happened, for tests and for whoever wonders why a screen
// slept: {wanted, held, supported, requests, error}.
// Resumes counts the page shown again after it was hidden ("visibilitychange" to visible) and a page
// brought back from the browser's back-forward cache ("pageshow" with persisted): a connection may
// have died meanwhile without a word.
#include "Prototype/Platform/WebPlatform.h"

#include <emscripten/emscripten.h>

namespace Tinderbrisk::Prototype {

namespace {

// (Page code: no strict comparisons, which the C++ formatter would split.)
EM_JS(void, TbAwakeInstall, (), {
    if (Module.tbAwake) return;
    var a = Module.tbAwake = {
        wanted : false,
        held : false,
        supported : !!(navigator.wakeLock && navigator.wakeLock.request),
        requests : 0,
        error : "",
        resumes : 0,
        lock : null
    };
    a.ask = function() {
        if (!a.wanted || !a.supported || a.lock || a.pending || document.visibilityState != "visible") return;
        a.pending = true;
        a.requests++;
        var done = function() { a.pending = false; };
        try {
            navigator.wakeLock.request("screen").then(
                function(lock) {
                    done();
                    a.error = "";
                    if (!a.wanted) {
                        lock.release();
                        return;
                    }
                    a.lock = lock;
                    a.held = true;
                    lock.addEventListener(
                        "release", function() {
                            if (a.lock == lock) {
                                a.lock = null;
                                a.held = false;
                            }
                        });
                },
                function(e) {
                    done();
                    a.error = String(e && e.name ? e.name : e);
                });
        } catch (e) {
            done();
            a.error = String(e && e.name ? e.name : e);
        }
    };
    a.drop = function() {
        var lock = a.lock;
        a.lock = null;
        a.held = false;
        if (lock) lock.release().catch(function(){});
    };
    document.addEventListener(
        "visibilitychange", function() {
            if (document.visibilityState == "visible") {
                a.resumes++;
                a.ask();
            } else {
                a.drop(); // the browser lets it go anyway; said so at once
            }
        });
    window.addEventListener(
        "pageshow", function(e) {
            if (e.persisted) a.resumes++;
            a.ask();
        });
});

EM_JS(void, TbAwakeWant, (int on), {
    var a = Module.tbAwake;
    a.wanted = !!on;
    if (on) a.ask();
    else a.drop();
});

EM_JS(int, TbAwakeResumes, (), { return Module.tbAwake ? Module.tbAwake.resumes : 0; });

} // namespace

void WebPlatform::SetKeepScreenOn(bool on) {
    TbAwakeInstall();
    TbAwakeWant(on ? 1 : 0);
}

std::uint32_t WebPlatform::Resumes() const { return static_cast<std::uint32_t>(TbAwakeResumes()); }

} // namespace Tinderbrisk::Prototype
