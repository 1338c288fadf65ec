/*
 * Feeds damaged or misleading input to the feature cache, the audio file opener and the sample
 * import, and checks that each ends in a refusal, an error text or a skipped file, not a throw, a
 * hang or a crash. Cache tests call loadFeatureCacheFile, saveFeatureCacheFile and
 * parseFeatureCache directly. Reader tests write WAV and AIFF bytes by hand or with sox, then call
 * openAudioFile and checkUncompressedFrame. Import tests run SampleImportService against an
 * ImportRecorder and wait for its numbered results. Wherever a file is expected but opening could
 * block, a FIFO is created, and each FIFO is covered by a PipeUnblocker that the test disarms
 * before requiring it was never forced.
 */
#include <gtest/gtest.h>

#include "library/AudioFileReading.h"
#include "library/FeatureCache.h"
#include "library/SampleImportService.h"
#include "platform/AudioFormats.h"
#include "support/HostileFiles.h"
#include "support/ImportRecorder.h"
#include "support/RunTool.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

using namespace veldmoran;
using namespace std::chrono_literals;

namespace
{
// Bridges JUCE files to the std::filesystem paths that the cache functions and resize_file take,
// through the path's std::string form.
std::filesystem::path pathOf (const juce::File& f)
{
    return std::filesystem::path (f.getFullPathName ().toStdString ());
}

// ------------------------------------------------------------------ the feature cache file

TEST (FeatureCacheHostile, ReadErrorsAreTextsNotExceptions)
{
    // A folder and a FIFO each take the cache file's name, and neither can be read as a file.
    test::TempFolder temp;
    const auto folderInPlace = temp.child ("folder-cache.txt");
    ASSERT_TRUE (folderInPlace.createDirectory ());
    const auto pipe = temp.child ("pipe-cache.txt");
    // mkfifo returns 0 on success, and mode 0600 limits the pipe to its owner.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName ().toRawUTF8 (), 0600), 0);

    // Opening the pipe for reading would wait for a writer: the guard supplies one late.
    test::PipeUnblocker unblocker (pipe.getFullPathName ().toStdString (), 20);
    // Both paths must give the same fixed error text, an empty list and a false flag, and the load
    // must not throw.
    for (const auto& path : {folderInPlace, pipe})
    {
        std::string error;
        std::pair<std::vector<FeatureCacheRecord>, bool> loaded;
        EXPECT_NO_THROW (loaded = loadFeatureCacheFile (pathOf (path), &error)) << path.getFileName ();
        EXPECT_FALSE (loaded.second) << path.getFileName ();
        EXPECT_TRUE (loaded.first.empty ()) << path.getFileName ();
        EXPECT_EQ (error, "failed while reading feature cache") << path.getFileName ();
    }
    // Disarmed only after both loads, so the guard covers the whole loop; usedForce must then
    // still be false.
    unblocker.disarm ();
    EXPECT_FALSE (unblocker.usedForce ());
}

// Saving skips the record whose key holds a line feed instead of writing a line break into the
// file, and the records on either side are saved and load back in their order.
TEST (FeatureCacheHostile, KeyWithALineFeedIsNeverWrittenAndTheRestReadsBack)
{
    test::TempFolder temp;
    const auto path = pathOf (temp.child ("feature-cache-v1.txt"));
    const std::vector<FeatureCacheRecord> records{{"/s/a.wav", 1, 2, {}},
                                                  {"/s/line\nfeed.wav", 3, 4, {}},
                                                  {"/s/z.wav", 5, 6, {}}};
    ASSERT_TRUE (saveFeatureCacheFile (path, records.data (), records.size ()));
    // No trace of the key, escaped or not, is in the written bytes.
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
    // Eighteen tab-led zero fields complete each record after its key and two numbers.
    const std::string zeros18 = "\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0";
    // The text is a header, one good record, and the same record again with the byte 0xE9 followed
    // by '.' in its key, which is not valid UTF-8.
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
    // Names the case in failure output.
    const char* label;
    // The whole file, header included, as written to disk.
    std::string bytes;
    // Frames openAudioFile must report as actually held by the file.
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
    // 18,004 bytes: at 6 bytes per 24-bit stereo frame that is 3,000 whole frames and 4 bytes
    // over, so 3000 is expected.
    const std::string stereo24 (3 * 6 * 1000 + 4, '\x10'); // 1000 whole frames and part of one more
    // The last wavBytes argument is the data size the header claims, and each expected count
    // follows the bytes written instead. The 8-bit file claims 44,100 bytes but holds 13,230
    // one-byte frames, and the 60-byte file holds 16 data bytes, which is 4 stereo 16-bit frames.
    const ReadCase cases[] = {
        {"honest 16-bit", test::wavBytes (44100, 1, 16, kick, (std::uint32_t)kick.size ()), 19845},
        {"16-bit claiming 0xFFFFFFF0 bytes", test::wavBytes (44100, 1, 16, kick, 0xFFFFFFF0u), 19845},
        {"8-bit cut short", test::wavBytes (44100, 1, 8, tom, 44100), 13230},
        {"24-bit stereo ending inside a frame", test::wavBytes (48000, 2, 24, stereo24, 6 * 48000), 3000},
        {"60 bytes claiming 4 GiB", test::wavBytes (384000, 2, 16, std::string (16, '\x20'), 0xFFFFFFFFu), 4},
        {"header only, claiming data", test::wavBytes (44100, 1, 16, {}, 1000), 0},
    };
    // Gives each case its own file name.
    int i = 0;
    for (const auto& c : cases)
    {
        const auto file = temp.child ("case" + juce::String (i++) + ".wav");
        ASSERT_TRUE (test::writeBytes (file.getFullPathName ().toStdString (), c.bytes)) << c.label;
        const auto opened = openAudioFile (formats, file.getFullPathName ());
        // Every one of these files must still open; only the present-frame count is checked.
        ASSERT_NE (opened.reader, nullptr) << c.label;
        EXPECT_EQ (opened.framesPresent, c.framesPresent) << c.label;
    }
}

// A FIFO and /dev/zero, a device whose reads never end, must both be refused, and opening the FIFO
// must not have needed the guard's force.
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

// ------------------------------------------------------------------ frames the readers cannot read

TEST (AudioFileReadingHostile, FrameRulesRefuseWhatTheReadersCannotRead)
{
    using F = UncompressedFormat;
    using R = FrameRefusal;
    // One header's format, channel and bit fields, and the refusal checkUncompressedFrame must
    // give for them.
    struct Case
    {
        F format;
        std::uint32_t channels;
        std::uint32_t bits;
        R expected;
    };
    // The table fixes the order of the checks. Zero channels is reported before zero bits (aiff 0,
    // 0), zero bits before an oversized frame (wav 1441, 0), and an oversized frame before too
    // many channels (aiff 1441, 32). A frame under 8 bits is empty (7 × 1), while 8 × 1 goes on to
    // the depth check. The pass boundary lies between 5,760 and 5,761 bytes (aiff 1440 × 32 and
    // 5761 × 8), and more than 256 channels are too many.
    const Case cases[] = {
        {F::wav, 1, 8, R::none},
        {F::aiff, 2, 16, R::none},
        {F::wav, 6, 24, R::none},
        {F::aiff, 64, 32, R::none},
        {F::wav, 256, 32, R::none},
        {F::aiff, 256, 32, R::none},
        {F::wav, 0, 16, R::noChannels},
        {F::aiff, 0, 0, R::noChannels},
        {F::aiff, 2, 0, R::noBits},
        {F::wav, 1441, 0, R::noBits},
        {F::aiff, 1, 4, R::emptyFrame},
        {F::wav, 7, 1, R::emptyFrame},
        {F::aiff, 8, 1, R::undecodedDepth},
        {F::wav, 2, 12, R::undecodedDepth},
        {F::aiff, 1, 33, R::undecodedDepth},
        {F::aiff, 1, 64, R::undecodedDepth},
        {F::aiff, 1, 0xFFFF8000u, R::undecodedDepth}, // a negative 16-bit field, widened as the readers do
        {F::wav, 1441, 32, R::frameBeyondPass},
        {F::aiff, 2000, 32, R::frameBeyondPass},
        {F::aiff, 1441, 32, R::frameBeyondPass},
        {F::aiff, 1440, 32, R::tooManyChannels}, // exactly one pass
        // The WAV reader's frame may be up to channels - 1 bits wider than its fields say.
        {F::wav, 1397, 32, R::frameBeyondPass},
        {F::wav, 1396, 32, R::tooManyChannels},
        {F::aiff, 5761, 8, R::frameBeyondPass},
        {F::wav, 0xFFFF8000u, 16, R::frameBeyondPass},
        {F::wav, 257, 8, R::tooManyChannels},
        {F::aiff, 257, 32, R::tooManyChannels},
    };
    // For WAV the widened frame decides: 1,397 × 32 + 1,396 = 46,100 bits, over 5,760 bytes, is
    // beyond the pass, while 1,396 × 32 + 1,395 = 46,067 bits, about 5,758 bytes, fits and falls
    // to the channel limit.
    for (const auto& c : cases)
        EXPECT_EQ (checkUncompressedFrame (c.format, c.channels, c.bits), c.expected)
            << (c.format == F::wav ? "wav " : "aiff ") << c.channels << " channels, " << c.bits << " bits";
}

// Turns the 16-bit kick into big-endian 32-bit float samples for an AIFF float file, each value
// scaled by 1/32768 so the range is [-1, 1).
std::string kickFloatBigEndian (int frames, double rate)
{
    const auto pcm = test::kickPcm16 (frames, rate);
    std::string out;
    // The i + 1 bound skips a trailing odd byte instead of reading past the end.
    for (std::size_t i = 0; i + 1 < pcm.size (); i += 2)
    {
        // Joins the little-endian byte pair, and the unsigned step keeps the sign bit for the
        // cast: bytes 0x00 0x80 give -32768 and then -1.0f.
        const auto value = (std::int16_t) (std::uint16_t) ((std::uint8_t)pcm[i] | ((std::uint8_t)pcm[i + 1] << 8));
        const float f = (float)value / 32768.0f;
        std::uint32_t bits = 0;
        // memcpy takes the float's bit pattern without breaking aliasing rules.
        std::memcpy (&bits, &f, sizeof (bits));
        test::appendBigEndian (out, bits, 4);
    }
    return out;
}

// Copies the named file from the damaged-fixture folder into folder under the same name, returning
// false if the copy fails.
bool dropFixture (const juce::File& folder, const char* name)
{
    return juce::File (KESTRAVOL_TEST_FIXTURES "/damaged").getChildFile (name).copyFileTo (folder.getChildFile (name));
}

TEST (AudioFileReadingHostile, AFileCutShortWhileOpenReadsToItsEnd)
{
    // libFLAC asks the stream for more until it says it is exhausted.
    test::TempFolder temp;
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    for (const char* name : {"cut.flac", "cut.wav"})
    {
        const auto file = temp.child (name);
        // Two seconds of stereo 220 Hz sine at 44.1 kHz, 88,200 frames, at -6 dB, so its peaks are
        // near 0.5.
        test::runTool ({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", file.getFullPathName (), "synth", "2",
                        "sine", "220", "gain", "-6"});
        auto opened = openAudioFile (formats, file.getFullPathName ());
        ASSERT_NE (opened.reader, nullptr) << name;
        const auto frames = (int)opened.reader->lengthInSamples;
        ASSERT_EQ (frames, 88200) << name;
        // Cuts the file to a third after the reader has taken its length from the header, so the
        // read below asks for frames that are gone.
        std::filesystem::resize_file (pathOf (file), (std::uintmax_t)file.getSize () / 3);

        juce::AudioBuffer<float> audio (2, frames);
        // Cleared first, so frames the reader cannot supply stay zero.
        audio.clear ();
        opened.reader->read (&audio, 0, frames, 0, true, true);
        // The start must still hold sound above 0.4, and the last 1,000 frames, past the cut, must
        // read as zeros.
        EXPECT_GT (audio.getMagnitude (0, 0, 1000), 0.4f) << name;
        EXPECT_EQ (audio.getMagnitude (0, frames - 1000, 1000), 0.0f) << name;
    }
}

// ------------------------------------------------------------------ the import

using Recorder = test::ImportRecorder;

namespace
{
// Imports the one file in the folder through the real worker: the import finishes and counts
// the file as skipped, with no sound.
void expectOneSkippedFile (const test::TempFolder& temp, const juce::File& dropped, const std::string& name)
{
    Recorder recorder;
    SampleImportService service (&recorder, temp.child ("cache").getChildFile ("c.txt").getFullPathName ());
    // Result 1 is this import's only result, and a null snapshot ends the checks for this name.
    service.requestImport ({dropped.getFullPathName ()}, nullptr, false, false, true, {});
    const auto [snapshot, report] = recorder.waitFor (1);
    ASSERT_NE (snapshot, nullptr) << name;
    EXPECT_TRUE (snapshot->samples.empty ()) << name;
    EXPECT_EQ (report.fileCount, 1) << name;
    EXPECT_EQ (report.failedCount, 1) << name;
    EXPECT_EQ (report.message, "0 sounds ready (1 skipped)") << name;
}
} // namespace

// Writes one WAV per rate and imports them together. Rates from 1,000 to 384,000 Hz inclusive are
// imported, while 999, 384,001 and 2,147,483,647 are refused, giving 3 failures in one report.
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
        // Each case is matched to a sound by sample rate, since each rate occurs once.
        const bool found = std::any_of (snapshot->samples.begin (), snapshot->samples.end (), [&] (const auto& s)
                                        { return s->sampleRate == (double)c.rate; });
        EXPECT_EQ (found, c.imported) << c.rate;
    }
}

