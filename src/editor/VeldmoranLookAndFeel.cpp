/*
 * Draws the editor's controls in a flat palette of dark, light grey and yellow, choosing each
 * button's or combo box's style from its component ID and handing any other control to
 * LookAndFeel_V4. The constructor fills the framework colour table once. The draw methods build
 * translucent palette colours through paletteColour, which uses alphaByte to turn a float alpha
 * into a byte. Header icons, tray icons and mutation toggles each get their own fill, glyph and
 * focus ring, and the combo box with ID "length-selector" gets a drawn chevron. Tooltips are sized
 * and drawn from the same text layout, so the box and its text agree.
 */
#include "editor/VeldmoranLookAndFeel.h"

#include "editor/ControlGlyphs.h"
#include "editor/UiFonts.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
std::uint8_t alphaByte (float alpha) noexcept
{
    // The negated test sends NaN to 0 along with zero and negative values, because every
    // comparison with NaN is false.
    if (! (alpha > 0.0f))
        return 0;
    if (alpha >= 1.0f)
        return 255;
    return (std::uint8_t) std::clamp ((int) std::lround (255.0f * alpha), 0, 255);
}

// withAlpha replaces the alpha byte of argb rather than scaling it, so the palette's own 0xff
// alpha plays no part.
juce::Colour paletteColour (std::uint32_t argb, float alpha) noexcept
{
    return juce::Colour (argb).withAlpha (alphaByte (alpha));
}

bool isHeaderIconId (const juce::String& id)
{
    // Built once on first use. contains compares case-sensitively by default, so an ID must match
    // one entry exactly.
    static const juce::StringArray ids { "add-sounds", "clear-sounds", "new-groove", "random", "nav-edit", "nav-sounds", "export" };
    return ids.contains (id);
}

bool isTrayIconId (const juce::String& id)
{
    static const juce::StringArray ids { "learn-midi", "load-dna", "texture-target", "clear-texture-target",
                                         "history-previous", "history-next", "history-new" };
    return ids.contains (id);
}

bool isMutationToggleId (const juce::String& id)
{
    // Any ID with this prefix counts. drawToggleButton passes the full ID on to drawMutationGlyph.
    return id.startsWith ("mutation-");
}

namespace
{
juce::Colour dark (float alpha) { return paletteColour (palette::dark, alpha); }
juce::Colour yellow (float alpha) { return paletteColour (palette::yellow, alpha); }

void outlineFocus (juce::Graphics& g, juce::Rectangle<float> r, float corner, float thickness, juce::Colour colour)
{
    g.setColour (colour);
    g.drawRoundedRectangle (r, corner, thickness);
}
} // namespace

VeldmoranLookAndFeel::VeldmoranLookAndFeel()
{
    // Each value is ARGB with alpha in the top byte. For example, 0x8c515750 is the dark colour at
    // alpha 140 of 255, and the two 0x00000000 entries make the slider text box background and
    // outline fully transparent.
    const std::pair<int, std::uint32_t> fixedColours[] = {
        { juce::ResizableWindow::backgroundColourId, 0xffa9aaa5 },
        { juce::Label::textColourId, 0xff515750 },
        { juce::TextButton::buttonColourId, 0xffa9aaa5 },
        { juce::TextButton::buttonOnColourId, 0xfff5db44 },
        { juce::TextButton::textColourOffId, 0xff515750 },
        { juce::TextButton::textColourOnId, 0xff515750 },
        { juce::Slider::textBoxTextColourId, 0xff515750 },
        { juce::Slider::textBoxBackgroundColourId, 0x00000000 },
        { juce::Slider::textBoxOutlineColourId, 0x00000000 },
        { juce::Slider::rotarySliderFillColourId, 0xfff5db44 },
        { juce::Slider::trackColourId, 0xfff5db44 },
        { juce::Slider::thumbColourId, 0xfff5db44 },
        { juce::ComboBox::backgroundColourId, 0xffa9aaa5 },
        { juce::ComboBox::outlineColourId, 0x8c515750 },
        { juce::ComboBox::textColourId, 0xff515750 },
        { juce::ComboBox::arrowColourId, 0xff515750 },
        { juce::TextEditor::backgroundColourId, 0xffa9aaa5 },
        { juce::TextEditor::outlineColourId, 0x80515750 },
        { juce::TextEditor::focusedOutlineColourId, 0xff515750 },
        { juce::TextEditor::textColourId, 0xff515750 },
        { juce::TextEditor::highlightColourId, 0x59f5db44 },
        { juce::PopupMenu::backgroundColourId, 0xffa9aaa5 },
        { juce::PopupMenu::textColourId, 0xff515750 },
        { juce::TooltipWindow::backgroundColourId, 0xffa9aaa5 },
        { juce::TooltipWindow::textColourId, 0xff515750 },
        { juce::TooltipWindow::outlineColourId, 0x8c515750 },
        { juce::ProgressBar::backgroundColourId, 0xff515750 },
        { juce::ProgressBar::foregroundColourId, 0xfff5db44 },
    };
    // Colours set on the look and feel are what components find when they have no colour of their
    // own for that ID.
    for (auto [id, argb] : fixedColours)
        setColour (id, juce::Colour (argb));
}

void VeldmoranLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour& backgroundColour,
                                                 bool highlighted, bool down)
{
    const auto& id = button.getComponentID();
    // The fill rectangle is inset 1 px on every side, and std::max stops tiny buttons from getting
    // negative sizes. A 40×30 button gives r = (1, 1, 38, 28) and a focus ring of (3.5, 3.5, 33,
    // 23).
    const float w = std::max (0.0f, (float) button.getWidth() - 2.0f);
    const float h = std::max (0.0f, (float) button.getHeight() - 2.0f);
    const juce::Rectangle<float> r (1.0f, 1.0f, w, h);
    const juce::Rectangle<float> focusRing (3.5f, 3.5f, std::max (0.0f, w - 5.0f), std::max (0.0f, h - 5.0f));
    // Passing true also counts focus held by a child of the button.
    const bool focused = button.hasKeyboardFocus (true);

    if (isHeaderIconId (id))
    {
        // Toggled wins over pressed, and pressed wins over hover. When none of them holds, no
        // colour is set and the fill below is skipped, so an idle header icon has no background.
        if (button.getToggleState())
            g.setColour (juce::Colour (0xf0f5db44));
        else if (down)
            g.setColour (yellow (0.86f));
        else if (highlighted)
            g.setColour (yellow (0.64f));
        if (button.getToggleState() || down || highlighted)
            g.fillRoundedRectangle (r, 4.0f);
        if (focused)
            outlineFocus (g, focusRing, 2.6f, 1.1f, juce::Colour (0xeb515750));
        return;
    }
    if (isTrayIconId (id))
    {
        // Tray icons show no toggled state. A pressed icon is filled twice as dark as a hovered
        // one.
        if (down || highlighted)
        {
            g.setColour (dark (down ? 0.16f : 0.08f));
            g.fillRoundedRectangle (r, 4.0f);
        }
        if (focused)
            outlineFocus (g, focusRing, 3.0f, 1.1f, juce::Colour (0xeb515750));
        return;
    }
    // Buttons outside the styled groups keep the framework's drawing.
    LookAndFeel_V4::drawButtonBackground (g, button, backgroundColour, highlighted, down);
}

juce::Font VeldmoranLookAndFeel::getTextButtonFont (juce::TextButton&, int buttonHeight)
{
    // The font scales with the button height within 10.5 to 14. A 30 px button gives 10.2, raised
    // to 10.5; a 40 px button gives 13.6.
    return makeUiFont (std::clamp (0.34f * (float) buttonHeight, 10.5f, 14.0f), uiFontMedium, 0.025f);
}

void VeldmoranLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool highlighted, bool down)
{
    const auto& id = button.getComponentID();
    const bool enabled = button.isEnabled();

    if (isHeaderIconId (id))
    {
        const int width = std::max (0, button.getWidth() - 4);
        const int height = std::max (0, button.getHeight() - 2);
        // At 32 px height the font is 0.48 × 32 = 15.36, inside the 14 to 18 range.
        g.setFont (makeUiFont (std::clamp (0.48f * (float) button.getHeight(), 14.0f, 18.0f), uiFontMedium, 0.0f));
        g.setColour (dark (enabled ? 0.94f : 0.38f));
        // The text box starts 1 px lower when the button is pressed. A limit of one line with a
        // minimum horizontal scale of 0.9 means long text is squeezed rather than wrapped.
        g.drawFittedText (button.getButtonText(), { 2, down ? 2 : 1, width, height }, juce::Justification::centred, 1, 0.9f);
        return;
    }
    if (isTrayIconId (id))
    {
        // The glyph gets the whole button and drops 0.7 px while the button is pressed.
        drawTrayGlyph (g, id, { 0.0f, down ? 0.7f : 0.0f, (float) button.getWidth(), (float) button.getHeight() },
                       dark (enabled ? 0.92f : 0.3f));
        return;
    }
    LookAndFeel_V4::drawButtonText (g, button, highlighted, down);
}

