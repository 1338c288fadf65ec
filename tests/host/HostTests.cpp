/*
 * Loads the built VST3 instrument through the host helpers and checks what a host sees: a single
 * plug-in type in the bundle, the instance's reports and bus layouts, processing driven by a
 * simulated transport on one or two threads, and saved state restoring byte for byte. With
 * KESTRAVOL_HOST_TEST_FULL set, it also checks the parameter list and texts, per-instance values,
 * seed automation from an audio thread, and how exactly a restore sets each parameter. Playing
 * tests follow one order: mustLoad, then startPlaying, then runBlocks any number of times, then
 * stopPlaying.
 */
#include <gtest/gtest.h>

#include "support/PluginHost.h"

#include <atomic>
#include <cmath>
#include <thread>

using veldmoran::host::loadPlugin;
using veldmoran::host::pumpMessages;
using veldmoran::host::pumpUntil;
using veldmoran::host::saveState;
using veldmoran::host::toTree;

namespace
{
// These values are used both to load and prepare each instance and as TestPlayHead's sample clock,
// so the reported seconds and beats match the rate the plug-in runs at.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

// Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions returning
// void; each caller must still check the result for nullptr itself.
std::unique_ptr<juce::AudioPluginInstance> mustLoad()
{
    juce::String error;
    auto instance = loadPlugin (kRate, kBlock, error);
    EXPECT_NE (instance, nullptr) << error;
    return instance;
}

// A transport as a DAW reports it: playing at 120 BPM in 4/4, advanced per block.
class TestPlayHead final : public juce::AudioPlayHead
{
public:
    // At 120 BPM a quarter note lasts half a second, so quarters are seconds times two. For
    // example, 150000 samples are 3.125 s, which is 6.25 quarters, and the last bar start is
    // floor(6.25 / 4) * 4 = 4.
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / kRate);
        const auto quarters = (double) samples / kRate * 2.0;
        info.setPpqPosition (quarters);
        info.setPpqPositionOfLastBarStart (std::floor (quarters / 4.0) * 4.0);
        return info;
    }

    // runBlocks calls this after each block, so the next block reads the position just past the
    // previous one.
    void advance (int numSamples) { samples += numSamples; }

private:
    // Not atomic: runBlocks reads it through processBlock and advances it on the same thread, and
    // tests join that thread before touching the head again.
    juce::int64 samples = 0;
};

// Both flags start true and are only ever cleared, so a single bad sample or event anywhere in a
// run fails the whole run.
struct BlockCheck
{
    bool finite = true;
    bool midiValid = true;
};

// beforeBlock receives the block index before that block is processed, on the thread that
// processes it; this is how a test changes parameters the way audio-thread automation would.
BlockCheck runBlocks (juce::AudioPluginInstance& plugin, TestPlayHead& playHead, int blocks,
                      const std::function<void (int)>& beforeBlock = {})
{
    BlockCheck check;
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        if (beforeBlock)
            beforeBlock (b);
        // The instrument has no input, so each block starts from silence and an empty MIDI buffer,
        // and whatever remains afterwards is the plug-in's own output.
        buffer.clear();
        midi.clear();
        plugin.processBlock (buffer, midi);
        // Checks every sample of every channel; a single NaN or infinity clears the finite flag.
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                    check.finite = false;
        for (const auto meta : midi)
        {
            const auto m = meta.getMessage();
            // Any message other than a note-on or note-off on channel 1 is rejected, and so is any
            // event whose position lies outside 0..511.
            if (! (m.isNoteOnOrOff() && m.getChannel() == 1) || meta.samplePosition < 0
                || meta.samplePosition >= kBlock)
                check.midiValid = false;
        }
        playHead.advance (kBlock);
    }
    return check;
}

// Pairs with stopPlaying. The stack-held head is attached before the plug-in is prepared at the
// test rate and block size.
void startPlaying (juce::AudioPluginInstance& plugin, TestPlayHead& playHead)
{
    plugin.setPlayHead (&playHead);
    plugin.prepareToPlay (kRate, kBlock);
}

