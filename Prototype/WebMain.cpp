// The browser build's entry: the game on the page's platform. main returns at once; the page's
// animation frames run the game from then on.
#include <memory>

#include "PrototypeGame.h"
#include "WebPlatform.h"

int main() {
    using namespace Tinderbrisk::Prototype;
    return RunWeb([](Platform& p) { return std::make_unique<PrototypeGame>(p); });
}
