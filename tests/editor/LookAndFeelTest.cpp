/*
 * Tests the look and feel by painting controls onto paper-coloured canvases and probing single
 * pixels, or by reading fonts, palette colours and tooltip bounds straight back. Expected fills
 * are mostly built with over (paper, argb), a translucent colour laid onto the paper, and compared
 * with closeTo, which takes an optional tolerance. writePng leaves images of several states for a
 * look by eye. Where a test hands a control the look and feel, it detaches it with setLookAndFeel
 * (nullptr) before the control goes away.
 */
#include <gtest/gtest.h>

#include "editor/UiFonts.h"
#include "editor/VeldmoranAudioProcessorEditor.h"
#include "editor/VeldmoranLookAndFeel.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/RenderProbes.h"
#include "support/TempFolder.h"

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
// The colour every canvas starts as; a probe that must stay untouched compares exactly equal to
// it.
const juce::Colour paper (0xffa9aaa5);

// The button is resized and shown first so it draws at the image's size. The returned image holds
// the button painted over paper.
juce::Image paintButton (juce::Button& button, int w, int h)
{
    button.setSize (w, h);
    button.setVisible (true);
    auto image = makeCanvas (w, h, paper);
    juce::Graphics g (image);
    button.paintEntireComponent (g, false);
    return image;
}
} // namespace

// Each pair is a colour id and the exact ARGB value findColour must give for it; a failure prints
// the id in hex so its row can be found.
TEST (LookAndFeel, PaletteColours)
{
    VeldmoranLookAndFeel lf;
    const std::pair<int, juce::uint32> expected[] = {
        { 0x1005700, 0xffa9aaa5 }, { 0x1000281, 0xff515750 }, { 0x1000100, 0xffa9aaa5 }, { 0x1000101, 0xfff5db44 },
        { 0x1000102, 0xff515750 }, { 0x1000103, 0xff515750 }, { 0x1001400, 0xff515750 }, { 0x1001500, 0x00000000 },
        { 0x1001700, 0x00000000 }, { 0x1001311, 0xfff5db44 }, { 0x1001310, 0xfff5db44 }, { 0x1001300, 0xfff5db44 },
        { 0x1000b00, 0xffa9aaa5 }, { 0x1000c00, 0x8c515750 }, { 0x1000a00, 0xff515750 }, { 0x1000e00, 0xff515750 },
        { 0x1000200, 0xffa9aaa5 }, { 0x1000205, 0x80515750 }, { 0x1000206, 0xff515750 }, { 0x1000201, 0xff515750 },
        { 0x1000202, 0x59f5db44 }, { 0x1000700, 0xffa9aaa5 }, { 0x1000600, 0xff515750 }, { 0x1001b00, 0xffa9aaa5 },
        { 0x1001c00, 0xff515750 }, { 0x1001c10, 0x8c515750 }, { 0x1001900, 0xff515750 }, { 0x1001a00, 0xfff5db44 },
    };
    for (auto [id, argb] : expected)
        EXPECT_EQ (lf.findColour (id).getARGB(), argb) << std::hex << id;
}

TEST (LookAndFeel, AlphaBytesRoundAndClamp)
{
    const std::pair<float, int> cases[] = { { 0.0f, 0 }, { -0.3f, 0 }, { 0.5f, 128 }, { 0.64f, 163 }, { 0.86f, 219 }, { 1.0f, 255 }, { 7.0f, 255 } };
    for (auto [alpha, byte] : cases)
        EXPECT_EQ (alphaByte (alpha), byte) << alpha;
}

TEST (LookAndFeel, OverrideFonts)
{
    VeldmoranLookAndFeel lf;
    juce::TextButton button;
    juce::ComboBox box;
    juce::Slider slider;
    struct Case { juce::Font font; float height; const char* style; float kerning; };
    // The text-button font follows the button height: 20 and 50 land on 10.5 and 14, 35 lands
    // between at 11.9. So three heights cover both ends and a middle value.
    const Case cases[] = {
        { lf.getTextButtonFont (button, 20), 10.5f, "Medium", 0.025f },
        { lf.getTextButtonFont (button, 50), 14.0f, "Medium", 0.025f },
        { lf.getTextButtonFont (button, 35), 11.9f, "Medium", 0.025f },
        { lf.getComboBoxFont (box), 12.0f, "Regular", 0.02f },
        { lf.getPopupMenuFont(), 12.5f, "Regular", 0.01f },
        { lf.getSliderPopupFont (slider), 12.0f, "Medium", 0.01f },
    };
    for (const auto& c : cases)
    {
        EXPECT_FLOAT_EQ (c.font.getHeight(), c.height);
        // Every override uses the Inter typeface; only height, style and extra kerning differ
        // between them.
        EXPECT_EQ (c.font.getTypefaceName(), "Inter");
        EXPECT_EQ (c.font.getTypefacePtr()->getStyle(), c.style);
        EXPECT_FLOAT_EQ (c.font.getExtraKerningFactor(), c.kerning);
    }

    // The returned label is held in a unique_ptr so the test deletes it. Its typeface is compared
    // by pointer with the embedded regular face, so a same-named system font would fail.
    std::unique_ptr<juce::Label> textBox (lf.createSliderTextBox (slider));
    EXPECT_FLOAT_EQ (textBox->getFont().getHeight(), 10.5f);
    EXPECT_EQ (textBox->getFont().getTypefacePtr(), getEmbeddedTypeface (uiFontRegular));
    EXPECT_FLOAT_EQ (textBox->getFont().getExtraKerningFactor(), 0.015f);

    // getLabelFont keeps the label's own font, so a 31-point font comes back at 31 rather than a
    // house size.
    juce::Label label;
    label.setFont (juce::Font (31.0f));
    EXPECT_FLOAT_EQ (lf.getLabelFont (label).getHeight(), 31.0f);
}

