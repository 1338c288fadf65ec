/*
 * Rates how well a sound's analysed features suit a rhythm role. roleFitDimensions maps the
 * features onto eight 0..1 values. scoreRoleFit compares each value with the role profile's target
 * and averages the similarities by the profile's weights. The table holds one fixed profile per
 * role, in role order.
 */
#include "engine/RoleFit.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
namespace
{
constexpr RoleFitProfile roleTable[rhythmRoleCount] = {
    // Anchor
    { { 0.92f, 0.88f, 0.18f, 0.08f, 0.22f, 0.20f, 0.22f, 0.86f }, { 1.70f, 2.20f, 0.35f, 0.65f, 0.80f, 0.70f, 0.55f, 1.10f } },
    // Backbeat
    { { 0.84f, 0.24f, 0.72f, 0.34f, 0.34f, 0.32f, 0.58f, 0.77f }, { 1.70f, 0.65f, 1.55f, 0.70f, 0.65f, 0.65f, 0.85f, 0.95f } },
    // Subdivision
    { { 0.78f, 0.04f, 0.34f, 0.88f, 0.08f, 0.07f, 0.66f, 0.56f }, { 1.30f, 1.20f, 0.45f, 2.00f, 1.55f, 1.45f, 0.70f, 0.45f } },
    // Ghost
    { { 0.40f, 0.10f, 0.42f, 0.72f, 0.10f, 0.10f, 0.82f, 0.24f }, { 0.65f, 0.85f, 0.40f, 1.05f, 1.20f, 1.15f, 1.25f, 1.65f } },
    // Percussion
    { { 0.66f, 0.30f, 0.58f, 0.46f, 0.32f, 0.28f, 0.52f, 0.61f }, { 1.05f, 0.75f, 0.90f, 0.75f, 0.75f, 0.70f, 0.55f, 0.55f } },
    // Texture
    { { 0.20f, 0.30f, 0.38f, 0.68f, 0.90f, 0.88f, 0.86f, 0.44f }, { 0.85f, 0.35f, 0.35f, 0.60f, 1.80f, 1.60f, 1.35f, 0.35f } },
};

// NaN counts as 0 so a broken value cannot poison the score.
double clamp01 (double v) noexcept { return v > 0.0 ? std::min (v, 1.0) : 0.0; }
} // namespace

RoleFitProfile roleFitProfile (RhythmRole role) noexcept
{
    const auto index = static_cast<std::size_t> (role);
    // An out-of-range role gets all-zero weights, which scoreRoleFit turns into 0.
    return index < rhythmRoleCount ? roleTable[index] : RoleFitProfile {};
}

std::array<double, 8> roleFitDimensions (const SoundFeatures& f) noexcept
{
    // Negative or NaN times count as 0. Length and decay then rise smoothly towards 1: a 0.35 s
    // sound gives 1 − e⁻¹ ≈ 0.63. Loudness maps −60 dB to 0 and −3 dB to 1, so an rms of 0.1 (−20
    // dB) gives 40/57 ≈ 0.70. The 0.000001 floor keeps log10 finite for silence.
    const auto positive = [] (float v) { return v > 0.0f ? static_cast<double> (v) : 0.0; };
    return {
        clamp01 (f.transientStrength),
        clamp01 (f.lowRatio),
        clamp01 (f.midRatio),
        clamp01 (f.highRatio),
        clamp01 (1.0 - std::exp (-positive (f.durationSeconds) / 0.35)),
        clamp01 (1.0 - std::exp (-positive (f.decaySeconds) / 0.4)),
        clamp01 (f.noisiness),
        clamp01 ((20.0 * std::log10 (std::max (static_cast<double> (f.rms), 0.000001)) + 60.0) / 57.0),
    };
}

float scoreRoleFit (const RoleFitProfile& profile, const SoundFeatures& features) noexcept
{
    const auto values = roleFitDimensions (features);
    double sum = 0.0, weightTotal = 0.0;
    for (std::size_t i = 0; i < values.size(); ++i)
    {
        const double w = std::max (static_cast<double> (profile.weights[i]), 0.0);
        // Skips zero, negative and NaN weights, because std::max passes a NaN first argument
        // through.
        if (! (w > 0.0))
            continue;
        const double d = std::abs (values[i] - std::clamp (static_cast<double> (profile.targets[i]), 0.0, 1.0));
        // Both sides lie in 0..1, so the similarity 1 − d² stays in 0..1: a miss of 0.5 still
        // scores 0.75.
        sum += std::max (0.0, 1.0 - d * d) * w;
        weightTotal += w;
    }
    // With no positive weight there is nothing to average, and the score is 0.
    return weightTotal > 0.0 ? static_cast<float> (std::clamp (sum / weightTotal, 0.0, 1.0)) : 0.0f;
}
} // namespace veldmoran