// Detaches the head after release, so the plug-in keeps no pointer to a head that the test
// destroys before the instance.
void stopPlaying (juce::AudioPluginInstance& plugin)
{
    plugin.releaseResources();
    plugin.setPlayHead (nullptr);
}

} // namespace

// ------------------------------------------------------------------ identity

TEST (HostScan, FactoryDescribesOneInstrumentWithItsIdentity)
{
    const auto bundle = veldmoran::host::pluginBundle();
    // On failure, the full bundle path is printed.
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName();

    // The bundle must describe exactly one plug-in type; its fields are compared against fixed
    // strings and the channel counts of an instrument with no input and a stereo output.
    const auto types = veldmoran::host::scanBundle();
    ASSERT_EQ (types.size(), 1);
    const auto& d = *types[0];
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.name, "KESTRAVOL");
    EXPECT_EQ (d.manufacturerName, "Veldmoran Audio");
    EXPECT_EQ (d.version, "0.8.1");
    EXPECT_TRUE (d.isInstrument);
    EXPECT_EQ (d.category, "Instrument|Synth");
    EXPECT_EQ (d.numInputChannels, 0);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (HostInstance, ReportsNameMidiTailAndProgram)
{
    auto plugin = mustLoad();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "KESTRAVOL");
    EXPECT_TRUE (plugin->acceptsMidi());
    EXPECT_TRUE (plugin->producesMidi());

    // The tail length is read after prepareToPlay and must be exactly two seconds.
    plugin->prepareToPlay (kRate, kBlock);
    EXPECT_DOUBLE_EQ (plugin->getTailLengthSeconds(), 2.0);

    // The helper reports whether a program list was found at all, separately from its count and
    // names.
    const auto programs = veldmoran::host::readProgramList (*plugin);
    ASSERT_TRUE (programs.found);
    EXPECT_EQ (programs.count, 1);
    EXPECT_EQ (programs.names, juce::StringArray { "Current Vodozu RER" });
    plugin->releaseResources();
}

TEST (HostInstance, HasNoInputAndAStereoOutputThatAlsoAcceptsMono)
{
    auto plugin = mustLoad();
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getBusCount (true), 0);
    ASSERT_EQ (plugin->getBusCount (false), 1);
    EXPECT_EQ (plugin->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (plugin->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 0);

    // Each layout change starts from a copy of the current layout. setBusesLayout applies it, and
    // the total output count follows: 1 for mono, 2 again for stereo. 5.1 is only queried and
    // never applied.
    auto mono = plugin->getBusesLayout();
    mono.getChannelSet (false, 0) = juce::AudioChannelSet::mono();
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (mono));
    EXPECT_TRUE (plugin->setBusesLayout (mono));
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 1);

    auto surround = plugin->getBusesLayout();
    surround.getChannelSet (false, 0) = juce::AudioChannelSet::create5point1();
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (surround));

    auto stereo = plugin->getBusesLayout();
    stereo.getChannelSet (false, 0) = juce::AudioChannelSet::stereo();
    EXPECT_TRUE (plugin->setBusesLayout (stereo));
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

// ------------------------------------------------------------------ running

TEST (HostProcessing, BlocksWithAPlayHeadGiveFiniteAudioAndChannelOneNotes)
{
    auto plugin = mustLoad();
    ASSERT_NE (plugin, nullptr);
    TestPlayHead playHead;
    startPlaying (*plugin, playHead);
    const auto check = runBlocks (*plugin, playHead, 400);
    EXPECT_TRUE (check.finite);
    EXPECT_TRUE (check.midiValid);
    stopPlaying (*plugin);
}

