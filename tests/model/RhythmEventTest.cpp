/*
 * Checks the rhythm model's value rules: role names round-trip through rhythmRoleName and
 * parseRhythmRole, event lock flags map onto isLocked queries, makeEventId gives fixed ids, and
 * Pattern keeps its bar count, admission checks, lookup, removal and ordering. The two helpers
 * build minimal hits and read back stored order, so each test sets only the fields it probes.
 * Events reach a Pattern two ways: through addEvent, which must refuse bad hits, or by pushing
 * straight into events, which bypasses addEvent so that validate's own checks and messages can be
 * seen. Enum values outside the named ones are made with static_cast to pin the fallback
 * behaviour.
 */
#include <gtest/gtest.h>

#include "model/RhythmEvent.h"

#include <limits>

using namespace veldmoran;

namespace
{
constexpr double nan = std::numeric_limits<double>::quiet_NaN ();
constexpr double inf = std::numeric_limits<double>::infinity ();
constexpr float nanF = std::numeric_limits<float>::quiet_NaN ();

// Sets only id, bar, beat and role; every other field keeps the RhythmEvent default pinned in
// DefaultsAndLocks, except that role defaults to Anchor here rather than Percussion.
RhythmEvent hit (std::uint64_t id, std::uint32_t bar = 0, double beat = 0.0, RhythmRole role = RhythmRole::Anchor)
{
    RhythmEvent e;
    e.id = id;
    e.bar = bar;
    e.beat = beat;
    e.role = role;
    return e;
}

// Copies ids in stored order, so one vector comparison checks both order and how often each id
// appears.
std::vector<std::uint64_t> idsOf (const Pattern& p)
{
    std::vector<std::uint64_t> ids;
    for (const auto& e : p.events)
        ids.push_back (e.id);
    return ids;
}
} // namespace

TEST (RhythmRole, NamesAndParsing)
{
    const std::pair<RhythmRole, std::string_view> names[] = {
        {RhythmRole::Anchor, "Anchor"},           {RhythmRole::Backbeat, "Backbeat"},
        {RhythmRole::Subdivision, "Subdivision"}, {RhythmRole::Ghost, "Ghost"},
        {RhythmRole::Percussion, "Percussion"},   {RhythmRole::Texture, "Texture"},
    };
    // Each name must print from its role and parse back to it; parsed starts at Texture, so every
    // row except Texture would fail if parsing never wrote its output.
    for (const auto& [role, name] : names)
    {
        EXPECT_EQ (rhythmRoleName (role), name);
        RhythmRole parsed = RhythmRole::Texture;
        EXPECT_TRUE (parseRhythmRole (name, parsed));
        EXPECT_EQ (parsed, role);
    }
    // Values past the six named roles, just past (6) and far past (9, 255), print as Anchor
    // instead of failing.
    EXPECT_EQ (rhythmRoleName (static_cast<RhythmRole> (6)), "Anchor");
    EXPECT_EQ (rhythmRoleName (static_cast<RhythmRole> (9)), "Anchor");
    EXPECT_EQ (rhythmRoleName (static_cast<RhythmRole> (255)), "Anchor");

    // Parsing is exact: lower or upper case, a trailing space, a prefix, a plural and the empty
    // string are each refused.
    for (const std::string_view bad : {"ghost", "GHOST", "Ghost ", "Ghos", "", "Ghosts"})
    {
        RhythmRole out = RhythmRole::Texture;
        EXPECT_FALSE (parseRhythmRole (bad, out)) << bad;
        // A refused parse leaves the output as it was, so out still holds its Texture seed.
        EXPECT_EQ (out, RhythmRole::Texture) << bad;
    }
}

