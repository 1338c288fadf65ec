/*
 * Tests the generation commands and the machinery they use to choose a variation. It checks how
 * variation families map to names and groove families, how a candidate is scored from measured
 * features, and how locked hits become keys that are checked against a recipe. It also checks how
 * a variation seed is picked from a seeded stream of candidates. The fixture tests drive the
 * processor's new-groove, free-random and variation commands, then check the recipe, seed
 * parameter, status text and kept user edits that each command leaves published.
 */
#include "EditFixture.h"

#include "model/BuiltInStyles.h"
#include "model/LongFormRender.h"
#include "model/SeededRandom.h"
#include "processor/Regeneration.h"

#include <cmath>
#include <limits>

using namespace veldmoran;

namespace
{
// Adds a reader for the seed parameter to EditFixture.
class GenerationCommands : public test::EditFixture
{
protected:
    std::uint64_t seedParameter()
    {
        // The raw parameter is a float, so it is rounded to the nearest integer before being
        // compared with getSeed.
        return (std::uint64_t) std::llround (processor.getParameterTree().getRawParameterValue ("seed")->load());
    }
};

// Activity and evolution stay fixed, so only the length and family differ between the recipes
// built here. A length of 0 is endless.
LongFormSettings settingsFor (std::uint16_t length, GrooveFamily family)
{
    LongFormSettings settings;
    settings.length = length;
    settings.activity = 0.48;
    settings.evolution = 0.2;
    settings.family = family;
    return settings;
}
} // namespace

// Values 0 to 7 map one-to-one. Values outside that range, such as 8 and 255, fall back to Pocket
// for both the name and the groove family.
TEST (VariationFamilies, NamesAndGrooveFamilies)
{
    struct Row
    {
        std::uint8_t value;
        const char* name;
        GrooveFamily family;
    };
    const Row rows[] = {
        { 0, "Pocket", GrooveFamily::Pocket },       { 1, "Minimal", GrooveFamily::Minimal },
        { 2, "Double Time", GrooveFamily::DoubleTime }, { 3, "Broken", GrooveFamily::Broken },
        { 4, "Fill", GrooveFamily::FillDriven },     { 5, "Half Time", GrooveFamily::HalfTime },
        { 6, "Rolling", GrooveFamily::Rolling },     { 7, "Percussion", GrooveFamily::PercussionLed },
        { 8, "Pocket", GrooveFamily::Pocket },       { 255, "Pocket", GrooveFamily::Pocket },
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ (variationFamilyName ((VariationFamily) row.value), row.name);
        EXPECT_EQ (toGrooveFamily ((VariationFamily) row.value), row.family);
    }
}

// c is the candidate's features and b the current groove's, and the first field is density. Each
// expected value restates that family's formula, and family 8 scores negative infinity.
TEST (VariationScoring, EachFamilyFollowsItsFormula)
{
    VariationFeatures c { 6.0, 0.5, 0.25, 1.5, 0.125, 0.4 };
    VariationFeatures b { 4.0, 0.1, 0.3, 0.2, 0.5, 0.0 };
    // e is the relative change in density, (c.density − b.density) / b.density = (6 − 4) / 4.
    const double e = 2.0 / 4.0;
    const double expected[] = {
        4 * 0.4 - e - 0.25 * 0.375,
        0.2 * 0.4 - 6.0,
        0.15 * 0.6 + 6.0,
        0.2 * 0.4 + 4 * 0.25,
        4 * 1.5 + 0.5,
        3 * 0.6 - e + 0.5 * 0.25,
        0.2 * 0.4 + 5 * 0.125,
        2 * 0.6 + 0.5 + 0.25 + 1.5 + 0.125 + e,
    };
    for (std::uint8_t v = 0; v < 8; ++v)
        EXPECT_DOUBLE_EQ (scoreVariationCandidate ((VariationFamily) v, c, b), expected[v]) << (int) v;
    EXPECT_EQ (scoreVariationCandidate ((VariationFamily) 8, c, b), -std::numeric_limits<double>::infinity());

    // A current density below one divides by one.
    b.density = 0.5;
    // With b.density at 0.5, e is (6 − 0.5) / 1 = 5.5.
    EXPECT_DOUBLE_EQ (scoreVariationCandidate (VariationFamily::Pocket, c, b), 4 * 0.4 - 5.5 - 0.25 * 0.375);
}

