#include "processor/VeldmoranAudioProcessor.h"

#include "platform/StringSet.h"
#include "processor/Regeneration.h"
#include "processor/StateChunk.h"

#include <algorithm>
#include <new>
#include <unordered_map>
#include <unordered_set>

namespace veldmoran
{
namespace
{
constexpr int kPatternRefreshAttempts = 8;

const char* const kEditFailedText = "Sound edit could not be completed";
const char* const kImportFailedText = "Sample import failed safely";
const char* const kTextureFailedText = "Texture Target analysis failed safely";
const char* const kTrainingFailedText = "Vodozu RER learning failed safely";

// The list keeps its first-seen order; the set, filled alongside, answers "listed already?".
void appendUnique (std::vector<juce::String>& list, StringSet& listed, const juce::String& path)
{
    if (listed.insert (path).second)
        list.push_back (path);
}

// Whether a path names an existing file, as the worker found when it made the result: this
// runs under the processor mutex, where a query of a slow share would hold every command and
// the host's save. A path the worker was not asked about keeps what the lists knew of it.
bool existsAsFile (const ImportReport& report, const StringSet& knownMissing, const juce::String& path)
{
    // A relative path names no file we could play; juce::File wants absolute paths.
    if (path.isEmpty() || ! juce::File::isAbsolutePath (path))
        return false;
    const auto answer = report.fileExists.find (path);
    return answer != report.fileExists.end() ? answer->second : knownMissing.count (path) == 0;
}

// The sound lists of the processor, worked on as a copy and swapped in whole.
struct SoundBookkeeping
{
    std::vector<SampleIdentity> identities;
    std::vector<juce::String> referenced;
    std::vector<juce::String> missing;
    std::int32_t unavailable = 0;
    std::int32_t missingCount = 0;
};

void applyImportToBookkeeping (SoundBookkeeping& books, const SampleLibrarySnapshot& library,
                               const ImportReport& report)
{
    if (report.editKind == importKindRemove)
        books.identities.erase (std::remove_if (books.identities.begin(), books.identities.end(),
                                                [&] (const SampleIdentity& identity)
                                                { return identity.id == report.targetId; }),
                                books.identities.end());

    // A restore can bring hundreds of thousands of sounds: every "is it there?" below is a
    // hash lookup, built once, so this stays linear under the processor mutex.
    std::unordered_map<std::string, std::size_t> identityById; // the first identity with each id
    for (std::size_t i = 0; i < books.identities.size(); ++i)
        identityById.try_emplace (books.identities[i].id, i);
    StringSet soundPaths;
    std::unordered_set<std::string> soundIds;
    for (const auto& sound : library.samples)
    {
        if (sound == nullptr)
            continue;
        soundPaths.insert (sound->sourcePath);
        soundIds.insert (sound->id);
        const auto [at, added] = identityById.try_emplace (sound->id, books.identities.size());
        if (added)
            books.identities.push_back (SampleIdentity { sound->id, {}, 0, 0 });
        auto& identity = books.identities[at->second];
        identity.path = sound->sourcePath;
        identity.sourceStartFrame = (std::int64_t) sound->sourceStartFrame;
        identity.sourceEndFrame = (std::int64_t) sound->sourceEndFrame;
    }

    StringSet knownMissing (books.missing.begin(), books.missing.end());
    if (report.restoring)
    {
        // The restore listed every saved path as not found yet, unchecked: the ones missing
        // are those the worker did not find (it was handed each full path), in the restore's order.
        std::vector<juce::String> restoredMissing;
        for (const auto& path : books.referenced)
        {
            const auto fullPath = fullSoundPath (path);
            const auto answer = fullPath.isEmpty() ? report.fileExists.end() : report.fileExists.find (fullPath);
            if (answer == report.fileExists.end() || ! answer->second)
                restoredMissing.push_back (path);
        }
        books.missing = std::move (restoredMissing);
        knownMissing = StringSet (books.missing.begin(), books.missing.end());
    }

    StringSet identityPaths;
    for (const auto& identity : books.identities)
        identityPaths.insert (identity.path);
    std::vector<juce::String> keptMissing;
    StringSet missingSet;
    for (const auto& path : books.missing)
        if (identityPaths.count (path) == 0)
            appendUnique (keptMissing, missingSet, path);
    books.referenced.clear();
    books.missing = std::move (keptMissing);

    StringSet referencedSet;
    for (const auto& identity : books.identities)
    {
        appendUnique (books.referenced, referencedSet, identity.path);
        if (! existsAsFile (report, knownMissing, identity.path))
            appendUnique (books.missing, missingSet, identity.path);
    }
    for (const auto& path : report.missingFiles)
    {
        appendUnique (books.referenced, referencedSet, path);
        appendUnique (books.missing, missingSet, path);
    }
    books.missing.erase (std::remove_if (books.missing.begin(), books.missing.end(),
                                         [&] (const juce::String& path) { return soundPaths.count (path) != 0; }),
                         books.missing.end());

    books.unavailable = 0;
    for (const auto& identity : books.identities)
        if (soundIds.count (identity.id) == 0)
            ++books.unavailable;
    books.missingCount = countMissingSounds (books.missing, books.identities, books.unavailable);
}

juce::String importStatusText (const SoundBookkeeping& books, const ImportReport& report)
{
    if (report.restoring && books.referenced.empty())
        return "State restored; drop samples to play";
    if (report.restoring && books.unavailable >= 1)
        return "State restored; " + juce::String (books.unavailable)
               + (books.unavailable == 1 ? " sound unavailable" : " sounds unavailable");
    return report.message;
}

// Hits that reach the replaced sound under another of its ids are moved onto
// the target id, so they keep playing the replacement.
struct ReplacementRewrite
{
    std::unique_ptr<Pattern> pattern;
    std::shared_ptr<const LongFormRhythmRecipe> recipe;
};

ReplacementRewrite rewriteReplacedSoundHits (const SampleLibrarySnapshot* oldLibrary, const PublishedRhythm* rhythm,
                                             const std::string& targetId)
{
    ReplacementRewrite out;
    if (oldLibrary == nullptr || rhythm == nullptr || rhythm->pattern == nullptr)
        return out;
    const PreparedSample* target = oldLibrary->findSample (targetId);
    if (target == nullptr)
        return out;

    const auto refersToReplacedSound = [&] (const std::string& id)
    { return ! id.empty() && id != targetId && oldLibrary->findSample (id) == target; };

    const bool patternMatches = std::any_of (rhythm->pattern->events.begin(), rhythm->pattern->events.end(),
                                             [&] (const RhythmEvent& hit) { return refersToReplacedSound (hit.sampleId); });
    const auto* oldRecipe = rhythm->recipe.get();
    const bool overrideMatches = oldRecipe != nullptr
                                 && std::any_of (oldRecipe->overrides().begin(), oldRecipe->overrides().end(),
                                                 [&] (const LongFormOverride& entry)
                                                 { return refersToReplacedSound (entry.event.sampleId); });
    if (! patternMatches && ! overrideMatches)
        return out;

    out.pattern = std::make_unique<Pattern> (*rhythm->pattern);
    for (auto& hit : out.pattern->events)
        if (refersToReplacedSound (hit.sampleId))
            hit.sampleId = targetId;

    if (overrideMatches)
    {
        auto overrides = oldRecipe->overrides();
        for (auto& entry : overrides)
            if (refersToReplacedSound (entry.event.sampleId))
                entry.event.sampleId = targetId;
        out.recipe = std::make_shared<const LongFormRhythmRecipe> (oldRecipe->dna(), oldRecipe->seed(),
                                                                   oldRecipe->settings(), std::move (overrides));
    }
    else
    {
        out.recipe = rhythm->recipe;
    }
    return out;
}

bool hasEmptyLockedSound (const RhythmEvent& hit) noexcept
{
    return hit.isLocked (LockAspect::Sample) && hit.sampleId.empty();
}

// A hit kept while no sound was loaded froze an empty sound and would stay
// silent: it takes the sound it plays now, as it would have when kept, in the
// recipe and in the preview alike. The caller publishes the library first.
void giveKeptHitsTheirSounds (VeldmoranAudioProcessor& processor)
{
    const auto rhythm = processor.getPublishedRhythm();
    if (rhythm == nullptr || rhythm->recipe == nullptr)
        return; // a short pattern's hits get theirs from the sound assignment
    const auto& recipe = *rhythm->recipe;
    auto overrides = recipe.overrides();
    auto pattern = rhythm->pattern != nullptr ? std::make_unique<Pattern> (*rhythm->pattern) : nullptr;
    bool changed = false;
    for (auto& entry : overrides)
    {
        if (entry.suppressed || ! hasEmptyLockedSound (entry.event))
            continue;
        RhythmEvent automatic = entry.event;
        automatic.lockWhole = automatic.lockSample = false;
        processor.freezeHitSound (automatic, recipe.seed(), true);
        if (automatic.sampleId.empty())
            continue;
        entry.event.sampleId = automatic.sampleId;
        changed = true;
        if (pattern != nullptr)
            for (auto& hit : pattern->events)
                if (hit.id == entry.event.id && (std::uint64_t) hit.bar == entry.absoluteBar && hasEmptyLockedSound (hit))
                    hit.sampleId = automatic.sampleId;
    }
    if (! changed)
        return;
    processor.publishRhythm (std::move (pattern), std::make_shared<const LongFormRhythmRecipe> (
                                                      recipe.dna(), recipe.seed(), recipe.settings(), std::move (overrides)));
}
} // namespace

// ---------------------------------------------------------------- sample import

void VeldmoranAudioProcessor::sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot,
                                                    const ImportReport& report)
{
    // The worker thread must never see an exception from here.
    try
    {
        applySampleImportResult (std::move (snapshot), report);
        // Published above, so an offline render waiting for the restore finds the sounds.
        if (report.restoring)
            restoreImportWait.release();
    }
    catch (...)
    {
        if (report.restoring)
            restoreImportWait.release();
        try
        {
            const juce::ScopedLock lock (stateLock);
            if (report.editKind != importKindImport)
                pendingEditSampleId.fill (0);
            statusText = report.editKind != importKindImport ? kEditFailedText : kImportFailedText;
        }
        catch (...)
        {
        }
        requestUpdateNoThrow();
    }
}

