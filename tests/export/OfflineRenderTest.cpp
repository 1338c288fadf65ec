/*
 * Tests the offline export render: where scheduled hits land in frames and chunks, checked against
 * golden tables, plus chunk sizing and the length of an endless recipe. It also covers the render
 * loop's contract with its sink and cancel callbacks, that stems sum to the mix, mute and solo,
 * voice stealing, and a loop-end hit matching the MIDI file. Most tests build a pattern snapshot,
 * compute its frame count, and build an OfflineRenderState from the built events to read its
 * schedule, or render through test::renderToMemory. They then check exactly which frames carry
 * sound. The sparse groove keeps every hit's sound window separate, so each hit can be traced to
 * its own frames.
 */
#include "RenderTestSupport.h"
#include "../reference/golden/ExportRulesGolden.h"
#include "export/ExportFiles.h"
#include "library/PreparedSample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace veldmoran;
using test::makeHit;

namespace
{
constexpr std::int64_t framesPerQuarter = 24000; // 120 BPM at 48 kHz
// Length of every library sound in frames, also used as each hit's expected sounding window.
constexpr int soundFrames = 4800;

// Turns golden rows into Anchor hits with their bar, beat and microtiming, at the default
// velocity.
template <std::size_t N>
std::vector<RhythmEvent> goldenHits (const test::ScheduleHit (&hits)[N])
{
    std::vector<RhythmEvent> out;
    for (const auto& h : hits)
        out.push_back (makeHit (h.id, (std::uint32_t) h.bar, h.beat, RhythmRole::Anchor, h.microtiming));
    return out;
}

// Checks the frame count, the chunk size, and then each scheduled hit's frame and id in schedule
// order against the golden table.
template <std::size_t N, std::size_t M>
void expectSchedule (std::uint32_t bars, const ExportSettings& settings, const test::ScheduleHit (&hits)[N],
                     const test::ScheduledFrame (&expected)[M], std::int64_t totalFrames, int chunkSize)
{
    auto snapshot = test::makePatternSnapshot (bars, goldenHits (hits));
    const auto frames = computeExportFrameCount (snapshot, settings);
    ASSERT_EQ (frames, std::optional<std::int64_t> (totalFrames));
    auto state = std::make_unique<OfflineRenderState> (snapshot, settings, ExportAudioPart::Mix, *frames,
                                                       *buildExportEvents (snapshot));
    EXPECT_EQ (state->getChunkSize(), chunkSize);
    const auto& schedule = state->getSchedule();
    ASSERT_EQ (schedule.size(), M);
    for (std::size_t i = 0; i < M; ++i)
    {
        EXPECT_EQ (schedule[i].frame, expected[i].frame) << i;
        EXPECT_EQ (schedule[i].event->id, expected[i].id) << i;
    }
}

// The sparse groove: a hit every half quarter note, roles in turn, each role locked to its own
// sound; no hit overlaps the next (sounds last 0.2 quarter notes).
ExportSnapshot sparseGroove (bool withSends)
{
    std::vector<RhythmEvent> hits;
    std::uint64_t id = 1;
    for (std::uint32_t bar = 0; bar < 4; ++bar)
        for (int k = 0; k < 8; ++k, ++id)
        {
            // Roles run through all six in turn across the 32 hits, (bar·8 + k) mod 6. Each hit is
            // locked to the sound whose index equals its role number, so every stem has its own
            // sound.
            const auto role = (RhythmRole) ((bar * 8 + (std::uint32_t) k) % 6);
            auto hit = test::lockSound (makeHit (id, bar, 0.5 * k, role, 0.0, 0.4 + 0.07 * k), (int) role);
            // The filter is lowered on k = 0, 3, 6 and modulation is added on k = 1, 5, so per-hit
            // effects are exercised as well.
            hit.fxFilterCutoff = k % 3 == 0 ? 0.55f : 1.0f;
            hit.fxModulationDepth = k % 4 == 1 ? 0.6f : 0.0f;
            // Delay and reverb sends are added only on request; the tests without sends use the
            // plain groove.
            if (withSends)
            {
                hit.fxDelaySend = k % 2 == 0 ? 0.5f : 0.0f;
                hit.fxReverbSend = k % 3 == 1 ? 0.7f : 0.0f;
            }
            hits.push_back (hit);
        }
    auto snapshot = test::makePatternSnapshot (4, std::move (hits));
    snapshot.library = test::makeDrumLibrary (48000.0, soundFrames);
    snapshot.unify = 0.0f; // neutral bus shaping
    return snapshot;
}

std::int64_t hitFrame (const RhythmEvent& e)
{
    // Assumes 4/4 at 24000 frames per quarter and ignores microtiming, which the sparse groove
    // leaves at zero. For example, bar 1, beat 0.5 is 4.5 × 24000 = 108000.
    return (std::int64_t) std::llround ((e.bar * 4.0 + e.beat) * (double) framesPerQuarter);
}

// Whether any sample in [from, to) of the part is not zero.
bool soundsIn (const test::RenderedPart& part, std::int64_t from, std::int64_t to)
{
    // Stops at the end of the part and checks both channels.
    for (auto i = from; i < to && i < (std::int64_t) part.channels[0].size(); ++i)
        if (part.channels[0][(std::size_t) i] != 0.0f || part.channels[1][(std::size_t) i] != 0.0f)
            return true;
    return false;
}

// True when the part is silent outside the windows of the hits for which `belongs` holds and
// sounds inside each of them.
void expectSoundsExactlyAt (const test::RenderedPart& part, const std::vector<RhythmEvent>& hits,
                            const std::function<bool (const RhythmEvent&)>& belongs)
{
    // Each selected hit marks frames start to start + soundFrames + 1 as allowed. The start frame
    // is the silent attack start and the sound fills the frames after it. Any non-zero sample
    // outside every marked window is stray, and the first one found is reported.
    std::vector<bool> covered (part.channels[0].size(), false);
    int expectedHits = 0;
    for (const auto& h : hits)
    {
        if (! belongs (h))
            continue;
        ++expectedHits;
        const auto start = hitFrame (h);
        EXPECT_TRUE (soundsIn (part, start, start + soundFrames)) << "hit " << h.id;
        // The first frame of a voice is its silent attack start; its sound follows at once.
        EXPECT_EQ (test::firstSoundingFrame (part, start), start + 1) << "hit " << h.id;
        for (auto i = start; i < start + soundFrames + 2 && i < (std::int64_t) covered.size(); ++i)
            covered[(std::size_t) i] = true;
    }
    // Makes sure the predicate chose at least one hit, so a silent part cannot pass without
    // checking anything.
    EXPECT_GT (expectedHits, 0);
    std::int64_t stray = -1;
    for (std::size_t i = 0; i < covered.size() && stray < 0; ++i)
        if (! covered[i] && (part.channels[0][i] != 0.0f || part.channels[1][i] != 0.0f))
            stray = (std::int64_t) i;
    EXPECT_EQ (stray, -1) << "sound outside the part's own hits";
}
} // namespace

