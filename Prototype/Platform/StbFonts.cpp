// What this provides, lacks and depends on: see StbFonts.h.
#include "Prototype/Platform/StbFonts.h"

#include "Prototype/Platform/RichText.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#endif
#define STB_TRUETYPE_IMPLEMENTATION
#define STBTT_STATIC
#include <stb/stb_truetype.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace Tinderbrisk::Prototype {

namespace {

// When the cache holds this many widths it is emptied whole; that costs only measuring again.
constexpr std::size_t MaxCachedWidths = 20000;
constexpr std::size_t MaxFontBytes = 16u << 20;
// Lies above 0x10FFFF, so it cannot be mistaken for a real code point.
constexpr char32_t Invalid = 0xFFFFFFFFu;

// The next code point of utf8 from at; Invalid (and one byte consumed) for a malformed sequence.
char32_t NextCodePoint(std::string_view s, std::size_t& at) {
    // The caller must make sure that at is inside s.
    const auto b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) {
        ++at;
        return b;
    }
    // The lead byte tells the length; 0 means a continuation byte (0x80 to 0xBF) where a character
    // should start.
    int length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (length == 0 || at + length > s.size()) {
        ++at;
        return Invalid;
    }
    // Keeps the payload bits of the lead byte: 0xC3 0xA9 gives 3, then 3 << 6 | 0x29 = 0xE9.
    char32_t c = b & (0x7F >> length);
    for (int i = 1; i < length; ++i) {
        const auto t = static_cast<unsigned char>(s[at + i]);
        if ((t & 0xC0) != 0x80) {
            // Steps over the lead byte alone, so the byte that broke the sequence is read again
            // and may start a character itself.
            ++at;
            return Invalid;
        }
        c = (c << 6) | (t & 0x3F);
    }
    // The smallest value that needs each length. Overlong forms fall below it: 0xC0 0x80 decodes
    // to 0, under 0x80, and is refused, as are surrogates.
    static constexpr char32_t Least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < Least[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        ++at;
        return Invalid;
    }
    at += length;
    return c;
}

bool ReadFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = "cannot open " + path;
        return false;
    }
    bytes.clear();
    unsigned char chunk[65536];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        // Stops reading once past the limit, so a huge file costs at most one chunk more than the
        // limit in memory. A file of exactly the limit is accepted.
        if (bytes.size() > MaxFontBytes) break;
    }
    std::fclose(f);
    if (bytes.size() > MaxFontBytes) {
        error = path + " is larger than a font should be";
        return false;
    }
    return true;
}

} // namespace

// One loaded font. Info points into Bytes, so Bytes must stay unchanged for as long as Info is
// used.
struct StbFonts::Face {
    std::vector<unsigned char> Bytes;
    stbtt_fontinfo Info{};
    int Ascent = 0, Descent = 0; // font units, descent negative

    // The pixel size is that of the em square, not the height from ascent to descent, so a line
    // can be taller than its pixel size.
    float Scale(float pixelSize) const { return stbtt_ScaleForMappingEmToPixels(&Info, pixelSize); }
    // Whole pixels above and below the baseline, rounded up as the desktop's font library does.
    int AscentPixels(float scale) const { return static_cast<int>(std::ceil(Ascent * scale)); }
    int DescentPixels(float scale) const { return static_cast<int>(std::ceil(-Descent * scale)); }
    // The glyph of c; 0, the font's own box (.notdef), for anything outside the character set.
    int Glyph(char32_t c) const {
        if (c == Invalid || !Text::InCharacterSet(c)) return 0;
        return stbtt_FindGlyphIndex(&Info, static_cast<int>(c));
    }
};

bool StbFonts::InCharacterSet(char32_t c) { return Text::InCharacterSet(c); }

std::unique_ptr<StbFonts> StbFonts::Load(const std::string& regularPath, const std::string& boldPath,
                                         std::string& error) {
    auto load = [&error](const std::string& path) -> std::unique_ptr<Face> {
        auto face = std::make_unique<Face>();
        if (!ReadFile(path, face->Bytes, error)) return nullptr;
        // The lookup is not told how long the data is, so files under 12 bytes are turned away
        // first. Index 0 takes the first font of a collection.
        const int offset = face->Bytes.size() >= 12 ? stbtt_GetFontOffsetForIndex(face->Bytes.data(), 0) : -1;
        if (offset < 0 || !stbtt_InitFont(&face->Info, face->Bytes.data(), offset)) {
            error = path + " is not a TrueType font";
            return nullptr;
        }
        int lineGap = 0;
        stbtt_GetFontVMetrics(&face->Info, &face->Ascent, &face->Descent, &lineGap);
        return face;
    };
    // Regular is loaded first, so when both files are bad the error names the regular one.
    auto regular = load(regularPath);
    if (!regular) return nullptr;
    auto bold = load(boldPath);
    if (!bold) return nullptr;
    // The constructor is private, so std::make_unique could not call it.
    return std::unique_ptr<StbFonts>(new StbFonts(std::move(regular), std::move(bold)));
}

StbFonts::StbFonts(std::unique_ptr<Face> regular, std::unique_ptr<Face> bold)
    : _regular(std::move(regular)), _bold(std::move(bold)) {}

// Defined here because unique_ptr needs the complete Face to delete it, and the header only
// declares it.
StbFonts::~StbFonts() = default;