TEST (HostProcessing, TwoInstancesLiveAndPlayInOneProcess)
{
    auto first = mustLoad();
    auto second = mustLoad();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    EXPECT_EQ (first->getName(), second->getName());

    // Each instance gets its own head, so the two runs share no transport state.
    TestPlayHead headA, headB;
    startPlaying (*first, headA);
    startPlaying (*second, headB);

    // The second instance processes on its own thread while the first processes on this one, so
    // both run at once.
    std::thread other ([&] { EXPECT_TRUE (runBlocks (*second, headB, 200).finite); });
    EXPECT_TRUE (runBlocks (*first, headA, 200).finite);
    other.join();
    // Lets message-thread work posted by either run be handled before teardown starts.
    pumpMessages (100);

    stopPlaying (*first);
    first.reset(); // the first one goes while the second still lives
    // The survivor must still give finite audio after the other instance is gone.
    EXPECT_TRUE (runBlocks (*second, headB, 10).finite);
    stopPlaying (*second);
}

TEST (HostState, SavedStateRestoresIntoAFreshInstance)
{
    auto source = mustLoad();
    auto target = mustLoad();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);
    // Pumping before the save lets work the new instances posted to the message thread finish, so
    // the saved bytes reflect a settled state.
    pumpMessages (50);

    const auto saved = saveState (*source);
    target->setStateInformation (saved.getData(), (int) saved.getSize());
    // Restore work handled on the message thread must land before the target is saved and compared
    // byte for byte.
    pumpMessages (50);
    EXPECT_EQ (saveState (*target), saved);
}

// ------------------------------------------------------------------ parameters

#if KESTRAVOL_HOST_TEST_FULL

namespace
{
// The parameter's display name and the text its default value shows as.
struct ExpectedParameter
{
    const char* name;
    const char* defaultText;
};

// The host's parameter list, in order; the wrapper's bypass comes after these.
const ExpectedParameter kParameters[] = {
    { "Activity", "48 %" },
    { "Evolution", "20 %" },
    { "Species", "15 %" },
    { "Vozedad", "62 %" },
    { "Mutation", "Off" },
    { "Mutate Pattern", "On" },
    { "Mutate Samples", "On" },
    { "Mutate Timing", "On" },
    { "Mutate Velocity", "On" },
    { "Mutate Texture", "Off" },
    { "Mutate FX", "Off" },
    { "Seed", "1" },
    { "Length", "64 Bars" },
    { "Anchor Mute", "Off" },
    { "Anchor Solo", "Off" },
    { "Anchor Sample", "0" },
    { "Backbeat Mute", "Off" },
    { "Backbeat Solo", "Off" },
    { "Backbeat Sample", "0" },
    { "Subdivision Mute", "Off" },
    { "Subdivision Solo", "Off" },
    { "Subdivision Sample", "0" },
    { "Ghost Mute", "Off" },
    { "Ghost Solo", "Off" },
    { "Ghost Sample", "0" },
    { "Percussion Mute", "Off" },
    { "Percussion Solo", "Off" },
    { "Percussion Sample", "0" },
    { "Texture Mute", "Off" },
    { "Texture Solo", "Off" },
    { "Texture Sample", "0" },
};
// 31 entries; the host sees one more parameter, the bypass, at index 31.
constexpr int kParameterCount = (int) std::size (kParameters);

// A linear search by name, cut to 64 characters. It returns the first match, or nullptr when no
// parameter has that name.
juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (64) == name)
            return p;
    return nullptr;
}

// Normalised value of a seed for the host: the "seed" range is 1..16777215.
float normalisedSeed (int seed)
{
    // Maps seed 1 to 0 and seed 16777215 to 1. For example, seed 4242 gives 4241 / 16777214, about
    // 0.000253. The host turns this back into the plain seed.
    return (float) (seed - 1) / 16777214.0f;
}

struct DirtyCounter final : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    // Only changes flagged as non-parameter state are counted; parameter-only notices are ignored.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++nonParameterChanges;
    }
    // Atomic, so the test thread can read the count whatever thread the callback ran on.
    std::atomic<int> nonParameterChanges { 0 };
};
} // namespace

