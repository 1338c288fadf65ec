#include "editor/ExportActions.h"
#include "editor/VeldmoranAudioProcessorEditor.h"

#include "export/ExportStateText.h"
#include "export/OfflineExportRenderer.h"
#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>
#include <utility>

namespace veldmoran
{
namespace
{
const char* const arrowGlyph = "\xe2\x86\x91";
const char* const alreadyRendering = "Export is already rendering...";

juce::String localTimeStamp()
{
    return juce::Time::getCurrentTime().formatted ("%Y%m%d-%H%M%S");
}

bool isDrag (int kind) noexcept
{
    return kind == exportKind::dragAudio || kind == exportKind::dragMidi;
}

// The defaults with the processor's last transport and block size put in.
ExportSettings settingsFromTransport (const VeldmoranAudioProcessor& processor)
{
    ExportSettings settings;
    settings.sampleRate = processor.getExportSampleRate();
    settings.bpm = processor.getCurrentTempo();
    const auto code = processor.getTimeSignatureCode();
    settings.numerator = juce::jmax (1, (int) (code >> 16));
    settings.denominator = juce::jmax (1, (int) (code & 0xffff));
    settings.maxBlockSize = juce::jmax (1, processor.getExportBlockSize());
    return settings;
}

juce::String withReason (const char* text, const std::exception* e)
{
    if (e == nullptr || juce::String (e->what()).isEmpty())
        return text;
    return juce::String (text) + " / " + e->what();
}
} // namespace

void VeldmoranAudioProcessorEditor::showHarvestMenu()
{
    if (exportService.isBusy())
    {
        setExportMessage (alreadyRendering);
        timerCallback();
        return;
    }
    juce::Component::SafePointer<VeldmoranAudioProcessorEditor> safe (this);
    makeHarvestMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&exportButton), [safe] (int result) {
        if (safe != nullptr)
            safe->runGuarded ("Export menu failed safely", [&] { safe->handleHarvestMenuResult (result); });
    });
}

void VeldmoranAudioProcessorEditor::handleHarvestMenuResult (int itemId)
{
    if (itemId <= 0)
        return;
    if (itemId == exportKind::rebuildInfo)
        copyRebuildInfo();
    else if (isDrag (itemId))
        prepareDawDrag (itemId);
    else
        chooseExportDirectory (itemId);
}

void VeldmoranAudioProcessorEditor::chooseExportDirectory (int kind)
{
    const auto music = juce::File::getSpecialLocation (juce::File::userMusicDirectory);
    fileChooser = std::make_unique<juce::FileChooser> ("Choose a folder for the exported arrangement",
                                                       music.isDirectory() ? music : juce::File(), juce::String(), true);
    auto chosen = [this, kind] (const juce::File& folder) {
        runGuarded ("Could not take the chosen folder", [&] { exportDirectoryChosen (kind, folder); });
    };
    if (folderChooserLauncher)
    {
        folderChooserLauncher (*fileChooser, std::move (chosen));
        return;
    }
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                              [chosen = std::move (chosen)] (const juce::FileChooser& chooser) {
                                  const auto results = chooser.getResults();
                                  chosen (results.isEmpty() ? juce::File() : results[0]);
                              });
}

void VeldmoranAudioProcessorEditor::exportDirectoryChosen (int kind, const juce::File& chosen)
{
    if (chosen.getFullPathName().isNotEmpty() && chosen.isDirectory())
        launchExport (kind, chosen);
}

void VeldmoranAudioProcessorEditor::prepareDawDrag (int kind)
{
    if (! isDrag (kind))
        return;
    if (exportService.isBusy())
    {
        setExportMessage (alreadyRendering);
        timerCallback();
        return;
    }
    clearPreparedDrag();
    const auto parent = harvestDragFolder();
    if (! parent)
    {
        setExportMessage ("Could not find the application data folder for the DAW drag");
        updateDawDragArrow();
        timerCallback();
        return;
    }
    // Made here, at once, so a second window preparing in the same second takes the next name.
    const auto folder = createUniqueHarvestFolder (*parent, "Harvest-" + localTimeStamp());
    if (! folder)
    {
        setExportMessage ("Could not create the DAW drag folder");
        updateDawDragArrow();
        timerCallback();
        return;
    }
    preparedDragFolder = *folder;
    launchExport (kind, preparedDragFolder);
}

