/*
 * Tests the processor through its public surface: the starting groove, identity and bus layout,
 * clamping in prepareToPlay, seed wrapping and stepping, which parameters schedule regeneration,
 * the timer-driven update path, snapshot retirement and state round trips. Each fixture test
 * builds a fresh processor whose presets live in a temporary folder. Parameter changes only mark
 * work as pending. The helper tick() stands in for the message loop, turning pending changes into
 * a new published rhythm. Tests that call regenerateLongForm directly hold the processor mutex
 * while doing so.
 */
#include <gtest/gtest.h>

#include "model/SeededRandom.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/TempFolder.h"

#include <cmath>
#include <thread>

using namespace veldmoran;

namespace
{
// One processor per test, with its presets in a temporary folder.
class ProcessorTest : public ::testing::Test
{
protected:
    // Declared before the processor so it is constructed first and destroyed last, since the
    // processor's initializer reads its path.
    test::TempFolder folder;
    VeldmoranAudioProcessor processor { folder.get().getFullPathName() };

    // The generation counter of the published rhythm starts at 1; tests compare it before and
    // after to count how many rebuilds happened.
    std::uint64_t rhythmGeneration() { return processor.getPublishedRhythm()->generation; }

    // Reads the parameter's atomic raw value, which is in plain units rather than normalised 0..1.
    float rawValue (const char* id) { return processor.getParameterTree().getRawParameterValue (id)->load(); }

    void setParameter (const char* id, float plainValue)
    {
        auto* p = processor.getParameterTree().getParameter (id);
        // setValueNotifyingHost takes a normalised value, so the plain value is converted first;
        // the change then reaches the processor through its parameter listener, as host automation
        // would.
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // What the message loop does with the timer tick and the update it triggers.
    void tick()
    {
        // Order matters: the timer callback is what triggers the async update, and
        // handleUpdateNowIfNeeded then runs it synchronously because no message loop runs in
        // tests.
        processor.timerCallback();
        processor.handleUpdateNowIfNeeded();
    }
};
} // namespace

TEST_F (ProcessorTest, StartsWithTheFirstGrooveAndNothingForTheHost)
{
    EXPECT_EQ (processor.getStatusText(), "64-bar groove ready / synced to the DAW");
    EXPECT_FALSE (processor.isHostNotifyPending());
    EXPECT_FALSE (processor.isRegeneratePending());
    EXPECT_EQ (processor.getSeed(), 1u);

    const auto rhythm = processor.getPublishedRhythm();
    ASSERT_NE (rhythm, nullptr);
    EXPECT_EQ (rhythm->generation, 1u);
    ASSERT_NE (rhythm->recipe, nullptr);
    EXPECT_EQ (rhythm->recipe->seed(), 1u);
    EXPECT_EQ (rhythm->recipe->settings().length, 64);
    EXPECT_EQ (rhythm->recipe->settings().mode, LongFormMode::Dna);
    EXPECT_EQ (rhythm->recipe->settings().family, GrooveFamily::Balanced);
    // Activity is taken from the density parameter, whose default is 0.48.
    EXPECT_DOUBLE_EQ (rhythm->recipe->settings().activity, (double) rawValue ("density"));
    EXPECT_NEAR (rhythm->recipe->settings().activity, 0.48, 1.0e-6);
    EXPECT_DOUBLE_EQ (rhythm->recipe->settings().evolution, (double) rawValue ("chaos"));
    EXPECT_FALSE (rhythm->pattern->events.empty());

    ASSERT_NE (processor.getPublishedTextureTarget(), nullptr);
    EXPECT_EQ (*processor.getPublishedTextureTarget(), makeDefaultTextureTarget());
    EXPECT_EQ (processor.getSampleLibrary(), nullptr);
    EXPECT_TRUE (processor.isTimerRunning());
    // The processor's timer runs from construction at a 33 ms interval.
    EXPECT_EQ (processor.getTimerInterval(), 33);
}

TEST_F (ProcessorTest, IdentityBusesTailAndProgram)
{
    EXPECT_EQ (processor.getName(), "KESTRAVOL");
    EXPECT_DOUBLE_EQ (processor.getTailLengthSeconds(), 2.0);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_TRUE (processor.producesMidi());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    // Every index gets the same name, including the out-of-range -1 and 5.
    for (int i : { -1, 0, 5 })
        EXPECT_EQ (processor.getProgramName (i), "Current Vodozu RER");
    // With a single program, both the switch to program 3 and the rename are ignored.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Other");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), "Current Vodozu RER");

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);
    EXPECT_EQ (processor.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor.getBus (false, 0)->getDefaultLayout(), juce::AudioChannelSet::stereo());

