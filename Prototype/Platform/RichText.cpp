// First cut: bodies follow.
#include "Platform/RichText.h"
namespace Tinderbrisk::Prototype::Text {
std::vector<Span> Parse(std::string_view t, float s, bool b, Color c, bool) { return {Span{std::string(t), s, b, c}}; }
std::string StripTags(std::string_view t) { return std::string(t); }
std::size_t Utf8Length(std::string_view s) { return s.size(); }
void Utf8PopBack(std::string& s) { if (!s.empty()) s.pop_back(); }
std::string Utf8Prefix(std::string_view s, std::size_t n) { return std::string(s.substr(0, n)); }
std::size_t Utf8NextBoundary(std::string_view, std::size_t i) { return i + 1; }
}
