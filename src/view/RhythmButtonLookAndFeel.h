#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace veldmoran
{
// Look and feel of the view's own small buttons; owned by the view so that
// no button outlives it.
class RhythmButtonLookAndFeel : public juce::LookAndFeel_V4
{
};
} // namespace veldmoran
