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
    return juce::String (text.data(), text.size());
}
} // namespace

void VeldmoranAudioProcessor::generateFreeRandomGroove()
{
    const auto oldSeed = getSeed();
    bool seedChanged = false, rebuilt = false;
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        regeneratePending.store (false);

        auto stream = makeSeededRandom (oldSeed, RandomSalt::seedChange, RandomTag::freeRandom);
        auto seed = wrapSeed (stream.nextU64());
        if (seed == oldSeed)
            seed = seed % kMaxSeed + 1;

        seedChanged = true;
        setSeed (seed, true);
        regenerateLongForm (false, LongFormMode::FreeRandom, std::nullopt);
        seedChanged = false; // the groove now matches the new seed
        rebuilt = true;

        setStatusText ("Free random groove ready / tempo synced / locks preserved");
        markStateChanged();
        return;
    }
    catch (...)
    {
        if (rebuilt)
            return reportLateFailure (*this);
    }
    // The groove was not rebuilt: put the old seed back so both still match.
    try
    {
        if (seedChanged)
            setSeed (oldSeed, true);
    }
    catch (...)
    {
    }
    regeneratePending.store (false);
    reportCommandFailure (*this, "Free random groove failed safely / groove unchanged");
}

void VeldmoranAudioProcessor::generateVariation (VariationFamily family, std::int32_t page)
{
    if ((std::uint8_t) family >= variationFamilyCount)
        family = VariationFamily::Pocket;

    const auto oldSeed = getSeed();
    bool seedChanged = false, rebuilt = false;
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        regeneratePending.store (false);
        const auto dna = getCurrentRhythmDna();

        LongFormSettings settings;
        settings.length = barsFromChoiceParameter (barsValue);
        settings.activity = (double) parameterValue (densityValue, 0.48f);
        settings.evolution = (double) parameterValue (chaosValue, 0.2f);
        settings.maxEventsPerBar = maxLongFormEventsPerBar;
        settings.mode = LongFormMode::Dna;
        settings.family = toGrooveFamily (family);

        const auto rhythm = getPublishedRhythm();
        const Pattern* pattern = rhythm != nullptr ? rhythm->pattern.get() : nullptr;
        const LongFormRhythmRecipe* recipe = rhythm != nullptr ? rhythm->recipe.get() : nullptr;

        const auto seed = generateVariationSeed (*this, family, (std::uint32_t) page, dna, settings, pattern, recipe);
        seedChanged = true;
        setSeed (seed, true);
        regenerateLongForm (false, LongFormMode::Dna, toGrooveFamily (family));
        seedChanged = false; // the groove now matches the new seed
        rebuilt = true;

        setStatusText (toText (variationFamilyName (family)) + " variation ready / locks preserved");
        markStateChanged();
        return;
    }
    catch (...)
    {
        if (rebuilt)
            return reportLateFailure (*this);
    }
    try
    {
        if (seedChanged)
            setSeed (oldSeed, true);
    }
    catch (...)
    {
    }
    regeneratePending.store (false);
    reportCommandFailure (*this, "Variation failed safely / groove unchanged");
}

void VeldmoranAudioProcessor::generateNewGroove()
{
    const auto oldSeed = getSeed();
    bool seedChanged = false, rebuilt = false;
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        regeneratePending.store (false);
        const auto dna = getCurrentRhythmDna();

        LongFormSettings settings;
        settings.length = barsFromChoiceParameter (barsValue);
        settings.activity = (double) parameterValue (densityValue, 0.48f);
        settings.evolution = (double) parameterValue (chaosValue, 0.2f);
        settings.maxEventsPerBar = maxLongFormEventsPerBar;
        settings.mode = LongFormMode::Dna;

        const auto rhythm = getPublishedRhythm();
        const Pattern* pattern = rhythm != nullptr ? rhythm->pattern.get() : nullptr;
        const LongFormRhythmRecipe* recipe = rhythm != nullptr ? rhythm->recipe.get() : nullptr;
        const auto currentFamily = recipe != nullptr ? recipe->settings().family : GrooveFamily::Balanced;

        const auto next = pickNextGrooveFamily (oldSeed, RandomTag::newGroove, currentFamily);
        settings.family = next;

        const auto seed = generateVariationSeed (*this, VariationFamily::Percussion, (std::uint32_t) RandomTag::newGroove,
                                                 dna, settings, pattern, recipe);
        seedChanged = true;
        setSeed (seed, true);
        regenerateLongForm (false, LongFormMode::Dna, next);
        seedChanged = false; // the groove now matches the new seed
        rebuilt = true;

        setStatusText ("New " + toText (grooveFamilyName (next)) + " groove ready / locks preserved");
        markStateChanged();
        return;
    }
    catch (...)
    {
        if (rebuilt)
            return reportLateFailure (*this);
    }
    try
    {
        if (seedChanged)
            setSeed (oldSeed, true);
    }
    catch (...)
    {
    }
    regeneratePending.store (false);
    reportCommandFailure (*this, "New groove failed safely / groove unchanged");
}
} // namespace veldmoran