TEST (RhythmEvent, DefaultsAndLocks)
{
    const RhythmEvent e;
    EXPECT_EQ (e.id, 0u);
    EXPECT_EQ (e.role, RhythmRole::Percussion);
    EXPECT_EQ (e.velocity, 1.0);
    EXPECT_TRUE (e.sampleId.empty ());
    EXPECT_FALSE (e.hasAnyLock ());
    EXPECT_EQ (e.textureBrightness, 0.5f);
    EXPECT_EQ (e.textureSaturation, 0.0f);
    EXPECT_EQ (e.fxFilterCutoff, 1.0f);
    EXPECT_EQ (e.fxModulationDepth, 0.0f);

    // Pairs a member pointer to one lock flag with the aspect it should lock, so one loop can set
    // any flag through locked.*c.flag and check all seven aspects.
    struct Case
    {
        bool RhythmEvent::*flag;
        LockAspect aspect;
    };
    const Case cases[] = {
        {&RhythmEvent::lockPosition, LockAspect::Position},
        {&RhythmEvent::lockRole, LockAspect::Role},
        {&RhythmEvent::lockVelocity, LockAspect::Velocity},
        {&RhythmEvent::lockTiming, LockAspect::Timing},
        {&RhythmEvent::lockSample, LockAspect::Sample},
        {&RhythmEvent::lockTexture, LockAspect::Texture},
        {&RhythmEvent::lockFx, LockAspect::Fx},
    };
    for (const auto& c : cases)
    {
        RhythmEvent locked;
        locked.*c.flag = true;
        EXPECT_TRUE (locked.hasAnyLock ());
        // One flag locks only its own aspect: isLocked is expected true exactly when the two
        // member pointers are the same.
        for (const auto& other : cases)
            EXPECT_EQ (locked.isLocked (other.aspect), other.flag == c.flag);
    }

    RhythmEvent whole;
    // lockWhole alone locks every aspect with no single flag set.
    whole.lockWhole = true;
    EXPECT_TRUE (whole.hasAnyLock ());
    for (const auto& c : cases)
        EXPECT_TRUE (whole.isLocked (c.aspect));

    // An aspect value outside the seven named ones reports locked even on a default event with no
    // flags.
    EXPECT_TRUE (RhythmEvent{}.isLocked (static_cast<LockAspect> (7)));
}

TEST (RhythmEvent, UnitQuad)
{
    // All four values must lie in 0..1 inclusive; 1.0001 just above, -0.0001 just below, NaN and
    // infinity each make the quad fail.
    EXPECT_TRUE (isUnitQuad (0.0f, 1.0f, 0.5f, 0.0f));
    EXPECT_FALSE (isUnitQuad (0.0f, 1.0001f, 0.5f, 0.0f));
    EXPECT_FALSE (isUnitQuad (-0.0001f, 0.0f, 0.0f, 0.0f));
    EXPECT_FALSE (isUnitQuad (0.0f, 0.0f, 0.0f, nanF));
    EXPECT_FALSE (isUnitQuad (0.0f, std::numeric_limits<float>::infinity (), 0.0f, 0.0f));
}

TEST (RhythmEvent, EventIdsMatchGoldenValues)
{
    // Computed by an independent script.
    EXPECT_EQ (makeEventId (1, 0, 0, RhythmRole::Anchor, 0), 0xC372CA527FC3980Bull);
    EXPECT_EQ (makeEventId (12345, 3, 7, RhythmRole::Subdivision, 0), 0x92CDF9EB5BA42C7Eull);
    EXPECT_EQ (makeEventId (~0ull, 0xFFFFFFFFu, 63, RhythmRole::Texture, 0xFFFFFFFFu), 0x110600CB0C0922D9ull);

    // A role past the named range hashes as Anchor, as it names as Anchor; equal arguments give
    // equal ids, and changing the last or the first argument changes the id.
    EXPECT_EQ (makeEventId (7, 1, 2, static_cast<RhythmRole> (9), 0), makeEventId (7, 1, 2, RhythmRole::Anchor, 0));
    EXPECT_EQ (makeEventId (7, 1, 2, RhythmRole::Ghost, 0), makeEventId (7, 1, 2, RhythmRole::Ghost, 0));
    EXPECT_NE (makeEventId (7, 1, 2, RhythmRole::Ghost, 0), makeEventId (7, 1, 2, RhythmRole::Ghost, 1));
    EXPECT_NE (makeEventId (7, 1, 2, RhythmRole::Ghost, 0), makeEventId (8, 1, 2, RhythmRole::Ghost, 0));
}

