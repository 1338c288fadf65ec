/*
 * Runs MIDI rhythm training on a low-priority worker thread and hands each result to a listener.
 * learnFromMidiFiles puts the newest request in a single pending slot and bumps a generation
 * counter under the lock; run takes the slot, trains it and turns any exception into a failure
 * report. train collects and reads the files, learns a RhythmDna, saves it as a preset and
 * publishes; publishResult delivers only if the request's generation is still current, checked
 * under the same lock, so a cancel or newer request silences older work. busy and progress are
 * atomics the display reads without the lock.
 */
#include "learning/RhythmTrainingService.h"

#include "learning/RhythmDnaPresetStore.h"
#include "platform/UserFolders.h"
#include "platform/WorkerThreadStart.h"

#include <locale>
#include <new>
#include <stdexcept>

namespace veldmoran
{
namespace
{
// An empty setting selects the default folder; text for which absoluteFileFor gives no file is
// resolved against the current working directory.
juce::File resolvePresetFolder (const juce::String& text)
{
    if (text.isEmpty ())
        return defaultPresetFolderIn (userApplicationDataFolder ());

    if (const auto file = absoluteFileFor (text))
        return *file;

    return juce::File::getCurrentWorkingDirectory ().getChildFile (text);
}

// Unicode lower-casing. JUCE's toLowerCase goes through towlower, which in the "C" locale a
// plug-in runs under leaves every non-ASCII letter alone; the C.UTF-8 tables do not.
juce::String toLowerCaseUnicode (const juce::String& text)
{
    // Built once on first use; if the system has no C.UTF-8 locale its constructor throws, the
    // pointer stays null and every call falls back to toLowerCase.
    static const std::locale* const utf8 = [] () -> const std::locale*
    {
        try
        {
            static const std::locale locale ("C.UTF-8");
            return &locale;
        }
        catch (...)
        {
            return nullptr;
        }
    }();

    if (utf8 == nullptr)
        return text.toLowerCase ();

    // Each code point is lowered through the locale's wide ctype, so, for example, 'É' becomes
    // 'é'.
    const auto& ctype = std::use_facet<std::ctype<wchar_t>> (*utf8);
    juce::String lower;
    lower.preallocateBytes (text.getNumBytesAsUTF8 () + 1);
    for (auto p = text.getCharPointer (); !p.isEmpty ();)
        lower += static_cast<juce::juce_wchar> (ctype.tolower (static_cast<wchar_t> (p.getAndAdvance ())));
    return lower;
}
} // namespace

juce::File defaultPresetFolderIn (const juce::File& applicationDataFolder)
{
    return applicationDataFolder.getChildFile ("Veldmoran Audio").getChildFile ("Vodozu RER");
}

std::string makeRhythmDnaPresetId (const juce::String& name)
{
    const std::string bytes = toLowerCaseUnicode (name).toStdString ();

    // 32-bit FNV-1a over every lower-cased UTF-8 byte, so "Funk!" and "Funk?" share the slug
    // "funk" but not the hash.
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes)
    {
        hash ^= static_cast<std::uint8_t> (c);
        hash *= 16777619u;
    }

    std::string slug;
    bool separatorPending = false;
    // Runs of any other byte, every byte of a non-ASCII character included, collapse into one '-',
    // and none comes before the first kept character: "  My Groove 2!" gives "my-groove-2".
    for (const char c : bytes)
    {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        {
            if (separatorPending && !slug.empty ())
                slug += '-';
            separatorPending = false;
            slug += c;
        }
        else
        {
            separatorPending = true;
        }
    }

    // 119 bytes of slug, '-' and 8 hex digits make at most 128, maxIdBytes; cutting can leave a
    // trailing '-', which is then removed.
    if (slug.size () > 119)
        slug.resize (119);
    while (!slug.empty () && slug.back () == '-')
        slug.pop_back ();
    // A name with no ASCII letter or digit still gets a valid id, told apart from others by its
    // hash.
    if (slug.empty ())
        slug = "user-rhythm";

    static constexpr char hex[] = "0123456789abcdef";
    slug += '-';
    for (int shift = 28; shift >= 0; shift -= 4)
        slug += hex[(hash >> shift) & 0xfu];

    return slug;
}

