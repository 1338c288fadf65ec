#include <gtest/gtest.h>

#include "library/AudioFileReading.h"
#include "library/FeatureCache.h"
#include "library/SampleImportService.h"
#include "library/TextureTargetImportService.h"
#include "platform/AudioFormats.h"
#include "support/AudioFixtures.h"
#include "support/HostileFiles.h"
#include "support/ImportRecorder.h"
#include "support/TempFolder.h"
#include "support/WorkerGate.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <new>

using namespace veldmoran;

namespace
{
// A format of ".cnt" files standing in for a reader that counts a long file's frames while it
// opens, as the Ogg, FLAC and MP3 readers do: it waits at a gate after its first read, then
// reads to the end of the stream, noting how much it still got.
class CountingFormat final : public juce::AudioFormat
{
public:
    CountingFormat (test::WorkerGate& g, std::atomic<juce::int64>& after)
        : juce::AudioFormat ("Counting file", ".cnt"), gate (g), bytesAfterGate (after)
    {
    }

    juce::Array<int> getPossibleSampleRates () override { return {44100}; }
    juce::Array<int> getPossibleBitDepths () override { return {16}; }
    bool canDoStereo () override { return false; }
    bool canDoMono () override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool deleteIfFails) override
    {
        char block[4096];
        juce::int64 total = stream->read (block, sizeof (block));
        gate.pass ();
        for (int got; !stream->isExhausted () && (got = stream->read (block, sizeof (block))) > 0;)
        {
            total += got;
            bytesAfterGate += got;
        }
        gate.finish ();
        struct Reader final : juce::AudioFormatReader
        {
            explicit Reader (juce::InputStream* in) : AudioFormatReader (in, "Counting file") {}
            bool readSamples (int* const* d, int n, int offset, juce::int64, int count) override
            {
                for (int c = 0; c < n; ++c)
                    if (d[c] != nullptr)
                        std::fill (d[c] + offset, d[c] + offset + count, 0x100000);
                return true;
            }
        };
        auto reader = std::make_unique<Reader> (stream);
        reader->sampleRate = 44100;
        reader->numChannels = 1;
        reader->bitsPerSample = 16;
        reader->lengthInSamples = total / 2;
        return reader.release ();
        (void)deleteIfFails;
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    test::WorkerGate& gate;
    std::atomic<juce::int64>& bytesAfterGate;
};

// A format of ".thr" files whose reader runs out of memory half-way through its constructor,
// after the framework's reader base has taken the stream, as a reader meeting a huge count does.
class ThrowingFormat final : public juce::AudioFormat
{
public:
    ThrowingFormat () : juce::AudioFormat ("Throwing file", ".thr") {}
    juce::Array<int> getPossibleSampleRates () override { return {44100}; }
    juce::Array<int> getPossibleBitDepths () override { return {16}; }
    bool canDoStereo () override { return false; }
    bool canDoMono () override { return true; }
    juce::AudioFormatReader* createReaderFor (juce::InputStream* stream, bool) override
    {
        struct Reader final : juce::AudioFormatReader
        {
            explicit Reader (juce::InputStream* in) : AudioFormatReader (in, "Throwing file") { throw std::bad_alloc (); }
            bool readSamples (int* const*, int, int, juce::int64, int) override { return false; }
        };
        return new Reader (stream);
    }
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
};

juce::File writeFile (const test::TempFolder& temp, const juce::String& name, const std::string& bytes)
{
    const auto file = temp.child (name);
    EXPECT_TRUE (test::writeBytes (file.getFullPathName ().toStdString (), bytes));
    return file;
}

std::string kickWav (int frames)
{
    const auto kick = test::kickPcm16 (frames, 44100.0);
    return test::wavBytes (44100, 1, 16, kick, (std::uint32_t)kick.size ());
}
} // namespace

