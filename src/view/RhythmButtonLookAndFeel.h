#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace veldmoran
{
// The view's small buttons: drawn by component id; true for the ids in the small style.
bool isSmallRhythmButtonId (const juce::String& componentId);

// Look and feel of the view's own small buttons; owned by the view so that
// no button outlives it.
class RhythmButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool highlighted, bool down) override;
    void drawButtonText (juce::Graphics&, juce::TextButton&, bool highlighted, bool down) override;
};
} // namespace veldmoran
