/*
 * Turns user commands for the sound library, the Texture Target and Vodozu RER into work for the
 * background services, and serves read-only copies of the processor's sound bookkeeping. Commands
 * that hand work to a worker set a status line, ask for an async update, and report a worker that
 * cannot start as a failure. Clearing commands publish an empty or default value directly, while
 * holding processorMutex and then stateLock in that order, and flag the change for the host. Each
 * command catches every exception and turns it into status text through noexcept helpers, so
 * nothing escapes to the caller.
 */
#include "processor/VeldmoranAudioProcessor.h"

#include "learning/RhythmDnaPresetStore.h"
#include "platform/AsciiCase.h"

#include <algorithm>
#include <filesystem>

namespace veldmoran
{
namespace
{
// Longest sample id accepted; the pending-edit buffer holds this many characters plus a
// terminating zero, so an id that passes the check is never cut short.
constexpr std::size_t kMaxSampleIdLength = 16;

// Empty, relative, missing and folder paths are not files.
bool existsAsFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    return path.isNotEmpty() && juce::File::isAbsolutePath (path) && file.existsAsFile();
}

// A null library, or a null entry in it, never matches.
bool hasOwnSound (const SampleLibrarySnapshot* library, const std::string& id)
{
    return library != nullptr
           && std::any_of (library->samples.begin(), library->samples.end(),
                           [&] (const auto& sound) { return sound != nullptr && sound->id == id; });
}
} // namespace

// ---------------------------------------------------------------- sounds

void VeldmoranAudioProcessor::importSamples (std::vector<juce::String> files)
{
    if (files.empty())
        return;
    try
    {
        setStatusText ("Discovering and analyzing locally...");
        requestUpdateNoThrow();
        // The shared_ptr is kept alive until the end of the try block, so the raw pointer handed
        // to the service stays valid during the call.
        const auto library = getSampleLibrary();
        // A worker that cannot start would leave the status above for good.
        if (! sampleImportService.requestImport (std::move (files), library.get(), false, false, true, {}))
            showFailureNoThrow ("Sample import failed safely");
    }
    catch (...)
    {
        showFailureNoThrow ("Sample import failed safely");
    }
}

bool VeldmoranAudioProcessor::replaceSound (std::string sampleId, const juce::File& replacement)
{
    return queueSoundEdit (std::move (sampleId), &replacement);
}

bool VeldmoranAudioProcessor::removeSound (std::string sampleId)
{
    return queueSoundEdit (std::move (sampleId), nullptr);
}

bool VeldmoranAudioProcessor::queueSoundEdit (std::string sampleId, const juce::File* replacement)
{
    // An id of 17 or more characters is rejected here, so the copy below always copies the whole
    // id and leaves at least one zero.
    if (sampleId.empty() || sampleId.size() > kMaxSampleIdLength)
        return false;
    if (replacement != nullptr && ! existsAsFile (*replacement))
        return false;

    // This is filled only once the lock below is reached. It is the value the rollback writes
    // back.
    std::array<char, 17> previousPending {};
    // Nothing was queued: the id in flight goes back to what it was.
    const auto notQueued = [&]() noexcept {
        try
        {
            const juce::ScopedLock lock (stateLock);
            pendingEditSampleId = previousPending;
            statusText = "Sound edit could not be completed";
        }
        catch (...)
        {
        }
        requestUpdateNoThrow();
        return false;
    };
    try
    {
        // Kept alive across both the ownership check and the service request, so both see the same
        // snapshot.
        const auto library = getSampleLibrary();
        // An id that is not in the current library is refused before any state or status is
        // touched.
        if (! hasOwnSound (library.get(), sampleId))
            return false;
        // Built before the lock, so an allocation failure throws while no state has been changed
        // yet.
        const juce::String text (replacement != nullptr ? "Analyzing replacement locally..." : "Removing selected sound...");

        {
            const juce::ScopedLock lock (stateLock);
            previousPending = pendingEditSampleId;
            pendingEditSampleId.fill (0);
            // The buffer was zeroed first, so the bytes after the id terminate it. For example,
            // "kick" fills 4 bytes and the other 13 stay zero.
            std::copy_n (sampleId.begin(), std::min (sampleId.size(), kMaxSampleIdLength), pendingEditSampleId.begin());
            statusText = text;
        }
        requestUpdateNoThrow();

        // False when the worker cannot start.
        const bool queued = replacement != nullptr
                                ? sampleImportService.requestReplace (sampleId, replacement->getFullPathName(), library.get())
                                : sampleImportService.requestRemove (sampleId, library.get());
        // The rollback runs only when the request returned false.
        return queued || notQueued();
    }
    catch (...)
    {
        return notQueued();
    }
}

