/*
 * Tests the VorbisFileAudioFormat reader on Ogg Vorbis data that the framework's writer encodes in
 * memory. The tests cover exact length, content, reads from any position, chained streams, damaged
 * or foreign bytes, the shared format registration, and detecting Vorbis data inside WAV and RF64
 * containers. encodeOgg builds the bytes, openOgg wraps them in a reader that owns its stream, and
 * correlation compares the decoded samples with the tone recomputed from its sample index.
 */
#include <gtest/gtest.h>

#include "platform/AudioFormats.h"
#include "platform/VorbisFileAudioFormat.h"
#include "support/HostileFiles.h"
#include "support/TempFolder.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace veldmoran;

namespace
{
// A 440 Hz sine wave on channel 0 and a 660 Hz sine wave on the other channels, both at amplitude
// 0.5. This is a pure function of the index, so the checks regenerate the source instead of
// storing it.
float tone (double rate, int channel, juce::int64 i)
{
    const double f = channel == 0 ? 440.0 : 660.0;
    return (float)(0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * f * (double)i / rate));
}

// Encoded by the framework's writer over the system's libvorbisenc.
juce::MemoryBlock encodeOgg (double rate, int channels, int frames)
{
    juce::MemoryBlock bytes;
    {
        juce::OggVorbisAudioFormat ogg;
        auto* stream = new juce::MemoryOutputStream (bytes, false);
        std::unique_ptr<juce::AudioFormatWriter> writer (
            ogg.createWriterFor (stream, rate, (unsigned int)channels, 16, {}, 5));
        if (writer == nullptr)
        {
            // On failure the writer has not taken the stream, so the stream is deleted here and an
            // empty block is returned, which the callers' size checks catch.
            delete stream;
            return {};
        }
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, tone (rate, c, i));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    // The writer's scope closes first, so its destructor has flushed the last pages into bytes
    // before they are returned.
    return bytes;
}

std::unique_ptr<juce::AudioFormatReader> openOgg (const juce::MemoryBlock& bytes)
{
    VorbisFileAudioFormat format;
    // The input stream keeps its own copy of the bytes and the reader is told to delete that
    // stream, so the returned reader does not depend on the caller's block.
    return std::unique_ptr<juce::AudioFormatReader> (
        format.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
}

// This is normalised cross-correlation, which is 1.0 for the same waveform at any gain. A silent
// decode gives 0/0, which is NaN, and that fails every greater-than check.
double correlation (const juce::AudioBuffer<float>& decoded, int channel, double rate)
{
    double xy = 0, xx = 0, yy = 0;
    for (int i = 0; i < decoded.getNumSamples (); ++i)
    {
        const double x = tone (rate, channel, i), y = decoded.getSample (channel, i);
        xy += x * y;
        xx += x * x;
        yy += y * y;
    }
    return xy / std::sqrt (xx * yy);
}
} // namespace

TEST (VorbisFileAudioFormat, DecodesExactLengthAndContentFromAnyPosition)
{
    const double rate = 44100.0;
    const int frames = 30000;
    const auto bytes = encodeOgg (rate, 2, frames);
    ASSERT_GT (bytes.getSize (), 0u);

    auto reader = openOgg (bytes);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName (), "Ogg-Vorbis file");
    EXPECT_EQ (reader->sampleRate, rate);
    EXPECT_EQ (reader->numChannels, 2u);
    EXPECT_EQ (reader->lengthInSamples, frames);
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> decoded (2, frames);
    // The whole file is decoded once from frame 0, and this decode is the reference the partial
    // reads below must match exactly.
    ASSERT_TRUE (reader->read (&decoded, 0, frames, 0, true, true));
    EXPECT_GT (correlation (decoded, 0, rate), 0.99);
    EXPECT_GT (correlation (decoded, 1, rate), 0.99);

    // Backwards (decoding starts over), then forwards past a gap: the same samples.
    for (const int start : {frames / 2, 1000, 25000})
    {
        // The order 15000, 1000 and then 25000 forces a backward seek and then a forward skip, and
        // each read of 1000 frames must equal the matching slice of the full decode sample for
        // sample.
        juce::AudioBuffer<float> part (2, 1000);
        ASSERT_TRUE (reader->read (&part, 0, 1000, start, true, true)) << start;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ (part.getSample (c, i), decoded.getSample (c, start + i)) << start << " " << c << " " << i;
    }

    // Past the end reads silence.
    juce::AudioBuffer<float> tail (2, 100);
    tail.clear ();
    // The last slot is set to 1.0 so that the read must actively write zeros there; starting 50
    // frames before the end gives 50 real frames followed by 50 frames past the end.
    tail.setSample (0, 99, 1.0f);
    reader->read (&tail, 0, 100, frames - 50, true, true);
    for (int i = 50; i < 100; ++i)
        EXPECT_EQ (tail.getSample (0, i), 0.0f);
}

