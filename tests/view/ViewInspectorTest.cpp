/*
 * Checks the view's inspector controls. These cover sound-edit texts for each state, the layout of
 * the six-button row and the drawer header, visibility by mode and selection, the keep toggle,
 * stepping a hit's sound through a saved state, the library replace and remove commands, a
 * double-click audition and role opacity. Helpers press buttons as the framework would, find
 * events by identity and select a hit by clicking it. Most tests use ProcessorViewFixture, where
 * button actions reach the processor but only appear in the view's snapshot after f.refresh().
 */
#include <gtest/gtest.h>

#include "processor/GatedProcessor.h"
#include "view/ProcessorViewFixture.h"

using namespace veldmoran;
using namespace veldmoran::test;

namespace
{
// The keep button's text in its kept and free states; tests compare the button text with these two
// strings.
const juce::String keptGlyph = juce::String::fromUTF8 ("\xe2\x97\x88");
const juce::String freeGlyph = juce::String::fromUTF8 ("\xe2\x97\x87");

// Presses a child the way the framework does once a click lands on it.
void press (juce::Button& button)
{
    // An ASSERT inside this void helper returns only from the helper, so the calling test goes on
    // running after a failure here.
    ASSERT_TRUE (button.isVisible()) << button.getComponentID();
    ASSERT_TRUE (button.isEnabled()) << button.getComponentID();
    ASSERT_TRUE (button.onClick != nullptr) << button.getComponentID();
    button.onClick();
}

std::optional<DisplayHit> eventOf (const DisplaySnapshot& s, HitIdentity id)
{
    // An event matches only when both hit id and absolute bar match; a copy of the event is
    // returned.
    for (const auto& e : s.events)
        if (e.id == id.hitId && e.bar == id.absoluteBar)
            return e;
    return std::nullopt;
}

// Selects the first hit of the displayed bar with the mouse.
HitIdentity selectVisibleHit (ProcessorViewFixture& f)
{
    // The hit is chosen by clicking its groove position, so the test goes through the mouse path
    // rather than selectHit.
    const auto& visible = f.view->getVisibleHits();
    EXPECT_FALSE (visible.empty());
    const auto i = visible.front();
    const auto hit = f.view->getSnapshot().events[i];
    f.click (f.view->grooveHitPosition (i));
    return { hit.id, hit.bar };
}

DisplaySound displaySound (std::string_view id)
{
    DisplaySound sound;
    // The sample id and the display name both come from the same text.
    sound.sampleId = makeDisplaySampleId (id);
    sound.name = juce::String (std::string (id));
    return sound;
}

std::string keyText (const SampleKey& key)
{
    // Builds the string from key.data() as a C string, so it stops at the first null character.
    return std::string (key.data());
}
} // namespace