    // No input buses are declared. Mono and stereo outputs are accepted, a three-channel LCR
    // output is rejected, and adding any input bus is rejected.
    juce::AudioProcessor::BusesLayout layout;
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (processor.isBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::createLCR();
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout));
    layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_FALSE (processor.isBusesLayoutSupported (layout));
}

TEST_F (ProcessorTest, PrepareToPlayRepairsRateAndBlockSize)
{
    struct Case
    {
        double rate;
        int block;
        double preparedRate;
        int preparedBlock;
    };
    // Rates that are zero, NaN, infinite or below 1000 fall back to 48000, while 1000 itself is
    // kept. Block sizes are clamped to 1..65536, so 0 and -5 become 1 and 100000 becomes 65536.
    // The scratch buffer always follows, at 2 channels by the prepared block size.
    const Case cases[] = {
        { 0.0, 512, 48000.0, 512 },        { std::nan (""), 256, 48000.0, 256 }, { 999.0, 64, 48000.0, 64 },
        { 1000.0, 0, 1000.0, 1 },          { 44100.0, 100000, 44100.0, 65536 }, { INFINITY, -5, 48000.0, 1 },
        { 96000.0, 65536, 96000.0, 65536 },
    };
    for (const auto& c : cases)
    {
        processor.prepareToPlay (c.rate, c.block);
        EXPECT_EQ (processor.getPreparedSampleRate(), c.preparedRate) << c.rate;
        EXPECT_EQ (processor.getExportSampleRate(), c.preparedRate) << c.rate;
        EXPECT_EQ (processor.getPreparedBlockSize(), c.preparedBlock) << c.block;
        EXPECT_EQ (processor.getExportBlockSize(), c.preparedBlock) << c.block;
        EXPECT_EQ (processor.getScratchChannels(), 2);
        EXPECT_EQ (processor.getScratchSamples(), c.preparedBlock);
    }
    // Releasing resources shrinks the scratch buffer to 0 by 0.
    processor.releaseResources();
    EXPECT_EQ (processor.getScratchChannels(), 0);
    EXPECT_EQ (processor.getScratchSamples(), 0);
}

TEST_F (ProcessorTest, PrepareCapturesTheAudibleRoles)
{
    processor.prepareToPlay (48000.0, 512);
    // 63 has six role bits set, meaning every role is audible. The mask is only captured in
    // prepareToPlay, so it is prepared again after the parameter changes. Ghost and anchor are
    // soloed but anchor is also muted, leaving a single bit.
    EXPECT_EQ (processor.getAudibleRoleMask(), 63);
    setParameter ("roleSoloGhost", 1.0f);
    setParameter ("roleSoloAnchor", 1.0f);
    setParameter ("roleMuteAnchor", 1.0f); // mute wins over solo
    processor.prepareToPlay (48000.0, 512);
    EXPECT_EQ (processor.getAudibleRoleMask(), 1 << 3);
}

