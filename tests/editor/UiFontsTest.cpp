/*
 * Checks the interface font. makeUiFont must hand out the embedded Inter faces by weight, with the
 * requested height and kerning. Its text must draw pixel for pixel as the raw font files draw it.
 * Glyphs Inter lacks must come from the embedded DejaVu Sans. The last two tests feed invented
 * lists of installed families and styles to the fallback choosers and pin down their preference
 * order and their case-insensitive matching.
 */
#include <gtest/gtest.h>

#include "editor/UiFonts.h"
#include "resources/EmbeddedFonts.h"
#include "support/RenderProbes.h"

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
// Background of every canvas, also passed to the ink probes as the colour that counts as empty
// paper.
const juce::Colour paper (0xffa9aaa5);

// Draws one line of text with its baseline at (10, 60). Each test draws the same text through two
// fonts at the same spot so that the two images can be compared directly.
juce::Image renderText (const juce::Font& font, const juce::String& text, int w = 120, int h = 80)
{
    auto image = makeCanvas (w, h, paper);
    juce::Graphics g (image);
    g.setColour (juce::Colour (0xff515750));
    g.setFont (font);
    g.drawSingleLineText (text, 10, 60);
    return image;
}

// Builds a typeface straight from the embedded bytes without going through makeUiFont, giving the
// reference the interface font is measured against.
juce::Typeface::Ptr rawTypeface (const embedded_fonts::FontData& data)
{
    return juce::Typeface::createSystemTypefaceFor (data.data, data.size);
}
} // namespace

TEST (UiFonts, EmbeddedInterServesTheThreeWeights)
{
    struct Case { int weight; const char* style; int embeddedWeight; };
    // Weights 0, 1 and 2 pick Light, Regular and Medium. Out-of-range weights such as 7 and -1
    // fall back to the Regular face.
    const Case cases[] = { { 0, "Light", 0 }, { 1, "Regular", 1 }, { 2, "Medium", 2 }, { 7, "Regular", 1 }, { -1, "Regular", 1 } };
    for (const auto& c : cases)
    {
        const auto font = makeUiFont (13.0f, c.weight, 0.02f);
        ASSERT_NE (font.getTypefacePtr(), nullptr);
        EXPECT_EQ (font.getTypefacePtr()->getName(), "Inter") << c.weight;
        EXPECT_EQ (font.getTypefaceName(), "Inter") << c.weight;
        EXPECT_EQ (font.getTypefacePtr()->getStyle(), c.style) << c.weight;
        // Compares pointers, not just names: the font must carry the very typeface that
        // getEmbeddedTypeface shares.
        EXPECT_EQ (font.getTypefacePtr(), getEmbeddedTypeface (c.embeddedWeight)) << c.weight;
        EXPECT_FLOAT_EQ (font.getHeight(), 13.0f);
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), 0.02f);
    }
    // The typefaces are made once and shared.
    EXPECT_EQ (getEmbeddedTypeface (2).get(), getEmbeddedTypeface (2).get());
}

// Text in the interface font is Inter's own outlines: the same pixels as the
// font file loaded directly.
TEST (UiFonts, TextIsDrawnWithInterOutlines)
{
    // One pass per embedded weight, pairing the weight number with the font data it must
    // reproduce.
    for (auto [weight, data] : { std::pair { 0, &embedded_fonts::interLight }, { 1, &embedded_fonts::interRegular },
                                 { 2, &embedded_fonts::interMedium } })
    {
        const auto ours = renderText (makeUiFont (28.0f, weight, 0.0f), "Rag", 160);
        const auto direct = renderText (juce::Font (rawTypeface (*data)).withHeight (28.0f), "Rag", 160);
        // Rendering in another face, which guards the comparison: ours must differ from it in more
        // than 100 pixels, so a match with the direct rendering means something.
        const auto dejaVu = renderText (juce::Font (rawTypeface (embedded_fonts::dejaVuSans)).withHeight (28.0f), "Rag", 160);
        int differences = 0, fromDejaVu = 0;
        for (int y = 0; y < ours.getHeight(); ++y)
            for (int x = 0; x < ours.getWidth(); ++x)
            {
                // Counts pixels not within 1 of the direct rendering; every pixel must match.
                differences += closeTo (ours.getPixelAt (x, y), direct.getPixelAt (x, y), 1) ? 0 : 1;
                fromDejaVu += closeTo (ours.getPixelAt (x, y), dejaVu.getPixelAt (x, y), 1) ? 0 : 1;
            }
        EXPECT_EQ (differences, 0) << "weight " << weight;
        EXPECT_GT (fromDejaVu, 100) << "weight " << weight;
    }
}

