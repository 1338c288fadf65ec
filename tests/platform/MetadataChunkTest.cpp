/*
 * Checks three things: the WAV and AIFF chunk walks that locate metadata chunks, the
 * ChunkTypeMaskedStream view that overwrites type codes at given offsets, and the readers that
 * registerAudioFormats installs. Test files are built in memory, so every expected offset follows
 * from sizes: a 12-byte file header, then per chunk an 8-byte header, its content and one pad byte
 * when the content length is odd. The reader tests compare decoded sound with the framework's own
 * WAV and AIFF readers. They also check that files whose sizes would send the framework's walk
 * round for ever are refused.
 */
#include <gtest/gtest.h>

#include "platform/AudioFormats.h"
#include "platform/InputStreamViews.h"
#include "support/HostileFiles.h"

#include <string>
#include <vector>

using namespace veldmoran;
using test::appendLittleEndian;
using test::riffChunk;
using test::riffWave;

namespace
{
// 2000 frames of 16-bit PCM at 44100 Hz, shared by every case.
const std::string kick = test::kickPcm16 (2000, 44100.0);

std::string wavFormat ()
{
    // Fields follow the standard PCM format chunk: one channel at 44100 Hz, 88200 bytes a second,
    // and 2-byte frames of 16 bits.
    return test::wavFormatChunk ({1, 1, 44100, 88200, 2, 16});
}

// Offsets of the metadata chunks the WAV walk finds, each the position of the chunk's header.
std::vector<std::int64_t> wavMetadata (const std::string& bytes)
{
    juce::MemoryInputStream in (bytes.data (), bytes.size (), false);
    return walkWavChunks (in).metadataTypes;
}

std::vector<std::int64_t> aiffMetadata (const std::string& bytes)
{
    juce::MemoryInputStream in (bytes.data (), bytes.size (), false);
    return walkAiffChunks (in);
}
} // namespace

