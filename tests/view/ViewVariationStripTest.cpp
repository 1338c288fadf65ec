/*
 * Tests the variation strip and the bar pair tabs by pressing the view's buttons through their
 * onClick. The resulting groove is compared with a Twin, a second processor restored from the same
 * state and given the matching direct generateVariation calls. shapeOf reduces each snapshot to
 * sorted tuples without hit ids, so two processors match on placement, role, velocity and kept
 * flag alone. Each strip test takes a Twin copy before pressing anything, then repeats on the twin
 * the request each press should make.
 */
#include <gtest/gtest.h>

#include "processor/GatedProcessor.h"
#include "processor/VariationScoring.h"
#include "view/ProcessorViewFixture.h"

#include <tuple>

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
using Shape = std::vector<std::tuple<std::uint64_t, float, int, float, bool>>;

Shape shapeOf (const DisplaySnapshot& s)
{
    Shape shape;
    for (const auto& e : s.events)
        shape.emplace_back (e.bar, e.position, e.role, e.velocity, e.kept);
    // Sorting removes event order from the comparison; ids are left out of the tuple entirely.
    std::sort (shape.begin(), shape.end());
    return shape;
}

// A second processor with the same saved state and sounds, driven by direct commands.
struct Twin
{
    TempFolder folder;
    GatedProcessor processor { folder.get().getFullPathName() };

    explicit Twin (VeldmoranAudioProcessor& original)
    {
        juce::MemoryBlock block;
        // getStateInformation writes the original's saved state into the block that the restore
        // reads back.
        original.getStateInformation (block);
        // The restore's own import (of no files) lands first; the sounds come after it.
        EXPECT_TRUE (processor.restoreAndSettle (block));
        processor.publishLibrary (original.getSampleLibrary());
    }

    Shape shape() { return shapeOf (processor.makeDisplaySnapshot()); }
};

void press (juce::Button& button)
{
    // A failed ASSERT here returns only from press, not from the test, so the caller goes on after
    // a failure. onClick is called directly, so it must be set; an empty std::function throws when
    // called.
    ASSERT_TRUE (button.isVisible()) << button.getComponentID();
    ASSERT_TRUE (button.isEnabled()) << button.getComponentID();
    button.onClick();
}

std::vector<bool> choicesOn (VeldmoranView& v)
{
    std::vector<bool> on;
    for (std::size_t j = 0; j < 8; ++j)
        on.push_back (v.getVariationChoiceButton (j).getToggleState());
    return on;
}
} // namespace

TEST (ViewVariationStrip, EachChoiceAsksForItsFamilysVariationOnTheCurrentPage)
{
    ProcessorViewFixture f;
    Twin twin (*f.processor);
    ASSERT_EQ (twin.shape(), shapeOf (f.view->getSnapshot()));

    for (std::size_t j = 0; j < 8; ++j)
    {
        const auto before = shapeOf (f.view->getSnapshot());
        press (f.view->getVariationChoiceButton (j));
        std::vector<bool> expected (8, false);
        // Exactly one choice, the one pressed, is on.
        expected[j] = true;
        EXPECT_EQ (choicesOn (*f.view), expected) << j;
        twin.processor.generateVariation ((VariationFamily) j, 0);
        f.refresh();
        EXPECT_EQ (shapeOf (f.view->getSnapshot()), twin.shape()) << "choice " << j;
        // Each choice must also change the groove, so a choice that repeats the old groove fails
        // here.
        EXPECT_NE (shapeOf (f.view->getSnapshot()), before) << "choice " << j;
        EXPECT_EQ (f.view->getVariationPage(), 0u);
    }

    // The choice already on asks again and stays on.
    press (f.view->getVariationChoiceButton (7));
    // The loop's cast makes family 7 Percussion, so pressing choice 7 again asks the twin for the
    // same family on page 0.
    twin.processor.generateVariation (VariationFamily::Percussion, 0);
    f.refresh();
    EXPECT_EQ (shapeOf (f.view->getSnapshot()), twin.shape());
    EXPECT_TRUE (f.view->getVariationChoiceButton (7).getToggleState());
}

