/*
 * Covers LongFormRhythmRecipe's inputs and the storage it renders into. Settings are sanitised
 * field by field, lengths are checked against six allowed values, and clampUnitOr maps non-finite
 * input to a fallback. A recipe whose model fails validation swaps in the House model but keeps
 * its seed, settings and overrides. Overrides are validated, deduplicated by bar and id, sorted,
 * and capped per bar and in total. BarEventBuffer holds a fixed number of hits whose sample-id
 * strings keep their reserved room across resets and copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>

#include "LongFormTestSupport.h"

namespace veldmoran
{
namespace
{
using test::makeHouseRecipe;
using test::makeOverride;
using test::makeSettings;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

struct SanitiseCase
{
    const char* name;
    LongFormSettings in;
    LongFormSettings expected;
};

// Mode and family arrive as raw bytes, so the cases can feed enum values that name no mode or
// family.
LongFormSettings settingsOf (std::uint16_t length, double activity, double evolution, std::uint64_t maxEvents,
                             std::uint8_t mode, std::uint8_t family)
{
    LongFormSettings s;
    s.length = length;
    s.activity = activity;
    s.evolution = evolution;
    s.maxEventsPerBar = maxEvents;
    s.mode = static_cast<LongFormMode> (mode);
    s.family = static_cast<GrooveFamily> (family);
    return s;
}

TEST (LongFormSettingsTest, RecipeSanitisesEveryField)
{
    // Read across the rows: lengths 100, 7 and 65535 become 64 while 0 and 256 stay. NaN and ±inf
    // take the 0.5 fallback, but finite values clamp to [0, 1]. A cap of 0 rises to 1 and anything
    // above 128 falls to 128. Mode 2 and family 9 reset to 0, while mode 1 and family 8 are kept.
    const SanitiseCase cases[] = {
        { "all out of range", settingsOf (100, nan, 1.5, 0, 7, 12), settingsOf (64, 0.5, 1.0, 1, 0, 0) },
        { "above the hit cap", settingsOf (64, 0.3, 0.2, 129, 1, 8), settingsOf (64, 0.3, 0.2, 128, 1, 8) },
        { "endless stays", settingsOf (0, 0.0, 1.0, 128, 0, 1), settingsOf (0, 0.0, 1.0, 128, 0, 1) },
        { "infinities fall back", settingsOf (256, inf, -inf, 1, 1, 9), settingsOf (256, 0.5, 0.5, 1, 1, 0) },
        { "negatives clamp", settingsOf (7, -0.25, -3.0, 2, 2, 255), settingsOf (64, 0.0, 0.0, 2, 0, 0) },
        { "huge cap", settingsOf (65535, 0.75, 0.25, ~0ull, 255, 3), settingsOf (64, 0.75, 0.25, 128, 0, 3) },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto recipe = makeHouseRecipe (c.in);
        EXPECT_EQ (recipe.settings(), c.expected);
        // The recipe's stored settings and the free function must give the same answer for every
        // case.
        EXPECT_EQ (sanitizeLongFormSettings (c.in), c.expected);
    }
}

TEST (LongFormSettingsTest, ValidLengthsAreExactlyTheSixChoices)
{
    // A 32-bit counter lets the loop reach 65535 and stop; a 16-bit one would wrap to 0 and never
    // end.
    for (std::uint32_t length = 0; length <= 65535; ++length)
    {
        const bool expected = length == 0 || length == 8 || length == 32 || length == 64 || length == 128
                              || length == 256;
        ASSERT_EQ (isValidLongFormLength (static_cast<std::uint16_t> (length)), expected) << length;
    }
}

TEST (LongFormSettingsTest, ClampUnitOr)
{
    struct Case
    {
        double x, fallback, expected;
    };
    // Non-finite input returns the fallback untouched, even 7.0, which lies outside [0, 1]. Finite
    // input clamps, -0.0 passes because == treats it as 0.0, and the smallest subnormal 5e-324
    // survives unchanged.
    const Case cases[] = {
        { 0.25, 0.5, 0.25 }, { -0.1, 0.5, 0.0 }, { 1.7, 0.5, 1.0 },     { nan, 0.5, 0.5 },
        { inf, 0.3, 0.3 },   { -inf, 0.2, 0.2 }, { 0.0, 0.9, 0.0 },     { 1.0, 0.1, 1.0 },
        { -0.0, 0.5, 0.0 },  { nan, 7.0, 7.0 },  { 5e-324, 0.5, 5e-324 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (clampUnitOr (c.x, c.fallback), c.expected) << c.x;
}

TEST (LongFormRecipeTest, InvalidModelFallsBackToHouseAndKeepsTheRest)
{
    RhythmDna broken; // no positions: fails validation
    broken.id = "broken";
    const auto settings = makeSettings (GrooveFamily::Rolling, LongFormMode::Dna, 0.7, 0.3, 32, 16);
    // The arguments are model, seed, settings and overrides; the one override (bar 3, id 99)
    // survives normalisation.
    const LongFormRhythmRecipe recipe (broken, 4242, settings, { makeOverride (3, 99) });

    // Only the model is replaced: the seed, the settings and the override list come through as
    // given.
    EXPECT_TRUE (recipe.fellBackToHouse());
    EXPECT_EQ (recipe.dna(), makeBuiltInRhythmDna (RhythmStyle::House));
    EXPECT_EQ (recipe.seed(), 4242u);
    EXPECT_EQ (recipe.settings(), settings);
    ASSERT_EQ (recipe.overrides().size(), 1u);
    EXPECT_EQ (recipe.overrides()[0].event.id, 99u);
}

TEST (LongFormRecipeTest, ValidModelIsKept)
{
    auto dna = test::makeDenseDna (4, 0.5);
    const LongFormRhythmRecipe recipe (dna, 0, makeSettings(), {});
    EXPECT_FALSE (recipe.fellBackToHouse());
    EXPECT_EQ (recipe.dna(), dna);
    EXPECT_EQ (recipe.seed(), 0u);
}

TEST (LongFormRecipeTest, HasBar)
{
    // A length of 64 admits bars 0 to 63; bar 64 and the largest bar number lie past the end.
    const auto finite = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 0.5, 0.5, 64));
    EXPECT_TRUE (finite.hasBar (0));
    EXPECT_TRUE (finite.hasBar (63));
    EXPECT_FALSE (finite.hasBar (64));
    EXPECT_FALSE (finite.hasBar (~0ull));

    const auto endless = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 0.5, 0.5, 0));
    // Length 0 means endless, so even ~0ull, the largest bar number, exists.
    for (const std::uint64_t bar : { 0ull, 64ull, 1ull << 40, ~0ull })
        EXPECT_TRUE (endless.hasBar (bar)) << bar;
}

TEST (LongFormRecipeTest, FindOverride)
{
    const auto none = makeHouseRecipe (makeSettings());
    EXPECT_EQ (none.findOverride (0, 1), nullptr);

    auto inBar2 = makeOverride (2, 50, 0.5);
    auto inBar9 = makeOverride (9, 50, 2.5);
    // The overrides are passed out of order, and id 50 appears in both bar 2 and bar 9.
    // findOverride must match bar and id together to tell the two apart.
    const auto recipe = makeHouseRecipe (makeSettings(), 1, { inBar9, makeOverride (2, 7), inBar2,
                                                             makeOverride (9, ~0ull - 3) });
    const auto* a = recipe.findOverride (2, 50);
    const auto* b = recipe.findOverride (9, 50);
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (a->absoluteBar, 2u);
    EXPECT_EQ (a->event.beat, 0.5);
    EXPECT_EQ (b->absoluteBar, 9u);
    EXPECT_EQ (b->event.beat, 2.5);
    EXPECT_NE (recipe.findOverride (9, ~0ull - 3), nullptr);
    // Neither key alone is enough: id 50 in bar 5, id 51 in bar 2, id 7 in bar 10 and the all-ones
    // pair all miss.
    EXPECT_EQ (recipe.findOverride (5, 50), nullptr);
    EXPECT_EQ (recipe.findOverride (2, 51), nullptr);
    EXPECT_EQ (recipe.findOverride (10, 7), nullptr);
    EXPECT_EQ (recipe.findOverride (~0ull, ~0ull), nullptr);
}

// ---------------------------------------------------------------- override validation

TEST (LongFormOverrideTest, DefaultRecord)
{
    const LongFormOverride o;
    EXPECT_EQ (o.absoluteBar, 0u);
    EXPECT_EQ (o.event, RhythmEvent {});
    EXPECT_EQ (o.event.role, RhythmRole::Percussion);
    EXPECT_FALSE (o.userDrawn);
    EXPECT_FALSE (o.suppressed);
    EXPECT_FALSE (isValidLongFormOverride (o)); // id 0
}

TEST (LongFormOverrideTest, Validation)
{
    struct Case
    {
        const char* name;
        // Captureless lambdas convert to this plain function pointer, so each case carries its own
        // one-field edit.
        void (*edit) (LongFormOverride&);
        bool valid;
    };
    // Together the cases give the accepted ranges. Beat must lie in [0, 4), velocity in [0, 1] and
    // microtiming within ±0.125. Beat plus microtiming must also stay in [0, 4): 3.95 + 0.06 =
    // 4.01 fails and 3.9 + 0.09 = 3.99 passes. event.bar must stay 0, role 6 is refused while
    // Texture passes, and sample ids may have up to 256 characters. Texture values may be at most
    // 1 and fx values must not be negative, and NaN fails in each field tested.
    const Case cases[] = {
        { "plain", [] (LongFormOverride&) {}, true },
        { "both flags", [] (LongFormOverride& o) { o.userDrawn = o.suppressed = true; }, true },
        { "id 0", [] (LongFormOverride& o) { o.event.id = 0; }, false },
        { "bar 1", [] (LongFormOverride& o) { o.event.bar = 1; }, false },
        { "beat 0", [] (LongFormOverride& o) { o.event.beat = 0.0; }, true },
        { "beat 3.999", [] (LongFormOverride& o) { o.event.beat = 3.999; }, true },
        { "beat 4", [] (LongFormOverride& o) { o.event.beat = 4.0; }, false },
        { "beat negative", [] (LongFormOverride& o) { o.event.beat = -0.01; }, false },
        { "beat NaN", [] (LongFormOverride& o) { o.event.beat = nan; }, false },
        { "velocity 0", [] (LongFormOverride& o) { o.event.velocity = 0.0; }, true },
        { "velocity 1", [] (LongFormOverride& o) { o.event.velocity = 1.0; }, true },
        { "velocity above 1", [] (LongFormOverride& o) { o.event.velocity = 1.0001; }, false },
        { "velocity NaN", [] (LongFormOverride& o) { o.event.velocity = nan; }, false },
        { "microtiming 0.125", [] (LongFormOverride& o) { o.event.microtiming = 0.125; }, true },
        { "microtiming -0.125", [] (LongFormOverride& o) { o.event.microtiming = -0.125; }, true },
        { "microtiming 0.2", [] (LongFormOverride& o) { o.event.microtiming = 0.2; }, false },
        { "microtiming -0.13", [] (LongFormOverride& o) { o.event.microtiming = -0.13; }, false },
        { "microtiming inf", [] (LongFormOverride& o) { o.event.microtiming = inf; }, false },
        { "played after the bar",
          [] (LongFormOverride& o)
          {
              o.event.beat = 3.95;
              o.event.microtiming = 0.06;
          },
          false },
        { "played before the bar",
          [] (LongFormOverride& o)
          {
              o.event.beat = 0.0;
              o.event.microtiming = -0.01;
          },
          false },
        { "played just inside",
          [] (LongFormOverride& o)
          {
              o.event.beat = 3.9;
              o.event.microtiming = 0.09;
          },
          true },
        { "role Texture", [] (LongFormOverride& o) { o.event.role = RhythmRole::Texture; }, true },
        { "role 6", [] (LongFormOverride& o) { o.event.role = static_cast<RhythmRole> (6); }, false },
        { "sample id 256", [] (LongFormOverride& o) { o.event.sampleId.assign (256, 'x'); }, true },
        { "sample id 257", [] (LongFormOverride& o) { o.event.sampleId.assign (257, 'x'); }, false },
        { "texture above 1", [] (LongFormOverride& o) { o.event.textureDecay = 1.5f; }, false },
        { "texture 1", [] (LongFormOverride& o) { o.event.textureSaturation = 1.0f; }, true },
        { "texture NaN", [] (LongFormOverride& o) { o.event.textureBrightness = std::nanf (""); }, false },
        { "fx negative", [] (LongFormOverride& o) { o.event.fxReverbSend = -0.1f; }, false },
        { "fx NaN", [] (LongFormOverride& o) { o.event.fxModulationDepth = std::nanf (""); }, false },
        { "fx 0", [] (LongFormOverride& o) { o.event.fxFilterCutoff = 0.0f; }, true },
    };
    for (const auto& c : cases)
    {
        // Each case edits a fresh copy of a valid base override: bar 5, id 77, beat 1.25.
        auto o = makeOverride (5, 77, 1.25);
        c.edit (o);
        EXPECT_EQ (isValidLongFormOverride (o), c.valid) << c.name;
    }
}

// ---------------------------------------------------------------- normalisation

TEST (LongFormOverrideTest, NormaliseDropsInvalidEntries)
{
    std::vector<LongFormOverride> in;
    in.push_back (makeOverride (1, 10));
    in.push_back (makeOverride (1, 0));
    auto badBar = makeOverride (1, 11);
    badBar.event.bar = 1;
    in.push_back (badBar);
    in.push_back (makeOverride (1, 12, 4.0));
    auto late = makeOverride (1, 13, 3.95);
    late.event.microtiming = 0.06;
    in.push_back (late);
    auto loose = makeOverride (1, 14);
    loose.event.microtiming = 0.2;
    in.push_back (loose);
    in.push_back (makeOverride (1, 15));

    // Five of the seven entries fail validation: id 0, bar field 1, beat 4.0, the late 3.95 +
    // 0.06, and microtiming 0.2. That leaves ids 10 and 15.
    const auto out = normalizeLongFormOverrides (std::move (in), 128);
    ASSERT_EQ (out.size(), 2u);
    EXPECT_EQ (out[0].event.id, 10u);
    EXPECT_EQ (out[1].event.id, 15u);
}

TEST (LongFormOverrideTest, LastOfEqualKeysWinsWhateverItsFlags)
{
    auto first = makeOverride (4, 8, 1.0, RhythmRole::Ghost, true, false);
    auto second = makeOverride (4, 8, 2.0, RhythmRole::Anchor, false, true);
    auto third = makeOverride (4, 8, 3.0, RhythmRole::Texture, false, false);
    third.event.sampleId = "kick";

    // Key (4, 8) appears twice, and the later entry replaces the earlier one wholesale, taking its
    // beat and clearing userDrawn. The result is sorted, so bar 2 comes first.
    const auto two = normalizeLongFormOverrides ({ first, makeOverride (2, 8), second }, 128);
    ASSERT_EQ (two.size(), 2u);
    EXPECT_EQ (two[1].event.beat, 2.0);
    EXPECT_TRUE (two[1].suppressed);
    EXPECT_FALSE (two[1].userDrawn);

    // With three entries for one key the third wins, bringing its sample id and its false
    // suppressed flag.
    const auto three = normalizeLongFormOverrides ({ second, first, third }, 128);
    ASSERT_EQ (three.size(), 1u);
    EXPECT_EQ (three[0].event.beat, 3.0);
    EXPECT_EQ (three[0].event.sampleId, "kick");
    EXPECT_FALSE (three[0].suppressed);

    // An invalid later entry does not displace a valid earlier one.
    auto invalid = makeOverride (4, 8, 5.0);
    // Beat 5.0 lies outside [0, 4), so that entry is dropped and beat 1.0 remains.
    const auto kept = normalizeLongFormOverrides ({ first, invalid }, 128);
    ASSERT_EQ (kept.size(), 1u);
    EXPECT_EQ (kept[0].event.beat, 1.0);
}

TEST (LongFormOverrideTest, SortedByBarThenIdAsUnsigned)
{
    const std::uint64_t big = 0x8000000000000001ull;
    // 0x8000000000000001 would be negative as a signed integer. Placing it after id 2 and after
    // bar 3 shows that both keys compare as unsigned.
    const auto out = normalizeLongFormOverrides (
        { makeOverride (3, big), makeOverride (3, 2), makeOverride (1, 9), makeOverride (big, 1),
          makeOverride (0, 5) },
        128);
    ASSERT_EQ (out.size(), 5u);
    const std::pair<std::uint64_t, std::uint64_t> expected[] = { { 0, 5 }, { 1, 9 }, { 3, 2 }, { 3, big }, { big, 1 } };
    for (std::size_t i = 0; i < 5; ++i)
    {
        EXPECT_EQ (out[i].absoluteBar, expected[i].first) << i;
        EXPECT_EQ (out[i].event.id, expected[i].second) << i;
    }
}

TEST (LongFormOverrideTest, PerBarLimitKeepsTheSmallestIds)
{
    std::vector<LongFormOverride> in;
    for (const std::uint64_t id : { 40ull, 10ull, 50ull, 20ull, 30ull })
        in.push_back (makeOverride (7, id));
    in.push_back (makeOverride (6, 99));
    in.push_back (makeOverride (8, 1));
    in.push_back (makeOverride (8, 2));

    // With a cap of 3, bar 7's five overrides keep ids 10, 20 and 30 and lose 40 and 50, whatever
    // their input order. Bars 6 and 8 are within the cap and untouched.
    const auto out = normalizeLongFormOverrides (in, 3);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> keys;
    for (const auto& o : out)
        keys.emplace_back (o.absoluteBar, o.event.id);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected { { 6, 99 }, { 7, 10 }, { 7, 20 }, { 7, 30 },
                                                                          { 8, 1 },  { 8, 2 } };
    EXPECT_EQ (keys, expected);

    // Duplicates count once against the limit.
    const auto dup = normalizeLongFormOverrides ({ makeOverride (1, 3), makeOverride (1, 3), makeOverride (1, 4) }, 2);
    // The two (1, 3) entries collapse into one, so keys 3 and 4 exactly fill the cap of 2.
    EXPECT_EQ (dup.size(), 2u);

    // A cap of 0 leaves no room in any bar.
    EXPECT_TRUE (normalizeLongFormOverrides (in, 0).empty());
}

TEST (LongFormOverrideTest, AtMost512KeepingTheSmallestKeys)
{
    std::vector<LongFormOverride> in;
    for (std::uint64_t bar = 0; bar < 600; ++bar)
        in.push_back (makeOverride (bar, 1000 + bar));
    std::mt19937 shuffle (3);
    // Shuffling with a fixed seed checks that the kept entries are chosen by key, not by their
    // input position.
    std::shuffle (in.begin(), in.end(), shuffle);

    const auto out = normalizeLongFormOverrides (in, 128);
    // Of 600 one-per-bar overrides the total limit keeps 512: bars 0 to 511, in sorted order.
    ASSERT_EQ (out.size(), 512u);
    for (std::uint64_t i = 0; i < 512; ++i)
        ASSERT_EQ (out[i].absoluteBar, i);

    // The constructor applies the same limits, with its sanitised cap.
    const auto recipe = makeHouseRecipe (makeSettings (GrooveFamily::Balanced, LongFormMode::Dna, 0.5, 0.5, 0, 0), 1,
                                         { makeOverride (2, 1), makeOverride (2, 2), makeOverride (3, 1) });
    // A cap of 0 sanitises to 1, as in the first sanitise case, so bar 2 keeps only id 1 and bar 3
    // keeps its single entry.
    ASSERT_EQ (recipe.overrides().size(), 2u);
    EXPECT_EQ (recipe.overrides()[0].event.id, 1u);
    EXPECT_EQ (recipe.overrides()[1].absoluteBar, 3u);
}

TEST (LongFormOverrideTest, NormaliseKeepsEveryFieldOfTheSurvivor)
{
    auto o = makeOverride (12, 345, 2.75, RhythmRole::Backbeat, false, false);
    o.event.velocity = 0.625;
    o.event.microtiming = -0.03125;
    o.event.sampleId = "snare/ghost 3";
    o.event.lockSample = true;
    o.event.lockWhole = true;
    o.event.textureDecay = 0.25f;
    o.event.fxDelaySend = 0.75f;
    const auto out = normalizeLongFormOverrides ({ o }, 128);
    ASSERT_EQ (out.size(), 1u);
    // Equality of the whole event shows that normalisation carries the survivor's lock flags,
    // sample id, texture and fx values through unchanged.
    EXPECT_EQ (out[0].event, o.event);
    EXPECT_EQ (out[0].absoluteBar, 12u);
}

// ---------------------------------------------------------------- bar buffer

TEST (BarEventBufferTest, StartsEmptyWithNeutralContext)
{
    const BarEventBuffer buffer;
    EXPECT_EQ (buffer.count(), 0u);
    EXPECT_TRUE (buffer.empty());
    EXPECT_EQ (buffer.absoluteBar(), 0u);
    BarContext expected;
    expected.intensity = 1.0;
    // The empty buffer's context is a default BarContext except for an intensity of 1.0.
    EXPECT_EQ (buffer.context(), expected);
    EXPECT_TRUE (buffer.events().empty());
}

TEST (BarEventBufferTest, PushCopiesEveryField)
{
    BarEventBuffer buffer;
    RhythmEvent e;
    e.id = 0xDEADBEEFull;
    e.bar = 3;
    e.beat = 1.5;
    e.role = RhythmRole::Texture;
    e.velocity = 0.33;
    e.microtiming = -0.02;
    e.sampleId = "ignored: the view is what is stored";
    e.lockWhole = e.lockPosition = e.lockRole = e.lockVelocity = true;
    e.lockTiming = e.lockSample = e.lockTexture = e.lockFx = true;
    e.textureBrightness = 0.1f;
    e.textureTransient = 0.2f;
    e.textureDecay = 0.3f;
    e.textureSaturation = 0.4f;
    e.fxFilterCutoff = 0.5f;
    e.fxDelaySend = 0.6f;
    e.fxReverbSend = 0.7f;
    e.fxModulationDepth = 0.8f;

    // push stores the sample id given as its second argument, not e.sampleId, so the expected
    // event differs from e only there.
    ASSERT_TRUE (buffer.push (e, "hat-7"));
    ASSERT_EQ (buffer.count(), 1u);
    auto expected = e;
    expected.sampleId = "hat-7";
    EXPECT_EQ (buffer[0], expected);
}

TEST (BarEventBufferTest, RefusesWhenFullOrWhenTheSampleIdIsTooLong)
{
    BarEventBuffer buffer;
    RhythmEvent e;
    const std::string longest (256, 's');
    const std::string tooLong (257, 's');

    // A 257-character id is refused and leaves the count at 0, while the 256-character one is
    // accepted below.
    EXPECT_FALSE (buffer.push (e, tooLong));
    EXPECT_EQ (buffer.count(), 0u);

    // Every slot is filled with a 256-character id. Ids run from 1 up to capacity, so the last
    // slot's id of 128 checked below shows that capacity is 128.
    for (std::size_t i = 0; i < BarEventBuffer::capacity; ++i)
    {
        e.id = i + 1;
        ASSERT_TRUE (buffer.push (e, longest)) << i;
    }
    EXPECT_TRUE (buffer.full());
    // The first slot's string storage is remembered so that, after the reset, it can be compared
    // with the storage that slot then uses.
    const auto* storage = buffer[0].sampleId.data();

    e.id = 999;
    // A full buffer refuses even an empty id and leaves the last slot's id at 128.
    EXPECT_FALSE (buffer.push (e, ""));
    EXPECT_EQ (buffer.count(), BarEventBuffer::capacity);
    EXPECT_EQ (buffer[127].id, 128u);

    // Refilling reuses the reserved room of every slot.
    buffer.reset (5, BarContext {});
    // reset empties the count and sets the bar for the next fill, while each slot's string stays
    // allocated.
    EXPECT_EQ (buffer.count(), 0u);
    EXPECT_EQ (buffer.absoluteBar(), 5u);
    ASSERT_TRUE (buffer.push (e, longest));
    EXPECT_EQ (buffer[0].sampleId.data(), storage);
    EXPECT_EQ (buffer[0].id, 999u);
}

TEST (BarEventBufferTest, CopyKeepsHitsAndRoom)
{
    BarEventBuffer a;
    a.reset (9, BarContext { 9, 2, 1, 0, 0, 1, false, false, 1.1 });
    RhythmEvent e;
    e.id = 4;
    ASSERT_TRUE (a.push (e, "x"));
    ASSERT_TRUE (a.push (e, std::string (200, 'y')));

    BarEventBuffer b (a);
    EXPECT_TRUE (test::sameBar (a, b));
    // The copy gives each slot at least sampleIdRoom of capacity, even slot 0, whose id is just
    // "x".
    EXPECT_GE (b[0].sampleId.capacity(), BarEventBuffer::sampleIdRoom);

    BarEventBuffer c;
    c = a;
    EXPECT_TRUE (test::sameBar (a, c));
    // Copy assignment does the same, here for the 200-character id at index 1.
    EXPECT_GE (c[1].sampleId.capacity(), BarEventBuffer::sampleIdRoom);
}
} // namespace
} // namespace veldmoran
