/*
 * Checks the export rules: which snapshots and settings are refused and with what text, the order
 * the checks run in, the frame count of a loop, where an event lands, which roles sound, the part
 * words and MIDI notes, and how the base file name is cleaned and cut. A shared table of refusals
 * drives three tests. Each row breaks one thing in an otherwise valid two-bar snapshot, and the
 * tests apply each row alone, with every later row, and behind a refused recipe. Reference tables
 * from the golden header supply the frame counts and positions to compare against.
 */
#include "ExportTestSupport.h"
#include "export/ExportRules.h"
#include "../reference/golden/ExportRulesGolden.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace veldmoran;
using veldmoran::test::makeHit;

namespace
{
// Two bars of 4/4 with one hit in each, valid under the default settings: 8 quarters at 120 BPM
// last 4 s, which is 192000 frames at 48000 Hz.
ExportSnapshot validSnapshot()
{
    return test::makePatternSnapshot (2, { makeHit (1, 0, 0.0, RhythmRole::Anchor), makeHit (2, 1, 2.0, RhythmRole::Backbeat) });
}

// One way to break a valid snapshot or its settings, with the exact error text that must come
// back; the name labels the test trace.
struct Refusal
{
    const char* name;
    std::function<void (ExportSnapshot&, ExportSettings&)> apply;
    const char* text;
};

// In the order the checks run; the loop-duration check cannot be reached once the metre and the
// bar count have passed, so it has no row.
const std::vector<Refusal>& refusals()
{
    // Built once and shared by every test, so all tests see the rows in the same order. The last
    // row gives 8 quarters at 60 BPM, which is 8 s or 384000 frames, one frame over its limit of
    // 383999. The 1e-300 BPM row passes the tempo check yet yields no usable frame count.
    static const std::vector<Refusal> rows {
        { "pattern", [] (ExportSnapshot& s, ExportSettings&) { s.pattern.events[1].beat = 4.0; },
          "Invalid pattern: Event beat is outside the bar" },
        { "events",
          [] (ExportSnapshot& s, ExportSettings&) {
              // All 513 hits stay inside bar 0, the last one at beat 2.565, so the pattern check
              // passes and only the event count is refused.
              s.pattern.events.clear();
              for (std::uint64_t i = 1; i <= 513; ++i)
                  s.pattern.events.push_back (makeHit (i, 0, (double) i / 200.0, RhythmRole::Ghost));
          },
          "Pattern exceeds the 512-event export limit" },
        { "rate", [] (ExportSnapshot&, ExportSettings& e) { e.sampleRate = 500.0; },
          "Export sample rate must be between 1 kHz and 384 kHz" },
        { "tempo", [] (ExportSnapshot&, ExportSettings& e) { e.bpm = 2000.0; },
          "Export tempo must be greater than zero and at most 1000 BPM" },
        { "metre", [] (ExportSnapshot&, ExportSettings& e) { e.denominator = 6; },
          "Export time signature is outside the supported range" },
        { "block", [] (ExportSnapshot&, ExportSettings& e) { e.maxBlockSize = 65537; },
          "Export block size must be between 1 and 65536 frames" },
        { "limit", [] (ExportSnapshot&, ExportSettings& e) { e.frameLimit = 0; }, "Export frame limit must be positive" },
        { "unify", [] (ExportSnapshot& s, ExportSettings&) { s.unify = std::numeric_limits<float>::infinity(); },
          "UNIFY amount is not finite" },
        { "species", [] (ExportSnapshot& s, ExportSettings&) { s.species = 1.5f; },
          "SPECIES amount must be finite and inside 0..1" },
        { "rank", [] (ExportSnapshot& s, ExportSettings&) { s.roleSample[3] = 65; },
          "Role sample rank exceeds the 64-candidate limit" },
        // The frame count's own checks come after every validation.
        { "frames", [] (ExportSnapshot&, ExportSettings& e) { e.bpm = 1e-300; }, "Export frame count is invalid" },
        { "over limit", [] (ExportSnapshot&, ExportSettings& e) { e.frameLimit = 383999; e.bpm = 60.0; },
          "Export exceeds the configured frame limit" },
    };
    return rows;
}
} // namespace