TEST (ViewInspector, SoundEditTextsForEachState)
{
    // The first six fields follow the argument order of soundEditTextsFor: busy, ok, name, index,
    // used, missing count.
    struct Case
    {
        bool busy, ok;
        const char* name;
        std::size_t index;
        bool used;
        int missing;
        const char *replaceTitle, *replaceTooltip, *removeTitle, *removeDescription, *removeTooltip;
    };
    // Rows: a replacement in progress overrides everything; no selection with 0, 1 and 2 missing
    // sounds (singular and plural); an unnamed sound called by index + 1; a named sound in use.
    const Case cases[] = {
        { true, true, "kick", 0, true, 3, "Replacing selected sound", "Replacing sound / local analysis in progress",
          "Remove selected sound unavailable", "Removal is unavailable while a selected sound replacement is in progress.",
          "Wait for sound replacement to finish" },
        { false, false, "", 0, false, 0, "Replace selected sound", "Select a sound circle to replace", "Remove selected sound",
          "Select one sound circle before removing it from this plugin. Source files stay on disk.",
          "Select a sound circle to remove / source files stay on disk" },
        { false, false, "", 0, false, 1, "Replace selected sound", "Select a sound circle to replace / 1 referenced sound is missing",
          "Remove selected sound",
          "Select one sound circle before removing it from this plugin. Source files stay on disk. / 1 referenced sound is missing",
          "Select a sound circle to remove / source files stay on disk / 1 referenced sound is missing" },
        { false, false, "", 0, false, 2, "Replace selected sound", "Select a sound circle to replace / 2 referenced sounds are missing",
          "Remove selected sound",
          "Select one sound circle before removing it from this plugin. Source files stay on disk. / 2 referenced sounds are missing",
          "Select a sound circle to remove / source files stay on disk / 2 referenced sounds are missing" },
        { false, true, "", 2, false, 5, "Replace Sample 3", "Replace Sample 3 / choose one audio file", "Remove Sample 3",
          "Remove only Sample 3 from this plugin. The source file remains on disk.", "Remove Sample 3 / source file stays on disk" },
        { false, true, "Kick A", 0, true, 0, "Replace Kick A", "Replace Kick A / choose one audio file", "Remove Kick A",
          "Remove only Kick A from this plugin. The source file remains on disk. Groove hits using it become unavailable until the sound is relinked.",
          "Remove Kick A / used in groove / source file stays on disk" },
    };
    for (const auto& c : cases)
    {
        const auto t = soundEditTextsFor (c.busy, c.ok, c.name, c.index, c.used, c.missing);
        EXPECT_EQ (t.replaceTitle, c.replaceTitle);
        EXPECT_EQ (t.replaceTooltip, c.replaceTooltip);
        EXPECT_EQ (t.removeTitle, c.removeTitle);
        EXPECT_EQ (t.removeDescription, c.removeDescription);
        EXPECT_EQ (t.removeTooltip, c.removeTooltip);
    }
    // replaceDescription is checked only in this one case.
    EXPECT_EQ (soundEditTextsFor (false, true, "Kick A", 0, false, 0).replaceDescription,
               "Choose one audio file for Kick A. Its cell identity and groove assignments are retained.");
}

TEST (ViewInspector, SixButtonsFormOneCentredRowOfSquares)
{
    ProcessorViewFixture f;
    // The click must leave exactly the clicked hit selected.
    const auto identity = selectVisibleHit (f);
    ASSERT_TRUE (f.view->getSelectedHit().has_value());
    EXPECT_EQ (*f.view->getSelectedHit(), identity);

    for (const auto mode : { ViewMode::groove, ViewMode::edit })
    {
        f.view->setViewMode (mode);
        const auto r = mode == ViewMode::edit ? f.view->getDrawerInspectorBounds() : f.view->getOrganismHeaderBounds();
        // The target area must be at least one 28 px square high.
        ASSERT_GE (r.getHeight(), 28.0f);
        // 6 x 28 + 5 x 4 = 188 px, centred.
        const int left = juce::roundToInt (r.getCentreX() - 94.0f);
        const int top = juce::roundToInt (r.getCentreY() - 14.0f);
        juce::Button* row[] = { &f.view->getPrevSoundButton(), &f.view->getNextSoundButton(), &f.view->getAutoSoundButton(),
                                &f.view->getKeepButton(), &f.view->getReplaceSoundButton(), &f.view->getRemoveSoundButton() };
        for (int k = 0; k < 6; ++k)
        {
            // The pitch of 32 px is one 28 px square plus the 4 px gap.
            EXPECT_EQ (row[k]->getBounds(), juce::Rectangle<int> (left + 32 * k, top, 28, 28)) << k;
            EXPECT_TRUE (row[k]->isVisible()) << k;
        }
    }
}

TEST (ViewInspector, DrawerHeaderPlacesToolsAndTabsBeforeTheInspector)
{
    ProcessorViewFixture f;
    f.view->setViewMode (ViewMode::edit);
    // Tools and tabs share the span from the header's left edge to 4 px before the inspector.
    const auto h = f.view->getDrawerHeaderBounds();
    const auto inspector = f.view->getDrawerInspectorBounds();
    const float s = std::min (h.getHeight(), 28.0f);
    const float span = inspector.getX() - 4.0f - h.getX();
    // Tab width: the span less two tool squares and 25 px of gaps, over four, kept between 28 and
    // 44 px. The row itself uses 21 px of gaps: 3 between the tools, 9 before the tabs and 3
    // between each pair of tabs.
    const float tab = std::clamp ((span - 2 * s - 25) / 4, 28.0f, 44.0f);
    const float row = 4 * tab + 2 * s + 21;
    const float x0 = h.getX() + span / 2 - row / 2;
    EXPECT_EQ (f.view->getDrawToolButton().getX(), juce::roundToInt (x0));
    EXPECT_EQ (f.view->getEraseToolButton().getX(), juce::roundToInt (x0 + s + 3));
    for (int j = 0; j < 4; ++j)
    {
        EXPECT_EQ (f.view->getBarPairTab ((std::size_t) j).getX(), juce::roundToInt (x0 + 2 * s + 12 + (float) j * (tab + 3))) << j;
        EXPECT_EQ (f.view->getBarPairTab ((std::size_t) j).getWidth(), juce::roundToInt (tab)) << j;
    }
    // The last tab must end clear of the inspector's 4 px gap.
    EXPECT_LE (f.view->getBarPairTab (3).getRight(), juce::roundToInt (inspector.getX() - 4.0f));
}