TEST_F (ProcessorTest, StoppedTransportIsSilentAndIncomingMidiIsDropped)
{
    processor.prepareToPlay (48000.0, 128);
    juce::AudioBuffer<float> buffer (2, 128);
    // The buffer is cleared and then given one stray sample, so a zero magnitude proves that the
    // output was overwritten rather than left alone.
    buffer.applyGain (0.0f);
    buffer.setSample (0, 3, 0.5f);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (buffer.getMagnitude (0, 128), 0.0f);
    EXPECT_TRUE (midi.isEmpty());
    // A depth of 0 shows processBlock closed the audio-callback bracket it opened.
    EXPECT_EQ (processor.getSnapshots().callbackDepth(), 0);
}

TEST (SeedWrap, ZeroAndOverflowWrapIntoRange)
{
    // Results stay in 1..16777215. Zero maps to the top of that range, and other values follow ((n
    // - 1) mod 16777215) + 1. For example, 16777216 gives 0 + 1 = 1, and 33554430 gives 16777214 +
    // 1 = 16777215.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        { 0, 16777215 },        { 1, 1 },        { 16777215, 16777215 }, { 16777216, 1 },
        { 33554430, 16777215 }, { 33554431, 1 }, { ~0ull, ((~0ull - 1) % 16777215) + 1 },
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ (wrapSeed (in), out) << in;
}

TEST_F (ProcessorTest, SetSeedWrapsAndMovesTheParameter)
{
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {
        { 0, 16777215 }, { 16777216, 1 }, { 33554430, 16777215 }, { 33554431, 1 }, { 4242, 4242 },
    };
    auto* seedParameter = processor.getParameterTree().getParameter ("seed");
    for (const auto& [in, out] : cases)
    {
        // Passing true moves the seed parameter to the wrapped value and queues a host
        // notification.
        processor.setSeed (in, true);
        EXPECT_EQ (processor.getSeed(), out) << in;
        EXPECT_EQ (seedParameter->getCurrentValueAsText(), juce::String (out)) << in;
        EXPECT_TRUE (processor.isHostNotifyPending());
    }
    // Flushing the async update delivers the queued notification and clears the flag.
    processor.handleUpdateNowIfNeeded();
    EXPECT_FALSE (processor.isHostNotifyPending());

    processor.setSeed (77, false);
    EXPECT_EQ (processor.getSeed(), 77u);
    EXPECT_FALSE (processor.isHostNotifyPending());
}

TEST_F (ProcessorTest, SeedButtonsStepAndWrap)
{
    // Stepping wraps at both ends: the top value plus one gives 1, and 1 minus one gives the top
    // value.
    processor.setSeed (16777215, true);
    processor.nextSeed();
    EXPECT_EQ (processor.getSeed(), 1u);
    processor.previousSeed();
    EXPECT_EQ (processor.getSeed(), 16777215u);
    processor.previousSeed();
    EXPECT_EQ (processor.getSeed(), 16777214u);

    processor.setSeed (1, true);
    processor.randomiseSeed();
    // Randomising is deterministic. The expected seed is the wrapped first value of a stream built
    // from the current seed 1 and a fixed constant, so repeating the call from seed 1 gives the
    // same result.
    auto stream = makeSeededRandom (1, 17, 0x524553454544ull);
    EXPECT_EQ (processor.getSeed(), wrapSeed (stream.nextU64()));
    const auto fromOne = processor.getSeed();
    processor.setSeed (1, true);
    processor.randomiseSeed();
    EXPECT_EQ (processor.getSeed(), fromOne);
}

TEST_F (ProcessorTest, SeedParameterRoundsHalvesAwayFromZero)
{
    // Halves round away from zero, so 12.5 becomes 13 while 2.49 becomes 2. Here 0.4, -3 and NaN
    // all end at 1, unlike wrapSeed, which sends zero to the top. 16777216 wraps to 1.
    const std::pair<float, std::uint64_t> cases[] = {
        { 12.5f, 13 }, { 0.4f, 1 }, { -3.0f, 1 }, { std::nanf (""), 1 }, { 16777216.0f, 1 }, { 2.49f, 2 },
    };
    for (const auto& [value, seed] : cases)
    {
        // Calls the listener entry point directly; every call marks regeneration as pending.
        processor.parameterChanged ("seed", value);
        EXPECT_EQ (processor.getSeed(), seed) << value;
        EXPECT_TRUE (processor.isRegeneratePending());
    }
}

