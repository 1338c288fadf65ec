/*
 * Exercises the helpers that carry a rhythm over from one long-form recipe to the next: hit keys,
 * the per-aspect lock merge, the override list upsert, carrying locked hits into a fresh recipe,
 * sound assignment, the four-bar preview and pattern-to-pattern locks. Every recipe comes from the
 * built-in House DNA with a chosen seed and mode. The anonymous helpers render single bars into
 * plain vectors and build small patterns from hand-made hits. Most carry-over tests render a hit
 * from the fresh recipe, lock a marked copy of it in an old pattern, and check which fields of the
 * carried override came from which side.
 */
#include <gtest/gtest.h>

#include "model/BarEventBuffer.h"
#include "model/BuiltInStyles.h"
#include "processor/Regeneration.h"
#include "support/LibraryFixtures.h"

#include <cmath>

using namespace veldmoran;

namespace
{
// Activity and evolution are fixed at 0.6 and 0.3, so recipes in these tests differ only by seed,
// mode and overrides; length defaults to 64.
LongFormSettings settingsFor (LongFormMode mode, std::uint16_t length = 64)
{
    LongFormSettings s;
    s.length = length;
    s.activity = 0.6;
    s.evolution = 0.3;
    s.mode = mode;
    return s;
}

// Overrides are moved into the recipe unchanged, which lets a test seed the old recipe with
// user-drawn entries.
LongFormRhythmRecipe houseRecipe (std::uint64_t seed, LongFormMode mode = LongFormMode::Dna,
                                  std::vector<LongFormOverride> overrides = {})
{
    return LongFormRhythmRecipe (makeBuiltInRhythmDna (RhythmStyle::House), seed, settingsFor (mode),
                                 std::move (overrides));
}

// A failed render is recorded as a non-fatal failure, and whatever the buffer then holds is still
// copied out and returned.
std::vector<RhythmEvent> renderBar (const LongFormRhythmRecipe& recipe, std::uint64_t bar)
{
    BarEventBuffer buffer;
    EXPECT_TRUE (recipe.renderBar (bar, buffer));
    return { buffer.begin(), buffer.end() };
}

// Velocity 0.123 and microtiming 0.01 are marker values that no rendered hit is expected to carry.
// Only velocity is locked, so a carried result shows the marker velocity but the new hit's timing.
RhythmEvent lockedCopy (RhythmEvent hit, std::uint64_t id, std::uint32_t bar)
{
    hit.id = id;
    hit.bar = bar;
    hit.velocity = 0.123;
    hit.microtiming = 0.01;
    hit.lockVelocity = true;
    return hit;
}

// Each addEvent must succeed; a rejected hit fails the test but the pattern is still returned
// without it.
Pattern patternOf (std::initializer_list<RhythmEvent> hits)
{
    Pattern p (4);
    for (const auto& h : hits)
        EXPECT_TRUE (p.addEvent (h));
    return p;
}
} // namespace

// The key is ((bar << 32) | beat in millionths) << 8, ORed with the role index. For bar 2, beat
// 1.5 and Ghost that gives ((2 << 32) | 1500000) << 8 | 3.
TEST (HitKey, PacksBarBeatMicrosAndRole)
{
    RhythmEvent hit;
    hit.beat = 1.5;
    hit.role = RhythmRole::Ghost;
    EXPECT_EQ (hitKey (2, hit), (((2ull << 32) | 1500000ull) << 8) | 3ull);
    // A negative beat contributes 0 micros and an out-of-range role 9 contributes nothing to the
    // low byte, leaving just 1 << 40 for bar 1.
    hit.beat = -1.0;
    hit.role = (RhythmRole) 9;
    EXPECT_EQ (hitKey (1, hit), (1ull << 40));
    // 0.0000015 beats gives 2 rather than 1, so beatMicros rounds instead of truncating; NaN and
    // infinity both collapse to 0.
    EXPECT_EQ (beatMicros (0.0000015), 2);
    EXPECT_EQ (beatMicros (std::nan ("")), 0);
    EXPECT_EQ (beatMicros (INFINITY), 0);
    EXPECT_EQ (roleOrPercussion (RhythmRole::Texture), RhythmRole::Texture);
    // Out-of-range role values map to Percussion, while valid ones pass through unchanged.
    EXPECT_EQ (roleOrPercussion ((RhythmRole) 7), RhythmRole::Percussion);
}