void VeldmoranAudioProcessor::applySampleImportResult (std::shared_ptr<const SampleLibrarySnapshot> snapshot,
                                                       const ImportReport& report)
{
    const std::lock_guard<std::mutex> lock (processorMutex);
    const bool isEdit = report.editKind != importKindImport;

    if (isEdit && (! report.editApplied || snapshot == nullptr))
    {
        const juce::String text = report.message.isNotEmpty() ? report.message : juce::String (kEditFailedText);
        {
            const juce::ScopedLock stateGuard (stateLock);
            pendingEditSampleId.fill (0);
            statusText = text;
        }
        requestUpdateNoThrow();
        return;
    }

    if (snapshot == nullptr)
    {
        // The worker could not build a library: keep the one playing.
        const juce::String text = report.message.isNotEmpty() ? report.message : juce::String (kImportFailedText);
        setStatusText (text);
        requestUpdateNoThrow();
        return;
    }

    ReplacementRewrite rewrite;
    if (report.editKind == importKindReplace)
    {
        try
        {
            const auto oldLibrary = getSampleLibrary();
            const auto rhythm = getPublishedRhythm();
            rewrite = rewriteReplacedSoundHits (oldLibrary.get(), rhythm.get(), report.targetId);
        }
        catch (const std::bad_alloc&)
        {
            rewrite = {};
        }
    }

    // Everything that may throw happens before the first publication.
    SoundBookkeeping books;
    {
        const juce::ScopedLock stateGuard (stateLock);
        books.identities = soundIdentities;
        books.referenced = referencedSamplePaths;
        books.missing = missingSamplePaths;
    }
    applyImportToBookkeeping (books, *snapshot, report);
    const juce::String status = importStatusText (books, report);

    if (rewrite.pattern != nullptr)
    {
        // With the old library the target id plays the same sound, so this
        // changes nothing audible until the new library lands.
        try
        {
            publishRhythm (std::move (rewrite.pattern), std::move (rewrite.recipe));
        }
        catch (const std::bad_alloc&)
        {
        }
    }

    publishLibrary (snapshot);

    {
        const juce::ScopedLock stateGuard (stateLock);
        if (isEdit)
            pendingEditSampleId.fill (0);
        soundIdentities.swap (books.identities);
        referencedSamplePaths.swap (books.referenced);
        missingSamplePaths.swap (books.missing);
        unavailableSoundCount = books.unavailable;
        missingSoundCount = books.missingCount;
        statusText = status;
    }

    if (! isEdit)
    {
        try
        {
            giveKeptHitsTheirSounds (*this);
        }
        catch (...)
        {
            // Those kept hits stay silent; the library and everything else are in place.
        }
        refreshPublishedPatternSounds (*snapshot);
    }

    if (report.marksStateChanged && ! report.restoring)
        hostNotifyPending.store (true);
    requestUpdateNoThrow();
}

