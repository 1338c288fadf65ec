/*
 * Turns mouse and wheel input into hit and sound selection, auditions, erasing, drawn strokes,
 * sound-list scrolling and hover hints, with behaviour that depends on the view mode. Hit tests
 * pick the nearest candidate, and NearestHit settles near-ties by (bar, id). A draw stroke starts
 * in mouseDown; mouseDrag calls extendDrawStroke, which samples the pointer path into
 * addDrawPoint, and mouseUp extends once more and commits the collected points to the processor.
 * Changes that screen readers should hear go through notifyValueChanged, and most handlers end by
 * repainting what they changed.
 */
#include "view/VeldmoranView.h"

#include "model/RhythmEvent.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "view/ViewHitLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace veldmoran
{
namespace
{
// NearestHit treats distances within this margin as equal.
constexpr float sameDistance = 0.001f;

// Half-open containment, as every pointer test of the view uses.
bool inside (juce::Rectangle<float> r, juce::Point<float> p) noexcept
{
    return p.x >= r.getX() && p.x < r.getRight() && p.y >= r.getY() && p.y < r.getBottom();
}

// A drawer with zero width or height counts as closed, so an outside click only closes a drawer
// that is open.
bool isOpen (juce::Rectangle<float> drawer) noexcept { return drawer.getWidth() > 0.0f && drawer.getHeight() > 0.0f; }

juce::Rectangle<int> roundedToPixels (juce::Rectangle<float> r)
{
    return { juce::roundToInt (r.getX()), juce::roundToInt (r.getY()), juce::roundToInt (r.getWidth()), juce::roundToInt (r.getHeight()) };
}

juce::String roleName (std::uint8_t role)
{
    const auto name = rhythmRoleName ((RhythmRole) normalRole (role));
    return juce::String (name.data(), name.size());
}
} // namespace

// Nearest of several candidates; a near-tie goes to the smaller (bar, id).
struct VeldmoranView::NearestHit
{
    const std::vector<DisplayHit>& events;
    std::optional<std::size_t> best;
    float bestDistance = std::numeric_limits<float>::max();

    void offer (std::size_t i, float d)
    {
        // A newcomer replaces the best only when it is closer by more than sameDistance, or,
        // within that margin, when its (bar, id) is smaller. Example: with the best at 5.0, an
        // offer at 4.9995 is a tie settled by (bar, id), while an offer at 4.5 wins outright.
        if (best)
        {
            if (std::abs (d - bestDistance) <= sameDistance)
            {
                const auto& a = events[i];
                const auto& b = events[*best];
                if (std::tie (a.bar, a.id) >= std::tie (b.bar, b.id))
                    return;
            }
            else if (bestDistance - d <= sameDistance)
                return;
        }
        best = i;
        bestDistance = d;
    }
};

std::optional<StrokePoint> VeldmoranView::drawPointAt (juce::Point<float> point) const noexcept
{
    if (viewMode != ViewMode::edit)
        return std::nullopt;
    const auto cell = drawerCellAt (point);
    if (! cell)
        return std::nullopt;
    // Every 16 columns make one bar: column 21 is step 5 of the second visible bar, which is beat
    // 1.25.
    const auto slot = firstVisibleBar() + cell->column / 16;
    if (slot >= (std::uint64_t) std::max (snapshot.visibleBars, 0))
        return std::nullopt;
    const auto r = drawerCellBounds (cell->row, cell->column);
    // h is the press height within the cell, 0 at the top; a cell with no height reads as the
    // middle.
    const float h = r.getHeight() > 0.0f ? std::clamp ((point.y - r.getY()) / r.getHeight(), 0.0f, 1.0f) : 0.5f;
    StrokePoint p;
    p.absoluteBar = snapshot.firstVisibleBarAbsolute + slot;
    p.beat = (double) (cell->column % 16) * 0.25;
    p.role = (std::uint8_t) cell->row;
    // Higher in the cell is louder: the top gives 0.98, the middle 0.66 and the bottom 0.34.
    p.velocity = (1.0f - h) * 0.64f + 0.34f;
    p.cellCentre = r.getCentre();
    return p;
}

std::optional<std::size_t> VeldmoranView::hitTestGrooveHit (juce::Point<float> point, float tolerance) const noexcept
{
    if (viewMode == ViewMode::edit)
        return hitTestDrawerHit (point);
    if (viewMode == ViewMode::sounds || ! inside (getGrooveFieldBounds(), point))
        return std::nullopt;
    // The pick radius is the tolerance held to 12-15, widened to a hit's radius plus 3 for large
    // hits.
    const float reach = std::clamp (tolerance, 12.0f, 15.0f);
    NearestHit nearest { snapshot.events };
    for (std::size_t i = 0; i < snapshot.events.size(); ++i)
    {
        if (! isHitVisible (i))
            continue;
        const float d = grooveHitPosition (i).getDistanceFrom (point);
        if (d > std::max (hitRadius (i) + 3.0f, reach))
            continue;
        nearest.offer (i, d);
    }
    return nearest.best;
}

std::optional<std::size_t> VeldmoranView::hitTestDrawerHit (juce::Point<float> point) const noexcept
{
    const auto cell = drawerCellAt (point);
    if (! cell)
        return std::nullopt;
    NearestHit nearest { snapshot.events };
    for (std::size_t i = 0; i < snapshot.events.size(); ++i)
        if (drawerCellOfHit (snapshot.events[i]) == cell)
            nearest.offer (i, std::abs (drawerHitPosition (i).x - point.x));
    return nearest.best;
}

std::optional<std::size_t> VeldmoranView::hitTestSound (juce::Point<float> point, float tolerance) const noexcept
{
    if (viewMode != ViewMode::sounds || ! inside (getDrawerBounds(), point))
        return std::nullopt;
    std::optional<std::size_t> best;
    // Only sounds strictly inside the tolerance count. The nearest wins, and an exact tie keeps
    // the earlier index.
    float bestSquared = tolerance * tolerance;
    for (std::size_t i = 0; i < snapshot.sounds.size(); ++i)
    {
        if (! isSoundInWindow (i))
            continue;
        const float d = soundCentre (i).getDistanceSquaredFrom (point);
        if (d < bestSquared)
        {
            best = i;
            bestSquared = d;
        }
    }
    return best;
}

void VeldmoranView::notifyValueChanged()
{
    // The counter rises even when there is no accessibility handler.
    ++valueChangedCount;
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);
}

