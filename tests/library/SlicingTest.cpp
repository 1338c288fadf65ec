/*
 * Checks detectSlices, which turns a mono or stereo AudioSpan and normalised SlicingSettings into
 * a SliceList. The list holds a status, the envelope window length, a slice-limit flag, and slices
 * tagged with a kind and score that cover the input from frame 0 to its end. The helpers build
 * synthetic audio whose level is known at every frame, so each expected cut frame can be traced by
 * hand. Later tests drive the lower steps directly: detectOnsets on a hand-made envelope,
 * secondsToFrameCount rounding, normaliseSlicingSettings clamping and buildSlicesFromCuts turning
 * a cut list into slices.
 */
#include <gtest/gtest.h>

#include "library/Slicing.h"

#include <cmath>
#include <vector>

using namespace veldmoran;

namespace
{
constexpr double rate48k = 48000.0;

// Stereo audio whose frame magnitude is exactly level (frame): a sine and a
// cosine of one frequency, so the envelope is flat between level changes.
struct StereoAudio
{
    std::vector<float> left, right;

    // Level is any callable taking a frame index and returning a double, called once per frame;
    // both vectors are sized up front so each frame is written in place.
    template <typename Level> StereoAudio (std::uint64_t frames, Level level) : left (frames), right (frames)
    {
        for (std::uint64_t i = 0; i < frames; ++i)
        {
            const double phase = 2.0 * 3.14159265358979323846 * 220.0 * (double)i / rate48k;
            // Scaling by √2 makes (L² + R²) / 2 equal level² at every frame, since sin² + cos² =
            // 1; at level 0.5, a ≈ 0.707 and the two channels' mean square is 0.25.
            const double a = level (i) * std::sqrt (2.0);
            left[i] = (float)(a * std::sin (phase));
            right[i] = (float)(a * std::cos (phase));
        }
    }

    // The span points into left and right, so the StereoAudio must outlive every detectSlices call
    // that uses it.
    AudioSpan span (double rate = rate48k) const
    {
        AudioSpan s;
        s.channel0 = left.data ();
        s.channel1 = right.data ();
        s.numChannels = 2;
        s.numFrames = left.size ();
        s.sampleRate = rate;
        return s;
    }
};

// The caller's buffer must stay alive while the span is used; with numChannels 1 the second
// pointer is left null.
AudioSpan monoSpan (const float* samples, std::uint64_t frames, double rate = rate48k)
{
    AudioSpan s;
    s.channel0 = samples;
    s.channel1 = nullptr;
    s.numChannels = 1;
    s.numFrames = frames;
    s.sampleRate = rate;
    return s;
}

// Most tests pass these normalised defaults, so the 480-frame window and the 96000-frame
// keep-whole length they assert come from SlicingSettings' own default values.
SlicingSettings defaults ()
{
    return normaliseSlicingSettings (SlicingSettings{});
}

struct ExpectedSlice
{
    std::uint64_t start, end;
    std::uint8_t kind;
};

// ASSERT_EQ returns from this helper on a size mismatch, so the loop below only indexes when both
// lists have the same length.
void expectSlices (const SliceList& list, const std::vector<ExpectedSlice>& expected)
{
    ASSERT_EQ (list.slices.size (), expected.size ());
    for (size_t i = 0; i < expected.size (); ++i)
    {
        EXPECT_EQ (list.slices[i].startFrame, expected[i].start) << "slice " << i;
        EXPECT_EQ (list.slices[i].endFrame, expected[i].end) << "slice " << i;
        EXPECT_EQ (list.slices[i].kind, expected[i].kind) << "slice " << i;
    }
}

// A loud burst starting at each given frame over a quiet steady bed.
double burstLevel (const std::vector<std::uint64_t>& starts, std::uint64_t i)
{
    // Each burst peaks at 0.9 and decays with a 960-frame (0.02 s) time constant; overlapping
    // bursts take the larger value, not the sum, and 0.01 is the floor. Example: 960 frames after
    // a start the level is 0.9·e⁻¹ ≈ 0.33.
    double level = 0.01;
    for (auto s : starts)
        if (i >= s)
            level = std::max (level, 0.9 * std::exp (-(double)(i - s) / (0.02 * rate48k)));
    return level;
}
} // namespace

