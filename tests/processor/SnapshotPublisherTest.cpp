/*
 * Exercises SnapshotPublisher, which hands rhythms, texture targets and sample libraries to an
 * audio thread as const payloads stamped with rising generation numbers. The audio side brackets
 * each block with beginAudioCallback and endAudioCallback and reports each library generation it
 * adopts. The publishing side replaces payloads and calls releaseRetiredSnapshots, which frees
 * replaced payloads only once no block can still read them. The tests follow lifetimes through
 * weak pointers and the retired counts, and check replacePublishedPattern's match-before-swap rule
 * and the ranking of role candidates. A stress run drives both sides at once.
 */
#include <gtest/gtest.h>

#include "engine/RoleFit.h"
#include "model/BuiltInStyles.h"
#include "processor/SnapshotPublisher.h"
#include "support/LibraryFixtures.h"

#include <atomic>
#include <thread>

using namespace veldmoran;
using veldmoran::test::makeFeatures;
using veldmoran::test::makeLibrary;
using veldmoran::test::makeSound;

namespace
{
std::unique_ptr<Pattern> makePattern (std::uint64_t firstId)
{
    auto pattern = std::make_unique<Pattern> (1);
    // The Backbeat at beat 1 is added before the Anchor at beat 0, so a publisher that sorts must
    // put the Anchor first; the two hits take ids firstId and firstId + 1.
    RhythmEvent hit;
    hit.id = firstId;
    hit.beat = 1.0;
    hit.role = RhythmRole::Backbeat;
    pattern->addEvent (hit);
    hit.id = firstId + 1;
    hit.beat = 0.0;
    hit.role = RhythmRole::Anchor;
    pattern->addEvent (hit);
    return pattern;
}

std::weak_ptr<const PublishedRhythm> currentRhythm (const SnapshotPublisher& p)
{
    // The shared pointer is turned into a weak one and dropped at once, so the test can watch the
    // payload's lifetime without keeping it alive.
    return p.getPublishedRhythm();
}

std::weak_ptr<const PublishedLibrary> currentLibrary (const SnapshotPublisher& p)
{
    return p.getPublishedLibrary();
}
} // namespace

TEST (SnapshotPublication, FirstPayloadsHaveGenerationOneAndPointersMatchOwners)
{
    SnapshotPublisher p;
    // Before anything is published, every accessor answers null.
    EXPECT_EQ (p.currentRhythm(), nullptr);
    EXPECT_EQ (p.getPublishedRhythm(), nullptr);
    EXPECT_EQ (p.getPublishedTextureTarget(), nullptr);
    EXPECT_EQ (p.getSampleLibrary(), nullptr);

    p.publishRhythm (makePattern (10), nullptr);
    p.publishTextureTarget (makeDefaultTextureTarget());
    // Even a null library publishes a payload, so it too starts at generation 1.
    p.publishLibrary (nullptr);

    const auto rhythm = p.getPublishedRhythm();
    ASSERT_NE (rhythm, nullptr);
    EXPECT_EQ (rhythm->generation, 1u);
    // The raw pointer the audio side reads and the shared pointer the owner keeps name the same
    // payload.
    EXPECT_EQ (p.currentRhythm(), rhythm.get());
    // Published patterns are sorted.
    EXPECT_EQ (rhythm->pattern->events.front().role, RhythmRole::Anchor);
    EXPECT_EQ (p.currentTextureTarget()->generation, 1u);
    EXPECT_EQ (p.currentLibrary()->generation, 1u);
}

TEST (SnapshotPublication, NullPatternPublishesNothing)
{
    SnapshotPublisher p;
    p.publishRhythm (nullptr, nullptr);
    EXPECT_EQ (p.getPublishedRhythm(), nullptr);
    p.publishRhythm (makePattern (1), nullptr);
    // A null pattern neither replaces the published rhythm nor advances the generation, which
    // stays at 1.
    p.publishRhythm (nullptr, nullptr);
    EXPECT_EQ (p.getPublishedRhythm()->generation, 1u);
}

