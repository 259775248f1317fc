/*
 * Builds each sound effect as float samples from a small table of voices. The effect id selects a
 * list of voices, which are added one after another into a growing buffer, so notes may overlap,
 * and the sum is clamped at the end. One noise state, seeded from the id, runs through the voices
 * of a call, which makes the result repeatable; nothing is kept between calls.
 */
#include "Prototype/Platform/SoundSynth.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace Tinderbrisk::Prototype {

namespace {

constexpr float Pi = 3.14159265f;

enum class Wave { Sine, Square, Noise };

// One part of an effect: a tone gliding from one pitch to another under a quick attack and a
// linear fade, starting at `at` seconds.
struct Voice {
    float At, Seconds, FromHz, ToHz, Gain;
    Wave Shape = Wave::Sine;
};

void Add(std::vector<float>& out, const Voice& v, int rate, std::uint32_t& noise) {
    const auto start = static_cast<std::size_t>(v.At * static_cast<float>(rate));
    const auto count = static_cast<std::size_t>(v.Seconds * static_cast<float>(rate));
    // The buffer grows but never shrinks, and samples are added to it, so voices overlap: at 8000
    // Hz the second note of Merge starts at sample 560 while the first runs up to 720.
    if (out.size() < start + count) out.resize(start + count, 0.0f);
    // 5 ms, or a quarter of the voice when that is shorter.
    const float attack = std::min(0.005f * static_cast<float>(rate), static_cast<float>(count) / 4);
    float phase = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(count);
        const float hz = v.FromHz + (v.ToHz - v.FromHz) * t;
        // Adding up small steps keeps the wave continuous while its pitch glides.
        phase += 2 * Pi * hz / static_cast<float>(rate);
        float s = 0;
        switch (v.Shape) {
            case Wave::Sine: s = std::sin(phase); break;
            case Wave::Square: s = std::sin(phase) >= 0 ? 0.6f : -0.6f; break;
            case Wave::Noise:
                noise = noise * 1664525u + 1013904223u;
                // The upper 24 bits over 2^23 give 0 to just under 2, moved down to -1 to just
                // under 1.
                s = static_cast<float>(noise >> 8) / static_cast<float>(1u << 23) - 1.0f;
                break;
        }
        const float rise = attack > 0 ? std::min(1.0f, static_cast<float>(i) / attack) : 1.0f;
        out[start + i] += s * v.Gain * rise * (1 - t);
    }
}

// Noise voices have 0 for both pitches because their samples do not use the phase.
std::vector<Voice> VoicesOf(SoundId id) {
    switch (id) {
        case SoundId::Shot: return {{0, 0.05f, 0, 0, 0.35f, Wave::Noise}, {0, 0.14f, 1400, 500, 0.4f}};
        case SoundId::Blow: return {{0, 0.06f, 0, 0, 0.4f, Wave::Noise}, {0, 0.16f, 180, 60, 0.7f}};
        case SoundId::HitTaken: return {{0, 0.18f, 240, 110, 0.45f, Wave::Square}};
        case SoundId::Merge:
            return {{0, 0.09f, 523, 523, 0.4f}, {0.07f, 0.09f, 659, 659, 0.4f}, {0.14f, 0.16f, 784, 784, 0.45f}};
        case SoundId::PickUp: return {{0, 0.07f, 880, 880, 0.35f}, {0.06f, 0.1f, 1320, 1320, 0.35f}};
        case SoundId::Storm: return {{0, 0.3f, 0, 0, 0.3f, Wave::Noise}, {0, 0.3f, 90, 70, 0.4f}};
        case SoundId::Death: return {{0, 0.55f, 420, 70, 0.5f, Wave::Square}};
        case SoundId::Countdown: return {{0, 0.06f, 1000, 1000, 0.35f}};
        case SoundId::Victory:
            return {{0, 0.14f, 523, 523, 0.4f},
                    {0.12f, 0.14f, 659, 659, 0.4f},
                    {0.24f, 0.14f, 784, 784, 0.4f},
                    {0.36f, 0.4f, 1047, 1047, 0.45f}};
        case SoundId::Defeat:
            return {{0, 0.2f, 392, 392, 0.4f}, {0.18f, 0.2f, 330, 330, 0.4f}, {0.36f, 0.45f, 262, 240, 0.45f}};
    }
    return {};
}

} // namespace

std::vector<float> SynthesizeSound(SoundId id, int sampleRate) {
    // Also keeps a zero or negative rate from reaching the sample counts.
    const int rate = std::max(sampleRate, 8000);
    std::vector<float> out;
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(id);
    for (const Voice& v : VoicesOf(id)) Add(out, v, rate, noise);
    // Overlapping voices can pass full scale: the gains of Blow add up to 1.1.
    for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
    return out;
}

const char* SoundName(SoundId id) {
    switch (id) {
        case SoundId::Shot: return "shot";
        case SoundId::Blow: return "blow";
        case SoundId::HitTaken: return "hit taken";
        case SoundId::Merge: return "merge";
        case SoundId::PickUp: return "pick-up";
        case SoundId::Storm: return "storm";
        case SoundId::Death: return "death";
        case SoundId::Countdown: return "countdown";
        case SoundId::Victory: return "victory";
        case SoundId::Defeat: return "defeat";
    }
    return "?";
}

} // namespace Tinderbrisk::Prototype
