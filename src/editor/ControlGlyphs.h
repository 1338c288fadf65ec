#pragma once

#include <juce_graphics/juce_graphics.h>

namespace veldmoran
{
// Vector glyphs of the text-less controls, in proportions of their square so
// they scale with the button. Both set the colour; an unknown id draws nothing.
void drawMutationGlyph (juce::Graphics& g, const juce::String& componentId, juce::Rectangle<float> r, juce::Colour colour);
void drawTrayGlyph (juce::Graphics& g, const juce::String& componentId, juce::Rectangle<float> r, juce::Colour colour);
} // namespace veldmoran
