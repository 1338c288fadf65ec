/*
 * Tests the processor's edits to single hits: stepping a hit's sound through its role's ranked
 * candidates, keeping, erasing and drawing groove hits, plus the limits and no-op cases around
 * each. Each test publishes sounds or a pattern through fixture helpers, makes one edit, then
 * reads back the recipe's overrides, the preview hit, the status text, the generation count and
 * the host-notify flag. When a long-form recipe is published, the edits are stored as
 * LongFormOverride entries in it. When only a short pattern is published, they change that pattern
 * directly. The last two tests cover clampOverrideMicrotiming and how kept pattern hits with loose
 * timing become overrides.
 */
#include "EditFixture.h"

#include "engine/SoundChoice.h"
#include "processor/Regeneration.h"

#include <cmath>

using namespace veldmoran;

namespace
{
// Adds helpers that resolve which ranked sound a preview hit plays and fetch a ranked sound's id,
// both from the currently published library.
class HitEdits : public test::EditFixture
{
protected:
    // The 1-based rank among the first 64 of the role's list of the sound the
    // hit plays now; 0 when it plays none of them.
    int playedRank (const RhythmEvent& hit)
    {
        // One library snapshot serves both the choice and the ranking, so the rank refers to the
        // same list the sound was picked from.
        const auto library = processor.getSnapshots().getPublishedLibrary();
        // Resolves the sound with the processor's species spread, the recipe seed and the role's
        // current sound choice, so a locked sample or automatic selection is reflected.
        const auto* sound = chooseHitSample (hit, library.get(), processor.speciesSpread(), recipe().seed(), true,
                                             processor.roleSoundChoice (hit.role));
        // Ranks are 1-based, so list index 0 reports rank 1.
        const auto& list = library->roleCandidates[rhythmRoleIndex (hit.role)];
        // A null sound, or one found only past the 64th entry, falls through and reports 0, the
        // same as a sound absent from the list.
        for (std::size_t i = 0; i < list.size() && i < 64; ++i)
            if (sound != nullptr && list[i].sample == sound)
                return (int) i + 1;
        return 0;
    }

    std::string rankedId (RhythmRole role, int rank)
    {
        const auto library = processor.getSnapshots().getPublishedLibrary();
        // Precondition: rank is 1-based and within the role's list; a rank of 0 would index far
        // past the end.
        return library->roleCandidates[rhythmRoleIndex (role)][(std::size_t) rank - 1].sample->id;
    }

    RhythmEvent currentHit (std::uint64_t id, std::uint32_t bar)
    {
        // A missing hit records a test failure but still returns a default event, so the caller
        // can go on without a crash.
        auto hit = previewHit (id, bar);
        EXPECT_TRUE (hit.has_value());
        return hit.value_or (RhythmEvent {});
    }
};
} // namespace

