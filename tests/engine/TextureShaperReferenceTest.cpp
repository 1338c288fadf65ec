/*
 * Compares TextureShaper with fixed expected values from golden tables and reference signal files:
 * per-sound shaping values, per-sound noise seeds, and the output of the voice and mix stages over
 * recorded runs. makeShaper builds each shaper by preparing it, setting the golden collection
 * profile and then the chosen target. runBlocks feeds a deinterleaved input through one run's
 * slice of the shared block schedule, changing it in place, and then compares every sample with
 * the expected file.
 */
#include <gtest/gtest.h>

#include "engine/TextureShaper.h"
#include "reference/golden/TextureShaperGolden.h"
#include "support/ReferenceFixtures.h"

#include <algorithm>
#include <cmath>
#include <memory>

using namespace veldmoran;
namespace golden = reference::shaper;

// Expected values come from tests/reference/texture_shaper.py, written independently of this code.
namespace
{
// golden::sounds is flat, SoundFeatures::count floats per sound, so sound s fills entries s*count
// up to s*count + count - 1.
SoundFeatures referenceSound (int s)
{
    std::array<float, SoundFeatures::count> values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = golden::sounds[(std::size_t) s * SoundFeatures::count + i];
    return SoundFeatures::fromArray (values);
}

// Entry 0 is the reference rate, kept as double; entries 1 to 9 are narrowed to float; entry 10
// becomes the flag, where any nonzero value means reference-derived.
TextureTarget targetFrom (const std::array<double, 11>& t)
{
    TextureTarget target;
    target.referenceSampleRate = t[0];
    target.rms = (float) t[1];
    target.centroidHz = (float) t[2];
    target.brightness = (float) t[3];
    target.transientStrength = (float) t[4];
    target.decaySeconds = (float) t[5];
    target.noisiness = (float) t[6];
    target.crestFactor = (float) t[7];
    target.saturation = (float) t[8];
    target.blend = (float) t[9];
    target.referenceDerived = t[10] != 0.0;
    return target;
}

std::unique_ptr<TextureShaper> makeShaper (bool withTarget, double sampleRate, std::uint64_t channels)
{
    const auto& p = golden::profile;
    auto shaper = std::make_unique<TextureShaper>();
    shaper->prepare (sampleRate, channels);
    // The eight golden profile entries fill TextureProfile in declaration order; withTarget then
    // picks golden::target or golden::noTarget.
    shaper->setCollectionProfile ({ p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7] });
    shaper->setTextureTarget (targetFrom (withTarget ? golden::target : golden::noTarget));
    return shaper;
}

// Runs the blocks of one run over the signal and compares with the expected output.
template <typename Process>
void runBlocks (const char* input, const char* output, int channels, int firstBlock, int blockCount, Process process)
{
    // signal is changed in place by process, block after block, and is then compared with
    // expected.
    auto signal = test::deinterleave (test::readReferenceFile (input), channels);
    const auto expected = test::deinterleave (test::readReferenceFile (output), channels);
    std::size_t at = 0;
    // Blocks come from the shared golden::blocks table starting at firstBlock, and each view
    // starts where the previous block ended, so the block lengths must add up to the file length,
    // which the assertion after the loop checks.
    for (int b = firstBlock; b < firstBlock + blockCount; ++b)
    {
        const auto& block = golden::blocks[b];
        SignalView view;
        view.channelCount = (std::size_t) channels;
        view.sampleCount = (std::size_t) block.length;
        // Only the first channels entries of view.channels are set.
        for (int c = 0; c < channels; ++c)
            view.channels[c] = signal[(std::size_t) c].data() + at;
        process (view, block.vozedad);
        at += (std::size_t) block.length;
    }
    ASSERT_EQ (at, expected[0].size());
    // Float state run per sample: agreement to a few float steps of the signal level.
    for (int c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < at; ++i)
            ASSERT_NEAR (signal[(std::size_t) c][i], expected[(std::size_t) c][i], 1e-6f)
                << output << " channel " << c << " sample " << i;
}
} // namespace

TEST (TextureShaperReference, ShapingValuesOfEverySound)
{
    std::size_t index = 0;
    for (const bool withTarget : { false, true })
        for (const double rate : { 48000.0, 22050.0 })
        {
            const auto shaper = makeShaper (withTarget, rate, 2);
            for (int s = 0; s < golden::soundCount; ++s)
            {
                const auto v = shaper->computeVoiceShaping (referenceSound (s));
                const float got[] = { v.gainMatch, v.tiltDb, v.transient, v.sourceDecaySeconds, v.targetDecaySeconds,
                                      v.drive, v.saturationMix, v.noiseAdd, v.noiseCut, v.amount,
                                      v.attackSeconds, v.bodyHz, v.overtoneHz, v.bodyMix };
                // index keeps running across all loops, so golden::shapingValues holds 14 values
                // per sound: sounds in order, within rate 48000 then 22050, within target off then
                // on. The tolerance is 2e-6 absolute up to magnitude 1 and relative above it, so a
                // bodyHz of 1200 may differ by 0.0024.
                for (std::size_t k = 0; k < 14; ++k, ++index)
                    EXPECT_NEAR (got[k], golden::shapingValues[index], 2e-6f * std::max (1.0f, std::abs (got[k])))
                        << "sound " << s << " value " << k << " target " << withTarget << " rate " << rate;
            }
        }
}

TEST (TextureShaperReference, NoiseSeedOfEverySound)
{
    for (int s = 0; s < golden::soundCount; ++s)
        EXPECT_EQ (TextureShaper::voiceNoiseSeed (referenceSound (s)), golden::noiseSeeds[(std::size_t) s]) << s;
}

TEST (TextureShaperReference, VoiceStageOverGeneratedHits)
{
    for (const auto& run : golden::voiceRuns)
    {
        const auto shaper = makeShaper (run.withTarget, run.sampleRate, (std::uint64_t) run.shaperChannels);
        VoiceShaping shaping;
        // prepareVoice runs once per run, and the voice state then carries across all of that
        // run's blocks.
        shaper->prepareVoice (shaping, referenceSound (run.sound), run.startingAmount);
        runBlocks (run.input, run.output, run.channels, run.firstBlock, run.blockCount,
                   [&] (SignalView view, float vozedad) { shaper->processVoice (view, shaping, vozedad); });
    }
}

TEST (TextureShaperReference, MixStageOverGeneratedMixes)
{
    for (const auto& run : golden::busRuns)
    {
        const auto shaper = makeShaper (run.withTarget, run.sampleRate, (std::uint64_t) run.shaperChannels);
        auto state = std::make_unique<BusShapingState>();
        // resetBus before the first block gives every run the same known starting state.
        shaper->resetBus (*state);
        runBlocks (run.input, run.output, run.channels, run.firstBlock, run.blockCount,
                   [&] (SignalView view, float vozedad) { shaper->processBus (view, *state, vozedad); });
    }
}
