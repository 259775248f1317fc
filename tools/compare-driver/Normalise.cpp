/*
 * Masks values in JSON text by plain byte search instead of parsing, so the bytes around a masked
 * value reach the comparison unchanged.
 */
#include "tools/compare-driver/Normalise.h"

#include <cctype>

namespace Tinderbrisk::Compare {

std::string Shape(std::string_view value) {
    std::string out(value);
    for (char& c : out)
        if (std::isalnum(static_cast<unsigned char>(c))) c = '#';
    return out;
}

void ShapeString(std::string& text, std::string_view key) {
    const std::string pattern = "\"" + std::string(key) + "\":\"";
    // Shape keeps the length, so at stays valid after the replacement and the search can go on
    // from the next byte.
    for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1)) {
        const size_t start = at + pattern.size();
        size_t end = start;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        if (end > text.size()) return; // cut off inside an escape: not a whole string
        text.replace(start, end - start, Shape(std::string_view(text).substr(start, end - start)));
    }
}

void ReplaceNumber(std::string& text, std::string_view key, std::string_view placeholder) {
    const std::string pattern = "\"" + std::string(key) + "\":";
    const size_t at = text.find(pattern);
    if (at == std::string::npos) return;
    const size_t start = at + pattern.size();
    // With "planMs":1799 followed by a comma, the scan takes the four digits and stops at the
    // comma, which stays.
    size_t end = start;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
    text.replace(start, end - start, placeholder);
}

} // namespace Tinderbrisk::Compare