TEST (SnapshotRetirement, RhythmsReplacedDuringABlockLiveUntilTheNextReleaseAfterIt)
{
    SnapshotPublisher p;
    p.publishRhythm (makePattern (1), nullptr);
    const auto first = currentRhythm (p);

    // Between begin and end a block may hold raw pointers, so each rhythm replaced meanwhile goes
    // to the retired list instead of being freed.
    p.beginAudioCallback(); // a block reads the first rhythm
    const auto* seenByAudio = p.currentRhythm();
    p.publishRhythm (makePattern (3), nullptr);
    const auto second = currentRhythm (p);
    p.publishRhythm (makePattern (5), nullptr);
    // Both the first and the second rhythm are retired, because the second was also replaced
    // during the block.
    EXPECT_EQ (p.retiredCounts().rhythms, 2u);
    EXPECT_FALSE (first.expired());
    EXPECT_FALSE (second.expired());
    EXPECT_EQ (seenByAudio->pattern->events.size(), 2u); // still readable

    p.releaseRetiredSnapshots(); // refused while the block runs
    EXPECT_FALSE (first.expired());
    p.endAudioCallback();

    p.releaseRetiredSnapshots();
    EXPECT_TRUE (first.expired());
    EXPECT_TRUE (second.expired());
    EXPECT_EQ (p.retiredCounts().rhythms, 0u);
    // Three publications give generation 3.
    EXPECT_EQ (p.getPublishedRhythm()->generation, 3u);
}

TEST (SnapshotRetirement, RhythmReplacedBetweenBlocksIsFreedAtOnce)
{
    SnapshotPublisher p;
    p.publishRhythm (makePattern (1), nullptr);
    const auto first = currentRhythm (p);
    // No block is running, so the replaced rhythm is freed during publication and never reaches
    // the retired list.
    p.publishRhythm (makePattern (3), nullptr);
    EXPECT_TRUE (first.expired());
    EXPECT_EQ (p.retiredCounts().rhythms, 0u);

    p.publishTextureTarget (makeDefaultTextureTarget());
    std::weak_ptr<const TextureTarget> firstTarget = p.getPublishedTextureTarget();
    p.beginAudioCallback();
    // Texture targets follow the same rule: replaced inside a block, the first target is kept
    // until a release after the block ends.
    p.publishTextureTarget (makeDefaultTextureTarget());
    EXPECT_FALSE (firstTarget.expired());
    p.endAudioCallback();
    p.releaseRetiredSnapshots();
    EXPECT_TRUE (firstTarget.expired());
}

TEST (SnapshotRetirement, AReaderCopyOutlivesRetirement)
{
    SnapshotPublisher p;
    p.publishRhythm (makePattern (1), nullptr);
    // A shared pointer taken by a reader keeps the payload alive through replacement and release;
    // the payload goes when the last copy does.
    auto held = p.getPublishedRhythm();
    p.publishRhythm (makePattern (3), nullptr);
    p.releaseRetiredSnapshots();
    EXPECT_EQ (held->pattern->events.size(), 2u);
    std::weak_ptr<const PublishedRhythm> watch = held;
    held.reset();
    EXPECT_TRUE (watch.expired());
}

TEST (SnapshotRetirement, LibrariesFollowTheGenerationTheAudioThreadReports)
{
    SnapshotPublisher p;
    p.publishLibrary (makeLibrary ({ makeSound ("a") }));
    const auto l1 = currentLibrary (p);
    p.publishLibrary (makeLibrary ({ makeSound ("b") }));
    const auto l2 = currentLibrary (p);
    EXPECT_FALSE (l1.expired()); // never freed on publication
    // Unlike a rhythm, a replaced library is retired even with no block running.
    EXPECT_EQ (p.retiredCounts().libraries, 1u);

    // The audio thread has not run: it reports generation 0, so L1 goes.
    p.releaseRetiredSnapshots();
    EXPECT_TRUE (l1.expired());

    // The audio thread adopts L2 (generation 2), then L3 is published.
    p.beginAudioCallback();
    // Reports generation 2, the library current at this point.
    p.noteLibraryAdopted (p.currentLibrary()->generation);
    p.endAudioCallback();
    p.publishLibrary (makeLibrary ({ makeSound ("c") }));
    // Repeated releases change nothing while the audio thread's last report names L2's generation.
    for (int i = 0; i < 3; ++i)
        p.releaseRetiredSnapshots();
    EXPECT_FALSE (l2.expired()); // its sounds may still be playing

    p.beginAudioCallback();
    // Reporting L3's generation is what lets L2 go.
    p.noteLibraryAdopted (p.currentLibrary()->generation);
    p.endAudioCallback();
    p.releaseRetiredSnapshots();
    EXPECT_TRUE (l2.expired());
    EXPECT_EQ (p.retiredCounts().libraries, 0u);
}