// A folder sits at the cache file's path, and the import must still decode the sound's 19,845
// frames and report it ready.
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
// After a normal import, replacing the sound with a FIFO must give a second result with no
// snapshot and a decode-failure report, with no blocking open.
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

    // Armed only now, so it covers the replace and not the first import.
    test::PipeUnblocker unblocker (pipe.getFullPathName ().toStdString (), 20);
    service.requestReplace (library->samples[0]->id, pipe.getFullPathName (), library.get ());
    // Result 2 belongs to the replace, and its snapshot is expected to be null.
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
        // A fresh temporary folder per name, so each import sees only one file.
        test::TempFolder temp;
        const auto dropped = temp.child ("dropped");
        ASSERT_TRUE (dropped.createDirectory ());
        ASSERT_TRUE (juce::File (KESTRAVOL_TEST_FIXTURES "/damaged").getChildFile (name).copyFileTo (
            dropped.getChildFile (name)))
            << name;

        expectOneSkippedFile (temp, dropped, name);
    }
}

TEST (SampleImportHostile, FramesTheReadersCannotReadAreSkippedFiles)
{
    // Once a division by zero in the AIFF reader, and reads that never ended in both readers.
    const char* const fixtures[] = {"aiff-zero-bits-sound-before-format.aiff", "wav-1441-channels-32bit.wav",
                                    "aiff-2000-channels-32bit.aiff"};
    // Float data (tag 3), 1,441 channels of 4 bytes at 8,000 Hz, with 5,764-byte frames in both
    // bytes per second and block align.
    test::WavFormatFields floatFrame{3, 1441, 8000, 8000u * 5764u, 5764, 32};
    // A bits field above 64 has the reader take the frame from bytes per second: 5,761 bytes,
    // of which it makes 32 bits for each of 1,400 channels.
    test::WavFormatFields disagreeing{1, 1400, 8000, 8000u * 5761u, 5600, 100};
    // Each made file holds three frames of filler bytes.
    const std::pair<const char*, std::string> madeHere[] = {
        {"float-1441-channels.wav", test::wavBytes (floatFrame, std::string (3 * 5764, '\x11'), 3 * 5764)},
        {"fields-disagree.wav", test::wavBytes (disagreeing, std::string (3 * 5761, '\x11'), 3 * 5761)},
        {"float-2000-channels.aiff", test::aiffBytes (8000, 2000, 32, std::string (3 * 8000, '\x11'), false, true)},
    };
    // Fixture names come first, then made names; the loop tells them apart by looking each name up
    // in madeHere.
    std::vector<std::string> names (std::begin (fixtures), std::end (fixtures));
    for (const auto& made : madeHere)
        names.push_back (made.first);

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    for (const auto& name : names)
    {
        test::TempFolder temp;
        const auto dropped = temp.child ("dropped");
        ASSERT_TRUE (dropped.createDirectory ());
        const auto file = dropped.getChildFile (name);
        const auto made =
            std::find_if (std::begin (madeHere), std::end (madeHere), [&] (const auto& m) { return name == m.first; });
        if (made == std::end (madeHere))
            ASSERT_TRUE (dropFixture (dropped, name.c_str ())) << name;
        else
            ASSERT_TRUE (test::writeBytes (file.getFullPathName ().toStdString (), made->second)) << name;

        // The opener itself must refuse the file, and then the full import must count it as
        // skipped.
        EXPECT_EQ (openAudioFile (formats, file.getFullPathName ()).reader, nullptr) << name;

        expectOneSkippedFile (temp, dropped, name);
    }
}