TEST (OfflineSchedule, FourBarPatternChunkExamples)
{
    // Hit 1 at frame 0, hit 2 wrapped to 0.01 quarter notes (frame 240), hit 3 rounding into the
    // next chunk kept on frame 511, the last hit kept on the file's last frame.
    ExportSettings settings;
    expectSchedule (4, settings, test::scheduleAHits, test::scheduleAFrames, test::scheduleATotalFrames,
                    test::scheduleAChunkSize);
}

// 7/8 at 93 BPM and 44.1 kHz with 300-frame blocks, so beat lengths and chunk edges fall on
// fractional frames; the expected values come from the golden table.
TEST (OfflineSchedule, SevenEightAtAnOddTempo)
{
    ExportSettings settings;
    settings.numerator = 7;
    settings.denominator = 8;
    settings.bpm = 93.0;
    settings.sampleRate = 44100.0;
    settings.maxBlockSize = 300;
    expectSchedule (2, settings, test::scheduleBHits, test::scheduleBFrames, test::scheduleBTotalFrames,
                    test::scheduleBChunkSize);
}

TEST (OfflineSchedule, ChunkSizeIsTheBlockUnlessThirtyTwoBarsAreShorter)
{
    struct Row
    {
        int block;
        double bpm;
        int expected;
    };
    // 32 bars of 4/4 at 1000 BPM and 1 kHz are 7680 frames.
    for (const auto& row : { Row { 512, 120.0, 512 }, Row { 65536, 120.0, 65536 }, Row { 65536, 1000.0, 7680 }, Row { 1, 120.0, 1 } })
    {
        ExportSettings settings;
        settings.maxBlockSize = row.block;
        settings.bpm = row.bpm;
        // The 1000 BPM row runs at 1 kHz: a quarter note is 60 frames, a bar 240, and 32 bars
        // 7680, which is smaller than the 65536 block. At 120 BPM and 48 kHz, 32 bars are 3072000
        // frames, so the block wins.
        settings.sampleRate = row.bpm == 1000.0 ? 1000.0 : 48000.0;
        auto snapshot = test::makePatternSnapshot (1, {});
        const auto frames = computeExportFrameCount (snapshot, settings);
        ASSERT_TRUE (frames.has_value());
        // An empty event list; the state is built only to read its chunk size.
        OfflineRenderState state (snapshot, settings, ExportAudioPart::Mix, *frames, {});
        EXPECT_EQ (state.getChunkSize(), row.expected) << row.block << " at " << row.bpm;
    }
}