// An eight-bar FillDriven House recipe with seed 5 is measured once while its hit keys are
// collected. Those keys then serve as the comparison set for a 16-bar measurement of the same
// recipe.
TEST (VariationFeaturesTest, MeasuresTheRenderedBars)
{
    const LongFormRhythmRecipe recipe (makeBuiltInRhythmDna (RhythmStyle::House), 5, settingsFor (8, GrooveFamily::FillDriven), {});
    HitKeySet keys;
    const auto eight = analyzeRecipeFeatures (recipe, 8, nullptr, &keys);
    EXPECT_GT (eight.density, 0.0);
    EXPECT_FALSE (keys.empty());
    EXPECT_GT (eight.fillActivity, 0.0); // bar 7 is a fill bar
    EXPECT_GE (eight.syncopation, 0.0);
    EXPECT_LE (eight.syncopation, 1.0);

    // Bars the recipe refuses count as empty bars.
    const auto sixteen = analyzeRecipeFeatures (recipe, 16, &keys, nullptr);
    // Bars 8 to 15 render nothing, so the same hits spread over twice the bars halve the density
    // and widen the spread.
    EXPECT_DOUBLE_EQ (sixteen.density, eight.density / 2.0);
    EXPECT_GT (sixteen.densitySpread, eight.densitySpread);
    EXPECT_DOUBLE_EQ (sixteen.similarity, 1.0); // the same hits as the comparison set

    HitKeySet none;
    const auto nothing = analyzeRecipeFeatures (recipe, 0, &none, nullptr);
    EXPECT_EQ (nothing.density, 0.0);
    EXPECT_EQ (nothing.similarity, 1.0); // both sets empty
}

// A pattern with a locked hit at bar 3 and another at bar 0, plus an override that locks the same
// bar-3 hit, give two keys sorted by bar. The bar-3 hit is counted once, whether it comes from the
// pattern or the override.
TEST (LockedHitKeys, SortedWithoutDuplicatesAndCheckedAgainstARecipe)
{
    const LongFormRhythmRecipe recipe (makeBuiltInRhythmDna (RhythmStyle::House), 9, settingsFor (0, GrooveFamily::Balanced), {});
    BarEventBuffer bar;
    ASSERT_TRUE (recipe.renderBar (3, bar));
    ASSERT_FALSE (bar.empty());
    auto hit = bar[0];

    Pattern pattern (4);
    auto locked = hit;
    locked.bar = 3;
    locked.lockVelocity = true;
    ASSERT_TRUE (pattern.addEvent (locked));
    RhythmEvent early;
    early.id = 5;
    early.bar = 0;
    early.beat = 0.5;
    early.lockRole = true;
    ASSERT_TRUE (pattern.addEvent (early));

    LongFormOverride same;
    same.absoluteBar = 3;
    same.event = hit;
    same.event.bar = 0;
    same.event.lockWhole = true;
    const LongFormRhythmRecipe edited (recipe.dna(), recipe.seed(), recipe.settings(), { same });

    const auto keys = collectLockedHitKeys (&pattern, &edited);
    ASSERT_EQ (keys.size(), 2u);
    EXPECT_EQ (keys[0].bar, 0u);
    EXPECT_EQ (keys[1].bar, 3u);
    EXPECT_EQ (keys[1].beatMicros, beatMicros (hit.beat));

    // keepsLockedHits holds for no keys and for a key of a hit the recipe renders. It fails for a
    // key the recipe does not render, and for a bar past the end of an eight-bar recipe.
    EXPECT_TRUE (keepsLockedHits (recipe, {}));
    EXPECT_TRUE (keepsLockedHits (recipe, { keys[1] }));
    EXPECT_FALSE (keepsLockedHits (recipe, { { 3, 3999999, 5 } }));
    const LongFormRhythmRecipe shortOne (recipe.dna(), recipe.seed(), settingsFor (8, GrooveFamily::Balanced), {});
    EXPECT_FALSE (keepsLockedHits (shortOne, { { 9, keys[1].beatMicros, keys[1].role } }));
}

