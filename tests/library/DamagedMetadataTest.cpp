#include <gtest/gtest.h>

#include "library/AudioFileReading.h"
#include "library/SampleImportService.h"
#include "platform/AudioFormats.h"
#include "support/HostileFiles.h"
#include "support/ImportRecorder.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

using namespace veldmoran;
using test::aiffChunk;
using test::appendLittleEndian;
using test::riffChunk;
using test::riffWave;

namespace
{
constexpr int kickFrames = 11025;
const std::string kick = test::kickPcm16 (kickFrames, 44100.0);

std::string wavFormat ()
{
    return test::wavFormatChunk ({1, 1, 44100, 88200, 2, 16});
}

std::string kickWav (const std::string& before, const std::string& after)
{
    return riffWave (wavFormat () + before + riffChunk ("data", kick) + after);
}

std::string kickAiff (const std::string& before, const std::string& after)
{
    return test::aiffFile (test::aiffFormatChunk (kickFrames) + before +
                           test::aiffSoundChunk (test::toBigEndian16 (kick)) + after);
}

std::string labelsNotesAndRegion ()
{
    std::string label, note, region;
    appendLittleEndian (label, 1, 4);
    label += std::string ("Kick drum\0", 10);
    appendLittleEndian (note, 1, 4);
    note += std::string ("A note\0", 7);
    appendLittleEndian (region, 1, 4);
    appendLittleEndian (region, 100, 4);
    region += "rgn ";
    appendLittleEndian (region, 0, 8);
    region += std::string ("Region\0", 7);
    return "adtl" + riffChunk ("labl", label) + riffChunk ("note", note) + riffChunk ("ltxt", region);
}

std::string infoList ()
{
    return "INFO" + riffChunk ("INAM", std::string ("Kick\0", 5)) + riffChunk ("ISFT", std::string ("Editor\0", 7));
}

std::string samplerLoops (std::uint32_t claimed, int held)
{
    std::string body;
    appendLittleEndian (body, 0, 28);
    appendLittleEndian (body, claimed, 4);
    appendLittleEndian (body, 0, 4);
    for (int i = 0; i < held; ++i)
    {
        appendLittleEndian (body, (std::uint64_t)i, 8);
        appendLittleEndian (body, 100, 4);
        appendLittleEndian (body, 5000, 4);
        appendLittleEndian (body, 0, 8);
    }
    return body;
}

struct Made
{
    std::string name;
    std::string bytes;
};

// Imports every file in one request through the real worker and waits for its result.
test::ImportResult importAll (const test::TempFolder& temp, const std::vector<Made>& files)
{
    const auto dropped = temp.child ("dropped");
    EXPECT_TRUE (dropped.createDirectory ());
    for (const auto& f : files)
        EXPECT_TRUE (test::writeBytes (dropped.getChildFile (f.name).getFullPathName ().toStdString (), f.bytes)) << f.name;
    test::ImportRecorder recorder;
    SampleImportService service (&recorder, temp.child ("cache").getChildFile ("c.txt").getFullPathName ());
    service.requestImport ({dropped.getFullPathName ()}, nullptr, false, false, true, {});
    return recorder.waitFor (1);
}

// The one sound the file gave holds the 16-bit mono frames that were written, frame for frame.
void expectSound (const test::ImportResult& result, const juce::String& name, const std::string& pcm)
{
    const auto found = std::find_if (result.snapshot->samples.begin (), result.snapshot->samples.end (),
                                     [&] (const auto& s) { return s->sourcePath.endsWith ("/" + name); });
    ASSERT_NE (found, result.snapshot->samples.end ()) << name;
    const auto& audio = (*found)->audio;
    const int frames = (int)(pcm.size () / 2);
    ASSERT_EQ (audio.getNumSamples (), frames) << name;
    for (int i = 0; i < frames; ++i)
    {
        const auto sample = (std::int16_t)((std::uint8_t)pcm[2 * (std::size_t)i] |
                                             (std::uint8_t)pcm[2 * (std::size_t)i + 1] << 8);
        ASSERT_EQ (audio.getSample (0, i), (float)sample / 32768.0f) << name << " frame " << i;
    }
}

std::string fixture (const char* name)
{
    return test::readBytes (KESTRAVOL_TEST_FIXTURES "/damaged/" + std::string (name));
}

// The sound of the damaged fixtures: 4,000 frames of 16-bit mono in a canonical 44-byte header.
std::string fixtureSound (const char* name)
{
    return fixture (name).substr (44, 8000);
}
} // namespace

