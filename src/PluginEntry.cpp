#include "processor/VeldmoranAudioProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace
{
// Stands in when the processor cannot be built (out of memory, no threads):
// the wrapper needs an object, and an exception must not reach the host.
// Silent, with the plug-in's identity and buses.
class UnavailableProcessor final : public juce::AudioProcessor
{
public:
    // One enabled stereo output and no input bus, which is one of the layouts
    // isBusesLayoutSupported accepts.
    UnavailableProcessor()
        : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
    {
    }

    const juce::String getName() const override { return "KESTRAVOL"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    // The output is silence and any incoming MIDI is dropped, so nothing passes through.
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
    {
        buffer.clear();
        midi.clear();
    }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override
    {
        const auto out = layouts.getMainOutputChannelSet();
        return layouts.getMainInputChannels() == 0
               && (out == juce::AudioChannelSet::stereo() || out == juce::AudioChannelSet::mono());
    }
    double getTailLengthSeconds() const override { return 2.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return "Current Vodozu RER"; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    try
    {
        return new veldmoran::VeldmoranAudioProcessor (juce::String());
    }
    catch (...)
    {
    }
    try
    {
        return new UnavailableProcessor();
    }
    catch (...)
    {
        return nullptr;
    }
}