TEST (ApplyLockedAspects, EachFlagKeepsItsAspect)
{
    RhythmEvent oldHit;
    oldHit.id = 1;
    oldHit.bar = 3;
    oldHit.beat = 1.0;
    oldHit.role = RhythmRole::Ghost;
    oldHit.velocity = 0.2;
    oldHit.microtiming = 0.05;
    oldHit.sampleId = "old";
    oldHit.textureDecay = 0.9f;
    oldHit.fxDelaySend = 0.7f;
    RhythmEvent newHit;
    newHit.id = 2;
    newHit.bar = 5;
    newHit.beat = 2.0;
    newHit.role = RhythmRole::Anchor;
    newHit.velocity = 0.9;
    newHit.sampleId = "new";

    // Each case pairs one lock flag with a check that the old hit's locked aspect survived and
    // that some unlocked aspect came from newHit.
    struct Case
    {
        bool RhythmEvent::*flag;
        std::function<bool (const RhythmEvent&)> keptOld;
    };
    const Case cases[] = {
        { &RhythmEvent::lockPosition, [] (const RhythmEvent& r) { return r.beat == 1.0 && r.role == RhythmRole::Anchor; } },
        { &RhythmEvent::lockRole, [] (const RhythmEvent& r) { return r.role == RhythmRole::Ghost && r.beat == 2.0; } },
        { &RhythmEvent::lockVelocity, [] (const RhythmEvent& r) { return r.velocity == 0.2 && r.beat == 2.0; } },
        { &RhythmEvent::lockTiming, [] (const RhythmEvent& r) { return r.microtiming == 0.05 && r.velocity == 0.9; } },
        { &RhythmEvent::lockSample, [] (const RhythmEvent& r) { return r.sampleId == "old" && r.velocity == 0.9; } },
        { &RhythmEvent::lockTexture, [] (const RhythmEvent& r) { return r.textureDecay == 0.9f && r.fxDelaySend == 0.0f; } },
        { &RhythmEvent::lockFx, [] (const RhythmEvent& r) { return r.fxDelaySend == 0.7f && r.textureDecay == 0.5f; } },
        { &RhythmEvent::lockWhole, [] (const RhythmEvent& r) { return r.beat == 1.0 && r.sampleId == "old" && r.velocity == 0.2; } },
    };
    for (const auto& c : cases)
    {
        auto locked = oldHit;
        // The flag is set on a fresh copy each round, so exactly one lock is active per case and
        // flags never accumulate.
        locked.*c.flag = true;
        // In the lockTexture and lockFx cases, fxDelaySend 0.0 and textureDecay 0.5 are newHit's
        // untouched values, which shows the texture and FX locks are independent of each other.
        const auto result = applyLockedAspects (locked, newHit);
        EXPECT_TRUE (c.keptOld (result));
        // Whatever is locked, the result always takes the new hit's id and comes back with bar 0
        // rather than either hit's bar, and it keeps the lock flag itself.
        EXPECT_EQ (result.id, 2u);
        EXPECT_EQ (result.bar, 0u);
        EXPECT_TRUE (result.*c.flag);
    }
}

// Entries are keyed by absoluteBar plus event id. A matching key replaces the entry in place, a
// new key appends, and an existing user-drawn entry is kept against a later entry that is not
// drawn.
TEST (UpsertOverride, ReplacesByBarAndIdUnlessUserDrawn)
{
    std::vector<LongFormOverride> list;
    LongFormOverride a;
    a.absoluteBar = 1;
    a.event.id = 5;
    a.event.velocity = 0.1;
    upsertOverride (list, a);
    a.event.velocity = 0.2;
    upsertOverride (list, a); // same key replaces
    a.absoluteBar = 2;
    upsertOverride (list, a); // another bar appends
    ASSERT_EQ (list.size(), 2u);
    EXPECT_EQ (list[0].event.velocity, 0.2);

    LongFormOverride drawn;
    drawn.absoluteBar = 3;
    drawn.event.id = 9;
    drawn.userDrawn = true;
    upsertOverride (list, drawn);
    LongFormOverride later = drawn;
    later.userDrawn = false;
    later.suppressed = true;
    upsertOverride (list, later);
    // The third entry must still be the drawn one; the suppressed, not-drawn update with the same
    // key was refused rather than appended.
    ASSERT_EQ (list.size(), 3u);
    EXPECT_TRUE (list[2].userDrawn);
    EXPECT_FALSE (list[2].suppressed);
}

