/*
 * Tests generatePattern on the built-in House model and on hand-built models. The tests cover
 * golden output, validity and grid placement, clamping of bar count and intensity, the per-bar hit
 * cap, repeat, silence and fill behaviour, determinism, velocity fallbacks, and coarse grids.
 * Three local helpers support them: restoreOptions builds four-bar options, hitsPerBar tallies
 * hits per bar, and digest folds every event into one word with splitMix64Finalise. The golden
 * checks use exact equality, so any change in the generator's draws or their order shows up as a
 * failure.
 */
#include <gtest/gtest.h>

#include "model/BuiltInStyles.h"
#include "model/PatternGenerator.h"

#include <cmath>
#include <limits>
#include <set>

using namespace veldmoran;

namespace
{
// Four bars with a cap of 128 hits per bar. The default intensity of 1.92 is the one the golden
// values were taken with.
PatternGenerationOptions restoreOptions (double intensity = 1.92)
{
    PatternGenerationOptions o;
    o.barCount = 4;
    o.intensity = intensity;
    o.maxEventsPerBar = 128;
    return o;
}

std::array<std::size_t, 4> hitsPerBar (const Pattern& p)
{
    // Only bars 0 to 3 are counted, which matches the four bars that restoreOptions asks for.
    std::array<std::size_t, 4> counts{};
    for (const auto& e : p.events)
        ++counts[e.bar];
    return counts;
}

// Folds ids, velocities and microtimings into one word, the same way as the
// independent reference script that produced the golden digests.
std::uint64_t digest (const Pattern& p)
{
    // Events are folded in their order, so reordering them changes the result. Velocity is scaled
    // by 1e6 and truncated toward zero, while microtiming is rounded to the nearest integer. A
    // microtiming of -0.022 becomes -22000, and the conversion to unsigned wraps it modulo 2^64
    // instead of losing the sign.
    std::uint64_t acc = 0;
    for (const auto& e : p.events)
    {
        acc = splitMix64Finalise (acc ^ e.id);
        acc = splitMix64Finalise (acc ^ static_cast<std::uint64_t> (static_cast<std::int64_t> (e.velocity * 1e6)));
        acc = splitMix64Finalise (
            acc ^ static_cast<std::uint64_t> (static_cast<std::int64_t> (std::nearbyint (e.microtiming * 1e6))));
    }
    return acc;
}

// One expected event. The role is stored as an int and compared with the event's role cast to int.
struct GoldenHit
{
    std::uint64_t id;
    std::uint32_t bar;
    double beat;
    int role;
    double velocity;
    double microtiming;
};
} // namespace

TEST (PatternGenerator, HouseMatchesAnIndependentReference)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);

    const Pattern p = generatePattern (house, 1, restoreOptions ());
    EXPECT_EQ (p.barCount, 4u);
    EXPECT_EQ (p.events.size (), 46u);
    EXPECT_EQ (hitsPerBar (p), (std::array<std::size_t, 4>{11, 11, 12, 12}));
    // The digest covers all 46 events, while the array below checks only the first six field by
    // field.
    EXPECT_EQ (digest (p), 0x7F3A4469D8945149ull);
    const GoldenHit first[] = {
        {0xC372CA527FC3980Bull, 0, 0.0, 0, 0.86, 0.0},    {0xC4E7F3ED47554BCFull, 0, 0.5, 2, 0.72, 0.0},
        {0xB8D486AB70D640BFull, 0, 0.75, 3, 0.4, -0.022}, {0xA4017BEBD939AC6Aull, 0, 1.0, 0, 0.98, 0.0},
        {0x9CA44478781C2A37ull, 0, 1.0, 1, 0.94, 0.0},    {0x239D587838D22D42ull, 0, 1.5, 2, 0.72, 0.0},
    };
    ASSERT_GE (p.events.size (), std::size (first));
    for (std::size_t i = 0; i < std::size (first); ++i)
    {
        const auto& e = p.events[i];
        EXPECT_EQ (e.id, first[i].id) << i;
        EXPECT_EQ (e.bar, first[i].bar) << i;
        // Exact comparison on doubles, not a tolerance check, matching the bit-exact aim of the
        // golden data.
        EXPECT_EQ (e.beat, first[i].beat) << i;
        EXPECT_EQ (static_cast<int> (e.role), first[i].role) << i;
        EXPECT_EQ (e.velocity, first[i].velocity) << i;
        EXPECT_EQ (e.microtiming, first[i].microtiming) << i;
    }

    // The same seed at a lower intensity gives different per-bar counts and a different digest.
    const Pattern soft = generatePattern (house, 1, restoreOptions (0.5));
    EXPECT_EQ (hitsPerBar (soft), (std::array<std::size_t, 4>{3, 3, 9, 9}));
    EXPECT_EQ (digest (soft), 0xAAEEB789E1EB5B95ull);

    // A different seed at intensity 1.0 checks that the golden match does not hold for seed 1
    // alone.
    const Pattern other = generatePattern (house, 987654321, restoreOptions (1.0));
    EXPECT_EQ (hitsPerBar (other), (std::array<std::size_t, 4>{8, 8, 8, 13}));
    EXPECT_EQ (digest (other), 0xE04FC1DC253A51E4ull);
}