bool VeldmoranView::scrollSounds (std::int64_t step)
{
    if (viewMode != ViewMode::sounds || step == 0)
        return false;
    const auto largest = soundOrder.size() > soundWindowSize ? soundOrder.size() - soundWindowSize : 0;
    const auto wanted = (std::int64_t) soundScrollOffset + step;
    // Example: offset 0 and step -1 give -1, which is held at 0. The offset is unchanged, so
    // nothing repaints and false is returned.
    const auto next = wanted < 0 ? std::uint64_t { 0 } : std::min<std::uint64_t> ((std::uint64_t) wanted, largest);
    if (next == soundScrollOffset)
        return false;
    soundScrollOffset = next;
    // A hovered sound that scrolls out of the window is dropped, so no hint or highlight points at
    // it.
    if (hoveredSoundIndex && ! isSoundInWindow (*hoveredSoundIndex))
        hoveredSoundIndex.reset();
    updateSoundEditControls();
    notifyValueChanged();
    repaint (roundedToPixels (getDrawerBounds()));
    return true;
}

void VeldmoranView::reshapeOrganism()
{
    // reshapeCount feeds every ribbon build, so each bump gives the organism a new shape.
    ++reshapeCount;
    repaint (roundedToPixels (getOrganismBounds()));
}

void VeldmoranView::mouseDown (const juce::MouseEvent& event)
{
    const auto point = event.position;
    const auto drawer = getDrawerBounds();
    // A press outside an open drawer only abandons any stroke and asks for the drawer to close.
    if (isOpen (drawer) && ! inside (drawer, point))
    {
        clearDrawStroke();
        if (closeDrawerCallback)
            closeDrawerCallback();
        return;
    }

    if (viewMode == ViewMode::sounds)
    {
        if (const auto s = hitTestSound (point, 12.0f))
        {
            hoveredSoundIndex = s;
            selectSound (s);
            // The second press of a double click selects again but does not audition again.
            if (*s <= 2147483647u && event.getNumberOfClicks() < 2)
                processor.requestSoundAudition (*s);
        }
        else
        {
            hoveredSoundIndex.reset();
            selectSound (std::nullopt);
        }
        notifyValueChanged();
        repaint (roundedToPixels (drawer));
        return;
    }

    // In edit mode the cursor moves to the pressed cell before any hit test, so even a press on a
    // hit moves it there.
    if (viewMode == ViewMode::edit)
        if (const auto cell = drawerCellAt (point))
            setEditCursor (*cell);

    if (const auto h = hitTestGrooveHit (point, 15.0f))
    {
        const auto hit = snapshot.events[*h];
        // With the erase tool, a press on a hit erases it instead of selecting it.
        if (viewMode == ViewMode::edit && eraseTool)
        {
            eraseShownHit (hit);
        }
        else
        {
            hoveredHitIndex = h;
            selectHit ({ hit.id, hit.bar });
            if (viewMode == ViewMode::edit)
            {
                if (const auto cell = drawerCellOfHit (hit))
                    setEditCursor (*cell);
                selectSoundOfSelectedHit();
            }
            // As with sounds, the second press of a double click selects without auditioning
            // again.
            if (event.getNumberOfClicks() < 2)
                processor.requestHitAudition (hit.id, hit.bar);
        }
        updateHitInspector();
        repaint();
        notifyValueChanged();
        return;
    }

    // A press on empty drawer space in draw mode starts a fresh stroke seeded with this point.
    if (viewMode == ViewMode::edit && ! eraseTool)
        if (const auto p = drawPointAt (point))
        {
            clearDrawStroke();
            strokeActive = true;
            lastStrokeSample = point;
            hasLastStrokeSample = true;
            addDrawPoint (*p);
        }
}

