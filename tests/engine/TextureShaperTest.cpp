/*
 * Unit tests for TextureShaper cover the preparation and sanitising of rate, channels and
 * profiles, the reference-target blend, the per-sound shaping values, and the voice and mix
 * stages. Voice tests prepare a VoiceShaping with prepareVoice and then call processVoice on views
 * built by stereoView. Mix tests pass a BusShapingState to processBus. Many checks work out the
 * expected number by hand from the default profile, and several pin bit-exact pass-through at
 * Vozedad 0 or exact agreement between batched, split and single-voice processing.
 */
#include "engine/TextureShaper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace veldmoran;

namespace
{
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr double rate = 48000.0;

// count 0 means the rest of the vectors from start; channelCount is always 2, so mono tests lower
// it themselves, and both vectors must hold at least start + count samples.
SignalView stereoView (std::vector<float>& l, std::vector<float>& r, std::size_t start = 0, std::size_t count = 0)
{
    SignalView v;
    v.channels[0] = l.data() + start;
    v.channels[1] = r.data() + start;
    v.channelCount = 2;
    v.sampleCount = count == 0 ? l.size() - start : count;
    return v;
}

// A sine at hz that decays with a 6000-sample time constant (0.125 s at 48 kHz), so the stages see
// both loud and fading parts.
std::vector<float> testTone (std::size_t n, float amplitude, float hz = 220.0f)
{
    std::vector<float> x (n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = amplitude * std::sin (6.2831853f * hz * static_cast<float> (i) / static_cast<float> (rate))
               * std::exp (-static_cast<float> (i) / 6000.0f);
    return x;
}

// Baseline features that tests copy and then change one field at a time.
SoundFeatures typicalFeatures()
{
    SoundFeatures f;
    f.rms = 0.3f;
    f.peak = 0.9f;
    f.durationSeconds = 0.5f;
    f.transientStrength = 0.3f;
    f.centroidHz = 3000.0f;
    f.flatness = 0.2f;
    f.lowRatio = 0.2f;
    f.midRatio = 0.5f;
    f.highRatio = 0.3f;
    f.attackSeconds = 0.003f;
    f.decaySeconds = 0.4f;
    f.noisiness = 0.2f;
    f.crestFactor = 8.0f;
    return f;
}

// referenceDerived is set because a target only moves the effective profile when it is
// reference-derived.
TextureTarget referenceTarget (float blend)
{
    TextureTarget t = makeDefaultTextureTarget();
    t.rms = 0.04f;
    t.centroidHz = 8000.0f;
    t.brightness = 0.9f;
    t.transientStrength = 0.1f;
    t.decaySeconds = 1.5f;
    t.noisiness = 0.9f;
    t.crestFactor = 12.0f;
    t.saturation = 0.4f;
    t.blend = blend;
    t.referenceDerived = true;
    return t;
}
} // namespace

TEST (TextureShaper, StartsFromTheDefaultProfile)
{
    TextureShaper shaper;
    const TextureProfile expected {};
    EXPECT_EQ (shaper.getCollectionProfile(), expected);
    EXPECT_EQ (shaper.getEffectiveProfile(), expected);
    EXPECT_FLOAT_EQ (expected.rms, 0.16f);
    EXPECT_FLOAT_EQ (expected.weight, 1.0f);
    EXPECT_EQ (shaper.getTextureTarget(), makeDefaultTextureTarget());
    // With no reference target, the brightness target is the default 2200 Hz centroid placed on
    // the 48 kHz scale.
    EXPECT_FLOAT_EQ (shaper.getBrightnessTarget(), brightnessPosition (2200.0f, rate));
    EXPECT_EQ (shaper.getSampleRate(), 48000.0);
    EXPECT_EQ (shaper.getChannels(), 2u);
}

TEST (TextureShaper, PrepareRepairsRateAndChannels)
{
    struct Case
    {
        double rate;
        std::uint64_t channels;
        double expectedRate;
        std::uint64_t expectedChannels;
    };
    // A rate of 999 or NaN falls back to 48000, zero channels become 1, and seven become 2.
    const Case cases[] {
        { 44100.0, 2, 44100.0, 2 }, { 999.0, 0, 48000.0, 1 }, { std::nan (""), 1, 48000.0, 1 }, { 96000.0, 7, 96000.0, 2 },
    };
    for (const auto& c : cases)
    {
        TextureShaper shaper;
        shaper.prepare (c.rate, c.channels);
        EXPECT_EQ (shaper.getSampleRate(), c.expectedRate);
        EXPECT_EQ (shaper.getChannels(), c.expectedChannels);
    }
}

TEST (TextureShaper, CollectionProfileIsSanitised)
{
    TextureShaper shaper;
    // NaN fields fall back to fixed values, not to the default profile's values.
    shaper.setCollectionProfile ({ kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN });
    const TextureProfile fallback { 0.16f, 2200.0f, 0.0f, 0.22f, 0.0f, 3.0f, 0.0f, 0.0f };
    EXPECT_EQ (shaper.getCollectionProfile(), fallback);

    // Out-of-range fields are clamped (rms 5 to 1, centroid 1 Hz to 20, the fourth field 100 to
    // 10, negatives to 0), and while no target is set the effective profile equals the collection
    // profile.
    shaper.setCollectionProfile ({ 5.0f, 1.0f, 2.0f, 100.0f, -1.0f, 0.5f, 3.0f, 7.0f });
    const TextureProfile clamped { 1.0f, 20.0f, 1.0f, 10.0f, 0.0f, 1.0f, 1.0f, 1.0f };
    EXPECT_EQ (shaper.getCollectionProfile(), clamped);
    EXPECT_EQ (shaper.getEffectiveProfile(), clamped);
}

TEST (TextureShaper, TextureTargetBlendsOnlyWhenReferenceDerived)
{
    TextureShaper shaper;
    const TextureProfile collection {};

    shaper.setTextureTarget (referenceTarget (1.0f));
    // At blend 1 every blended field takes the target's value, while weight stays the
    // collection's.
    const TextureProfile& e = shaper.getEffectiveProfile();
    EXPECT_NEAR (e.rms, 0.04f, 1e-6);
    EXPECT_NEAR (e.centroidHz, 8000.0f, 1e-2);
    EXPECT_NEAR (e.decaySeconds, 1.5f, 1e-6);
    EXPECT_NEAR (e.transientStrength, 0.1f, 1e-6);
    EXPECT_NEAR (e.noisiness, 0.9f, 1e-6);
    EXPECT_NEAR (e.crestFactor, 12.0f, 1e-5);
    EXPECT_NEAR (e.saturation, 0.4f, 1e-6);
    EXPECT_EQ (e.weight, collection.weight);
    EXPECT_NEAR (shaper.getBrightnessTarget(), 0.9f, 1e-6);

    // At blend 0.5 rms blends geometrically, sqrt(0.16 × 0.04) = 0.08, while noisiness blends
    // linearly, (0.45 + 0.9) / 2 = 0.675.
    shaper.setTextureTarget (referenceTarget (0.5f));
    EXPECT_NEAR (shaper.getEffectiveProfile().rms, std::sqrt (0.16 * 0.04), 1e-6); // log-domain blend
    EXPECT_NEAR (shaper.getEffectiveProfile().noisiness, (0.45f + 0.9f) / 2.0f, 1e-6);

    // Blend 0 and a target that is not reference-derived both return the collection profile
    // unchanged, and the brightness target goes back to the collection centroid.
    shaper.setTextureTarget (referenceTarget (0.0f));
    EXPECT_EQ (shaper.getEffectiveProfile(), collection);

    TextureTarget notDerived = referenceTarget (1.0f);
    notDerived.referenceDerived = false;
    shaper.setTextureTarget (notDerived);
    EXPECT_EQ (shaper.getEffectiveProfile(), collection);
    EXPECT_FLOAT_EQ (shaper.getBrightnessTarget(), brightnessPosition (2200.0f, rate));
}

TEST (TextureShaper, BrightnessPositionTable)
{
    struct Case
    {
        float centroid;
        double rate;
        float expected;
    };
    // Position is log(centroid / 30) over log(top / 30), with top the Nyquist frequency (24000 Hz
    // here), clamped to [0, 1]; 2200 Hz gives about 0.64.
    const float at2200 = static_cast<float> (std::log (2200.0 / 30.0) / std::log (24000.0 / 30.0));
    const Case cases[] {
        { 30.0f, rate, 0.0f },     { 10.0f, rate, 0.0f },   { 24000.0f, rate, 1.0f },
        { 50000.0f, rate, 1.0f },  { kNaN, rate, at2200 },   { 2200.0f, rate, at2200 },
        { 60.0f, 20.0, 1.0f }, // the top never drops below 60 Hz
    };
    // A NaN centroid counts as 2200 Hz; at rate 20 the Nyquist frequency is 10 Hz but the top is
    // held at 60, so 60 Hz maps to 1.
    for (const auto& c : cases)
        EXPECT_NEAR (brightnessPosition (c.centroid, c.rate), c.expected, 1e-6) << c.centroid << " @ " << c.rate;
}

TEST (TextureShaper, LoudnessAndTiltMatching)
{
    TextureShaper shaper;
    struct Case
    {
        float rms;
        float gain;
    };
    // gainMatch is the profile rms 0.16 over the sound rms: 0.64 gives 0.25 and 0.32 gives 0.5,
    // while 0.01 would give 16 and is held at 4; zero, NaN and 1e-6 leave the gain at 1.
    const Case gains[] { { 0.0f, 1.0f }, { kNaN, 1.0f }, { 0.64f, 0.25f }, { 0.32f, 0.5f }, { 0.01f, 4.0f }, { 0.000001f, 1.0f } };
    for (const auto& c : gains)
    {
        SoundFeatures f;
        f.rms = c.rms;
        EXPECT_FLOAT_EQ (shaper.computeVoiceShaping (f).gainMatch, c.gain) << "rms " << c.rms;
    }

    // Centroids at or below 20 Hz, and NaN, give no tilt.
    for (float centroid : { 20.0f, 5.0f, kNaN })
    {
        SoundFeatures f;
        f.centroidHz = centroid;
        EXPECT_EQ (shaper.computeVoiceShaping (f).tiltDb, 0.0f) << centroid;
    }
    SoundFeatures same;
    same.centroidHz = 2200.0f; // the profile's own centroid needs no tilt
    EXPECT_NEAR (shaper.computeVoiceShaping (same).tiltDb, 0.0f, 1e-5);
    SoundFeatures dull;
    dull.centroidHz = 200.0f;
    const float up = shaper.computeVoiceShaping (dull).tiltDb;
    EXPECT_GT (up, 0.0f);
    // For the dull sound, the brightness gap from 200 to 2200 Hz is weighted by 2.5 and log2(2200
    // / 200) = log2(11) by 4.5, limited to 12 dB; the log term alone is about 15.6, so the limit
    // applies.
    const double expectedUp = (brightnessPosition (2200.0f, rate) - brightnessPosition (200.0f, rate)) * 2.5
                              + std::log2 (11.0) * 4.5;
    EXPECT_NEAR (up, std::min (expectedUp, 12.0), 1e-4);
    SoundFeatures harsh;
    harsh.centroidHz = 20000.0f;
    EXPECT_LT (shaper.computeVoiceShaping (harsh).tiltDb, 0.0f);
}

TEST (TextureShaper, BodyResonanceByPitchAndSoundClass)
{
    TextureShaper shaper;
    struct Case
    {
        const char* name;
        SoundFeatures features;
        float body;
        float overtone;
        float base;
    };
    auto make = [] (float centroid, float pitch, float low, float mid, float high, float noisiness, float flatness) {
        SoundFeatures f;
        f.centroidHz = centroid;
        f.pitchHz = pitch;
        f.lowRatio = low;
        f.midRatio = mid;
        f.highRatio = high;
        f.noisiness = noisiness;
        f.flatness = flatness;
        return f;
    };
    // The body frequency scales the centroid by class: low 0.16 (500 Hz gives 80) with a 48 Hz
    // floor (100 Hz gives 48) unless a usable pitch replaces it, bright 0.34 (5000 gives 1700),
    // mid 0.23 (2000 gives 460). Overtones sit at 1.71, 1.37 or 2.43 times the body, and a 3000 Hz
    // pitch is ignored.
    const Case cases[] {
        { "low with pitch", make (400.0f, 100.0f, 0.8f, 0.1f, 0.1f, 0.1f, 0.1f), 100.0f, 171.0f, 0.34f },
        { "low by centroid", make (500.0f, 0.0f, 0.1f, 0.6f, 0.3f, 0.1f, 0.1f), 80.0f, 80.0f * 1.71f, 0.34f },
        { "low floor", make (100.0f, 0.0f, 0.9f, 0.1f, 0.0f, 0.1f, 0.1f), 48.0f, 48.0f * 1.71f, 0.34f },
        { "bright by noise", make (5000.0f, 0.0f, 0.1f, 0.3f, 0.6f, 0.6f, 0.1f), 1700.0f, 1700.0f * 1.37f, 0.12f },
        { "bright by flatness", make (3000.0f, 0.0f, 0.1f, 0.5f, 0.4f, 0.1f, 0.4f), 1020.0f, 1020.0f * 1.37f, 0.12f },
        { "mid", make (2000.0f, 0.0f, 0.2f, 0.5f, 0.3f, 0.2f, 0.1f), 460.0f, 460.0f * 2.43f, 0.24f },
        { "mid, pitch out of range", make (2000.0f, 3000.0f, 0.2f, 0.5f, 0.3f, 0.2f, 0.1f), 460.0f, 460.0f * 2.43f, 0.24f },
        { "non-finite centroid counts as 1200", make (kNaN, kNaN, 0.2f, 0.5f, 0.3f, 0.2f, 0.1f), 276.0f, 276.0f * 2.43f, 0.24f },
    };
    // bodyMix adds to the class base a term from the default decay 0.22 and noisiness 0.45: 0.22 /
    // 1.2 × 0.08 − 0.45 × 0.05 ≈ −0.0079.
    const float profileTerm = (0.22f / 1.2f) * 0.08f - 0.45f * 0.05f;
    for (const auto& c : cases)
    {
        const auto v = shaper.computeVoiceShaping (c.features);
        EXPECT_NEAR (v.bodyHz, c.body, 1e-3) << c.name;
        EXPECT_NEAR (v.overtoneHz, c.overtone, 1e-2) << c.name;
        EXPECT_NEAR (v.bodyMix, c.base + profileTerm, 1e-6) << c.name;
    }
}

TEST (TextureShaper, DynamicsNoiseAndAttackValues)
{
    TextureShaper shaper; // default profile: crest 3, saturation 0.18, noisiness 0.45, transient 0.55
    SoundFeatures f;
    f.crestFactor = 10.0f;
    f.noisiness = 0.05f;
    f.transientStrength = 1.0f;
    f.attackSeconds = 0.05f;
    f.decaySeconds = 0.5f;
    auto v = shaper.computeVoiceShaping (f);
    // Crest 10 against the profile's 3 is an excess of 7, which feeds drive and saturationMix (7 ×
    // 0.025). noiseAdd is the noisiness shortfall 0.45 − 0.05 = 0.4 times 0.35, so noiseCut stays
    // 0. transient is (0.55 − 1.0) × 1.5.
    EXPECT_NEAR (v.drive, 0.56f + 0.9f + 1.0f, 1e-5);
    EXPECT_NEAR (v.saturationMix, 7.0f * 0.025f + 0.18f + 0.4f * 0.05f, 1e-5);
    EXPECT_NEAR (v.noiseAdd, 0.4f * 0.35f, 1e-6);
    EXPECT_EQ (v.noiseCut, 0.0f);
    EXPECT_NEAR (v.transient, -0.45f * 1.5f, 1e-6);
    // An attack of 0.05 s comes back as 0.02 s, the source decay passes through as given, and the
    // target decay is the profile's 0.22.
    EXPECT_FLOAT_EQ (v.attackSeconds, 0.02f);
    EXPECT_FLOAT_EQ (v.sourceDecaySeconds, 0.5f);
    EXPECT_FLOAT_EQ (v.targetDecaySeconds, 0.22f);
    EXPECT_FLOAT_EQ (v.amount, 1.0f);

    SoundFeatures noisy;
    noisy.noisiness = 1.0f;
    noisy.crestFactor = kNaN; // counts as the profile's crest: no excess
    noisy.durationSeconds = 1.0f;
    v = shaper.computeVoiceShaping (noisy);
    // Full noisiness is an excess of 1 − 0.45 = 0.55, and noiseCut is its square; with no crest
    // excess, drive is 1.9 and transient is (0.55 − 0) × 1.5.
    EXPECT_NEAR (v.noiseCut, 0.55f * 0.55f, 1e-6);
    EXPECT_EQ (v.noiseAdd, 0.0f);
    EXPECT_NEAR (v.drive, 1.9f, 1e-6);
    EXPECT_NEAR (v.transient, 0.55f * 1.5f, 1e-6);
    EXPECT_FLOAT_EQ (v.attackSeconds, 0.002f);
    EXPECT_FLOAT_EQ (v.sourceDecaySeconds, 0.6f); // 60 % of the duration

    const SoundFeatures silent;
    v = shaper.computeVoiceShaping (silent);
    EXPECT_FLOAT_EQ (v.sourceDecaySeconds, 0.22f); // the profile's decay
}

TEST (TextureShaper, NoiseSeedIsTheSameEveryTime)
{
    const auto f = typicalFeatures();
    // Equal features give equal seeds, a change of 0.01 in noisiness changes the seed, and even
    // default features give a nonzero seed.
    const std::uint32_t seed = TextureShaper::voiceNoiseSeed (f);
    EXPECT_EQ (seed, TextureShaper::voiceNoiseSeed (f));
    auto g = f;
    g.noisiness = 0.21f;
    EXPECT_NE (seed, TextureShaper::voiceNoiseSeed (g));
    EXPECT_NE (TextureShaper::voiceNoiseSeed (SoundFeatures {}), 0u);

    TextureShaper shaper;
    VoiceShaping a, b;
    // Two voices prepared from the same features give identical output, so the noise stream is
    // fixed by the seed.
    shaper.prepareVoice (a, f, 1.0f);
    shaper.prepareVoice (b, f, 1.0f);
    auto l1 = testTone (4096, 0.5f), r1 = l1, l2 = l1, r2 = l1;
    shaper.processVoice (stereoView (l1, r1), a, 1.0f);
    shaper.processVoice (stereoView (l2, r2), b, 1.0f);
    EXPECT_EQ (l1, l2);
    EXPECT_EQ (r1, r2);
}

TEST (TextureShaper, PrepareVoiceStartsCleanAtTheStartingAmount)
{
    TextureShaper shaper;
    VoiceShaping v;
    // Stale values set before prepareVoice check that it clears filters, the sample clock and the
    // release flag, starts smoothedAmount at the given starting amount, and copies
    // computeVoiceShaping's values into the voice.
    v.bodyRe[0] = 3.0f;
    v.samplesProcessed = 99;
    v.releasing = true;
    shaper.prepareVoice (v, typicalFeatures(), 0.5f);
    EXPECT_TRUE (v.active);
    EXPECT_EQ (v.bodyRe[0], 0.0f);
    EXPECT_EQ (v.samplesProcessed, 0u);
    EXPECT_FALSE (v.releasing);
    EXPECT_FLOAT_EQ (v.smoothedAmount, 0.5f);
    EXPECT_EQ (static_cast<const VoiceShapingValues&> (v), shaper.computeVoiceShaping (typicalFeatures()));
}

TEST (TextureShaper, VozedadZeroIsBitExactAfterTheRelease)
{
    TextureShaper shaper;
    VoiceShaping v;
    shaper.prepareVoice (v, typicalFeatures(), 0.0f);

    // Never raised: bit-exact from the first sample, while the states keep running.
    auto l = testTone (2048, 0.7f), r = testTone (2048, 0.3f);
    const auto l0 = l, r0 = r;
    shaper.processVoice (stereoView (l, r), v, 0.0f);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
    EXPECT_EQ (v.samplesProcessed, 2048u);
    // The slow envelope moved, so envelopes and filters keep tracking the signal while the output
    // passes unchanged.
    EXPECT_NE (v.slowEnvelope[0], 0.0f);

    // Raised, then dropped: 8 ms (384 samples) later the voice is bit-exact again.
    VoiceShaping w;
    shaper.prepareVoice (w, typicalFeatures(), 1.0f);
    auto a = testTone (2048, 0.7f), b = a;
    shaper.processVoice (stereoView (a, b), w, 1.0f);
    EXPECT_NE (a, testTone (2048, 0.7f)); // shaping did something
    auto c = testTone (2048, 0.5f, 330.0f), d = c;
    const auto c0 = c;
    shaper.processVoice (stereoView (c, d), w, 0.0f);
    // Checking starts at sample 390, a few past the 384 of the release; by the end releasing is
    // cleared and smoothedAmount is exactly 0.
    for (std::size_t i = 390; i < c.size(); ++i)
        ASSERT_EQ (c[i], c0[i]) << "sample " << i;
    EXPECT_FALSE (w.releasing);
    EXPECT_EQ (w.smoothedAmount, 0.0f);
}

TEST (TextureShaper, ZeroWeightProfileLeavesVoicesAlone)
{
    TextureShaper shaper;
    TextureProfile p;
    // Weight 0 makes prepareVoice set the voice amount to 0, so even Vozedad 1 leaves the signal
    // unchanged.
    p.weight = 0.0f;
    shaper.setCollectionProfile (p);
    VoiceShaping v;
    shaper.prepareVoice (v, typicalFeatures(), 1.0f);
    EXPECT_EQ (v.amount, 0.0f);
    auto l = testTone (1024, 0.8f), r = l;
    const auto l0 = l;
    shaper.processVoice (stereoView (l, r), v, 1.0f);
    EXPECT_EQ (l, l0);
}

TEST (TextureShaper, AttackPassesUntouchedThenShapingFadesIn)
{
    TextureShaper shaper;
    VoiceShaping v;
    shaper.prepareVoice (v, typicalFeatures(), 1.0f);
    // attackSeconds × rate, truncated; samples 0 through attackSamples inclusive must be
    // untouched, and shaping must show once a further 400 samples of fade-in have passed.
    const auto attackSamples = static_cast<std::size_t> (v.attackSeconds * rate);
    auto l = testTone (4800, 0.6f), r = l;
    const auto l0 = l;
    // In two calls, so the voice clock carries across them.
    shaper.processVoice (stereoView (l, r, 0, 50), v, 1.0f);
    shaper.processVoice (stereoView (l, r, 50, 4750), v, 1.0f);
    for (std::size_t i = 0; i <= attackSamples; ++i)
        ASSERT_EQ (l[i], l0[i]) << "sample " << i;
    double diff = 0.0;
    for (std::size_t i = attackSamples + 400; i < l.size(); ++i)
        diff += std::abs (l[i] - l0[i]);
    EXPECT_GT (diff, 0.01);
}

TEST (TextureShaper, MonoPreparationShapesOneChannel)
{
    TextureShaper shaper;
    // Prepared for one channel, the shaper writes only channel 0, even though the view offers two.
    shaper.prepare (rate, 1);
    VoiceShaping v;
    shaper.prepareVoice (v, typicalFeatures(), 1.0f);
    auto l = testTone (4096, 0.6f), r = l;
    const auto r0 = r;
    shaper.processVoice (stereoView (l, r), v, 1.0f);
    EXPECT_EQ (r, r0);
    EXPECT_NE (l, r0);
}

TEST (TextureShaper, NonFiniteInputStaysFinite)
{
    TextureShaper shaper;
    VoiceShaping v;
    shaper.prepareVoice (v, typicalFeatures(), 1.0f);
    auto l = testTone (2048, 0.6f), r = l;
    // One NaN on the left and one infinity on the right; both stages must still output only finite
    // samples, and the voice's filter states must stay finite.
    l[700] = kNaN;
    r[800] = std::numeric_limits<float>::infinity();
    shaper.processVoice (stereoView (l, r), v, 1.0f);
    BusShapingState bus;
    shaper.processBus (stereoView (l, r), bus, 1.0f);
    for (std::size_t i = 0; i < l.size(); ++i)
        ASSERT_TRUE (std::isfinite (l[i]) && std::isfinite (r[i])) << i;
    EXPECT_TRUE (std::isfinite (v.bodyRe[0]) && std::isfinite (v.slowEnvelope[1]));
}

TEST (TextureShaper, InactiveVoiceOrBadViewIsIgnored)
{
    TextureShaper shaper;
    VoiceShaping idle; // never prepared
    auto l = testTone (256, 0.5f), r = l;
    const auto l0 = l;
    // An unprepared voice is skipped entirely, including its sample clock.
    shaper.processVoice (stereoView (l, r), idle, 1.0f);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (idle.samplesProcessed, 0u);

    VoiceShaping v;
    shaper.prepareVoice (v, typicalFeatures(), 1.0f);
    SignalView bad = stereoView (l, r);
    // A null channel pointer, and then a channel count of 3, each make processVoice return without
    // touching the voice or the signal.
    bad.channels[1] = nullptr;
    shaper.processVoice (bad, v, 1.0f);
    bad.channelCount = 3;
    shaper.processVoice (bad, v, 1.0f);
    EXPECT_EQ (v.samplesProcessed, 0u);
    EXPECT_EQ (l, l0);
}

TEST (TextureShaper, BusRingDelayFollowsTheSampleRate)
{
    struct Case
    {
        double rate;
        std::uint64_t delay;
    };
    // The ring delay is about 11.3 ms of samples (542 at 48 kHz, 498 at 44.1 kHz) and is capped at
    // 4095, which 384 kHz (about 4336) would exceed.
    const Case cases[] { { 48000.0, 542 }, { 44100.0, 498 }, { 384000.0, 4095 } };
    for (const auto& c : cases)
    {
        TextureShaper shaper;
        shaper.prepare (c.rate, 2);
        BusShapingState state;
        // A stale write index and ring contents check that resetBus clears them, sets the fixed
        // noise seed and marks the state primed.
        state.ringWrite = 17;
        state.ring[1][5] = 1.0f;
        shaper.resetBus (state);
        EXPECT_EQ (state.ringDelay, c.delay) << c.rate;
        EXPECT_TRUE (state.primed);
        EXPECT_EQ (state.noiseState, 0x9e3779b9u);
        EXPECT_EQ (state.ringWrite, 0u);
        EXPECT_EQ (state.ring[1][5], 0.0f);
    }
}

TEST (TextureShaper, BusPrimesItselfAndIsBitExactAtVozedadZero)
{
    TextureShaper shaper;
    BusShapingState state; // not primed: the first call resets it
    auto l = testTone (4096, 0.8f), r = testTone (4096, 0.4f);
    const auto l0 = l, r0 = r;
    shaper.processBus (stereoView (l, r), state, 0.0f);
    EXPECT_TRUE (state.primed);
    EXPECT_EQ (l, l0);
    EXPECT_EQ (r, r0);
    EXPECT_NE (state.peakEnvelope[0], 0.0f); // states keep running

    // Raised, then dropped: after 15 ms (720 samples) the mix passes bit-exact.
    auto a = testTone (4096, 0.8f), b = a;
    shaper.processBus (stereoView (a, b), state, 1.0f);
    auto c = testTone (4096, 0.8f, 440.0f), d = c;
    const auto c0 = c;
    shaper.processBus (stereoView (c, d), state, 0.0f);
    // Checking starts at sample 725, five past the 720 of the release.
    for (std::size_t i = 725; i < c.size(); ++i)
        ASSERT_EQ (c[i], c0[i]) << "sample " << i;
}

TEST (TextureShaper, BusCompressesPeaksAboveTheThreshold)
{
    TextureShaper shaper;
    BusShapingState state;
    shaper.resetBusState (state);
    const std::size_t n = 48000;
    std::vector<float> l (n), r (n);
    // A 100 Hz sine peaking at 0.9 for one second; over the second half the peak must be pulled
    // below 0.85 but stay above 0.3.
    for (std::size_t i = 0; i < n; ++i)
        l[i] = r[i] = 0.9f * std::sin (6.2831853f * 100.0f * static_cast<float> (i) / 48000.0f);
    shaper.processBus (stereoView (l, r), state, 1.0f);
    float peak = 0.0f;
    for (std::size_t i = n / 2; i < n; ++i)
        peak = std::max (peak, std::abs (l[i]));
    EXPECT_LT (peak, 0.85f);
    EXPECT_GT (peak, 0.3f);

    // A quiet mix stays close to itself.
    BusShapingState quiet;
    auto q = testTone (4800, 0.02f), q2 = q;
    const auto q0 = q;
    // quiet is unprimed, so this first call resets it; the 0.002 tolerance is a tenth of the
    // tone's 0.02 peak.
    shaper.processBus (stereoView (q, q2), quiet, 1.0f);
    for (std::size_t i = 0; i < q.size(); ++i)
        ASSERT_NEAR (q[i], q0[i], 0.002f);
}

TEST (TextureShaper, MonoBusShapesOneChannel)
{
    TextureShaper shaper;
    shaper.prepare (rate, 1);
    BusShapingState state;
    std::vector<float> l (4800, 0.9f), r (4800, 0.9f);
    shaper.processBus (stereoView (l, r), state, 1.0f);
    EXPECT_EQ (r, std::vector<float> (4800, 0.9f));
    EXPECT_NE (l, r);
    // The second channel's peak envelope stays 0, so a mono preparation leaves channel-1 state
    // untouched as well as its samples.
    EXPECT_EQ (state.peakEnvelope[1], 0.0f);
}

// Shaping voices together must give each voice exactly what shaping it alone gives, whatever
// its neighbours: stereo and mono, different lengths, an idle and a releasing voice, and more
// voices than one pass takes.
TEST (TextureShaper, VoicesShapedTogetherMatchVoicesShapedAlone)
{
    TextureShaper shaper;
    struct Case
    {
        float centroidHz, noisiness, decaySeconds;
        bool stereo;
        std::size_t samples;
        float amount; // the voice's own amount after preparing; 0 makes it idle or releasing
        float startingAmount;
    };
    // Amount 0 with starting amount 1 gives a releasing voice, and amount 0 with starting amount 0
    // an idle one; the lengths 1, 64, 65, 333, 999 and 1000 differ from the common 700, so voices
    // end at different samples.
    const Case cases[] {
        { 3000.0f, 0.2f, 0.3f, true, 700, 1.0f, 1.0f },   { 400.0f, 0.1f, 0.8f, false, 700, 1.0f, 0.0f },
        { 9000.0f, 0.7f, 0.1f, true, 333, 1.0f, 0.5f },   { 150.0f, 0.0f, 1.5f, false, 700, 0.0f, 0.0f },
        { 2500.0f, 0.4f, 0.2f, true, 700, 0.0f, 1.0f },   { 6000.0f, 0.9f, 0.05f, false, 1, 1.0f, 1.0f },
        { 1200.0f, 0.3f, 0.4f, false, 333, 0.6f, 0.2f },  { 800.0f, 0.5f, 0.6f, true, 1000, 1.0f, 1.0f },
        { 4400.0f, 0.6f, 0.25f, false, 700, 1.0f, 1.0f }, { 220.0f, 0.05f, 0.9f, true, 700, 1.0f, 1.0f },
        { 3300.0f, 0.2f, 0.3f, false, 700, 1.0f, 1.0f },  { 5100.0f, 0.8f, 0.15f, true, 64, 1.0f, 1.0f },
        { 700.0f, 0.1f, 0.7f, false, 700, 1.0f, 1.0f },   { 1900.0f, 0.3f, 0.35f, true, 700, 1.0f, 1.0f },
        { 2600.0f, 0.4f, 0.45f, false, 65, 1.0f, 1.0f },  { 3700.0f, 0.5f, 0.55f, true, 700, 1.0f, 1.0f },
        { 4800.0f, 0.6f, 0.65f, false, 700, 1.0f, 1.0f }, { 5900.0f, 0.7f, 0.75f, true, 700, 1.0f, 1.0f },
        { 6900.0f, 0.8f, 0.85f, false, 999, 1.0f, 1.0f },
    };
    const std::size_t count = std::size (cases);
    // The table holds 19 cases; the assertion keeps the count above 16 if the table is edited.
    ASSERT_GT (count, 16u);

    std::vector<VoiceShaping> together (count), alone (count);
    for (std::size_t v = 0; v < count; ++v)
    {
        auto f = typicalFeatures();
        f.centroidHz = cases[v].centroidHz;
        f.noisiness = cases[v].noisiness;
        f.decaySeconds = cases[v].decaySeconds;
        shaper.prepareVoice (together[v], f, cases[v].startingAmount);
        // The amount is overwritten after preparing, and alone is copied only afterwards, so both
        // sets start identical.
        together[v].amount = cases[v].amount;
        alone[v] = together[v];
    }

    // Three calls, so the state carried from call to call must also agree.
    for (int call = 0; call < 3; ++call)
    {
        std::vector<std::vector<float>> left (count), right (count);
        std::vector<VoiceShapingJob> jobs (count);
        for (std::size_t v = 0; v < count; ++v)
        {
            left[v] = testTone (cases[v].samples, 0.7f, 90.0f + 37.0f * static_cast<float> (v));
            right[v] = testTone (cases[v].samples, 0.4f, 130.0f + 11.0f * static_cast<float> (v));
            jobs[v].signal = stereoView (left[v], right[v]);
            jobs[v].signal.channelCount = cases[v].stereo ? 2 : 1;
            jobs[v].shaping = &together[v];
        }
        auto aloneLeft = left, aloneRight = right;
        // The batched and the one-by-one runs use the same Vozedad 0.8 and identical tones on each
        // call.
        shaper.processVoices (jobs.data(), count, 0.8f);
        for (std::size_t v = 0; v < count; ++v)
        {
            auto view = stereoView (aloneLeft[v], aloneRight[v]);
            view.channelCount = cases[v].stereo ? 2 : 1;
            shaper.processVoice (view, alone[v], 0.8f);
        }
        for (std::size_t v = 0; v < count; ++v)
        {
            SCOPED_TRACE (testing::Message() << "call " << call << " voice " << v);
            ASSERT_EQ (left[v], aloneLeft[v]);
            ASSERT_EQ (right[v], aloneRight[v]);
            const VoiceShaping& a = together[v];
            const VoiceShaping& b = alone[v];
            // Both channels' filter states are compared, for mono voices too.
            for (std::size_t ch = 0; ch < 2; ++ch)
            {
                EXPECT_EQ (a.bandLowpass[ch], b.bandLowpass[ch]);
                EXPECT_EQ (a.noiseLowpass[ch], b.noiseLowpass[ch]);
                EXPECT_EQ (a.fastEnvelope[ch], b.fastEnvelope[ch]);
                EXPECT_EQ (a.slowEnvelope[ch], b.slowEnvelope[ch]);
                EXPECT_EQ (a.bodyRe[ch], b.bodyRe[ch]);
                EXPECT_EQ (a.bodyIm[ch], b.bodyIm[ch]);
                EXPECT_EQ (a.overtoneRe[ch], b.overtoneRe[ch]);
                EXPECT_EQ (a.overtoneIm[ch], b.overtoneIm[ch]);
            }
            EXPECT_EQ (a.samplesProcessed, b.samplesProcessed);
            EXPECT_EQ (a.noiseState, b.noiseState);
            EXPECT_EQ (a.smoothedAmount, b.smoothedAmount);
            EXPECT_EQ (a.releaseStep, b.releaseStep);
            EXPECT_EQ (a.releasing, b.releasing);
        }
    }
}

// The decay gain is carried from sample to sample within a call and worked out afresh at the
// start of each: a voice shaped in one long call must match the same voice shaped one sample
// per call, through the rise or fall of the gain and into its clamp.
TEST (TextureShaper, LongCallMatchesOneSamplePerCall)
{
    struct Case
    {
        float sourceDecay, targetDecay;
        std::size_t samples;
    };
    const Case cases[] {
        { 0.05f, 0.22f, 6000 },  // gain rises into its upper clamp
        { 2.0f, 0.22f, 40000 },  // gain falls into its lower clamp
        { 0.3f, 0.31f, 3000 },   // gain barely moves
        { 0.005f, 10.0f, 2000 }, // the steepest rise
        { 0.3f, std::nextafter (0.3f, 1.0f), 3000 }, // decay rates one float apart: the exponent creeps
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "source " << c.sourceDecay << " target " << c.targetDecay);
        TextureShaper shaper;
        TextureProfile profile;
        // Weight 1 and the case's target decay make the decay gain move from the source decay
        // toward the target.
        profile.weight = 1.0f;
        profile.decaySeconds = c.targetDecay;
        shaper.setCollectionProfile (profile);
        auto f = typicalFeatures();
        f.decaySeconds = c.sourceDecay;
        VoiceShaping whole, pieces;
        shaper.prepareVoice (whole, f, 1.0f);
        // Equal decays would keep the gain constant, and the test would then prove nothing about
        // carrying it.
        ASSERT_NE (whole.sourceDecaySeconds, whole.targetDecaySeconds);
        // pieces is copied from whole after preparing, so both start from the same state.
        pieces = whole;

        auto left = testTone (c.samples, 0.7f), right = testTone (c.samples, 0.5f, 330.0f);
        auto pieceLeft = left, pieceRight = right;
        shaper.processVoice (stereoView (left, right), whole, 1.0f);
        // One sample per call makes the decay gain be worked out afresh at every sample, while the
        // long call carries it forward; the two must agree exactly.
        for (std::size_t i = 0; i < c.samples; ++i)
            shaper.processVoice (stereoView (pieceLeft, pieceRight, i, 1), pieces, 1.0f);
        ASSERT_EQ (left, pieceLeft);
        ASSERT_EQ (right, pieceRight);
    }
}