TEST (ViewVariationStrip, MoreMovesToTheNextCandidateSetWithoutChangingTheGroove)
{
    ProcessorViewFixture f;
    // Both twins get the same Fill request as choice 4, so before the page turns they match the
    // view.
    Twin samePage (*f.processor), nextPage (*f.processor);
    press (f.view->getVariationChoiceButton (4));
    samePage.processor.generateVariation (VariationFamily::Fill, 0);
    nextPage.processor.generateVariation (VariationFamily::Fill, 0);
    f.refresh();

    const auto before = shapeOf (f.view->getSnapshot());
    press (f.view->getMoreVariationsButton());
    f.refresh();
    EXPECT_EQ (f.view->getVariationPage(), 1u);
    EXPECT_EQ (choicesOn (*f.view), std::vector<bool> (8, false));
    // More moves to page 1 and clears every choice, but leaves the groove as it was.
    EXPECT_EQ (shapeOf (f.view->getSnapshot()), before);

    press (f.view->getVariationChoiceButton (0));
    nextPage.processor.generateVariation (VariationFamily::Pocket, 1);
    samePage.processor.generateVariation (VariationFamily::Pocket, 0);
    f.refresh();
    EXPECT_EQ (shapeOf (f.view->getSnapshot()), nextPage.shape());
    // Matching the page 1 twin but not the page 0 twin shows that the page number reaches the
    // request.
    EXPECT_NE (shapeOf (f.view->getSnapshot()), samePage.shape());
    EXPECT_EQ (f.view->getVariationPage(), 1u); // asking does not turn the page

    // A new groove from the editor starts again at page 0 with no choice on.
    f.view->resetVariationPage();
    EXPECT_EQ (f.view->getVariationPage(), 0u);
    EXPECT_EQ (choicesOn (*f.view), std::vector<bool> (8, false));
}

TEST (ViewVariationStrip, BarPairTabsFollowTheVisibleWindow)
{
    struct Case
    {
        bool endless;
        std::int32_t firstBar;
        std::uint64_t firstAbsolute;
        std::int32_t visible;
        const char* firstTitle;
        const char* lastTooltip;
        std::vector<bool> enabled;
    };
    // Titles count bars from one and use firstVisibleBarAbsolute: the third case has
    // firstVisibleBar −3, yet its tab 0 names bars 1 and 2. Tab j is enabled while its first bar
    // 2j lies below visible, and tab 0 stays enabled even with zero visible bars.
    const Case cases[] = {
        { true, 17, 17, 8, "Edit bars 18 and 19", "Show bars 24-25", { true, true, true, true } },
        { false, 16, 16, 8, "Edit bars 17 and 18", "Show bars 23-24", { true, true, true, true } },
        { false, -3, 0, 3, "Edit bars 1 and 2", "Show bars 7-8", { true, true, false, false } },
        { false, 0, 0, 0, "Edit bars 1 and 2", "Show bars 7-8", { true, false, false, false } },
    };
    for (const auto& c : cases)
    {
        ViewFixture f;
        auto s = makeSnapshot ({});
        s.endless = c.endless;
        s.firstVisibleBar = c.firstBar;
        s.firstVisibleBarAbsolute = c.firstAbsolute;
        s.visibleBars = c.visible;
        f.view->setDisplaySnapshot (s);
        EXPECT_EQ (f.view->getBarPairTab (0).getTitle(), c.firstTitle);
        EXPECT_EQ (f.view->getBarPairTab (3).getTooltip(), c.lastTooltip);
        EXPECT_EQ (f.view->getBarPairTab (1).getDescription(), "Shows this pair together in the thirty-two-step rhythm editor.");
        EXPECT_EQ (f.view->getBarPairTab (2).getButtonText(), juce::String::fromUTF8 ("\xe2\x97\x8f\xe2\x97\x8f"));
        for (std::size_t j = 0; j < 4; ++j)
        {
            EXPECT_EQ (f.view->getBarPairTab (j).isEnabled(), c.enabled[j]) << c.firstTitle << " tab " << j;
            // No pair has been chosen, so only tab 0 is on in every case.
            EXPECT_EQ (f.view->getBarPairTab (j).getToggleState(), j == 0) << j;
        }
    }
}

TEST (ViewVariationStrip, ATabClickChoosesItsPair)
{
    ViewFixture f;
    f.view->setDisplaySnapshot (makeSnapshot ({ makeHit (1, 0, positionOf (0, 0)), makeHit (2, 5, positionOf (5, 2)) }));
    f.view->setViewMode (ViewMode::edit);
    press (f.view->getBarPairTab (2));
    // Pressing tab 2 sets pair 2 in EDIT, and only tab 2 is left on; afterwards no hit is
    // selected.
    EXPECT_EQ (f.view->getBarPairIndex(), 2u);
    for (std::size_t j = 0; j < 4; ++j)
        EXPECT_EQ (f.view->getBarPairTab (j).getToggleState(), j == 2) << j;
    EXPECT_FALSE (f.view->getSelectedHit().has_value());
}
