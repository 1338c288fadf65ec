#include <gtest/gtest.h>

#include "../support/AudioFixtures.h"
#include "../support/PlayingTransport.h"
#include "../support/ScopedHome.h"
#include "../support/TempFolder.h"
#include "support/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <thread>

using veldmoran::host::loadPlugin;
using veldmoran::host::pumpMessages;
using veldmoran::host::pumpUntil;
using veldmoran::host::saveState;
using veldmoran::host::splitHostState;
using veldmoran::host::toTree;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

void restoreState (juce::AudioPluginInstance& plugin, const juce::MemoryBlock& state)
{
    plugin.setStateInformation (state.getData(), (int) state.getSize());
}

// The host state with the plug-in's chunk replaced by this tree.
juce::MemoryBlock withTree (const juce::MemoryBlock& hostState, const juce::ValueTree& tree)
{
    auto split = splitHostState (hostState);
    juce::MemoryBlock component;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), component);
    component.append (split.trailer.getData(), split.trailer.getSize());
    auto* element = split.outer->getChildByName ("IComponent");
    element->deleteAllChildElements();
    element->addTextElement (component.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*split.outer, block);
    return block;
}

int exactSounds (const juce::MemoryBlock& state)
{
    int count = 0;
    for (const auto& child : toTree (state).getChildWithName ("VELDMORAN_CUSTOM_STATE"))
        if (child.hasType ("SAMPLE") && child.getProperty ("exactIdentity").toString() == "1")
            ++count;
    return count;
}
} // namespace

