// The browser platform: the game in a web page, on one thread (the page's), through
// emscripten/html5.h. The only file that sees it.
// It implements the host (Host.h) and the drawing core's backend hooks (DrawCore.h: textures, quads,
// text runs, font metrics); groups, clipping, tint and text layout are the shared core's.
//
// Provides: frames on the page's animation frames (at most the requested rate); the built-in
// software renderer painting into a canvas whose size is its CSS size times the device pixel ratio,
// so it is crisp on any screen, with only the changed tiles sent to the page; text from the DejaVu
// fonts shipped with the page, through stb_truetype; mouse (left, right, middle buttons), one touch
// at a time as the pointer, keys by the page's key names; typed text (accented letters, a phone's
// on-screen keyboard, input methods) through a hidden text field that has the focus while the
// game wants text; the page's query string as the command line ("server=", "nettest"); the safe
// area from the page's insets; "mobile" when the page's main pointer is coarse (a finger); stored
// settings in the page's local storage; the debug log on the browser console, the self-test's
// line on the page as well; keeping the screen on (where the page may) and coming back to the
// foreground (WebPlatform.Awake.cpp); the sound effects of
// SoundSynth through the page's audio (WebAudio), which starts at the first press or key, as browsers
// allow no sound before one (effects asked for earlier are not played); full screen through the page's
// Fullscreen API (where the browser offers it: not on every phone); with "debug=labels" in the
// query string, the texts and places of the labels of the last frame on the page (Module.tbLabels),
// which is how a test driving the page finds its buttons and reads its screens; with "debug=repaint",
// every frame painted and shown whole (to measure the slowest frame).
// Lacks: screen capture ("-shot"); threads; a frame rate above the display's; sound before the
// player's first press or key.

#include "Prototype/Platform/WebPlatform.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

#include "Prototype/Platform/Renderer.h"
#include "Prototype/Platform/SoftwareRenderer.h"
#include "Prototype/Platform/SoundSynth.h"
#include "Prototype/Platform/StbFonts.h"

#ifndef TB_VERSION_STRING
#define TB_VERSION_STRING "dev"
#endif

