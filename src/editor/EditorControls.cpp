/*
 * Builds the editor's controls. configureControls styles the four rails, sets component ids and
 * adds every child, then calls configureHeaderButtons and configureTrayControls for captions,
 * colours, accessibility texts, tooltips and click handlers. createAttachments separately links
 * the rails, mutation toggles and length selector to processor parameters by id. Every click
 * handler routes its action through runGuarded with a message naming what failed.
 */
#include "editor/VeldmoranAudioProcessorEditor.h"

#include "editor/UiFonts.h"
#include "platform/AsciiCase.h"
#include "processor/VeldmoranAudioProcessor.h"

namespace veldmoran
{
namespace
{
// Makes a one-character string from a code point; the header buttons use it for their symbols.
juce::String glyph (juce::juce_wchar c) { return juce::String::charToString (c); }

// Sets the accessibility title and description together.
void describe (juce::Component& c, const juce::String& title, const juce::String& description)
{
    c.setTitle (title);
    c.setDescription (description);
}

// Shared by the icon buttons listed in configureControls: a hand cursor and keyboard focus.
void configureIconButton (juce::Button& button)
{
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    button.setWantsKeyboardFocus (true);
}
} // namespace

void VeldmoranAudioProcessorEditor::configureRail (juce::Slider& rail, const juce::String& name, bool yellow)
{
    // Rails are plain horizontal sliders without a text box, dragged sideways and reachable by
    // keyboard.
    rail.setSliderStyle (juce::Slider::LinearHorizontal);
    rail.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    rail.setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
    rail.setWantsKeyboardFocus (true);
    rail.setTitle (name);
    // The name is lower-cased in ASCII for the description and tooltip, so "SAMPLE VARIETY" reads
    // "Adjust sample variety by dragging horizontally."
    rail.setDescription ("Adjust " + asciiLower (name) + " by dragging horizontally.");
    rail.setHelpText ("Use the arrow keys for fine adjustment.");
    rail.setTooltip (asciiLower (name));
    // Track and thumb share one colour: yellow when asked for, dark otherwise.
    const juce::Colour colour (yellow ? palette::yellow : palette::dark);
    rail.setColour (juce::Slider::trackColourId, colour);
    rail.setColour (juce::Slider::thumbColourId, colour);
}

void VeldmoranAudioProcessorEditor::configureControls()
{
    configureRail (activityRail, "ACTIVITY", false);
    // EVOLUTION is the only yellow rail.
    configureRail (evolutionRail, "EVOLUTION", true);
    // SAMPLE VARIETY is the compact twin: always dark.
    configureRail (sampleVarietyRail, "SAMPLE VARIETY", false);
    configureRail (vozedadRail, "VOZEDAD", false);

    activityRail.setComponentID ("activity-rail");
    evolutionRail.setComponentID ("evolution-rail");
    sampleVarietyRail.setComponentID ("sample-variety-rail");
    vozedadRail.setComponentID ("vozedad-rail");
    navEditButton.setComponentID ("nav-edit");
    navSoundsButton.setComponentID ("nav-sounds");
    // The nav buttons flip their own toggle state on each click, in addition to the onClick
    // handlers set later.
    navEditButton.setClickingTogglesState (true);
    navSoundsButton.setClickingTogglesState (true);
    // Each string must equal the id that drawMutationGlyph or drawTrayGlyph compares for that
    // button. An unknown id draws nothing, and the tray buttons lose their captions in
    // configureTrayControls, so a mismatch leaves them blank.
    const std::pair<juce::Component*, const char*> ids[] = {
        { &addSoundsButton, "add-sounds" }, { &clearSoundsButton, "clear-sounds" }, { &newGrooveButton, "new-groove" },
        { &randomButton, "random" }, { &exportButton, "export" }, { &learnMidiButton, "learn-midi" },
        { &loadDnaButton, "load-dna" }, { &textureTargetButton, "texture-target" },
        { &clearTextureTargetButton, "clear-texture-target" }, { &historyPreviousButton, "history-previous" },
        { &historyNextButton, "history-next" }, { &historyNewButton, "history-new" },
        { &lengthSelector, "length-selector" }, { &controlTrayButton, "workbench-toggle" },
        { &mutationMasterToggle, "mutation-master" }, { &mutationPatternToggle, "mutation-pattern" },
        { &mutationSampleToggle, "mutation-sample" }, { &mutationTimingToggle, "mutation-timing" },
        { &mutationVelocityToggle, "mutation-velocity" }, { &mutationTextureToggle, "mutation-texture" },
        { &mutationFxToggle, "mutation-fx" },
    };
    for (const auto& [component, id] : ids)
        component->setComponentID (id);

    // The tray toggle gets its cursor and focus in its own constructor, so it is absent from the
    // icon-button list below.
    describe (controlTrayButton, "Detail controls", "Reveal the compact control tray on this page.");
    controlTrayButton.setHelpText ("Show or hide the one control tray. Press Escape to close it.");
    controlTrayButton.setTooltip ("Show controls");

    // Every control becomes a child here, in this order; with JUCE's default z-order, later
    // entries sit above earlier ones where they overlap.
    for (auto* child : std::initializer_list<juce::Component*> {
             &view, &activityRail, &evolutionRail, &sampleVarietyRail, &vozedadRail, &navEditButton,
             &navSoundsButton, &addSoundsButton, &clearSoundsButton, &learnMidiButton, &loadDnaButton,
             &textureTargetButton, &exportButton, &clearTextureTargetButton, &newGrooveButton, &randomButton,
             &mutationMasterToggle, &mutationPatternToggle, &mutationSampleToggle, &mutationTimingToggle,
             &mutationVelocityToggle, &mutationTextureToggle, &mutationFxToggle, &historyPreviousButton,
             &historyNextButton, &historyNewButton, &lengthSelector, &statusLabel, &progressBar,
             &controlTrayButton })
        addAndMakeVisible (child);

    // Only these fourteen buttons get the hand cursor and focus here; the mutation toggles and the
    // length selector get focus in configureTrayControls.
    for (auto* button : std::initializer_list<juce::Button*> {
             &navEditButton, &navSoundsButton, &addSoundsButton, &clearSoundsButton, &learnMidiButton,
             &loadDnaButton, &textureTargetButton, &exportButton, &clearTextureTargetButton, &newGrooveButton,
             &randomButton, &historyPreviousButton, &historyNextButton, &historyNewButton })
        configureIconButton (*button);

    configureHeaderButtons();
    configureTrayControls();
}

void VeldmoranAudioProcessorEditor::configureHeaderButtons()
{
    // Each header button shows one symbol, set as text from a code point.
    addSoundsButton.setButtonText (glyph (0x2b));
    clearSoundsButton.setButtonText (glyph (0x2212));
    newGrooveButton.setButtonText (glyph (0x21bb));
    randomButton.setButtonText (glyph (0x2723));
    navEditButton.setButtonText (glyph (0x25a6));
    navSoundsButton.setButtonText (glyph (0x25ce));
    exportButton.setButtonText (glyph (0x2191));

    for (auto* button : std::initializer_list<juce::TextButton*> { &navEditButton, &navSoundsButton, &exportButton,
                                                                   &addSoundsButton, &clearSoundsButton,
                                                                   &newGrooveButton, &randomButton })
    {
        // Off, a button shows yellow text on light grey; toggled on, it shows dark text on yellow.
        button->setColour (juce::TextButton::buttonColourId, juce::Colour (palette::lightGrey));
        button->setColour (juce::TextButton::buttonOnColourId, juce::Colour (palette::yellow));
        button->setColour (juce::TextButton::textColourOffId, juce::Colour (palette::yellow));
        button->setColour (juce::TextButton::textColourOnId, juce::Colour (palette::dark));
    }
    // This button gets only the two background colours; its text colours are not set here.
    clearTextureTargetButton.setColour (juce::TextButton::buttonColourId, juce::Colour (palette::lightGrey));
    clearTextureTargetButton.setColour (juce::TextButton::buttonOnColourId, juce::Colour (palette::dark));

    describe (addSoundsButton, "Add sounds", "Import audio files, recordings, or folders into the local sound pool.");
    describe (clearSoundsButton, "Clear sounds", "Clear imported sounds from this instance. Source files remain on disk.");
    describe (newGrooveButton, "New groove", "Generate a deterministic groove from the current sounds and controls.");
    describe (randomButton, "Random creature", "Generate a freer deterministic rhythm while keeping the saved seed reproducible.");
    describe (navEditButton, "Rhythm lens", "Overlay the precise thirty-two-step rhythm editor on this same surface.");
    describe (navSoundsButton, "Sound pool", "Overlay the analysed sound pool on this same surface.");
    describe (exportButton, "Export or drag to DAW", "Export audio, stems, or MIDI, or prepare a file to drag into the DAW.");

    // Each handler passes runGuarded a message naming the failed action, and the work itself runs
    // in the inner lambda.
    addSoundsButton.onClick = [this] { runGuarded ("Could not open the sound chooser", [this] { chooseSamples(); }); };
    // Clearing calls the processor directly, with no chooser or confirmation step.
    clearSoundsButton.onClick = [this] { runGuarded ("Clearing sounds failed safely", [this] { processor.clearSounds(); }); };
    newGrooveButton.onClick = [this] { runGuarded ("New groove failed safely", [this] { newGroove(); }); };
    randomButton.onClick = [this] { runGuarded ("Random groove failed safely", [this] { randomGroove(); }); };
    // Each nav button passes its own mode to toggleViewMode.
    navEditButton.onClick = [this] { runGuarded ("Could not open the rhythm lens", [this] { toggleViewMode (ViewMode::edit); }); };
    navSoundsButton.onClick = [this] { runGuarded ("Could not open the sound pool", [this] { toggleViewMode (ViewMode::sounds); }); };
    exportButton.onClick = [this] { runGuarded ("Could not open the export menu", [this] { showHarvestMenu(); }); };
    // HarvestButton calls this once a press has moved 7 px, at most once per press; a plain click
    // opens the menu through onClick instead.
    exportButton.dragCallback = [this] {
        runGuarded ("The operating system could not start the file drag", [this] { performPreparedDrag (exportButton); });
    };
    controlTrayButton.onClick = [this] { runGuarded ("Could not open the control tray", [this] { toggleControlTray(); }); };
    learnMidiButton.onClick = [this] { runGuarded ("Could not open the MIDI chooser", [this] { chooseMidiPatterns(); }); };
    loadDnaButton.onClick = [this] { runGuarded ("Could not open the preset chooser", [this] { chooseRhythmDnaPreset(); }); };
    textureTargetButton.onClick = [this] { runGuarded ("Could not open the loop chooser", [this] { chooseTextureTarget(); }); };
    clearTextureTargetButton.onClick = [this] {
        runGuarded ("Clearing the Texture Target failed safely", [this] { processor.clearTextureTarget(); });
    };
    // The three history buttons call the processor's seed methods directly: previous, next, and a
    // new random seed.
    historyPreviousButton.onClick = [this] { runGuarded ("Previous groove failed safely", [this] { processor.previousSeed(); }); };
    historyNextButton.onClick = [this] { runGuarded ("Next groove failed safely", [this] { processor.nextSeed(); }); };
    historyNewButton.onClick = [this] { runGuarded ("New groove identity failed safely", [this] { processor.randomiseSeed(); }); };
    // The view asks to close its drawer through this callback, which returns to the groove.
    view.setCloseDrawerCallback ([this] { runGuarded ("Could not return to the groove", [this] { returnToGroove(); }); });

    learnMidiButton.setTooltip ("Analyze your own MIDI drum files locally and activate the learned Vodozu RER.");
    loadDnaButton.setTooltip ("Load a portable .rhythmdna preset.");
    textureTargetButton.setTooltip ("Analyze one reference loop locally. Only its general texture profile is retained.");
    clearTextureTargetButton.setTooltip ("Clear the active Texture Target.");
    addSoundsButton.setTooltip ("Add sounds / files, recordings or folders / long audio auto-chops");
    clearSoundsButton.setTooltip ("Remove loaded sounds and chops from this plugin. Source files remain on disk.");
    newGrooveButton.setTooltip ("New groove");
    randomButton.setTooltip ("Random creature / free rhythm");
    navEditButton.setTooltip ("Open / close rhythm lens");
    navSoundsButton.setTooltip ("Open / close sound pool");
    exportButton.setTooltip ("Export or prepare AUDIO / MIDI for DAW drag");
}

void VeldmoranAudioProcessorEditor::configureTrayControls()
{
    // The look and feel draws a glyph for each of these ids; the names keep the captions.
    for (auto* button : std::initializer_list<juce::Button*> {
             &learnMidiButton, &loadDnaButton, &textureTargetButton, &clearTextureTargetButton,
             &historyPreviousButton, &historyNextButton, &historyNewButton, &mutationMasterToggle,
             &mutationPatternToggle, &mutationSampleToggle, &mutationTimingToggle, &mutationVelocityToggle,
             &mutationTextureToggle, &mutationFxToggle })
        button->setButtonText ({});

    // With the captions cleared, these titles and descriptions carry the buttons' names for
    // accessibility.
    describe (learnMidiButton, "Learn rhythm from MIDI", "Analyze local MIDI drum files and activate the learned rhythm model.");
    describe (loadDnaButton, "Load rhythm DNA", "Load a portable rhythm DNA preset.");
    describe (textureTargetButton, "Choose texture target", "Analyze one local reference loop as a texture target.");
    describe (clearTextureTargetButton, "Clear texture target", "Clear the active texture target.");

    // One row per mutation toggle: its accessibility title and description, plus a shorter
    // tooltip.
    struct Toggle
    {
        juce::ToggleButton* button;
        const char *title, *description, *tooltip;
    };
    const Toggle toggles[] = {
        { &mutationMasterToggle, "Mutation", "Enable or disable the selected mutation domains.", "Mutation engine" },
        { &mutationPatternToggle, "Pattern mutation", "Allow generated variations to alter hit placement.", "Pattern mutation" },
        { &mutationSampleToggle, "Sample mutation", "Allow generated variations to exchange sounds.", "Sound mutation" },
        { &mutationTimingToggle, "Timing mutation", "Allow generated variations to shift micro-timing.", "Timing mutation" },
        { &mutationVelocityToggle, "Velocity mutation", "Allow generated variations to alter hit dynamics.", "Velocity mutation" },
        { &mutationTextureToggle, "Texture mutation", "Allow generated variations to alter texture.", "Texture mutation" },
        { &mutationFxToggle, "Effect mutation", "Allow generated variations to alter effects.", "Effect mutation" },
    };
    // Every mutation toggle takes keyboard focus and shares one help text about Space.
    for (const auto& t : toggles)
    {
        t.button->setWantsKeyboardFocus (true);
        describe (*t.button, t.title, t.description);
        t.button->setTooltip (t.tooltip);
        t.button->setHelpText ("Press Space to toggle this mutation domain.");
    }

    // The history buttons use the same sentence as tooltip and description, except that the
    // new-identity description adds "deterministic".
    historyPreviousButton.setTooltip ("Return to the previous generated groove.");
    historyNextButton.setTooltip ("Move forward to the next generated groove.");
    historyNewButton.setTooltip ("Create a new groove identity.");
    describe (historyPreviousButton, "Previous groove", "Return to the previous generated groove.");
    describe (historyNextButton, "Next groove", "Move forward to the next generated groove.");
    describe (historyNewButton, "New groove identity", "Create a new deterministic groove identity.");

    // Item ids start at 1, so "8" is id 1 and the last entry is id 6. The ComboBoxAttachment picks
    // items by index from the bars parameter's value, so this order must follow that parameter's
    // values.
    const juce::StringArray lengths { "8", "32", "64", "128", "256", glyph (0x221e) };
    lengthSelector.addItemList (lengths, 1);
    lengthSelector.setWantsKeyboardFocus (true);
    lengthSelector.setJustificationType (juce::Justification::centred);
    describe (lengthSelector, "Sequence length", "Choose the generated groove length in bars.");
    lengthSelector.setTooltip ("Sequence length");

    // The status text starts empty, in a small regular font.
    statusLabel.setText ({}, juce::dontSendNotification);
    statusLabel.setFont (makeUiFont (9.5f, uiFontRegular, 0.015f));
    statusLabel.setColour (juce::Label::textColourId, juce::Colour (palette::dark));
    statusLabel.setJustificationType (juce::Justification::centredLeft);

    // The progress bar starts hidden and without a percentage.
    progressBar.setPercentageDisplay (false);
    progressBar.setVisible (false);
}

void VeldmoranAudioProcessorEditor::createAttachments()
{
    // Parameters are looked up by id; an id missing from the tree leaves that control's attachment
    // empty and the control unlinked.
    auto& tree = processor.getParameterTree();
    // Index i pairs a rail with railAttachments[i], so this order is the order of that array; the
    // ids differ from the captions, so ACTIVITY drives "density".
    const std::pair<juce::Slider*, const char*> rails[] = {
        { &activityRail, "density" }, { &evolutionRail, "chaos" }, { &sampleVarietyRail, "species" }, { &vozedadRail, "unify" }
    };
    for (std::size_t i = 0; i < railAttachments.size(); ++i)
        if (tree.getParameter (rails[i].second) != nullptr)
            railAttachments[i] = std::make_unique<RailAttachment> (*tree.getParameter (rails[i].second), *rails[i].first,
                                                                   tree.undoManager);

    // The same index pairing holds for mutationAttachments.
    const std::pair<juce::Button*, const char*> toggles[] = {
        { &mutationMasterToggle, "mutation" },          { &mutationPatternToggle, "mutatePattern" },
        { &mutationSampleToggle, "mutateSample" },      { &mutationTimingToggle, "mutateTiming" },
        { &mutationVelocityToggle, "mutateVelocity" },  { &mutationTextureToggle, "mutateTexture" },
        { &mutationFxToggle, "mutateFx" },
    };
    for (std::size_t i = 0; i < mutationAttachments.size(); ++i)
        if (tree.getParameter (toggles[i].second) != nullptr)
            mutationAttachments[i] = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
                tree, toggles[i].second, *toggles[i].first);

    // The length selector is linked only when a "bars" parameter exists.
    if (tree.getParameter ("bars") != nullptr)
        lengthAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ComboBoxAttachment> (tree, "bars", lengthSelector);
}
} // namespace veldmoran
