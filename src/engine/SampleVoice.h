#pragma once

#include "engine/FxBus.h"
#include "engine/HitTriggerNotice.h"
#include "engine/TextureShaper.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace veldmoran
{

struct PreparedSample;

// A hit's texture values in order: brightness, transient, decay, saturation.
using TextureQuad = std::array<float, 4>;

inline constexpr TextureQuad neutralTextureQuad { 0.5f, 0.5f, 0.5f, 0.0f };

// Output-sample counts of a voice's amplitude envelope.
struct VoiceEnvelope
{
    std::uint64_t elapsed = 0;
    std::uint64_t length = 1;
    std::uint64_t attack = 1;
    std::uint64_t endFade = 1;

    // Whole sound at the given resampling rate, a 0.5 ms attack and a 3 ms end fade (each at most half).
    void prepare (int sourceFrames, double rate, double sampleRate) noexcept;
    // Gain of the next output sample; advances elapsed.
    float next() noexcept;
    // How many of the next samples have a gain of exactly 1 (past the attack, before the end fade).
    std::uint64_t unityRun() const noexcept
    {
        if (elapsed < attack || elapsed + endFade + 1 > length)
            return 0;
        return length - endFade - elapsed;
    }
    void skip (std::uint64_t samples) noexcept { elapsed += samples; }
};

// One voice slot; a null sample means free.
struct SampleVoice
{
    const PreparedSample* sample = nullptr;
    double position = 0.0;
    double rate = 1.0;
    float gain = 1.0f;
    int startOffset = 0;
    std::uint64_t serial = 0;
    VoiceShaping shaping;
    VoiceFxState fxState;
    FxQuad fx = neutralFxQuad;
    VoiceEnvelope envelope;
    int fadeStart = 0;
    int fadeLength = 0;
    int fadeCount = 0;
    HitTriggerNotice notice;
    std::uint8_t role = 4;
    bool noticePending = false;
    bool sequenced = false;
    bool fading = false;

    bool isFree() const noexcept { return sample == nullptr; }
    // Frees the slot: no sample, role 4, flags and fade fields cleared.
    void release() noexcept;
};

inline constexpr std::size_t voiceBankSize = 64;

// Sets all 64 voices to their defaults.
void initialiseVoiceBank (SampleVoice* voices) noexcept;

// max(1, round(seconds × rate)); 1 for an unusable rate.
std::uint64_t fadeLengthSamples (double seconds, double sampleRate) noexcept;
// The 3 ms fade as an int sample count.
int fadeOutSamples (double sampleRate) noexcept;

// Longest render chunk: 32 bars at the given tempo and metre, at most the maximum block size (1..65536).
int maxRenderChunkSamples (double sampleRate, double tempo, int numerator, int denominator, int maximumBlockSize) noexcept;

// Fades out (and cuts the sends of) a sequenced voice whose role is not in the audible mask.
void fadeVoiceIfSilenced (SampleVoice& voice, std::uint32_t audibleMask, double sampleRate) noexcept;

} // namespace veldmoran
