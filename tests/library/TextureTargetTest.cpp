/*
 * Tests the value-level TextureTarget functions that the import service relies on: the default
 * record, repairing and clamping by sanitiseTextureTarget, mapping a centroid to brightness,
 * checking features for usability, and converting features or raw sound into a target.
 * usableFeatures supplies one valid feature set, and most cases change single fields from it, so
 * each expectation isolates one rule.
 */
#include <gtest/gtest.h>

#include "library/TextureTarget.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace veldmoran;

namespace
{
constexpr float nanF = std::numeric_limits<float>::quiet_NaN();

// peak / rms = 0.8 / 0.2 = 4, which matches crestFactor. The crest fallback case therefore expects
// the same 4.0.
SoundFeatures usableFeatures()
{
    SoundFeatures f;
    f.rms = 0.2f;
    f.peak = 0.8f;
    f.durationSeconds = 2.0f;
    f.transientStrength = 0.5f;
    f.centroidHz = 1500.0f;
    f.noisiness = 0.3f;
    f.decaySeconds = 0.4f;
    f.crestFactor = 4.0f;
    return f;
}
} // namespace

TEST (TextureTarget, DefaultRecord)
{
    const auto t = makeDefaultTextureTarget();
    EXPECT_EQ (t.version, 1u);
    EXPECT_EQ (t.referenceSampleRate, 48000.0);
    EXPECT_EQ (t.rms, 0.16f);
    EXPECT_EQ (t.centroidHz, 2200.0f);
    EXPECT_EQ (t.brightness, 0.55f);
    EXPECT_EQ (t.transientStrength, 0.55f);
    EXPECT_EQ (t.decaySeconds, 0.22f);
    EXPECT_EQ (t.noisiness, 0.45f);
    EXPECT_EQ (t.crestFactor, 3.0f);
    EXPECT_EQ (t.saturation, 0.18f);
    EXPECT_EQ (t.blend, 0.0f);
    EXPECT_FALSE (t.referenceDerived);
    // The default record is a fixed point of sanitising.
    EXPECT_EQ (sanitiseTextureTarget (t), t);
}

TEST (TextureTarget, SanitiseAllNaN)
{
    TextureTarget t;
    // NaN fields and the wrong version fall back to the defaults. Brightness, however, is
    // recomputed from the 2200 Hz default centroid at 48 kHz as ≈ 0.6425, not 0.55, so only that
    // field is copied over before comparing.
    t.version = 7;
    t.referenceSampleRate = std::numeric_limits<double>::quiet_NaN();
    t.rms = t.centroidHz = t.brightness = t.transientStrength = t.decaySeconds = nanF;
    t.noisiness = t.crestFactor = t.saturation = t.blend = nanF;
    const auto s = sanitiseTextureTarget (t);
    auto expected = makeDefaultTextureTarget();
    // Brightness is derived from the default centroid, not taken from the default row.
    EXPECT_NEAR (s.brightness, 0.6425f, 1e-4f);
    expected.brightness = s.brightness;
    EXPECT_EQ (s, expected);
}

