// The lobby's QR code as the desktop program draws it, on the real SDL platform without a display:
// a room created on the real server, the lobby captured to a PNG, and zbarimg (zbar-tools) reads the
// room's link back, at a desktop window's size and at both of a phone's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "Prototype/Platform/SdlPlatform.h"
#include "Prototype/PrototypeGame.h"
#include "Prototype/tests/GameTestHooks.h"
#include "Prototype/tests/online_support.h"

namespace Tinderbrisk::Prototype {
namespace {

namespace fs = std::filesystem;

// The game, which it asks to create a room as the menu's button would, captures the lobby a few
// frames after it shows, and quits; or quits after `limit` frames without one.
class LobbyShot final : public App {
public:
    LobbyShot(Platform& p, std::string path, std::string& code)
        : _p(p), _game(p), _path(std::move(path)), _code(code) {}
    void Initialize() override { _game.Initialize(); }
    void FrameUpdate() override {
        _game.FrameUpdate();
        ++_frames;
        if (_frames == 2) {
            TestHooks::SetScreen(_game, Mode::Online);
            _game.Online().PlayerName = "Ann";
            Sim::Net::NetMsg create;
            create.T = Sim::Net::MsgType::Create;
            create.Name = "Ann";
            _game.Online().Connect(create);
        }
        if (_game.Screen() == Mode::Lobby && _lobbyAt < 0) {
            _lobbyAt = _frames;
            _code = _game.Online().Lobby() ? _game.Online().Lobby()->Code : std::string();
        }
        if (_lobbyAt >= 0 && _frames == _lobbyAt + 5) _p.CaptureScreen(_path);
        if ((_lobbyAt >= 0 && _frames > _lobbyAt + 8) || _frames > Limit) _p.Quit();
    }
    void DrawGui() override { _game.DrawGui(); }

private:
    static constexpr int Limit = 3000; // frames unpaced: a few seconds at most
    Platform& _p;
    PrototypeGame _game;
    std::string _path;
    std::string& _code;
    int _frames = 0, _lobbyAt = -1;
};

std::string Decoded(const fs::path& png) {
    const std::string command = "zbarimg --quiet --raw '" + png.string() + "' 2>/dev/null";
    std::FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(LobbyQrSdl, ZbarimgReadsTheRoomsLinkBackAtEveryLayout) {
    if (!Testing::HaveServer()) GTEST_SKIP() << "no tinderbrisk-server in this build";
    if (std::system("command -v zbarimg >/dev/null 2>&1") != 0) GTEST_SKIP() << "no zbarimg (zbar-tools)";
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    Testing::ServerProcess server;
    const char* keep = std::getenv("TB_SHOT_DIR");
    const fs::path dir = keep != nullptr && *keep != 0
                             ? fs::path(keep)
                             : fs::temp_directory_path() / ("tinderbrisk-qr-" + std::to_string(getpid()));
    fs::create_directories(dir);
    struct Size {
        int Width, Height;
    };
    for (const Size s : {Size{1280, 720}, Size{390, 844}, Size{844, 390}}) {
        const std::string name = "lobby-qr-" + std::to_string(s.Width) + "x" + std::to_string(s.Height) + ".png";
        const fs::path png = dir / name;
        fs::remove(png);
        std::string program = "tinderbrisk", serverFlag = "-server", url = server.Url();
        char* argv[] = {program.data(), serverFlag.data(), url.data(), nullptr};
        SdlOptions options;
        options.PaceFrames = false;
        options.Width = s.Width;
        options.Height = s.Height;
        options.SettingsPath = (dir / "settings.txt").string();
        options.DataPath = (dir / "data").string();
        std::string code;
        const int status = RunSdl(
            3, argv, [&](Platform& p) { return std::make_unique<LobbyShot>(p, png.string(), code); }, options);
        ASSERT_EQ(status, 0) << name;
        ASSERT_TRUE(fs::exists(png)) << name << ": no lobby came";
        // The desktop's link is the command line that opens the room's join screen.
        ASSERT_EQ(code.size(), 4u) << name;
        EXPECT_EQ(Decoded(png), "tinderbrisk -join " + code + " -server " + url) << name;
    }
    if (keep == nullptr || *keep == 0) fs::remove_all(dir);
}

} // namespace
} // namespace Tinderbrisk::Prototype