void VeldmoranAudioProcessor::clearSounds()
{
    try
    {
        // The service is cleared before the library is emptied under the mutex.
        sampleImportService.clear();
        restoreImportWait.release(); // a restore import still running was just dropped
        const juce::String text ("Sounds cleared / groove and locks preserved");
        {
            const std::lock_guard<std::mutex> lock (processorMutex);
            // The pending audition is reset under processorMutex, together with the empty library
            // it would have played from.
            pendingSoundAudition.store (-1);
            publishLibrary (makeEmptyLibrarySnapshot());

            const juce::ScopedLock stateGuard (stateLock);
            referencedSamplePaths.clear();
            missingSamplePaths.clear();
            soundIdentities.clear();
            unavailableSoundCount = 0;
            missingSoundCount = 0;
            pendingEditSampleId.fill (0);
            statusText = text;
        }
        // These edits change saved state without a worker, so the host is flagged here directly.
        markStateChangedNoThrow();
    }
    catch (...)
    {
        showFailureNoThrow ("Clearing sounds failed safely");
    }
}

// ---------------------------------------------------------------- Texture Target

void VeldmoranAudioProcessor::analyseTextureTarget (const juce::File& reference)
{
    if (! existsAsFile (reference))
        return;
    try
    {
        setStatusText ("Analyzing Texture Target locally...");
        requestUpdateNoThrow();
        if (! textureTargetImportService.requestAnalysis (reference.getFullPathName()))
            showFailureNoThrow ("Texture Target analysis failed safely");
    }
    catch (...)
    {
        showFailureNoThrow ("Texture Target analysis failed safely");
    }
}

void VeldmoranAudioProcessor::clearTextureTarget()
{
    try
    {
        // Any analysis in flight is stopped before the default target is published.
        textureTargetImportService.cancel();
        const juce::String text ("Texture Target cleared; VOZEDAD follows the sound collection");
        const std::lock_guard<std::mutex> lock (processorMutex);
        publishTextureTarget (makeDefaultTextureTarget());
        {
            const juce::ScopedLock stateGuard (stateLock);
            textureTargetName = {};
            statusText = text;
        }
        markStateChangedNoThrow();
    }
    catch (...)
    {
        showFailureNoThrow ("Clearing the Texture Target failed safely");
    }
}

// ---------------------------------------------------------------- Vodozu RER

void VeldmoranAudioProcessor::learnRhythmDnaFromMidi (std::vector<juce::String> files)
{
    if (files.empty())
        return;
    try
    {
        setStatusText ("Learning Vodozu RER from MIDI locally...");
        requestUpdateNoThrow();
        juce::StringArray paths;
        // The storage is reserved once, and the strings are moved out of the by-value vector
        // instead of being copied.
        paths.ensureStorageAllocated ((int) files.size());
        for (auto& path : files)
            paths.add (std::move (path));
        if (! rhythmTrainingService.learnFromMidiFiles (std::move (paths), {}))
            showFailureNoThrow ("Vodozu RER learning failed safely");
    }
    catch (...)
    {
        showFailureNoThrow ("Vodozu RER learning failed safely");
    }
}