namespace Tinderbrisk::Prototype {

namespace {

constexpr const char* CanvasSelector = "#tb-canvas";
constexpr const char* RegularFont = "/fonts/DejaVuSans.ttf";
constexpr const char* BoldFont = "/fonts/DejaVuSans-Bold.ttf";
constexpr const char* SettingPrefix = "tinderbrisk.";
// 100-ns ticks from 0001-01-01 to 1970-01-01.
constexpr std::int64_t UnixEpochTicks = 621355968000000000LL;

// clang-format off (page code: JavaScript, whose operators a C++ formatter splits)
// --- the page side, kept small: each function does one thing the C++ side cannot ---

// The canvas's 2D context, and the hidden text field whose typed text is collected for the frames.
EM_JS(int, TbPageOpen, (), {
    var canvas = document.getElementById("tb-canvas");
    if (!canvas) return 0;
    var ctx = canvas.getContext("2d", {alpha : false});
    if (!ctx) return 0;
    Module.tbCanvas = canvas;
    Module.tbContext = ctx;
    Module.tbTyped = "";
    var field = document.getElementById("tb-text");
    Module.tbField = field;
    if (field) {
        var take = function(e) {
            if (e && e.isComposing) return; // an input method's unfinished word
            if (field.value) Module.tbTyped += field.value;
            field.value = "";
        };
        field.addEventListener("input", take);
        field.addEventListener("compositionend", take);
    }
    return 1;
});

// The canvas's size in CSS pixels and the device pixel ratio.
EM_JS(void, TbPageMetrics, (double* out), {
    var r = Module.tbCanvas.getBoundingClientRect();
    HEAPF64[out >> 3] = r.width;
    HEAPF64[(out >> 3) + 1] = r.height;
    HEAPF64[(out >> 3) + 2] = window.devicePixelRatio || 1;
});

// The page's safe-area insets (CSS pixels), from an element whose padding is env(safe-area-inset-*).
EM_JS(void, TbPageInsets, (double* out), {
    var probe = document.getElementById("tb-safe");
    var v = [ 0, 0, 0, 0 ];
    if (probe) {
        var s = getComputedStyle(probe);
        v = [ s.paddingTop, s.paddingRight, s.paddingBottom, s.paddingLeft ].map(
            function(x) { return parseFloat(x) || 0; });
    }
    for (var i = 0; i < 4; ++i) HEAPF64[(out >> 3) + i] = v[i];
});

EM_JS(int, TbPageCoarsePointer, (),
      { return (window.matchMedia && window.matchMedia("(pointer: coarse)").matches) ? 1 : 0; });

EM_JS(int, TbPageReducedMotion, (),
      { return (window.matchMedia && window.matchMedia("(prefers-reduced-motion: reduce)").matches) ? 1 : 0; });

EM_JS(void, TbPageResize, (int width, int height), {
    if (Module.tbCanvas.width != width) Module.tbCanvas.width = width;
    if (Module.tbCanvas.height != height) Module.tbCanvas.height = height;
});

// Parts of the frame into the canvas: rgba is the whole frame (width x height, the page's byte order)
// on the heap, rects count x, y, width, height quadruples. One ImageData over the heap, made again only
// when the frame or the heap moves, so nothing is copied or allocated but by the canvas itself.
EM_JS(void, TbPagePut, (const std::uint8_t* rgba, int width, int height, const int* rects, int count), {
    var f = Module.tbFrame;
    if (!f || f.heap != HEAPU8.buffer || f.at != rgba || f.width != width || f.height != height) {
        var view = new Uint8ClampedArray(HEAPU8.buffer, rgba, width * height * 4);
        f = Module.tbFrame = {
            heap : HEAPU8.buffer,
            at : rgba,
            width : width,
            height : height,
            image : new ImageData(view, width, height)
        };
    }
    var r = rects >> 2;
    for (var i = 0; i < count; ++i, r += 4)
        Module.tbContext.putImageData(f.image, 0, 0, HEAP32[r], HEAP32[r + 1], HEAP32[r + 2], HEAP32[r + 3]);
});

// What was typed since the last call (malloc'd UTF-8, or 0 when nothing).
EM_JS(char*, TbPageTakeTyped, (), {
    if (!Module.tbTyped) return 0;
    var s = Module.tbTyped;
    Module.tbTyped = "";
    var n = lengthBytesUTF8(s) + 1;
    var p = _malloc(n);
    stringToUTF8(s, p, n);
    return p;
});

// The hidden field takes the focus while the game wants text (a phone then shows its keyboard).
EM_JS(void, TbPageTextInput, (int on), {
    var field = Module.tbField;
    if (!field) return;
    if (on) {
        if (document.activeElement != field) field.focus({preventScroll : true});
    } else if (document.activeElement == field) {
        field.blur();
        field.value = "";
    }
});

EM_JS(char*, TbPageGetSetting, (const char* key), {
    try {
        var v = window.localStorage.getItem(UTF8ToString(key));
        if (v == null) return 0;
        var n = lengthBytesUTF8(v) + 1;
        var p = _malloc(n);
        stringToUTF8(v, p, n);
        return p;
    } catch (e) {
        return 0; // storage switched off or not allowed: nothing stored
    }
});

EM_JS(int, TbPageSetSetting, (const char* key, const char* value), {
    try {
        window.localStorage.setItem(UTF8ToString(key), UTF8ToString(value));
        return 1;
    } catch (e) { return 0; }
});

EM_JS(char*, TbPageAddress, (), {
    var s = String(window.location.href);
    var n = lengthBytesUTF8(s) + 1;
    var p = _malloc(n);
    stringToUTF8(s, p, n);
    return p;
});

// The same page under another address of its own origin, in place of this one in the history.
EM_JS(int, TbPageReplaceAddress, (const char* address), {
    try {
        window.history.replaceState(window.history.state, "", UTF8ToString(address));
        return 1;
    } catch (e) { return 0; }
});

EM_JS(double, TbPageDateNow, (), { return Date.now(); });
EM_JS(double, TbPageUtcOffsetMinutes, (), { return -new Date().getTimezoneOffset(); });

// A debug-log line to the console; the self-test's lines also to the page, where a reader (or a
// test driving the page) finds them.
EM_JS(void, TbPageLog, (const char* line, int onPage), {
    var s = UTF8ToString(line);
    console.log(s);
    if (onPage) {
        var log = document.getElementById("tb-log");
        if (log) {
            log.textContent += s + "\n";
            log.hidden = false;
        }
    }
});

// Shown over the page when the game cannot start or has ended.
EM_JS(void, TbPageNotice, (const char* text), {
    var el = document.getElementById("tb-notice");
    if (el) {
        el.textContent = UTF8ToString(text);
        el.hidden = false;
    }
    console.log(UTF8ToString(text));
});

// Paint and present times of the last frames (milliseconds; screens painted and shown), kept on the
// page for whoever measures it, and when the first frame was shown (milliseconds from the start of
// the page's navigation).
EM_JS(void, TbPageFrameFigures, (double paintMs, double presentMs, double painted, double presented), {
    var f = Module.tbFrames || (Module.tbFrames = {count : 0, recent : [], firstShownMs : performance.now()});
    f.count++;
    f.recent.push([ paintMs, presentMs, painted, presented ]);
    if (f.recent.length > 600) f.recent.shift();
});

// The page's audio, made (or resumed) inside the first press or key: a browser starts no audio before the
// player has touched the page. Every later press resumes it too, should the browser have suspended it
// (a phone call, a tab in the background). Module.tbAudio.played counts the effects started, for tests.
EM_JS(void, TbAudioOpen, (), {
    var audio = Module.tbAudio = {context : null, buffers : [], played : 0};
    var Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return;
    var events = [ "pointerdown", "touchend", "keydown" ];
    var start = function() {
        try {
            if (!audio.context) audio.context = new Context();
            // A browser that does not count this press refuses: the next one tries again.
            if (audio.context.state == "suspended") audio.context.resume().catch(function(){});
        } catch (e) { audio.context = null; }
    };
    events.forEach(function(e) { window.addEventListener(e, start, true); });
});

// The sample rate of the page's audio once it runs, else 0.
EM_JS(double, TbAudioRate, (), {
    var c = Module.tbAudio && Module.tbAudio.context;
    return c && c.state == "running" ? c.sampleRate : 0;
});

// An effect's mono samples (floats on the heap) as the page's buffer number id.
EM_JS(void, TbAudioBuffer, (int id, const float* samples, int count), {
    var c = Module.tbAudio.context;
    var b = c.createBuffer(1, Math.max(1, count), c.sampleRate);
    b.getChannelData(0).set(HEAPF32.subarray(samples >> 2, (samples >> 2) + count));
    Module.tbAudio.buffers[id] = b;
});

// Starts buffer id at volume 0..1 over whatever else plays.
EM_JS(void, TbAudioPlay, (int id, double volume), {
    var a = Module.tbAudio;
    if (!a.context || !a.buffers[id]) return;
    var source = a.context.createBufferSource();
    source.buffer = a.buffers[id];
    var gain = a.context.createGain();
    gain.gain.value = volume;
    source.connect(gain);
    gain.connect(a.context.destination);
    source.start();
    a.played++;
});

// The page over the whole screen, or back. Browsers allow it only soon after a press or key (the game
// asks from the frame after one); a refusal, or a browser without the API, leaves the page as it is.
EM_JS(void, TbPageFullscreen, (int on), {
    try {
        var d = document;
        if (on && !d.fullscreenElement && d.documentElement.requestFullscreen) {
            var p = d.documentElement.requestFullscreen({navigationUI : "hide"});
            if (p && p.catch) p.catch(function(){});
        } else if (!on && d.fullscreenElement && d.exitFullscreen) {
            var q = d.exitFullscreen();
            if (q && q.catch) q.catch(function(){});
        }
    } catch (e) {}
});

// The labels of the last frame, as JSON text: [[text, x, y, width, height] ...] in CSS pixels from
// the top-left corner.
EM_JS(void, TbPageLabels, (const char* json), { Module.tbLabels = JSON.parse(UTF8ToString(json)); });

// clang-format on

// A JSON string literal of UTF-8 text.
void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20) {
            static constexpr char Hex[] = "0123456789abcdef";
            out += "\\u00";
            out += Hex[c >> 4];
            out += Hex[c & 15];
        } else {
            out += ch;
        }
    }
    out += '"';
}

