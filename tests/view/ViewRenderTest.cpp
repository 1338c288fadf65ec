#include <gtest/gtest.h>

#include "editor/VeldmoranLookAndFeel.h"
#include "support/RenderProbes.h"
#include "view/ViewTestSupport.h"

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
const juce::Colour paper (0xffa9aaa5);

juce::Image render (VeldmoranView& view, juce::Colour under = juce::Colours::black)
{
    auto image = makeCanvas (view.getWidth(), view.getHeight(), under);
    juce::Graphics g (image);
    view.paintEntireComponent (g, false);
    return image;
}

juce::Colour dark (float alpha)
{
    return paper.overlaidWith (paletteColour (palette::dark, alpha));
}

DisplaySnapshot richSnapshot (bool withSounds)
{
    std::vector<DisplaySound> sounds;
    if (withSounds)
        for (const char* id : { "kick", "snare", "hat" })
            sounds.push_back (makeSound (id));
    auto s = makeSnapshot ({ makeHit (1, 0, positionOf (0, 0)), makeHit (2, 1, positionOf (1, 4), 1) }, std::move (sounds));
    s.lanes[1].soloed = true;
    s.lanes[2].muted = true;
    s.missingSoundCount = 2;
    s.sampleAnalysisBusy = true;
    s.sampleAnalysisProgress = 0.5f;
    return s;
}
} // namespace

// Every mode at two window sizes, kept as pictures; the background is light grey everywhere
// outside the drawers' marks.
TEST (ViewRender, EveryModeAtTwoSizes)
{
    for (auto [w, h] : { std::pair { 1040, 600 }, { 880, 680 } })
    {
        ViewFixture f (w, h);
        f.view->setDisplaySnapshot (richSnapshot (true));
        for (auto [mode, name] : { std::pair { ViewMode::groove, "groove" }, { ViewMode::edit, "edit" }, { ViewMode::sounds, "sounds" } })
        {
            f.view->setViewMode (mode);
            const auto image = render (*f.view);
            writePng (image, juce::String ("view-") + name + "-" + juce::String (w) + "x" + juce::String (h) + ".png");
            EXPECT_EQ (image.getPixelAt (300, 200), paper) << name << " " << w;
            EXPECT_EQ (image.getPixelAt (w - 2, h - 2), paper) << name << " " << w;
            EXPECT_EQ (image.getPixelAt (5, h - 5), paper) << name << " " << w;

            // Marks appear only inside the mode's drawer and the organism's groove field
            // (ribbons and nuclei are clipped to it).
            const auto drawer = f.view->getDrawerBounds();
            auto outside = image.createCopy();
            {
                juce::Graphics g (outside);
                g.setColour (paper);
                g.fillRect (drawer.getSmallestIntegerContainer());
                g.fillRect (f.view->getGrooveFieldBounds().getSmallestIntegerContainer());
                for (int i = 0; i < f.view->getNumChildComponents(); ++i)
                    if (auto* child = f.view->getChildComponent (i); child->isVisible())
                        g.fillRect (child->getBounds());
            }
            // Tolerance 1: the organism's half-pixel edges blend grey into grey.
            const auto stray = inkBounds (outside, paper, 1);
            EXPECT_FALSE (stray.has_value()) << name << " " << w << " " << (stray ? stray->toString() : juce::String());
            if (mode != ViewMode::groove)
            {
                EXPECT_TRUE (inkBounds (image.getClippedImage (drawer.getSmallestIntegerContainer()), paper, 1).has_value()) << name;
            }
        }
    }
}