float StbFonts::MeasureRun(std::string_view utf8, float pixelSize, bool bold) {
    if (utf8.empty()) return 0;
    // Sizes are rounded to whole pixels, at least 1, so 12.4 and 12 share one cached width and
    // match what Rasterize draws.
    const int size = std::max(1, static_cast<int>(std::lround(pixelSize)));
    const std::string& key = _key(utf8, size, bold);
    if (auto it = _widths.find(key); it != _widths.end()) return it->second;
    const Face& face = FaceFor(bold);
    const float scale = face.Scale(static_cast<float>(size));
    float pen = 0;
    // Glyph 0 doubles as "no previous glyph", so there is no kerning before the first glyph or
    // next to a box.
    int previous = 0;
    // Broken bytes and characters outside the set become boxes exactly as on the desktop.
    const std::string text = Text::WithinCharacterSet(utf8);
    for (std::size_t at = 0; at < text.size();) {
        const int glyph = face.Glyph(NextCodePoint(text, at));
        if (previous && glyph) pen += scale * stbtt_GetGlyphKernAdvance(&face.Info, previous, glyph);
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&face.Info, glyph, &advance, &bearing);
        pen += scale * advance;
        previous = glyph;
    }
    // The pen stays fractional along the run and is rounded up once here, so rounding errors do
    // not add up from glyph to glyph.
    const float width = std::ceil(pen);
    if (_widths.size() >= MaxCachedWidths) _widths.clear();
    _widths.emplace(_key(utf8, size, bold), width);
    return width;
}

float StbFonts::LineHeight(float pixelSize, bool bold) {
    const Face& face = FaceFor(bold);
    const float size = static_cast<float>(std::max(1, static_cast<int>(std::lround(pixelSize))));
    // Ascent and descent are rounded up separately, as in Rasterize, so this equals the height of
    // the mask: 11.2 and 2.8 give 12 + 3 = 15, not 14.
    const float scale = face.Scale(size);
    return static_cast<float>(face.AscentPixels(scale) + face.DescentPixels(scale));
}

std::optional<TextCoverage> StbFonts::Rasterize(std::string_view utf8, int pixelSize, bool bold) {
    TextCoverage out;
    // Input that cannot be drawn yields an empty coverage, not nullopt.
    if (utf8.empty() || pixelSize <= 0 || pixelSize > 1000) return out;
    const Face& face = FaceFor(bold);
    const float scale = face.Scale(static_cast<float>(pixelSize));
    const int ascent = face.AscentPixels(scale);
    // Takes the width from MeasureRun, so the glyph loop below must advance the pen in the same
    // way; a change to one belongs in the other.
    out.Width = static_cast<int>(MeasureRun(utf8, static_cast<float>(pixelSize), bold));
    out.Height = ascent + face.DescentPixels(scale);
    // The area is computed in 64 bits because the product could overflow an int; the limit is 64
    // Mi pixels.
    if (out.Width <= 0 || out.Height <= 0 || static_cast<long long>(out.Width) * out.Height > (64ll << 20)) {
        out = TextCoverage{};
        return out;
    }
    out.Alpha.assign(static_cast<std::size_t>(out.Width) * out.Height, 0);
    std::vector<unsigned char> glyphPixels;
    // Coverage adds up where glyphs overlap (a kerned pair), saturating at full.
    auto blend = [&out](int x, int y, unsigned char a) {
        // Glyphs may reach left of the pen's start or past the last advance; those pixels are
        // dropped.
        if (x < 0 || y < 0 || x >= out.Width || y >= out.Height || a == 0) return;
        std::uint8_t& d = out.Alpha[static_cast<std::size_t>(y) * out.Width + x];
        d = static_cast<std::uint8_t>(std::min(255, d + a));
    };
    float pen = 0;
    int previous = 0;
    // Broken bytes and characters outside the set become boxes exactly as on the desktop.
    const std::string text = Text::WithinCharacterSet(utf8);
    for (std::size_t at = 0; at < text.size();) {
        const int glyph = face.Glyph(NextCodePoint(text, at));
        if (previous && glyph) pen += scale * stbtt_GetGlyphKernAdvance(&face.Info, previous, glyph);
        // The fraction of the pen goes into the glyph's rendering and the whole part into its
        // position: a pen at 7.25 renders with a shift of 0.25, and with x0 = 1 the bitmap lands
        // at column 8.
        const float shift = pen - std::floor(pen);
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetGlyphBitmapBoxSubpixel(&face.Info, glyph, scale, scale, shift, 0, &x0, &y0, &x1, &y1);
        const int w = x1 - x0, h = y1 - y0;
        // A space has an empty box and an oversized glyph is skipped, yet both still advance the
        // pen below, which keeps the rest of the run in place.
        if (w > 0 && h > 0 && w <= 4 * pixelSize + 16 && h <= 4 * pixelSize + 16) {
            glyphPixels.assign(static_cast<std::size_t>(w) * h, 0);
            stbtt_MakeGlyphBitmapSubpixel(&face.Info, glyphPixels.data(), w, h, w, scale, scale, shift, 0, glyph);
            // y0 counts downwards from the baseline and is negative above it: with an ascent of 15
            // and y0 = -11 the glyph starts at row 4.
            const int left = static_cast<int>(std::floor(pen)) + x0, top = ascent + y0;
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x) blend(left + x, top + y, glyphPixels[static_cast<std::size_t>(y) * w + x]);
        }
        int advance = 0, bearing = 0;
        stbtt_GetGlyphHMetrics(&face.Info, glyph, &advance, &bearing);
        pen += scale * advance;
        previous = glyph;
    }
    return out;
}

} // namespace Tinderbrisk::Prototype
