#pragma once

#include <juce_graphics/juce_graphics.h>

namespace veldmoran
{
// Weights of the interface typefaces.
enum UiFontWeight
{
    uiFontLight = 0,
    uiFontRegular = 1,
    uiFontMedium = 2
};

// The one font factory of the interface: the embedded Inter weights, else
// the fallback family. Any weight other than 0 and 2 is Regular.
juce::Font makeUiFont (float height, int weight, float extraKerning);

// The embedded typeface of a weight; empty when its data could not be loaded.
juce::Typeface::Ptr getEmbeddedTypeface (int weight);

// First installed of "Inter", "Helvetica Neue", "Helvetica", else the
// system's sans-serif family; found once.
juce::String getFallbackFontFamily();
// Style of the fallback family for a weight; looked up on every call.
juce::String pickFallbackFontStyle (int weight);

// The choices behind the two functions above, on given font lists.
juce::String chooseFallbackFontFamily (const juce::StringArray& installedFamilies, const juce::String& defaultSans);
juce::String chooseFallbackFontStyle (const juce::StringArray& familyStyles, int weight);
} // namespace veldmoran
