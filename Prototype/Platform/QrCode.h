// A QR code of a text, from a maintained encoder: on the desktop the C++ library Debian ships
// (qrcodegen), in the browser the same encoder's script, which the page loads beside the game. The
// game draws the modules itself; nothing here draws.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace Tinderbrisk::Prototype {

struct QrModules {
    int Size = 0;                   // modules on a side, without the quiet zone
    std::vector<std::uint8_t> Dark; // Size * Size, row by row from the top: 1 for a dark module
    bool At(int x, int y) const {
        return x >= 0 && y >= 0 && x < Size && y < Size && Dark[static_cast<std::size_t>(y * Size + x)] != 0;
    }
};

// The light modules a reader needs around the code on every side.
inline constexpr int QrQuietZone = 4;
// A text this long or longer is not encoded: a link is far shorter.
inline constexpr std::size_t QrMaxText = 512;

// The code of text (UTF-8) at the medium error correction level (the encoder may raise it where the
// size allows); none where the host has no encoder or the text is empty or too long.
std::optional<QrModules> EncodeQr(std::string_view text);

} // namespace Tinderbrisk::Prototype
