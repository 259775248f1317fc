// The tinderbrisk program: the game on the SDL platform.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Prototype/Platform/SdlPlatform.h"
#include "Prototype/PrototypeGame.h"
#include "generated/TinderbriskVersion.h"

namespace {

const char* const UsageText =
    "usage: tinderbrisk [-server ADDRESS] [-nettest | -shot PATH.png | -replay FILE]\n"
    "  -server ADDRESS  the game server for online play: ws://HOST:PORT/ws or wss://HOST[:PORT]/ws\n"
    "  -nettest         create a room on the server, print [nettest] OK or FAILED, quit\n"
    "  -shot PATH.png   write the setup screen, a scripted match and a fight (PATH-setup.png,\n"
    "                   PATH.png, PATH-fight.png) and quit\n"
    "  -replay FILE     open a match record in the replay viewer\n"
    "  --version        print the version and quit\n"
    "  --help           show this text\n"
    "Environment: TINDERBRISK_WINDOW_SIZE=WIDTHxHEIGHT, TINDERBRISK_FONT_DIR, TINDERBRISK_RENDERER\n"
    "(software or sdl), TINDERBRISK_CA_FILE, SDL_VIDEODRIVER, SDL_AUDIODRIVER; see tinderbrisk(6).\n";

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != 0;
}

// TINDERBRISK_WINDOW_SIZE=WIDTHxHEIGHT opens the window at that size (a phone's, held upright,
// for a look at the portrait screens); anything else keeps the default.
void WindowSizeFromEnvironment(Tinderbrisk::Prototype::SdlOptions& options) {
    const char* v = std::getenv("TINDERBRISK_WINDOW_SIZE");
    if (v == nullptr) return;
    int w = 0, h = 0;
    char rest = 0;
    if (std::sscanf(v, "%dx%d%c", &w, &h, &rest) != 2 || w < 64 || h < 64 || w > 8192 || h > 8192) {
        std::fprintf(stderr, "tinderbrisk: TINDERBRISK_WINDOW_SIZE is not WIDTHxHEIGHT (64..8192): %s\n", v);
        return;
    }
    options.Width = w;
    options.Height = h;
}

} // namespace

int main(int argc, char** argv) {
    using namespace Tinderbrisk::Prototype;
    // Answered before SDL starts, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::puts(Tinderbrisk::VersionLine("tinderbrisk").c_str());
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(UsageText, stdout);
            return 0;
        }
    }
    // Without a display SDL may pick a headless driver by itself and run with no window at all;
    // headless runs (screenshots in CI) name their driver, everyone else gets told why nothing opens.
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("SDL_VIDEODRIVER")) {
        std::fprintf(stderr,
                     "tinderbrisk: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it from a desktop session, under a virtual display (xvfb-run ./play.sh), or headless with "
                     "SDL_VIDEODRIVER=offscreen.\n");
        return 1;
    }
    SdlOptions options;
    WindowSizeFromEnvironment(options);
    // The screenshots show a scripted scene: the player's stored settings neither shape nor take it.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-shot") == 0) options.SettingsInMemory = true;
    return RunSdl(
        argc, argv, [](Platform& p) { return std::make_unique<PrototypeGame>(p); }, options);
}
