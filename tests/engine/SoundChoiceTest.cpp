/*
 * Tests how a hit's sample is chosen. chooseHitSample ranks a locked sample first, then a role
 * choice, then a seeded pick in long form and finally the hit's own sound. pickRankedSampleIndex
 * draws from a pool of the best ranked sounds whose size grows with species, and
 * chooseSampleByTexture weighs candidates with preference, exclusion and draws in id order.
 * PublishedFixture publishes a library of generated sounds and exposes the per-role ranked
 * candidates that chooseHitSample picks from.
 */
#include <gtest/gtest.h>

#include "engine/RoleFit.h"
#include "engine/SoundChoice.h"
#include "model/SeededRandom.h"
#include "support/LibraryFixtures.h"

#include <cmath>
#include <limits>
#include <set>

using namespace veldmoran;
using veldmoran::test::makeFeatures;
using veldmoran::test::makeLibrary;
using veldmoran::test::makeSound;

namespace
{
struct PublishedFixture
{
    explicit PublishedFixture (int sounds)
    {
        std::vector<std::shared_ptr<const PreparedSample>> list;
        // Sounds are named s100, s101 and so on, with features spread evenly from 0 to 1; max
        // keeps a single sound from dividing by zero.
        for (int i = 0; i < sounds; ++i)
            list.push_back (makeSound ("s" + std::to_string (100 + i), makeFeatures ((float) i / (float) std::max (1, sounds - 1))));
        publisher.publishLibrary (makeLibrary (list));
        library = publisher.getPublishedLibrary();
    }

    const std::vector<RoleCandidate>& ranked (RhythmRole role) const
    {
        return library->roleCandidates[rhythmRoleIndex (role)];
    }

    SnapshotPublisher publisher;
    std::shared_ptr<const PublishedLibrary> library;
};

// Every hit has id 4242, the id the seeded expectation below is computed with.
RhythmEvent makeHit (RhythmRole role, std::string sampleId = {}, bool lockSample = false, bool lockWhole = false)
{
    RhythmEvent hit;
    hit.id = 4242;
    hit.role = role;
    hit.sampleId = std::move (sampleId);
    hit.lockSample = lockSample;
    hit.lockWhole = lockWhole;
    return hit;
}
} // namespace

TEST (ChooseHitSample, PrecedenceOfLockRoleChoiceSpreadAndOwnSound)
{
    PublishedFixture f (3);
    const auto& ghosts = f.ranked (RhythmRole::Ghost);
    const auto* own = f.library->snapshot->findSample ("s101");
    ASSERT_NE (own, nullptr);
    const auto seed = 77u;
    // The long-form expectation is computed directly with the same seed and hit id 4242 over the
    // three ranked ghost sounds.
    const auto* seeded = ghosts[pickRankedSampleIndex (3, 1.0f, seed, 4242, 3)].sample;

    struct Case
    {
        const char* what;
        RhythmEvent hit;
        bool longForm;
        std::uint8_t roleChoice;
        const PreparedSample* expected;
    };
    // A lock, even through lockWhole, beats role choice and yields nothing if its sound is gone.
    // Role choice k plays the k-th best, clamped to the list length. With neither, long form draws
    // a seeded pick and a short pattern plays its own sound.
    const Case cases[] = {
        { "locked sample wins over role choice", makeHit (RhythmRole::Ghost, "s101", true), true, 2, own },
        { "whole lock counts as sample lock", makeHit (RhythmRole::Ghost, "s101", false, true), true, 1, own },
        { "locked but removed plays nothing", makeHit (RhythmRole::Ghost, "gone", true), true, 2, nullptr },
        { "role choice 2 plays the second best", makeHit (RhythmRole::Ghost, "s101"), false, 2, ghosts[1].sample },
        { "role choice 5 of 3 plays the third", makeHit (RhythmRole::Ghost), true, 5, ghosts[2].sample },
        { "long form seeded pick", makeHit (RhythmRole::Ghost, "s101"), true, 0, seeded },
        { "short pattern plays its own sound", makeHit (RhythmRole::Ghost, "s101"), false, 0, own },
        { "no sound at all", makeHit (RhythmRole::Ghost), false, 0, nullptr },
        { "role 9 reads as Anchor", makeHit ((RhythmRole) 9), false, 1, f.ranked (RhythmRole::Anchor)[0].sample },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chooseHitSample (c.hit, f.library.get(), 1.0f, seed, c.longForm, c.roleChoice), c.expected)
            << c.what;

    // A null library, or an empty one, gives no sound whatever the role choice.
    EXPECT_EQ (chooseHitSample (makeHit (RhythmRole::Ghost, "s101"), nullptr, 0.0f, 1, true, 1), nullptr);
    PublishedFixture empty (0);
    EXPECT_EQ (chooseHitSample (makeHit (RhythmRole::Ghost), empty.library.get(), 0.0f, 1, true, 1), nullptr);
    EXPECT_EQ (chooseHitSample (makeHit (RhythmRole::Ghost), empty.library.get(), 0.0f, 1, true, 0), nullptr);
}

