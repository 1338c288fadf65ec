#pragma once

#include "editor/VeldmoranLookAndFeel.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace veldmoran
{
class VeldmoranAudioProcessor;

// The plug-in window. It follows the processor by polling every 33 ms and
// at once on the processor's change messages.
class VeldmoranAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::ChangeListener,
                                      public juce::Timer
{
public:
    explicit VeldmoranAudioProcessorEditor (VeldmoranAudioProcessor& processor);
    ~VeldmoranAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    const juce::String& getShownStatus() const noexcept { return shownStatus; }
    int getRefreshCount() const noexcept { return refreshCount; }

private:
    VeldmoranAudioProcessor& processor;
    VeldmoranLookAndFeel lookAndFeel;
    juce::String shownStatus;
    int refreshCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeldmoranAudioProcessorEditor)
};
} // namespace veldmoran
