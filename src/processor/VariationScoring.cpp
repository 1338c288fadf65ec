/*
 * Picks a new seed for a variation family. It builds a baseline recipe from the current seed with
 * no overrides, renders its first bars and reduces them to features. It then draws candidate seeds
 * from a random stream keyed by family and page, builds each as a recipe and scores its features
 * against the baseline with the family's formula. The winner is the best-scoring candidate whose
 * endless render still holds every locked hit; failing that, the best candidate; failing that, the
 * current seed. The helpers above the entry points map an out-of-range family to Pocket and turn a
 * recipe into features.
 */
#include "processor/VariationScoring.h"

#include "model/BarEventBuffer.h"
#include "model/SeededRandom.h"
#include "processor/ParameterLayout.h"
#include "processor/Regeneration.h"
#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veldmoran
{
namespace
{
// Any byte value at or above variationFamilyCount reads as Pocket, so both name switches below
// fall back to it.
VariationFamily sanitised (VariationFamily family) noexcept
{
    return (std::uint8_t) family < variationFamilyCount ? family : VariationFamily::Pocket;
}

// At most 24 distinct candidates are scored, and at most 192 draws are made counting repeats, so
// the loop ends even when the stream keeps repeating seeds; 16 is the bar window used when the
// form length is not 1..15.
constexpr std::size_t maxCandidates = 24;
constexpr std::size_t maxCandidateDraws = 192;
constexpr std::uint64_t maxFeatureBars = 16;
} // namespace

std::string_view variationFamilyName (VariationFamily family) noexcept
{
    switch (sanitised (family))
    {
        case VariationFamily::Minimal: return "Minimal";
        case VariationFamily::DoubleTime: return "Double Time";
        case VariationFamily::Broken: return "Broken";
        case VariationFamily::Fill: return "Fill";
        case VariationFamily::HalfTime: return "Half Time";
        case VariationFamily::Rolling: return "Rolling";
        case VariationFamily::Percussion: return "Percussion";
        case VariationFamily::Pocket:
        default: return "Pocket";
    }
}

GrooveFamily toGrooveFamily (VariationFamily family) noexcept
{
    switch (sanitised (family))
    {
        case VariationFamily::Minimal: return GrooveFamily::Minimal;
        case VariationFamily::DoubleTime: return GrooveFamily::DoubleTime;
        case VariationFamily::Broken: return GrooveFamily::Broken;
        case VariationFamily::Fill: return GrooveFamily::FillDriven;
        case VariationFamily::HalfTime: return GrooveFamily::HalfTime;
        case VariationFamily::Rolling: return GrooveFamily::Rolling;
        case VariationFamily::Percussion: return GrooveFamily::PercussionLed;
        case VariationFamily::Pocket:
        default: return GrooveFamily::Pocket;
    }
}

// Renders bars 0 to barCount-1 and stops at the first bar that fails to render; the bars after it
// keep a count of 0 but still count in the per-bar divisor. Syncopation per hit is twice its
// distance from the nearest whole beat, capped at 1 (beat 1.25 gives 0.5, beat 1.5 gives 1).
// Looseness is 8 times the absolute microtiming, capped at 1 (0.05 gives 0.4).
VariationFeatures analyzeRecipeFeatures (const LongFormRhythmRecipe& recipe, std::uint64_t barCount,
                                         const HitKeySet* comparison, HitKeySet* output)
{
    VariationFeatures features;
    BarEventBuffer buffer;
    HitKeySet keys;
    std::vector<double> counts ((std::size_t) barCount, 0.0);

    double hits = 0.0, fillScore = 0.0, syncopationSum = 0.0, loosenessSum = 0.0, lateFillHits = 0.0;
    for (std::uint64_t j = 0; j < barCount; ++j)
    {
        if (! recipe.renderBar (j, buffer))
            break;
        const auto& context = buffer.context();
        counts[(std::size_t) j] = (double) buffer.count();
        hits += (double) buffer.count();
        if (context.bigFillBar)
            fillScore += 2.0;
        else if (context.fillBar)
            fillScore += 1.0;
        for (const auto& hit : buffer)
        {
            keys.insert (hitKey (j, hit));
            syncopationSum += std::min (2.0 * std::abs (hit.beat - std::round (hit.beat)), 1.0);
            loosenessSum += std::min (8.0 * std::abs (hit.microtiming), 1.0);
            if (context.fillBar && hit.beat >= 2.0)
                lateFillHits += 1.0;
        }
    }

    // The divisor is at least 1, so barCount 0 gives density 0 rather than a division by zero.
    const double d = (double) std::max<std::uint64_t> (barCount, 1);
    features.density = hits / d;
    if (hits > 0.0)
    {
        features.syncopation = syncopationSum / hits;
        features.looseness = loosenessSum / hits;
        // Big fill bars add 2 and plain fill bars add 1, averaged per bar, plus the share of hits
        // that fall at beat 2 or later in a fill bar.
        features.fillActivity = fillScore / d + lateFillHits / hits;
    }
    double variance = 0.0;
    for (const double count : counts)
        variance += (count - features.density) * (count - features.density) / d;
    // The standard deviation of per-bar counts over the mean, with the mean floored at 1: counts 4
    // and 8 give mean 6 and variance 4, so the spread is 2 / 6 ≈ 0.33.
    features.densitySpread = std::sqrt (variance) / std::max (features.density, 1.0);

    // Jaccard overlap of hit keys: 6 keys in common, 10 in the comparison and 8 here give a union
    // of 12 and a similarity of 0.5. Two empty sets count as identical.
    if (comparison != nullptr)
    {
        std::size_t common = 0;
        for (const auto key : keys)
            common += comparison->count (key);
        const auto unionSize = comparison->size() + keys.size() - common;
        features.similarity = unionSize == 0 ? 1.0 : (double) common / (double) unionSize;
    }
    if (output != nullptr)
        *output = std::move (keys);
    return features;
}

double scoreVariationCandidate (VariationFamily family, const VariationFeatures& c,
                                const VariationFeatures& b) noexcept
{
    // The relative density change from the baseline, with the baseline density floored at 1.
    const double e = std::abs (c.density - b.density) / std::max (b.density, 1.0);
    // The switch uses the raw byte, not the sanitised family. An unknown value scores negative
    // infinity, so no later candidate ever beats the first one drawn.
    switch ((std::uint8_t) family)
    {
        case 0: return 4.0 * c.similarity - e - 0.25 * std::abs (c.looseness - b.looseness);
        case 1: return 0.2 * c.similarity - c.density;
        case 2: return 0.15 * (1.0 - c.similarity) + c.density;
        case 3: return 0.2 * c.similarity + 4.0 * c.syncopation;
        case 4: return 4.0 * c.fillActivity + c.densitySpread;
        case 5: return 3.0 * (1.0 - c.similarity) - e + 0.5 * c.syncopation;
        case 6: return 0.2 * c.similarity + 5.0 * c.looseness;
        case 7:
            return 2.0 * (1.0 - c.similarity) + c.densitySpread + c.syncopation + c.fillActivity + c.looseness + e;
        default: return -std::numeric_limits<double>::infinity();
    }
}

// Locked hits are keyed by bar, beat in micro units and role. They come from the recipe's
// non-drawn overrides and from the pattern's hits that the recipe does not record as drawn.
// Sorting makes equal keys adjacent, so unique leaves one key for a hit listed in both places.
std::vector<LockedHitKey> collectLockedHitKeys (const Pattern* pattern, const LongFormRhythmRecipe* recipe)
{
    // A drawn hit plays whatever the seed (its locks only hold it in place):
    // a groove that generated it as well would play it twice.
    const auto isDrawn = [recipe] (const RhythmEvent& hit) {
        const auto* entry = recipe != nullptr ? recipe->findOverride (hit.bar, hit.id) : nullptr;
        return entry != nullptr && entry->userDrawn;
    };
    std::vector<LockedHitKey> keys;
    if (recipe != nullptr)
        for (const auto& entry : recipe->overrides())
            if (entry.event.hasAnyLock() && ! entry.userDrawn)
                keys.push_back ({ entry.absoluteBar, beatMicros (entry.event.beat), (std::uint8_t) entry.event.role });
    if (pattern != nullptr)
        for (const auto& hit : pattern->events)
            if (hit.hasAnyLock() && ! isDrawn (hit))
                keys.push_back ({ hit.bar, beatMicros (hit.beat), (std::uint8_t) hit.role });
    std::sort (keys.begin(), keys.end());
    keys.erase (std::unique (keys.begin(), keys.end()), keys.end());
    return keys;
}

// Only role and beatMicros are compared, so a locked hit still counts as kept if its velocity or
// microtiming differs. Any bar that fails to render, or any key without a match, fails the whole
// check.
bool keepsLockedHits (const LongFormRhythmRecipe& recipe, const std::vector<LockedHitKey>& keys)
{
    if (keys.empty())
        return true;
    BarEventBuffer buffer;
    bool rendered = false;
    std::uint64_t renderedBar = 0;
    for (const auto& key : keys)
    {
        // A bar is rendered again only when the key's bar differs from the last one rendered, so
        // consecutive keys on the same bar share one render.
        if (! rendered || renderedBar != key.bar)
        {
            if (! recipe.renderBar (key.bar, buffer))
                return false;
            rendered = true;
            renderedBar = key.bar;
        }
        const bool found = std::any_of (buffer.begin(), buffer.end(), [&key] (const RhythmEvent& hit) {
            return (std::uint8_t) hit.role == key.role && beatMicros (hit.beat) == key.beatMicros;
        });
        if (! found)
            return false;
    }
    return true;
}

std::uint64_t seedFromDraw (std::uint64_t draw) noexcept
{
    return wrapSeed (draw);
}

std::uint64_t generateVariationSeed (const VeldmoranAudioProcessor& processor, VariationFamily family,
                                     std::uint32_t page, const RhythmDna& dna, const LongFormSettings& settings,
                                     const Pattern* pattern, const LongFormRhythmRecipe* recipe)
{
    return generateVariationSeed (processor.getSeed(), family, page, dna, settings, pattern, recipe);
}

std::uint64_t generateVariationSeed (std::uint64_t currentSeed, VariationFamily family, std::uint32_t page,
                                     const RhythmDna& dna, const LongFormSettings& settings, const Pattern* pattern,
                                     const LongFormRhythmRecipe* recipe)
{
    const auto keys = collectLockedHitKeys (pattern, recipe);
    // Form lengths 1 to 15 are analysed in full; 0 or anything over 15 is analysed over 16 bars.
    const std::uint64_t n = (settings.length >= 1 && settings.length <= 15) ? settings.length : maxFeatureBars;

    HitKeySet baselineKeys;
    // The baseline is built with no overrides, and its hit keys become the comparison set for each
    // candidate's similarity.
    const LongFormRhythmRecipe baseline (dna, currentSeed, settings, {});
    const auto base = analyzeRecipeFeatures (baseline, n, nullptr, &baselineKeys);

    // The stream depends only on the current seed, the salt, the family and the page, so the same
    // inputs replay the same candidates, while another page yields another set.
    auto candidates = makeSeededRandom (
        currentSeed, RandomSalt::seedChange,
        hashRandomContext ({ RandomTag::grooveCandidates, (std::uint64_t) (std::uint8_t) family, (std::uint64_t) page }));

    auto endlessSettings = settings;
    endlessSettings.length = 0;

    // Seeding the list with the current seed keeps it from being chosen as a candidate. A repeated
    // seed is skipped without counting toward the 24, though its draw still counts toward the 192.
    std::vector<std::uint64_t> seen { currentSeed };
    std::size_t taken = 0;
    bool haveBest = false, haveQualified = false;
    double bestScore = 0.0, qualifiedScore = 0.0;
    std::uint64_t bestSeed = currentSeed, qualifiedSeed = currentSeed;

    for (std::size_t draws = 0; taken < maxCandidates && draws < maxCandidateDraws; ++draws)
    {
        const auto t = seedFromDraw (candidates.nextU64());
        if (std::find (seen.begin(), seen.end(), t) != seen.end())
            continue;
        seen.push_back (t);
        ++taken;

        const LongFormRhythmRecipe candidate (dna, t, settings, {});
        const auto features = analyzeRecipeFeatures (candidate, n, &baselineKeys, nullptr);
        const double score = scoreVariationCandidate (family, features, base);

        if (! haveBest || score > bestScore)
        {
            haveBest = true;
            bestScore = score;
            bestSeed = t;
        }

        bool qualifies = true;
        if (! keys.empty())
        {
            // Length 0 renders the endless form, so locks on bars beyond the 16-bar analysis
            // window are still checked.
            const LongFormRhythmRecipe endless (dna, t, endlessSettings, {});
            qualifies = keepsLockedHits (endless, keys);
        }
        if (qualifies && (! haveQualified || score > qualifiedScore))
        {
            haveQualified = true;
            qualifiedScore = score;
            qualifiedSeed = t;
        }
    }

    if (haveQualified)
        return qualifiedSeed;
    return haveBest ? bestSeed : currentSeed;
}
} // namespace veldmoran