void VeldmoranView::mouseDrag (const juce::MouseEvent& event)
{
    if (viewMode == ViewMode::edit && strokeActive && ! eraseTool)
        extendDrawStroke (event.position);
}

void VeldmoranView::mouseUp (const juce::MouseEvent& event)
{
    // A release with no stroke under way does nothing; otherwise the release point is added before
    // the commit.
    if (! strokeActive)
        return;
    extendDrawStroke (event.position);
    commitDrawStroke();
}

void VeldmoranView::extendDrawStroke (juce::Point<float> q)
{
    // With no previous sample, the point only seeds the path.
    if (! hasLastStrokeSample)
    {
        lastStrokeSample = q;
        hasLastStrokeSample = true;
        if (const auto p = drawPointAt (q))
            addDrawPoint (*p);
        return;
    }
    const auto from = lastStrokeSample;
    // Segments are cut every 8 pixels, capped by the room left in the stroke but always at least
    // one step. Example: a 20-pixel move gives ceil(2.5) = 3 samples, at one third, two thirds and
    // the end.
    const auto n = (std::size_t) std::ceil (from.getDistanceFrom (q) * 0.125f);
    const auto room = std::max<std::size_t> (strokeCapacity - std::min (strokePointCount, strokeCapacity), 1);
    const auto steps = n < 1 ? std::size_t { 1 } : std::min (n, room);
    for (std::size_t i = 1; i <= steps; ++i)
    {
        const auto s = from + (q - from) * ((float) i / (float) steps);
        // Samples over an existing hit are skipped, so dragging across hits does not draw on them.
        if (hitTestGrooveHit (s, 13.0f))
            continue;
        if (const auto p = drawPointAt (s))
            addDrawPoint (*p);
    }
    lastStrokeSample = q;
}

void VeldmoranView::addDrawPoint (const StrokePoint& p)
{
    // The preview follows the pointer even when the point is then refused.
    drawPreviewPoint = p;
    hasDrawPreview = true;
    if (strokePointCount >= strokeCapacity)
        return;
    if (strokePointCount > 0)
    {
        const auto& last = strokePoints[strokePointCount - 1];
        // A point in the same row whose cell sits within 8 pixels of the last point is dropped, so
        // one cell is not added twice in a row.
        if (last.role == p.role && last.cellCentre.getDistanceFrom (p.cellCentre) < 8.0f)
            return;
    }
    for (std::size_t i = 0; i < strokePointCount; ++i)
    {
        const auto& held = strokePoints[i];
        // Any earlier point at the same bar and role, with a beat within 0.0078125, also blocks
        // the new one.
        if (held.absoluteBar == p.absoluteBar && held.role == p.role && std::abs (held.beat - p.beat) < 0.0078125)
            return;
    }
    strokePoints[strokePointCount++] = p;
    repaint (roundedToPixels (getDrawerGridBounds().expanded (2.0f)));
}

