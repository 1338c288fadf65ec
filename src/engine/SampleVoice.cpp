/*
 * Helpers for the voice slots. There is an amplitude envelope with smoothstep ramps over a voice's
 * resampled length, a slot reset, sample counts for fades, the longest render chunk, and a
 * fade-out for sequenced voices whose role is muted. prepare sets the envelope's counts before
 * next reads gains from it.
 */
#include "engine/SampleVoice.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace veldmoran
{

void VoiceEnvelope::prepare (int sourceFrames, double rate, double sampleRate) noexcept
{
    elapsed = 0;
    length = 1;
    if (sourceFrames >= 1 && std::isfinite (rate) && rate > 0.0)
    {
        // The output length is the source length divided by the rate, rounded up: 1000 frames at
        // rate 0.3 give 3334 samples. It is capped at 2^53.
        const double f = std::ceil (static_cast<double> (sourceFrames) / rate);
        if (std::isfinite (f) && f > 1.0)
            length = static_cast<std::uint64_t> (std::min (f, 9007199254740992.0));
    }
    // Each ramp is at most half the length. At 48 kHz the attack is 24 samples and the end fade
    // 144.
    const std::uint64_t half = std::max<std::uint64_t> (length / 2, 1);
    attack = std::min (half, fadeLengthSamples (0.0005, sampleRate));
    endFade = std::min (half, fadeLengthSamples (0.003, sampleRate));
}

float VoiceEnvelope::next() noexcept
{
    if (length == 0 || elapsed >= length)
        return 0.0f;
    // Past the attack and before the end fade both ramps sit at exactly 1 (so does their product).
    if (elapsed >= attack && length - elapsed - 1 >= endFade)
    {
        ++elapsed;
        return 1.0f;
    }
    const double x = attack == 0 ? 1.0 : std::clamp (static_cast<double> (elapsed) / static_cast<double> (attack), 0.0, 1.0);
    // The end ramp reaches 0 on the final sample, where length − elapsed − 1 is 0.
    const double y = endFade == 0 ? 1.0
                                  : std::clamp (static_cast<double> (length - elapsed - 1) / static_cast<double> (endFade), 0.0, 1.0);
    ++elapsed;
    return static_cast<float> (smoothstep (x) * smoothstep (y));
}

void SampleVoice::release() noexcept
{
    sample = nullptr;
    role = 4;
    noticePending = false;
    sequenced = false;
    fading = false;
    fadeStart = 0;
    fadeLength = 0;
    fadeCount = 0;
}

void initialiseVoiceBank (SampleVoice* voices) noexcept
{
    if (voices == nullptr)
        return;
    for (std::size_t i = 0; i < voiceBankSize; ++i)
        voices[i] = SampleVoice {};
}

std::uint64_t fadeLengthSamples (double seconds, double sampleRate) noexcept
{
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0)
        return 1;
    const double samples = seconds * sampleRate;
    if (! std::isfinite (samples) || samples < 1.0)
        return 1;
    // Keeps llrint within the long long range.
    if (samples >= 9.0e18)
        return static_cast<std::uint64_t> (9.0e18);
    // 3 ms at 44.1 kHz is 132.3 samples, which rounds to 132.
    return std::max<std::uint64_t> (1, static_cast<std::uint64_t> (std::llrint (samples)));
}

int fadeOutSamples (double sampleRate) noexcept
{
    return static_cast<int> (std::min<std::uint64_t> (fadeLengthSamples (0.003, sampleRate), INT_MAX));
}

int maxRenderChunkSamples (double sampleRate, double tempo, int numerator, int denominator, int maximumBlockSize) noexcept
{
    const int cap = std::clamp (maximumBlockSize, 1, 65536);
    const bool powerOfTwo = denominator > 0 && (denominator & (denominator - 1)) == 0;
    if (! std::isfinite (sampleRate) || sampleRate <= 0.0 || ! std::isfinite (tempo) || tempo <= 0.0
        || numerator < 1 || numerator > 64 || denominator < 1 || denominator > 64 || ! powerOfTwo)
        return cap;
    // Quarter notes per bar times 32 bars, divided by quarter notes per output sample. In 4/4 at
    // 120 and 48 kHz this is 3,072,000 samples, above any cap, so the cap is returned.
    const double s = (numerator * 4.0 / denominator) * 32.0 / (tempo / (sampleRate * 60.0));
    if (! std::isfinite (s) || s >= cap)
        return cap;
    // A chunk is never shorter than one sample.
    if (s <= 1.0)
        return 1;
    return std::max (1, static_cast<int> (std::floor (s)));
}

void fadeVoiceIfSilenced (SampleVoice& voice, std::uint32_t audibleMask, double sampleRate) noexcept
{
    if (voice.isFree() || ! voice.sequenced)
        return;
    // Roles of 6 or more have no mask bit, so they always fade.
    if (voice.role < 6 && (audibleMask & (1u << voice.role)) != 0)
        return;
    // Cuts the delay and reverb sends at once, while the dry sound fades.
    voice.fx[1] = 0.0f;
    voice.fx[2] = 0.0f;
    // A fade already under way keeps its progress, so repeated calls do not restart it.
    if (! voice.fading)
    {
        voice.fading = true;
        voice.fadeStart = 0;
        voice.fadeCount = 0;
        voice.fadeLength = fadeOutSamples (sampleRate);
    }
}

} // namespace veldmoran