TEST (DamagedMetadata, TheSoundOfAFileWithDamagedMetadataStillImports)
{
    // Each hung the framework's reader (a label walk that makes no progress at the end of the
    // file, thousands of markers claimed in a chunk of one), or had it allocate gigabytes (a
    // cue or loop chunk claiming what the file does not hold).
    std::string cutNote = kickWav ("", riffChunk ("LIST", labelsNotesAndRegion ()));
    cutNote = cutNote.substr (0, cutNote.size () - 20); // inside the region's text
    std::string longNote;
    appendLittleEndian (longNote, 1, 4);
    longNote += "text";
    std::string longRegion;
    appendLittleEndian (longRegion, 1, 20);
    std::string manyMarkers;
    for (int i = 0; i < 3000; ++i)
        manyMarkers += aiffChunk ("MARK", test::aiffMarkers (65535));

    const std::vector<Made> files = {
        {"wav-label-list-cut-short.wav", fixture ("wav-label-list-cut-short.wav")},
        {"wav-cue-count-beyond-chunk.wav", fixture ("wav-cue-count-beyond-chunk.wav")},
        {"cut-in-a-region.wav", cutNote},
        {"note-longer-than-what-is-left.wav", kickWav ("", riffChunk ("LIST", "adtl" + riffChunk ("note", longNote, 5000)))},
        {"region-longer-than-what-is-left.wav",
         kickWav ("", riffChunk ("LIST", "adtl" + riffChunk ("ltxt", longRegion, 70000)))},
        {"note-past-its-list.wav",
         kickWav ("", riffChunk ("LIST", "adtl" + riffChunk ("note", longNote, 14)) + riffChunk ("JUNK", std::string (40, 'j')))},
        {"loops-claimed-beyond-the-file.wav",
         kickWav ("", riffChunk ("smpl", samplerLoops (0x80000000u, 1), 0x80000000u))},
        {"cue-points-claimed-beyond-the-file.wav",
         kickWav ("", riffChunk ("cue ", test::wavCuePoints (100000, 2), 4 + 24 * 100000))},
        {"broadcast-extension-beyond-the-file.wav", kickWav ("", riffChunk ("bext", std::string (602, ' '), 0xFFFFFFF0u))},
        {"markers-claimed-beyond-their-chunks.aiff", kickAiff (manyMarkers, "")},
        {"instrument-beyond-the-file.aiff", kickAiff ("", aiffChunk ("INST", std::string (20, '\0'), 0xFFFFFFF0u))},
        {"notes-claimed-beyond-their-chunk.aiff", kickAiff (aiffChunk ("COMT", std::string ("\xff\xff", 2)), "")},
        {"category-shorter-than-its-header.aiff", kickAiff (aiffChunk ("cate", "") + aiffChunk ("cate", "ab"), "")},
    };
    test::TempFolder temp;
    const auto result = importAll (temp, files);
    ASSERT_NE (result.snapshot, nullptr);
    EXPECT_EQ (result.report.fileCount, (int)files.size ());
    EXPECT_EQ (result.report.failedCount, 0);
    EXPECT_EQ (result.report.entryCount, (int)files.size ());
    for (const auto& f : files)
        expectSound (result, f.name, f.name.rfind ("wav-", 0) == 0 ? fixtureSound (f.name.c_str ()) : kick);
}

TEST (DamagedMetadata, FilesWhoseSoundTheReaderNeverReachesAreSkipped)
{
    // The label list before the sound claims the rest of the file and more: the reader's walk
    // steps over it, and over the sound inside it, to the end. It once walked the labels into
    // the sound data and on for ever.
    const auto swallowing = riffWave (wavFormat () + riffChunk ("LIST", labelsNotesAndRegion (), 900000) +
                                      riffChunk ("data", kick));
    test::TempFolder temp;
    const auto result = importAll (temp, {{"list-swallows-the-sound.wav", swallowing}});
    ASSERT_NE (result.snapshot, nullptr);
    EXPECT_EQ (result.report.message, "0 sounds ready (1 skipped)");
}