// A groove with sounds, hit edits, a Texture Target and an endless length goes
// through the hosted plug-in's state and plays the same in a fresh instance.
TEST (HostState, WorkedGrooveRoundTripsThroughTheHostAndPlaysTheSame)
{
    const auto folder = juce::File::createTempFile ("kestravol-host-state");
    ASSERT_TRUE (folder.createDirectory());
    const veldmoran::test::ScopedHome home { folder };

    juce::String error;
    auto source = loadPlugin (kRate, kBlock, error);
    ASSERT_NE (source, nullptr) << error;
    const auto sourceState = saveState (*source);
    auto tree = toTree (sourceState);
    auto custom = tree.getChildWithName ("VELDMORAN_CUSTOM_STATE");
    ASSERT_TRUE (custom.isValid());

    for (int i = 0; i < 3; ++i)
    {
        const auto file = folder.getChildFile ("hit-" + juce::String (i) + ".wav");
        ASSERT_TRUE (veldmoran::test::writeWav (file, kRate, 1, 8000 + 2000 * i, [i] (int, juce::int64 n) {
            const double t = (double) n / kRate;
            return (float) (0.6 * std::exp (-t * (10.0 + 5.0 * i)) * std::sin (t * (200.0 + 150.0 * i)));
        }));
        juce::ValueTree sample ("SAMPLE");
        sample.setProperty ("path", file.getFullPathName(), nullptr);
        sample.setProperty ("missing", "0", nullptr);
        custom.addChild (sample, 2, nullptr);
    }
    auto longForm = custom.getChildWithName ("LONG_FORM");
    longForm.setProperty ("length", 0, nullptr);
    longForm.setProperty ("family", 4, nullptr);
    for (auto child : tree)
        if (child.getProperty ("id").toString() == "bars")
            child.setProperty ("value", 5.0, nullptr);
    custom.setProperty ("seed64", "777", nullptr);
    juce::ValueTree overrides ("LONG_FORM_OVERRIDES");
    juce::ValueTree drawn ("EVENT");
    for (const auto& [key, value] : { std::pair<const char*, const char*> { "absoluteBar", "1" }, { "userDrawn", "1" },
                                      { "suppressed", "0" }, { "id", "9000001" }, { "beat", "1.5" }, { "role", "Ghost" },
                                      { "velocity", "0.7" }, { "microtiming", "0.01" } })
        drawn.setProperty (key, value, nullptr);
    overrides.appendChild (drawn, nullptr);
    custom.addChild (overrides, 1, nullptr);
    auto target = custom.getChildWithName ("TEXTURE_TARGET");
    target.setProperty ("blend", "0.6", nullptr);
    target.setProperty ("brightness", "0.7", nullptr);
    target.setProperty ("referenceDerived", "1", nullptr);
    target.setProperty ("sourceName", "reference loop", nullptr);

    auto first = loadPlugin (kRate, kBlock, error);
    ASSERT_NE (first, nullptr) << error;
    restoreState (*first, withTree (sourceState, tree));
    ASSERT_TRUE (pumpUntil ([&] { return exactSounds (saveState (*first)) == 3; }));
    const auto worked = saveState (*first);

    auto second = loadPlugin (kRate, kBlock, error);
    ASSERT_NE (second, nullptr) << error;
    restoreState (*second, worked);
    ASSERT_TRUE (pumpUntil ([&] { return saveState (*second) == worked; }));

    // A third instance with another state in the same process leaves the others alone.
    auto otherTree = toTree (worked);
    otherTree.getChildWithName ("VELDMORAN_CUSTOM_STATE").setProperty ("seed64", "4321", nullptr);
    auto third = loadPlugin (kRate, kBlock, error);
    ASSERT_NE (third, nullptr) << error;
    restoreState (*third, withTree (worked, otherTree));
    pumpUntil ([&] { return exactSounds (saveState (*third)) == 3; });
    EXPECT_NE (saveState (*third), worked);
    EXPECT_EQ (saveState (*second), worked);
    EXPECT_EQ (saveState (*first), worked);

    // The first instance's sounds are loaded (its identities came from them). The second one's
    // state reads the same from the moment it is restored, while its sounds still load: it
    // plays the same once they are in.
    const auto a = veldmoran::test::renderPlaying (*first, kRate, kBlock, 300);
    veldmoran::test::RenderedOutput b;
    EXPECT_TRUE (pumpUntil ([&] {
        b = veldmoran::test::renderPlaying (*second, kRate, kBlock, 300);
        return b.audio == a.audio;
    }));
    const auto c = veldmoran::test::renderPlaying (*third, kRate, kBlock, 300);
    EXPECT_FALSE (a.midi.empty());
    EXPECT_TRUE (std::any_of (a.audio.begin(), a.audio.end(), [] (float x) { return x != 0.0f; }));
    EXPECT_EQ (a.midi, b.midi);
    EXPECT_NE (a.midi, c.midi);

    first.reset();
    second.reset();
    third.reset();
    source.reset();
    pumpMessages (50);
    folder.deleteRecursively();
}

// ------------------------------------------------------------------ a bounce right after a project opens

namespace
{
// A transport playing from zero at 120 BPM in 4/4; one bar is two seconds.
constexpr int kBarBlocks = (int) (2.0 * kRate / kBlock) + 1;

// A host state whose plug-in chunk names every sound of a kit folder of 100 short drum hits
// written now, so the restore's import has real work to do.
juce::MemoryBlock stateNamingAKit (juce::AudioPluginInstance& plugin, const juce::File& kitFolder)
{
    const auto hostState = saveState (plugin);
    auto tree = toTree (hostState);
    auto custom = tree.getChildWithName ("VELDMORAN_CUSTOM_STATE");
    EXPECT_TRUE (kitFolder.createDirectory());
    for (int i = 0; i < 100; ++i)
    {
        const auto file = kitFolder.getChildFile ("hit-" + juce::String (i).paddedLeft ('0', 3) + ".wav");
        const double hz = 60.0 + 37.0 * i, decay = 6.0 + (i % 9);
        EXPECT_TRUE (veldmoran::test::writeWav (file, kRate, 1, 9600 + 240 * (i % 20), [=] (int, juce::int64 n) {
            const double t = (double) n / kRate;
            return (float) (0.7 * std::exp (-t * decay) * std::sin (6.283185307179586 * hz * t));
        }));
        juce::ValueTree sample ("SAMPLE");
        sample.setProperty ("path", file.getFullPathName(), nullptr);
        custom.appendChild (sample, nullptr);
    }
    return withTree (hostState, tree);
}

float renderPeak (juce::AudioPluginInstance& plugin, veldmoran::test::PlayingHead& head, int blocks)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    float peak = 0.0f;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        midi.clear();
        plugin.processBlock (buffer, midi);
        peak = std::max (peak, buffer.getMagnitude (0, kBlock));
        head.samples += kBlock;
    }
    return peak;
}
} // namespace

