/*
 * Runs the commands that pick a new seed and rebuild the long-form groove from it: free random,
 * variation and new groove. Each body takes processorMutex, clears regeneratePending, derives the
 * seed, calls setSeed and then regenerateLongForm, recording its progress in a
 * SeedCommandProgress. runSeedCommand wraps each body. A failure before the rebuild restores the
 * old seed, clears the pending flag and reports the groove unchanged, while a failure after the
 * rebuild is reported as late.
 */
#include "processor/VeldmoranAudioProcessor.h"

#include "processor/CommandFailure.h"

#include "model/LongFormRender.h"
#include "model/SeededRandom.h"

namespace veldmoran
{
namespace
{
juce::String toText (std::string_view text)
{
    // Takes pointer and length, so the view needs no terminating null.
    return juce::String (text.data(), text.size());
}

struct SeedCommandProgress
{
    bool seedChanged = false; // the seed moved but the groove does not match it yet
    bool rebuilt = false;     // the new groove is published
};

// Runs a command that sets a new seed and rebuilds. When it fails before the
// rebuild, the old seed is put back so seed and groove still match, and the
// status says the groove is unchanged.
template <typename Body, typename ClearPending>
void runSeedCommand (VeldmoranAudioProcessor& processor, const char* failureText, Body&& body,
                     ClearPending&& clearPending) noexcept
{
    // Read before the body runs, as the seed to put back on failure.
    const auto oldSeed = processor.getSeed();
    SeedCommandProgress progress;
    try
    {
        body (progress);
        return;
    }
    catch (...)
    {
        // The new groove is already out and matches the new seed, so the seed is not rolled back.
        if (progress.rebuilt)
            return reportLateFailure (processor);
    }
    // Restoring is best effort: an error here is swallowed so the failure is still reported.
    try
    {
        if (progress.seedChanged)
            processor.setSeed (oldSeed, true);
    }
    catch (...)
    {
    }
    clearPending();
    reportCommandFailure (processor, failureText);
}

// Density and chaos come in as activity and evolution; every settings object built here uses DNA
// mode and the long-form per-bar maximum.
LongFormSettings commandSettings (std::uint16_t length, float activity, float evolution, GrooveFamily family)
{
    LongFormSettings settings;
    settings.length = length;
    settings.activity = (double) activity;
    settings.evolution = (double) evolution;
    settings.maxEventsPerBar = maxLongFormEventsPerBar;
    settings.mode = LongFormMode::Dna;
    settings.family = family;
    return settings;
}
} // namespace

void VeldmoranAudioProcessor::generateFreeRandomGroove()
{
    runSeedCommand (
        *this, "Free random groove failed safely / groove unchanged",
        [this] (SeedCommandProgress& progress) {
            const std::lock_guard<std::mutex> lock (processorMutex);
            // Any queued regeneration is dropped before the new groove is built.
            regeneratePending.store (false);

            const auto oldSeed = getSeed();
            auto stream = makeSeededRandom (oldSeed, RandomSalt::seedChange, RandomTag::freeRandom);
            auto seed = wrapSeed (stream.nextU64());
            // Forces a different seed: a seed below kMaxSeed becomes seed + 1, and kMaxSeed itself
            // wraps to 1.
            if (seed == oldSeed)
                seed = seed % kMaxSeed + 1;

            // Set before setSeed, so a throw inside setSeed still restores the old seed.
            progress.seedChanged = true;
            setSeed (seed, true);
            regenerateLongForm (false, LongFormMode::FreeRandom, std::nullopt);
            // Rebuilt and matching: from here a failure is reported as late and the new seed is
            // kept.
            progress = { false, true };

            setStatusText ("Free random groove ready / tempo synced / locks preserved");
            markStateChanged();
        },
        [this] { regeneratePending.store (false); });
}

void VeldmoranAudioProcessor::generateVariation (VariationFamily family, std::int32_t page)
{
    // An out-of-range family falls back to Pocket.
    if ((std::uint8_t) family >= variationFamilyCount)
        family = VariationFamily::Pocket;

    runSeedCommand (
        *this, "Variation failed safely / groove unchanged",
        [this, family, page] (SeedCommandProgress& progress) {
            const std::lock_guard<std::mutex> lock (processorMutex);
            regeneratePending.store (false);
            const auto dna = getCurrentRhythmDna();
            const auto settings = commandSettings (barsFromChoiceParameter (barsValue), parameterValue (densityValue, 0.48f),
                                                   parameterValue (chaosValue, 0.2f), toGrooveFamily (family));

            const auto rhythm = getPublishedRhythm();
            const Pattern* pattern = rhythm != nullptr ? rhythm->pattern.get() : nullptr;
            const LongFormRhythmRecipe* recipe = rhythm != nullptr ? rhythm->recipe.get() : nullptr;

            // The variation seed depends on the family, the page, the current DNA and settings,
            // and the groove now published.
            const auto seed = generateVariationSeed (*this, family, (std::uint32_t) page, dna, settings, pattern, recipe);
            progress.seedChanged = true;
            setSeed (seed, true);
            regenerateLongForm (false, LongFormMode::Dna, toGrooveFamily (family));
            progress = { false, true };

            setStatusText (toText (variationFamilyName (family)) + " variation ready / locks preserved");
            markStateChanged();
        },
        [this] { regeneratePending.store (false); });
}

void VeldmoranAudioProcessor::generateNewGroove()
{
    runSeedCommand (
        *this, "New groove failed safely / groove unchanged",
        [this] (SeedCommandProgress& progress) {
            const std::lock_guard<std::mutex> lock (processorMutex);
            regeneratePending.store (false);
            const auto dna = getCurrentRhythmDna();

            const auto rhythm = getPublishedRhythm();
            const Pattern* pattern = rhythm != nullptr ? rhythm->pattern.get() : nullptr;
            const LongFormRhythmRecipe* recipe = rhythm != nullptr ? rhythm->recipe.get() : nullptr;
            // Without a recipe the current family is taken as Balanced.
            const auto currentFamily = recipe != nullptr ? recipe->settings().family : GrooveFamily::Balanced;

            const auto next = pickNextGrooveFamily (getSeed(), RandomTag::newGroove, currentFamily);
            const auto settings = commandSettings (barsFromChoiceParameter (barsValue), parameterValue (densityValue, 0.48f),
                                                   parameterValue (chaosValue, 0.2f), next);

            // A new groove goes through the variation seed path, using the Percussion family, the
            // newGroove tag as page, and settings carrying the next family.
            const auto seed = generateVariationSeed (*this, VariationFamily::Percussion,
                                                     (std::uint32_t) RandomTag::newGroove, dna, settings, pattern, recipe);
            progress.seedChanged = true;
            setSeed (seed, true);
            regenerateLongForm (false, LongFormMode::Dna, next);
            progress = { false, true };

            setStatusText ("New " + toText (grooveFamilyName (next)) + " groove ready / locks preserved");
            markStateChanged();
        },
        [this] { regeneratePending.store (false); });
}
} // namespace veldmoran
