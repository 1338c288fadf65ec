#include <gtest/gtest.h>

#include "editor/VeldmoranLookAndFeel.h"
#include "support/RenderProbes.h"
#include "view/RhythmButtonLookAndFeel.h"
#include "view/ViewHitLayout.h"
#include "view/ViewTestSupport.h"

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
const juce::Colour paper (palette::lightGrey);

juce::Image render (VeldmoranView& view)
{
    auto image = makeCanvas (view.getWidth(), view.getHeight(), juce::Colours::black);
    juce::Graphics g (image);
    view.paintEntireComponent (g, false);
    return image;
}

juce::Colour layer (juce::Colour under, std::uint32_t argb, float alpha)
{
    return under.overlaidWith (paletteColour (argb, alpha));
}

juce::Colour at (const juce::Image& image, juce::Point<float> p)
{
    return image.getPixelAt ((int) std::floor (p.x), (int) std::floor (p.y));
}

// A worked bar: two hits per role group at their own steps, one kept, one with its sound missing,
// plus a second bar for the drawer; five sounds with one in use.
DisplaySnapshot workedGroove()
{
    std::vector<DisplayHit> hits {
        makeHit (11, 0, positionOf (0, 0), 0, 0.95f), makeHit (12, 0, positionOf (0, 8), 0, 0.7f),
        makeHit (13, 0, positionOf (0, 4), 1, 0.9f),  makeHit (14, 0, positionOf (0, 12), 1, 0.6f),
        makeHit (15, 0, positionOf (0, 2), 2, 0.5f),  makeHit (16, 0, positionOf (0, 6), 2, 0.4f),
        makeHit (17, 0, positionOf (0, 10), 3, 0.25f), makeHit (18, 0, positionOf (0, 14), 4, 0.6f),
        makeHit (19, 0, positionOf (0, 15), 5, 0.3f), makeHit (20, 1, positionOf (1, 0), 0, 0.9f),
        makeHit (21, 1, positionOf (1, 4), 1, 0.8f),
    };
    hits[1].kept = true;
    hits[3].soundUnresolved = true;
    std::vector<DisplaySound> sounds;
    const char* names[] = { "kick", "snare", "hat", "clap", "tom" };
    for (int i = 0; i < 5; ++i)
    {
        sounds.push_back (test::makeSound (std::string_view (names[i]), 0.1f + 0.2f * (float) i, 0.3f + 0.1f * (float) (i % 3)));
        sounds.back().highRatio = 0.25f * (float) i;
    }
    sounds[3].used = true;
    return makeSnapshot (std::move (hits), std::move (sounds));
}
} // namespace

TEST (ViewPaint, GrooveOrganismRibbonsAndNuclei)
{
    ViewFixture f;
    f.view->setDisplaySnapshot (workedGroove());
    const auto& events = f.view->getSnapshot().events;
    f.view->selectHit ({ events[2].id, events[2].bar });
    f.view->setDisplaySnapshot (workedGroove());
    const auto image = render (*f.view);
    writePng (image, "view-worked-groove.png");

    // The selected nucleus: dark at 0.42 of the role opacity, ringed at 18 px in dark 0.86.
    const auto sel = f.view->grooveHitPosition (2);
    EXPECT_TRUE (closeTo (at (image, sel), layer (paper, palette::dark, 0.42f * 0.92f), 14)) << at (image, sel).toString();
    const auto ringSel = at (image, sel + juce::Point<float> (0.0f, -9.0f));
    const auto plain = f.view->grooveHitPosition (8);
    const auto ringPlain = at (image, plain + juce::Point<float> (0.0f, -9.0f));
    EXPECT_LT (ringSel.getBrightness() + 0.12f, ringPlain.getBrightness()) << ringSel.toString() << " " << ringPlain.toString();
    // Kept: a yellow dot up and right of the nucleus.
    const auto kept = at (image, f.view->grooveHitPosition (1) + juce::Point<float> (6.0f, -6.0f));
    EXPECT_GT (kept.getRed(), kept.getBlue() + 60) << kept.toString();
    // The hits of another bar are not drawn at all: outside the field everything stays paper.
    EXPECT_EQ (image.getPixelAt (5, 5), paper);

    // The base ribbons are faint yellow: somewhere along group 0's ribbon yellow dominates.
    const auto ribbon = f.view->buildOrganismRibbon (0, {}, 1.0f);
    const auto mid = ribbon.getPointAlongPath (ribbon.getLength() * 0.8f);
    const auto tint = at (image, mid);
    EXPECT_GT ((int) tint.getRed() - (int) tint.getBlue(), (int) paper.getRed() - (int) paper.getBlue() + 4) << tint.toString();
}