TEST (OfflineSchedule, EndlessRecipeIsNotWrapped)
{
    ExportSnapshot snapshot;
    snapshot.longFormRecipe = test::makeHouseRecipe (0);
    ExportSettings settings;
    const auto frames = computeExportFrameCount (snapshot, settings);
    // Recipe length 0 renders 256 bars: 256 × 4 × 24000 = 24576000 frames.
    ASSERT_EQ (frames, std::optional<std::int64_t> (24576000));
    std::vector<RhythmEvent> hits { makeHit (1, 0, 0.0, RhythmRole::Anchor, -0.05), // before the start: dropped
                                    makeHit (2, 256, 0.0, RhythmRole::Anchor, -0.05),
                                    makeHit (3, 257, 0.0, RhythmRole::Anchor, 0.0), // beyond the end: dropped
                                    makeHit (4, 255, 3.0, RhythmRole::Anchor, 0.0) };
    // The schedule is in frame order. Hit 4 lands at quarter 1023, and hit 2, pulled early from
    // bar 256, lands at quarter 1023.95, both inside the file. Hit 1 would fall before frame 0 and
    // is dropped instead of being moved to the end.
    OfflineRenderState state (snapshot, settings, ExportAudioPart::Mix, *frames, std::move (hits));
    ASSERT_EQ (state.getSchedule().size(), 2u);
    EXPECT_EQ (state.getSchedule()[0].event->id, 4u);
    EXPECT_EQ (state.getSchedule()[0].frame, 1023 * framesPerQuarter);
    EXPECT_EQ (state.getSchedule()[1].event->id, 2u);
    EXPECT_EQ (state.getSchedule()[1].frame, (std::int64_t) std::llround (1023.95 * framesPerQuarter));
}

TEST (OfflineRender, EndlessRecipeRendersExactlyTwoHundredFiftySixBars)
{
    ExportSnapshot snapshot;
    snapshot.longFormRecipe = test::makeHouseRecipe (0);
    ExportSettings settings;
    settings.maxBlockSize = 65536;
    const auto frames = computeExportFrameCount (snapshot, settings);
    auto state = std::make_unique<OfflineRenderState> (snapshot, settings, ExportAudioPart::Mix, *frames,
                                                       *buildExportEvents (snapshot));
    EXPECT_GT (state->getSchedule().size(), 1000u);
    std::int64_t received = 0, lastDone = 0;
    bool inOrder = true;
    // Starts non-empty, so the final isEmpty check shows that a successful render clears it.
    juce::String error = "stale";
    EXPECT_TRUE (state->render (
        [&] (const juce::AudioBuffer<float>&, int n, std::int64_t done, std::int64_t total) {
            received += n;
            // The sink gets each chunk's frame count, the frames done so far including this chunk,
            // and the total. The running count must grow by exactly n every time, and the total
            // must stay at 24576000.
            inOrder = inOrder && done == lastDone + n && total == 24576000;
            lastDone = done;
            return true;
        },
        {}, &error));
    EXPECT_EQ (received, 256 * 4 * framesPerQuarter);
    EXPECT_TRUE (inOrder);
    EXPECT_TRUE (error.isEmpty());
}

