#include <gtest/gtest.h>

#include "library/AudioFileReading.h"
#include "library/FeatureCache.h"
#include "library/SampleImportService.h"
#include "platform/AudioFormats.h"
#include "support/HostileFiles.h"
#include "support/ImportRecorder.h"
#include "support/TempFolder.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

using namespace veldmoran;
using namespace std::chrono_literals;

namespace
{
std::filesystem::path pathOf (const juce::File& f)
{
    return std::filesystem::path (f.getFullPathName ().toStdString ());
}

// ------------------------------------------------------------------ the feature cache file

TEST (FeatureCacheHostile, ReadErrorsAreTextsNotExceptions)
{
    test::TempFolder temp;
    const auto folderInPlace = temp.child ("folder-cache.txt");
    ASSERT_TRUE (folderInPlace.createDirectory ());
    const auto pipe = temp.child ("pipe-cache.txt");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName ().toRawUTF8 (), 0600), 0);

    // Opening the pipe for reading would wait for a writer: the guard supplies one late.
    test::PipeUnblocker unblocker (pipe.getFullPathName ().toStdString (), 20);
    for (const auto& path : {folderInPlace, pipe})
    {
        std::string error;
        std::pair<std::vector<FeatureCacheRecord>, bool> loaded;
        EXPECT_NO_THROW (loaded = loadFeatureCacheFile (pathOf (path), &error)) << path.getFileName ();
        EXPECT_FALSE (loaded.second) << path.getFileName ();
        EXPECT_TRUE (loaded.first.empty ()) << path.getFileName ();
        EXPECT_EQ (error, "failed while reading feature cache") << path.getFileName ();
    }
    unblocker.disarm ();
    EXPECT_FALSE (unblocker.usedForce ());
}

TEST (FeatureCacheHostile, KeyWithALineFeedIsNeverWrittenAndTheRestReadsBack)
{
    test::TempFolder temp;
    const auto path = pathOf (temp.child ("feature-cache-v1.txt"));
    const std::vector<FeatureCacheRecord> records{{"/s/a.wav", 1, 2, {}},
                                                  {"/s/line\nfeed.wav", 3, 4, {}},
                                                  {"/s/z.wav", 5, 6, {}}};
    ASSERT_TRUE (saveFeatureCacheFile (path, records.data (), records.size ()));
    EXPECT_EQ (test::readBytes (path.native ()).find ("line"), std::string::npos);

    std::string error;
    const auto [loaded, ok] = loadFeatureCacheFile (path, &error);
    ASSERT_TRUE (ok) << error;
    ASSERT_EQ (loaded.size (), 2u);
    EXPECT_EQ (loaded[0].key, "/s/a.wav");
    EXPECT_EQ (loaded[1].key, "/s/z.wav");
}

TEST (FeatureCacheHostile, KeyThatIsNotUtf8IsADamagedRecord)
{
    const std::string zeros18 = "\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    const std::string text = "VELDMORAN_FEATURE_CACHE\t1\nR\t\"/s/a.wav\"\t1\t2" + zeros18 + "\nR\t\"/s/caf\xe9.wav\"\t1\t2" +
                             zeros18 + "\n";
    std::string error;
    const auto [records, ok] = parseFeatureCache (text, &error);
    EXPECT_FALSE (ok);
    EXPECT_TRUE (records.empty ());
    EXPECT_EQ (error, "invalid feature cache record at line 3");
}

// ------------------------------------------------------------------ headers that lie

struct ReadCase
{
    const char* label;
    std::string bytes;
    std::int64_t framesPresent;
};

TEST (AudioFileReadingHostile, FramesPresentAreWhatTheFileHolds)
{
    test::TempFolder temp;
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);

    // Present frames: data bytes that follow the 44-byte header, over the bytes of one frame.
    const auto kick = test::kickPcm16 (19845, 44100.0);
    const auto tom = test::tomPcm8 (13230, 44100.0);
    const std::string stereo24 (3 * 6 * 1000 + 4, '\x10'); // 1000 whole frames and part of one more
    const ReadCase cases[] = {
        {"honest 16-bit", test::wavBytes (44100, 1, 16, kick, (std::uint32_t)kick.size ()), 19845},
        {"16-bit claiming 0xFFFFFFF0 bytes", test::wavBytes (44100, 1, 16, kick, 0xFFFFFFF0u), 19845},
        {"8-bit cut short", test::wavBytes (44100, 1, 8, tom, 44100), 13230},
        {"24-bit stereo ending inside a frame", test::wavBytes (48000, 2, 24, stereo24, 6 * 48000), 3000},
        {"60 bytes claiming 4 GiB", test::wavBytes (384000, 2, 16, std::string (16, '\x20'), 0xFFFFFFFFu), 4},
        {"header only, claiming data", test::wavBytes (44100, 1, 16, {}, 1000), 0},
    };
    int i = 0;
    for (const auto& c : cases)
    {
        const auto file = temp.child ("case" + juce::String (i++) + ".wav");
        ASSERT_TRUE (test::writeBytes (file.getFullPathName ().toStdString (), c.bytes)) << c.label;
        const auto opened = openAudioFile (formats, file.getFullPathName ());
        ASSERT_NE (opened.reader, nullptr) << c.label;
        EXPECT_EQ (opened.framesPresent, c.framesPresent) << c.label;
    }
}

TEST (AudioFileReadingHostile, SpecialFilesAreNeverOpened)
{
    test::TempFolder temp;
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto pipe = temp.child ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName ().toRawUTF8 (), 0600), 0);

    test::PipeUnblocker unblocker (pipe.getFullPathName ().toStdString (), 20);
    EXPECT_EQ (openAudioFile (formats, pipe.getFullPathName ()).reader, nullptr);
    EXPECT_EQ (openAudioFile (formats, "/dev/zero").reader, nullptr);
    unblocker.disarm ();
    EXPECT_FALSE (unblocker.usedForce ());
}

