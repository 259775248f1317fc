/*
 * Splits tagged text into runs of one look, and measures, cuts and filters UTF-8. Parse scans
 * once, hands what stands between '<' and '>' to ParseTag, and keeps on a stack the looks that
 * closing tags go back to. StripTags runs the same Parse, so both agree on what counts as a tag.
 * Utf8Length and Utf8Prefix step with Utf8NextBoundary and so count alike, while
 * WithinCharacterSet decodes strictly by itself, because it has to tell invalid bytes from
 * characters. Nothing is kept between calls.
 */
#include "Prototype/Platform/RichText.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace Tinderbrisk::Prototype::Text {
namespace {

enum class TagKind { Bold, Color, Size };

// Color is set only for an opening colour tag and Size only for an opening size tag; closing tags
// carry just their kind.
struct Tag {
    TagKind Kind = TagKind::Bold;
    bool Closing = false;
    Prototype::Color Color;
    float Size = 0;
};

Tag MakeTag(TagKind kind, bool closing = false) {
    Tag t;
    t.Kind = kind;
    t.Closing = closing;
    return t;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A whole decimal number ("12", "12.5", ".5", "1e1") as a float, rounded as the C library rounds it;
// no sign other than '-', no blanks, no hexadecimal. Written out because float std::from_chars is
// missing from the browser build's standard library.
std::optional<float> ParseDecimal(std::string_view text) {
    if (text.empty() || text.size() > 32) return std::nullopt;
    // strtof alone would also take leading blanks, "0x10", "inf" and "nan"; this filter keeps them
    // out.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == 'e' || c == 'E' || c == '+')) return std::nullopt;
    if (text.front() == '+') return std::nullopt;
    std::string copy(text);
    char* end = nullptr;
    errno = 0;
    float v = std::strtof(copy.c_str(), &end);
    // The number has to use up the whole text, so "12-3" or "1e" fails, and so does a value
    // outside the range of float.
    if (end != copy.c_str() + copy.size() || errno == ERANGE) return std::nullopt;
    return v;
}

// Each pair of digits is one channel: "ff8000" gives 1, 128/255 and 0. With six digits alpha keeps
// its starting value of 1.
std::optional<Prototype::Color> ParseHexColor(std::string_view hex) {
    if (hex.size() != 6 && hex.size() != 8) return std::nullopt;
    float channels[4] = {1, 1, 1, 1};
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int hi = HexDigit(hex[i]), lo = HexDigit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        channels[i / 2] = static_cast<float>(hi * 16 + lo) / 255.0f;
    }
    return Prototype::Color{channels[0], channels[1], channels[2], channels[3]};
}

// The body of a tag between '<' and '>'; nullopt when it is not one of ours.
std::optional<Tag> ParseTag(std::string_view body) {
    if (body == "b") return MakeTag(TagKind::Bold);
    if (body == "/b") return MakeTag(TagKind::Bold, true);
    if (body == "/color") return MakeTag(TagKind::Color, true);
    if (body == "/size") return MakeTag(TagKind::Size, true);
    if (body.starts_with("color=#")) {
        auto c = ParseHexColor(body.substr(7));
        if (!c) return std::nullopt;
        Tag t = MakeTag(TagKind::Color);
        t.Color = *c;
        return t;
    }
    if (body.starts_with("size=")) {
        std::string_view n = body.substr(5);
        auto parsed = ParseDecimal(n);
        if (!parsed) return std::nullopt;
        float v = *parsed;
        // ParseDecimal lets a minus sign through, so negative sizes and zero are turned away here.
        if (!(v > 0) || v > 500) return std::nullopt;
        Tag t = MakeTag(TagKind::Size);
        t.Size = v;
        return t;
    }
    return std::nullopt;
}

struct Saved {
    TagKind Kind;
    Span Before; // the look before the tag opened
};

} // namespace

