/*
 * Draws the icons of the text-less controls by id. Each entry point sets the colour and fits a
 * square GlyphBox into the given bounds. It then places strokes, dots and bars at unit coordinates
 * of that box, so shapes scale with the button while stroke widths and dot sizes stay fixed in
 * pixels. Mutation glyphs inset 7 px per side, and tray glyphs centre a square of at most 18 px.
 */
#include "editor/ControlGlyphs.h"

#include <algorithm>

namespace veldmoran
{
namespace
{
// A square of the glyph with its unit coordinates.
struct GlyphBox
{
    float x0, y0, w, h;
    float cx() const noexcept { return x0 + w * 0.5f; }
    float cy() const noexcept { return y0 + h * 0.5f; }
    float x (float u) const noexcept { return x0 + u * w; }
    float y (float v) const noexcept { return y0 + v * h; }
    juce::Point<float> at (float u, float v) const noexcept { return { x (u), y (v) }; }
};

void strokePath (juce::Graphics& g, const juce::Path& path, float thickness,
                 juce::PathStrokeType::JointStyle joint = juce::PathStrokeType::mitered,
                 juce::PathStrokeType::EndCapStyle ends = juce::PathStrokeType::butt)
{
    g.strokePath (path, juce::PathStrokeType (thickness, joint, ends));
}

void fillDot (juce::Graphics& g, juce::Point<float> centre, float diameter)
{
    g.fillEllipse (centre.x - diameter * 0.5f, centre.y - diameter * 0.5f, diameter, diameter);
}

void drawOuterCircle (juce::Graphics& g, const GlyphBox& b)
{
    // Inset 1 px per side so the 1.45 px stroke stays inside the box; the size is clamped at zero
    // for tiny boxes.
    g.drawEllipse (b.x0 + 1.0f, b.y0 + 1.0f, std::max (0.0f, b.w - 2.0f), std::max (0.0f, b.h - 2.0f), 1.45f);
}

void drawTextureTarget (juce::Graphics& g, const GlyphBox& b)
{
    // The width serves both axes, and the ring sits 3 px inside the box with a 4 px dot at its
    // centre.
    const float s = std::max (0.0f, b.w - 6.0f);
    g.drawEllipse (b.x0 + 3.0f, b.y0 + 3.0f, s, s, 1.55f);
    fillDot (g, { b.cx(), b.cy() }, 4.0f);
}
} // namespace

void drawMutationGlyph (juce::Graphics& g, const juce::String& id, juce::Rectangle<float> r, juce::Colour colour)
{
    g.setColour (colour);
    // For example, a 30 x 30 button at the origin gives a 16 px box from (7, 7), centred at (15,
    // 15); bounds under 14 px collapse the box to zero.
    const GlyphBox b { r.getX() + 7.0f, r.getY() + 7.0f, std::max (0.0f, r.getWidth() - 14.0f), std::max (0.0f, r.getHeight() - 14.0f) };
    const float cx = b.cx(), cy = b.cy();

    if (id == "mutation-master")
    {
        // Bars on whole pixels stay crisp at every button size.
        if (0.8f * b.w > 0.0f)
            g.fillRect (b.x (0.1f), (float) juce::roundToInt (cy), 0.8f * b.w, 1.0f);
        if (0.8f * b.h > 0.0f)
            g.fillRect ((float) juce::roundToInt (cx), b.y (0.1f), 1.0f, 0.8f * b.h);
        fillDot (g, { cx, cy }, 4.0f);
    }
    else if (id == "mutation-pattern")
    {
        // Five 4 px squares at the four corners and the centre; only their positions scale with
        // the box.
        for (auto [u, v] : { std::pair { 0.08f, 0.12f }, { 0.62f, 0.12f }, { 0.35f, 0.42f }, { 0.08f, 0.72f }, { 0.62f, 0.72f } })
            g.fillRoundedRectangle (b.x (u), b.y (v), 4.0f, 4.0f, 1.0f);
    }
    else if (id == "mutation-sample")
    {
        drawOuterCircle (g, b);
        g.drawEllipse (b.x (0.59f) - 3.0f, b.y (0.44f) - 3.0f, 6.0f, 6.0f, 1.45f);
    }
    else if (id == "mutation-timing")
    {
        drawOuterCircle (g, b);
        // Two hands from the centre: one straight up to v 0.22, one down and to the right.
        g.drawLine (cx, cy, cx, b.y (0.22f), 1.45f);
        g.drawLine (cx, cy, b.x (0.72f), b.y (0.62f), 1.45f);
    }
    else if (id == "mutation-velocity")
    {
        // Three 3 px bars whose tops step up from left to right while all end at v 0.9, so each
        // height is y (0.9) minus its top.
        for (auto [u, v] : { std::pair { 0.08f, 0.62f }, { 0.39f, 0.38f }, { 0.7f, 0.1f } })
            g.fillRoundedRectangle (b.x (u), b.y (v), 3.0f, b.y (0.9f) - b.y (v), 1.0f);
    }
    else if (id == "mutation-texture")
    {
        // Three rows of a two-cubic wave, each bending 0.16 of the box above and below its row.
        for (float row : { 0.24f, 0.5f, 0.76f })
        {
            juce::Path wave;
            wave.startNewSubPath (b.at (0.06f, row));
            wave.cubicTo (b.at (0.28f, row - 0.16f), b.at (0.4f, row + 0.16f), b.at (0.55f, row));
            wave.cubicTo (b.at (0.7f, row - 0.16f), b.at (0.78f, row + 0.16f), b.at (0.94f, row));
            strokePath (g, wave, 1.45f);
        }
    }
    else if (id == "mutation-fx")
    {
        // A full cross at 1.45 px, thinner 1 px diagonals and a 3 px centre dot.
        g.drawLine (cx, b.y (0.04f), cx, b.y (0.96f), 1.45f);
        g.drawLine (b.x (0.04f), cy, b.x (0.96f), cy, 1.45f);
        g.drawLine (b.x (0.2f), b.y (0.2f), b.x (0.8f), b.y (0.8f), 1.0f);
        g.drawLine (b.x (0.8f), b.y (0.2f), b.x (0.2f), b.y (0.8f), 1.0f);
        fillDot (g, { cx, cy }, 3.0f);
    }
}

void drawTrayGlyph (juce::Graphics& g, const juce::String& id, juce::Rectangle<float> r, juce::Colour colour)
{
    g.setColour (colour);
    // The side is the smallest of 18 px and the bounds less 4 px, but never under 1 px; 24 x 20
    // bounds give a 16 px square at offset (4, 2).
    const float c = std::max (1.0f, std::min ({ 18.0f, r.getWidth() - 4.0f, r.getHeight() - 4.0f }));
    const GlyphBox b { r.getX() + r.getWidth() * 0.5f - c * 0.5f, r.getY() + r.getHeight() * 0.5f - c * 0.5f, c, c };
    const float cx = b.cx(), cy = b.cy();

    if (id == "learn-midi")
    {
        // Four 2.2 px bars rise from their v values to a shared baseline at v 0.84.
        for (auto [u, v] : { std::pair { 0.1f, 0.58f }, { 0.36f, 0.28f }, { 0.62f, 0.46f }, { 0.86f, 0.16f } })
            g.fillRoundedRectangle (b.x (u), b.y (v), 2.2f, b.y (0.84f) - b.y (v), 1.1f);
    }
    else if (id == "load-dna")
    {
        // Two mirrored curves cross in the middle, with three 1 px rungs on whole pixels between v
        // 0.35 and 0.65.
        juce::Path first, second;
        first.startNewSubPath (b.at (0.08f, 0.2f));
        first.cubicTo (b.at (0.34f, 0.18f), b.at (0.66f, 0.82f), b.at (0.92f, 0.8f));
        second.startNewSubPath (b.at (0.08f, 0.8f));
        second.cubicTo (b.at (0.34f, 0.82f), b.at (0.66f, 0.18f), b.at (0.92f, 0.2f));
        strokePath (g, first, 1.55f);
        strokePath (g, second, 1.55f);
        for (float u : { 0.3f, 0.5f, 0.7f })
            g.fillRect ((float) juce::roundToInt (b.x (u)), b.y (0.35f), 1.0f, b.y (0.65f) - b.y (0.35f));
    }
    else if (id == "texture-target")
    {
        drawTextureTarget (g, b);
    }
    else if (id == "clear-texture-target")
    {
        drawTextureTarget (g, b);
        g.drawLine (b.x (0.14f), b.y (0.86f), b.x (0.86f), b.y (0.14f), 2.0f);
    }
    else if (id == "history-previous" || id == "history-next")
    {
        // The sign of d picks the direction: for previous, the ends sit 3.5 px right of centre and
        // the tip 3.5 px left, so the chevron points left.
        const float d = id == "history-previous" ? 3.5f : -3.5f;
        juce::Path chevron;
        chevron.startNewSubPath (cx + d, b.y (0.2f));
        chevron.lineTo (cx - d, cy);
        chevron.lineTo (cx + d, b.y (0.8f));
        strokePath (g, chevron, 1.9f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded);
    }
    else if (id == "history-new")
    {
        fillDot (g, { cx, cy }, 3.2f);
        // Three spokes run from the centre dot, each ending in its own 2.8 px dot.
        for (auto end : { b.at (0.5f, 0.12f), b.at (0.16f, 0.76f), b.at (0.84f, 0.76f) })
        {
            g.drawLine (cx, cy, end.x, end.y, 1.55f);
            fillDot (g, end, 2.8f);
        }
    }
}
} // namespace veldmoran