// ------------------------------------------------------------------ the import

using Recorder = test::ImportRecorder;

TEST (SampleImportHostile, SampleRatesOutsideTheRangeAreRefused)
{
    test::TempFolder temp;
    struct Case
    {
        std::uint32_t rate;
        bool imported;
    };
    const Case cases[] = {{999, false}, {1000, true}, {384000, true}, {384001, false}, {2147483647u, false}};

    std::vector<juce::String> files;
    for (const auto& c : cases)
    {
        // 0.5 s of a kick at each rate, written as 16-bit mono.
        const int frames = (int)(c.rate > 400000 ? 1000 : c.rate / 2);
        const auto file = temp.child ("rate" + juce::String ((juce::int64)c.rate) + ".wav");
        const auto kick = test::kickPcm16 (frames, (double)c.rate);
        ASSERT_TRUE (test::writeBytes (file.getFullPathName ().toStdString (),
                                       test::wavBytes (c.rate, 1, 16, kick, (std::uint32_t)kick.size ())));
        files.push_back (file.getFullPathName ());
    }

    Recorder recorder;
    SampleImportService service (&recorder, temp.child ("cache").getChildFile ("c.txt").getFullPathName ());
    service.requestImport (files, nullptr, false, false, true, {});
    const auto [snapshot, report] = recorder.waitFor (1);
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (report.failedCount, 3);
    for (const auto& c : cases)
    {
        const bool found = std::any_of (snapshot->samples.begin (), snapshot->samples.end (), [&] (const auto& s)
                                        { return s->sampleRate == (double)c.rate; });
        EXPECT_EQ (found, c.imported) << c.rate;
    }
}

TEST (SampleImportHostile, FirstImportGoesOnWhenTheCacheCannotBeRead)
{
    test::TempFolder temp;
    const auto cache = temp.child ("feature-cache-v1.txt");
    ASSERT_TRUE (cache.createDirectory ()); // a folder where the cache file should be
    const auto sound = temp.child ("kick.wav");
    const auto kick = test::kickPcm16 (19845, 44100.0);
    ASSERT_TRUE (test::writeBytes (sound.getFullPathName ().toStdString (),
                                   test::wavBytes (44100, 1, 16, kick, (std::uint32_t)kick.size ())));

    Recorder recorder;
    SampleImportService service (&recorder, cache.getFullPathName ());
    service.requestImport ({sound.getFullPathName ()}, nullptr, false, false, true, {});
    const auto [snapshot, report] = recorder.waitFor (1);
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (report.message, "1 sounds ready");
    ASSERT_EQ (snapshot->samples.size (), 1u);
    EXPECT_EQ (snapshot->samples[0]->audio.getNumSamples (), 19845);
}
TEST (SampleImportHostile, APipeAsReplacementIsRefusedWithoutBlocking)
{
    test::TempFolder temp;
    const auto sound = temp.child ("kick.wav");
    const auto kick = test::kickPcm16 (19845, 44100.0);
    ASSERT_TRUE (test::writeBytes (sound.getFullPathName ().toStdString (),
                                   test::wavBytes (44100, 1, 16, kick, (std::uint32_t)kick.size ())));
    const auto pipe = temp.child ("pipe.wav");
    ASSERT_EQ (::mkfifo (pipe.getFullPathName ().toRawUTF8 (), 0600), 0);

    Recorder recorder;
    SampleImportService service (&recorder, temp.child ("cache").getChildFile ("c.txt").getFullPathName ());
    service.requestImport ({sound.getFullPathName ()}, nullptr, false, false, true, {});
    const auto [library, imported] = recorder.waitFor (1);
    ASSERT_NE (library, nullptr);
    ASSERT_EQ (library->samples.size (), 1u);

    test::PipeUnblocker unblocker (pipe.getFullPathName ().toStdString (), 20);
    service.requestReplace (library->samples[0]->id, pipe.getFullPathName (), library.get ());
    const auto [none, report] = recorder.waitFor (2);
    unblocker.disarm ();
    EXPECT_FALSE (unblocker.usedForce ());
    EXPECT_EQ (none, nullptr);
    EXPECT_EQ (report.message, "Replacement could not be decoded");
    EXPECT_EQ (report.failedCount, 1);
}
TEST (SampleImportHostile, DamagedOggFilesAreSkippedFiles)
{
    // Once a crash (memmove of a negative size in libogg) and a leak inside libvorbisfile.
    for (const char* name : {"ogg-negative-memmove.ogg", "ogg-leak.ogg"})
    {
        test::TempFolder temp;
        const auto dropped = temp.child ("dropped");
        ASSERT_TRUE (dropped.createDirectory ());
        ASSERT_TRUE (juce::File (KESTRAVOL_TEST_FIXTURES "/damaged").getChildFile (name).copyFileTo (
            dropped.getChildFile (name)))
            << name;

        Recorder recorder;
        SampleImportService service (&recorder, temp.child ("cache").getChildFile ("c.txt").getFullPathName ());
        service.requestImport ({dropped.getFullPathName ()}, nullptr, false, false, true, {});
        const auto [snapshot, report] = recorder.waitFor (1);
        ASSERT_NE (snapshot, nullptr) << name;
        EXPECT_TRUE (snapshot->samples.empty ()) << name;
        EXPECT_EQ (report.fileCount, 1) << name;
        EXPECT_EQ (report.failedCount, 1) << name;
        EXPECT_EQ (report.message, "0 sounds ready (1 skipped)") << name;
    }
}
} // namespace
