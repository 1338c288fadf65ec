#include <gtest/gtest.h>

#include "platform/AudioFormats.h"
#include "platform/VorbisFileAudioFormat.h"
#include "support/TempFolder.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace veldmoran;

namespace
{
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
            delete stream;
            return {};
        }
        juce::AudioBuffer<float> buffer (channels, frames);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < frames; ++i)
                buffer.setSample (c, i, tone (rate, c, i));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return bytes;
}

std::unique_ptr<juce::AudioFormatReader> openOgg (const juce::MemoryBlock& bytes)
{
    VorbisFileAudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader> (
        format.createReaderFor (new juce::MemoryInputStream (bytes, true), true));
}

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
    ASSERT_TRUE (reader->read (&decoded, 0, frames, 0, true, true));
    EXPECT_GT (correlation (decoded, 0, rate), 0.99);
    EXPECT_GT (correlation (decoded, 1, rate), 0.99);

    // Backwards (decoding starts over), then forwards past a gap: the same samples.
    for (const int start : {frames / 2, 1000, 25000})
    {
        juce::AudioBuffer<float> part (2, 1000);
        ASSERT_TRUE (reader->read (&part, 0, 1000, start, true, true)) << start;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 1000; ++i)
                ASSERT_EQ (part.getSample (c, i), decoded.getSample (c, start + i)) << start << " " << c << " " << i;
    }

    // Past the end reads silence.
    juce::AudioBuffer<float> tail (2, 100);
    tail.clear ();
    tail.setSample (0, 99, 1.0f);
    reader->read (&tail, 0, 100, frames - 50, true, true);
    for (int i = 50; i < 100; ++i)
        EXPECT_EQ (tail.getSample (0, i), 0.0f);
}

TEST (VorbisFileAudioFormat, ChainedStreamsReadWholeOnlyWithOneLayout)
{
    auto same = encodeOgg (44100.0, 1, 5000);
    const auto next = encodeOgg (44100.0, 1, 7000);
    same.append (next.getData (), next.getSize ());
    auto reader = openOgg (same);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 12000);

    // A second link with other channels or another rate would be read with the first one's.
    for (const auto& [rate, channels] : {std::pair{44100.0, 2}, std::pair{48000.0, 1}})
    {
        auto mixed = encodeOgg (44100.0, 1, 5000);
        const auto second = encodeOgg (rate, channels, 5000);
        mixed.append (second.getData (), second.getSize ());
        EXPECT_EQ (openOgg (mixed), nullptr) << rate << " " << channels;
    }
}

TEST (VorbisFileAudioFormat, DamagedOrForeignBytesGiveNoReader)
{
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
    const Case cases[] = {{"empty", {}},
                          {"text", "this is not audio at all\n"},
                          {"headers only", std::string (static_cast<const char*> (good.getData ()), 200)},
                          {"changed byte", std::string (static_cast<const char*> (flipped.getData ()), flipped.getSize ())},
                          {"pages cut out", std::string (static_cast<const char*> (cut.getData ()), cut.getSize ())}};
    VorbisFileAudioFormat format;
    for (const auto& c : cases)
        EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (format.createReaderFor (
                       new juce::MemoryInputStream (c.bytes.data (), c.bytes.size (), false), true)),
                   nullptr)
            << c.name;

    // A stream that was not handed over on failure stays with the caller.
    juce::MemoryInputStream stream (cases[1].bytes.data (), cases[1].bytes.size (), false);
    EXPECT_EQ (format.createReaderFor (&stream, false), nullptr);
    EXPECT_EQ (stream.getTotalLength (), 25);
}

TEST (VorbisFileAudioFormat, SharedRegistrationReadsOggThroughIt)
{
    juce::AudioFormatManager manager;
    registerAudioFormats (manager);
    auto* format = manager.findFormatForFileExtension ("ogg");
    ASSERT_NE (format, nullptr);
    EXPECT_NE (dynamic_cast<VorbisFileAudioFormat*> (format), nullptr);
    EXPECT_EQ (manager.getDefaultFormat ()->getFormatName (), juce::WavAudioFormat ().getFormatName ());
}
