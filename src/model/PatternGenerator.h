#pragma once

#include "model/RhythmDna.h"
#include "model/RhythmEvent.h"

#include <cstdint>

namespace veldmoran
{

struct PatternGenerationOptions
{
    std::uint32_t barCount = 4;          // clamped to 1..4 by Pattern
    double intensity = 1.0;              // non-finite becomes 1, else clamped to 0..2
    std::uint64_t maxEventsPerBar = 128; // the most hits one bar receives
};

// Velocity used when a role's distribution has nothing to draw from.
double patternVelocityFallback (RhythmRole role) noexcept;

// A sorted pattern of 1..4 bars derived from the model and seed; an invalid model
// gives an empty pattern with the clamped bar count.
Pattern generatePattern (const RhythmDna& model, std::uint64_t seed, const PatternGenerationOptions& options);

} // namespace veldmoran