// Ordinary widths and layouts must pass both the opener and the import, alongside the refusals
// tested above.
TEST (SampleImportHostile, FilesOfSensibleWidthStillImport)
{
    test::TempFolder temp;
    const auto dropped = temp.child ("dropped");
    ASSERT_TRUE (dropped.createDirectory ());

    struct Made
    {
        const char* name;
        int channels;
        int bits;
        bool floatData;
    };
    // Written by sox; the import reads every one of them.
    const Made bySox[] = {
        {"mono8.wav", 1, 8, false},      {"mono16.wav", 1, 16, false},    {"stereo24.wav", 2, 24, false},
        {"stereo32.wav", 2, 32, false},  {"float.wav", 1, 32, true},      {"six.wav", 6, 16, false},
        {"eight.wav", 8, 24, false},     {"sixteen.wav", 16, 16, false},  {"sixtyfour.wav", 64, 24, false},
        {"mono8.aiff", 1, 8, false},     {"stereo16.aiff", 2, 16, false}, {"mono24.aiff", 1, 24, false},
        {"stereo32.aiff", 2, 32, false}, {"six.aiff", 6, 16, false},      {"sixtyfour.aiff", 64, 16, false},
    };
    for (const auto& m : bySox)
    {
        juce::StringArray args{
            "sox", "-n", "-r", "44100", "-c", juce::String (m.channels), "-b", juce::String (m.bits)};
        if (m.floatData)
            args.addArray ({"-e", "floating-point"});
        // A quarter second of plucked 110 Hz at 44.1 kHz is 11,025 frames, which clears the
        // 10,000-frame check below.
        args.addArray ({dropped.getChildFile (m.name).getFullPathName (), "synth", "0.25", "pluck", "110", "fade", "0",
                        "0.25", "0.2"});
        test::runTool (args);
        // soxi confirms the channel count sox actually wrote.
        ASSERT_EQ (test::runTool ({"soxi", "-c", dropped.getChildFile (m.name).getFullPathName ()}).trim (),
                   juce::String (m.channels))
            << m.name;
    }
    // Written here: what sox does not write.
    const auto kick = test::kickPcm16 (11025, 44100.0);
    // streaming.wav holds 11,025 frames, but its header claims 0xFFFFFFFF data bytes.
    const std::pair<const char*, std::string> madeHere[] = {
        {"float.aiff", test::aiffBytes (44100, 1, 32, kickFloatBigEndian (11025, 44100.0), false, true)},
        {"sound-before-format.aiff", test::aiffBytes (44100, 1, 16, test::toBigEndian16 (kick), true)},
        {"streaming.wav", test::wavBytes (44100, 1, 16, kick, 0xFFFFFFFFu)},
    };
    for (const auto& [name, bytes] : madeHere)
        ASSERT_TRUE (test::writeBytes (dropped.getChildFile (name).getFullPathName ().toStdString (), bytes)) << name;

    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    const auto files = dropped.findChildFiles (juce::File::findFiles, false);
    // 15 sox files plus 3 made here gives 18, so any file that failed to appear is caught before
    // the import.
    ASSERT_EQ (files.size (), (int)(std::size (bySox) + std::size (madeHere)));
    for (const auto& file : files)
    {
        const auto opened = openAudioFile (formats, file.getFullPathName ());
        ASSERT_NE (opened.reader, nullptr) << file.getFileName ();
        EXPECT_GT (opened.framesPresent, 10000) << file.getFileName ();
    }

    Recorder recorder;
    SampleImportService service (&recorder, temp.child ("cache").getChildFile ("c.txt").getFullPathName ());
    // The folder is imported whole, so fileCount must equal the files found and none may fail.
    service.requestImport ({dropped.getFullPathName ()}, nullptr, false, false, true, {});
    const auto [snapshot, report] = recorder.waitFor (1);
    ASSERT_NE (snapshot, nullptr);
    EXPECT_EQ (report.fileCount, files.size ());
    EXPECT_EQ (report.failedCount, 0);
    for (const auto& file : files)
        EXPECT_TRUE (std::any_of (snapshot->samples.begin (), snapshot->samples.end (),
                                  [&] (const auto& s) { return s->sourcePath == file.getFullPathName (); }))
            << file.getFileName ();
}
} // namespace

