// Rich-text tags and UTF-8 helpers shared by the platforms and the toolkit.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "Prototype/Platform/GuiTypes.h"

namespace Tinderbrisk::Prototype::Text {

// A piece of text in one look. Text may contain '\n'.
struct Span {
    std::string Text;
    float FontSize = 14;
    bool Bold = false;
    Prototype::Color Color;
    friend bool operator==(const Span&, const Span&) = default;
};

// Splits text into spans. With rich off the whole text is one literal span. With rich on,
// <b> </b>, <color=#rrggbb> <color=#rrggbbaa> </color>, <size=N> </size> apply to what they
// enclose (N a positive number, at most 500); any other '<' (unknown or malformed tag, a
// closing tag that does not match the innermost open one) is literal text. Tags left open
// at the end apply to the end.
std::vector<Span> Parse(std::string_view text, float fontSize, bool bold, Color color, bool rich);

// The text without the tags Parse recognises.
std::string StripTags(std::string_view text);

std::size_t Utf8Length(std::string_view s); // code points

// The characters every build draws: Latin-1, Latin Extended-A and B, Greek and Cyrillic, and "…",
// "‹" and "›" (the browser build ships its fonts cut down to them). Anything else draws as the font's box.
bool InCharacterSet(char32_t c);
// The text with every character outside that set, and every invalid byte, replaced by BoxCharacter,
// which no font of the game has, so the desktop's font library draws its box for it as well.
constexpr char32_t BoxCharacter = 0xE000;
std::string WithinCharacterSet(std::string_view utf8);
void Utf8PopBack(std::string& s); // removes the last code point
std::string Utf8Prefix(std::string_view s, std::size_t codePoints);
std::size_t Utf8NextBoundary(std::string_view s, std::size_t i); // start of the next code point

} // namespace Tinderbrisk::Prototype::Text