// With no old recipe and no old pattern, nothing is carried. The same holds for an old pattern
// whose only hit carries no lock flags.
TEST (CarryOver, NothingToCarryGivesNoOverrides)
{
    const auto fresh = houseRecipe (2);
    EXPECT_TRUE (carryOverOverrides (nullptr, nullptr, fresh).empty());
    const auto old = houseRecipe (1);
    const auto plain = patternOf ({ renderBar (old, 0).front() });
    EXPECT_TRUE (carryOverOverrides (&old, &plain, fresh).empty());
}

// Same DNA and seed but a higher activity, so the locked hit's own id still exists in the fresh
// recipe and is matched directly.
TEST (CarryOver, AKeptHitWhoseTwinStillExistsKeepsItsId)
{
    const auto old = houseRecipe (7);
    auto kept = renderBar (old, 1).front();
    // The old pattern stores the bar on the event, while the carried override moves it into
    // absoluteBar 1 and resets the event's own bar to 0.
    kept.bar = 1;
    kept.lockWhole = true;
    const auto oldPattern = patternOf ({ kept });

    // Same seed, other Activity: the twin is found by id.
    LongFormSettings settings = old.settings();
    settings.activity = 0.9;
    const LongFormRhythmRecipe fresh (old.dna(), old.seed(), settings, {});
    const auto carried = carryOverOverrides (&old, &oldPattern, fresh);
    ASSERT_EQ (carried.size(), 1u);
    EXPECT_EQ (carried[0].absoluteBar, 1u);
    EXPECT_EQ (carried[0].event.id, kept.id);
    EXPECT_EQ (carried[0].event.bar, 0u);
    EXPECT_TRUE (carried[0].event.lockWhole);
}

// The old hit's id 0xABCDEF does not exist under seed 99, and there is no old recipe. The match is
// made by beat and role instead. The result takes the fresh hit's id, beat, role and microtiming,
// dropping the marker 0.01, and keeps only the locked velocity 0.123.
TEST (CarryOver, UnderANewSeedAVelocityLockTakesTheNewHitAtItsBeatAndRole)
{
    const auto fresh = houseRecipe (99);
    const auto target = renderBar (fresh, 2).front();
    const auto oldHit = lockedCopy (target, 0xABCDEF, 2);
    const auto oldPattern = patternOf ({ oldHit });

    const auto carried = carryOverOverrides (nullptr, &oldPattern, fresh);
    ASSERT_EQ (carried.size(), 1u);
    const auto& e = carried[0].event;
    EXPECT_EQ (e.id, target.id);
    EXPECT_EQ (e.beat, target.beat);
    EXPECT_EQ (e.role, target.role);
    EXPECT_EQ (e.microtiming, target.microtiming);
    EXPECT_EQ (e.velocity, 0.123);
    EXPECT_TRUE (e.lockVelocity);
}

// Both old hits sit at the same beat and role. The first claims the one fresh twin, and the second
// finds none left, so it stays as its own override.
TEST (CarryOver, TwoLockedHitsAtOneSlotClaimDifferentHits)
{
    const auto fresh = houseRecipe (99);
    const auto target = renderBar (fresh, 0).front();
    const auto oldPattern = patternOf ({ lockedCopy (target, 0x1001, 0), lockedCopy (target, 0x1002, 0) });

    const auto carried = carryOverOverrides (nullptr, &oldPattern, fresh);
    ASSERT_EQ (carried.size(), 2u);
    EXPECT_EQ (carried[0].event.id, target.id);
    EXPECT_EQ (carried[1].event.id, 0x1002u); // no second twin: unmatched, keeps its own id
    EXPECT_EQ (carried[1].event.bar, 0u);
}

