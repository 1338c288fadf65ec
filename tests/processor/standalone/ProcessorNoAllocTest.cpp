// Counts every allocation made inside processBlock, over blocks that cover playing and
// stopping, loops, tempo and metre changes, library and Texture Target swaps, mute and solo,
// auditions, full voice banks and the note budget: the audio thread must allocate nothing.

#include "../GatedProcessor.h"
#include "model/BuiltInStyles.h"
#include "processor/StateChunk.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/AudioFixtures.h"
#include "support/LibraryFixtures.h"
#include "support/ManualPlayHead.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"
#include "support/TestSounds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "support/CountingAllocator.h"

using namespace veldmoran;

namespace
{
constexpr double kRate = 48000.0;

std::shared_ptr<const SampleLibrarySnapshot> makeSounds (float baseHz, int frames, int channels)
{
    std::vector<std::shared_ptr<const PreparedSample>> sounds;
    for (int i = 0; i < 6; ++i)
        sounds.push_back (veldmoran::testing::makeDrumSound (channels, frames, 44100.0, baseHz * (float) (i + 1),
                                                             "s" + std::to_string (i)));
    return test::makeLibrary (sounds);
}

std::shared_ptr<const LongFormRhythmRecipe> makeRecipe (std::uint16_t length, double activity)
{
    LongFormSettings settings;
    settings.length = length;
    settings.activity = activity;
    settings.evolution = 0.7;
    return std::make_shared<const LongFormRhythmRecipe> (makeBuiltInRhythmDna (RhythmStyle::House), 5, settings,
                                                         std::vector<LongFormOverride> {});
}

// A pattern of `count` hits spread evenly over one bar, each with a sound of the library.
std::unique_ptr<Pattern> densePattern (int count, double span = 4.0)
{
    auto pattern = std::make_unique<Pattern> (1);
    for (int i = 0; i < count; ++i)
    {
        RhythmEvent e;
        e.id = (std::uint64_t) i + 1;
        e.beat = span * i / count;
        e.role = static_cast<RhythmRole> (i % 6);
        e.velocity = 0.9;
        e.sampleId = "s" + std::to_string (i % 6);
        e.fxDelaySend = 0.5f;
        e.fxReverbSend = 0.5f;
        e.fxModulationDepth = 0.5f;
        e.fxFilterCutoff = 0.4f;
        e.textureSaturation = 0.6f;
        pattern->addEvent (std::move (e));
    }
    return pattern;
}

class ProcessorNoAlloc : public ::testing::Test
{
public:
    test::TempFolder folder;
    std::unique_ptr<VeldmoranAudioProcessor> processor =
        std::make_unique<VeldmoranAudioProcessor> (folder.get().getFullPathName());
    test::ManualPlayHead head;
    juce::AudioBuffer<float> buffer { 2, 8192 };
    juce::MidiBuffer midi;
    std::uint64_t blocks = 0;
    std::uint64_t notes = 0;

    void SetUp() override
    {
        countOnlyThisThread(); // the audio thread of this test
        processor->setPlayHead (&head);
        processor->prepareToPlay (kRate, 512);
    }

