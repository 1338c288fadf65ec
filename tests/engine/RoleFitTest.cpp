/*
 * Tests the role-fit scoring and the collection texture profile. Sounds are built either directly
 * from hand-set features or by running the analyser on synthetic signals at 48 kHz. The role-fit
 * tests cover exact matches, out-of-range roles, per-dimension distances, clamping and loudness
 * mapping, and they check that each role picks the expected kind of sound. The texture tests check
 * default values, skipping of non-finite sounds, mean and clamp rules, and single-sound cases.
 */
#include <gtest/gtest.h>

#include "engine/RoleFit.h"
#include "engine/TextureProfile.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

using namespace veldmoran;

namespace
{
// Features whose eight fit dimensions equal the given targets.
SoundFeatures featuresMatching (const RoleFitProfile& p)
{
    // Each step inverts the mapping these expressions assume. For example, duration = -0.35 * ln(1
    // - target), so a target of 0.5 gives about 0.243 s.
    SoundFeatures f;
    f.transientStrength = p.targets[0];
    f.lowRatio = p.targets[1];
    f.midRatio = p.targets[2];
    f.highRatio = p.targets[3];
    f.durationSeconds = static_cast<float> (-0.35 * std::log (1.0 - p.targets[4]));
    f.decaySeconds = static_cast<float> (-0.4 * std::log (1.0 - p.targets[5]));
    f.noisiness = p.targets[6];
    // The loudness target runs over 57 dB starting at -60 dBFS, so a target of 1 gives 10^(-3/20),
    // about 0.708 RMS.
    f.rms = static_cast<float> (std::pow (10.0, (p.targets[7] * 57.0 - 60.0) / 20.0));
    return f;
}

// Analyses the samples with normalised default settings as a buffer of x.size() frames at 48 kHz.
SoundFeatures analyse (const std::vector<float>& x)
{
    return analyseSound (normaliseAnalyzerSettings ({}), { x.data(), nullptr, 1, x.size(), 48000.0 });
}

std::vector<float> decayingTone (double hz, double tau, double seconds, double amplitude)
{
    // The sample count is seconds * 48000; for example, 0.25 s gives 12000 samples.
    std::vector<float> x (static_cast<std::size_t> (seconds * 48000.0));
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / 48000.0;
        x[i] = static_cast<float> (amplitude * std::exp (-t / tau) * std::sin (2.0 * std::numbers::pi * hz * t));
    }
    return x;
}

std::vector<float> noise (double seconds, double amplitude, double tau, bool highPass, std::uint32_t seed)
{
    // Seeding makes each noise signal, and so each analysed ranking, the same on every run.
    std::mt19937 gen (seed);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<float> x (static_cast<std::size_t> (seconds * 48000.0));
    double previous = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double v = dist (gen);
        // Half the first difference acts as a simple high-pass filter and keeps values within
        // -1..1.
        const double shaped = highPass ? 0.5 * (v - previous) : v;
        previous = v;
        // A tau of zero or below means no decay, giving a steady noise level.
        const double envelope = tau > 0.0 ? std::exp (-static_cast<double> (i) / 48000.0 / tau) : 1.0;
        x[i] = static_cast<float> (amplitude * envelope * shaped);
    }
    return x;
}
} // namespace

// Every one of the six roles scores about 1 against features built from its own targets, while the
// anchor's features fall below 0.9 under the texture profile.
TEST (RoleFit, ExactMatchScoresOne)
{
    for (std::uint8_t r = 0; r < 6; ++r)
    {
        const auto profile = roleFitProfile (static_cast<RhythmRole> (r));
        EXPECT_NEAR (scoreRoleFit (profile, featuresMatching (profile)), 1.0f, 1e-5f) << int (r);
    }
    const auto anchor = featuresMatching (roleFitProfile (RhythmRole::Anchor));
    EXPECT_LT (scoreRoleFit (roleFitProfile (RhythmRole::Texture), anchor), 0.9f);
}