// Drawn hits, even kept ones, yield no key, while a kept hit that was not drawn does, even once it
// is erased. This holds whether or not the preview's copies are passed, and both times exactly two
// keys come out.
TEST (LockedHitKeys, DrawnHitsAreNoHitsTheNewGrooveMustGenerate)
{
    // Overrides and, for those that play in its four bars, the preview's copies.
    struct Row
    {
        const char* name;
        std::uint64_t bar, id;
        double beat;
        bool userDrawn, suppressed, lockWhole;
        bool counted;
    };
    const Row rows[] = {
        { "drawn", 2, 11, 0.5, true, false, false, false },
        { "drawn and kept", 2, 12, 1.5, true, false, true, false },
        { "kept", 2, 13, 2.5, false, false, true, true },
        { "kept and erased", 2, 14, 3.0, false, true, true, true },
        { "drawn beyond the preview", 6, 15, 3.5, true, false, false, false },
    };
    std::vector<LongFormOverride> overrides;
    Pattern preview (4);
    for (const auto& row : rows)
    {
        LongFormOverride entry;
        entry.absoluteBar = row.bar;
        entry.event.id = row.id;
        entry.event.beat = row.beat;
        entry.event.role = RhythmRole::Ghost;
        entry.event.lockWhole = row.lockWhole;
        // A drawn entry carries all four part locks, yet it still yields no key, so those locks
        // alone do not make a drawn hit required.
        entry.event.lockPosition = entry.event.lockRole = entry.event.lockVelocity = entry.event.lockTiming = row.userDrawn;
        entry.userDrawn = row.userDrawn;
        entry.suppressed = row.suppressed;
        overrides.push_back (entry);
        if (row.bar < 4 && ! row.suppressed)
        {
            auto hit = entry.event;
            hit.bar = (std::uint32_t) row.bar;
            ASSERT_TRUE (preview.addEvent (hit));
        }
    }
    const LongFormRhythmRecipe recipe (makeBuiltInRhythmDna (RhythmStyle::House), 9,
                                       settingsFor (0, GrooveFamily::Balanced), overrides);
    ASSERT_EQ (recipe.overrides().size(), std::size (rows));

    for (const auto* pattern : { (const Pattern*) nullptr, (const Pattern*) &preview })
    {
        const auto keys = collectLockedHitKeys (pattern, &recipe);
        for (const auto& row : rows)
        {
            // Each row has its own beat, so a key is matched to its row by beat alone.
            const bool found = std::any_of (keys.begin(), keys.end(), [&] (const LockedHitKey& key) {
                return key.beatMicros == beatMicros (row.beat);
            });
            EXPECT_EQ (found, row.counted) << row.name << (pattern != nullptr ? " with the preview" : "");
        }
        EXPECT_EQ (keys.size(), 2u);
    }
}