    void setParameter (const juce::String& id, float plainValue)
    {
        auto* p = processor->getParameterTree().getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    void run (int count, int size)
    {
        for (int i = 0; i < count; ++i)
        {
            buffer.setSize (2, size, false, false, true);
            counting.store (true);
            processor->processBlock (buffer, midi);
            counting.store (false);
            notes += (std::uint64_t) midi.getNumEvents();
            HitTriggerNotice sink[64];
            while (processor->getTriggerNoticeQueue().read (sink, 64) > 0)
            {
            }
            head.advance (size);
            ++blocks;
        }
    }
};
} // namespace

TEST_F (ProcessorNoAlloc, ProcessBlockNeverAllocates)
{
    allocations.store (0);
    processor->publishLibrary (makeSounds (80.0f, 4000, 1));

    // Long form, finite, with odd block sizes and larger-than-maximum blocks.
    processor->publishRhythm (std::make_unique<Pattern> (1), makeRecipe (8, 0.9));
    run (40, 512);
    run (10, 37);
    run (3, 5000);

    // Loop jump, tempo and metre changes.
    head.samples = 0;
    run (5, 512);
    head.bpm = 174.0;
    head.numerator = 7;
    head.denominator = 8;
    run (20, 256);
    head.bpm = std::numeric_limits<double>::quiet_NaN();
    run (3, 512);
    head.bpm = 120.0;
    head.numerator = head.denominator = 4;

    // Stop, auditions while stopped, start again.
    head.playing = false;
    run (3, 512);
    processor->requestSoundAudition (3);
    processor->stepRoleSample (1, 1);
    {
        BarEventBuffer bar;
        const auto rhythm = processor->getPublishedRhythm();
        ASSERT_TRUE (rhythm->recipe->renderBar (2, bar));
        for (const auto& e : bar)
            processor->requestHitAudition (e.id, 2);
    }
    run (3, 512);
    head.playing = true;
    run (10, 512);

    // Library and Texture Target swaps while playing; the retired ones are freed outside.
    processor->publishLibrary (makeSounds (140.0f, 30000, 2)); // long stereo sounds, resampled
    run (10, 512);
    auto target = makeDefaultTextureTarget();
    target.brightness = 0.9f;
    target.saturation = 0.7f;
    processor->publishTextureTarget (target);
    run (10, 512);
    processor->releaseRetiredSnapshots();

    // Mute and solo while playing.
    setParameter (roleMuteId (0), 1.0f);
    run (5, 512);
    setParameter (roleSoloId (2), 1.0f);
    run (5, 512);
    setParameter (roleSoloId (2), 0.0f);
    setParameter (roleMuteId (0), 0.0f);
    run (5, 512);

    // Endless long form.
    processor->publishRhythm (std::make_unique<Pattern> (1), makeRecipe (0, 1.0));
    run (20, 512);

    // Both voice banks full and stealing: 128 hits per bar at a fast tempo with long sounds.
    processor->publishRhythm (densePattern (128), nullptr);
    head.bpm = 400.0;
    run (60, 512);
    EXPECT_GE (processor->getVoiceEngine().activeVoiceCount(), 64); // every primary voice busy, steals fading in the release bank

    // The note budget: 4200 hits in one block.
    processor->publishRhythm (densePattern (4200, 0.016), nullptr);
    head.bpm = 120.0;
    head.samples = 0;
    run (1, 512);
    EXPECT_EQ (midi.getNumEvents(), 8192);
    run (5, 512);

    // A block of nothing, then release.
    run (1, 0);
    processor->releaseResources();

    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_GT (notes, 1000u);
    EXPECT_GT (blocks, 200u);
}

TEST_F (ProcessorNoAlloc, TheCounterSeesAnAllocationOnTheAudioThread)
{
    allocations.store (0);
    counting.store (true);
    auto* p = new std::vector<int> (100);
    counting.store (false);
    delete p;
    EXPECT_GE (allocations.load(), 2u);
}

// An offline block right after a restore waits on an event for the restore's sounds: waiting,
// waking and adopting the library they make allocate nothing on the audio thread either.
TEST (ProcessorNoAllocOffline, ABlockWaitingForTheRestoreImportNeverAllocates)
{
    test::TempFolder folder;
    test::ScopedHome home { folder.get() };
    test::GatedProcessor processor { folder.child ("presets").getFullPathName() };
    test::ManualPlayHead head;
    countOnlyThisThread();
    processor.setPlayHead (&head);
    processor.setNonRealtime (true);
    processor.prepareToPlay (kRate, 512);

    juce::MemoryBlock block;
    processor.getStateInformation (block);
    auto tree = juce::ValueTree::fromXml (*juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize()));
    const auto file = folder.child ("hit.wav");
    ASSERT_TRUE (test::writeWav (file, kRate, 1, 12000, [] (int, juce::int64 n) {
        return (float) (0.8 * std::exp (-(double) n / 2000.0) * std::sin ((double) n * 0.05));
    }));
    juce::ValueTree sample (stateIds::sample);
    sample.setProperty ("path", file.getFullPathName(), nullptr);
    tree.getChildWithName (stateIds::customState).appendChild (sample, nullptr);
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);

    processor.results.shut();
    processor.setStateInformation (block.getData(), (int) block.getSize());
    ASSERT_TRUE (processor.results.waitForArrivals (1));
    // Let the import's result through once the audio thread below is blocked for it.
    std::thread opener ([&] {
        while (! processor.isAudioWaitingForRestoreImport())
            std::this_thread::yield();
        processor.results.open();
    });

    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    allocations.store (0);
    counting.store (true);
    processor.processBlock (buffer, midi);
    counting.store (false);
    opener.join();

    EXPECT_EQ (allocations.load(), 0u);
    EXPECT_FALSE (processor.isAwaitingRestoreImport());
    EXPECT_NE (processor.getSampleLibrary(), nullptr);
    processor.releaseResources();
    processor.setPlayHead (nullptr);
}
