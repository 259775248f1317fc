// NetSocket in the browser build, on the page's own WebSocket (emscripten/websocket.h).
//
// Provides: ws:// and wss:// connections, the status, whole text messages in an inbox, sends in call
// order, the message size limit, the connect time-out and "kind: message" failure texts as on the
// desktop. Lacks: a choice of trusted certificates (the browser's own are used, TINDERBRISK_CA_FILE
// means nothing here), an idle time-out (the browser answers pings but sends none), and an abort
// without a closing handshake (a page can only close).
//
// Everything runs on the page's one thread: the socket's callbacks come between frames, so no state
// here is shared between threads. Each Open gets a connection record of its own; Close deletes the
// page's socket, which detaches its callbacks at once, so an old connection can never reach the
// status or the inbox of a newer one.

#include "Prototype/Net/NetSocket.h"
#include "Prototype/Net/Utf8.h"

#include <emscripten/emscripten.h>
#include <emscripten/websocket.h>

#include <algorithm>
#include <cctype>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

namespace Tinderbrisk::Prototype::Net {

namespace {

// Creating a page WebSocket throws for an address the page refuses (bad syntax, ws:// from an
// https:// page); that must become a failure text, not an exception through the frame loop.
EM_JS(int, TbWebSocketNew, (EmscriptenWebSocketCreateAttributes * attributes, char* error, int errorBytes), {
    try {
        return _emscripten_websocket_new(attributes);
    } catch (e) {
        stringToUTF8((e && e.name ? e.name : "Error") + ": " + (e && e.message ? e.message : String(e)), error,
                     errorBytes);
        return -1000;
    }
});

// Why a connection could not be made, when the page knows: the device has no network, or the page
// runs from its offline copy (a service worker) and the server does not answer. Empty otherwise.
// (Page code: no strict comparisons, which the C++ formatter would split.)
EM_JS(int, TbOfflineReason, (), {
    if (typeof navigator == "undefined") return 0;
    if (navigator.onLine == false) return 1;
    return navigator.serviceWorker && navigator.serviceWorker.controller ? 2 : 0;
});

std::string OfflineNote() {
    switch (TbOfflineReason()) {
        case 1: return " - the game is offline (no network); solo matches still play";
        case 2: return " - the game is offline; solo matches still play";
        default: return "";
    }
}

EM_JS(void, TbNetLog, (const char* line), { console.log(UTF8ToString(line)); });

bool EqualsNoCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The same addresses as the desktop transport: ws:// or wss://, a host, an optional port 1..65535,
// no credentials, no blanks or control characters.
bool IsWebSocketUrl(std::string_view url) {
    if (std::any_of(url.begin(), url.end(), [](char c) {
            auto u = static_cast<unsigned char>(c);
            return u <= 0x20 || u == 0x7f;
        }))
        return false;
    auto schemeEnd = url.find("://");
    if (schemeEnd == std::string_view::npos) return false;
    auto scheme = url.substr(0, schemeEnd);
    if (!EqualsNoCase(scheme, "ws") && !EqualsNoCase(scheme, "wss")) return false;
    auto rest = url.substr(schemeEnd + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty() || authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority, port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        host = authority.substr(1, close - 1);
        auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':' || after.size() == 1) return false;
            port = after.substr(1);
        }
    } else {
        auto colon = authority.rfind(':');
        if (colon != std::string_view::npos) {
            host = authority.substr(0, colon);
            port = authority.substr(colon + 1);
            if (port.empty()) return false;
        }
        if (host.find_first_of("[]:") != std::string_view::npos) return false;
    }
    if (host.empty()) return false;
    if (!port.empty()) {
        if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return false;
        int value = std::stoi(std::string(port));
        if (value < 1 || value > 65535) return false;
    }
    return true;
}

} // namespace

struct NetSocket::Impl {
    // One per Open: what the page socket's callbacks reach through their user data.
    struct Connection {
        Impl* Owner = nullptr;
        EMSCRIPTEN_WEBSOCKET_T Socket = 0;
        bool Opened = false;
        bool Failed = false;
        std::string Message; // the bytes of the message being assembled (the page hands whole ones)
    };

    explicit Impl(std::chrono::milliseconds connectTimeout) : ConnectTimeout(connectTimeout) {}
    ~Impl() { Close(); }

    std::chrono::milliseconds ConnectTimeout;
    Connection* Current = nullptr;
    Status State = Status::Closed;
    double Deadline = 0; // emscripten_get_now() milliseconds by which Current must be open
    std::string Error;
    std::deque<std::string> Inbox;

    void Fail(std::string text) {
        Error = std::move(text);
        Drop();
    }

    // Forgets the current connection: its socket is closed and deleted, its callbacks never run again.
    void Drop() {
        if (Current) {
            emscripten_websocket_close(Current->Socket, 1000, "");
            emscripten_websocket_delete(Current->Socket);
            delete Current;
            Current = nullptr;
        }
        State = Status::Closed;
    }

    void Close() {
        Drop();
        Inbox.clear();
    }

