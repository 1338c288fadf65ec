#include "processor/VeldmoranAudioProcessor.h"

#include "model/BuiltInStyles.h"
#include "model/PatternGenerator.h"
#include "model/RhythmDnaText.h"
#include "platform/StringSet.h"
#include "platform/Utf8.h"
#include "processor/Regeneration.h"
#include "processor/StateChunk.h"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace veldmoran
{
namespace
{
constexpr std::uint32_t kChunkMagic = 0x21324356;
// Our own trees are four levels deep; the framework's XML and tree readers
// recurse once per level, so a deeply nested chunk could exhaust the stack.
constexpr int kMaxChunkDepth = 32;

// The list keeps its first-seen order; the set, filled alongside, answers "listed already?".
void appendUnique (std::vector<juce::String>& list, StringSet& listed, const juce::String& text)
{
    if (listed.insert (text).second)
        list.push_back (text);
}

// In one pass: removing copies one at a time shifts all later children each time,
// which a chunk with many copies turns into minutes.
void removeCustomStates (juce::ValueTree& tree)
{
    std::vector<juce::ValueTree> kept;
    kept.reserve ((std::size_t) tree.getNumChildren());
    for (const auto& child : tree)
        if (! child.hasType (stateIds::customState))
            kept.push_back (child);
    if ((int) kept.size() == tree.getNumChildren())
        return;
    tree.removeAllChildren (nullptr);
    for (const auto& child : kept)
        tree.appendChild (child, nullptr);
}

// The chunk's tree, or an invalid tree when the bytes are not a state chunk.
juce::ValueTree decodeChunk (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};
    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != kChunkMagic)
        return {};
    const auto length = (int) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length <= 0)
        return {};
    const auto textSize = (std::size_t) std::min (sizeInBytes - 8, length);
    if (! xmlNestingWithinLimit (std::string_view (bytes + 8, textSize), kMaxChunkDepth))
        return {};
    // The framework's XML reader runs past the end of malformed UTF-8.
    if (! isValidUtf8 (std::string_view (bytes + 8, textSize)))
        return {};
    auto xml = juce::parseXML (juce::String::fromUTF8 (bytes + 8, (int) textSize));
    if (xml == nullptr)
        return {};
    return juce::ValueTree::fromXml (*xml);
}

// replaceState leaves a parameter alone when the saved value snaps to the step it is on
// already, so a toggle a host left at 0.617 would keep that raw value where 1 was saved.
// Each parameter is set to exactly its restored step, telling the host as replaceState would.
void settleRestoredParameters (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& tree)
{
    for (auto* parameter : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            if (const auto* restored = tree.getRawParameterValue (ranged->paramID))
            {
                const float exact = ranged->convertTo0to1 (restored->load());
                if (ranged->getValue() != exact)
                    ranged->setValueNotifyingHost (exact);
            }
}

void writeRecipeParams (juce::ValueTree& state, const LongFormRhythmRecipe& recipe)
{
    setStateParamValue (state, parameterIds::seed, (float) recipe.seed());
    setStateParamValue (state, parameterIds::density, (float) recipe.settings().activity);
    setStateParamValue (state, parameterIds::chaos, (float) recipe.settings().evolution);
    setStateParamValue (state, parameterIds::bars, choiceIndexFromBars (recipe.settings().length));
}
} // namespace

// ---------------------------------------------------------------- writer

