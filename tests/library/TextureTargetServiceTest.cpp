/*
 * Runs TextureTargetImportService end to end on real audio files written into a temporary folder.
 * Each test writes or copies a reference file, calls requestAnalysis and waits on a
 * RecordingListener, which stores every textureTargetAnalysed callback under a mutex and signals
 * an event. Helpers synthesise a pulsing tone through JUCE writers. A gated WAV format lets a test
 * hold the worker inside a block read, so cancellation, superseding requests and destruction can
 * be watched while work is in progress. The service takes the listener plus an optional
 * format-registration callback and analyser function, and the tests inject both.
 */
#include <gtest/gtest.h>

#include "library/TextureTargetImportService.h"
#include "platform/AudioFormats.h"
#include "support/NoWorkerThreads.h"
#include "support/TempFolder.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace veldmoran;

namespace
{
// These are the prefix of the success messages checked below and the suffix added when a reference
// was cut short; the file name without its extension goes between them.
const juce::String learnedFrom = "Texture Target learned from ";
const juce::String bounded = " / bounded reference excerpt analyzed";

// Writes frames produced by sample(channel, frame) with one of JUCE's writers.
bool writeAudio (juce::AudioFormat& format, const juce::File& file, double rate, int channels, juce::int64 frames,
                 int bits, const std::function<float (int, juce::int64)>& sample)
{
    // FileOutputStream appends to an existing file, so the old file is removed first to make every
    // call start from an empty file.
    file.deleteFile();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        return false;
    // createWriterFor owns the stream only when it succeeds, so release() comes after the null
    // check; on failure the unique_ptr still deletes the stream.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, static_cast<unsigned int> (channels), bits, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    // Frames are written in blocks of 65536, and the last block writes only count frames, so 72000
    // frames become 65536 + 6464. With zero frames the loop never runs and only the header is
    // written, which is how empty.wav is made.
    juce::AudioBuffer<float> block (channels, 65536);
    for (juce::int64 start = 0; start < frames; start += block.getNumSamples())
    {
        const auto count = static_cast<int> (std::min<juce::int64> (block.getNumSamples(), frames - start));
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < count; ++i)
                block.setSample (ch, i, sample (ch, start + i));
        if (! writer->writeFromAudioSampleBuffer (block, 0, count))
            return false;
    }
    return true;
}

float tone (int channel, juce::int64 frame, double rate)
{
    const double t = static_cast<double> (frame) / rate;
    const double envelope = 0.3 + 0.7 * std::exp (-std::fmod (t, 0.5) / 0.08); // a beat every half second
    return static_cast<float> (0.5 * envelope * std::sin (2.0 * std::numbers::pi * (220.0 + 110.0 * channel) * t));
}

// The duration is rounded to whole frames, e.g. 2.0 s at 44100 Hz gives 88200 frames, and every
// channel is filled with tone.
bool writeTone (juce::AudioFormat& format, const juce::File& file, double rate, int channels, double seconds, int bits = 16)
{
    return writeAudio (format, file, rate, channels, static_cast<juce::int64> (std::llround (seconds * rate)), bits,
                       [rate] (int ch, juce::int64 i) { return tone (ch, i, rate); });
}

// calls is appended to under mutex and read only through snapshot, which copies it under the same
// lock. The direct clear() calls in the tests run only when no service object exists.
struct RecordingListener : TextureTargetImportService::Listener
{
    struct Call
    {
        TextureTarget target;
        TextureTargetResult result;
    };

    // The event is signalled after the lock is released, so a waiter woken by it can take the
    // mutex straight away and is sure to see the new entry.
    void textureTargetAnalysed (TextureTarget target, const TextureTargetResult& result) override
    {
        {
            const std::lock_guard<std::mutex> guard (mutex);
            calls.push_back ({ target, result });
        }
        arrived.signal();
    }

    // arrived is an auto-reset event, so each wait consumes one signal. A callback that came
    // before the wait still wakes it at once.
    bool waitForCall (int timeoutMs = 20000) { return arrived.wait (timeoutMs); }

    std::vector<Call> snapshot()
    {
        const std::lock_guard<std::mutex> guard (mutex);
        return calls;
    }

    std::mutex mutex;
    std::vector<Call> calls;
    juce::WaitableEvent arrived;
};

