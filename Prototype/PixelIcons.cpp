/*
 * Builds item icons from text masks and hands them out as textures. Get answers from the cache
 * while the platform still holds the texture; otherwise it has Pixels expand the line's mask from
 * Masks, uploads the result and remembers its id. Masks and Pixels are static and need no
 * platform, so the picture data can be read without a texture.
 */
#include "Prototype/PixelIcons.h"

namespace Tinderbrisk::Prototype {

using Sim::ItemLine;

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const std::map<ItemLine, PixelIcons::Mask>& PixelIcons::Masks() {
    // A sword, a bow with an arrow, a shield, a boot, a flame, a flask and a star.
    static const std::map<ItemLine, Mask> masks{
        {ItemLine::Blade,
         {"..........##", ".........###", "........###.", ".......###..", "......###...", ".....###....",
          "..#.###.....", "..####......", "...##.......", "..####......", ".##..#......", "##.........."}},
        {ItemLine::Bow,
         {"...###......", "...#.##.....", "...#..##....", "...#...#....", "...#...##...", "############",
          "...#...##...", "...#...#....", "...#..##....", "...#.##.....", "...###......", "............"}},
        {ItemLine::Armor,
         {".##########.", ".#........#.", ".#.######.#.", ".#.######.#.", ".#.######.#.", ".#.######.#.",
          ".#..####..#.", "..#.####.#..", "..#..##..#..", "...#.##.#...", "....#..#....", ".....##....."}},
        {ItemLine::Boots,
         {"...#####....", "...#####....", "...#####....", "...#####....", "...#####....", "...#####....",
          "...######...", "...########.", "..#########.", "..##########", "..##########", "............"}},
        {ItemLine::Light,
         {".....#......", "....##......", "....###.....", "...####.....", "...#####....", "..###.##....",
          "..##..###...", "..##...##...", "...##.##....", "....###.....", ".....#......", "....###....."}},
        {ItemLine::Potion,
         {"....####....", "....####....", ".....##.....", ".....##.....", "....####....", "...######...",
          "..########..", "..########..", "..########..", "..########..", "...######...", "............"}},
        {ItemLine::Wildcard,
         {".....##.....", ".....##.....", "....####....", "############", ".##########.", "..########..",
          "...######...", "...######...", "..###..###..", "..##....##..", ".##......##.", "............"}},
    };
    return masks;
}

std::vector<std::uint8_t> PixelIcons::Pixels(ItemLine line) {
    // Zero bytes are transparent black. The loop below writes set pixels only, so this fill is
    // what makes the others clear.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(Size * Size * 4), 0);
    const auto& masks = Masks();
    auto it = masks.find(line);
    if (it == masks.end()) return rgba;
    for (int r = 0; r < Size; ++r) {
        const std::string& row = it->second[static_cast<std::size_t>(r)];
        // Mask row r is picture row r from the top, which is texture row Size - 1 - r from the bottom.
        const int texRow = Size - 1 - r;
        for (int x = 0; x < Size; ++x) {
            // A row shorter than Size counts as clear on its right, and characters past Size are
            // not read.
            if (x >= static_cast<int>(row.size()) || row[static_cast<std::size_t>(x)] != '#') continue;
            // Blade's row 0 has a set pixel at x = 10: texRow is 11, so its four bytes start at
            // (11 * 12 + 10) * 4 = 568.
            std::size_t i = static_cast<std::size_t>((texRow * Size + x) * 4);
            rgba[i] = rgba[i + 1] = rgba[i + 2] = rgba[i + 3] = 255;
        }
    }
    return rgba;
}

TextureId PixelIcons::Get(ItemLine line) {
    auto it = _cache.find(line);
    if (it != _cache.end() && _platform->TextureExists(it->second)) return it->second;
    TextureId tex = _platform->CreateTexture(Size, Size);
    std::vector<std::uint8_t> rgba = Pixels(line);
    _platform->UpdateTexture(tex, rgba);
    // Assigning replaces a stale id under the same line; an insert would keep the old one and a
    // new texture would be made on each call.
    _cache[line] = tex;
    return tex;
}

} // namespace Tinderbrisk::Prototype