TEST (ExportValidation, EachRefusalAloneGivesItsText)
{
    for (const auto& row : refusals())
    {
        SCOPED_TRACE (row.name);
        auto snapshot = validSnapshot();
        ExportSettings settings;
        row.apply (snapshot, settings);
        // Seeded with stale text so the test shows that a refusal overwrites the old message
        // instead of leaving it.
        juce::String error = "stale";
        EXPECT_FALSE (computeExportFrameCount (snapshot, settings, &error).has_value());
        EXPECT_EQ (error, row.text);
        // A null error pointer is accepted, and the refusal still comes back as an empty optional.
        EXPECT_FALSE (computeExportFrameCount (snapshot, settings, nullptr).has_value());
    }
}

TEST (ExportValidation, TheEarliestCheckWinsOverEveryLaterOne)
{
    const auto& rows = refusals();
    // For each row, every row from it to the end of the table is applied, so the snapshot carries
    // that row's fault and all later faults at once.
    for (std::size_t first = 0; first < rows.size(); ++first)
    {
        SCOPED_TRACE (rows[first].name);
        auto snapshot = validSnapshot();
        ExportSettings settings;
        // Later rows first, so an earlier row's change (such as the tempo) has the last word.
        for (std::size_t k = rows.size(); k-- > first;)
            rows[k].apply (snapshot, settings);
        juce::String error;
        EXPECT_FALSE (computeExportFrameCount (snapshot, settings, &error).has_value());
        EXPECT_EQ (error, rows[first].text);
    }
}

TEST (ExportValidation, ValidSettingsClearTheErrorText)
{
    auto snapshot = validSnapshot();
    ExportSettings settings;
    juce::String error = "stale";
    // A valid snapshot both passes and empties the stale text, so a caller need not clear the
    // string before the call.
    EXPECT_TRUE (snapshot.validate (settings, &error));
    EXPECT_TRUE (error.isEmpty());
    error = "stale";
    EXPECT_EQ (computeExportFrameCount (snapshot, settings, &error), std::optional<std::int64_t> (192000));
    EXPECT_TRUE (error.isEmpty());
}

TEST (ExportValidation, RateAndTempoBothWrongReportTheRateOnly)
{
    auto snapshot = validSnapshot();
    ExportSettings settings;
    // Both values are out of range at once, and the rate is checked first.
    settings.sampleRate = 500.0;
    settings.bpm = 2000.0;
    juce::String error;
    EXPECT_FALSE (snapshot.validate (settings, &error));
    EXPECT_EQ (error, "Export sample rate must be between 1 kHz and 384 kHz");
}

TEST (ExportValidation, TimeSignatures)
{
    struct Row
    {
        int numerator, denominator;
        bool accepted;
    };
    // Numerators 0 and 65 fall on either side of an accepted range that includes 1 and 64. Among
    // denominators, 1, 4, 8 and 64 are accepted, while 0, 6 and 128 are refused.
    for (const auto& row : { Row { 7, 8, true }, Row { 7, 6, false }, Row { 65, 4, false }, Row { 0, 4, false },
                             Row { 64, 64, true }, Row { 1, 1, true }, Row { 4, 128, false }, Row { 4, 0, false } })
    {
        SCOPED_TRACE (juce::String (row.numerator) + "/" + juce::String (row.denominator));
        auto snapshot = validSnapshot();
        ExportSettings settings;
        settings.numerator = row.numerator;
        settings.denominator = row.denominator;
        juce::String error;
        EXPECT_EQ (snapshot.validate (settings, &error), row.accepted);
        // An accepted signature must leave the error text empty, not merely return true.
        EXPECT_EQ (error, row.accepted ? "" : "Export time signature is outside the supported range");
    }
}