std::string TakeString(char* p) {
    if (!p) return std::string();
    std::string s(p);
    std::free(p);
    return s;
}

// The software renderer's frame buffer: pixels on the heap, changed parts put into the canvas.
class CanvasBuffer final : public FrameBuffer {
public:
    void SetSize(int width, int height) {
        if (width == _width && height == _height) return;
        _width = width;
        _height = height;
        _pixels.assign(static_cast<std::size_t>(width) * height, 0);
        _page.assign(_pixels.size(), 0xFF000000u);
        _replaced = true;
    }

    Pixels Acquire(bool& replaced) override {
        replaced = _replaced;
        _replaced = false;
        if (_width <= 0 || _height <= 0) return {};
        return {_pixels.data(), _width, _height, _width};
    }

    bool Show(std::span<const PixelRect> damage) override {
        _rects.clear();
        for (const PixelRect& r : damage) {
            const int x0 = std::max(0, r.X0), y0 = std::max(0, r.Y0);
            const int x1 = std::min(_width, r.X1), y1 = std::min(_height, r.Y1);
            if (x1 <= x0 || y1 <= y0) continue;
            // XRGB words to the page's R, G, B, A bytes (little-endian words: A B G R), in place in the
            // page's copy of the frame.
            for (int y = y0; y < y1; ++y) {
                const std::size_t row = static_cast<std::size_t>(y) * _width;
                const std::uint32_t* src = _pixels.data() + row;
                std::uint32_t* dst = _page.data() + row;
                for (int x = x0; x < x1; ++x) {
                    const std::uint32_t p = src[x];
                    dst[x] = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
                }
            }
            _rects.insert(_rects.end(), {x0, y0, x1 - x0, y1 - y0});
        }
        if (!_rects.empty())
            TbPagePut(reinterpret_cast<const std::uint8_t*>(_page.data()), _width, _height, _rects.data(),
                      static_cast<int>(_rects.size() / 4));
        return true;
    }

private:
    std::vector<std::uint32_t> _pixels;
    std::vector<std::uint32_t> _page; // the frame in the page's byte order
    std::vector<int> _rects;          // x, y, width, height of each part shown
    int _width = 0, _height = 0;
    bool _replaced = true;
};

} // namespace

