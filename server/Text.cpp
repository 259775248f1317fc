#include "server/Text.h"

#include <arpa/inet.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace Tinderbrisk::Server {
namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, 0 when it is malformed (overlong forms,
// surrogates and values past U+10FFFF included).
size_t DecodeOne(std::string_view s, size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

bool IsControl(char32_t cp) {
    // C0, DEL, C1, and the bidirectional overrides and isolates that could make a name read as another.
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || (cp >= 0x202A && cp <= 0x202E) ||
           (cp >= 0x2066 && cp <= 0x2069) || cp == 0x2028 || cp == 0x2029;
}

bool IsSpace(char32_t cp) {
    return cp == ' ' || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200B) || cp == 0x202F || cp == 0x205F ||
           cp == 0x3000 || cp == 0xFEFF;
}

// Characters that draw nothing, or nothing of their own, yet make a name differ from the one it shows.
bool IsInvisible(UChar32 cp) {
    return u_charType(cp) == U_FORMAT_CHAR || u_hasBinaryProperty(cp, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

// One checker for the whole program: ICU allows concurrent checks on a checker nobody modifies.
const USpoofChecker* SpoofChecker() {
    static const std::unique_ptr<USpoofChecker, void (*)(USpoofChecker*)> checker = [] {
        UErrorCode status = U_ZERO_ERROR;
        USpoofChecker* sc = uspoof_open(&status);
        if (U_FAILURE(status)) sc = nullptr;
        return std::unique_ptr<USpoofChecker, void (*)(USpoofChecker*)>(sc, [](USpoofChecker* p) {
            if (p) uspoof_close(p);
        });
    }();
    return checker.get();
}

} // namespace

std::string CleanText(std::string_view raw, size_t maxCodePoints) {
    // Keep the well-formed, non-control characters with their byte ranges, then trim and cut.
    struct Piece {
        size_t Start, Len;
        bool Space;
    };
    std::vector<Piece> pieces;
    for (size_t i = 0; i < raw.size();) {
        char32_t cp = 0;
        const size_t len = DecodeOne(raw, i, cp);
        if (len == 0) {
            ++i;
            continue;
        }
        // Tabs and line breaks count as blanks for trimming but never stay inside a name.
        if (!IsControl(cp)) pieces.push_back({i, len, IsSpace(cp)});
        else if (cp == '\t' || cp == '\n' || cp == '\r') pieces.push_back({i, 0, true});
        i += len;
    }
    size_t first = 0, last = pieces.size();
    while (first < last && pieces[first].Space) ++first;
    while (last > first && pieces[last - 1].Space) --last;
    std::vector<Piece> kept;
    for (size_t k = first; k < last && kept.size() < maxCodePoints; ++k)
        if (pieces[k].Len > 0) kept.push_back(pieces[k]);
    // A cut can leave a blank at the end.
    while (!kept.empty() && kept.back().Space) kept.pop_back();
    std::string out;
    for (const Piece& p : kept) out.append(raw.substr(p.Start, p.Len));
    return out;
}

std::string CleanName(std::string_view raw) {
    // Well-formed UTF-8 first (ICU would turn broken bytes into replacement characters), then the
    // invisible characters go before normalizing, since removing one can bring a letter and its accent
    // together; the cut to length comes last so invisible padding cannot push letters out.
    const std::string valid = CleanText(raw, raw.size());
    const icu::UnicodeString text = icu::UnicodeString::fromUTF8(valid);
    icu::UnicodeString visible;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 cp = text.char32At(i);
        if (!IsInvisible(cp)) visible.append(cp);
        i += U16_LENGTH(cp);
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    icu::UnicodeString normal = U_SUCCESS(status) ? nfc->normalize(visible, status) : visible;
    if (U_FAILURE(status)) normal = visible;
    std::string utf8;
    normal.toUTF8String(utf8);
    std::string name = CleanText(utf8, MaxNameCodePoints);
    return name.empty() ? std::string("Player") : name;
}

std::string NameSkeleton(std::string_view name) {
    const USpoofChecker* checker = SpoofChecker();
    if (!checker || name.size() > 1024) return std::string(name);
    const auto length = static_cast<int32_t>(name.size());
    std::string out(name.size() * 4 + 16, '\0');
    UErrorCode status = U_ZERO_ERROR;
    int32_t n =
        uspoof_getSkeletonUTF8(checker, 0, name.data(), length, out.data(), static_cast<int32_t>(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.assign(static_cast<size_t>(n) + 1, '\0');
        status = U_ZERO_ERROR;
        n = uspoof_getSkeletonUTF8(checker, 0, name.data(), length, out.data(), static_cast<int32_t>(out.size()),
                                   &status);
    }
    if (U_FAILURE(status)) return std::string(name);
    out.resize(static_cast<size_t>(n));
    return out;
}

std::string UniqueName(const std::string& name, const std::vector<std::string>& taken) {
    std::vector<std::string> skeletons;
    skeletons.reserve(taken.size());
    for (const std::string& t : taken) skeletons.push_back(NameSkeleton(t));
    auto looksTaken = [&](const std::string& n) {
        return std::find(skeletons.begin(), skeletons.end(), NameSkeleton(n)) != skeletons.end();
    };
    const auto same = std::find(skeletons.begin(), skeletons.end(), NameSkeleton(name));
    if (same == skeletons.end()) return name;
    const std::string& base = taken[static_cast<size_t>(same - skeletons.begin())];
    for (int n = 2;; ++n) {
        std::string candidate = base + " " + std::to_string(n);
        if (!looksTaken(candidate)) return candidate;
    }
}

std::string CleanCode(std::string_view raw) {
    std::string code = CleanText(raw, 8);
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return code;
}

std::string ClientAddress(const std::string& peer, std::string_view forwardedFor,
                          const std::vector<std::string>& trustedProxies) {
    if (forwardedFor.empty() || std::find(trustedProxies.begin(), trustedProxies.end(), peer) == trustedProxies.end())
        return peer;
    const size_t comma = forwardedFor.rfind(',');
    std::string_view last = comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    if (last.empty() || last.size() > 64) return peer;
    const std::string candidate(last);
    unsigned char buf[16];
    if (inet_pton(AF_INET, candidate.c_str(), buf) == 1 || inet_pton(AF_INET6, candidate.c_str(), buf) == 1)
        return candidate;
    return peer;
}

} // namespace Tinderbrisk::Server