// Drawing onto a generated Ghost hit of bar 1 leaves every family's variation seed the same as
// with no pattern and no recipe at all.
TEST_F (GenerationCommands, ADrawnHitDoesNotSteerTheVariationSearch)
{
    // Drawn onto a generated Ghost hit: no seed is preferred for generating it again.
    const auto hits = barHits (1);
    const auto ghost = std::find_if (hits.begin(), hits.end(), [] (const RhythmEvent& hit) {
        return hit.role == RhythmRole::Ghost;
    });
    ASSERT_NE (ghost, hits.end());
    const DrawnGroovePoint point { 1, ghost->beat, (std::uint8_t) RhythmRole::Ghost, 0.6f };
    processor.drawGroovePoints (&point, 1);
    const auto drawn = rhythm();
    ASSERT_EQ (drawn->recipe->overrides().size(), 1u);

    for (std::uint8_t v = 0; v < 8; ++v)
    {
        auto settings = drawn->recipe->settings();
        settings.family = toGrooveFamily ((VariationFamily) v);
        EXPECT_EQ (generateVariationSeed (processor.getSeed(), (VariationFamily) v, 0, drawn->recipe->dna(), settings,
                                          drawn->pattern.get(), drawn->recipe.get()),
                   generateVariationSeed (processor.getSeed(), (VariationFamily) v, 0, drawn->recipe->dna(), settings,
                                          nullptr, nullptr))
            << variationFamilyName ((VariationFamily) v);
    }
}

// With nothing locked, the Broken variation seed differs from the current seed, lies in 1 to
// 16777215 and is repeatable.
TEST (VariationSeed, PrefersCandidatesThatKeepTheLockedHits)
{
    const auto dna = makeBuiltInRhythmDna (RhythmStyle::House);
    const auto settings = settingsFor (64, GrooveFamily::Broken);
    const std::uint64_t current = 4321;
    const auto free = generateVariationSeed (current, VariationFamily::Broken, 0, dna, settings, nullptr, nullptr);
    EXPECT_NE (free, current);
    EXPECT_GE (free, 1u);
    EXPECT_LE (free, 16777215u);
    // Deterministic for the same inputs; the page changes the candidates.
    EXPECT_EQ (free, generateVariationSeed (current, VariationFamily::Broken, 0, dna, settings, nullptr, nullptr));

    // The candidate seeds in draw order.
    auto stream = makeSeededRandom (current, 17, hashRandomContext ({ 0x47524F4F56454341ull, 3, 0 }));
    std::vector<std::uint64_t> candidates;
    // Rebuilds the candidate list: the first 24 distinct wrapped draws that differ from the
    // current seed. The unlocked choice must be one of them.
    while (candidates.size() < 24)
    {
        const auto t = wrapSeed (stream.nextU64());
        if (t != current && std::find (candidates.begin(), candidates.end(), t) == candidates.end())
            candidates.push_back (t);
    }
    ASSERT_NE (std::find (candidates.begin(), candidates.end(), free), candidates.end());

    // Lock a hit that only some candidate generates: the result must generate it.
    auto endless = settings;
    endless.length = 0;
    // Searches the other candidates for a bar-2 hit that the unlocked winner does not render.
    // Locking that hit must move the choice to a seed that renders it.
    for (const auto seed : candidates)
    {
        if (seed == free)
            continue;
        const LongFormRhythmRecipe candidate (dna, seed, endless, {});
        BarEventBuffer bar;
        candidate.renderBar (2, bar);
        for (const auto& hit : bar)
        {
            Pattern pattern (4);
            auto locked = hit;
            locked.bar = 2;
            locked.lockWhole = true;
            ASSERT_TRUE (pattern.addEvent (locked));
            const auto keys = collectLockedHitKeys (&pattern, nullptr);
            const LongFormRhythmRecipe bestOverall (dna, free, endless, {});
            if (keepsLockedHits (bestOverall, keys))
                continue;
            const auto chosen = generateVariationSeed (current, VariationFamily::Broken, 0, dna, settings, &pattern, nullptr);
            EXPECT_NE (chosen, free);
            EXPECT_TRUE (keepsLockedHits (LongFormRhythmRecipe (dna, chosen, endless, {}), keys));
            // One such hit is enough. The test fails only if no candidate has a hit the winner
            // lacks.
            return;
        }
    }
    FAIL() << "no hit found that only another candidate generates";
}