// Each damaged Ogg file becomes the data of a WAV whose format tag is 0x674f, and the import must
// skip it just as it skips the bare Ogg file.
TEST (SampleImportHostile, VorbisDataInAWavFileIsReadOnlyByOurOwnReader)
{
    // The framework's WAV reader hands a format chunk naming Vorbis data to the framework's Ogg
    // reader: the damaged Ogg files crashed the import (a memmove of a negative size) and leaked
    // there when wrapped in a WAV file.
    for (const char* name : {"ogg-negative-memmove.ogg", "ogg-leak.ogg"})
    {
        juce::MemoryBlock ogg;
        ASSERT_TRUE (juce::File (KESTRAVOL_TEST_FIXTURES "/damaged").getChildFile (name).loadFileAsData (ogg)) << name;
        // Mono 16-bit 44.1 kHz fields around the tag: 88,200 bytes per second and 2-byte frames.
        test::WavFormatFields vorbis{0x674f, 1, 44100, 44100 * 2, 2, 16};
        // The Ogg bytes go in unchanged, and the header claims exactly their size.
        const std::string payload (static_cast<const char*> (ogg.getData ()), ogg.getSize ());

        test::TempFolder temp;
        const auto dropped = temp.child ("dropped");
        ASSERT_TRUE (dropped.createDirectory ());
        const auto file = dropped.getChildFile (juce::String (name) + ".wav");
        ASSERT_TRUE (test::writeBytes (file.getFullPathName ().toStdString (),
                                       test::wavBytes (vorbis, payload, (std::uint32_t) payload.size ())));
        expectOneSkippedFile (temp, dropped, name);
    }
}