struct WebPlatform::Impl {
    std::unique_ptr<StbFonts> Fonts;
    CanvasBuffer Buffer;
    std::unique_ptr<SoftwareRenderer> Renderer;
    std::unique_ptr<App> Game;

    // Screen facts, read again when the page says it changed.
    int Width = 0, Height = 0;
    double Dpr = 1;
    double Insets[4] = {0, 0, 0, 0}; // top, right, bottom, left, CSS pixels
    bool Coarse = false;
    bool ReducedMotion = false;
    std::optional<long> Second; // the second finger on the screen, which pinches
    Vec2 SecondAt;
    float PinchFrom = 0, Pinch = 1;
    bool MetricsDirty = true;
    std::uint64_t FramesSinceMetrics = 0;

    // Clocks, in milliseconds of the page's clock.
    double StartMs = 0, FrameStartMs = 0, LastFrameMs = -1;
    float Delta = 0;
    double Unscaled = 0;
    std::uint64_t Frame = 0;
    int Fps = 60;

    std::vector<GuiEvent> Inputs;
    Vec2 Pointer;
    std::optional<long> Finger;
    bool Shift = false;
    bool TextInput = false;

    std::vector<std::string> Args;
    std::string Page;
    bool PublishLabels = false;
    bool RepaintAll = false; // every frame painted whole, for measuring
    double AudioRate = 0;    // of the page's audio, once its effects are made there
    bool AudioBroken = false;
    std::string Labels; // this frame's, as JSON, while PublishLabels
    bool QuitFlag = false;

    void ReadMetrics() {
        double m[3] = {0, 0, 1};
        TbPageMetrics(m);
        Dpr = m[2] > 0 && std::isfinite(m[2]) ? std::min(m[2], 8.0) : 1.0;
        const int w = std::clamp(static_cast<int>(std::lround(m[0] * Dpr)), 1, Renderer::MaxTextureSide);
        const int h = std::clamp(static_cast<int>(std::lround(m[1] * Dpr)), 1, Renderer::MaxTextureSide);
        TbPageInsets(Insets);
        Coarse = TbPageCoarsePointer() != 0;
        ReducedMotion = TbPageReducedMotion() != 0;
        if (w != Width || h != Height) {
            Width = w;
            Height = h;
            TbPageResize(w, h); // a new canvas size clears it: the next frame is shown whole
            Buffer.SetSize(w, h);
        }
        MetricsDirty = false;
        FramesSinceMetrics = 0;
    }

    Vec2 ToPixels(double cssX, double cssY) const {
        return {static_cast<float>(cssX * Dpr), static_cast<float>(cssY * Dpr)};
    }

    void Push(GuiEvent g) {
        g.Pointer = Pointer;
        Inputs.push_back(std::move(g));
    }

