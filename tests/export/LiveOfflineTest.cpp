// The same groove played live through the processor from bar 0, with host blocks as long as
// the export's render chunk, and rendered offline.

#include "RenderTestSupport.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/ManualPlayHead.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace veldmoran;

namespace
{
// Output gathered while the processor plays: both channels appended block after block, plus the
// onset frames read from its trigger notices.
struct LiveRun
{
    std::vector<float> channels[2];
    std::vector<std::int64_t> onsets; // first frame of every voice of a groove hit
};

// Result of one live-versus-offline run. The difference is measured over the frames both renders
// share, while peak and energy come from the offline render alone.
struct Comparison
{
    std::vector<std::int64_t> liveOnsets, offlineOnsets;
    double largestDifference = 0.0;
    double peak = 0.0;
    double energy = 0.0;
    std::size_t liveFrames = 0, offlineFrames = 0;
};

// Sets up a processor with a temporary preset folder, a manual play head, the given unify value,
// the rhythm and a six-sound library. It then takes one export snapshot and renders it offline.
// After that it plays the same processor live from frame 0, block by block, for exactly the
// export's frame count, and compares onsets and samples.
Comparison playLiveAndOffline (std::shared_ptr<const LongFormRhythmRecipe> recipe, std::unique_ptr<Pattern> pattern,
                               int blockSize, float unify)
{
    constexpr double rate = 48000.0;
    test::TempFolder folder;
    auto processor = std::make_unique<VeldmoranAudioProcessor> (folder.get().getFullPathName());
    test::ManualPlayHead head;
    processor->setPlayHead (&head);
    processor->prepareToPlay (rate, blockSize);
    // The parameter is set from a plain value converted to 0..1. The check after capturing the
    // snapshot confirms the snapshot carries that same plain value.
    if (auto* p = processor->getParameterTree().getParameter ("unify"))
        p->setValueNotifyingHost (p->convertTo0to1 (unify));
    processor->publishRhythm (std::move (pattern), recipe);
    processor->publishLibrary (test::makeDrumLibrary (rate, 6000));

    auto snapshot = processor->captureExportSnapshot();
    EXPECT_EQ (snapshot.unify, unify);
    ExportSettings settings;
    // Making the export's largest block equal to the host block makes the offline chunk size equal
    // blockSize, which the check below asserts. Live blocks and offline chunks then line up frame
    // for frame.
    settings.maxBlockSize = blockSize;
    const auto frames = *computeExportFrameCount (snapshot, settings);

    Comparison result;
    // Offline: the onsets are the scheduled hits that get a sound.
    {
        // This state is built only to read its schedule. A hit for which chooseHitSample returns
        // null gets no sound, so it has no onset to compare with a live trigger.
        OfflineRenderState state (snapshot, settings, ExportAudioPart::Mix, frames, *buildExportEvents (snapshot));
        EXPECT_EQ (state.getChunkSize(), blockSize);
        for (const auto& hit : state.getSchedule())
            if (state.chooseHitSample (*hit.event) != nullptr)
                result.offlineOnsets.push_back (hit.frame);
    }
    const auto offline = test::renderToMemory (snapshot, settings, ExportAudioPart::Mix);
    EXPECT_TRUE (offline.ok);

    LiveRun live;
    juce::AudioBuffer<float> buffer (2, blockSize);
    std::vector<HitTriggerNotice> notices (300);
    // head.samples counts the frames already played. The last block is cut short so that the live
    // output totals exactly `frames`, the same as the offline file.
    while (head.samples < frames)
    {
        const int n = (int) std::min<std::int64_t> (blockSize, frames - head.samples);
        // Resizing with reallocation avoided lets the final, shorter block reuse the same buffer.
        buffer.setSize (2, n, false, false, true);
        juce::MidiBuffer midi;
        processor->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            live.channels[c].insert (live.channels[c].end(), buffer.getReadPointer (c), buffer.getReadPointer (c) + n);
        // Trigger notices are drained after every block into a 300-entry buffer. Only notices with
        // hasHit set stand for a groove hit, and their start time in seconds is rounded to the
        // nearest frame at 48 kHz; for example, 0.5 s becomes frame 24000.
        const int count = processor->getTriggerNoticeQueue().read (notices.data(), notices.size());
        for (int i = 0; i < count; ++i)
            if (notices[(std::size_t) i].hasHit != 0)
                live.onsets.push_back (std::llround (notices[(std::size_t) i].startSeconds * rate));
        head.advance (n);
    }
    processor->releaseResources();
    processor->setPlayHead (nullptr);

    result.liveOnsets = live.onsets;
    // Both lists are sorted, so the comparison is of the frames that were hit, counted with
    // repeats, and not of the order in which hits were reported.
    std::sort (result.liveOnsets.begin(), result.liveOnsets.end());
    std::sort (result.offlineOnsets.begin(), result.offlineOnsets.end());
    result.liveFrames = live.channels[0].size();
    result.offlineFrames = offline.channels[0].size();
    // Only the common length is compared; the frame-count checks in the tests catch any difference
    // in length.
    for (int c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < std::min (result.liveFrames, result.offlineFrames); ++i)
        {
            result.largestDifference = std::max (result.largestDifference,
                                                 (double) std::abs (live.channels[c][i] - offline.channels[c][i]));
            result.peak = std::max (result.peak, (double) std::abs (offline.channels[c][i]));
            result.energy += (double) offline.channels[c][i] * offline.channels[c][i];
        }
    return result;
}
} // namespace