TEST (Pattern, BarCountIsClamped)
{
    // The constructor clamps into 1..4: 0 becomes 1, 9 becomes 4, and the default constructor
    // gives one bar.
    EXPECT_EQ (Pattern (0).barCount, 1u);
    EXPECT_EQ (Pattern (1).barCount, 1u);
    EXPECT_EQ (Pattern (4).barCount, 4u);
    EXPECT_EQ (Pattern (9).barCount, 4u);
    EXPECT_EQ (Pattern ().barCount, 1u);
}

// Each case breaks one invariant; addEvent refuses it and validate reports its text.
struct InvalidHitCase
{
    // Becomes the instance name through the naming lambda at the end of INSTANTIATE_TEST_SUITE_P.
    const char* what;
    // Changes one field of an otherwise valid hit.
    void (*breakIt) (RhythmEvent&);
    // The exact text validate must write for that fault.
    const char* message;
};

class PatternInvalidHit : public ::testing::TestWithParam<InvalidHitCase>
{
};

TEST_P (PatternInvalidHit, IsRefusedAndReported)
{
    // Bar 1, beat 1.0 and Ghost are valid in a two-bar pattern, so the fault breakIt injects is
    // the only one.
    RhythmEvent e = hit (5, 1, 1.0, RhythmRole::Ghost);
    GetParam ().breakIt (e);

    Pattern p (2);
    // A refused hit must not be stored even partly.
    EXPECT_FALSE (p.addEvent (e));
    EXPECT_TRUE (p.events.empty ());

    // Pushing directly bypasses addEvent, so validate itself must find the bad event.
    p.events.push_back (e);
    // Seeded with text so the equality below proves validate replaces the string rather than
    // leaving or appending to it.
    std::string error = "stale";
    EXPECT_FALSE (p.validate (&error));
    EXPECT_EQ (error, GetParam ().message);
    // validate also works with no error string passed.
    EXPECT_FALSE (p.validate ());
}