TEST (SnapshotPublication, ReplacingAStalePatternChangesNothing)
{
    SnapshotPublisher p;
    p.publishRhythm (makePattern (1), nullptr);
    const Pattern* stale = p.getPublishedRhythm()->pattern.get();
    // The swap happens only when the pattern passed in is the one now published; success advances
    // the generation to 2.
    EXPECT_TRUE (p.replacePublishedPattern (stale, makePattern (7)));
    EXPECT_EQ (p.getPublishedRhythm()->generation, 2u);

    const auto before = p.getPublishedRhythm();
    // stale no longer matches, so the published payload stays the very same object.
    EXPECT_FALSE (p.replacePublishedPattern (stale, makePattern (9)));
    EXPECT_EQ (p.getPublishedRhythm(), before);
    // A null replacement is refused even when the expected pattern matches.
    EXPECT_FALSE (p.replacePublishedPattern (before->pattern.get(), nullptr));

    // The next publication proves the counter did not move.
    EXPECT_TRUE (p.replacePublishedPattern (before->pattern.get(), makePattern (11)));
    EXPECT_EQ (p.getPublishedRhythm()->generation, 3u);

    SnapshotPublisher empty;
    // With nothing published, no expected pointer matches, not even null.
    EXPECT_FALSE (empty.replacePublishedPattern (nullptr, makePattern (1)));
}

TEST (SnapshotPublication, ReplacedPatternKeepsTheRecipe)
{
    SnapshotPublisher p;
    auto recipe = std::make_shared<const LongFormRhythmRecipe> (makeBuiltInRhythmDna (RhythmStyle::House), 5,
                                                                LongFormSettings {}, std::vector<LongFormOverride> {});
    p.publishRhythm (makePattern (1), recipe);
    ASSERT_TRUE (p.replacePublishedPattern (p.getPublishedRhythm()->pattern.get(), makePattern (3)));
    // Replacing only the pattern carries the same recipe object over from the earlier publication.
    EXPECT_EQ (p.getPublishedRhythm()->recipe, recipe);
}

TEST (SnapshotPublication, NullLibraryBecomesAnEmptyOneWithTheDefaultProfile)
{
    SnapshotPublisher p;
    p.publishLibrary (nullptr);
    const auto library = p.getPublishedLibrary();
    ASSERT_NE (library, nullptr);
    ASSERT_NE (library->snapshot, nullptr);
    EXPECT_TRUE (library->snapshot->samples.empty());
    for (const auto& list : library->roleCandidates)
        EXPECT_TRUE (list.empty());
    // The default collection profile, given in the struct's field order.
    const TextureProfile expected { 0.16f, 2200.0f, 0.55f, 0.22f, 0.45f, 3.0f, 0.18f, 1.0f };
    EXPECT_EQ (library->collectionProfile, expected);
    EXPECT_EQ (p.getSampleLibrary(), library->snapshot);
}

TEST (SnapshotPublication, EveryRoleListHoldsEverySoundRankedByFit)
{
    SnapshotPublisher p;
    // Four sounds built from different feature values, so each role ranks them by a different fit.
    p.publishLibrary (makeLibrary ({ makeSound ("k", makeFeatures (0.0f)), makeSound ("s", makeFeatures (0.5f)),
                                     makeSound ("h", makeFeatures (1.0f)), makeSound ("t", makeFeatures (0.8f)) }));
    const auto library = p.getPublishedLibrary();
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        const auto& list = library->roleCandidates[r];
        ASSERT_EQ (list.size(), 4u);
        for (std::size_t i = 1; i < list.size(); ++i)
        {
            // Lists run from the best score down, and equal scores fall back to ascending sample
            // id.
            EXPECT_GE (list[i - 1].score, list[i].score);
            if (list[i - 1].score == list[i].score)
            {
                EXPECT_LT (list[i - 1].sample->id, list[i].sample->id);
            }
        }
        for (const auto& entry : list)
            EXPECT_FLOAT_EQ (entry.score, scoreRoleFit (roleFitProfile ((RhythmRole) r), entry.sample->features));
    }
    // With sounds present, the collection profile differs from a default-constructed one.
    EXPECT_NE (library->collectionProfile, TextureProfile {});
}

