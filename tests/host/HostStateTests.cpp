#include <gtest/gtest.h>

#include "../support/AudioFixtures.h"
#include "../support/PlayingTransport.h"
#include "../support/ScopedHome.h"
#include "support/PluginHost.h"

#include <algorithm>
#include <cmath>
#include <functional>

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
