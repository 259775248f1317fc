// How texts fit their boxes, found by measuring and kept from frame to frame: the screens fit the same
// texts at the same sizes every frame, and fitting measures a text at every size it tries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Prototype/Gui/Gui.h"
#include "Prototype/Platform/Platform.h"

namespace Tinderbrisk::Prototype {

// How a text fits a box: the largest size from the style's down to a least one at which it fits, and,
// where it does not fit even at that, the text cut short to end in "…" (Cut; Text holds the cut text).
struct TextFit {
    float Size = 0;
    bool Cut = false;
    std::string Text;
    float Width = 0; // of what is drawn, on one line, at Size (for a style that does not wrap)
};

class TextFitCache {
public:
    // Fits kept at most; past that the cache starts again.
    static constexpr std::size_t MaxFits = 2048;

    // Measures through gui, at its scale, with the platform's fonts.
    TextFitCache(Gui& gui, const Platform& platform) : _gui(gui), _platform(platform) {}

    // The fit of text in box, from base's size down to minSize (on one line unless base wraps; a
    // wrapped text's every word fits its width). Emptied first when the scale or the fonts changed.
    const TextFit& Of(std::string_view text, const TextStyle& base, Rect box, float minSize);
    // Whether text fits box at style's own size.
    bool Fits(std::string_view text, const TextStyle& style, Rect box);
    std::size_t Size() const { return _fits.size(); }

private:
    Gui& _gui;
    const Platform& _platform;
    std::unordered_map<std::string, TextFit> _fits; // by text, style and box (see Of)
    std::string _key;
    float _scale = 0;
    std::uint64_t _fonts = 0;
};

} // namespace Tinderbrisk::Prototype