    // Called from State and TryReceive: a connection still not open at its deadline fails, as the
    // desktop one does on its timer.
    void CheckDeadline() {
        if (Current && State == Status::Connecting && emscripten_get_now() >= Deadline)
            Fail("websocket: The socket was closed due to a timeout");
    }

    static EM_BOOL OnOpen(int, const EmscriptenWebSocketOpenEvent*, void* user) {
        auto* c = static_cast<Connection*>(user);
        c->Opened = true;
        if (c->Owner->Current == c) c->Owner->State = Status::Open;
        // Whether the browser and the server agreed on compression: some browsers' offers are not
        // ones the server takes (its window sizes), and then every frame travels plain.
        char extensions[256] = {};
        emscripten_websocket_get_extensions(c->Socket, extensions, sizeof extensions);
        const std::string_view agreed(extensions);
        TbNetLog(agreed.find("permessage-deflate") != std::string_view::npos
                     ? "[net] compressed frames (permessage-deflate)"
                     : "[net] plain frames: the browser and the server agreed no compression");
        return EM_TRUE;
    }

    static EM_BOOL OnError(int, const EmscriptenWebSocketErrorEvent*, void* user) {
        static_cast<Connection*>(user)->Failed = true; // the reason comes with the close that follows
        return EM_TRUE;
    }

    static EM_BOOL OnClose(int, const EmscriptenWebSocketCloseEvent* e, void* user) {
        auto* c = static_cast<Connection*>(user);
        Impl& owner = *c->Owner;
        if (owner.Current != c) return EM_TRUE;
        // A closing handshake from the server is a quiet end; the last error stays as it was.
        if (c->Failed || !e->wasClean) {
            const std::string what = c->Opened ? "The connection was lost" : "Could not connect to the server";
            owner.Fail("websocket: " + what + " (close code " + std::to_string(e->code) + ")" +
                       (c->Opened ? std::string() : OfflineNote()));
        } else {
            owner.Drop();
        }
        return EM_TRUE;
    }

    static EM_BOOL OnMessage(int, const EmscriptenWebSocketMessageEvent* e, void* user) {
        auto* c = static_cast<Connection*>(user);
        Impl& owner = *c->Owner;
        if (owner.Current != c) return EM_TRUE;
        // A text message's byte count includes the terminating NUL the page adds.
        std::size_t bytes = e->numBytes;
        if (e->isText && bytes > 0) --bytes;
        if (bytes > MaxMessageBytes) {
            owner.Fail("websocket: The WebSocket message exceeded the locally configured limit");
            return EM_TRUE;
        }
        const std::string_view data(reinterpret_cast<const char*>(e->data), bytes);
        // The page decodes text messages itself (invalid bytes already replaced); binary ones are
        // handed on as text, as on the desktop.
        owner.Inbox.push_back(e->isText ? std::string(data) : Detail::ToValidUtf8(data));
        return EM_TRUE;
    }

    void Open(const std::string& url) {
        Close();
        if (!IsWebSocketUrl(url)) {
            Error = "url: not an absolute ws:// or wss:// address";
            return;
        }
        EmscriptenWebSocketCreateAttributes attributes;
        emscripten_websocket_init_create_attributes(&attributes);
        attributes.url = url.c_str();
        attributes.protocols = nullptr;
        attributes.createOnMainThread = EM_TRUE;
        char error[256] = {};
        const int socket = TbWebSocketNew(&attributes, error, sizeof error);
        if (socket <= 0) {
            Error = socket == -1000 ? std::string("websocket: ") + error
                                    : "websocket: this page cannot open a WebSocket (" + std::to_string(socket) + ")";
            return;
        }
        auto* c = new Connection;
        c->Owner = this;
        c->Socket = socket;
        Current = c;
        State = Status::Connecting;
        Deadline = emscripten_get_now() + static_cast<double>(ConnectTimeout.count());
        emscripten_websocket_set_onopen_callback(socket, c, OnOpen);
        emscripten_websocket_set_onerror_callback(socket, c, OnError);
        emscripten_websocket_set_onclose_callback(socket, c, OnClose);
        emscripten_websocket_set_onmessage_callback(socket, c, OnMessage);
    }
};

NetSocket::NetSocket(std::chrono::milliseconds connectTimeout) : _impl(std::make_unique<Impl>(connectTimeout)) {}

NetSocket::~NetSocket() = default;

NetSocket::Status NetSocket::State() const {
    _impl->CheckDeadline();
    return _impl->State;
}

std::string NetSocket::LastError() const { return _impl->Error; }

void NetSocket::Open(const std::string& url) { _impl->Open(url); }

void NetSocket::Send(std::string text) {
    if (!_impl->Current || _impl->State != Status::Open) return;
    // The page's send takes a NUL-terminated string; the wire's JSON never holds a raw NUL.
    emscripten_websocket_send_utf8_text(_impl->Current->Socket, text.c_str());
}

bool NetSocket::TryReceive(std::string& text) {
    _impl->CheckDeadline();
    if (_impl->Inbox.empty()) return false;
    text = std::move(_impl->Inbox.front());
    _impl->Inbox.pop_front();
    return true;
}

void NetSocket::Close() { _impl->Close(); }

} // namespace Tinderbrisk::Prototype::Net