// In FreeRandom mode there is no exact slot to match. The test repeats the expected search itself:
// the nearest hit of the same role in played time, and failing that the nearest of any role.
TEST (CarryOver, FreeModeTakesTheNearestHitOfTheRoleElseOfAnyRole)
{
    const auto fresh = houseRecipe (31, LongFormMode::FreeRandom);
    const auto hits = renderBar (fresh, 0);
    ASSERT_FALSE (hits.empty());

    // Just after an existing hit, same role.
    const auto& anchorHit = hits.back();
    auto near = lockedCopy (anchorHit, 0x2001, 0);
    // Placed 0.001 beats after the last hit's played position (beat plus microtiming) and capped
    // at 3.999. The locked hit therefore lands near, but not exactly on, an existing hit of its
    // role.
    near.beat = std::min (3.999, anchorHit.beat + anchorHit.microtiming + 0.001);
    near.microtiming = 0.0;
    auto oldPattern = patternOf ({ near });
    auto carried = carryOverOverrides (nullptr, &oldPattern, fresh);
    ASSERT_EQ (carried.size(), 1u);
    // Nearest of its role in time.
    const RhythmEvent* best = nullptr;
    // Distances use the played position, beat plus microtiming. A strict less-than keeps the first
    // hit found when two are equally near.
    for (const auto& h : hits)
        if (h.role == near.role
            && (best == nullptr
                || std::abs (h.beat + h.microtiming - near.beat) < std::abs (best->beat + best->microtiming - near.beat)))
            best = &h;
    ASSERT_NE (best, nullptr);
    EXPECT_EQ (carried[0].event.id, best->id);

    // A role the bar does not have falls back to the nearest hit of any role.
    bool present[6] {};
    for (const auto& h : hits)
        present[rhythmRoleIndex (h.role)] = true;
    int missing = -1;
    for (int r = 0; r < 6 && missing < 0; ++r)
        if (! present[r])
            missing = r;
    if (missing >= 0)
    {
        auto lonely = near;
        lonely.role = (RhythmRole) missing;
        oldPattern = patternOf ({ lonely });
        carried = carryOverOverrides (nullptr, &oldPattern, fresh);
        ASSERT_EQ (carried.size(), 1u);
        const RhythmEvent* nearest = nullptr;
        double nearestDistance = 0.0;
        for (const auto& h : hits)
        {
            const double d = std::abs (h.beat + h.microtiming - lonely.beat);
            // Distances within 1e-12 count as equal, and the tie goes to the lower id. The carried
            // role must then be that hit's role, not the locked hit's missing one.
            if (nearest == nullptr || d < nearestDistance - 1.0e-12
                || (std::abs (d - nearestDistance) < 1.0e-12 && h.id < nearest->id))
            {
                nearest = &h;
                nearestDistance = d;
            }
        }
        EXPECT_EQ (carried[0].event.id, nearest->id);
        EXPECT_EQ (carried[0].event.role, nearest->role);
    }
}

// The old recipe holds a user-drawn override with the same key as a velocity-locked hit in the old
// pattern. Only one entry is carried, and it is the drawn one with velocity 0.4, not the locked
// 0.9.
TEST (CarryOver, UserDrawnEntriesWinAndStayUnchanged)
{
    LongFormOverride drawn;
    drawn.absoluteBar = 0;
    drawn.event.id = 0x3001;
    drawn.event.beat = 0.75;
    drawn.event.role = RhythmRole::Percussion;
    drawn.event.velocity = 0.4;
    drawn.userDrawn = true;
    const auto old = houseRecipe (5, LongFormMode::Dna, { drawn });
    ASSERT_EQ (old.overrides().size(), 1u);

    auto sameKey = drawn.event;
    sameKey.lockVelocity = true;
    sameKey.velocity = 0.9;
    const auto oldPattern = patternOf ({ sameKey });

    const auto carried = carryOverOverrides (&old, &oldPattern, houseRecipe (6));
    ASSERT_EQ (carried.size(), 1u);
    EXPECT_TRUE (carried[0].userDrawn);
    EXPECT_EQ (carried[0].event.velocity, 0.4);
    EXPECT_EQ (carried[0].event.id, 0x3001u);
}