TEST (VorbisFileAudioFormat, ChainedStreamsReadWholeOnlyWithOneLayout)
{
    // The two links share one layout of mono at 44.1 kHz, so their lengths add up: 5000 + 7000 =
    // 12000 frames.
    auto same = encodeOgg (44100.0, 1, 5000);
    const auto next = encodeOgg (44100.0, 1, 7000);
    same.append (next.getData (), next.getSize ());
    auto reader = openOgg (same);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 12000);

    // A second link with other channels or another rate would be read with the first one's.
    for (const auto& [rate, channels] : {std::pair{44100.0, 2}, std::pair{48000.0, 1}})
    {
        // The second link differs from the first in channel count or in rate, and such a file is
        // refused outright.
        auto mixed = encodeOgg (44100.0, 1, 5000);
        const auto second = encodeOgg (rate, channels, 5000);
        mixed.append (second.getData (), second.getSize ());
        EXPECT_EQ (openOgg (mixed), nullptr) << rate << " " << channels;
    }
}

TEST (VorbisFileAudioFormat, DamagedOrForeignBytesGiveNoReader)
{
    // 200000 frames yield enough pages that the middle byte falls inside an audio page instead of
    // a header.
    const auto good = encodeOgg (44100.0, 1, 200000);
    ASSERT_GT (good.getSize (), 2000u);

    // A byte changed inside an audio page fails that page's checksum: a gap in the stream.
    auto flipped = good;
    static_cast<char*> (flipped.getData ())[flipped.getSize () / 2] ^= 0x5a;
    // An audio page missing: a gap in the page sequence of one link.
    juce::MemoryBlock cut;
    {
        const auto* data = static_cast<const char*> (good.getData ());
        std::vector<size_t> pages;
        // The scan finds page starts by their "OggS" marker. The first two are taken as the header
        // pages, so the bytes up to pages[2] are kept and the page from pages[2] to pages[3] is
        // dropped.
        for (size_t i = 0; i + 4 <= good.getSize (); ++i)
            if (std::memcmp (data + i, "OggS", 4) == 0)
                pages.push_back (i);
        // The headers, then the first audio page left out.
        ASSERT_GE (pages.size (), 4u);
        cut.append (data, pages[2]);
        cut.append (data + pages[3], good.getSize () - pages[3]);
    }

    // Bytes, not blocks: the framework copies an empty block through a null pointer.
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    // The first 200 bytes hold header data but no decodable audio.
    const Case cases[] = {{"empty", {}},
                          {"text", "this is not audio at all\n"},
                          {"headers only", std::string (static_cast<const char*> (good.getData ()), 200)},
                          {"changed byte", std::string (static_cast<const char*> (flipped.getData ()), flipped.getSize ())},
                          {"pages cut out", std::string (static_cast<const char*> (cut.getData ()), cut.getSize ())}};
    // Each stream is handed over with ownership, so the format deletes it whether or not a reader
    // results.
    VorbisFileAudioFormat format;
    for (const auto& c : cases)
        EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (
                       new juce::MemoryInputStream (c.bytes.data (), c.bytes.size (), false), true)),
                   nullptr)
            << c.name;

    // A stream that was not handed over on failure stays with the caller.
    juce::MemoryInputStream stream (cases[1].bytes.data (), cases[1].bytes.size (), false);
    // Here ownership is not passed, so on failure the stack stream stays the caller's; its length
    // of 25, the byte count of the text, shows it is still intact.
    EXPECT_EQ (format.createReaderFor (&stream, false), nullptr);
    EXPECT_EQ (stream.getTotalLength (), 25);
}

TEST (VorbisFileAudioFormat, SharedRegistrationReadsOggThroughIt)
{
    juce::AudioFormatManager manager;
    // After shared registration the "ogg" extension resolves to VorbisFileAudioFormat while the
    // manager's default format stays WAV.
    registerAudioFormats (manager);
    auto* format = manager.findFormatForFileExtension ("ogg");
    ASSERT_NE (format, nullptr);
    EXPECT_NE (dynamic_cast<VorbisFileAudioFormat*> (format), nullptr);
    EXPECT_EQ (manager.getDefaultFormat ()->getFormatName (), juce::WavAudioFormat ().getFormatName ());
}

namespace
{
using test::appendLittleEndian;
using test::riffChunk;

std::string formatChunk (std::uint16_t tag)
{
    // These are standard WAV format fields for mono, 44.1 kHz, 16-bit audio with the given tag,
    // where the byte rate is 44100 × 2-byte blocks = 88200.
    return test::wavFormatChunk ({tag, 1, 44100, 88200, 2, 16});
}
} // namespace

