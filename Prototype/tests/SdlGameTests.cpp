// The game on the real SDL platform without a display: the setup screen, a match with a selected
// tile, a route and a fight, and the end panel, each captured to a PNG and checked. The pictures
// go to TB_SHOT_DIR when it is set (to look at them), else to a temporary folder.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include <unistd.h>

#include "Prototype/Platform/SdlPlatform.h"
#include "Prototype/tests/GameTestHooks.h"
#include "sim/Runtime/Pathing.h"

namespace Tinderbrisk::Prototype {
namespace {

namespace fs = std::filesystem;
using T = TestHooks;
using namespace Sim;

fs::path ShotDir() {
    const char* dir = std::getenv("TB_SHOT_DIR");
    // One folder per process, so that two builds testing at once never share files.
    fs::path p = dir != nullptr && *dir != 0
                     ? fs::path(dir)
                     : fs::temp_directory_path() / ("tinderbrisk-game-shots-" + std::to_string(getpid()));
    fs::create_directories(p);
    return p;
}

// Width, height and the number of distinct colours of a PNG (0 when it cannot be read).
struct PngFacts {
    int Width = 0, Height = 0;
    std::size_t Colours = 0;
};

PngFacts ReadPng(const fs::path& path) {
    PngFacts facts;
    SDL_Surface* loaded = IMG_Load(path.string().c_str());
    if (loaded == nullptr) return facts;
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (s == nullptr) return facts;
    facts.Width = s->w;
    facts.Height = s->h;
    std::set<Uint32> colours;
    SDL_LockSurface(s);
    for (int y = 0; y < s->h; y += 3) {
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; x += 3) colours.insert(row[x]);
    }
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
    facts.Colours = colours.size();
    return facts;
}

class SdlGame : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 0); // keeps a driver the caller chose
        setenv("SDL_AUDIODRIVER", "dummy", 1);     // never a real device, which a test machine may lack
        SdlOptions options;
        options.PaceFrames = false;
        options.SettingsPath = (ShotDir() / "settings.txt").string();
        options.DataPath = (ShotDir() / "data").string(); // saved replays stay in the test's folder
        std::string error;
        _platform = SdlPlatform::Open(0, nullptr, options, error);
        ASSERT_NE(_platform, nullptr) << error;
        _game = std::make_unique<PrototypeGame>(*_platform);
        _game->Initialize();
    }
    void TearDown() override {
        _game.reset();
        _platform.reset();
        const char* dir = std::getenv("TB_SHOT_DIR");
        if (dir == nullptr || *dir == 0) fs::remove_all(ShotDir()); // kept only when asked for
    }

    PngFacts Capture(const std::string& name) {
        const fs::path path = ShotDir() / name;
        fs::remove(path);
        _platform->CaptureScreen(path.string());
        _platform->RunFrame(*_game);
        return ReadPng(path);
    }

    void ExpectPicture(const PngFacts& png) {
        EXPECT_EQ(png.Width, _platform->ScreenWidth());
        EXPECT_EQ(png.Height, _platform->ScreenHeight());
        EXPECT_EQ(png.Width, 1280);
        EXPECT_EQ(png.Height, 720);
        EXPECT_GT(png.Colours, 20u) << "the picture is blank or nearly so";
    }

    std::unique_ptr<SdlPlatform> _platform;
    std::unique_ptr<PrototypeGame> _game;
};

TEST(SdlWindow, OpensNoLargerThanTheUsableScreen) {
    struct Case {
        int W, H, UsableW, UsableH, ExpectW, ExpectH;
    };
    const Case cases[] = {
        {1280, 720, 1920, 1040, 1280, 720}, {1280, 720, 1024, 740, 1024, 720}, {1920, 1080, 1366, 728, 1366, 728},
        {390, 844, 1280, 680, 390, 680},    {1280, 720, 0, 0, 1280, 720},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SdlPlatform::FitWindow(c.W, c.H, c.UsableW, c.UsableH), (std::pair{c.ExpectW, c.ExpectH}))
            << c.UsableW << "x" << c.UsableH;
}

