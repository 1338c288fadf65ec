#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "model/BarEventBuffer.h"
#include "model/LongFormTypes.h"
#include "model/RhythmDna.h"

namespace veldmoran
{
// The fallback when x is not finite, else x clamped to 0..1.
double clampUnitOr (double x, double fallback) noexcept;

// True exactly for 0 (endless), 8, 32, 64, 128 and 256 bars.
bool isValidLongFormLength (std::uint16_t length) noexcept;

// The clamps the recipe applies to its settings.
LongFormSettings sanitizeLongFormSettings (LongFormSettings settings) noexcept;

// Hits of one role whose beats lie this close (2^-13 quarter notes, half the
// drawing grid) stand at the same place.
inline constexpr double drawnHitReach = 0.0001220703125;

// Whether an override may enter a recipe (a hit of its bar that stays inside the bar).
bool isValidLongFormOverride (const LongFormOverride& entry) noexcept;

// Valid entries only, sorted by (absolute bar, id), the last of equal keys,
// at most maxEventsPerBar per bar and at most 512 in all.
std::vector<LongFormOverride> normalizeLongFormOverrides (std::vector<LongFormOverride> overrides,
                                                          std::uint64_t maxEventsPerBar);

// A distribution prepared once for many weighted draws: the running totals of
// its usable entries, so a draw is a bisection. Gives exactly the result of
// sampleWeightedValueStrict, with the same single draw from the stream.
class PreparedDistribution
{
public:
    PreparedDistribution() = default;
    explicit PreparedDistribution (std::span<const WeightedValue> values);

    double draw (SeededRandom& stream, double fallback) const noexcept;

private:
    std::vector<double> runningTotals;
    std::vector<double> values;
};

// An immutable description of a whole long groove from which any bar is
// rendered on demand. Shared between threads as shared_ptr<const ...>.
class LongFormRhythmRecipe
{
public:
    LongFormRhythmRecipe (RhythmDna dna, std::uint64_t seed, const LongFormSettings& settings,
                          std::vector<LongFormOverride> overrides);

    const RhythmDna& dna() const noexcept { return rhythmDna; }
    std::uint64_t seed() const noexcept { return grooveSeed; }
    const LongFormSettings& settings() const noexcept { return longFormSettings; }
    const std::vector<LongFormOverride>& overrides() const noexcept { return overrideList; }
    bool fellBackToHouse() const noexcept { return usedHouseFallback; }

    // True for every bar of an endless groove, else for bars below the length.
    bool hasBar (std::uint64_t bar) const noexcept;

    // The override of that bar and hit id, or null.
    const LongFormOverride* findOverride (std::uint64_t absoluteBar, std::uint64_t eventId) const noexcept;

    // Fills the buffer with the hits of the bar: its overrides, then the
    // generated hits; a drawn hit stands in for a generated hit of its role at
    // its place. False beyond the length. Never allocates, locks or throws.
    bool renderBar (std::uint64_t bar, BarEventBuffer& out) const noexcept;

    // The model's distributions of a role (0..5), prepared for drawing.
    const PreparedDistribution& velocityDraw (std::size_t role) const noexcept { return velocityDraws[role]; }
    const PreparedDistribution& microtimingDraw (std::size_t role) const noexcept { return microtimingDraws[role]; }

private:
    RhythmDna rhythmDna;
    std::uint64_t grooveSeed = 0;
    LongFormSettings longFormSettings;
    std::vector<LongFormOverride> overrideList;
    bool usedHouseFallback = false;
    std::array<PreparedDistribution, rhythmRoleCount> velocityDraws;
    std::array<PreparedDistribution, rhythmRoleCount> microtimingDraws;
};
} // namespace veldmoran