TEST_F (ProcessorTest, OnlySeedActivityEvolutionAndLengthTriggerRegeneration)
{
    // These parameters change playback and roles but not the recipe, so setting them never marks
    // regeneration as pending.
    for (const auto* id : { "species", "unify", "mutation", "mutateFx", "roleMuteGhost", "roleSoloTexture",
                            "roleSampleAnchor" })
    {
        setParameter (id, 1.0f);
        EXPECT_FALSE (processor.isRegeneratePending()) << id;
    }
    for (const auto* id : { "density", "chaos", "bars", "seed" })
    {
        // Flushing and ticking first clears any earlier pending flag, so each check sees only the
        // change made by its own parameter.
        processor.handleUpdateNowIfNeeded();
        tick();
        ASSERT_FALSE (processor.isRegeneratePending());
        setParameter (id, 3.0f);
        EXPECT_TRUE (processor.isRegeneratePending()) << id;
    }
}

TEST_F (ProcessorTest, ManyParameterChangesFromAnotherThreadGiveOneRegeneration)
{
    const auto before = rhythmGeneration();
    // The last density written is 99 / 100 = 0.99, which the test checks afterwards; the seed
    // change comes after it.
    std::thread automation ([&] {
        for (int i = 0; i < 200; ++i)
            setParameter ("density", (float) (i % 100) / 100.0f);
        setParameter ("seed", 555.0f);
    });
    automation.join();
    EXPECT_EQ (rhythmGeneration(), before); // nothing rebuilt off the message thread
    EXPECT_TRUE (processor.isRegeneratePending());

    // One tick folds every pending change into exactly one new generation, and later ticks with
    // nothing pending add none.
    tick();
    EXPECT_EQ (rhythmGeneration(), before + 1);
    tick();
    tick();
    EXPECT_EQ (rhythmGeneration(), before + 1);
    EXPECT_FALSE (processor.isHostNotifyPending());
    EXPECT_EQ (processor.getPublishedRhythm()->recipe->seed(), 555u);
    EXPECT_DOUBLE_EQ (processor.getPublishedRhythm()->recipe->settings().activity, (double) rawValue ("density"));
    EXPECT_NEAR (rawValue ("density"), 0.99f, 1.0e-6f);
    // This regeneration is not announced, so the status text keeps its startup value.
    EXPECT_EQ (processor.getStatusText(), "64-bar groove ready / synced to the DAW"); // unchanged
}

TEST_F (ProcessorTest, TheTimerTurnsAPendingChangeIntoOneUpdate)
{
    // Setting the parameter only marks regeneration as pending; the async update is not triggered
    // until the timer callback runs.
    setParameter ("chaos", 0.7f);
    const auto before = rhythmGeneration();
    processor.handleUpdateNowIfNeeded(); // nothing triggered yet
    EXPECT_EQ (rhythmGeneration(), before);
    tick();
    EXPECT_EQ (rhythmGeneration(), before + 1);
}

TEST_F (ProcessorTest, AnnouncedRegenerationSetsTheStatusText)
{
    const std::pair<float, const char*> cases[] = {
        { 5.0f, "New endless groove ready / synced to the DAW" },
        { 1.0f, "32-bar groove ready / synced to the DAW" },
        { 0.0f, "8-bar groove ready / synced to the DAW" },
    };
    for (const auto& [index, text] : cases)
    {
        setParameter ("bars", index);
        // The lock is scoped to one iteration, and regenerateLongForm runs under it. An announced
        // rebuild sets the status from the bars setting and clears the pending flag that
        // setParameter left behind.
        const std::lock_guard<std::mutex> lock (processor.getProcessorMutex());
        processor.regenerateLongForm (true);
        EXPECT_EQ (processor.getStatusText(), text);
        EXPECT_FALSE (processor.isRegeneratePending());
    }
}