TEST_F(SdlGame, SetupMatchAndEndScreensCaptureNonBlankPictures) {
    for (int i = 0; i < 5; ++i) _platform->RunFrame(*_game);
    ExpectPicture(Capture("setup.png"));

    // A match in progress with a selected pack tile, a planned route and a fight with hit effects.
    PrototypeGame& g = *_game;
    T::Choose(g, [&](PrototypeGame::Choices& ch) { ch.KnownMap = true; });
    g.StartMatch(12345);
    Unit& me = *g.Match().Me;
    me.Board.TryAddToPack(Tile(ItemLine::Blade, 1));
    me.Board.TryAddToPack(Tile(ItemLine::Blade, 1));
    me.Board.TryAddToPack(Tile(ItemLine::Bow, 1));
    me.Board.TryAddToPack(Tile(ItemLine::Wildcard, 1));
    me.Board.TryAddPreferEquipped(Tile(ItemLine::Armor, 1));
    World& w = *g.Match().World;
    const Cell spot = me.Pos;
    w.AddUnit("Wolf", UnitKind::Wolf, Unit::MonsterTeam, 14, Pathing::NearestPassable(w.Map, spot + Cell{1, 0}),
              {Tile(ItemLine::Blade, 1), Tile(ItemLine::Boots, 1)});
    w.AddUnit("Bandit", UnitKind::Bandit, Unit::MonsterTeam, 18, Pathing::NearestPassable(w.Map, spot + Cell{-3, 0}),
              {Tile(ItemLine::Bow, 1), Tile(ItemLine::Armor, 1)});
    g.Match().Pending.Stance = Stance::Hold;
    g.Advance();
    g.Match().Pending.SetWaypoint = true;
    g.Match().Pending.Waypoint = Pathing::NearestPassable(w.Map, me.Pos + Cell{7, 4});
    g.Match().Selected = SlotRef::Pack(3);
    g.Match().PlanLeft = g.Match().PlanTotal = 1000; // hold the clock while the pictures are taken
    for (int i = 0; i < 3; ++i) _platform->RunFrame(g);
    g.Match().AnimT = 1;
    g.Match().HitT = 0.15f;
    ExpectPicture(Capture("match.png"));
    EXPECT_EQ(g.Screen(), Mode::Playing);

    T::SetHelp(g, true);
    for (int i = 0; i < 2; ++i) _platform->RunFrame(g);
    ExpectPicture(Capture("help.png"));
    T::SetHelp(g, false);

    while (!w.IsOver) g.Advance();
    EXPECT_EQ(g.Screen(), Mode::Over);
    for (int i = 0; i < 3; ++i) _platform->RunFrame(g);
    ExpectPicture(Capture("end.png"));
    // The match's sounds went to SDL's (dummy) audio device.
    EXPECT_EQ(_platform->AudioDriver(), "dummy");
    EXPECT_GT(_platform->SoundsStarted(), 0u);
}

// A solo match saved to the data folder on its end, the Replays screen that lists it, and the viewer
// on it: following the player, another hero mid-match, and the whole map.
TEST_F(SdlGame, ReplaysScreenAndViewerCaptureNonBlankPictures) {
    PrototypeGame& g = *_game;
    T::Choose(g, [&](PrototypeGame::Choices& ch) { ch.KnownMap = true; });
    g.StartMatch(777);
    while (!g.Match().World->IsOver) g.Advance();
    ASSERT_EQ(g.Screen(), Mode::Over);
    const fs::path folder = ShotDir() / "data" / "replays";
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder)) {
        ++files;
        EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    }
    EXPECT_EQ(files, 1u);
    EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
    for (int i = 0; i < 3; ++i) _platform->RunFrame(g);
    ExpectPicture(Capture("end-replay.png"));

    g.OpenReplays();
    EXPECT_EQ(g.Replays().List().size(), 1u);
    for (int i = 0; i < 2; ++i) _platform->RunFrame(g);
    ExpectPicture(Capture("replays.png"));

    const std::optional<std::string> text =
        _platform->ReadStored(ReplayViewer::Area, fs::directory_iterator(folder)->path().filename().string(), 1 << 20);
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(g.OpenReplay(*text)) << g.Replays().Note;
    ASSERT_EQ(g.Screen(), Mode::Replay);
    const int32_t ticks = g.Replays().Player()->Ticks();
    g.Replays().Seek(ticks / 2);
    g.Replays().Step();
    g.Match().AnimT = 1;
    g.Match().HitT = 0.15f;
    for (int i = 0; i < 2; ++i) _platform->RunFrame(g);
    ExpectPicture(Capture("viewer.png"));
    g.Replays().Follow(2);
    for (int i = 0; i < 2; ++i) _platform->RunFrame(g);
    ExpectPicture(Capture("viewer-follow.png"));
    g.Match().Overview = true;
    for (int i = 0; i < 2; ++i) _platform->RunFrame(g);
    ExpectPicture(Capture("viewer-map.png"));
    EXPECT_EQ(g.Screen(), Mode::Replay);
}

TEST_F(SdlGame, WithoutAnAudioDeviceTheGameIsSilentAndSaysSoOnce) {
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1); // read when the first sound opens the device
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) _platform->PlaySound(SoundId::Shot, 1);
    _platform->RunFrame(*_game);
    const std::string log = ::testing::internal::GetCapturedStderr();
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    EXPECT_EQ(_platform->AudioDriver(), "");
    EXPECT_EQ(_platform->SoundsStarted(), 0u);
    const std::string line = "[platform] no audio device";
    const auto first = log.find(line);
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(line, first + 1), std::string::npos) << log;
}

TEST_F(SdlGame, EveryEffectPlaysOnTheDeviceAndTheyMayOverlap) {
    EXPECT_EQ(_platform->AudioDriver(), ""); // opened on the first sound only
    for (int i = 0; i < SoundCount; ++i) _platform->PlaySound(static_cast<SoundId>(i), 0.5f);
    _platform->PlaySound(SoundId::Shot, 0); // silent: not started
    EXPECT_EQ(_platform->AudioDriver(), "dummy");
    EXPECT_EQ(_platform->SoundsStarted(), static_cast<std::uint64_t>(SoundCount));
    for (int i = 0; i < 3; ++i) _platform->RunFrame(*_game);
}

} // namespace
} // namespace Tinderbrisk::Prototype
