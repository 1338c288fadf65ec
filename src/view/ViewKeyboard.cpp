/*
 * Keyboard and focus handling for the view. ensureKeyboardItem keeps a current item for each mode:
 * a drawer cursor cell in edit mode, a visible hit in groove mode, a selectable sound in sounds
 * mode. It reuses the hover or the selection, or else picks the topmost then leftmost item. Arrow
 * keys move that item, space and return act on it, and delete removes the selected sound. The item
 * lives in hoveredHitIndex and hoveredSoundIndex, so mouse hover and keyboard cursor share one
 * state, and losing focus clears both.
 */
#include "view/VeldmoranView.h"

#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>

namespace veldmoran
{
namespace
{
// Earlier wins ties; a candidate replaces the best when it is higher, or about as high and further left.
bool higherOrLefter (juce::Point<float> candidate, juce::Point<float> best) noexcept
{
    // The 0.001 tolerance puts near-equal heights in one row, where x decides: (5, 10.0005) beats
    // (8, 10).
    return candidate.y < best.y || (candidate.y <= best.y + 0.001f && candidate.x < best.x);
}
} // namespace

bool VeldmoranView::isSoundSelectable (std::size_t index) const noexcept
{
    return isSoundInWindow (index);
}

// Only a focused strict descendant counts; the view itself or a component outside it gives null.
juce::Component* VeldmoranView::deriveFocusedChild() const noexcept
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    return focused != nullptr && focused != this && isParentOf (focused) ? focused : nullptr;
}

bool VeldmoranView::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    // Any Shift, Ctrl or Alt combination is declined here, so Ctrl+R never reshapes.
    if (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown())
        return false;
    const auto code = key.getKeyCode();

    // Either the key code or the typed character being r triggers a reshape, and only in groove
    // mode.
    if (viewMode == ViewMode::groove && (code == 'R' || code == 'r' || key.getTextCharacter() == 'r' || key.getTextCharacter() == 'R'))
    {
        reshapeOrganism();
        return true;
    }
    if (viewMode == ViewMode::sounds && (code == juce::KeyPress::pageUpKey || code == juce::KeyPress::pageDownKey))
    {
        scrollSounds (code == juce::KeyPress::pageUpKey ? -6 : 6);
        return true;
    }
    if (code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey)
        return hasKeyboardFocus (false) && canEditSelectedSound() && removeSelectedSound();
    if (code == juce::KeyPress::leftKey || code == juce::KeyPress::rightKey || code == juce::KeyPress::upKey || code == juce::KeyPress::downKey)
    {
        handleArrowKey (key);
        return true;
    }
    if (code == juce::KeyPress::spaceKey)
    {
        activateCurrentItem (false);
        return true;
    }
    if (code == juce::KeyPress::returnKey)
    {
        // Return auditions in sounds mode while space selects; in edit and groove mode both do the
        // same thing.
        activateCurrentItem (viewMode == ViewMode::sounds);
        return true;
    }
    return false;
}

// Each mode clears the other kind of hover. Edit mode rebuilds an invalid cursor from the hovered
// hit's cell, then the selected hit's, else cell (0, 0), and the hover always follows the cursor
// cell.
void VeldmoranView::ensureKeyboardItem()
{
    const auto hitBefore = hoveredHitIndex;
    const auto soundBefore = hoveredSoundIndex;

    if (viewMode == ViewMode::edit)
    {
        hoveredSoundIndex.reset();
        // The cursor is invalid when unset or outside the 6 rows by visibleStepCount steps, for
        // example after the step count shrinks.
        if (! hasEditCursor || editCursorRow >= 6 || editCursorStep >= visibleStepCount())
        {
            hasEditCursor = false;
            std::optional<DrawerCell> cell;
            if (hoveredHitIndex && isHitVisible (*hoveredHitIndex))
                cell = drawerCellOfHit (snapshot.events[*hoveredHitIndex]);
            if (! cell)
                if (const auto selected = selectedHitIndex())
                    cell = drawerCellOfHit (snapshot.events[*selected]);
            setEditCursor (cell.value_or (DrawerCell { 0, 0 }));
        }
        hoveredHitIndex = hitInDrawerCell (editCursorRow, editCursorStep);
    }
    else if (viewMode == ViewMode::groove)
    {
        hoveredSoundIndex.reset();
        // A hidden or missing hover is replaced by the topmost, then leftmost, visible hit.
        if (! (hoveredHitIndex && isHitVisible (*hoveredHitIndex)))
        {
            hoveredHitIndex.reset();
            juce::Point<float> best;
            for (std::size_t i = 0; i < snapshot.events.size(); ++i)
            {
                if (! isHitVisible (i))
                    continue;
                const auto p = hitPositionForMode (snapshot.events[i]);
                if (! hoveredHitIndex || higherOrLefter (p, best))
                {
                    hoveredHitIndex = i;
                    best = p;
                }
            }
        }
    }
    else
    {
        hoveredHitIndex.reset();
        if (! (hoveredSoundIndex && isSoundSelectable (*hoveredSoundIndex)))
        {
            hoveredSoundIndex.reset();
            // The selected sound is preferred before scanning for the top-left selectable one.
            if (selectedSoundIndex && isSoundSelectable (*selectedSoundIndex))
                hoveredSoundIndex = selectedSoundIndex;
            else
            {
                juce::Point<float> best;
                for (std::size_t i = 0; i < snapshot.sounds.size(); ++i)
                {
                    if (! isSoundSelectable (i))
                        continue;
                    const auto p = soundCentre (i);
                    if (! hoveredSoundIndex || higherOrLefter (p, best))
                    {
                        hoveredSoundIndex = i;
                        best = p;
                    }
                }
            }
        }
    }

    // The draw preview is dropped and a repaint issued only on a change.
    if (hoveredHitIndex != hitBefore || hoveredSoundIndex != soundBefore)
    {
        hasDrawPreview = false;
        repaint();
    }
}

