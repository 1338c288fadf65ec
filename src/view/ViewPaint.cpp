#include "view/VeldmoranView.h"

#include "editor/VeldmoranLookAndFeel.h"
#include "view/RoleGlyphs.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
void VeldmoranView::paint (juce::Graphics& g)
{
    // Until the editor switches the overlay layout on, the view is never shown.
    if (! overlayDrawers)
        return;

    g.fillAll (juce::Colour (palette::lightGrey));
    const auto clip = g.getClipBounds().toFloat();
    const auto shows = [&] (juce::Rectangle<float> r) { return ! r.isEmpty() && r.intersects (clip); };

    if (const auto organism = getOrganismBounds(); shows (organism))
    {
        g.setColour (juce::Colour (palette::lightGrey));
        g.fillRect (organism);
    }
    const auto drawer = getDrawerBounds();
    if (viewMode == ViewMode::edit && shows (drawer))
        paintRhythmDrawer (g);
    if (viewMode == ViewMode::sounds && shows (drawer))
        paintSoundField (g);
}

void VeldmoranView::paintRhythmDrawer (juce::Graphics& g)
{
    const auto drawer = getDrawerBounds();
    const auto grid = getDrawerGridBounds();
    const auto labels = getDrawerLabelBounds();
    const unsigned n = visibleStepCount();
    const float cw = grid.getWidth() / (float) n;
    const float rh = grid.getHeight() / 6.0f;

    g.setColour (juce::Colour (palette::lightGrey));
    g.fillRect (drawer);

    // Beat lines; the stronger one separates the two bars.
    for (unsigned column = 4; column < n; column += 4)
    {
        const float x = grid.getX() + (float) column * cw;
        if (column == 16)
        {
            g.setColour (juce::Colour (0x52515750));
            g.drawLine (x, grid.getY(), x, grid.getBottom(), 1.35f);
        }
        else
        {
            g.setColour (juce::Colour (0x21515750));
            g.fillRect ((float) juce::roundToInt (x), grid.getY(), 1.0f, grid.getHeight());
        }
    }

    for (std::size_t role = 0; role < 6; ++role)
    {
        const juce::Point<float> centre { labels.getX() + 2.0f + std::max (labels.getWidth() - 4.0f, 0.0f) / 2.0f,
                                          labels.getY() + (float) role * rh + 1.0f + std::max (rh - 2.0f, 0.0f) / 2.0f };
        const auto& lane = snapshot.lanes[role];
        if (lane.soloed)
        {
            g.setColour (juce::Colour (0x66f5db44));
            g.fillEllipse (centre.x - 12.0f, centre.y - 12.0f, 24.0f, 24.0f);
        }
        drawGlyph (g, (int) role, centre, 10.0f, paletteColour (palette::dark, lane.muted ? 0.34f : 0.9f));
    }
}

void VeldmoranView::paintSoundField (juce::Graphics& g)
{
    const auto drawer = getDrawerBounds();
    const auto field = getSoundFieldBounds();

    g.setColour (juce::Colour (palette::lightGrey));
    g.fillRect (drawer);

    if (snapshot.sounds.empty())
    {
        const float m = std::clamp (0.06f * std::min (field.getWidth(), field.getHeight()), 18.0f, 30.0f);
        const auto c = field.getCentre();
        g.setColour (juce::Colour (0xb8515750));
        g.fillRect (c.x - 0.36f * m, c.y - 1.1f, 0.72f * m, 2.2f);
        g.fillRect (c.x - 1.1f, c.y - 0.36f * m, 2.2f, 0.72f * m);
        return;
    }

    if (snapshot.sampleAnalysisBusy || snapshot.soundEditPending)
    {
        const float p = snapshot.soundEditPending ? 0.62f : std::clamp (snapshot.sampleAnalysisProgress, 0.0f, 1.0f);
        const juce::Rectangle<float> track { drawer.getX() + drawer.getWidth() / 2.0f - 28.0f, drawer.getY() + 11.5f, 56.0f, 3.0f };
        g.setColour (juce::Colour (0x1f515750));
        g.fillRoundedRectangle (track, 1.5f);
        g.setColour (juce::Colour (0xebf5db44));
        g.fillRoundedRectangle (track.withWidth (56.0f * p), 1.5f);
    }

    if (snapshot.missingSoundCount > 0)
    {
        const float x = drawer.getRight() - 30.0f, y = drawer.getY() + 18.0f;
        g.setColour (juce::Colour (0xad515750));
        g.drawLine (x - 4.0f, y - 4.0f, x + 4.0f, y + 4.0f, 1.2f);
        g.drawLine (x - 4.0f, y + 4.0f, x + 4.0f, y - 4.0f, 1.2f);
    }
}
} // namespace veldmoran