TEST (SnapshotPublication, RoleCandidateOrderIsScoreThenId)
{
    const auto a = makeSound ("a"), b = makeSound ("b"), c = makeSound ("c");
    // a appears twice, with 0.9 and 0.5, to show that entries are ranked as given and not merged
    // per sound.
    std::vector<RoleCandidate> list { { c.get(), 0.5f }, { b.get(), 0.8f }, { a.get(), 0.5f }, { a.get(), 0.9f } };
    // Sorted result: a at 0.9, b at 0.8, then the two 0.5 entries, with a ahead of c by id.
    sortRoleCandidates (list);
    EXPECT_EQ (list[0].score, 0.9f);
    EXPECT_EQ (list[1].sample, b.get());
    EXPECT_EQ (list[2].sample, a.get());
    EXPECT_EQ (list[3].sample, c.get());
}

// One publisher and one fake audio thread; run under -DKESTRAVOL_TSAN=ON
// this proves the hand-over free of data races, and in every build that a
// block never sees a freed payload or a generation going backwards.
TEST (SnapshotStress, OnePublisherAndOneAudioThread)
{
    SnapshotPublisher p;
    p.publishRhythm (makePattern (1), nullptr);
    p.publishTextureTarget (makeDefaultTextureTarget());
    p.publishLibrary (makeLibrary ({ makeSound ("first", makeFeatures (0.3f)) }));

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };
    std::atomic<bool> consistent { true };

    std::thread audio ([&] {
        // The last generation seen for each payload kind; a smaller one in a later block means the
        // hand-over went backwards.
        std::uint64_t lastRhythm = 0, lastTarget = 0, lastLibrary = 0;
        while (! stop.load())
        {
            p.beginAudioCallback();
            const auto* rhythm = p.currentRhythm();
            const auto* target = p.currentTextureTarget();
            const auto* library = p.currentLibrary();
            std::size_t touched = 0;
            if (rhythm != nullptr)
            {
                // Reading events and sample ids touches payload memory, so a freed payload shows
                // up under a race detector or as a crash.
                touched += rhythm->pattern->events.size();
                if (rhythm->generation < lastRhythm)
                    consistent = false;
                lastRhythm = rhythm->generation;
            }
            if (target != nullptr)
            {
                // Every target published here comes from makeDefaultTextureTarget, so a
                // non-positive rms is taken as a bad read.
                if (target->generation < lastTarget || ! (target->target.rms > 0.0f))
                    consistent = false;
                lastTarget = target->generation;
            }
            if (library != nullptr)
            {
                for (const auto& list : library->roleCandidates)
                    for (const auto& entry : list)
                        touched += entry.sample->id.size();
                if (library->generation < lastLibrary)
                    consistent = false;
                lastLibrary = library->generation;
                // Reporting each adopted generation is what allows the publisher to free the
                // libraries a block no longer uses.
                p.noteLibraryAdopted (library->generation);
            }
            // After setup a rhythm with two events is always published, so a block that touched
            // nothing read no payload at all.
            if (touched == 0)
                consistent = false;
            p.endAudioCallback();
            blocks.fetch_add (1);
        }
    });

    // 400 rounds: a rhythm each time, a texture target every third round (134 in all), a library
    // every tenth (40), then a pattern swap and a release.
    for (int i = 0; i < 400; ++i)
    {
        p.publishRhythm (makePattern ((std::uint64_t) i * 2 + 1), nullptr);
        if (i % 3 == 0)
            p.publishTextureTarget (makeDefaultTextureTarget());
        if (i % 10 == 0)
            p.publishLibrary (makeLibrary ({ makeSound ("s" + std::to_string (i), makeFeatures (0.1f)),
                                             makeSound ("t" + std::to_string (i), makeFeatures (0.9f)) }));
        const auto pattern = p.getPublishedRhythm()->pattern.get();
        // The audio thread never publishes, so the pattern read just before is still the current
        // one when it is swapped.
        p.replacePublishedPattern (pattern, makePattern ((std::uint64_t) i * 2 + 2));
        p.releaseRetiredSnapshots();
        std::this_thread::yield();
    }
    // Guarantees at least 1000 blocks ran before the audio thread is told to stop.
    while (blocks.load() < 1000)
        std::this_thread::yield();
    stop = true;
    audio.join();

    EXPECT_TRUE (consistent.load());
    // A last block adopts the current library; everything retired can go.
    p.beginAudioCallback();
    // After the join no other block runs, so this last bracketed block only reports the current
    // library's generation.
    p.noteLibraryAdopted (p.currentLibrary()->generation);
    p.endAudioCallback();
    p.releaseRetiredSnapshots();
    const auto retired = p.retiredCounts();
    EXPECT_EQ (retired.rhythms, 0u);
    EXPECT_EQ (retired.textureTargets, 0u);
    EXPECT_EQ (retired.libraries, 0u);
}
