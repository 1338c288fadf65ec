/*
 * Declares the editor's central component and, after it, free helpers for sound-edit texts, role
 * opacity, particle shape, glow envelope and arrow-key scoring. The view reads from its own
 * DisplaySnapshot and keeps derived hit layout vectors beside it. Its inline geometry getters call
 * the namespace's layout functions with frame() on every use instead of caching bounds. The
 * selected hit is kept as id and absolute bar and the selected sound also as a key, so lookup
 * methods can find both again in later snapshots. Animation, notice and stroke storage are
 * fixed-size arrays.
 */
#pragma once

#include "processor/DisplaySnapshot.h"
#include "view/OrganismRibbon.h"
#include "view/RhythmButtonLookAndFeel.h"
#include "view/ViewGeometry.h"
#include "view/ViewRecords.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veldmoran
{
// The view holds the processor only by reference, so this declaration is enough here.
class VeldmoranAudioProcessor;

// The editor's central surface: the groove organism, the EDIT rhythm drawer
// and the SOUNDS field. Everything it shows comes from its own copy of the
// processor's display snapshot.
class VeldmoranView : public juce::Component,
                      public juce::SettableTooltipClient,
                      public juce::Timer
{
public:
    explicit VeldmoranView (VeldmoranAudioProcessor& processor);
    ~VeldmoranView() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    // Timer, mouse, key and focus callbacks all arrive on JUCE's message thread, the same thread
    // the editor's entry points below are meant for.
    void timerCallback() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    bool keyPressed (const juce::KeyPress&) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    // Spoken texts: the value of the current keyboard item and the mode's title, description and help.
    juce::String getAccessibilityValueText() const;
    void updateAccessibilityTexts();
    // Every value-changed event the view posted (or would post without a screen reader), for tests.
    std::uint64_t getValueChangedCount() const noexcept { return valueChangedCount; }
    void focusGained (FocusChangeType) override;
    void focusLost (FocusChangeType) override;
    void focusOfChildComponentChanged (FocusChangeType) override;

    // Entry points of the editor (message thread).
    void setDisplaySnapshot (DisplaySnapshot next);
    void setViewMode (ViewMode mode);
    void enableOverlayDrawers();
    void setCloseDrawerCallback (std::function<void()> callback);

    // Lane labels of the role rows.
    static const std::array<const char*, 6> laneLabels;

    // State the editor and the tests read.
    ViewMode getViewMode() const noexcept { return viewMode; }
    bool hasOverlayDrawers() const noexcept { return overlayDrawers; }
    const DisplaySnapshot& getSnapshot() const noexcept { return snapshot; }
    std::optional<std::size_t> getHoveredHitIndex() const noexcept { return hoveredHitIndex; }
    std::optional<std::size_t> getHoveredSoundIndex() const noexcept { return hoveredSoundIndex; }
    std::optional<std::size_t> getSelectedSoundIndex() const noexcept { return selectedSoundIndex; }
    std::optional<HitIdentity> getSelectedHit() const noexcept;
    std::optional<DrawerCell> getEditCursor() const noexcept;
    std::uint64_t getBarPairIndex() const noexcept { return barPairIndex; }
    std::uint64_t getBarInPair() const noexcept { return barInPair; }
    std::uint64_t getSoundScrollOffset() const noexcept { return soundScrollOffset; }
    bool isStrokeActive() const noexcept { return strokeActive; }
    std::size_t getStrokePointCount() const noexcept { return strokePointCount; }
    // The index is not checked: i must be below getStrokePointCount() and below strokeCapacity
    // (64).
    const StrokePoint& getStrokePoint (std::size_t i) const noexcept { return strokePoints[i]; }
    // The stored preview point counts only while hasDrawPreview is set; otherwise nullopt is
    // returned.
    std::optional<StrokePoint> getDrawPreview() const noexcept { return hasDrawPreview ? std::optional (drawPreviewPoint) : std::nullopt; }
    bool isEraseTool() const noexcept { return eraseTool; }
    std::uint64_t getReshapeCount() const noexcept { return reshapeCount; }

    // Hit layout: which hits the organism shows, in which order, and where every hit sits.
    void layoutGrooveHits (bool force);
    void updateHitPositions();
    const std::vector<std::size_t>& getVisibleHits() const noexcept { return visibleHits; }
    juce::Point<float> grooveHitPosition (std::size_t index) const noexcept;
    juce::Point<float> drawerHitPosition (std::size_t index) const noexcept;
    juce::Point<float> grooveHitPositionOf (const DisplayHit& hit) const noexcept;
    juce::Point<float> drawerHitPositionOf (const DisplayHit& hit) const noexcept;
    juce::Point<float> hitPositionForMode (const DisplayHit& hit) const noexcept;
    float hitRadius (std::size_t index) const noexcept;
    StackSlot hitStackSlot (std::size_t index) const noexcept;

    // Pointer: what lies under a point, and the draw stroke.
    std::optional<StrokePoint> drawPointAt (juce::Point<float> point) const noexcept;
    std::optional<std::size_t> hitTestGrooveHit (juce::Point<float> point, float tolerance) const noexcept;
    std::optional<std::size_t> hitTestDrawerHit (juce::Point<float> point) const noexcept;
    std::optional<std::size_t> hitTestSound (juce::Point<float> point, float tolerance) const noexcept;
    void extendDrawStroke (juce::Point<float> point);
    void addDrawPoint (const StrokePoint& point);
    void commitDrawStroke();
    void reshapeOrganism();
    void setTool (bool erase);
    void selectBarPair (std::uint64_t pair);
    void selectSound (std::optional<std::size_t> index);
    void selectSoundOfSelectedHit();
    void eraseShownHit (const DisplayHit& hit);
    bool scrollSounds (std::int64_t step);

    // Keyboard: the keyboard item and what the keys do with it.
    void ensureKeyboardItem();
    bool activateCurrentItem (bool audition);
    bool applyToolAtCursor();
    bool handleArrowKey (const juce::KeyPress& key);
    bool isSoundSelectable (std::size_t index) const noexcept;
    void paintFocusRing (juce::Graphics&);
    juce::Component* getFocusedChild() const noexcept { return focusedChild; }

    // Painting.
    juce::Point<float> soundCentre (std::size_t index) const noexcept;
    float roleOpacity (std::uint8_t role) const noexcept;
    float hitGlowLevel (HitIdentity hit) const noexcept;
    float soundGlowLevel (const SampleKey& key) const noexcept;
    bool organismIsAnimating() const noexcept;
    juce::Path buildOrganismRibbon (std::size_t index, RibbonSeed seed, float progress) const;
    // Animation: notices from the audio thread become glows, ribbons and particles.
    using UiClock = std::function<double()>; // milliseconds
    // Samples the new clock at once, so lastTickMs is a reading of that clock rather than of the
    // one it replaced.
    void setUiClock (UiClock clock) { uiClock = std::move (clock); lastTickMs = uiClock(); }
    void drainTriggerNotices (double nowMs);
    bool advanceAnimations (float step);
    void paintSoundParticles (juce::Graphics&, juce::Rectangle<float> field);
    // The pools are fixed at 256 particles, 128 glow marks and 256 pulses, and these getters give
    // read-only access to the whole arrays.
    const std::array<ViewParticle, 256>& getParticles() const noexcept { return particles; }
    const std::array<ViewGlowMark, 128>& getGlowMarks() const noexcept { return glowMarks; }
    const std::array<ViewPulse, 256>& getPulses() const noexcept { return pulses; }
    std::uint64_t getActiveHitGlowMarks() const noexcept { return activeHitGlowMarks; }
    std::uint64_t getActiveSoundGlowMarks() const noexcept { return activeSoundGlowMarks; }
    std::uint64_t getParticlesSpawned() const noexcept { return particlesSpawned; }
    std::uint64_t getTriggerRibbonsStarted() const noexcept { return triggerRibbonsStarted; }
    std::uint64_t getClockAnchorCount() const noexcept { return clockAnchorCount; }
    // Tests light hits and start ribbons through these, as the animation does.
    std::array<TriggerRibbon, 4>& getTriggerRibbons() noexcept { return triggerRibbons; }

    // Selection and hover by the pointer and keyboard rooms; public for them and the tests.
    void selectHit (HitIdentity identity);
    void clearSelectedHit();
    void selectSoundAt (std::size_t index);
    void setHoveredHit (std::optional<std::size_t> index) { hoveredHitIndex = index; }
    void setHoveredSound (std::optional<std::size_t> index) { hoveredSoundIndex = index; }
    void setEditCursor (DrawerCell cell);
    void beginDrawStroke (const StrokePoint& first);
    void clearDrawStroke();

    // Geometry of the current size, mode and snapshot.
    ViewFrame frame() const noexcept;
    // This and each inline geometry getter below recompute from the snapshot or frame() on every
    // call. Results should therefore not be kept across a resize, a mode change or a new snapshot.
    BarWindow barWindow() const noexcept { return barWindowOf (snapshot); }
    // The veldmoran:: qualifier reaches the namespace function of the same name; without it, the
    // call would find this member instead.
    unsigned visibleBarCount() const noexcept { return veldmoran::visibleBarCount (frame()); }
    unsigned visibleStepCount() const noexcept { return veldmoran::visibleStepCount (frame()); }
    std::uint64_t firstVisibleBar() const noexcept { return veldmoran::firstVisibleBar (frame()); }
    std::uint64_t displayedBarIndex() const noexcept;
    juce::Rectangle<float> getDrawerBounds() const noexcept { return drawerBounds (frame()); }
    juce::Rectangle<float> getOrganismBounds() const noexcept { return organismBounds (frame()); }
    juce::Rectangle<float> getGrooveFieldBounds() const noexcept { return grooveFieldBounds (frame()); }
    juce::Rectangle<float> getOrganismHeaderBounds() const noexcept { return organismHeaderBounds (frame()); }
    juce::Rectangle<float> getVariationStripBounds() const noexcept { return variationStripBounds (frame()); }
    juce::Rectangle<float> barCellBounds (std::uint64_t slot) const noexcept;
    juce::Rectangle<float> getSoundFieldBounds() const noexcept { return soundFieldBounds (frame()); }
    juce::Rectangle<float> getDrawerHeaderBounds() const noexcept { return drawerHeaderBounds (frame()); }
    juce::Rectangle<float> getDrawerInspectorBounds() const noexcept { return drawerInspectorBounds (frame()); }
    juce::Rectangle<float> getDrawerLabelBounds() const noexcept { return drawerLabelBounds (frame()); }
    juce::Rectangle<float> getDrawerGridBounds() const noexcept { return drawerGridBounds (frame()); }
    juce::Rectangle<float> getSoundDrawerOrViewBounds() const noexcept { return soundDrawerOrViewBounds (frame()); }
    juce::Rectangle<float> getEditDrawerOrViewBounds() const noexcept { return editDrawerOrViewBounds (frame()); }
    // These pass frame(), and for hits the bar window too, so callers supply only the point, the
    // cell or the hit.
    std::optional<DrawerCell> drawerCellAt (juce::Point<float> point) const noexcept { return veldmoran::drawerCellAt (frame(), point); }
    juce::Rectangle<float> drawerCellBounds (unsigned row, unsigned column) const noexcept { return veldmoran::drawerCellBounds (frame(), row, column); }
    std::optional<DrawerCell> drawerCellOfHit (const DisplayHit& hit) const noexcept { return veldmoran::drawerCellOfHit (frame(), barWindow(), hit); }

    // Lookups across snapshots.
    std::optional<std::size_t> findEventByIdentity (std::uint64_t hitId, std::uint64_t absoluteBar) const noexcept;
    std::optional<std::size_t> selectedHitIndex() const noexcept;
    std::optional<std::size_t> findSoundByKey (const SampleKey& key) const noexcept;
    std::optional<std::size_t> hitInDrawerCell (unsigned row, unsigned step) const noexcept;
    bool isHitVisible (std::size_t index) const noexcept;
    bool isSoundInWindow (std::size_t index) const noexcept;
    void scrollSoundIntoView (std::size_t index) noexcept;

    // These return references to member buttons, valid only while the view lives.
    juce::TextButton& getDrawToolButton() noexcept { return drawToolButton; }
    juce::TextButton& getEraseToolButton() noexcept { return eraseToolButton; }
    // std::array indexing is unchecked, so i must be below 4 here and below 8 for the variation
    // choices.
    juce::TextButton& getBarPairTab (std::size_t i) noexcept { return barPairTabs[i]; }
    juce::TextButton& getVariationChoiceButton (std::size_t i) noexcept { return variationChoiceButtons[i]; }
    juce::TextButton& getMoreVariationsButton() noexcept { return moreVariationsButton; }
    juce::TextButton& getReplaceSoundButton() noexcept { return replaceSoundButton; }
    juce::TextButton& getPrevSoundButton() noexcept { return hitPrevSoundButton; }
    juce::TextButton& getNextSoundButton() noexcept { return hitNextSoundButton; }
    juce::TextButton& getAutoSoundButton() noexcept { return hitAutoSoundButton; }
    juce::TextButton& getKeepButton() noexcept { return keepHitButton; }

    // Inspector, tools and the sound edit pair.
    void updateChildVisibility();
    void updateKeepButton();
    void styleSoundEditButtons();
    void updateHitInspector();
    void layoutHitControls();
    void layoutDrawerHeader();
    bool canEditSelectedHit() const noexcept;
    bool canEditSelectedSound() const noexcept;
    void updateSoundEditControls();
    void layoutSoundEditControls();
    void chooseReplacementSample();
    // The chooser's answer for the sound whose key was captured when it opened.
    void replacementFileChosen (const juce::File& chosen, const SampleKey& key);
    bool removeSelectedSound();
    bool hasReplacementChooser() const noexcept { return replacementChooser != nullptr; }
    // Shows a chooser and later hands its answer on; the framework's dialog unless replaced.
    using ChooserLauncher = std::function<void (juce::FileChooser&, std::function<void (const juce::File&)>)>;
    void setChooserLauncher (ChooserLauncher launcher) { chooserLauncher = std::move (launcher); }
    // Non-owning pointer, null when no chooser is held.
    const juce::FileChooser* getReplacementChooser() const noexcept { return replacementChooser.get(); }

    // Variation strip and bar-pair tabs.
    void requestVariation (std::size_t choice);
    void nextVariationPage();
    void resetVariationPage();
    void updateVariationStrip();
    void updateBarPairTabs();
    std::uint32_t getVariationPage() const noexcept { return variationPage; }
    std::optional<std::size_t> getSelectedVariation() const noexcept { return selectedVariation; }
    juce::TextButton& getRemoveSoundButton() noexcept { return removeSoundButton; }

private:
    // Capacity of strokePoints; strokePointCount counts how many of them are filled.
    static constexpr std::size_t strokeCapacity = 64;
    static constexpr std::size_t soundWindowSize = 6;

    struct NearestHit;

    void setupSmallButton (juce::TextButton& button, bool pointingHand);
    void applyButtonStyle (juce::TextButton& button, bool light);
    std::optional<std::size_t> indexOfHit (const DisplayHit& hit) const noexcept;
    juce::String hoverHint (juce::Point<float> point) const;
    void notifyValueChanged();
    void postModeEvents (const juce::String& valueBefore);
    void rebuildSoundOrder();
    void clearAnimations() noexcept;
    void startGlowMark (const ViewPulse& pulse, ViewGlowMark::Kind kind);
    juce::Component* deriveFocusedChild() const noexcept;
    void spawnHitParticles (juce::Point<float> point, const ViewPulse& pulse);
    bool soundSelectedInView() const noexcept;
    void stepSelectedHitSound (std::int32_t step);
    void returnSelectedHitToAutomatic();
    void toggleSelectedHitKeep();
    void relabelToolButtons();

    void paintGrooveOrganism (juce::Graphics&);
    void paintOrganismField (juce::Graphics&);
    void paintRhythmDrawer (juce::Graphics&);
    void paintSoundField (juce::Graphics&);

    // Held by reference, so the processor must outlive the view.
    VeldmoranAudioProcessor& processor;
    // Declared before the buttons. C++ destroys members in reverse order, so every member button
    // is gone before this look and feel.
    std::unique_ptr<RhythmButtonLookAndFeel> buttonLookAndFeel;
    DisplaySnapshot snapshot;

    // Each button is a direct member and lives exactly as long as the view. The string passed here
    // becomes its name and its initial text.
    juce::TextButton drawToolButton { "DRAW" };
    juce::TextButton eraseToolButton { "ERASE" };
    std::array<juce::TextButton, 4> barPairTabs;
    std::array<juce::TextButton, 8> variationChoiceButtons;
    juce::TextButton moreVariationsButton { "MORE" };
    juce::TextButton hitPrevSoundButton { "PREV" };
    juce::TextButton hitNextSoundButton { "NEXT" };
    juce::TextButton hitAutoSoundButton { "AUTO" };
    juce::TextButton keepHitButton { "KEEP" };
    juce::TextButton replaceSoundButton { "REPLACE" };
    juce::TextButton removeSoundButton { "REMOVE" };

    // Hover is held as indices into the current snapshot and is set directly by setHoveredHit and
    // setHoveredSound.
    std::optional<std::size_t> hoveredHitIndex;
    std::optional<std::size_t> hoveredSoundIndex;
    // The cursor is kept as a row and a step, with a separate flag for whether one is set.
    unsigned editCursorRow = 0, editCursorStep = 0;
    bool hasEditCursor = false;
    // The selected sound is held both as an index into the current snapshot and as its SampleKey.
    // hasSelectedSoundKey records whether the key has been set, apart from the key's value.
    std::optional<std::size_t> selectedSoundIndex;
    SampleKey selectedSoundKey {};
    bool hasSelectedSoundKey = false;
    // The selected hit is stored as id and absolute bar, not as an index, so findEventByIdentity
    // can look it up again in a later snapshot.
    std::uint64_t selectedHitId = 0, selectedHitBar = 0;
    bool hasSelectedHit = false;

    // Fixed pools whose sizes match the arrays the getters above return, and strokeCapacity for
    // the stroke.
    std::array<ViewParticle, 256> particles {};
    std::array<ViewGlowMark, 128> glowMarks {};
    std::array<ViewPulse, 256> pulses {};
    std::array<HitTriggerNotice, 64> noticeBuffer {};
    std::array<StrokePoint, strokeCapacity> strokePoints {};
    std::size_t strokePointCount = 0;

    // Cached results of the hit layout, kept between paints and hit tests.
    std::vector<std::size_t> visibleHits;
    std::vector<std::size_t> eventOrder;
    std::vector<HitIdentity> hitIdentities;
    std::vector<StackSlot> hitStackSlots;
    std::vector<juce::Point<float>> grooveHitPositions;
    std::vector<juce::Point<float>> drawerHitPositions;
    std::vector<float> hitRadii;
    std::vector<std::size_t> soundOrder, soundPosition;
    std::vector<std::size_t> firstSoundOfKey; // by place in soundOrder, at the first of each run of one id

    // Preview point and its flag, read together through getDrawPreview.
    StrokePoint drawPreviewPoint {};
    bool hasDrawPreview = false;
    // Last stroke sample position and whether one exists yet.
    juce::Point<float> lastStrokeSample {};
    bool hasLastStrokeSample = false;

    std::uint64_t nextParticle = 0, nextGlowMark = 0, nextPulse = 0;
    std::uint64_t activeSoundGlowMarks = 0, activeHitGlowMarks = 0, particlesSpawned = 0;
    std::uint64_t layoutDigest = 0;
    std::uint64_t reshapeCount = 0;
    // Fixed room for four trigger ribbons.
    std::array<TriggerRibbon, 4> triggerRibbons {};
    std::uint64_t nextTriggerRibbon = 0, triggerRibbonsStarted = 0;
    // lastTickMs holds a reading of uiClock in milliseconds. The two anchors and hasClockAnchor
    // belong together, and clockAnchorCount is the value getClockAnchorCount reports.
    double lastTickMs = 0.0;
    double audioClockAnchor = 0.0, uiClockAnchor = 0.0;
    bool hasClockAnchor = false;
    std::uint64_t clockAnchorCount = 0;
    std::uint64_t valueChangedCount = 0;
    // Defaults to JUCE's high-resolution millisecond counter; setUiClock replaces it.
    UiClock uiClock = [] { return juce::Time::getMillisecondCounterHiRes(); };
    bool strokeActive = false;
    // The view starts on the draw tool, since eraseTool is false.
    bool eraseTool = false;
    std::optional<std::size_t> selectedVariation;
    std::uint32_t variationPage = 0;
    std::uint64_t barPairIndex = 0, barInPair = 0;
    std::uint64_t lastVisibleBarCount = 2;
    std::uint64_t soundScrollOffset = 0;
    float wheelAccumulator = 0.0f;
    juce::Component* focusedChild = nullptr;
    // The view starts in groove mode with overlayDrawers off.
    ViewMode viewMode = ViewMode::groove;
    bool overlayDrawers = false;
    // Empty until setCloseDrawerCallback is called; calling an empty std::function throws
    // std::bad_function_call.
    std::function<void()> closeDrawerCallback;
    // Owns the open chooser; hasReplacementChooser and getReplacementChooser both read this
    // pointer.
    std::unique_ptr<juce::FileChooser> replacementChooser;
    ChooserLauncher chooserLauncher;

    // Deletes the copy constructor and copy assignment and, in debug builds, reports any views
    // that were never destroyed.
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeldmoranView)
};
// Titles, descriptions and tooltips of REPLACE and REMOVE for one state of the selection.
struct SoundEditTexts
{
    juce::String replaceTitle, replaceDescription, replaceTooltip;
    juce::String removeTitle, removeDescription, removeTooltip;
};
// Builds both sets of texts from plain values alone, without access to a view.
SoundEditTexts soundEditTextsFor (bool busy, bool ok, const juce::String& name, std::size_t index, bool used, std::int32_t missing);

// How strongly a role's marks show: muted faint, soloed full, the rest behind a solo.
float roleOpacityOf (const std::array<LaneDisplay, rhythmRoleCount>& lanes, std::uint8_t role) noexcept;
// Six shape factors of a role's particles: speed, x, y, y bias, life, wobble.
std::array<float, 6> particleRoleShape (std::uint8_t role) noexcept;

// Rise and fall of a glow over its length, 0..1.
float glowEnvelope (float age, float attack, float length) noexcept;

// Cost of moving the keyboard item by offset with an arrow key: 0.55 x across^2 + along^2, the
// lowest wins; none for a key that is no arrow or a candidate not more than half a pixel ahead.
std::optional<float> arrowKeyScore (int keyCode, juce::Point<float> offset) noexcept;
} // namespace veldmoran
