/*
 * Runs reference-file analysis on one background juce::Thread and reports each result to a
 * listener. requestAnalysis on the message thread stores the latest request under the lock, tagged
 * with a new generation number, and wakes the worker; cancel raises the generation and drops any
 * pending request. run takes the pending request, and analyseFile opens the file, reads a bounded
 * excerpt in blocks into a buffer, builds a TextureTarget through targetBuilder and hands it to
 * deliver. deliver compares generations under the same lock that requestAnalysis and cancel take,
 * so once either has returned the older request can no longer reach the listener. busy and
 * progress are atomics that other threads poll.
 */
#include "library/TextureTargetImportService.h"

#include "library/AudioFileReading.h"
#include "library/PreparedSample.h"
#include "platform/WorkerThreadStart.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

namespace veldmoran
{
namespace
{
// Failure texts placed in result.message; each failure is delivered together with the default
// target.
constexpr const char* textCouldNotRead = "Texture Target could not read that audio file";
constexpr const char* textNoMemory = "Texture Target reference exceeds available analysis memory";
constexpr const char* textCouldNotDecode = "Texture Target could not decode that audio file";
constexpr const char* textFailedSafely = "Texture Target analysis failed safely";
constexpr const char* textNoUsableAudio = "Texture Target reference did not contain usable audio";
// Success text: this prefix plus the file's display name, with the excerpt suffix added when the
// file was cut short.
constexpr const char* textLearnedFrom = "Texture Target learned from ";
constexpr const char* textBoundedExcerpt = " / bounded reference excerpt analyzed";
} // namespace

// An empty builder std::function falls back to buildTextureTargetFromSound, so targetBuilder is
// never empty.
TextureTargetImportService::TextureTargetImportService (Listener* l, FormatRegistrar registerFormats, TargetBuilder buildTarget)
    : juce::Thread ("Veldmoran texture target analysis"),
      listener (l),
      analyzerSettings (normaliseAnalyzerSettings (AnalyzerSettings {})), // the defaults: 4096, 256, 64, 0.85, 250, 4000, 40, 2000
      targetBuilder (buildTarget ? std::move (buildTarget) : TargetBuilder (buildTextureTargetFromSound))
{
    // An empty registrar means the plug-in's standard formats are registered instead.
    if (registerFormats)
        registerFormats (formatManager);
    else
        registerAudioFormats (formatManager);
    // A thread that cannot start now is started by the first request.
    startWorkerThread (*this, juce::Thread::Priority::low);
}

TextureTargetImportService::~TextureTargetImportService()
{
    // Shutdown order: raise the exit flag, wake a worker blocked in wait(-1), then wait with no
    // time limit for run to return; pending is cleared only after the thread has stopped.
    signalThreadShouldExit();
    notify();
    stopThread (-1);
    const juce::ScopedLock sl (lock);
    pending.reset();
}

bool TextureTargetImportService::requestAnalysis (juce::String file)
{
    // juce::File needs a full path; a relative one would be resolved against the host's working folder.
    if (file.isEmpty() || ! juce::File::isAbsolutePath (file) || ! juce::File (file).existsAsFile())
        return true;
    // The thread is started before anything is changed, so a false return leaves the pending
    // request and the generation untouched.
    if (! startWorkerThread (*this, juce::Thread::Priority::low))
        return false;
    {
        const juce::ScopedLock sl (lock);
        // Example: generation 4 becomes 5 and the request is tagged 5, so work running with 4
        // turns stale; a request that had not yet started is replaced outright.
        const auto newGeneration = generation.fetch_add (1) + 1;
        pending = TextureTargetRequest { std::move (file), newGeneration };
        progress.store (0.0f);
    }
    // Called outside the lock; it wakes the worker from its wait(-1).
    notify();
    return true;
}

void TextureTargetImportService::cancel()
{
    {
        const juce::ScopedLock sl (lock);
        // Raising the generation makes both the pending request and any running one stale in a
        // single step.
        generation.fetch_add (1);
        pending.reset();
        progress.store (0.0f);
    }
    notify();
}

void TextureTargetImportService::run()
{
    while (! threadShouldExit())
    {
        std::optional<TextureTargetRequest> request;
        {
            const juce::ScopedLock sl (lock);
            // Taking and clearing pending under the lock means each request is processed once; a
            // request that arrives during an analysis is picked up on the next pass of the loop.
            request = std::move (pending);
            pending.reset();
        }
        if (! request)
        {
            // Blocks until requestAnalysis, cancel or the destructor calls notify.
            wait (-1);
            continue;
        }

        busy.store (true);
        progress.store (0.0f);
        bool delivered = false;
        try
        {
            delivered = analyseFile (*request);
        }
        catch (...)
        {
            // Anything the analysis did not expect still ends in a failure result, never leaves the thread.
            try
            {
                TextureTargetResult result;
                // Building the display name can itself throw, which is why this failure path has
                // its own try.
                result.sourceName = makeFileDisplayName (request->file);
                delivered = deliverFailure (*request, result, textFailedSafely);
            }
            catch (...)
            {
            }
        }
        // Stale work leaves the progress where cancel or the newer request put it (0), not at 1.
        progress.store (delivered ? 1.0f : 0.0f);
        busy.store (false);
    }
}

bool TextureTargetImportService::isCurrent (const TextureTargetRequest& request) const noexcept
{
    // Only the request tagged with the latest generation is current.
    return request.generation == generation.load();
}

bool TextureTargetImportService::deliver (const TextureTargetRequest& request, const TextureTarget& target,
                                          const TextureTargetResult& result)
{
    // The check and the callback share one lock, so a cancel cannot slip in between them;
    // requestAnalysis and cancel wait while the listener runs.
    const juce::ScopedLock sl (lock);
    if (! isCurrent (request))
        return false;
    if (listener != nullptr)
    {
        try
        {
            // An exception from the listener is swallowed, and the result still counts as
            // delivered.
            listener->textureTargetAnalysed (target, result);
        }
        catch (...)
        {
        }
    }
    return true;
}

bool TextureTargetImportService::deliverFailure (const TextureTargetRequest& request, TextureTargetResult& result,
                                                 const char* message)
{
    // Failures report learned false and the default target.
    result.learned = false;
    result.message = message;
    return deliver (request, makeDefaultTextureTarget(), result);
}

bool TextureTargetImportService::analyseFile (const TextureTargetRequest& request)
{
    if (! isCurrent (request))
        return false;

    TextureTargetResult result;
    result.sourceName = makeFileDisplayName (request.file);

    // A stop ends a reader's count of a long file's frames at once.
    auto opened = openAudioFile (formatManager, request.file,
                                 [this, &request] { return threadShouldExit() || ! isCurrent (request); });
    // Opening a file can take a long time, so staleness is checked again before the reader is
    // used.
    if (threadShouldExit() || ! isCurrent (request))
        return false;
    auto& reader = opened.reader;
    if (reader == nullptr)
        return deliverFailure (request, result, textCouldNotRead);
    const double rate = reader->sampleRate;
    // Rates outside 1000..384000 Hz, files with no frames actually present and files with no
    // channels are rejected as unreadable.
    if (! std::isfinite (rate) || rate < minSampleRate || rate > maxSampleRate || opened.framesPresent < 1
        || reader->numChannels < 1)
        return deliverFailure (request, result, textCouldNotRead);

    // Only the first two channels are read.
    const auto channels = std::min<std::uint64_t> (reader->numChannels, 2);
    // Data the header claims but the file does not hold is not part of the reference.
    const auto length = static_cast<std::uint64_t> (opened.framesPresent);
    const auto byTime = static_cast<std::uint64_t> (std::ceil (rate * maxSeconds));
    // Example: a long stereo file at 48000 Hz is limited by time to ceil(48000 × 30) = 1,440,000
    // frames, below the cap of 16,777,216 / 2 = 8,388,608.
    const auto frames = std::min ({ length, byTime, maxSamples / channels });

    juce::AudioBuffer<float> buffer;
    try
    {
        // The frame count is at most maxSamples, so it fits in int; an allocation failure is
        // reported as lack of memory.
        buffer.setSize (static_cast<int> (channels), static_cast<int> (frames));
        buffer.clear();
    }
    catch (const std::bad_alloc&)
    {
        return deliverFailure (request, result, textNoMemory);
    }
    progress.store (0.25f);

    // Reading in 65536-frame blocks lets a cancel or shutdown stop the read between blocks.
    for (std::uint64_t start = 0; start < frames; start += blockFrames)
    {
        if (threadShouldExit() || ! isCurrent (request))
            return false;
        const auto count = std::min<std::uint64_t> (blockFrames, frames - start);
        float* destinations[2] = { buffer.getWritePointer (0, static_cast<int> (start)),
                                   channels == 2 ? buffer.getWritePointer (1, static_cast<int> (start)) : nullptr };
        // A block that fails to decode ends the request with a decode failure rather than
        // analysing partial data.
        if (! reader->read (destinations, static_cast<int> (channels), static_cast<juce::int64> (start), static_cast<int> (count)))
            return deliverFailure (request, result, textCouldNotDecode);
        // Reading moves progress linearly from 0.25 to 0.65; half the frames read gives 0.45.
        progress.store (0.25f + 0.4f * static_cast<float> (static_cast<double> (start + count) / static_cast<double> (frames)));
    }
    progress.store (0.65f);

    // The span points into buffer, which stays alive until the builder returns.
    AudioSpan span;
    span.channel0 = buffer.getReadPointer (0);
    span.channel1 = channels == 2 ? buffer.getReadPointer (1) : nullptr;
    span.numChannels = channels;
    span.numFrames = frames;
    span.sampleRate = rate;

    TextureTarget target;
    try
    {
        // A blend of 1 is requested; sanitising keeps it only when the target came from usable
        // audio. Exceptions that are not std::exception reach the catch-all in run.
        target = targetBuilder (span, analyzerSettings, 1.0f);
    }
    catch (const std::bad_alloc&)
    {
        return deliverFailure (request, result, textNoMemory);
    }
    catch (const std::exception&)
    {
        return deliverFailure (request, result, textFailedSafely);
    }

    // Staleness is checked once more, because the analysis itself can take a long time.
    if (threadShouldExit() || ! isCurrent (request))
        return false;

    result.seconds = static_cast<double> (frames) / rate;
    // length counts the frames actually present, so truncated means the time or sample cap cut the
    // file.
    result.truncated = frames < length;
    // A target that is not reference-derived means the audio was silent or not measurable.
    result.learned = target.referenceDerived;
    if (result.learned)
    {
        result.message = textLearnedFrom + result.sourceName;
        if (result.truncated)
            result.message += textBoundedExcerpt;
    }
    else
    {
        result.message = textNoUsableAudio;
    }
    // Progress reaches 1 before the callback; when the request turns stale inside deliver, run
    // resets it to 0.
    progress.store (1.0f);
    return deliver (request, target, result);
}
} // namespace veldmoran
