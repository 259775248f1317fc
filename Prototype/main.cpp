// The tinderbrisk program: the game on the SDL platform.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Prototype/CommandLine.h"
#include "Prototype/Platform/SdlPlatform.h"
#include "Prototype/PrototypeGame.h"
#include "generated/TinderbriskVersion.h"

namespace {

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
    // Answered before SDL starts, so that they work without a display; a mistyped command line is
    // refused rather than started as if it were not there.
    namespace Cli = Tinderbrisk::Prototype::CommandLine;
    const Cli::Reading reading = Cli::Read(std::vector<std::string>(argv + std::min(argc, 1), argv + argc));
    switch (reading.Do) {
        case Cli::Action::Version: std::puts(Tinderbrisk::VersionLine("tinderbrisk").c_str()); return 0;
        case Cli::Action::Help: std::fputs(Cli::Usage().c_str(), stdout); return 0;
        case Cli::Action::Refuse:
            std::fprintf(stderr, "tinderbrisk: %s\n%s", reading.Error.c_str(), Cli::Usage().c_str());
            return 2;
        case Cli::Action::Run: break;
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
    options.SettingsInMemory = Cli::Has(std::vector<std::string>(argv + 1, argv + argc), "-shot");
    return RunSdl(
        argc, argv, [](Platform& p) { return std::make_unique<PrototypeGame>(p); }, options);
}