void VeldmoranAudioProcessor::refreshPublishedPatternSounds (const SampleLibrarySnapshot& library)
{
    try
    {
        for (int attempt = 0; attempt < kPatternRefreshAttempts; ++attempt)
        {
            const auto rhythm = getPublishedRhythm();
            if (rhythm == nullptr || rhythm->pattern == nullptr)
                return;
            auto refreshed = assignPatternSounds (*rhythm->pattern, &library, getSeed(), true,
                                                  parameterValue (speciesValue, 0.0f));
            if (refreshed != nullptr && replacePublishedPattern (rhythm->pattern.get(), std::move (refreshed)))
                return;
        }
    }
    catch (...)
    {
        // The old pattern keeps playing; hits whose sound left are served by the sound choice.
    }
}

// ---------------------------------------------------------------- Texture Target

void VeldmoranAudioProcessor::textureTargetAnalysed (TextureTarget target, const TextureTargetResult& result)
{
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        if (! result.learned)
        {
            setStatusText (result.message);
            requestUpdateNoThrow();
            return;
        }
        publishTextureTarget (target);
        {
            const juce::ScopedLock stateGuard (stateLock);
            textureTargetName = result.sourceName;
            statusText = result.message;
        }
        markStateChangedNoThrow();
    }
    catch (...)
    {
        showFailureNoThrow (kTextureFailedText);
    }
}

// ---------------------------------------------------------------- MIDI training

void VeldmoranAudioProcessor::rhythmTrainingFinished (TrainingResult result, const TrainingStatus& status)
{
    try
    {
        const std::lock_guard<std::mutex> lock (processorMutex);
        if (! result.report.success || ! result.dna.has_value())
        {
            setStatusText (status.message);
            requestUpdateNoThrow();
            return;
        }
        installRhythmDna (*result.dna, status.message);
    }
    catch (...)
    {
        showFailureNoThrow (kTrainingFailedText);
    }
}

void VeldmoranAudioProcessor::installRhythmDna (const RhythmDna& dna, const juce::String& status)
{
    RhythmDna incoming = dna;
    {
        const juce::ScopedLock stateGuard (stateLock);
        std::swap (currentRhythmDna, incoming); // incoming now holds the previous model
    }
    try
    {
        regenerateLongForm (false);
    }
    catch (...)
    {
        // The groove was not replaced, so the model it came from stays too.
        const juce::ScopedLock stateGuard (stateLock);
        std::swap (currentRhythmDna, incoming);
        throw;
    }
    setStatusText (status);
    markStateChangedNoThrow();
}
} // namespace veldmoran
