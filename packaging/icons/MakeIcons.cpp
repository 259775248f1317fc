// Writes the program's icon at the sizes a desktop asks for: the game's own sword icon on its
// tile, drawn at 16 x 16 and scaled up by whole pixels, so every size keeps the pixel art sharp.
//   tinderbrisk-make-icons OUTDIR SIZE...   writes OUTDIR/tinderbrisk-SIZE.png for each SIZE, and
//                                          OUTDIR/favicon.ico (16 and 32 inside) for "favicon.ico"
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "Prototype/PixelIcons.h"

namespace {

using Tinderbrisk::Prototype::PixelIcons;

constexpr int Base = 16;
constexpr int Margin = (Base - PixelIcons::Size) / 2;

struct Rgba {
    std::uint8_t R, G, B, A;
};

// As the kit picker shows a blade tile: the line's colour, the sword in the game's ink, and a darker
// rim so that the tile stands out on a light panel too.
constexpr Rgba Tile{237, 115, 107, 255};
constexpr Rgba Rim{150, 62, 58, 255};
constexpr Rgba Ink{20, 20, 26, 255};
constexpr Rgba Clear{0, 0, 0, 0};

std::array<Rgba, Base * Base> Picture() {
    std::array<Rgba, Base * Base> px{};
    for (int y = 0; y < Base; ++y) {
        for (int x = 0; x < Base; ++x) {
            const bool border = x == 0 || y == 0 || x == Base - 1 || y == Base - 1;
            const bool corner = (x == 0 || x == Base - 1) && (y == 0 || y == Base - 1);
            px[static_cast<std::size_t>(y * Base + x)] = corner ? Clear : border ? Rim : Tile;
        }
    }
    const auto& mask = PixelIcons::Masks().at(Tinderbrisk::Sim::ItemLine::Blade);
    for (int y = 0; y < PixelIcons::Size; ++y) {
        const std::string& row = mask[static_cast<std::size_t>(y)];
        for (int x = 0; x < PixelIcons::Size && x < static_cast<int>(row.size()); ++x) {
            if (row[static_cast<std::size_t>(x)] == '#')
                px[static_cast<std::size_t>((y + Margin) * Base + x + Margin)] = Ink;
        }
    }
    return px;
}

std::vector<std::uint8_t> Scaled(int size, const std::array<Rgba, Base * Base>& picture) {
    const int scale = size / Base;
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size * size * 4));
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const Rgba c = picture[static_cast<std::size_t>((y / scale) * Base + x / scale)];
            std::uint8_t* p = &out[static_cast<std::size_t>((y * size + x) * 4)];
            p[0] = c.R, p[1] = c.G, p[2] = c.B, p[3] = c.A;
        }
    }
    return out;
}

bool Write(const std::string& path, int size, const std::array<Rgba, Base * Base>& picture) {
    const auto out = Scaled(size, picture);
    return stbi_write_png(path.c_str(), size, size, 4, out.data(), size * 4) != 0;
}

void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<std::uint8_t>*>(context);
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

void Le(std::vector<std::uint8_t>& out, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// An icon file whose images are PNGs, as every browser reads them: the page's favicon.
bool WriteIco(const std::string& path, const std::array<Rgba, Base * Base>& picture) {
    const int sizes[] = {16, 32};
    std::vector<std::vector<std::uint8_t>> pngs;
    for (int size : sizes) {
        const auto pixels = Scaled(size, picture);
        std::vector<std::uint8_t> png;
        if (stbi_write_png_to_func(Append, &png, size, size, 4, pixels.data(), size * 4) == 0) return false;
        pngs.push_back(std::move(png));
    }
    std::vector<std::uint8_t> out;
    Le(out, 0, 2);
    Le(out, 1, 2); // an icon
    Le(out, static_cast<unsigned>(pngs.size()), 2);
    unsigned offset = static_cast<unsigned>(6 + 16 * pngs.size());
    for (std::size_t i = 0; i < pngs.size(); ++i) {
        out.push_back(static_cast<std::uint8_t>(sizes[i]));
        out.push_back(static_cast<std::uint8_t>(sizes[i]));
        Le(out, 0, 2);  // no palette
        Le(out, 1, 2);  // planes
        Le(out, 32, 2); // bits per pixel
        Le(out, static_cast<unsigned>(pngs[i].size()), 4);
        Le(out, offset, 4);
        offset += static_cast<unsigned>(pngs[i].size());
    }
    for (const auto& png : pngs) out.insert(out.end(), png.begin(), png.end());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUTDIR SIZE...\n", argv[0]);
        return 2;
    }
    const auto picture = Picture();
    for (int i = 2; i < argc; ++i) {
        if (std::string(argv[i]) == "favicon.ico") {
            const std::string path = std::string(argv[1]) + "/favicon.ico";
            if (!WriteIco(path, picture)) {
                std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
                return 1;
            }
            continue;
        }
        const int size = std::atoi(argv[i]);
        if (size < Base || size % Base != 0 || size > 1024) {
            std::fprintf(stderr, "%s: a size is a multiple of %d up to 1024, got '%s'\n", argv[0], Base, argv[i]);
            return 2;
        }
        const std::string path = std::string(argv[1]) + "/tinderbrisk-" + argv[i] + ".png";
        if (!Write(path, size, picture)) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
