#include <gtest/gtest.h>

#include "library/SoundAnalysis.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace veldmoran;

namespace
{
constexpr double rate48k = 48000.0;

AudioSpan monoSpan (const std::vector<float>& x, double rate = rate48k)
{
    return { x.data(), nullptr, 1, x.size(), rate };
}

SoundFeatures analyseMono (const std::vector<float>& x, double rate = rate48k)
{
    return analyseSound (normaliseAnalyzerSettings ({}), monoSpan (x, rate));
}

SoundFeatures analyseStereo (const std::vector<float>& l, const std::vector<float>& r)
{
    return analyseSound (normaliseAnalyzerSettings ({}), { l.data(), r.data(), 2, l.size(), rate48k });
}

std::vector<float> sine (double hz, double amplitude, double seconds, double rate = rate48k)
{
    std::vector<float> x (static_cast<std::size_t> (std::llround (seconds * rate)));
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (amplitude * std::sin (2.0 * std::numbers::pi * hz * static_cast<double> (i) / rate));
    return x;
}

std::vector<float> whiteNoise (std::size_t n, std::uint32_t seed)
{
    std::mt19937 gen (seed);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    std::vector<float> x (n);
    for (auto& v : x)
        v = dist (gen);
    return x;
}

void expectAllZero (const SoundFeatures& f)
{
    for (const float v : f.toArray())
        EXPECT_EQ (v, 0.0f);
}
} // namespace