TEST (PatternGenerator, HouseHitsAreValidSortedAndOnTheGrid)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);
    for (const double intensity : {1.92, 0.96})
    {
        const Pattern p = generatePattern (house, 1, restoreOptions (intensity));
        std::string error;
        EXPECT_TRUE (p.validate (&error)) << error;
        EXPECT_FALSE (p.events.empty ());
        for (const auto& e : p.events)
        {
            // fmod giving exactly zero means every beat lies on the 0.25-beat grid.
            EXPECT_EQ (std::fmod (e.beat, 0.25), 0.0);
            EXPECT_NE (e.id, 0u);
            // Generated hits carry no locks and no sample, and they have the default texture and
            // fx values checked below.
            EXPECT_FALSE (e.hasAnyLock ());
            EXPECT_TRUE (e.sampleId.empty ());
            EXPECT_EQ (e.textureBrightness, 0.5f);
            EXPECT_EQ (e.textureSaturation, 0.0f);
            EXPECT_EQ (e.fxFilterCutoff, 1.0f);
            EXPECT_EQ (e.fxReverbSend, 0.0f);
        }
        // If sorting leaves the pattern equal to itself, the generator already emits events in
        // sorted order.
        Pattern sorted = p;
        sorted.sortEvents ();
        EXPECT_EQ (sorted, p);
    }
}

TEST (PatternGenerator, InvalidModelGivesAnEmptyPatternWithClampedBars)
{
    // Bar counts asked for and expected: 0 becomes 1, 2 stays 2, and 9 becomes 4. The bar count is
    // clamped even when the default, invalid RhythmDna produces no events.
    const std::pair<std::uint32_t, std::uint32_t> bars[] = {{0, 1}, {2, 2}, {9, 4}};
    for (const auto& [asked, expected] : bars)
    {
        PatternGenerationOptions o = restoreOptions ();
        o.barCount = asked;
        const Pattern p = generatePattern (RhythmDna{}, 1, o);
        EXPECT_EQ (p.barCount, expected);
        EXPECT_TRUE (p.events.empty ());
    }
}

TEST (PatternGenerator, IntensityIsRepairedAndClamped)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);
    // NaN and infinity are both replaced by 1.0 rather than clamped, so infinity does not give the
    // same result as 2.0.
    EXPECT_EQ (generatePattern (house, 5, restoreOptions (std::numeric_limits<double>::quiet_NaN ())),
               generatePattern (house, 5, restoreOptions (1.0)));
    EXPECT_EQ (generatePattern (house, 5, restoreOptions (std::numeric_limits<double>::infinity ())),
               generatePattern (house, 5, restoreOptions (1.0)));
    // Finite values outside the range are clamped, 3.0 to 2.0 and -1.0 to 0.0.
    EXPECT_EQ (generatePattern (house, 5, restoreOptions (3.0)), generatePattern (house, 5, restoreOptions (2.0)));
    EXPECT_EQ (generatePattern (house, 5, restoreOptions (-1.0)), generatePattern (house, 5, restoreOptions (0.0)));

    // At intensity 0 no hits are produced for any of the tested seeds.
    for (std::uint64_t seed = 1; seed < 20; ++seed)
        EXPECT_TRUE (generatePattern (house, seed, restoreOptions (0.0)).events.empty ()) << seed;
}

