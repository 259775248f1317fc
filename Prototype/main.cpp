// The tinderbrisk program: the game on the SDL platform.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Platform/SdlPlatform.h"
#include "PrototypeGame.h"

namespace {

bool Set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != 0;
}

} // namespace

int main(int argc, char** argv) {
    using namespace Tinderbrisk::Prototype;
    // Without a display SDL may pick a headless driver by itself and run with no window at all;
    // headless runs (screenshots in CI) name their driver, everyone else gets told why nothing opens.
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !Set("SDL_VIDEODRIVER")) {
        std::fprintf(stderr,
                     "tinderbrisk: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                     "Run it from a desktop session, under a virtual display (xvfb-run ./play.sh), or headless with "
                     "SDL_VIDEODRIVER=offscreen.\n");
        return 1;
    }
    return RunSdl(argc, argv, [](Platform& p) { return std::make_unique<PrototypeGame>(p); });
}
