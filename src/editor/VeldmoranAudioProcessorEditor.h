#pragma once

#include "editor/EditorButtons.h"
#include "editor/RailAttachment.h"
#include "editor/VeldmoranLookAndFeel.h"
#include "editor/WindowMenus.h"
#include "export/ExportService.h"
#include "view/VeldmoranView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace veldmoran
{
class VeldmoranAudioProcessor;

// The plug-in window: header of icon buttons, the groove view and, while
// open, the control tray. It follows the processor through display
// snapshots every 33 ms and at once on its change messages. It owns the
// offline export worker, whose reports come back through an async update.
class VeldmoranAudioProcessorEditor : public juce::AudioProcessorEditor,
                                      public juce::Timer,
                                      public juce::ChangeListener,
                                      public ExportService::Listener,
                                      public juce::AsyncUpdater,
                                      public juce::FileDragAndDropTarget
{
public:
    explicit VeldmoranAudioProcessorEditor (VeldmoranAudioProcessor& processor);
    ~VeldmoranAudioProcessorEditor() override;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;
    void timerCallback() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;
    // Export thread: only parks the report and asks for the message thread.
    void exportFinished (ExportReport report) override;
    void handleAsyncUpdate() override;

    // Any non-empty drop is taken; the routing decides which command it reaches.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void setViewMode (ViewMode mode);
    void showGrooveView();
    void toggleViewMode (ViewMode mode);
    void setControlTrayOpen (bool open);
    void toggleControlTray();
    void returnToGroove();
    void newGroove();
    void randomGroove();
    void updateControlVisibility();

    // The window's own message (export, drag and clipboard actions, and its
    // own failures). It gives way once the processor reports something new.
    void setExportMessage (const juce::String& message);
    const juce::String& getExportMessage() const noexcept { return exportMessage; }

    // Runs a window action from a framework callback: a failure never leaves
    // the callback; the window stays usable and the status line says so.
    void runGuarded (const char* failureText, const std::function<void()>& action) noexcept;

    // The export menu on the EXPORT arrow and what its items lead to.
    void showHarvestMenu();
    void handleHarvestMenuResult (int itemId);
    void launchExport (int kind, const juce::File& destination);
    void prepareDawDrag (int kind);
    void copyRebuildInfo();
    void performPreparedDrag (juce::Component& source);
    void clearPreparedDrag();
    void updateDawDragArrow();

    int getActiveExportKind() const noexcept { return activeExportKind; }
    int getPreparedDragKind() const noexcept { return preparedDragKind; }
    const juce::File& getPreparedDragFolder() const noexcept { return preparedDragFolder; }
    const std::vector<juce::File>& getPreparedDragFiles() const noexcept { return preparedDragFiles; }

    // Opens the export folder chooser and hands its chosen entry on (none when cancelled);
    // replaceable so a test can answer for the user.
    using FolderChooserLauncher = std::function<void (juce::FileChooser&, std::function<void (const juce::File&)>)>;
    void setFolderChooserLauncher (FolderChooserLauncher launcher) { folderChooserLauncher = std::move (launcher); }
    // Starts the drag of files out of the window; the callback runs when it is over.
    using ExternalDragStarter = std::function<bool (const juce::StringArray&, std::function<void()>)>;
    void setExternalDragStarter (ExternalDragStarter starter) { externalDragStarter = std::move (starter); }

    // Hands a job to the export worker; replaceable so a test can refuse or fail the hand-off.
    using ExportStarter = std::function<bool (ExportSnapshot, ExportSettings, juce::File)>;
    void setExportStarter (ExportStarter starter) { exportStarter = std::move (starter); }

    bool isControlTrayOpen() const noexcept { return controlTrayOpen; }
    VeldmoranView& getView() noexcept { return view; }
    const juce::Label& getStatusLabel() const noexcept { return statusLabel; }
    const juce::ProgressBar& getProgressBar() const noexcept { return progressBar; }
    double getProgressValue() const noexcept { return progressValue; }
    int getRefreshCount() const noexcept { return refreshCount; }
    ExportService& getExportService() noexcept { return exportService; }

private:
    void configureControls();
    void configureRail (juce::Slider& rail, const juce::String& name, bool yellow);
    void configureHeaderButtons();
    void configureTrayControls();
    void createAttachments();
    void refresh();

    void chooseExportDirectory (int kind);
    void exportDirectoryChosen (int kind, const juce::File& chosen);
    void onPreparedDragEnded (std::uint64_t drag);
    // True for a file that a drag started here carries: dropped back onto this window it is ignored.
    bool isOutgoingDragFile (const juce::String& path) const;
    void takeExportReport (ExportReport report);
    // The close's part of the export: the worker stopped and an unfinished job's traces gone.
    void endExportWithWindow();

    bool isDropOverControl (const juce::Component& control, juce::Point<int> point) const;

    void chooseSamples();
    void chooseMidiPatterns();
    void chooseRhythmDnaPreset();
    void chooseTextureTarget();
    void launchChooser (const juce::String& title, const juce::String& patterns, int chooserFlags,
                        std::function<void (const juce::FileChooser&)> chosen);

    VeldmoranAudioProcessor& processor;
    VeldmoranLookAndFeel lookAndFeel;
    VeldmoranView view;
    WorkbenchToggleButton controlTrayButton;
    EditorTooltipWindow tooltipWindow { this, 500 };
    // Declared before the controls, so its own destructor runs after all of them.
    ExportService exportService { *this };
    juce::Label statusLabel;
    juce::Slider activityRail, evolutionRail, sampleVarietyRail, vozedadRail;
    juce::TextButton addSoundsButton { "ADD SOUNDS" }, clearSoundsButton { "CLEAR" }, learnMidiButton { "LEARN MIDI" },
        loadDnaButton { "LOAD DNA" }, textureTargetButton { "TEXTURE TARGET" };
    HarvestButton exportButton;
    juce::TextButton clearTextureTargetButton { "X" };
    juce::TextButton navEditButton { "EDIT" }, navSoundsButton { "SOUNDS" };
    juce::TextButton newGrooveButton { "NEW GROOVE" }, randomButton { "RANDOM" };
    juce::TextButton historyPreviousButton { "PREVIOUS" }, historyNextButton { "NEXT" }, historyNewButton { "NEW" };
    juce::ToggleButton mutationMasterToggle { "MUTATION" }, mutationPatternToggle { "PATTERN" },
        mutationSampleToggle { "SAMPLE" }, mutationTimingToggle { "TIMING" }, mutationVelocityToggle { "VELOCITY" },
        mutationTextureToggle { "TEXTURE" }, mutationFxToggle { "FX" };
    juce::ComboBox lengthSelector;
    double progressValue = 0.0;
    juce::ProgressBar progressBar { progressValue };
    bool lastHasTextureTarget = false;
    juce::String exportMessage;
    juce::CriticalSection exportReportLock;
    std::optional<ExportReport> pendingExportReport;
    // The processor's text when exportMessage was set; a change of it retires the message.
    juce::String processorTextAtMessage;
    bool controlTrayOpen = false;
    std::array<std::unique_ptr<RailAttachment>, 4> railAttachments;
    std::array<std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment>, 7> mutationAttachments;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> lengthAttachment;
    std::unique_ptr<juce::FileChooser> fileChooser;
    WindowMenus menus;
    FolderChooserLauncher folderChooserLauncher;
    ExternalDragStarter externalDragStarter;
    ExportStarter exportStarter;
    // The files of the drag out of this window that is under way, and a count of drags started.
    juce::StringArray outgoingDragPaths;
    std::uint64_t outgoingDragCount = 0;
    int activeExportKind = 0;
    int preparedDragKind = 0;
    juce::File preparedDragFolder;
    std::vector<juce::File> preparedDragFiles;

    int refreshCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VeldmoranAudioProcessorEditor)
};
} // namespace veldmoran