// Fills by component id, probed in the corner of the button where no caption or glyph reaches.
TEST (LookAndFeel, ButtonBackgroundsByComponentId)
{
    VeldmoranLookAndFeel lf;
    struct Case { const char* id; bool on, over, down, enabled; juce::Colour expected; };
    // The argb values are the translucent fills expected over paper. 0xdb and 0xa3 are alphaByte
    // (0.86) and alphaByte (0.64) from the test above.
    const Case cases[] = {
        { "nav-edit", true, true, true, true, over (paper, 0xf0f5db44) },   // on keeps its fill while pressed
        { "nav-edit", false, false, true, true, over (paper, 0xdbf5db44) },
        { "export", false, true, false, true, over (paper, 0xa3f5db44) },
        { "random", false, false, false, true, paper },
        { "learn-midi", false, false, true, true, over (paper, 0x29515750) },
        { "history-next", false, true, false, true, over (paper, 0x14515750) },
        { "history-new", true, false, false, true, paper },                   // tray icons show no on state
    };
    for (const auto& c : cases)
    {
        // Ids starting with h or l (the history and learn-midi buttons) get no caption, the rest
        // one glyph. Either way the corner probe stays clear of it.
        juce::TextButton button (c.id[0] == 'h' || c.id[0] == 'l' ? juce::String() : juce::String::charToString (0x25a6));
        button.setComponentID (c.id);
        button.setLookAndFeel (&lf);
        button.setToggleable (true);
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        button.setSize (40, 30);
        auto image = makeCanvas (40, 30, paper);
        {
            juce::Graphics g (image);
            // Red is passed as the background colour; no expected fill is red, so the fill is
            // chosen by component id and state, not by that argument.
            lf.drawButtonBackground (g, button, juce::Colours::red, c.over, c.down);
        }
        // (4, 26) is the bottom-left corner inside the fill. (0, 15) sits on the left edge, which
        // the inset fill rectangle leaves as paper.
        EXPECT_TRUE (closeTo (image.getPixelAt (4, 26), c.expected)) << c.id << " got " << image.getPixelAt (4, 26).toDisplayString (true);
        EXPECT_EQ (image.getPixelAt (0, 15), paper) << c.id; // outside (1, 1, w - 2, h - 2)
        button.setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeel, MutationToggleStates)
{
    VeldmoranLookAndFeel lf;
    struct Case { bool on, enabled, over; juce::Colour fill; };
    // 0x6b is 107, alphaByte (0.42); 0xf5 and 0x21 are the on and hovered-off fills.
    const Case cases[] = {
        { true, true, false, over (paper, 0xf5f5db44) },
        { true, false, false, over (paper, 0x6bf5db44) }, // disabled: yellow at 0.42
        { false, true, true, over (paper, 0x21515750) },
        { false, true, false, paper },
    };
    for (const auto& c : cases)
    {
        juce::ToggleButton toggle;
        toggle.setComponentID ("mutation-velocity");
        toggle.setLookAndFeel (&lf);
        toggle.setToggleState (c.on, juce::dontSendNotification);
        toggle.setEnabled (c.enabled);
        toggle.setSize (40, 40);
        auto image = makeCanvas (40, 40, paper);
        {
            juce::Graphics g (image);
            lf.drawToggleButton (g, toggle, c.over, false);
        }
        // The file name encodes the state, so on, enabled and not hovered writes
        // mutation-toggle-on.png.
        writePng (image, juce::String ("mutation-toggle-") + (c.on ? "on" : "off") + (c.enabled ? "" : "-disabled") + (c.over ? "-over" : "") + ".png");
        // m = 32, square (4, 4, 32, 32); its glyph square starts at 11.
        EXPECT_TRUE (closeTo (image.getPixelAt (8, 8), c.fill)) << c.on << c.enabled << " got " << image.getPixelAt (8, 8).toDisplayString (true);
        // (2, 2) lies outside the square inset by 4, so the margin stays paper in every state.
        EXPECT_EQ (image.getPixelAt (2, 2), paper);
        // The tall velocity bar, glyph at 0.94 or 0.32.
        const auto glyphBehind = c.fill;
        // The glyph pixel is expected as ink at 0.94 alpha, or 0.32 when disabled, laid onto
        // whatever fill is behind it; tolerance 3 allows for rounding in two blends.
        const auto glyph = glyphBehind.overlaidWith (juce::Colour (0xff515750).withAlpha (alphaByte (c.enabled ? 0.94f : 0.32f)));
        EXPECT_TRUE (closeTo (image.getPixelAt (25, 24), glyph, 3)) << c.on << c.enabled << " got " << image.getPixelAt (25, 24).toDisplayString (true);
        toggle.setLookAndFeel (nullptr);
    }
}

TEST (LookAndFeel, SliderThumbStopsNinePixelsInside)
{
    VeldmoranLookAndFeel lf;
    juce::Slider slider;
    slider.setLookAndFeel (&lf);
    // Positions 500 and -40 lie outside the 0..200 range, so the thumb is held 9 pixels inside: at
    // 191 (200 - 9) and at 9. The in-range 100 stays at 100.
    for (auto [position, thumbX] : { std::pair { 500.0f, 191 }, { -40.0f, 9 }, { 100.0f, 100 } })
    {
        auto image = makeCanvas (200, 40, paper);
        {
            juce::Graphics g (image);
            lf.drawLinearSlider (g, 0, 0, 200, 40, position, 0.0f, 200.0f, juce::Slider::LinearHorizontal, slider);
        }
        // Line at y = 18.4; thumb (p - 4, 11.9, 8, 13).
        EXPECT_EQ (image.getPixelAt (thumbX, 13), juce::Colour (0xfff5db44)) << position;
        // Six pixels right of the thumb centre is past the 8-wide thumb's right edge (p + 4), so
        // only paper shows there.
        EXPECT_EQ (image.getPixelAt (thumbX + 6, 13), paper) << position;
        // Row 18 at x = 4 stays paper, so the track line does not reach the first pixels of the
        // slider.
        EXPECT_EQ (image.getPixelAt (4, 18), paper) << position;
    }
    slider.setLookAndFeel (nullptr);
}

TEST (LookAndFeel, TooltipOpensAwayFromTheNearestCornerAndStaysInside)
{
    VeldmoranLookAndFeel lf;
    const juce::Rectangle<int> area (0, 0, 1000, 800);
    const juce::String tip ("Keep selected hit");
    const auto layout = layoutTooltipText (tip, juce::Colours::black);
    // The tooltip box is the laid-out text plus 16 across and 10 down, rounded to whole pixels.
    const int w = juce::roundToInt (layout.getWidth() + 16.0f), h = juce::roundToInt (layout.getHeight() + 10.0f);
    struct Case { juce::Point<int> mouse; juce::Rectangle<int> expected; };
    // In these cases a mouse right of centre gets a box ending 12 pixels to its left, and a mouse
    // in the lower half a box ending 6 above it. Otherwise the box starts 24 right or 6 below,
    // e.g. mouse (10, 10) gives (34, 16).
    const Case cases[] = {
        { { 990, 790 }, { 990 - w - 12, 790 - h - 6, w, h } },
        { { 10, 10 }, { 34, 16, w, h } },
        { { 990, 10 }, { 990 - w - 12, 16, w, h } },
        { { 995, 799 }, { 995 - w - 12, 799 - h - 6, w, h } },
        { { 600, 799 }, { 600 - w - 12, 799 - h - 6, w, h } },
        { { 999, 0 }, { 999 - w - 12, 6, w, h } },
    };
    for (const auto& c : cases)
    {
        const auto bounds = lf.getTooltipBounds (tip, c.mouse, area);
        EXPECT_EQ (bounds, c.expected) << c.mouse.toString();
        EXPECT_TRUE (area.contains (bounds));
    }
    // Near the edge of a small area the box moves inside, and shrinks only where it is larger.
    const auto tight = lf.getTooltipBounds (tip, { 5, 5 }, { 0, 0, 60, 200 });
    EXPECT_EQ (tight, juce::Rectangle<int> (0, 11, 60, h));
    EXPECT_LE (layout.getWidth(), 380.0f);
}

TEST (LookAndFeel, EditorBackgroundAndPanelPicture)
{
    test::TempFolder folder;
    VeldmoranAudioProcessor processor (folder.get().getFullPathName());
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
    // A black canvas makes any pixel the editor leaves unpainted show as black instead of passing
    // for paper.
    auto image = makeCanvas (editor->getWidth(), editor->getHeight(), juce::Colours::black);
    {
        juce::Graphics g (image);
        editor->paintEntireComponent (g, false);
    }
    EXPECT_EQ (image.getPixelAt (5, 5), juce::Colour (0xffa9aaa5));
    EXPECT_EQ (image.getPixelAt (editor->getWidth() - 3, editor->getHeight() / 2), juce::Colour (0xffa9aaa5));
    EXPECT_NE (dynamic_cast<VeldmoranLookAndFeel*> (&editor->getLookAndFeel()), nullptr);
    writePng (image, "editor-background.png");

    // Every styled control family at two sizes, for a look by eye.
    VeldmoranLookAndFeel lf;
    auto panel = makeCanvas (560, 200, paper);
    juce::Graphics g (panel);
    int x = 4;
    for (const char* id : { "add-sounds", "nav-edit", "nav-sounds", "random", "learn-midi", "load-dna", "texture-target",
                            "clear-texture-target", "history-previous", "history-next", "history-new" })
    {
        juce::TextButton button (juce::String::fromUTF8 (juce::String (id) == "nav-edit" ? "\xe2\x96\xa6"
                                                         : juce::String (id) == "nav-sounds" ? "\xe2\x97\x8e"
                                                         : juce::String (id) == "random" ? "\xe2\x9c\xa3" : "\xe2\x86\x91"));
        button.setComponentID (id);
        button.setLookAndFeel (&lf);
        button.setToggleable (true);
        button.setToggleState (juce::String (id) == "nav-edit", juce::dontSendNotification);
        g.drawImageAt (paintButton (button, 44, 36), x, 4);
        button.setLookAndFeel (nullptr);
        x += 48;
    }
    x = 4;
    for (const char* id : { "mutation-master", "mutation-pattern", "mutation-sample", "mutation-timing", "mutation-velocity",
                            "mutation-texture", "mutation-fx" })
    {
        for (int size : { 44, 24 })
        {
            juce::ToggleButton toggle;
            toggle.setComponentID (id);
            toggle.setLookAndFeel (&lf);
            toggle.setToggleState (juce::String (id).endsWith ("pattern"), juce::dontSendNotification);
            g.drawImageAt (paintButton (toggle, size, size), x, size == 44 ? 50 : 100);
            toggle.setLookAndFeel (nullptr);
        }
        x += 48;
    }
    // The tooltip is drawn with its origin at (420, 150) and clipped to 120 × 28. Its top-left
    // pixel must be the translucent ink over paper and the pixel just left of it paper, so the box
    // starts exactly at the origin.
    g.setOrigin (420, 150);
    g.reduceClipRegion (0, 0, 120, 28);
    lf.drawTooltip (g, "Keep selected hit", 120, 28);
    writePng (panel, "look-and-feel.png");
    EXPECT_TRUE (closeTo (panel.getPixelAt (420, 150), over (paper, 0x8c515750)));
    EXPECT_EQ (panel.getPixelAt (419, 150), paper);
}

TEST (LookAndFeel, LengthSelectorHasOnlyItsChevron)
{
    VeldmoranLookAndFeel lf;
    juce::ComboBox box;
    box.setComponentID ("length-selector");
    box.setSize (120, 24);
    for (bool down : { false, true })
    {
        auto image = makeCanvas (120, 24, paper);
        {
            juce::Graphics g (image);
            lf.drawComboBox (g, 120, 24, down, 0, 0, 120, 24, box);
        }
        // Chevron centre (107.5, 12), one pixel lower while pressed; no outline, a faint fill only while pressed.
        const auto fill = down ? over (paper, 0x17515750) : paper;
        EXPECT_TRUE (closeTo (image.getPixelAt (50, 12), fill, 1)) << down;
        EXPECT_TRUE (closeTo (image.getPixelAt (1, 12), fill, 1)) << down;
        EXPECT_FALSE (closeTo (image.getPixelAt (107, down ? 14 : 13), fill, 12)) << down;
        EXPECT_TRUE (closeTo (image.getPixelAt (107, down ? 10 : 9), fill, 1)) << down;
        // The pixels that differ from the fill by more than the tolerance must lie within a 12 × 8
        // box around the chevron, so nothing else is drawn.
        const auto chevron = inkBounds (image, fill, 12);
        ASSERT_TRUE (chevron.has_value());
        EXPECT_TRUE (juce::Rectangle<int> (102, down ? 9 : 8, 12, 8).contains (*chevron)) << chevron->toString();
    }
}