void VeldmoranView::commitDrawStroke()
{
    if (strokePointCount == 0)
    {
        clearDrawStroke();
        return;
    }
    // Points are copied into a local array of full capacity whose unused slots hold a fixed
    // filler. This lets the stroke be cleared before the processor receives the first count
    // entries.
    std::array<DrawnGroovePoint, strokeCapacity> points {};
    for (auto& point : points)
        point = { 0, 0.0, 4, 0.75f };
    const auto count = strokePointCount;
    for (std::size_t i = 0; i < count; ++i)
    {
        const auto& p = strokePoints[i];
        points[i] = { p.absoluteBar, p.beat, p.role, p.velocity };
    }
    clearDrawStroke();
    processor.drawGroovePoints (points.data(), count);
}

void VeldmoranView::mouseMove (const juce::MouseEvent& event)
{
    const auto point = event.position;
    const auto drawer = getDrawerBounds();
    // Outside an open drawer, hover and preview are cleared and the hint invites a click to close
    // it.
    if (isOpen (drawer) && ! inside (drawer, point))
    {
        hoveredHitIndex.reset();
        hoveredSoundIndex.reset();
        hasDrawPreview = false;
        setTooltip ("Current groove / click to close the open drawer");
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        repaint();
        return;
    }

    // A hovered hit takes priority over a hovered sound.
    hoveredHitIndex = hitTestGrooveHit (point, 15.0f);
    if (hoveredHitIndex)
        hoveredSoundIndex.reset();
    else
        hoveredSoundIndex = hitTestSound (point, 12.0f);

    // During a stroke the preview is left as addDrawPoint last set it.
    if (! strokeActive)
    {
        std::optional<StrokePoint> preview;
        if (viewMode == ViewMode::edit && ! eraseTool && ! hoveredHitIndex)
            preview = drawPointAt (point);
        hasDrawPreview = preview.has_value();
        if (preview)
            drawPreviewPoint = *preview;
    }

    setTooltip (hoverHint (point));

    const auto area = viewMode == ViewMode::edit ? getDrawerGridBounds() : getGrooveFieldBounds();
    // The crosshair shows only while a draw preview exists inside the active area and the erase
    // tool is off.
    const bool crosshair = viewMode != ViewMode::sounds && inside (area, point) && ! eraseTool && hasDrawPreview;
    setMouseCursor (crosshair ? juce::MouseCursor::CrosshairCursor : juce::MouseCursor::PointingHandCursor);
    repaint();
}

juce::String VeldmoranView::hoverHint (juce::Point<float> point) const
{
    // Hints follow a fixed priority: hovered hit, hovered sound, the sounds view, edit lane
    // labels, and then the mode, erase and draw-preview hints.
    if (hoveredHitIndex && *hoveredHitIndex < snapshot.events.size())
    {
        const auto& hit = snapshot.events[*hoveredHitIndex];
        const auto label = viewMode == ViewMode::edit ? juce::String (laneLabels[normalRole (hit.role)]) : roleName (hit.role);
        auto text = label + " / " + (hit.sampleName.isEmpty() ? juce::String ("sample unavailable") : hit.sampleName);
        if (viewMode == ViewMode::edit && eraseTool)
            return text + " / click to erase";
        if (viewMode == ViewMode::groove)
            return text + (hit.kept ? " / kept" : "") + " / click for sound controls";
        return text + (hit.kept ? " / KEPT" : "") + " / click to audition";
    }
    if (hoveredSoundIndex && *hoveredSoundIndex < snapshot.sounds.size())
    {
        const auto& sound = snapshot.sounds[*hoveredSoundIndex];
        // An unnamed sound is labelled by its one-based library index.
        return (sound.name.isEmpty() ? "Sample " + juce::String (*hoveredSoundIndex + 1) : sound.name)
               + (selectedSoundIndex == hoveredSoundIndex ? " / selected" : " / click to select")
               + (sound.used ? " / used in groove" : "") + " / click to audition";
    }
    if (viewMode == ViewMode::sounds)
    {
        const bool more = snapshot.sounds.size() > soundWindowSize;
        if (more)
            return selectedSoundIndex ? "Selected sound / scroll for more / source files stay on disk"
                                      : "Sounds / click to hear / scroll for more";
        return selectedSoundIndex ? "Selected sound / replace or remove beside it / source files stay on disk"
                                  : "Sounds and chops / click a sound to select and audition";
    }
    if (viewMode == ViewMode::edit)
        if (const auto labels = getDrawerLabelBounds(); inside (labels, point))
        {
            // The labels form six equal rows: a point two fifths of the way down falls in row 2.
            const auto row = std::clamp ((int) std::floor ((point.y - labels.getY()) / (labels.getHeight() / 6.0f)), 0, 5);
            return juce::String (laneLabels[(std::size_t) row]) + " / rhythm lane";
        }
    if (viewMode == ViewMode::groove)
        return "Select a circle for its sound / bottom glyphs reshape the groove";
    if (eraseTool)
        return "Erase / click any hit to remove it from this groove";
    if (hasDrawPreview)
        return roleName (drawPreviewPoint.role) + " / " + (drawPreviewPoint.velocity >= 0.78f ? "STRONG" : "SOFT")
               + " / click or drag to draw";
    return "Draw / click or drag empty space; click a hit to audition and select / KEEP is in the inspector";
}

