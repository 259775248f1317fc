// Text from DejaVu Sans and DejaVu Sans Bold through stb_truetype, for renderers without SDL (the
// browser page's software renderer).
//
// Provides: fonts read from two files, runs measured (advances and kerning) and rasterised white
// as coverage at a whole pixel size, line heights as the desktop's fonts give them, measured widths
// cached per (text, size, weight). Every character outside the shipped character set (Latin-1,
// Latin Extended-A and B, Greek, Cyrillic) and every invalid byte draws as the font's own box
// (its .notdef glyph), as the desktop's fonts draw it.
// Lacks: hinting, shaping, fallback fonts.
// Depends on: stb_truetype (header only), Renderer.h.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Prototype/Platform/Renderer.h"

namespace Tinderbrisk::Prototype {

class StbFonts final : public TextSource {
public:
    // Reads both font files; null, with error saying which file failed and why, when one cannot be
    // read or is not a font.
    static std::unique_ptr<StbFonts> Load(const std::string& regularPath, const std::string& boldPath,
                                          std::string& error);
    ~StbFonts() override;

    // Text::InCharacterSet: what every build draws; anything else is the box.
    static bool InCharacterSet(char32_t c);

    float MeasureRun(std::string_view utf8, float pixelSize, bool bold) override;
    float LineHeight(float pixelSize, bool bold) override;
    std::optional<TextCoverage> Rasterize(std::string_view utf8, int pixelSize, bool bold) override;

    struct Face; // defined in StbFonts.cpp

private:
    StbFonts(std::unique_ptr<Face> regular, std::unique_ptr<Face> bold);
    Face& FaceFor(bool bold) { return bold ? *_bold : *_regular; }

    std::unique_ptr<Face> _regular, _bold;
    std::unordered_map<std::string, float> _widths;
    TextKey _key;
};

} // namespace Tinderbrisk::Prototype
