/*
 * Turns the view's state into what a screen reader hears. The handler has the list role and a
 * single press action. Its value text is pulled through a read-only interface each time it is
 * asked for. getAccessibilityValueText branches on viewMode and describes the edit cursor's cell,
 * the hovered hit, or the hovered or selected sound. When nothing is pointed at, it falls back to
 * a count or a hint. updateAccessibilityTexts writes title, description and help text for the
 * viewMode current at the call, so those strings change only when it is called.
 */
#include "view/VeldmoranView.h"

#include "model/RhythmEvent.h"

#include <algorithm>
#include <cmath>

namespace veldmoran
{
namespace
{
// Value interface that refuses edits: isReadOnly reports true and setValueAsString discards its
// input, while every read calls the stored function, so the spoken text reflects the view at that
// moment instead of a cached copy.
class ReadOnlyAccessibilityValue final : public juce::AccessibilityTextValueInterface
{
public:
    explicit ReadOnlyAccessibilityValue (std::function<juce::String()> valueFunction) : value (std::move (valueFunction)) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return value(); }
    void setValueAsString (const juce::String&) override {}

private:
    std::function<juce::String()> value;
};

// Clamps to 0..1, then rounds to a whole percent: 0.456 gives 46, 1.3 gives 100 and -0.2 gives 0.
juce::String percentOf (float v)
{
    return juce::String ((int) std::nearbyint (100.0f * std::clamp (v, 0.0f, 1.0f)));
}

// A sample name wins; without one, an unresolved sound is reported as unavailable, and otherwise
// nothing is appended.
juce::String soundPartOf (const DisplayHit& hit)
{
    if (hit.sampleName.isNotEmpty())
        return ", " + hit.sampleName;
    return hit.soundUnresolved ? ", sample unavailable" : "";
}
} // namespace

std::unique_ptr<juce::AccessibilityHandler> VeldmoranView::createAccessibilityHandler()
{
    juce::AccessibilityActions actions;
    // The press action makes sure a keyboard item exists before activating it.
    actions.addAction (juce::AccessibilityActionType::press, [this] {
        ensureKeyboardItem();
        activateCurrentItem (false);
    });
    // The value is fetched through the lambda on demand, so hover and cursor changes are heard
    // without pushing updates to the handler.
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::list, std::move (actions),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ReadOnlyAccessibilityValue> ([this] { return getAccessibilityValueText(); }) });
}

void VeldmoranView::updateAccessibilityTexts()
{
    // Only these three modes set texts; any other value leaves the previous strings in place.
    switch (viewMode)
    {
        case ViewMode::groove:
            setTitle ("Current groove organism");
            setDescription ("The current bar shown as translucent yellow ribbons with fixed grey hit handles.");
            setHelpText ("The displayed bar follows playback. When stopped it follows the selected hit. Use the arrow keys to move between its hits. "
                         "Space or Return auditions and selects a hit. A selected handle reveals previous, next, automatic, keep, replace, and "
                         "remove sound controls. The bottom row generates deterministic groove variations. Double-click empty canvas or press R "
                         "to redraw only the yellow ribbons without changing the sound.");
            break;
        case ViewMode::edit:
            setTitle ("Rhythm drawer over current groove");
            setDescription ("A compact thirty-two-step rhythm drawer below the living groove.");
            setHelpText ("Choose one of the four bar pairs, then use the arrow keys to move across all thirty-two steps. Space or Return uses "
                         "the current DRAW or ERASE tool. Click the groove organism above to close this drawer.");
            break;
        case ViewMode::sounds:
            setTitle ("Sound drawer over current groove");
            setDescription ("A compact sound pool below the living groove.");
            setHelpText ("Up to six sounds are shown at once. Scroll or use the arrow and Page keys to reach more sounds. Space selects a sound "
                         "and Return auditions it. A pointer click selects and auditions immediately. Tab reaches replace and remove. Delete "
                         "or Backspace removes the selected visible sound only while this field has keyboard focus; source files stay on "
                         "disk. Click the groove organism above to close this drawer.");
            break;
    }
}