juce::ValueTree VeldmoranAudioProcessor::createCustomState (const std::shared_ptr<const PublishedRhythm>& rhythm)
{
    RhythmDna dna;
    std::vector<juce::String> referenced, missing;
    std::vector<SampleIdentity> identities;
    {
        const juce::ScopedLock lock (stateLock);
        dna = currentRhythmDna;
        referenced = referencedSamplePaths;
        missing = missingSamplePaths;
        identities = soundIdentities;
    }

    const LongFormRhythmRecipe* recipe = rhythm != nullptr ? rhythm->recipe.get() : nullptr;

    juce::ValueTree custom (stateIds::customState);
    custom.setProperty ("version", kCustomStateVersion, nullptr);
    custom.setProperty ("seed64", juce::String (recipe != nullptr ? recipe->seed() : getSeed()), nullptr);
    const auto dnaText = serializeRhythmDna (dna);
    custom.setProperty ("rhythmDNA", juce::String::fromUTF8 (dnaText.data(), (int) dnaText.size()), nullptr);

    if (recipe != nullptr)
    {
        custom.appendChild (makeLongFormState (recipe->settings()), nullptr);
        if (! recipe->overrides().empty())
            custom.appendChild (makeOverridesState (recipe->overrides()), nullptr);
    }

    const StringSet missingSet (missing.begin(), missing.end());
    StringSet identityPaths;
    for (const auto& identity : identities)
    {
        identityPaths.insert (identity.path);
        custom.appendChild (makeIdentitySampleState (identity, missingSet.count (identity.path) != 0), nullptr);
    }
    for (const auto& path : referenced)
        if (identityPaths.count (path) == 0)
            custom.appendChild (makePathSampleState (path, missingSet.count (path) != 0), nullptr);

    if (rhythm != nullptr && rhythm->pattern != nullptr)
        custom.appendChild (makePatternState (*rhythm->pattern), nullptr);

    if (const auto target = getPublishedTextureTarget())
    {
        juce::String name;
        {
            const juce::ScopedLock lock (stateLock);
            name = textureTargetName;
        }
        custom.appendChild (makeTextureTargetState (*target, name), nullptr);
    }
    return custom;
}

void VeldmoranAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        consumePendingRegeneration();
        auto state = parameters.copyState();
        const auto rhythm = getPublishedRhythm();
        if (rhythm != nullptr && rhythm->recipe != nullptr)
            writeRecipeParams (state, *rhythm->recipe);
        state.appendChild (createCustomState (rhythm), nullptr);
        writeDoublesAsText (state);
        if (const auto xml = state.createXml())
            copyXmlToBinary (*xml, destData);
    }
    catch (...)
    {
        // Out of memory: the host gets no chunk rather than a partial one.
        destData.reset();
    }
}

// ---------------------------------------------------------------- restore

void VeldmoranAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    bool awaitingImport = false;
    try
    {
        auto tree = decodeChunk (data, sizeInBytes);
        // The constant, not the live tree: another restore may be replacing that under the mutex.
        if (! tree.isValid() || tree.getType() != juce::Identifier (parameterTreeType))
            return;

        // Everything the chunk says, read before anything is stopped or replaced.
        auto custom = tree.getChildWithName (stateIds::customState);
        const bool hasCustom = custom.isValid();
        juce::var savedSeed;
        std::optional<RhythmDna> savedDna;
        std::vector<LongFormOverride> overrides;
        std::unique_ptr<Pattern> savedPattern;
        std::vector<SampleStateEntry> sampleEntries;
        std::optional<TextureTarget> savedTarget;
        juce::String savedTargetName;
        if (hasCustom)
        {
            // Every copy goes: one left in the live tree would be read first next time.
            removeCustomStates (tree);
            savedSeed = custom.getProperty ("seed64");
            savedDna = parseRhythmDna (custom.getProperty ("rhythmDNA").toString().toStdString());
            overrides = readOverridesState (custom);
            savedPattern = readPatternState (custom);
            const auto targetElement = custom.getChildWithName (stateIds::textureTarget);
            if (targetElement.isValid())
            {
                savedTarget = readTextureTargetState (targetElement);
                savedTargetName = targetElement.getProperty ("sourceName").toString();
            }
            sampleEntries = readSampleStates (custom, readStateVersion (custom));
        }
        // A value a host's locale wrote with a decimal comma would read as its leading digits.
        readLocaleParamValues (tree);
        // A non-finite value would reach the host and the audio thread as is: the
        // parameter keeps its default instead.
        for (auto child : tree)
            if (child.hasType (stateIds::param) && child.hasProperty ("value")
                && ! std::isfinite (child.getProperty ("value").toString().getDoubleValue()))
                child.removeProperty ("value", nullptr);
        for (int role = 0; role < (int) rhythmRoleCount; ++role)
        {
            addStateParamIfMissing (tree, roleMuteId (role), 0.0f);
            addStateParamIfMissing (tree, roleSoloId (role), 0.0f);
            addStateParamIfMissing (tree, roleSampleId (role), 0.0f);
        }

        // Stop pending work; a worker's lock comes before processorMutex.
        cancelPendingUpdate();
        hostNotifyPending.store (false);
        rhythmTrainingService.cancel();
        textureTargetImportService.cancel();
        sampleImportService.clear();
        restoreImportWait.release(); // an earlier restore's import was just dropped
        cancelPendingUpdate();
        hostNotifyPending.store (false);

        std::vector<juce::String> importList;
        std::vector<SampleIdentity> identities;
        {
            const std::lock_guard<std::mutex> processorLock (processorMutex);

            parameters.replaceState (tree);
            settleRestoredParameters (*this, parameters);
            regeneratePending.store (false);

            RhythmDna dna = makeBuiltInRhythmDna (RhythmStyle::House);
            if (hasCustom)
            {
                // The fallback is the seed the restored parameters just set.
                setSeed (varToUint64 (savedSeed, getSeed()), false);
                if (savedDna)
                    dna = std::move (*savedDna);
            }
            else if (const auto* seedValue = parameters.getRawParameterValue (parameterIds::seed))
            {
                setSeed ((std::uint64_t) std::max (0.0f, std::nearbyint (seedValue->load())), false);
            }
            {
                const juce::ScopedLock lock (stateLock);
                currentRhythmDna = dna;
            }

            LongFormFallbacks fallbacks;
            fallbacks.length = barsFromChoiceParameter (barsValue);
            fallbacks.activity = parameterValue (densityValue, 0.48f);
            fallbacks.evolution = parameterValue (chaosValue, 0.2f);

            if (hasCustom)
            {
                const auto longForm = custom.getChildWithName (stateIds::longForm);
                if (longForm.isValid())
                {
                    const auto recipe =
                        makeLongFormRecipe (dna, overrides, readLongFormState (longForm, fallbacks), getSeed());
                    auto pattern = savedPattern != nullptr ? std::move (savedPattern)
                                                           : buildPreviewPattern (*recipe, nullptr, 0.0f);
                    publishRhythm (std::move (pattern), recipe);
                }
                else
                {
                    auto pattern = std::move (savedPattern);
                    if (pattern == nullptr)
                    {
                        PatternGenerationOptions options;
                        options.barCount = 4;
                        options.intensity = 2.0 * (double) parameterValue (densityValue, 0.48f);
                        options.maxEventsPerBar = maxLongFormEventsPerBar;
                        pattern = std::make_unique<Pattern> (generatePattern (dna, getSeed(), options));
                    }
                    publishRhythm (std::move (pattern), nullptr);
                }

                publishTextureTarget (savedTarget.value_or (makeDefaultTextureTarget()));
                {
                    const juce::ScopedLock lock (stateLock);
                    textureTargetName = savedTarget ? savedTargetName : juce::String();

                    referencedSamplePaths.clear();
                    missingSamplePaths.clear();
                    soundIdentities.clear();
                    unavailableSoundCount = 0;
                    pendingEditSampleId.fill (0);

                    StringSet referencedSet, importSet;
                    for (auto& entry : sampleEntries)
                    {
                        const auto fullPath = fullSoundPath (entry.path);
                        // A path this system cannot name (a Windows path here) is still
                        // handed over as written, and the import reports it missing.
                        const auto importPath = fullPath.isNotEmpty() ? fullPath : entry.path;
                        // No file is looked for here: the host waits for this call, and a share
                        // may take seconds per query. The import worker looks for every path
                        // (a folder is not walked) and its result brings the answers; until
                        // then every saved sound counts as not found yet, as its identity
                        // counts as unavailable.
                        if (referencedSet.insert (entry.path).second)
                        {
                            referencedSamplePaths.push_back (entry.path);
                            missingSamplePaths.push_back (entry.path);
                        }
                        appendUnique (importList, importSet, importPath);
                        if (entry.identity)
                        {
                            entry.identity->path = importPath;
                            identities.push_back (*entry.identity);
                        }
                    }
                    soundIdentities = identities;
                    unavailableSoundCount = (std::int32_t) identities.size();
                    missingSoundCount = countMissingSounds (missingSamplePaths, soundIdentities, unavailableSoundCount);
                    statusText = importList.empty() ? juce::String ("State restored; drop samples to play")
                                                    : juce::String ("Restoring sample library locally...");
                }
                // From here an offline render waits for the sounds instead of bouncing silence.
                if (! importList.empty())
                {
                    restoreImportWait.expect();
                    awaitingImport = true;
                }
                publishLibrary (makeEmptyLibrarySnapshot());
                regeneratePending.store (false);
            }
            else
            {
                LongFormSettings settings;
                settings.length = fallbacks.length;
                settings.activity = (double) fallbacks.activity;
                settings.evolution = (double) fallbacks.evolution;
                settings.maxEventsPerBar = maxLongFormEventsPerBar;
                settings.mode = LongFormMode::Dna;
                settings.family = GrooveFamily::Balanced;
                const auto recipe = makeLongFormRecipe (dna, {}, settings, getSeed());
                publishRhythm (buildPreviewPattern (*recipe, nullptr, 0.0f), recipe);
                {
                    const juce::ScopedLock lock (stateLock);
                    referencedSamplePaths.clear();
                    missingSamplePaths.clear();
                    soundIdentities.clear();
                    unavailableSoundCount = 0;
                    missingSoundCount = 0;
                    pendingEditSampleId.fill (0);
                    textureTargetName.clear();
                    statusText = "State restored; drop samples to play";
                }
                publishLibrary (makeEmptyLibrarySnapshot());
                publishTextureTarget (makeDefaultTextureTarget());
                regeneratePending.store (false);
            }
        }

        // A wait expected above implies a named sound, so the import it waits for starts here.
        if (restoreStartsImport (sampleEntries)
            && ! sampleImportService.requestImport (std::move (importList), nullptr, true, true, false,
                                                    std::move (identities)))
        {
            // No worker thread: no result will come to release the wait.
            restoreImportWait.release();
            setStatusText ("Sample import failed safely");
        }
        awaitingImport = false; // the import's result releases the wait now
        triggerAsyncUpdate();
    }
    catch (...)
    {
        // Out of memory part-way: what was already installed stays, and nothing escapes to the host.
        if (awaitingImport)
            restoreImportWait.release();
    }
}