TEST (VorbisFileAudioFormat, VorbisDataInAWavFileGoesWhereTheFrameworksWavReaderWouldSendIt)
{
    const auto ogg = encodeOgg (44100.0, 1, 22050);
    ASSERT_GT (ogg.getSize (), 0u);
    const std::string payload (static_cast<const char*> (ogg.getData ()), ogg.getSize ());
    const auto data = riffChunk ("data", payload);
    // This tag is the one the cases name the Vorbis format chunk.
    const auto vorbis = formatChunk (0x674f);
    std::string ds64;
    // The ds64 fields in order are the RIFF size, the data size (the payload length), a sample
    // count of 0 and a table length of 0.
    appendLittleEndian (ds64, 0, 8); // the RIFF size, set below
    appendLittleEndian (ds64, payload.size (), 8);
    appendLittleEndian (ds64, 0, 8);
    appendLittleEndian (ds64, 0, 4);
    std::string rf64 = "RF64";
    // The all-ones sizes in the header and on the data chunk defer to ds64; here the data chunk
    // comes before the format chunk.
    appendLittleEndian (rf64, 0xFFFFFFFFu, 4);
    rf64 += "WAVE" + riffChunk ("ds64", ds64) + riffChunk ("data", payload, 0xFFFFFFFFu) + vorbis;
    const auto riffSize = rf64.size () - 8;
    // The RIFF size goes at offset 20: "RF64" (4 bytes), size (4), "WAVE" (4), "ds64" (4) and its
    // length (4) end at byte 20, the first ds64 field.
    for (int i = 0; i < 8; ++i)
        rf64[20 + (std::size_t)i] = (char)((riffSize >> (8 * i)) & 0xFF);
    std::string shortRiff = test::riffWave (vorbis + data);
    // A stated size of 4 covers only "WAVE", so the chunks lie beyond it.
    shortRiff[4] = 4; // the file's chunks lie beyond the size the header states
    shortRiff[5] = shortRiff[6] = shortRiff[7] = 0;

    struct Case
    {
        const char* name;
        std::string bytes;
        bool vorbis;
    };
    // Each case states whether the test expects the file to count as Vorbis; an empty chunk with
    // an unknown id ends the chunk walk before the format chunk is reached.
    const Case cases[] = {
        {"Vorbis format chunk", test::riffWave (vorbis + data), true},
        {"integer format chunk", test::riffWave (formatChunk (1) + data), false},
        {"odd chunk before it", test::riffWave (riffChunk ("JUNK", "abc") + vorbis + data), true},
        {"empty chunk of its own before it", test::riffWave (riffChunk ("LIST", "") + vorbis + data), true},
        {"empty foreign chunk ends the walk", test::riffWave (riffChunk ("zzzz", "") + vorbis + data), false},
        {"beyond the stated size", shortRiff, false},
        {"RF64 data before the format", rf64, true},
        {"RF64 without ds64", "RF64" + std::string (4, '\xff') + "WAVE" + vorbis + data, false},
    };

    juce::AudioFormatManager manager;
    registerAudioFormats (manager);
    auto* registered = manager.findFormatForFileExtension ("wav");
    ASSERT_NE (registered, nullptr);
    // Every Vorbis-in-WAV case must report the same length as the raw Ogg bytes opened directly.
    const auto expectedLength = openOgg (ogg)->lengthInSamples;
    for (const auto& c : cases)
    {
        juce::MemoryInputStream stream (c.bytes.data (), c.bytes.size (), false);
        EXPECT_EQ (wavHoldsOggVorbis (stream), c.vorbis) << c.name;
        // The detector must leave the stream at position 0, so the same stream can then be handed
        // to a reader.
        EXPECT_EQ (stream.getPosition (), 0) << c.name;

        // The framework's own reader, safe on undamaged Vorbis data, shows where it sends the file.
        std::unique_ptr<juce::AudioFormatReader> theirs (juce::WavAudioFormat ().createReaderFor (
            new juce::MemoryInputStream (c.bytes.data (), c.bytes.size (), false), true));
        // The framework's WAV reader serves as the oracle, and the detector must agree with where
        // that reader sends the file.
        const bool sentToOgg = theirs != nullptr && theirs->getFormatName () == "Ogg-Vorbis file";
        EXPECT_EQ (sentToOgg, c.vorbis) << c.name;

        std::unique_ptr<juce::AudioFormatReader> ours (
            registered->createReaderFor (new juce::MemoryInputStream (c.bytes.data (), c.bytes.size (), false), true));
        if (c.vorbis)
        {
            ASSERT_NE (ours, nullptr) << c.name;
            EXPECT_EQ (ours->getFormatName (), "Ogg-Vorbis file") << c.name;
            EXPECT_EQ (ours->lengthInSamples, expectedLength) << c.name;
        }
        else if (ours != nullptr)
        {
            EXPECT_EQ (ours->getFormatName (), "WAV file") << c.name;
        }
    }
}
