/*
 * Checks the RhythmDna model's defaults, its validate routine and the weighted sampler. smallModel
 * builds a minimal valid model, and a parameterized table changes one thing per case, then checks
 * either that validate passes with an empty error or that it returns the exact failure message.
 * Some cases break two fields at once to pin which check reports first. The remaining tests cover
 * value copying, validateRoleDistributions leaving the error alone on success, and how
 * sampleWeightedValue falls back, how often it draws and how it follows the weights, using seeded
 * random states.
 */
#include <gtest/gtest.h>

#include "model/RhythmDna.h"

#include <limits>

using namespace veldmoran;

namespace
{
// Non-finite inputs let the table confirm that range checks reject NaN and infinities as well as
// plain out-of-range numbers.
constexpr double nan = std::numeric_limits<double>::quiet_NaN ();
constexpr double inf = std::numeric_limits<double>::infinity ();

// A small valid model: 4 steps, two positions, one entry per distribution.
RhythmDna smallModel ()
{
    RhythmDna m;
    m.id = "small";
    m.name = "Small";
    m.stepsPerBar = 4;
    // Positions must be sized before the indexed assignments below; resizePositions fills new
    // slots with neutral entries.
    m.resizePositions (2);
    // Fields in brace order: step, probability, then the six role probabilities.
    m.positions[0] = {0, 0.9, {0.8, 0, 0, 0, 0, 0}};
    m.positions[1] = {2, 0.5, {0, 0.7, 0, 0, 0, 0}};
    // Each role gets one entry with value 0.8 and weight 1.0, inside the velocity range that the
    // table probes up to 1.2.
    for (auto& d : m.velocityDistributions)
        d = {{0.8, 1.0}};
    // Microtiming value 0.0 sits in the middle of the inclusive -0.5..0.5 range the table checks.
    for (auto& d : m.microtimingDistributions)
        d = {{0.0, 1.0}};
    return m;
}
} // namespace