TEST (ChooseHitSample, RoleChoiceNeverReachesBeyondTheSixtyFourthSound)
{
    PublishedFixture f (100);
    const auto& anchors = f.ranked (RhythmRole::Anchor);
    // Role choice is capped at 64, so both 64 and 200 pick index 63 of the 100 anchors.
    EXPECT_EQ (chooseHitSample (makeHit (RhythmRole::Anchor), f.library.get(), 0.0f, 1, true, 64), anchors[63].sample);
    EXPECT_EQ (chooseHitSample (makeHit (RhythmRole::Anchor), f.library.get(), 0.0f, 1, true, 200), anchors[63].sample);
}

TEST (PickRankedSampleIndex, SpeciesLimitsThePoolOfBestSounds)
{
    // An empty pool always yields index 0.
    EXPECT_EQ (pickRankedSampleIndex (0, 1.0f, 1, 1, 0), 0u);
    for (std::uint64_t id = 1; id < 400; ++id)
    {
        // Species 0 always takes the best, 0.5 stays below index 5 of 9, 1.0 may reach all 9, NaN
        // falls back to 0, the same inputs give the same index, and a last argument of 7 picks the
        // same as 0.
        EXPECT_EQ (pickRankedSampleIndex (9, 0.0f, 5, id, 2), 0u);
        EXPECT_LT (pickRankedSampleIndex (9, 0.5f, 5, id, 2), 5u);
        EXPECT_LT (pickRankedSampleIndex (9, 1.0f, 5, id, 2), 9u);
        EXPECT_EQ (pickRankedSampleIndex (9, std::nanf (""), 5, id, 2), 0u);
        EXPECT_EQ (pickRankedSampleIndex (9, 0.7f, 5, id, 2), pickRankedSampleIndex (9, 0.7f, 5, id, 2));
        EXPECT_EQ (pickRankedSampleIndex (9, 0.7f, 5, id, 7), pickRankedSampleIndex (9, 0.7f, 5, id, 0));
    }
    // The whole pool is reachable with Species 1.
    std::set<std::uint64_t> seen;
    for (std::uint64_t id = 1; id < 2000; ++id)
        seen.insert (pickRankedSampleIndex (9, 1.0f, 5, id, 2));
    EXPECT_EQ (seen.size(), 9u);

    // The draw is the salt-35 stream of (hit id, role).
    auto stream = makeSeededRandom (5, 35, hashRandomContext ({ 1234, 3 }));
    // The index is the stream's unit value times the pool size, truncated, so 9 sounds map to 0
    // through 8.
    EXPECT_EQ (pickRankedSampleIndex (9, 1.0f, 5, 1234, 3), (std::uint64_t) std::trunc (stream.nextUnit() * 9.0));
}