TEST_F (HitEdits, SoundSteppingWrapsThroughTheRankedListAndAutomatic)
{
    // Five sounds make the stepping ring six positions long: automatic plus ranks 1 to 5.
    publishSounds (5);
    const auto hit = plainHit (0);
    ASSERT_EQ (playedRank (currentHit (hit.id, 0)), 1); // Species 0 picks the best-ranked sound

    struct Case
    {
        const char* name;
        std::optional<std::string> lockedTo; // a sample lock set up first
        std::int32_t step;
        int expectedRank; // 0: automatic
    };
    // Traced on that ring: automatic plays rank 1, so +1 gives rank 2 and -1 lands on automatic. A
    // step of 7 is one full turn of 6 plus 1, again giving rank 2. From rank 5, +1 wraps to
    // automatic. A sound of no list has no place on the ring, so +1 enters at rank 1 and -1 at
    // rank 5.
    const Case cases[] = {
        { "automatic +1 takes the next after the played one", std::nullopt, 1, 2 },
        { "automatic -1 from the first returns to automatic", std::nullopt, -1, 0 },
        { "a whole turn plus one", std::nullopt, 7, 2 },
        { "+1 from the last wraps to automatic", "s-last", 1, 0 },
        { "-1 from the last", "s-last", -1, 4 },
        { "a sound of no list, +1 takes the first", "missing", 1, 1 },
        { "a sound of no list, -1 takes the last", "missing", -1, 5 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Start each case from the hit back on automatic with no override.
        processor.setHitSample (hit.id, 0, 1, 0);
        // An override may remain after the reset, but it must hold no lock of any kind.
        if (const auto* entry = recipe().findOverride (0, hit.id))
        {
            ASSERT_FALSE (entry->event.hasAnyLock());
        }

        if (c.lockedTo.has_value())
        {
            // Stepping +4 from the played rank 1 lands on rank 5.
            if (*c.lockedTo == "s-last")
                ASSERT_TRUE (processor.setHitSample (hit.id, 0, 0, 4)); // rank 1 -> 5
            else
            {
                // Lock the hit to a sound the library does not hold.
                auto overrides = recipe().overrides();
                // Builds a new recipe by hand with one added override that locks the hit to an id
                // the library lacks; no processor edit call can produce such a lock.
                auto edited = currentHit (hit.id, 0);
                edited.bar = 0;
                edited.sampleId = *c.lockedTo;
                edited.lockSample = true;
                LongFormOverride entry;
                entry.absoluteBar = 0;
                entry.event = edited;
                overrides.push_back (entry);
                const auto& r = recipe();
                auto next = std::make_shared<const LongFormRhythmRecipe> (r.dna(), r.seed(), r.settings(), overrides);
                auto preview = buildPreviewPattern (*next, processor.getSampleLibrary().get(), 0.0f);
                // Publishing happens under the processor mutex, the same lock held around
                // regenerateLongForm in the last test.
                const std::lock_guard<std::mutex> lock (processor.getProcessorMutex());
                processor.publishRhythm (std::move (preview), std::move (next));
            }
        }
        // The state before the step decides whether a return to automatic counts as a change.
        const auto before = currentHit (hit.id, 0);
        const int startRank = playedRank (before);
        if (c.lockedTo == std::optional<std::string> ("s-last"))
        {
            ASSERT_EQ (startRank, 5);
        }
        if (c.lockedTo == std::optional<std::string> ("missing"))
        {
            ASSERT_EQ (startRank, 0);
        }

        const bool changed = processor.setHitSample (hit.id, 0, 0, c.step);
        const auto after = currentHit (hit.id, 0);
        if (c.expectedRank == 0)
        {
            // Going to automatic reports a change only when there was a sample id or a sample lock
            // to clear; in the "automatic -1" case neither exists, so it returns false.
            EXPECT_EQ (changed, ! before.sampleId.empty() || before.lockSample);
            EXPECT_FALSE (after.lockSample);
            EXPECT_EQ (playedRank (after), 1); // automatic plays the best-ranked sound again
            if (changed)
            {
                // The status text is checked only on a real change, since an unchanged call leaves
                // it as it was.
                EXPECT_EQ (processor.getStatusText(), "Hit sample set to AUTO");
            }
        }
        else
        {
            EXPECT_TRUE (changed);
            EXPECT_TRUE (after.lockSample);
            EXPECT_EQ (after.sampleId, rankedId (hit.role, c.expectedRank));
            EXPECT_EQ (processor.getStatusText(), "Hit sample assigned / click to audition");
            // The stored override must carry the same id as the preview, so the choice persists in
            // the recipe and not only in the preview.
            const auto* entry = recipe().findOverride (0, hit.id);
            ASSERT_NE (entry, nullptr);
            EXPECT_EQ (entry->event.sampleId, after.sampleId);
        }
    }
}

TEST_F (HitEdits, StepZeroAndMissingThingsChangeNothing)
{
    publishSounds (3);
    const auto hit = plainHit (0);
    // Generation and a sentinel status text are captured first, so any accidental edit among the
    // calls below would show.
    const auto before = generation();
    processor.setStatusText ("unchanged");
    EXPECT_FALSE (processor.setHitSample (hit.id, 0, 0, 0));
    EXPECT_FALSE (processor.setHitSample (hit.id + 1, 0, 0, 1)); // no such hit
    // Bar 64 lies past the active length; the keep call below on the same bar must be ignored too.
    EXPECT_FALSE (processor.setHitSample (hit.id, 64, 0, 1));    // outside the length
    processor.eraseGrooveHit (hit.id + 1, 0);
    processor.toggleKeepHit (hit.id, 64);
    EXPECT_EQ (generation(), before);
    EXPECT_EQ (processor.getStatusText(), "unchanged");
    // None of these refused calls may leave an override behind.
    EXPECT_TRUE (recipe().overrides().empty());
}

TEST_F (HitEdits, SteppingWithoutSoundsRefuses)
{
    const auto hit = plainHit (0);
    // No sounds were ever published here; the second call repeats the check with the library
    // explicitly cleared to null.
    EXPECT_FALSE (processor.setHitSample (hit.id, 0, 0, 1));
    processor.publishLibrary (nullptr);
    EXPECT_FALSE (processor.setHitSample (hit.id, 0, 0, 1));
}

// Returning a kept hit to automatic drops lockWhole and the sample lock but keeps the six aspect
// locks, so the hit still holds its place, role, velocity, timing, texture and fx.
TEST_F (HitEdits, AutomaticOnAKeptHitLeavesTheSixAspectLocks)
{
    publishSounds (4);
    const auto hit = plainHit (1);
    processor.toggleKeepHit (hit.id, 1);
    ASSERT_TRUE (currentHit (hit.id, 1).lockWhole);
    // Keeping copies the played sound into the hit, so there is a sample id for automatic to
    // clear.
    ASSERT_FALSE (currentHit (hit.id, 1).sampleId.empty()); // the kept hit holds the sound it played

    EXPECT_TRUE (processor.setHitSample (hit.id, 1, 1, 0));
    const auto* entry = recipe().findOverride (1, hit.id);
    ASSERT_NE (entry, nullptr);
    const auto& e = entry->event;
    EXPECT_FALSE (e.lockWhole);
    EXPECT_FALSE (e.lockSample);
    EXPECT_TRUE (e.lockPosition && e.lockRole && e.lockVelocity && e.lockTiming && e.lockTexture && e.lockFx);
    EXPECT_TRUE (e.sampleId.empty());
    EXPECT_EQ (processor.getStatusText(), "Hit sample set to AUTO");
}

TEST_F (HitEdits, AutomaticOnAnOtherwiseUnlockedHitRemovesItsOverride)
{
    publishSounds (4);
    const auto hit = plainHit (2);
    ASSERT_TRUE (processor.setHitSample (hit.id, 2, 0, 1));
    ASSERT_NE (recipe().findOverride (2, hit.id), nullptr);
    ASSERT_TRUE (processor.setHitSample (hit.id, 2, 1, 0));
    // When the sample lock was the only thing the override held, going back to automatic removes
    // the entry altogether.
    EXPECT_EQ (recipe().findOverride (2, hit.id), nullptr);
}

TEST_F (HitEdits, ASoundChoiceIsHeardAndMarksTheState)
{
    publishSounds (2);
    // settle clears any pending host notification first, so the flag seen afterwards comes only
    // from the sound choice.
    settle();
    ASSERT_FALSE (processor.isHostNotifyPending());
    const auto hit = plainHit (0);
    ASSERT_TRUE (processor.setHitSample (hit.id, 0, 0, 1));
    EXPECT_TRUE (processor.isHostNotifyPending());
}

TEST_F (HitEdits, ErasingDrawnKeptAndGeneratedHits)
{
    // A drawn hit goes away entirely.
    const DrawnGroovePoint point { 3, 1.5, 2, 0.7f };
    // The point gives bar 3, beat 1.5, role index 2 and velocity 0.7; drawing adds one user-drawn
    // override.
    processor.drawGroovePoints (&point, 1);
    ASSERT_EQ (recipe().overrides().size(), 1u);
    const auto drawnId = recipe().overrides()[0].event.id;
    // The id and bar passed must match the override's, or the erase would not find it.
    processor.eraseGrooveHit (drawnId, 3);
    EXPECT_TRUE (recipe().overrides().empty());
    EXPECT_EQ (processor.getStatusText(), "Groove hit erased");

    // A kept generated hit becomes a suppressed override that keeps its locks.
    const auto kept = plainHit (0);
    processor.toggleKeepHit (kept.id, 0);
    // A kept hit is not removed but marked suppressed, so its locks survive and the generator can
    // be told to leave it out.
    processor.eraseGrooveHit (kept.id, 0);
    const auto* entry = recipe().findOverride (0, kept.id);
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (entry->suppressed);
    EXPECT_FALSE (entry->userDrawn);
    EXPECT_TRUE (entry->event.lockWhole);
    // The suppressed hit no longer plays in the preview.
    EXPECT_FALSE (previewHit (kept.id, 0).has_value());

    // A plain generated hit gets a suppressed override and leaves the bar.
    const auto plain = plainHit (5);
    processor.eraseGrooveHit (plain.id, 5);
    entry = recipe().findOverride (5, plain.id);
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (entry->suppressed);
    // The erased generated hit must be absent from the bar after the edit.
    for (const auto& hit : barHits (5))
        EXPECT_NE (hit.id, plain.id);
    EXPECT_EQ (processor.getStatusText(), "Groove hit erased");
}

TEST_F (HitEdits, EraseReportsTheEditLimit)
{
    // 512 overrides is the cap, so erasing a generated hit, which needs one more override, is
    // refused with no new generation and no host notification.
    fillOverrides (8, 8); // 512 drawn hits
    ASSERT_EQ (recipe().overrides().size(), 512u);
    settle();
    const auto before = generation();
    const auto plain = plainHit (0);
    processor.eraseGrooveHit (plain.id, 0);
    EXPECT_EQ (processor.getStatusText(), "No hit erased / edit limit reached");
    EXPECT_EQ (generation(), before);
    EXPECT_FALSE (processor.isHostNotifyPending());
}

TEST_F (HitEdits, DrawingSnapsClampsAndReusesThePlace)
{
    // Beats snap to a 1/4096 grid. 3.99995 × 4096 = 16383.7952 rounds to 16384, which is beat 4.0,
    // outside the bar, so the beat becomes the largest double below 4. 1.0001 × 4096 rounds to
    // 4096, beat 1.0, the same place and role as the second point. 2 + 0.9/4096 rounds up to 2 +
    // 1/4096.
    const DrawnGroovePoint points[] = {
        { 2, 3.99995, 0, 0.01f }, // snaps to the largest beat below 4, velocity up to 0.05
        { 2, 1.0, 1, 1.7f },      // velocity down to 1.0
        { 2, 1.0 + 0.0001, 1, 0.5f }, // the same place again: reuses the hit
        { 2, 2.0 + 0.9 / 4096.0, 3, 0.5f }, // onto the grid of 1/4096
    };
    processor.drawGroovePoints (points, 4);
    // The count reports all four points, even though one of them only updated an existing hit.
    EXPECT_EQ (processor.getStatusText(), "4 groove points drawn / tempo remains host-synced");
    const auto& overrides = recipe().overrides();
    // Four points yield three overrides because the third reused the second's place.
    ASSERT_EQ (overrides.size(), 3u);

    // Returns the override of the given role; on a miss it records a failure and returns the first
    // entry, which exists because of the size check above.
    auto find = [&] (RhythmRole role) -> const LongFormOverride& {
        for (const auto& e : overrides)
            if (e.event.role == role)
                return e;
        ADD_FAILURE();
        return overrides.front();
    };
    const auto& top = find (RhythmRole::Anchor);
    // Exact equality is intended: the beat must be precisely the nearest double below 4.0.
    EXPECT_EQ (top.event.beat, std::nextafter (4.0, 0.0));
    EXPECT_DOUBLE_EQ (top.event.velocity, 0.05);
    EXPECT_TRUE (top.userDrawn);
    EXPECT_TRUE (top.event.lockPosition && top.event.lockRole && top.event.lockVelocity && top.event.lockTiming);
    EXPECT_FALSE (top.event.lockWhole);

    const auto& reused = find (RhythmRole::Backbeat);
    EXPECT_DOUBLE_EQ (reused.event.velocity, 0.5); // updated in place by the third point
    EXPECT_DOUBLE_EQ (reused.event.beat, std::round ((1.0 + 0.0001) * 4096.0) / 4096.0);

    const auto& gridded = find (RhythmRole::Ghost);
    EXPECT_DOUBLE_EQ (gridded.event.beat, 2.0 + 1.0 / 4096.0);
    // Snapping moves the beat itself and leaves no microtiming offset.
    EXPECT_EQ (gridded.event.microtiming, 0.0);

    // The drawn hits play in the preview.
    EXPECT_TRUE (previewHit (top.event.id, 2).has_value());
}

TEST_F (HitEdits, SeventyPointsDrawSixtyFourAndCountTheRestAsSkipped)
{
    std::vector<DrawnGroovePoint> points;
    // Beats cycle through 16 quarter steps and the role index advances every 16 points, so all 70
    // places are distinct; only the first 64 are drawn and the other six are counted as skipped.
    for (int i = 0; i < 70; ++i)
        points.push_back ({ 1, (double) (i % 16) * 0.25, (std::uint8_t) (i / 16 % 6), 0.8f });
    processor.drawGroovePoints (points.data(), points.size());
    EXPECT_EQ (recipe().overrides().size(), 64u);
    EXPECT_EQ (processor.getStatusText(), "64 groove points drawn / some points were outside the active length");
}

TEST_F (HitEdits, PointsOutsideTheLengthOrInvalidAddNothing)
{
    settle();
    const auto before = generation();
    // Each of the four points is rejected for a different reason: bar beyond the length, NaN beat,
    // role index 6, and infinite velocity.
    const DrawnGroovePoint points[] = {
        { 64, 1.0, 0, 0.8f },                                    // beyond 64 bars
        { 0, std::numeric_limits<double>::quiet_NaN(), 0, 0.8f }, // no beat
        { 0, 1.0, 6, 0.8f },                                     // no such role
        { 0, 1.0, 0, std::numeric_limits<float>::infinity() },   // no velocity
    };
    processor.drawGroovePoints (points, 4);
    EXPECT_EQ (processor.getStatusText(), "No groove points added / outside length or point limit");
    EXPECT_EQ (generation(), before);
    EXPECT_FALSE (processor.isHostNotifyPending());

    processor.setStatusText ("unchanged");
    // An empty call and a null array are ignored without touching the status.
    processor.drawGroovePoints (points, 0);
    processor.drawGroovePoints (nullptr, 3);
    EXPECT_EQ (processor.getStatusText(), "unchanged");
}

TEST_F (HitEdits, OnePointSaysPointAndAFullListSkips)
{
    const DrawnGroovePoint one { 0, 0.5, 4, 0.9f };
    processor.drawGroovePoints (&one, 1);
    // One point uses the singular wording.
    EXPECT_EQ (processor.getStatusText(), "1 groove point drawn / tempo remains host-synced");

    fillOverrides (8, 8);
    ASSERT_EQ (recipe().overrides().size(), 512u);
    // With 512 overrides already present, a valid point is refused with the same status as invalid
    // points.
    const DrawnGroovePoint more { 20, 0.5, 4, 0.9f };
    processor.drawGroovePoints (&more, 1);
    EXPECT_EQ (processor.getStatusText(), "No groove points added / outside length or point limit");
}

TEST_F (HitEdits, KeepingBeyondThePreviewChangesOnlyTheRecipe)
{
    const auto hit = plainHit (6);
    // Bar 6 is outside the preview, so the preview pattern must stay identical while the recipe
    // gains the kept override.
    const auto oldPattern = *rhythm()->pattern;
    processor.toggleKeepHit (hit.id, 6);
    const auto* entry = recipe().findOverride (6, hit.id);
    ASSERT_NE (entry, nullptr);
    EXPECT_TRUE (entry->event.lockWhole);
    EXPECT_EQ (*rhythm()->pattern, oldPattern);
    EXPECT_EQ (processor.getStatusText(), "Hit kept in future variations");

    // Toggling again releases the hit, and the override holding only that lock is removed.
    processor.toggleKeepHit (hit.id, 6);
    EXPECT_EQ (recipe().findOverride (6, hit.id), nullptr);
    EXPECT_EQ (processor.getStatusText(), "Hit released for future variations");
}

TEST_F (HitEdits, KeepingInThePreviewShowsThere)
{
    // The hit lies in bar 0, inside the preview, so the keep and the release both show in the
    // preview hit itself.
    const auto hit = plainHit (0, 1);
    processor.toggleKeepHit (hit.id, 0);
    EXPECT_TRUE (currentHit (hit.id, 0).lockWhole);
    processor.toggleKeepHit (hit.id, 0);
    EXPECT_FALSE (currentHit (hit.id, 0).lockWhole);
}

TEST_F (HitEdits, KeepLimitAtFiveHundredTwelveOverrides)
{
    fillOverrides (8, 8);
    ASSERT_EQ (recipe().overrides().size(), 512u);
    settle();
    const auto before = generation();
    const auto hit = plainHit (0);
    // Keeping needs a new override, and at 512 it is refused without any state change or host
    // notification.
    processor.toggleKeepHit (hit.id, 0);
    EXPECT_EQ (processor.getStatusText(), "Keep limit reached / release another hit first");
    EXPECT_EQ (generation(), before);
    EXPECT_FALSE (processor.isHostNotifyPending());
    EXPECT_EQ (recipe().findOverride (0, hit.id), nullptr);
}

TEST_F (HitEdits, EveryEditSurvivesTheNextRegenerationWithANewSeed)
{
    publishSounds (4);
    // The drawn point sits in bar 1 at beat 2.25 with role index 5; a kept hit, a suppressed hit
    // and a sample choice follow in bars 0, 2 and 3.
    const DrawnGroovePoint point { 1, 2.25, 5, 0.6f };
    processor.drawGroovePoints (&point, 1);
    const auto drawnId = recipe().overrides()[0].event.id;

    const auto kept = plainHit (0, 0);
    processor.toggleKeepHit (kept.id, 0);
    const auto keptHit = currentHit (kept.id, 0);

    const auto erased = plainHit (2, 0);
    processor.eraseGrooveHit (erased.id, 2);

    const auto sounded = plainHit (3, 0);
    // Stepping +2 from automatic locks the hit to rank 3, since automatic plays rank 1.
    ASSERT_TRUE (processor.setHitSample (sounded.id, 3, 0, 2));
    const auto soundedId = currentHit (sounded.id, 3).sampleId;

    // Regenerating with a new seed replaces the generated hits, so only the stored overrides can
    // carry the edits across.
    regenerateWithSeed (777);

    const auto* drawn = recipe().findOverride (1, drawnId);
    ASSERT_NE (drawn, nullptr);
    EXPECT_TRUE (drawn->userDrawn);
    EXPECT_DOUBLE_EQ (drawn->event.beat, 2.25);

    // The kept and sounded hits are found by bar and lock flags rather than by id, so the check
    // does not rely on ids staying stable across regeneration.
    bool keptFound = false, soundFound = false, suppressedFound = false;
    for (const auto& e : recipe().overrides())
    {
        if (e.absoluteBar == 0 && e.event.lockWhole)
        {
            keptFound = true;
            EXPECT_DOUBLE_EQ (e.event.beat, keptHit.beat);
            EXPECT_EQ (e.event.role, keptHit.role);
            EXPECT_EQ (e.event.sampleId, keptHit.sampleId);
        }
        if (e.absoluteBar == 3 && e.event.lockSample && ! e.event.lockWhole)
        {
            soundFound = true;
            EXPECT_EQ (e.event.sampleId, soundedId);
        }
        if (e.absoluteBar == 2 && e.suppressed)
            suppressedFound = true;
    }
    EXPECT_TRUE (keptFound);
    EXPECT_TRUE (soundFound);
    EXPECT_TRUE (suppressedFound);

    // The kept hit plays in the new groove at its place with its sound.
    bool playing = false;
    // The kept override must also play in the new bar 0 at its beat and role, and with its stored
    // sound.
    for (const auto& hit : barHits (0))
        if (hit.lockWhole && hit.beat == keptHit.beat && hit.role == keptHit.role)
            playing = hit.sampleId == keptHit.sampleId;
    EXPECT_TRUE (playing);
}

TEST_F (HitEdits, ShortPatternEditsChangeThePublishedPattern)
{
    // A two-bar short pattern with no long-form recipe, so edits have to act on the pattern
    // itself.
    Pattern pattern (2);
    RhythmEvent a;
    a.id = 11;
    a.bar = 1;
    a.beat = 1.0;
    a.role = RhythmRole::Anchor;
    RhythmEvent b = a;
    b.id = 12;
    b.beat = 2.0;
    ASSERT_TRUE (pattern.addEvent (a));
    ASSERT_TRUE (pattern.addEvent (b));
    publishShortPattern (pattern);

    processor.toggleKeepHit (11, 1);
    ASSERT_EQ (rhythm()->recipe, nullptr);
    EXPECT_TRUE (rhythm()->pattern->findEvent (11)->lockWhole);

    // Erasing needs both the id and the bar the hit sits in; hit 12 is in bar 1.
    processor.eraseGrooveHit (12, 0); // wrong bar: nothing
    EXPECT_NE (rhythm()->pattern->findEvent (12), nullptr);
    processor.eraseGrooveHit (12, 1);
    EXPECT_EQ (rhythm()->pattern->findEvent (12), nullptr);
    EXPECT_EQ (processor.getStatusText(), "Groove hit erased");

    processor.setStatusText ("unchanged");
    const DrawnGroovePoint point { 0, 1.0, 0, 1.0f };
    // Without a recipe the points are dropped and the status is left as it was.
    processor.drawGroovePoints (&point, 1); // drawing needs a long form
    EXPECT_EQ (processor.getStatusText(), "unchanged");
    ASSERT_EQ (rhythm()->recipe, nullptr);
}

TEST (OverrideTiming, ClampsIntoWhatAnOverrideAccepts)
{
    struct Case
    {
        double beat, microtiming, expected;
    };
    // The cases bound microtiming to ±0.125 and keep beat plus offset from falling before the bar
    // start: at beat 0, -0.1 becomes 0, and at beat 0.05, -0.3 becomes -0.05. A NaN offset becomes
    // 0.
    const Case cases[] = {
        { 1.0, 0.4, 0.125 },   { 1.0, -0.4, -0.125 }, { 1.0, 0.05, 0.05 }, { 0.0, -0.1, 0.0 },
        { 0.05, -0.3, -0.05 }, { 2.0, std::numeric_limits<double>::quiet_NaN(), 0.0 },
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ (clampOverrideMicrotiming (c.beat, c.microtiming), c.expected) << c.beat << " " << c.microtiming;

    // Near the end the offset is cut to just under 0.05, so 3.95 plus the offset stays strictly
    // below beat 4.
    const double nearEnd = clampOverrideMicrotiming (3.95, 0.3);
    EXPECT_LT (3.95 + nearEnd, 4.0);
    EXPECT_GT (nearEnd, 0.049);
}

TEST_F (HitEdits, AKeptPatternHitWithLooseTimingSurvivesBecomingAnOverride)
{
    Pattern pattern (4);
    RhythmEvent loose;
    loose.id = 99;
    loose.bar = 2;
    loose.beat = 3.95;
    // The second hit's -0.45 is likewise past the ±0.125 an override allows, so both kept hits
    // need clamping when the recipe is built.
    loose.microtiming = 0.3; // a pattern allows it, an override does not
    loose.role = RhythmRole::Ghost;
    loose.lockWhole = true;
    ASSERT_TRUE (pattern.addEvent (loose));
    RhythmEvent early = loose;
    early.id = 98;
    early.beat = 1.0;
    early.microtiming = -0.45;
    ASSERT_TRUE (pattern.addEvent (early));
    publishShortPattern (pattern);

    {
        const std::lock_guard<std::mutex> lock (processor.getProcessorMutex());
        // Building the long form from the published short pattern turns each kept hit into an
        // override in the bar it came from.
        processor.regenerateLongForm (false);
    }
    ASSERT_NE (rhythm()->recipe, nullptr);
    const auto& overrides = recipe().overrides();
    ASSERT_EQ (overrides.size(), 2u);
    for (const auto& e : overrides)
    {
        EXPECT_EQ (e.absoluteBar, 2u);
        EXPECT_TRUE (e.event.lockWhole);
        // Both offsets end up within ±0.125, and the late hit still lands before beat 4.
        EXPECT_LE (std::abs (e.event.microtiming), 0.125);
        EXPECT_LT (e.event.beat + e.event.microtiming, 4.0);
    }
}