TEST (HostParameters, ThirtyOneParametersWithNamesDefaultsAndTextsThenTheBypass)
{
    auto plugin = mustLoad();
    ASSERT_NE (plugin, nullptr);
    const auto& params = plugin->getParameters();
    // 31 listed parameters plus the bypass.
    ASSERT_EQ (params.size(), kParameterCount + 1);

    for (int i = 0; i < kParameterCount; ++i)
    {
        SCOPED_TRACE (kParameters[i].name);
        auto* p = params[i];
        EXPECT_EQ (p->getName (64), kParameters[i].name);
        EXPECT_EQ (p->getText (p->getDefaultValue(), 64), kParameters[i].defaultText);
        // A fresh instance must already sit at every default, so its current text equals the
        // default text.
        EXPECT_EQ (p->getCurrentValueAsText(), kParameters[i].defaultText);
        EXPECT_TRUE (p->isAutomatable());
        EXPECT_FALSE (p == plugin->getBypassParameter());
    }
    EXPECT_EQ (params[kParameterCount], plugin->getBypassParameter());
}

TEST (HostParameters, ValueTextsAsTheHostShowsAndParsesThem)
{
    auto plugin = mustLoad();
    ASSERT_NE (plugin, nullptr);
    auto* activity = findParameter (*plugin, "Activity");
    auto* length = findParameter (*plugin, "Length");
    auto* seed = findParameter (*plugin, "Seed");
    ASSERT_NE (activity, nullptr);
    ASSERT_NE (length, nullptr);
    ASSERT_NE (seed, nullptr);

    // Halves round to even.
    EXPECT_EQ (activity->getText (0.485f, 64), "48 %");
    // 0.125 is 12.5, which rounds to the even 12; 0.015 is 1.5, which rounds to the even 2.
    EXPECT_EQ (activity->getText (0.125f, 64), "12 %");
    EXPECT_EQ (activity->getText (0.015f, 64), "2 %");
    EXPECT_EQ (activity->getText (1.0f, 64), "100 %");
    // Parsing tolerates surrounding spaces and a percent sign. Out-of-range numbers clamp to 0 or
    // 1, and text that is not a number reads as 0.
    EXPECT_NEAR (activity->getValueForText (" 48% "), 0.48f, 1.0e-6f);
    EXPECT_FLOAT_EQ (activity->getValueForText ("150"), 1.0f);
    EXPECT_FLOAT_EQ (activity->getValueForText ("-20"), 0.0f);
    EXPECT_FLOAT_EQ (activity->getValueForText ("abc"), 0.0f);

    const char* lengths[] = { "8 Bars", "32 Bars", "64 Bars", "128 Bars", "256 Bars", "Endless" };
    // Length has six choices, spaced 0.2 apart in normalised value: index i sits at i / 5, so 0.2
    // is 32 Bars and 1.0 is Endless.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ (length->getText ((float) i / 5.0f, 64), lengths[i]);

    // The top of the seed range shows as the plain maximum seed.
    EXPECT_EQ (seed->getText (1.0f, 64), "16777215");
}

TEST (HostParameters, TwoInstancesKeepTheirOwnValues)
{
    auto first = mustLoad();
    auto second = mustLoad();
    ASSERT_NE (first, nullptr);
    ASSERT_NE (second, nullptr);
    auto* a = findParameter (*first, "Activity");
    auto* b = findParameter (*second, "Activity");
    ASSERT_NE (a, nullptr);
    ASSERT_NE (b, nullptr);
    // Only the first instance is changed; after pumping, the second must still show its 48 %
    // default.
    a->setValueNotifyingHost (0.9f);
    pumpMessages (50);
    EXPECT_EQ (a->getCurrentValueAsText(), "90 %");
    EXPECT_EQ (b->getCurrentValueAsText(), "48 %");
}

