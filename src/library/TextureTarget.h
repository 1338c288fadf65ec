#pragma once

#include "library/AnalyzerSettings.h"
#include "library/SoundAnalysis.h"

#include <cstdint>

namespace veldmoran
{
// Measured character of the reference loop; the field names are its state keys.
struct TextureTarget
{
    std::uint32_t version = 1;
    double referenceSampleRate = 48000.0;
    float rms = 0.16f;
    float centroidHz = 2200.0f;
    float brightness = 0.55f;
    float transientStrength = 0.55f;
    float decaySeconds = 0.22f;
    float noisiness = 0.45f;
    float crestFactor = 3.0f;
    float saturation = 0.18f;
    float blend = 0.0f;
    bool referenceDerived = false;

    bool operator== (const TextureTarget&) const = default;
};

TextureTarget makeDefaultTextureTarget();
TextureTarget sanitiseTextureTarget (TextureTarget target);

// Logarithmic position of the centroid between 30 Hz and the Nyquist frequency (at least 60 Hz).
float centroidToBrightness (float centroidHz, double sampleRate);

bool featuresAreUsable (const SoundFeatures& features);
TextureTarget textureTargetFromFeatures (const SoundFeatures& features, double sampleRate, float blend);
TextureTarget buildTextureTargetFromSound (const AudioSpan& span, const AnalyzerSettings& settings, float blend);
} // namespace veldmoran
