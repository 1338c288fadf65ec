/*
 * Runs analyseSound over every golden fixture under two settings sets and compares all 18 features
 * with expected arrays, then checks estimatePitch's pitch and confidence on the mono fixtures.
 * Each fixture is read, split into channels and wrapped in an AudioSpan. The expected arrays are
 * flat, indexed by fixture then feature, so each loop's index must stay in step with
 * golden::fixtures.
 */
#include <gtest/gtest.h>

#include "library/SoundAnalysis.h"
#include "reference/golden/SoundAnalysisGolden.h"
#include "support/ReferenceFixtures.h"

#include <algorithm>
#include <cmath>

using namespace veldmoran;
namespace golden = reference::analysis;

// Expected values come from tests/reference/sound_analysis.py, written independently of this code.
namespace
{
// The eight entries are read in this fixed order, which must match the golden settings arrays, and
// the result is normalised before use.
AnalyzerSettings settingsFrom (const std::array<double, 8>& s)
{
    AnalyzerSettings a;
    a.maxFftSize = (std::uint64_t) s[0];
    a.minFftSize = (std::uint64_t) s[1];
    a.maxFrames = (std::uint64_t) s[2];
    a.rolloffFraction = (float) s[3];
    a.lowBandHz = (float) s[4];
    a.highBandHz = (float) s[5];
    a.minPitchHz = (float) s[6];
    a.maxPitchHz = (float) s[7];
    return normaliseAnalyzerSettings (a);
}

// Names follow the toArray order and only label failures, so they must stay aligned with
// SoundFeatures.
const char* const featureNames[] = { "rms", "peak", "durationSeconds", "transientStrength", "centroidHz", "rolloffHz",
                                     "flatness", "lowRatio", "midRatio", "highRatio", "zeroCrossingRate", "attackSeconds",
                                     "decaySeconds", "noisiness", "tonality", "pitchHz", "dynamicRangeDb", "crestFactor" };

void checkAll (const AnalyzerSettings& settings, const std::array<float, std::size (golden::fixtures) * 18>& expected)
{
    std::size_t index = 0;
    for (const auto& fixture : golden::fixtures)
    {
        const auto channels = test::deinterleave (test::readReferenceFixture (fixture.file), fixture.channels);
        // A mono fixture gets a null second channel to match numChannels 1.
        const AudioSpan span { channels[0].data(), fixture.channels > 1 ? channels[1].data() : nullptr,
                               (std::uint64_t) fixture.channels, channels[0].size(), fixture.sampleRate };
        const auto got = analyseSound (settings, span).toArray();
        for (std::size_t i = 0; i < SoundFeatures::count; ++i)
        {
            // The steps are fixed down to the transform's twiddle recurrence, so the values agree to the
            // last bit here; four float steps of slack allow another maths library's last-bit rounding.
            EXPECT_FLOAT_EQ (got[i], expected[index * SoundFeatures::count + i])
                << fixture.file << " " << featureNames[i];
        }
        // The index counts every fixture, so the offset into the expected array moves by 18 values
        // each time.
        ++index;
    }
}
} // namespace

TEST (SoundAnalysisReference, AllEighteenValuesWithDefaultSettings)
{
    checkAll (settingsFrom (golden::defaultSettings), golden::defaultFeatures);
}

TEST (SoundAnalysisReference, AllEighteenValuesWithSmallSpectraAndNarrowBands)
{
    checkAll (settingsFrom (golden::smallSettings), golden::smallFeatures);
}

TEST (SoundAnalysisReference, PitchConfidence)
{
    const auto settings = settingsFrom (golden::defaultSettings);
    std::size_t index = 0;
    for (const auto& fixture : golden::fixtures)
    {
        const auto channels = test::deinterleave (test::readReferenceFixture (fixture.file), fixture.channels);
        if (fixture.channels == 1)
        {
            // The flatness from a full analysis is passed to estimatePitch, whose pitch is then
            // checked against feature 15, pitchHz.
            const auto flatness = analyseSound (settings, { channels[0].data(), nullptr, 1, channels[0].size(), fixture.sampleRate }).flatness;
            const auto [pitch, confidence] = estimatePitch (channels[0], fixture.sampleRate, settings.minPitchHz, settings.maxPitchHz, flatness);
            EXPECT_NEAR (confidence, golden::defaultConfidence[index], 1e-6f) << fixture.file;
            EXPECT_NEAR (pitch, golden::defaultFeatures[index * SoundFeatures::count + 15], 1e-3f) << fixture.file;
        }
        // Stereo fixtures are skipped but still advance the index, keeping it aligned with the
        // golden arrays.
        ++index;
    }
}
