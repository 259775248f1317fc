#pragma once
// Shared by the transports of every build: what a binary message becomes in the inbox.

#include <cstddef>
#include <string>
#include <string_view>

namespace Tinderbrisk::Prototype::Net::Detail {

// Binary messages are handed on as text like everything else; invalid sequences become U+FFFD so
// that the inbox only ever holds valid UTF-8 (text messages are already checked by the stream).
inline std::string ToValidUtf8(std::string_view in) {
    static constexpr std::string_view Replacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(in.size());
    std::size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        if (b < 0x80) {
            out += static_cast<char>(b);
            ++i;
            continue;
        }
        int length = 0;
        unsigned char lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (b >= 0xC2 && b <= 0xDF) length = 2;
        else if (b == 0xE0) {
            length = 3;
            lo = 0xA0;
        } else if (b >= 0xE1 && b <= 0xEC) length = 3;
        else if (b == 0xED) {
            length = 3;
            hi = 0x9F;
        } else if (b >= 0xEE && b <= 0xEF) length = 3;
        else if (b == 0xF0) {
            length = 4;
            lo = 0x90;
        } else if (b >= 0xF1 && b <= 0xF3) length = 4;
        else if (b == 0xF4) {
            length = 4;
            hi = 0x8F;
        }
        int good = 1;
        if (length > 0) {
            for (; good < length && i + good < in.size(); ++good) {
                auto c = static_cast<unsigned char>(in[i + good]);
                bool ok = good == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
                if (!ok) break;
            }
        }
        if (length > 0 && good == length) {
            out.append(in.substr(i, length));
            i += length;
        } else {
            out += Replacement; // one replacement per maximal invalid subpart
            i += good;
        }
    }
    return out;
}

} // namespace Tinderbrisk::Prototype::Net::Detail
