/*
 * Encodes generated tones to MP3 with the external lame encoder. Mpg123AudioFormat must then
 * decode them to the exact frame count, rate and channel layout, lined up in time with the source.
 * It must give the same samples when read from the middle and silence past the end. Tests needing
 * lame skip when it is absent, but the damaged-file test runs its encoder-free checks before that
 * skip. Another test checks which extensions registerAudioFormats makes readable.
 */
#include <gtest/gtest.h>

#include "platform/AudioFormats.h"
#include "platform/Mpg123AudioFormat.h"
#include "support/AudioFixtures.h"
#include "support/TempFolder.h"

#include <cmath>
#include <random>

using namespace veldmoran;

namespace
{
// One encoding setup: the source rate, channels and length, the lame arguments, and the lowest
// correlation accepted per channel.
struct Mp3Case
{
    const char* name;
    double rate;
    int channels;
    juce::int64 frames;
    const char* lameArgs;
    double minCorrelation;
};

// Lets gtest print a case by its name instead of as raw bytes.
void PrintTo (const Mp3Case& c, std::ostream* os)
{
    *os << c.name;
}

// A 0.5-amplitude sine at 440 Hz on channel 0 and 660 Hz on any other channel. It is computed from
// the frame index, so the source and the check agree exactly.
float tone (double rate, int channel, juce::int64 i)
{
    const double f = channel == 0 ? 440.0 : 660.0;
    return (float)(0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * f * (double)i / rate));
}

std::unique_ptr<juce::AudioFormatReader> openMp3 (const juce::File& file)
{
    // The stream is released to the reader with ownership, so it is deleted with the reader, or by
    // the format if opening fails.
    Mpg123AudioFormat format;
    return std::unique_ptr<juce::AudioFormatReader> (
        format.createReaderFor (file.createInputStream ().release (), true));
}

class Mpg123Decoding : public ::testing::TestWithParam<Mp3Case>
{
};
} // namespace

TEST_P (Mpg123Decoding, DecodesSampleAccurateLengthAndContent)
{
    if (!test::haveLame ())
        GTEST_SKIP () << "the lame encoder is not installed";

    const auto& c = GetParam ();
    test::TempFolder temp;
    const auto wav = temp.child ("source.wav");
    const auto mp3 = temp.child ("source.mp3");
    ASSERT_TRUE (test::writeWav (wav, c.rate, c.channels, c.frames,
                                 [&] (int ch, juce::int64 i) { return tone (c.rate, ch, i); }));
    ASSERT_TRUE (test::encodeMp3 (wav, mp3, juce::StringArray::fromTokens (c.lameArgs, " ", {})));

    auto reader = openMp3 (mp3);
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->getFormatName (), "MP3 file");
    EXPECT_EQ (reader->sampleRate, c.rate);
    EXPECT_EQ ((int)reader->numChannels, c.channels);
    // The length must equal the source's frame count, so any padding the encoder added must be
    // trimmed.
    EXPECT_EQ (reader->lengthInSamples, c.frames);
    EXPECT_TRUE (reader->usesFloatingPointData);

    juce::AudioBuffer<float> decoded (c.channels, (int)c.frames);
    ASSERT_TRUE (reader->read (&decoded, 0, (int)c.frames, 0, true, c.channels > 1));

    // Gapless decoding lines the output up with the source: no encoder delay.
    for (int ch = 0; ch < c.channels; ++ch)
    {
        double xy = 0, xx = 0, yy = 0;
        for (int i = 0; i < (int)c.frames; ++i)
        {
            const double x = tone (c.rate, ch, i), y = decoded.getSample (ch, i);
            xy += x * y;
            xx += x * x;
            yy += y * y;
        }
        // Normalised correlation, xy over the root of xx times yy. It is 1 for identical shape
        // whatever the gain, and it falls if the output is shifted in time.
        EXPECT_GT (xy / std::sqrt (xx * yy), c.minCorrelation) << "channel " << ch;
    }

    // Reading from the middle gives the same samples as the full read.
    juce::AudioBuffer<float> part (c.channels, 1000);
    // Starts at frames / 2, 25000 in the stereo case, and compares channel 0 only.
    ASSERT_TRUE (reader->read (&part, 0, 1000, c.frames / 2, true, c.channels > 1));
    for (int i = 0; i < 1000; ++i)
        ASSERT_NEAR (part.getSample (0, i), decoded.getSample (0, (int)(c.frames / 2) + i), 1e-6f) << i;

    // Past the end reads silence.
    juce::AudioBuffer<float> tail (c.channels, 100);
    tail.clear ();
    // A 1.0 planted in the last slot would survive if the reader left the part past the end
    // untouched instead of writing zeros.
    tail.setSample (0, 99, 1.0f);
    // Starts 50 frames before the end, so slots 50 to 99 lie beyond it.
    reader->read (&tail, 0, 100, c.frames - 50, true, c.channels > 1);
    for (int i = 50; i < 100; ++i)
        EXPECT_EQ (tail.getSample (0, i), 0.0f);
}