TEST (ExportValidation, LongFormLimits)
{
    struct Row
    {
        std::uint16_t length;
        std::uint64_t perBar;
        const char* text; // empty: accepted
    };
    // Lengths 0, 8, 64 and 256 pass, and 7, 9 and 300 are refused. Per-bar counts of 128 pass,
    // while 0 and 129 are refused. Length 64 is known to pass because its row fails on the per-bar
    // text, and the length is checked first.
    const Row rows[] {
        { 7, 16, "Long-form export length is not supported" },
        { 300, 16, "Long-form export length is not supported" },
        { 64, 0, "Long-form export exceeds the 128-event-per-bar limit" },
        { 64, 129, "Long-form export exceeds the 128-event-per-bar limit" },
        { 0, 129, "Long-form export exceeds the 128-event-per-bar limit" }, // the per-bar text, not the total
        { 0, 128, "" },                                                     // 256 x 128 = 32768 exactly
        { 256, 128, "" },
        { 8, 128, "" },
        // Refused in order: the length before the per-bar count.
        { 9, 0, "Long-form export length is not supported" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.length) + " bars, " + juce::String (row.perBar) + " per bar");
        LongFormSettings settings;
        settings.length = row.length;
        settings.maxEventsPerBar = row.perBar;
        // The stale text must be replaced by the row's text, or by an empty string when the
        // settings pass.
        juce::String error = "stale";
        EXPECT_EQ (validateLongFormExportSettings (settings, &error), juce::String (row.text).isEmpty());
        EXPECT_EQ (error, row.text);
    }
}

TEST (ExportValidation, ARecipeSnapshotIsCheckedOnItsOwnSettings)
{
    // Only a recipe is set and the pattern keeps its default. Validation, the bar count and the
    // seed all follow the recipe, and a length of 0 reads back as 256 bars.
    ExportSnapshot snapshot;
    snapshot.longFormRecipe = test::makeHouseRecipe (0);
    ExportSettings settings;
    EXPECT_TRUE (snapshot.validate (settings));
    EXPECT_EQ (snapshot.exportBars(), 256);
    // The seed reads back as 77 even though no seed is passed to the recipe helper here.
    EXPECT_EQ (snapshot.exportSeed(), 77u);
}

TEST (ExportFrameCount, IndependentReferenceCases)
{
    for (const auto& c : test::frameCountCases)
    {
        SCOPED_TRACE (juce::String (c.bars) + " bars " + juce::String (c.numerator) + "/" + juce::String (c.denominator)
                      + " at " + juce::String (c.bpm) + " BPM, " + juce::String (c.rate) + " Hz");
        ExportSnapshot snapshot;
        // Runs of up to 4 bars use a plain pattern and longer runs use a recipe. A run of 256 bars
        // is requested from the recipe as length 0, and the assertion below confirms that
        // exportBars reports 256 before any count is compared.
        if (c.bars <= 4)
            snapshot.pattern = Pattern ((std::uint32_t) c.bars);
        else
            snapshot.longFormRecipe = test::makeHouseRecipe (c.bars == 256 ? 0 : (std::uint16_t) c.bars);
        ASSERT_EQ (snapshot.exportBars(), c.bars);
        ExportSettings settings;
        settings.numerator = c.numerator;
        settings.denominator = c.denominator;
        settings.bpm = c.bpm;
        settings.sampleRate = c.rate;
        juce::String error;
        const auto frames = computeExportFrameCount (snapshot, settings, &error);
        // A reference frame value of -1 expects the invalid-count text and -2 expects the
        // over-limit text; in those cases the returned value is not compared.
        if (c.frames == -1)
            EXPECT_EQ (error, "Export frame count is invalid");
        else if (c.frames == -2)
            EXPECT_EQ (error, "Export exceeds the configured frame limit");
        else
        {
            // The error text is printed with the failure, so a wrongly refused reference case
            // shows why it was refused.
            ASSERT_TRUE (frames.has_value()) << error;
            EXPECT_EQ (*frames, c.frames);
        }
    }
}

TEST (ExportFrameCount, WorkedExamples)
{
    ExportSettings settings; // 4/4, 120 BPM, 48000 Hz
    // Four bars of 4/4 are 16 quarters, and at 120 BPM each quarter lasts 0.5 s, so 8 s times
    // 48000 gives 384000 frames.
    auto pattern = test::makePatternSnapshot (4, {});
    EXPECT_EQ (pattern.loopLengthQuarters (settings), 16.0);
    EXPECT_EQ (computeExportFrameCount (pattern, settings), std::optional<std::int64_t> (384000));

    ExportSnapshot eight;
    eight.longFormRecipe = test::makeHouseRecipe (8);
    // Eight recipe bars are 32 quarters, or 16 s, which gives 768000 frames.
    EXPECT_EQ (computeExportFrameCount (eight, settings), std::optional<std::int64_t> (768000));

    ExportSnapshot endless;
    // Length 0 runs 256 bars: 1024 quarters, or 512 s at 120 BPM, which gives 24576000 frames.
    endless.longFormRecipe = test::makeHouseRecipe (0);
    EXPECT_EQ (endless.loopLengthQuarters (settings), 1024.0);
    EXPECT_EQ (computeExportFrameCount (endless, settings), std::optional<std::int64_t> (24576000));

    // At 40 BPM a quarter lasts 1.5 s, so 1024 quarters take 1536 s, and 1536 times 48000 gives
    // the count.
    settings.bpm = 40.0; // 73728000 frames, above 67108864
    juce::String error;
    EXPECT_FALSE (computeExportFrameCount (endless, settings, &error).has_value());
    EXPECT_EQ (error, "Export exceeds the configured frame limit");
    settings.frameLimit = 73728000; // exactly at the limit passes
    EXPECT_EQ (computeExportFrameCount (endless, settings, &error), std::optional<std::int64_t> (73728000));
}

