#pragma once

#include "library/SoundAnalysis.h"

#include <vector>

namespace veldmoran
{
// Character that the texture shaping moves sounds toward; the default is that of an empty collection.
struct TextureProfile
{
    float rms = 0.16f;
    float centroidHz = 2200.0f;
    float transientStrength = 0.55f;
    float decaySeconds = 0.22f;
    float noisiness = 0.45f;
    float crestFactor = 3.0f;
    float saturation = 0.18f;
    float weight = 1.0f;

    bool operator== (const TextureProfile&) const = default;
};

// Geometric means of level, centroid and decay, arithmetic means of the rest, over the sounds whose
// features are all finite; the default profile when there are none.
TextureProfile buildCollectionTextureProfile (const std::vector<SoundFeatures>& features) noexcept;
} // namespace veldmoran