TEST (ViewInspector, VisibilityFollowsModeAndSelection)
{
    // A plain ViewFixture with no processor; the state is driven through the view alone.
    ViewFixture f;
    auto& v = *f.view;
    // Hits in bars 0 and 3; the organism shows bar 0 while the transport is stopped.
    v.setDisplaySnapshot (makeSnapshot ({ makeHit (1, 0, positionOf (0, 0)), makeHit (2, 3, positionOf (3, 4)) }, { displaySound ("kick") }));
    // Nothing is selected: keep is hidden, more variations is shown and the draw tool stays hidden
    // in groove mode.
    EXPECT_FALSE (v.getKeepButton().isVisible());
    EXPECT_TRUE (v.getMoreVariationsButton().isVisible());
    EXPECT_FALSE (v.getDrawToolButton().isVisible());

    // selectHit alone does not refresh the buttons; updateHitInspector does.
    v.selectHit ({ 2, 3 });
    v.updateHitInspector();
    // Selected but outside the displayed bar: enabled, hidden.
    EXPECT_TRUE (v.getKeepButton().isEnabled());
    // Event index 1 is the bar-3 hit; keep is shown exactly when that hit is displayed.
    EXPECT_EQ (v.getKeepButton().isVisible(), v.isHitVisible (1));

    v.setViewMode (ViewMode::edit);
    for (auto* b : { &v.getPrevSoundButton(), &v.getNextSoundButton(), &v.getAutoSoundButton(), &v.getKeepButton(),
                     &v.getReplaceSoundButton(), &v.getRemoveSoundButton(), &v.getDrawToolButton(), &v.getEraseToolButton(),
                     &v.getBarPairTab (0) })
        EXPECT_TRUE (b->isVisible()) << b->getComponentID();
    EXPECT_FALSE (v.getMoreVariationsButton().isVisible());
    EXPECT_TRUE (v.canEditSelectedHit());

    // In sounds mode the hit, tool, tab and variation controls all hide, and the selected hit can
    // no longer be edited.
    v.setViewMode (ViewMode::sounds);
    for (auto* b : { &v.getPrevSoundButton(), &v.getKeepButton(), &v.getReplaceSoundButton(), &v.getDrawToolButton(),
                     &v.getBarPairTab (0), &v.getVariationChoiceButton (0) })
        EXPECT_FALSE (b->isVisible()) << b->getComponentID();
    EXPECT_FALSE (v.canEditSelectedHit());
}