// Hit a has its own sound, b has none, and c is sample-locked. A null or empty library returns a
// pattern equal to the input.
TEST (SoundAssignment, KeepsFixedSoundsAndDrawsTheRest)
{
    Pattern pattern (1);
    RhythmEvent a;
    a.id = 1;
    a.role = RhythmRole::Anchor;
    a.sampleId = "mine";
    RhythmEvent b = a;
    b.id = 2;
    b.beat = 1.0;
    b.sampleId.clear();
    RhythmEvent c = a;
    c.id = 3;
    c.beat = 2.0;
    c.lockSample = true;
    pattern.addEvent (a);
    pattern.addEvent (b);
    pattern.addEvent (c);

    EXPECT_EQ (*assignPatternSounds (pattern, nullptr, 1, false, 0.0f), pattern);
    const auto empty = makeEmptyLibrarySnapshot();
    EXPECT_EQ (*assignPatternSounds (pattern, empty.get(), 1, false, 0.0f), pattern);

    const auto library = test::makeLibrary ({ test::makeSound ("x", test::makeFeatures (0.0f)) });
    // With the boolean argument true, a's existing sound survives and only the empty b is filled;
    // with false, a is redrawn. The locked c keeps "mine" either way.
    const auto kept = assignPatternSounds (pattern, library.get(), 1, true, 0.0f);
    EXPECT_EQ (kept->findEvent (1)->sampleId, "mine");
    EXPECT_EQ (kept->findEvent (2)->sampleId, "x");
    EXPECT_EQ (kept->findEvent (3)->sampleId, "mine");

    const auto redrawn = assignPatternSounds (pattern, library.get(), 1, false, 0.0f);
    EXPECT_EQ (redrawn->findEvent (1)->sampleId, "x"); // not locked: drawn again
    EXPECT_EQ (redrawn->findEvent (3)->sampleId, "mine");
}

// The preview must hold exactly the events of rendering bars 0 to 3, all with bar below 4, and
// pass validate. Given a library with a single sound, every hit gets that sound.
TEST (PreviewPattern, FourSortedBarsOfTheRecipe)
{
    const auto recipe = houseRecipe (3);
    const auto preview = buildPreviewPattern (recipe, nullptr, 0.0f);
    EXPECT_EQ (preview->barCount, 4u);
    std::size_t expected = 0;
    for (std::uint64_t b = 0; b < 4; ++b)
        expected += renderBar (recipe, b).size();
    EXPECT_EQ (preview->events.size(), expected);
    EXPECT_TRUE (preview->validate());
    for (const auto& hit : preview->events)
        EXPECT_LT (hit.bar, 4u);

    const auto library = test::makeLibrary ({ test::makeSound ("x", test::makeFeatures (0.2f)) });
    const auto withSounds = buildPreviewPattern (recipe, library.get(), 0.5f);
    for (const auto& hit : withSounds->events)
        EXPECT_EQ (hit.sampleId, "x");
}

// byId is matched in the target by its id 10. byKey's id 99 is absent from the target, so it is
// matched to t2 (id 20) by beat 2.0 and role. Each target hit takes the locked value and its lock
// flag, and t2 keeps id 20.
TEST (PatternLocks, LockedHitsMergeByIdThenByKey)
{
    RhythmEvent byId;
    byId.id = 10;
    byId.beat = 1.0;
    byId.role = RhythmRole::Ghost;
    byId.velocity = 0.3;
    byId.lockVelocity = true;
    RhythmEvent byKey = byId;
    byKey.id = 99;
    byKey.beat = 2.0;
    byKey.lockVelocity = false;
    byKey.lockSample = true;
    byKey.sampleId = "kept";
    const auto source = patternOf ({ byId, byKey });

    RhythmEvent t1 = byId;
    t1.velocity = 0.8;
    t1.lockVelocity = false;
    RhythmEvent t2 = byKey;
    t2.id = 20;
    t2.sampleId.clear();
    t2.lockSample = false;
    auto target = patternOf ({ t1, t2 });

    applyPatternLocks (source, target);
    EXPECT_EQ (target.findEvent (10)->velocity, 0.3);
    EXPECT_TRUE (target.findEvent (10)->lockVelocity);
    EXPECT_EQ (target.findEvent (20)->sampleId, "kept");
    EXPECT_TRUE (target.findEvent (20)->lockSample);
}
