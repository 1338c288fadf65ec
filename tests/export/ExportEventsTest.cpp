/*
 * Checks how export hits are gathered. buildExportEvents takes an ExportSnapshot and returns its
 * hits as one list: a published pattern comes back sorted, while a long-form recipe is rendered
 * bar by bar, and hits of the published pattern replace generated hits with the same id in bars 0
 * to 3. collectLongFormExportEvents does that bar-by-bar work through an ExportBarSource, a
 * function that fills a BarEventBuffer for one bar and returns false to stop. On a refusal it
 * returns no list and puts a fixed message in the error; on success the error is cleared.
 */
#include "ExportTestSupport.h"
#include "export/ExportEvents.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace veldmoran;
using test::makeHit;

namespace
{
// A bar source that gives every bar the same hits (ids made unique per bar).
ExportBarSource sameHitsEveryBar (std::vector<RhythmEvent> hits, std::uint64_t refuseFrom = ~0ull)
{
    // The default refuseFrom of ~0ull is never reached, so this source gives bars without end.
    return [hits, refuseFrom] (std::uint64_t bar, BarEventBuffer& buffer) {
        if (bar >= refuseFrom)
            return false;
        // Resetting first makes each bar start from an empty buffer.
        buffer.reset (bar, BarContext {});
        for (auto hit : hits)
        {
            // Adding bar * 1000 keeps ids apart across bars as long as the base ids stay below
            // 1000: id 2 becomes 3002 in bar 3.
            hit.id += bar * 1000;
            buffer.push (hit, hit.sampleId);
        }
        return true;
    };
}
} // namespace

TEST (ExportEvents, APatternComesBackSorted)
{
    // Order is by bar, then beat, then id: bar 0 beat 1 (id 4), bar 0 beat 2 (ids 1 then 2), then
    // bar 1 (id 3).
    auto snapshot = test::makePatternSnapshot (2, { makeHit (3, 1, 0.0, RhythmRole::Ghost), makeHit (1, 0, 2.0, RhythmRole::Anchor),
                                                    makeHit (2, 0, 2.0, RhythmRole::Anchor), makeHit (4, 0, 1.0, RhythmRole::Texture) });
    // The error starts non-empty to show that a success clears it.
    juce::String error = "stale";
    const auto events = buildExportEvents (snapshot, &error);
    ASSERT_TRUE (events.has_value());
    EXPECT_TRUE (error.isEmpty());
    std::vector<std::uint64_t> ids;
    for (const auto& e : *events)
        ids.push_back (e.id);
    EXPECT_EQ (ids, (std::vector<std::uint64_t> { 4, 1, 2, 3 }));
}

TEST (ExportEvents, ALongFormGivesEveryBarWithTheEditedHitsOfTheFirstFour)
{
    ExportSnapshot snapshot;
    snapshot.longFormRecipe = test::makeHouseRecipe (8);
    const auto& recipe = *snapshot.longFormRecipe;

    // The published pattern holds bar 2's first hit with other values: it stands in for it.
    BarEventBuffer bar2;
    ASSERT_TRUE (recipe.renderBar (2, bar2));
    ASSERT_GT (bar2.count(), 0u);
    RhythmEvent edited = bar2[0];
    edited.velocity = 0.123;
    edited.bar = 0; // the pattern's own bar number does not matter
    snapshot.pattern = Pattern (4);
    snapshot.pattern.events.push_back (edited);

    const auto events = buildExportEvents (snapshot);
    ASSERT_TRUE (events.has_value());
    // Events follow bar order and, within a bar, the order renderBar gives; each one carries its
    // own bar number b.
    std::size_t expected = 0, index = 0;
    for (std::uint64_t b = 0; b < 8; ++b)
    {
        BarEventBuffer buffer;
        ASSERT_TRUE (recipe.renderBar (b, buffer));
        for (const auto& hit : buffer)
        {
            ASSERT_LT (index, events->size());
            const auto& got = (*events)[index++];
            EXPECT_EQ (got.id, hit.id);
            EXPECT_EQ (got.bar, b);
            // Only the hit with the edited id takes the edited velocity; every other hit keeps its
            // generated value.
            EXPECT_EQ (got.velocity, hit.id == edited.id ? 0.123 : hit.velocity);
        }
        expected += buffer.count();
    }
    EXPECT_EQ (events->size(), expected);
}

TEST (ExportEvents, AnEndlessLongFormRendersThreeBarsBeyondTheExport)
{
    ExportSnapshot snapshot;
    // A length of 0 gives an endless form; the last event lands in bar 258, three bars past bar
    // 255, the last bar the export covers.
    snapshot.longFormRecipe = test::makeHouseRecipe (0, 5, 1.0);
    const auto events = buildExportEvents (snapshot);
    ASSERT_TRUE (events.has_value());
    EXPECT_EQ (events->back().bar, 258u);
    EXPECT_EQ (events->front().bar, 0u);
}

