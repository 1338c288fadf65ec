#include "engine/VoiceEngine.h"
#include "library/PreparedSample.h"
#include "support/TestSounds.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

using namespace veldmoran;

// Long chunks interpolate several samples at a time, chunks of at most three samples one at a
// time: every chunking must give the same bits, through the resampling, the sound's last
// frame and its end.
TEST (VoiceRendering, ChunksOfAnySizeGiveTheSameSamples)
{
    struct Case
    {
        int channels, frames;
        double soundRate;
        int offset;
    };
    const Case cases[] {
        { 2, 3001, 44100.0, 5 },  // the benchmark's resampling, stereo
        { 1, 2000, 22050.0, 0 },  // two samples per frame, mono
        { 2, 700, 96000.0, 17 },  // two frames per sample
        { 1, 9, 33075.0, 2 },     // shorter than a few steps
        { 2, 6, 48000.0, 3 },     // a handful of frames
        { 1, 1500, 48000.0, 1 },  // no resampling
    };
    constexpr int total = 4600;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message() << c.channels << " channels, " << c.frames << " frames at " << c.soundRate);
        const auto tone = [] (int ch, double t) {
            return static_cast<float> (0.7 * std::sin (6.283185307179586 * 310.0 * t + ch) + 0.05 * ch);
        };
        const auto sound = veldmoran::testing::makeSound (c.channels, c.frames, c.soundRate, "s", tone);
        juce::AudioBuffer<float> outputs[2];
        for (int k = 0; k < 2; ++k)
        {
            VoiceEngine engine;
            engine.prepare (48000.0, 512, 2);
            engine.startVoice (sound.get(), 0.9f, c.offset, neutralTextureQuad, neutralFxQuad, 1, 0, true, 0, true);
            outputs[k].setSize (2, total);
            outputs[k].clear();
            for (int at = 0, step = 0; at < total; ++step)
            {
                // The offset counts within the first chunk, so both first chunks hold it.
                const int shortChunk = step == 0 ? c.offset + 1 : 1 + step % 3;
                const int length = std::min (total - at, k == 0 ? 512 : shortChunk);
                engine.renderChunk (outputs[k], 0.0f, at, length);
                at += length;
            }
            EXPECT_EQ (engine.activeVoiceCount(), 0);
        }
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < total; ++i)
                ASSERT_EQ (std::bit_cast<std::uint32_t> (outputs[0].getSample (ch, i)),
                           std::bit_cast<std::uint32_t> (outputs[1].getSample (ch, i)))
                    << "channel " << ch << " sample " << i;
        EXPECT_GT (outputs[0].getMagnitude (0, 0, total), 0.0f);
    }
}