// Each case breaks one property of the span; every rejection must leave no slices, a zero window
// length and the limit flag clear.
TEST (Slicing, UnusableInputHasStatusFourAndTooLongFive)
{
    std::vector<float> samples (16, 0.5f);
    struct Case
    {
        const char* what;
        std::uint64_t channels, frames;
        double rate;
        bool nullLeft, nullRight;
        std::uint8_t status;
    };
    // The buffer holds only 16 samples, so the too-long case claims far more frames than exist and
    // passes only if its length is refused without reading samples.
    const Case cases[] = {
        {"empty", 1, 0, rate48k, false, false, sliceStatusInvalidInput},
        {"rate 0", 1, 16, 0.0, false, false, sliceStatusInvalidInput},
        {"negative rate", 1, 16, -1.0, false, false, sliceStatusInvalidInput},
        {"rate nan", 1, 16, std::nan (""), false, false, sliceStatusInvalidInput},
        {"three channels", 3, 16, rate48k, false, false, sliceStatusInvalidInput},
        {"no channels", 0, 16, rate48k, false, false, sliceStatusInvalidInput},
        {"null left", 1, 16, rate48k, true, false, sliceStatusInvalidInput},
        {"null right of stereo", 2, 16, rate48k, false, true, sliceStatusInvalidInput},
        // Rejected on length before a sample is read.
        {"too long", 1, 345600001, rate48k, false, false, sliceStatusTooLong},
    };
    for (const auto& c : cases)
    {
        AudioSpan span;
        // Both pointers are set even for mono, so only the null flags decide which channel is
        // missing.
        span.channel0 = c.nullLeft ? nullptr : samples.data ();
        span.channel1 = c.nullRight ? nullptr : samples.data ();
        span.numChannels = c.channels;
        span.numFrames = c.frames;
        span.sampleRate = c.rate;
        const auto list = detectSlices (defaults (), span);
        EXPECT_EQ (list.status, c.status) << c.what;
        EXPECT_TRUE (list.slices.empty ()) << c.what;
        EXPECT_EQ (list.windowFrames, 0u) << c.what;
        EXPECT_FALSE (list.sliceLimitReached) << c.what;
    }
}

// Lengths of 100, 96000 and 500000 frames fall under, at and above the keep-whole length, and all
// must still report silence with a real 480-frame window and one slice covering the whole file.
TEST (Slicing, SilenceIsTestedBeforeLengthAndKeepsTheFileWhole)
{
    for (std::uint64_t frames : {100ull, 96000ull, 500000ull})
    {
        std::vector<float> silent (frames, 0.0f);
        silent[frames / 2] = 5e-8f; // below the silence floor
        const auto span = monoSpan (silent.data (), frames);
        const auto list = detectSlices (defaults (), span);
        EXPECT_EQ (list.status, sliceStatusSilent) << frames;
        EXPECT_EQ (list.windowFrames, 480u);
        expectSlices (list, {{0, frames, sliceKindFirst}});
    }
}

// 72000 and 96000 frames are 1.5 s and 2 s; the bursts every 12000 frames would otherwise be
// onsets, yet the loop stays one slice with score 0.
TEST (Slicing, ShortLoopIsKeptWholeUpToTheLimit)
{
    for (std::uint64_t frames : {72000ull, 96000ull})
    {
        const StereoAudio audio (frames,
                                 [] (std::uint64_t i) {
                                     return burstLevel ({0, 12000, 24000, 36000, 48000}, i);
                                 });
        const auto list = detectSlices (defaults (), audio.span ());
        EXPECT_EQ (list.status, sliceStatusKeptWhole) << frames;
        expectSlices (list, {{0, frames, sliceKindFirst}});
        EXPECT_EQ (list.slices[0].score, 0.0f);
    }
    // One frame more than 2 s is cut.
    const StereoAudio longer (96001, [] (std::uint64_t i) { return burstLevel ({0, 12000, 24000, 36000, 48000}, i); });
    EXPECT_EQ (detectSlices (defaults (), longer.span ()).status, sliceStatusOnsets);
}

