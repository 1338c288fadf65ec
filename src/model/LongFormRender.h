#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "model/LongFormRecipe.h"
#include "model/LongFormTypes.h"
#include "model/RhythmDna.h"
#include "model/RhythmEvent.h"
#include "model/SeededRandom.h"

namespace veldmoran
{
// "Balanced" for any value outside the nine families.
std::string_view grooveFamilyName (GrooveFamily family) noexcept;

// A family other than the current one (9 and above count as Balanced), each
// of the other eight equally likely for a given seed and tag.
GrooveFamily pickNextGrooveFamily (std::uint64_t seed, std::uint64_t tag, GrooveFamily current) noexcept;

// The sixteenth note of the bar that a grid step falls in (0..15).
std::uint32_t positionBucket (std::uint32_t step, std::uint32_t stepsPerBar) noexcept;

double roleMobility (RhythmRole role) noexcept;
double familyRoleFactor (GrooveFamily family, RhythmRole role) noexcept;
double minimalPositionTable (std::uint32_t bucket, RhythmRole role) noexcept;
double familyPositionFactor (GrooveFamily family, const BarContext& context, std::uint32_t bucket,
                             RhythmRole role) noexcept;
double groovePositionWeight (GrooveFamily family, const BarContext& context, std::uint32_t bucket, RhythmRole role,
                             double activity) noexcept;

BarContext computeBarContext (const LongFormRhythmRecipe& recipe, std::uint64_t bar) noexcept;

double familyShapedChance (const LongFormRhythmRecipe& recipe, const BarContext& context,
                           const RhythmDnaPosition& position, RhythmRole role, double chance) noexcept;

bool shouldPlaceHit (const LongFormRhythmRecipe& recipe, const BarContext& context,
                     const RhythmDnaPosition& position, RhythmRole role) noexcept;

// The role of hit `index` of a free random bar.
RhythmRole chooseFreeRole (const LongFormRhythmRecipe& recipe, std::uint64_t bar, std::uint64_t index) noexcept;

// One weighted draw that ignores entries with a weight that is not finite or
// not above 0, and falls back for values that are not finite.
double sampleWeightedValueStrict (std::span<const WeightedValue> values, SeededRandom& stream,
                                  double fallback) noexcept;

// floor(a / b) for finite positive a and b, saturated at the largest 64-bit
// value; 0 otherwise.
std::uint64_t flooredRatio (double a, double b) noexcept;
} // namespace veldmoran