    // Text typed so far goes before whatever key comes next, as the page typed it.
    void TakeTyped() {
        std::string typed = TakeString(TbPageTakeTyped());
        if (typed.empty()) return;
        GuiEvent g;
        g.Type = EventType::KeyDown;
        g.Key = KeyCode::None;
        g.Text = std::move(typed);
        g.Shift = Shift;
        Push(std::move(g));
    }

    static EM_BOOL OnMouse(int type, const EmscriptenMouseEvent* e, void* user) {
        auto& m = *static_cast<Impl*>(user);
        m.Pointer = m.ToPixels(e->targetX, e->targetY);
        m.Shift = e->shiftKey;
        if (type == EMSCRIPTEN_EVENT_MOUSEMOVE) return EM_FALSE;
        GuiEvent g;
        g.Type = type == EMSCRIPTEN_EVENT_MOUSEDOWN ? EventType::MouseDown : EventType::MouseUp;
        g.Button = e->button == 0 ? 0 : e->button == 2 ? 1 : e->button == 1 ? 2 : 3;
        g.Shift = e->shiftKey;
        m.Push(std::move(g));
        // A press on the canvas must not take the focus from the hidden text field, nor select.
        return type == EMSCRIPTEN_EVENT_MOUSEDOWN ? EM_TRUE : EM_FALSE;
    }

    // Two fingers: the second takes no press of its own; while both move their distance pinches.
    void TrackSecondFinger(int type, const EmscriptenTouchPoint& t, Vec2 p) {
        if (type == EMSCRIPTEN_EVENT_TOUCHSTART && Finger && !Second && t.identifier != *Finger) {
            Second = t.identifier;
            SecondAt = p;
            PinchFrom = std::hypot(p.X - Pointer.X, p.Y - Pointer.Y);
        } else if (Second && *Second == t.identifier) {
            SecondAt = p;
            if (type == EMSCRIPTEN_EVENT_TOUCHEND || type == EMSCRIPTEN_EVENT_TOUCHCANCEL) Second.reset();
        }
    }
    void UpdatePinch() {
        if (!Second || !Finger) return;
        const float d = std::hypot(SecondAt.X - Pointer.X, SecondAt.Y - Pointer.Y);
        if (PinchFrom > 0 && d > 0) Pinch *= d / PinchFrom;
        PinchFrom = d;
    }

    static EM_BOOL OnTouch(int type, const EmscriptenTouchEvent* e, void* user) {
        auto& m = *static_cast<Impl*>(user);
        for (int i = 0; i < e->numTouches; ++i) {
            const EmscriptenTouchPoint& t = e->touches[i];
            if (!t.isChanged) continue;
            const Vec2 p = m.ToPixels(t.targetX, t.targetY);
            if (type == EMSCRIPTEN_EVENT_TOUCHSTART && !m.Finger) {
                m.Finger = t.identifier;
                m.Pointer = p;
                GuiEvent g;
                g.Type = EventType::MouseDown;
                g.Touch = true;
                m.Push(std::move(g));
            } else if (m.Finger && *m.Finger == t.identifier) {
                m.Pointer = p;
                if (type == EMSCRIPTEN_EVENT_TOUCHEND || type == EMSCRIPTEN_EVENT_TOUCHCANCEL) {
                    m.Finger.reset();
                    GuiEvent g;
                    g.Type = EventType::MouseUp;
                    g.Touch = true;
                    m.Push(std::move(g));
                }
            }
        }
        // After the first finger's: in one event of two new touches, the second is the later one.
        for (int i = 0; i < e->numTouches; ++i) {
            if (e->touches[i].isChanged)
                m.TrackSecondFinger(type, e->touches[i], m.ToPixels(e->touches[i].targetX, e->touches[i].targetY));
        }
        m.UpdatePinch();
        // No mouse events made up from the touches, no scrolling or zooming of the page.
        return EM_TRUE;
    }