TEST (ViewInspector, KeepShowsAtOnceAndSurvivesANewGroove)
{
    ProcessorViewFixture f;
    const auto identity = selectVisibleHit (f);
    auto& keep = f.view->getKeepButton();
    // A freshly selected hit starts out not kept.
    ASSERT_FALSE (eventOf (f.view->getSnapshot(), identity)->kept);
    EXPECT_EQ (keep.getButtonText(), freeGlyph);
    EXPECT_EQ (keep.getTitle(), "Keep selected hit");

    press (keep);
    // The button changes as soon as it is pressed, before any refresh.
    EXPECT_EQ (keep.getButtonText(), keptGlyph);
    EXPECT_EQ (keep.getTitle(), "Release selected hit");
    EXPECT_EQ (keep.getTooltip(), "Release selected hit");
    EXPECT_EQ (keep.getDescription(), "Allows the selected hit to change during later variations.");
    EXPECT_TRUE (keep.getToggleState());

    // Only the refresh brings the kept flag into the view's snapshot.
    f.refresh();
    ASSERT_TRUE (eventOf (f.view->getSnapshot(), identity).has_value());
    EXPECT_TRUE (eventOf (f.view->getSnapshot(), identity)->kept);

    // NEW GROOVE, as the editor asks for it: the kept hit stays where it was, still kept.
    const auto original = *eventOf (f.view->getSnapshot(), identity);
    // The variation page is reset before the new groove, in the same order the editor uses.
    f.view->resetVariationPage();
    f.processor->generateNewGroove();
    f.refresh();
    std::optional<DisplayHit> kept;
    // The hit is found by bar, role, position and kept flag, not by id, since the new groove may
    // give it another id.
    for (const auto& e : f.view->getSnapshot().events)
        if (e.bar == original.bar && e.role == original.role && e.position == original.position && e.kept)
            kept = e;
    ASSERT_TRUE (kept.has_value());
    EXPECT_EQ (kept->sampleId, original.sampleId);

    // Selected again and released, it shows free at once.
    const auto again = f.view->findEventByIdentity (kept->id, kept->bar);
    ASSERT_TRUE (again.has_value());
    f.click (f.view->grooveHitPosition (*again));
    ASSERT_EQ (f.view->getSelectedHit(), (HitIdentity { kept->id, kept->bar }));
    // Selecting an already kept hit shows the kept glyph before any press.
    EXPECT_EQ (keep.getButtonText(), keptGlyph);
    press (keep);
    EXPECT_EQ (keep.getButtonText(), freeGlyph);
    f.refresh();
    EXPECT_FALSE (eventOf (f.view->getSnapshot(), { kept->id, kept->bar })->kept);
}

TEST (ViewInspector, NextAndAutoStepTheHitsSoundAndTheSavedStateHoldsIt)
{
    ProcessorViewFixture f;
    const auto identity = selectVisibleHit (f);
    // The automatically chosen sound is read before anything changes it.
    const auto automatic = keyText (eventOf (f.view->getSnapshot(), identity)->sampleId);
    ASSERT_FALSE (automatic.empty());
    EXPECT_EQ (f.view->getSelectedSoundIndex(), f.view->findSoundByKey (eventOf (f.view->getSnapshot(), identity)->sampleId));

    // reload saves the processor state, restores it into a separate processor with its own folder,
    // publishes the same library to it and reads the hit's key there. When the restore never
    // settles it returns a marker text, so the comparison fails with a readable message.
    const auto reload = [&] {
        juce::MemoryBlock block;
        f.processor->getStateInformation (block);
        TempFolder other;
        GatedProcessor twin (other.get().getFullPathName());
        // The restore's own import (of no files) lands first; the sounds come after it.
        if (! twin.restoreAndSettle (block))
            return std::string ("<the restore import never finished>");
        twin.publishLibrary (f.processor->getSampleLibrary());
        return keyText (eventOf (twin.makeDisplaySnapshot(), identity)->sampleId);
    };

    // Each sound step needs a refresh before the snapshot shows the new key.
    press (f.view->getNextSoundButton());
    f.refresh();
    const auto next = keyText (eventOf (f.view->getSnapshot(), identity)->sampleId);
    EXPECT_NE (next, automatic);
    EXPECT_EQ (reload(), next);
    // The selected sound follows the hit's sound.
    ASSERT_TRUE (f.view->getSelectedSoundIndex().has_value());
    EXPECT_EQ (keyText (f.view->getSnapshot().sounds[*f.view->getSelectedSoundIndex()].sampleId), next);

    press (f.view->getNextSoundButton());
    f.refresh();
    const auto second = keyText (eventOf (f.view->getSnapshot(), identity)->sampleId);
    EXPECT_NE (second, next);
    // Previous undoes one step of Next, back to the first stepped sound.
    press (f.view->getPrevSoundButton());
    f.refresh();
    EXPECT_EQ (keyText (eventOf (f.view->getSnapshot(), identity)->sampleId), next);

    // Auto returns the hit to its automatic sound, and that choice must also survive a reload.
    press (f.view->getAutoSoundButton());
    f.refresh();
    EXPECT_EQ (keyText (eventOf (f.view->getSnapshot(), identity)->sampleId), automatic);
    EXPECT_EQ (reload(), automatic);
}

