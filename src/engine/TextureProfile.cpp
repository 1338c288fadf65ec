/*
 * Reduces a collection's sound features to one texture profile. Each feature is averaged over the
 * sounds whose features are all finite, each mean is clamped to a fixed range, and saturation is
 * then derived from the mean crest factor and noisiness.
 */
#include "engine/TextureProfile.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
namespace
{
double finiteClamp01 (double v) noexcept { return std::isfinite (v) ? std::clamp (v, 0.0, 1.0) : 0.0; }
} // namespace

TextureProfile buildCollectionTextureProfile (const std::vector<SoundFeatures>& features) noexcept
{
    TextureProfile profile;
    double logRms = 0.0, logCentroid = 0.0, transient = 0.0, logDecay = 0.0, noise = 0.0, crest = 0.0;
    std::size_t counted = 0;
    for (const auto& f : features)
    {
        if (! f.allFinite())
            continue;
        // The floors keep every log finite: an rms of 0 counts as 0.00001.
        logRms += std::log (std::max (static_cast<double> (f.rms), 0.00001));
        logCentroid += std::log (std::max (static_cast<double> (f.centroidHz), 20.0));
        transient += std::clamp (static_cast<double> (f.transientStrength), 0.0, 1.0);
        logDecay += std::log (std::max (static_cast<double> (f.decaySeconds), 0.005));
        noise += std::clamp (static_cast<double> (f.noisiness), 0.0, 1.0);
        crest += std::max (static_cast<double> (f.crestFactor), 1.0);
        ++counted;
    }
    // An empty list, or one with no all-finite sound, leaves the default profile.
    if (counted == 0)
        return profile;

    const auto k = static_cast<double> (counted);
    // The exp of the mean log is the geometric mean: rms values 0.1 and 0.4 give 0.2.
    profile.rms = static_cast<float> (std::clamp (std::exp (logRms / k), 0.025, 0.35));
    profile.centroidHz = static_cast<float> (std::clamp (std::exp (logCentroid / k), 80.0, 16000.0));
    profile.transientStrength = static_cast<float> (finiteClamp01 (transient / k));
    profile.decaySeconds = static_cast<float> (std::clamp (std::exp (logDecay / k), 0.015, 3.0));
    profile.noisiness = static_cast<float> (finiteClamp01 (noise / k));
    profile.crestFactor = static_cast<float> (std::clamp (crest / k, 1.0, 16.0));
    // Crest 3 and noisiness 0.5 give 0 + 0.22 + 0.02 = 0.24; crest 16 falls below 0 and clamps to
    // 0.06.
    profile.saturation = std::clamp ((3.0f - profile.crestFactor) * 0.035f + 0.22f + profile.noisiness * 0.04f, 0.06f, 0.38f);
    profile.weight = 1.0f;
    return profile;
}
} // namespace veldmoran