// A DAW opens a project and bounces it at once, faster than real time, on a render thread of
// its own while its message thread waits for the bounce: the kit plays from the first bar.
TEST (HostBounce, AnOfflineBounceRightAfterTheProjectOpensIsNotSilentInItsFirstBar)
{
    const veldmoran::test::TempFolder folder;
    juce::String error;
    auto source = loadPlugin (kRate, kBlock, error);
    ASSERT_NE (source, nullptr) << error;
    const auto project = stateNamingAKit (*source, folder.child ("kit"));

    auto plugin = loadPlugin (kRate, kBlock, error);
    ASSERT_NE (plugin, nullptr) << error;
    veldmoran::test::PlayingHead head (kRate);
    plugin->setPlayHead (&head);
    plugin->setNonRealtime (true);
    plugin->prepareToPlay (kRate, kBlock);
    restoreState (*plugin, project);

    float firstBar = 0.0f;
    std::thread bounce ([&] { firstBar = renderPeak (*plugin, head, kBarBlocks); });
    bounce.join(); // the message thread does nothing else meanwhile
    EXPECT_GT (firstBar, 0.01f);
    EXPECT_GT (exactSounds (saveState (*plugin)), 0);

    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
}

// Live playback of the same project goes on at once: its first block returns while the import
// is still running (the state names none of the kit's rebuilt sounds yet), and the kit plays
// once the import is in.
TEST (HostBounce, RealTimePlaybackRightAfterTheProjectOpensNeverWaitsForTheSounds)
{
    const veldmoran::test::TempFolder folder;
    juce::String error;
    auto source = loadPlugin (kRate, kBlock, error);
    ASSERT_NE (source, nullptr) << error;
    const auto project = stateNamingAKit (*source, folder.child ("kit"));

    // The state is saved under the lock the import's result is applied under, so a save
    // after the block that still names no rebuilt sound proves the block did not wait.
    // A machine that finished the whole import before the block proves nothing: try again
    // with a fresh instance.
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    veldmoran::test::PlayingHead head (kRate);
    bool shown = false;
    for (int attempt = 0; attempt < 8 && ! shown; ++attempt)
    {
        if (plugin != nullptr)
        {
            plugin->releaseResources();
            plugin->setPlayHead (nullptr);
        }
        plugin = loadPlugin (kRate, kBlock, error);
        ASSERT_NE (plugin, nullptr) << error;
        head.samples = 0;
        plugin->setPlayHead (&head);
        plugin->setNonRealtime (false);
        plugin->prepareToPlay (kRate, kBlock);
        restoreState (*plugin, project);

        float firstBlock = -1.0f;
        std::thread live ([&] { firstBlock = renderPeak (*plugin, head, 1); });
        live.join();
        if (exactSounds (saveState (*plugin)) != 0)
            continue;
        shown = true;
        EXPECT_EQ (firstBlock, 0.0f);
    }
    ASSERT_TRUE (shown) << "every import finished before the first block";

    ASSERT_TRUE (pumpUntil ([&] { return exactSounds (saveState (*plugin)) > 0; }));
    plugin->releaseResources();
    head.samples = 0;
    plugin->prepareToPlay (kRate, kBlock);
    EXPECT_GT (renderPeak (*plugin, head, kBarBlocks), 0.01f);

    plugin->releaseResources();
    plugin->setPlayHead (nullptr);
}
