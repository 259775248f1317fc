/*
 * Wraps each GUI pass of the app in its setup and closing steps, and decodes percent escapes.
 */
#include "Prototype/Platform/Platform.h"

namespace Tinderbrisk::Prototype {

Platform::~Platform() = default;

void Platform::DispatchGui(App& app, const GuiEvent& e) {
    BeginDrawPass(e);
    if (_toolkit) _toolkit->BeginPass(e);
    ++_passes;

    app.DrawGui();

    CloseGroups();
    // Tested again because DrawGui may have set the toolkit state meanwhile.
    if (_toolkit) _toolkit->EndPass(*this, e);
}

std::string PercentDecode(std::string_view s) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // "%41" gives 4 * 16 + 1 = 65, the letter A; a '%' with fewer than two characters after it
        // is copied.
        if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
            out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
            // Decoded characters are not read again: "%2541" becomes "%41".
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace Tinderbrisk::Prototype
