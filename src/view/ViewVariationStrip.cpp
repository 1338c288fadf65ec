/*
 * Handles the variation strip and the bar-pair tabs. Choosing a variation lights that button and
 * asks the processor to generate it for the current page; moving or resetting the page clears the
 * choice without generating anything. updateVariationStrip keeps button states in line with
 * selectedVariation, and updateBarPairTabs relabels and enables the four tabs from the current
 * snapshot.
 */
#include "view/VeldmoranView.h"

#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>

namespace veldmoran
{
void VeldmoranView::requestVariation (std::size_t choice)
{
    // Anything past the eight choices is ignored.
    if (choice > 7)
        return;
    selectedVariation = choice;
    updateVariationStrip();
    // The processor takes the page as a signed word; the bits are the same.
    processor.generateVariation ((VariationFamily) choice, (std::int32_t) variationPage);
}

void VeldmoranView::nextVariationPage()
{
    variationPage = variationPage + 1u; // wraps to 0 after the last page
    // Clearing the choice leaves no button lit for the new set.
    selectedVariation.reset();
    updateVariationStrip();
}

void VeldmoranView::resetVariationPage()
{
    variationPage = 0;
    selectedVariation.reset();
    updateVariationStrip();
}

void VeldmoranView::updateVariationStrip()
{
    for (std::size_t j = 0; j < variationChoiceButtons.size(); ++j)
        variationChoiceButtons[j].setToggleState (selectedVariation == j, juce::dontSendNotification);
    updateKeepButton();
    // Only the strip's area is repainted.
    repaint (toChildBounds (getVariationStripBounds()));
}

void VeldmoranView::updateBarPairTabs()
{
    // Endless mode counts from the absolute bar; otherwise a negative first bar is treated as 0.
    const std::uint64_t first = snapshot.endless ? snapshot.firstVisibleBarAbsolute
                                                 : (std::uint64_t) std::max (snapshot.firstVisibleBar, 0);
    const auto shown = (std::uint64_t) std::max (snapshot.visibleBars, 1);
    const auto twoDots = juce::String::fromUTF8 ("\xe2\x97\x8f\xe2\x97\x8f"); // ●●
    for (std::uint64_t j = 0; j < barPairTabs.size(); ++j)
    {
        auto& tab = barPairTabs[j];
        // Tab j names bars first + 2j + 1 and + 2: with first bar 4, tab 1 reads 7 and 8.
        const auto a = juce::String ((juce::uint64) (first + 2 * j + 1));
        const auto b = juce::String ((juce::uint64) (first + 2 * j + 2));
        if (tab.getButtonText() != twoDots)
            tab.setButtonText (twoDots);
        tab.setTitle ("Edit bars " + a + " and " + b);
        tab.setDescription ("Shows this pair together in the thirty-two-step rhythm editor.");
        tab.setTooltip ("Show bars " + a + "-" + b);
        // Shown is at least 1, so tab 0 is always enabled; with 3 bars shown tabs 0 and 1 are
        // enabled, 2 and 3 not.
        tab.setEnabled (2 * j < shown);
        tab.setToggleState (j == barPairIndex, juce::dontSendNotification);
    }
}
} // namespace veldmoran