TEST_F (ProcessorTest, RegenerationKeepsModeAndFamilyUnlessGiven)
{
    const std::lock_guard<std::mutex> lock (processor.getProcessorMutex());
    // Mode and family, once given, carry over to a later call that omits them instead of
    // resetting.
    processor.regenerateLongForm (false, LongFormMode::FreeRandom, GrooveFamily::Rolling);
    processor.regenerateLongForm (false);
    const auto settings = processor.getPublishedRhythm()->recipe->settings();
    EXPECT_EQ (settings.mode, LongFormMode::FreeRandom);
    EXPECT_EQ (settings.family, GrooveFamily::Rolling);
}

TEST_F (ProcessorTest, KeptHitSurvivesANewSeed)
{
    auto rhythm = processor.getPublishedRhythm();
    // A copy of the published pattern is edited: its first hit is locked whole and given a
    // distinctive velocity so it can be found again.
    auto edited = std::make_unique<Pattern> (*rhythm->pattern);
    auto& hit = edited->events.front();
    hit.lockWhole = true;
    hit.velocity = 0.321;
    const auto keptBeat = hit.beat;
    const auto keptBar = hit.bar;
    // The currently published pattern pointer is passed along with its replacement, and the
    // boolean result must be true.
    ASSERT_TRUE (processor.replacePublishedPattern (rhythm->pattern.get(), std::move (edited)));

    processor.setSeed (9000, true);
    tick();
    const auto now = processor.getPublishedRhythm();
    EXPECT_EQ (now->recipe->seed(), 9000u);
    bool found = false;
    for (const auto& e : now->pattern->events)
        found = found || (e.lockWhole && e.velocity == 0.321 && e.beat == keptBeat && e.bar == keptBar);
    EXPECT_TRUE (found);
    // After regenerating with seed 9000, the locked hit is still there at its bar and beat, and
    // the new recipe carries overrides.
    EXPECT_FALSE (now->recipe->overrides().empty());
}

TEST_F (ProcessorTest, RetiredSnapshotsWaitForTheAudioCallback)
{
    // A weak_ptr lets the test watch for release without keeping the snapshot alive.
    std::weak_ptr<const PublishedRhythm> first = processor.getPublishedRhythm();
    processor.getSnapshots().beginAudioCallback();
    setParameter ("density", 0.9f);
    tick();
    // While an audio callback is open, the retired snapshot is kept alive; it is released only
    // after the callback ends and the async update runs.
    EXPECT_FALSE (first.expired());
    processor.getSnapshots().endAudioCallback();
    processor.handleAsyncUpdate();
    EXPECT_TRUE (first.expired());
}

TEST_F (ProcessorTest, StateRoundTripsParametersAndRegenerates)
{
    setParameter ("density", 0.3f);
    setParameter ("seed", 321.0f);
    juce::MemoryBlock state;
    // Saving state first processes the pending regeneration, so the saved seed and density are the
    // ones just set.
    processor.getStateInformation (state);
    EXPECT_FALSE (processor.isRegeneratePending()); // saving consumed the pending change

    test::TempFolder otherFolder;
    // A second processor with its own folder restores the saved state.
    VeldmoranAudioProcessor other (otherFolder.get().getFullPathName());
    other.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (other.getSeed(), 321u);
    EXPECT_EQ (other.getPublishedRhythm()->recipe->seed(), 321u);
    // Restoring state rebuilds the rhythm with the restored seed without queuing a host
    // notification.
    EXPECT_FALSE (other.isHostNotifyPending());

    const char junk[] = "not a state";
    // Data that is not a valid state is ignored, leaving the earlier seed in place.
    other.setStateInformation (junk, (int) sizeof (junk));
    EXPECT_EQ (other.getSeed(), 321u);
}