TEST (OfflineRender, WithoutALibraryTheFileIsSilentAndFullLength)
{
    // Two hits but no library, so no voice ever sounds.
    auto snapshot = test::makePatternSnapshot (4, { makeHit (1, 0, 0.0, RhythmRole::Anchor), makeHit (2, 2, 1.0, RhythmRole::Ghost) });
    const auto part = test::renderToMemory (snapshot, ExportSettings {}, ExportAudioPart::Mix);
    ASSERT_TRUE (part.ok) << part.error;
    EXPECT_EQ (part.channels[0].size(), 384000u);
    // Four bars are 384000 frames, which is 750 chunks of 512 frames each; firstSoundingFrame
    // gives -1 when no sample is non-zero.
    EXPECT_EQ (part.chunkFrames.size(), 750u);
    EXPECT_EQ (test::firstSoundingFrame (part), -1);
}

TEST (OfflineRender, TheLastChunkIsShort)
{
    auto snapshot = test::makePatternSnapshot (1, {});
    ExportSettings settings;
    settings.maxBlockSize = 1000; // 96000 frames: 96 chunks of 1000
    settings.bpm = 119.0;         // 96806.72... frames, rounded up to 96807
    const auto part = test::renderToMemory (snapshot, settings, ExportAudioPart::Mix);
    ASSERT_TRUE (part.ok);
    ASSERT_EQ (part.chunkFrames.size(), 97u);
    // 96 full chunks hold 96000 frames, leaving 96807 − 96000 = 807 frames for the last one.
    EXPECT_EQ (part.chunkFrames.back(), 807);
    EXPECT_EQ (part.channels[0].size(), 96807u);
}

TEST (OfflineRender, CancelAfterTheSecondChunkLeavesTwoChunksWithTheSink)
{
    auto snapshot = sparseGroove (false);
    int chunks = 0;
    int asked = 0;
    // The frame count comes from default settings, the same as the default settings used for the
    // state.
    const auto frames = computeExportFrameCount (snapshot, ExportSettings {});
    ExportSettings settings;
    auto state = std::make_unique<OfflineRenderState> (snapshot, settings, ExportAudioPart::Mix, *frames,
                                                       *buildExportEvents (snapshot));
    juce::String error;
    EXPECT_FALSE (state->render ([&] (const juce::AudioBuffer<float>&, int, std::int64_t, std::int64_t) { return ++chunks > 0; },
                                 [&] { ++asked; return chunks == 2; }, &error));
    EXPECT_EQ (chunks, 2);
    EXPECT_EQ (asked, 3);
    EXPECT_EQ (error, "Export cancelled");
}

TEST (OfflineRender, ARefusedChunkStopsTheRender)
{
    auto snapshot = sparseGroove (false);
    const auto frames = computeExportFrameCount (snapshot, ExportSettings {});
    ExportSettings settings;
    auto state = std::make_unique<OfflineRenderState> (snapshot, settings, ExportAudioPart::Mix, *frames,
                                                       *buildExportEvents (snapshot));
    int chunks = 0;
    juce::String error;
    // The sink refuses the fifth chunk. The render stops there and reports a write failure instead
    // of a cancel.
    EXPECT_FALSE (state->render ([&] (const juce::AudioBuffer<float>&, int, std::int64_t, std::int64_t) { return ++chunks < 5; },
                                 {}, &error));
    EXPECT_EQ (chunks, 5);
    EXPECT_EQ (error, "Could not write rendered audio");
}

TEST (OfflineRender, AHitRoundingIntoTheNextChunkSoundsFromTheLastFrameOfItsOwn)
{
    // Hit 1 is at frame 511.6, which rounds to 512, the first frame of the second 512-frame chunk.
    // It is kept on frame 511, so its first non-zero sample is frame 512. Hit 2 is at quarter 2,
    // frame 48000.
    auto snapshot = test::makePatternSnapshot (1, { test::lockSound (makeHit (1, 0, 511.6 / framesPerQuarter, RhythmRole::Anchor), 0),
                                                    test::lockSound (makeHit (2, 0, 2.0, RhythmRole::Anchor), 0) });
    snapshot.library = test::makeDrumLibrary();
    const auto part = test::renderToMemory (snapshot, ExportSettings {}, ExportAudioPart::Mix);
    ASSERT_TRUE (part.ok);
    // The voice starts on frame 511 (its first sample is the silent start of the attack).
    EXPECT_EQ (test::firstSoundingFrame (part), 512);
    // Searching from frame 10000 skips hit 1's window, frames 511 to 5311 with sounds of 4800
    // frames, and finds hit 2's first sample after its attack start.
    EXPECT_EQ (test::firstSoundingFrame (part, 10000), 2 * framesPerQuarter + 1);
}

