// The start-up sequence: the platform starts it once after Initialize, and it may then take one
// step per frame (StartupFrame, called from FrameUpdate) beside the ordinary frames and passes.
//
// The unattended command-line modes ("-nettest", "-shot <path>") are run from here; they come
// with online play. Until then no argument starts a mode, so the sequence ends at once and the
// game stays on its setup screen.
#include "PrototypeGame.h"

namespace Tinderbrisk::Prototype {

void PrototypeGame::RunStartup() {}

void PrototypeGame::StartupFrame() {}

}  // namespace Tinderbrisk::Prototype