TEST (ViewPaint, TriggerRibbonIsYellowAtItsEnd)
{
    ViewFixture f;
    f.view->setDisplaySnapshot (makeSnapshot ({}));
    auto& slot = f.view->getTriggerRibbons()[0];
    slot = { 1234567890u, 0.2f, 1.0f, 0.2f, 1.0f, 0, true }; // grown, not yet fading
    EXPECT_TRUE (f.view->organismIsAnimating());
    const auto image = render (*f.view);
    writePng (image, "view-trigger-ribbon.png");

    const auto path = f.view->buildOrganismRibbon (0, { slot.seed, true }, 1.0f);
    const auto end = path.getCurrentPosition();
    // Core alpha (1 · 0.55 + 0.32) · 0.92 over three halos at 0.035 of it, all at full gradient strength.
    const float a = 0.87f * 0.92f;
    auto expected = paper;
    for (int n = 0; n < 3; ++n)
        expected = layer (expected, palette::yellow, a * 0.035f);
    expected = layer (expected, palette::yellow, a);
    EXPECT_TRUE (closeTo (at (image, end), expected, 6)) << at (image, end).toString() << " " << expected.toString();
    // The start is at 0.12 of the end's strength.
    const auto start = path.getPointAlongPath (0.0f);
    EXPECT_LT (at (image, start).getRed(), at (image, end).getRed());

    slot.active = false;
    EXPECT_FALSE (f.view->organismIsAnimating());
    EXPECT_FALSE (inkBounds (render (*f.view).getClippedImage (f.view->getGrooveFieldBounds().getSmallestIntegerContainer()), paper, 0));
}

TEST (ViewPaint, EditDrawerCells)
{
    ViewFixture f;
    f.view->setDisplaySnapshot (workedGroove());
    f.view->setViewMode (ViewMode::edit);
    f.view->selectHit ({ 16, 0 });
    f.view->setDisplaySnapshot (workedGroove());
    const auto image = render (*f.view);
    writePng (image, "view-worked-edit.png");
    const auto& events = f.view->getSnapshot().events;

    // An occupied cell: the velocity bar in yellow at the role opacity, beside its centre line.
    const auto cell = f.view->drawerCellBounds (0, 0);
    const auto x = f.view->drawerHitPosition (0).x;
    const float tallest = std::min (std::max (cell.getHeight() - 7.0f, 4.0f), 46.0f);
    const float f0 = 4.0f + (tallest - 4.0f) * events[0].velocity;
    const juce::Point<float> inBar { x + 2.0f, cell.getBottom() - 3.0f - f0 / 2.0f };
    EXPECT_TRUE (closeTo (at (image, inBar), layer (paper, palette::yellow, 0.92f), 3)) << at (image, inBar).toString();

    // The selected hit: an opaque yellow bar on a dark 0xf0515750 box.
    const auto selCell = f.view->drawerCellBounds (2, 6);
    const auto box = drawerHitBarRect (selCell);
    EXPECT_TRUE (closeTo (at (image, box.getTopLeft() + juce::Point<float> (2.5f, 2.5f)), over (paper, 0xf0515750), 3));
    const float fs = 4.0f + (tallest - 4.0f) * 0.4f;
    const auto selBar = juce::Point<float> (f.view->drawerHitPosition (5).x + 2.0f, selCell.getBottom() - 3.0f - fs / 2.0f);
    EXPECT_TRUE (closeTo (at (image, selBar), juce::Colour (palette::yellow), 3)) << at (image, selBar).toString();

    // An empty cell stays paper; the second bar's hit stands in column 16.
    EXPECT_EQ (at (image, f.view->drawerCellBounds (3, 1).getCentre()), paper);
    const auto second = f.view->drawerCellBounds (0, 16);
    EXPECT_NEAR (f.view->drawerHitPosition (9).x, second.getCentreX(), 1.0e-3f);
}

