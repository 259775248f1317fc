// The SDL platform without a display: window, drawing, text cache, capture, settings.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include <sys/stat.h>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include "Prototype/Platform/SdlPlatform.h"

namespace Tinderbrisk::Prototype {
namespace {

namespace fs = std::filesystem;

struct ScriptApp : App {
    std::function<void()> Update, Draw;
    void FrameUpdate() override {
        if (Update) Update();
    }
    void DrawGui() override {
        if (Draw) Draw();
    }
};

class PlatformSdl : public ::testing::Test {
protected:
    fs::path dir;
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1); // never a real display, even when one exists
        setenv("SDL_AUDIODRIVER", "dummy", 1);     // no real sound device in a test
        dir = fs::temp_directory_path() / ("tb-sdl-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::unique_ptr<SdlPlatform> Open(int w, int h, RendererChoice renderer = RendererChoice::Auto) {
        SdlOptions o;
        o.Width = w;
        o.Height = h;
        o.Renderer = renderer;
        o.PaceFrames = false;
        o.SettingsPath = (dir / "settings.txt").string();
        o.DataPath = (dir / "data").string();
        std::string error;
        auto p = SdlPlatform::Open(0, nullptr, o, error);
        if (!p) {
            if (error.find("needs the fonts") != std::string::npos) skipReason = error;
            else ADD_FAILURE() << error;
        }
        return p;
    }
    std::string skipReason;
};

// The frame as RGBA bytes, through a PNG capture.
std::vector<std::uint8_t> FramePixels(SdlPlatform& p, const fs::path& file) {
    std::string error;
    EXPECT_TRUE(p.SavePng(file.string(), error)) << error;
    std::vector<std::uint8_t> bytes;
    SDL_Surface* img = IMG_Load(file.string().c_str());
    if (!img) return bytes;
    SDL_Surface* rgba = SDL_ConvertSurfaceFormat(img, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(img);
    if (!rgba) return bytes;
    for (int y = 0; y < rgba->h; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(rgba->pixels) + y * rgba->pitch;
        bytes.insert(bytes.end(), row, row + rgba->w * 4);
    }
    SDL_FreeSurface(rgba);
    return bytes;
}

// A small scene: background, a coloured box, a texture, plain and rich text.
void DrawScene(SdlPlatform& p, TextureId tex, const std::string& line) {
    p.DrawRect({0, 0, 10000, 10000}, {0.08f, 0.08f, 0.1f, 1});
    p.DrawRect({20, 20, 200, 80}, {0.4f, 0.9f, 0.5f, 1});
    p.DrawTexture({240, 20, 48, 48}, tex, ScaleMode::ScaleToFit);
    p.DrawTexture({300, 20, 48, 48}, tex, Rect{0, 0, 1, 0.5f}); // the bottom row only
    TextStyle s;
    s.FontSize = 20;
    p.DrawLabel({20, 120, 400, 30}, "TINDERBRISK", s);
    s.WordWrap = true;
    p.DrawLabel({20, 160, 300, 120}, line, s);
}

TEST_F(PlatformSdl, DrawsFramesCapturesAPngAndCachesText) {
    auto p = Open(640, 360);
    if (!p) {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        return;
    }
    EXPECT_EQ(p->ScreenWidth(), 640);
    EXPECT_EQ(p->ScreenHeight(), 360);
    EXPECT_TRUE(p->Desktop());

    TextureId tex = p->CreateTexture(2, 2);
    const std::uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
    p->UpdateTexture(tex, px);
    ASSERT_TRUE(p->TextureExists(tex));

    std::string line = "<b>Hello</b> <color=#ff8899>world</color>, this wraps onto a second line";
    fs::path shot = dir / "frame.png";
    int frame = 0;
    ScriptApp app;
    app.Update = [&] {
        if (++frame == 3) p->CaptureScreen(shot.string());
    };
    app.Draw = [&] { DrawScene(*p, tex, line); };
    for (int i = 0; i < 3; ++i) p->RunFrame(app);

    ASSERT_TRUE(fs::exists(shot));
    SDL_Surface* img = IMG_Load(shot.string().c_str());
    ASSERT_NE(img, nullptr) << IMG_GetError();
    EXPECT_EQ(img->w, p->ScreenWidth());
    EXPECT_EQ(img->h, p->ScreenHeight());
    SDL_Surface* rgb = SDL_ConvertSurfaceFormat(img, SDL_PIXELFORMAT_RGBA32, 0);
    ASSERT_NE(rgb, nullptr);
    std::set<std::uint32_t> colours;
    auto* pixels = static_cast<const std::uint32_t*>(rgb->pixels);
    for (int y = 0; y < rgb->h; ++y)
        for (int x = 0; x < rgb->w; ++x) colours.insert(pixels[y * (rgb->pitch / 4) + x]);
    EXPECT_GT(colours.size(), 1u);
    // Text leaves anti-aliased edges: far more colours than the three solid ones.
    EXPECT_GT(colours.size(), 10u);
    // The green box is where it was drawn.
    std::uint32_t green = pixels[50 * (rgb->pitch / 4) + 100];
    std::uint8_t g[4];
    std::memcpy(g, &green, 4);
    EXPECT_NEAR(g[0], 102, 2);
    EXPECT_NEAR(g[1], 230, 2);
    EXPECT_NEAR(g[2], 128, 2);
    // Texture rows run bottom to top: the first row (red, green) is the bottom of the picture.
    auto at = [&](int x, int y) {
        std::uint8_t c[4];
        std::memcpy(c, &pixels[y * (rgb->pitch / 4) + x], 4);
        return std::array<int, 3>{c[0], c[1], c[2]};
    };
    EXPECT_EQ(at(250, 30), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(at(280, 30), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(at(250, 60), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(at(280, 60), (std::array<int, 3>{0, 255, 0}));
    EXPECT_EQ(at(310, 30), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(at(340, 30), (std::array<int, 3>{0, 255, 0}));
    SDL_FreeSurface(rgb);
    SDL_FreeSurface(img);

    // The same scene again rasterises no text; a changed text rasterises only itself.
    std::uint64_t before = p->TextRasterizations();
    EXPECT_GT(before, 0u);
    p->RunFrame(app);
    p->RunFrame(app);
    EXPECT_EQ(p->TextRasterizations(), before);
    line = "<b>Hello</b> again";
    p->RunFrame(app);
    EXPECT_EQ(p->TextRasterizations(), before + 1); // " again" is new, "Hello" is cached
}

// The built-in renderer and SDL's own software renderer draw the same picture, up to rounding.
TEST_F(PlatformSdl, TheBuiltInRendererDrawsWhatSdlsRendererDraws) {
    const std::uint8_t px[16] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 255, 255, 255, 255, 255};
    std::vector<std::uint8_t> pictures[2];
    const RendererChoice renderers[2] = {RendererChoice::Software, RendererChoice::Sdl};
    for (int i = 0; i < 2; ++i) {
        auto p = Open(480, 300, renderers[i]);
        if (!p) {
            if (!skipReason.empty()) GTEST_SKIP() << skipReason;
            return;
        }
        EXPECT_EQ(p->RendererName(), i == 0 ? "software" : "sdl software");
        TextureId tex = p->CreateTexture(2, 2);
        p->UpdateTexture(tex, px);
        ScriptApp app;
        app.Draw = [&] {
            DrawScene(*p, tex, "<b>Merge</b> <color=#ff8899>ready</color>: Knife + Knife");
            p->DrawRect({100, 40, 200, 150}, {0.2f, 0.3f, 1, 0.5f}); // translucent over the box and text
            p->SetTint({1, 0.5f, 0.5f, 0.75f});
            p->DrawTexture({360, 120, 64, 64}, tex);
            p->SetTint(Color::White());
            p->BeginGroup({330, 200, 60, 14}); // a label cut by its group
            TextStyle s;
            s.FontSize = 16;
            p->DrawLabel({-10, -4, 200, 30}, "clipped text", s);
            p->EndGroup();
        };
        for (int f = 0; f < 2; ++f) p->RunFrame(app);
        pictures[i] = FramePixels(*p, dir / ("renderer" + std::to_string(i) + ".png"));
    }
    ASSERT_EQ(pictures[0].size(), 480u * 300u * 4u);
    ASSERT_EQ(pictures[0].size(), pictures[1].size());
    // SDL's blending rounds differently, by up to three steps; any misplaced edge, texel or glyph
    // would be far more.
    std::size_t farOff = 0;
    for (std::size_t k = 0; k < pictures[0].size(); k += 4)
        for (int c = 0; c < 3; ++c) farOff += std::abs(int(pictures[0][k + c]) - int(pictures[1][k + c])) > 3;
    EXPECT_EQ(farOff, 0u);
}

// More distinct texts in a frame than SDL's renderer can keep in its text atlas: it starts the
// atlas over, and texts drawn before and after that still show their own glyphs.
TEST_F(PlatformSdl, TextsBeyondTheAtlasStillDrawTheirOwnGlyphs) {
    auto p = Open(640, 360, RendererChoice::Sdl);
    if (!p) {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        return;
    }
    int flood = 0;
    ScriptApp app;
    app.Draw = [&] {
        p->DrawRect({0, 0, 640, 360}, {0, 0, 0, 1});
        TextStyle s;
        s.FontSize = 18;
        p->DrawLabel({10, 10, 300, 30}, "Before the flood", s);
        for (int i = 0; i < flood; ++i) p->DrawLabel({10, 300, 600, 30}, "text number " + std::to_string(i), s);
        p->DrawLabel({10, 60, 300, 30}, "After the flood", s);
    };
    p->RunFrame(app);
    const auto alone = FramePixels(*p, dir / "alone.png");
    const std::uint64_t before = p->TextRasterizations();
    flood = 6000;
    p->RunFrame(app);
    EXPECT_GE(p->TextRasterizations(), before + 6000);
    const auto flooded = FramePixels(*p, dir / "flooded.png");
    ASSERT_EQ(alone.size(), flooded.size());
    ASSERT_FALSE(alone.empty());
    // The two labels' rows (above the flood) are the same as without it, and not empty.
    const std::size_t rowBytes = 640 * 4;
    const std::vector<std::uint8_t> a(alone.begin(), alone.begin() + 100 * rowBytes);
    const std::vector<std::uint8_t> b(flooded.begin(), flooded.begin() + 100 * rowBytes);
    EXPECT_EQ(a, b);
    std::size_t lit = 0; // white glyph pixels on the black ground
    for (std::size_t k = 0; k < a.size(); k += 4) lit += a[k] > 200 && a[k + 1] > 200 && a[k + 2] > 200;
    EXPECT_GT(lit, 100u);
}

TEST_F(PlatformSdl, MeasuresTextWithTheFonts) {
    auto p = Open(320, 200);
    if (!p) {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        return;
    }
    TextStyle s;
    s.FontSize = 20;
    Vec2 plain = p->CalcSize("Merge", s);
    s.Bold = true;
    Vec2 bold = p->CalcSize("Merge", s);
    EXPECT_GT(plain.X, 30);
    EXPECT_GT(bold.X, plain.X);
    EXPECT_GT(plain.Y, 18);
    EXPECT_LT(plain.Y, 30);
    // At scale 2 text is rasterised at twice the size but measures the same in units.
    p->SetGuiScale(2);
    s.Bold = false;
    EXPECT_NEAR(p->CalcSize("Merge", s).X, plain.X, 2);
}

// Outside Latin-1, Latin Extended-A and B, Greek and Cyrillic the desktop draws the font's box, as the
// browser build (whose fonts hold nothing else) does: an Arabic letter the full font has measures
// as a Chinese one it lacks.
TEST_F(PlatformSdl, CharactersOutsideTheSetDrawAsTheBox) {
    auto p = Open(320, 200);
    if (!p) {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        return;
    }
    TextStyle s;
    s.FontSize = 30;
    const float alef = p->CalcSize("\xD8\xA7", s).X, han = p->CalcSize("\xE4\xB8\xAD", s).X;
    EXPECT_GT(alef, 5);
    EXPECT_EQ(alef, han);
    EXPECT_NE(p->CalcSize("\xD0\x96", s).X, han); // Cyrillic is drawn
}

TEST_F(PlatformSdl, SettingsSurviveARestart) {
    {
        auto p = Open(100, 100);
        if (!p) {
            if (!skipReason.empty()) GTEST_SKIP() << skipReason;
            return;
        }
        p->SetSetting("name", "Ada = \"Lovelace\"\nsecond line");
        p->SetSetting("a=b", "c\\d");
    }
    EXPECT_FALSE(fs::exists(dir / "settings.txt.tmp"));
    auto p = Open(100, 100);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetSetting("name"), "Ada = \"Lovelace\"\nsecond line");
    EXPECT_EQ(p->GetSetting("a=b"), "c\\d");
    EXPECT_EQ(p->GetSetting("missing"), std::nullopt);
}

// The settings hold seat tokens: the file is its owner's alone, whether it is new or replaces one that
// others could read, and whatever the umask.
TEST_F(PlatformSdl, TheSettingsFileIsReadableByItsOwnerOnly) {
    const auto path = dir / "settings.txt";
    std::ofstream(path) << "old=1\n";
    fs::permissions(path, fs::perms::all);
    std::ofstream(dir / "settings.txt.tmp") << "leftover\n";
    fs::permissions(dir / "settings.txt.tmp", fs::perms::all);
    auto p = Open(100, 100);
    if (!p) {
        if (!skipReason.empty()) GTEST_SKIP() << skipReason;
        return;
    }
    const auto ownerOnly = fs::perms::owner_read | fs::perms::owner_write;
    const mode_t before = ::umask(0);
    for (const char* value : {"first", "second"}) {
        p->SetSetting("seat", value);
        EXPECT_EQ(fs::status(path).permissions(), ownerOnly) << value;
        EXPECT_FALSE(fs::exists(dir / "settings.txt.tmp")) << value;
    }
    ::umask(before);
    p.reset();
    p = Open(100, 100);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->GetSetting("seat"), "second");
    EXPECT_EQ(p->GetSetting("old"), "1");
}

TEST(PlatformSettingsFile, RoundTripsAndSkipsBrokenLines) {
    std::vector<std::pair<std::string, std::string>> entries{{"name", "x=y"}, {"k\\=", "multi\nline\r"}, {"empty", ""}};
    EXPECT_EQ(DecodeSettings(EncodeSettings(entries)), entries);
    auto decoded = DecodeSettings("no separator\n=no key\nok=1\r\n");
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0], (std::pair<std::string, std::string>{"ok", "1"}));
}

} // namespace
} // namespace Tinderbrisk::Prototype
