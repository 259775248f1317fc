// The command-line modes on the real SDL platform without a display (offscreen video driver, software
// renderer). "-shot": the game runs its start-up sequence, writes three pictures and quits by itself; the
// pictures stay in TB_SHOT_DIR when it is set, so that they can be looked at. "-nettest": the verdict line
// reaches standard error.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <unistd.h>

#include "Prototype/Platform/SdlPlatform.h"
#include "Prototype/PrototypeGame.h"
#include "Prototype/tests/online_support.h"

namespace Tinderbrisk::Prototype {
namespace {

namespace fs = std::filesystem;

struct Picture {
    int Width = 0, Height = 0;
    std::size_t Colours = 0; // distinct colours on a sparse grid
    std::uint64_t Sum = 0;   // of those samples, to tell two pictures apart
};

Picture Read(const fs::path& path) {
    Picture p;
    SDL_Surface* loaded = IMG_Load(path.string().c_str());
    if (loaded == nullptr) return p;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (s == nullptr) return p;
    p.Width = s->w;
    p.Height = s->h;
    std::set<Uint32> colours;
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; y += 4) {
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; x += 4) {
            colours.insert(row[x]);
            p.Sum = p.Sum * 31 + row[x];
        }
    }
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
    p.Colours = colours.size();
    return p;
}

TEST(StartupShotSdl, WritesThreeNonBlankPicturesOfTheWindowSizeWithoutADisplay) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0); // a driver chosen by the caller stays
    setenv("SDL_AUDIODRIVER", "dummy", 1);     // no real sound device in a test
    const char* keep = std::getenv("TB_SHOT_DIR");
    const fs::path dir =
        keep != nullptr && *keep != 0 ? fs::path(keep) : fs::temp_directory_path() / "tinderbrisk-shot-test";
    fs::create_directories(dir);
    const fs::path main = dir / "shot.png";
    for (const char* name : {"shot-setup.png", "shot.png", "shot-fight.png"}) fs::remove(dir / name);

    std::string mainPath = main.string();
    std::string program = "tinderbrisk", flag = "-shot";
    char* argv[] = {program.data(), flag.data(), mainPath.data(), nullptr};
    SdlOptions options;
    options.PaceFrames = false;
    options.SettingsPath = (dir / "settings.txt").string();
    options.DataPath = (dir / "data").string();
    const int status = RunSdl(
        3, argv, [](Platform& p) { return std::make_unique<PrototypeGame>(p); }, options);
    ASSERT_EQ(status, 0);

    std::vector<Picture> pictures;
    for (const char* name : {"shot-setup.png", "shot.png", "shot-fight.png"}) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        const Picture p = Read(dir / name);
        EXPECT_EQ(p.Width, options.Width) << name;
        EXPECT_EQ(p.Height, options.Height) << name;
        EXPECT_GT(p.Colours, 12u) << name; // text, tiles and terrain, not one flat colour
        pictures.push_back(p);
    }
    EXPECT_NE(pictures[0].Sum, pictures[1].Sum);
    EXPECT_NE(pictures[1].Sum, pictures[2].Sum);
}

TEST(StartupNetTestSdl, PrintsTheOkLineOnStandardError) {
    if (!Testing::HaveServer()) GTEST_SKIP() << "no tinderbrisk-server in this build";
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1); // no real sound device in a test
    Testing::ServerProcess server;
    const fs::path dir = fs::temp_directory_path() / ("tinderbrisk-nettest-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string program = "tinderbrisk", flag = "-nettest", serverFlag = "-server", url = server.Url();
    char* argv[] = {program.data(), flag.data(), serverFlag.data(), url.data(), nullptr};
    SdlOptions options;
    options.PaceFrames = false;
    options.SettingsPath = (dir / "settings.txt").string();
    options.DataPath = (dir / "data").string();
    ::testing::internal::CaptureStderr();
    const int status = RunSdl(
        4, argv, [](Platform& p) { return std::make_unique<PrototypeGame>(p); }, options);
    const std::string err = ::testing::internal::GetCapturedStderr();
    fs::remove_all(dir);
    EXPECT_EQ(status, 0);
    EXPECT_NE(err.find("[nettest] OK: " + url + " room "), std::string::npos) << err;
    EXPECT_NE(err.find(", 1 player(s)\n"), std::string::npos) << err;
}

} // namespace
} // namespace Tinderbrisk::Prototype
