/*
 * Keeps the editor's display in step with the processor and the export worker. timerCallback runs
 * on each tick, on change broadcasts and directly after user actions; it calls refresh, which
 * reads a display snapshot, updates the progress strip, status line, button texts and enabled
 * states, then passes the snapshot to the view. A finished export's report arrives on the export
 * thread, is parked under a lock, and is taken on the message thread by handleAsyncUpdate.
 * setExportMessage records the processor's status text so refresh can drop the window's own
 * message once that text changes.
 */
#include "editor/VeldmoranAudioProcessorEditor.h"

#include "editor/EditorLayout.h"
#include "editor/EditorStatus.h"
#include "processor/VeldmoranAudioProcessor.h"

namespace veldmoran
{
void VeldmoranAudioProcessorEditor::timerCallback()
{
    // Counted before refresh, so a failed refresh still counts as a tick.
    ++refreshCount;
    try
    {
        refresh();
    }
    catch (...)
    {
        // Out of memory while building the snapshot: keep the last picture, try again next tick.
        try
        {
            statusLabel.setText ("Display refresh failed / retrying", juce::dontSendNotification);
        }
        catch (...)
        {
        }
    }
}

void VeldmoranAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    timerCallback();
}

void VeldmoranAudioProcessorEditor::refresh()
{
    auto snapshot = processor.makeDisplaySnapshot();
    const bool workerBusy = snapshot.sampleAnalysisBusy || snapshot.trainingBusy || snapshot.textureAnalysisBusy;
    // Written by the export thread; a stale value is put right on the next tick.
    const bool exportBusy = exportService.isBusy();
    const float exportProgress = exportService.getProgress();

    const auto progress = progressOf (snapshot, exportBusy, exportProgress);
    progressValue = progress.value;
    if (progressBar.isVisible() != progress.visible)
        progressBar.setVisible (progress.visible);

    // A message of the window's own gives way once the processor has something new to say.
    if (exportMessage.isNotEmpty() && snapshot.statusText != processorTextAtMessage)
        exportMessage.clear();

    statusLabel.setText (composeStatusLine ({ workerBusy, exportMessage, snapshot.statusText, snapshot.missingSoundCount }),
                         juce::dontSendNotification);

    // The texture target button carries no visible text; its names go only to title, description
    // and tooltip.
    textureTargetButton.setButtonText ({});
    const auto dna = rhythmDnaButtonTexts (snapshot.rhythmDnaName);
    loadDnaButton.setTitle (dna.title);
    loadDnaButton.setDescription (dna.description);
    loadDnaButton.setTooltip (dna.tooltip);
    const bool hasTarget = snapshot.textureTargetActive;
    const auto target = textureTargetButtonTexts (hasTarget, snapshot.textureTargetName);
    textureTargetButton.setTitle (target.title);
    textureTargetButton.setDescription (target.description);
    textureTargetButton.setTooltip (target.tooltip);

    const auto enabled = enabledStatesOf (snapshot);
    clearSoundsButton.setEnabled (enabled.clearSounds);
    clearTextureTargetButton.setEnabled (enabled.clearTextureTarget);
    learnMidiButton.setEnabled (enabled.learnMidi);
    textureTargetButton.setEnabled (enabled.textureTarget);

    // The tray is repainted only when the target state flips and the tray is open, using the same
    // frame layout the tray was placed with.
    if (hasTarget != lastHasTextureTarget)
    {
        lastHasTextureTarget = hasTarget;
        if (controlTrayOpen)
            repaint (layoutEditorFrame (getLocalBounds(), true).tray);
    }

    // Moved last, after every read of the snapshot above.
    view.setDisplaySnapshot (std::move (snapshot));
}

void VeldmoranAudioProcessorEditor::exportFinished (ExportReport report)
{
    try
    {
        {
            // A later report replaces one not yet taken. Repeated triggerAsyncUpdate calls before
            // the message thread runs collapse into one callback.
            const juce::ScopedLock lock (exportReportLock);
            pendingExportReport = std::move (report);
        }
        triggerAsyncUpdate();
    }
    catch (...)
    {
        // Nothing leaves the export thread; the worker's busy flag still ends the progress strip.
    }
}

void VeldmoranAudioProcessorEditor::handleAsyncUpdate()
{
    runGuarded ("Could not show the export result", [this] {
        std::optional<ExportReport> report;
        {
            const juce::ScopedLock lock (exportReportLock);
            // Swapping leaves the pending slot empty, so a callback with nothing parked returns
            // without touching the button or message.
            report.swap (pendingExportReport);
        }
        if (! report)
            return;
        takeExportReport (std::move (*report));
        timerCallback();
    });
}

void VeldmoranAudioProcessorEditor::setExportMessage (const juce::String& message)
{
    exportMessage = message;
    // Remembering the processor's text now lets refresh clear this message once the processor says
    // something different.
    processorTextAtMessage = processor.getStatusText();
}

void VeldmoranAudioProcessorEditor::runGuarded (const char* failureText, const std::function<void()>& action) noexcept
{
    try
    {
        action();
    }
    catch (...)
    {
        // The inner try keeps a failure while reporting from leaving a noexcept function, which
        // would end the program.
        try
        {
            setExportMessage (failureText);
            statusLabel.setText (failureText, juce::dontSendNotification);
        }
        catch (...)
        {
        }
    }
}
} // namespace veldmoran