void VeldmoranLookAndFeel::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool down)
{
    const auto& id = button.getComponentID();
    if (! isMutationToggleId (id))
    {
        LookAndFeel_V4::drawToggleButton (g, button, highlighted, down);
        return;
    }

    const bool enabled = button.isEnabled();
    const float width = (float) button.getWidth(), height = (float) button.getHeight();
    // Side of the square is the smaller dimension minus 6, capped at 32 and never below 1. A 40×50
    // toggle gives 34, capped to 32, placed at (4, 9).
    const float m = std::max (1.0f, std::min (std::min (width, height) - 6.0f, 32.0f));
    const juce::Rectangle<float> s ((width - m) / 2.0f, (height - m) / 2.0f + (down ? 0.7f : 0.0f), m, m);

    if (button.getToggleState())
    {
        g.setColour (yellow (enabled ? 0.96f : 0.42f));
        g.fillRoundedRectangle (s, 4.0f);
    }
    else if (highlighted || down)
    {
        g.setColour (dark (down ? 0.18f : 0.13f));
        g.fillRoundedRectangle (s, 4.0f);
    }
    // The glyph is drawn after the fill so that it sits on top of it.
    drawMutationGlyph (g, id, s, dark (enabled ? 0.94f : 0.32f));
    if (button.hasKeyboardFocus (true))
        outlineFocus (g, { s.getX() - 2.0f, s.getY() - 2.0f, m + 4.0f, m + 4.0f }, 5.0f, 1.4f, juce::Colour (0xf5515750));
}

void VeldmoranLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown,
                                         int buttonX, int buttonY, int buttonW, int buttonH, juce::ComboBox& box)
{
    if (box.getComponentID() != "length-selector")
    {
        LookAndFeel_V4::drawComboBox (g, width, height, isButtonDown, buttonX, buttonY, buttonW, buttonH, box);
        return;
    }

    // Filling from 0.5 with a size of width − 1 keeps the pressed background within the
    // component's edges.
    const float w = std::max (0.0f, (float) width - 1.0f);
    const float h = std::max (0.0f, (float) height - 1.0f);
    if (isButtonDown)
    {
        g.setColour (dark (0.09f));
        g.fillRoundedRectangle ({ 0.5f, 0.5f, w, h }, 3.0f);
    }

    // The chevron's centre sits 12 px in from the right edge, so width 80 gives cx = 67.5. It
    // spans 7 px across and 3.5 px down, and drops 1 px while pressed.
    const float cx = w + 0.5f - 12.0f;
    const float cy = h / 2.0f + 0.5f + (isButtonDown ? 1.0f : 0.0f);
    juce::Path chevron;
    chevron.startNewSubPath (cx - 3.5f, cy - 1.5f);
    chevron.lineTo (cx, cy + 2.0f);
    chevron.lineTo (cx + 3.5f, cy - 1.5f);
    g.setColour (juce::Colour (0xd1515750));
    g.strokePath (chevron, juce::PathStrokeType (1.1f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));

    if (box.hasKeyboardFocus (true))
        outlineFocus (g, { 1.5f, 1.5f, std::max (0.0f, w - 2.0f), std::max (0.0f, h - 2.0f) }, 3.0f, 1.4f, dark (0.92f));
}

juce::Font VeldmoranLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return makeUiFont (12.0f, uiFontRegular, 0.02f);
}

juce::Font VeldmoranLookAndFeel::getLabelFont (juce::Label& label)
{
    // Each label keeps the font it was given instead of taking a look-and-feel default.
    return label.getFont();
}

