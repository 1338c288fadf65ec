/*
 * Builds the plugin's main view component, wires every child button to a handler and keeps the
 * view's selection, hover, cursor and bar-pair state consistent as display snapshots arrive and
 * modes change. setDisplaySnapshot reads what it needs from the old snapshot, swaps in the new
 * one, then re-finds hovered and selected items by sample key or hit identity and clamps indices
 * to the new sizes. setViewMode and enableOverlayDrawers share one pattern: capture the
 * accessibility value text, change state, drop hover and any draw stroke, refresh the controls and
 * layout, then post accessibility events through postModeEvents. The constructor ends by starting
 * a 16 ms timer.
 */
#include "view/VeldmoranView.h"

#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>
#include <numeric>

namespace veldmoran
{
namespace
{
// id becomes the suffix of the button's component ID, name goes into its title and tooltip, and
// glyph is the button's only text.
struct VariationChoice
{
    const char* id;
    const char* name;
    juce::juce_wchar glyph;
};

// The order matters: button i calls requestVariation (i), which casts the index straight to
// VariationFamily, so entry i drives family i.
const std::array<VariationChoice, 8> variationChoices { {
    { "subtle", "POCKET", 0x25cf }, // ●
    { "sparse", "MINIMAL", 0x00b7 }, // ·
    { "busy", "DOUBLE TIME", 0x2261 }, // ≡
    { "offbeat", "BROKEN", 0x2301 }, // ⌁
    { "fill", "FILL", '+' },
    { "shifted", "HALF TIME", 0x2014 }, // —
    { "loose", "ROLLING", 0x2248 }, // ≈
    { "wild", "PERCUSSION", 0x25c6 }, // ◆
} };

// Indexed by tab position and used only for component IDs and the first tooltips;
// updateBarPairTabs later replaces titles and tooltips with absolute bar numbers.
const char* const barPairNames[] = { "1-2", "3-4", "5-6", "7-8" };
} // namespace

// Six labels, matching the six rows the edit cursor is held within in setDisplaySnapshot.
const std::array<const char*, 6> VeldmoranView::laneLabels { "KICK", "SNARE", "HAT", "GHOST", "PERC", "TEXT" };

VeldmoranView::VeldmoranView (VeldmoranAudioProcessor& owner)
    : processor (owner), buttonLookAndFeel (std::make_unique<RhythmButtonLookAndFeel>())
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    setOpaque (true);
    setWantsKeyboardFocus (true);
    setMouseClickGrabsKeyboardFocus (true);

    // Seeds the last tick time from the same UI clock, so the first measured interval starts at
    // construction rather than at zero.
    lastTickMs = uiClock();
    // Reserving room up front lets typical snapshots be re-sorted and laid out without
    // reallocating these lists.
    for (auto* list : { &visibleHits, &eventOrder })
        list->reserve (1024);
    hitIdentities.reserve (1024);
    hitStackSlots.reserve (1024);
    grooveHitPositions.reserve (1024);
    drawerHitPositions.reserve (1024);
    hitRadii.reserve (1024);

    // Hits triggered before the view existed never animate.
    processor.discardTriggerNotices();

    // Sets component ID, accessible title and description together so every control gets all
    // three.
    const auto describe = [] (juce::Component& c, const char* id, const juce::String& title, const char* description) {
        c.setComponentID (id);
        c.setTitle (title);
        c.setDescription (description);
    };