juce::String defaultTrainingName (const juce::StringArray& paths)
{
    if (paths.isEmpty ())
        return "My Vodozu RER";

    // The name after the platform's last separator, up to its last full stop. Unlike
    // getFileNameWithoutExtension, a leading full stop starts the extension too (".mid" has no stem).
    const auto fileName = juce::File::createFileWithoutCheckingPath (paths[0]).getFileName ();
    // For "Funk Beat.mid" the stem is "Funk Beat" and the name "Funk Beat DNA"; for ".mid" the
    // stem is empty and the default name is used.
    const auto lastDot = fileName.lastIndexOfChar ('.');
    const auto stem = (lastDot >= 0 ? fileName.substring (0, lastDot) : fileName).trim ();
    return stem.isEmpty () ? juce::String ("My Vodozu RER") : stem + " DNA";
}

TrainingResult makeFailedTrainingResult (const juce::String& text)
{
    TrainingResult result;
    result.report.error = text.toStdString ();
    return result;
}

RhythmTrainingService::RhythmTrainingService (Listener& l, juce::String folder, PatternReader readPattern)
    : juce::Thread ("Veldmoran MIDI rhythm training"), listener (l), presetFolder (resolvePresetFolder (folder)),
      patternReader (readPattern ? std::move (readPattern) : PatternReader (readTrainingPattern))
{
    // A thread that cannot start now is started by the first request.
    startWorkerThread (*this, juce::Thread::Priority::low);
}

// The exit flag and notify wake a run loop blocked in wait (-1); waiting without limit keeps the
// worker from outliving the members it uses.
RhythmTrainingService::~RhythmTrainingService ()
{
    signalThreadShouldExit ();
    notify ();
    if (isThreadRunning ())
        waitForThreadToExit (-1);

    const juce::ScopedLock sl (lock);
    pending.reset ();
}

bool RhythmTrainingService::learnFromMidiFiles (juce::StringArray paths, const juce::String& name)
{
    if (paths.isEmpty ())
        return true;
    if (!startWorkerThread (*this, juce::Thread::Priority::low))
        return false;

    const auto trainingName = name.trim ().isEmpty () ? defaultTrainingName (paths) : name;

    {
        const juce::ScopedLock sl (lock);
        // The request and its generation are set together under the lock; an earlier pending
        // request is overwritten and never reports.
        const auto generation = ++currentGeneration;
        pending = TrainingRequest{std::move (paths), trainingName, generation};
        progress.store (0.0f, std::memory_order_relaxed);
    }

    notify ();
    return true;
}

void RhythmTrainingService::cancel ()
{
    {
        const juce::ScopedLock sl (lock);
        // The running request's cancel check turns true and publishResult will drop its result.
        ++currentGeneration;
        pending.reset ();
        progress.store (0.0f, std::memory_order_relaxed);
    }

    notify ();
}

bool RhythmTrainingService::isStale (std::uint64_t generation) const
{
    // Thread exit also counts as stale, so a service being destroyed stops training at its next
    // check.
    return threadShouldExit () || currentGeneration.load () != generation;
}

void RhythmTrainingService::run ()
{
    while (!threadShouldExit ())
    {
        std::optional<TrainingRequest> request;
        {
            const juce::ScopedLock sl (lock);
            // The slot is emptied under the lock, so each request is trained at most once.
            request = std::move (pending);
            pending.reset ();
        }

        if (!request)
        {
            wait (-1);
            continue;
        }

        busy.store (true, std::memory_order_relaxed);
        progress.store (0.0f, std::memory_order_relaxed);

        // Any exception from training becomes a failure report for the same generation, so the
        // worker thread keeps running.
        try
        {
            train (*request);
        }
        catch (const std::bad_alloc&)
        {
            reportFailure (request->generation, "MIDI training failed safely: the worker ran out of memory");
        }
        catch (const std::exception&)
        {
            reportFailure (request->generation, "MIDI training failed safely: a parser or analyzer error was caught");
        }
        catch (...)
        {
            reportFailure (request->generation, "MIDI training failed safely: an unknown worker error was caught");
        }

        progress.store (1.0f, std::memory_order_relaxed);
        busy.store (false, std::memory_order_release);
    }
}

