/*
 * Unit tests for buildSampleMap, normaliseAxisSign, principalAxis and mapFeatureVector, aimed at
 * edge cases: an empty library, one sound or identical sounds, two sounds, constant feature
 * dimensions, the range the points cover, run-to-run determinism and fields the map must ignore.
 * sound() derives most fields from four arguments, so test sounds differ only along a few
 * dimensions, and library() supplies five distinct sounds.
 */
#include <gtest/gtest.h>

#include "library/SampleMap.h"

#include <cmath>
#include <cstring>

using namespace veldmoran;

namespace
{
// Peak, rolloff, zero-crossing rate, decay and tonality are fixed functions of the arguments,
// while transientStrength, the band ratios and crestFactor are the same for every sound;
// ConstantDimensionIsNeutral relies on those constants.
SoundFeatures sound (float rms, float duration, float centroid, float noisiness)
{
    SoundFeatures f;
    f.rms = rms;
    f.peak = rms * 3.0f;
    f.durationSeconds = duration;
    f.transientStrength = 0.5f;
    f.centroidHz = centroid;
    f.rolloffHz = centroid * 2.0f;
    f.flatness = noisiness * 0.5f;
    f.lowRatio = 0.3f;
    f.midRatio = 0.5f;
    f.highRatio = 0.2f;
    f.zeroCrossingRate = centroid / 48000.0f;
    f.decaySeconds = duration * 0.3f;
    f.noisiness = noisiness;
    f.tonality = 1.0f - noisiness;
    f.crestFactor = 3.0f;
    return f;
}

std::vector<SoundFeatures> library()
{
    return { sound (0.3f, 0.2f, 300.0f, 0.2f), sound (0.1f, 0.1f, 3000.0f, 0.7f), sound (0.05f, 1.5f, 6000.0f, 0.9f),
             sound (0.2f, 0.4f, 1200.0f, 0.4f), sound (0.15f, 0.05f, 8000.0f, 0.8f) };
}

// Compares raw bytes, so a one-ulp difference or 0.0 against -0.0 counts as a mismatch, which is
// stricter than EXPECT_FLOAT_EQ.
bool bitEqual (const std::vector<std::pair<float, float>>& a, const std::vector<std::pair<float, float>>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (a[0])) == 0;
}
} // namespace

TEST (SampleMap, EmptyModel)
{
    // An empty library must give an invalid model whose fields keep their defaults: half ranges of
    // 1, centre 0 and all-zero axes.
    const auto m = buildSampleMap ({});
    EXPECT_FALSE (m.valid);
    EXPECT_TRUE (m.points.empty());
    EXPECT_EQ (m.halfRange1, 1.0);
    EXPECT_EQ (m.halfRange2, 1.0);
    EXPECT_EQ (m.centre1, 0.0);
    EXPECT_EQ (m.axis1, MapVector {});
}

TEST (SampleMap, OneSoundAndEqualSoundsSitAtTheCentre)
{
    // With a single sound every variance is zero, so each standard deviation is expected to be 1
    // and the only point must sit at the origin.
    const auto one = buildSampleMap ({ sound (0.2f, 0.3f, 1000.0f, 0.5f) });
    ASSERT_TRUE (one.valid);
    ASSERT_EQ (one.points.size(), 1u);
    EXPECT_EQ (one.points[0], std::make_pair (0.0f, 0.0f));
    for (const double sd : one.standardDeviation)
        EXPECT_EQ (sd, 1.0);
    // Unit axes, orthogonal, even when every variance is zero.
    double n1 = 0.0, n2 = 0.0, d = 0.0;
    for (std::size_t i = 0; i < 16; ++i)
    {
        n1 += one.axis1[i] * one.axis1[i];
        n2 += one.axis2[i] * one.axis2[i];
        d += one.axis1[i] * one.axis2[i];
    }
    EXPECT_NEAR (n1, 1.0, 1e-12);
    EXPECT_NEAR (n2, 1.0, 1e-12);
    EXPECT_NEAR (d, 0.0, 1e-12);

    // Four copies of one sound also have zero variance, so each point is expected at exactly (0,
    // 0).
    const auto equal = buildSampleMap (std::vector<SoundFeatures> (4, sound (0.2f, 0.3f, 1000.0f, 0.5f)));
    for (const auto& p : equal.points)
        EXPECT_EQ (p, std::make_pair (0.0f, 0.0f));
}

TEST (SampleMap, TwoSoundsLieAtTheEnds)
{
    const auto m = buildSampleMap ({ sound (0.3f, 0.2f, 300.0f, 0.2f), sound (0.1f, 1.0f, 5000.0f, 0.8f) });
    ASSERT_EQ (m.points.size(), 2u);
    // Two sounds must land at opposite ends of the first coordinate, one at -1 and one at +1, in
    // either order.
    EXPECT_FLOAT_EQ (std::abs (m.points[0].first), 1.0f);
    EXPECT_FLOAT_EQ (m.points[0].first, -m.points[1].first);
}

TEST (SampleMap, ConstantDimensionIsNeutral)
{
    const auto m = buildSampleMap (library());
    // Band shares and crest factor are the same for every sound.
    for (const std::size_t i : { 6u, 7u, 8u, 15u })
    {
        // A dimension with zero variance is expected to get standard deviation 1 and no weight in
        // axis1.
        EXPECT_EQ (m.standardDeviation[i], 1.0) << i;
        EXPECT_NEAR (m.axis1[i], 0.0, 1e-9) << i;
    }
}

