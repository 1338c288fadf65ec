/*
 * Builds, lays out and tears down the plug-in window, and switches between its views and the
 * control tray. The constructor configures the controls, makes their parameter attachments, shows
 * the groove view with the tray closed, then refreshes once and every 33 ms. Both resized and
 * paint derive their geometry from layoutEditorFrame with the current tray state, so a tray change
 * needs both a resize and a repaint. The edit and sounds views exclude the open tray: opening the
 * tray returns to the groove view, and entering another view closes it. Escape backs out one step
 * at a time.
 */
#include "editor/VeldmoranAudioProcessorEditor.h"

#include "editor/EditorLayout.h"
#include "processor/VeldmoranAudioProcessor.h"

namespace veldmoran
{
VeldmoranAudioProcessorEditor::VeldmoranAudioProcessorEditor (VeldmoranAudioProcessor& p)
    : AudioProcessorEditor (p), processor (p), view (p)
{
    setLookAndFeel (&lookAndFeel);
    setOpaque (true);
    setResizable (true, false);
    // The starting size of 1040 by 680 lies inside these limits.
    setResizeLimits (880, 600, 1600, 1060);
    setSize (1040, 680);

    configureControls();
    createAttachments();

    showGrooveView();
    setControlTrayOpen (false);

    processor.addChangeListener (this);
    // One direct refresh, so the first frame shows the current state instead of waiting for the
    // first tick.
    timerCallback();
    startTimer (33);
}

VeldmoranAudioProcessorEditor::~VeldmoranAudioProcessorEditor()
{
    // The timer goes first, so no refresh can run on the window while it is being taken apart.
    stopTimer();
    // Menus opened here are windows of their own: they go now, while their target and look and
    // feel are whole, and their callbacks, which come later, find no window.
    menus.dismissAll();
    endExportWithWindow();
    clearPreparedDrag();
    // A report parked by the export thread would otherwise be handled on a destroyed window, so
    // the pending update is cancelled after the export is ended.
    cancelPendingUpdate();
    processor.removeChangeListener (this);
    // The controls and the view are members and go after this body: one that went holding the
    // focus would hand it on through this half-destroyed window. So the focus leaves and the
    // children are detached while everything is still whole.
    if (hasKeyboardFocus (true))
        giveAwayKeyboardFocus();
    removeAllChildren();
    // The look and feel is a member that outlives this body, and it must not be destroyed while
    // components still refer to it.
    setLookAndFeel (nullptr);
    fileChooser.reset();
    lengthAttachment.reset();
    for (auto& attachment : mutationAttachments)
        attachment.reset();
    // A rail's attachment ends the host gesture of a drag the close cut short.
    for (auto& attachment : railAttachments)
        attachment.reset();
}

void VeldmoranAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (palette::lightGrey));
    const auto frame = layoutEditorFrame (getLocalBounds(), controlTrayOpen);
    // Header cell 0 holds the logo, cell 1 the status label, and cells 2 to 9 the eight header
    // buttons, so layoutHeader must yield at least ten cells.
    paintLogoMark (g, layoutHeader (frame.header)[0].toFloat());
}

void VeldmoranAudioProcessorEditor::resized()
{
    const auto frame = layoutEditorFrame (getLocalBounds(), controlTrayOpen);
    const auto cells = layoutHeader (frame.header);
    juce::Component* headerButtons[] = { &addSoundsButton, &clearSoundsButton, &newGrooveButton, &randomButton,
                                         &navEditButton, &navSoundsButton, &exportButton, &controlTrayButton };
    // Each button goes to cells[i + 2]: the array order here sets the left-to-right order of the
    // header.
    for (std::size_t i = 0; i < 8; ++i)
        headerButtons[i]->setBounds (cells[i + 2]);
    statusLabel.setBounds (cells[1].reduced (4, 0));
    progressBar.setBounds (progressStripBounds (frame.header));
    view.setBounds (frame.view);

    // While the tray is closed its controls keep their last bounds; updateControlVisibility hides
    // them.
    if (! controlTrayOpen)
        return;

    const auto tray = layoutTray (frame.tray);
    lengthSelector.setBounds (tray.lengthSelector);
    juce::Component* rails[] = { &activityRail, &evolutionRail, &sampleVarietyRail, &vozedadRail };
    for (std::size_t i = 0; i < 4; ++i)
        rails[i]->setBounds (tray.rails[i]);
    juce::Component* buttons[] = { &learnMidiButton, &loadDnaButton, &textureTargetButton, &clearTextureTargetButton };
    for (std::size_t i = 0; i < 4; ++i)
        buttons[i]->setBounds (tray.trayButtons[i]);
    juce::Component* history[] = { &historyPreviousButton, &historyNextButton, &historyNewButton };
    for (std::size_t i = 0; i < 3; ++i)
        history[i]->setBounds (tray.historyButtons[i]);
    juce::Component* toggles[] = { &mutationMasterToggle, &mutationPatternToggle, &mutationSampleToggle,
                                   &mutationTimingToggle, &mutationVelocityToggle, &mutationTextureToggle,
                                   &mutationFxToggle };
    for (std::size_t i = 0; i < 7; ++i)
        toggles[i]->setBounds (tray.mutationToggles[i]);
}

