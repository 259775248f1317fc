// What this provides, lacks and depends on: see SdlFonts.h.
#include "Prototype/Platform/SdlFonts.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "Prototype/Platform/RichText.h"

namespace Tinderbrisk::Prototype {
namespace {

constexpr const char* RegularFont = "DejaVuSans.ttf";
constexpr const char* BoldFont = "DejaVuSans-Bold.ttf";
// Normal hinting: light hinting runs "rn" together into "m" at the small sizes of the tiles.
constexpr int FontHinting = TTF_HINTING_NORMAL;
// Measured widths kept before the cache starts over.
constexpr std::size_t MaxCachedWidths = 20000;

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// The order is the priority, as FindFont takes the first hit. The folder from the environment
// comes first, so it wins over installed fonts.
std::vector<std::string> FontDirectories() {
    std::vector<std::string> dirs;
    if (auto d = Env("TINDERBRISK_FONT_DIR"); !d.empty()) dirs.push_back(d);
    dirs.push_back("/usr/share/fonts/truetype/dejavu");
    dirs.push_back("/usr/share/fonts/TTF");
    dirs.push_back("/usr/share/fonts/dejavu");
    dirs.push_back("/usr/share/fonts/dejavu-sans-fonts");
    dirs.push_back("/usr/share/fonts/truetype");
    dirs.push_back("/usr/local/share/fonts");
    std::string home = Env("HOME");
    if (auto x = Env("XDG_DATA_HOME"); !x.empty()) dirs.push_back(x + "/fonts");
    if (!home.empty()) {
        dirs.push_back(home + "/.local/share/fonts");
        dirs.push_back(home + "/.fonts");
    }
    dirs.push_back("/usr/share/fonts");
    return dirs;
}

// Looks directly in each folder, not in its subfolders. The error_code form makes a folder that
// cannot be read count as a miss instead of throwing.
std::string FindFont(const std::vector<std::string>& dirs, const char* file) {
    std::error_code ec;
    for (const auto& d : dirs) {
        std::filesystem::path p = std::filesystem::path(d) / file;
        if (std::filesystem::is_regular_file(p, ec)) return p.string();
    }
    return {};
}

} // namespace

SdlFonts::SdlFonts(std::string regular, std::string bold)
    : _regularPath(std::move(regular)), _boldPath(std::move(bold)) {}

// The two files are searched for separately and may come from different folders, but both must be
// found. On success error is left as it was.
std::unique_ptr<SdlFonts> SdlFonts::Locate(std::string& error) {
    auto dirs = FontDirectories();
    std::string regular = FindFont(dirs, RegularFont), bold = FindFont(dirs, BoldFont);
    if (!regular.empty() && !bold.empty()) return std::unique_ptr<SdlFonts>(new SdlFonts(regular, bold));
    std::string msg = "Tinderbrisk needs the fonts ";
    msg += RegularFont;
    msg += " and ";
    msg += BoldFont;
    msg += " (package fonts-dejavu-core). Missing:";
    if (regular.empty()) msg += std::string(" ") + RegularFont;
    if (bold.empty()) msg += std::string(" ") + BoldFont;
    msg += ". Looked in:";
    for (const auto& d : dirs) msg += "\n  " + d;
    msg += "\nSet TINDERBRISK_FONT_DIR to the folder that holds them.";
    error = msg;
    return nullptr;
}

// Fonts have to be closed while SDL2_ttf is still running, so TTF_Quit comes last, and only when
// Start's TTF_Init succeeded.
SdlFonts::~SdlFonts() {
    for (auto& [k, f] : _fonts) TTF_CloseFont(f);
    if (_started) TTF_Quit();
}

// Has to succeed before the first measuring or drawing: a font asked for earlier fails to open,
// and Font remembers that failure.
bool SdlFonts::Start(std::string& error) {
    if (TTF_Init() != 0) {
        error = std::string("Could not start the font renderer: ") + TTF_GetError();
        return false;
    }
    _started = true;
    return true;
}

// Opens each size and weight once and keeps it until the destructor. A failed open is stored as
// null too, so it is not tried again on every call.
TTF_Font* SdlFonts::Font(int pixelSize, bool bold) {
    auto key = std::make_pair(pixelSize, bold);
    if (auto it = _fonts.find(key); it != _fonts.end()) return it->second;
    TTF_Font* f = TTF_OpenFont(bold ? _boldPath.c_str() : _regularPath.c_str(), pixelSize);
    if (f) TTF_SetFontHinting(f, FontHinting);
    _fonts[key] = f;
    return f;
}

// Measures at the whole pixel size, at least 1: 13.5 is measured as 14. The cache key holds the
// text as given, so a hit skips both the character filter and SDL2_ttf. Without a font the width
// is 0, and that is cached as well.
float SdlFonts::MeasureRun(std::string_view utf8, float pixelSize, bool bold) {
    if (utf8.empty()) return 0;
    int size = std::max(1, static_cast<int>(std::lround(pixelSize)));
    const std::string& key = _key(utf8, size, bold);
    if (auto it = _widths.find(key); it != _widths.end()) return it->second;
    TTF_Font* f = Font(size, bold);
    int w = 0, h = 0;
    if (f) {
        const std::string s = Text::WithinCharacterSet(utf8);
        TTF_SizeUTF8(f, s.c_str(), &w, &h);
    }
    float width = static_cast<float>(w);
    // The whole cache is dropped at the limit rather than single entries; widths still in use are
    // simply measured again.
    if (_widths.size() >= MaxCachedWidths) _widths.clear();
    _widths.emplace(_key(utf8, size, bold), width);
    return width;
}

// Without a font the height is estimated from the unrounded size: 14 gives 16.8.
float SdlFonts::LineHeight(float pixelSize, bool bold) {
    int size = std::max(1, static_cast<int>(std::lround(pixelSize)));
    TTF_Font* f = Font(size, bold);
    return f ? static_cast<float>(TTF_FontHeight(f)) : pixelSize * 1.2f;
}

std::optional<TextCoverage> SdlFonts::Rasterize(std::string_view utf8, int pixelSize, bool bold) {
    TTF_Font* f = Font(pixelSize, bold);
    if (!f) return std::nullopt;
    // Outside the characters every build draws, the font's box, as in the browser.
    const std::string s = Text::WithinCharacterSet(utf8);
    // White glyphs: the colour is applied when drawing, so a fading or recoloured text is not
    // rasterised again.
    SDL_Surface* surf = TTF_RenderUTF8_Blended(f, s.c_str(), SDL_Color{255, 255, 255, 255});
    TextCoverage coverage;
    if (!surf) return coverage;
    // The loop below reads 32-bit pixels with alpha in the top byte, so a surface in another
    // format is converted first. If that fails, the coverage stays empty.
    SDL_Surface* argb = surf->format->format == SDL_PIXELFORMAT_ARGB8888
                            ? surf
                            : SDL_ConvertSurfaceFormat(surf, SDL_PIXELFORMAT_ARGB8888, 0);
    if (argb) {
        coverage.Width = argb->w;
        coverage.Height = argb->h;
        coverage.Alpha.resize(static_cast<std::size_t>(argb->w) * argb->h);
        SDL_LockSurface(argb);
        for (int y = 0; y < argb->h; ++y) {
            // Rows are pitch bytes apart, which may be more than the width needs, so each row is
            // found by bytes and only then read as pixels. Alpha itself is packed without gaps.
            const auto* row =
                reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch);
            for (int x = 0; x < argb->w; ++x)
                coverage.Alpha[static_cast<std::size_t>(y) * argb->w + x] = static_cast<std::uint8_t>(row[x] >> 24);
        }
        SDL_UnlockSurface(argb);
        // Without a conversion argb is surf itself, which is freed once below.
        if (argb != surf) SDL_FreeSurface(argb);
    }
    SDL_FreeSurface(surf);
    return coverage;
}

} // namespace Tinderbrisk::Prototype