std::vector<Span> Parse(std::string_view text, float fontSize, bool bold, Prototype::Color color, bool rich) {
    std::vector<Span> out;
    Span cur{std::string(), fontSize, bold, color};
    if (!rich) {
        cur.Text = std::string(text);
        if (!cur.Text.empty()) out.push_back(std::move(cur));
        return out;
    }
    std::vector<Saved> stack;
    // Ends the current run. A run with the same look as the last span joins it, so "a<b></b>b"
    // comes out as the single span "ab".
    auto flush = [&] {
        if (cur.Text.empty()) return;
        if (!out.empty() && out.back().FontSize == cur.FontSize && out.back().Bold == cur.Bold &&
            out.back().Color == cur.Color) {
            out.back().Text += cur.Text;
        } else {
            out.push_back(cur);
        }
        cur.Text.clear();
    };
    std::size_t i = 0;
    while (i < text.size()) {
        char ch = text[i];
        if (ch == '<') {
            std::size_t close = text.find('>', i + 1);
            std::size_t nextOpen = text.find('<', i + 1);
            // A '<' before the next '>' means this one opens no tag: in "a<b<b>" the first '<'
            // stays literal and the second starts the bold tag.
            if (close != std::string_view::npos && (nextOpen == std::string_view::npos || close < nextOpen)) {
                auto tag = ParseTag(text.substr(i + 1, close - i - 1));
                bool applied = false;
                if (tag && !tag->Closing) {
                    // The text so far belongs to the old look, so it goes out before the look
                    // changes. It also leaves the saved copy without text.
                    flush();
                    stack.push_back({tag->Kind, cur});
                    if (tag->Kind == TagKind::Bold) cur.Bold = true;
                    if (tag->Kind == TagKind::Color) cur.Color = tag->Color;
                    if (tag->Kind == TagKind::Size) cur.FontSize = tag->Size;
                    applied = true;
                } else if (tag && !stack.empty() && stack.back().Kind == tag->Kind) {
                    flush();
                    Span before = stack.back().Before;
                    stack.pop_back();
                    cur.FontSize = before.FontSize;
                    cur.Bold = before.Bold;
                    cur.Color = before.Color;
                    applied = true;
                }
                if (applied) {
                    i = close + 1;
                    continue;
                }
            }
        }
        cur.Text += ch;
        ++i;
    }
    flush();
    return out;
}

// The look passed in is a placeholder; only the text of the spans is used.
std::string StripTags(std::string_view text) {
    std::string s;
    for (const auto& span : Parse(text, 1, false, {}, true)) s += span.Text;
    return s;
}

// Steps at least one byte, then over continuation bytes (10xxxxxx), so loops built on it always
// end, even on malformed text.
std::size_t Utf8NextBoundary(std::string_view s, std::size_t i) {
    if (i >= s.size()) return s.size();
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    return i;
}

std::size_t Utf8Length(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); i = Utf8NextBoundary(s, i)) ++n;
    return n;
}

bool InCharacterSet(char32_t c) {
    // Kept in step with the ranges the browser build cuts its fonts to (cmake/Web.cmake).
    // Beside the alphabets, the marks the game's own texts use: "…" and the "‹" that stands for '<' in names.
    return (c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0x24F) || (c >= 0x370 && c <= 0x3FF) ||
           (c >= 0x400 && c <= 0x4FF) || c == 0x2026 || c == 0x2039 || c == 0x203A;
}

std::string WithinCharacterSet(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    static constexpr char Box[] = "\xEE\x80\x80"; // BoxCharacter in UTF-8
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        // Length of the sequence from its lead byte. 0 marks bytes that cannot start one:
        // continuation bytes, C0 and C1 (only overlong forms) and F5 upwards (beyond U+10FFFF).
        const int length = b < 0x80 ? 1 : b >= 0xF5 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
        char32_t c = 0xFFFFFFFFu;
        if (length > 0 && i + length <= s.size()) {
            // The mask keeps the payload bits of the lead byte, and each further byte adds six: C3
            // A9 gives 3, then 3 * 64 + 0x29 = 0xE9, "é".
            c = length == 1 ? b : b & (0x7F >> length);
            for (int k = 1; k < length && c != 0xFFFFFFFFu; ++k) {
                const auto t = static_cast<unsigned char>(s[i + k]);
                c = (t & 0xC0) == 0x80 ? (c << 6) | (t & 0x3F) : 0xFFFFFFFFu;
            }
            // Smallest code point that needs each length. E0 80 BC would decode to '<', but 0x3C
            // is below 0x800, so this overlong form is invalid.
            static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
            if (c != 0xFFFFFFFFu && (c < Least[length] || c > 0x10FFFF)) c = 0xFFFFFFFFu;
        }
        if (c != 0xFFFFFFFFu && InCharacterSet(c)) {
            out.append(s.substr(i, length));
            i += length;
        } else {
            out += Box;
            // A valid character outside the set gives one box for all its bytes. After an invalid
            // sequence only one byte is skipped, so a good character right behind it is still
            // found.
            i += c != 0xFFFFFFFFu ? length : 1;
        }
    }
    return out;
}

// Walks back over continuation bytes to the lead byte, so "é" loses both its bytes at once.
void Utf8PopBack(std::string& s) {
    if (s.empty()) return;
    std::size_t i = s.size() - 1;
    while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    s.erase(i);
}

std::string Utf8Prefix(std::string_view s, std::size_t codePoints) {
    std::size_t i = 0;
    for (std::size_t n = 0; n < codePoints && i < s.size(); ++n) i = Utf8NextBoundary(s, i);
    return std::string(s.substr(0, i));
}

} // namespace Tinderbrisk::Prototype::Text