bool VeldmoranAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // Any other key returns false, so it passes on to the parent or the host.
    if (key.getKeyCode() != juce::KeyPress::escapeKey)
        return false;
    bool consumed = false;
    // If the action fails before a step completes, consumed stays false and the key is passed on.
    runGuarded ("Escape failed safely", [&] {
        // Escape first leaves the edit or sounds view. Only in the groove view does it close an
        // open tray, and otherwise it is not consumed.
        if (view.getViewMode() != ViewMode::groove)
        {
            showGrooveView();
            consumed = true;
        }
        else if (controlTrayOpen)
        {
            setControlTrayOpen (false);
            consumed = true;
        }
    });
    return consumed;
}

void VeldmoranAudioProcessorEditor::setViewMode (ViewMode mode)
{
    view.enableOverlayDrawers();
    view.setViewMode (mode);
    navEditButton.setToggleState (mode == ViewMode::edit, juce::dontSendNotification);
    navSoundsButton.setToggleState (mode == ViewMode::sounds, juce::dontSendNotification);
    resized();
    repaint();
}

void VeldmoranAudioProcessorEditor::showGrooveView()
{
    setViewMode (ViewMode::groove);
}

void VeldmoranAudioProcessorEditor::toggleViewMode (ViewMode mode)
{
    // Pressing the button of the view already shown returns to the groove view and leaves the tray
    // as it is.
    if (view.getViewMode() == mode)
    {
        setViewMode (ViewMode::groove);
        return;
    }
    // The tray lives only over the groove view, so it closes before another view is entered.
    if (controlTrayOpen)
        setControlTrayOpen (false);
    setViewMode (mode);
}

void VeldmoranAudioProcessorEditor::setControlTrayOpen (bool open)
{
    // Opening the tray from the edit or sounds view switches back to the groove view first.
    if (open && view.getViewMode() != ViewMode::groove)
        showGrooveView();
    controlTrayOpen = open;

    if (open)
    {
        controlTrayButton.setTooltip ("Hide controls");
        controlTrayButton.setDescription ("Hide the compact control tray.");
        controlTrayButton.setHelpText ("Hide the control tray. Escape also closes it.");
    }
    else
    {
        controlTrayButton.setTooltip ("Show controls");
        controlTrayButton.setDescription ("Reveal the compact control tray on this page.");
        controlTrayButton.setHelpText ("Show the single control tray. Press Escape to close it.");
    }
    controlTrayButton.setToggleState (open, juce::dontSendNotification);

    updateControlVisibility();
    resized();
    repaint();
    // Opening refreshes at once, so the tray's controls show the current state instead of waiting
    // for the next tick.
    if (open)
        timerCallback();
}

void VeldmoranAudioProcessorEditor::toggleControlTray()
{
    if (! controlTrayOpen && view.getViewMode() != ViewMode::groove)
        showGrooveView();
    setControlTrayOpen (! controlTrayOpen);
}

void VeldmoranAudioProcessorEditor::returnToGroove()
{
    showGrooveView();
}

void VeldmoranAudioProcessorEditor::newGroove()
{
    if (view.getViewMode() != ViewMode::groove)
        showGrooveView();
    // The variation page is reset before the processor generates, on both the new and the random
    // path.
    view.resetVariationPage();
    processor.generateNewGroove();
}

void VeldmoranAudioProcessorEditor::randomGroove()
{
    if (view.getViewMode() != ViewMode::groove)
        showGrooveView();
    view.resetVariationPage();
    processor.generateFreeRandomGroove();
}

void VeldmoranAudioProcessorEditor::updateControlVisibility()
{
    // The header controls, the status label and the view show whatever the tray state.
    for (auto* always : std::initializer_list<juce::Component*> {
             &view, &controlTrayButton, &addSoundsButton, &clearSoundsButton, &newGrooveButton, &randomButton,
             &navEditButton, &navSoundsButton, &exportButton, &statusLabel })
        always->setVisible (true);

    for (auto* trayControl : std::initializer_list<juce::Component*> {
             &activityRail, &evolutionRail, &sampleVarietyRail, &vozedadRail, &lengthSelector, &learnMidiButton,
             &loadDnaButton, &textureTargetButton, &clearTextureTargetButton, &historyPreviousButton,
             &historyNextButton, &historyNewButton, &mutationMasterToggle, &mutationPatternToggle,
             &mutationSampleToggle, &mutationTimingToggle, &mutationVelocityToggle, &mutationTextureToggle,
             &mutationFxToggle })
        trayControl->setVisible (controlTrayOpen);

    // Brought forward without taking the keyboard focus, so the tray toggle stays above the other
    // children.
    controlTrayButton.toFront (false);
}
} // namespace veldmoran
