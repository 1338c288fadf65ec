/*
 * Pins the seeded random generator to fixed numbers: the finaliser, the ordered context hash, the
 * tag constants, and whole output streams from makeSeededRandom keyed by seed, salt and context.
 * Generators compare as values, so a copy taken before a call shows whether that call consumed a
 * draw; chance, below and uniform are each tested for exactly when they draw and how many times.
 * Any change to the mixing, the key layout or the draw rules shifts these sequences and fails the
 * tests.
 */
#include <gtest/gtest.h>

#include "model/SeededRandom.h"

#include <cmath>
#include <limits>

using namespace veldmoran;

// Golden values below were computed by an independent script, not by this code.

TEST (SeededRandom, FinaliserMatchesSplitMix64)
{
    struct Case
    {
        std::uint64_t in, out;
    };
    const Case cases[] = {
        {0, 0},
        {1, 0x5692161D100B05E5ull},
        {0x0123456789ABCDEFull, 0xB2C058E4EBB5112Cull},
        {0xFFFFFFFFFFFFFFFFull, 0xB4D055FCF2CBBD7Bull},
    };
    for (const auto& c : cases)
        EXPECT_EQ (splitMix64Finalise (c.in), c.out) << std::hex << c.in;
}

TEST (SeededRandom, ContextHashIsOrderedAndStartsAtTheFirstSha512Word)
{
    EXPECT_EQ (hashRandomContext ({}), 0x6A09E667F3BCC909ull);
    EXPECT_EQ (hashRandomContext ({0}), 0x15B979686880EB6Dull);
    // Swapping 1 and 2 changes the hash, so word order counts; a span over an array gives the same
    // hash as the braced list.
    EXPECT_EQ (hashRandomContext ({1, 2}), 0xA70BD0A2486C7A05ull);
    EXPECT_EQ (hashRandomContext ({2, 1}), 0x7F49509E58BEFC48ull);
    EXPECT_EQ (hashRandomContext ({7, 3, 5}), 0x90E320056D6F322Eull);

    const std::uint64_t words[] = {7, 3, 5};
    EXPECT_EQ (hashRandomContext (std::span<const std::uint64_t> (words)), 0x90E320056D6F322Eull);
}

TEST (SeededRandom, TagsAreAsciiLettersMostSignificantFirst)
{
    // Fixed constants: changing one changes every stream keyed by it.
    EXPECT_EQ (RandomTag::eventId, 0x56454C444D4F5241ull);
    EXPECT_EQ (RandomTag::reseed, 0x524553454544ull);
    EXPECT_EQ (RandomTag::freeRandom, 0x4652454552414E44ull);
    EXPECT_EQ (RandomTag::grooveCandidates, 0x47524F4F56454341ull);
    EXPECT_EQ (RandomTag::newGroove, 0x4E455747ull);
}

TEST (SeededRandom, StreamsReproduceGoldenSequences)
{
    auto a = makeSeededRandom (1, 17, hashRandomContext ({0, 0}));
    EXPECT_EQ (a.nextU64 (), 0xBAE1E401AAF6AB39ull);
    EXPECT_EQ (a.nextU64 (), 0xAB189F7508C052BCull);
    EXPECT_EQ (a.nextU64 (), 0xB3DC6CA65CA00FC7ull);

    auto b = makeSeededRandom (0xDEADBEEF, 53, hashRandomContext ({3, 5, 1}));
    EXPECT_EQ (b.nextUnit (), 0.6546451825963411);
    EXPECT_EQ (b.nextUnit (), 0.7531427127956184);

    // Only the salt differs from stream b (54 against 53), and the first word differs from b's.
    auto c = makeSeededRandom (0xDEADBEEF, 54, hashRandomContext ({3, 5, 1}));
    EXPECT_EQ (c.nextU64 (), 0xCD11414C150377A2ull);

    auto reseed = makeSeededRandom (99, RandomSalt::seedChange, RandomTag::reseed);
    EXPECT_EQ (reseed.nextU64 (), 0xDAE8A65DEE94D491ull);

    // Each below (8) result lies in 0..7; the fixed sequence pins the first five picks for this
    // seed and context.
    auto family = makeSeededRandom (12345, RandomSalt::grooveFamily, hashRandomContext ({RandomTag::newGroove, 0}));
    const std::uint64_t expectedFamilies[] = {7, 2, 4, 7, 1};
    for (const auto f : expectedFamilies)
        EXPECT_EQ (family.below (8), f);

    auto three = makeSeededRandom (5, 35, hashRandomContext ({0}));
    const std::uint64_t expectedThirds[] = {1, 2, 2, 0, 0};
    for (const auto v : expectedThirds)
        EXPECT_EQ (three.below (3), v);

    // Same keys as three, so this uniform call takes that stream's first draw; the bounds come
    // high first and the result still lies between them.
    auto u = makeSeededRandom (5, 35, hashRandomContext ({0}));
    EXPECT_EQ (u.uniform (0.1, -0.1), -0.047622490868306167);
}

TEST (SeededRandom, SameKeysReproduceAndNeighbouringSaltsDiffer)
{
    const auto ctx = hashRandomContext ({2, 9, 3});
    auto a = makeSeededRandom (777, 53, ctx);
    auto b = makeSeededRandom (777, 53, ctx);
    auto c = makeSeededRandom (777, 54, ctx);
    int equalToOtherSalt = 0;
    for (int i = 0; i < 64; ++i)
    {
        const auto x = a.nextU64 ();
        EXPECT_EQ (x, b.nextU64 ());
        // Counts equal draws against the salt-54 stream; over 64 draws there must be none.
        equalToOtherSalt += x == c.nextU64 () ? 1 : 0;
    }
    EXPECT_EQ (equalToOtherSalt, 0);
}