TEST (HostParameters, StateRoundTripCarriesParameterValues)
{
    auto source = mustLoad();
    auto target = mustLoad();
    ASSERT_NE (source, nullptr);
    ASSERT_NE (target, nullptr);
    // Length 0.2 selects index 1, so the target must read 32 Bars; Species is left untouched to
    // show that defaults carry over too.
    const std::pair<const char*, float> changes[] = {
        { "Activity", 0.7f }, { "Seed", normalisedSeed (4242) }, { "Length", 0.2f }, { "Ghost Mute", 1.0f }
    };
    for (const auto& [name, value] : changes)
    {
        // Both instances are checked for each name before use, so a missing parameter fails here
        // instead of dereferencing nullptr below.
        ASSERT_NE (findParameter (*source, name), nullptr) << name;
        ASSERT_NE (findParameter (*target, name), nullptr) << name;
        findParameter (*source, name)->setValueNotifyingHost (value);
    }
    ASSERT_NE (findParameter (*target, "Species"), nullptr);
    pumpMessages (100);

    const auto saved = saveState (*source);
    target->setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages (100);
    for (const auto* name : { "Activity", "Seed", "Length", "Ghost Mute", "Species" })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (findParameter (*target, name)->getCurrentValueAsText(),
                   findParameter (*source, name)->getCurrentValueAsText());
    }
    EXPECT_EQ (findParameter (*target, "Seed")->getCurrentValueAsText(), "4242");
    EXPECT_EQ (findParameter (*target, "Length")->getCurrentValueAsText(), "32 Bars");
}

// Automation arrives on the audio thread; the plug-in regenerates later on the
// message thread and, since the host already knows parameter values, does not
// flag its state as changed.
TEST (HostParameters, SeedAutomationFromTheAudioThreadRegeneratesWithoutDirtyingTheState)
{
    auto plugin = mustLoad();
    ASSERT_NE (plugin, nullptr);
    auto* seed = findParameter (*plugin, "Seed");
    ASSERT_NE (seed, nullptr);
    pumpMessages (100);

    DirtyCounter dirty;
    plugin->addListener (&dirty);
    TestPlayHead playHead;
    startPlaying (*plugin, playHead);

    // 64 seed changes, one per block from 1000 to 1063, followed by four blocks without a change.
    // setValue is used instead of setValueNotifyingHost, as automation arriving from the host
    // would be.
    constexpr int kChanges = 64;
    std::thread audio ([&] {
        runBlocks (*plugin, playHead, kChanges + 4, [&] (int block) {
            if (block < kChanges)
                seed->setValue (normalisedSeed (1000 + block));
        });
    });
    audio.join();
    // The regeneration for the last seed runs on the message thread; its state names that seed.
    const auto lastSeed = juce::String (1000 + kChanges - 1);
    // Waits until the message-thread regeneration has written the last seed, 1063, into the custom
    // state's seed64 property.
    EXPECT_TRUE (pumpUntil ([&] {
        return toTree (saveState (*plugin)).getChildWithName ("VELDMORAN_CUSTOM_STATE")["seed64"].toString() == lastSeed;
    }));
    pumpMessages (100); // a change notice it posted would arrive now

    EXPECT_EQ (seed->getCurrentValueAsText(), lastSeed);
    // The seed changes must produce no change notice flagged as non-parameter state.
    EXPECT_EQ (dirty.nonParameterChanges.load(), 0);

    // The saved state carries the automated seed, so the groove was rebuilt for it.
    auto restored = mustLoad();
    ASSERT_NE (restored, nullptr);
    const auto saved = saveState (*plugin);
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages (100);
    ASSERT_NE (findParameter (*restored, "Seed"), nullptr);
    EXPECT_EQ (findParameter (*restored, "Seed")->getCurrentValueAsText(), juce::String (1000 + kChanges - 1));

    plugin->removeListener (&dirty);
    stopPlaying (*plugin);
}

