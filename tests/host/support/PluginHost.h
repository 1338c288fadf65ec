#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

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
} // namespace veldmoran::host
