// The SDL platform without a display: window, drawing, text cache, capture, settings.
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include "Platform/SdlPlatform.h"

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
    setenv("SDL_VIDEODRIVER", "offscreen", 1);  // never a real display, even when one exists
    dir = fs::temp_directory_path() / ("tb-sdl-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::unique_ptr<SdlPlatform> Open(int w, int h) {
    SdlOptions o;
    o.Width = w;
    o.Height = h;
    o.PaceFrames = false;
    o.SettingsPath = (dir / "settings.txt").string();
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

// A small scene: background, a coloured box, a texture, plain and rich text.
void DrawScene(SdlPlatform& p, TextureId tex, const std::string& line) {
  p.DrawRect({0, 0, 10000, 10000}, {0.08f, 0.08f, 0.1f, 1});
  p.DrawRect({20, 20, 200, 80}, {0.4f, 0.9f, 0.5f, 1});
  p.DrawTexture({240, 20, 48, 48}, tex, ScaleMode::ScaleToFit);
  p.DrawTexture({300, 20, 48, 48}, tex, Rect{0, 0, 1, 0.5f});  // the bottom row only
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
  EXPECT_EQ(p->TextRasterizations(), before + 1);  // " again" is new, "Hello" is cached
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

TEST(PlatformSettingsFile, RoundTripsAndSkipsBrokenLines) {
  std::vector<std::pair<std::string, std::string>> entries{
      {"name", "x=y"}, {"k\\=", "multi\nline\r"}, {"empty", ""}};
  EXPECT_EQ(DecodeSettings(EncodeSettings(entries)), entries);
  auto decoded = DecodeSettings("no separator\n=no key\nok=1\r\n");
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(decoded[0], (std::pair<std::string, std::string>{"ok", "1"}));
}

}  // namespace
}  // namespace Tinderbrisk::Prototype