TEST (DamagedMetadata, FilesWithIntactOrHarmlesslyCutMetadataImportAsBefore)
{
    std::vector<Made> files = {
        {"labelled.wav", kickWav (riffChunk ("cue ", test::wavCuePoints (2, 2)), riffChunk ("LIST", labelsNotesAndRegion ()))},
        {"labels-before-the-sound.wav", kickWav (riffChunk ("LIST", labelsNotesAndRegion ()), "")},
        {"sampler-loops.wav", kickWav (riffChunk ("smpl", samplerLoops (2, 2)), "")},
        {"info.wav", kickWav ("", riffChunk ("LIST", infoList ()))},
        {"broadcast.wav", kickWav (riffChunk ("bext", std::string (602, ' ') + "A=PCM,F=44100\r\n"), "")},
        {"ixml-acid-instrument.wav",
         kickWav (riffChunk ("iXML", "<BWFXML><PROJECT>p</PROJECT></BWFXML>") + riffChunk ("acid", std::string (24, '\0')) +
                      riffChunk ("inst", std::string (7, '\0')),
                  "")},
        {"aiff-markers-notes-instrument.aiff",
         kickAiff (aiffChunk ("MARK", test::aiffMarkers (1)) + aiffChunk ("INST", std::string (20, '\0')),
                   aiffChunk ("COMT", std::string ("\0\1\0\0\0\0\0\1\0\4note", 14)))},
    };
    // Every cut of a label list after the sound, and of an info list: the cuts inside the
    // label list's first four bytes imported before, every later one hung.
    const auto labelled = kickWav ("", riffChunk ("LIST", labelsNotesAndRegion ()));
    const auto info = kickWav ("", riffChunk ("LIST", infoList ()));
    const auto listAt = riffWave (wavFormat () + riffChunk ("data", kick)).size ();
    for (auto cut = listAt; cut < labelled.size (); ++cut)
        files.push_back ({"labels-cut-at-" + std::to_string (cut - listAt) + ".wav", labelled.substr (0, cut)});
    for (auto cut = listAt; cut < info.size (); ++cut)
        files.push_back ({"info-cut-at-" + std::to_string (cut - listAt) + ".wav", info.substr (0, cut)});

    test::TempFolder temp;
    const auto result = importAll (temp, files);
    ASSERT_NE (result.snapshot, nullptr);
    EXPECT_EQ (result.report.fileCount, (int)files.size ());
    EXPECT_EQ (result.report.failedCount, 0);
    for (const auto& f : files)
        expectSound (result, f.name, kick);
}

namespace
{
// In a child process: opens each file with 1.5 GB of address space, as much as an ordinary
// import needs many times over, and exits 0 when every one gave its sound.
[[noreturn]] void openUnderAnAddressSpaceLimit (const test::TempFolder& temp, const std::vector<Made>& files)
{
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = 1536ull << 20;
    ::setrlimit (RLIMIT_AS, &limit);
    juce::AudioFormatManager formats;
    registerAudioFormats (formats);
    bool opened = true;
    for (const auto& f : files)
    {
        const auto file = openAudioFile (formats, temp.child (f.name).getFullPathName ());
        opened = opened && file.reader != nullptr && file.framesPresent >= 4000;
    }
    temp.get ().deleteRecursively ();
    std::_Exit (opened ? 0 : 1);
}
} // namespace

TEST (DamagedMetadata, FilesClaimingGigabytesOpenInTheAddressSpaceOfOrdinaryImports)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP () << "a sanitizer's shadow memory does not fit an address-space limit";
#endif
    // Under a 1.5 GB address-space limit, where ordinary imports work, the reader's unchecked
    // allocation for a chunk claiming two gigabytes crashed at once.
    test::TempFolder temp;
    const std::vector<Made> files = {
        {"cue-count-beyond-chunk.wav", fixture ("wav-cue-count-beyond-chunk.wav")},
        {"instrument-beyond-the-file.aiff", kickAiff ("", aiffChunk ("INST", std::string (20, '\0'), 0xFFFFFFF0u))},
    };
    for (const auto& f : files)
        ASSERT_TRUE (test::writeBytes (temp.child (f.name).getFullPathName ().toStdString (), f.bytes));

    // The child runs this test again from its start, alone: no other thread shares its memory.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (openUnderAnAddressSpaceLimit (temp, files), ::testing::ExitedWithCode (0), "");
}
