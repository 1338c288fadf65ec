/*
 * Checks the two glyph painters by rendering each id onto a fresh paper-coloured image and
 * measuring where ink landed with the render-probe helpers. One test keeps ink inside the button
 * box at two sizes and writes every glyph to a contact sheet PNG; others probe single pixels, size
 * limits and the behaviour on an unknown id.
 */
#include <gtest/gtest.h>

#include "editor/ControlGlyphs.h"
#include "support/RenderProbes.h"

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
// Any pixel not within tolerance of paper counts as ink.
const juce::Colour paper (0xffa9aaa5);
const juce::Colour ink (0xff515750);

// Both lists hold seven ids, which the loops below rely on.
const char* const mutationIds[] = { "mutation-master", "mutation-pattern", "mutation-sample", "mutation-timing",
                                    "mutation-velocity", "mutation-texture", "mutation-fx" };
const char* const trayIds[] = { "learn-midi", "load-dna", "texture-target", "clear-texture-target",
                                "history-previous", "history-next", "history-new" };

using Painter = void (*) (juce::Graphics&, const juce::String&, juce::Rectangle<float>, juce::Colour);

// A fresh canvas per glyph so the measured ink belongs to that glyph alone.
juce::Image paintGlyph (Painter painter, const juce::String& id, juce::Rectangle<float> box, int canvas)
{
    auto image = makeCanvas (canvas, canvas, paper);
    juce::Graphics g (image);
    painter (g, id, box, ink);
    return image;
}
} // namespace

// Every glyph puts ink inside its button box and none outside, at a large and
// a small size.
TEST (ControlGlyphs, InkStaysInsideTheBox)
{
    // Seven columns by four rows of 56 px cells: two painters times two sizes.
    auto sheet = makeCanvas (7 * 56, 4 * 56, paper);
    juce::Graphics sheetGraphics (sheet);
    int row = 0;
    for (auto [painter, ids] : { std::pair<Painter, const char* const*> { drawMutationGlyph, mutationIds }, { drawTrayGlyph, trayIds } })
    {
        for (float side : { 44.0f, 24.0f })
        {
            for (int i = 0; i < 7; ++i)
            {
                const juce::Rectangle<float> box (20.0f, 20.0f, side, side);
                const auto image = paintGlyph (painter, ids[i], box, 96);
                const auto inkBox = inkBounds (image, paper);
                ASSERT_TRUE (inkBox.has_value()) << ids[i] << " " << side;
                // At size 44 the box spans 20 to 64 in both axes, and the ink must stay within it.
                EXPECT_TRUE (box.getSmallestIntegerContainer().contains (*inkBox)) << ids[i] << " " << side << " ink " << inkBox->toString();
                // The 52 px crop from 18 leaves a 2 px margin around the larger box.
                sheetGraphics.drawImageAt (image.getClippedImage ({ 18, 18, 52, 52 }), i * 56, row * 56);
            }
            ++row;
        }
    }
    writePng (sheet, "control-glyphs.png");
}

TEST (ControlGlyphs, ShapesSitWhereTheirProportionsPutThem)
{
    struct Probe { Painter painter; const char* id; int x, y; bool inked; };
    // Box (0, 0, 48, 48): mutation square (7, 7, 34, 34); tray square (15, 15, 18, 18).
    const Probe probes[] = {
        { drawMutationGlyph, "mutation-velocity", 32, 20, true },  // tall bar from v 0.1
        { drawMutationGlyph, "mutation-velocity", 11, 20, false }, // short bar starts at v 0.62
        { drawMutationGlyph, "mutation-velocity", 11, 33, true },
        { drawMutationGlyph, "mutation-master", 24, 12, true },    // vertical bar of the cross
        { drawMutationGlyph, "mutation-master", 12, 12, false },
        { drawMutationGlyph, "mutation-pattern", 20, 23, true },   // the middle square at (0.35, 0.42)
        { drawTrayGlyph, "learn-midi", 31, 27, true },             // fourth bar, from v 0.16
        { drawTrayGlyph, "learn-midi", 22, 19, false },            // second bar starts at v 0.28
        { drawTrayGlyph, "texture-target", 24, 24, true },         // centre dot
        { drawTrayGlyph, "texture-target", 24, 20, false },        // between the dot and the ring
    };
    for (const auto& p : probes)
    {
        const auto image = paintGlyph (p.painter, p.id, { 0.0f, 0.0f, 48.0f, 48.0f }, 48);
        // Inked means more than 8 away from paper at that pixel.
        EXPECT_EQ (! closeTo (image.getPixelAt (p.x, p.y), paper, 8), p.inked) << p.id << " at " << p.x << "," << p.y;
    }
}

TEST (ControlGlyphs, SizeLimits)
{
    // A 14 px square leaves the master cross only its centre dot.
    const auto small = paintGlyph (drawMutationGlyph, "mutation-master", { 10.0f, 10.0f, 14.0f, 14.0f }, 40);
    const auto dot = inkBounds (small, paper);
    ASSERT_TRUE (dot.has_value());
    EXPECT_LE (dot->getWidth(), 5);
    EXPECT_LE (dot->getHeight(), 5);

    // The tray square never grows past 18 px (plus half a stroke).
    const auto large = paintGlyph (drawTrayGlyph, "history-new", { 0.0f, 0.0f, 120.0f, 120.0f }, 120);
    const auto spokes = inkBounds (large, paper);
    ASSERT_TRUE (spokes.has_value());
    EXPECT_LE (spokes->getWidth(), 20);
    EXPECT_LE (spokes->getHeight(), 20);
    // The 120 px box centres on 60, so a 22 px square from 49 allows 18 px plus stroke.
    EXPECT_TRUE (juce::Rectangle<int> (49, 49, 22, 22).contains (*spokes));

    // ...and never shrinks below 1 px.
    EXPECT_TRUE (inkBounds (paintGlyph (drawTrayGlyph, "texture-target", { 10.0f, 10.0f, 3.0f, 3.0f }, 24), paper).has_value());
}

TEST (ControlGlyphs, UnknownIdDrawsNothingButSetsTheColour)
{
    for (Painter painter : { drawMutationGlyph, drawTrayGlyph })
    {
        auto image = makeCanvas (40, 40, paper);
        juce::Graphics g (image);
        g.setColour (juce::Colours::red);
        painter (g, "add-sounds", { 0.0f, 0.0f, 40.0f, 40.0f }, ink);
        EXPECT_FALSE (inkBounds (image, paper).has_value());
        // The unknown id drew nothing, but the painter left the graphics colour set to ink, so
        // this fill shows in ink.
        g.fillRect (0, 0, 2, 2);
        EXPECT_EQ (image.getPixelAt (1, 1), ink);
    }
}
