// The browser build's entry: the game on the page's platform. main returns at once; the page's
// animation frames run the game from then on.
#include <memory>

#include "Prototype/Platform/WebPlatform.h"
#include "Prototype/PrototypeGame.h"

int main() {
    using namespace Tinderbrisk::Prototype;
    return RunWeb([](Platform& p) { return std::make_unique<PrototypeGame>(p); });
}
