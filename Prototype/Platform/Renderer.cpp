// What this provides, lacks and depends on: see Renderer.h.
#include "Prototype/Platform/Renderer.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace Tinderbrisk::Prototype {

// Halves round up, so 2.5 gives 3 and -2.5 gives -2. The clamp keeps the float inside what an int
// can hold.
int Renderer::ToPixel(float v) { return static_cast<int>(std::clamp(std::floor(v + 0.5f), -1e9f, 1e9f)); }

// Size 14, bold, "Hi" gives "14b:Hi". The next call overwrites the returned string.
const std::string& TextKey::operator()(std::string_view text, int size, bool bold) {
    _buffer.clear();
    char number[16];
    _buffer.append(number, std::to_chars(number, number + sizeof number, size).ptr);
    _buffer += bold ? 'b' : 'r';
    _buffer += ':';
    _buffer += text;
    return _buffer;
}

std::uint8_t ColorByte(float v) { return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)); }

} // namespace Tinderbrisk::Prototype