TEST (MetadataChunks, TheWalksFindTheMetadataChunksTheReadersWouldParse)
{
    const auto fmt = wavFormat ();
    const auto data = riffChunk ("data", kick);
    const auto cue = riffChunk ("cue ", test::wavCuePoints (1, 1));
    const auto list = riffChunk ("LIST", test::wavLabelList ());
    const auto odd = riffChunk ("JUNK", "abc"); // padded to 4 bytes
    struct Case
    {
        const char* name;
        std::string bytes;
        std::vector<std::int64_t> expected;
    };
    // The offset just past the data chunk: the 12-byte RIFF header plus the whole format and data
    // chunks.
    const std::int64_t afterData = 12 + (std::int64_t)fmt.size () + (std::int64_t)data.size ();
    // In the mixed case bext takes 8 + 602 = 610 bytes and smpl 44. inst and INST take 16 each
    // after padding their 7 bytes, and axml and iXML take 12 each, which puts Trkn at 12 + 610 +
    // 44 + 56; the acid chunk after it is not listed. The odd JUNK chunk takes 8 + 3 + 1 = 12
    // bytes, so the LIST after it starts at 24. A RIFF size of 4 covers only "WAVE", so nothing
    // after it is walked. The LIST stating 4000 bytes is reported, but the cue after it is not.
    const Case cases[] = {
        {"no metadata", riffWave (fmt + data), {}},
        {"cue points and labels after the sound", riffWave (fmt + data + cue + list),
         {afterData, afterData + (std::int64_t)cue.size ()}},
        {"labels before the format, after an odd chunk", riffWave (odd + list + fmt + data), {12 + 12}},
        {"every kind the reader parses",
         riffWave (riffChunk ("bext", std::string (602, ' ')) + riffChunk ("smpl", std::string (36, '\0')) +
                   riffChunk ("inst", std::string (7, '\0')) + riffChunk ("INST", std::string (7, '\0')) +
                   riffChunk ("axml", "<a/>") + riffChunk ("iXML", "<b/>") + riffChunk ("Trkn", "x") +
                   riffChunk ("acid", std::string (24, '\0')) + fmt + data),
         {12, 12 + 610, 12 + 610 + 44, 12 + 610 + 44 + 16, 12 + 610 + 44 + 32, 12 + 610 + 44 + 44,
          12 + 610 + 44 + 56}},
        {"an empty foreign chunk ends the walk", riffWave (fmt + riffChunk ("zzzz", "") + list + data), {}},
        {"beyond the stated RIFF size", riffWave (fmt + data).substr (0, 4) + std::string ("\x04\0\0\0", 4) + "WAVE" +
                                            fmt + data + cue,
         {}},
        {"a chunk running past the end is the last", riffWave (fmt + data + riffChunk ("LIST", test::wavLabelList (), 4000) + cue),
         {afterData}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (wavMetadata (c.bytes), c.expected) << c.name;

    const auto comm = test::aiffFormatChunk (2000);
    const auto ssnd = test::aiffSoundChunk (std::string (4000, '\0'));
    const auto mark = test::aiffChunk ("MARK", test::aiffMarkers (1));
    // COMT with 2 bytes takes 10 in all and INST with 20 takes 28; neither COMM nor SSND is
    // listed. ANNO with 3 bytes pads to 12, so MARK lands at 24 and ANNO itself is not reported.
    const Case aiffCases[] = {
        {"no metadata", test::aiffFile (comm + ssnd), {}},
        {"markers, notes, instrument and category",
         test::aiffFile (mark + test::aiffChunk ("COMT", std::string (2, '\0')) + comm + test::aiffChunk ("INST", std::string (20, '\0')) +
                   test::aiffChunk ("cate", std::string (50, ' ')) + ssnd),
         {12, 12 + (std::int64_t)mark.size (), 12 + (std::int64_t)mark.size () + 10 + (std::int64_t)comm.size (),
          12 + (std::int64_t)mark.size () + 10 + (std::int64_t)comm.size () + 28}},
        {"an odd chunk is padded", test::aiffFile (test::aiffChunk ("ANNO", "abc") + mark + comm + ssnd), {12 + 12}},
    };
    for (const auto& c : aiffCases)
        EXPECT_EQ (aiffMetadata (c.bytes), c.expected) << c.name;
}

TEST (MetadataChunks, MaskedTypesReadAsTheirReplacementHoweverTheReadsFall)
{
    std::string bytes;
    for (int i = 0; i < 64; ++i)
        bytes.push_back ((char)('0' + i % 10));
    // Masks at 0, 10 and 61; the last has room for only three bytes before the end at 64, so it
    // writes "aci" and drops the "d".
    const std::vector<std::int64_t> at{0, 10, 61};
    std::string expected = bytes;
    for (const auto p : at)
        for (int i = 0; i < 4 && p + i < 64; ++i)
            expected[(std::size_t)(p + i)] = "acid"[i];

    // Read sizes that split the masked ranges at different places, from single bytes up to more
    // than the whole stream.
    for (const int piece : {1, 2, 3, 5, 7, 64, 100})
    {
        ChunkTypeMaskedStream view (new juce::MemoryInputStream (bytes.data (), bytes.size (), false), at,
                                    {'a', 'c', 'i', 'd'});
        std::string seen;
        char buffer[128];
        for (int got; (got = view.read (buffer, piece)) > 0;)
            seen.append (buffer, (std::size_t)got);
        EXPECT_EQ (seen, expected) << piece;
    }

    // Reads from anywhere, as a reader reads after seeking.
    ChunkTypeMaskedStream view (new juce::MemoryInputStream (bytes.data (), bytes.size (), false), at,
                                {'a', 'c', 'i', 'd'});
    char two[2];
    view.setPosition (12);
    ASSERT_EQ (view.read (two, 2), 2);
    // Offset 12 lies inside the mask written at 10, so the two bytes are its third and fourth
    // letters.
    EXPECT_EQ (std::string (two, 2), "id");
}

TEST (MetadataChunks, IntactFilesReadTheSameSoundAsTheFrameworksReadersGive)
{
    const auto fmt = wavFormat ();
    const auto data = riffChunk ("data", kick);
    const auto bigEndian = test::toBigEndian16 (kick);
    struct Case
    {
        const char* name;
        std::string bytes;
        const char* extension;
    };
    const Case cases[] = {
        {"labels and cue points", riffWave (fmt + riffChunk ("cue ", test::wavCuePoints (1, 1)) + data +
                                            riffChunk ("LIST", test::wavLabelList ())),
         "wav"},
        {"labels before the sound", riffWave (fmt + riffChunk ("LIST", test::wavLabelList ()) + data), "wav"},
        {"empty metadata chunks", riffWave (fmt + riffChunk ("LIST", "") + riffChunk ("cue ", "") + data), "wav"},
        {"markers", test::aiffFile (test::aiffFormatChunk (2000) + test::aiffChunk ("MARK", test::aiffMarkers (1)) + test::aiffSoundChunk (bigEndian)), "aiff"},
        {"markers after the sound", test::aiffFile (test::aiffFormatChunk (2000) + test::aiffSoundChunk (bigEndian) + test::aiffChunk ("MARK", test::aiffMarkers (1))),
         "aiff"},
    };

    // ours holds the formats from registerAudioFormats; theirs, below, is the framework's plain
    // reader for the same bytes.
    juce::AudioFormatManager ours;
    registerAudioFormats (ours);
    for (const auto& c : cases)
    {
        auto* format = ours.findFormatForFileExtension (c.extension);
        ASSERT_NE (format, nullptr);
        std::unique_ptr<juce::AudioFormatReader> theirs (
            std::string (c.extension) == "wav"
                ? juce::WavAudioFormat ().createReaderFor (new juce::MemoryInputStream (c.bytes.data (), c.bytes.size (), false), true)
                : juce::AiffAudioFormat ().createReaderFor (new juce::MemoryInputStream (c.bytes.data (), c.bytes.size (), false), true));
        std::unique_ptr<juce::AudioFormatReader> mine (
            format->createReaderFor (new juce::MemoryInputStream (c.bytes.data (), c.bytes.size (), false), true));
        ASSERT_NE (theirs, nullptr) << c.name;
        ASSERT_NE (mine, nullptr) << c.name;
        // Both readers must see all 2000 frames of the kick whether the metadata chunks come
        // before or after the sound.
        EXPECT_EQ (mine->lengthInSamples, 2000) << c.name;
        EXPECT_EQ (mine->lengthInSamples, theirs->lengthInSamples) << c.name;
        EXPECT_EQ (mine->sampleRate, theirs->sampleRate) << c.name;
        juce::AudioBuffer<float> a (1, 2000), b (1, 2000);
        ASSERT_TRUE (theirs->read (&a, 0, 2000, 0, true, false)) << c.name;
        ASSERT_TRUE (mine->read (&b, 0, 2000, 0, true, false)) << c.name;
        // The samples must match exactly, not within a tolerance. Sample 100 must also equal the
        // written kick: bytes 200 and 201 read little-endian and divided by 32768.
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << c.name << " frame " << i;
        // The sound is the kick that was written, and the metadata parsers never ran.
        EXPECT_NEAR (b.getSample (0, 100), (float)(std::int16_t)((std::uint8_t)kick[200] | (std::uint8_t)kick[201] << 8) / 32768.0f, 1e-6)
            << c.name;
        EXPECT_FALSE (mine->metadataValues.containsKey ("CueLabel0Text")) << c.name;
    }
}

TEST (MetadataChunks, TheMaskedViewGivesTheSourceBackWhenAReaderFailsWithoutDeletingIt)
{
    // Metadata but no sound: the reader fails, and the caller keeps its stream.
    const auto bytes = riffWave (riffChunk ("LIST", test::wavLabelList ()));
    juce::AudioFormatManager ours;
    registerAudioFormats (ours);
    // Passed with false, so the stream stays owned here and must still work after the failed open.
    juce::MemoryInputStream kept (bytes.data (), bytes.size (), false);
    EXPECT_EQ (ours.findFormatForFileExtension ("wav")->createReaderFor (&kept, false), nullptr);
    kept.setPosition (0);
    // readInt reads little-endian, so the first four bytes equal "RIFF" packed by littleEndianInt:
    // the stream is intact and readable from its start.
    EXPECT_EQ (kept.readInt (), (int)juce::ByteOrder::littleEndianInt ("RIFF"));
}

TEST (MetadataChunks, AnRf64SoundSizeThatWrapsTheWalkRoundIsRefused)
{
    // The framework's reader adds the size to its position: the sum wraps below zero, the walk
    // starts again at the first byte and, with these bytes, goes round for ever.
    const auto rf64 = [] (std::uint64_t dataSize) {
        // ds64 content is 28 bytes: 1000000, then the 8-byte data size under test, then 12 zero
        // bytes.
        std::string ds64;
        appendLittleEndian (ds64, 1000000, 8);
        appendLittleEndian (ds64, dataSize, 8);
        appendLittleEndian (ds64, 0, 12);
        std::string out = "RF64";
        appendLittleEndian (out, 4, 4); // read as a chunk size once the walk wraps
        // The data chunk states 0xFFFFFFFF, so the sound size comes from ds64 instead.
        return out + "WAVE" + riffChunk ("ds64", ds64) + wavFormat () + riffChunk ("data", kick, 0xFFFFFFFFu);
    };
    juce::AudioFormatManager ours;
    registerAudioFormats (ours);
    auto* wav = ours.findFormatForFileExtension ("wav");
    // The sound data starts at byte 80: the first two sizes end at 2^63 with the pad byte, the
    // last just before it.
    for (const std::uint64_t size : {0x7FFFFFFFFFFFFFFFull, 0x7FFFFFFFFFFFFFB0ull, 0x7FFFFFFFFFFFFFAFull})
    {
        const auto bytes = rf64 (size);
        juce::MemoryInputStream in (bytes.data (), bytes.size (), false);
        // endless is the walk's own report that the sizes would send it round; the registered
        // reader then refuses the file.
        EXPECT_TRUE (walkWavChunks (in).endless) << size;
        EXPECT_EQ (wav->createReaderFor (new juce::MemoryInputStream (bytes.data (), bytes.size (), false), true), nullptr)
            << size;
    }
    // Sizes that are only far beyond the file read what the file holds, as before.
    for (const std::uint64_t size : {0x7FFFFFFFFFFFFFAEull, 1000000ull})
    {
        // 0x7FFFFFFFFFFFFFAE is one below the last refused size, so the walk still ends.
        const auto beyond = rf64 (size);
        juce::MemoryInputStream in (beyond.data (), beyond.size (), false);
        EXPECT_FALSE (walkWavChunks (in).endless) << size;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav->createReaderFor (new juce::MemoryInputStream (beyond.data (), beyond.size (), false), true));
        ASSERT_NE (reader, nullptr) << size;
        // Frames are 2 bytes of one 16-bit channel, so the reported length is the stated size
        // halved, though the file holds only the kick.
        EXPECT_EQ (reader->lengthInSamples, (juce::int64) (size / 2)) << size;
    }
}