void VeldmoranView::mouseExit (const juce::MouseEvent&)
{
    // Hover is kept while the view holds keyboard focus, but the draw preview is always cleared.
    if (! hasKeyboardFocus (false))
    {
        hoveredHitIndex.reset();
        hoveredSoundIndex.reset();
    }
    hasDrawPreview = false;
    repaint();
}

void VeldmoranView::mouseDoubleClick (const juce::MouseEvent& event)
{
    const auto point = event.position;
    // A double click on empty groove field reshapes the organism. On a sound it selects that sound
    // again without auditioning it.
    if (viewMode == ViewMode::groove && inside (getGrooveFieldBounds(), point) && ! hitTestGrooveHit (point, 15.0f))
    {
        reshapeOrganism();
        return;
    }
    if (const auto s = hitTestSound (point, 12.0f))
    {
        selectSound (s);
        notifyValueChanged();
    }
}

void VeldmoranView::mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    // Outside the sounds drawer, or when every sound already fits, the wheel event goes to the
    // base component.
    if (viewMode != ViewMode::sounds || ! inside (getDrawerBounds(), event.position) || soundOrder.size() <= soundWindowSize)
    {
        juce::Component::mouseWheelMove (event, wheel);
        return;
    }
    float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    if (wheel.isReversed)
        delta = -delta;
    // Only the dominant axis counts. Once the accumulated movement reaches 0.08, one step is taken
    // whatever its size and the accumulator restarts. Example: deltaY -0.1 makes the accumulator
    // 0.1, which scrolls one step forward.
    wheelAccumulator -= delta;
    if (std::abs (wheelAccumulator) < 0.08f)
        return;
    const std::int64_t step = wheelAccumulator > 0.0f ? 1 : -1;
    wheelAccumulator = 0.0f;
    scrollSounds (step);
}

void VeldmoranView::selectBarPair (std::uint64_t pair)
{
    // A pair is valid only up to 3 and only when its first bar is within the visible bars. With 4
    // visible bars, pairs 0 and 1 pass and pair 2 is refused.
    if (pair > 3 || pair * 2 >= (std::uint64_t) std::max (snapshot.visibleBars, 1))
        return;
    if (pair == barPairIndex)
        return;
    // Switching pairs returns to the first bar of the pair and clears selection, cursor, hover and
    // any stroke, then rebuilds hit positions, tabs and the inspector.
    barPairIndex = pair;
    barInPair = 0;
    hasSelectedHit = false;
    selectSound (std::nullopt);
    setEditCursor ({ 0, 0 });
    hoveredHitIndex.reset();
    clearDrawStroke();
    updateHitPositions();
    updateBarPairTabs();
    updateHitInspector();
    notifyValueChanged();
    repaint();
}
// Erases a shown hit through the processor; a selection on it goes with it.
void VeldmoranView::eraseShownHit (const DisplayHit& hit)
{
    processor.eraseGrooveHit (hit.id, hit.bar);
    if (hasSelectedHit && selectedHitId == hit.id && selectedHitBar == hit.bar)
    {
        hasSelectedHit = false;
        selectSound (std::nullopt);
    }
    // The hover index is dropped because it may name the erased hit.
    hoveredHitIndex.reset();
}
} // namespace veldmoran
