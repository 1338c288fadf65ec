#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace veldmoran
{
// A rail's link to its parameter. The framework's slider attachment does not end a gesture
// that is still open when it goes (the window closed before the mouse came up): the host would
// keep the parameter touched and, in touch or latch mode, go on writing its last value over the
// user's automation. This one ends such a gesture as it goes, so each gesture the rail began
// ends exactly once.
class RailAttachment : private juce::Slider::Listener
{
public:
    RailAttachment (juce::RangedAudioParameter& parameter, juce::Slider& rail, juce::UndoManager* undoManager);
    ~RailAttachment() override;

private:
    // Beside the framework's attachment on the same rail: they hear the same drag start and end.
    void sliderValueChanged (juce::Slider*) override {}
    void sliderDragStarted (juce::Slider*) override { gestureOpen = true; }
    void sliderDragEnded (juce::Slider*) override { gestureOpen = false; }

    juce::RangedAudioParameter& parameter;
    juce::Slider& rail;
    juce::SliderParameterAttachment attachment;
    bool gestureOpen = false;

    JUCE_DECLARE_NON_COPYABLE (RailAttachment)
};
} // namespace veldmoran