INSTANTIATE_TEST_SUITE_P (
    Table, PatternInvalidHit,
    ::testing::Values (
        InvalidHitCase{"bar", [] (RhythmEvent& e) { e.bar = 2; }, "Event bar is outside the pattern"},
        InvalidHitCase{"beat4", [] (RhythmEvent& e) { e.beat = 4.0; }, "Event beat is outside the bar"},
        InvalidHitCase{"beatNeg", [] (RhythmEvent& e) { e.beat = -0.001; }, "Event beat is outside the bar"},
        InvalidHitCase{"beatNaN", [] (RhythmEvent& e) { e.beat = nan; }, "Event beat is outside the bar"},
        InvalidHitCase{"velHigh", [] (RhythmEvent& e) { e.velocity = 1.01; }, "Event velocity is outside 0..1"},
        InvalidHitCase{"velNeg", [] (RhythmEvent& e) { e.velocity = -0.1; }, "Event velocity is outside 0..1"},
        InvalidHitCase{"velNaN", [] (RhythmEvent& e) { e.velocity = nan; }, "Event velocity is outside 0..1"},
        InvalidHitCase{"microInf", [] (RhythmEvent& e) { e.microtiming = inf; }, "Event microtiming is not finite"},
        InvalidHitCase{"microNaN", [] (RhythmEvent& e) { e.microtiming = nan; }, "Event microtiming is not finite"},
        InvalidHitCase{"texHigh", [] (RhythmEvent& e) { e.textureDecay = 1.5f; },
                       "Event texture state is outside 0..1"},
        InvalidHitCase{"texNaN", [] (RhythmEvent& e) { e.textureSaturation = nanF; },
                       "Event texture state is outside 0..1"},
        InvalidHitCase{"fxNeg", [] (RhythmEvent& e) { e.fxDelaySend = -0.5f; }, "Event FX state is outside 0..1"},
        InvalidHitCase{"fxNaN", [] (RhythmEvent& e) { e.fxFilterCutoff = nanF; }, "Event FX state is outside 0..1"},
        InvalidHitCase{"role6", [] (RhythmEvent& e) { e.role = static_cast<RhythmRole> (6); }, "Event role is invalid"},
        InvalidHitCase{"role7", [] (RhythmEvent& e) { e.role = static_cast<RhythmRole> (7); },
                       "Event role is invalid"}),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

TEST (Pattern, AcceptsBoundaryValues)
{
    // A one-bar pattern at its edges: beat 3.999 just under 4, velocity 1.0 and 0.0, brightness
    // 1.0 and cutoff 0.0 at the ends of 0..1, and a microtiming of 10.0, which passes because it
    // is finite.
    Pattern p (1);
    RhythmEvent e = hit (1, 0, 3.999);
    e.velocity = 1.0;
    e.textureBrightness = 1.0f;
    e.fxFilterCutoff = 0.0f;
    e.microtiming = 10.0;
    EXPECT_TRUE (p.addEvent (e));
    RhythmEvent quiet = hit (2);
    quiet.velocity = 0.0;
    EXPECT_TRUE (p.addEvent (quiet));
    std::string error = "stale";
    EXPECT_TRUE (p.validate (&error));
    // A passing validate clears an error string that held earlier text.
    EXPECT_TRUE (error.empty ());
}

TEST (Pattern, IdZeroMayRepeatButNonzeroIdsAreUnique)
{
    Pattern p (1);
    // Id 0 may repeat, but a second 42 is refused by addEvent and, once pushed directly, reported
    // by validate.
    EXPECT_TRUE (p.addEvent (hit (0)));
    EXPECT_TRUE (p.addEvent (hit (0, 0, 1.0)));
    EXPECT_TRUE (p.addEvent (hit (42)));
    EXPECT_FALSE (p.addEvent (hit (42, 0, 2.0)));
    EXPECT_EQ (p.events.size (), 3u);
    EXPECT_TRUE (p.validate ());

    p.events.push_back (hit (42, 0, 3.0));
    std::string error;
    EXPECT_FALSE (p.validate (&error));
    EXPECT_EQ (error, "Event id is duplicated");
}

TEST (Pattern, AddedSampleIdMovesIntoThePattern)
{
    Pattern p (1);
    RhythmEvent e = hit (3);
    e.sampleId = "kick-01";
    // The sample id survives addEvent and is read back through findEvent.
    EXPECT_TRUE (p.addEvent (e));
    ASSERT_NE (p.findEvent (3), nullptr);
    EXPECT_EQ (p.findEvent (3)->sampleId, "kick-01");
}

TEST (Pattern, RemoveEventRemovesEveryMatchAndKeepsOrder)
{
    Pattern p (1);
    p.events = {hit (7), hit (1), hit (7), hit (2), hit (7)};
    // One call deletes all three 7s, keeps the rest in their order and returns true; an id with no
    // match returns false and changes nothing.
    EXPECT_TRUE (p.removeEvent (7));
    EXPECT_EQ (idsOf (p), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_FALSE (p.removeEvent (9));
    EXPECT_EQ (idsOf (p), (std::vector<std::uint64_t>{1, 2}));
}

TEST (Pattern, FindEventGivesTheFirstMatchIncludingIdZero)
{
    Pattern p (1);
    // With two id-0 events, findEvent returns the first in storage order, so id 0 is looked up
    // like any other id; an absent id gives nullptr.
    p.events = {hit (0, 0, 1.0), hit (5, 0, 2.0), hit (0, 0, 3.0)};
    ASSERT_NE (p.findEvent (0), nullptr);
    EXPECT_EQ (p.findEvent (0)->beat, 1.0);
    EXPECT_EQ (p.findEvent (5)->beat, 2.0);
    EXPECT_EQ (p.findEvent (6), nullptr);
    const Pattern& cp = p;
    // The const overload points into the same vector as the stored event.
    EXPECT_EQ (cp.findEvent (5), &p.events[1]);
}

TEST (Pattern, SortsByBarBeatRoleAndIdStably)
{
    Pattern p (4);
    RhythmEvent twinA = hit (9, 1, 2.0, RhythmRole::Ghost);
    twinA.velocity = 0.1;
    RhythmEvent twinB = hit (9, 1, 2.0, RhythmRole::Ghost);
    twinB.velocity = 0.2;
    // Keys are bar, beat, role, then id. Trace: id 3 (bar 0) comes first, then id 2 (bar 1, beat
    // 0.5); at bar 1 beat 2.0 the roles sort Backbeat (1), Ghost (8, 9, 9), Texture (40); id 50 at
    // bar 2 is last.
    p.events = {
        hit (50, 2, 0.0, RhythmRole::Anchor),    hit (40, 1, 2.0, RhythmRole::Texture), twinA,
        hit (8, 1, 2.0, RhythmRole::Ghost),      hit (1, 1, 2.0, RhythmRole::Backbeat), twinB,
        hit (2, 1, 0.5, RhythmRole::Percussion), hit (3, 0, 3.75, RhythmRole::Anchor),
    };
    p.sortEvents ();
    EXPECT_EQ (idsOf (p), (std::vector<std::uint64_t>{3, 2, 1, 8, 9, 9, 40, 50}));
    // twinA came before twinB with the same bar, beat, role and id and stays first, so the sort is
    // stable.
    EXPECT_EQ (p.events[4].velocity, 0.1);
    EXPECT_EQ (p.events[5].velocity, 0.2);
}

TEST (Pattern, SortCountsInvalidRolesAsAnchor)
{
    Pattern p (1);
    // Role 9 sorts as Anchor, ahead of Backbeat at the same bar and beat, so id 2 comes first.
    p.events = {hit (1, 0, 1.0, RhythmRole::Backbeat), hit (2, 0, 1.0, static_cast<RhythmRole> (9))};
    p.sortEvents ();
    EXPECT_EQ (idsOf (p), (std::vector<std::uint64_t>{2, 1}));
}

TEST (Pattern, ValidateOfEmptyPatternsAndBadBarCounts)
{
    // Empty patterns of every allowed length validate and clear the error.
    for (std::uint32_t bars = 1; bars <= 4; ++bars)
    {
        std::string error = "stale";
        EXPECT_TRUE (Pattern (bars).validate (&error));
        EXPECT_TRUE (error.empty ());
    }
    for (const std::uint32_t bars : {0u, 5u})
    {
        // barCount is written after construction, past the constructor's clamp, so validate must
        // catch 0 and 5 itself.
        Pattern p (1);
        p.barCount = bars;
        std::string error;
        EXPECT_FALSE (p.validate (&error));
        EXPECT_EQ (error, "Pattern bar count is outside 1..4");
    }
}

TEST (Pattern, ValidateReportsTheFirstFailureInOrder)
{
    Pattern p (1);
    // Event 2 has a bad role and event 3 a bad beat; only the role error is reported, so events
    // are checked in storage order and the first failure stops validation.
    p.events = {hit (1), hit (2, 0, 1.0, static_cast<RhythmRole> (7)), hit (3, 0, 9.0)};
    std::string error;
    EXPECT_FALSE (p.validate (&error));
    EXPECT_EQ (error, "Event role is invalid");

    // Within one hit the checks run in their order: bar before beat.
    Pattern q (1);
    q.events = {hit (1, 3, 9.0)};
    EXPECT_FALSE (q.validate (&error));
    EXPECT_EQ (error, "Event bar is outside the pattern");
}