TEST (PatternGenerator, HitLimitPerBar)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);
    PatternGenerationOptions none = restoreOptions ();
    // A cap of zero removes every hit.
    none.maxEventsPerBar = 0;
    EXPECT_TRUE (generatePattern (house, 3, none).events.empty ());

    PatternGenerationOptions two = restoreOptions ();
    two.maxEventsPerBar = 2;
    for (std::uint64_t seed = 1; seed < 10; ++seed)
    {
        const Pattern limited = generatePattern (house, seed, two);
        for (const auto n : hitsPerBar (limited))
            EXPECT_LE (n, 2u);
        // Bar 0 never repeats, so its two hits are the first two of the unlimited bar.
        const Pattern full = generatePattern (house, seed, restoreOptions ());
        ASSERT_GE (full.events.size (), 2u);
        ASSERT_GE (limited.events.size (), 2u);
        EXPECT_EQ (limited.events[0], full.events[0]);
        EXPECT_EQ (limited.events[1], full.events[1]);
        EXPECT_EQ (hitsPerBar (limited)[0], 2u);
    }
}

TEST (PatternGenerator, RepeatedBarsCopyThePreviousBarWithNewIds)
{
    RhythmDna m = makeBuiltInRhythmDna (RhythmStyle::House);
    // A repeat probability of 1.0 makes bars 1 to 3 copies of bar 0.
    m.repeatProbability = 1.0;
    const std::uint64_t seed = 77;
    const Pattern p = generatePattern (m, seed, restoreOptions ());
    std::vector<const RhythmEvent*> bars[4];
    for (const auto& e : p.events)
        bars[e.bar].push_back (&e);
    ASSERT_FALSE (bars[0].empty ());
    for (std::uint32_t b = 1; b < 4; ++b)
    {
        ASSERT_EQ (bars[b].size (), bars[0].size ());
        for (std::size_t i = 0; i < bars[0].size (); ++i)
        {
            const auto& src = *bars[0][i];
            const auto& copy = *bars[b][i];
            EXPECT_EQ (copy.beat, src.beat);
            EXPECT_EQ (copy.role, src.role);
            EXPECT_EQ (copy.velocity, src.velocity);
            EXPECT_EQ (copy.microtiming, src.microtiming);
            // House has four steps per beat, so beat 0.75 gives step 3. The copy's id is derived
            // from its own bar index, which is why it differs from the source id.
            const auto step = static_cast<std::uint32_t> (src.beat * 4.0);
            EXPECT_EQ (copy.id, makeEventId (seed, b, step, src.role, 0));
            EXPECT_NE (copy.id, src.id);
            EXPECT_FALSE (copy.hasAnyLock ());
        }
    }
}

TEST (PatternGenerator, SilentBarsStayEmptyAndRepeatNothing)
{
    RhythmDna m = makeBuiltInRhythmDna (RhythmStyle::House);
    m.repeatProbability = 0.0;
    // Silence probability is given per bar index. Here only bar 1 is forced silent, and with
    // repeats off bars 0 and 2 are generated normally.
    m.barSilenceProbability = {0.0, 1.0, 0.0, 0.0};
    auto counts = hitsPerBar (generatePattern (m, 9, restoreOptions ()));
    EXPECT_GT (counts[0], 0u);
    EXPECT_EQ (counts[1], 0u);
    EXPECT_GT (counts[2], 0u);

    // With bar 0 silent and every later bar repeating, the later bars copy an empty bar, so the
    // whole pattern is empty.
    m.barSilenceProbability = {1.0, 0.0, 0.0, 0.0};
    m.repeatProbability = 1.0;
    EXPECT_TRUE (generatePattern (m, 9, restoreOptions ()).events.empty ());
}

