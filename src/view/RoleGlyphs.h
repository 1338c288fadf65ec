#pragma once

#include <juce_graphics/juce_graphics.h>

namespace veldmoran
{
// Small role glyph: 0 filled dot, 1 plus, 2 small dot, 3 ring, 4 diamond,
// 5 corner brackets; any other type draws nothing. Sets the colour.
void drawGlyph (juce::Graphics& g, int type, juce::Point<float> centre, float size, juce::Colour colour);
} // namespace veldmoran
