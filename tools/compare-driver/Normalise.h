#pragma once
// What the comparison replaces in a received text: only values drawn at random or read off the clock,
// found by their keys in the text as it came, so that nothing else of it is touched.

#include <string>
#include <string_view>

namespace Tinderbrisk::Compare {

// A random value's shape: each letter and digit as '#', the rest as it is, so that its length and form
// are still compared.
std::string Shape(std::string_view value);

// Replaces the value of every string "key":"..." in a JSON text by its shape. A quote inside a string is
// always escaped, so the pattern only ever finds a key, never a name or a log line that looks like one.
void ShapeString(std::string& text, std::string_view key);

// Replaces the first number "key":N by placeholder.
void ReplaceNumber(std::string& text, std::string_view key, std::string_view placeholder);

} // namespace Tinderbrisk::Compare