// ---------------------------------------------------------------- export capture

ExportSnapshot VeldmoranAudioProcessor::captureExportSnapshot()
{
    const std::lock_guard<std::mutex> lock (processorMutex);
    consumePendingRegeneration();

    auto state = parameters.copyState();
    const auto rhythm = getPublishedRhythm();

    ExportSnapshot snapshot;
    if (rhythm != nullptr)
    {
        if (rhythm->pattern != nullptr)
            snapshot.pattern = *rhythm->pattern;
        snapshot.longFormRecipe = rhythm->recipe;
    }

    if (snapshot.longFormRecipe != nullptr)
    {
        snapshot.seed = snapshot.longFormRecipe->seed();
        writeRecipeParams (state, *snapshot.longFormRecipe);
    }
    else
    {
        const double seedValue = std::nearbyint ((double) getStateParamValue (state, parameterIds::seed, 1.0f));
        snapshot.seed = wrapSeed (seedValue >= 1.0 ? (std::uint64_t) std::min (seedValue, 1.0e18) : 0);
    }

    snapshot.library = getSampleLibrary();
    if (const auto target = getPublishedTextureTarget())
        snapshot.textureTarget = *target;

    const auto unit = [&state] (const juce::String& id) {
        return std::clamp (getStateParamValue (state, id, 0.0f), 0.0f, 1.0f);
    };
    snapshot.species = unit (parameterIds::species);
    snapshot.unify = unit (parameterIds::unify);
    for (int role = 0; role < (int) rhythmRoleCount; ++role)
    {
        snapshot.roleMute[(size_t) role] = getStateParamValue (state, roleMuteId (role), 0.0f) >= 0.5f;
        snapshot.roleSolo[(size_t) role] = getStateParamValue (state, roleSoloId (role), 0.0f) >= 0.5f;
        const float rank = std::nearbyint (getStateParamValue (state, roleSampleId (role), 0.0f));
        snapshot.roleSample[(size_t) role] = (std::uint8_t) std::clamp (rank, 0.0f, 64.0f);
    }

    {
        const juce::ScopedLock stateGuard (stateLock);
        snapshot.rhythmDnaName = juce::String::fromUTF8 (currentRhythmDna.name.data(), (int) currentRhythmDna.name.size());
    }

    auto custom = createCustomState (rhythm);
    custom.setProperty ("seed64", juce::String (snapshot.seed), nullptr);
    state.appendChild (custom, nullptr);
    writeDoublesAsText (state);
    if (const auto xml = state.createXml())
        copyXmlToBinary (*xml, snapshot.processorState);
    return snapshot;
}
} // namespace veldmoran
