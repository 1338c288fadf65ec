#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

namespace veldmoran::host
{
// The built KESTRAVOL.vst3 bundle.
juce::File pluginBundle();

// The descriptions the VST3 factory of the bundle reports.
juce::OwnedArray<juce::PluginDescription> scanBundle();

// A new instance of the bundle's plug-in, or null with the reason in error.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (double sampleRate, int blockSize, juce::String& error);

// The program list the component publishes through IUnitInfo, as a host's
// preset browser reads it (JUCE's own host lists programs only when a
// program-change parameter exists).
struct ProgramList
{
    bool found = false;
    int count = 0;
    juce::StringArray names;
};
ProgramList readProgramList (juce::AudioPluginInstance& instance);

// Runs the message loop of this thread for the given time.
void pumpMessages (int milliseconds);

// Runs the message loop until the condition holds (or half a minute has passed).
bool pumpUntil (const std::function<bool()>& done);

// The state the host saves for the instance.
juce::MemoryBlock saveState (juce::AudioPluginInstance& plugin);

// The host keeps the component's and the controller's state in an XML of its own; the
// component's stream is the plug-in's chunk followed by the wrapper's own bytes.
struct HostState
{
    std::unique_ptr<juce::XmlElement> outer;
    juce::MemoryBlock chunk;
    juce::MemoryBlock trailer;
};
HostState splitHostState (const juce::MemoryBlock& state);

// The plug-in's own state tree inside a host state.
juce::ValueTree toTree (const juce::MemoryBlock& hostState);
} // namespace veldmoran::host
