/*
 * Draws the view's buttons in two styles chosen by component id. Small ones draw nothing unless
 * they are on or under the pointer; the rest always fill a rounded box from the button's colour
 * ids and add an outline when on or hovered. Edit-pair ids count as small but never get the on
 * fill, so only their text colour shows the state. In both methods a pressed button counts as on.
 */
#include "view/RhythmButtonLookAndFeel.h"

#include "editor/UiFonts.h"
#include "editor/VeldmoranLookAndFeel.h"

#include <algorithm>

namespace veldmoran
{
namespace
{
bool isEditPairId (const juce::String& id) { return id.startsWith ("edit-pair-"); }
} // namespace

// An id with any of the five prefixes is small, which includes every edit-pair- id; otherwise only
// the three exact ids are small.
bool isSmallRhythmButtonId (const juce::String& id)
{
    for (const char* prefix : { "variation-choice-", "event-", "sample-", "role-", "edit-pair-" })
        if (id.startsWith (prefix))
            return true;
    return id == "variation-more" || id == "groove-draw" || id == "groove-erase";
}

void RhythmButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                                    bool highlighted, bool down)
{
    const auto& id = button.getComponentID();
    const bool on = button.getToggleState() || down;
    const bool enabled = button.isEnabled();
    const float w = (float) button.getWidth(), h = (float) button.getHeight();
    // The outline rectangle sits half a pixel inside the fill so the stroke stays inside the
    // button. std::max stops a button under 3 px from giving a negative size.
    const juce::Rectangle<float> fillArea { 1.0f, 1.0f, std::max (w - 2.0f, 0.0f), std::max (h - 2.0f, 0.0f) };
    const juce::Rectangle<float> outlineArea { 1.5f, 1.5f, std::max (w - 3.0f, 0.0f), std::max (h - 3.0f, 0.0f) };
    const juce::Colour hoverFill (0x13515750), hoverOutline (0x52515750);

    if (isSmallRhythmButtonId (id))
    {
        const bool pair = isEditPairId (id);
        // An on pair button draws nothing until hovered, and then gets the hover fill without the
        // outline.
        if (on && ! pair)
        {
            g.setColour (juce::Colour (0xe0f5db44));
            g.fillRoundedRectangle (fillArea, 3.0f);
        }
        else if (highlighted)
        {
            g.setColour (hoverFill);
            g.fillRoundedRectangle (fillArea, 3.0f);
            if (! on)
            {
                g.setColour (hoverOutline);
                g.drawRoundedRectangle (outlineArea, 3.0f, 0.8f);
            }
        }
        return;
    }

    const auto fill = button.findColour (on ? juce::TextButton::buttonOnColourId : juce::TextButton::buttonColourId);
    // Disabled buttons fill at 42 % alpha and outline at 34 %. The outline is 1.2 px wide under
    // the pointer and 0.9 px otherwise.
    g.setColour (fill.withMultipliedAlpha (enabled ? 1.0f : 0.42f));
    g.fillRoundedRectangle (fillArea, 3.0f);
    if (on || highlighted)
    {
        const auto text = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
        g.setColour (text.withMultipliedAlpha (enabled ? 1.0f : 0.34f));
        g.drawRoundedRectangle (outlineArea, 2.0f, highlighted ? 1.2f : 0.9f);
    }
}

void RhythmButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool down)
{
    const auto& id = button.getComponentID();
    const bool small = isSmallRhythmButtonId (id);
    const bool pair = isEditPairId (id);
    const bool on = button.getToggleState() || down;
    // Pair text is 13, other small text 15 and the rest 11. Ids starting with role-sample-current-
    // pass 0.015 instead of 0.02 as makeUiFont's third argument.
    const float height = pair ? 13.0f : (small ? 15.0f : 11.0f);
    g.setFont (makeUiFont (height, uiFontMedium, id.startsWith ("role-sample-current-") ? 0.015f : 0.02f));

    juce::Colour colour;
    if (pair)
        colour = juce::Colour (on ? palette::yellow : palette::dark);
    else if (small)
        colour = juce::Colour (palette::dark);
    else
        colour = button.findColour (on ? juce::TextButton::textColourOnId : juce::TextButton::textColourOffId);
    g.setColour (colour.withMultipliedAlpha (button.isEnabled() ? 0.9f : 0.34f));

    const int w = button.getWidth(), h = button.getHeight();
    // Text drops 1 px while pressed. It is fitted on one line and may squeeze to 66 % width before
    // it is truncated.
    g.drawFittedText (button.getButtonText(), { 3, 1 + (down ? 1 : 0), std::max (w - 6, 0), std::max (h - 2, 0) },
                      juce::Justification::centred, 1, 0.66f);
}
} // namespace veldmoran