TEST (RoleFit, TableRowsAndInvalidRoles)
{
    const auto ghost = roleFitProfile (RhythmRole::Ghost);
    EXPECT_EQ (ghost.targets[6], 0.82f);
    EXPECT_EQ (ghost.weights[7], 1.65f);
    const auto texture = roleFitProfile (RhythmRole::Texture);
    EXPECT_EQ (texture.targets[4], 0.90f);
    EXPECT_EQ (texture.weights[4], 1.80f);

    // Role values outside 0..5, such as 6 or 200, give all-zero targets and weights and score 0.
    const auto invalid = roleFitProfile (static_cast<RhythmRole> (6));
    EXPECT_EQ (invalid.targets, (std::array<float, 8> {}));
    EXPECT_EQ (invalid.weights, (std::array<float, 8> {}));
    EXPECT_EQ (scoreRoleFit (invalid, featuresMatching (roleFitProfile (RhythmRole::Anchor))), 0.0f);
    EXPECT_EQ (scoreRoleFit (roleFitProfile (static_cast<RhythmRole> (200)), SoundFeatures {}), 0.0f);
}

TEST (RoleFit, DistanceContributions)
{
    // One dimension weighted: off by 0.5 gives 0.75, off by 1 gives 0.
    RoleFitProfile p;
    p.targets[0] = 1.0f;
    p.weights[0] = 2.0f;
    p.weights[1] = -3.0f; // negative weights count as 0
    SoundFeatures f;
    f.transientStrength = 0.5f;
    EXPECT_FLOAT_EQ (scoreRoleFit (p, f), 0.75f);
    f.transientStrength = 0.0f;
    EXPECT_FLOAT_EQ (scoreRoleFit (p, f), 0.0f);
    // Targets outside 0..1 are clamped; values too.
    p.targets[0] = 1.7f;
    f.transientStrength = 3.0f;
    // The target 1.7 and the value 3.0 both clamp to 1, so the distance is zero and the score is
    // 1.
    EXPECT_FLOAT_EQ (scoreRoleFit (p, f), 1.0f);
    // Loudness: -3 dBFS maps to 1, -60 dBFS to 0.
    RoleFitProfile loud;
    loud.targets[7] = 1.0f;
    loud.weights[7] = 1.0f;
    f.rms = static_cast<float> (std::pow (10.0, -3.0 / 20.0));
    EXPECT_NEAR (scoreRoleFit (loud, f), 1.0f, 1e-5f);
    // An RMS of 0.001 is -60 dBFS, which maps to 0, a full distance of 1 from the target of 1.
    f.rms = 0.001f;
    EXPECT_NEAR (scoreRoleFit (loud, f), 0.0f, 1e-5f);
}

TEST (RoleFit, SanityRanking)
{
    struct Sound
    {
        const char* name;
        SoundFeatures features;
    };
    const std::vector<Sound> sounds = {
        { "low click", analyse (decayingTone (55.0, 0.04, 0.25, 0.9)) },
        { "snare", analyse (noise (0.25, 0.6, 0.05, false, 1)) },
        { "hat", analyse (noise (0.06, 0.3, 0.01, true, 2)) },
        { "long noise", analyse (noise (3.0, 0.2, 0.0, false, 3)) },
    };
    // Picks the highest-scoring sound; because the comparison is a strict greater-than, a tie
    // keeps the earlier sound.
    auto best = [&] (RhythmRole role)
    {
        const auto profile = roleFitProfile (role);
        std::size_t index = 0;
        for (std::size_t i = 1; i < sounds.size(); ++i)
            if (scoreRoleFit (profile, sounds[i].features) > scoreRoleFit (profile, sounds[index].features))
                index = i;
        return std::string (sounds[index].name);
    };
    EXPECT_EQ (best (RhythmRole::Anchor), "low click");
    EXPECT_EQ (best (RhythmRole::Texture), "long noise");
    EXPECT_EQ (best (RhythmRole::Subdivision), "hat");
}

