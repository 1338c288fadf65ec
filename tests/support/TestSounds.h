#pragma once

#include "library/PreparedSample.h"

#include <cmath>
#include <memory>
#include <string>

namespace veldmoran::testing
{

// A sound whose sample (channel, frame) is value (channel, seconds).
template <typename Fn>
std::shared_ptr<PreparedSample> makeSound (int channels, int frames, double sampleRate, const std::string& id, Fn value)
{
    auto s = std::make_shared<PreparedSample>();
    s->id = id;
    s->sampleRate = sampleRate;
    s->audio.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s->audio.setSample (c, i, static_cast<float> (value (c, i / sampleRate)));
    return s;
}

// A sound of constant value per channel (channel c holds value + c), easy to follow through a voice.
inline std::shared_ptr<PreparedSample> makeConstantSound (int channels, int frames, double sampleRate, float value,
                                                          const std::string& id = "0123456789abcdef")
{
    return makeSound (channels, frames, sampleRate, id, [value] (int c, double) { return value + static_cast<float> (c); });
}

// A decaying sine burst with plausible analysis values, for realistic load.
inline std::shared_ptr<PreparedSample> makeDrumSound (int channels, int frames, double sampleRate, float hz,
                                                      const std::string& id, double decayPerSecond = 12.0)
{
    auto s = makeSound (channels, frames, sampleRate, id, [hz, decayPerSecond] (int c, double t) {
        return 0.8 * std::exp (-t * decayPerSecond) * std::sin (6.283185307179586 * hz * t + c);
    });
    auto& f = s->features;
    f.rms = 0.2f;
    f.peak = 0.8f;
    f.durationSeconds = static_cast<float> (frames / sampleRate);
    f.transientStrength = 0.7f;
    f.centroidHz = hz * 3.0f;
    f.rolloffHz = hz * 6.0f;
    f.flatness = 0.2f;
    f.lowRatio = hz < 200.0f ? 0.7f : 0.2f;
    f.midRatio = 0.2f;
    f.highRatio = hz < 200.0f ? 0.1f : 0.6f;
    f.attackSeconds = 0.002f;
    f.decaySeconds = 0.08f;
    f.noisiness = 0.3f;
    f.tonality = 0.6f;
    f.pitchHz = hz;
    f.crestFactor = 6.0f;
    return s;
}

} // namespace veldmoran::testing
