// Text for the SDL platform's renderers: DejaVu Sans and DejaVu Sans Bold through SDL2_ttf.
//
// Provides: finding the two font files (TINDERBRISK_FONT_DIR, then the usual font folders), a
// message that says what is missing where, fonts opened per pixel size with normal hinting,
// measured widths cached per (text, size, weight), runs rasterised white as coverage.
// Lacks: fallback fonts for scripts DejaVu lacks, kerning across runs, shaping.
// Depends on: SDL2_ttf, Renderer.h.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include "Prototype/Platform/Renderer.h"

struct _TTF_Font;

namespace Tinderbrisk::Prototype {

class SdlFonts final : public TextSource {
public:
    // Finds the font files; null, and error says which are missing and where it looked, when not.
    static std::unique_ptr<SdlFonts> Locate(std::string& error);
    ~SdlFonts() override;
    // Starts SDL2_ttf (after SDL); false with error set when it cannot.
    bool Start(std::string& error);

    float MeasureRun(std::string_view utf8, float pixelSize, bool bold) override;
    float LineHeight(float pixelSize, bool bold) override;
    std::optional<TextCoverage> Rasterize(std::string_view utf8, int pixelSize, bool bold) override;

private:
    SdlFonts(std::string regular, std::string bold);
    _TTF_Font* Font(int pixelSize, bool bold);

    std::string _regularPath, _boldPath;
    bool _started = false;
    std::map<std::pair<int, bool>, _TTF_Font*> _fonts;
    std::unordered_map<std::string, float> _widths;
    TextKey _key;
};

} // namespace Tinderbrisk::Prototype