void VeldmoranAudioProcessorEditor::launchExport (int kind, const juce::File& destination)
{
    const auto restoreArrow = [this] {
        activeExportKind = 0;
        exportButton.setButtonText (arrowGlyph);
        exportButton.setEnabled (true);
        updateDawDragArrow();
    };
    try
    {
        auto snapshot = processor.captureExportSnapshot();
        auto settings = settingsFromTransport (processor);
        settings.baseName = "KESTRAVOL-" + juce::String (snapshot.exportSeed());
        if (! isDrag (kind))
            settings.baseName << "-" << localTimeStamp();
        const auto switches = exportSwitchesFor (kind);
        settings.exportLoop = switches.loop;
        settings.exportStems = switches.stems;
        settings.exportMidi = switches.midi;

        activeExportKind = kind;
        setExportMessage (isDrag (kind) ? "Preparing a DAW drag file off the audio thread..."
                                        : "Rendering the current arrangement off the audio thread...");
        exportButton.setButtonText (arrowGlyph);
        exportButton.setEnabled (false);

        if (! exportService.startExport (std::move (snapshot), settings, destination))
        {
            restoreArrow();
            setExportMessage ("Another export is already running");
        }
    }
    catch (const std::exception& e)
    {
        restoreArrow();
        setExportMessage (withReason ("Could not capture export state", &e));
    }
    catch (...)
    {
        restoreArrow();
        setExportMessage ("Could not capture export state");
    }
    timerCallback();
}

void VeldmoranAudioProcessorEditor::copyRebuildInfo()
{
    try
    {
        const auto snapshot = processor.captureExportSnapshot();
        const auto settings = settingsFromTransport (processor);
        juce::SystemClipboard::copyTextToClipboard (makeExportStateText (snapshot, settings));
        setExportMessage ("Complete rebuild info copied to the clipboard");
    }
    catch (const std::exception& e)
    {
        setExportMessage (withReason ("Could not copy export state", &e));
    }
    catch (...)
    {
        setExportMessage ("Could not copy export state");
    }
    timerCallback();
}

void VeldmoranAudioProcessorEditor::takeExportReport (ExportReport report)
{
    const int kind = std::exchange (activeExportKind, 0);
    setExportMessage (report.message);
    exportButton.setButtonText (arrowGlyph);
    exportButton.setEnabled (true);

    if (report.success && isDrag (kind))
    {
        preparedDragFiles = report.files;
        preparedDragKind = kind;
        setExportMessage (kind == exportKind::dragAudio ? "AUDIO ready / drag the export arrow into the Playlist"
                                                        : "MIDI ready / drag the export arrow onto a MIDI target");
    }
    else if (! report.success)
    {
        if (isDrag (kind) && preparedDragFolder != juce::File())
        {
            // Only what this export wrote goes, then its folder if nothing else stands in it.
            deleteWrittenExportFiles (report.files);
            preparedDragFolder.deleteFile();
        }
        clearPreparedDrag();
    }
    updateDawDragArrow();
}

void VeldmoranAudioProcessorEditor::clearPreparedDrag()
{
    preparedDragFiles.clear();
    preparedDragFolder = juce::File();
    preparedDragKind = 0;
}

void VeldmoranAudioProcessorEditor::updateDawDragArrow()
{
    const bool ready = std::any_of (preparedDragFiles.begin(), preparedDragFiles.end(),
                                    [] (const juce::File& f) { return f.existsAsFile(); });
    exportButton.setButtonText (arrowGlyph);
    exportButton.setToggleState (ready, juce::dontSendNotification);
    exportButton.setMouseCursor (ready ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::PointingHandCursor);
    if (ready && preparedDragKind == exportKind::dragAudio)
        exportButton.setTooltip ("Audio is ready. Drag this arrow into the DAW, or click for export choices.");
    else if (ready && preparedDragKind == exportKind::dragMidi)
        exportButton.setTooltip ("MIDI is ready. Drag this arrow into the DAW, or click for export choices.");
    else
        exportButton.setTooltip ("Export or prepare AUDIO / MIDI for DAW drag");
}

void VeldmoranAudioProcessorEditor::performPreparedDrag (juce::Component&)
{
    juce::StringArray paths;
    for (const auto& file : preparedDragFiles)
        if (file.existsAsFile())
            paths.add (file.getFullPathName());
    if (paths.isEmpty())
    {
        setExportMessage ("Choose AUDIO or MIDI from export, then drag this arrow when ready");
        timerCallback();
        return;
    }

    juce::Component::SafePointer<VeldmoranAudioProcessorEditor> safe (this);
    std::function<void()> ended = [safe] {
        if (safe != nullptr)
            safe->runGuarded ("DAW drag ended", [&] { safe->onPreparedDragEnded(); });
    };
    const bool started = externalDragStarter
                           ? externalDragStarter (paths, std::move (ended))
                           : juce::DragAndDropContainer::performExternalDragDropOfFiles (paths, false, this, std::move (ended));
    setExportMessage (started ? "Dragging the prepared file to the DAW..." : "The operating system could not start the file drag");
    timerCallback();
}

void VeldmoranAudioProcessorEditor::onPreparedDragEnded()
{
    setExportMessage ("DAW drag ended / exported file kept in Application Support");
    clearPreparedDrag();
    exportButton.setButtonText (arrowGlyph);
    updateDawDragArrow();
    timerCallback();
}
} // namespace veldmoran