TEST (SeededRandom, ChanceDrawsOnlyForProperProbabilities)
{
    struct Case
    {
        double p;
        bool result;
    };
    // Zero, negatives, NaN and minus infinity give false; one and above, infinity included, give
    // true; none of these may draw.
    const Case noDraw[] = {
        {0.0, false},
        {-1.0, false},
        {std::numeric_limits<double>::quiet_NaN (), false},
        {-std::numeric_limits<double>::infinity (), false},
        {1.0, true},
        {2.5, true},
        {std::numeric_limits<double>::infinity (), true},
    };
    for (const auto& c : noDraw)
    {
        auto s = makeSeededRandom (3, 18, 4);
        const auto before = s;
        EXPECT_EQ (s.chance (c.p), c.result) << c.p;
        // Comparing the whole generator with its copy proves no draw was taken.
        EXPECT_EQ (s, before) << c.p;
    }

    auto s = makeSeededRandom (3, 18, 4);
    auto reference = s;
    const double u = reference.nextUnit ();
    // A probability inside 0..1 takes exactly one nextUnit draw and returns true only when p is
    // strictly greater than it.
    EXPECT_EQ (s.chance (0.5), 0.5 > u);
    EXPECT_EQ (s, reference);
}

TEST (SeededRandom, BelowSmallBoundsDoNotDrawAndPowersOfTwoNeverReject)
{
    // Bounds 0 and 1 both return 0 and leave the state as it was.
    for (const std::uint64_t n : {0ull, 1ull})
    {
        auto s = makeSeededRandom (11, 62, 0);
        const auto before = s;
        EXPECT_EQ (s.below (n), 0u);
        EXPECT_EQ (s, before);
    }

    auto s = makeSeededRandom (11, 62, 0);
    for (int i = 0; i < 1000; ++i)
    {
        auto reference = s;
        const auto v = s.below (8);
        // For a power of two, below is the raw draw modulo n with exactly one draw, since 2^64
        // divides evenly by 8 and no value needs rejecting.
        EXPECT_EQ (v, reference.nextU64 () % 8);
        EXPECT_EQ (s, reference); // exactly one draw
    }
}

TEST (SeededRandom, BelowRejectsTheBiasedLowValues)
{
    // n = 2^63 + 1: the threshold is 2^63 - 1, so about half of all draws are rejected.
    const std::uint64_t n = (std::uint64_t{1} << 63) + 1;
    auto s = makeSeededRandom (1, 17, hashRandomContext ({0, 0}));
    // First draw 0xBAE1... is above the threshold: accepted, reduced modulo n.
    EXPECT_EQ (s.below (n), 0xBAE1E401AAF6AB39ull % n);

    auto t = makeSeededRandom (1, 17, hashRandomContext ({0, 0}));
    bool sawRejection = false;
    for (int i = 0; i < 200; ++i)
    {
        auto probe = t;
        const auto x = probe.nextU64 ();
        const auto v = t.below (n);
        EXPECT_LT (v, n);
        // When probe's raw draw falls below the threshold, below must reject it and draw again, so
        // t ends past probe; over 200 calls at least one rejection must occur.
        if (x < n - 2) // (2^64 - n) mod n == n - 2
        {
            sawRejection = true;
            EXPECT_NE (t, probe);
        }
    }
    EXPECT_TRUE (sawRejection);
}

TEST (SeededRandom, UniformIsSymmetricInItsBoundsAndAlwaysDraws)
{
    auto a = makeSeededRandom (21, 59, hashRandomContext ({1, 2}));
    auto b = a;
    for (int i = 0; i < 200; ++i)
    {
        // Swapped bounds give the same value, and results stay within [-0.1, 0.1).
        const double x = a.uniform (0.1, -0.1);
        EXPECT_EQ (x, b.uniform (-0.1, 0.1));
        EXPECT_GE (x, -0.1);
        EXPECT_LT (x, 0.1);
    }

    auto c = makeSeededRandom (21, 59, 0);
    const auto before = c;
    // Equal bounds return the bound but still consume a draw, so later draws stay in step with the
    // unequal case.
    EXPECT_EQ (c.uniform (0.25, 0.25), 0.25);
    EXPECT_NE (c, before);
}

TEST (SeededRandom, NextUnitNeverReachesOne)
{
    // This state's next output is the all-ones word, the largest possible draw.
    SeededRandom s{0x31628AF67B2131ABull};
    auto copy = s;
    EXPECT_EQ (copy.nextU64 (), std::numeric_limits<std::uint64_t>::max ());
    // The largest possible draw maps to 1 - 2^-53, consistent with a 53-bit value scaled by 2^-53,
    // so one is never reached.
    EXPECT_EQ (s.nextUnit (), 1.0 - 0x1.0p-53);

    auto r = makeSeededRandom (8, 56, 0);
    for (int i = 0; i < 10000; ++i)
    {
        const double u = r.nextUnit ();
        ASSERT_GE (u, 0.0);
        ASSERT_LT (u, 1.0);
    }
}