void RhythmTrainingService::train (const TrainingRequest& request)
{
    const auto g = request.generation;
    const TrainingCancelCheck cancelled = [this, g] { return isStale (g); };

    // A request overtaken before its turn is dropped before any file is read.
    if (currentGeneration.load () != g)
        return;

    TrainingStatus status;
    TrainingTotals totals;
    const auto files = collectMidiFiles (request.files, status, totals, cancelled);
    status.filesFound = static_cast<std::int32_t> (totals.uniqueFiles);
    status.totalBytes = static_cast<std::int64_t> (totals.totalBytes);

    if (cancelled ())
        return;

    if (status.stopped)
    {
        publishResult (makeFailedTrainingResult (status.message), status, g);
        return;
    }

    TrainingConfiguration config;
    config.name = request.name.toStdString ();
    config.id = makeRhythmDnaPresetId (request.name);

    std::vector<TrainingPattern> patterns;
    const auto fileCount = files.size ();

    for (int i = 0; i < fileCount; ++i)
    {
        if (cancelled ())
            return;

        if (auto pattern = patternReader (files[i], status, totals, cancelled))
            if (admitTrainingPattern (*pattern, config.stepsPerBar, status, totals))
                patterns.push_back (std::move (*pattern));

        status.parsedEvents = static_cast<std::int64_t> (totals.parsedEvents);

        if (status.stopped)
        {
            publishResult (makeFailedTrainingResult (status.message), status, g);
            return;
        }

        // Reading fills progress up to 0.8, leaving the rest for learning: with 4 files it goes
        // 0.2, 0.4, 0.6, 0.8.
        progress.store (0.8f * static_cast<float> (i + 1) / static_cast<float> (fileCount), std::memory_order_relaxed);
    }

    auto result = learner.learn (patterns, config);

    if (cancelled ())
        return;

    // A model and a successful report are both needed; otherwise the message depends only on
    // whether any file was found.
    if (result.dna && result.report.success)
    {
        status.presetPath = savePreset (*result.dna);
        status.message = juce::String (status.filesLearned) + " MIDI files learned / " +
                         juce::String (status.noteEvents) + " note events";
        // The model is still used for this session; only keeping it failed.
        status.message += status.presetPath.isNotEmpty () ? " / preset saved locally" : " / preset could not be saved";
    }
    else
    {
        // Files met but unreadable by name or size were found all the same.
        status.message = status.filesFound == 0 ? "No .mid or .midi files were found"
                                          : "The selected MIDI files did not contain a trainable rhythm";
    }

    // Both kinds of skipped file are reported as one count, widened to 64 bits before the sum.
    if (status.skipped > 0 || status.skippedTiming > 0)
        status.message +=
            " / " + juce::String (static_cast<juce::int64> (status.skipped) + status.skippedTiming) + " skipped";

    publishResult (std::move (result), status, g);
}

void RhythmTrainingService::publishResult (TrainingResult result, const TrainingStatus& status,
                                           std::uint64_t generation)
{
    progress.store (1.0f, std::memory_order_relaxed);

    const juce::ScopedLock sl (lock);
    // Checked under the lock that cancel and learnFromMidiFiles take to bump the generation, so
    // once cancel returns no older result reaches the listener.
    if (currentGeneration.load () != generation)
        return;

    try
    {
        listener.rhythmTrainingFinished (std::move (result), status);
    }
    catch (...)
    {
        // A failing listener must not end the worker; the result is dropped.
    }
}

void RhythmTrainingService::reportFailure (std::uint64_t generation, const juce::String& text)
{
    // Building the status or result can itself throw, for example on out of memory; the catch
    // keeps such a throw out of run's exception handlers.
    try
    {
        TrainingStatus status;
        status.message = text;
        publishResult (makeFailedTrainingResult (text), status, generation);
    }
    catch (...)
    {
        // Reporting a failure never throws.
    }
}

juce::String RhythmTrainingService::savePreset (const RhythmDna& dna) const
{
    const RhythmDnaPresetStore store (std::filesystem::path (presetFolder.getFullPathName ().toStdString ()));

    if (!store.save (dna))
        return {};

    // The path is rebuilt from the folder and the id like presetPath's file name; an empty string
    // tells train the save failed.
    return presetFolder.getChildFile (juce::String::fromUTF8 (dna.id.c_str ()) + ".rhythmdna").getFullPathName ();
}
} // namespace veldmoran