TEST (ExportEvents, GeneratorRefusals)
{
    // Two hits a bar, so a run that passes gives 2 × bars events.
    const std::vector<RhythmEvent> two { makeHit (1, 0, 0.0, RhythmRole::Anchor), makeHit (2, 0, 1.0, RhythmRole::Backbeat) };
    struct Row
    {
        const char* name;
        std::uint64_t bars, perBar;
        ExportBarSource source;
        const char* text;
    };
    // The cap is judged from the bar count and the per-bar limit, not from the hits made: with
    // only two hits a bar, 259 bars at 128 per bar pass and 260 fail. "ended" refuses from bar 5
    // of 8, "per bar" allows one hit where two come, and an empty source counts as having ended.
    const Row rows[] {
        { "cap", 260, 128, sameHitsEveryBar (two), "Long-form export exceeds the 32768-event limit" },
        { "ended", 8, 16, sameHitsEveryBar (two, 5), "Long-form generator ended before the export boundary" },
        { "per bar", 8, 1, sameHitsEveryBar (two), "Long-form generator exceeded its per-bar event limit" },
        { "no source", 8, 16, ExportBarSource {}, "Long-form generator ended before the export boundary" },
        { "at the cap", 259, 128, sameHitsEveryBar (two), "" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        juce::String error = "stale";
        const auto events = collectLongFormExportEvents (Pattern (1), row.bars, row.perBar, row.source, &error);
        // A list comes back exactly when no message is expected, and on success the stale error
        // text is cleared.
        EXPECT_EQ (events.has_value(), juce::String (row.text).isEmpty());
        EXPECT_EQ (error, row.text);
        if (events)
            EXPECT_EQ (events->size(), 2 * row.bars);
    }
}

TEST (ExportEvents, AnInvalidGeneratedHitIsRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto inf = std::numeric_limits<float>::infinity();
    struct Row
    {
        const char* name;
        std::function<void (RhythmEvent&)> spoil;
    };
    // Each row breaks one check on a generated hit: nonzero id, beat from 0 up to but not
    // including 4 and not NaN, velocity at most 1, finite microtiming, role below 6, a texture
    // decay of 1.5, and a finite effect send.
    const Row rows[] {
        { "id 0", [] (RhythmEvent& e) { e.id = 0; } },
        { "beat 4", [] (RhythmEvent& e) { e.beat = 4.0; } },
        { "beat negative", [] (RhythmEvent& e) { e.beat = -0.01; } },
        { "beat NaN", [nan] (RhythmEvent& e) { e.beat = nan; } },
        { "velocity", [] (RhythmEvent& e) { e.velocity = 1.01; } },
        { "microtiming", [nan] (RhythmEvent& e) { e.microtiming = nan; } },
        { "role", [] (RhythmEvent& e) { e.role = (RhythmRole) 6; } },
        { "texture", [] (RhythmEvent& e) { e.textureDecay = 1.5f; } },
        { "fx", [inf] (RhythmEvent& e) { e.fxReverbSend = inf; } },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        auto bad = makeHit (7, 0, 2.0, RhythmRole::Ghost);
        row.spoil (bad);
        // Bar 3's hit goes wrong; the bars before it are fine.
        ExportBarSource source = [bad] (std::uint64_t bar, BarEventBuffer& buffer) {
            buffer.reset (bar, BarContext {});
            auto good = makeHit (100 + bar, 0, 0.5, RhythmRole::Anchor);
            buffer.push (good, good.sampleId);
            if (bar == 3)
                buffer.push (bad, bad.sampleId);
            return true;
        };
        juce::String error;
        // The whole collection fails even though bars 0 to 2 were valid; no partial list is
        // returned.
        EXPECT_FALSE (collectLongFormExportEvents (Pattern (1), 8, 16, source, &error).has_value());
        EXPECT_EQ (error, "Long-form generator produced an invalid event");
    }
    // A hit with the bad hit's id in the published pattern replaces it in the first four bars.
    auto replacement = makeHit (7, 0, 1.0, RhythmRole::Ghost);
    Pattern pattern (1);
    pattern.events.push_back (replacement);
    // A velocity of 3.0 would be refused, but bar 3 is within the first four bars, so the
    // pattern's id-7 hit takes its place before the check.
    auto bad = makeHit (7, 0, 2.0, RhythmRole::Ghost);
    bad.velocity = 3.0;
    ExportBarSource source = [bad] (std::uint64_t bar, BarEventBuffer& buffer) {
        buffer.reset (bar, BarContext {});
        if (bar == 3)
            buffer.push (bad, bad.sampleId);
        return true;
    };
    const auto events = collectLongFormExportEvents (pattern, 8, 16, source);
    ASSERT_TRUE (events.has_value());
    ASSERT_EQ (events->size(), 1u);
    // The replacement's beat of 1.0 is kept, while its bar becomes the generated bar 3 rather than
    // the pattern's bar 0.
    EXPECT_EQ ((*events)[0].beat, 1.0);
    EXPECT_EQ ((*events)[0].bar, 3u);
}
