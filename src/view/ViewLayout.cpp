/*
 * Clears transient animation state and lays out the child controls for whichever of the three view
 * modes is active, then lays out the groove hits. resized always clears animations and any draw
 * stroke in progress first, so neither a stroke nor a ribbon survives a change of geometry.
 */
#include "view/VeldmoranView.h"

namespace veldmoran
{
// Ribbons, particles and glow marks are slot pools. Resetting the next-slot cursors and the active
// counters makes the glow lookups return zero at once.
void VeldmoranView::clearAnimations() noexcept
{
    for (auto& ribbon : triggerRibbons)
        ribbon.active = false;
    nextTriggerRibbon = 0;
    for (auto& particle : particles)
        particle.active = false;
    for (auto& mark : glowMarks)
        mark.active = false;
    nextParticle = 0;
    nextGlowMark = 0;
    activeSoundGlowMarks = 0;
    activeHitGlowMarks = 0;
}

void VeldmoranView::resized()
{
    clearAnimations();
    clearDrawStroke();

    if (viewMode == ViewMode::groove)
    {
        const auto row = variationRowBounds (getVariationStripBounds());
        for (std::size_t i = 0; i < variationChoiceButtons.size(); ++i)
            variationChoiceButtons[i].setBounds (toChildBounds (row[i]));
        moreVariationsButton.setBounds (toChildBounds (row[8]));
        layoutHitControls();
    }
    else if (viewMode == ViewMode::edit)
    {
        // Coming from a one-bar layout, the cursor keeps its step within the bar
        // it was in, now shown as one of the pair.
        constexpr std::uint64_t drawerBars = 2;
        if (hasEditCursor && drawerBars != lastVisibleBarCount)
        {
            // Example: step 5, moving into the second bar of the pair (barInPair 1), becomes 5 +
            // 16 = 21.
            editCursorStep = (editCursorStep % 16) + 16u * (unsigned) barInPair;
            hoveredHitIndex = hitInDrawerCell (editCursorRow, editCursorStep);
        }
        lastVisibleBarCount = drawerBars;
        layoutDrawerHeader();
        updateBarPairTabs();
        layoutHitControls();
        updateAccessibilityTexts();
    }
    else
    {
        layoutSoundEditControls();
    }

    layoutGrooveHits (true);
}
} // namespace veldmoran