TEST (AudioFileOpening, AReaderThatThrowsWhileOpeningLeavesTheFileToItsOwner)
{
    // The reader's base deletes the stream it was given when the constructor throws; the file
    // was deleted a second time by its owner.
    test::TempFolder temp;
    const auto file = writeFile (temp, "sound.thr", std::string (1000, 'x'));
    juce::AudioFormatManager formats;
    formats.registerFormat (new ThrowingFormat (), true);
    EXPECT_THROW (openAudioFile (formats, file.getFullPathName ()), std::bad_alloc);

    // Through the worker: counted as a file limited by memory, and the worker goes on.
    test::ImportRecorder recorder;
    SampleImportService service (&recorder, temp.child ("cache").getChildFile ("c.txt").getFullPathName (),
                                 SampleImportService::soundPoolFloats, [] (juce::AudioFormatManager& m) {
                                     registerAudioFormats (m);
                                     m.registerFormat (new ThrowingFormat (), false);
                                 });
    const auto kick = writeFile (temp, "kick.wav", kickWav (11025));
    service.requestImport ({file.getFullPathName (), kick.getFullPathName ()}, nullptr, false, false, true, {});
    const auto result = recorder.waitFor (1);
    ASSERT_NE (result.snapshot, nullptr);
    EXPECT_EQ (result.snapshot->samples.size (), 1u);
    EXPECT_EQ (result.report.message, "1 sounds ready; 1 file limited at the 1 GiB pool limit");
}

TEST (AudioFileOpening, AStopEndsTheCountOfALongFilesFrames)
{
    test::TempFolder temp;
    // A minute of sound in each format whose reader counts the frames by decoding the file.
    juce::AudioBuffer<float> minute (1, 44100 * 60);
    for (int i = 0; i < minute.getNumSamples (); ++i)
        minute.setSample (0, i, 0.5f * std::sin ((float)i * 0.05f) * (float)((i / 4410) % 2));
    const auto write = [&] (juce::AudioFormat& format, const juce::File& file, int bits) {
        auto out = file.createOutputStream ();
        ASSERT_NE (out, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (out.get (), 44100, 1, bits, {}, 0));
        ASSERT_NE (writer, nullptr);
        out.release ();
        writer->writeFromAudioSampleBuffer (minute, 0, minute.getNumSamples ());
    };
    juce::OggVorbisAudioFormat ogg;
    juce::FlacAudioFormat flac;
    juce::WavAudioFormat wav;
    write (ogg, temp.child ("minute.ogg"), 16);
    write (flac, temp.child ("minute.flac"), 16);
    write (wav, temp.child ("minute.wav"), 16);
    // A FLAC file whose header gives no length is counted by decoding it whole.
    auto unknownLength = test::readBytes (temp.child ("minute.flac").getFullPathName ().toStdString ());
    ASSERT_EQ (unknownLength.substr (0, 4), "fLaC");
    unknownLength[21] = (char)(unknownLength[21] & 0xF0);
    for (int i = 22; i < 26; ++i)
        unknownLength[(std::size_t)i] = 0;
    writeFile (temp, "unknown-length.flac", unknownLength);
    std::vector<juce::String> names{"minute.ogg", "unknown-length.flac"};
    if (test::encodeMp3 (temp.child ("minute.wav"), temp.child ("minute.mp3"), {"-b", "128"}))
        names.push_back ("minute.mp3");

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    for (const auto& name : names)
    {
        const auto path = temp.child (name).getFullPathName ();
        int consulted = 0;
        const auto whole = openAudioFile (formats, path, [&] { return ++consulted < 0; });
        ASSERT_NE (whole.reader, nullptr) << name;
        EXPECT_NEAR ((double)whole.reader->lengthInSamples, 44100.0 * 60, 44100.0 * 0.1) << name;
        ASSERT_GT (consulted, 40) << name << ": the count takes many reads";

        // Stopped a quarter of the way through the count: the file reads as ended from there
        // (the stop is asked no more, but perhaps once after the opening), and gives no reader.
        int beforeStop = 0;
        const auto stopped = openAudioFile (formats, path, [&] { return ++beforeStop > consulted / 4; });
        EXPECT_EQ (stopped.reader, nullptr) << name;
        EXPECT_GE (beforeStop, consulted / 4 + 1) << name;
        EXPECT_LE (beforeStop, consulted / 4 + 2) << name;
    }
}

