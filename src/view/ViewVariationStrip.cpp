#include "view/VeldmoranView.h"

namespace veldmoran
{
void VeldmoranView::resetVariationPage()
{
    variationPage = 0;
    selectedVariation.reset();
    updateVariationStrip();
}

void VeldmoranView::updateVariationStrip()
{
    for (std::size_t i = 0; i < variationChoiceButtons.size(); ++i)
        variationChoiceButtons[i].setToggleState (selectedVariation == i, juce::dontSendNotification);
    repaint (getVariationStripBounds().getSmallestIntegerContainer());
}
} // namespace veldmoran
