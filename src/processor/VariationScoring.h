#pragma once

#include "model/LongFormRecipe.h"
#include "model/LongFormTypes.h"
#include "model/RhythmDna.h"
#include "model/RhythmEvent.h"

#include <cstdint>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace veldmoran
{
class VeldmoranAudioProcessor;

// The eight directions of the variation strip; above 7 counts as Pocket.
enum class VariationFamily : std::uint8_t
{
    Pocket = 0,
    Minimal = 1,
    DoubleTime = 2,
    Broken = 3,
    Fill = 4,
    HalfTime = 5,
    Rolling = 6,
    Percussion = 7
};

inline constexpr std::uint8_t variationFamilyCount = 8;

std::string_view variationFamilyName (VariationFamily family) noexcept;
GrooveFamily toGrooveFamily (VariationFamily family) noexcept;

// What the candidate search measures of the first bars of a recipe.
struct VariationFeatures
{
    double density = 0.0;
    double densitySpread = 0.0;
    double syncopation = 0.0;
    double fillActivity = 0.0;
    double looseness = 0.0;
    double similarity = 0.0;
};

using HitKeySet = std::unordered_set<std::uint64_t>;

// Renders bars 0..n-1; keys are hit keys with the bar counted from the first rendered bar.
VariationFeatures analyzeRecipeFeatures (const LongFormRhythmRecipe& recipe, std::uint64_t barCount,
                                         const HitKeySet* comparison, HitKeySet* output);

// Minus infinity for a family above 7.
double scoreVariationCandidate (VariationFamily family, const VariationFeatures& candidate,
                                const VariationFeatures& current) noexcept;

// One locked hit, compared as a whole.
struct LockedHitKey
{
    std::uint64_t bar = 0;
    std::int64_t beatMicros = 0;
    std::uint8_t role = 0;

    friend auto operator<=> (const LockedHitKey&, const LockedHitKey&) = default;
};

// Locked overrides of the recipe and locked hits of the pattern, drawn hits
// left out, sorted and duplicate-free.
std::vector<LockedHitKey> collectLockedHitKeys (const Pattern* pattern, const LongFormRhythmRecipe* recipe);

// True when the recipe generates a hit of the same role and beat for every key.
bool keepsLockedHits (const LongFormRhythmRecipe& recipe, const std::vector<LockedHitKey>& keys);

// Seed mapping of a 64-bit draw into 1..16777215.
std::uint64_t seedFromDraw (std::uint64_t draw) noexcept;

// The best of up to 24 candidate seeds for the direction, preferring those
// that still generate every locked hit; the current seed when none was drawn.
std::uint64_t generateVariationSeed (const VeldmoranAudioProcessor& processor, VariationFamily family,
                                     std::uint32_t page, const RhythmDna& dna, const LongFormSettings& settings,
                                     const Pattern* pattern, const LongFormRhythmRecipe* recipe);

// The same search with the current seed given directly.
std::uint64_t generateVariationSeed (std::uint64_t currentSeed, VariationFamily family, std::uint32_t page,
                                     const RhythmDna& dna, const LongFormSettings& settings, const Pattern* pattern,
                                     const LongFormRhythmRecipe* recipe);
} // namespace veldmoran