// This polls isBusy every 2 ms until the deadline. Tests that check isBusy or getProgress after a
// callback wait here too, instead of assuming that delivery and idleness happen together.
bool waitUntilIdle (const TextureTargetImportService& service, int timeoutMs = 20000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    while (service.isBusy())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// A WAV reader behind a gate: each block read announces itself and waits until the test opens the gate.
struct Gate
{
    // This is auto-reset and is signalled by every block read, so each wait matches one read
    // entering the gate.
    juce::WaitableEvent entered;
    // The event is manual-reset, so once the test signals it every later read passes straight
    // through.
    juce::WaitableEvent open { true };
    // While this is set, each read returns false after passing the gate, which simulates a decode
    // failure.
    std::atomic<bool> failReads { false };
};

class GatedReader : public juce::AudioFormatReader
{
public:
    // The base class gets no stream because inner owns the real one. The format fields are copied
    // so that the service sees the wrapped WAV file's rate, length and channel count.
    GatedReader (std::unique_ptr<juce::AudioFormatReader> source, Gate& g)
        : juce::AudioFormatReader (nullptr, "Gated"), inner (std::move (source)), gate (g)
    {
        sampleRate = inner->sampleRate;
        bitsPerSample = inner->bitsPerSample;
        lengthInSamples = inner->lengthInSamples;
        numChannels = inner->numChannels;
        usesFloatingPointData = inner->usesFloatingPointData;
    }

    // entered is signalled before blocking, so a test that waits on it knows the worker is inside
    // a read at that moment and stays there until open is signalled.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int count) override
    {
        gate.entered.signal();
        gate.open.wait();
        if (gate.failReads.load())
            return false;
        return inner->readSamples (dest, numDest, offset, start, count);
    }

private:
    std::unique_ptr<juce::AudioFormatReader> inner;
    Gate& gate;
};

class GatedFormat : public juce::AudioFormat
{
public:
    explicit GatedFormat (Gate& g) : juce::AudioFormat ("Gated", ".gate"), gate (g) {}

    juce::Array<int> getPossibleSampleRates() override { return {}; }
    juce::Array<int> getPossibleBitDepths() override { return {}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    // The content is always decoded as WAV whatever the .gate extension, so writeWavTone output
    // can go through the gate. Non-WAV content gives null, and the stream's fate follows
    // deleteStreamIfOpeningFails.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        std::unique_ptr<juce::AudioFormatReader> source (juce::WavAudioFormat().createReaderFor (in, deleteStreamIfOpeningFails));
        return source != nullptr ? new GatedReader (std::move (source), gate) : nullptr;
    }

    // Tests only read through this format; writing is refused.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int, const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    Gate& gate;
};

// Each test body creates its service as a local object. That object is destroyed before these
// members, so the listener it points to outlives it.
class TextureTargetService : public ::testing::Test
{
protected:
    test::TempFolder temp;
    RecordingListener listener;
    juce::WavAudioFormat wav;

    // EXPECT is used instead of ASSERT because the helper returns a value. A failed write is
    // reported, and the test goes on to fail at analysis.
    juce::File writeWavTone (const juce::String& name, double rate, int channels, double seconds, int bits = 16)
    {
        const auto file = temp.child (name);
        EXPECT_TRUE (writeTone (wav, file, rate, channels, seconds, bits)) << name;
        return file;
    }

    // Runs one request to its result.
    RecordingListener::Call analyseOnce (TextureTargetImportService& service, const juce::File& file)
    {
        service.requestAnalysis (file.getFullPathName());
        EXPECT_TRUE (listener.waitForCall()) << file.getFullPathName();
        EXPECT_TRUE (waitUntilIdle (service));
        const auto calls = listener.snapshot();
        EXPECT_EQ (calls.size(), 1u);
        return calls.empty() ? RecordingListener::Call {} : calls.back();
    }
};
} // namespace

TEST_F (TextureTargetService, WholeMonoFileIsLearned)
{
    TextureTargetImportService service (&listener);
    EXPECT_EQ (service.getThreadName(), "Veldmoran texture target analysis");
    const auto file = writeWavTone ("ten seconds.wav", 44100.0, 1, 10.0);
    const auto call = analyseOnce (service, file);
    EXPECT_EQ (call.result.sourceName, "ten seconds");
    EXPECT_EQ (call.result.message, learnedFrom + "ten seconds");
    // 441000 frames at 44100 Hz give exactly 10.0 seconds, so DOUBLE_EQ holds.
    EXPECT_DOUBLE_EQ (call.result.seconds, 10.0);
    EXPECT_FALSE (call.result.truncated);
    EXPECT_TRUE (call.result.learned);
    EXPECT_TRUE (call.target.referenceDerived);
    // A learned target carries blend 1.0, the same blend the service's own analysis call uses in
    // the next test.
    EXPECT_EQ (call.target.blend, 1.0f);
    EXPECT_EQ (call.target.referenceSampleRate, 44100.0);
    EXPECT_FALSE (service.isBusy());
    EXPECT_EQ (service.getProgress(), 1.0f);
}

