#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace veldmoran
{
// Distance of a press-and-drag in whole pixels, as the drag-out gesture measures it.
int dragDistance (juce::Point<int> from, juce::Point<int> to) noexcept;

// The EXPORT arrow: a click opens the export menu, a drag of 7 px or more
// starts the drag-out once per press.
class HarvestButton : public juce::TextButton
{
public:
    HarvestButton();

    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;

    std::function<void()> dragCallback;
    bool hasDragFired() const noexcept { return dragFired; }

private:
    bool dragFired = false;
};

// The three-line tray button; its toggle state follows the tray (set by the editor).
class WorkbenchToggleButton : public juce::Button
{
public:
    WorkbenchToggleButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};
} // namespace veldmoran