TEST (ViewInspector, HitButtonsDoNothingWithoutAnEditableHit)
{
    ProcessorViewFixture f;
    // Nothing is selected at the start, so no button has an editable hit.
    const auto before = f.view->getSnapshot().events;
    for (auto* b : { &f.view->getPrevSoundButton(), &f.view->getNextSoundButton(), &f.view->getAutoSoundButton(), &f.view->getKeepButton() })
    {
        EXPECT_FALSE (b->isEnabled());
        // onClick is called directly rather than through press, because press asserts that the
        // button is enabled.
        b->onClick();
    }
    f.refresh();
    // Event count, kept flags and sample ids must all be unchanged.
    ASSERT_EQ (f.view->getSnapshot().events.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i)
    {
        EXPECT_EQ (f.view->getSnapshot().events[i].kept, before[i].kept);
        EXPECT_EQ (f.view->getSnapshot().events[i].sampleId, before[i].sampleId);
    }
}

TEST (ViewInspector, ReplaceAndRemoveReachTheLibraryCommands)
{
    ProcessorViewFixture f;
    auto& v = *f.view;
    v.setViewMode (ViewMode::sounds);
    // With no sound selected the button is hidden, but its tooltip already says what to do.
    EXPECT_FALSE (v.getReplaceSoundButton().isVisible());
    EXPECT_EQ (v.getReplaceSoundButton().getTooltip(), "Select a sound circle to replace");

    const auto index = *v.findSoundByKey (makeDisplaySampleId ("s1"));
    f.click (v.soundCentre (index));
    ASSERT_EQ (v.getSelectedSoundIndex(), index);
    // These test sounds carry no names, so they are called by their place in the library.
    ASSERT_TRUE (v.getSnapshot().sounds[index].name.isEmpty());
    // Unnamed sounds are numbered from 1, so index 0 becomes Sample 1.
    const auto name = "Sample " + juce::String ((int) index + 1);
    EXPECT_EQ (v.getReplaceSoundButton().getTitle(), "Replace " + name);
    EXPECT_EQ (v.getRemoveSoundButton().getTooltip(),
               "Remove " + name + (v.getSnapshot().sounds[index].used ? " / used in groove" : "") + " / source file stays on disk");
    // The pair sits beside the sound, clear of every sound circle of the window.
    const auto centre = v.soundCentre (index).toInt();
    EXPECT_FALSE (v.getReplaceSoundButton().getBounds().contains (centre));

    // The dialog's answer is handed on later, as the framework's asynchronous chooser does.
    std::vector<std::function<void (const juce::File&)>> answers;
    // The launcher stores each answer callback instead of opening a dialog, so the test decides
    // when and how each chooser answers.
    v.setChooserLauncher ([&] (juce::FileChooser&, std::function<void (const juce::File&)> answer) { answers.push_back (std::move (answer)); });
    press (v.getReplaceSoundButton());
    ASSERT_TRUE (v.hasReplacementChooser());
    const auto* first = v.getReplacementChooser();
    // A second press creates a new chooser; both answer callbacks are kept.
    press (v.getReplaceSoundButton());
    EXPECT_NE (v.getReplacementChooser(), first);
    ASSERT_EQ (answers.size(), 2u);

    // Another sound selected while the dialog is open does not change which sound is replaced.
    f.click (v.soundCentre (*v.findSoundByKey (makeDisplaySampleId ("s3"))));

    // The chooser answers with a file written now; the key captured when it opened decides the sound.
    const auto file = f.folder.get().getChildFile ("new kick.wav");
    {
        juce::WavAudioFormat wav;
        // The writer takes over the stream once it is created, so the stream is released
        // afterwards to avoid deleting it twice.
        auto stream = file.createOutputStream();
        ASSERT_NE (stream, nullptr);
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), 48000.0, 1, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        // A tenth of a second of decaying sine at 48 kHz, so the chooser gets a real audio file to
        // import.
        juce::AudioBuffer<float> buffer (1, 4800);
        for (int i = 0; i < 4800; ++i)
            buffer.setSample (0, i, 0.8f * std::sin (0.05f * (float) i) * std::exp (-0.001f * (float) i));
        ASSERT_TRUE (writer->writeFromAudioSampleBuffer (buffer, 0, 4800));
    }
    // answers[1] belongs to the second, current chooser.
    answers[1] (f.folder.get()); // a folder is refused
    answers[1] (juce::File());   // so is a cancelled dialog
    // The refused answers leave no pending edit.
    EXPECT_EQ (f.processor->getPendingEditSampleId(), "");
    f.processor->results.shut(); // the replacement's result waits until the request has been seen
    answers[1] (file);
    // The pending edit names s1, the sound selected when the chooser opened, not s3.
    EXPECT_EQ (f.processor->getPendingEditSampleId(), "s1");
    EXPECT_FALSE (v.getReplaceSoundButton().isEnabled());
    EXPECT_FALSE (v.getRemoveSoundButton().isEnabled());
    // While the replacement runs, both buttons are disabled and the view's tooltip reports it.
    EXPECT_EQ (v.getTooltip(), "Replacing selected sound / analysing locally");

    // An answer arriving after the view is gone does nothing.
    f.view.reset();
    answers[0] (file);
}