juce::String VeldmoranView::getAccessibilityValueText() const
{
    if (viewMode == ViewMode::edit)
    {
        // Without an edit cursor the text describes row 0, step 0; a row of 6 or more, or a step
        // past the visible count, gives the hint instead.
        const unsigned r = hasEditCursor ? editCursorRow : 0, s = hasEditCursor ? editCursorStep : 0;
        if (r >= 6 || s >= visibleStepCount())
            return "Rhythm editor. Use the arrow keys to choose a step.";
        // Example: s = 21, firstVisibleBar() 0, firstVisibleBarAbsolute 4 gives bar 4+0+1+1 = 6,
        // step 5+1 = 6, beat 5/4+1 = 2, subdivision 21%4+1 = 2.
        juce::String text = juce::String (laneLabels[r]) + ", bar "
                            + juce::String ((juce::uint64) (snapshot.firstVisibleBarAbsolute + firstVisibleBar() + s / 16 + 1)) + ", step "
                            + juce::String (s % 16 + 1) + ", beat " + juce::String ((s % 16) / 4 + 1) + ", subdivision " + juce::String (s % 4 + 1);
        if (const auto h = hitInDrawerCell (r, s))
        {
            const auto& hit = snapshot.events[*h];
            text += ", hit, velocity " + percentOf (hit.velocity) + " percent" + (hit.kept ? ", kept" : ", free")
                    + (selectedHitIndex() == h ? ", selected" : "") + soundPartOf (hit);
        }
        else
        {
            text += ", empty";
        }
        return text + (eraseTool ? ", erase tool" : ", draw tool");
    }

    if (viewMode == ViewMode::groove)
    {
        // n counts visible hits; rank is the hovered hit's 1-based place among them in event
        // order. Visible hits at indices 1, 4, 7 with hover on 4 give n = 3, rank = 2.
        std::size_t n = 0, rank = 0;
        // A hover on a hidden hit is ignored, so the summary below is spoken instead.
        const bool hovered = hoveredHitIndex && isHitVisible (*hoveredHitIndex);
        for (std::size_t i = 0; i < snapshot.events.size(); ++i)
            if (isHitVisible (i))
            {
                ++n;
                if (hovered && i <= *hoveredHitIndex)
                    rank = n;
            }
        if (hovered)
        {
            const auto& hit = snapshot.events[*hoveredHitIndex];
            // The window's start as a real number, as the drawer places the hit: a playing endless
            // groove starts its window part-way through a bar.
            const auto step = (int) hitStepInBar (barWindowOf (snapshot), hit);
            // Bars are stored from 0 and spoken from 1; a role above 5 is clamped to 5 before it
            // is named.
            return "Hit " + juce::String ((juce::uint64) rank) + " of " + juce::String ((juce::uint64) n) + ", bar "
                   + juce::String ((juce::uint64) (hit.bar + 1)) + ", step " + juce::String (step + 1) + ", "
                   + juce::String (std::string (rhythmRoleName ((RhythmRole) std::min<std::uint8_t> (hit.role, 5)))) + ", velocity "
                   + percentOf (hit.velocity) + " percent, " + (hit.kept ? "kept" : "free") + (hit.userDrawn ? ", drawn" : "")
                   + (selectedHitIndex() == hoveredHitIndex ? ", selected" : "") + soundPartOf (hit);
        }
        if (n == 0)
            return "No visible rhythm hits. Open the rhythm lens to add a hit.";
        return juce::String ((juce::uint64) n) + " visible rhythm hits. Use the arrow keys to choose one.";
    }

    // Hover takes precedence over selection.
    const auto item = hoveredSoundIndex ? hoveredSoundIndex : selectedSoundIndex;
    const auto total = soundOrder.size();
    const auto missing = snapshot.missingSoundCount;
    if (item && isSoundSelectable (*item))
    {
        const auto& sound = snapshot.sounds[*item];
        // Spoken position is the display position plus one; an index with no position entry is
        // spoken as 1.
        const auto position = *item < soundPosition.size() ? soundPosition[*item] + 1 : std::size_t { 1 };
        // Depends only on the selected sound's key, so it is also appended when a different,
        // hovered sound is being described.
        const bool replacing = snapshot.soundEditPending && hasSelectedSoundKey && snapshot.pendingEditSampleId == selectedSoundKey;
        return "Sound " + juce::String ((juce::uint64) position) + " of " + juce::String ((juce::uint64) total) + ", "
               + (sound.name.isNotEmpty() ? sound.name : "Sample " + juce::String ((juce::uint64) *item + 1)) + ", brightness "
               + percentOf (sound.highRatio) + " percent" + (selectedSoundIndex == item ? ", selected" : "")
               + (sound.used ? ", used in groove" : "") + (replacing ? ", replacement in progress" : "")
               + (missing > 0 ? ", " + juce::String (missing) + " missing references" : "");
    }
    // Only selectable sounds count toward choosing between the empty message and the range
    // message.
    std::size_t selectable = 0;
    for (std::size_t i = 0; i < snapshot.sounds.size(); ++i)
        selectable += isSoundSelectable (i) ? 1 : 0;
    if (selectable == 0)
        return juce::String ("No analysed sounds. Add sounds to populate the field.")
               + (missing <= 0 ? "" : " " + juce::String (missing) + (missing == 1 ? " referenced sound is missing." : " referenced sounds are missing."));
    // Describes a six-wide window from soundScrollOffset, cut at total: offset 4 with 8 sounds
    // gives "Sounds 5 through 8 of 8".
    return "Sounds " + juce::String ((juce::uint64) soundScrollOffset + 1) + " through "
           + juce::String ((juce::uint64) std::min<std::uint64_t> (soundScrollOffset + 6, total)) + " of " + juce::String ((juce::uint64) total)
           + ". Scroll or use the arrow keys to choose one." + (missing > 0 ? " " + juce::String (missing) + " missing references." : "");
}
} // namespace veldmoran
