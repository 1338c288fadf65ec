#include "engine/TextureShaper.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

using namespace veldmoran;

namespace
{
constexpr double rate = 48000.0;

std::uint32_t bitsOf (float x)
{
    return std::bit_cast<std::uint32_t> (x);
}

// Loud tone bursts (above the compression threshold) that fade toward silence, with a few
// non-finite samples, a tiny start and a silent stretch (there the filter states fall below
// the flush threshold).
std::vector<float> mixSignal (std::size_t n)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const float amplitude = i < 300 ? 1e-19f : (i >= 30000 && i < 30800 ? 0.0f : 0.95f);
        x[i] = amplitude * std::sin (6.2831853f * 150.0f * static_cast<float> (i) / static_cast<float> (rate))
               * std::exp (-static_cast<float> (i % 9000) / 3000.0f);
    }
    // Only the marks that fall inside a shorter signal.
    const std::pair<std::size_t, float> marks[] { { 5, std::numeric_limits<float>::quiet_NaN() },
                                                  { 2000, std::numeric_limits<float>::infinity() },
                                                  { 9000, -std::numeric_limits<float>::infinity() } };
    for (const auto& [at, value] : marks)
        if (at < n)
            x[at] = value;
    return x;
}

// Block lengths and Vozedad values that take the amount through its glide, its settled value
// (reached, or stalled just short of the target where a glide step rounds away), its release
// and rest at 0, with lengths below, at and across the pass size.
struct Block
{
    std::size_t length;
    float vozedad;
};
constexpr Block schedule[] {
    { 1, 1.0f },    { 3, 1.0f },   { 700, 1.0f }, { 129, 0.5f }, { 4000, 0.5f }, { 128, 0.5f }, { 300, 0.0f },
    { 517, 0.0f },  { 256, 0.0f }, { 7, 0.8f },   { 9, 0.8f },   { 1000, 0.8f }, { 20000, 0.8f }, { 513, 0.8f },
    { 2, 0.0f },    { 2000, 0.0f }, { 64, 1.0f },  { 1500, 1.0f },
};
} // namespace

// The stereo mix stage works a call in passes and several samples at a time; with both channels
// the same it must give, bit for bit, what the one-channel form gives sample by sample. Without
// noise, the room filter's values below the flush threshold would show in the silent stretch.
TEST (TextureShaperBus, StereoPassesMatchTheOneChannelFormBitForBit)
{
    std::size_t total = 0;
    for (const auto& b : schedule)
        total += b.length;

    for (const float noisiness : { 0.45f, 0.0f })
    {
        SCOPED_TRACE (::testing::Message() << "noisiness " << noisiness);
        TextureProfile profile;
        profile.noisiness = noisiness;
        TextureShaper stereoShaper, monoShaper;
        stereoShaper.setCollectionProfile (profile);
        monoShaper.setCollectionProfile (profile);
        stereoShaper.prepare (rate, 2);
        monoShaper.prepare (rate, 1);
        BusShapingState stereoState, monoState;
        stereoShaper.resetBus (stereoState);
        monoShaper.resetBus (monoState);

        auto left = mixSignal (total), right = left, mono = left;
        const auto input = left;
        std::size_t at = 0;
        for (const auto& b : schedule)
        {
            SignalView stereo;
            stereo.channels[0] = left.data() + at;
            stereo.channels[1] = right.data() + at;
            stereo.channelCount = 2;
            stereo.sampleCount = b.length;
            SignalView one = stereo;
            one.channels[0] = mono.data() + at;
            one.channels[1] = nullptr;
            one.channelCount = 1;
            stereoShaper.processBus (stereo, stereoState, b.vozedad);
            monoShaper.processBus (one, monoState, b.vozedad);
            at += b.length;
        }

        std::size_t changed = 0;
        for (std::size_t i = 0; i < total; ++i)
        {
            ASSERT_EQ (bitsOf (left[i]), bitsOf (mono[i])) << "left, sample " << i;
            ASSERT_EQ (bitsOf (right[i]), bitsOf (mono[i])) << "right, sample " << i;
            changed += bitsOf (mono[i]) != bitsOf (input[i]) ? 1 : 0;
        }
        EXPECT_GT (changed, total / 2); // the stage did shape most of the mix
        EXPECT_EQ (bitsOf (stereoState.peakEnvelope[0]), bitsOf (monoState.peakEnvelope[0]));
        EXPECT_EQ (bitsOf (stereoState.roomLowpass[1]), bitsOf (monoState.roomLowpass[0]));
        EXPECT_EQ (stereoState.noiseState, monoState.noiseState);
        EXPECT_EQ (stereoState.ringWrite, monoState.ringWrite);
        EXPECT_EQ (bitsOf (stereoState.smoothedAmount), bitsOf (monoState.smoothedAmount));
    }
}

// Different channels: one long call gives what one sample per call gives.
TEST (TextureShaperBus, LongCallMatchesOneSamplePerCall)
{
    const std::size_t n = 3000;
    TextureShaper shaper;
    shaper.prepare (rate, 2);
    BusShapingState whole, pieces;
    shaper.resetBus (whole);
    shaper.resetBus (pieces);
    auto left = mixSignal (n), right = mixSignal (n);
    for (auto& x : right)
        x *= -0.6f;
    auto pieceLeft = left, pieceRight = right;

    SignalView view;
    view.channels[0] = left.data();
    view.channels[1] = right.data();
    view.channelCount = 2;
    view.sampleCount = n;
    shaper.processBus (view, whole, 1.0f);
    for (std::size_t i = 0; i < n; ++i)
    {
        SignalView one = view;
        one.channels[0] = pieceLeft.data() + i;
        one.channels[1] = pieceRight.data() + i;
        one.sampleCount = 1;
        shaper.processBus (one, pieces, 1.0f);
    }
    for (std::size_t i = 0; i < n; ++i)
    {
        ASSERT_EQ (bitsOf (left[i]), bitsOf (pieceLeft[i])) << i;
        ASSERT_EQ (bitsOf (right[i]), bitsOf (pieceRight[i])) << i;
    }
}