// No candidate renders a Texture hit at beat 3.1234567, so the lock cannot be kept, and the choice
// falls back to the one made with nothing locked.
TEST (VariationSeed, ALockNoCandidateCanKeepLeavesTheBestScore)
{
    const auto dna = makeBuiltInRhythmDna (RhythmStyle::House);
    const auto settings = settingsFor (32, GrooveFamily::Rolling);
    Pattern pattern (4);
    RhythmEvent odd;
    odd.id = 77;
    odd.bar = 1;
    odd.beat = 3.1234567;
    odd.role = RhythmRole::Texture;
    odd.lockWhole = true;
    ASSERT_TRUE (pattern.addEvent (odd));
    EXPECT_EQ (generateVariationSeed (99, VariationFamily::Rolling, 2, dna, settings, &pattern, nullptr),
               generateVariationSeed (99, VariationFamily::Rolling, 2, dna, settings, nullptr, nullptr));
}

// Every position is certain and only one hit fits each bar, so seeds 1 and 2 render the same bars.
// Their features tie, and so their scores tie.
TEST (VariationSeed, EqualScoresKeepTheFirstCandidate)
{
    // A model that places every hit for certain: every candidate measures the same.
    auto dna = makeBuiltInRhythmDna (RhythmStyle::House);
    for (auto& position : dna.positions)
    {
        position.probability = 1.0;
        position.roleProbability.fill (1.0);
    }
    auto settings = settingsFor (8, GrooveFamily::Pocket);
    settings.activity = 1.0;
    settings.evolution = 0.0;
    settings.maxEventsPerBar = 1; // the first certain hit fills every bar
    const LongFormRhythmRecipe one (dna, 1, settings, {}), two (dna, 2, settings, {});
    ASSERT_FALSE (one.fellBackToHouse());
    HitKeySet keys;
    const auto a = analyzeRecipeFeatures (one, 8, nullptr, &keys);
    const auto b = analyzeRecipeFeatures (two, 8, &keys, nullptr);
    ASSERT_GT (a.density, 0.0);
    ASSERT_EQ (b.similarity, 1.0);
    const auto again = analyzeRecipeFeatures (one, 8, &keys, nullptr);
    // Scoring seed 2 against seed 1 must equal scoring seed 1 against itself, which confirms the
    // tie.
    ASSERT_EQ (scoreVariationCandidate (VariationFamily::Minimal, again, a),
               scoreVariationCandidate (VariationFamily::Minimal, b, a));

    const std::uint64_t current = 31337;
    // The stream's context ends with the family value 1 (Minimal) and page 5, the same arguments
    // as the call below. Its first draw, skipped past the current seed, is the first candidate.
    auto stream = makeSeededRandom (current, 17, hashRandomContext ({ 0x47524F4F56454341ull, 1, 5 }));
    auto first = wrapSeed (stream.nextU64());
    if (first == current)
        first = wrapSeed (stream.nextU64());
    // On a tie, the first candidate drawn wins.
    EXPECT_EQ (generateVariationSeed (current, VariationFamily::Minimal, 5, dna, settings, nullptr, nullptr), first);
}

// Each of ten new grooves must pick a family other than the current one. It must also publish the
// matching status, keep the recipe seed and the seed parameter equal to getSeed, and leave a host
// notification pending, which settle then clears.
TEST_F (GenerationCommands, ANewGrooveAlwaysChangesFamily)
{
    for (int i = 0; i < 10; ++i)
    {
        const auto before = recipe().settings().family;
        processor.generateNewGroove();
        const auto after = recipe().settings().family;
        EXPECT_NE (after, before);
        EXPECT_EQ (processor.getStatusText(),
                   "New " + juce::String (std::string (grooveFamilyName (after))) + " groove ready / locks preserved");
        EXPECT_EQ (recipe().seed(), processor.getSeed());
        EXPECT_EQ (seedParameter(), processor.getSeed());
        EXPECT_FALSE (processor.isRegeneratePending());
        EXPECT_TRUE (processor.isHostNotifyPending());
        settle();
    }

    {
        // regenerateLongForm is called with the processor mutex held, as publishShortPattern holds
        // it to publish.
        const std::lock_guard<std::mutex> lock (processor.getProcessorMutex());
        processor.regenerateLongForm (false, LongFormMode::Dna, GrooveFamily::PercussionLed);
    }
    // From PercussionLed, a new groove still lands on one of the first eight families.
    processor.generateNewGroove();
    EXPECT_LT ((int) recipe().settings().family, 8);
}