// Scores an offset d for an arrow move, lower being better: along is the travel in the key's
// direction and must exceed 0.5, and across is the sideways offset weighted by 0.55. For right, d
// = (10, 0) scores 100 and d = (6, 6) scores 19.8 + 36 = 55.8, so the nearer diagonal item wins.
std::optional<float> arrowKeyScore (int keyCode, juce::Point<float> d) noexcept
{
    const bool left = keyCode == juce::KeyPress::leftKey, right = keyCode == juce::KeyPress::rightKey;
    const bool up = keyCode == juce::KeyPress::upKey, down = keyCode == juce::KeyPress::downKey;
    if (! (left || right || up || down))
        return std::nullopt;
    const float along = left ? -d.x : right ? d.x : up ? -d.y : d.y;
    const float across = (left || right) ? d.y : d.x;
    if (along <= 0.5f)
        return std::nullopt;
    return 0.55f * across * across + along * along;
}

bool VeldmoranView::handleArrowKey (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    const bool left = code == juce::KeyPress::leftKey, right = code == juce::KeyPress::rightKey;
    const bool up = code == juce::KeyPress::upKey, down = code == juce::KeyPress::downKey;
    if (! (left || right || up || down))
        return false;

    // In edit mode the cursor moves one cell and stays clamped to rows 0..5 and steps
    // 0..visibleStepCount - 1.
    if (viewMode == ViewMode::edit)
    {
        ensureKeyboardItem();
        if (! hasEditCursor)
            return true;
        if (left && editCursorStep > 0)
            --editCursorStep;
        if (right && editCursorStep + 1 < visibleStepCount())
            ++editCursorStep;
        if (up && editCursorRow > 0)
            --editCursorRow;
        if (down && editCursorRow < 5)
            ++editCursorRow;
        hoveredHitIndex = hitInDrawerCell (editCursorRow, editCursorStep);
        hasDrawPreview = false;
        repaint();
        notifyValueChanged();
        return true;
    }

    // Left and right in sounds mode walk the sound order one position at a time rather than by
    // geometry; when no usable sound was hovered, the press only establishes one.
    if (viewMode == ViewMode::sounds && (left || right))
    {
        const auto before = hoveredSoundIndex;
        const bool wasSelectable = hoveredSoundIndex && isSoundSelectable (*hoveredSoundIndex);
        ensureKeyboardItem();
        if (! hoveredSoundIndex)
            return true;
        if (wasSelectable && *hoveredSoundIndex < soundPosition.size())
        {
            auto p = soundPosition[*hoveredSoundIndex];
            if (left && p > 0)
                --p;
            if (right && p + 1 < snapshot.sounds.size())
                ++p;
            const auto previous = hoveredSoundIndex;
            hoveredSoundIndex = soundOrder[p];
            // The walk can leave the window, so the new sound is scrolled into view.
            scrollSoundIntoView (*hoveredSoundIndex);
            updateSoundEditControls();
            if (hoveredSoundIndex != previous)
                repaint (toChildBounds (getDrawerBounds()));
        }
        if (hoveredSoundIndex != before)
            notifyValueChanged();
        return true;
    }

    // The remaining cases move by geometry to the best-scoring item in the key's direction; a
    // press that finds no usable item first only establishes one.
    const auto hitBefore = hoveredHitIndex;
    const auto soundBefore = hoveredSoundIndex;
    const bool sounds = viewMode == ViewMode::sounds;
    const bool usable = sounds ? (hoveredSoundIndex && isSoundSelectable (*hoveredSoundIndex))
                               : (hoveredHitIndex && isHitVisible (*hoveredHitIndex));
    ensureKeyboardItem();
    const auto current = sounds ? hoveredSoundIndex : hoveredHitIndex;
    if (usable && current)
    {
        const auto positionOf = [&] (std::size_t i) { return sounds ? soundCentre (i) : hitPositionForMode (snapshot.events[i]); };
        const auto origin = positionOf (*current);
        const auto count = sounds ? snapshot.sounds.size() : snapshot.events.size();
        std::optional<std::size_t> best;
        float bestScore = 0.0f;
        for (std::size_t i = 0; i < count; ++i)
        {
            if (i == *current || ! (sounds ? isSoundSelectable (i) : isHitVisible (i)))
                continue;
            const auto score = arrowKeyScore (code, positionOf (i) - origin);
            if (score && (! best || *score < bestScore))
            {
                best = i;
                bestScore = *score;
            }
        }
        // With no candidate in that direction the item stays where it is.
        if (best)
            (sounds ? hoveredSoundIndex : hoveredHitIndex) = best;
    }
    if (hoveredHitIndex != hitBefore || hoveredSoundIndex != soundBefore)
    {
        hasDrawPreview = false;
        repaint();
        notifyValueChanged();
    }
    return true;
}

