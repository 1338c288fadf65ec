/*
 * Draws a small role symbol centred on a point and sized by s. The dots, plus and ring are drawn
 * directly from s, while the diamond and the corner brackets are unit paths within ±0.5 that one
 * transform scales by s and moves to the centre.
 */
#include "view/RoleGlyphs.h"

#include <algorithm>

namespace veldmoran
{
namespace
{
juce::Path makeDiamond()
{
    juce::Path p;
    p.startNewSubPath (0.0f, -0.5f);
    p.lineTo (0.5f, 0.0f);
    p.lineTo (0.0f, 0.5f);
    p.lineTo (-0.5f, 0.0f);
    p.closeSubPath();
    return p;
}

// Four L-shaped corners, each with arms 0.3 long, kept as open subpaths so they are stroked rather
// than filled.
juce::Path makeCornerBrackets()
{
    juce::Path p;
    const float corners[4][6] = { { -0.2f, -0.5f, -0.5f, -0.5f, -0.5f, -0.2f },
                                  { 0.2f, -0.5f, 0.5f, -0.5f, 0.5f, -0.2f },
                                  { 0.5f, 0.2f, 0.5f, 0.5f, 0.2f, 0.5f },
                                  { -0.2f, 0.5f, -0.5f, 0.5f, -0.5f, 0.2f } };
    for (const auto& c : corners)
    {
        p.startNewSubPath (c[0], c[1]);
        p.lineTo (c[2], c[3]);
        p.lineTo (c[4], c[5]);
    }
    return p;
}

// Built once at load; shared by every paint.
const juce::Path diamondGlyph = makeDiamond();
const juce::Path cornerBracketsGlyph = makeCornerBrackets();
} // namespace

void drawGlyph (juce::Graphics& g, int type, juce::Point<float> c, float s, juce::Colour colour)
{
    g.setColour (colour);
    const auto place = juce::AffineTransform::scale (s).translated (c.x, c.y);
    switch (type)
    {
        case 0:
            g.fillEllipse (c.x - s * 0.5f, c.y - s * 0.5f, s, s);
            break;
        case 1:
        {
            // Bar thickness is 19 % of s but never under 1 px, so at s = 10 the bars are 1.9 px
            // thick.
            const float t = std::max (1.0f, 0.19f * s);
            g.fillRect (c.x - s * 0.5f, c.y - t * 0.5f, s, t);
            g.fillRect (c.x - t * 0.5f, c.y - s * 0.5f, t, s);
            break;
        }
        case 2:
            g.fillEllipse (c.x - 0.28f * s, c.y - 0.28f * s, 0.56f * s, 0.56f * s);
            break;
        case 3:
            g.drawEllipse (c.x - 0.42f * s, c.y - 0.42f * s, 0.84f * s, 0.84f * s, std::max (0.8f, 0.13f * s));
            break;
        case 4:
            g.fillPath (diamondGlyph, place);
            break;
        case 5:
            // Stroke width scales like the ring's, with mitered corners and flat ends.
            g.strokePath (cornerBracketsGlyph,
                          juce::PathStrokeType (std::max (0.8f, 0.12f * s), juce::PathStrokeType::mitered, juce::PathStrokeType::butt),
                          place);
            break;
        default:
            break;
    }
}
} // namespace veldmoran