TEST_F (GenerationCommands, FreeRandomSeedNeverRepeatsAndStaysInRange)
{
    // The starts include both ends of the 1 to 16777215 range. The expected seed is the first
    // wrapped draw. If that equals the start, it moves to the next seed and wraps at the top:
    // 16777215 % 16777215 + 1 = 1, and 5 becomes 6.
    for (const std::uint64_t start : { 1ull, 2ull, 4096ull, 8388608ull, 16777214ull, 16777215ull })
    {
        SCOPED_TRACE (start);
        processor.setSeed (start, false);
        processor.generateFreeRandomGroove();
        const auto seed = processor.getSeed();
        EXPECT_NE (seed, start);
        EXPECT_GE (seed, 1u);
        EXPECT_LE (seed, 16777215u);
        auto stream = makeSeededRandom (start, 17, 0x4652454552414E44ull);
        auto expected = wrapSeed (stream.nextU64());
        if (expected == start)
            expected = expected % 16777215 + 1;
        EXPECT_EQ (seed, expected);
        EXPECT_EQ (recipe().seed(), seed);
        EXPECT_EQ (recipe().settings().mode, LongFormMode::FreeRandom);
        EXPECT_EQ (processor.getStatusText(), "Free random groove ready / tempo synced / locks preserved");
    }
}

TEST_F (GenerationCommands, VariationsSetFamilySeedAndStatus)
{
    // Includes 9, a value beyond the eight families. It behaves as Pocket, so the last status
    // reads Pocket.
    for (std::uint8_t v : { 0, 1, 2, 3, 4, 5, 6, 7, 9 })
    {
        processor.generateVariation ((VariationFamily) v, 1);
        EXPECT_EQ (recipe().settings().family, toGrooveFamily ((VariationFamily) v));
        EXPECT_EQ (recipe().settings().mode, LongFormMode::Dna);
        EXPECT_EQ (processor.getStatusText(),
                   juce::String (std::string (variationFamilyName ((VariationFamily) v))) + " variation ready / locks preserved");
        EXPECT_EQ (seedParameter(), processor.getSeed());
    }
    EXPECT_EQ (processor.getStatusText(), "Pocket variation ready / locks preserved");
}

// A kept hit of bar 1 and a point drawn at bar 2, beat 0.75 must both remain among the overrides
// after a variation, a new groove and a free random groove, run in that order.
TEST_F (GenerationCommands, GenerationKeepsTheUsersEdits)
{
    const auto kept = plainHit (1);
    processor.toggleKeepHit (kept.id, 1);
    const DrawnGroovePoint point { 2, 0.75, 3, 0.5f };
    processor.drawGroovePoints (&point, 1);

    processor.generateVariation (VariationFamily::Minimal, 0);
    processor.generateNewGroove();
    processor.generateFreeRandomGroove();

    bool keptFound = false, drawnFound = false;
    for (const auto& e : recipe().overrides())
    {
        keptFound = keptFound || (e.absoluteBar == 1 && e.event.lockWhole && e.event.beat == kept.beat);
        drawnFound = drawnFound || (e.absoluteBar == 2 && e.userDrawn && e.event.beat == 0.75);
    }
    EXPECT_TRUE (keptFound);
    EXPECT_TRUE (drawnFound);
}
