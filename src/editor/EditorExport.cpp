#include "editor/ExportActions.h"
#include "editor/VeldmoranAudioProcessorEditor.h"

#include "export/ExportStateText.h"
#include "export/OfflineExportRenderer.h"
#include "platform/Utf8.h"
#include "processor/VeldmoranAudioProcessor.h"

#include <algorithm>
#include <utility>

namespace veldmoran
{
namespace
{
// U+2191, the upwards arrow: a code point, as juce::String reads a char* byte by byte.
juce::String arrowGlyph()
{
    return juce::String::charToString (0x2191);
}

const char* const alreadyRendering = "Export is already rendering...";
const char* const noExportThread = "Export could not start / no worker thread is available";

// Left on the processor by a window closed in the middle of an export, for the next window's
// status line: its "could not" makes that line show it as a problem.
const char* const cancelledByClose = "Export cancelled: the window was closed, so it could not finish";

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
    // what() may carry a UTF-8 path; the char* constructor would read it byte by byte.
    const auto reason = e != nullptr ? textFromUtf8OrBytes (e->what()) : juce::String();
    if (reason.isEmpty())
        return text;
    return juce::String (text) + " / " + reason;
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
    auto menu = makeHarvestMenu();
    // A menu is a window of its own on the desktop: without this it takes the framework's default look.
    menu.setLookAndFeel (&lookAndFeel);
    menus.showAsync (menu, juce::PopupMenu::Options().withTargetComponent (&exportButton), [safe] (int result) {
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
    // Checked before anything is made or the prepared drag is given up.
    if (! exportService.startWorker())
    {
        setExportMessage (noExportThread);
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
    const auto restoreArrow = [this, kind, &destination] {
        activeExportKind = 0;
        // No job will write into the folder prepareDawDrag made for this one: it goes while
        // still empty (deleteFile leaves a folder with anything in it), and the preparation too.
        if (isDrag (kind) && preparedDragFolder != juce::File() && preparedDragFolder == destination)
        {
            preparedDragFolder.deleteFile();
            clearPreparedDrag();
        }
        exportButton.setButtonText (arrowGlyph());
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
        exportButton.setButtonText (arrowGlyph());
        exportButton.setEnabled (false);

        const bool accepted = exportStarter ? exportStarter (std::move (snapshot), settings, destination)
                                            : exportService.startExport (std::move (snapshot), settings, destination);
        if (! accepted)
        {
            restoreArrow();
            setExportMessage (exportService.isWorkerRunning() ? "Another export is already running" : noExportThread);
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
    exportButton.setButtonText (arrowGlyph());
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

void VeldmoranAudioProcessorEditor::endExportWithWindow()
{
    // The export thread ends before anything it reports to goes away; a report it delivered
    // that the message thread has not taken is dropped.
    const bool cutShort = exportService.stop();
    const int kind = std::exchange (activeExportKind, 0);
    try
    {
        if (cutShort)
            processor.setStatusText (cancelledByClose);
        // The folder made for a preparation that did not finish goes while it holds nothing; one
        // holding a finished preparation's files stays.
        if (isDrag (kind) && preparedDragFolder != juce::File())
            if (const auto parent = harvestDragFolder(); parent && preparedDragFolder.isAChildOf (*parent))
                preparedDragFolder.deleteFile();
    }
    catch (...)
    {
        // Out of memory in a destructor: the window goes all the same.
    }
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
    exportButton.setButtonText (arrowGlyph());
    exportButton.setToggleState (ready, juce::dontSendNotification);
    exportButton.setMouseCursor (ready ? juce::MouseCursor::DraggingHandCursor : juce::MouseCursor::PointingHandCursor);
    if (ready && preparedDragKind == exportKind::dragAudio)
        exportButton.setTooltip ("Audio is ready. Drag this arrow into the DAW, or click for export choices.");
    else if (ready && preparedDragKind == exportKind::dragMidi)
        exportButton.setTooltip ("MIDI is ready. Drag this arrow into the DAW, or click for export choices.");
    else
        exportButton.setTooltip ("Export or prepare AUDIO / MIDI for DAW drag");
}

bool VeldmoranAudioProcessorEditor::isOutgoingDragFile (const juce::String& path) const
{
    if (! juce::File::isAbsolutePath (path))
        return false;
    const juce::File file (path);
    return std::any_of (outgoingDragPaths.begin(), outgoingDragPaths.end(),
                        [&] (const juce::String& own) { return juce::File (own) == file; });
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
    outgoingDragPaths = paths;
    const auto drag = ++outgoingDragCount;
    std::function<void()> ended = [safe, drag] {
        if (safe != nullptr)
            safe->runGuarded ("DAW drag ended", [&] { safe->onPreparedDragEnded (drag); });
    };
    const bool started = externalDragStarter
                           ? externalDragStarter (paths, std::move (ended))
                           : juce::DragAndDropContainer::performExternalDragDropOfFiles (paths, false, this, std::move (ended));
    if (! started)
        outgoingDragPaths.clear();
    setExportMessage (started ? "Dragging the prepared file to the DAW..." : "The operating system could not start the file drag");
    timerCallback();
}

void VeldmoranAudioProcessorEditor::onPreparedDragEnded (std::uint64_t drag)
{
    // A drop of the dragged file onto this window arrives as a posted message, which may still
    // be queued when the drag reports its end: forget the files only after what is queued now.
    juce::Component::SafePointer<VeldmoranAudioProcessorEditor> safe (this);
    juce::MessageManager::callAsync ([safe, drag] {
        if (safe != nullptr && safe->outgoingDragCount == drag)
            safe->outgoingDragPaths.clear();
    });
    setExportMessage ("DAW drag ended / exported file kept in Application Support");
    clearPreparedDrag();
    exportButton.setButtonText (arrowGlyph());
    updateDawDragArrow();
    timerCallback();
}
} // namespace veldmoran