// The default model is expected to fail validation.
TEST (RhythmDna, DefaultModel)
{
    const RhythmDna m;
    EXPECT_EQ (m.schemaVersion, 1);
    EXPECT_TRUE (m.id.empty ());
    EXPECT_EQ (m.stepsPerBar, 16u);
    EXPECT_TRUE (m.positions.empty ());
    for (std::size_t r = 0; r < rhythmRoleCount; ++r)
    {
        EXPECT_TRUE (m.velocityDistributions[r].empty ());
        EXPECT_TRUE (m.microtimingDistributions[r].empty ());
    }
    // The four-entry arrays default to density 1 and to zero silence and fill probability.
    EXPECT_EQ (m.barDensity, (std::array<double, 4>{1, 1, 1, 1}));
    EXPECT_EQ (m.barSilenceProbability, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ (m.fillProbability, (std::array<double, 4>{0, 0, 0, 0}));
    EXPECT_EQ (m.repeatProbability, 0.0);
    EXPECT_EQ (m.fillIntensity, 1.0);

    // Schema 1, an empty id and 16 steps all pass, so the empty position list is the first
    // failure, and its message is the one reported.
    std::string error;
    EXPECT_FALSE (m.validate (&error));
    EXPECT_EQ (error, "Position distribution count is invalid");
}

// New entries share step 0, so three of them are duplicates until the steps are made distinct.
TEST (RhythmDna, ResizePositionsAddsNeutralEntries)
{
    RhythmDna m;
    m.resizePositions (3);
    ASSERT_EQ (m.positions.size (), 3u);
    for (const auto& p : m.positions)
    {
        EXPECT_EQ (p.step, 0u);
        EXPECT_EQ (p.probability, 1.0);
        // All-zero role probabilities are in range; the later validate call passes with them.
        EXPECT_EQ (p.roleProbability, (std::array<double, 6>{}));
    }
    std::string error;
    EXPECT_FALSE (m.validate (&error));
    EXPECT_EQ (error, "Position step is out of range or duplicated");
    // Steps 0, 1 and 2 are unique and below the default 16 steps, which clears the duplicate
    // failure.
    m.positions[1].step = 1;
    m.positions[2].step = 2;
    EXPECT_TRUE (m.validate (&error));

    // Shrinking keeps the leading entries and drops the rest.
    m.resizePositions (1);
    EXPECT_EQ (m.positions.size (), 1u);
}

TEST (RhythmDna, ValidSmallModelClearsTheError)
{
    // The "stale" text shows that a successful validate clears the error string rather than
    // leaving it untouched.
    std::string error = "stale";
    EXPECT_TRUE (smallModel ().validate (&error));
    EXPECT_TRUE (error.empty ());
    // Validation also works with no error pointer at all.
    EXPECT_TRUE (smallModel ().validate ());
}

// One table row: a test name, a change applied to smallModel, and the expected validate message.
struct DnaCase
{
    const char* what;
    void (*change) (RhythmDna&);
    const char* message; // nullptr: still valid
};

class RhythmDnaValidation : public ::testing::TestWithParam<DnaCase>
{
};

// Success must come with an empty error, and failure with exactly the row's message.
TEST_P (RhythmDnaValidation, ReportsTheExactText)
{
    RhythmDna m = smallModel ();
    GetParam ().change (m);
    std::string error = "stale";
    const bool ok = m.validate (&error);
    if (GetParam ().message == nullptr)
    {
        EXPECT_TRUE (ok) << error;
        EXPECT_TRUE (error.empty ());
    }
    else
    {
        EXPECT_FALSE (ok);
        EXPECT_EQ (error, GetParam ().message);
    }
}

// Limits are tested in pairs on either side of the boundary: identity length 256 and 257, steps 64
// and 65, positions 64 and 65, list size 1024 and 1025, microtiming 0.5 and 0.51, density 4 and
// 4.01, fill intensity 4 and 4.5. Id and name share one length message.
INSTANTIATE_TEST_SUITE_P (
    Table, RhythmDnaValidation,
    ::testing::Values (
        DnaCase{"schema0", [] (RhythmDna& m) { m.schemaVersion = 0; }, "Unsupported Vodozu RER schema version"},
        DnaCase{"schema2", [] (RhythmDna& m) { m.schemaVersion = 2; }, "Unsupported Vodozu RER schema version"},
        DnaCase{"id256", [] (RhythmDna& m) { m.id.assign (256, 'x'); }, nullptr},
        DnaCase{"id257", [] (RhythmDna& m) { m.id.assign (257, 'x'); }, "Vodozu RER identity is too long"},
        DnaCase{"name257", [] (RhythmDna& m) { m.name.assign (257, 'x'); }, "Vodozu RER identity is too long"},
        DnaCase{"steps0", [] (RhythmDna& m) { m.stepsPerBar = 0; }, "stepsPerBar is outside 1..64"},
        DnaCase{"steps65", [] (RhythmDna& m) { m.stepsPerBar = 65; }, "stepsPerBar is outside 1..64"},
        DnaCase{"steps64", [] (RhythmDna& m) { m.stepsPerBar = 64; }, nullptr},
        DnaCase{"noPositions", [] (RhythmDna& m) { m.positions.clear (); }, "Position distribution count is invalid"},
        DnaCase{"65Positions",
                [] (RhythmDna& m)
                {
                    // Raising stepsPerBar first lets steps reach 63, so only the count can fail.
                    m.stepsPerBar = 64;
                    m.resizePositions (65);
                    // Steps wrap with i % 64, so entry 64 repeats step 0. The expected message is
                    // still the count error, which shows the count is checked before any step.
                    for (std::uint32_t i = 0; i < 65; ++i)
                        m.positions[i].step = i % 64;
                },
                "Position distribution count is invalid"},
        DnaCase{"64Positions",
                [] (RhythmDna& m)
                {
                    // All 64 steps of a 64-step bar are used.
                    m.stepsPerBar = 64;
                    m.resizePositions (64);
                    // Steps run from 63 down to 0, showing positions need not be in ascending
                    // order.
                    for (std::uint32_t i = 0; i < 64; ++i)
                        m.positions[i].step = 63 - i;
                },
                nullptr},
        DnaCase{"stepEqualsSteps", [] (RhythmDna& m) { m.positions[1].step = 4; },
                "Position step is out of range or duplicated"},
        DnaCase{"stepDuplicated", [] (RhythmDna& m) { m.positions[1].step = 0; },
                "Position step is out of range or duplicated"},
        DnaCase{"stepHuge", [] (RhythmDna& m) { m.positions[1].step = 4000000000u; },
                "Position step is out of range or duplicated"},
        DnaCase{"probHigh", [] (RhythmDna& m) { m.positions[0].probability = 1.01; },
                "Position probability is outside 0..1"},
        DnaCase{"probNaN", [] (RhythmDna& m) { m.positions[1].probability = nan; },
                "Position probability is outside 0..1"},
        DnaCase{"roleNaN", [] (RhythmDna& m) { m.positions[0].roleProbability[3] = nan; },
                "Role probability is outside 0..1"},
        DnaCase{"roleNeg", [] (RhythmDna& m) { m.positions[1].roleProbability[5] = -0.01; },
                "Role probability is outside 0..1"},
        DnaCase{"positionOrder",
                [] (RhythmDna& m)
                {
                    // With both faults present, the role error on position 0 wins. Positions are
                    // therefore checked one after another, with every check on one position
                    // finishing before the next position is looked at.
                    m.positions[0].roleProbability[0] = 2.0; // first position: role failure
                    m.positions[1].step = 0;                 // second position: duplicate
                },
                "Role probability is outside 0..1"},
        DnaCase{"velocity1025",
                [] (RhythmDna& m) {
                    // 1025 entries are rejected while the 1024-entry case below passes, which puts
                    // the limit at 1024 per role list.
                    m.velocityDistributions[2].assign (1025, {0.5, 1.0});
                },
                "Velocity distribution is too large"},
        DnaCase{"velocity1024",
                [] (RhythmDna& m) {
                    m.velocityDistributions[2].assign (1024, {0.5, 1.0});
                },
                nullptr},
        DnaCase{"velocityValue",
                [] (RhythmDna& m) {
                    // A value of 1.2 is above the velocity range of 0..1.
                    m.velocityDistributions[0].push_back ({1.2, 1.0});
                },
                "Velocity distribution contains an invalid value"},
        DnaCase{"velocityNegWeight",
                [] (RhythmDna& m) {
                    // Negative and infinite weights are rejected the same way as bad values, while
                    // the zero weight below is allowed.
                    m.velocityDistributions[5].push_back ({0.5, -1.0});
                },
                "Velocity distribution contains an invalid value"},
        DnaCase{"velocityInfWeight",
                [] (RhythmDna& m) {
                    m.velocityDistributions[5].push_back ({0.5, inf});
                },
                "Velocity distribution contains an invalid value"},
        DnaCase{"zeroWeight",
                [] (RhythmDna& m) {
                    m.velocityDistributions[1].push_back ({0.5, 0.0});
                },
                nullptr},
        DnaCase{"micro05",
                [] (RhythmDna& m) {
                    // Both ends, +0.5 and -0.5, are inside the microtiming range.
                    m.microtimingDistributions[3] = {{0.5, 1}, {-0.5, 1}};
                },
                nullptr},
        DnaCase{"micro051",
                [] (RhythmDna& m) {
                    m.microtimingDistributions[3] = {{0.51, 1}};
                },
                "Microtiming distribution contains an invalid value"},
        DnaCase{"microNaN",
                [] (RhythmDna& m) {
                    // A NaN microtiming value gets the same message as an out-of-range one.
                    m.microtimingDistributions[0] = {{nan, 1}};
                },
                "Microtiming distribution contains an invalid value"},
        DnaCase{"micro1025",
                [] (RhythmDna& m) {
                    m.microtimingDistributions[4].assign (1025, {0.0, 1.0});
                },
                "Microtiming distribution is too large"},
        DnaCase{"velocityBeforeMicro",
                [] (RhythmDna& m)
                {
                    // Both lists are invalid. The velocity message is the one expected, so
                    // velocity lists are checked before microtiming lists.
                    m.microtimingDistributions[0] = {{0.9, 1}};
                    // Role 5 is the last velocity list, so a velocity fault anywhere still
                    // outranks a microtiming fault on role 0.
                    m.velocityDistributions[5] = {{1.9, 1}};
                },
                "Velocity distribution contains an invalid value"},
        DnaCase{"density4", [] (RhythmDna& m) { m.barDensity[3] = 4.0; }, nullptr},
        DnaCase{"density401", [] (RhythmDna& m) { m.barDensity[3] = 4.01; }, "Bar density multiplier is outside 0..4"},
        DnaCase{"densityNaN", [] (RhythmDna& m) { m.barDensity[0] = nan; }, "Bar density multiplier is outside 0..4"},
        DnaCase{"silence", [] (RhythmDna& m) { m.barSilenceProbability[1] = 1.5; },
                "Bar silence probability is outside 0..1"},
        DnaCase{"fill", [] (RhythmDna& m) { m.fillProbability[2] = -inf; }, "Fill probability is outside 0..1"},
        DnaCase{"repeat", [] (RhythmDna& m) { m.repeatProbability = 1.1; }, "Phrase distribution is invalid"},
        DnaCase{"repeatNaN", [] (RhythmDna& m) { m.repeatProbability = nan; }, "Phrase distribution is invalid"},
        DnaCase{"fillIntensity45", [] (RhythmDna& m) { m.fillIntensity = 4.5; }, "Phrase distribution is invalid"},
        DnaCase{"fillIntensity4", [] (RhythmDna& m) { m.fillIntensity = 4.0; }, nullptr}),
    [] (const auto& testInfo) { return std::string (testInfo.param.what); });

// validateRoleDistributions takes the error slot, the lists, a label and the inclusive value
// range. It builds its message from the label, so "Accent" becomes "Accent distribution contains
// an invalid value". Unlike validate, it leaves the error untouched on success.
TEST (RhythmDna, RoleDistributionValidationWritesNothingOnSuccess)
{
    RoleDistributions d;
    d[0] = {{0.2, 1.0}};
    std::string error = "untouched";
    EXPECT_TRUE (validateRoleDistributions (&error, d, "Velocity", 0.0, 1.0));
    EXPECT_EQ (error, "untouched");
    // The value 0.2 lies below the new minimum of 0.5, so the same lists now fail.
    EXPECT_FALSE (validateRoleDistributions (&error, d, "Accent", 0.5, 1.0));
    EXPECT_EQ (error, "Accent distribution contains an invalid value");
    // With a null error pointer the result is still false; only the message is skipped.
    EXPECT_FALSE (validateRoleDistributions (nullptr, d, "Accent", 0.5, 1.0));
}

// Copies are deep: changing a nested distribution entry or the name in b leaves a as it was. A
// moved-to model keeps b's values.
TEST (RhythmDna, CopiesAreIndependentValues)
{
    RhythmDna a = smallModel ();
    RhythmDna b = a;
    EXPECT_EQ (a, b);
    b.velocityDistributions[0][0].value = 0.1;
    b.name = "Other";
    EXPECT_EQ (a.velocityDistributions[0][0].value, 0.8);
    EXPECT_EQ (a.name, "Small");
    RhythmDna c = std::move (b);
    EXPECT_EQ (c.name, "Other");
}

TEST (WeightedDraw, FallbackWithoutDrawingWhenNothingIsDrawable)
{
    // Three inputs with nothing drawable: an empty list, only zero weights, and negative or NaN
    // weights.
    const WeightedDistribution cases[] = {
        {},
        {{0.2, 0.0}, {0.5, 0.0}},
        {{0.2, -1.0}, {0.5, nan}},
    };
    for (const auto& d : cases)
    {
        // Copying the state before the call lets the test prove the fallback path consumes no
        // random draw.
        auto s = makeSeededRandom (1, 20, 2);
        const auto before = s;
        EXPECT_EQ (sampleWeightedValue (d, s, 0.77), 0.77);
        EXPECT_EQ (s, before);
    }
}

// Even with a single entry, exactly one nextUnit draw is consumed, matching a reference state
// advanced once by hand.
TEST (WeightedDraw, SingleEntryDrawsOnce)
{
    auto s = makeSeededRandom (1, 20, 2);
    auto reference = s;
    reference.nextUnit ();
    EXPECT_EQ (sampleWeightedValue ({{0.3, 1.0}}, s, 0.9), 0.3);
    EXPECT_EQ (s, reference);
}

// The total weight is 4, because the zero-weight entry adds nothing. For a unit draw u, u*4 below
// 1 selects 0.1 and anything else selects 0.3. For example, u = 0.3 gives 1.2, so 0.3 is returned.
// The fallback -1.0 must never appear.
TEST (WeightedDraw, WalksEntriesInOrderSkippingZeroWeights)
{
    const WeightedDistribution d{{0.1, 1.0}, {0.2, 0.0}, {0.3, 3.0}};
    for (std::uint64_t ctx = 0; ctx < 200; ++ctx)
    {
        auto s = makeSeededRandom (5, 20, ctx);
        auto probe = s;
        // probe is a copy of s, so its first draw is the same one the sampler will make.
        const double u = probe.nextUnit ();
        const double expected = u * 4.0 < 1.0 ? 0.1 : 0.3;
        EXPECT_EQ (sampleWeightedValue (d, s, -1.0), expected);
    }
}

// Weights 1 and 3 should return 0.75 in about three draws out of four.
TEST (WeightedDraw, DistributionFollowsTheWeights)
{
    const WeightedDistribution d{{0.25, 1.0}, {0.75, 3.0}};
    int high = 0;
    for (std::uint64_t ctx = 0; ctx < 4000; ++ctx)
    {
        auto s = makeSeededRandom (9, 20, ctx);
        high += sampleWeightedValue (d, s, 0.0) == 0.75 ? 1 : 0;
    }
    // With 4000 draws, the share of 0.75 must land within 0.03 of the expected 0.75.
    EXPECT_NEAR (high / 4000.0, 0.75, 0.03);
}