// A flat 0.3 level over 240000 frames (5 s) gives no onsets, so the file is split evenly into
// three 80000-frame pieces, each with score 0.
TEST (Slicing, FiveSecondsWithoutOnsetsGetsForcedCuts)
{
    const StereoAudio audio (240000, [] (std::uint64_t) { return 0.3; });
    const auto list = detectSlices (defaults (), audio.span ());
    EXPECT_EQ (list.status, sliceStatusNoOnsets);
    EXPECT_EQ (list.windowFrames, 480u);
    EXPECT_FALSE (list.sliceLimitReached);
    expectSlices (list,
                  {{0, 80000, sliceKindFirst}, {80000, 160000, sliceKindForced}, {160000, 240000, sliceKindForced}});
    for (const auto& s : list.slices)
        EXPECT_EQ (s.score, 0.0f);
}

TEST (Slicing, ForcedCutMovesOntoAStrongOnsetInItsRange)
{
    // The burst test only gates the slower one-second decay: it fails before frame 70000, so the
    // unsigned subtraction is never reached there, and again from about frame 74320, where
    // 0.9·e^(−t/960) drops to 0.01, so the level falls back to the bed.
    const StereoAudio audio (
        240000, [] (std::uint64_t i)
        { return burstLevel ({70000}, i) > 0.01 ? 0.9 * std::exp (-(double)(i - 70000) / rate48k) : 0.01; });
    // The cut that evenly spaced forcing would place at 80000 must land on the onset at 70000,
    // while the next one stays at 160000.
    const auto list = detectSlices (defaults (), audio.span ());
    EXPECT_EQ (list.status, sliceStatusOnsets);
    expectSlices (list,
                  {{0, 70000, sliceKindFirst}, {70000, 160000, sliceKindOnset}, {160000, 240000, sliceKindForced}});
    // An onset cut's score lies between 0.35 and 1, unlike the 0 of forced cuts.
    EXPECT_GE (list.slices[1].score, 0.35f);
    EXPECT_LE (list.slices[1].score, 1.0f);
    EXPECT_EQ (list.slices[2].score, 0.0f);
}

TEST (Slicing, SliceLimitForcesEvenCutsAndAddsNoOnsetCuts)
{
    // Twenty bursts, every 24000 frames from 12000, fill the 480000 frames (10 s).
    std::vector<std::uint64_t> hits;
    for (std::uint64_t f = 12000; f < 480000; f += 24000)
        hits.push_back (f);
    const StereoAudio audio (480000, [&] (std::uint64_t i) { return burstLevel (hits, i); });
    auto settings = SlicingSettings{};
    // With room for two slices the file is halved into forced pieces of 240000 frames and the flag
    // is set, yet the status stays sliceStatusOnsets.
    settings.maxSlices = 2;
    const auto list = detectSlices (normaliseSlicingSettings (settings), audio.span ());
    EXPECT_TRUE (list.sliceLimitReached);
    EXPECT_EQ (list.status, sliceStatusOnsets);
    expectSlices (list, {{0, 240000, sliceKindFirst}, {240000, 480000, sliceKindForced}});
}

TEST (Slicing, TwoHundredOnsetsGiveAtMostSixtyFourWellSpacedSlices)
{
    std::vector<std::uint64_t> hits;
    // Hits at 2400, 7200 and so on up to 957600, each 4800 frames (0.1 s) apart.
    for (int k = 0; k < 200; ++k)
        hits.push_back (2400 + (std::uint64_t)k * 4800);
    const std::uint64_t frames = 962000;
    const StereoAudio audio (frames, [&] (std::uint64_t i) { return burstLevel (hits, i); });
    const auto list = detectSlices (defaults (), audio.span ());
    EXPECT_EQ (list.status, sliceStatusOnsets);
    EXPECT_FALSE (list.sliceLimitReached);
    ASSERT_EQ (list.slices.size (), 64u);
    EXPECT_EQ (list.slices.front ().startFrame, 0u);
    EXPECT_EQ (list.slices.back ().endFrame, frames);
    int onsetCuts = 0;
    for (size_t i = 0; i < list.slices.size (); ++i)
    {
        const auto& s = list.slices[i];
        // Every slice must be at least 1920 frames (0.04 s at 48 kHz) and at most 96000 frames (2
        // s).
        EXPECT_GE (s.endFrame - s.startFrame, 1920u) << i;
        EXPECT_LE (s.endFrame - s.startFrame, 96000u) << i;
        if (i == 0)
            continue;
        // Neighbouring slices must meet exactly, with no gap or overlap.
        EXPECT_EQ (s.startFrame, list.slices[i - 1].endFrame);
        if (s.kind == sliceKindOnset)
        {
            ++onsetCuts;
            // An onset cut must fall on a burst's first frame, not merely inside its envelope
            // window.
            EXPECT_NE (std::find (hits.begin (), hits.end (), s.startFrame), hits.end ()) << s.startFrame;
        }
    }
    // Nine forced segments' cuts, then onset cuts up to the limit of 64 slices.
    EXPECT_GE (onsetCuts, 54);
}