TEST (ViewRender, EditDrawerMarksAt1040By600)
{
    ViewFixture f;
    f.view->setDisplaySnapshot (richSnapshot (true));
    f.view->setViewMode (ViewMode::edit);
    const auto image = render (*f.view);

    // Grid (58, 430, 960, 156), 30 px columns: the beat line of column 4 is one pixel at x 178.
    EXPECT_TRUE (closeTo (image.getPixelAt (178, 500), paper.overlaidWith (juce::Colour (0x21515750)), 1));
    EXPECT_EQ (image.getPixelAt (177, 500), paper);
    EXPECT_EQ (image.getPixelAt (179, 500), paper);
    EXPECT_EQ (image.getPixelAt (178, 428), paper); // the line stays inside the grid
    EXPECT_EQ (image.getPixelAt (178, 587), paper);
    // The bar line at column 16 is stronger and 1.35 px wide around x 538.
    EXPECT_TRUE (closeTo (image.getPixelAt (538, 500), paper.overlaidWith (juce::Colour (0x52515750).withMultipliedAlpha (0.675f)), 3))
        << image.getPixelAt (538, 500).toDisplayString (true);
    EXPECT_EQ (image.getPixelAt (540, 500), paper);

    // Role glyphs in the 28 px label column, rows 26 px high: Anchor's dot at (36, 443).
    EXPECT_TRUE (closeTo (image.getPixelAt (36, 443), dark (0.9f)));
    // Backbeat is soloed: a yellow disc of 24 px behind its plus at (36, 469).
    EXPECT_TRUE (closeTo (image.getPixelAt (44, 469), paper.overlaidWith (juce::Colour (0x66f5db44))));
    EXPECT_TRUE (closeTo (image.getPixelAt (39, 469), paper.overlaidWith (juce::Colour (0x66f5db44)).overlaidWith (paletteColour (palette::dark, 0.9f)), 6))
        << image.getPixelAt (39, 469).toDisplayString (true);
    // Subdivision is muted: its dot at alpha 0.34.
    EXPECT_TRUE (closeTo (image.getPixelAt (36, 495), dark (0.34f)));
    EXPECT_EQ (image.getPixelAt (36, 425), paper);
}

TEST (ViewRender, SoundDrawerMarks)
{
    ViewFixture f;
    f.view->setDisplaySnapshot (richSnapshot (true));
    f.view->setViewMode (ViewMode::sounds);
    auto image = render (*f.view);
    // Drawer (22, 490, 996, 102). Import progress track (492, 501.5, 56, 3) half filled.
    EXPECT_TRUE (closeTo (image.getPixelAt (500, 502), paper.overlaidWith (juce::Colour (0xebf5db44))));
    EXPECT_TRUE (closeTo (image.getPixelAt (540, 502), paper.overlaidWith (juce::Colour (0x1f515750))));
    EXPECT_EQ (image.getPixelAt (500, 499), paper);
    // Missing sounds: a cross around (988, 508).
    EXPECT_FALSE (closeTo (image.getPixelAt (988, 508), paper, 8));
    EXPECT_EQ (image.getPixelAt (988, 500), paper);

    // An empty library shows only the plus in the centre of the sound field (60, 498, 920, 86).
    f.view->setDisplaySnapshot (richSnapshot (false));
    image = render (*f.view);
    EXPECT_TRUE (closeTo (image.getPixelAt (524, 541), paper.overlaidWith (juce::Colour (0xb8515750))))
        << image.getPixelAt (524, 541).toDisplayString (true);
    EXPECT_EQ (image.getPixelAt (500, 502), paper);
    EXPECT_EQ (image.getPixelAt (988, 508), paper);
    // Within the drawer's top band, above where the children sit until their own layout comes.
    const auto plus = inkBounds (image.getClippedImage ({ 22, 490, 996, 60 }), paper, 1);
    ASSERT_TRUE (plus.has_value());
    EXPECT_TRUE (juce::Rectangle<int> (505 - 22, 526 - 490, 30, 30).contains (*plus)) << plus->toString();
}

TEST (ViewRender, NothingIsPaintedBeforeTheOverlayLayout)
{
    TempFolder folder;
    VeldmoranAudioProcessor processor (folder.get().getFullPathName());
    VeldmoranView view (processor);
    view.setSize (400, 300);
    auto image = makeCanvas (400, 300, juce::Colours::black);
    {
        juce::Graphics g (image);
        view.paint (g);
    }
    EXPECT_EQ (image.getPixelAt (200, 150), juce::Colours::black);
}