// Each instance is named after its case through the lambda.
INSTANTIATE_TEST_SUITE_P (Mp3, Mpg123Decoding,
                          ::testing::Values (Mp3Case{"Mpeg1Stereo44k", 44100.0, 2, 50000, "-b 192 -m s", 0.99},
                                             Mp3Case{"Mpeg2Mono22k", 22050.0, 1, 23456, "-b 64 -m m", 0.98}),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (Mpg123AudioFormat, SharedRegistrationReadsMp3)
{
    // Every worker registers its formats through this one function.
    juce::AudioFormatManager manager;
    registerAudioFormats (manager);
    // "MP3" checks that the extension lookup ignores case.
    for (const char* ext : {"wav", "aiff", "flac", "ogg", "mp3", "MP3"})
        EXPECT_NE (manager.findFormatForFileExtension (ext), nullptr) << ext;
    EXPECT_EQ (manager.findFormatForFileExtension ("wma"), nullptr);
    // WAV stays the default format even with MP3 registered.
    EXPECT_EQ (manager.getDefaultFormat ()->getFormatName (), juce::WavAudioFormat ().getFormatName ());
}

TEST (Mpg123AudioFormat, ShortOrDamagedFilesFailWithoutCrashing)
{
    test::TempFolder temp;

    // Files that hold no MPEG stream at all give no reader.
    struct Bad
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    std::vector<Bad> bad;
    bad.push_back ({"empty.mp3", {}});
    bad.push_back ({"tiny.mp3", juce::MemoryBlock ("\xff\xfb\x90", 3)});
    bad.push_back ({"text.mp3", juce::MemoryBlock ("this is not audio at all\n", 25)});
    for (auto& b : bad)
    {
        const auto file = temp.child (b.name);
        ASSERT_TRUE (file.replaceWithData (b.bytes.getData (), b.bytes.getSize ()));
        EXPECT_EQ (openMp3 (file), nullptr) << b.name;
    }

    // A stream that was not handed over on failure stays with the caller.
    {
        Mpg123AudioFormat format;
        auto stream = std::make_unique<juce::MemoryInputStream> ("nothing", 7, false);
        // Passed with false, so after the failure the stream is still the caller's, as the length
        // check after it shows.
        EXPECT_EQ (format.createReaderFor (stream.get (), false), nullptr);
        EXPECT_EQ (stream->getTotalLength (), 7); // still alive, still ours
    }

    if (!test::haveLame ())
        GTEST_SKIP () << "the lame encoder is not installed";

    const auto wav = temp.child ("good.wav");
    const auto mp3 = temp.child ("good.mp3");
    ASSERT_TRUE (test::writeWav (wav, 44100.0, 2, 44100, [] (int ch, juce::int64 i) { return tone (44100.0, ch, i); }));
    ASSERT_TRUE (test::encodeMp3 (wav, mp3, {"-b", "128"}));
    juce::MemoryBlock good;
    ASSERT_TRUE (mp3.loadFileAsData (good));

    // Cut short, or overwritten with noise in the middle: any reader that
    // opens reads to the end without crashing.
    std::mt19937 random (7);
    // Byte counts to keep, from 100 up to half of the file.
    const std::vector<size_t> cuts{100, 417, 1000, good.getSize () / 2};
    for (auto cut : cuts)
    {
        const auto file = temp.child ("cut.mp3");
        ASSERT_TRUE (file.replaceWithData (good.getData (), cut));
        if (auto reader = openMp3 (file))
        {
            juce::AudioBuffer<float> out ((int)reader->numChannels, 44100);
            reader->read (&out, 0, 44100, 0, true, reader->numChannels > 1);
            // The reported length may not run far past the 44100 frames that were encoded.
            EXPECT_LE (reader->lengthInSamples, 44100 + 2000);
        }
    }
    juce::MemoryBlock noisy (good);
    // Bytes 800 to 2399 are overwritten, or fewer if the file is shorter.
    for (size_t i = 800; i < 2400 && i < noisy.getSize (); ++i)
        noisy[(int)i] = (char)(random () & 0xff);
    const auto file = temp.child ("noisy.mp3");
    ASSERT_TRUE (file.replaceWithData (noisy.getData (), noisy.getSize ()));
    if (auto reader = openMp3 (file))
    {
        juce::AudioBuffer<float> out ((int)reader->numChannels, 44100);
        reader->read (&out, 0, 44100, 0, true, reader->numChannels > 1);
        // The noise may distort the sound, but it must never yield NaN or infinite samples.
        for (int ch = 0; ch < out.getNumChannels (); ++ch)
            for (int i = 0; i < out.getNumSamples (); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i)));
    }
}