TEST_F (TextureTargetService, DeliveredTargetIsTheAnalysisOfTheDecodedSamples)
{
    // 32-bit float WAV: the decoded samples are exactly the ones generated here.
    const double rate = 48000.0;
    // 1.5 s at 48 kHz is 72000 frames per channel.
    const auto frames = static_cast<std::size_t> (rate * 1.5);
    std::vector<float> left (frames), right (frames);
    for (std::size_t i = 0; i < frames; ++i)
    {
        left[i] = tone (0, static_cast<juce::int64> (i), rate);
        right[i] = tone (1, static_cast<juce::int64> (i), rate);
    }
    const auto file = temp.child ("exact.wav");
    ASSERT_TRUE (writeAudio (wav, file, rate, 2, static_cast<juce::int64> (frames), 32,
                             [&] (int ch, juce::int64 i) { return ch == 0 ? left[size_t (i)] : right[size_t (i)]; }));

    TextureTargetImportService service (&listener);
    const auto call = analyseOnce (service, file);
    // The expected target is built from the generated samples with normalised default settings and
    // blend 1.0. Exact equality holds only if the service decodes the 32-bit float data bit for
    // bit and analyses it the same way.
    const auto expected = buildTextureTargetFromSound ({ left.data(), right.data(), 2, frames, rate }, normaliseAnalyzerSettings ({}), 1.0f);
    EXPECT_EQ (call.target, expected);
}

TEST_F (TextureTargetService, LongReferenceIsBoundedToThirtySeconds)
{
    TextureTargetImportService service (&listener);
    const auto file = writeWavTone ("long loop.wav", 48000.0, 2, 45.0);
    const auto call = analyseOnce (service, file);
    // The file holds 45 s, but only the first 30 s are analysed and reported.
    EXPECT_DOUBLE_EQ (call.result.seconds, 30.0); // 1440000 frames
    EXPECT_TRUE (call.result.truncated);
    EXPECT_TRUE (call.result.learned);
    EXPECT_EQ (call.result.message, learnedFrom + "long loop" + bounded);
}

TEST_F (TextureTargetService, HighRateReferenceIsBoundedBySampleCount)
{
    TextureTargetImportService service (&listener);
    // 25 s of stereo at 384 kHz: within 30 s, but over 16777216 samples, so 8388608 frames.
    const auto file = writeWavTone ("fast.wav", 384000.0, 2, 25.0, 8);
    const auto call = analyseOnce (service, file);
    // 25 s × 384000 = 9600000 frames, which is 19200000 samples over two channels. 8388608 frames
    // × 2 = 16777216 samples, the most allowed.
    EXPECT_DOUBLE_EQ (call.result.seconds, 8388608.0 / 384000.0);
    EXPECT_NEAR (call.result.seconds, 21.85, 0.01);
    EXPECT_TRUE (call.result.truncated);
    EXPECT_EQ (call.result.message, learnedFrom + "fast" + bounded);
}

TEST_F (TextureTargetService, OtherFormatsAndMoreChannels)
{
    juce::AiffAudioFormat aiff;
    juce::FlacAudioFormat flac;
    juce::OggVorbisAudioFormat ogg;
    struct Case
    {
        juce::AudioFormat* format;
        const char* name;
        int channels;
        int bits;
    };
    // Ogg Vorbis is lossy and its length may not be exact, so duration is checked with a
    // tolerance. The six-channel WAV is expected to be learned as well, so the service accepts
    // more than two channels.
    for (const auto& c : { Case { &aiff, "ref.aiff", 2, 16 }, Case { &flac, "ref.flac", 1, 24 }, Case { &ogg, "ref.ogg", 2, 16 },
                           Case { &wav, "six.wav", 6, 16 } })
    {
        // The listener is cleared without its lock because the previous iteration's service has
        // already been destroyed at the end of its scope.
        listener.calls.clear();
        TextureTargetImportService service (&listener);
        const auto file = temp.child (c.name);
        ASSERT_TRUE (writeTone (*c.format, file, 44100.0, c.channels, 2.0, c.bits)) << c.name;
        const auto call = analyseOnce (service, file);
        EXPECT_TRUE (call.result.learned) << c.name;
        EXPECT_EQ (call.result.message, learnedFrom + file.getFileNameWithoutExtension()) << c.name;
        EXPECT_NEAR (call.result.seconds, 2.0, 0.01) << c.name;
    }
}