namespace
{
struct CountingWorker
{
    test::WorkerGate gate;
    std::atomic<juce::int64> bytesAfterGate{0};
    std::function<void (juce::AudioFormatManager&)> registrar = [this] (juce::AudioFormatManager& m) {
        registerAudioFormats (m);
        m.registerFormat (new CountingFormat (gate, bytesAfterGate), false);
    };

    // Returns once the import of the file is counting, held at the gate.
    bool holdImport (SampleImportService& service, const juce::File& file)
    {
        gate.shut ();
        service.requestImport ({file.getFullPathName ()}, nullptr, false, false, true, {});
        return gate.waitForArrivals (1);
    }
};
} // namespace

TEST (AudioFileOpening, ANewerRequestOrShutdownEndsTheImportsCountAtOnce)
{
    test::TempFolder temp;
    const auto counted = writeFile (temp, "long.cnt", std::string (4 << 20, '\x10'));
    const auto kick = writeFile (temp, "kick.wav", kickWav (11025));

    {
        // A restore while the import counts: the count ends, the restore reports.
        CountingWorker counting;
        test::ImportRecorder recorder;
        SampleImportService service (&recorder, temp.child ("c1.txt").getFullPathName (),
                                     SampleImportService::soundPoolFloats, counting.registrar);
        ASSERT_TRUE (counting.holdImport (service, counted));
        service.requestImport ({kick.getFullPathName ()}, nullptr, true, true, false, {});
        counting.gate.open ();
        const auto result = recorder.waitFor (1);
        ASSERT_NE (result.snapshot, nullptr);
        EXPECT_EQ (result.report.message, "1 sounds ready");
        EXPECT_EQ (counting.bytesAfterGate.load (), 0);
        EXPECT_EQ (recorder.count (), 1u);
    }
    {
        // The processor going away while the import counts.
        CountingWorker counting;
        test::ImportRecorder recorder;
        {
            SampleImportService service (&recorder, temp.child ("c2.txt").getFullPathName (),
                                         SampleImportService::soundPoolFloats, counting.registrar);
            ASSERT_TRUE (counting.holdImport (service, counted));
            service.signalThreadShouldExit ();
            counting.gate.open ();
        }
        EXPECT_EQ (counting.gate.finishedCount (), 1u);
        EXPECT_EQ (counting.bytesAfterGate.load (), 0);
        EXPECT_EQ (recorder.count (), 0u);
    }
}

TEST (AudioFileOpening, ANewerReferenceEndsTheTextureAnalysisCountAtOnce)
{
    struct Listener final : TextureTargetImportService::Listener
    {
        void textureTargetAnalysed (TextureTarget, const TextureTargetResult& r) override
        {
            messages.push_back (r.message);
            arrived.signal ();
        }
        std::vector<juce::String> messages;
        juce::WaitableEvent arrived;
    };
    test::TempFolder temp;
    const auto counted = writeFile (temp, "long.cnt", std::string (4 << 20, '\x10'));
    const auto kick = writeFile (temp, "kick.wav", kickWav (44100));
    CountingWorker counting;
    Listener listener;
    {
        TextureTargetImportService service (&listener, counting.registrar);
        counting.gate.shut ();
        service.requestAnalysis (counted.getFullPathName ());
        ASSERT_TRUE (counting.gate.waitForArrivals (1));
        service.requestAnalysis (kick.getFullPathName ());
        counting.gate.open ();
        ASSERT_TRUE (listener.arrived.wait (60000));
    }
    EXPECT_EQ (counting.bytesAfterGate.load (), 0);
    EXPECT_EQ (listener.messages.size (), 1u);
}

