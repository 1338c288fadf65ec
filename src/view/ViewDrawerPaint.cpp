/*
 * Paints the two overlay drawers: the EDIT drawer's six-lane rhythm grid and the SOUNDS drawer's
 * field of sample dots. Both painters read the current snapshot together with layout caches the
 * view fills elsewhere (drawer hit positions, stack slots, glow levels), so those caches must
 * match the current snapshot before painting. The rhythm drawer paints in layers, each over the
 * last: background, beat lines and lane glyphs, then, clipped to the grid, the selected-cell
 * backdrop, hit bars, pending stroke points, the draw preview and the keyboard edit cursor. The
 * sound field paints every in-window sound first and the selected one last, so no other dot covers
 * it.
 */
#include "view/VeldmoranView.h"

#include "editor/VeldmoranLookAndFeel.h"
#include "view/RoleGlyphs.h"
#include "view/ViewHitLayout.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
namespace
{
// Rounds x, y, width and height separately with juce::roundToInt, the same rounding toChildBounds
// uses, to turn a float layout rectangle into an integer clip region.
juce::Rectangle<int> roundedToPixels (juce::Rectangle<float> r)
{
    return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()) };
}

// The yellow bar a pending stroke point or the draw preview shows in its cell.
juce::Rectangle<float> pendingBar (juce::Rectangle<float> cell, float cw, float velocity)
{
    // Bar width is 30% of a step column, held to 3..8 px; e.g. cw = 20 gives 6 and cw = 40 gives
    // 8. Hit bars and corner radii in paintRhythmDrawer use the same width rule.
    const float k = std::clamp (0.3f * cw, 3.0f, 8.0f);
    // Height is the cell height scaled by velocity, at least 4 px and at most the cell height
    // minus 7, capped at 46; e.g. a 40 px cell at velocity 0.5 gives 20 against a limit of 33.
    // Velocity is not clamped here, so out-of-range values land on those limits.
    const float h = std::clamp (cell.getHeight() * velocity, 4.0f, std::min (std::max (cell.getHeight() - 7.0f, 4.0f), 46.0f));
    // Centred in the cell and standing on a baseline 3 px above the cell bottom, the same baseline
    // the hit bars use.
    return { cell.getCentreX() - k / 2.0f, cell.getBottom() - 3.0f - h, k, h };
}
} // namespace

// Maps a sound's x and y, clamped to 0..1, into the sound field inset by a margin m, so a sound at
// 0 or 1 sits m px inside the edge. Indices past the sound list fall back to the field centre.
juce::Point<float> VeldmoranView::soundCentre (std::size_t index) const noexcept
{
    const auto field = getSoundFieldBounds();
    if (index >= snapshot.sounds.size())
        return field.getCentre();
    // Scale factor k grows once the field exceeds 900×510 and is held to 1..1.48; paintSoundField
    // sizes the dots with the same formula, so positions and sizes scale together.
    const float k = std::clamp (std::min (field.getHeight() / 510.0f, field.getWidth() / 900.0f), 1.0f, 1.48f);
    // Margin is 20·k but never more than half the shorter side; e.g. a 30 px tall field gives m =
    // 15, leaving zero vertical span, so every sound sits on the centre line.
    const float m = std::min (std::max (0.5f * std::min (field.getWidth(), field.getHeight()), 0.0f), 20.0f * k);
    const auto& sound = snapshot.sounds[index];
    return { field.getX() + m + std::max (0.0f, field.getWidth() - 2.0f * m) * std::clamp (sound.x, 0.0f, 1.0f),
             field.getY() + m + std::max (0.0f, field.getHeight() - 2.0f * m) * std::clamp (sound.y, 0.0f, 1.0f) };
}