TEST_F (TextureTargetService, FramesTheReaderCannotReadAreNotRead)
{
    // Once a division by zero and reads that never ended, inside the framework's readers.
    for (const char* name : { "aiff-zero-bits-sound-before-format.aiff", "wav-1441-channels-32bit.wav",
                              "aiff-2000-channels-32bit.aiff" })
    {
        const auto file = temp.child (name);
        // Each damaged fixture is copied into the temp folder. It is expected to produce one
        // callback within analyseOnce's 20 s wait, carrying the unreadable-file message and the
        // default target.
        ASSERT_TRUE (juce::File (KESTRAVOL_TEST_FIXTURES "/damaged").getChildFile (name).copyFileTo (file)) << name;
        listener.calls.clear();
        TextureTargetImportService service (&listener);
        const auto call = analyseOnce (service, file);
        EXPECT_EQ (call.result.message, "Texture Target could not read that audio file") << name;
        EXPECT_FALSE (call.result.learned) << name;
        EXPECT_EQ (call.target, makeDefaultTextureTarget()) << name;
    }
}

TEST_F (TextureTargetService, UnreadableReferences)
{
    const auto text = temp.child ("notes.wav");
    ASSERT_TRUE (text.replaceWithText ("not audio at all"));
    const auto empty = temp.child ("empty.wav");
    // A WAV with a valid header and zero frames counts as unreadable, not as silent.
    ASSERT_TRUE (writeAudio (wav, empty, 48000.0, 1, 0, 16, [] (int, juce::int64) { return 0.0f; }));
    const auto slow = writeWavTone ("slow.wav", 800.0, 1, 2.0);
    const auto fast = writeWavTone ("fast.wav", 400000.0, 1, 0.1);
    const auto lowest = writeWavTone ("lowest.wav", 1000.0, 1, 2.0);

    // The rejected inputs are plain text, zero frames, an 800 Hz rate and a 400000 Hz rate.
    // Together with the 384 kHz test above, this fixes the accepted rate range between these
    // points.
    for (const auto& file : { text, empty, slow, fast })
    {
        listener.calls.clear();
        TextureTargetImportService service (&listener);
        const auto call = analyseOnce (service, file);
        EXPECT_EQ (call.result.message, "Texture Target could not read that audio file") << file.getFileName();
        // Even on failure, sourceName is the file name without its extension, and seconds is 0.
        EXPECT_EQ (call.result.sourceName, file.getFileNameWithoutExtension());
        EXPECT_FALSE (call.result.learned);
        EXPECT_EQ (call.result.seconds, 0.0);
        EXPECT_EQ (call.target, makeDefaultTextureTarget());
    }

    // 1000 Hz is still inside the range.
    listener.calls.clear();
    TextureTargetImportService service (&listener);
    EXPECT_TRUE (analyseOnce (service, lowest).result.learned);
}

TEST_F (TextureTargetService, SilentReferenceHasNoUsableAudio)
{
    TextureTargetImportService service (&listener);
    const auto file = temp.child ("silence.wav");
    ASSERT_TRUE (writeAudio (wav, file, 48000.0, 2, 48000, 16, [] (int, juce::int64) { return 0.0f; }));
    const auto call = analyseOnce (service, file);
    EXPECT_EQ (call.result.message, "Texture Target reference did not contain usable audio");
    EXPECT_FALSE (call.result.learned);
    // Unlike unreadable files, silence decodes (48000 frames at 48 kHz gives 1.0 s), so the
    // duration is reported. Only the analysis is rejected, with its own message.
    EXPECT_DOUBLE_EQ (call.result.seconds, 1.0);
    EXPECT_EQ (call.target, makeDefaultTextureTarget());
}