TEST (AudioFileOpening, AFileReplacedDuringItsImportLeavesNoFeaturesUnderTheNewFilesName)
{
    // A reader for ".wav" that holds the import once the file is open and then leaves the file
    // to the real WAV reader, so the test can rename another file over the path meanwhile.
    struct HeldWav final : juce::WavAudioFormat
    {
        HeldWav (test::WorkerGate& g, std::atomic<bool>& a) : gate (g), armed (a) {}
        juce::AudioFormatReader* createReaderFor (juce::InputStream*, bool) override
        {
            if (armed.exchange (false))
                gate.pass ();
            return nullptr;
        }
        test::WorkerGate& gate;
        std::atomic<bool>& armed;
    };
    test::TempFolder temp;
    const auto path = temp.child ("snare.wav");
    const auto replacement = temp.child ("hat.wav");
    // The file the import opens: a kick. What is renamed over it: a short burst of noise.
    writeFile (temp, "snare.wav", kickWav (11025));
    std::string noise;
    juce::Random random (7);
    for (int i = 0; i < 9000; ++i)
        test::appendLittleEndian (
            noise, (std::uint16_t)(std::int16_t)((random.nextInt (20000) - 10000) * std::exp (-i / 1500.0)), 2);
    writeFile (temp, "hat.wav", test::wavBytes (44100, 1, 16, noise, (std::uint32_t)noise.size ()));
    const juce::Time opened (2020, 0, 1, 12, 0), renamed (2021, 0, 1, 12, 0);
    ASSERT_TRUE (path.setLastModificationTime (opened));
    ASSERT_TRUE (replacement.setLastModificationTime (renamed));
    const auto kickSize = (std::uint64_t)path.getSize ();

    const auto cache = temp.child ("cache.txt");
    test::WorkerGate gate;
    std::atomic<bool> armed{true};
    {
        test::ImportRecorder recorder;
        SampleImportService service (&recorder, cache.getFullPathName (), SampleImportService::soundPoolFloats,
                                     [&] (juce::AudioFormatManager& m) {
                                         m.registerFormat (new HeldWav (gate, armed), false);
                                         registerAudioFormats (m);
                                     });
        gate.shut ();
        service.requestImport ({path.getFullPathName ()}, nullptr, false, false, true, {});
        ASSERT_TRUE (gate.waitForArrivals (1));
        ASSERT_EQ (std::rename (replacement.getFullPathName ().toRawUTF8 (), path.getFullPathName ().toRawUTF8 ()), 0);
        gate.open ();
        ASSERT_EQ (recorder.waitFor (1).report.entryCount, 1);
    }

    // The record names the kick as it was opened: its size and time.
    const auto [records, ok] = loadFeatureCacheFile (std::filesystem::path (cache.getFullPathName ().toStdString ()));
    ASSERT_TRUE (ok);
    ASSERT_EQ (records.size (), 1u);
    EXPECT_EQ (records[0].fileSize, kickSize);
    EXPECT_EQ (records[0].modifiedNanos, opened.toMilliseconds () / 1000 * 1000 * 1000000);

    // So the noise now at the path is analysed afresh: its features are those of the same
    // bytes analysed with no cache at all.
    const auto features = [&] (const juce::File& file, const juce::File& cacheFile) {
        test::ImportRecorder recorder;
        SampleImportService service (&recorder, cacheFile.getFullPathName ());
        service.requestImport ({file.getFullPathName ()}, nullptr, false, false, true, {});
        const auto result = recorder.waitFor (1);
        EXPECT_EQ (result.snapshot != nullptr ? result.snapshot->samples.size () : 0u, 1u);
        return result.snapshot->samples.at (0)->features;
    };
    const auto copy = temp.child ("copy.wav");
    ASSERT_TRUE (path.copyFileTo (copy));
    const auto again = features (path, cache);
    const auto fresh = features (copy, temp.child ("empty-cache.txt"));
    EXPECT_EQ (again, fresh);
    EXPECT_GT (again.centroidHz, 2000.0f);
}
