// The parts of the browser platform that only read the page's facts (address, insets, key names):
// plain C++, built and tested in every build. What the platform provides: see WebPlatform.cpp.
#include "Prototype/Platform/WebPlatform.Page.h"

#include <algorithm>
#include <cmath>

namespace Tinderbrisk::Prototype {

namespace {

// Only s is folded, and only its ASCII letters, so prefix must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = s[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

} // namespace

// Walks the query part by part; the first non-empty "server=" and the first "nettest" count, and
// repeats are ignored. The page's own host is used only if the walk found no server.
std::vector<std::string> WebArguments(std::string_view pageAddress) {
    std::vector<std::string> args;
    std::string_view rest = pageAddress;
    // The fragment goes first, so that a '?' behind '#' does not start a query.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
    const auto question = rest.find('?');
    const std::string_view base = rest.substr(0, question);
    // Without this test npos + 1 would wrap to 0 and the whole address would be read as the query.
    const std::string_view query = question == std::string_view::npos ? std::string_view{} : rest.substr(question + 1);
    bool server = false, nettest = false;
    // The last part ends at query.size(), which sets at one past it and ends the loop.
    for (std::size_t at = 0; at <= query.size() && !query.empty();) {
        std::size_t amp = query.find('&', at);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view part = query.substr(at, amp - at);
        // 7 is the length of "server="; with no value after it the part is skipped, and a later
        // one can still count.
        if (part.starts_with("server=") && !server && part.size() > 7) {
            args.push_back("-server");
            args.emplace_back(part.substr(7));
            server = true;
        } else if (part == "nettest" && !nettest) {
            args.push_back("-nettest");
            nettest = true;
        }
        at = amp + 1;
    }
    if (!server) {
        // The page's own server: scheme and host[:port] of the page, path /ws.
        const bool secure = StartsWithNoCase(base, "https://");
        const bool plain = StartsWithNoCase(base, "http://");
        if (secure || plain) {
            std::string_view authority = base.substr(secure ? 8 : 7);
            authority = authority.substr(0, authority.find('/'));
            if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
            if (!authority.empty()) {
                args.push_back("-server");
                args.push_back(std::string(secure ? "wss://" : "ws://") + std::string(authority) + "/ws");
            }
        }
    }
    return args;
}

bool WebQueryHas(std::string_view pageAddress, std::string_view part) {
    std::string_view rest = pageAddress.substr(0, pageAddress.find('#'));
    const auto question = rest.find('?');
    // An empty part is refused here, since otherwise "?a&&b" would match it between the two '&'.
    if (question == std::string_view::npos || part.empty()) return false;
    rest.remove_prefix(question + 1);
    for (;;) {
        const auto amp = rest.find('&');
        if (rest.substr(0, amp) == part) return true;
        if (amp == std::string_view::npos) return false;
        rest.remove_prefix(amp + 1);
    }
}

Rect WebSafeArea(int width, int height, double dpr, double top, double right, double bottom, double left) {
    // Written as a negation so that NaN, which fails every comparison, also falls back to 1.
    if (!(dpr > 0) || !std::isfinite(dpr)) dpr = 1;
    // Turns one inset into whole pixels, at most the screen's size along that axis: 20 at a ratio
    // of 2.625 is 52.5 and rounds to 53. Negative, NaN or infinite insets become 0.
    auto px = [dpr](double css, int limit) {
        if (!(css > 0) || !std::isfinite(css)) return 0.0f;
        return static_cast<float>(std::min<double>(std::round(css * dpr), limit));
    };
    const float w = static_cast<float>(std::max(0, width)), h = static_cast<float>(std::max(0, height));
    const float l = px(left, width), r = px(right, width), t = px(top, height), b = px(bottom, height);
    // Insets that leave nothing (a page that reports nonsense) count as none.
    if (l + r >= w || t + b >= h) return {0, 0, w, h};
    // With y up, the bottom inset is the offset. For 1170 x 2532 at ratio 3, a top of 47 and a
    // bottom of 34 become 141 and 102, giving {0, 102, 1170, 2289}.
    return {l, b, w - l - r, h - t - b};
}

KeyCode WebKeyCode(std::string_view key, std::string_view code) {
    // Letters by what the layout types, so that a key reads as the letter on it; other layouts' letter
    // keys by their position.
    if (key.size() == 1) {
        // The size counts bytes, so a letter outside ASCII is longer in UTF-8 and is looked up by
        // its position below.
        char c = key[0];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        // Relies on KeyCode holding A to Z in unbroken order; the digit, keypad and function key
        // ranges below need the same.
        if (c >= 'a' && c <= 'z') return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (c - 'a'));
    }
    if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z')
        return static_cast<KeyCode>(static_cast<int>(KeyCode::A) + (code[3] - 'A'));
    if (code.size() == 6 && code.starts_with("Digit") && code[5] >= '0' && code[5] <= '9')
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Digit0) + (code[5] - '0'));
    if (code.size() == 7 && code.starts_with("Numpad") && code[6] >= '0' && code[6] <= '9')
        return static_cast<KeyCode>(static_cast<int>(KeyCode::Keypad0) + (code[6] - '0'));
    if (code.size() >= 2 && code.size() <= 3 && code[0] == 'F') {
        int n = 0;
        // A character that is no digit sets n to 100, and digits after it only raise it, so such a
        // code stays outside 1 to 12. "F12" gives 1, then 12.
        for (char c : code.substr(1)) n = c >= '0' && c <= '9' ? n * 10 + (c - '0') : 100;
        if (n >= 1 && n <= 12) return static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + (n - 1));
    }
    struct Named {
        std::string_view Code;
        KeyCode Key;
    };
    // Searched by exact, case-sensitive match on the code, after the ranges above have had their
    // turn; a key that is not listed, such as "F13", ends as Other.
    static constexpr Named Names[] = {
        {"NumpadEnter", KeyCode::KeypadEnter},
        {"NumpadAdd", KeyCode::KeypadPlus},
        {"NumpadSubtract", KeyCode::KeypadMinus},
        {"Space", KeyCode::Space},
        {"Enter", KeyCode::Return},
        {"Escape", KeyCode::Escape},
        {"Tab", KeyCode::Tab},
        {"Backspace", KeyCode::Backspace},
        {"Delete", KeyCode::Delete},
        {"Insert", KeyCode::Insert},
        {"ArrowLeft", KeyCode::Left},
        {"ArrowRight", KeyCode::Right},
        {"ArrowUp", KeyCode::Up},
        {"ArrowDown", KeyCode::Down},
        {"Home", KeyCode::Home},
        {"End", KeyCode::End},
        {"PageUp", KeyCode::PageUp},
        {"PageDown", KeyCode::PageDown},
        {"Minus", KeyCode::Minus},
        {"Equal", KeyCode::Equals},
        {"Comma", KeyCode::Comma},
        {"Period", KeyCode::Period},
        {"Slash", KeyCode::Slash},
    };
    for (const Named& n : Names)
        if (n.Code == code) return n.Key;
    return KeyCode::Other;
}

// Every other key, the Up and Down arrows included, gives false.
bool WebKeyRepeats(KeyCode k) {
    return k == KeyCode::Backspace || k == KeyCode::Delete || k == KeyCode::Left || k == KeyCode::Right;
}

} // namespace Tinderbrisk::Prototype
