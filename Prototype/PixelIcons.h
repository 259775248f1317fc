// The 12 x 12 item icons: one mask per item line, turned into white-on-clear textures that take
// their colour from the tint they are drawn with.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Prototype/Platform/Platform.h"
#include "sim/Runtime/Items.h"

namespace Tinderbrisk::Prototype {

class PixelIcons {
public:
    static constexpr int Size = 12;
    using Mask = std::array<std::string, Size>;

    // Row 0 is the top of the picture; '#' is a set pixel, anything else a clear one.
    static const std::map<Sim::ItemLine, Mask>& Masks();
    // The RGBA pixels of a line's icon as uploaded (bottom row first); a line without a mask is blank.
    static std::vector<std::uint8_t> Pixels(Sim::ItemLine line);

    // Textures belong to one platform, so the cache lives with the game that draws on it.
    explicit PixelIcons(Platform& platform) : _platform(&platform) {}
    // The icon texture of a line, made on first use and made again if the platform released it.
    TextureId Get(Sim::ItemLine line);

private:
    Platform* _platform;
    std::map<Sim::ItemLine, TextureId> _cache;
};

} // namespace Tinderbrisk::Prototype
