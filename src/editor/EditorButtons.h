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

// The window's tooltip popup; it keeps the delay it was given, which the framework does not tell.
class EditorTooltipWindow : public juce::TooltipWindow
{
public:
    EditorTooltipWindow (juce::Component* parent, int delayMs) : juce::TooltipWindow (parent, delayMs), delay (delayMs) {}

    int getDelayMs() const noexcept { return delay; }

private:
    int delay;
};

// The three-line tray button; its toggle state follows the tray (set by the editor).
class WorkbenchToggleButton : public juce::Button
{
public:
    WorkbenchToggleButton();

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;
};
} // namespace veldmoran
