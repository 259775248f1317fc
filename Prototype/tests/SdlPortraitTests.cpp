// The screens upright on the real SDL platform without a display (offscreen video driver): a
// phone-sized window draws the setup screen, the online menu, a full lobby, a match and its end
// panel as pictures of the window's size that are not blank. TB_SHOT_DIR keeps them for a look.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <set>

#include "Prototype/Platform/SdlPlatform.h"
#include "Prototype/tests/GameTestHooks.h"

namespace Tinderbrisk::Prototype {
namespace {

namespace fs = std::filesystem;
using T = TestHooks;

// Distinct colours on a sparse grid of a PNG, and its size.
struct Picture {
    int Width = 0, Height = 0;
    std::size_t Colours = 0;
};

// A file that can't be loaded or converted gives the zeroed Picture, so the caller's size checks
// fail on 0 x 0 rather than on a crash.
Picture Read(const fs::path& path) {
    Picture p;
    SDL_Surface* loaded = IMG_Load(path.string().c_str());
    if (loaded == nullptr) return p;
    // In one fixed 32-bit layout a pixel is a single Uint32, whatever format the PNG was stored
    // in. Alpha is part of that value, so pixels that differ only in alpha count as two colours.
    SDL_Surface* s = SDL_ConvertSurfaceFormat(loaded, SDL_PIXELFORMAT_RGBA32, 0);
    SDL_FreeSurface(loaded);
    if (s == nullptr) return p;
    p.Width = s->w;
    p.Height = s->h;
    std::set<Uint32> colours;
    SDL_LockSurface(s);
    // Every third pixel both ways: a 390 x 844 picture gives 130 x 282 = 36,660 samples.
    for (int y = 0; y < s->h; y += 3) {
        // The pitch is in bytes and may include padding after the row, so the offset is added to a
        // byte pointer before the cast to pixels.
        const auto* row = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(s->pixels) + y * s->pitch);
        for (int x = 0; x < s->w; x += 3) colours.insert(row[x]);
    }
    SDL_UnlockSurface(s);
    SDL_FreeSurface(s);
    p.Colours = colours.size();
    return p;
}

// The game with a script: at given frames it changes the screen or captures it.
struct Scripted : App {
    Platform& Host;
    PrototypeGame Game;
    // Keyed by frame number, counted from 0; a frame without an entry just runs the game.
    std::map<int, std::function<void(PrototypeGame&, Platform&)>> Steps;
    int Frame = 0;

    // Only a reference to the platform is kept, so it has to outlive this object.
    explicit Scripted(Platform& p) : Host(p), Game(p) {}
    void Initialize() override { Game.Initialize(); }
    void FrameUpdate() override {
        // The step runs before the game's own update, so a screen set at frame 5 is already in
        // place for that frame's update.
        if (auto it = Steps.find(Frame++); it != Steps.end()) it->second(Game, Host);
        Game.FrameUpdate();
    }
    void DrawGui() override { Game.DrawGui(); }
};

TEST(PortraitSdl, EveryScreenDrawsAPhoneSizedPicture) {
    // The 0 keeps a video driver the caller has already set; the audio driver below is replaced in
    // any case.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1); // no real sound device in a test
    const char* keep = std::getenv("TB_SHOT_DIR");
    const fs::path dir =
        keep != nullptr && *keep != 0 ? fs::path(keep) : fs::temp_directory_path() / "tinderbrisk-portrait-test";
    fs::create_directories(dir);
    const char* names[] = {"portrait-setup.png", "portrait-online.png",  "portrait-lobby.png", "portrait-match.png",
                           "portrait-over.png",  "portrait-replays.png", "portrait-viewer.png"};
    // Pictures left by an earlier run would otherwise pass the existence check at the end.
    for (const char* name : names) fs::remove(dir / name);
    auto shot = [&](int i) {
        // The path is built now and owned by the returned step, so the step doesn't depend on i
        // when it runs later.
        return [path = (dir / names[i]).string()](PrototypeGame&, Platform& p) { p.CaptureScreen(path); };
    };

    std::string program = "tinderbrisk";
    char* argv[] = {program.data(), nullptr};
    SdlOptions options;
    options.Width = 390;
    options.Height = 844;
    options.PaceFrames = false;
    options.SettingsPath = (dir / "settings.txt").string();
    options.DataPath = (dir / "data").string();
    const int status = RunSdl(
        1, argv,
        [&](Platform& p) {
            auto app = std::make_unique<Scripted>(p);
            // Each capture comes a few frames after the step that changes the screen (5 then 8, 10
            // then 13), which leaves the new screen time to be drawn.
            app->Steps[3] = shot(0);
            app->Steps[5] = [](PrototypeGame& g, Platform&) {
                T::SetScreen(g, Mode::Online);
                g.Online().Status = "Couldn't reach the game server.\n<size=14>Connection refused</size>";
            };
            app->Steps[8] = shot(1);
            app->Steps[10] = [](PrototypeGame& g, Platform&) {
                Sim::Net::LobbyDto lobby;
                lobby.Code = "WXYZ";
                // Every seat is taken; i % 3 cycles the kits 0, 1, 2 and only the first player is
                // host.
                for (int i = 0; i < PrototypeGame::Room_MaxHeroes; ++i)
                    lobby.Players.push_back({"Player number " + std::to_string(i + 1), i % 3, i == 0, true});
                g.Online().TakeLobby(lobby, 0);
                T::SetLink(g, true);
                g.Online().Status = "Connection lost - reconnecting...";
                T::SetScreen(g, Mode::Lobby);
            };
            app->Steps[13] = shot(2);
            app->Steps[15] = [](PrototypeGame& g, Platform&) {
                // Undoes the lobby step's link and status before the solo match starts.
                T::SetLink(g, false);
                g.Online().Status.clear();
                T::Choose(g, [&](PrototypeGame::Choices& ch) { ch.KnownMap = true; });
                g.StartMatch(12345);
            };
            app->Steps[20] = shot(3);
            // Plays the whole match inside one frame: the loop returns only when the world reports
            // its end.
            app->Steps[22] = [](PrototypeGame& g, Platform&) {
                while (!g.Match().World->IsOver) g.Advance();
            };
            app->Steps[26] = shot(4);
            app->Steps[28] = [](PrototypeGame& g, Platform&) { g.OpenReplays(); };
            app->Steps[31] = shot(5);
            // The player is used only once the replay has opened; the seek goes to the middle, so
            // 41 ticks give tick 20.
            app->Steps[33] = [](PrototypeGame& g, Platform&) {
                if (!g.OpenReplay(g.Replays().SoloReplay)) return;
                g.Replays().Seek(g.Replays().Player()->Ticks() / 2);
            };
            app->Steps[36] = shot(6);
            app->Steps[39] = [](PrototypeGame&, Platform& p) { p.Quit(); };
            return app;
        },
        options);
    // Stops here if the platform failed, before any picture is looked for.
    ASSERT_EQ(status, 0);

    for (const char* name : names) {
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        const Picture p = Read(dir / name);
        EXPECT_EQ(p.Width, options.Width) << name;
        EXPECT_EQ(p.Height, options.Height) << name;
        EXPECT_GT(p.Colours, 12u) << name; // text, buttons and cards, not one flat colour
    }
}

} // namespace
} // namespace Tinderbrisk::Prototype
