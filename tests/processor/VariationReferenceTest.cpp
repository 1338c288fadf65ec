/*
 * Checks variation feature analysis and candidate scoring against golden tables. handPlacedGroove
 * builds recipes whose only sounding hits are the golden hits, and analyzeRecipeFeatures measures
 * them. Its fourth argument receives a hit-key set that a later call takes as its third, which is
 * how the second and fourth analyses are measured against an earlier groove.
 * scoreVariationCandidate is then checked for families 0 to 8 over every golden candidate/current
 * pair.
 */
#include <gtest/gtest.h>

#include "model/BuiltInStyles.h"
#include "model/LongFormRender.h"
#include "processor/VariationScoring.h"
#include "reference/golden/VariationFeaturesGolden.h"

#include <cmath>
#include <span>

using namespace veldmoran;
namespace golden = reference::variation;

// Expected values come from tests/reference/variation_features.py, written independently of this code.
namespace
{
// Only the hand-placed hits sound: the other bars are silenced and the fill bars are full.
LongFormRhythmRecipe handPlacedGroove (std::span<const golden::GrooveHit> hits, std::uint16_t length)
{
    auto dna = makeBuiltInRhythmDna (RhythmStyle::House);
    dna.barSilenceProbability = { 1.0, 1.0, 1.0, 1.0 };
    LongFormSettings settings;
    settings.length = length;
    settings.maxEventsPerBar = golden::hitsPerBar;
    std::vector<LongFormOverride> overrides;
    for (const auto& h : hits)
    {
        LongFormOverride o;
        o.absoluteBar = h.bar;
        o.userDrawn = true;
        o.event.id = h.id;
        o.event.beat = h.beat;
        o.event.microtiming = h.microtiming;
        o.event.role = static_cast<RhythmRole> (h.role);
        overrides.push_back (o);
    }
    LongFormRhythmRecipe recipe (std::move (dna), 77, settings, std::move (overrides));
    // Checks that every override survived construction, so a rejected or merged golden hit shows
    // up here rather than as a feature mismatch later.
    EXPECT_EQ (recipe.overrides().size(), hits.size());
    return recipe;
}

void expectFeatures (const VariationFeatures& f, const std::array<double, 6>& expected, const char* what)
{
    // The order of got, names and the golden arrays must agree: swapping two entries would compare
    // one feature against another's expected value.
    const double got[] = { f.density, f.densitySpread, f.syncopation, f.fillActivity, f.looseness, f.similarity };
    const char* names[] = { "density", "densitySpread", "syncopation", "fillActivity", "looseness", "similarity" };
    for (std::size_t i = 0; i < 6; ++i)
        EXPECT_NEAR (got[i], expected[i], 1e-12) << what << ": " << names[i];
}

VariationFeatures fromArray (const std::array<double, 6>& a)
{
    // Aggregate initialisation, so VariationFeatures' member order must match the golden arrays'
    // order, the same one expectFeatures uses.
    return { a[0], a[1], a[2], a[3], a[4], a[5] };
}
} // namespace

TEST (VariationReference, FeaturesOfHandPlacedGrooves)
{
    const auto a = handPlacedGroove (golden::grooveA, 0);
    const auto b = handPlacedGroove (golden::grooveB, 0);
    // Groove C is built with length 8 while A and B use 0, and C is analysed over 16 bars against
    // the keys A left over 8 bars.
    const auto c = handPlacedGroove (golden::grooveC, 8);

    HitKeySet aKeys, a8Keys;
    expectFeatures (analyzeRecipeFeatures (a, 16, nullptr, &aKeys), golden::featuresA16, "first");
    expectFeatures (analyzeRecipeFeatures (b, 16, &aKeys, nullptr), golden::featuresB16, "second against first");
    expectFeatures (analyzeRecipeFeatures (a, 8, nullptr, &a8Keys), golden::featuresA8, "first, eight bars");
    expectFeatures (analyzeRecipeFeatures (c, 16, &a8Keys, nullptr), golden::featuresC16, "eight-bar groove over sixteen");
}

TEST (VariationReference, ScoresOfEveryFamily)
{
    const std::array<double, 6>* measured[] = { &golden::featuresA16, &golden::featuresB16, &golden::featuresA8,
                                                &golden::featuresC16 };
    // scorePairs holds flat index pairs into measured: the even entry picks the candidate and the
    // odd entry the current features, while scores holds nine values per pair.
    for (std::size_t p = 0; p < golden::scorePairs.size() / 2; ++p)
    {
        const auto candidate = fromArray (*measured[golden::scorePairs[p * 2]]);
        const auto current = fromArray (*measured[golden::scorePairs[p * 2 + 1]]);
        for (std::uint8_t v = 0; v < 9; ++v)
        {
            const double expected = golden::scores[p * 9 + v];
            const double got = scoreVariationCandidate (static_cast<VariationFamily> (v), candidate, current);
            // Infinite expectations are compared exactly because EXPECT_NEAR on two infinities
            // computes inf minus inf, which is NaN, and fails.
            if (std::isinf (expected))
                EXPECT_EQ (got, expected) << "pair " << p << " family " << int (v);
            else
                EXPECT_NEAR (got, expected, 1e-12) << "pair " << p << " family " << int (v);
        }
    }
}