TEST (ViewPaint, SoundFieldCells)
{
    ViewFixture f;
    f.view->setDisplaySnapshot (workedGroove());
    f.view->setViewMode (ViewMode::sounds);
    f.view->selectSound (4);
    const auto image = render (*f.view);
    writePng (image, "view-worked-sounds.png");
    const auto& sounds = f.view->getSnapshot().sounds;

    const auto bodyOf = [&] (std::size_t i) {
        const float v = sounds[i].highRatio;
        const float t = sounds[i].used ? 0.3f + 0.22f * v : 0.05f + 0.14f * v;
        return juce::Colour (palette::dark).interpolatedWith (juce::Colour (palette::yellow), t).withAlpha (alphaByte (0.36f + 0.4f * v));
    };
    // An unselected, unused sound: its body over paper.
    const auto c1 = f.view->soundCentre (1);
    EXPECT_TRUE (closeTo (at (image, c1), paper.overlaidWith (bodyOf (1)), 3)) << at (image, c1).toString();
    // The used sound: a yellow dot at its centre.
    const auto used = at (image, f.view->soundCentre (3));
    EXPECT_GT (used.getRed(), used.getBlue() + 60) << used.toString();
    // The selected sound: its body under the dark 0x29515750 disc, ringed in yellow.
    const auto c4 = f.view->soundCentre (4);
    EXPECT_TRUE (closeTo (at (image, c4), over (paper.overlaidWith (bodyOf (4)), 0x29515750), 3)) << at (image, c4).toString();
    const float k = std::clamp (std::min (f.view->getSoundFieldBounds().getHeight() / 510.0f, f.view->getSoundFieldBounds().getWidth() / 900.0f), 1.0f, 1.48f);
    const float ring = (5.6f + 4.4f * 1.0f) * k + 7.0f * k;
    const auto ringPixel = at (image, c4 + juce::Point<float> (ring, 0.0f));
    EXPECT_GT (ringPixel.getRed(), ringPixel.getBlue() + 40) << ringPixel.toString();
    // Between sounds the field is paper.
    EXPECT_EQ (at (image, f.view->getSoundFieldBounds().getTopLeft() + juce::Point<float> (3, 3)), paper);
}

TEST (ViewPaint, SmallButtonLook)
{
    RhythmButtonLookAndFeel look;
    struct Row { const char* id; bool on; bool hover; std::optional<std::uint32_t> fill; };
    const Row rows[] = {
        { "groove-draw", true, false, 0xe0f5db44 },      { "groove-draw", false, true, 0x13515750 },
        { "groove-draw", false, false, std::nullopt },   { "edit-pair-1-2", true, true, 0x13515750 },
        { "edit-pair-1-2", true, false, std::nullopt },  { "edit-pair-3-4", false, true, 0x13515750 },
        { "variation-choice-fill", true, false, 0xe0f5db44 },
    };
    for (const auto& r : rows)
    {
        juce::TextButton button ("X");
        button.setComponentID (r.id);
        button.setToggleState (r.on, juce::dontSendNotification);
        button.setSize (40, 24);
        auto image = makeCanvas (40, 24, paper);
        {
            juce::Graphics g (image);
            look.drawButtonBackground (g, button, juce::Colours::red, r.hover, false);
        }
        const auto centre = image.getPixelAt (20, 12);
        EXPECT_EQ (centre, r.fill ? over (paper, *r.fill) : paper) << r.id << " " << r.on << r.hover;
    }
    EXPECT_TRUE (isSmallRhythmButtonId ("event-keep"));
    EXPECT_TRUE (isSmallRhythmButtonId ("role-sample-current-1"));
    EXPECT_FALSE (isSmallRhythmButtonId ("sample"));
    EXPECT_FALSE (isSmallRhythmButtonId ("header-save"));
}