void VeldmoranAudioProcessor::loadRhythmDnaPreset (const juce::File& preset)
{
    try
    {
        // The extension includes the dot and is compared without regard to ASCII case, so
        // "Groove.RHYTHMDNA" is accepted. A relative or missing path gets the same message.
        if (! existsAsFile (preset) || ! equalsIgnoringAsciiCase (preset.getFileExtension(), ".rhythmdna"))
        {
            setStatusText ("Choose a valid .rhythmdna preset");
            requestUpdateNoThrow();
            return;
        }

        // A training run still going must not replace the preset afterwards.
        rhythmTrainingService.cancel();

        // The store is rooted at the preset's folder and looks the preset up by its base name.
        const RhythmDnaPresetStore store (
            std::filesystem::path (preset.getParentDirectory().getFullPathName().toStdString()));
        std::string error;
        const auto loaded = store.load (preset.getFileNameWithoutExtension().toStdString(), &error);
        if (! loaded.has_value())
        {
            setStatusText ("Vodozu RER preset could not be loaded / " + juce::String (error));
            requestUpdateNoThrow();
            return;
        }

        // installRhythmDna runs with processorMutex held, like the other direct state changes
        // here.
        const std::lock_guard<std::mutex> lock (processorMutex);
        installRhythmDna (*loaded, "Loaded portable Vodozu RER / " + juce::String (loaded->name));
    }
    catch (...)
    {
        showFailureNoThrow ("Vodozu RER preset could not be loaded / failed safely");
    }
}

// ---------------------------------------------------------------- notification

void VeldmoranAudioProcessor::requestUpdateNoThrow() noexcept
{
    try
    {
        // This is noexcept and is called from catch handlers, so any exception is swallowed here.
        triggerAsyncUpdate();
    }
    catch (...)
    {
        // The next update shows the change.
    }
}

// Used as the last step of failure paths. The status is set first, so the update it requests shows
// the new text.
void VeldmoranAudioProcessor::showFailureNoThrow (const char* text) noexcept
{
    try
    {
        setStatusText (text);
    }
    catch (...)
    {
        // Out of memory even for the text: the old line stays.
    }
    requestUpdateNoThrow();
}

void VeldmoranAudioProcessor::markStateChangedNoThrow() noexcept
{
    // Raised before the update is requested, so the update already sees the flag.
    hostNotifyPending.store (true);
    requestUpdateNoThrow();
}

// ---------------------------------------------------------------- bookkeeping reads

std::vector<SampleIdentity> VeldmoranAudioProcessor::getSoundIdentities() const
{
    // Each getter returns a copy taken under stateLock, so callers never see a list in the middle
    // of being changed by a restore or a clear.
    const juce::ScopedLock lock (stateLock);
    return soundIdentities;
}

std::vector<juce::String> VeldmoranAudioProcessor::getReferencedSamplePaths() const
{
    const juce::ScopedLock lock (stateLock);
    return referencedSamplePaths;
}

std::vector<juce::String> VeldmoranAudioProcessor::getMissingSamplePaths() const
{
    const juce::ScopedLock lock (stateLock);
    return missingSamplePaths;
}

std::int32_t VeldmoranAudioProcessor::getUnavailableSoundCount() const
{
    const juce::ScopedLock lock (stateLock);
    return unavailableSoundCount;
}

std::string VeldmoranAudioProcessor::getPendingEditSampleId() const
{
    const juce::ScopedLock lock (stateLock);
    // Reads up to the first zero. At most 16 characters are ever copied into the 17 bytes, so a
    // zero always follows them.
    return std::string (pendingEditSampleId.data());
}

juce::String VeldmoranAudioProcessor::getTextureTargetName() const
{
    const juce::ScopedLock lock (stateLock);
    return textureTargetName;
}
} // namespace veldmoran
