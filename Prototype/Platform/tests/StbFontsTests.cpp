// Text from the DejaVu fonts through stb_truetype, as the browser page draws it. The desktop build
// reads the full fonts, the browser build the subset it ships: both must draw the same characters
// and the same box for everything else.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "Prototype/Platform/RichText.h"
#include "Prototype/Platform/StbFonts.h"

using namespace Tinderbrisk::Prototype;

namespace {

std::unique_ptr<StbFonts> Open() {
    std::string error;
    auto fonts = StbFonts::Load(std::string(TB_TEST_FONT_DIR) + "/DejaVuSans.ttf",
                                std::string(TB_TEST_FONT_DIR) + "/DejaVuSans-Bold.ttf", error);
    EXPECT_TRUE(fonts) << error;
    return fonts;
}

int Ink(const TextCoverage& c) {
    return static_cast<int>(std::count_if(c.Alpha.begin(), c.Alpha.end(), [](std::uint8_t a) { return a > 128; }));
}

TEST(StbFonts, MissingOrBrokenFilesSayWhich) {
    std::string error;
    EXPECT_FALSE(StbFonts::Load("/nonexistent/DejaVuSans.ttf", "/nonexistent/b.ttf", error));
    EXPECT_NE(error.find("/nonexistent/DejaVuSans.ttf"), std::string::npos) << error;
}

TEST(StbFonts, RunsMeasureAndRasteriseAtTheirSize) {
    auto fonts = Open();
    ASSERT_TRUE(fonts);
    const float w20 = fonts->MeasureRun("Tinderbrisk", 20, false);
    const float w40 = fonts->MeasureRun("Tinderbrisk", 40, false);
    EXPECT_GT(w20, 60);
    EXPECT_NEAR(w40, 2 * w20, 3);
    EXPECT_GT(fonts->MeasureRun("Tinderbrisk", 20, true), w20); // bold is wider
    EXPECT_EQ(fonts->MeasureRun("", 20, false), 0);
    // A line as tall as the desktop's fonts make it: ascent and descent rounded up.
    EXPECT_GE(fonts->LineHeight(20, false), 23);
    EXPECT_LE(fonts->LineHeight(20, false), 25);

    auto c = fonts->Rasterize("Tinderbrisk", 20, false);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->Width, static_cast<int>(w20));
    EXPECT_EQ(c->Height, static_cast<int>(fonts->LineHeight(20, false)));
    ASSERT_EQ(c->Alpha.size(), static_cast<std::size_t>(c->Width) * c->Height);
    EXPECT_GT(Ink(*c), 100);
    // An empty run is an empty coverage, not a missing font.
    auto e = fonts->Rasterize("", 20, false);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Width, 0);
}

// A character outside the shipped set, or a broken byte, is a hollow box: ink at its edges and none
// in its middle, and the same box for every such character.
TEST(StbFonts, CharactersOutsideTheSetDrawAsTheSameBox) {
    auto fonts = Open();
    ASSERT_TRUE(fonts);
    const char* outside[] = {"\xD8\xA7" /* Arabic alef, in the full font */, "\xE4\xB8\xAD" /* CJK */,
                             "\xF0\x9F\x99\x82" /* emoji */, "\xFF" /* not UTF-8 */};
    std::optional<TextCoverage> first;
    for (const char* s : outside) {
        auto c = fonts->Rasterize(s, 30, false);
        ASSERT_TRUE(c) << s;
        ASSERT_GT(c->Width, 5) << s;
        EXPECT_EQ(fonts->MeasureRun(s, 30, false), static_cast<float>(c->Width));
        if (!first) first = c;
        EXPECT_EQ(c->Alpha, first->Alpha) << "not the same box for " << s;
    }
    const TextCoverage& box = *first;
    // Scan the middle row: ink, then clear inside, then ink.
    int row = -1;
    for (int y = 0; y < box.Height && row < 0; ++y)
        if (box.Alpha[static_cast<std::size_t>(y) * box.Width + box.Width / 2] == 0) {
            bool left = false, right = false;
            for (int x = 0; x < box.Width / 2; ++x) left |= box.Alpha[static_cast<std::size_t>(y) * box.Width + x] > 0;
            for (int x = box.Width / 2; x < box.Width; ++x)
                right |= box.Alpha[static_cast<std::size_t>(y) * box.Width + x] > 0;
            if (left && right) row = y;
        }
    EXPECT_GE(row, 0) << "no hollow middle";
    EXPECT_GT(Ink(box), 20);
}

TEST(StbFonts, TextOutsideTheSetBecomesTheBoxCharacter) {
    const std::string box = "\xEE\x80\x80";
    struct Case {
        std::string In, Out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xCE\xA9\xD0\x96", "caf\xC3\xA9 \xCE\xA9\xD0\x96"},
        {"a\xD8\xA7"
         "b",
         "a" + box + "b"},
        {"\xF0\x9F\x99\x82", box},         // one box for a four-byte character
        {"x\xFFy", "x" + box + "y"},       // a stray byte
        {"\xC3", box},                     // cut short
        {"\xC0\xAF", box + box},           // an overlong form is two broken bytes
        {"\xED\xA0\x80", box},             // a surrogate
        {"tab\tend", "tab" + box + "end"}, // control characters too
        {"Reconnecting\xE2\x80\xA6 \xE2\x80\xB9x\xE2\x80\xBA", "Reconnecting\xE2\x80\xA6 \xE2\x80\xB9x\xE2\x80\xBA"},
        {"\xE2\x80\xA5", box}, // the neighbours of the marks stay outside
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(Text::WithinCharacterSet(c.In), c.Out) << c.In;
}

TEST(StbFonts, TheShippedSetDrawsRealGlyphs) {
    auto fonts = Open();
    ASSERT_TRUE(fonts);
    auto box = fonts->Rasterize("\xE4\xB8\xAD", 30, false);
    ASSERT_TRUE(box);
    // Latin-1, Latin Extended-A and B, Greek, Cyrillic: each a glyph of its own, never the box.
    const char* inside[] = {"A",
                            "\xC3\xA9" /* é */,
                            "\xC5\x91" /* ő */,
                            "\xC7\xBF" /* ǿ */,
                            "\xCE\xA9" /* Ω */,
                            "\xD0\x96" /* Ж */,
                            "\xC3\x9F" /* ß */,
                            "\xE2\x80\xA6" /* … */,
                            "\xE2\x80\xB9" /* ‹ */};
    for (const char* s : inside) {
        auto c = fonts->Rasterize(s, 30, false);
        ASSERT_TRUE(c) << s;
        EXPECT_GT(Ink(*c), 10) << s;
        EXPECT_NE(c->Alpha, box->Alpha) << s << " drew as the box";
        EXPECT_TRUE(StbFonts::InCharacterSet(U'A'));
    }
    EXPECT_FALSE(StbFonts::InCharacterSet(U'\x627'));
    EXPECT_FALSE(StbFonts::InCharacterSet(U'\n'));
    EXPECT_TRUE(StbFonts::InCharacterSet(U'\x4FF'));
    EXPECT_FALSE(StbFonts::InCharacterSet(U'\x500'));
}

} // namespace