TEST (ChooseSampleByTexture, PreferredExcludedAndEmpty)
{
    // Two candidates share the preferred id "a", but the first of them is excluded.
    std::vector<SampleCandidate> candidates { { "b", {}, makeFeatures (0.2f), false },
                                              { "a", {}, makeFeatures (0.8f), true },
                                              { "a", {}, makeFeatures (0.4f), false } };
    TextureChoiceRequest request { RhythmRole::Anchor, 0.5f, "a" };
    auto choice = chooseSampleByTexture (candidates, request, 0.3);
    // The preferred id matches only at index 2, and the score is that candidate's role fit.
    EXPECT_EQ (choice.index, 2);
    EXPECT_TRUE (choice.preferred);
    EXPECT_FLOAT_EQ (choice.score, scoreRoleFit (roleFitProfile (RhythmRole::Anchor), makeFeatures (0.4f)));

    request.preferredId = "zzz";
    choice = chooseSampleByTexture (candidates, request, 0.3);
    EXPECT_FALSE (choice.preferred);
    // An unknown preferred id clears preferred but still never picks the excluded candidate.
    EXPECT_NE (choice.index, 1); // excluded

    for (auto& c : candidates)
        c.excluded = true;
    choice = chooseSampleByTexture (candidates, request, 0.3);
    // With every candidate excluded, or none given, the result is index −1 with score 0.
    EXPECT_EQ (choice.index, -1);
    EXPECT_EQ (choice.score, 0.0f);
    EXPECT_EQ (chooseSampleByTexture ({}, request, 0.3).index, -1);
}

TEST (ChooseSampleByTexture, SpeciesZeroTakesTheBestAndTiesGoToTheSmallerId)
{
    const auto best = makeFeatures (0.0f), worse = makeFeatures (1.0f);
    const auto profile = roleFitProfile (RhythmRole::Anchor);
    ASSERT_GT (scoreRoleFit (profile, best), scoreRoleFit (profile, worse));

    // "k" and "c" score the same best fit; "c" is the smaller id, index 2, and wins whatever the
    // random value.
    std::vector<SampleCandidate> candidates { { "m", {}, worse, false }, { "k", {}, best, false }, { "c", {}, best, false } };
    for (double u : { 0.0, 0.5, 0.999 })
        EXPECT_EQ (chooseSampleByTexture (candidates, { RhythmRole::Anchor, 0.0f, {} }, u).index, 2);
}

TEST (ChooseSampleByTexture, SpeciesOneDrawsUniformlyInIdOrder)
{
    std::vector<SampleCandidate> candidates { { "c", {}, makeFeatures (0.1f), false },
                                              { "a", {}, makeFeatures (0.9f), false },
                                              { "b", {}, makeFeatures (0.5f), false },
                                              { "ab", {}, makeFeatures (0.5f), false } };
    const TextureChoiceRequest request { RhythmRole::Ghost, 1.0f, {} };
    // Sorted ids: a, ab, b, c; equal weights, so u picks the quarter.
    EXPECT_EQ (chooseSampleByTexture (candidates, request, 0.10).index, 1);
    EXPECT_EQ (chooseSampleByTexture (candidates, request, 0.30).index, 3);
    EXPECT_EQ (chooseSampleByTexture (candidates, request, 0.60).index, 2);
    EXPECT_EQ (chooseSampleByTexture (candidates, request, 0.90).index, 0);
    // Values of 1 or more clamp to the last id, "c", at index 0.
    EXPECT_EQ (chooseSampleByTexture (candidates, request, 1.0).index, 0);
    EXPECT_EQ (chooseSampleByTexture (candidates, request, 7.0).index, 0);
    // A random value that is not finite picks the first entry in id order.
    EXPECT_EQ (chooseSampleByTexture (candidates, request, std::nan ("")).index, 1);
    EXPECT_EQ (chooseSampleByTexture (candidates, request, std::numeric_limits<double>::infinity()).index, 1);
}

TEST (ChooseSampleByTexture, LowSpeciesFavoursTheBestFit)
{
    // Species 0.05 still draws, but the better-fitting sound is chosen in more than 80 of 100
    // evenly spaced draws.
    std::vector<SampleCandidate> candidates { { "best", {}, makeFeatures (0.0f), false },
                                              { "worst", {}, makeFeatures (1.0f), false } };
    const auto profile = roleFitProfile (RhythmRole::Anchor);
    ASSERT_GT (scoreRoleFit (profile, candidates[0].features), scoreRoleFit (profile, candidates[1].features));
    int best = 0;
    for (int i = 0; i < 100; ++i)
        best += chooseSampleByTexture (candidates, { RhythmRole::Anchor, 0.05f, {} }, (i + 0.5) / 100.0).index == 0;
    EXPECT_GT (best, 80);
}