void VeldmoranLookAndFeel::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                             float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                             juce::Slider& slider)
{
    if (style != juce::Slider::LinearHorizontal)
    {
        LookAndFeel_V4::drawLinearSlider (g, x, y, width, height, sliderPos, minSliderPos, maxSliderPos, style, slider);
        return;
    }

    // A disabled slider draws everything at 42% of its alpha.
    const float a = slider.isEnabled() ? 1.0f : 0.42f;
    // The track is inset 9 px at each end. std::max keeps the clamp's upper bound from falling
    // below the lower one when the slider is narrower than 18 px, which std::clamp does not allow.
    const float left = (float) x + 9.0f, right = (float) (x + width) - 9.0f;
    const float p = std::clamp (sliderPos, left, std::max (left, right));
    // The line sits 46% of the way down, but never more than 36 px below the top. Height 60 gives
    // 27.6; height 100 gives 36.
    const float lineY = (float) y + std::min (0.46f * (float) height, 36.0f);

    g.setColour (dark (0.66f * a));
    g.drawLine (left, lineY, right, lineY, 1.0f);
    // The track colour's alpha is replaced by 0.76·a, while the thumb colour's own alpha is
    // multiplied by a.
    g.setColour (slider.findColour (juce::Slider::trackColourId).withAlpha (alphaByte (0.76f * a)));
    g.drawLine (left, lineY, p, lineY, 2.0f);
    g.setColour (slider.findColour (juce::Slider::thumbColourId).withMultipliedAlpha (a));
    // The thumb is an 8×13 bar centred on the value position and the line.
    g.fillRect (p - 4.0f, lineY - 6.5f, 8.0f, 13.0f);

    if (slider.hasKeyboardFocus (true))
        outlineFocus (g, { (float) x + 1.5f, (float) y + 1.5f, std::max (0.0f, (float) width - 3.0f), std::max (0.0f, (float) height - 3.0f) },
                      3.0f, 1.4f, juce::Colour (0xeb515750));
}

juce::Label* VeldmoranLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = LookAndFeel_V4::createSliderTextBox (slider);
    // Only the font of the framework's text box is changed; everything else about the box stays as
    // LookAndFeel_V4 makes it.
    label->setFont (makeUiFont (10.5f, uiFontRegular, 0.015f));
    return label;
}

juce::Font VeldmoranLookAndFeel::getSliderPopupFont (juce::Slider&)
{
    return makeUiFont (12.0f, uiFontMedium, 0.01f);
}

juce::Font VeldmoranLookAndFeel::getPopupMenuFont()
{
    return makeUiFont (12.5f, uiFontRegular, 0.01f);
}

juce::TextLayout layoutTooltipText (const juce::String& text, juce::Colour colour)
{
    juce::AttributedString attributed;
    attributed.setJustification (juce::Justification::centred);
    attributed.append (text, makeUiFont (12.0f, uiFontRegular, 0.0f), colour);
    juce::TextLayout layout;
    // The height limit is large enough that no line is dropped, so only the 380 px width shapes
    // the wrapping.
    layout.createLayoutWithBalancedLineLengths (attributed, 380.0f, 10000000.0f);
    return layout;
}

juce::Rectangle<int> VeldmoranLookAndFeel::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                                             juce::Rectangle<int> parentArea)
{
    const auto layout = layoutTooltipText (tipText, findColour (juce::TooltipWindow::textColourId));
    // The extra 16 px across and 10 px down leave room around the centred text.
    const int w = juce::roundToInt (layout.getWidth() + 16.0f);
    const int h = juce::roundToInt (layout.getHeight() + 10.0f);
    // The box opens on the side away from the parent's centre. With a parent spanning x 0 to 1000,
    // a pointer at x = 700 and w = 200, x = 700 − 212 = 488. The result is then pushed back inside
    // parentArea.
    const int x = screenPos.x > parentArea.getCentreX() ? screenPos.x - (w + 12) : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getCentreY() ? screenPos.y - (h + 6) : screenPos.y + 6;
    return juce::Rectangle<int> (x, y, w, h).constrainedWithin (parentArea);
}

void VeldmoranLookAndFeel::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    // The layout is rebuilt with the same font and wrap width that getTooltipBounds used. Centring
    // it in the full bounds spreads the added padding evenly around the text.
    const juce::Rectangle<int> bounds (width, height);
    g.fillAll (findColour (juce::TooltipWindow::backgroundColourId));
    g.setColour (findColour (juce::TooltipWindow::outlineColourId));
    g.drawRect (bounds, 1);
    layoutTooltipText (text, findColour (juce::TooltipWindow::textColourId)).draw (g, bounds.toFloat());
}
} // namespace veldmoran
