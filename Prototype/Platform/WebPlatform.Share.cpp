// The browser page's ways to pass a link on. The Clipboard API answers later: a refusal after
// CopyText said yes is kept on the page and read once by CopyRefusedSince. The selected link is a
// read-only field of the page over the game's own drawing of it, so the player can copy it by hand
// (plain http from another machine is no secure context, and has no clipboard to write).
#include <emscripten.h>

#include <string>

#include "Prototype/Platform/WebPlatform.h"

namespace {

EM_JS(int, TbClipboardWrite, (const char* text), {
    if (!window.isSecureContext || !navigator.clipboard || !navigator.clipboard.writeText) return 0;
    try {
        navigator.clipboard.writeText(UTF8ToString(text))
            .then(
                function(){}, function() { Module.tbCopyRefused = true; });
        return 1;
    } catch (e) { return 0; }
});

EM_JS(int, TbClipboardRefused, (), {
    var refused = Module.tbCopyRefused ? 1 : 0;
    Module.tbCopyRefused = false;
    return refused;
});

EM_JS(int, TbShareAvailable, (), { return (window.isSecureContext && typeof navigator.share == "function") ? 1 : 0; });

EM_JS(void, TbShare, (const char* title, const char* link), {
    try {
        navigator.share({title : UTF8ToString(title), url : UTF8ToString(link)}).then(function(){}, function(){});
    } catch (e) {}
});

// Pixels of the canvas's drawing buffer; the field is placed in CSS pixels.
EM_JS(void, TbShowSelected, (const char* text, double x, double y, double w, double h), {
    var t = UTF8ToString(text);
    var field = document.getElementById("tb-link");
    if (!t) {
        if (field) field.hidden = true;
        return;
    }
    if (!field) {
        field = document.createElement("input");
        field.id = "tb-link";
        field.type = "text";
        field.readOnly = true;
        field.setAttribute("aria-label", "The room's link");
        field.style.position = "fixed";
        field.style.boxSizing = "border-box";
        field.style.border = "0";
        field.style.padding = "0 4px";
        field.style.textAlign = "center";
        field.style.background = "#2a4f9f";
        field.style.color = "#ffffff";
        field.style.font = "14px 'DejaVu Sans', sans-serif";
        document.body.appendChild(field);
    }
    var r = window.devicePixelRatio || 1;
    field.style.left = (x / r) + "px";
    field.style.top = (y / r) + "px";
    field.style.width = (w / r) + "px";
    field.style.height = (h / r) + "px";
    var shown = field.hidden || field.value != t;
    field.value = t;
    field.hidden = false;
    if (shown) {
        field.focus();
        field.select();
    }
});

} // namespace

namespace Tinderbrisk::Prototype {

bool WebPlatform::CopyText(std::string_view text) { return TbClipboardWrite(std::string(text).c_str()) != 0; }
bool WebPlatform::CopyRefusedSince() { return TbClipboardRefused() != 0; }
bool WebPlatform::CanShare() const { return TbShareAvailable() != 0; }

void WebPlatform::Share(std::string_view title, std::string_view link) {
    TbShare(std::string(title).c_str(), std::string(link).c_str());
}

void WebPlatform::ShowSelectedText(std::string_view text, Rect pixels) {
    TbShowSelected(std::string(text).c_str(), pixels.X, pixels.Y, pixels.Width, pixels.Height);
}

} // namespace Tinderbrisk::Prototype