TEST (SoundAnalysis, UnusableInputGivesAllZeros)
{
    const std::vector<float> x (1000, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const AudioSpan cases[] = {
        { x.data(), nullptr, 1, 0, rate48k },               // no frames
        { x.data(), nullptr, 1, x.size(), 0.0 },            // rate 0
        { x.data(), nullptr, 1, x.size(), -48000.0 },       // negative rate
        { x.data(), nullptr, 1, x.size(), inf },            // infinite rate
        { x.data(), nullptr, 1, x.size(), double (nan) },   // NaN rate
        { x.data(), x.data(), 3, x.size(), rate48k },       // three channels
        { x.data(), x.data(), 0, x.size(), rate48k },       // no channels
        { nullptr, nullptr, 1, x.size(), rate48k },         // null first channel
        { x.data(), nullptr, 2, x.size(), rate48k },        // stereo without a second channel
    };
    for (const auto& span : cases)
    {
        EXPECT_FALSE (isAnalysableSpan (span));
        expectAllZero (analyseSound (normaliseAnalyzerSettings ({}), span));
    }
}

TEST (SoundAnalysis, DigitalSilenceHasOnlyDurationAndMissingPitchConfidence)
{
    const std::vector<float> x (24000, 0.0f);
    const auto f = analyseMono (x);
    SoundFeatures expected;
    expected.durationSeconds = 0.5f;
    expected.noisiness = 0.15f;
    expected.tonality = 0.85f;
    EXPECT_EQ (f, expected);
}

TEST (SoundAnalysis, NonFiniteSamplesCountAsZero)
{
    auto x = sine (440.0, 0.5, 0.25);
    auto clean = x;
    const float specials[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity() };
    for (std::size_t i = 0; i < 3; ++i)
    {
        x[100 + i * 1000] = specials[i];
        clean[100 + i * 1000] = 0.0f;
    }
    const auto f = analyseMono (x);
    EXPECT_TRUE (f.allFinite());
    EXPECT_EQ (f, analyseMono (clean));
}

TEST (SoundAnalysis, SingleFrame)
{
    const std::vector<float> x { 0.5f };
    const auto f = analyseMono (x);
    EXPECT_FLOAT_EQ (f.rms, 0.5f);
    EXPECT_FLOAT_EQ (f.peak, 0.5f);
    EXPECT_FLOAT_EQ (f.durationSeconds, float (1.0 / 48000.0));
    EXPECT_FLOAT_EQ (f.crestFactor, 1.0f);
    // The Hann weight of the only sample is 0, so the spectrum is empty.
    EXPECT_EQ (f.centroidHz, 0.0f);
    EXPECT_EQ (f.rolloffHz, 0.0f);
    EXPECT_EQ (f.flatness, 0.0f);
    EXPECT_EQ (f.lowRatio + f.midRatio + f.highRatio, 0.0f);
    EXPECT_EQ (f.zeroCrossingRate, 0.0f);
    EXPECT_EQ (f.pitchHz, 0.0f);
    EXPECT_FLOAT_EQ (f.noisiness, 0.15f);
    EXPECT_EQ (f.transientStrength, 0.0f);
    EXPECT_EQ (f.attackSeconds, 0.0f);
    EXPECT_EQ (f.decaySeconds, 0.0f);
    EXPECT_EQ (f.dynamicRangeDb, 0.0f);
    EXPECT_EQ (spectrumSize (normaliseAnalyzerSettings ({}), 1), 256u);
}

TEST (SoundAnalysis, Sine440)
{
    const auto x = sine (440.0, 0.5, 0.5);
    const auto f = analyseMono (x);
    EXPECT_NEAR (f.pitchHz, 440.0f, 0.5f);
    EXPECT_NEAR (f.centroidHz, 440.0f, 5.0f);
    EXPECT_NEAR (f.rolloffHz, 440.0f, 12.0f); // within one 11.7 Hz bin
    EXPECT_GT (f.midRatio, 0.999f);
    EXPECT_LT (f.flatness, 1e-6f);
    EXPECT_NEAR (f.crestFactor, std::sqrt (2.0f), 1e-3f);
    EXPECT_NEAR (f.rms, 0.5f / std::sqrt (2.0f), 1e-4f);
    EXPECT_NEAR (f.peak, 0.5f, 1e-4f);
    EXPECT_NEAR (f.zeroCrossingRate, 2.0 * 440.0 / 48000.0, 2e-4); // 220 crossings over 23999 steps
    // Steady tone: no level jump, crest below the 1.4 knee.
    EXPECT_LT (f.transientStrength, 0.05f);
    // Confidence 1, so noisiness is only the zero-crossing share.
    EXPECT_NEAR (f.noisiness, 0.2f * 2.0f * f.zeroCrossingRate, 1e-3f);
    EXPECT_FLOAT_EQ (f.tonality, 1.0f - f.noisiness);
}

TEST (SoundAnalysis, BandSharesFollowTheToneFrequency)
{
    struct Case
    {
        double hz;
        float SoundFeatures::*band;
    };
    const Case cases[] = { { 60.0, &SoundFeatures::lowRatio },
                           { 1000.0, &SoundFeatures::midRatio },
                           { 8000.0, &SoundFeatures::highRatio } };
    for (const auto& c : cases)
    {
        const auto f = analyseMono (sine (c.hz, 0.5, 0.5));
        EXPECT_GT (f.*(c.band), 0.99f) << c.hz;
        EXPECT_NEAR (f.lowRatio + f.midRatio + f.highRatio, 1.0f, 1e-5f);
        EXPECT_NEAR (f.centroidHz, c.hz, c.hz * 0.02) << c.hz;
    }
}

TEST (SoundAnalysis, WhiteNoise)
{
    const auto f = analyseMono (whiteNoise (48000, 1234));
    EXPECT_GT (f.flatness, 0.9f);
    EXPECT_NEAR (f.zeroCrossingRate, 0.5f, 0.02f);
    EXPECT_EQ (f.pitchHz, 0.0f);
    EXPECT_GT (f.noisiness, 0.9f);
    EXPECT_NEAR (f.rms, 1.0f / std::sqrt (3.0f), 0.01f); // uniform in -1..1
    EXPECT_NEAR (f.centroidHz, 12000.0f, 600.0f);         // flat spectrum: half of Nyquist
}

TEST (SoundAnalysis, StepEnvelopeAttackDecayAndDynamicRange)
{
    // 1.0 for 0.1 s, then silence. Attack follower (1 ms): 10 % at frame 5, 90 % at frame 110.
    // Release (20 ms): 10 % of the maximum 2211 frames after the step ends (frame 4799 + 2211).
    std::vector<float> x (24000, 0.0f);
    std::fill (x.begin(), x.begin() + 4800, 1.0f);
    const auto f = analyseMono (x);
    EXPECT_FLOAT_EQ (f.attackSeconds, 105.0f / 48000.0f);
    // The float envelope first equals 1.0 at frame 831, when 1 - aA^(k+1) rounds up to 1.
    EXPECT_NEAR (f.decaySeconds, (7010.0 - 831.0) / 48000.0, 2.0 / 48000.0);
    // Loud and silent windows: the 100 dB ceiling.
    EXPECT_FLOAT_EQ (f.dynamicRangeDb, 100.0f);
}

TEST (SoundAnalysis, DynamicRangeOfTwoLevels)
{
    std::vector<float> x (48000, 0.1f);
    std::fill (x.begin(), x.begin() + 24000, 1.0f);
    const auto f = analyseMono (x);
    // p95 is a loud window (1.0), p10 a quiet one (0.1): 20 log10((f + 1) / (f + 0.1)), f = 1e-5.
    EXPECT_NEAR (f.dynamicRangeDb, 20.0 * std::log10 ((1e-5 + 1.0) / (1e-5 + 0.1)), 1e-3);
}

TEST (SoundAnalysis, TransientStrength)
{
    // A 2 ms burst at 1.0 over a 0.1 floor: jump 10 (full share) and crest above 8.4 (full share).
    std::vector<float> burst (24000, 0.1f);
    std::fill (burst.begin(), burst.begin() + 96, 1.0f);
    EXPECT_FLOAT_EQ (analyseMono (burst).transientStrength, 1.0f);

    // Constant level: crest 1, no jump.
    EXPECT_EQ (analyseMono (std::vector<float> (24000, 0.5f)).transientStrength, 0.0f);

    // Exponentially decaying click (5 ms) after 0.1 s of silence: crest share full, jump about 3.5.
    std::vector<float> click (24000, 0.0f);
    for (std::size_t i = 4800; i < click.size(); ++i)
        click[i] = static_cast<float> (std::exp (-static_cast<double> (i - 4800) / (0.005 * rate48k)));
    const auto f = analyseMono (click);
    EXPECT_GT (f.transientStrength, 0.55f);
    EXPECT_LT (f.transientStrength, 0.75f);
    EXPECT_GT (f.crestFactor, 8.4f);
    // Attack: the 1 ms follower rises from 10 % to 90 % in a couple of milliseconds.
    EXPECT_GT (f.attackSeconds, 0.0005f);
    EXPECT_LT (f.attackSeconds, 0.003f);
    // Decay: the release follower (20 ms) is slower than the click, so about 20 ms x ln 10.
    EXPECT_NEAR (f.decaySeconds, 0.02 * std::log (10.0), 0.01);
}

TEST (SoundAnalysis, StereoFolding)
{
    const auto l = whiteNoise (12000, 7);
    const auto r = whiteNoise (12000, 8);
    auto negated = l;
    for (auto& v : negated)
        v = -v;

    // Identical channels fold to exactly one of them (gain 0.5).
    EXPECT_EQ (analyseStereo (l, l), analyseMono (l));
    // Opposite phase folds to (L - R) x 0.5 = L, not to silence.
    const auto opposite = analyseStereo (l, negated);
    EXPECT_EQ (opposite, analyseMono (l));
    EXPECT_GT (opposite.rms, 0.5f);

    // In general the fold carries the mean energy of the two channels.
    const auto ml = analyseMono (l), mr = analyseMono (r);
    EXPECT_NEAR (analyseStereo (l, r).rms, std::sqrt (0.5 * (ml.rms * ml.rms + mr.rms * mr.rms)), 1e-4);

    // One silent channel: mono is the other at 1/sqrt(2).
    const std::vector<float> silent (l.size(), 0.0f);
    EXPECT_NEAR (analyseStereo (l, silent).rms, ml.rms / std::sqrt (2.0f), 1e-5);
}

TEST (SoundAnalysis, SpectrumFramePositions)
{
    const auto settings = normaliseAnalyzerSettings ({});
    // Half a second at 48 kHz: ten hops of 2048 and one end-aligned frame.
    const auto starts = spectrumFrameStarts (24000, 4096, 64);
    ASSERT_EQ (starts.size(), 11u);
    EXPECT_EQ (starts[9], 18432u);
    EXPECT_EQ (starts[10], 19904u);
    EXPECT_EQ (spectrumSize (settings, 24000), 4096u);

    // The hop lands exactly on the span: no extra frame.
    EXPECT_EQ (spectrumFrameStarts (4096 + 2048 * 3, 4096, 64), (std::vector<std::uint64_t> { 0, 2048, 4096, 6144 }));
    // Short sound: one zero-padded frame; size is the next power of two, at least 256.
    EXPECT_EQ (spectrumFrameStarts (300, 512, 64), (std::vector<std::uint64_t> { 0 }));
    EXPECT_EQ (spectrumSize (settings, 300), 512u);
    EXPECT_EQ (spectrumSize (settings, 100), 256u);
    // Too many hops: evenly spread frames (or the middle one for a single frame).
    EXPECT_EQ (spectrumFrameStarts (4096 + 2048 * 10, 4096, 3), (std::vector<std::uint64_t> { 0, 10240, 20480 }));
    EXPECT_EQ (spectrumFrameStarts (4096 + 2048 * 10, 4096, 1), (std::vector<std::uint64_t> { 10240 }));
}

TEST (SoundAnalysis, FftMatchesNaiveDft)
{
    for (const std::size_t n : { 1u, 2u, 8u, 64u, 256u })
    {
        std::mt19937 gen (static_cast<std::uint32_t> (n));
        std::uniform_real_distribution<double> dist (-1.0, 1.0);
        std::vector<std::complex<double>> x (n);
        for (auto& v : x)
            v = { dist (gen), dist (gen) };
        auto fast = x;
        fftInPlace (fast);
        for (std::size_t k = 0; k < n; ++k)
        {
            std::complex<double> sum {};
            for (std::size_t i = 0; i < n; ++i)
                sum += x[i] * std::polar (1.0, -2.0 * std::numbers::pi * double (k * i % n) / double (n));
            EXPECT_NEAR (fast[k].real(), sum.real(), 1e-9) << n << " " << k;
            EXPECT_NEAR (fast[k].imag(), sum.imag(), 1e-9) << n << " " << k;
        }
    }
}

TEST (SoundAnalysis, Percentile)
{
    EXPECT_EQ (percentile ({}, 0.5), 0.0);
    EXPECT_EQ (percentile ({ 7.0 }, 0.95), 7.0);
    EXPECT_EQ (percentile ({ 3.0, 1.0, 2.0 }, 0.5), 2.0);
    EXPECT_DOUBLE_EQ (percentile ({ 4.0, 1.0, 3.0, 2.0 }, 0.95), 3.85); // q = 2.85
    EXPECT_DOUBLE_EQ (percentile ({ 4.0, 1.0, 3.0, 2.0 }, 0.10), 1.3);  // q = 0.3
    EXPECT_EQ (percentile ({ 4.0, 1.0, 3.0, 2.0 }, 1.0), 4.0);
}

TEST (SoundAnalysis, EstimatePitchRefusals)
{
    const auto tone = sine (220.0, 0.5, 0.3);
    // Too short, bad rate, bad range.
    EXPECT_EQ (estimatePitch (std::vector<float> (7, 0.5f), rate48k, 40.0f, 2000.0f, 0.0f), std::make_pair (0.0f, 0.0f));
    EXPECT_EQ (estimatePitch (tone, 0.0, 40.0f, 2000.0f, 0.0f), std::make_pair (0.0f, 0.0f));
    EXPECT_EQ (estimatePitch (tone, rate48k, 0.0f, 2000.0f, 0.0f), std::make_pair (0.0f, 0.0f));
    EXPECT_EQ (estimatePitch (tone, rate48k, 500.0f, 500.0f, 0.0f), std::make_pair (0.0f, 0.0f));
    // Constant signal: nothing left after removing the mean.
    EXPECT_EQ (estimatePitch (std::vector<float> (4800, 0.5f), rate48k, 40.0f, 2000.0f, 0.0f), std::make_pair (0.0f, 0.0f));

    const auto [pitch, confidence] = estimatePitch (tone, rate48k, 40.0f, 2000.0f, 0.0f);
    EXPECT_NEAR (pitch, 220.0f, 0.5f);
    EXPECT_GT (confidence, 0.99f);
    // A flat spectrum vetoes the pitch but keeps the confidence.
    const auto vetoed = estimatePitch (tone, rate48k, 40.0f, 2000.0f, 0.5f);
    EXPECT_EQ (vetoed.first, 0.0f);
    EXPECT_EQ (vetoed.second, confidence);
}

TEST (AnalyzerSettings, Normalising)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const auto all = normaliseAnalyzerSettings ({ 0, 0, 0, nan, nan, nan, nan, nan });
    EXPECT_EQ (all.minFftSize, 32u);
    EXPECT_EQ (all.maxFftSize, 32u);
    EXPECT_EQ (all.maxFrames, 1u);
    EXPECT_EQ (all.rolloffFraction, 0.85f);
    EXPECT_EQ (all.lowBandHz, 100.0f);
    EXPECT_EQ (all.highBandHz, 4000.0f);
    EXPECT_EQ (all.minPitchHz, 40.0f);
    EXPECT_EQ (all.maxPitchHz, 2000.0f);

    AnalyzerSettings crossed;
    crossed.minFftSize = 300;
    crossed.maxFftSize = 100;
    const auto fixed = normaliseAnalyzerSettings (crossed);
    EXPECT_EQ (fixed.minFftSize, 256u);
    EXPECT_EQ (fixed.maxFftSize, 256u);

    AnalyzerSettings odd;
    odd.maxFftSize = 5000;
    odd.maxFrames = 5000;
    odd.rolloffFraction = 0.2f;
    odd.lowBandHz = -3.0f;
    odd.highBandHz = 0.5f;
    odd.minPitchHz = 0.0f;
    odd.maxPitchHz = 1.5f;
    const auto o = normaliseAnalyzerSettings (odd);
    EXPECT_EQ (o.maxFftSize, 4096u);
    EXPECT_EQ (o.maxFrames, 1024u);
    EXPECT_EQ (o.rolloffFraction, 0.5f);
    EXPECT_EQ (o.lowBandHz, 1.0f);
    EXPECT_EQ (o.highBandHz, 1.0f);
    EXPECT_EQ (o.minPitchHz, 1.0f);
    EXPECT_EQ (o.maxPitchHz, 2.0f);

    // The defaults are already normal.
    const AnalyzerSettings defaults;
    const auto d = normaliseAnalyzerSettings (defaults);
    EXPECT_EQ (d.maxFftSize, 4096u);
    EXPECT_EQ (d.minFftSize, 256u);
    EXPECT_EQ (d.maxFrames, 64u);
}

TEST (SoundAnalysis, FeatureIndexOrder)
{
    std::array<float, SoundFeatures::count> values {};
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float> (i + 1);
    const auto f = SoundFeatures::fromArray (values);
    EXPECT_EQ (f.rms, 1.0f);
    EXPECT_EQ (f.transientStrength, 4.0f);
    EXPECT_EQ (f.highRatio, 10.0f);
    EXPECT_EQ (f.noisiness, 14.0f);
    EXPECT_EQ (f.pitchHz, 16.0f);
    EXPECT_EQ (f.crestFactor, 18.0f);
    EXPECT_EQ (f.toArray(), values);
    EXPECT_TRUE (f.allFinite());
}

TEST (SoundAnalysis, RawSettingsAreNormalisedFirst)
{
    // Sizes that are not powers of two (and a zero minimum) must not break the transform.
    const auto x = sine (440.0, 0.5, 0.25);
    AnalyzerSettings raw;
    raw.maxFftSize = 5000;
    raw.minFftSize = 0;
    EXPECT_EQ (analyseSound (raw, monoSpan (x)), analyseSound (normaliseAnalyzerSettings (raw), monoSpan (x)));
}
