#pragma once

#include "library/AnalyzerSettings.h"
#include "library/FeatureCacheStore.h"
#include "library/PreparedSample.h"
#include "library/SampleLibrarySnapshot.h"
#include "library/Slicing.h"
#include "platform/StringSet.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace veldmoran
{
enum ImportKind : std::uint8_t
{
    importKindImport = 0, // also a restore
    importKindRemove = 1,
    importKindReplace = 2,
};

struct ImportRequest
{
    std::vector<juce::String> files; // a replace carries exactly its one replacement file
    LibraryEntries baseEntries;      // the library as the caller saw it
    std::vector<SampleIdentity> identities;
    std::string targetId;
    std::uint8_t kind = importKindImport;
    bool reset = false;
    bool restoring = false;
    bool marksStateChanged = true;
    std::uint64_t generation = 0;
    std::uint64_t editGeneration = 0; // 0 for imports
};

struct ImportReport
{
    std::int32_t fileCount = 0;
    std::int32_t entryCount = 0;
    std::int32_t skippedCount = 0;
    std::int32_t failedCount = 0;
    std::int32_t truncatedCount = 0;
    std::int32_t poolLimitedCount = 0;
    std::int32_t choppedFileCount = 0;
    std::int32_t choppedSliceCount = 0;
    bool restoring = false;
    bool marksStateChanged = false;
    bool reset = false;
    std::uint8_t editKind = importKindImport;
    std::string targetId;
    bool editApplied = false;
    bool targetMissing = false;
    std::string replacementId;
    std::vector<juce::String> missingFiles;
    juce::String message;
    // For each path the listener checks (the paths of the delivered sounds, of the saved sounds a
    // restore names and of every file it was handed): whether it names an existing file, asked
    // here on the worker thread. The listener takes the result under its own mutex and must not
    // wait on a slow disk there.
    StringMap<bool> fileExists;
};

struct PreparedFileResult
{
    std::vector<std::shared_ptr<PreparedSample>> samples; // in slice order
    bool chopped = false;
    bool aborted = false; // the request went stale or the thread is stopping
};

// floor (rate x seconds) as frames; 0 for unusable input, saturating at the signed 64-bit maximum.
std::int64_t secondsToFrames (double sampleRate, double seconds);

// Cuts every slice longer than maxFrames into equal consecutive pieces; empty slices are left out.
std::vector<Slice> splitSlicesToMaxLength (const std::vector<Slice>& slices, std::uint64_t maxFrames);

// The one-line summary of an import report.
juce::String composeImportMessage (const ImportReport& report);

// Worker thread "Veldmoran sample analysis": imports, restores, removes and replaces sounds.
// Requests carry generations; a restore, a clear or a newer edit makes older work stale, and
// stale work delivers nothing.
class SampleImportService : public juce::Thread
{
public:
    class Listener
    {
    public:
        virtual ~Listener () = default;
        // Called on the worker thread while the service lock is held. Edits that change nothing
        // pass a null snapshot; so does an import whose new library could not be built (then
        // its report counts the failure and the caller keeps its library).
        virtual void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot,
                                           const ImportReport& report) = 0;
    };

    using FormatRegistrar = std::function<void (juce::AudioFormatManager&)>;

    // 2^28 floats: 1 GiB of 32-bit samples over all sounds of the library.
    static constexpr std::uint64_t soundPoolFloats = 268435456;
    static constexpr double maxFileSeconds = 30.0;
    static constexpr double maxSoundSeconds = 2.0;
    static constexpr double minSampleRate = 1000.0;
    static constexpr double maxSampleRate = 384000.0;

    // An empty cache path means "feature-cache-v1.txt" in "Veldmoran Drums" under the user's
    // application-data folder. Tests pass a smaller pool and their own formats.
    explicit SampleImportService (Listener* listener, juce::String cachePath = {},
                                  std::uint64_t poolLimitFloats = soundPoolFloats,
                                  FormatRegistrar registerFormats = {});
    ~SampleImportService () override;

    // Message thread only. The requests return false, with nothing queued, cancelled or changed,
    // when the worker thread is not running and cannot be started.
    bool requestImport (std::vector<juce::String> files, const SampleLibrarySnapshot* currentLibrary, bool reset,
                        bool restoring, bool marksStateChanged, std::vector<SampleIdentity> identities);
    bool requestReplace (std::string targetId, juce::String replacementFile,
                         const SampleLibrarySnapshot* currentLibrary);
    // As chosen or dropped by the user: anything but exactly one file is refused with a text.
    bool requestReplace (std::string targetId, std::vector<juce::String> replacementFiles,
                         const SampleLibrarySnapshot* currentLibrary);
    bool requestRemove (std::string targetId, const SampleLibrarySnapshot* currentLibrary);
    void clear ();

    // Any thread.
    // Acquire: once it reads false, editPending and progress of the finished request are visible.
    bool isBusy () const noexcept { return busy.load (std::memory_order_acquire); }
    float getProgress () const noexcept { return progress.load (std::memory_order_relaxed); }
    bool isEditPending () const noexcept { return editPending.load (std::memory_order_relaxed); }
    const juce::String& getCachePath () const noexcept { return cachePath; }
    // Sounds measured by analyseSound so far (the rest came from the feature cache).
    std::uint64_t getAnalysedSoundCount () const noexcept
    {
        return analysedSoundCount.load (std::memory_order_relaxed);
    }

    static juce::String defaultCachePath ();

    void run () override;

private:
    bool isRequestCurrent (const ImportRequest& request) const noexcept;
    bool isRequestCurrent (std::uint64_t requestGeneration, std::uint64_t requestEditGeneration) const noexcept;
    bool enqueueEdit (ImportRequest request);
    void runRequest (ImportRequest& request);
    void editFinished ();
    void reportUnexpectedFailure (const ImportRequest& request, bool outOfMemory);

    void runImport (ImportRequest& request);
    void runEdit (ImportRequest& request);
    // Under the lock: delivers when the request is still current. True when the listener was called.
    bool deliver (const ImportRequest& request, std::shared_ptr<const SampleLibrarySnapshot> snapshot,
                  const ImportReport& report, bool publishes);

    std::vector<juce::String> collectAudioFiles (const ImportRequest& request, ImportReport& report,
                                                 std::uint64_t generation);
    void addAudioFile (const juce::String& path, ImportReport& report, std::vector<juce::String>& files,
                       std::unordered_set<std::string>& seen);
    bool isSupportedAudioFile (const juce::String& path);
    PreparedFileResult prepareFile (const juce::String& path, ImportReport& report, std::uint64_t budgetFloats,
                                    std::uint64_t requestGeneration, std::uint64_t requestEditGeneration);
    void loadFeatureCacheOnce ();
    void saveFeatureCache ();
    // Fills the report's file answers; false when the thread was asked to exit or the request
    // went stale part-way, and then nothing may be delivered.
    bool answerFileQueries (const ImportRequest& request, const LibraryEntries& sounds, ImportReport& report);

    Listener* listener;
    juce::AudioFormatManager formatManager;
    AnalyzerSettings analyzerSettings;
    SlicingSettings slicingSettings;
    juce::String cachePath;
    std::uint64_t poolLimit;
    FeatureCacheStore cacheRecords;
    bool cacheLoaded = false;
    bool cacheChanged = false; // records added or replaced since the last save

    juce::CriticalSection lock;
    std::deque<ImportRequest> queue;
    LibraryEntries publishedEntries;
    bool publishedValid = false;
    std::atomic<float> progress{0.0f};
    std::atomic<bool> busy{false};
    std::atomic<bool> editPending{false};
    bool editRunning = false;
    std::atomic<std::uint64_t> generation{0};
    std::atomic<std::uint64_t> editGeneration{0};
    std::atomic<std::uint64_t> analysedSoundCount{0};
    bool deliveredCurrentRequest = false; // worker thread only
    // The identity paths of the latest restore and its generation, worker thread only: later
    // results of that generation still answer for its identities that found no sound.
    std::vector<juce::String> restoredIdentityPaths;
    std::uint64_t restoredGeneration = 0;

    JUCE_DECLARE_NON_COPYABLE (SampleImportService)
};
} // namespace veldmoran