void VeldmoranView::paintRhythmDrawer (juce::Graphics& g)
{
    const auto drawer = getDrawerBounds();
    const auto grid = getDrawerGridBounds();
    const auto labels = getDrawerLabelBounds();
    const unsigned n = visibleStepCount();
    // n is 16 or 32 depending on how many bars the drawer spans; cw is one step column's width and
    // rh one of the six role rows' height.
    const float cw = grid.getWidth() / (float) n;
    const float rh = grid.getHeight() / 6.0f;

    g.setColour (juce::Colour (palette::lightGrey));
    g.fillRect (drawer);

    // Beat lines; the stronger one separates the two bars.
    for (unsigned column = 4; column < n; column += 4)
    {
        const float x = grid.getX() + (float) column * cw;
        // Column 16 exists only when two bars are shown; with one bar (n = 16) the loop ends
        // before it and only thin beat lines are drawn.
        if (column == 16)
        {
            g.setColour (juce::Colour (0x52515750));
            g.drawLine (x, grid.getY(), x, grid.getBottom(), 1.35f);
        }
        else
        {
            g.setColour (juce::Colour (0x21515750));
            // Thin lines snap to a whole-pixel x and are filled 1 px wide instead of drawn as
            // anti-aliased lines.
            g.fillRect ((float) juce::roundToInt (x), grid.getY(), 1.0f, grid.getHeight());
        }
    }

    for (std::size_t role = 0; role < 6; ++role)
    {
        // Glyph centre is the middle of the label column inset 2 px sideways, and the middle of
        // the role's row inset 1 px; the insets floor at zero in tiny drawers.
        const juce::Point<float> centre { labels.getX() + 2.0f + std::max (labels.getWidth() - 4.0f, 0.0f) / 2.0f,
                                          labels.getY() + (float) role * rh + 1.0f + std::max (rh - 2.0f, 0.0f) / 2.0f };
        // Indexes lanes 0..5 directly, so the snapshot must carry at least six lanes.
        const auto& lane = snapshot.lanes[role];
        if (lane.soloed)
        {
            g.setColour (juce::Colour (0x66f5db44));
            g.fillEllipse (centre.x - 12.0f, centre.y - 12.0f, 24.0f, 24.0f);
        }
        // A muted lane's glyph is drawn faint; the solo disc behind it is independent, so a lane
        // can show both.
        drawGlyph (g, (int) role, centre, 10.0f, paletteColour (palette::dark, lane.muted ? 0.34f : 0.9f));
    }

    // The saved state restores the clip when the function returns, so only the layers below are
    // clipped to the grid.
    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (roundedToPixels (grid));

    const auto& events = snapshot.events;
    const auto selected = selectedHitIndex();
    // drawerCellOfHit gives no cell for a hit outside the drawer's bars, so selecting such a hit
    // draws no backdrop; the backdrop is drawn before any hit so the bars paint over it.
    if (selected)
        if (const auto cell = drawerCellOfHit (events[*selected]))
        {
            g.setColour (juce::Colour (0xf0515750));
            g.fillRoundedRectangle (drawerHitBarRect (drawerCellBounds (cell->row, cell->column)), 2.0f);
        }

    for (std::size_t i = 0; i < events.size(); ++i)
    {
        const auto& hit = events[i];
        const auto cellAt = drawerCellOfHit (hit);
        // Hits outside the bars the drawer shows are skipped.
        if (! cellAt)
            continue;
        const auto c = drawerCellBounds (cellAt->row, cellAt->column);
        const auto box = drawerHitBarRect (c);
        const float glow = hitGlowLevel ({ hit.id, hit.bar });
        const float op = roleOpacity (hit.role);
        const bool sel = selected == i;
        // x comes from the cached drawer position, which already spreads hits stacked in one cell;
        // the cell supplies only the baseline and height.
        const float px = drawerHitPosition (i).x;
        const auto stack = hitStackSlot (i);
        // Width is 70% of the cell shared among stacked hits, at least 2 px, never wider than a
        // single hit's width; e.g. a 20 px cell with 3 hits gives 4.67 against a cap of 6.
        const float k = std::min (std::max (0.7f * c.getWidth() / (float) stack.size, 2.0f), std::clamp (0.3f * cw, 3.0f, 8.0f));
        const float tallest = std::min (std::max (c.getHeight() - 7.0f, 4.0f), 46.0f);
        // Height maps velocity linearly from 4 px up to tallest, glow adds up to 1.5 px, and the
        // result is clamped back to tallest; e.g. tallest 30, velocity 0.5, no glow gives 17.
        const float f = std::clamp (4.0f + (tallest - 4.0f) * std::clamp (hit.velocity, 0.0f, 1.0f) + 1.5f * glow, 4.0f, tallest);
        // Glow also lifts the bar up to 1.1 px above the 3 px baseline.
        const juce::Rectangle<float> bar { px - k / 2.0f, c.getBottom() - 3.0f - f - 1.1f * glow, k, f };

        // The selected hit is drawn fully opaque; every other hit uses its lane's opacity.
        g.setColour (paletteColour (palette::yellow, sel ? 1.0f : op));
        g.fillRoundedRectangle (bar, std::min (0.34f * k, 2.0f));
        // The dark centre stroke is inset at each end by 20% of the bar height, at most 1 px.
        const float a = std::min (0.2f * f, 1.0f);
        g.setColour (paletteColour (palette::dark, op * (sel ? 0.94f : 0.66f)));
        g.drawLine (px, bar.getY() + a, px, bar.getY() + f - a, std::min (0.25f * k, 1.0f));
        if (hit.kept)
        {
            g.setColour (juce::Colour (sel ? 0xc7a9aaa5 : 0xc7515750));
            g.fillEllipse (px - 1.25f, box.getY() + 2.0f - 1.25f, 2.5f, 2.5f);
        }
        // A glowing hit shows only the glow outline; the hover outline appears only without glow.
        if (glow > 0.0f)
        {
            g.setColour (paletteColour (palette::lightGrey, 0.56f + 0.44f * glow));
            g.drawRoundedRectangle (box, 2.0f, 0.9f + 0.9f * glow);
        }
        else if (hoveredHitIndex == i)
        {
            g.setColour (juce::Colour (0xc2515750));
            g.drawRoundedRectangle (box, 2.0f, 0.9f);
        }
    }

    // Absolute bar of the drawer's first column; stroke points store absolute bars, so they are
    // turned into a bar offset of 0 or 1 from it.
    const auto firstAbsolute = snapshot.firstVisibleBarAbsolute + firstVisibleBar();
    g.setColour (juce::Colour (0x9ef5db44));
    for (std::size_t i = 0; i < strokePointCount; ++i)
    {
        const auto& p = strokePoints[i];
        // The first test keeps the subtraction non-negative. With a one-bar drawer, offset 1 gives
        // columns 16 and up, which drawerCellBounds answers with an empty cell.
        if (p.absoluteBar < firstAbsolute || p.absoluteBar - firstAbsolute >= 2)
            continue;
        // Beat times four, rounded and clamped to 0..15, is the sixteenth step; e.g. bar offset 1
        // and beat 2.6 gives 16 + round(10.4) = 26.
        const auto column = 16u * (unsigned) (p.absoluteBar - firstAbsolute) + (unsigned) std::clamp (std::round (4.0 * p.beat), 0.0, 15.0);
        const auto c = drawerCellBounds (p.role, column);
        g.fillRoundedRectangle (pendingBar (c, cw, p.velocity), std::min (0.34f * std::clamp (0.3f * cw, 3.0f, 8.0f), 2.0f));
    }

    // The hover preview shows only with the draw tool and is hidden while a stroke is active, when
    // the stroke's own points are drawn.
    if (! eraseTool && hasDrawPreview && ! strokeActive)
        if (const auto cell = drawerCellAt (drawPreviewPoint.cellCentre))
        {
            g.setColour (juce::Colour (0x4cf5db44));
            g.fillRoundedRectangle (pendingBar (drawerCellBounds (cell->row, cell->column), cw, drawPreviewPoint.velocity),
                                    std::min (0.34f * std::clamp (0.3f * cw, 3.0f, 8.0f), 2.0f));
        }

    // The edit cursor outline is drawn last and slightly expanded, so it sits over the hit bars in
    // its cell.
    if (hasKeyboardFocus (false) && hasEditCursor)
    {
        const auto box = drawerHitBarRect (drawerCellBounds (editCursorRow, editCursorStep));
        g.setColour (juce::Colour (palette::dark));
        g.drawRoundedRectangle (box.expanded (0.5f), 2.5f, 1.6f);
    }
}

