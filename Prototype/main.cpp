// The tinderbrisk program: the game on the SDL platform.
#include <memory>

#include "Platform/SdlPlatform.h"
#include "PrototypeGame.h"

int main(int argc, char** argv) {
  using namespace Tinderbrisk::Prototype;
  return RunSdl(argc, argv, [](Platform& p) { return std::make_unique<PrototypeGame>(p); });
}
