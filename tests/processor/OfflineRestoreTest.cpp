#include <gtest/gtest.h>

#include "GatedProcessor.h"
#include "processor/RestoreImportWait.h"
#include "processor/StateChunk.h"
#include "support/AudioFixtures.h"
#include "support/PlayingTransport.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

using namespace veldmoran;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// One 4/4 bar at the transport's 120 BPM.
constexpr int kBarBlocks = (int) (2.0 * kRate / kBlock) + 1;

// Renders blocks playing from bar 0 on whatever thread calls it; gives the peak.
float renderPeak (juce::AudioProcessor& processor, test::PlayingHead& head, int blocks)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        processor.processBlock (buffer, midi);
        peak = std::max (peak, buffer.getMagnitude (0, kBlock));
        head.samples += kBlock;
    }
    return peak;
}

// A render on a thread of its own, standing in for a host's audio or bounce thread.
class RenderThread
{
public:
    RenderThread (juce::AudioProcessor& processor, test::PlayingHead& head, int blocks)
        : thread ([this, &processor, &head, blocks] {
              peak = renderPeak (processor, head, blocks);
              done.store (true);
          })
    {
    }
    ~RenderThread() { join(); }

    bool isDone() const noexcept { return done.load(); }
    float join()
    {
        if (thread.joinable())
            thread.join();
        return peak;
    }

private:
    float peak = 0.0f;
    std::atomic<bool> done { false };
    std::thread thread;
};

class OfflineRestoreTest : public ::testing::Test
{
protected:
    test::TempFolder folder;
    test::ScopedHome home { folder.get() };
    test::GatedProcessor processor { folder.child ("presets").getFullPathName() };
    test::PlayingHead head { kRate };

    void SetUp() override
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (kRate, kBlock);
    }
    void TearDown() override
    {
        processor.results.open();
        processor.setPlayHead (nullptr);
    }

    // A saved state of this processor whose sound list names three drum hits written now.
    juce::MemoryBlock stateWithSounds()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        auto tree = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
        auto custom = tree.getChildWithName (stateIds::customState);
        for (int i = 0; i < 3; ++i)
        {
            const auto file = folder.child ("hit-" + juce::String (i) + ".wav");
            EXPECT_TRUE (test::writeWav (file, kRate, 1, 9000 + 3000 * i, [i] (int, juce::int64 n) {
                const double t = (double) n / kRate;
                return (float) (0.7 * std::exp (-t * (8.0 + 4.0 * i)) * std::sin (t * (180.0 + 140.0 * i)));
            }));
            juce::ValueTree sample (stateIds::sample);
            sample.setProperty ("path", file.getFullPathName(), nullptr);
            custom.appendChild (sample, nullptr);
        }
        juce::MemoryBlock chunk;
        juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), chunk);
        return chunk;
    }

    // Restores the state while the import's result is held back, and waits until that result
    // is ready at the gate: from here the import is known to be unfinished until the gate opens.
    void restoreHoldingTheImport (const juce::MemoryBlock& chunk)
    {
        const auto before = processor.results.arrivals();
        processor.results.shut();
        processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
        ASSERT_TRUE (processor.isAwaitingRestoreImport());
        ASSERT_TRUE (processor.results.waitForArrivals (before + 1));
    }

    // Waits until the render either blocks for the import or finishes; true when it blocked.
    bool blocksForTheImport (const RenderThread& render)
    {
        while (! processor.isAudioWaitingForRestoreImport() && ! render.isDone())
            std::this_thread::yield();
        return processor.isAudioWaitingForRestoreImport();
    }
};
} // namespace

TEST_F (OfflineRestoreTest, AnOfflineRenderWaitsForTheRestoreImportAndItsFirstBarPlays)
{
    const auto chunk = stateWithSounds();
    processor.setNonRealtime (true);
    restoreHoldingTheImport (chunk);

    RenderThread bounce (processor, head, kBarBlocks);
    const bool blocked = blocksForTheImport (bounce);
    processor.results.open();
    const float peak = bounce.join();

    EXPECT_TRUE (blocked);
    EXPECT_GT (peak, 0.01f);
    EXPECT_FALSE (processor.isAwaitingRestoreImport());
}

TEST_F (OfflineRestoreTest, RealTimePlaybackNeverWaitsAndPlaysTheSoundsOnceTheyLand)
{
    const auto chunk = stateWithSounds();
    processor.setNonRealtime (false);
    restoreHoldingTheImport (chunk);

    RenderThread live (processor, head, kBarBlocks);
    const bool blocked = blocksForTheImport (live);
    // Still unfinished, so the bar had nothing to play.
    const bool stillAwaited = processor.isAwaitingRestoreImport();
    processor.results.open();
    const float firstBar = live.join();
    EXPECT_FALSE (blocked);
    EXPECT_TRUE (stillAwaited);
    EXPECT_EQ (firstBar, 0.0f);

    ASSERT_TRUE (processor.results.waitForFinished (processor.results.arrivals()));
    head.samples = 0;
    processor.prepareToPlay (kRate, kBlock);
    EXPECT_GT (renderPeak (processor, head, kBarBlocks), 0.01f);
}

