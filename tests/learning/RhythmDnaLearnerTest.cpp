/*
 * Checks RhythmDnaLearner, which turns weighted training patterns of bar, beat, role and velocity
 * into a RhythmDna model plus a report of sums and diagnostics. The configuration is validated
 * first; then each pattern and event is checked, bad ones are reported and dropped, and the rest
 * are quantised to the step grid and summed into smoothed probabilities and velocity and
 * microtiming distributions. The free building blocks (quantizeToBin, medianNonZeroHits,
 * buildWeightedDistribution, barHitSignatures and the two comparators) are pinned down on their
 * own first. Then come hand-worked models, rejected input, and finally order independence and the
 * text round trip of random models.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "learning/RhythmDnaLearner.h"
#include "model/RhythmDnaText.h"

namespace veldmoran
{
namespace
{
constexpr double V = 0.25;     // default probabilityPriorStrength
constexpr double U = V * 0.05; // V * phrasePrior

// Events default to full velocity; the beat is given in quarters within the bar.
TrainingEvent hit (std::uint32_t bar, double beat, RhythmRole role, double velocity = 1.0)
{
    return {bar, beat, role, velocity};
}

TrainingPattern makePattern (std::string source, std::uint32_t bars, std::vector<TrainingEvent> events,
                             double weight = 1.0, std::vector<std::uint8_t> kinds = {})
{
    TrainingPattern p;
    p.source = std::move (source);
    p.barCount = bars;
    p.events = std::move (events);
    p.weight = weight;
    p.barKinds = std::move (kinds);
    return p;
}

// Four steps per bar put each whole beat on its own step, which keeps the hand-worked sums small.
TrainingConfiguration fourSteps ()
{
    TrainingConfiguration c;
    c.stepsPerBar = 4;
    return c;
}

// Bar of four Anchor hits on steps 0..3 of a four-step grid, optionally with Backbeat on each.
void addBar (std::vector<TrainingEvent>& events, std::uint32_t bar, bool withBackbeat)
{
    for (int s = 0; s < 4; ++s)
    {
        // On the four-step grid beat s is step s; with the Backbeat copies a bar holds 8 hits
        // instead of 4.
        events.push_back (hit (bar, s, RhythmRole::Anchor));
        if (withBackbeat)
            events.push_back (hit (bar, s, RhythmRole::Backbeat, 0.5));
    }
}

// learn is called on a const learner, so one shared instance serves every test.
const RhythmDnaLearner learner;

// ------------------------------------------------------------------ configuration

struct ConfigCase
{
    const char* label;
    void (*change) (TrainingConfiguration&);
    const char* message;
};

// Each case breaks one setting, except the last two, which break two and expect the message of the
// earlier check.
const ConfigCase configCases[] = {
    {"steps 0", [] (TrainingConfiguration& c) { c.stepsPerBar = 0; }, "stepsPerBar is outside 1..64"},
    {"steps 65", [] (TrainingConfiguration& c) { c.stepsPerBar = 65; }, "stepsPerBar is outside 1..64"},
    {"id 257", [] (TrainingConfiguration& c) { c.id.assign (257, 'a'); }, "Learned model identity is too long"},
    {"name 257", [] (TrainingConfiguration& c) { c.name.assign (257, 'a'); }, "Learned model identity is too long"},
    {"strength 0", [] (TrainingConfiguration& c) { c.probabilityPriorStrength = 0; },
     "probabilityPriorStrength must be finite and inside (0, 1000000]"},
    {"strength big", [] (TrainingConfiguration& c) { c.probabilityPriorStrength = 1000000.5; },
     "probabilityPriorStrength must be finite and inside (0, 1000000]"},
    {"strength nan", [] (TrainingConfiguration& c) { c.probabilityPriorStrength = std::nan (""); },
     "probabilityPriorStrength must be finite and inside (0, 1000000]"},
    {"position prior", [] (TrainingConfiguration& c) { c.positionPrior = -0.01; },
     "Probability priors must be finite and inside 0..1"},
    {"role prior", [] (TrainingConfiguration& c) { c.rolePrior = 1.01; },
     "Probability priors must be finite and inside 0..1"},
    {"phrase prior", [] (TrainingConfiguration& c) { c.phrasePrior = INFINITY; },
     "Probability priors must be finite and inside 0..1"},
    {"distribution weight", [] (TrainingConfiguration& c) { c.distributionPriorWeight = -1; },
     "distributionPriorWeight must be finite and inside (0, 1000000]"},
    {"velocity bin 0", [] (TrainingConfiguration& c) { c.velocityBinWidth = 0; },
     "velocityBinWidth must be finite and inside (0, 1]"},
    {"velocity bin 2", [] (TrainingConfiguration& c) { c.velocityBinWidth = 2; },
     "velocityBinWidth must be finite and inside (0, 1]"},
    {"microtiming bin", [] (TrainingConfiguration& c) { c.microtimingBinWidth = std::nan (""); },
     "microtimingBinWidth must be finite and inside (0, 1]"},
    {"fill below 1", [] (TrainingConfiguration& c) { c.fillDensityThreshold = 0.99; },
     "fillDensityThreshold must be finite and inside [1, 16]"},
    {"fill above 16", [] (TrainingConfiguration& c) { c.fillDensityThreshold = 16.01; },
     "fillDensityThreshold must be finite and inside [1, 16]"},
    // The first failing check wins.
    {"steps before identity",
     [] (TrainingConfiguration& c)
     {
         c.stepsPerBar = 0;
         c.id.assign (300, 'x');
     },
     "stepsPerBar is outside 1..64"},
    {"priors before bins",
     [] (TrainingConfiguration& c)
     {
         c.rolePrior = 2;
         c.velocityBinWidth = 0;
     },
     "Probability priors must be finite and inside 0..1"},
};

TEST (TrainingConfiguration, DefaultsAndBoundariesAreValid)
{
    TrainingConfiguration c;
    std::string error = "stale";
    // A successful validation clears the error text it was handed.
    EXPECT_TRUE (c.validate (error));
    EXPECT_TRUE (error.empty ());
    EXPECT_EQ (c.stepsPerBar, 16);
    EXPECT_EQ (c.id, "learned");
    EXPECT_EQ (c.name, "Learned Rhythm");

    // Every upper bound is inclusive.
    c.stepsPerBar = 64;
    c.id.assign (256, 'a');
    c.name.assign (256, 'b');
    c.probabilityPriorStrength = 1000000;
    c.positionPrior = 0;
    c.rolePrior = 1;
    c.distributionPriorWeight = 1000000;
    c.velocityBinWidth = 1;
    c.microtimingBinWidth = 1;
    c.fillDensityThreshold = 16;
    EXPECT_TRUE (c.validate (error));
    // The lower bound 1 is inclusive for both the fill threshold and the step count.
    c.fillDensityThreshold = 1;
    c.stepsPerBar = 1;
    EXPECT_TRUE (c.validate (error));
}

TEST (TrainingConfiguration, EachFailureHasItsMessage)
{
    for (const auto& tc : configCases)
    {
        TrainingConfiguration c;
        tc.change (c);
        std::string error;
        EXPECT_FALSE (c.validate (error)) << tc.label;
        EXPECT_EQ (error, tc.message) << tc.label;

        // The learner reports it as code 0 and does not look at the patterns.
        const auto result = learner.learn ({makePattern ("a", 1, {hit (0, 0, RhythmRole::Anchor)})}, c);
        EXPECT_FALSE (result.dna.has_value ()) << tc.label;
        EXPECT_FALSE (result.report.success);
        EXPECT_EQ (result.report.error, tc.message);
        EXPECT_EQ (result.report.patternsSupplied, 1u);
        EXPECT_EQ (result.report.eventsSupplied, 0u);
        ASSERT_EQ (result.report.diagnostics.size (), 1u);
        const auto& d = result.report.diagnostics[0];
        EXPECT_EQ (d.code, TrainingDiagnosticCode::InvalidConfiguration);
        // A configuration error belongs to no pattern or event, so both indices hold
        // noTrainingIndex and the source is empty.
        EXPECT_EQ (d.patternIndex, noTrainingIndex);
        EXPECT_EQ (d.eventIndex, noTrainingIndex);
        EXPECT_TRUE (d.source.empty ());
        EXPECT_EQ (d.message, tc.message);
    }
}

// ------------------------------------------------------------------ building blocks

TEST (LearnerBlocks, QuantizeToBin)
{
    struct Case
    {
        double value, width, lo, hi, expected;
    };
    // For the last case, -0.01 × 960 = -9.6, which rounds to bin -10.
    const Case cases[] = {
        {0.5, 1.0 / 127.0, 0, 1, 64.0 * (1.0 / 127.0)}, // 63.5 rounds away from zero
        {-0.25, 0.5, -1, 1, -0.5},                      // -0.5 rounds away from zero
        {0.25, 0.5, -1, 1, 0.5},
        {3.0, 1.0, 0, 1, 1.0},        // above hi gives hi
        {-3.0, 1.0, -0.5, 0.5, -0.5}, // below lo gives lo
        {1e-17, 1e-18, -1, 1, 0.0},   // tiny magnitudes become exactly 0
        {-0.01, 1.0 / 960.0, -0.5, 0.5, -10.0 * (1.0 / 960.0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ (quantizeToBin (c.value, c.width, c.lo, c.hi), c.expected) << c.value << " / " << c.width;

    // The flush to zero yields +0, not -0, even for a negative input.
    EXPECT_FALSE (std::signbit (quantizeToBin (-1e-17, 1e-18, -1, 1)));
}

TEST (LearnerBlocks, UnitProbability)
{
    EXPECT_TRUE (isUnitProbability (0.0));
    EXPECT_TRUE (isUnitProbability (1.0));
    EXPECT_FALSE (isUnitProbability (-0.0001));
    EXPECT_FALSE (isUnitProbability (1.0001));
    EXPECT_FALSE (isUnitProbability (std::nan ("")));
}

TEST (LearnerBlocks, MedianOfNonZeroHitCounts)
{
    struct Case
    {
        std::vector<std::size_t> counts;
        double median;
    };
    // Zeros are dropped first: {4, 4, 8, 0} gives 4, {3, 1} gives 2, the mean of its middle pair,
    // and {10, 0, 1, 3, 2} sorts to 1, 2, 3, 10 and gives 2.5; with no non-zero count the median
    // is 0.
    const Case cases[] = {
        {{}, 0.0}, {{0, 0}, 0.0}, {{5}, 5.0}, {{4, 4, 8, 0}, 4.0}, {{3, 1}, 2.0}, {{10, 0, 1, 3, 2}, 2.5},
    };
    for (const auto& c : cases)
        EXPECT_EQ (medianNonZeroHits (c.counts), c.median);
}

TEST (LearnerBlocks, WeightedDistributionMergesSortsAndNormalises)
{
    const WeightedDistribution observations{{0.5, 1.0}, {0.25, 2.0}, {0.5, 1.0}};
    // The prior 0.25 with weight 4 merges with the observed 0.25 (weight 2) into 6, and the two
    // 0.5 observations merge into 2; dividing by 8 gives 0.75 and 0.25, listed by value.
    const auto d = buildWeightedDistribution (observations, 0.25, 4.0, 0.25, 0.0, 1.0);

    ASSERT_EQ (d.size (), 2u);
    EXPECT_EQ (d[0].value, 0.25);
    EXPECT_DOUBLE_EQ (d[0].weight, 6.0 / 8.0);
    EXPECT_EQ (d[1].value, 0.5);
    EXPECT_DOUBLE_EQ (d[1].weight, 2.0 / 8.0);

    // The prior alone is quantised into the range.
    const auto prior = buildWeightedDistribution ({}, 0.9, 0.25, 1.0 / 127.0, 0.0, 1.0);
    ASSERT_EQ (prior.size (), 1u);
    EXPECT_EQ (prior[0].value, 114.0 * (1.0 / 127.0));
    EXPECT_EQ (prior[0].weight, 1.0);
}

TEST (LearnerBlocks, BarSignaturesHoldDistinctStepRoleCodes)
{
    AcceptedTrainingPattern p;
    p.barCount = 3;
    // Codes are step × 6 + role: (0, 0) gives 0, (0, 1) gives 1, (2, 0) gives 12 and (3, 5) gives
    // 23; the softer duplicate hit adds no code and the event-less bar 1 gives an empty list.
    p.events = {{0, 0, 0, 1.0, 0}, {0, 0, 0, 0.5, 0}, {0, 0, 1, 1.0, 0}, {0, 2, 0, 1.0, 0}, {2, 3, 5, 1.0, 0}};
    const auto s = barHitSignatures (p);
    ASSERT_EQ (s.size (), 3u);
    EXPECT_EQ (s[0], (std::vector<std::uint32_t>{0, 1, 12}));
    EXPECT_TRUE (s[1].empty ());
    EXPECT_EQ (s[2], (std::vector<std::uint32_t>{23}));
}

TEST (LearnerBlocks, PatternOrder)
{
    AcceptedTrainingPattern a;
    a.source = "b";
    auto b = a;

    EXPECT_FALSE (compareTrainingPatterns (a, b));
    b.barCount = 2;
    EXPECT_TRUE (compareTrainingPatterns (a, b)) << "bar count first";

    b = a;
    b.weight = 2.0;
    a.source = "z";
    EXPECT_TRUE (compareTrainingPatterns (a, b)) << "weight before source";

    b = a;
    a.barKinds = {1};
    b.barKinds = {2};
    // With bar count, weight and source equal, barKinds decide: {1} before {2}.
    EXPECT_TRUE (compareTrainingPatterns (a, b));

    b = a;
    b.events = {{0, 1, 0, 0.5, 0}};
    EXPECT_TRUE (compareTrainingPatterns (a, b)) << "a proper prefix sorts first";
    a.events = {{0, 0, 5, 1.0, 0}};
    // Step 0 sorts before step 1 even though role 5 is larger than role 0.
    EXPECT_TRUE (compareTrainingPatterns (a, b)) << "step before role";

    b = a;
    a.source = "abc";
    b.source = "abcd";
    EXPECT_TRUE (compareTrainingPatterns (a, b));
    b.source = "ab\xc3";
    // 'c' (0x63) sorts below 0xc3 only when bytes compare unsigned; as a signed char 0xc3 would be
    // negative.
    EXPECT_TRUE (compareTrainingPatterns (a, b)) << "bytes compare unsigned";
}

TEST (LearnerBlocks, QuantizedEventOrder)
{
    // The fields run bar, step, role, velocity bin, microtiming bin and compare in that order: a
    // higher velocity bin outranks a lower microtiming, and a later bar outranks an earlier step.
    const QuantizedTrainingEvent base{1, 2, 3, 0.5, 0.0};
    auto later = base;
    later.microtimingBin = 0.001;
    EXPECT_TRUE (compareQuantizedEvents (base, later));
    later = base;
    later.velocityBin = 0.6;
    later.microtimingBin = -0.1;
    EXPECT_TRUE (compareQuantizedEvents (base, later));
    later = base;
    later.bar = 2;
    later.step = 0;
    EXPECT_TRUE (compareQuantizedEvents (base, later));
    // The order is strict: an event never sorts before itself.
    EXPECT_FALSE (compareQuantizedEvents (base, base));
}

// ------------------------------------------------------------------ learning by hand

TEST (RhythmDnaLearner, OneBarWorkedByHand)
{
    auto config = fourSteps ();
    config.id = "hand";
    config.name = "Hand Made";

    // An Anchor at beat 0 at full velocity and a Backbeat at beat 1 at half velocity, on four
    // steps.
    const auto result = learner.learn (
        {makePattern ("one", 1, {hit (0, 0.0, RhythmRole::Anchor, 1.0), hit (0, 1.0, RhythmRole::Backbeat, 0.5)})},
        config);

    ASSERT_TRUE (result.dna.has_value ()) << result.report.error;
    const auto& r = result.report;
    const auto& dna = *result.dna;
    EXPECT_TRUE (r.success);
    EXPECT_TRUE (r.error.empty ());
    EXPECT_TRUE (r.diagnostics.empty ());
    EXPECT_EQ (dna.id, "hand");
    EXPECT_EQ (dna.name, "Hand Made");
    EXPECT_EQ (dna.stepsPerBar, 4u);
    EXPECT_EQ (dna.schemaVersion, 1);

    EXPECT_EQ (r.stepWeight, (std::vector<double>{1, 1, 1, 1}));
    // Every step of the one bar carries weight 1; only steps 0 and 1 carry a hit.
    EXPECT_EQ (r.stepHitWeight, (std::vector<double>{1, 1, 0, 0}));
    EXPECT_EQ (r.stepRoleWeight[0][0], 1.0);
    EXPECT_EQ (r.stepRoleWeight[1][1], 1.0);
    EXPECT_EQ (r.roleEvents[0], 1u);
    EXPECT_EQ (r.roleEvents[1], 1u);
    EXPECT_EQ (result.meanHitsPerBar, 2.0);

    ASSERT_EQ (dna.positions.size (), 4u);
    for (std::uint32_t s = 0; s < 4; ++s)
        EXPECT_EQ (dna.positions[s].step, s);

    // (V * 0.05 + 1) / (V + 1) on the hit steps, V * 0.05 / (V + 1) elsewhere.
    EXPECT_DOUBLE_EQ (dna.positions[0].probability, 0.81);
    EXPECT_DOUBLE_EQ (dna.positions[1].probability, 0.81);
    // With V = 0.25 and U = 0.0125: 1.0125 / 1.25 = 0.81 and 0.0125 / 1.25 = 0.01.
    EXPECT_DOUBLE_EQ (dna.positions[2].probability, 0.01);
    EXPECT_DOUBLE_EQ (dna.positions[0].roleProbability[0], 0.81);
    EXPECT_DOUBLE_EQ (dna.positions[0].roleProbability[1], 0.01);
    EXPECT_DOUBLE_EQ (dna.positions[1].roleProbability[1], 0.81);
    // A step never hit keeps exactly the role prior.
    for (double p : dna.positions[3].roleProbability)
        EXPECT_DOUBLE_EQ (p, 0.05);

    // Anchor velocity: 1.0 observed (weight 1) and the prior 0.9 -> 114/127 (weight 0.25).
    const auto& anchor = dna.velocityDistributions[0];
    ASSERT_EQ (anchor.size (), 2u);
    EXPECT_DOUBLE_EQ (anchor[0].value, 114.0 / 127.0);
    // The prior gets 0.25 / 1.25 = 0.2 and the hit 1 / 1.25 = 0.8, listed by value since 114/127 <
    // 1.
    EXPECT_DOUBLE_EQ (anchor[0].weight, 0.2);
    EXPECT_DOUBLE_EQ (anchor[1].value, 1.0);
    EXPECT_DOUBLE_EQ (anchor[1].weight, 0.8);

    // Backbeat velocity: 0.5 -> 64/127, prior 0.84 -> 107/127.
    const auto& backbeat = dna.velocityDistributions[1];
    ASSERT_EQ (backbeat.size (), 2u);
    // 0.5 × 127 = 63.5 rounds to 64 and 0.84 × 127 = 106.68 rounds to 107; here the observed value
    // sorts first.
    EXPECT_DOUBLE_EQ (backbeat[0].value, 64.0 / 127.0);
    EXPECT_DOUBLE_EQ (backbeat[0].weight, 0.8);
    EXPECT_DOUBLE_EQ (backbeat[1].value, 107.0 / 127.0);

    // Roles without events: the default velocity alone, and a zero microtiming.
    const double defaults[] = {0.9, 0.84, 0.58, 0.28, 0.55, 0.34};
    for (std::size_t role = 2; role < 6; ++role)
    {
        ASSERT_EQ (dna.velocityDistributions[role].size (), 1u);
        EXPECT_EQ (dna.velocityDistributions[role][0].value, std::round (defaults[role] * 127.0) * (1.0 / 127.0));
        EXPECT_EQ (dna.velocityDistributions[role][0].weight, 1.0);
        ASSERT_EQ (dna.microtimingDistributions[role].size (), 1u);
        EXPECT_EQ (dna.microtimingDistributions[role][0].value, 0.0);
        EXPECT_EQ (dna.microtimingDistributions[role][0].weight, 1.0);
    }
    ASSERT_EQ (dna.microtimingDistributions[0].size (), 1u) << "on-grid hits merge with the prior at 0";

    // A single bar: phrase positions 1..3 take the all-bars values.
    for (int p = 0; p < 4; ++p)
    {
        EXPECT_EQ (dna.barDensity[p], 1.0);
        EXPECT_DOUBLE_EQ (dna.barSilenceProbability[p], U / (1 + V));
        // No bar out of one is silent or a fill: 0.0125 / 1.25 = 0.01.
        EXPECT_DOUBLE_EQ (dna.fillProbability[p], U / (1 + V));
    }
    // One bar has no transitions, so the prior ratio U / V = 0.05 stands alone.
    EXPECT_DOUBLE_EQ (dna.repeatProbability, U / V);
    EXPECT_EQ (dna.fillIntensity, 1.0);
}

TEST (RhythmDnaLearner, FourBarPhraseWithFillSilenceAndRepeat)
{
    // Hit counts 4, 4, 8, 0: median 4, only the bar with 8 is a fill (8 > 4 and 8 >= 5).
    std::vector<TrainingEvent> events;
    addBar (events, 0, false);
    addBar (events, 1, false);
    addBar (events, 2, true);

    const auto result = learner.learn ({makePattern ("phrase", 4, events)}, fourSteps ());
    ASSERT_TRUE (result.dna.has_value ()) << result.report.error;
    const auto& r = result.report;
    const auto& dna = *result.dna;

    EXPECT_EQ (r.bars, 4u);
    EXPECT_EQ (r.autoFillBars, 1u);
    EXPECT_EQ (r.labelledFillBars, 0u);
    EXPECT_EQ (r.silentBars, 1u);
    // Four bars give three transitions; bar 1 repeats bar 0, the only repeat.
    EXPECT_EQ (r.barTransitions, 3u);
    EXPECT_EQ (r.repeatedBars, 1u);
    // Here the phrase position is the bar index modulo 4, one bar each, so the fill sits at 2 and
    // the silent bar at 3.
    EXPECT_EQ (r.phraseFillBars, (std::array<std::uint64_t, 4>{0, 0, 1, 0}));
    EXPECT_EQ (r.phraseSilentBars, (std::array<std::uint64_t, 4>{0, 0, 0, 1}));
    EXPECT_EQ (r.phraseBars, (std::array<std::uint64_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ (r.totalWeight, 1.0);
    EXPECT_EQ (r.weightedBars, 4.0);
    EXPECT_EQ (result.meanHitsPerBar, 4.0);

    for (int s = 0; s < 4; ++s)
    {
        // Each step is hit in 3 of 4 bars; among those 3, Anchor is present in all and Backbeat in
        // one.
        EXPECT_DOUBLE_EQ (dna.positions[s].probability, (U + 3) / (V + 4));
        EXPECT_DOUBLE_EQ (dna.positions[s].roleProbability[0], (U + 3) / (V + 3));
        EXPECT_DOUBLE_EQ (dna.positions[s].roleProbability[1], (U + 1) / (V + 3));
    }

    EXPECT_EQ (dna.barDensity, (std::array<double, 4>{1, 1, 1, 1}));
    EXPECT_DOUBLE_EQ (dna.barSilenceProbability[0], U / (1 + V));
    EXPECT_DOUBLE_EQ (dna.barSilenceProbability[3], (1 + U) / (1 + V));
    EXPECT_DOUBLE_EQ (dna.fillProbability[2], (1 + U) / (1 + V));
    EXPECT_DOUBLE_EQ (dna.fillProbability[1], U / (1 + V));
    // One repeat over three transitions.
    EXPECT_DOUBLE_EQ (dna.repeatProbability, (1 + U) / (3 + V));
    EXPECT_DOUBLE_EQ (dna.fillIntensity, 2.0); // fills hold 8 hits against a baseline of 4
}

TEST (RhythmDnaLearner, BarLabelsOverrideDensity)
{
    std::vector<TrainingEvent> events;
    addBar (events, 0, false);
    addBar (events, 1, false);
    addBar (events, 2, true);

    // Bar 0 labelled a fill, bar 2 labelled never a fill.
    const auto result = learner.learn ({makePattern ("labels", 4, events, 1.0, {2, 0, 1, 0})}, fourSteps ());
    ASSERT_TRUE (result.dna.has_value ());
    EXPECT_EQ (result.report.labelledFillBars, 1u);
    EXPECT_EQ (result.report.autoFillBars, 0u);
    EXPECT_EQ (result.report.phraseFillBars, (std::array<std::uint64_t, 4>{1, 0, 0, 0}));

    // Baseline from non-fill bars 1 and 2: (4 + 8) / 2 = 6; bar 1 density 4/6, bar 2 8/6.
    const auto& dna = *result.dna;
    EXPECT_DOUBLE_EQ (dna.barDensity[1], 4.0 / 6.0);
    EXPECT_DOUBLE_EQ (dna.barDensity[2], 8.0 / 6.0);
    EXPECT_DOUBLE_EQ (dna.barDensity[0], 1.0);
    // The labelled fill, bar 0, holds 4 hits against the baseline 6.
    EXPECT_DOUBLE_EQ (dna.fillIntensity, 4.0 / 6.0);
}

TEST (RhythmDnaLearner, SingleBarNeverGetsAnAutomaticFill)
{
    std::vector<TrainingEvent> events;
    addBar (events, 0, true);
    // One bar is its own median, so its count is never above the median and it never becomes an
    // automatic fill; a label still marks it.
    const auto plain = learner.learn ({makePattern ("single", 1, events)}, fourSteps ());
    EXPECT_EQ (plain.report.autoFillBars, 0u);

    const auto labelled = learner.learn ({makePattern ("single", 1, events, 1.0, {2})}, fourSteps ());
    EXPECT_EQ (labelled.report.labelledFillBars, 1u);
}

TEST (RhythmDnaLearner, EmptyPatternGivesSilentRepeatingBars)
{
    // The default 16-step grid, three bars and no events.
    const auto result = learner.learn ({makePattern ("silence", 3, {})}, TrainingConfiguration{});
    ASSERT_TRUE (result.dna.has_value ()) << result.report.error;
    EXPECT_EQ (result.report.silentBars, 3u);
    EXPECT_EQ (result.report.repeatedBars, 2u);
    EXPECT_EQ (result.meanHitsPerBar, 0.0);
    // Phrase position 0 has one bar, and it is silent: (1 + U) / (1 + V); position 3 has none and
    // takes the all-bars value (3 + U) / (3 + V).
    EXPECT_DOUBLE_EQ (result.dna->barSilenceProbability[0], (1 + U) / (1 + V));
    EXPECT_DOUBLE_EQ (result.dna->barSilenceProbability[3], (3 + U) / (3 + V));
    // Both transitions repeat the silent bar.
    EXPECT_DOUBLE_EQ (result.dna->repeatProbability, (2 + U) / (2 + V));
    // With no hits in three bars of weight 1, any step gets U / (V + 3).
    EXPECT_DOUBLE_EQ (result.dna->positions[5].probability, U / (V + 3));
}

TEST (RhythmDnaLearner, BeatJustBeforeTheBarEndWrapsToStepZeroWithMicrotiming)
{
    // On 16 steps beat 3.99 is step 15.96, which rounds to 16 and wraps to step 0; the -0.01
    // offset is -9.6 bins of 1/960, rounded to -10.
    const auto result =
        learner.learn ({makePattern ("late", 1, {hit (0, 3.99, RhythmRole::Anchor)})}, TrainingConfiguration{});
    ASSERT_TRUE (result.dna.has_value ());
    EXPECT_EQ (result.report.stepHitWeight[0], 1.0);
    EXPECT_EQ (result.report.stepHitWeight[15], 0.0);

    const auto& micro = result.dna->microtimingDistributions[0];
    ASSERT_EQ (micro.size (), 2u);
    EXPECT_EQ (micro[0].value, -10.0 * (1.0 / 960.0));
    // Observed weight 1 against prior weight 0.25 gives 0.8 and 0.2.
    EXPECT_DOUBLE_EQ (micro[0].weight, 0.8);
    EXPECT_EQ (micro[1].value, 0.0);
    EXPECT_DOUBLE_EQ (micro[1].weight, 0.2);
}

TEST (RhythmDnaLearner, WeightsScaleTheSums)
{
    // heavy is two bars at weight 3 with an Anchor on step 0; light is one bar at 0.5 with a Ghost
    // on step 1.
    const auto result = learner.learn ({makePattern ("heavy", 2, {hit (0, 0, RhythmRole::Anchor)}, 3.0),
                                        makePattern ("light", 1, {hit (0, 1, RhythmRole::Ghost)}, 0.5)},
                                       fourSteps ());
    ASSERT_TRUE (result.dna.has_value ());
    EXPECT_EQ (result.report.totalWeight, 3.5);
    // 2 × 3 + 1 × 0.5 = 6.5 weighted bars, which is also the weight of every step.
    EXPECT_EQ (result.report.weightedBars, 6.5);
    EXPECT_EQ (result.report.stepWeight[0], 6.5);
    EXPECT_EQ (result.report.stepHitWeight[0], 3.0);
    EXPECT_EQ (result.report.stepHitWeight[1], 0.5);
    // Hit weight 3 + 0.5 over 6.5 weighted bars.
    EXPECT_DOUBLE_EQ (result.meanHitsPerBar, (3.0 + 0.5) / 6.5);
    EXPECT_DOUBLE_EQ (result.dna->positions[0].probability, (U + 3) / (V + 6.5));
}

// ------------------------------------------------------------------ rejected input

TEST (RhythmDnaLearner, EmptyPatternListIsCodeOne)
{
    // An empty list fails before anything is learned, with code NoPatterns.
    const auto result = learner.learn ({}, TrainingConfiguration{});
    EXPECT_FALSE (result.dna.has_value ());
    EXPECT_EQ (result.report.error, "No training patterns were supplied");
    ASSERT_EQ (result.report.diagnostics.size (), 1u);
    EXPECT_EQ (result.report.diagnostics[0].code, TrainingDiagnosticCode::NoPatterns);
}

struct PatternCase
{
    const char* label;
    TrainingPattern pattern;
    std::vector<std::pair<TrainingDiagnosticCode, const char*>> diagnostics;
};

// Each case is learned beside one good pattern and lists the diagnostics it must produce, in
// order.
std::vector<PatternCase> patternCases ()
{
    using C = TrainingDiagnosticCode;
    std::vector<PatternCase> cases;
    cases.push_back (
        {"bars 0", makePattern ("p", 0, {}), {{C::InvalidPattern, "Training pattern bar count is outside 1..4096"}}});
    cases.push_back ({"bars 4097",
                      makePattern ("p", 4097, {}),
                      {{C::InvalidPattern, "Training pattern bar count is outside 1..4096"}}});
    for (double w : {0.0, -1.0, 1000000.5, std::nan ("")})
        cases.push_back ({"weight",
                          makePattern ("p", 1, {}, w),
                          {{C::InvalidPattern, "Training pattern weight must be finite and inside (0, 1000000]"}}});
    cases.push_back ({"source",
                      makePattern (std::string (4097, 's'), 1, {}),
                      {{C::InvalidPattern, "Training pattern source identity is too long"}}});
    cases.push_back ({"kinds size",
                      makePattern ("p", 2, {}, 1.0, {0}),
                      {{C::InvalidPattern, "barKinds must be empty or contain one entry per bar"}}});
    cases.push_back ({"kinds label",
                      makePattern ("p", 3, {}, 1.0, {3, 0, 7}),
                      {{C::InvalidPattern, "barKinds contains an invalid label"}}});
    // Eight events, each breaking exactly one rule except the last, which breaks several yet gets
    // one diagnostic, because the bar check comes first.
    cases.push_back (
        {"events",
         makePattern ("p", 2,
                      {hit (2, 0, RhythmRole::Anchor), hit (0, 4.0, RhythmRole::Anchor),
                       hit (0, -0.1, RhythmRole::Anchor), hit (0, std::nan (""), RhythmRole::Anchor),
                       hit (0, 1, static_cast<RhythmRole> (7)), hit (0, 1, RhythmRole::Ghost, 1.5),
                       hit (0, 1, RhythmRole::Ghost, std::nan ("")), hit (5, 9.0, static_cast<RhythmRole> (9), -1)}),
         {{C::InvalidEvent, "Training event bar is outside the pattern"},
          {C::InvalidEvent, "Training event beat is outside [0, 4)"},
          {C::InvalidEvent, "Training event beat is outside [0, 4)"},
          {C::InvalidEvent, "Training event beat is outside [0, 4)"},
          {C::InvalidEvent, "Training event role is invalid"},
          {C::InvalidEvent, "Training event velocity is outside 0..1"},
          {C::InvalidEvent, "Training event velocity is outside 0..1"},
          {C::InvalidEvent, "Training event bar is outside the pattern"}}});
    // Every failing pattern check is reported, in order, before the event checks; the event's bar
    // 0 is outside a zero-bar pattern.
    cases.push_back ({"several checks",
                      makePattern ("p", 0, {hit (0, 0, RhythmRole::Anchor)}, 0.0, {1}),
                      {{C::InvalidPattern, "Training pattern bar count is outside 1..4096"},
                       {C::InvalidPattern, "Training pattern weight must be finite and inside (0, 1000000]"},
                       {C::InvalidPattern, "barKinds must be empty or contain one entry per bar"},
                       {C::InvalidEvent, "Training event bar is outside the pattern"}}});
    return cases;
}

TEST (RhythmDnaLearner, RejectedPatternsGiveDiagnosticsWhileOthersAreLearned)
{
    const auto good = makePattern ("good", 1, {hit (0, 0, RhythmRole::Anchor)});

    for (const auto& tc : patternCases ())
    {
        // The good pattern comes first, so the bad one has index 1.
        const auto result = learner.learn ({good, tc.pattern}, TrainingConfiguration{});
        ASSERT_TRUE (result.dna.has_value ()) << tc.label << ": " << result.report.error;
        const auto& r = result.report;
        EXPECT_TRUE (r.success) << tc.label;
        EXPECT_TRUE (r.error.empty ()) << tc.label;
        EXPECT_EQ (r.patternsAccepted, 1u) << tc.label;
        EXPECT_EQ (r.patternsRejected, 1u) << tc.label;
        // All events of a rejected pattern count as rejected, whether valid or not.
        EXPECT_EQ (r.eventsRejected, tc.pattern.events.size ()) << tc.label;
        EXPECT_EQ (r.eventsAccepted, 1u) << tc.label;
        EXPECT_EQ (r.eventsSupplied, tc.pattern.events.size () + 1) << tc.label;
        EXPECT_EQ (r.bars, 1u) << tc.label;

        ASSERT_EQ (r.diagnostics.size (), tc.diagnostics.size ()) << tc.label;
        // Each event in these cases yields exactly one diagnostic, so the event index rises by one
        // per InvalidEvent.
        std::uint64_t eventIndex = 0;
        for (std::size_t i = 0; i < tc.diagnostics.size (); ++i)
        {
            const auto& d = r.diagnostics[i];
            EXPECT_EQ (d.code, tc.diagnostics[i].first) << tc.label << " #" << i;
            EXPECT_EQ (d.message, tc.diagnostics[i].second) << tc.label << " #" << i;
            EXPECT_EQ (d.patternIndex, 1u) << tc.label;
            if (d.code == TrainingDiagnosticCode::InvalidEvent)
                EXPECT_EQ (d.eventIndex, eventIndex++) << tc.label;
            else
                EXPECT_EQ (d.eventIndex, noTrainingIndex) << tc.label;

            // The over-long source is not repeated in its own diagnostic.
            const bool longSource = d.message == std::string ("Training pattern source identity is too long");
            EXPECT_EQ (d.source, longSource ? std::string () : tc.pattern.source) << tc.label;
        }
    }
}

TEST (RhythmDnaLearner, OversizedEventListIsRejected)
{
    auto big = makePattern ("big", 1, {});
    // With one event over the limit the pattern gets a single size diagnostic rather than one per
    // event, and with no pattern left the run fails with NoUsablePatterns.
    big.events.assign (TrainingPattern::maxEvents + 1, hit (0, 0, RhythmRole::Anchor));
    const auto result = learner.learn ({big}, TrainingConfiguration{});
    EXPECT_FALSE (result.dna.has_value ());
    ASSERT_EQ (result.report.diagnostics.size (), 2u);
    EXPECT_EQ (result.report.diagnostics[0].message, "Training pattern has more than 1048576 events");
    EXPECT_EQ (result.report.diagnostics[1].code, TrainingDiagnosticCode::NoUsablePatterns);
    EXPECT_EQ (result.report.error, "No usable training patterns remain after validation");
    EXPECT_EQ (result.report.eventsRejected, TrainingPattern::maxEvents + 1);
}

TEST (RhythmDnaLearner, RoleSevenAndBeatFourRejectOnePatternOnly)
{
    // Both faults sit in one pattern, so only that pattern is rejected and the good Backbeat is
    // still learned.
    const auto result = learner.learn (
        {makePattern ("bad", 1, {hit (0, 0, static_cast<RhythmRole> (7)), hit (0, 4.0, RhythmRole::Anchor)}),
         makePattern ("good", 1, {hit (0, 2, RhythmRole::Backbeat)})},
        TrainingConfiguration{});
    ASSERT_TRUE (result.dna.has_value ());
    ASSERT_EQ (result.report.diagnostics.size (), 2u);
    EXPECT_EQ (result.report.diagnostics[0].eventIndex, 0u);
    EXPECT_EQ (result.report.diagnostics[1].eventIndex, 1u);
    EXPECT_EQ (result.report.patternsRejected, 1u);
    EXPECT_EQ (result.report.roleEvents[1], 1u);
    EXPECT_EQ (result.report.roleEvents[0], 0u);
}

TEST (RhythmDnaLearner, InvalidLearnedModelIsCodeFive)
{
    // A fine microtiming grid lets one role collect more than 1024 distinct values.
    TrainingConfiguration config;
    // One step per bar and bins of 1/4096 beat: the 1100 hits at k/4096 fall on step 0 with 1100
    // distinct microtiming values.
    config.stepsPerBar = 1;
    config.microtimingBinWidth = 1.0 / 4096.0;

    std::vector<TrainingEvent> events;
    for (int k = 0; k < 1100; ++k)
        events.push_back (hit (0, k / 4096.0, RhythmRole::Anchor));

    const auto result = learner.learn ({makePattern ("fine", 1, events)}, config);
    EXPECT_FALSE (result.dna.has_value ());
    EXPECT_FALSE (result.report.success);

    // A probe model with 1025 microtiming entries yields the validator's own reason, so the
    // expected error does not hard-code it.
    RhythmDna probe;
    probe.resizePositions (1);
    probe.microtimingDistributions[0].assign (1025, {0.0, 1.0});
    std::string reason;
    ASSERT_FALSE (probe.validate (&reason));

    EXPECT_EQ (result.report.error, "Learned Vodozu RER is invalid: " + reason);
    ASSERT_EQ (result.report.diagnostics.size (), 1u);
    EXPECT_EQ (result.report.diagnostics[0].code, TrainingDiagnosticCode::InvalidLearnedDna);
    EXPECT_EQ (result.report.diagnostics[0].message, result.report.error);
}

TEST (TrainingResult, DefaultAndMove)
{
    TrainingResult empty;
    EXPECT_FALSE (empty.dna.has_value ());
    EXPECT_FALSE (empty.report.success);
    EXPECT_TRUE (empty.report.stepWeight.empty ());
    EXPECT_EQ (empty.meanHitsPerBar, 0.0);

    auto learned = learner.learn ({makePattern ("m", 1, {hit (0, 0, RhythmRole::Anchor)})}, TrainingConfiguration{});
    // The copy is kept to compare against after the move.
    const auto copy = learned;
    TrainingResult moved (std::move (learned));
    ASSERT_TRUE (moved.dna.has_value ());
    EXPECT_EQ (*moved.dna, *copy.dna);
    EXPECT_EQ (moved.meanHitsPerBar, copy.meanHitsPerBar);
    EXPECT_EQ (moved.report.stepHitWeight, copy.report.stepHitWeight);
}

// ------------------------------------------------------------------ determinism and round trip

std::vector<TrainingPattern> randomPatterns (std::uint32_t seed, int count)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    std::vector<TrainingPattern> patterns;

    for (int i = 0; i < count; ++i)
    {
        // Sources repeat every 7 patterns, bar counts run 1 to 8 and weights 0.25 to 3.25; each
        // pattern gets up to 59 events with beats below 3.999, roles 0 to 5 and velocities in [0,
        // 1), and about one pattern in three gets labels 0 to 2.
        auto p = makePattern ("pattern-" + std::to_string (i % 7), 1 + rng () % 8, {}, 0.25 + unit (rng) * 3);
        const int events = static_cast<int> (rng () % 60);
        for (int e = 0; e < events; ++e)
            p.events.push_back (hit (static_cast<std::uint32_t> (rng () % p.barCount), unit (rng) * 3.999,
                                     static_cast<RhythmRole> (rng () % 6), unit (rng)));
        if (rng () % 3 == 0)
            for (std::uint32_t b = 0; b < p.barCount; ++b)
                p.barKinds.push_back (static_cast<std::uint8_t> (rng () % 3));
        patterns.push_back (std::move (p));
    }
    return patterns;
}

TEST (RhythmDnaLearner, PatternOrderDoesNotChangeTheResult)
{
    auto patterns = randomPatterns (7, 40);
    patterns.push_back (patterns[3]); // exact duplicates must not disturb the order either
    const auto first = learner.learn (patterns, TrainingConfiguration{});
    ASSERT_TRUE (first.dna.has_value ()) << first.report.error;

    std::mt19937 rng (99);
    for (int round = 0; round < 5; ++round)
    {
        // Seeded shuffles keep the test repeatable; each must give an equal model and
        // byte-identical text.
        std::shuffle (patterns.begin (), patterns.end (), rng);
        const auto again = learner.learn (patterns, TrainingConfiguration{});
        ASSERT_TRUE (again.dna.has_value ());
        EXPECT_EQ (*again.dna, *first.dna) << "round " << round;
        EXPECT_EQ (serializeRhythmDna (*again.dna), serializeRhythmDna (*first.dna));
        EXPECT_EQ (again.meanHitsPerBar, first.meanHitsPerBar);
        EXPECT_EQ (again.report.stepWeight, first.report.stepWeight);
        EXPECT_EQ (again.report.stepHitWeight, first.report.stepHitWeight);
        EXPECT_EQ (again.report.stepRoleWeight, first.report.stepRoleWeight);
        EXPECT_EQ (again.report.totalWeight, first.report.totalWeight);
        EXPECT_EQ (again.report.autoFillBars, first.report.autoFillBars);
    }
}

TEST (RhythmDnaLearner, LearnedModelsValidateAndSurviveTheTextRoundTrip)
{
    for (std::uint32_t seed = 1; seed <= 12; ++seed)
    {
        TrainingConfiguration config;
        // 1 + seed × 5 mod 64 gives 6 for seed 1 up to 61 for seed 12, all inside 1..64.
        config.stepsPerBar = static_cast<std::int32_t> (1 + seed * 5 % 64);
        config.id = "seed-" + std::to_string (seed);
        const auto result = learner.learn (randomPatterns (seed, 1 + static_cast<int> (seed)), config);
        ASSERT_TRUE (result.dna.has_value ()) << seed << ": " << result.report.error;

        std::string error;
        // Every learned model must pass the model's own validation before the round trip.
        EXPECT_TRUE (result.dna->validate (&error)) << error;

        const auto text = serializeRhythmDna (*result.dna);
        ASSERT_FALSE (text.empty ());
        // The text parsed back must equal the learned model exactly.
        const auto parsed = parseRhythmDna (text, &error);
        ASSERT_TRUE (parsed.has_value ()) << error;
        EXPECT_EQ (*parsed, *result.dna) << "seed " << seed;
    }
}
} // namespace
} // namespace veldmoran
