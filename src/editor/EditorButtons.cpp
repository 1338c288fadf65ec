/*
 * Implements the drag-aware EXPORT button and the painting of the tray toggle. HarvestButton
 * measures each drag from the press point with dragDistance, fires its callback at most once per
 * press, and resets on release. WorkbenchToggleButton paints three lines whose end dots swap sides
 * with its toggle state.
 */
#include "editor/EditorButtons.h"

#include "editor/VeldmoranLookAndFeel.h"

#include <cmath>

namespace veldmoran
{
int dragDistance (juce::Point<int> from, juce::Point<int> to) noexcept
{
    const double dx = (double) to.x - from.x;
    const double dy = (double) to.y - from.y;
    // Euclidean length rounded to the nearest pixel: a drag to (5, 5) measures 7.07 and counts as
    // 7, while one to (4, 5) counts as only 6.
    return (int) std::lround (std::hypot (dx, dy));
}

HarvestButton::HarvestButton() : juce::TextButton ("EXPORT") {}

void HarvestButton::mouseDrag (const juce::MouseEvent& e)
{
    // The base handling runs first, so normal button behaviour continues while dragFired blocks
    // repeats.
    juce::TextButton::mouseDrag (e);
    if (dragFired)
        return;
    if (dragDistance (e.getMouseDownPosition(), e.getPosition()) >= 7)
    {
        dragFired = true;
        if (dragCallback)
            dragCallback();
    }
}

void HarvestButton::mouseUp (const juce::MouseEvent& e)
{
    juce::TextButton::mouseUp (e);
    dragFired = false;
}

WorkbenchToggleButton::WorkbenchToggleButton() : juce::Button ("Control tray")
{
    setToggleable (true);
    setClickingTogglesState (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setWantsKeyboardFocus (true);
}

void WorkbenchToggleButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = (float) getWidth();
    const float h = (float) getHeight();
    const auto ink = paletteColour (palette::dark, isEnabled() ? 1.0f : 0.44f);

    const float boxW = std::max (w - 14.0f, 0.0f);
    const float boxH = std::max (h - 14.0f, 0.0f);
    if (down || highlighted)
    {
        g.setColour (paletteColour (palette::dark, down ? 0.22f : 0.12f));
        g.fillRoundedRectangle (7.0f, 7.0f, boxW, boxH, 3.0f);
    }

    const float lineW = std::max (boxW - 12.0f, 0.0f);
    const float lineH = std::max (boxH - 12.0f, 0.0f);
    g.setColour (ink);
    for (const float y : { 13.0f, 13.0f + lineH / 2.0f, 13.0f + lineH })
        g.drawLine (13.0f, y, 13.0f + lineW, y, 1.6f);

    const bool on = getToggleState();
    // The top and bottom dots swap ends with the toggle. With 40 px bounds lineW is 14, so when on
    // the top dot sits at x 23 and the bottom at x 17, and the reverse when off.
    const float dots[3][2] = { { on ? 13.0f + lineW - 4.0f : 17.0f, 13.0f },
                               { 13.0f + lineW / 2.0f, 13.0f + lineH / 2.0f },
                               { on ? 17.0f : 13.0f + lineW - 4.0f, 13.0f + lineH } };
    for (const auto& dot : dots)
        g.fillEllipse (dot[0] - 2.4f, dot[1] - 2.4f, 4.8f, 4.8f);

    if (hasKeyboardFocus (true))
        g.drawRoundedRectangle (2.0f, 2.0f, std::max (w - 4.0f, 0.0f), std::max (h - 4.0f, 0.0f), 4.0f, 1.4f);
}
} // namespace veldmoran
