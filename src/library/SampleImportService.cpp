/*
 * Runs sample imports and sound edits (replace, remove) on one background worker thread and hands
 * each result, a library snapshot plus a report, to a listener. Callers queue requests under the
 * lock, and run takes them one at a time; runImport or runEdit then collects files, decodes each
 * through prepareFile, cuts long files into slices, reuses cached features or analyses fresh ones,
 * and builds the snapshot. A generation counter, bumped by reset imports and clear, and an edit
 * generation, bumped by every edit, make older requests stale, so their work stops and deliver
 * drops their results. The feature cache is loaded before the first import and saved after work
 * that prepared a file.
 */
#include "library/SampleImportService.h"

#include "library/AudioFileReading.h"
#include "platform/AsciiCase.h"
#include "platform/AudioFormats.h"
#include "platform/FileLookup.h"
#include "platform/FolderWalk.h"
#include "platform/RegularFile.h"
#include "platform/StringSet.h"
#include "platform/UserFolders.h"
#include "platform/WorkerThreadStart.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <new>
#include <unordered_set>

namespace veldmoran
{
namespace
{
constexpr std::uint64_t u64Max = std::numeric_limits<std::uint64_t>::max ();

std::uint64_t addSaturating (std::uint64_t a, std::uint64_t b) noexcept
{
    // Pins at the largest uint64 instead of wrapping: a = u64Max - 2 and b = 5 gives u64Max,
    // because a exceeds u64Max - b.
    return a > u64Max - b ? u64Max : a + b;
}

// juce::File needs a full path; a relative one would resolve against the host's working folder.
bool namesAFullPath (const juce::String& path)
{
    return path.isNotEmpty () && juce::File::isAbsolutePath (path);
}

// Sums the pool floats of every non-null entry, leaving out entries whose id equals exceptId when
// one is given; the sum saturates, so a huge library reads as u64Max rather than as a small
// wrapped number.
std::uint64_t poolUseOf (const LibraryEntries& entries, const std::string* exceptId = nullptr)
{
    std::uint64_t use = 0;
    for (const auto& e : entries)
        if (e != nullptr && (exceptId == nullptr || e->id != *exceptId))
            use = addSaturating (use, poolFloats (*e));
    return use;
}

std::int64_t modificationNanos (std::int64_t ms)
{
    constexpr std::int64_t scale = 1000000;
    // Both limits are divided by the scale before comparing, so no out-of-range product is ever
    // formed; out-of-range millisecond values clamp to the int64 ends.
    if (ms > std::numeric_limits<std::int64_t>::max () / scale)
        return std::numeric_limits<std::int64_t>::max ();
    if (ms < std::numeric_limits<std::int64_t>::min () / scale)
        return std::numeric_limits<std::int64_t>::min ();
    return ms * scale;
}

// Status texts for edit reports; textReplaced and textFirstSliceOf are fragments that runEdit
// completes with a display name and a slice count.
const char* const textTargetMissing = "Selected sound changed; choose it again";
const char* const textRemoved = "Selected sound removed / source file kept";
const char* const textChooseOne = "Choose one audio file to replace this sound";
const char* const textUnsupported = "Choose a supported audio file";
const char* const textReplacementPool = "Replacement exceeds the 1 GiB sound pool";
const char* const textReplacementUndecodable = "Replacement could not be decoded";
const char* const textReplaceNoMemory = "Not enough memory to replace this sound";
const char* const textReplaced = "Selected sound replaced with ";
const char* const textFirstSliceOf = " / first slice of ";
const char* const textEditNoMemory = "Not enough memory to edit this sound";
const char* const textEditFailed = "Sound edit could not be completed";
} // namespace

std::int64_t secondsToFrames (double sampleRate, double seconds)
{
    // Non-finite, zero or negative inputs give zero frames, so callers can treat 0 as no length.
    if (!std::isfinite (sampleRate) || !std::isfinite (seconds) || sampleRate <= 0.0 || seconds <= 0.0)
        return 0;
    const double product = sampleRate * seconds;
    // 9223372036854775808.0 is 2^63, the first double beyond int64; an infinite product, or one at
    // or past it, clamps to the int64 maximum instead of overflowing the cast.
    if (!std::isfinite (product) || product >= 9223372036854775808.0)
        return std::numeric_limits<std::int64_t>::max ();
    // Flooring drops a partial frame: 44100 Hz for 0.5 s gives 22050, and 48000 Hz for 0.00001 s
    // gives 0.
    return (std::int64_t)std::floor (product);
}

// Cuts each slice into the fewest near-equal pieces that are no longer than maxFrames, keeping the
// order of slices and of pieces.
std::vector<Slice> splitSlicesToMaxLength (const std::vector<Slice>& slices, std::uint64_t maxFrames)
{
    // A zero maximum becomes one, so the division below can never divide by zero.
    maxFrames = std::max<std::uint64_t> (maxFrames, 1);
    std::vector<Slice> out;
    out.reserve (slices.size ());
    for (const auto& slice : slices)
    {
        // Empty and reversed slices are dropped.
        const std::uint64_t length = slice.endFrame > slice.startFrame ? slice.endFrame - slice.startFrame : 0;
        if (length == 0)
            continue;
        // Ceiling division: length 10 with maxFrames 4 gives 3 pieces.
        const std::uint64_t pieces = (length - 1) / maxFrames + 1;
        // The pieces share the length evenly, and the first length % pieces of them are one frame
        // longer: 10 frames in 3 pieces gives base 3 and extra 1, so the lengths are 4, 3 and 3.
        const std::uint64_t base = length / pieces;
        const std::uint64_t extra = length % pieces;
        std::uint64_t start = slice.startFrame;
        for (std::uint64_t k = 0; k < pieces; ++k)
        {
            const std::uint64_t pieceLength = base + (k < extra ? 1 : 0);
            // Only the first piece keeps the slice's score and kind; every later piece is marked
            // as a forced cut with score zero.
            out.push_back ({start, start + pieceLength, k == 0 ? slice.score : 0.0f,
                            k == 0 ? slice.kind : (std::uint8_t)sliceKindForced});
            start += pieceLength;
        }
    }
    return out;
}

// Words the status line from the report counts, with each optional clause present only when its
// count is positive: 12 entries, 1 chopped file into 8 slices and 2 failed files give "12 sounds
// ready; auto-chopped 1 long file into 8 slices (2 skipped)".
juce::String composeImportMessage (const ImportReport& r)
{
    juce::String m;
    m << r.entryCount << " sounds ready";
    if (r.choppedFileCount > 0)
        m << "; auto-chopped " << r.choppedFileCount
          << (r.choppedFileCount == 1 ? " long file into " : " long files into ") << r.choppedSliceCount << " slices";
    // Skipped and failed files are shown as one figure; both are widened to 64 bits before the
    // sum, so it cannot overflow.
    const auto skipped = (juce::int64)r.skippedCount + (juce::int64)r.failedCount;
    if (r.skippedCount > 0 || r.failedCount > 0)
        m << " (" << skipped << " skipped)";
    if (r.truncatedCount > 0)
        m << "; first 30 s used for " << r.truncatedCount << (r.truncatedCount == 1 ? " long file" : " long files");
    if (r.poolLimitedCount > 0)
        m << "; " << r.poolLimitedCount << (r.poolLimitedCount == 1 ? " file limited" : " files limited")
          << " at the 1 GiB pool limit";
    return m;
}

//==============================================================================
juce::String SampleImportService::defaultCachePath ()
{
    // The default cache sits in a program folder under the user's application-data folder.
    return userApplicationDataFolder ()
        .getChildFile ("Veldmoran Drums")
        .getChildFile ("feature-cache-v1.txt")
        .getFullPathName ();
}

// An empty path selects defaultCachePath, and a null registrar falls back to the standard format
// registration.
SampleImportService::SampleImportService (Listener* l, juce::String path, std::uint64_t poolLimitFloats,
                                          FormatRegistrar registerFormats)
    : juce::Thread ("Veldmoran sample analysis"), listener (l),
      // The records' defaults are the service's settings.
      analyzerSettings (normaliseAnalyzerSettings (AnalyzerSettings{})),
      slicingSettings (normaliseSlicingSettings (SlicingSettings{})),
      cachePath (path.isEmpty () ? defaultCachePath () : std::move (path)), poolLimit (poolLimitFloats)
{
    if (registerFormats)
        registerFormats (formatManager);
    else
        registerAudioFormats (formatManager);
    // A thread that cannot start now is started by the first request.
    startWorkerThread (*this, juce::Thread::Priority::low);
}

// Asks the worker to stop, wakes it from its wait, then waits with no timeout until it ends, and
// only after that clears the shared state, so run never sees the queue cleared under it.
SampleImportService::~SampleImportService ()
{
    signalThreadShouldExit ();
    notify ();
    stopThread (-1);
    const juce::ScopedLock sl (lock);
    queue.clear ();
    publishedEntries.clear ();
}

// A request is current while its generation matches. An edit generation of zero marks an import,
// which no edit can outdate; a nonzero one must equal the latest edit generation.
bool SampleImportService::isRequestCurrent (std::uint64_t g, std::uint64_t e) const noexcept
{
    return g == generation.load () && (e == 0 || e == editGeneration.load ());
}

bool SampleImportService::isRequestCurrent (const ImportRequest& r) const noexcept
{
    return isRequestCurrent (r.generation, r.editGeneration);
}

bool SampleImportService::requestImport (std::vector<juce::String> files, const SampleLibrarySnapshot* currentLibrary,
                                         bool reset, bool restoring, bool marksStateChanged,
                                         std::vector<SampleIdentity> identities)
{
    // Returns false only when the worker thread cannot be started, and the request is then not
    // queued.
    if (!startWorkerThread (*this, juce::Thread::Priority::low))
        return false;
    ImportRequest request;
    request.kind = importKindImport;
    request.files = std::move (files);
    request.identities = std::move (identities);
    request.reset = reset;
    request.restoring = restoring;
    request.marksStateChanged = marksStateChanged;
    // A non-reset import extends a library. The caller's samples are kept as a base, used only
    // while nothing has been published yet.
    if (!reset && currentLibrary != nullptr)
        request.baseEntries = currentLibrary->samples;
    {
        const juce::ScopedLock sl (lock);
        if (reset)
        {
            // A reset starts a new generation: queued requests are dropped, a running one becomes
            // stale, and the published list is forgotten, so this import starts empty.
            request.generation = generation.fetch_add (1) + 1;
            editGeneration.fetch_add (1);
            queue.clear ();
            publishedEntries.clear ();
            publishedValid = false;
            // With the queue now empty, editPending only reflects an edit the worker is still
            // running.
            editPending.store (editRunning, std::memory_order_relaxed);
        }
        else
        {
            // A non-reset import joins the current generation, so a later reset or clear makes it
            // stale.
            request.generation = generation.load ();
        }
        queue.push_back (std::move (request));
    }
    notify ();
    return true;
}

// Each new edit bumps the edit generation, which makes a running edit stale, and removes queued
// edits; only the newest edit stays, while queued imports keep their order.
bool SampleImportService::enqueueEdit (ImportRequest request)
{
    if (!startWorkerThread (*this, juce::Thread::Priority::low))
        return false;
    {
        const juce::ScopedLock sl (lock);
        request.generation = generation.load ();
        request.editGeneration = editGeneration.fetch_add (1) + 1;
        queue.erase (std::remove_if (queue.begin (), queue.end (),
                                     [] (const ImportRequest& r) { return r.kind != importKindImport; }),
                     queue.end ());
        queue.push_back (std::move (request));
        // Set under the lock, so the recount in editFinished cannot overtake it.
        editPending.store (true, std::memory_order_relaxed);
    }
    notify ();
    return true;
}

// Convenience form that wraps the single replacement file in a one-item list.
bool SampleImportService::requestReplace (std::string targetId, juce::String replacementFile,
                                          const SampleLibrarySnapshot* currentLibrary)
{
    std::vector<juce::String> files;
    files.push_back (std::move (replacementFile));
    return requestReplace (std::move (targetId), std::move (files), currentLibrary);
}

bool SampleImportService::requestReplace (std::string targetId, std::vector<juce::String> replacementFiles,
                                          const SampleLibrarySnapshot* currentLibrary)
{
    ImportRequest request;
    request.kind = importKindReplace;
    request.files = std::move (replacementFiles);
    request.targetId = std::move (targetId);
    if (currentLibrary != nullptr)
        request.baseEntries = currentLibrary->samples;
    return enqueueEdit (std::move (request));
}

bool SampleImportService::requestRemove (std::string targetId, const SampleLibrarySnapshot* currentLibrary)
{
    ImportRequest request;
    request.kind = importKindRemove;
    request.targetId = std::move (targetId);
    if (currentLibrary != nullptr)
        request.baseEntries = currentLibrary->samples;
    return enqueueEdit (std::move (request));
}

// Makes every queued and running request stale, forgets the published list and resets progress;
// nothing is queued, so the worker only wakes and waits again.
void SampleImportService::clear ()
{
    {
        const juce::ScopedLock sl (lock);
        generation.fetch_add (1);
        editGeneration.fetch_add (1);
        queue.clear ();
        publishedEntries.clear ();
        publishedValid = false;
        progress.store (0.0f, std::memory_order_relaxed);
        editPending.store (editRunning, std::memory_order_relaxed);
    }
    notify ();
}

// Worker loop: takes the oldest request under the lock, runs it with the lock released, and sleeps
// until notify while the queue is empty.
void SampleImportService::run ()
{
    while (!threadShouldExit ())
    {
        try
        {
            std::unique_ptr<ImportRequest> request;
            {
                const juce::ScopedLock sl (lock);
                if (!queue.empty ())
                {
                    request = std::make_unique<ImportRequest> (std::move (queue.front ()));
                    queue.pop_front ();
                    // Set under the same lock as the pop, so a reset or clear that copies
                    // editRunning into editPending counts this edit as still pending.
                    if (request->kind != importKindImport)
                        editRunning = true;
                }
            }
            if (request == nullptr)
            {
                // Waits with no timeout; notify from a request, from clear or from the destructor
                // wakes it, and the loop then checks threadShouldExit again.
                wait (-1);
                continue;
            }

            busy.store (true, std::memory_order_relaxed);
            progress.store (0.0f, std::memory_order_relaxed);
            runRequest (*request);
            // Progress reaches one even when the request was stale or failed.
            progress.store (1.0f, std::memory_order_relaxed);

            if (request->kind != importKindImport)
                editFinished ();
            // Release ordering keeps the request's writes ahead of busy reading false.
            busy.store (false, std::memory_order_release);
        }
        catch (...)
        {
            // Nothing may leave the worker thread; the state stays consistent for the next request.
            editFinished ();
            busy.store (false, std::memory_order_release);
        }
    }
}

// Recomputes editPending from the queue: it is true while any queued request is not an import.
void SampleImportService::editFinished ()
{
    const juce::ScopedLock sl (lock);
    editRunning = false;
    editPending.store (
        std::any_of (queue.begin (), queue.end (), [] (const ImportRequest& r) { return r.kind != importKindImport; }),
        std::memory_order_relaxed);
}

// Catches everything, so the worker keeps running; deliveredCurrentRequest tells
// reportUnexpectedFailure whether the listener has already been told.
void SampleImportService::runRequest (ImportRequest& request)
{
    deliveredCurrentRequest = false;
    try
    {
        if (request.kind == importKindImport)
            runImport (request);
        else
            runEdit (request);
    }
    catch (const std::bad_alloc&)
    {
        reportUnexpectedFailure (request, true);
    }
    catch (...)
    {
        reportUnexpectedFailure (request, false);
    }
}

// Sends one fallback report for a request that threw before it delivered: out of memory counts as
// pool-limited, anything else as failed. Edits always mark the state as changed. A failure while
// reporting is swallowed.
void SampleImportService::reportUnexpectedFailure (const ImportRequest& request, bool outOfMemory)
{
    if (deliveredCurrentRequest)
        return;
    try
    {
        ImportReport report;
        if (request.kind == importKindImport)
        {
            report.restoring = request.restoring;
            report.marksStateChanged = request.marksStateChanged;
            report.reset = request.reset;
            (outOfMemory ? report.poolLimitedCount : report.failedCount) = 1;
            // The message follows from which counter was set, so it reads as a pool limit or as a
            // skipped file.
            report.message = composeImportMessage (report);
        }
        else
        {
            report.marksStateChanged = true;
            report.editKind = request.kind;
            report.targetId = request.targetId;
            if (outOfMemory)
                report.poolLimitedCount = 1;
            report.message = outOfMemory ? textEditNoMemory : textEditFailed;
        }
        deliver (request, nullptr, report, false);
    }
    catch (...)
    {
    }
}

// A stale result is dropped under the lock, so no reset or clear can slip between the check and
// the hand-over; the listener is also called with the lock held. Only publishing calls replace
// publishedEntries, the list that later non-reset imports and edits start from. Returns true when
// the result was handed over.
bool SampleImportService::deliver (const ImportRequest& request, std::shared_ptr<const SampleLibrarySnapshot> snapshot,
                                   const ImportReport& report, bool publishes)
{
    const juce::ScopedLock sl (lock);
    if (!isRequestCurrent (request))
        return false;
    if (publishes && snapshot != nullptr)
    {
        publishedEntries = snapshot->samples;
        publishedValid = true;
    }
    deliveredCurrentRequest = true;
    if (listener != nullptr)
    {
        try
        {
            listener->sampleImportFinished (std::move (snapshot), report);
        }
        catch (...)
        {
            // The listener's own failure; the result was handed over once and is not repeated.
        }
    }
    return true;
}

//==============================================================================
void SampleImportService::runImport (ImportRequest& request)
{
    // Imports the request's files into a copy of the library and delivers the result unless the
    // request goes stale or the thread stops, in which case nothing is delivered.
    ImportReport report;
    report.restoring = request.restoring;
    report.marksStateChanged = request.marksStateChanged;
    report.reset = request.reset;

    if (!isRequestCurrent (request))
        return;
    // A reset records the paths of its saved identities and its generation, so answerFileQueries
    // can report on those paths for every later import of that generation.
    if (request.reset)
    {
        restoredIdentityPaths.clear ();
        for (const auto& identity : request.identities)
            restoredIdentityPaths.push_back (identity.path);
        restoredGeneration = request.generation;
    }
    // The cache is loaded before the first file is prepared, and only once per service.
    loadFeatureCacheOnce ();
    if (!isRequestCurrent (request))
        return;

    const auto files = collectAudioFiles (request, report, request.generation);
    report.fileCount =
        (std::int32_t)std::min<std::size_t> (files.size (), (std::size_t)std::numeric_limits<std::int32_t>::max ());

    LibraryEntries entries;
    {
        const juce::ScopedLock sl (lock);
        if (!isRequestCurrent (request))
            return;
        // A reset starts empty. Otherwise the last published list wins over the caller's copy, so
        // imports queued back to back build on each other.
        if (!request.reset)
            entries = publishedValid ? publishedEntries : request.baseEntries;
    }

    // The running pool use sets each new file's budget.
    std::uint64_t poolUse = poolUseOf (entries);
    std::unordered_set<std::string> presentIds;
    for (const auto& e : entries)
        if (e != nullptr)
            presentIds.insert (e->id);

    // The saved identities of each file, in saved order: a restore names up to every file once,
    // so looking them up per file and per sound must not walk all identities each time.
    StringMap<std::vector<std::size_t>> identitiesByPath;
    for (std::size_t i = 0; i < request.identities.size (); ++i)
        identitiesByPath[request.identities[i].path].push_back (i);
    const std::vector<std::size_t> noIdentities;

    for (std::size_t index = 0; index < files.size (); ++index)
    {
        if (threadShouldExit () || !isRequestCurrent (request))
            break;
        const auto& path = files[index];
        const bool restoreFile = identitiesByPath.count (path) != 0;
        // A restored file gets the whole pool as its budget, because its sounds are checked
        // against what is left one by one below. A new file gets only the remainder: with limit
        // 100, use 70 gives 30 and use 120 gives 0.
        const std::uint64_t budget = restoreFile ? poolLimit : (poolUse >= poolLimit ? 0 : poolLimit - poolUse);

        try
        {
            auto result = prepareFile (path, report, budget, request.generation, 0);
            // Aborted means the request went stale or the thread is stopping; the whole import
            // ends without delivering.
            if (result.aborted)
                return;

            int added = 0;
            if (restoreFile)
            {
                for (const auto& sound : result.samples)
                {
                    // Each prepared sound is matched only against the saved identities of its own
                    // source path. An identity is taken only when its frame range equals the
                    // sound's exactly and its id is nonempty and not yet present.
                    const auto soundIdentities = identitiesByPath.find (sound->sourcePath);
                    for (const auto i : soundIdentities != identitiesByPath.end () ? soundIdentities->second
                                                                                    : noIdentities)
                    {
                        const auto& identity = request.identities[i];
                        if (identity.sourceStartFrame < 0 || identity.sourceEndFrame < 0 ||
                            (std::uint64_t)identity.sourceStartFrame != sound->sourceStartFrame ||
                            (std::uint64_t)identity.sourceEndFrame != sound->sourceEndFrame || identity.id.empty () ||
                            presentIds.count (identity.id) != 0)
                            continue;
                        const std::uint64_t floats = poolFloats (*sound);
                        // Use is pinned at the limit before subtracting, so the remainder cannot
                        // wrap.
                        if (floats > poolLimit - std::min (poolUse, poolLimit))
                        {
                            ++report.poolLimitedCount;
                            continue;
                        }
                        std::shared_ptr<const PreparedSample> entry;
                        // When the saved id differs from the computed one, a copy carries the
                        // saved id, so one prepared sound can back several identities with
                        // distinct ids.
                        if (sound->id == identity.id)
                        {
                            entry = sound;
                        }
                        else
                        {
                            try
                            {
                                auto copy = copyPreparedSample (*sound);
                                copy->id = identity.id;
                                entry = std::move (copy);
                            }
                            catch (const std::bad_alloc&)
                            {
                                ++report.poolLimitedCount;
                                continue;
                            }
                        }
                        presentIds.insert (identity.id);
                        poolUse = addSaturating (poolUse, floats);
                        entries.push_back (std::move (entry));
                        ++report.entryCount;
                    }
                }
            }
            else
            {
                for (const auto& sound : result.samples)
                {
                    // A duplicate id neither grows the pool use nor counts as added.
                    if (!presentIds.insert (sound->id).second)
                        continue; // the same file imported before
                    poolUse = addSaturating (poolUse, poolFloats (*sound));
                    entries.push_back (sound);
                    ++report.entryCount;
                    ++added;
                }
                // A file counts as chopped only when at least one of its slices was new.
                if (result.chopped && added > 0)
                {
                    ++report.choppedFileCount;
                    report.choppedSliceCount += added;
                }
            }
        }
        catch (const std::bad_alloc&)
        {
            // Running out of memory on one file counts as pool-limited, and the import goes on
            // with the next file.
            ++report.poolLimitedCount;
        }
        catch (...)
        {
            ++report.failedCount;
        }
        // Progress is the share of files handled: after 3 of 12 files it is 0.25.
        progress.store ((float)((double)(index + 1) / (double)files.size ()), std::memory_order_relaxed);
    }

    if (threadShouldExit () || !isRequestCurrent (request))
        return;

    std::shared_ptr<SampleLibrarySnapshot> snapshot;
    try
    {
        // Ordering and building fail as a whole. Then no snapshot is published, and entryCount
        // drops to zero so the message claims no sounds.
        orderLibraryEntries (entries, request.identities, report);
        snapshot = buildLibrarySnapshot (std::move (entries));
    }
    catch (const std::bad_alloc&)
    {
        snapshot.reset ();
        report.entryCount = 0;
        ++report.poolLimitedCount;
    }
    catch (...)
    {
        snapshot.reset ();
        report.entryCount = 0;
        ++report.failedCount;
    }
    report.message = composeImportMessage (report);
    // Saved even when the snapshot failed, so analysis done for prepared files is kept.
    saveFeatureCache ();
    // A stop or a stale request during the file queries drops the whole result.
    if (snapshot != nullptr && !answerFileQueries (request, snapshot->samples, report))
        return;
    deliver (request, std::move (snapshot), report, true);
}

// Fills report.fileExists for every path the listener may ask about: each sound's source, each
// saved identity, every requested path on a restore, and the identity paths recorded by this
// generation's reset. Returns false when the thread stops or the request goes stale.
bool SampleImportService::answerFileQueries (const ImportRequest& request, const LibraryEntries& sounds,
                                             ImportReport& report)
{
    // Each path is asked once; a stop is noticed between two queries.
    const auto answer = [&] (const juce::String& path)
    {
        if (report.fileExists.count (path) != 0)
            return true;
        if (threadShouldExit () || !isRequestCurrent (request))
            return false;
        report.fileExists.emplace (path, namesExistingFile (path));
        return true;
    };
    for (const auto& sound : sounds)
        if (sound != nullptr && !answer (sound->sourcePath))
            return false;
    for (const auto& identity : request.identities)
        if (!answer (identity.path))
            return false;
    if (request.restoring)
        for (const auto& path : request.files)
            if (!answer (path))
                return false;
    // Later non-reset imports of the same generation also answer for the paths that the reset
    // restored.
    if (request.generation == restoredGeneration)
        for (const auto& path : restoredIdentityPaths)
            if (!answer (path))
                return false;
    return true;
}

// Expands the request into a deduplicated list of files to import, in natural order that ignores
// ASCII case; the stable sort keeps paths that compare equal in the order found. Missing named
// paths and skipped entries go into the report.
std::vector<juce::String> SampleImportService::collectAudioFiles (const ImportRequest& request, ImportReport& report,
                                                                  std::uint64_t requestGeneration)
{
    std::vector<juce::String> files;
    std::unordered_set<std::string> seen;
    // Only a reset or clear stops the collection; the edit generation is not checked here.
    const auto stop = [&] { return threadShouldExit () || generation.load () != requestGeneration; };

    for (const auto& path : request.files)
    {
        if (stop ())
            break;
        // A restore is handed every saved path unchecked: a folder among them (even "/") is
        // not walked, only reported missing.
        if (!request.restoring && namesAFullPath (path) && juce::File (path).isDirectory ())
        {
            // What a walk meets but cannot import (a dangling link, a pipe, a name that is not
            // UTF-8, a folder it could not read) is skipped: only the paths the request names
            // can be missing.
            walkFolderFiles (juce::File (path),
                             [&] (const FolderEntry& entry)
                             {
                                 // Returning false ends the walk.
                                 if (stop ())
                                     return false;
                                 if (!entry.nameIsUtf8 || entry.kind != FolderEntryKind::regularFile)
                                     ++report.skippedCount;
                                 else
                                     addAudioFile (entry.path, report, files, seen);
                                 return true;
                             });
        }
        else
        {
            addAudioFile (path, report, files, seen);
        }
    }

    std::stable_sort (files.begin (), files.end (),
                      [] (const juce::String& a, const juce::String& b) { return compareNaturalIgnoringAsciiCase (a, b) < 0; });
    return files;
}

// Sorts one path into a case. Not a full path, or not existing, goes to missingFiles. A folder is
// passed over without a count. A file that is not regular, or has an unknown extension, counts as
// skipped. Anything else is added once.
void SampleImportService::addAudioFile (const juce::String& path, ImportReport& report,
                                        std::vector<juce::String>& files, std::unordered_set<std::string>& seen)
{
    if (!namesAFullPath (path) || !juce::File (path).exists ())
    {
        report.missingFiles.push_back (path);
        return;
    }
    // A folder that reaches this point adds nothing and is not counted.
    if (juce::File (path).isDirectory ())
        return;
    if (!isRegularFile (path.toRawUTF8 ()) || !isSupportedAudioFile (path))
    {
        ++report.skippedCount;
        return;
    }
    // Repeats are found by exact path text.
    if (seen.insert (path.toStdString ()).second)
        files.push_back (path);
}

// Takes the text after the last dot when that dot lies after the last separator: "/a/kick.WAV"
// gives "WAV", while "/a.b/kick" and "/a/kick." return false. The format manager decides whether
// the extension is known.
bool SampleImportService::isSupportedAudioFile (const juce::String& path)
{
    const int dot = path.lastIndexOfChar ('.');
    const int separator = path.lastIndexOfChar (juce::File::getSeparatorChar ());
    if (dot < 0 || dot < separator)
        return false;
    const auto extension = path.substring (dot + 1);
    if (extension.isEmpty ())
        return false;
    return findFormatForExtension (formatManager, extension) != nullptr;
}

// Decodes no more than the least of the file's frames, the time limit and the pool budget, slices
// the audio, and builds one prepared sound per slice, with features from the cache or from fresh
// analysis. Refusals are counted in the report and return no samples; a stale request returns
// aborted. g and e are the generations it must stay current for, and imports pass e as zero.
PreparedFileResult SampleImportService::prepareFile (const juce::String& path, ImportReport& report,
                                                     std::uint64_t budgetFloats, std::uint64_t g, std::uint64_t e)
{
    PreparedFileResult result;
    const auto stale = [&] { return threadShouldExit () || !isRequestCurrent (g, e); };
    if (stale ())
    {
        result.aborted = true;
        return result;
    }

    // A path that is not full opens nothing and is counted as failed below.
    const juce::File file = namesAFullPath (path) ? juce::File (path) : juce::File ();
    // A stop ends a reader's count of a long file's frames at once.
    auto opened = file == juce::File () ? OpenedAudioFile{} : openAudioFile (formatManager, path, stale);
    if (stale ())
    {
        result.aborted = true;
        return result;
    }
    auto& reader = opened.reader;
    // An absurd rate would size the 30-second limit far beyond the pool.
    if (reader == nullptr || !std::isfinite (reader->sampleRate) || reader->sampleRate < minSampleRate ||
        reader->sampleRate > maxSampleRate || opened.framesPresent < 1)
    {
        ++report.failedCount;
        return result;
    }

    const double rate = reader->sampleRate;
    // More than two channels are read as two, and zero channels as one.
    const int channels = std::clamp ((int)reader->numChannels, 1, 2);
    // The budget is in floats, so the frame budget is floats divided by channels: 1,000,000 floats
    // in stereo give 500,000 frames.
    const std::uint64_t budgetFramesWide = budgetFloats / (std::uint64_t)channels;
    const std::int64_t budgetFrames = (std::int64_t)std::min<std::uint64_t> (
        budgetFramesWide, (std::uint64_t)std::numeric_limits<std::int64_t>::max ());
    // Data the header claims but the file does not hold is not part of the sound.
    const std::int64_t length = opened.framesPresent;
    const std::int64_t limit30 = secondsToFrames (rate, maxFileSeconds);
    // The least of the three wins. For example, length 100, limit30 80 and budget 60 read 60
    // frames, and both truncatedCount and poolLimitedCount grow.
    std::int64_t frames = std::min ({length, limit30, budgetFrames});
    if (frames <= 0)
    {
        ++report.poolLimitedCount;
        return result;
    }
    // Set for any cut, whether by time or by pool.
    const bool truncated = frames < length;
    if (length > limit30)
        ++report.truncatedCount;
    // Counted as pool-limited only when the budget, not the time limit, is what cut the file.
    if (budgetFrames < std::min (length, limit30))
        ++report.poolLimitedCount;
    // juce::AudioBuffer sizes are int, so frames are capped at the int maximum.
    frames = std::min<std::int64_t> (frames, std::numeric_limits<int>::max ());

    // The file as it was opened and read, whatever now stands at its path.
    const auto fileSize = opened.fileSize;
    const auto modified = modificationNanos (opened.modifiedMillis);

    juce::AudioBuffer<float> decoded (channels, (int)frames);
    decoded.clear ();
    // Reads from frame zero. The last two flags take the reader's left channel and, only for a
    // stereo buffer, its right, so a mono buffer gets the left channel.
    if (!reader->read (&decoded, 0, (int)frames, 0, true, channels == 2))
    {
        ++report.failedCount;
        return result;
    }
    // The file is closed before the slow slicing and analysis.
    reader.reset ();

    if (stale ())
    {
        result.aborted = true;
        return result;
    }

    AudioSpan whole;
    whole.channel0 = decoded.getReadPointer (0);
    whole.channel1 = channels == 2 ? decoded.getReadPointer (1) : nullptr;
    whole.numChannels = (std::uint64_t)channels;
    whole.numFrames = (std::uint64_t)frames;
    whole.sampleRate = rate;
    const auto sliceList = detectSlices (slicingSettings, whole);
    // Invalid input, an over-long input or no slices at all count as a failed file.
    if (sliceList.status == sliceStatusInvalidInput || sliceList.status == sliceStatusTooLong ||
        sliceList.slices.empty ())
    {
        ++report.failedCount;
        return result;
    }

    // The longest sound allowed, in frames and at least one; no slice may be longer than it or
    // than the decoded audio.
    const auto maxLength = (std::uint64_t)std::max<std::int64_t> (secondsToFrames (rate, maxSoundSeconds), 1);
    const std::uint64_t longest = std::min ((std::uint64_t)frames, maxLength);
    // A file without any onset is one hit and its decay: past the sound length
    // the forced cuts would only add bare tails, so it is one sound from its start.
    const auto slices = sliceList.status == sliceStatusNoOnsets
                            ? std::vector<Slice>{{0, longest, 0.0f, sliceKindFirst}}
                            : splitSlicesToMaxLength (sliceList.slices, longest);
    const std::uint64_t count = slices.size ();
    // More than one slice makes every sound a slice, with slice ids, names and cache keys.
    const bool chopped = count > 1;

    std::vector<FeatureCacheRecord> newRecords;
    std::vector<std::shared_ptr<PreparedSample>> sounds;
    newRecords.reserve (slices.size ());
    sounds.reserve (slices.size ());

    for (std::size_t i = 0; i < slices.size (); ++i)
    {
        if (stale ())
        {
            result.aborted = true;
            return result;
        }
        const auto& slice = slices[i];
        // Each slice is checked again. An empty, out-of-range or over-long slice, or a score
        // outside 0 to 1 (NaN included), fails the whole file.
        if (slice.startFrame >= slice.endFrame || slice.endFrame > (std::uint64_t)frames ||
            slice.endFrame - slice.startFrame > longest || !(slice.score >= 0.0f && slice.score <= 1.0f))
        {
            ++report.failedCount;
            return result;
        }

        // An unchopped file is cached under its path alone, and a slice under a key built from the
        // path and its frame range; the lookup also takes the file size and modification time from
        // the opening.
        const std::string key =
            chopped ? makeSliceCacheKey (path, slice.startFrame, slice.endFrame) : path.toStdString ();
        const auto* cached = cacheRecords.find (key, fileSize, modified);

        auto sound = std::make_shared<PreparedSample> ();
        sound->id = chopped ? makeSliceSampleId (path, slice.startFrame, slice.endFrame) : makeFileSampleId (path);
        sound->sourcePath = path;
        sound->displayName = chopped ? makeSliceDisplayName (path, i + 1, count) : makeFileDisplayName (path);
        sound->sampleRate = rate;
        sound->sourceStartFrame = slice.startFrame;
        sound->sourceEndFrame = slice.endFrame;
        sound->isSlice = chopped;
        sound->truncated = truncated;
        const int sliceFrames = (int)(slice.endFrame - slice.startFrame);
        sound->audio.setSize (channels, sliceFrames);
        for (int c = 0; c < channels; ++c)
            sound->audio.copyFrom (c, 0, decoded, c, (int)slice.startFrame, sliceFrames);

        if (cached != nullptr)
        {
            sound->features = cached->features;
        }
        else
        {
            AudioSpan span;
            span.channel0 = sound->audio.getReadPointer (0);
            span.channel1 = channels == 2 ? sound->audio.getReadPointer (1) : nullptr;
            span.numChannels = (std::uint64_t)channels;
            span.numFrames = (std::uint64_t)sliceFrames;
            span.sampleRate = rate;
            sound->features = analyseSound (analyzerSettings, span);
            // Counts only fresh analyses, not cache hits.
            analysedSoundCount.fetch_add (1, std::memory_order_relaxed);
        }
        sound->brightness = brightnessFromCentroid (sound->features);
        sound->punch = punchFromFeatures (sound->features);

        // Every sound, cached or new, gets a record, so the file's record set is rebuilt whole.
        newRecords.push_back ({key, fileSize, modified, sound->features});
        sounds.push_back (std::move (sound));
    }

    // A request that went stale during analysis leaves the cache untouched.
    if (stale ())
    {
        result.aborted = true;
        return result;
    }

    // The file keeps exactly the records of this preparation, chopped or not.
    cacheRecords.replaceFileRecords (path.toStdString (), std::move (newRecords));
    // Marks the cache for the next saveFeatureCache.
    cacheChanged = true;

    result.samples = std::move (sounds);
    result.chopped = chopped;
    return result;
}

void SampleImportService::loadFeatureCacheOnce ()
{
    if (cacheLoaded)
        return;
    // Set before the attempt, so a failed load is never retried; a load that is not ok leaves the
    // store as it was.
    cacheLoaded = true;
    try
    {
        auto [records, ok] = loadFeatureCacheFile (std::filesystem::path (cachePath.toStdString ()));
        if (ok)
            cacheRecords = FeatureCacheStore (std::move (records));
    }
    catch (...)
    {
        // Without the cache every sound is analysed again; the import itself goes on.
        cacheRecords.clear ();
    }
}

void SampleImportService::saveFeatureCache ()
{
    // An import that prepared no file (all missing, all refused) leaves the file as it is:
    // rewriting it durably costs two syncs and a rename for nothing.
    if (!cacheChanged)
        return;
    // Cleared before writing, so a failed save is not retried until another file is prepared.
    cacheChanged = false;
    try
    {
        const juce::File file (cachePath);
        // Creates the cache's parent folder on the first save.
        if (!file.getParentDirectory ().isDirectory ())
            file.getParentDirectory ().createDirectory ();
        const auto& records = cacheRecords.records ();
        saveFeatureCacheFile (std::filesystem::path (cachePath.toStdString ()), records.data (), records.size ());
    }
    catch (...)
    {
        // The cache is an optimisation: a failed save only costs a later re-analysis.
    }
}

//==============================================================================
void SampleImportService::runEdit (ImportRequest& request)
{
    // Applies one replace or remove to the latest library and delivers it; a stale edit delivers
    // nothing, and an edit that is not applied reports without publishing.
    ImportReport report;
    report.marksStateChanged = true;
    report.editKind = request.kind;
    report.targetId = request.targetId;

    if (!isRequestCurrent (request))
        return;

    LibraryEntries entries;
    {
        const juce::ScopedLock sl (lock);
        if (!isRequestCurrent (request))
            return;
        // Same order of precedence as imports: the published list first, then the caller's copy.
        entries = publishedValid ? publishedEntries : request.baseEntries;
    }

    const auto target = std::find_if (entries.begin (), entries.end (),
                                      [&] (const auto& e) { return e != nullptr && e->id == request.targetId; });
    // The target is gone when a reset, a clear or an earlier edit removed it; the caller is asked
    // to choose again, and nothing is published.
    if (target == entries.end ())
    {
        report.targetMissing = true;
        report.message = textTargetMissing;
        deliver (request, nullptr, report, false);
        return;
    }
    const auto targetIndex = (std::size_t) (target - entries.begin ());

    if (request.kind == importKindRemove)
    {
        // Removal only drops the entry from the list; the source file is not touched.
        entries.erase (target);
        report.editApplied = true;
        report.message = textRemoved;
    }
    else if (request.files.size () != 1)
    {
        report.message = textChooseOne;
    }
    else if (!isSupportedAudioFile (request.files.front ()))
    {
        ++report.skippedCount;
        report.message = textUnsupported;
    }
    else
    {
        // The target's own samples are freed by the replacement, so they do not count.
        const std::uint64_t otherUse = poolUseOf (entries, &request.targetId);
        report.fileCount = 1;
        // With limit 100 and other sounds using 40, the replacement may take 60.
        const std::uint64_t budget = otherUse >= poolLimit ? 0 : poolLimit - otherUse;

        PreparedFileResult result;
        try
        {
            // The edit generation is passed too, so a newer edit aborts this preparation.
            result = prepareFile (request.files.front (), report, budget, request.generation, request.editGeneration);
        }
        catch (const std::bad_alloc&)
        {
            ++report.poolLimitedCount;
        }
        catch (...)
        {
            ++report.failedCount;
        }
        // A stale edit delivers nothing; the newer request reports instead.
        if (result.aborted || !isRequestCurrent (request))
            return;

        if (result.samples.empty ())
        {
            // No sound means a refusal: any pool limit selects the pool message, and anything else
            // the decode message.
            report.message = report.poolLimitedCount > 0 ? textReplacementPool : textReplacementUndecodable;
        }
        else
        {
            try
            {
                const auto& first = *result.samples.front ();
                auto copy = copyPreparedSample (first);
                // Only the first prepared sound replaces the target, copied so the library keeps
                // the target's id; its own id is reported as replacementId.
                copy->id = request.targetId;
                report.replacementId = first.id;
                report.message = juce::String (textReplaced) + copy->displayName;
                if (result.samples.size () > 1)
                    report.message << textFirstSliceOf << (juce::int64)result.samples.size ();
                // The replacement takes the target's place in the order.
                entries[targetIndex] = std::move (copy);
                report.entryCount = 1;
                report.editApplied = true;
            }
            catch (const std::bad_alloc&)
            {
                ++report.poolLimitedCount;
                report.replacementId.clear ();
                report.message = textReplaceNoMemory;
            }
        }
    }

    std::shared_ptr<SampleLibrarySnapshot> snapshot;
    if (report.editApplied)
    {
        try
        {
            snapshot = buildLibrarySnapshot (std::move (entries));
            // Saved only for an applied edit; a refused replacement leaves cacheChanged set for
            // the next save.
            saveFeatureCache ();
        }
        catch (const std::bad_alloc&)
        {
            snapshot.reset ();
            report.editApplied = false;
            // Makes sure there is at least one pool-limited count without adding to one already
            // counted.
            report.poolLimitedCount = std::max (report.poolLimitedCount, 1);
            report.message = textEditNoMemory;
        }
        catch (...)
        {
            snapshot.reset ();
            report.editApplied = false;
            report.message = textEditFailed;
        }
    }
    // File queries run only for a result that will be published.
    if (report.editApplied && snapshot != nullptr && !answerFileQueries (request, snapshot->samples, report))
        return;
    // An edit that was not applied delivers no snapshot and does not publish, so the published
    // list stays as it was.
    deliver (request, report.editApplied ? std::move (snapshot) : nullptr, report, report.editApplied);
}
} // namespace veldmoran