TEST (OfflineRender, EveryStemHoldsOnlyItsRolesHits)
{
    const auto snapshot = sparseGroove (false);
    // Parts 1 to 6 are the single-role stems, and part p holds role p − 1.
    for (int p = 1; p <= 6; ++p)
    {
        SCOPED_TRACE (exportPartFileWord ((ExportAudioPart) p));
        const auto stem = test::renderToMemory (snapshot, ExportSettings {}, (ExportAudioPart) p);
        ASSERT_TRUE (stem.ok);
        expectSoundsExactlyAt (stem, snapshot.pattern.events, [p] (const RhythmEvent& e) { return (int) e.role == p - 1; });
    }
    const auto mix = test::renderToMemory (snapshot, ExportSettings {}, ExportAudioPart::Mix);
    expectSoundsExactlyAt (mix, snapshot.pattern.events, [] (const RhythmEvent&) { return true; });
}

TEST (OfflineRender, SixStemsAddUpToTheMixForASparseGrooveWithNeutralBusShaping)
{
    const auto snapshot = sparseGroove (true); // delay and reverb sends too: they are linear
    const auto mix = test::renderToMemory (snapshot, ExportSettings {}, ExportAudioPart::Mix);
    ASSERT_TRUE (mix.ok);
    // The stems are summed in double, so rounding in the sum is small compared with the 1e-5
    // bound.
    std::vector<double> sum[2] { std::vector<double> (mix.channels[0].size()), std::vector<double> (mix.channels[0].size()) };
    for (int p = 1; p <= 6; ++p)
    {
        const auto stem = test::renderToMemory (snapshot, ExportSettings {}, (ExportAudioPart) p);
        ASSERT_EQ (stem.channels[0].size(), mix.channels[0].size());
        for (int c = 0; c < 2; ++c)
            for (std::size_t i = 0; i < sum[c].size(); ++i)
                sum[c][i] += stem.channels[c][i];
    }
    double largest = 0.0, peak = 0.0;
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < sum[c].size(); ++i)
        {
            largest = std::max (largest, std::abs (sum[c][i] - (double) mix.channels[c][i]));
            peak = std::max (peak, std::abs ((double) mix.channels[c][i]));
        }
    EXPECT_GT (peak, 0.1);
    EXPECT_LE (largest, 1e-5);
}

TEST (OfflineRender, AMutedRoleIsSilentInTheMixAndPresentInItsStem)
{
    auto snapshot = sparseGroove (false);
    // Muting Ghost must remove its hits from the mix while its own stem still renders them.
    snapshot.roleMute[(std::size_t) RhythmRole::Ghost] = true;
    const auto mix = test::renderToMemory (snapshot, ExportSettings {}, ExportAudioPart::Mix);
    expectSoundsExactlyAt (mix, snapshot.pattern.events, [] (const RhythmEvent& e) { return e.role != RhythmRole::Ghost; });
    const auto stem = test::renderToMemory (snapshot, ExportSettings {}, ExportAudioPart::Ghost);
    expectSoundsExactlyAt (stem, snapshot.pattern.events, [] (const RhythmEvent& e) { return e.role == RhythmRole::Ghost; });
}

TEST (OfflineRender, ASoloedRoleSoundsAloneInTheMix)
{
    auto snapshot = sparseGroove (true);
    snapshot.roleSolo[(std::size_t) RhythmRole::Backbeat] = true;
    const auto mix = test::renderToMemory (snapshot, ExportSettings {}, ExportAudioPart::Mix);
    const auto stem = test::renderToMemory (snapshot, ExportSettings {}, ExportAudioPart::Backbeat);
    ASSERT_TRUE (mix.ok && stem.ok);
    EXPECT_EQ (mix.channels[0], stem.channels[0]);
    EXPECT_EQ (mix.channels[1], stem.channels[1]);
    EXPECT_EQ (test::firstSoundingFrame (mix), hitFrame (snapshot.pattern.events[1]) + 1); // the first Backbeat hit
}