TEST (Slicing, OnsetCutsAreAddedStrongestFirst)
{
    // Level steps on window boundaries, of ratios 2, 8, 4 and 3: with room
    // for two cuts the two biggest steps win, wherever they lie.
    const auto level = [] (std::uint64_t i)
    {
        if (i < 14400)
            return 0.002;
        if (i < 28800)
            return 0.004;
        if (i < 43200)
            return 0.032;
        if (i < 57600)
            return 0.128;
        return 0.384;
    };
    const StereoAudio audio (72000, level);
    auto settings = SlicingSettings{};
    // 72000 frames (1.5 s) exceed the 0.5 s keep-whole length, so the file is cut.
    settings.keepWholeSeconds = 0.5;
    // Three slices leave room for two cuts, taken at the ratio-8 step (28800) and the ratio-4 step
    // (43200); the ratio-2 and ratio-3 steps are dropped.
    settings.maxSlices = 3;
    const auto list = detectSlices (normaliseSlicingSettings (settings), audio.span ());
    EXPECT_EQ (list.status, sliceStatusOnsets);
    expectSlices (list, {{0, 28800, sliceKindFirst}, {28800, 43200, sliceKindOnset}, {43200, 72000, sliceKindOnset}});
    // Slice 1 begins at the larger step, so its score must exceed that of slice 2.
    EXPECT_GT (list.slices[1].score, list.slices[2].score);

    // With room for 64 slices every step becomes a cut, even the small ratio-2 rise from 0.002 to
    // 0.004.
    settings.maxSlices = 64;
    const auto all = detectSlices (normaliseSlicingSettings (settings), audio.span ());
    expectSlices (all, {{0, 14400, sliceKindFirst},
                        {14400, 28800, sliceKindOnset},
                        {28800, 43200, sliceKindOnset},
                        {43200, 57600, sliceKindOnset},
                        {57600, 72000, sliceKindOnset}});
}

TEST (Slicing, CloseOnsetsKeepOnlyTheStrongerAtItsOwnPosition)
{
    // w is the envelope window in frames and gap the minimum onset spacing, both passed straight
    // to detectOnsets with sensitivity 0.55.
    constexpr std::uint64_t w = 72, gap = 1920, frames = 10000;
    struct Case
    {
        double firstLevel, secondLevel;
        std::uint64_t expectedFrame;
    };
    // Windows 40 and 43 are 216 frames apart, inside the 1920-frame gap, so only one onset
    // survives, placed at the sample where its level jumps: 43·72 + 7 = 3103 or 40·72 + 5 = 2885.
    const Case cases[] = {
        {0.05, 1.0, 43 * w + 7}, // the later one is stronger: it replaces the first
        {1.0, 0.05, 40 * w + 5}, // the earlier one is stronger: it stays
    };
    for (const auto& c : cases)
    {
        // One envelope value per 72-frame window: 10000 / 72 gives 138 full windows, plus one, so
        // 139 values.
        std::vector<double> env (frames / w + 1, 0.01);
        env[40] = c.firstLevel;
        env[43] = c.secondLevel;
        // The 0.01 sample bed matches the envelope bed, so only the raised stretches inside
        // windows 40 and 43 differ.
        std::vector<float> mono (frames, 0.01f);
        for (std::uint64_t i = 40 * w + 5; i < 41 * w; ++i)
            mono[i] = (float)c.firstLevel;
        for (std::uint64_t i = 43 * w + 7; i < 44 * w; ++i)
            mono[i] = (float)c.secondLevel;
        const auto span = monoSpan (mono.data (), frames);
        const auto onsets = detectOnsets (span, env, w, gap, 0.55f);
        ASSERT_EQ (onsets.size (), 1u);
        EXPECT_EQ (onsets[0].frame, c.expectedFrame);
        EXPECT_GT (onsets[0].strength, 0.95f); // the jump to 1.0, not the one to 0.05
    }
}