    static EM_BOOL OnKey(int, const EmscriptenKeyboardEvent* e, void* user) {
        auto& m = *static_cast<Impl*>(user);
        m.Shift = e->shiftKey;
        if (e->ctrlKey || e->metaKey || e->altKey) return EM_FALSE; // the browser's own shortcuts
        m.TakeTyped();
        const KeyCode k = WebKeyCode(e->key, e->code);
        if (!e->repeat || WebKeyRepeats(k)) {
            GuiEvent g;
            g.Type = EventType::KeyDown;
            g.Key = k;
            g.Shift = e->shiftKey;
            m.Push(std::move(g));
        }
        // While the text field has the focus, keys that type must reach it; otherwise keys the
        // game uses must not scroll the page or move the focus. F11 is the game's full screen (the
        // page's), not also the browser's own.
        const bool navigation = k == KeyCode::Tab || k == KeyCode::Up || k == KeyCode::Down || k == KeyCode::PageUp ||
                                k == KeyCode::PageDown || k == KeyCode::Return || k == KeyCode::Escape ||
                                k == KeyCode::KeypadEnter || k == KeyCode::F11;
        if (m.TextInput) return navigation ? EM_TRUE : EM_FALSE;
        const bool scrolls = navigation || k == KeyCode::Space || k == KeyCode::Left || k == KeyCode::Right ||
                             k == KeyCode::Home || k == KeyCode::End || k == KeyCode::Backspace;
        return scrolls ? EM_TRUE : EM_FALSE;
    }

    static EM_BOOL OnResize(int, const EmscriptenUiEvent*, void* user) {
        static_cast<Impl*>(user)->MetricsDirty = true;
        return EM_FALSE;
    }

    static EM_BOOL OnBlur(int, const EmscriptenFocusEvent*, void* user) {
        auto& m = *static_cast<Impl*>(user);
        m.Shift = false; // a key released elsewhere never tells us
        return EM_FALSE;
    }
};

WebPlatform::WebPlatform(std::unique_ptr<Impl> impl) : _impl(std::move(impl)) {}

WebPlatform::~WebPlatform() {
    _impl->Game.reset(); // its textures before the renderer
}

std::unique_ptr<WebPlatform> WebPlatform::Open(std::string& error) {
    auto impl = std::make_unique<Impl>();
    if (!TbPageOpen()) {
        error = "This page has no canvas to draw the game into, or the browser cannot draw on one.";
        return nullptr;
    }
    impl->Fonts = StbFonts::Load(RegularFont, BoldFont, error);
    if (!impl->Fonts) {
        error = "The game's fonts did not load (" + error + "). Reload the page.";
        return nullptr;
    }
    impl->Page = TakeString(TbPageAddress());
    impl->Args = WebArguments(impl->Page);
    impl->PublishLabels = WebQueryHas(impl->Page, "debug=labels");
    impl->RepaintAll = WebQueryHas(impl->Page, "debug=repaint");
    impl->Renderer = std::make_unique<SoftwareRenderer>(impl->Buffer, *impl->Fonts);
    impl->ReadMetrics();
    TbAudioOpen();
    impl->StartMs = emscripten_get_now();
    impl->FrameStartMs = impl->StartMs;

    Impl* m = impl.get();
    emscripten_set_mousedown_callback(CanvasSelector, m, EM_FALSE, Impl::OnMouse);
    emscripten_set_mouseup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, m, EM_FALSE, Impl::OnMouse);
    emscripten_set_mousemove_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, m, EM_FALSE, Impl::OnMouse);
    emscripten_set_touchstart_callback(CanvasSelector, m, EM_FALSE, Impl::OnTouch);
    emscripten_set_touchend_callback(CanvasSelector, m, EM_FALSE, Impl::OnTouch);
    emscripten_set_touchmove_callback(CanvasSelector, m, EM_FALSE, Impl::OnTouch);
    emscripten_set_touchcancel_callback(CanvasSelector, m, EM_FALSE, Impl::OnTouch);
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, m, EM_FALSE, Impl::OnKey);
    emscripten_set_resize_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, m, EM_FALSE, Impl::OnResize);
    emscripten_set_blur_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, m, EM_FALSE, Impl::OnBlur);
    return std::unique_ptr<WebPlatform>(new WebPlatform(std::move(impl)));
}

void WebPlatform::Start(std::unique_ptr<App> app) {
    _impl->Game = std::move(app);
    _impl->Game->Initialize();
    emscripten_request_animation_frame_loop(&WebPlatform::OnAnimationFrame, this);
}

int WebPlatform::OnAnimationFrame(double now, void* user) {
    return static_cast<WebPlatform*>(user)->Frame(now) ? EM_TRUE : EM_FALSE;
}