    describe (replaceSoundButton, "sample-replace", "Replace selected sound", "Chooses one audio file and replaces only the selected sound.");
    describe (removeSoundButton, "sample-remove", "Remove selected sound",
              "Removes only the selected sound from this plugin. The source file remains on disk.");
    // Added hidden with addChildComponent; their visibility is set by later code, not here.
    for (auto* button : { &replaceSoundButton, &removeSoundButton })
    {
        setupSmallButton (*button, true);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfff5db44));
        addChildComponent (*button);
    }
    replaceSoundButton.onClick = [this] { chooseReplacementSample(); };
    removeSoundButton.onClick = [this] { removeSelectedSound(); };

    describe (drawToolButton, "groove-draw", "Draw rhythm hits", "Adds tempo-aligned events by clicking or dragging in the current rhythm field.");
    describe (eraseToolButton, "groove-erase", "Erase rhythm hits", "Removes the exact rhythm hit clicked in EDIT.");
    drawToolButton.setTooltip ("Draw tempo-aligned hits; the clicked lane determines the role.");
    eraseToolButton.setTooltip ("Erase any visible rhythm hit by clicking it.");
    // Toggleable but not click-toggling (setupSmallButton turns that off), so their lit state
    // comes only from setTool.
    for (auto* button : { &drawToolButton, &eraseToolButton })
    {
        setupSmallButton (*button, false);
        button->setToggleable (true);
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfff5db44));
        addChildComponent (*button);
    }
    drawToolButton.onClick = [this] { setTool (false); };
    eraseToolButton.onClick = [this] { setTool (true); };

    // Tab i selects bar pair i; four tabs cover up to eight bars.
    for (std::size_t i = 0; i < barPairTabs.size(); ++i)
    {
        auto& tab = barPairTabs[i];
        const auto id = juce::String ("edit-pair-") + barPairNames[i];
        describe (tab, id.toRawUTF8(), "Edit bars " + juce::String (2 * i + 1) + " and " + juce::String (2 * i + 2),
                  "Shows this two-bar pair in the thirty-two-step rhythm editor.");
        tab.setTooltip (juce::String ("Show bars ") + barPairNames[i]);
        setupSmallButton (tab, true);
        tab.setToggleable (true);
        tab.onClick = [this, i] { selectBarPair (i); };
        addChildComponent (tab);
    }

    describe (hitPrevSoundButton, "event-sample-prev", "Previous hit sound", "Selects the previous matching sound for this hit.");
    describe (hitNextSoundButton, "event-sample-next", "Next hit sound", "Selects the next matching sound for this hit.");
    describe (hitAutoSoundButton, "event-sample-auto", "Automatic hit sound", "Returns this hit to automatic sound selection.");
    describe (keepHitButton, "event-keep", "Keep selected hit", "Protects or releases the selected hit during variations.");
    // The tooltip copies the title, so describe must run for these buttons before this loop.
    for (auto* button : { &hitPrevSoundButton, &hitNextSoundButton, &hitAutoSoundButton, &keepHitButton })
    {
        button->setTooltip (button->getTitle());
        setupSmallButton (*button, true);
        addAndMakeVisible (*button);
    }
    keepHitButton.setToggleable (true);
    hitPrevSoundButton.onClick = [this] { stepSelectedHitSound (-1); };
    hitNextSoundButton.onClick = [this] { stepSelectedHitSound (1); };
    hitAutoSoundButton.onClick = [this] { returnSelectedHitToAutomatic(); };
    keepHitButton.onClick = [this] { toggleSelectedHitKeep(); };

    // Each variation button shows a single glyph; its lit state is driven by updateVariationStrip,
    // not by the click itself.
    for (std::size_t i = 0; i < variationChoices.size(); ++i)
    {
        auto& button = variationChoiceButtons[i];
        const auto& choice = variationChoices[i];
        button.setButtonText (juce::String::charToString (choice.glyph));
        describe (button, (juce::String ("variation-choice-") + choice.id).toRawUTF8(), juce::String (choice.name) + " variation",
                  "Generates this variation direction from the current groove and page.");
        button.setTooltip (juce::String (choice.name) + " / keeps this variation strip open");
        setupSmallButton (button, true);
        button.setToggleable (true);
        button.onClick = [this, i] { requestVariation (i); };
        addAndMakeVisible (button);
    }
    describe (moreVariationsButton, "variation-more", "More variation choices",
              "Moves to the next deterministic variation set without changing the groove.");
    setupSmallButton (moreVariationsButton, true);
    moreVariationsButton.setTooltip ("More variations / changes the set index only");
    moreVariationsButton.onClick = [this] { nextVariationPage(); };
    addAndMakeVisible (moreVariationsButton);

    // Dark palette for all of these; the draw and erase buttons are later restyled light by
    // relabelToolButtons.
    for (auto* button : { &drawToolButton, &eraseToolButton, &hitPrevSoundButton, &hitNextSoundButton, &hitAutoSoundButton,
                          &keepHitButton, &moreVariationsButton })
        applyButtonStyle (*button, false);
    for (auto& button : barPairTabs)
        applyButtonStyle (button, false);
    for (auto& button : variationChoiceButtons)
        applyButtonStyle (button, false);

    // Starts on the draw tool, then syncs every control with the empty initial state before the
    // first snapshot arrives.
    setTool (false);
    styleSoundEditButtons();
    updateKeepButton();
    updateSoundEditControls();
    updateHitInspector();
    updateVariationStrip();
    updateBarPairTabs();
    updateAccessibilityTexts();

    // About sixty ticks a second.
    startTimer (16);
}