bool VeldmoranView::activateCurrentItem (bool audition)
{
    ensureKeyboardItem();
    if (viewMode == ViewMode::edit)
        return applyToolAtCursor();

    if (viewMode == ViewMode::groove)
    {
        // Groove mode selects the hovered hit, auditions it and refreshes the inspector.
        if (! (hoveredHitIndex && isHitVisible (*hoveredHitIndex)))
            return false;
        const auto& hit = snapshot.events[*hoveredHitIndex];
        selectHit ({ hit.id, hit.bar });
        processor.requestHitAudition (hit.id, hit.bar);
        updateHitInspector();
        repaint (toChildBounds (getOrganismBounds()));
        notifyValueChanged();
        return true;
    }

    // Falls back to the selected sound when nothing is hovered.
    const auto item = hoveredSoundIndex ? hoveredSoundIndex : selectedSoundIndex;
    if (! item || ! isSoundSelectable (*item))
        return false;
    if (audition)
    {
        // Indices above 2147483647 are not auditioned.
        if (*item <= 2147483647u)
            processor.requestSoundAudition (*item);
    }
    else
    {
        selectSound (*item);
    }
    repaint();
    notifyValueChanged();
    return true;
}

bool VeldmoranView::applyToolAtCursor()
{
    if (viewMode != ViewMode::edit || ! hasEditCursor)
        return false;
    const DrawerCell cursorCell { editCursorRow, editCursorStep };
    auto h = hitInDrawerCell (editCursorRow, editCursorStep);

    // Space on a selected stacked hit walks on through its stack.
    if (h && ! eraseTool && selectedHitIndex() == h)
    {
        // A stack of 3 with the selected hit at index 2 moves to index (2 + 1) % 3 = 0; if no hit
        // in the cell has that index, h stays on the selected hit.
        const auto slot = hitStackSlot (*h);
        if (slot.size >= 2)
        {
            const auto target = (slot.index + 1) % slot.size;
            for (std::size_t i = 0; i < snapshot.events.size(); ++i)
                if (drawerCellOfHit (snapshot.events[i]) == cursorCell && hitStackSlot (i).index == target)
                {
                    h = i;
                    break;
                }
        }
    }

    if (h)
    {
        // Taken by value, so the calls below work from the hit as it was.
        const auto hit = snapshot.events[*h];
        if (eraseTool)
            eraseShownHit (hit);
        else
        {
            hoveredHitIndex = h;
            selectHit ({ hit.id, hit.bar });
            selectSoundOfSelectedHit();
            processor.requestHitAudition (hit.id, hit.bar);
        }
        updateHitInspector();
    }
    else
    {
        // An empty cell under erase does nothing; under draw it adds one point at the cell centre,
        // if drawPointAt maps it.
        if (eraseTool)
            return false;
        const auto p = drawPointAt (drawerCellBounds (editCursorRow, editCursorStep).getCentre());
        if (! p)
            return false;
        const DrawnGroovePoint point { p->absoluteBar, p->beat, p->role, p->velocity };
        processor.drawGroovePoints (&point, 1);
    }
    repaint();
    notifyValueChanged();
    return true;
}

void VeldmoranView::focusGained (FocusChangeType)
{
    ensureKeyboardItem();
    notifyValueChanged();
}

// Clears the shared hover, so the mouse and keyboard cursors disappear together.
void VeldmoranView::focusLost (FocusChangeType)
{
    hoveredHitIndex.reset();
    hoveredSoundIndex.reset();
    hasDrawPreview = false;
    repaint();
    notifyValueChanged();
}

void VeldmoranView::focusOfChildComponentChanged (FocusChangeType)
{
    focusedChild = deriveFocusedChild();
    repaint();
}

// Draws a ring 2 pixels outside the focused child's bounds, in view coordinates, and only while
// that child is visible.
void VeldmoranView::paintFocusRing (juce::Graphics& g)
{
    auto* focused = deriveFocusedChild();
    if (focused == nullptr || ! focused->isVisible())
        return;
    const auto r = getLocalArea (focused, focused->getLocalBounds()).toFloat();
    const juce::Rectangle<float> ring { r.getX() - 2.0f, r.getY() - 2.0f, std::max (r.getWidth() + 4.0f, 0.0f), std::max (r.getHeight() + 4.0f, 0.0f) };
    g.setColour (juce::Colour (0xeb515750));
    g.drawRoundedRectangle (ring, 3.0f, 1.6f);
}
} // namespace veldmoran