bool WebPlatform::Frame(double now) {
    Impl& m = *_impl;
    if (m.QuitFlag) return false;
    // Animation frames come at the display's rate; a lower requested rate skips some.
    if (m.Fps > 0 && m.LastFrameMs >= 0 && now - m.LastFrameMs < 1000.0 / m.Fps - 2.0) return true;
    m.LastFrameMs = now;

    const double start = emscripten_get_now();
    const double elapsed = (start - m.FrameStartMs) / 1000.0;
    // A hidden tab gets no frames: the pause counts as at most half a second of game time.
    m.Delta = m.Frame == 0 ? 1.0f / static_cast<float>(std::max(1, m.Fps)) : static_cast<float>(std::min(elapsed, 0.5));
    m.FrameStartMs = start;
    m.Unscaled = (start - m.StartMs) / 1000.0;
    ++m.Frame;
    if (m.MetricsDirty || ++m.FramesSinceMetrics >= 30) m.ReadMetrics();
    m.TakeTyped();

    App& app = *m.Game;
    const std::vector<GuiEvent> inputs = std::move(m.Inputs);
    m.Inputs.clear();
    m.Renderer->StartFrame();
    app.FrameUpdate();
    for (const GuiEvent& g : inputs) DispatchGui(app, g);
    GuiEvent layout;
    layout.Type = EventType::Layout;
    layout.Pointer = m.Pointer;
    layout.Shift = m.Shift;
    DispatchGui(app, layout);

    if (m.RepaintAll) m.Renderer->Invalidate();
    m.Renderer->BeginRepaint();
    GuiEvent repaint = layout;
    repaint.Type = EventType::Repaint;
    if (m.PublishLabels) m.Labels = "[";
    DispatchGui(app, repaint);
    m.Renderer->EndRepaint();
    if (m.PublishLabels) {
        m.Labels += "]";
        TbPageLabels(m.Labels.c_str());
    }
    const double painted = emscripten_get_now();
    m.Renderer->Present();
    const double presented = emscripten_get_now();
    TbPageFrameFigures(painted - start, presented - painted, m.Renderer->PaintedScreens(),
                       m.Renderer->PresentedScreens());

    if (m.QuitFlag) {
        TbPageTextInput(0);
        TbPageNotice("The game has ended. Reload the page to play again.");
        return false;
    }
    return true;
}

// --- screen ---

int WebPlatform::ScreenWidth() const { return _impl->Width; }
int WebPlatform::ScreenHeight() const { return _impl->Height; }

Rect WebPlatform::SafeArea() const {
    const double* i = _impl->Insets;
    return WebSafeArea(_impl->Width, _impl->Height, _impl->Dpr, i[0], i[1], i[2], i[3]);
}

bool WebPlatform::Desktop() const { return !_impl->Coarse; }
bool WebPlatform::PrefersReducedMotion() const { return _impl->ReducedMotion; }
float WebPlatform::TakePinch() {
    const float p = _impl->Pinch;
    _impl->Pinch = 1;
    return p;
}
float WebPlatform::DevicePixelRatio() const { return static_cast<float>(_impl->Dpr); }
void WebPlatform::SetTargetFrameRate(int fps) { _impl->Fps = std::clamp(fps, 0, 1000); }

// --- textures and drawing: the software renderer's ---

TextureId WebPlatform::CreateTexture(int width, int height) { return _impl->Renderer->CreateTexture(width, height); }
void WebPlatform::UpdateTexture(TextureId tex, std::span<const std::uint8_t> rgba) {
    _impl->Renderer->UpdateTexture(tex, rgba);
}
void WebPlatform::DestroyTexture(TextureId tex) { _impl->Renderer->DestroyTexture(tex); }
bool WebPlatform::TextureExists(TextureId tex) const { return _impl->Renderer->TextureExists(tex); }
Vec2 WebPlatform::TextureSize(TextureId tex) const { return _impl->Renderer->TextureSize(tex); }

void WebPlatform::RenderQuad(const QuadDraw& q) {
    if (!_impl->Renderer->TextureExists(q.Texture) || ColorByte(q.Color.A) == 0) return;
    _impl->Renderer->DrawQuad(q, q.Texture == WhiteTexture());
}

void WebPlatform::RenderText(const TextDraw& t) { _impl->Renderer->DrawText(t); }

void WebPlatform::OnLabel(Rect screenRect, std::string_view text, const TextStyle& style) {
    (void)style;
    Impl& m = *_impl;
    if (!m.PublishLabels) return;
    const Rect r = Rect::Intersect(screenRect, ClipRect());
    if (r.Empty()) return;
    if (m.Labels.size() > 1) m.Labels += ',';
    m.Labels += '[';
    AppendJsonString(m.Labels, text);
    for (const float v : {r.X, r.Y, r.Width, r.Height}) {
        m.Labels += ',';
        m.Labels += std::to_string(std::lround(v / m.Dpr * 10) / 10.0);
    }
    m.Labels += ']';
}