TEST (PatternGenerator, FillBarsUseTheFillIntensity)
{
    RhythmDna m = makeBuiltInRhythmDna (RhythmStyle::House);
    m.repeatProbability = 0.0;
    m.fillProbability = {1.0, 1.0, 1.0, 1.0};
    m.fillIntensity = 0.0; // every bar is a fill bar of zero density
    EXPECT_TRUE (generatePattern (m, 4, restoreOptions ()).events.empty ());
}

TEST (PatternGenerator, DeterministicAndSeedDependent)
{
    const RhythmDna house = makeBuiltInRhythmDna (RhythmStyle::House);
    const Pattern a = generatePattern (house, 1234, restoreOptions ());
    EXPECT_EQ (generatePattern (house, 1234, restoreOptions ()), a);

    const Pattern b = generatePattern (house, 1235, restoreOptions ());
    std::set<std::uint64_t> ids;
    for (const auto& e : a.events)
        ids.insert (e.id);
    for (const auto& e : b.events)
        EXPECT_EQ (ids.count (e.id), 0u);
}

TEST (PatternGenerator, VelocityFallbacksApplyToEmptyDistributions)
{
    RhythmDna m = makeBuiltInRhythmDna (RhythmStyle::House);
    // Every distribution is emptied. Role 1 gets one entry with zero weight, so its distribution
    // exists but nothing can be drawn from it.
    for (auto& d : m.velocityDistributions)
        d.clear ();
    m.velocityDistributions[1] = {{0.5, 0.0}}; // nothing drawable either
    for (auto& d : m.microtimingDistributions)
        d.clear ();
    const Pattern p = generatePattern (m, 2, restoreOptions ());
    ASSERT_FALSE (p.events.empty ());
    for (const auto& e : p.events)
    {
        EXPECT_EQ (e.velocity, patternVelocityFallback (e.role));
        EXPECT_EQ (e.microtiming, 0.0);
    }
    // Fallback velocities for roles 0 to 5. The out-of-range role 6 returns 0.9, the same value as
    // role 0.
    const double expected[] = {0.9, 0.84, 0.58, 0.28, 0.55, 0.34};
    for (std::size_t r = 0; r < 6; ++r)
        EXPECT_EQ (patternVelocityFallback (static_cast<RhythmRole> (r)), expected[r]);
    EXPECT_EQ (patternVelocityFallback (static_cast<RhythmRole> (6)), 0.9);
}

TEST (PatternGenerator, CoarseGridsPlaceBeatsOnTheirSteps)
{
    // A three-step grid where each position always plays and only the Anchor role, the first
    // roleProbability entry, can sound.
    RhythmDna m;
    m.id = "three";
    m.stepsPerBar = 3;
    m.resizePositions (3);
    for (std::uint32_t i = 0; i < 3; ++i)
        m.positions[i] = {i, 1.0, {1, 0, 0, 0, 0, 0}};
    m.repeatProbability = 1.0;
    PatternGenerationOptions o = restoreOptions (1.0);
    o.barCount = 2;
    const Pattern p = generatePattern (m, 6, o);
    // Three hits in bar 0, plus three more in bar 1 from the forced repeat.
    ASSERT_EQ (p.events.size (), 6u);
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        // Three steps spread over four beats put step i at beat 4i/3, for example step 2 at about
        // 2.667.
        EXPECT_EQ (p.events[i].beat, i * 4.0 / 3.0);
        // The repeat recovers the step from the beat: k = 3 * beat / 4 rounded.
        EXPECT_EQ (p.events[3 + i].id, makeEventId (6, 1, i, RhythmRole::Anchor, 0));
    }
}