// Sixty-five hits on frame 400, each playing a one-second sound. Within the first 512-frame chunk,
// the 65th hit steals the voice of hit 1. That voice moves to the release bank and fades over 144
// frames, 112 of which fall in the first chunk (512 − 400). The remaining 32 finish in the second
// chunk.
TEST (OfflineRender, TheSixtyFifthHitStealsTheOldestVoiceWhichFadesOverThreeMilliseconds)
{
    std::vector<RhythmEvent> hits;
    for (std::uint64_t id = 1; id <= 65; ++id)
        hits.push_back (test::lockSound (makeHit (id, 0, 400.0 / framesPerQuarter, RhythmRole::Anchor), 0));
    auto snapshot = test::makePatternSnapshot (1, std::move (hits));
    snapshot.library = test::makeDrumLibrary (48000.0, 48000); // one second long
    ExportSettings settings;
    const auto frames = computeExportFrameCount (snapshot, settings);
    auto state = std::make_unique<OfflineRenderState> (snapshot, settings, ExportAudioPart::Mix, *frames,
                                                       *buildExportEvents (snapshot));
    struct Seen
    {
        int primary = 0, releasing = 0, fadeLength = 0, fadeCount = 0;
        std::uint64_t oldestSerial = 0;
    };
    std::vector<Seen> seen;
    state->render (
        [&] (const juce::AudioBuffer<float>&, int, std::int64_t, std::int64_t) {
            Seen s;
            // Starts at the largest value so the minimum over busy voices gives the oldest serial.
            s.oldestSerial = ~0ull;
            for (const auto& v : state->voiceEngine().primaryBank())
                if (! v.isFree())
                {
                    ++s.primary;
                    s.oldestSerial = std::min (s.oldestSerial, v.serial);
                }
            for (const auto& v : state->voiceEngine().releaseBank())
                if (! v.isFree())
                {
                    ++s.releasing;
                    EXPECT_TRUE (v.fading);
                    EXPECT_EQ (v.serial, 1u);
                    s.fadeLength = v.fadeLength;
                    s.fadeCount = v.fadeCount;
                }
            seen.push_back (s);
            // Asks for three chunks only, then refuses. The render's return value is ignored
            // because its result is not what is being checked.
            return seen.size() < 3;
        },
        {}, nullptr);
    ASSERT_EQ (seen.size(), 3u);
    EXPECT_EQ (seen[0].primary, 64);
    EXPECT_EQ (seen[0].oldestSerial, 2u);
    EXPECT_EQ (seen[0].releasing, 1);
    EXPECT_EQ (seen[0].fadeLength, 144); // 3 ms at 48 kHz
    EXPECT_EQ (seen[0].fadeCount, 112);  // from frame 400 to the chunk's end
    EXPECT_EQ (seen[1].releasing, 0);    // the fade ended in the second chunk
    EXPECT_EQ (seen[1].primary, 64);
}

TEST (OfflineRender, ALastBarHitPushedOntoTheLoopEndSoundsAtTheStartAsInTheMidiFile)
{
    // Bar 1, beat 3.98, +0.02 quarter notes ends a 2-bar 4/4 loop exactly: it belongs at the loop
    // start. Counted from bar -1 its position comes out a hair below zero in floating point.
    auto snapshot = test::makePatternSnapshot (2, { test::lockSound (makeHit (1, 1, 3.98, RhythmRole::Anchor, 0.02), 0) });
    snapshot.library = test::makeDrumLibrary();
    const ExportSettings settings;

    // The MIDI file places the note-on at time 0, the loop start, which the schedule and the audio
    // must match.
    const auto midi = buildExportMidiFile (snapshot, settings);
    ASSERT_TRUE (midi.has_value());
    std::vector<double> noteOns;
    const auto* track = midi->getTrack (0);
    for (const auto* holder : *track)
        if (holder->message.isNoteOn())
            noteOns.push_back (holder->message.getTimeStamp());
    EXPECT_EQ (noteOns, std::vector<double> { 0.0 });

    auto state = std::make_unique<OfflineRenderState> (snapshot, settings, ExportAudioPart::Mix, *computeExportFrameCount (snapshot, settings),
                                                       *buildExportEvents (snapshot));
    ASSERT_EQ (state->getSchedule().size(), 1u);
    // The offline schedule also puts the hit on frame 0 rather than dropping it as a hit just
    // before the start.
    EXPECT_EQ (state->getSchedule()[0].frame, 0);

    const auto part = test::renderToMemory (snapshot, settings, ExportAudioPart::Mix);
    ASSERT_TRUE (part.ok);
    // The voice starts on frame 0, whose sample is the silent start of the attack.
    EXPECT_EQ (test::firstSoundingFrame (part), 1);
}