TEST (SampleMap, PointsSpanTheSquareAndAxesHavePositiveSign)
{
    const auto m = buildSampleMap (library());
    // The bounds start outside [-1, 1] so that the first point replaces them; the checks then
    // require the points to reach exactly -1 and 1 on both coordinates.
    float minX = 2, maxX = -2, minY = 2, maxY = -2;
    for (const auto& [x, y] : m.points)
    {
        minX = std::min (minX, x);
        maxX = std::max (maxX, x);
        minY = std::min (minY, y);
        maxY = std::max (maxY, y);
    }
    EXPECT_FLOAT_EQ (minX, -1.0f);
    EXPECT_FLOAT_EQ (maxX, 1.0f);
    EXPECT_FLOAT_EQ (minY, -1.0f);
    EXPECT_FLOAT_EQ (maxY, 1.0f);
    for (const auto* axis : { &m.axis1, &m.axis2 })
    {
        // The sign rule: the component of each axis with the largest magnitude must be positive.
        const auto largest = std::max_element (axis->begin(), axis->end(), [] (double a, double b) { return std::abs (a) < std::abs (b); });
        EXPECT_GT (*largest, 0.0);
    }
}

TEST (SampleMap, DeterministicAndBlindToPeakAndTonality)
{
    const auto a = buildSampleMap (library());
    const auto b = buildSampleMap (library());
    EXPECT_TRUE (bitEqual (a.points, b.points));

    auto changed = library();
    for (auto& f : changed)
    {
        // Peak and tonality change, yet the points must stay bit-identical, so mapFeatureVector
        // must not read these fields.
        f.peak *= 5.0f;
        f.tonality = 0.123f;
    }
    EXPECT_TRUE (bitEqual (buildSampleMap (changed).points, a.points));
}

TEST (SampleMap, SignRule)
{
    MapVector v {};
    v[3] = -0.8;
    v[5] = 0.6;
    // The largest magnitude is -0.8 at index 3, so the whole vector is negated, giving 0.8 and
    // -0.6.
    normaliseAxisSign (v);
    EXPECT_EQ (v[3], 0.8);
    EXPECT_EQ (v[5], -0.6);
    // Ties go to the first index.
    MapVector tie {};
    tie[1] = 0.5;
    tie[2] = -0.5;
    // Indices 1 and 2 both have magnitude 0.5; index 1 decides, and since it is already positive
    // nothing flips.
    normaliseAxisSign (tie);
    EXPECT_EQ (tie[1], 0.5);
    EXPECT_EQ (tie[2], -0.5);
}

TEST (SampleMap, PrincipalAxisOfADiagonalMatrix)
{
    MapMatrix c {};
    for (std::size_t i = 0; i < 16; ++i)
        c[i][i] = 1.0;
    c[4][4] = 5.0;
    c[9][9] = 3.0;
    // The diagonal is 1 except 5 at index 4 and 3 at index 9, so the first axis is the unit vector
    // at index 4; passing &first asks for the best axis orthogonal to it, the unit vector at index
    // 9, checked only to 1e-6.
    const auto first = principalAxis (c);
    EXPECT_NEAR (first[4], 1.0, 1e-9);
    const auto second = principalAxis (c, &first);
    EXPECT_NEAR (second[9], 1.0, 1e-6);
    EXPECT_NEAR (second[4], 0.0, 1e-12);

    // A zero matrix falls back to the unit vectors: dimension 0, then the first one orthogonal to it.
    const MapMatrix zero {};
    const auto z1 = principalAxis (zero);
    EXPECT_EQ (z1[0], 1.0);
    const auto z2 = principalAxis (zero, &z1);
    EXPECT_EQ (z2[1], 1.0);
    EXPECT_EQ (z2[0], 0.0);
}

TEST (SampleMap, FeatureVector)
{
    SoundFeatures f;
    f.rms = 0.1f;
    f.durationSeconds = 0.1f;
    f.transientStrength = 1.5f;
    f.attackSeconds = -1.0f;
    f.pitchHz = 0.0f;
    f.dynamicRangeDb = 30.0f;
    f.crestFactor = 3.0f;
    // Expected input to output pairs: rms 0.1 gives -20, duration 0.1 gives ln 2,
    // transientStrength 1.5 gives 1, attack -1 gives 0, pitch 0 gives 0, dynamic range 30 dB gives
    // 0.5 and crest factor 3 gives log 4.
    const auto v = mapFeatureVector (f);
    EXPECT_NEAR (v[0], -20.0, 1e-5);
    EXPECT_NEAR (v[1], std::log (2.0), 1e-7);
    EXPECT_EQ (v[2], 1.0);
    EXPECT_EQ (v[10], 0.0);
    EXPECT_EQ (v[13], 0.0);
    EXPECT_EQ (v[14], 0.5);
    EXPECT_EQ (v[15], double (std::log (4.0f)));
    // A NaN rms must not propagate; the first dimension is expected to be exactly -140.
    f.rms = std::numeric_limits<float>::quiet_NaN();
    EXPECT_NEAR (mapFeatureVector (f)[0], -140.0, 1e-9);
}