TEST_F (TextureTargetService, AnalysisFailures)
{
    const auto file = writeWavTone ("ref.wav", 48000.0, 1, 1.0);
    struct Case
    {
        std::function<void()> thrower;
        const char* message;
    };
    const Case cases[] = {
        { [] { throw std::bad_alloc(); }, "Texture Target reference exceeds available analysis memory" },
        { [] { throw std::runtime_error ("boom"); }, "Texture Target analysis failed safely" },
        { [] { throw 42; }, "Texture Target analysis failed safely" },
    };
    for (const auto& c : cases)
    {
        listener.calls.clear();
        // registerAudioFormats keeps the normal readers while the third argument replaces the
        // analyser with one that throws. Expected mapping: bad_alloc gives the memory message; any
        // other exception, including a non-std int, gives the generic failure.
        TextureTargetImportService service (&listener, registerAudioFormats,
                                            [&] (const AudioSpan&, const AnalyzerSettings&, float) -> TextureTarget
                                            {
                                                c.thrower();
                                                // This line is never reached, but it gives the
                                                // lambda its declared TextureTarget return type.
                                                return {};
                                            });
        const auto call = analyseOnce (service, file);
        EXPECT_EQ (call.result.message, c.message);
        EXPECT_FALSE (call.result.learned);
        EXPECT_EQ (call.target, makeDefaultTextureTarget());
        // The worker survives and takes the next request.
        listener.calls.clear();
        // A second request on the same service must give the same outcome, showing that the
        // exception did not end the worker.
        EXPECT_EQ (analyseOnce (service, file).result.message, c.message);
    }
}

TEST_F (TextureTargetService, DecodeFailure)
{
    Gate gate;
    // The gate is opened before any read, so reads never block; with failReads set, each read
    // fails at once.
    gate.open.signal();
    gate.failReads = true;
    const auto file = writeWavTone ("broken.gate", 48000.0, 1, 1.0);
    TextureTargetImportService service (&listener, [&] (juce::AudioFormatManager& m)
                                        {
                                            registerAudioFormats (m);
                                            // Registered as non-default, GatedFormat is chosen
                                            // here only through its .gate extension. The opener
                                            // succeeds but reading samples fails, hence the
                                            // separate "could not decode" message.
                                            m.registerFormat (new GatedFormat (gate), false);
                                        });
    const auto call = analyseOnce (service, file);
    EXPECT_EQ (call.result.message, "Texture Target could not decode that audio file");
    EXPECT_EQ (call.result.sourceName, "broken");
    EXPECT_FALSE (call.result.learned);
    EXPECT_EQ (call.target, makeDefaultTextureTarget());
}

TEST_F (TextureTargetService, CancelDuringReadingDeliversNothing)
{
    Gate gate;
    const auto file = writeWavTone ("held.gate", 48000.0, 2, 3.0); // three blocks
    TextureTargetImportService service (&listener, [&] (juce::AudioFormatManager& m)
                                        { m.registerFormat (new GatedFormat (gate), true); });
    service.requestAnalysis (file.getFullPathName());
    ASSERT_TRUE (gate.entered.wait (20000));
    EXPECT_TRUE (service.isBusy());
    // The first read is held inside the gate, before any block has finished, and the test expects
    // a fixed progress of 0.25 at that point.
    EXPECT_EQ (service.getProgress(), 0.25f);

    const auto before = service.getGeneration();
    // cancel raises the generation by one and resets progress at once, while the worker is still
    // blocked. When the gate opens, the result of the stale generation must not be delivered.
    service.cancel();
    EXPECT_EQ (service.getGeneration(), before + 1);
    EXPECT_EQ (service.getProgress(), 0.0f);
    gate.open.signal();
    ASSERT_TRUE (waitUntilIdle (service));
    EXPECT_TRUE (listener.snapshot().empty());
    EXPECT_EQ (service.getProgress(), 0.0f);
}

