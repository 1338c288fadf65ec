#pragma once

#include "library/SoundAnalysis.h"
#include "model/RhythmEvent.h"

#include <array>

namespace veldmoran
{
// Targets and weights over the eight fit dimensions: transient, low, mid, high, length, decay, noise, loudness.
struct RoleFitProfile
{
    std::array<float, 8> targets {};
    std::array<float, 8> weights {};
};

// The fixed profile of a role; a role value of 6 or more gives all zeros (and so scores 0).
RoleFitProfile roleFitProfile (RhythmRole role) noexcept;

// The eight normalised dimension values of a sound, each in 0..1.
std::array<double, 8> roleFitDimensions (const SoundFeatures& features) noexcept;

// Weighted similarity 0..1; 1 when every weighted dimension matches its target.
float scoreRoleFit (const RoleFitProfile& profile, const SoundFeatures& features) noexcept;
} // namespace veldmoran