TEST (TextureProfile, CollectionProfile)
{
    const TextureProfile defaults;
    EXPECT_EQ (buildCollectionTextureProfile ({}), defaults);
    EXPECT_EQ (defaults, (TextureProfile { 0.16f, 2200.0f, 0.55f, 0.22f, 0.45f, 3.0f, 0.18f, 1.0f }));

    SoundFeatures broken;
    broken.rms = 0.5f;
    broken.pitchHz = std::numeric_limits<float>::quiet_NaN();
    // When every sound is non-finite, the profile falls back to the defaults.
    EXPECT_EQ (buildCollectionTextureProfile ({ broken, broken }), defaults);

    SoundFeatures quiet, loud;
    quiet.rms = 0.01f;
    loud.rms = 1.0f;
    // The expected 0.1 is the geometric mean of 0.01 and 1.0, which is sqrt(0.01 * 1).
    EXPECT_NEAR (buildCollectionTextureProfile ({ quiet, loud }).rms, 0.1f, 1e-6f);
    // A non-finite sound is skipped, not counted.
    EXPECT_NEAR (buildCollectionTextureProfile ({ quiet, broken, loud }).rms, 0.1f, 1e-6f);
    SoundFeatures half;
    half.rms = 0.5f;
    // A single sound with RMS 0.5 is expected to give 0.35 rather than 0.5.
    EXPECT_EQ (buildCollectionTextureProfile ({ half }).rms, 0.35f);

    struct Case
    {
        float crest, noisiness, expectedCrest, expectedSaturation;
    };
    // These cases expect the crest factor clamped to 1..16 (20 gives 16, 0 gives 1), and
    // saturation rising with noisiness from 0.06 to 0.33.
    for (const auto& c : { Case { 10.0f, 0.0f, 10.0f, 0.06f }, Case { 1.0f, 0.5f, 1.0f, 0.31f }, Case { 20.0f, 0.0f, 16.0f, 0.06f },
                           Case { 0.0f, 1.0f, 1.0f, 0.33f } })
    {
        SoundFeatures f;
        f.crestFactor = c.crest;
        f.noisiness = c.noisiness;
        const auto p = buildCollectionTextureProfile ({ f });
        EXPECT_FLOAT_EQ (p.crestFactor, c.expectedCrest);
        EXPECT_NEAR (p.saturation, c.expectedSaturation, 1e-6f);
        EXPECT_EQ (p.weight, 1.0f);
    }

    // Geometric means of centroid and decay, arithmetic mean of transient strength, with their clamps.
    SoundFeatures a, b;
    a.centroidHz = 100.0f;
    b.centroidHz = 10000.0f;
    a.decaySeconds = 0.01f;
    b.decaySeconds = 1.0f;
    a.transientStrength = 0.2f;
    b.transientStrength = 2.0f;
    const auto p = buildCollectionTextureProfile ({ a, b });
    // The centroid is sqrt(100 * 10000) = 1000 Hz and the decay is sqrt(0.01 * 1) = 0.1 s.
    // Transient strength 2.0 clamps to 1, so its mean is (0.2 + 1) / 2 = 0.6.
    EXPECT_NEAR (p.centroidHz, 1000.0f, 0.01f);
    EXPECT_NEAR (p.decaySeconds, 0.1f, 1e-6f);
    EXPECT_NEAR (p.transientStrength, 0.6f, 1e-6f);
    // Default-constructed features give the floor values of 80 Hz and 0.015 s.
    EXPECT_EQ (buildCollectionTextureProfile ({ SoundFeatures {} }).centroidHz, 80.0f);
    EXPECT_EQ (buildCollectionTextureProfile ({ SoundFeatures {} }).decaySeconds, 0.015f);
}