VeldmoranView::~VeldmoranView()
{
    // Stopped first so no timer callback runs while the view is being torn down.
    stopTimer();
    // The buttons are members and go after this body, the lists before them: a button that went
    // holding the focus would hand it back to this half-destroyed view. So the focus leaves and
    // the buttons are detached while everything is still whole.
    if (hasKeyboardFocus (true))
        giveAwayKeyboardFocus();
    removeAllChildren();
}

// With clicking-toggles off, a button's toggle state changes only when code sets it.
void VeldmoranView::setupSmallButton (juce::TextButton& button, bool pointingHand)
{
    button.setClickingTogglesState (false);
    button.setWantsKeyboardFocus (true);
    button.setHasFocusOutline (false);
    if (pointingHand)
        button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

// Light buttons get pale fill with dark text, dark buttons the reverse; the lit colour is the same
// yellow in both.
void VeldmoranView::applyButtonStyle (juce::TextButton& button, bool light)
{
    button.setLookAndFeel (buttonLookAndFeel.get());
    button.setColour (juce::TextButton::buttonColourId, juce::Colour (light ? 0xffa9aaa5 : 0xff515750));
    button.setColour (juce::TextButton::buttonOnColourId, juce::Colour (0xfff5db44));
    button.setColour (juce::TextButton::textColourOffId, juce::Colour (light ? 0xff515750 : 0xfff5db44));
    button.setColour (juce::TextButton::textColourOnId, juce::Colour (0xff515750));
}

// Switching tools abandons any stroke in progress; hover and draw preview are cleared even when
// the tool does not change.
void VeldmoranView::setTool (bool erase)
{
    if (eraseTool != erase)
        clearDrawStroke();
    eraseTool = erase;
    drawToolButton.setToggleState (! erase, juce::dontSendNotification);
    eraseToolButton.setToggleState (erase, juce::dontSendNotification);
    hoveredHitIndex.reset();
    hasDrawPreview = false;
    repaint();
}

void VeldmoranView::setCloseDrawerCallback (std::function<void()> callback)
{
    closeDrawerCallback = std::move (callback);
}

// Bundles the geometry inputs that the free layout functions need.
ViewFrame VeldmoranView::frame() const noexcept
{
    return { getWidth(), getHeight(), viewMode, overlayDrawers, barPairIndex, barInPair };
}

std::uint64_t VeldmoranView::displayedBarIndex() const noexcept
{
    // The selected hit's bar is passed only while a hit is selected.
    return veldmoran::displayedBarIndex (barWindow(), hasSelectedHit ? std::optional (selectedHitBar) : std::nullopt);
}

juce::Rectangle<float> VeldmoranView::barCellBounds (std::uint64_t slot) const noexcept
{
    return veldmoran::barCellBounds (frame(), slot, snapshot.visibleBars, displayedBarIndex());
}

std::optional<HitIdentity> VeldmoranView::getSelectedHit() const noexcept
{
    return hasSelectedHit ? std::optional (HitIdentity { selectedHitId, selectedHitBar }) : std::nullopt;
}

std::optional<DrawerCell> VeldmoranView::getEditCursor() const noexcept
{
    return hasEditCursor ? std::optional (DrawerCell { editCursorRow, editCursorStep }) : std::nullopt;
}

void VeldmoranView::selectHit (HitIdentity identity)
{
    selectedHitId = identity.hitId;
    selectedHitBar = identity.absoluteBar;
    hasSelectedHit = true;
}

void VeldmoranView::clearSelectedHit()
{
    hasSelectedHit = false;
}

void VeldmoranView::selectSoundAt (std::size_t index)
{
    // An out-of-range index is ignored and leaves the selection untouched.
    if (index >= snapshot.sounds.size())
        return;
    selectedSoundIndex = index;
    // The key lets the selection follow the sound into later snapshots; an empty key leaves it
    // tracked by index only.
    selectedSoundKey = snapshot.sounds[index].sampleId;
    hasSelectedSoundKey = ! isSampleKeyEmpty (selectedSoundKey);
}

void VeldmoranView::setEditCursor (DrawerCell cell)
{
    editCursorRow = cell.row;
    editCursorStep = cell.column;
    hasEditCursor = true;
}

void VeldmoranView::beginDrawStroke (const StrokePoint& first)
{
    // A new stroke always restarts at slot 0, overwriting any earlier points.
    strokePoints[0] = first;
    strokePointCount = 1;
    strokeActive = true;
}

void VeldmoranView::clearDrawStroke()
{
    strokeActive = false;
    strokePointCount = 0;
    hasDrawPreview = false;
    hasLastStrokeSample = false;
}

void VeldmoranView::setDisplaySnapshot (DisplaySnapshot next)
{
    // These three values come from the old snapshot, so they must be read before it is replaced.
    const auto valueBefore = getAccessibilityValueText();
    const bool selectedSoundWasInView = overlayDrawers && viewMode == ViewMode::sounds && selectedSoundIndex
                                        && isSoundInWindow (*selectedSoundIndex);
    std::optional<SampleKey> hoveredKey;
    if (hoveredSoundIndex && *hoveredSoundIndex < snapshot.sounds.size()
        && ! isSampleKeyEmpty (snapshot.sounds[*hoveredSoundIndex].sampleId))
        hoveredKey = snapshot.sounds[*hoveredSoundIndex].sampleId;

    snapshot = std::move (next);

    rebuildSoundOrder();
    eventOrder.resize (snapshot.events.size());
    std::iota (eventOrder.begin(), eventOrder.end(), std::size_t { 0 });
    // Orders events by bar then id, with the original index as final tie-break so the order is
    // total and repeatable; two events with bar 3 and id 7 at indices 5 and 2 sort as 2 then 5.
    std::sort (eventOrder.begin(), eventOrder.end(), [this] (std::size_t a, std::size_t b) {
        const auto& x = snapshot.events[a];
        const auto& y = snapshot.events[b];
        return std::tie (x.bar, x.id, a) < std::tie (y.bar, y.id, b);
    });

    // Drops the hovered hit if its index fell off the end or the hit is no longer visible.
    if (hoveredHitIndex && ! (*hoveredHitIndex < snapshot.events.size() && isHitVisible (*hoveredHitIndex)))
        hoveredHitIndex.reset();

    // A hovered sound with a key is re-found by key; without one, the index survives only while
    // still in range.
    if (hoveredKey)
        hoveredSoundIndex = findSoundByKey (*hoveredKey);
    else if (hoveredSoundIndex && *hoveredSoundIndex >= snapshot.sounds.size())
        hoveredSoundIndex.reset();

    // If the selected sound's key is gone from the new snapshot, both the index and the key are
    // dropped.
    if (hasSelectedSoundKey)
    {
        selectedSoundIndex = findSoundByKey (selectedSoundKey);
        if (! selectedSoundIndex)
            hasSelectedSoundKey = false;
    }
    else if (selectedSoundIndex && *selectedSoundIndex >= snapshot.sounds.size())
    {
        selectedSoundIndex.reset();
    }

    // Scrolls only if the selection was on screen before, so a sound the user scrolled away from
    // is not pulled back into view.
    if (selectedSoundWasInView && selectedSoundIndex)
        scrollSoundIntoView (*selectedSoundIndex);

    // Hover is also cleared when the sound drawer has scrolled the hovered sound out of its
    // window.
    if (hoveredSoundIndex
        && (*hoveredSoundIndex >= snapshot.sounds.size()
            || (overlayDrawers && viewMode == ViewMode::sounds && ! isSoundInWindow (*hoveredSoundIndex))))
        hoveredSoundIndex.reset();

    // The selected hit must still exist in the new snapshot, or the selection is dropped.
    const auto selected = selectedHitIndex();
    if (! selected)
        hasSelectedHit = false;

    const auto first = snapshot.firstVisibleBarAbsolute;
    // In edit mode the selected hit's bar picks the shown pair when it is within the first eight
    // visible bars: with first bar 10 and hit bar 15 the offset is 5, giving pair 2 and second bar
    // of the pair.
    if (viewMode == ViewMode::edit && selected && selectedHitBar >= first && selectedHitBar - first < 8)
    {
        barPairIndex = (selectedHitBar - first) / 2;
        barInPair = (selectedHitBar - first) % 2;
    }
    if (viewMode == ViewMode::edit || (viewMode == ViewMode::groove && overlayDrawers))
        selectSoundOfSelectedHit();

    // Largest pair index is min(ceil(visible/2), 4) minus 1, never below 0: 3 visible bars allow
    // pairs 0 and 1, 9 allow 0 to 3, 0 allows only 0.
    const auto visible = (std::uint64_t) std::max (snapshot.visibleBars, 0);
    barPairIndex = std::min (barPairIndex, std::max<std::uint64_t> (std::min<std::uint64_t> ((visible + 1) / 2, 4), 1) - 1);
    // With 3 visible bars, pair 1 and second bar would point at bar 3 of 0..2, so it falls back to
    // the pair's first bar.
    if (barInPair + 2 * barPairIndex >= (std::uint64_t) std::max (snapshot.visibleBars, 1))
        barInPair = 0;

    // A cursor outside six rows or past the visible step count goes back to the origin.
    if (hasEditCursor && (editCursorRow >= 6 || editCursorStep >= visibleStepCount()))
    {
        editCursorRow = 0;
        editCursorStep = 0;
    }

    layoutGrooveHits (false);
    updateSoundEditControls();
    updateHitInspector();
    updateBarPairTabs();
    // A value change is announced only when the text really differs.
    if (getAccessibilityValueText() != valueBefore)
        notifyValueChanged();
    repaint();
}

void VeldmoranView::setViewMode (ViewMode mode)
{
    // Re-selecting the current mode does nothing, so none of the refresh below runs.
    if (mode == viewMode)
        return;
    const auto valueBefore = getAccessibilityValueText();
    viewMode = mode;
    // Cleared so a partial scroll from the previous mode does not carry over.
    wheelAccumulator = 0.0f;

    if (mode == ViewMode::edit)
    {
        // Entering edit jumps to the selected hit's pair and puts the cursor on its cell; a hit
        // with no cell clears the cursor, which the next check then sets to the origin.
        if (const auto selected = selectedHitIndex())
        {
            const auto first = snapshot.firstVisibleBarAbsolute;
            if (selectedHitBar >= first && selectedHitBar - first < 8)
            {
                barPairIndex = (selectedHitBar - first) / 2;
                barInPair = (selectedHitBar - first) % 2;
            }
            if (const auto cell = drawerCellOfHit (snapshot.events[*selected]))
                setEditCursor (*cell);
            else
                hasEditCursor = false;
        }
        // With no hit selected, an existing cursor is kept; only a missing one is set to the
        // origin.
        if (! hasEditCursor)
            setEditCursor ({ 0, 0 });
        selectSoundOfSelectedHit();
    }
    else if (mode == ViewMode::groove && overlayDrawers)
    {
        selectSoundOfSelectedHit();
    }
    else if (mode == ViewMode::sounds && selectedSoundIndex)
    {
        scrollSoundIntoView (*selectedSoundIndex);
    }

    hoveredHitIndex.reset();
    hoveredSoundIndex.reset();
    clearDrawStroke();

    styleSoundEditButtons();
    updateChildVisibility();
    relabelToolButtons();
    updateKeepButton();
    updateBarPairTabs();
    // Layout runs after visibility is updated so newly shown controls get bounds.
    resized();
    updateSoundEditControls();
    updateHitInspector();
    setTooltip ({});
    updateAccessibilityTexts();
    // Posted last, once all text and structure reflect the new mode.
    postModeEvents (valueBefore);
    repaint();
}

void VeldmoranView::postModeEvents (const juce::String& valueBefore)
{
    if (auto* handler = getAccessibilityHandler())
    {
        // Structure and title events go out on every call that has a handler; the value event only
        // on a real change.
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::structureChanged);
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
    }
    if (getAccessibilityValueText() != valueBefore)
        notifyValueChanged();
}

void VeldmoranView::relabelToolButtons()
{
    // Also restyles both tool buttons light, overriding the dark style from the constructor.
    drawToolButton.setButtonText (juce::String::fromUTF8 ("\xe2\x9c\x8e")); // ✎
    eraseToolButton.setButtonText (juce::String::fromUTF8 ("\xc3\x97"));    // ×
    applyButtonStyle (drawToolButton, true);
    applyButtonStyle (eraseToolButton, true);
}

// Only turns the drawers on; a second call returns at once.
void VeldmoranView::enableOverlayDrawers()
{
    if (overlayDrawers)
        return;
    const auto valueBefore = getAccessibilityValueText();
    overlayDrawers = true;
    hoveredHitIndex.reset();
    hoveredSoundIndex.reset();
    clearDrawStroke();
    if (viewMode == ViewMode::sounds && selectedSoundIndex)
        scrollSoundIntoView (*selectedSoundIndex);
    else if (viewMode == ViewMode::groove)
        selectSoundOfSelectedHit();
    updateKeepButton();
    styleSoundEditButtons();
    updateChildVisibility();
    updateHitInspector();
    updateAccessibilityTexts();
    resized();
    postModeEvents (valueBefore);
    repaint();
}

} // namespace veldmoran