void VeldmoranView::paintSoundField (juce::Graphics& g)
{
    const auto drawer = getDrawerBounds();
    const auto field = getSoundFieldBounds();

    g.setColour (juce::Colour (palette::lightGrey));
    g.fillRect (drawer);

    // With no sounds, only a small plus sign whose size follows the field (18..30 px basis) marks
    // the empty field, and nothing else is drawn.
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
        // A pending sound edit shows a fixed 62% fill instead of progress; otherwise analysis
        // progress, clamped to 0..1, fills the 56 px track.
        const float p = snapshot.soundEditPending ? 0.62f : std::clamp (snapshot.sampleAnalysisProgress, 0.0f, 1.0f);
        const juce::Rectangle<float> track { drawer.getX() + drawer.getWidth() / 2.0f - 28.0f, drawer.getY() + 11.5f, 56.0f, 3.0f };
        g.setColour (juce::Colour (0x1f515750));
        g.fillRoundedRectangle (track, 1.5f);
        g.setColour (juce::Colour (0xebf5db44));
        g.fillRoundedRectangle (track.withWidth (56.0f * p), 1.5f);
    }

    if (snapshot.missingSoundCount > 0)
    {
        // Missing sounds mark the drawer with a small cross 30 px from its right edge.
        const float x = drawer.getRight() - 30.0f, y = drawer.getY() + 18.0f;
        g.setColour (juce::Colour (0xad515750));
        g.drawLine (x - 4.0f, y - 4.0f, x + 4.0f, y + 4.0f, 1.2f);
        g.drawLine (x - 4.0f, y + 4.0f, x + 4.0f, y - 4.0f, 1.2f);
    }

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (roundedToPixels (field));
    // Same k as soundCentre, so dot size and placement grow together.
    const float k = std::clamp (std::min (field.getHeight() / 510.0f, field.getWidth() / 900.0f), 1.0f, 1.48f);

    const auto paintSound = [&] (std::size_t i) {
        const auto& sound = snapshot.sounds[i];
        const auto [x, y] = soundCentre (i);
        const float v = std::clamp (sound.highRatio, 0.0f, 1.0f);
        const float w = soundGlowLevel (sound.sampleId);
        // Radius grows with highRatio from 5.6 to 10 px, plus 0.8 for a used sound, all times k;
        // e.g. v = 0.5, used, k = 1 gives 8.6.
        const float r = (5.6f + 4.4f * v + (sound.used ? 0.8f : 0.0f)) * k;
        // Used sounds blend further from dark toward yellow than unused ones at the same
        // highRatio.
        const auto body = juce::Colour (palette::dark).interpolatedWith (juce::Colour (palette::yellow),
                                                                         sound.used ? 0.3f + 0.22f * v : 0.05f + 0.14f * v);
        if (w > 0.0f)
        {
            const float halo = r + 3.5f + 2.8f * w;
            g.setColour (paletteColour (palette::yellow, 0.1f + 0.16f * w));
            g.fillEllipse (x - halo, y - halo, 2.0f * halo, 2.0f * halo);
            g.setColour (paletteColour (palette::dark, 0.22f + 0.3f * w));
            g.drawEllipse (x - halo, y - halo, 2.0f * halo, 2.0f * halo, 1.0f);
        }
        g.setColour (body.withAlpha (alphaByte (0.36f + 0.4f * v)));
        g.fillEllipse (x - r, y - r, 2.0f * r, 2.0f * r);
        if (sound.used)
        {
            g.setColour (juce::Colour (0xe0f5db44));
            g.fillEllipse (x - 1.4f, y - 1.4f, 2.8f, 2.8f);
        }
        if (hoveredSoundIndex == i)
        {
            g.setColour (juce::Colour (0x94515750));
            g.drawEllipse (x - r - 3.0f, y - r - 3.0f, 2.0f * (r + 3.0f), 2.0f * (r + 3.0f), 1.0f);
        }
        if (selectedSoundIndex == i)
        {
            const float ring = r + 7.0f * k;
            g.setColour (juce::Colour (0x29515750));
            g.fillEllipse (x - ring, y - ring, 2.0f * ring, 2.0f * ring);
            g.setColour (juce::Colour (0xf5f5db44));
            g.drawEllipse (x - ring, y - ring, 2.0f * ring, 2.0f * ring, 2.2f);
        }
    };

    // The selected sound is skipped here and painted after the loop, so its ring lies over every
    // other dot; sounds outside the window are skipped in both passes.
    for (std::size_t i = 0; i < snapshot.sounds.size(); ++i)
        if (selectedSoundIndex != i && isSoundInWindow (i))
            paintSound (i);
    if (selectedSoundIndex && isSoundInWindow (*selectedSoundIndex))
        paintSound (*selectedSoundIndex);
}
} // namespace veldmoran
