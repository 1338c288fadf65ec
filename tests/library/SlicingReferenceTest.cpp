/*
 * Runs detectSlices and detectOnsets on generated loops read from reference fixtures and compares
 * the results with golden tables. Each golden case names a fixture, a row of nine settings, the
 * expected status, window size and limit flag, and a span of slices and onsets given as a first
 * index and a count into shared flat arrays. The onset test builds the window envelope itself, so
 * detectOnsets is checked on its own, apart from the rest of detectSlices.
 */
#include <gtest/gtest.h>

#include "library/Slicing.h"
#include "reference/golden/SlicingGolden.h"
#include "support/ReferenceFixtures.h"

#include <algorithm>
#include <cmath>

using namespace veldmoran;
namespace golden = reference::slicing;

// Expected values come from tests/reference/slicing.py, written independently of this code.
namespace
{
// The nine settings are positional; the counts are cast from double to uint64, and the result
// passes through normaliseSlicingSettings before use.
SlicingSettings settingsFrom (const double (&s)[9])
{
    SlicingSettings settings;
    settings.sensitivity = (float) s[0];
    settings.minGapSeconds = s[1];
    settings.maxSliceSeconds = s[2];
    settings.keepWholeSeconds = s[3];
    settings.maxSlices = (std::uint64_t) s[4];
    settings.maxSourceFrames = (std::uint64_t) s[5];
    settings.maxEnvelopeWindows = (std::uint64_t) s[6];
    settings.windowSeconds = s[7];
    settings.silenceFloor = (float) s[8];
    return normaliseSlicingSettings (settings);
}

// Owns the deinterleaved channel buffers that span points into, so the span is valid only while
// this Loop's vectors are alive and unchanged.
struct Loop
{
    std::vector<std::vector<float>> channels;
    AudioSpan span;
};

Loop loadLoop (const golden::SlicingFixture& fixture)
{
    Loop loop { test::deinterleave (test::readReferenceFixture (fixture.file), fixture.channels), {} };
    // For mono input the second channel pointer is null, and the frame count always comes from
    // channel 0. Returning loop moves the vectors, which keeps their buffers, but a copy of a Loop
    // would still point at the original's data.
    loop.span = { loop.channels[0].data(), fixture.channels > 1 ? loop.channels[1].data() : nullptr,
                  (std::uint64_t) fixture.channels, loop.channels[0].size(), fixture.sampleRate };
    return loop;
}
} // namespace

TEST (SlicingReference, SlicesOfGeneratedLoops)
{
    int index = 0;
    for (const auto& c : golden::cases)
    {
        const auto& fixture = golden::fixtures[c.fixture];
        const auto loop = loadLoop (fixture);
        const auto result = detectSlices (settingsFrom (c.settings), loop.span);
        SCOPED_TRACE (std::string ("case ") + std::to_string (index++) + " " + fixture.file);
        EXPECT_EQ (result.status, c.status);
        EXPECT_EQ (result.windowFrames, c.windowFrames);
        EXPECT_EQ (result.sliceLimitReached, c.limitReached);
        ASSERT_EQ (result.slices.size(), (std::size_t) c.sliceCount);
        for (int i = 0; i < c.sliceCount; ++i)
        {
            const auto& want = golden::slices[c.firstSlice + i];
            const auto& got = result.slices[(std::size_t) i];
            EXPECT_EQ (got.startFrame, want.start) << "slice " << i;
            EXPECT_EQ (got.endFrame, want.end) << "slice " << i;
            EXPECT_EQ ((int) got.kind, want.kind) << "slice " << i;
            EXPECT_NEAR (got.score, want.score, 1e-6f) << "slice " << i;
        }
    }
}

TEST (SlicingReference, OnsetsOfGeneratedLoops)
{
    for (const auto& c : golden::cases)
    {
        // Golden onsets exist only for cases whose status shows onset detection ran, whether or
        // not it found onsets.
        if (c.status != sliceStatusOnsets && c.status != sliceStatusNoOnsets)
            continue;
        const auto& fixture = golden::fixtures[c.fixture];
        const auto loop = loadLoop (fixture);
        const auto settings = settingsFrom (c.settings);
        const std::uint64_t n = loop.span.numFrames, w = c.windowFrames;

        // The normalised window envelope the slicer hands to the onset detection.
        std::vector<double> envelope;
        double peak = 0.0;
        for (std::uint64_t i = 0; i < n; ++i)
            peak = std::max (peak, frameMagnitude (loop.span, i));
        // Each envelope value is the RMS of frameMagnitude over a block of w frames, divided by
        // the loop's peak and clamped to [0, 1]; the last block may be shorter, so for example n =
        // 10 and w = 4 gives blocks of 4, 4 and 2 frames.
        for (std::uint64_t start = 0; start < n; start += w)
        {
            double sum = 0.0;
            const auto end = std::min (start + w, n);
            for (auto i = start; i < end; ++i)
                sum += frameMagnitude (loop.span, i) * frameMagnitude (loop.span, i);
            envelope.push_back (std::clamp (std::sqrt (sum / (double) (end - start)) / peak, 0.0, 1.0));
        }
        // The minimum gap in frames is at least 1, even when minGapSeconds converts to zero
        // frames.
        const auto gap = std::max<std::uint64_t> (1, secondsToFrameCount (settings.minGapSeconds, loop.span.sampleRate, true));
        const auto onsets = detectOnsets (loop.span, envelope, w, gap, settings.sensitivity);
        SCOPED_TRACE (std::string (fixture.file) + " sensitivity " + std::to_string (settings.sensitivity));
        ASSERT_EQ (onsets.size(), (std::size_t) c.onsetCount);
        for (int i = 0; i < c.onsetCount; ++i)
        {
            EXPECT_EQ (onsets[(std::size_t) i].frame, golden::onsets[c.firstOnset + i].frame) << "onset " << i;
            EXPECT_NEAR (onsets[(std::size_t) i].strength, golden::onsets[c.firstOnset + i].strength, 1e-6f) << "onset " << i;
        }
    }
}