TEST (TextureTarget, SanitiseTable)
{
    struct Case
    {
        const char* what;
        TextureTarget in;
        // Each case maps its input to the expected output, so it names only the fields that
        // sanitising changes.
        TextureTarget (*expect) (TextureTarget);
    };
    auto with = [] (auto change)
    {
        TextureTarget t;
        change (t);
        return t;
    };
    // The rules shown: blend is kept only for reference-derived targets and capped at 1; rates
    // below 1000 become 48000; the centroid is capped at Nyquist (8000 Hz gives 4000). A finite
    // out-of-range brightness such as -1 is clamped to 0, not recomputed from the centroid. The
    // version is forced to 1.
    const Case cases[] = {
        { "blend without reference", with ([] (auto& t) { t.blend = 0.7f; }), [] (TextureTarget t) { t.blend = 0.0f; return t; } },
        { "blend with reference", with ([] (auto& t) { t.blend = 0.7f; t.referenceDerived = true; }), [] (TextureTarget t) { return t; } },
        { "blend above 1", with ([] (auto& t) { t.blend = 1.5f; t.referenceDerived = true; }), [] (TextureTarget t) { t.blend = 1.0f; return t; } },
        { "rate 999", with ([] (auto& t) { t.referenceSampleRate = 999.0; }), [] (TextureTarget t) { t.referenceSampleRate = 48000.0; return t; } },
        { "rate 1000", with ([] (auto& t) { t.referenceSampleRate = 1000.0; t.centroidHz = 400.0f; }), [] (TextureTarget t) { return t; } },
        { "centroid above Nyquist", with ([] (auto& t) { t.referenceSampleRate = 8000.0; t.centroidHz = 6000.0f; }), [] (TextureTarget t) { t.centroidHz = 4000.0f; return t; } },
        { "low values", with ([] (auto& t) { t.rms = 0.0f; t.centroidHz = 5.0f; t.decaySeconds = 0.0f; t.crestFactor = 0.5f; t.brightness = -1.0f; }),
          [] (TextureTarget t) { t.rms = 0.001f; t.centroidHz = 20.0f; t.decaySeconds = 0.005f; t.crestFactor = 1.0f; t.brightness = 0.0f; return t; } },
        { "high values", with ([] (auto& t) { t.rms = 3.0f; t.decaySeconds = 20.0f; t.crestFactor = 40.0f; t.saturation = 2.0f; t.noisiness = 2.0f; t.transientStrength = 2.0f; }),
          [] (TextureTarget t) { t.rms = 1.0f; t.decaySeconds = 10.0f; t.crestFactor = 32.0f; t.saturation = 1.0f; t.noisiness = 1.0f; t.transientStrength = 1.0f; return t; } },
        { "version", with ([] (auto& t) { t.version = 3; }), [] (TextureTarget t) { t.version = 1; return t; } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (sanitiseTextureTarget (c.in), c.expect (c.in)) << c.what;
}

TEST (TextureTarget, CentroidToBrightness)
{
    // Centroids at or below 30 Hz give 0, and a centroid at Nyquist gives 1. NaN also gives 0, so
    // an invalid input never produces a non-zero brightness.
    EXPECT_EQ (centroidToBrightness (30.0f, 48000.0), 0.0f);
    EXPECT_EQ (centroidToBrightness (10.0f, 48000.0), 0.0f);
    EXPECT_EQ (centroidToBrightness (24000.0f, 48000.0), 1.0f);
    EXPECT_NEAR (centroidToBrightness (2200.0f, 48000.0), 0.6425f, 1e-4f);
    // Below 120 Hz the ceiling is 60 Hz.
    EXPECT_EQ (centroidToBrightness (60.0f, 100.0), 1.0f);
    EXPECT_EQ (centroidToBrightness (nanF, 48000.0), 0.0f);
}

TEST (TextureTarget, FeaturesAreUsable)
{
    // Default features fail, and so do an rms of 1e-7 and any non-finite field such as an infinite
    // pitch, even when the other fields are valid.
    EXPECT_TRUE (featuresAreUsable (usableFeatures()));
    EXPECT_FALSE (featuresAreUsable (SoundFeatures {}));
    auto quiet = usableFeatures();
    quiet.rms = 1e-7f;
    EXPECT_FALSE (featuresAreUsable (quiet));
    auto broken = usableFeatures();
    broken.pitchHz = std::numeric_limits<float>::infinity();
    EXPECT_FALSE (featuresAreUsable (broken));
}

TEST (TextureTarget, FromFeatures)
{
    const auto t = textureTargetFromFeatures (usableFeatures(), 44100.0, 1.0f);
    EXPECT_TRUE (t.referenceDerived);
    EXPECT_EQ (t.blend, 1.0f);
    EXPECT_EQ (t.referenceSampleRate, 44100.0);
    EXPECT_EQ (t.rms, 0.2f);
    EXPECT_EQ (t.centroidHz, 1500.0f);
    EXPECT_EQ (t.brightness, centroidToBrightness (1500.0f, 44100.0));
    EXPECT_EQ (t.transientStrength, 0.5f);
    EXPECT_EQ (t.noisiness, 0.3f);
    EXPECT_EQ (t.decaySeconds, 0.4f);
    EXPECT_EQ (t.crestFactor, 4.0f);
    // 0.055 + 0.22 x 0.3 + 0.085 x 0.5 + 0.055 x (1 - 3/9)
    EXPECT_NEAR (t.saturation, 0.055f + 0.066f + 0.0425f + 0.055f * (2.0f / 3.0f), 1e-6f);

    // Silence is not usable: the default record.
    EXPECT_EQ (textureTargetFromFeatures (SoundFeatures {}, 48000.0, 1.0f), makeDefaultTextureTarget());

    // A bad rate becomes 48000; a NaN blend becomes 0.
    const auto badRate = textureTargetFromFeatures (usableFeatures(), 500.0, nanF);
    EXPECT_EQ (badRate.referenceSampleRate, 48000.0);
    EXPECT_EQ (badRate.blend, 0.0f);
    EXPECT_TRUE (badRate.referenceDerived);
}

TEST (TextureTarget, DecayAndCrestFallbacks)
{
    struct Case
    {
        float decay, duration, expected;
    };
    // A zero or tiny decay is replaced by a value derived from the duration, as the table gives. A
    // 0.002 s decay over 2 s rises to the 0.005 floor seen in sanitising, while a valid 0.5 s
    // decay is kept.
    for (const auto& c : { Case { 0.0f, 2.0f, 0.7f }, Case { 0.0f, 10.0f, 3.0f }, Case { 0.001f, 0.01f, 0.015f }, Case { 0.002f, 2.0f, 0.005f }, Case { 0.5f, 2.0f, 0.5f } })
    {
        auto f = usableFeatures();
        f.decaySeconds = c.decay;
        f.durationSeconds = c.duration;
        EXPECT_NEAR (textureTargetFromFeatures (f, 48000.0, 1.0f).decaySeconds, c.expected, 1e-6f) << c.decay << " " << c.duration;
    }
    auto f = usableFeatures();
    f.crestFactor = 0.0f; // falls back to peak / rms = 4
    EXPECT_FLOAT_EQ (textureTargetFromFeatures (f, 48000.0, 1.0f).crestFactor, 4.0f);
}

TEST (TextureTarget, SaturationExtremes)
{
    auto f = usableFeatures();
    f.crestFactor = 1.0f;
    f.transientStrength = 1.0f;
    f.noisiness = 0.0f;
    EXPECT_NEAR (textureTargetFromFeatures (f, 48000.0, 1.0f).saturation, 0.11f, 1e-6f);
    f.crestFactor = 10.0f;
    f.transientStrength = 0.0f;
    f.noisiness = 1.0f;
    EXPECT_NEAR (textureTargetFromFeatures (f, 48000.0, 1.0f).saturation, 0.36f, 1e-6f);
}

TEST (TextureTarget, BuildFromSound)
{
    // 24000 samples is 0.5 s of a 440 Hz sine at amplitude 0.5 and 48 kHz, so the centroid is
    // expected within 5 Hz of 440.
    std::vector<float> x (24000);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<float> (0.5 * std::sin (2.0 * std::numbers::pi * 440.0 * double (i) / 48000.0));
    const auto settings = normaliseAnalyzerSettings ({});
    const AudioSpan span { x.data(), nullptr, 1, x.size(), 48000.0 };
    const auto t = buildTextureTargetFromSound (span, settings, 1.0f);
    // Building from sound must equal analyseSound followed by textureTargetFromFeatures with the
    // same rate and blend, which ties the two paths together.
    EXPECT_EQ (t, textureTargetFromFeatures (analyseSound (settings, span), 48000.0, 1.0f));
    EXPECT_TRUE (t.referenceDerived);
    EXPECT_NEAR (t.centroidHz, 440.0f, 5.0f);

    const std::vector<float> silence (24000, 0.0f);
    EXPECT_EQ (buildTextureTargetFromSound ({ silence.data(), nullptr, 1, silence.size(), 48000.0 }, settings, 1.0f),
               makeDefaultTextureTarget());
    // A span that claims 3 channels while giving only a left pointer is expected to yield the
    // default target rather than an analysis.
    EXPECT_EQ (buildTextureTargetFromSound ({ x.data(), nullptr, 3, x.size(), 48000.0 }, settings, 1.0f), makeDefaultTextureTarget());
}