TEST (ExportPositions, IndependentReferenceCases)
{
    // Each reference case builds an endless recipe, a plain pattern of up to 4 bars, or a finite
    // recipe. It then compares the position of one hit at the given bar, beat and microtiming.
    for (const auto& c : test::positionCases)
    {
        SCOPED_TRACE (juce::String (c.bar) + ":" + juce::String (c.beat) + " " + juce::String (c.microtiming));
        ExportSnapshot snapshot;
        if (c.endless)
            snapshot.longFormRecipe = test::makeHouseRecipe (0);
        else if (c.loopBars <= 4)
            snapshot.pattern = Pattern ((std::uint32_t) c.loopBars);
        else
            snapshot.longFormRecipe = test::makeHouseRecipe ((std::uint16_t) c.loopBars);
        ExportSettings settings;
        settings.numerator = c.numerator;
        settings.denominator = c.denominator;
        const auto hit = makeHit (1, (std::uint32_t) c.bar, c.beat, RhythmRole::Anchor, c.microtiming);
        // Positions are sums of doubles, so they are compared within a few units in the last place
        // rather than for exact equality.
        EXPECT_DOUBLE_EQ (exportEventPosition (hit, snapshot, settings), c.position);
    }
}

TEST (ExportPositions, EarlyHitWrapsToTheLoopEndOnlyInAFiniteLoop)
{
    ExportSettings settings;
    const auto hit = makeHit (1, 0, 0.0, RhythmRole::Anchor, -0.1);
    auto loop = test::makePatternSnapshot (2, {});
    // Two bars of 4/4 are 8 quarters, so -0.1 wraps to 8 - 0.1 = 7.9. The tolerance absorbs
    // rounding in that subtraction.
    EXPECT_NEAR (exportEventPosition (hit, loop, settings), 7.9, 1e-12);
    ExportSnapshot endless;
    endless.longFormRecipe = test::makeHouseRecipe (0);
    // With no loop end to wrap to, the early hit keeps its negative position.
    EXPECT_DOUBLE_EQ (exportEventPosition (hit, endless, settings), -0.1);
    // Exactly the loop length wraps to the start.
    EXPECT_EQ (exportEventPosition (makeHit (2, 1, 0.0, RhythmRole::Anchor, 4.0), loop, settings), 0.0);
}