float WebPlatform::MeasureRun(std::string_view utf8, float pixelSize, bool bold) {
    return _impl->Fonts->MeasureRun(utf8, pixelSize, bold);
}

float WebPlatform::LineHeight(float pixelSize, bool bold) { return _impl->Fonts->LineHeight(pixelSize, bold); }

// --- clocks ---

float WebPlatform::DeltaTime() const { return _impl->Delta; }
double WebPlatform::UnscaledTime() const { return _impl->Unscaled; }
double WebPlatform::RealTimeSinceStartup() const { return (emscripten_get_now() - _impl->StartMs) / 1000.0; }

std::int64_t WebPlatform::LocalNowTicks() const {
    const double ms = TbPageDateNow() + TbPageUtcOffsetMinutes() * 60000.0;
    return UnixEpochTicks + static_cast<std::int64_t>(ms) * 10000;
}

// --- settings and program facts ---

std::optional<std::string> WebPlatform::GetSetting(const std::string& key) const {
    const std::string name = SettingPrefix + key;
    char* value = TbPageGetSetting(name.c_str());
    if (!value) return std::nullopt;
    return TakeString(value);
}

void WebPlatform::SetSetting(const std::string& key, const std::string& value) {
    const std::string name = SettingPrefix + key;
    if (!TbPageSetSetting(name.c_str(), value.c_str()))
        Log("[platform] settings not saved: the page's storage is not available");
}

const std::vector<std::string>& WebPlatform::Arguments() const { return _impl->Args; }
std::string WebPlatform::PageAddress() const { return _impl->Page; }

void WebPlatform::ReplacePageAddress(std::string_view address) {
    const std::string a(address);
    if (TbPageReplaceAddress(a.c_str()) != 0) _impl->Page = a;
}
std::string WebPlatform::Version() const { return TB_VERSION_STRING; }

void WebPlatform::Log(std::string_view line) {
    const std::string text(line);
    TbPageLog(text.c_str(), text.starts_with("[nettest]") ? 1 : 0);
}

void WebPlatform::CaptureScreen(const std::string& path) {
    Log("[platform] screen capture is not offered in the browser: " + path + " not written");
}

void WebPlatform::PlaySound(SoundId id, float volume) {
    Impl& m = *_impl;
    const int i = static_cast<int>(id);
    if (i < 0 || i >= SoundCount || !(volume > 0) || m.AudioBroken) return;
    const double rate = TbAudioRate();
    if (rate <= 0) return; // not started yet: no press or key so far
    if (rate != m.AudioRate) {
        // The effects at the page's own rate, made once (again only if the page's audio changed).
        if (rate < 8000 || rate > 384000) {
            m.AudioBroken = true;
            Log("[platform] the page's audio runs at " + std::to_string(rate) + " Hz: the game plays without sound");
            return;
        }
        for (int k = 0; k < SoundCount; ++k) {
            const std::vector<float> samples = SynthesizeSound(static_cast<SoundId>(k), static_cast<int>(rate));
            TbAudioBuffer(k, samples.data(), static_cast<int>(samples.size()));
        }
        m.AudioRate = rate;
    }
    TbAudioPlay(i, std::min(volume, 1.0f));
}

void WebPlatform::SetFullscreen(bool on) { TbPageFullscreen(on ? 1 : 0); }

void WebPlatform::Quit() { _impl->QuitFlag = true; }
bool WebPlatform::QuitRequested() const { return _impl->QuitFlag; }

void WebPlatform::SetTextInputActive(bool on) {
    if (on == _impl->TextInput) return;
    _impl->TextInput = on;
    TbPageTextInput(on ? 1 : 0);
}

// --- entry ---

int RunWeb(const std::function<std::unique_ptr<App>(Platform&)>& makeApp) {
    std::string error;
    auto platform = WebPlatform::Open(error);
    if (!platform) {
        TbPageNotice(error.c_str());
        return 1;
    }
    std::unique_ptr<App> app = makeApp(*platform);
    if (!app) return 1;
    // The page runs on after main returns: the platform lives as long as the page.
    WebPlatform* page = platform.release();
    page->Start(std::move(app));
    return 0;
}

} // namespace Tinderbrisk::Prototype