TEST (Slicing, OnsetsNearTheEndsOrBelowTheFloorAreIgnored)
{
    // Window 2 begins at frame 144 and window env.size() − 3 = 136 at frame 9792, 208 frames
    // before the end, so both peaks lie within the 1920-frame gap of an end.
    constexpr std::uint64_t w = 72, frames = 10000;
    std::vector<float> mono (frames, 0.0f);
    const auto span = monoSpan (mono.data (), frames);
    std::vector<double> env (frames / w + 1, 0.0);
    env[2] = 1.0;               // closer than the gap to the start
    env[env.size () - 3] = 1.0; // closer than the gap to the end
    env[60] = 0.002;            // a clear rise, but under the level floor
    EXPECT_TRUE (detectOnsets (span, env, w, 1920, 0.55f).empty ());
    // A one-value envelope must also give no onsets.
    EXPECT_TRUE (detectOnsets (span, {1.0}, w, 1920, 0.55f).empty ());
}

TEST (Slicing, SecondsToFrameCountRoundsAndSaturates)
{
    // 0.0015 s and 0.04 s at 48 kHz give exactly 72 and 1920, the window and gap used in the
    // detectOnsets tests.
    EXPECT_EQ (secondsToFrameCount (0.0015, 48000.0, true), 72u);
    EXPECT_EQ (secondsToFrameCount (0.04, 48000.0, true), 1920u);
    EXPECT_EQ (secondsToFrameCount (2.0, 48000.0, false), 96000u);
    // 0.5 s at 3 Hz is 1.5 frames: the flag true rounds it to 2, false truncates it to 1.
    EXPECT_EQ (secondsToFrameCount (0.5, 3.0, true), 2u);
    EXPECT_EQ (secondsToFrameCount (0.5, 3.0, false), 1u);
    // Zero, negative and NaN inputs all give a count of 0.
    EXPECT_EQ (secondsToFrameCount (0.0, 48000.0, true), 0u);
    EXPECT_EQ (secondsToFrameCount (-1.0, 48000.0, true), 0u);
    EXPECT_EQ (secondsToFrameCount (1.0, std::nan (""), true), 0u);
    // Products beyond the uint64 range saturate at its maximum; 1.8446744073709552e19 is 2^64 as a
    // double, so twice it is out of range.
    EXPECT_EQ (secondsToFrameCount (1e300, 1e300, true), std::numeric_limits<std::uint64_t>::max ());
    EXPECT_EQ (secondsToFrameCount (2.0, 1.8446744073709552e19, false), std::numeric_limits<std::uint64_t>::max ());
}