TEST (ViewInspector, RemoveClearsTheSelectionAtOnce)
{
    ProcessorViewFixture f;
    auto& v = *f.view;
    v.setViewMode (ViewMode::sounds);
    const auto index = *v.findSoundByKey (makeDisplaySampleId ("s4"));
    f.click (v.soundCentre (index));
    ASSERT_EQ (v.getSelectedSoundIndex(), index);

    // The removal's result is held back, so the request is seen before the worker clears it.
    f.processor->results.shut();
    press (v.getRemoveSoundButton());
    EXPECT_EQ (f.processor->getPendingEditSampleId(), "s4");
    // The selection and the remove button clear as soon as the request is made, before the
    // worker's result arrives.
    EXPECT_FALSE (v.getSelectedSoundIndex().has_value());
    EXPECT_FALSE (v.getRemoveSoundButton().isVisible());
    EXPECT_EQ (v.getTooltip(), "Selected sound removed from plugin / source file remains on disk");
    // A second removal without a selection is refused.
    EXPECT_FALSE (v.removeSelectedSound());
}

TEST (ViewInspector, ADoubleClickOnASoundAuditionsOnce)
{
    ProcessorViewFixture f;
    auto& v = *f.view;
    v.setViewMode (ViewMode::sounds);
    // This first block runs before the clicks, and its notices are not counted.
    f.playBlock();
    const auto at = v.soundCentre (*v.findSoundByKey (makeDisplaySampleId ("s2")));
    // The audio thread runs between the two presses, as it does in a real double click.
    v.mouseDown (f.event (at, at, false, 1));
    v.mouseUp (f.event (at, at, false, 1));
    std::size_t notices = f.playBlock().size();
    v.mouseDown (f.event (at, at, false, 2));
    v.mouseUp (f.event (at, at, false, 2));
    v.mouseDoubleClick (f.event (at, at, false, 2));
    for (int i = 0; i < 4; ++i)
        notices += f.playBlock().size();
    // Across all blocks the double click yields exactly one audition notice.
    EXPECT_EQ (notices, 1u);
    EXPECT_EQ (v.getSelectedSoundIndex(), v.findSoundByKey (makeDisplaySampleId ("s2")));
}

TEST (ViewInspector, RoleOpacityFromMuteAndSolo)
{
    // Default lanes have no mute or solo, and every role shows at 0.92.
    std::array<LaneDisplay, rhythmRoleCount> lanes {};
    for (std::uint8_t r = 0; r < 6; ++r)
        EXPECT_FLOAT_EQ (roleOpacityOf (lanes, r), 0.92f);
    lanes[3].muted = true;
    lanes[0].soloed = true;
    // With role 0 soloed and role 3 muted: the soloed role shows at 1.0, the muted one at 0.14 and
    // the rest at 0.22.
    const float expected[] = { 1.0f, 0.22f, 0.22f, 0.14f, 0.22f, 0.22f };
    for (std::uint8_t r = 0; r < 6; ++r)
        EXPECT_FLOAT_EQ (roleOpacityOf (lanes, r), expected[r]) << (int) r;
    // Role 9 is outside the lane table and shows at full opacity.
    EXPECT_FLOAT_EQ (roleOpacityOf (lanes, 9), 1.0f);
}