TEST_F (OfflineRestoreTest, AStateNamingNoSoundLeavesNothingToWaitFor)
{
    juce::MemoryBlock chunk;
    processor.getStateInformation (chunk);
    processor.setNonRealtime (true);
    processor.setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_FALSE (processor.isAwaitingRestoreImport());
}

TEST_F (OfflineRestoreTest, ReleasedResourcesWakeTheBounceAndTheNextOneStillWaits)
{
    const auto chunk = stateWithSounds();
    processor.setNonRealtime (true);
    restoreHoldingTheImport (chunk);

    {
        RenderThread bounce (processor, head, 1);
        ASSERT_TRUE (blocksForTheImport (bounce));
        processor.releaseResources();
        EXPECT_EQ (bounce.join(), 0.0f);
    }
    // The import is still on its way; a bounce after the host prepares again waits for it.
    EXPECT_TRUE (processor.isAwaitingRestoreImport());
    head.samples = 0;
    processor.prepareToPlay (kRate, kBlock);
    RenderThread bounce (processor, head, kBarBlocks);
    const bool blocked = blocksForTheImport (bounce);
    processor.results.open();
    EXPECT_TRUE (blocked);
    EXPECT_GT (bounce.join(), 0.01f);
}

TEST_F (OfflineRestoreTest, StoppingTheWorkersWakesTheBounce)
{
    const auto chunk = stateWithSounds();
    processor.setNonRealtime (true);
    restoreHoldingTheImport (chunk);

    RenderThread bounce (processor, head, 1);
    ASSERT_TRUE (blocksForTheImport (bounce));
    // The import worker stops only once its held result goes through, so the stop runs aside.
    std::thread stopping ([this] { processor.stopWorkers(); });
    const float peak = bounce.join();
    const bool awaited = processor.isAwaitingRestoreImport();
    processor.results.open();
    stopping.join();
    EXPECT_EQ (peak, 0.0f);
    EXPECT_FALSE (awaited);
}

// ---------------------------------------------------------------- the wait itself

namespace
{
struct Waiter
{
    RestoreImportWait& wait;
    std::atomic<bool> done { false };
    RestoreImportWait::Outcome outcome = RestoreImportWait::Outcome::nothingAwaited;
    std::thread thread { [this] {
        outcome = wait.waitForImport();
        done.store (true);
    } };

    // Blocks until the waiter is blocked or has returned; true when it is blocked.
    bool blocked()
    {
        while (! wait.isWaiting() && ! done.load())
            std::this_thread::yield();
        return wait.isWaiting();
    }
    RestoreImportWait::Outcome join()
    {
        thread.join();
        return outcome;
    }
};
} // namespace

TEST (RestoreImportWait, EndsForTheRightReason)
{
    using Outcome = RestoreImportWait::Outcome;
    enum class Wake
    {
        none,
        release,
        interrupt
    };
    const struct
    {
        const char* name;
        bool expected;
        Wake wake;
        Outcome outcome;
    } cases[] = {
        { "nothing expected", false, Wake::none, Outcome::nothingAwaited },
        { "import landed", true, Wake::release, Outcome::landed },
        { "resources released", true, Wake::interrupt, Outcome::interrupted },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        RestoreImportWait wait;
        if (c.expected)
            wait.expect();
        Waiter waiter { wait };
        const bool blocked = waiter.blocked();
        if (c.wake == Wake::release)
            wait.release();
        if (c.wake == Wake::interrupt)
            wait.interrupt();
        EXPECT_EQ (waiter.join(), c.outcome);
        EXPECT_EQ (blocked, c.wake != Wake::none);
        EXPECT_EQ (wait.isExpecting(), c.wake == Wake::interrupt);
    }
}

TEST (RestoreImportWait, EachRestoreHasOneBudgetForAllItsBlocks)
{
    using Outcome = RestoreImportWait::Outcome;
    RestoreImportWait wait (1.0);
    wait.expect();
    EXPECT_EQ (wait.waitForImport(), Outcome::budgetSpent);
    // The same restore's import is still out, but its budget is gone: the next block plays.
    EXPECT_TRUE (wait.isExpecting());
    EXPECT_EQ (wait.waitForImport(), Outcome::budgetSpent);
    EXPECT_FALSE (wait.isWaiting());


    // A release that comes before the audio thread looks ends the wait before it starts.
    RestoreImportWait fresh;
    fresh.expect();
    fresh.release();
    EXPECT_EQ (fresh.waitForImport(), Outcome::nothingAwaited);
}
