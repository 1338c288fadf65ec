/*
 * Tests the long-form rhythm renderer: groove family helpers, floored ratios and weighted draws,
 * per-bar context, hit placement and family shaping, whole-bar rendering with overrides and caps,
 * free random mode, and determinism. Most tests build a recipe with makeHouseRecipe from
 * makeSettings, render a bar into a BarEventBuffer with renderBar, and compare the hits with
 * values recomputed here from the same seeded random streams, from literal tables, or from a
 * reference rendering. Many checks use EXPECT_EQ on doubles, so the renderer must produce exactly
 * the double each expected expression gives. The determinism tests render one recipe in several
 * orders, through shared and separate buffers, from two threads and under different MXCSR modes,
 * and demand identical bars.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <set>
#include <thread>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
// Gates the flush-to-zero test at the end of the file, which needs the SSE control register
// intrinsics from xmmintrin.h.
#define KV_HAVE_MXCSR 1
#endif

#include "LongFormTestSupport.h"
#include "reference/golden/BarRenderingGolden.h"

namespace veldmoran
{
namespace
{
using test::allGrooveFamilies;
using test::makeHouseRecipe;
using test::makeOverride;
using test::makeSettings;
using test::sameBar;

// Non-finite inputs shared by the helper tests, which expect them to be rejected or to yield the
// fallback.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Returns one DNA-mode settings for each family in allGrooveFamilies plus one FreeRandom entry,
// all with the same activity and evolution, so a test looping over it covers every family and both
// modes.
std::vector<LongFormSettings> everyFamilyAndMode (double activity = 0.5, double evolution = 0.5)
{
    std::vector<LongFormSettings> all;
    for (const auto family : allGrooveFamilies)
        all.push_back (makeSettings (family, LongFormMode::Dna, activity, evolution));
    // FreeRandom mode is covered by a single entry with the Balanced family.
    all.push_back (makeSettings (GrooveFamily::Balanced, LongFormMode::FreeRandom, activity, evolution));
    return all;
}

// ---------------------------------------------------------------- small helpers

TEST (GrooveFamilyTest, Names)
{
    // Values 9 and 255 lie outside the nine families and must still be named "Balanced", so any
    // out-of-range value falls back to the first name.
    const std::pair<int, const char*> cases[] = {
        { 0, "Balanced" },  { 1, "Minimal" },     { 2, "Pocket" },      { 3, "Broken" },
        { 4, "Rolling" },   { 5, "Half Time" },   { 6, "Double Time" }, { 7, "Fill Driven" },
        { 8, "Percussion Led" }, { 9, "Balanced" }, { 255, "Balanced" },
    };
    for (const auto& [value, name] : cases)
        EXPECT_EQ (grooveFamilyName (static_cast<GrooveFamily> (value)), name) << value;
}

// For every current value from 0 to 12, including four out of range, each pick must be one of the
// nine families, differ from the current one, repeat for the same seed, and across 4000 seeds
// reach each of the other eight families about equally often.
TEST (GrooveFamilyTest, PickNextNeverRepeatsAndReachesEveryOtherFamily)
{
    for (int current = 0; current < 13; ++current)
    {
        const auto c = static_cast<GrooveFamily> (current);
        // Out-of-range current values behave as Balanced, so Balanced is the family they must
        // never get back.
        const int effective = current < 9 ? current : 0;
        std::array<int, 9> seen {};
        for (std::uint64_t seed = 1; seed <= 4000; ++seed)
        {
            const auto next = pickNextGrooveFamily (seed, RandomTag::newGroove, c);
            const auto v = static_cast<int> (next);
            ASSERT_LT (v, 9);
            ASSERT_NE (v, effective) << "current " << current << " seed " << seed;
            ++seen[static_cast<std::size_t> (v)];
            // The same seed, tag and current family give the same result, so the pick depends on
            // its inputs alone.
            ASSERT_EQ (next, pickNextGrooveFamily (seed, RandomTag::newGroove, c));
        }
        // 4000 seeds over eight possible targets give 500 each on average; the 400 to 600 window
        // leaves room for sampling spread while still catching a family that is never or doubly
        // picked.
        for (int f = 0; f < 9; ++f)
        {
            if (f == effective)
                continue;
            // 500 expected each.
            EXPECT_GT (seen[static_cast<std::size_t> (f)], 400) << current << " -> " << f;
            EXPECT_LT (seen[static_cast<std::size_t> (f)], 600) << current << " -> " << f;
        }
    }
}

// Pins the exact stream the pick uses: the seed, stream number 62 and a context hashed from the
// tag and the current family, followed by one below(8) draw.
TEST (GrooveFamilyTest, PickNextFollowsItsStream)
{
    // d below the current family stays, d at or above it skips the current one.
    for (std::uint64_t seed = 1; seed < 200; ++seed)
    {
        for (std::uint64_t current = 0; current < 9; ++current)
        {
            auto s = makeSeededRandom (seed, 62, hashRandomContext ({ 0x1234ull, current }));
            const auto d = s.below (8);
            // Worked case: with current family 3, d = 2 gives 2, while d = 3 gives 4 and d = 7
            // gives 8, so 3 is never produced and all nine values except the current one stay
            // reachable.
            const auto expected = d >= current ? d + 1 : d;
            ASSERT_EQ (static_cast<std::uint64_t> (pickNextGrooveFamily (seed, 0x1234, static_cast<GrooveFamily> (current))),
                       expected);
        }
    }
}

// flooredRatio returns floor(a / b) as an unsigned 64-bit value, with zero for NaN or infinite
// operands, a zero or negative divisor, or a negative quotient, and saturation at the maximum when
// the quotient reaches 2^64.
TEST (LongFormHelpersTest, FlooredRatio)
{
    // The saturation value expected whenever the quotient is too large for 64 bits.
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    struct Case
    {
        double a, b;
        std::uint64_t expected;
    };
    // The two large literals straddle the limit: 2^64 itself saturates, while 2^64 - 2048, the
    // largest double below it, converts exactly. 1e30 / 1e-30 and 1e308 / 1e-308 also saturate,
    // the second because the quotient overflows to infinity yet is still expected as the maximum
    // rather than zero.
    const Case cases[] = {
        { 10.0, 4.0, 2 },
        { 0.0, 4.0, 0 },
        { nan, 1.0, 0 },
        { 1.0, nan, 0 },
        { 1e30, 1e-30, max },
        { 4.0, 0.0, 0 },
        { -8.0, 2.0, 0 },
        { 8.0, -2.0, 0 },
        { inf, 1.0, 0 },
        { 1.0, inf, 0 },
        { 0.5, 1.0, 0 },
        { 7.0, 7.0, 1 },
        { 18446744073709551616.0, 1.0, max },
        { 18446744073709549568.0, 1.0, 18446744073709549568ull },
        { 1e308, 1e-308, max },
        { 0.3, 0.1, 2 }, // 0.3 / 0.1 rounds to 2.9999999999999996
    };
    for (const auto& c : cases)
        EXPECT_EQ (flooredRatio (c.a, c.b), c.expected) << c.a << " / " << c.b;
}

// sampleWeightedValueStrict draws one entry from a list of value and weight pairs, skipping
// entries whose weight is zero, negative, NaN or infinite, and returns the given fallback when
// nothing usable remains or the total weight overflows.
TEST (LongFormHelpersTest, SampleWeightedValueStrict)
{
    const std::uint64_t seed = 77;
    // Rebuilds the same starting random state on each call, so comparing a used state against a
    // fresh one with == shows whether a draw was consumed.
    auto fresh = [&] { return makeSeededRandom (seed, 53, hashRandomContext ({ 1, 2, 3 })); };

    // Lists that give the fallback without a draw.
    const std::vector<std::vector<WeightedValue>> noDraw {
        {},
        { { 0.2, 0.0 }, { 0.5, 0.0 } },
        { { 0.2, -1.0 }, { 0.5, nan } },
        { { 0.2, inf } },
        { { 0.2, 1e308 }, { 0.3, 1e308 } }, // the total overflows
    };
    // Each list here must return the fallback and leave the random state untouched: empty, all
    // zero weights, negative and NaN weights, one infinite weight, and two finite weights whose
    // sum overflows to infinity.
    for (const auto& list : noDraw)
    {
        auto s = fresh();
        EXPECT_EQ (sampleWeightedValueStrict (list, s, 0.42), 0.42);
        EXPECT_EQ (s, fresh());
    }

    // One usable entry: its value after one draw, or the fallback for a value that is not finite.
    {
        auto s = fresh();
        // The NaN-weighted entry is skipped, leaving one usable entry; the call still consumes
        // exactly one nextUnit draw even though the outcome is certain.
        EXPECT_EQ (sampleWeightedValueStrict (std::vector<WeightedValue> { { 0.9, nan }, { 0.3, 2.0 } }, s, -1.0), 0.3);
        auto expected = fresh();
        expected.nextUnit();
        EXPECT_EQ (s, expected);

        auto t = fresh();
        // A finite weight with an infinite value yields the fallback 0.25 instead of the value.
        EXPECT_EQ (sampleWeightedValueStrict (std::vector<WeightedValue> { { inf, 1.0 } }, t, 0.25), 0.25);
    }

    // The draw walks the usable entries in order.
    const std::vector<WeightedValue> list { { 0.1, 1.0 }, { 0.7, 0.0 }, { 0.2, inf }, { 0.3, 3.0 }, { 0.4, -2.0 } };
    // Only the weights 1.0 and 3.0 count, for a total of 4. Worked case: u = 0.2 gives 0.8, below
    // 1, so 0.1; u = 0.5 gives 2.0, so 0.3. The skipped entries between them must not shift the
    // walk.
    for (std::uint64_t k = 0; k < 200; ++k)
    {
        auto s = makeSeededRandom (k, 53, 0);
        // The probe copy peeks at the draw the function is about to take without disturbing the
        // state passed in.
        auto probe = s;
        const double u = probe.nextUnit();
        const double expected = u * 4.0 < 1.0 ? 0.1 : 0.3;
        EXPECT_EQ (sampleWeightedValueStrict (list, s, 9.0), expected);
    }
}

// PreparedDistribution builds its lookup once from a list; draw must match the strict walk bit for
// bit and consume the same draws, across 300 random lists with odd weights and occasional NaN
// values.
TEST (LongFormHelpersTest, PreparedDistributionDrawsLikeTheStrictWalk)
{
    std::mt19937_64 random (11);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    // Zero, negative, NaN and infinite weights test skipping, while 1e-300 and the smallest
    // subnormal test lists whose usable total is tiny.
    const double oddWeights[] = { 0.0, -1.0, nan, inf, 1e-300, 5e-324 };
    for (int list = 0; list < 300; ++list)
    {
        // Lengths cycle from 0 to 39, so empty lists appear among the cases.
        std::vector<WeightedValue> values (static_cast<std::size_t> (list % 40));
        for (auto& v : values)
        {
            v.value = unit (random) - 0.5;
            // About a fifth of the entries get an odd weight; the rest get a uniform weight below
            // 3.
            v.weight = unit (random) < 0.2 ? oddWeights[random() % 6] : unit (random) * 3.0;
            if (unit (random) < 0.05)
                v.value = nan;
        }
        const PreparedDistribution prepared (values);
        for (std::uint64_t k = 0; k < 50; ++k)
        {
            auto a = makeSeededRandom (k, 53, static_cast<std::uint64_t> (list));
            auto b = a;
            const double strict = sampleWeightedValueStrict (values, a, 0.75);
            const double fast = prepared.draw (b, 0.75);
            ASSERT_TRUE (test::sameBits (strict, fast)) << list << " " << k;
            // Equal states after both calls mean the prepared path takes exactly as many draws as
            // the strict path.
            ASSERT_EQ (a, b); // the same draws taken
        }
    }
    // A default-constructed distribution acts like an empty list: it returns the fallback and
    // takes no draw.
    const PreparedDistribution none;
    auto s = makeSeededRandom (1, 2, 3);
    const auto before = s;
    EXPECT_EQ (none.draw (s, 0.3), 0.3);
    EXPECT_EQ (s, before);
}

// Compares renders with the tables in BarRenderingGolden.h. Each barsOfEveryFamily entry gives a
// family, a bar, its intensity, its hit count and a slice of placements starting at first, and
// each placement packs step * 8 + role.
TEST (LongFormHelpersTest, HitsOfEveryFamilyMatchAnIndependentRendering)
{
    // Expected hits from tests/reference/bar_rendering.py, written independently of this code.
    namespace ref = ::reference::rendering;
    for (const auto& expected : ref::barsOfEveryFamily)
    {
        const auto family = static_cast<GrooveFamily> (expected.family);
        const auto recipe = makeHouseRecipe (makeSettings (family, LongFormMode::Dna, ref::activity, ref::evolution), ref::seed);
        const auto bar = static_cast<std::uint64_t> (expected.bar);
        SCOPED_TRACE (std::string (grooveFamilyName (family)) + " bar " + std::to_string (bar));
        BarEventBuffer buffer;
        ASSERT_TRUE (recipe.renderBar (bar, buffer));
        // Intensity is matched within 1e-15 rather than exactly.
        const auto c = computeBarContext (recipe, bar);
        EXPECT_NEAR (c.intensity, expected.intensity, 1e-15);

        ASSERT_EQ (buffer.count(), (std::size_t) expected.count);
        // The set of placed codes feeds the second check, where shouldPlaceHit is tried for every
        // position and each of the six roles.
        std::set<int> placed;
        for (int i = 0; i < expected.count; ++i)
        {
            // Worked case: code 21 decodes to step 2, beat 0.5 and role 5.
            const int code = ref::placements[(std::size_t) (expected.first + i)];
            placed.insert (code);
            EXPECT_EQ (buffer[(std::size_t) i].beat, (code / 8) * 0.25) << "hit " << i;
            EXPECT_EQ (static_cast<int> (buffer[(std::size_t) i].role), code % 8) << "hit " << i;
        }
        // The placement decision itself agrees for every pair, placed or not.
        for (const auto& position : recipe.dna().positions)
            for (int r = 0; r < 6; ++r)
                EXPECT_EQ (shouldPlaceHit (recipe, c, position, static_cast<RhythmRole> (r)),
                           placed.count ((int) position.step * 8 + r) == 1)
                    << "step " << position.step << " role " << r;
    }

    // Identities, velocities and microtimings of a few bars in every family.
    for (const auto& expected : ref::detailedBars)
    {
        // The detailed tables check each hit's id, velocity and microtiming exactly, in render
        // order, for the same seed, activity and evolution.
        const auto family = static_cast<GrooveFamily> (expected.family);
        const auto recipe = makeHouseRecipe (makeSettings (family, LongFormMode::Dna, ref::activity, ref::evolution), ref::seed);
        SCOPED_TRACE (std::string (grooveFamilyName (family)) + " bar " + std::to_string (expected.bar));
        BarEventBuffer buffer;
        ASSERT_TRUE (recipe.renderBar ((std::uint64_t) expected.bar, buffer));
        ASSERT_EQ (buffer.count(), (std::size_t) expected.count);
        for (int i = 0; i < expected.count; ++i)
        {
            const auto& want = ref::detailedHits[(std::size_t) (expected.first + i)];
            const auto& hit = buffer[(std::size_t) i];
            EXPECT_EQ (hit.id, want.id) << "hit " << i;
            EXPECT_EQ (hit.velocity, want.velocity) << "hit " << i;
            EXPECT_EQ (hit.microtiming, want.microtiming) << "hit " << i;
        }
    }
}

// Spot checks of the role tables. Roles 6 and 7, beyond the six that get placed, have mobility 0;
// role 9 reads the Anchor column for HalfTime; family 9 gives a factor of 1; Balanced gives 1 for
// every placed role. In the Minimal position table, Ghost and Percussion share 0.62 at step 13,
// and role 6 gives 1.
TEST (LongFormHelpersTest, RoleTables)
{
    const double mobility[] = { 0.08, 0.1, 1.0, 0.92, 0.84, 0.48, 0.0, 0.0 };
    for (int r = 0; r < 8; ++r)
        EXPECT_EQ (roleMobility (static_cast<RhythmRole> (r)), mobility[r]) << r;

    EXPECT_EQ (familyRoleFactor (GrooveFamily::PercussionLed, RhythmRole::Percussion), 2.25);
    EXPECT_EQ (familyRoleFactor (GrooveFamily::Rolling, RhythmRole::Subdivision), 1.7);
    EXPECT_EQ (familyRoleFactor (GrooveFamily::Minimal, RhythmRole::Ghost), 0.12);
    EXPECT_EQ (familyRoleFactor (GrooveFamily::HalfTime, static_cast<RhythmRole> (9)), 0.92); // Anchor column
    EXPECT_EQ (familyRoleFactor (static_cast<GrooveFamily> (9), RhythmRole::Texture), 1.0);
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ (familyRoleFactor (GrooveFamily::Balanced, static_cast<RhythmRole> (r)), 1.0);

    EXPECT_EQ (minimalPositionTable (0, RhythmRole::Anchor), 1.35);
    EXPECT_EQ (minimalPositionTable (8, RhythmRole::Backbeat), 1.4);
    EXPECT_EQ (minimalPositionTable (13, RhythmRole::Ghost), 0.62);
    EXPECT_EQ (minimalPositionTable (13, RhythmRole::Percussion), 0.62);
    EXPECT_EQ (minimalPositionTable (15, RhythmRole::Texture), 0.86);
    EXPECT_EQ (minimalPositionTable (4, static_cast<RhythmRole> (6)), 1.0);
}

// positionBucket maps a step within a bar of the given step count to one of sixteen buckets,
// floor(step * 16 / count), clamped to 15 and zero for a count of zero. Worked case: step 5 of 12
// gives 80 / 12 = 6.67, so bucket 6.
TEST (LongFormHelpersTest, PositionBucket)
{
    EXPECT_EQ (positionBucket (0, 16), 0u);
    EXPECT_EQ (positionBucket (15, 16), 15u);
    EXPECT_EQ (positionBucket (5, 12), 6u);
    EXPECT_EQ (positionBucket (63, 64), 15u);
    EXPECT_EQ (positionBucket (3, 64), 0u);
    EXPECT_EQ (positionBucket (2, 3), 10u);
    EXPECT_EQ (positionBucket (7, 0), 0u);
    EXPECT_EQ (positionBucket (40, 16), 15u); // a step past the bar stays in the last sixteenth
}

// Builds the DNA-mode context expected for a bar from the bar number alone: phrase indices for 4,
// 8, 16 and 32 bars are the bar shifted right by 2 to 5, barInPhrase is the bar mod 4, fillBar
// marks the last bar of each eight and bigFillBar the last of each sixteen. Worked case: bar 23
// gives indices 5, 2, 1 and 0, barInPhrase 3, fillBar true and bigFillBar false. Intensity keeps
// its default; tests copy the real one in.
BarContext contextOf (std::uint64_t bar)
{
    BarContext c;
    c.bar = bar;
    c.phrase4Index = bar >> 2;
    c.phrase8Index = bar >> 3;
    c.phrase16Index = bar >> 4;
    c.phrase32Index = bar >> 5;
    c.barInPhrase = static_cast<std::uint8_t> (bar & 3);
    c.fillBar = (bar & 7) == 7;
    c.bigFillBar = (bar & 15) == 15;
    return c;
}

// Exact position multipliers per family, bar, bucket and role. Bars 7 and 15 select fill and
// big-fill contexts, bar 17 moves the phrase indices so the PercussionLed accent moves to another
// bucket, and family 9 gives a factor of 1.
TEST (LongFormHelpersTest, FamilyPositionFactor)
{
    struct Case
    {
        GrooveFamily family;
        std::uint64_t bar;
        std::uint32_t bucket;
        RhythmRole role;
        double expected;
    };
    using F = GrooveFamily;
    using R = RhythmRole;
    const Case cases[] = {
        { F::Balanced, 0, 3, R::Anchor, 1.0 },
        { F::Minimal, 0, 10, R::Anchor, 1.36 },
        { F::Pocket, 0, 6, R::Subdivision, 1.28 },
        { F::Pocket, 0, 4, R::Subdivision, 0.84 },
        { F::Pocket, 0, 5, R::Subdivision, 0.62 },
        { F::Pocket, 0, 7, R::Ghost, 1.42 },
        { F::Pocket, 0, 6, R::Percussion, 0.76 },
        { F::Pocket, 0, 8, R::Texture, 1.08 },
        { F::Pocket, 0, 9, R::Backbeat, 0.88 },
        { F::Broken, 0, 0, R::Anchor, 1.16 },
        { F::Broken, 0, 3, R::Backbeat, 1.68 },
        { F::Broken, 0, 6, R::Anchor, 1.14 },
        { F::Broken, 0, 8, R::Anchor, 0.42 },
        { F::Broken, 0, 0, R::Ghost, 0.56 },
        { F::Broken, 0, 9, R::Ghost, 1.46 },
        { F::Broken, 0, 10, R::Texture, 1.04 },
        { F::Rolling, 0, 4, R::Subdivision, 1.48 },
        { F::Rolling, 0, 5, R::Subdivision, 1.02 },
        { F::Rolling, 0, 4, R::Ghost, 0.82 },
        { F::Rolling, 0, 5, R::Ghost, 1.38 },
        { F::Rolling, 0, 4, R::Percussion, 1.04 },
        { F::Rolling, 0, 6, R::Anchor, 0.9 },
        { F::HalfTime, 0, 0, R::Anchor, 1.26 },
        { F::HalfTime, 0, 8, R::Anchor, 1.08 },
        { F::HalfTime, 0, 4, R::Anchor, 0.46 },
        { F::HalfTime, 0, 8, R::Backbeat, 3.2 },
        { F::HalfTime, 0, 12, R::Backbeat, 0.06 },
        { F::HalfTime, 0, 2, R::Backbeat, 0.3 },
        { F::HalfTime, 0, 7, R::Ghost, 0.48 },
        { F::HalfTime, 0, 8, R::Ghost, 0.72 },
        { F::DoubleTime, 0, 2, R::Anchor, 1.24 },
        { F::DoubleTime, 0, 3, R::Anchor, 0.44 },
        { F::DoubleTime, 0, 6, R::Backbeat, 1.82 },
        { F::DoubleTime, 0, 4, R::Backbeat, 0.92 },
        { F::DoubleTime, 0, 5, R::Backbeat, 0.7 },
        { F::DoubleTime, 0, 4, R::Subdivision, 1.42 },
        { F::DoubleTime, 0, 1, R::Subdivision, 0.94 },
        { F::DoubleTime, 0, 2, R::Texture, 0.94 },
        { F::DoubleTime, 0, 3, R::Percussion, 1.12 },
        { F::FillDriven, 0, 0, R::Anchor, 0.92 },
        { F::FillDriven, 7, 0, R::Backbeat, 0.88 },
        { F::FillDriven, 0, 13, R::Ghost, 0.58 },
        { F::FillDriven, 15, 7, R::Ghost, 1.42 },
        { F::FillDriven, 15, 8, R::Ghost, 2.7 },
        { F::FillDriven, 7, 11, R::Texture, 1.42 },
        { F::FillDriven, 7, 12, R::Texture, 2.05 },
        { F::PercussionLed, 0, 4, R::Percussion, 1.82 },  // accent at q = (0 + 0) & 3
        { F::PercussionLed, 17, 6, R::Percussion, 1.82 }, // accent at q = (1 + 1) & 3
        { F::PercussionLed, 17, 4, R::Percussion, 0.88 },
        { F::PercussionLed, 0, 8, R::Texture, 1.34 },
        { F::PercussionLed, 0, 9, R::Texture, 0.94 },
        { F::PercussionLed, 0, 0, R::Anchor, 0.84 },
        { F::PercussionLed, 0, 2, R::Backbeat, 0.54 },
        { F::PercussionLed, 0, 2, R::Ghost, 0.82 },
        { F::PercussionLed, 0, 3, R::Subdivision, 1.12 },
        { static_cast<F> (9), 0, 8, R::Backbeat, 1.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (familyPositionFactor (c.family, contextOf (c.bar), c.bucket, c.role), c.expected)
            << grooveFamilyName (c.family) << " bar " << c.bar << " bucket " << c.bucket << " role "
            << static_cast<int> (c.role);
}

// Floors that a family lifts a chance to, each written as a base plus a slope times activity 0.5;
// buckets a family does not favour, the Balanced family and the out-of-range family 11 give
// exactly 0. Worked case: Minimal Anchor at bucket 0 gives 0.24 + 0.05 = 0.29 in bar 0 and 0.29 *
// 0.8 = 0.232 in fill bar 7.
TEST (LongFormHelpersTest, GroovePositionWeight)
{
    struct Case
    {
        GrooveFamily family;
        std::uint64_t bar;
        std::uint32_t bucket;
        RhythmRole role;
        double expected; // at activity 0.5
    };
    using F = GrooveFamily;
    using R = RhythmRole;
    const Case cases[] = {
        { F::Balanced, 0, 0, R::Anchor, 0.0 },
        { F::Minimal, 0, 0, R::Anchor, 0.24 + 0.1 * 0.5 },
        { F::Minimal, 7, 0, R::Anchor, (0.24 + 0.1 * 0.5) * 0.8 },
        { F::Minimal, 0, 13, R::Anchor, 0.075 + 0.085 * 0.5 },
        { F::Minimal, 0, 1, R::Anchor, 0.0 },
        { F::Minimal, 0, 12, R::Backbeat, 0.085 + 0.075 * 0.5 },
        { F::Minimal, 0, 15, R::Subdivision, 0.045 + 0.045 * 0.5 },
        { F::Minimal, 0, 3, R::Ghost, 0.0 },
        { F::Minimal, 0, 6, R::Percussion, 0.025 + 0.035 * 0.5 },
        { F::Minimal, 15, 9, R::Texture, (0.018 + 0.022 * 0.5) * 0.8 },
        { F::Pocket, 0, 7, R::Ghost, 0.025 + 0.035 * 0.5 },
        { F::Pocket, 0, 6, R::Ghost, 0.0 },
        { F::Pocket, 0, 2, R::Subdivision, 0.025 + 0.025 * 0.5 },
        { F::Broken, 0, 1, R::Anchor, 0.055 + 0.075 * 0.5 },  // phrase16 even: q = 1
        { F::Broken, 0, 3, R::Anchor, 0.0 },
        { F::Broken, 16, 3, R::Backbeat, 0.055 + 0.075 * 0.5 }, // phrase16 odd: q = 3
        { F::Broken, 16, 1, R::Backbeat, 0.0 },
        { F::Broken, 0, 5, R::Percussion, 0.035 + 0.045 * 0.5 },
        { F::Broken, 0, 5, R::Subdivision, 0.0 },
        { F::Rolling, 0, 4, R::Subdivision, 0.085 + 0.115 * 0.5 },
        { F::Rolling, 0, 5, R::Subdivision, 0.025 + 0.04 * 0.5 },
        { F::Rolling, 0, 5, R::Ghost, 0.03 + 0.045 * 0.5 },
        { F::Rolling, 0, 4, R::Ghost, 0.0 },
        { F::HalfTime, 0, 0, R::Anchor, 0.58 + 0.18 * 0.5 },
        { F::HalfTime, 0, 8, R::Backbeat, 0.54 + 0.22 * 0.5 },
        { F::HalfTime, 0, 4, R::Backbeat, 0.0 },
        { F::DoubleTime, 0, 6, R::Anchor, 0.065 + 0.075 * 0.5 },
        { F::DoubleTime, 0, 14, R::Backbeat, 0.25 + 0.18 * 0.5 },
        { F::DoubleTime, 0, 8, R::Subdivision, 0.085 + 0.075 * 0.5 },
        { F::FillDriven, 15, 8, R::Ghost, 0.24 + 0.1 * 0.5 },
        { F::FillDriven, 15, 7, R::Ghost, 0.0 },
        { F::FillDriven, 7, 12, R::Texture, 0.13 + 0.1 * 0.5 },
        { F::FillDriven, 7, 11, R::Texture, 0.0 },
        { F::FillDriven, 0, 15, R::Percussion, 0.0 },
        { F::FillDriven, 15, 15, R::Anchor, 0.0 },
        { F::PercussionLed, 0, 4, R::Percussion, 0.2 + 0.18 * 0.5 },
        { F::PercussionLed, 0, 5, R::Percussion, 0.055 + 0.065 * 0.5 },
        { F::PercussionLed, 0, 12, R::Texture, 0.045 + 0.055 * 0.5 },
        { F::PercussionLed, 0, 13, R::Texture, 0.0 },
        { static_cast<F> (11), 0, 0, R::Anchor, 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (groovePositionWeight (c.family, contextOf (c.bar), c.bucket, c.role, 0.5), c.expected)
            << grooveFamilyName (c.family) << " bar " << c.bar << " bucket " << c.bucket << " role "
            << static_cast<int> (c.role);
}

// ---------------------------------------------------------------- bar context

TEST (LongFormContextTest, IndicesFlagsAndIntensity)
{
    // The default recipe, with bars up to 2^40 and the largest 64-bit value, to check that the
    // shifts and masks give the plain indices and flags at any bar and that intensity stays
    // between 0.72 and 1.3.
    const auto recipe = makeHouseRecipe (makeSettings());
    for (const std::uint64_t bar : { 0ull, 3ull, 7ull, 15ull, 23ull, 31ull, 100ull, 1ull << 40, ~0ull })
    {
        const auto c = computeBarContext (recipe, bar);
        auto expected = contextOf (bar);
        // Intensity comes from random streams, so it is copied in and == compares only the indices
        // and flags.
        expected.intensity = c.intensity;
        EXPECT_EQ (c, expected) << bar;
        EXPECT_GE (c.intensity, 0.72);
        EXPECT_LE (c.intensity, 1.3);
    }
    EXPECT_TRUE (computeBarContext (recipe, 7).fillBar);
    EXPECT_FALSE (computeBarContext (recipe, 7).bigFillBar);
    EXPECT_TRUE (computeBarContext (recipe, 15).bigFillBar);
}

// Intensity depends only on the four-bar phrase: the three later bars of each phrase repeat its
// first bar's value, while at evolution 1 the 64 phrases must give more than 32 distinct values.
TEST (LongFormContextTest, IntensityIsSharedWithinAFourBarPhraseAndDrifts)
{
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 0.5, 1.0));
    std::set<double> distinct;
    for (std::uint64_t phrase = 0; phrase < 64; ++phrase)
    {
        const double first = computeBarContext (recipe, phrase * 4).intensity;
        distinct.insert (first);
        for (std::uint64_t k = 1; k < 4; ++k)
            EXPECT_EQ (computeBarContext (recipe, phrase * 4 + k).intensity, first);
    }
    EXPECT_GT (distinct.size(), 32u);

    // Without evolution only the four- and eight-bar jitters remain.
    const auto calm = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 0.5, 0.0));
    // At evolution 0, intensity must equal exactly 1 + j4 + 0.35 * j8, where j4 comes from stream
    // 49 with context {4, phrase4} within ±0.035 and j8 from context {8, phrase8} within ±0.055,
    // using seed 1 as the recipe does. The largest result is then 1 + 0.035 + 0.01925 = 1.05425.
    for (std::uint64_t bar = 0; bar < 256; bar += 4)
    {
        const double j4 = makeSeededRandom (1, 49, hashRandomContext ({ 4, bar >> 2 })).uniform (-0.035, 0.035);
        const double j8 = makeSeededRandom (1, 49, hashRandomContext ({ 8, bar >> 3 })).uniform (-0.055, 0.055);
        EXPECT_EQ (computeBarContext (calm, bar).intensity, 1.0 + j4 + j8 * 0.35);
    }
}

// In FreeRandom mode the context carries only the bar number; even bar 15 gets no phrase indices,
// fill flags or intensity beyond the defaults.
TEST (LongFormContextTest, FreeRandomModeSetsOnlyTheBar)
{
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Pocket, LongFormMode::FreeRandom));
    const auto c = computeBarContext (recipe, 15);
    BarContext expected;
    expected.bar = 15;
    EXPECT_EQ (c, expected);
}

// ---------------------------------------------------------------- placement and shaping

RhythmDnaPosition positionWith (std::uint32_t step, double roleProbability, double probability = 1.0)
{
    // Builds a DNA position at the given step with every role probability set to the same value
    // and an overall probability that defaults to 1.
    RhythmDnaPosition p;
    p.step = step;
    p.probability = probability;
    p.roleProbability.fill (roleProbability);
    return p;
}

// Balanced shaping returns the chance passed in, even out-of-range chances such as -1 and 2.5, so
// no clamping happens at this stage.
TEST (LongFormPlacementTest, BalancedShapingReturnsTheChanceUnchanged)
{
    const auto recipe = makeHouseRecipe (makeSettings());
    const auto c = computeBarContext (recipe, 5);
    for (const double g : { -1.0, 0.0, 0.37, 1.0, 2.5 })
        EXPECT_EQ (familyShapedChance (recipe, c, positionWith (3, 1.0), RhythmRole::Ghost, g), g);
}

// For every family except Balanced, a shaped chance must equal the floor (groovePositionWeight
// times 0.8) or lie between base * (1 - o) * 0.7 and base * (1 + o) * 1.7, where base is position
// factor times role factor times the chance, and o is (0.65 * evolution + 0.35) times the family's
// width. It must never fall below the floor, and a zero chance must give exactly the floor.
TEST (LongFormPlacementTest, FamilyShapingStaysWithinItsJitterOrOnItsFloor)
{
    // Indexed by family value; the Balanced entry is never read. Worked case: Pocket's width 0.08
    // at evolution 0.6 gives o = 0.74 * 0.08 = 0.0592.
    const double widths[] = { 0.0, 0.025, 0.08, 0.22, 0.1, 0.07, 0.1, 0.18, 0.16 };
    for (const auto family : allGrooveFamilies)
    {
        if (family == GrooveFamily::Balanced)
            continue;
        const double evolution = 0.6;
        const double activity = 0.4;
        const auto recipe = makeHouseRecipe (makeSettings (family, LongFormMode::Dna, activity, evolution));
        const double o = (0.65 * evolution + 0.35) * widths[static_cast<int> (family)];
        // A plain bar, a fill bar, a big-fill bar and a plain bar from a later phrase.
        for (std::uint64_t bar : { 0ull, 7ull, 15ull, 21ull })
        {
            const auto c = computeBarContext (recipe, bar);
            for (std::uint32_t step = 0; step < 16; ++step)
            {
                for (int r = 0; r < 6; ++r)
                {
                    const auto role = static_cast<RhythmRole> (r);
                    // Overall probability 0.8 instead of the default 1, so the position's own
                    // probability enters the result.
                    const auto position = positionWith (step, 1.0, 0.8);
                    const double g = 0.3;
                    const double result = familyShapedChance (recipe, c, position, role, g);
                    // The step is passed as the bucket, which matches positionBucket for a
                    // sixteen-step bar.
                    const double base = familyPositionFactor (family, c, step, role) * familyRoleFactor (family, role)
                                        * g;
                    const double floor = groovePositionWeight (family, c, step, role, activity) * 0.8;
                    const bool onFloor = result == floor;
                    // The small slack below the lower bound absorbs rounding in the product.
                    const bool inJitter = result >= base * (1.0 - o) * 0.7 - 1e-12 && result <= base * (1.0 + o) * 1.7;
                    EXPECT_TRUE (onFloor || inJitter) << grooveFamilyName (family) << " " << step << " " << r;
                    EXPECT_GE (result, floor);
                    // The floor alone without a chance.
                    EXPECT_EQ (familyShapedChance (recipe, c, position, role, 0.0), floor);
                }
            }
        }
    }
}

// With a zero chance, the Minimal floor for Texture must be positive on every step divisible by 4
// and exactly zero on all the other steps of a 64-step bar.
TEST (LongFormPlacementTest, MinimalFloorsOnlyTheFirstStepOfEachSixteenth)
{
    auto dna = test::makeDenseDna (2, 0.0);
    // Built directly from the DNA with seed 1 and no overrides, instead of through
    // makeHouseRecipe.
    const LongFormRhythmRecipe recipe (dna, 1, makeSettings (GrooveFamily::Minimal), {});
    const auto c = computeBarContext (recipe, 2);
    for (std::uint32_t step = 0; step < 64; ++step)
    {
        const double floor = familyShapedChance (recipe, c, positionWith (step, 0.0), RhythmRole::Texture, 0.0);
        if (step % 4 == 0)
        {
            EXPECT_GT (floor, 0.0) << step;
        }
        else
        {
            EXPECT_EQ (floor, 0.0) << step;
        }
    }
}

// Only Balanced is checked. At evolution 0 a role with zero probability is never placed outside
// fill bars, on any of sixteen steps in 64 bars.
TEST (LongFormPlacementTest, SilentRoleStaysSilentWithoutEvolutionOutsideFills)
{
    for (const auto family : allGrooveFamilies)
    {
        if (family != GrooveFamily::Balanced)
            continue; // other families may lift a silent role to their floor
        const auto recipe = makeHouseRecipe (makeSettings (family, LongFormMode::Dna, 1.0, 0.0));
        for (std::uint64_t bar = 0; bar < 64; ++bar)
        {
            const auto c = computeBarContext (recipe, bar);
            // Fill bars are skipped because they may add hits to roles the DNA leaves silent.
            if (c.fillBar)
                continue;
            for (std::uint32_t step = 0; step < 16; ++step)
                for (int r = 0; r < 6; ++r)
                    ASSERT_FALSE (shouldPlaceHit (recipe, c, positionWith (step, 0.0), static_cast<RhythmRole> (r)));
        }
    }
}

// Bars 15, 31 and so on up to 639 are the 40 big-fill bars. With zero role probability, Anchor
// must stay silent through the first eight steps, while Subdivision must be placed in more than a
// quarter of its 320 late-step chances.
TEST (LongFormPlacementTest, FillBarsAddHitsToMobileRolesLateInTheBar)
{
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 1.0, 0.0));
    int lateSubdivision = 0;
    for (std::uint64_t bar = 15; bar < 16 * 40; bar += 16)
    {
        const auto c = computeBarContext (recipe, bar);
        ASSERT_TRUE (c.bigFillBar);
        for (std::uint32_t step = 0; step < 16; ++step)
        {
            // Anchor is not mobile enough for extra fill hits, and gets no boost before the middle.
            if (step < 8)
            {
                EXPECT_FALSE (shouldPlaceHit (recipe, c, positionWith (step, 0.0), RhythmRole::Anchor));
            }
            if (step >= 8 && shouldPlaceHit (recipe, c, positionWith (step, 0.0), RhythmRole::Subdivision))
                ++lateSubdivision;
        }
    }
    // 40 bars times 8 late steps gives 320 chances; a quarter of them is 80.
    EXPECT_GT (lateSubdivision, 40 * 8 / 4);
}

// Anchor with role probability 1 at activity 1 over 64 bars of 16 steps is 1024 chances; more than
// 1013 placed means at most ten misses.
TEST (LongFormPlacementTest, CertainHitsAreAlmostAlwaysPlaced)
{
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 1.0, 0.0));
    int placed = 0, total = 0;
    for (std::uint64_t bar = 0; bar < 64; ++bar)
    {
        const auto c = computeBarContext (recipe, bar);
        for (std::uint32_t step = 0; step < 16; ++step, ++total)
            placed += shouldPlaceHit (recipe, c, positionWith (step, 1.0), RhythmRole::Anchor) ? 1 : 0;
    }
    EXPECT_GT (placed, total * 99 / 100);
    EXPECT_LE (placed, total);
}

// Over 60000 calls, spread as 32 hit indices in each of 1875 bars, the free role frequencies must
// match these base weights, which sum to 1, within 0.01 when evolution is 0.
TEST (LongFormPlacementTest, FreeRoleFollowsTheBaseWeightsWithoutEvolution)
{
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::FreeRandom, 0.5, 0.0));
    std::array<int, 6> counts {};
    const int draws = 60000;
    for (int i = 0; i < draws; ++i)
    {
        const auto role = chooseFreeRole (recipe, static_cast<std::uint64_t> (i / 32), static_cast<std::uint64_t> (i % 32));
        ASSERT_LT (static_cast<int> (role), 6);
        ++counts[static_cast<std::size_t> (role)];
    }
    const double weights[] = { 0.18, 0.16, 0.21, 0.13, 0.23, 0.09 };
    for (int r = 0; r < 6; ++r)
        EXPECT_NEAR (counts[static_cast<std::size_t> (r)] / double (draws), weights[r], 0.01) << r;
}

// ---------------------------------------------------------------- rendering

TEST (LongFormRenderTest, BeyondTheLengthRendersNothing)
{
    // A recipe of 64 bars with an override placed past its end. Bar 64 returns false and leaves
    // the buffer empty, dropping the override, yet the buffer still records bar 64 and that bar's
    // context.
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 0.5, 0.5, 64), 1,
                                         { makeOverride (64, 5) });
    BarEventBuffer buffer;
    ASSERT_TRUE (recipe.renderBar (63, buffer));
    EXPECT_GT (buffer.count(), 0u);
    EXPECT_FALSE (recipe.renderBar (64, buffer));
    EXPECT_EQ (buffer.count(), 0u);
    EXPECT_EQ (buffer.absoluteBar(), 64u);
    EXPECT_EQ (buffer.context(), computeBarContext (recipe, 64));
}

// Every generated hit in 32 bars of each family and mode must carry a nonzero id unique within its
// bar, one of the six placed roles, no sample and no locks, a beat, velocity and played time
// inside the bar, microtiming within ±0.125, and the neutral texture and effect values.
TEST (LongFormRenderTest, GeneratedHitsCarryTheNeutralBlocks)
{
    for (const auto& settings : everyFamilyAndMode())
    {
        const auto recipe = makeHouseRecipe (settings);
        BarEventBuffer buffer;
        for (std::uint64_t bar = 0; bar < 32; ++bar)
        {
            ASSERT_TRUE (recipe.renderBar (bar, buffer));
            std::set<std::uint64_t> ids;
            for (const auto& hit : buffer)
            {
                EXPECT_NE (hit.id, 0u);
                EXPECT_TRUE (ids.insert (hit.id).second) << "duplicate id in bar " << bar;
                // The hit's own bar field stays 0, while the buffer carries the absolute bar.
                EXPECT_EQ (hit.bar, 0u);
                EXPECT_LT (static_cast<int> (hit.role), 6);
                EXPECT_TRUE (hit.sampleId.empty());
                EXPECT_FALSE (hit.hasAnyLock());
                EXPECT_GE (hit.beat, 0.0);
                EXPECT_LT (hit.beat, 4.0);
                EXPECT_GE (hit.velocity, 0.0);
                EXPECT_LE (hit.velocity, 1.0);
                EXPECT_GE (hit.beat + hit.microtiming, 0.0);
                EXPECT_LT (hit.beat + hit.microtiming, 4.0);
                EXPECT_LE (std::abs (hit.microtiming), 0.125);
                EXPECT_EQ (hit.textureBrightness, 0.5f);
                EXPECT_EQ (hit.textureTransient, 0.5f);
                EXPECT_EQ (hit.textureDecay, 0.5f);
                EXPECT_EQ (hit.textureSaturation, 0.0f);
                EXPECT_EQ (hit.fxFilterCutoff, 1.0f);
                EXPECT_EQ (hit.fxDelaySend, 0.0f);
                EXPECT_EQ (hit.fxReverbSend, 0.0f);
                EXPECT_EQ (hit.fxModulationDepth, 0.0f);
            }
        }
    }
}

// In DNA mode every beat is a whole sixteenth and every id is the first nextU64 of stream 55 with
// context {bar, step, role} under seed 1. Worked case: a hit at beat 0.75 has step 3.
TEST (LongFormRenderTest, DnaHitsSitOnTheirStepsWithTheirStreams)
{
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 0.5, 0.5));
    BarEventBuffer buffer;
    ASSERT_TRUE (recipe.renderBar (2, buffer));
    ASSERT_GT (buffer.count(), 4u);
    for (const auto& hit : buffer)
    {
        const double stepValue = hit.beat * 4.0;
        ASSERT_EQ (stepValue, std::floor (stepValue));
        const auto step = static_cast<std::uint64_t> (stepValue);
        const auto r = static_cast<std::uint64_t> (hit.role);
        EXPECT_EQ (hit.id, makeSeededRandom (1, 55, hashRandomContext ({ 2, step, r })).nextU64());
    }
    // Positions in model order, roles in role order.
    for (std::size_t i = 1; i < buffer.count(); ++i)
    {
        // Hits come in ascending beat order, and hits on the same beat come in role order.
        const bool ordered = buffer[i - 1].beat < buffer[i].beat
                             || (buffer[i - 1].beat == buffer[i].beat && buffer[i - 1].role < buffer[i].role);
        EXPECT_TRUE (ordered) << i;
    }
}

// Suppressing the second hit of a bar removes exactly that hit; the same
// override in the next bar changes nothing in this one.
void expectSuppressionRemovesOnlyItsHit (const LongFormSettings& settings, std::uint64_t bar)
{
    // Renders the bar without overrides, then suppresses its second hit through an override with
    // the same id, beat and role. The result must be the plain bar minus that hit, with every
    // other hit unchanged and in the same order.
    const auto plain = makeHouseRecipe (settings);
    BarEventBuffer before;
    ASSERT_TRUE (plain.renderBar (bar, before));
    // At least three hits, so the check covers a hit before the suppressed one and at least one
    // after it.
    ASSERT_GE (before.count(), 3u);

    auto o = makeOverride (bar, before[1].id, before[1].beat, before[1].role, false, true);
    const auto recipe = makeHouseRecipe (settings, 1, { o });
    BarEventBuffer after;
    ASSERT_TRUE (recipe.renderBar (bar, after));
    ASSERT_EQ (after.count(), before.count() - 1);
    EXPECT_TRUE (test::sameHit (after[0], before[0]));
    for (std::size_t i = 1; i < after.count(); ++i)
        EXPECT_TRUE (test::sameHit (after[i], before[i + 1])) << i;

    // Moved to the next bar, the same override must leave this bar bit-identical, so an override
    // acts only on its own absoluteBar.
    o.absoluteBar = bar + 1;
    const auto elsewhere = makeHouseRecipe (settings, 1, { o });
    ASSERT_TRUE (elsewhere.renderBar (bar, after));
    EXPECT_TRUE (sameBar (after, before));
}

// Runs the suppression check in bar 10 for every family and free mode, then checks a kept
// override.
TEST (LongFormRenderTest, SuppressedOverrideRemovesItsHitAndKeptOverrideStandsInForIt)
{
    for (const auto& settings : everyFamilyAndMode())
    {
        SCOPED_TRACE (grooveFamilyName (settings.family));
        expectSuppressionRemovesOnlyItsHit (settings, 10);
    }

    const auto settings = makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 0.5, 0.5);
    const auto plain = makeHouseRecipe (settings);
    BarEventBuffer before;
    ASSERT_TRUE (plain.renderBar (10, before));
    ASSERT_GE (before.count(), 3u);
    const RhythmEvent target = before[1];

    // Kept: emitted once, first, with the override's values.
    {
        // A kept override reusing the target's id but with a new velocity, sample and lock must
        // appear first with exactly its own values, and the generated hit with that id must
        // vanish, so the hit count stays the same.
        LongFormOverride kept;
        kept.absoluteBar = 10;
        kept.event = target;
        kept.event.velocity = 0.11;
        kept.event.sampleId = "snare-7";
        kept.event.lockSample = true;
        const auto recipe = makeHouseRecipe (settings, 1, { kept });
        BarEventBuffer after;
        ASSERT_TRUE (recipe.renderBar (10, after));
        ASSERT_EQ (after.count(), before.count());
        EXPECT_EQ (after[0], kept.event);
        EXPECT_EQ (std::count_if (after.begin(), after.end(), [&] (const RhythmEvent& e) { return e.id == target.id; }),
                   1);
    }
}

// A drawn override hides the generated hit only when it is drawn by the user, not erased, in the
// same bar, for the same role and close enough to the same beat. A shift of 2^-14 beat still
// counts as the same beat and 2^-12 does not. The override itself is always emitted first when it
// falls in this bar and is not erased.
TEST (LongFormRenderTest, ADrawnHitStandsInForTheGeneratedHitOfItsRoleAtItsPlace)
{
    struct Case
    {
        const char* name;
        double beatShift;
        int roleShift;
        bool userDrawn, suppressed;
        std::uint64_t barShift;
        bool hidesTarget;
    };
    const Case cases[] = {
        { "drawn on it", 0.0, 0, true, false, 0, true },
        { "drawn within half the drawing grid", 0.00006103515625, 0, true, false, 0, true },
        { "drawn just beyond", 0.000244140625, 0, true, false, 0, false },
        { "drawn for another role", 0.0, 1, true, false, 0, false },
        { "drawn but erased", 0.0, 0, true, true, 0, false },
        { "kept, not drawn, with another id", 0.0, 0, false, false, 0, false },
        { "drawn in the next bar", 0.0, 0, true, false, 1, false },
    };
    constexpr std::uint64_t bar = 10;
    constexpr std::uint64_t drawnId = 0xD8A3ull;
    for (const auto& settings : everyFamilyAndMode())
    {
        SCOPED_TRACE (settings.mode == LongFormMode::FreeRandom ? "free random" : grooveFamilyName (settings.family));
        BarEventBuffer before;
        ASSERT_TRUE (makeHouseRecipe (settings).renderBar (bar, before));
        ASSERT_GE (before.count(), 2u);
        // The middle hit of the plain bar is the target for every case.
        const RhythmEvent target = before[before.count() / 2];
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            // Another role: one the bar does not play at that beat.
            auto role = target.role;
            // For a role shift of 0 the loop does not run and the target's role is used. Otherwise
            // it tries the following roles in turn and stops at the first one with no hit within
            // 0.001 beat of the target, so the drawn hit cannot hide some other generated hit.
            for (int shift = c.roleShift; shift > 0 && shift < 6; ++shift)
            {
                role = static_cast<RhythmRole> ((static_cast<int> (target.role) + shift) % 6);
                if (std::none_of (before.begin(), before.end(), [&] (const RhythmEvent& hit) {
                        return hit.role == role && std::abs (hit.beat - target.beat) < 0.001;
                    }))
                    break;
            }
            auto drawn = makeOverride (bar + c.barShift, drawnId, target.beat + c.beatShift, role, c.userDrawn,
                                       c.suppressed);
            const auto recipe = makeHouseRecipe (settings, 1, { drawn });
            BarEventBuffer after;
            ASSERT_TRUE (recipe.renderBar (bar, after));

            // The expected bar is the drawn event first, when it lands in this bar and is not
            // erased, then every plain hit except the target when the case hides it. The override
            // with another id that is kept but not drawn therefore adds a hit and hides none.
            std::vector<RhythmEvent> expected;
            if (c.barShift == 0 && ! c.suppressed)
                expected.push_back (drawn.event);
            for (const auto& hit : before)
                if (! (c.hidesTarget && hit.id == target.id))
                    expected.push_back (hit);
            ASSERT_EQ (after.count(), expected.size());
            for (std::size_t i = 0; i < expected.size(); ++i)
                EXPECT_TRUE (test::sameHit (after[i], expected[i])) << i;
        }
    }
}

TEST (LongFormRenderTest, OverridesComeFirstInIdOrderAndRespectTheCap)
{
    // Three overrides in bar 4 given out of id order, with id 200 suppressed: the output must
    // start with 100 then 300, so a suppressed override takes no slot between them.
    std::vector<LongFormOverride> overrides { makeOverride (4, 300, 3.0), makeOverride (4, 100, 0.5),
                                              makeOverride (4, 200, 2.0, RhythmRole::Anchor, false, true) };
    overrides[0].event.sampleId = std::string (256, 'k');
    const auto recipe = makeHouseRecipe (makeSettings(), 1, overrides);
    BarEventBuffer buffer;
    ASSERT_TRUE (recipe.renderBar (4, buffer));
    ASSERT_GE (buffer.count(), 2u);
    EXPECT_EQ (buffer[0].id, 100u);
    EXPECT_EQ (buffer[1].id, 300u);
    // A 256-character sample id must pass through whole.
    EXPECT_EQ (buffer[1].sampleId, std::string (256, 'k'));

    // One hit per bar: only the user's hit.
    const auto capped = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 0.5, 0.5, 0, 1), 1,
                                         { makeOverride (6, 42) });
    ASSERT_TRUE (capped.renderBar (6, buffer));
    ASSERT_EQ (buffer.count(), 1u);
    EXPECT_EQ (buffer[0].id, 42u);
    ASSERT_TRUE (capped.renderBar (5, buffer));
    EXPECT_EQ (buffer.count(), 1u); // one generated hit

    // The same cap in FreeRandom mode, which at activity 1 would otherwise place 25 hits, also
    // leaves only the override.
    const auto cappedFree = makeHouseRecipe (
        makeSettings (GrooveFamily::Balanced, LongFormMode::FreeRandom, 1.0, 0.0, 0, 1), 1, { makeOverride (6, 42) });
    ASSERT_TRUE (cappedFree.renderBar (6, buffer));
    ASSERT_EQ (buffer.count(), 1u);
    EXPECT_EQ (buffer[0].id, 42u);
}

TEST (LongFormRenderTest, SilentBarsHoldOnlyTheirOverridesButFillBarsPlay)
{
    auto dna = makeBuiltInRhythmDna (RhythmStyle::House);
    // Silence odds are read by position in the four-bar phrase: bar 5 sits at position 1, the
    // entry set to 1.0, and must hold only its override, while bar 4 at position 0 still plays.
    dna.barSilenceProbability = { 0.0, 1.0, 0.0, 0.0 };
    const LongFormRhythmRecipe recipe (dna, 1, makeSettings(), { makeOverride (5, 9) });
    BarEventBuffer buffer;
    ASSERT_TRUE (recipe.renderBar (5, buffer));
    ASSERT_EQ (buffer.count(), 1u);
    EXPECT_EQ (buffer[0].id, 9u);
    ASSERT_TRUE (recipe.renderBar (4, buffer));
    EXPECT_GT (buffer.count(), 0u);

    // With every bar silenced, only bars 7, 15 and so on (the fill bars) have hits.
    dna.barSilenceProbability = { 1.0, 1.0, 1.0, 1.0 };
    const LongFormRhythmRecipe silent (dna, 1, makeSettings(), {});
    for (std::uint64_t bar = 0; bar < 64; ++bar)
    {
        ASSERT_TRUE (silent.renderBar (bar, buffer));
        if ((bar & 7) == 7)
        {
            EXPECT_GT (buffer.count(), 0u) << bar;
        }
        else
        {
            EXPECT_EQ (buffer.count(), 0u) << bar;
        }
    }
}

// Dense DNA with Rolling at full activity and evolution gives exactly the cap of 128 hits in each
// of 16 bars, and a cap of 17 with Balanced gives exactly 17.
TEST (LongFormRenderTest, FullBarStopsAtTheCap)
{
    const LongFormRhythmRecipe recipe (test::makeDenseDna (8), 3,
                                       makeSettings (GrooveFamily::Rolling, LongFormMode::Dna, 1.0, 1.0, 0, 128), {});
    BarEventBuffer buffer;
    for (std::uint64_t bar = 0; bar < 16; ++bar)
    {
        ASSERT_TRUE (recipe.renderBar (bar, buffer));
        EXPECT_EQ (buffer.count(), 128u) << bar;
    }
    const LongFormRhythmRecipe small (test::makeDenseDna (8), 3,
                                      makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 1.0, 1.0, 0, 17), {});
    ASSERT_TRUE (small.renderBar (3, buffer));
    EXPECT_EQ (buffer.count(), 17u);
}

TEST (LongFormRenderTest, MicrotimingIsClampedIntoTheBar)
{
    // Every role pushed far early on the first step and far late on the last.
    RhythmDna dna = makeBuiltInRhythmDna (RhythmStyle::House);
    // Each role's microtiming list holds -0.5 and +0.5 beat with equal weight, and every role
    // probability is 1, so hits are pushed to both extremes.
    for (auto& list : dna.microtimingDistributions)
        list = { { -0.5, 1.0 }, { 0.5, 1.0 } };
    for (auto& p : dna.positions)
        p.roleProbability.fill (1.0);

    for (const auto family : allGrooveFamilies)
    {
        const LongFormRhythmRecipe recipe (dna, 5, makeSettings (family, LongFormMode::Dna, 1.0, 0.5), {});
        BarEventBuffer buffer;
        bool sawLate = false;
        for (std::uint64_t bar = 0; bar < 48; ++bar)
        {
            ASSERT_TRUE (recipe.renderBar (bar, buffer));
            for (const auto& hit : buffer)
            {
                const double played = hit.beat + hit.microtiming;
                ASSERT_GE (played, 0.0);
                ASSERT_LT (played, 4.0);
                // Minimal keeps microtiming within ±0.012 beat even under these extreme lists.
                if (family == GrooveFamily::Minimal)
                {
                    ASSERT_GE (hit.microtiming, -0.012);
                    ASSERT_LE (hit.microtiming, 0.012);
                }
                else
                {
                    // Other families must clamp to exactly ±0.125 beat, half of a 0.25-beat step,
                    // except on beat 0, where an early push stops at 0 so a hit never starts
                    // before the bar.
                    ASSERT_TRUE (hit.microtiming == -0.125 || hit.microtiming == 0.125 || hit.beat == 0.0)
                        << hit.microtiming;
                }
                sawLate = sawLate || hit.microtiming > 0.0;
                if (hit.beat == 0.0)
                {
                    ASSERT_GE (hit.microtiming, 0.0); // never before the bar
                }
            }
        }
        // At least one late hit per family, so the late side of the clamp is exercised as well.
        EXPECT_TRUE (sawLate);
    }
}

TEST (LongFormRenderTest, MinimalMicrotimingUnderHouse)
{
    // Under the stock House DNA, Minimal at activity 0.8 and evolution 1 keeps every microtiming
    // within ±0.012 beat and every played time inside the bar for 256 bars.
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Minimal, LongFormMode::Dna, 0.8, 1.0));
    BarEventBuffer buffer;
    for (std::uint64_t bar = 0; bar < 256; ++bar)
    {
        ASSERT_TRUE (recipe.renderBar (bar, buffer));
        for (const auto& hit : buffer)
        {
            ASSERT_GE (hit.microtiming, -0.012);
            ASSERT_LE (hit.microtiming, 0.012);
            ASSERT_GE (hit.beat + hit.microtiming, 0.0);
            ASSERT_LT (hit.beat + hit.microtiming, 4.0);
        }
    }
}

// ---------------------------------------------------------------- free random mode

TEST (LongFormFreeModeTest, HitCounts)
{
    // Free-mode hits per bar start from 1 + 24 * activity, for example 13 at activity 0.5.
    // Evolution spreads the count, by up to 7 at activity 1 and 1 at activity 0, within 1 to 32
    // hits.
    struct Case
    {
        double activity, evolution;
        std::size_t low, high;
    };
    const Case cases[] = {
        { 1.0, 0.0, 25, 25 }, // base 25, no spread
        { 0.0, 0.0, 1, 1 },
        { 0.5, 0.0, 13, 13 },
        { 1.0, 1.0, 18, 32 }, // 25 +- 7, capped at 32
        { 0.0, 1.0, 1, 2 },   // 1 +- 1, at least 1
    };
    for (const auto& c : cases)
    {
        const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::FreeRandom,
                                                           c.activity, c.evolution));
        BarEventBuffer buffer;
        std::set<std::size_t> counts;
        for (std::uint64_t bar = 0; bar < 200; ++bar)
        {
            ASSERT_TRUE (recipe.renderBar (bar, buffer));
            counts.insert (buffer.count());
            ASSERT_GE (buffer.count(), c.low) << c.activity << " " << c.evolution;
            ASSERT_LE (buffer.count(), c.high) << c.activity << " " << c.evolution;
        }
        // When the allowed range is wider than one count, 200 bars must produce more than one
        // distinct count, so the spread is really applied.
        if (c.low != c.high)
        {
            EXPECT_GT (counts.size(), 1u);
        }
    }
}

// The gaps between the hits must fill the four quarter notes exactly: hits
// stay in order, at least 1/64 apart, and never pile up at the end of the bar.
TEST (LongFormFreeModeTest, GapsFillTheBarWithoutPilingUp)
{
    // Three evolutions and four seeds at activity 1, 64 bars each, with the 1e-12 tolerance
    // absorbing rounding of the gaps.
    for (const double evolution : { 0.0, 0.3, 1.0 })
    {
        for (const std::uint64_t seed : { 1ull, 2ull, 99ull, 123456ull })
        {
            const auto recipe = makeHouseRecipe (
                makeSettings (GrooveFamily::Balanced, LongFormMode::FreeRandom, 1.0, evolution), seed);
            BarEventBuffer buffer;
            for (std::uint64_t bar = 0; bar < 64; ++bar)
            {
                ASSERT_TRUE (recipe.renderBar (bar, buffer));
                ASSERT_GE (buffer[0].beat, 1.0 / 64.0);
                for (std::size_t i = 1; i < buffer.count(); ++i)
                    ASSERT_GE (buffer[i].beat - buffer[i - 1].beat, 1.0 / 64.0 - 1e-12)
                        << "seed " << seed << " bar " << bar << " hit " << i;
                // The last hit must stay at least 1/64 beat before the bar's end.
                const double last = buffer[buffer.count() - 1].beat;
                ASSERT_LE (last, 4.0 - 1.0 / 64.0 + 1e-12);
            }
        }
    }
}

TEST (LongFormFreeModeTest, BeatsVelocitiesRolesAndTiming)
{
    // In free mode beats lie between 1/64 and 255/64, microtiming is exactly 0, and velocity is
    // between 0.08 and 1.
    for (const double activity : { 0.0, 0.5, 1.0 })
    {
        const auto recipe
            = makeHouseRecipe (makeSettings (GrooveFamily::Broken, LongFormMode::FreeRandom, activity, 1.0));
        BarEventBuffer buffer;
        for (std::uint64_t bar = 0; bar < 100; ++bar)
        {
            ASSERT_TRUE (recipe.renderBar (bar, buffer));
            for (std::size_t i = 0; i < buffer.count(); ++i)
            {
                const auto& hit = buffer[i];
                ASSERT_GE (hit.beat, 1.0 / 64.0);
                ASSERT_LE (hit.beat, 255.0 / 64.0);
                ASSERT_EQ (hit.microtiming, 0.0);
                ASSERT_GE (hit.velocity, 0.08);
                ASSERT_LE (hit.velocity, 1.0);
                // Role and id depend only on the bar and the hit's index within it: the role must
                // equal chooseFreeRole for that pair, and the id must be the first nextU64 of
                // stream 60 with context {bar, index}.
                ASSERT_EQ (hit.role, chooseFreeRole (recipe, bar, i));
                auto idStream = makeSeededRandom (1, 60, hashRandomContext ({ bar, i }));
                ASSERT_EQ (hit.id, idStream.nextU64());
            }
        }
    }
}

// ---------------------------------------------------------------- determinism

std::vector<BarEventBuffer> renderAll (const LongFormRhythmRecipe& recipe, const std::vector<std::uint64_t>& bars)
{
    // Renders each listed bar into its own buffer, ignoring renderBar's result.
    std::vector<BarEventBuffer> out (bars.size());
    for (std::size_t i = 0; i < bars.size(); ++i)
        recipe.renderBar (bars[i], out[i]);
    return out;
}

std::vector<std::uint64_t> someBars()
{
    // Bars 0 to 47 cover three sixteen-bar phrases with their fill and big-fill bars; the six
    // large bars up to the largest 64-bit value test the high bits.
    std::vector<std::uint64_t> bars;
    for (std::uint64_t b = 0; b < 48; ++b)
        bars.push_back (b);
    for (const std::uint64_t b : { 255ull, 1000ull, 65535ull, 1ull << 33, (1ull << 62) + 7, ~0ull })
        bars.push_back (b);
    return bars;
}

TEST (LongFormDeterminismTest, SameBarSameBitsInAnyOrder)
{
    const auto bars = someBars();
    for (const auto& settings : everyFamilyAndMode (0.6, 0.7))
    {
        // Overrides in bars 3 and 47 so both overridden and plain bars are compared.
        const auto recipe = makeHouseRecipe (settings, 12345, { makeOverride (3, 17), makeOverride (47, 18) });
        const auto forward = renderAll (recipe, bars);

        auto reversed = bars;
        std::reverse (reversed.begin(), reversed.end());
        auto backward = renderAll (recipe, reversed);
        std::reverse (backward.begin(), backward.end());

        // One buffer reused in an interleaved order.
        BarEventBuffer shared;
        for (std::size_t k = 0; k < bars.size(); ++k)
        {
            // There are 54 bars, and 7 shares no factor with 54, so k * 7 mod 54 visits every bar
            // exactly once, in a scattered order.
            const std::size_t i = (k * 7) % bars.size();
            recipe.renderBar (bars[i], shared);
            ASSERT_TRUE (sameBar (shared, forward[i])) << bars[i];
        }
        for (std::size_t i = 0; i < bars.size(); ++i)
            ASSERT_TRUE (sameBar (forward[i], backward[i])) << bars[i];

        // A second recipe built from the same inputs.
        const auto twin = makeHouseRecipe (settings, 12345, { makeOverride (47, 18), makeOverride (3, 17) });
        const auto again = renderAll (twin, bars);
        for (std::size_t i = 0; i < bars.size(); ++i)
            ASSERT_TRUE (sameBar (forward[i], again[i])) << bars[i];
    }
}

TEST (LongFormDeterminismTest, TwoThreadsAtOnce)
{
    const auto bars = someBars();
    for (const auto& settings : everyFamilyAndMode())
    {
        const auto recipe = makeHouseRecipe (settings, 777, { makeOverride (5, 3) });
        // Rendered once on this thread as the reference before the two threads start.
        const auto reference = renderAll (recipe, bars);
        // Each thread renders every bar many times into its own buffer, one
        // forwards and one backwards, while the other is rendering too.
        auto run = [&] (bool backwards, int& mismatches, std::size_t& rendered)
        {
            BarEventBuffer buffer;
            for (int round = 0; round < 40; ++round)
            {
                for (std::size_t k = 0; k < bars.size(); ++k)
                {
                    const std::size_t i = backwards ? bars.size() - 1 - k : k;
                    recipe.renderBar (bars[i], buffer);
                    mismatches += sameBar (buffer, reference[i]) ? 0 : 1;
                    ++rendered;
                }
            }
        };
        int mismatchesA = 0, mismatchesB = 0;
        std::size_t renderedA = 0, renderedB = 0;
        std::thread one ([&] { run (false, mismatchesA, renderedA); });
        std::thread two ([&] { run (true, mismatchesB, renderedB); });
        // Both threads are joined before their counters are read, so the counts are complete and
        // written by one thread each.
        one.join();
        two.join();
        EXPECT_EQ (mismatchesA, 0);
        EXPECT_EQ (mismatchesB, 0);
        // Each thread must have rendered 40 rounds of 54 bars, 2160 in all.
        EXPECT_EQ (renderedA, 40 * bars.size());
        EXPECT_EQ (renderedB, 40 * bars.size());
    }
}

#if KV_HAVE_MXCSR
// The audio thread renders with flush-to-zero and denormals-are-zero set.
TEST (LongFormDeterminismTest, FlushToZeroDoesNotChangeTheBits)
{
    const auto bars = someBars();
    // Mask covering both mode bits, cleared for the plain pass and set for the flushed pass.
    constexpr unsigned ftzDaz = 0x8040;
    for (const auto& settings : everyFamilyAndMode (0.35, 0.9))
    {
        const auto recipe = makeHouseRecipe (settings, 31337, { makeOverride (2, 5) });
        // The caller's MXCSR is saved so the other control bits stay as they were in both passes.
        const unsigned saved = _mm_getcsr();
        _mm_setcsr (saved & ~ftzDaz);
        const auto plain = renderAll (recipe, bars);
        _mm_setcsr (saved | ftzDaz);
        const auto flushed = renderAll (recipe, bars);
        // The saved mode comes back before the asserts, so an ASSERT that returns early cannot
        // leave the mode changed for later tests.
        _mm_setcsr (saved);
        // Every bar must match bit for bit between the two modes.
        for (std::size_t i = 0; i < bars.size(); ++i)
            ASSERT_TRUE (sameBar (plain[i], flushed[i])) << bars[i];
    }
}
#endif
} // namespace
} // namespace veldmoran