TEST (ExportAudibility, MuteWinsAndAnySoloSilencesTheRest)
{
    struct Row
    {
        const char* name;
        std::array<bool, 6> mute, solo;
        std::array<bool, 6> audible;
    };
    // A role sounds when it is not muted and, whenever any role is soloed, it is one of the soloed
    // roles. The second row shows that a soloed role that is also muted still silences every other
    // role.
    const Row rows[] {
        { "plain", {}, {}, { true, true, true, true, true, true } },
        { "ghost soloed and muted", { false, false, false, true, false, false }, { false, false, false, true, false, false }, {} },
        { "backbeat soloed", {}, { false, true, false, false, false, false }, { false, true, false, false, false, false } },
        { "anchor muted", { true, false, false, false, false, false }, {}, { false, true, true, true, true, true } },
        { "two soloed, one muted", { false, false, true, false, false, false }, { false, false, true, false, false, true },
          { false, false, false, false, false, true } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ExportSnapshot s;
        s.roleMute = row.mute;
        s.roleSolo = row.solo;
        for (int r = 0; r < 6; ++r)
            EXPECT_EQ (isRoleAudibleForExport (s, (RhythmRole) r), row.audible[(std::size_t) r]) << r;
        // Role 6, one past the last role, is not audible in any row, including the row with no
        // mutes or solos.
        EXPECT_FALSE (isRoleAudibleForExport (s, (RhythmRole) 6));
    }
}

TEST (ExportParts, WordsRolesAndNotes)
{
    // Part 0, the mix, has no role, and part p for p from 1 to 6 maps to role p - 1, so the parts
    // follow the role order.
    const char* words[] { "mix", "anchor", "backbeat", "subdivisions", "ghosts", "percussion", "texture" };
    for (int p = 0; p < 7; ++p)
    {
        EXPECT_EQ (exportPartFileWord ((ExportAudioPart) p), words[p]);
        const auto role = exportPartRole ((ExportAudioPart) p);
        EXPECT_EQ (role.has_value(), p > 0);
        if (role)
            EXPECT_EQ ((int) *role, p - 1);
    }
    // Out-of-range parts get the word unknown and no role.
    EXPECT_EQ (exportPartFileWord ((ExportAudioPart) 7), "unknown");
    EXPECT_FALSE (exportPartRole ((ExportAudioPart) 200).has_value());

    // One MIDI note per role, in role order.
    const int notes[] { 36, 38, 42, 37, 39, 70 };
    for (int r = 0; r < 6; ++r)
        EXPECT_EQ (midiNoteForRole ((RhythmRole) r), notes[r]);
    // Roles outside 0..5 fall back to 39, the same note that role 4 uses.
    EXPECT_EQ (midiNoteForRole ((RhythmRole) 6), 39);
    EXPECT_EQ (midiNoteForRole ((RhythmRole) 255), 39);
}

TEST (ExportBaseName, TrimmedLegalAndCut)
{
    struct Row
    {
        juce::String given;
        juce::String expected;
    };
    // A name of 120 characters, expected to be cut to its first 96.
    const juce::String long120 = juce::String::repeatedString ("abcdefghij", 12);
    // Blanks are trimmed from both ends. A name left empty, whether given empty, blank, or made
    // only of refused characters, falls back to a generated name. Slashes and backslashes are
    // dropped like the other refused characters.
    const Row rows[] {
        { "My Groove", "My Groove" },
        { "  spaced  ", "spaced" },
        { " \t<>:?*| ", "KESTRAVOL-4242" },
        { "", "KESTRAVOL-4242" },
        // Removing the illegal characters bares the blanks: trimmed again.
        { "?? take 2 ::", "take 2" },
        { long120, long120.substring (0, 96) },
        { "a/b\\c", "abc" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.given);
        auto snapshot = test::makePatternSnapshot (1, {});
        ExportSettings settings;
        settings.baseName = row.given;
        EXPECT_EQ (makeExportBaseName (snapshot, settings), row.expected);
    }
    // The generated fallback name for this snapshot is 14 characters long.
    EXPECT_EQ (makeExportBaseName (test::makePatternSnapshot (1, {}), ExportSettings {}).length(), 14);

    ExportSnapshot recipe;
    // The number in the fallback name comes from the value given to the recipe helper, not from
    // the snapshot's own seed of 9.
    recipe.longFormRecipe = test::makeHouseRecipe (8, 123456);
    recipe.seed = 9;
    EXPECT_EQ (makeExportBaseName (recipe, ExportSettings {}), "KESTRAVOL-123456");
}

TEST (ExportValidation, ARefusedRecipeComesAfterThePatternAndBeforeEveryOtherCheck)
{
    // A recipe clamps its own settings, so refused ones are handed to the checks apart.
    LongFormSettings badLength;
    // Each set of recipe settings breaks one rule: a length of 7, or 129 events per bar.
    badLength.length = 7;
    LongFormSettings badPerBar;
    badPerBar.maxEventsPerBar = 129;
    struct Recipe
    {
        const LongFormSettings* settings;
        const char* text;
    };
    for (const auto& recipe : { Recipe { &badLength, "Long-form export length is not supported" },
                                Recipe { &badPerBar, "Long-form export exceeds the 128-event-per-bar limit" } })
    {
        SCOPED_TRACE (recipe.text);
        const auto& rows = refusals();
        for (const auto& row : rows)
        {
            const juce::String name (row.name);
            if (name == "frames" || name == "over limit")
                continue; // the frame count's own checks, after validation
            SCOPED_TRACE (row.name);
            auto snapshot = validSnapshot();
            ExportSettings settings;
            row.apply (snapshot, settings);
            // Only the two pattern rows run ahead of the recipe, so for every other row the
            // recipe's text is expected.
            const bool patternFirst = name == "pattern" || name == "events";
            juce::String error;
            EXPECT_FALSE (validateExportSnapshot (snapshot, recipe.settings, settings, &error));
            EXPECT_EQ (error, patternFirst ? juce::String (row.text) : juce::String (recipe.text));
        }

        // The worked example: a rate of 500 and a tempo of 2000 together still give the recipe's text.
        auto snapshot = validSnapshot();
        ExportSettings settings;
        settings.sampleRate = 500.0;
        settings.bpm = 2000.0;
        juce::String error;
        EXPECT_FALSE (validateExportSnapshot (snapshot, recipe.settings, settings, &error));
        EXPECT_EQ (error, recipe.text);
    }

    // Accepted recipe settings leave the later checks their say.
    auto snapshot = validSnapshot();
    ExportSettings settings;
    settings.bpm = 2000.0;
    // Default long-form settings pass, so the tempo of 2000 is what gets refused.
    const LongFormSettings fine;
    juce::String error;
    EXPECT_FALSE (validateExportSnapshot (snapshot, &fine, settings, &error));
    EXPECT_EQ (error, "Export tempo must be greater than zero and at most 1000 BPM");
    settings.bpm = 120.0;
    // Once the settings are valid, the call also empties the error text left by the previous
    // refusal.
    EXPECT_TRUE (validateExportSnapshot (snapshot, &fine, settings, &error));
    EXPECT_TRUE (error.isEmpty());
}

TEST (ExportBaseName, CutAtWholeCharactersSoTheLongestNameOfTheBundleFitsTheFileSystem)
{
    // The longest name beside the base is a stem's temporary file, "-stem-subdivisions" +
    // "_temp" + eight hex digits + ".wav": 35 bytes, which leaves the base 255 - 35 = 220 bytes.
    const auto repeated = [] (juce::juce_wchar c, int n) { return juce::String::repeatedString (juce::String::charToString (c), n); };
    constexpr juce::juce_wchar katakanaDo = 0x30C9; // three bytes
    constexpr juce::juce_wchar eAcute = 0xE9;       // two bytes
    constexpr juce::juce_wchar drum = 0x1F941;      // four bytes
    struct Row
    {
        const char* name;
        juce::String given, expected;
    };
    // The cut keeps whole characters within 220 bytes. Here 73 x 3 = 219 where 74 would make 222,
    // and 55 x 4 = 220 exactly. With a leading letter, 1 + 54 x 4 = 217 where one more would make
    // 221, and 20 + 66 x 3 = 218 where 67 would make 221.
    const Row rows[] {
        { "96 three-byte characters: 73 of them, 219 bytes", repeated (katakanaDo, 96), repeated (katakanaDo, 73) },
        { "120 three-byte characters: cut to 96 first, then to 73", repeated (katakanaDo, 120), repeated (katakanaDo, 73) },
        { "96 four-byte characters: 55 of them, exactly 220 bytes", repeated (drum, 96), repeated (drum, 55) },
        { "one byte before them: 217 bytes, never half a character", "a" + repeated (drum, 95), "a" + repeated (drum, 54) },
        { "20 letters and 76 three-byte characters: 218 bytes", repeated ('a', 20) + repeated (katakanaDo, 76),
          repeated ('a', 20) + repeated (katakanaDo, 66) },
        { "96 two-byte characters fit: 192 bytes", repeated (eAcute, 96), repeated (eAcute, 96) },
        { "96 letters fit", repeated ('x', 96), repeated ('x', 96) },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto snapshot = test::makePatternSnapshot (1, {});
        ExportSettings settings;
        settings.baseName = row.given;
        const auto base = makeExportBaseName (snapshot, settings);
        EXPECT_EQ (base, row.expected);
        // Each case also checks the byte budget directly, apart from the expected string.
        EXPECT_LE (base.getNumBytesAsUTF8(), 220u);
    }
}
