#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace veldmoran::test
{
// Puts a component on the desktop as a shown window at the screen's top left, and the pointer
// at the far corner of the screen, over nothing of it: no hover and no tooltip answer a pointer
// that a new X server happens to leave over the window.
inline void showAsWindowAwayFromPointer (juce::Component& c)
{
    c.setTopLeftPosition (0, 0);
    c.addToDesktop (0);
    c.setVisible (true);
    const auto screen = juce::Desktop::getInstance().getDisplays().getTotalBounds (true);
    juce::Desktop::setMousePosition (screen.getBottomRight() - juce::Point<int> (2, 2));
}
} // namespace veldmoran::test