TEST_F (TextureTargetService, OnlyTheNewerOfTwoRequestsDelivers)
{
    Gate gate;
    const auto first = writeWavTone ("first.gate", 48000.0, 1, 0.5);
    const auto second = writeWavTone ("second.wav", 48000.0, 1, 0.5);
    TextureTargetImportService service (&listener, [&] (juce::AudioFormatManager& m)
                                        {
                                            registerAudioFormats (m);
                                            m.registerFormat (new GatedFormat (gate), false);
                                        });
    service.requestAnalysis (first.getFullPathName());
    ASSERT_TRUE (gate.entered.wait (20000));
    // The second file is a .wav, so it bypasses the gate. The generation moves to 2 while the
    // first request is still held.
    service.requestAnalysis (second.getFullPathName());
    EXPECT_EQ (service.getGeneration(), 2u);
    gate.open.signal();

    ASSERT_TRUE (listener.waitForCall());
    ASSERT_TRUE (waitUntilIdle (service));
    const auto calls = listener.snapshot();
    // Waiting for idle before taking the snapshot ensures that the released first request has also
    // finished, so a late delivery from it would show up as a second call.
    ASSERT_EQ (calls.size(), 1u);
    EXPECT_EQ (calls[0].result.sourceName, "second");
    EXPECT_EQ (calls[0].result.message, learnedFrom + "second");
}

TEST_F (TextureTargetService, PathsThatNameNoFileAreIgnored)
{
    TextureTargetImportService service (&listener);
    const auto folder = temp.child ("folder");
    ASSERT_TRUE (folder.createDirectory());
    // The empty path, a folder, a missing file and a relative name are all rejected before any
    // queueing. The generation stays 0, and the short 100 ms wait confirms that no callback comes.
    for (const auto& path : { juce::String(), folder.getFullPathName(), temp.child ("missing.wav").getFullPathName(),
                              juce::String ("relative.wav") })
        service.requestAnalysis (path);
    EXPECT_EQ (service.getGeneration(), 0u);
    EXPECT_FALSE (listener.waitForCall (100));
    EXPECT_TRUE (listener.snapshot().empty());
}

TEST_F (TextureTargetService, DestroyingWithPendingWorkDeliversNothingAfterwards)
{
    const auto held = writeWavTone ("held.gate", 48000.0, 2, 3.0); // three blocks
    const auto queued = writeWavTone ("queued.wav", 48000.0, 1, 0.5);
    // The test runs twice: once with only the held request, and once with a queued .wav request
    // waiting behind it.
    for (const bool withQueuedRequest : { false, true })
    {
        SCOPED_TRACE (withQueuedRequest ? "a newer request waits" : "only the running request");
        Gate gate;
        auto service = std::make_unique<TextureTargetImportService> (&listener, [&] (juce::AudioFormatManager& m)
                                                                     {
                                                                         registerAudioFormats (m);
                                                                         m.registerFormat (new GatedFormat (gate), false);
                                                                     });
        service->requestAnalysis (held.getFullPathName());
        ASSERT_TRUE (gate.entered.wait (20000)); // the worker is inside the first read and stays there
        if (withQueuedRequest)
            service->requestAnalysis (queued.getFullPathName());

        // The destructor asks the thread to exit, then waits for it; the worker is still held at the gate,
        // so the object stays alive until the gate opens.
        auto* const raw = service.get();
        // reset runs on another thread because the destructor blocks until the worker leaves the
        // gate. Calling it on the test thread would deadlock, since the gate could never be
        // opened.
        std::thread destroyer ([&service] { service.reset(); });
        // Opening the gate before the exit request exists would let the held read finish and
        // deliver. The loop therefore spins until threadShouldExit is true before signalling.
        while (! raw->threadShouldExit())
            std::this_thread::yield();
        gate.open.signal();
        destroyer.join();

        // The running request stops at its next exit test and the waiting one never starts.
        EXPECT_TRUE (listener.snapshot().empty());
    }
}

TEST_F (TextureTargetService, AWorkerThatCannotStartRefusesTheRequestAndTheNextOneStartsIt)
{
    const auto file = writeWavTone ("ten seconds.wav", 44100.0, 1, 10.0);
    // While noThreads is active, the worker cannot start. requestAnalysis is expected to return
    // false and leave the generation untouched. After end(), an ordinary request starts the thread
    // and completes.
    test::NoWorkerThreads noThreads;
    TextureTargetImportService service (&listener);
    const auto generation = service.getGeneration();
    EXPECT_FALSE (service.requestAnalysis (file.getFullPathName()));
    EXPECT_FALSE (service.isThreadRunning());
    EXPECT_FALSE (service.isBusy());
    EXPECT_EQ (service.getGeneration(), generation) << "nothing was queued or cancelled";

    noThreads.end();
    const auto call = analyseOnce (service, file);
    EXPECT_EQ (call.result.message, learnedFrom + "ten seconds");
}