// Every field starts out of range: NaN sensitivity falls back to 0.55, values below a bound rise
// to it, and values above one drop to it.
TEST (Slicing, NormaliseRepairsEveryField)
{
    SlicingSettings bad;
    bad.sensitivity = std::nanf ("");
    bad.minGapSeconds = -1.0;
    bad.maxSliceSeconds = 0.001;
    bad.keepWholeSeconds = 1e9;
    bad.maxSlices = 0;
    bad.maxSourceFrames = 0;
    bad.maxEnvelopeWindows = 5;
    bad.windowSeconds = 1.0;
    bad.silenceFloor = -2.0f;
    const auto s = normaliseSlicingSettings (bad);
    EXPECT_EQ (s.sensitivity, 0.55f);
    EXPECT_EQ (s.minGapSeconds, 0.04);
    EXPECT_EQ (s.maxSliceSeconds, 0.08);
    // keepWholeSeconds of 1e9 ends at 0.08, the same value as the repaired maxSliceSeconds.
    EXPECT_EQ (s.keepWholeSeconds, 0.08);
    EXPECT_EQ (s.maxSlices, 1u);
    EXPECT_EQ (s.maxSourceFrames, 1u);
    EXPECT_EQ (s.maxEnvelopeWindows, 64u);
    EXPECT_EQ (s.windowSeconds, 0.02);
    EXPECT_EQ (s.silenceFloor, 1e-7f);

    SlicingSettings big;
    big.sensitivity = 3.0f;
    big.minGapSeconds = 100.0;
    // An infinite maximum must clamp to 120 s.
    big.maxSliceSeconds = std::numeric_limits<double>::infinity ();
    big.maxSlices = 100000;
    big.maxEnvelopeWindows = 1u << 30;
    big.windowSeconds = 1e-9;
    big.silenceFloor = 4.0f;
    const auto b = normaliseSlicingSettings (big);
    EXPECT_EQ (b.sensitivity, 1.0f);
    EXPECT_EQ (b.minGapSeconds, 60.0);
    EXPECT_EQ (b.maxSliceSeconds, 120.0);
    EXPECT_EQ (b.maxSlices, 4096u);
    EXPECT_EQ (b.maxEnvelopeWindows, 2000000u);
    EXPECT_EQ (b.windowSeconds, 0.00025);
    EXPECT_EQ (b.silenceFloor, 1.0f);
}

// Capping the envelope at 64 windows makes each window longer than the default 480 frames.
TEST (Slicing, EnvelopeWindowGrowsForLongInput)
{
    auto settings = SlicingSettings{};
    settings.maxEnvelopeWindows = 64;
    const StereoAudio audio (240000, [] (std::uint64_t) { return 0.3; });
    const auto list = detectSlices (normaliseSlicingSettings (settings), audio.span ());
    EXPECT_EQ (list.windowFrames, 3750u); // ceil (240000 / 64)
}

TEST (Slicing, SlicesFromCutsSkipOutOfRangeCutsAndCarryTheOpeningCut)
{
    // This slice must vanish, so buildSlicesFromCuts replaces the list's slices rather than
    // appending to them.
    SliceList list;
    list.slices.push_back ({5, 6, 0.0f, 0});
    // Cuts are (frame, score, kind): the cut at 0 and the one at the 100-frame end are skipped,
    // and of the two cuts at 30 the first, with score 0.5 and kind 1, is kept.
    buildSlicesFromCuts (list, 100, {{0, 0.9f, 1}, {30, 0.5f, 1}, {30, 0.7f, 2}, {60, 0.0f, 2}, {100, 0.3f, 1}});
    // The opening slice gets kind 0 even though the skipped cut at 0 had kind 1.
    expectSlices (list, {{0, 30, 0}, {30, 60, 1}, {60, 100, 2}});
    EXPECT_EQ (list.slices[1].score, 0.5f);
}

// Tones of 50 to 200 Hz have cycles of 960 to 240 frames, comparable to the 480-frame window, and
// none of their decaying peaks may count as an onset.
TEST (Slicing, DecayingLowTonesGetNoOnsetsFromTheirWaveCycles)
{
    struct Case
    {
        double hz, seconds, decay;
    };
    // Every duration exceeds 2 s, even 2.01 s at 96480 frames, so no tone is kept whole and each
    // reaches onset detection.
    const Case cases[] = {{50.0, 3.0, 0.8}, {100.0, 2.6, 0.55}, {140.0, 2.01, 0.45}, {200.0, 2.3, 0.4}};
    for (const auto& c : cases)
    {
        std::vector<float> tone ((std::size_t)(c.seconds * rate48k));
        for (std::size_t i = 0; i < tone.size (); ++i)
        {
            const double t = (double)i / rate48k;
            tone[i] = (float)(0.9 * std::min (1.0, t / 0.001) * std::exp (-t / c.decay) *
                              std::sin (2.0 * 3.14159265358979323846 * c.hz * t));
        }
        const auto list = detectSlices (defaults (), monoSpan (tone.data (), tone.size ()));
        EXPECT_EQ (list.status, sliceStatusNoOnsets) << c.hz << " Hz";
        for (const auto& s : list.slices)
            EXPECT_NE (s.kind, sliceKindOnset) << c.hz << " Hz, cut at " << s.startFrame;
    }
}