TEST (LiveAndOffline, ALongFormGrooveStartsEveryHitOnTheSameFrame)
{
    struct Row
    {
        const char* name;
        int block;
        float unify;
    };
    // One row uses a power-of-two block with unify at 0, the other a 480-frame block with unify at
    // 1. This covers both ends of the bus shaping.
    for (const auto& row : { Row { "block 512, neutral shaping", 512, 0.0f }, Row { "block 480, full shaping", 480, 1.0f } })
    {
        SCOPED_TRACE (row.name);
        // The recipe's 8 bars set the length even though a one-bar pattern is also published. At
        // 24000 frames per quarter, 8 bars of 4/4 are 32 × 24000 = 768000 frames.
        const auto c = playLiveAndOffline (test::makeHouseRecipe (8, 31, 0.8), std::make_unique<Pattern> (1), row.block, row.unify);
        EXPECT_EQ (c.liveFrames, 768000u);
        EXPECT_EQ (c.offlineFrames, 768000u);
        EXPECT_GT (c.offlineOnsets.size(), 100u);
        EXPECT_EQ (c.liveOnsets, c.offlineOnsets);
        EXPECT_GT (c.peak, 0.05);
        ::testing::Test::RecordProperty (std::string ("largestSampleDifference_") + std::to_string (row.block),
                                         std::to_string (c.largestDifference));
        std::printf ("[ live vs offline, %s ] largest sample difference %.3g (peak %.3g, energy %.6g)\n", row.name,
                     c.largestDifference, c.peak, c.energy);
        // The largest difference is first recorded as a test property and printed, so it is
        // visible even when this bound passes.
        EXPECT_LE (c.largestDifference, 1e-6);
    }
}

TEST (LiveAndOffline, APatternGrooveStartsEveryHitOnTheSameFrame)
{
    auto pattern = std::make_unique<Pattern> (2);
    std::uint64_t id = 1;
    for (std::uint32_t bar = 0; bar < 2; ++bar)
        for (int k = 0; k < 16; ++k, ++id)
        {
            // Sixteen hits per bar, a quarter of a quarter note apart, cycling through the six
            // roles. Microtiming is pushed late by 0.013·k when k is a multiple of 5 and early by
            // 0.004·k otherwise, and velocity rises from 0.5 to 0.95.
            auto hit = test::makeHit (id, bar, 0.25 * k, (RhythmRole) (k % 6), k % 5 == 0 ? 0.013 * k : -0.004 * k, 0.5 + 0.03 * k);
            hit.sampleId = "sound" + std::to_string (k % 6);
            hit.fxDelaySend = k % 4 == 0 ? 0.3f : 0.0f;
            pattern->events.push_back (hit);
        }
    pattern->sortEvents();
    const auto c = playLiveAndOffline (nullptr, std::move (pattern), 512, 0.5f);
    // Two bars of 4/4 at 24000 frames per quarter: 2 × 4 × 24000 = 192000 frames.
    EXPECT_EQ (c.offlineFrames, 192000u);
    EXPECT_EQ (c.liveOnsets, c.offlineOnsets);
    EXPECT_GT (c.offlineOnsets.size(), 30u);
    std::printf ("[ live vs offline, pattern ] largest sample difference %.3g (peak %.3g)\n", c.largestDifference, c.peak);
    EXPECT_LE (c.largestDifference, 1e-6);
}

// The one place the two differ by design: live playback plays a hit on the frame nearest to it,
// even when that is the first frame of the next block; the export keeps it on the last frame of
// its own chunk.
TEST (LiveAndOffline, AHitJustBeforeAChunkBoundaryStartsOneFrameEarlierOffline)
{
    auto pattern = std::make_unique<Pattern> (1);
    // A beat of 1023.7/24000 quarter notes falls at frame 1023.7. Live playback rounds it to 1024,
    // the first frame of the third 512-frame block. Offline keeps it on frame 1023, the last frame
    // of chunk two, which covers frames 512 to 1023.
    auto early = test::makeHit (1, 0, 1023.7 / 24000.0, RhythmRole::Anchor);
    auto plain = test::makeHit (2, 0, 1.0, RhythmRole::Backbeat);
    early.sampleId = "sound0";
    plain.sampleId = "sound1";
    pattern->events = { early, plain };
    const auto c = playLiveAndOffline (nullptr, std::move (pattern), 512, 0.0f);
    EXPECT_EQ (c.liveOnsets, (std::vector<std::int64_t> { 1024, 24000 }));
    EXPECT_EQ (c.offlineOnsets, (std::vector<std::int64_t> { 1023, 24000 }));
}
