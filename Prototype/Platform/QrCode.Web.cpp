// The browser build's QR encoder: the page loads the encoder's script (npm nayuki-qr-code-generator,
// the same library as the desktop's) as window.tbQrcodegen. Where it is missing (the build's own tests
// under node) there is no code.
#include <emscripten.h>

#include <cstdlib>
#include <string>

#include "Prototype/Platform/QrCode.h"

namespace {

// A malloc'd buffer: the size, then size * size bytes of 0 or 1; null when there is no encoder.
EM_JS(unsigned char*, TbQrEncode, (const char* text), {
    var q = (typeof globalThis != 'undefined') ? globalThis.tbQrcodegen : undefined;
    if (!q || !q.QrCode) return 0;
    try {
        var code = q.QrCode.encodeText(UTF8ToString(text), q.QrCode.Ecc.MEDIUM);
        var n = code.size;
        var out = _malloc(4 + n * n);
        HEAP32[out >> 2] = n;
        for (var y = 0; y < n; y++)
            for (var x = 0; x < n; x++) HEAPU8[out + 4 + y * n + x] = code.getModule(x, y) ? 1 : 0;
        return out;
    } catch (e) { return 0; }
});

} // namespace

namespace Tinderbrisk::Prototype {

std::optional<QrModules> EncodeQr(std::string_view text) {
    if (text.empty() || text.size() >= QrMaxText) return std::nullopt;
    unsigned char* raw = TbQrEncode(std::string(text).c_str());
    if (raw == nullptr) return std::nullopt;
    QrModules m;
    int size = 0;
    static_assert(sizeof size == 4);
    __builtin_memcpy(&size, raw, 4);
    // The script's codes are at most 177 modules on a side.
    if (size > 0 && size <= 177) {
        m.Size = size;
        m.Dark.assign(raw + 4, raw + 4 + size * size);
    }
    std::free(raw);
    if (m.Size == 0) return std::nullopt;
    return m;
}

} // namespace Tinderbrisk::Prototype
