// The game's sound effects, made from a few oscillators and envelopes rather than loaded from
// files: every platform that plays sound asks here for the samples of an effect.
#pragma once

#include <vector>

#include "Prototype/Platform/GuiTypes.h"

namespace Tinderbrisk::Prototype {

// Mono samples in -1..1 at sampleRate (at least 8000 Hz): a fraction of a second, starting and
// ending at silence so effects can overlap without clicks. The same effect always gives the same samples.
std::vector<float> SynthesizeSound(SoundId id, int sampleRate);

// A short name of an effect, for logs and tests ("shot", "victory").
const char* SoundName(SoundId id);

} // namespace Tinderbrisk::Prototype