// Symbols Inter lacks come from DejaVu Sans instead of Inter's empty box.
TEST (UiFonts, SymbolsInterLacksAreDrawnWithoutBoxes)
{
    const auto medium = makeUiFont (40.0f, uiFontMedium, 0.0f);
    const juce::Font dejaVuOnly (rawTypeface (embedded_fonts::dejaVuSans));

    auto sheet = makeCanvas (560, 80, paper);
    juce::Graphics sheetGraphics (sheet);
    sheetGraphics.setColour (juce::Colour (0xff515750));
    sheetGraphics.setFont (medium);

    int x = 10;
    // Each code point is drawn alone, once through the Medium interface font and once through
    // DejaVu Sans only. The two inks must have the same size within a pixel and the same amount
    // within a twentieth; a reference with 400 inked pixels allows 380 to 420.
    for (juce::juce_wchar c : { 0x2723, 0x25A6, 0x25CE, 0x2301, 0x2261, 0x270E, 0x25C8 })
    {
        const auto text = juce::String::charToString (c);
        const auto ours = renderText (medium, text);
        const auto reference = renderText (dejaVuOnly.withHeight (40.0f), text);
        const auto inkOurs = inkBounds (ours, paper);
        const auto inkReference = inkBounds (reference, paper);
        // Both renderings must leave some ink. The code point is printed in hex when one does not.
        ASSERT_TRUE (inkOurs && inkReference) << std::hex << (int) c;
        EXPECT_NEAR (inkOurs->getWidth(), inkReference->getWidth(), 1) << std::hex << (int) c;
        EXPECT_NEAR (inkOurs->getHeight(), inkReference->getHeight(), 1) << std::hex << (int) c;
        EXPECT_NEAR (inkCount (ours, paper), inkCount (reference, paper), inkCount (reference, paper) / 20) << std::hex << (int) c;
        // The sheet places every glyph 60 pixels apart and is written out as an image for viewing;
        // nothing on it is asserted.
        sheetGraphics.drawSingleLineText (text, x, 56);
        x += 60;
    }
    sheetGraphics.drawSingleLineText (juce::String::fromUTF8 ("\xe2\x97\x8f \xc2\xb7 \xe2\x89\x88"), x, 56);
    writePng (sheet, "ui-font-symbols.png");

    // A character no embedded face has takes an empty advance, not a box.
    EXPECT_FALSE (inkBounds (renderText (medium, juce::String::charToString (0x0378)), paper).has_value());
}

// Inter wins over Helvetica Neue, which wins over Helvetica. Matching ignores case, but the
// installed spelling such as "INTER" is returned. "Helvetica Neue Light" counts as neither name,
// and with no match the given default comes back.
TEST (UiFonts, FallbackFamilyPrefersInterThenHelveticaNeueThenHelvetica)
{
    struct Case { juce::StringArray installed; const char* expected; };
    const Case cases[] = {
        { { "Arial", "helvetica", "Helvetica Neue" }, "Helvetica Neue" },
        { { "Helvetica", "INTER" }, "INTER" },
        { { "DejaVu Sans", "Helvetica" }, "Helvetica" },
        { { "DejaVu Sans", "Helvetica Neue Light" }, "System Sans" },
        { {}, "System Sans" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chooseFallbackFontFamily (c.installed, "System Sans"), c.expected) << c.installed.joinIntoString (",");
}

// The first style containing the weight's name wins, ignoring case, so "Semimedium" beats the
// exact "Medium" listed after it. Weight 7 looks for Regular. With no match the first listed style
// is returned, and an empty list gives an empty string.
TEST (UiFonts, FallbackStyleIsTheFirstContainingTheWeightName)
{
    struct Case { juce::StringArray styles; int weight; const char* expected; };
    const Case cases[] = {
        { { "Bold", "Semimedium", "Medium" }, uiFontMedium, "Semimedium" },
        { { "Bold", "Roman" }, uiFontMedium, "Bold" },
        { { "Light Oblique", "Light" }, uiFontLight, "Light Oblique" },
        { { "Bold", "REGULAR" }, 7, "REGULAR" },
        { {}, uiFontRegular, "" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (chooseFallbackFontStyle (c.styles, c.weight), c.expected) << c.styles.joinIntoString (",");
}