// A host sets every parameter somewhere off its step, then restores a saved state: each one
// reads exactly the saved value again, also where the off-step value lies on the saved step
// already (a toggle at 0.617 where 1 was saved).
TEST (HostParameters, RestoreSetsEveryParameterToExactlyItsSavedValue)
{
    auto plugin = mustLoad();
    ASSERT_NE (plugin, nullptr);
    const auto parameters = plugin->getParameters();
    ASSERT_GT (parameters.size(), kParameterCount);
    pumpMessages (50);

    // The parameter layout's ranges, in its order: plain minimum, maximum and step.
    struct Layout
    {
        juce::String id;
        double minimum, maximum, step;
        bool toggle;
    };
    std::vector<Layout> layout;
    // The layout has 4 continuous controls, 7 toggles, the seed, bars, and 3 entries per role for
    // 6 roles: 4 + 7 + 1 + 1 + 18 = 31, which the assertion below checks.
    for (const auto* id : { "density", "chaos", "species", "unify" })
        layout.push_back ({ id, 0, 1, 0.001, false });
    for (const auto* id : { "mutation", "mutatePattern", "mutateSample", "mutateTiming", "mutateVelocity",
                            "mutateTexture", "mutateFx" })
        layout.push_back ({ id, 0, 1, 1, true });
    layout.push_back ({ "seed", 1, 16777215, 1, false });
    layout.push_back ({ "bars", 0, 5, 1, false });
    for (const juce::String role : { "Anchor", "Backbeat", "Subdivision", "Ghost", "Percussion", "Texture" })
    {
        layout.push_back ({ "roleMute" + role, 0, 1, 1, true });
        layout.push_back ({ "roleSolo" + role, 0, 1, 1, true });
        layout.push_back ({ "roleSample" + role, 0, 64, 1, false });
    }
    ASSERT_EQ ((int) layout.size(), kParameterCount);

    // A saved state with values spread over every range.
    juce::Random random (0x3861267);
    for (int i = 0; i < kParameterCount; ++i)
        parameters[i]->setValue (random.nextFloat());
    pumpMessages (100);
    const auto saved = saveState (*plugin);
    const auto tree = toTree (saved);
    std::vector<double> expected;
    int togglesOn = 0;
    for (const auto& p : layout)
    {
        const auto param = tree.getChildWithProperty ("id", p.id);
        ASSERT_TRUE (param.isValid()) << p.id;
        // Normalises the saved plain value with the layout's range. For example, bars saved as 3
        // gives (3 - 0) / 5 = 0.6, and roleSample saved as 32 gives 0.5.
        expected.push_back (((double) param.getProperty ("value") - p.minimum) / (p.maximum - p.minimum));
        // Counts toggles saved as on; these are the entries the 0.617 case below exercises.
        togglesOn += p.toggle && expected.back() == 1.0 ? 1 : 0;
    }
    EXPECT_GT (togglesOn, 0); // where the fault showed

    // Off the step by under half a step, towards the middle: each lies on its saved step.
    for (int i = 0; i < kParameterCount; ++i)
    {
        const auto& p = layout[(size_t) i];
        // 0.383 of a step, in normalised units. A toggle's step covers its whole range, so a saved
        // 1 becomes 0.617. For bars, 0.383 / 5 = 0.0766, so a saved 0.6 becomes 0.5234. Moving
        // toward the middle keeps every value inside 0..1.
        const double offset = 0.383 * p.step / (p.maximum - p.minimum);
        const double e = expected[(size_t) i];
        parameters[i]->setValue ((float) (e >= 0.5 ? e - offset : e + offset));
    }
    pumpMessages (100);

    // After the restore, every parameter must read its saved normalised value to within 1e-6, not
    // merely land on the same step.
    plugin->setStateInformation (saved.getData(), (int) saved.getSize());
    pumpMessages (100);
    for (int i = 0; i < kParameterCount; ++i)
        EXPECT_NEAR (parameters[i]->getValue(), expected[(size_t) i], 1e-6) << layout[(size_t) i].id;
}

#endif
