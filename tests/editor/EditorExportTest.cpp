/*
 * Tests the editor's export menu and its jobs from end to end. GatedEditor holds each export
 * report at a WorkerGate before the base editor takes it. That lets a test inspect the window
 * while a job still counts as running, then open the gate and settle until the active kind is 0
 * and the export service is no longer busy. WindowOnProcessor pairs a processor with such an
 * editor and runs menu items through a stubbed folder chooser. ExportFixture adds a scoped
 * temporary home, under which drag preparations land.
 */
#include <gtest/gtest.h>

#include "support/DispatchUntil.h"
#include "support/RunTool.h"
#include "editor/ExportActions.h"
#include "editor/VeldmoranAudioProcessorEditor.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/ManualPlayHead.h"
#include "support/NoWorkerThreads.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"
#include "support/WorkerGate.h"
#include "support/WriterHeldUntilStop.h"

#include <optional>
#include <regex>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace veldmoran;

using veldmoran::test::dispatchUntil;
using veldmoran::test::runTool;

namespace
{
// The window with its export reports held at a gate before it takes them, so a test can
// look at the window while a job still counts as running, then wait for the final state.
class GatedEditor : public VeldmoranAudioProcessorEditor
{
public:
    using VeldmoranAudioProcessorEditor::VeldmoranAudioProcessorEditor;
    // Opens the gate on destruction, so a worker blocked delivering a report is not left waiting
    // on a gate that dies with the window.
    ~GatedEditor() override { reports.open(); }

    // Marks the report's arrival and waits while the gate is shut. It then lets the base editor
    // handle the report and marks it finished; the tests read both counts.
    void exportFinished (ExportReport report) override
    {
        reports.pass();
        VeldmoranAudioProcessorEditor::exportFinished (std::move (report));
        reports.finish();
    }

    // Waits for the next report, lets the window take it, and waits for the worker to call
    // itself free: it hands the report over while still busy, and a job started before that
    // would be refused.
    bool settleExport (std::size_t finishedBefore)
    {
        // finishedBefore is the count read before the job started, so one more finished means this
        // job's report was taken.
        if (! reports.waitForFinished (finishedBefore + 1))
            return false;
        // The active kind is cleared by message-thread work, so messages are dispatched until it
        // reads 0. Busy is polled on its own because the worker frees itself afterwards.
        return dispatchUntil ([this] { return getActiveExportKind() == 0; })
               && test::waitForState ([this] { return ! getExportService().isBusy(); });
    }

    juce::Button& arrow()
    {
        // Finds the export arrow by component id; the reference cast throws std::bad_cast if that
        // child is not a button.
        return dynamic_cast<juce::Button&> (*findChildWithID ("export"));
    }

    test::WorkerGate reports;
};

struct WindowOnProcessor
{
    explicit WindowOnProcessor (const juce::File& presets) : processor (presets.getFullPathName()) {}
    // Destroys the editor explicitly, ahead of the processor it was made from.
    ~WindowOnProcessor() { editor.reset(); }

    VeldmoranAudioProcessor processor;
    // Declared after processor, so the processor is fully built before the editor that takes it.
    std::unique_ptr<GatedEditor> editor = std::make_unique<GatedEditor> (processor);

    // Runs a menu item to its report; the folder chooser answers with `folder`.
    bool runItem (int item, const juce::File& folder = {})
    {
        // The stub answers at once with folder, so no chooser appears; an empty File acts as a
        // cancelled choice.
        editor->setFolderChooserLauncher ([folder] (juce::FileChooser&, std::function<void (const juce::File&)> chosen) { chosen (folder); });
        const auto done = editor->reports.finishedCount();
        editor->handleHarvestMenuResult (item);
        return editor->settleExport (done);
    }

    juce::String status() const { return editor->getStatusLabel().getText(); }
    // The seed from a fresh export snapshot, as text, for matching against file names and
    // clipboard text.
    juce::String seed() { return juce::String (processor.captureExportSnapshot().exportSeed()); }
};

struct ExportFixture
{
    test::TempFolder home;
    test::ScopedHome scopedHome { home.get() };
    test::TempFolder work;
    WindowOnProcessor window { work.child ("presets") };

    // Where drag preparations are expected to appear, under the scoped temporary home.
    juce::File harvestParent() const { return home.get().getChildFile (".config/Veldmoran Drums/Harvest Drag"); }
};

// Names of the folder's direct files and subfolders, sorted case-sensitively, so comparisons do
// not depend on listing order.
juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

// Flattens each menu entry to one string, so headers, separators, ids and labels are compared in a
// single ordered list; every real item must also be enabled and unticked.
TEST (ExportMenu, HeaderItemsAndSeparatorsInOrder)
{
    juce::StringArray seen;
    const auto menu = makeHarvestMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            seen.add ("header " + item.text);
        else if (item.isSeparator)
            seen.add ("-");
        else
        {
            EXPECT_TRUE (item.isEnabled);
            EXPECT_FALSE (item.isTicked);
            seen.add (juce::String (item.itemID) + " " + item.text);
        }
    }
    const juce::StringArray expected { "header EXPORT CURRENT ARRANGEMENT", "1 Export audio + 6 stems + MIDI...",
                                       "2 Export full audio...", "3 Export 6 role stems...", "4 Export MIDI...", "-",
                                       "5 Prepare audio for DAW drag", "6 Prepare MIDI for DAW drag", "-",
                                       "7 Copy complete rebuild info" };
    EXPECT_EQ (seen, expected);
}

// Every folder export leads to the files its item names in the chosen folder, read back by
// independent readers, and the status line follows the job.
TEST (ExportFromWindow, EachItemWritesItsFilesIntoTheChosenFolder)
{
    ExportFixture f;
    auto& w = f.window;
    // Read once; every file name in every case must carry this seed.
    const auto seed = w.seed();
    const juce::StringArray stems { "-stem-anchor.wav", "-stem-backbeat.wav", "-stem-subdivisions.wav", "-stem-ghosts.wav",
                                    "-stem-percussion.wav", "-stem-texture.wav" };
    struct Case
    {
        int item;
        juce::StringArray suffixes;
    };
    juce::StringArray all { "-loop.wav", ".mid" };
    all.addArray (stems);
    // Each item with every suffix it must produce: item 1 gives loop, MIDI and six stems, which is
    // eight files; item 2 gives the loop, item 3 the six stems and item 4 the MIDI.
    const Case cases[] = { { 1, all }, { 2, { "-loop.wav" } }, { 3, stems }, { 4, { ".mid" } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        const auto folder = f.work.child ("out-" + juce::String (c.item));
        ASSERT_TRUE (folder.createDirectory());

        // Held before the window takes the report: the job counts as running.
        w.editor->reports.shut();
        w.editor->setFolderChooserLauncher ([folder] (juce::FileChooser&, std::function<void (const juce::File&)> chosen) { chosen (folder); });
        const auto done = w.editor->reports.finishedCount();
        w.editor->handleHarvestMenuResult (c.item);
        // While a job runs, the active kind equals the menu item id that started it.
        EXPECT_EQ (w.editor->getActiveExportKind(), c.item);
        EXPECT_EQ (w.status(), "Rendering the current arrangement off the audio thread...");
        EXPECT_FALSE (w.editor->arrow().isEnabled());
        w.editor->reports.open();
        ASSERT_TRUE (w.editor->settleExport (done));
        EXPECT_TRUE (w.editor->arrow().isEnabled());
        EXPECT_EQ (w.editor->getActiveExportKind(), 0);

        const auto names = namesIn (folder);
        ASSERT_EQ (names.size(), c.suffixes.size()) << names.joinIntoString (", ").toStdString();
        // Every file shares one base: KESTRAVOL, the seed, then groups of 8 and 6 digits.
        const std::regex stamp ("KESTRAVOL-" + seed.toStdString() + "-[0-9]{8}-[0-9]{6}");
        juce::String base;
        // Cutting exactly the first suffix from its file gives the base, which must then form
        // every other expected name.
        for (const auto& name : names)
            if (name.endsWith (c.suffixes[0]))
                base = name.dropLastCharacters (c.suffixes[0].length());
        const auto baseText = base.toStdString();
        EXPECT_TRUE (std::regex_match (baseText, stamp)) << baseText;
        for (const auto& suffix : c.suffixes)
        {
            const auto file = folder.getChildFile (base + suffix);
            ASSERT_TRUE (file.existsAsFile()) << file.getFileName();
            // Separate command-line readers check each WAV header for 48000 Hz, 2 channels and a
            // positive sample count, and check that each MIDI file parses with a format 1 header.
            if (suffix.endsWith (".wav"))
            {
                EXPECT_EQ (runTool ({ "soxi", "-r", file.getFullPathName() }).trim(), "48000");
                EXPECT_EQ (runTool ({ "soxi", "-c", file.getFullPathName() }).trim(), "2");
                EXPECT_GT (runTool ({ "soxi", "-s", file.getFullPathName() }).trim().getLargeIntValue(), 0);
            }
            else
            {
                EXPECT_TRUE (runTool ({ "midicsv", file.getFullPathName() }).startsWith ("0, 0, Header, 1, "));
            }
        }
        EXPECT_TRUE (w.status().isNotEmpty());
        EXPECT_FALSE (w.status().containsIgnoreCase ("could not")) << w.status();
    }

    // A cancelled folder choice changes nothing.
    const auto before = w.status();
    // An empty folder from the chooser stands for a cancel, so no job, busy flag or status change
    // may follow.
    w.editor->setFolderChooserLauncher ([] (juce::FileChooser&, std::function<void (const juce::File&)> chosen) { chosen ({}); });
    w.editor->handleHarvestMenuResult (2);
    EXPECT_EQ (w.editor->getActiveExportKind(), 0);
    EXPECT_FALSE (w.editor->getExportService().isBusy());
    EXPECT_EQ (w.status(), before);
}

TEST (ExportFromWindow, ASecondExportWhileOneRendersIsRefused)
{
    ExportFixture f;
    auto& w = f.window;
    const auto folder = f.work.child ("busy");
    ASSERT_TRUE (folder.createDirectory());
    w.editor->reports.shut();
    const auto done = w.editor->reports.finishedCount();
    const auto arrived = w.editor->reports.arrivals();
    // Starts the job directly with kind 4. Waiting for its report to arrive guarantees the service
    // is busy, with the report held.
    w.editor->launchExport (4, folder);
    ASSERT_TRUE (w.editor->reports.waitForArrivals (arrived + 1));
    ASSERT_TRUE (w.editor->getExportService().isBusy());

    // Opening the menu is refused with a status instead of a popup, so there is no active menu to
    // dismiss.
    w.editor->showHarvestMenu();
    EXPECT_EQ (w.status(), "Export is already rendering...");
    EXPECT_FALSE (juce::PopupMenu::dismissAllActiveMenus());
    // A drag preparation is refused too, before it creates any harvest folder.
    w.editor->prepareDawDrag (6);
    EXPECT_EQ (w.status(), "Export is already rendering...");
    EXPECT_FALSE (f.harvestParent().exists());
    // A direct launch hits a separate refusal with its own text.
    w.editor->launchExport (2, folder);
    EXPECT_EQ (w.status(), "Another export is already running");

    w.editor->reports.open();
    ASSERT_TRUE (w.editor->settleExport (done));
    // Only the first job's MIDI file was written.
    EXPECT_EQ (namesIn (folder).size(), 1);
    EXPECT_TRUE (namesIn (folder)[0].endsWith (".mid"));
}

TEST (ExportFromWindow, RebuildInfoGoesToTheClipboard)
{
    ExportFixture f;
    juce::SystemClipboard::copyTextToClipboard ("before");
    // Item 7 fills the clipboard with no worker and no gate, so the text and status are checked
    // right away.
    f.window.editor->handleHarvestMenuResult (7);
    const auto text = juce::SystemClipboard::getTextFromClipboard();
    EXPECT_NE (text, "before");
    EXPECT_TRUE (text.contains (f.window.seed())) << text;
    EXPECT_EQ (f.window.status(), "Complete rebuild info copied to the clipboard");
}

TEST (HarvestFolder, TakenNamesGetTheNextSuffix)
{
    test::TempFolder temp;
    // The parent path does not exist yet; the first call must still return a directory.
    const auto parent = temp.child ("a/b");
    const char* expected[] = { "Harvest-20260101-120000", "Harvest-20260101-120000_2", "Harvest-20260101-120000_3" };
    for (const auto* name : expected)
    {
        // Repeated calls with one base take the next free name: the base itself, then _2, then _3.
        const auto made = createUniqueHarvestFolder (parent, "Harvest-20260101-120000");
        ASSERT_TRUE (made.has_value());
        EXPECT_EQ (made->getFileName(), name);
        EXPECT_TRUE (made->isDirectory());
    }
    // A plain file under the name counts as taken as well.
    ASSERT_TRUE (parent.getChildFile ("Harvest-x").create().wasOk());
    EXPECT_EQ (createUniqueHarvestFolder (parent, "Harvest-x")->getFileName(), "Harvest-x_2");
}

TEST (DawDrag, PreparedFilesAreDraggedOutAndKept)
{
    ExportFixture f;
    auto& w = f.window;
    const auto seed = w.seed();
    struct Case
    {
        int item;
        const char* suffix;
        const char* ready;
        const char* tooltip;
    };
    const Case cases[] = {
        { 6, ".mid", "MIDI ready / drag the export arrow onto a MIDI target",
          "MIDI is ready. Drag this arrow into the DAW, or click for export choices." },
        { 5, "-loop.wav", "AUDIO ready / drag the export arrow into the Playlist",
          "Audio is ready. Drag this arrow into the DAW, or click for export choices." },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.item);
        w.editor->reports.shut();
        const auto done = w.editor->reports.finishedCount();
        w.editor->handleHarvestMenuResult (c.item);
        EXPECT_EQ (w.status(), "Preparing a DAW drag file off the audio thread...");
        // The drag folder exists before the job runs, so it is known while the report is held.
        const auto folder = w.editor->getPreparedDragFolder();
        EXPECT_EQ (folder.getParentDirectory(), f.harvestParent());
        EXPECT_TRUE (std::regex_match (folder.getFileName().toStdString(), std::regex ("Harvest-[0-9]{8}-[0-9]{6}(_[0-9]+)?")))
            << folder.getFileName();
        w.editor->reports.open();
        ASSERT_TRUE (w.editor->settleExport (done));

        EXPECT_EQ (w.status(), c.ready);
        EXPECT_EQ (w.editor->getPreparedDragKind(), c.item);
        EXPECT_TRUE (w.editor->arrow().getToggleState());
        EXPECT_EQ (w.editor->arrow().getTooltip(), c.tooltip);
        const auto file = folder.getChildFile ("KESTRAVOL-" + seed + c.suffix);
        ASSERT_EQ (w.editor->getPreparedDragFiles(), std::vector<juce::File> { file });
        ASSERT_TRUE (file.existsAsFile());

        juce::StringArray dragged;
        std::function<void()> ended;
        // The stub records the dragged paths and keeps the end callback, so the test can end the
        // drag itself.
        w.editor->setExternalDragStarter ([&] (const juce::StringArray& paths, std::function<void()> whenOver) {
            dragged = paths;
            ended = std::move (whenOver);
            return true;
        });
        w.editor->performPreparedDrag (w.editor->arrow());
        EXPECT_EQ (dragged, juce::StringArray { file.getFullPathName() });
        EXPECT_EQ (w.status(), "Dragging the prepared file to the DAW...");
        ASSERT_TRUE (ended != nullptr);
        // Ending the drag clears the prepared kind, the file list and the arrow's toggle, while
        // the file stays on disk.
        ended();
        EXPECT_EQ (w.status(), "DAW drag ended / exported file kept in Application Support");
        EXPECT_EQ (w.editor->getPreparedDragKind(), 0);
        EXPECT_TRUE (w.editor->getPreparedDragFiles().empty());
        EXPECT_FALSE (w.editor->arrow().getToggleState());
        EXPECT_TRUE (file.existsAsFile());
    }

    // A prepared file deleted on disk is no longer ready; the drag only says what to do.
    ASSERT_TRUE (w.runItem (6));
    ASSERT_EQ (w.editor->getPreparedDragFiles().size(), 1u);
    ASSERT_TRUE (w.editor->getPreparedDragFiles()[0].deleteFile());
    // Rechecks the prepared files on disk; with the file gone, the arrow loses its ready toggle
    // and tooltip.
    w.editor->updateDawDragArrow();
    EXPECT_FALSE (w.editor->arrow().getToggleState());
    EXPECT_EQ (w.editor->arrow().getTooltip(), "Export or prepare AUDIO / MIDI for DAW drag");
    bool started = false;
    // started turns true only if a drag actually begins; the assignment's value is the stub's
    // return.
    w.editor->setExternalDragStarter ([&] (const juce::StringArray&, std::function<void()>) { return started = true; });
    w.editor->performPreparedDrag (w.editor->arrow());
    EXPECT_FALSE (started);
    EXPECT_EQ (w.status(), "Choose AUDIO or MIDI from export, then drag this arrow when ready");
}

TEST (DawDrag, TwoWindowsPreparingAtOnceKeepSeparateFolders)
{
    ExportFixture f;
    WindowOnProcessor other { f.work.child ("other-presets") };
    WindowOnProcessor* windows[] = { &f.window, &other };
    std::size_t done[2];
    for (int i = 0; i < 2; ++i)
    {
        windows[i]->editor->reports.shut();
        done[i] = windows[i]->editor->reports.finishedCount();
        // Both preparations start before either report is let through, so both folders exist at
        // the same moment.
        windows[i]->editor->prepareDawDrag (6);
    }
    const auto first = f.window.editor->getPreparedDragFolder();
    const auto second = other.editor->getPreparedDragFolder();
    ASSERT_NE (first, juce::File());
    EXPECT_NE (first, second);
    // Separate folders for concurrent preparations, side by side under one harvest parent.
    EXPECT_EQ (second.getParentDirectory(), first.getParentDirectory());
    for (int i = 0; i < 2; ++i)
    {
        windows[i]->editor->reports.open();
        ASSERT_TRUE (windows[i]->editor->settleExport (done[i]));
    }
    for (auto* w : windows)
    {
        const auto folder = w->editor->getPreparedDragFiles().at (0).getParentDirectory();
        // Each folder holds only its own window's MIDI file.
        EXPECT_EQ (namesIn (folder), juce::StringArray (juce::String ("KESTRAVOL-" + w->seed() + ".mid")));
    }
}

TEST (DawDrag, AFailedPreparationLeavesNoFileAndAFailedExportKeepsTheEarlierOne)
{
    ExportFixture f;
    auto& w = f.window;
    ASSERT_TRUE (w.runItem (6));
    const auto earlier = w.editor->getPreparedDragFiles().at (0);

    // A host tempo this slow makes the loop longer than an export may be.
    test::ManualPlayHead head;
    head.bpm = 0.5;
    w.processor.setPlayHead (&head);
    w.processor.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, 512);
    juce::MidiBuffer midi;
    // One processed block lets the processor take the 0.5 BPM host tempo; the play head is removed
    // again afterwards.
    w.processor.processBlock (buffer, midi);
    w.processor.setPlayHead (nullptr);
    ASSERT_EQ (w.processor.getCurrentTempo(), 0.5);

    const auto folder = f.work.child ("failed");
    ASSERT_TRUE (folder.createDirectory());
    // The failing job still delivers a report, so runItem settles. It also empties the prepared
    // list while the earlier file stays on disk.
    ASSERT_TRUE (w.runItem (2, folder));
    EXPECT_TRUE (w.editor->getPreparedDragFiles().empty());
    EXPECT_FALSE (w.status().startsWith ("Rendering")) << w.status();
    EXPECT_TRUE (earlier.existsAsFile());
    EXPECT_TRUE (namesIn (folder).isEmpty());

    // Item 5 at the same tempo fails too; its folder is removed and nothing is left prepared.
    ASSERT_TRUE (w.runItem (5));
    EXPECT_EQ (w.editor->getPreparedDragKind(), 0);
    EXPECT_EQ (w.editor->getPreparedDragFolder(), juce::File());
    EXPECT_FALSE (w.editor->arrow().getToggleState());
    // Only the earlier preparation's folder remains, with its file.
    EXPECT_EQ (namesIn (f.harvestParent()), juce::StringArray (earlier.getParentDirectory().getFileName()));
    EXPECT_TRUE (earlier.existsAsFile());
}

TEST (DawDrag, WithoutAnApplicationDataFolderTheDragIsRefused)
{
    test::TempFolder work;
    test::ScopedHome home { work.child ("home") };
    WindowOnProcessor w { work.child ("presets") };
    // Set up only now: the first window of a process writes caches under the home it finds.
    test::ScopedHome noHome { work.child ("no such home") };
    // With the home pointing at a folder that does not exist, the preparation stops before
    // starting a job or creating any folder.
    w.editor->prepareDawDrag (6);
    EXPECT_EQ (w.status(), "Could not find the application data folder for the DAW drag");
    EXPECT_FALSE (w.editor->getExportService().isBusy());
    EXPECT_EQ (w.editor->getActiveExportKind(), 0);
    EXPECT_FALSE (work.child ("no such home").exists());
}

// Closing the window in the middle of an export cancels it and rolls it back, with the folder a
// DAW-drag preparation made for it, and the processor keeps word of it for the next window's
// status line. An export that had finished keeps its files and its own texts.
TEST (ExportFromWindow, ClosingTheWindowMidExportLeavesNothingAndSaysWhy)
{
    const juce::String cancelled = "Export cancelled: the window was closed, so it could not finish";
    // Where the window closes: while a writer is blocked mid-file, after a report arrived but
    // before the window took it, or after the report was handled.
    enum class Close { writerHeld, reportWaiting, reportTaken };
    struct Row
    {
        const char* name;
        int item;
        Close when;
        int finishedFilesBeforeHold; // for a held writer
        int filesAfter;              // left where the export wrote
        bool saysCancelled;
    };
    const Row rows[] = {
        { "audio + 6 stems + MIDI held at its third file", 1, Close::writerHeld, 2, 0, true },
        { "a drag preparation held at its file", 5, Close::writerHeld, 0, 0, true },
        { "a finished MIDI export", 4, Close::reportTaken, 0, 1, false },
        { "a finished drag preparation", 6, Close::reportTaken, 0, 1, false },
        { "a drag preparation whose report the window had not taken", 5, Close::reportWaiting, 0, 1, false },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        ExportFixture f;
        auto& w = f.window;
        // Items 5 and 6 prepare drags, which write under the harvest parent rather than the chosen
        // folder.
        const bool drag = row.item == 5 || row.item == 6;
        const auto folder = f.work.child ("out");
        ASSERT_TRUE (folder.createDirectory());

        std::optional<test::WriterHeldUntilStop> writer;
        if (row.when == Close::writerHeld)
            writer.emplace (drag ? f.harvestParent() : folder, row.finishedFilesBeforeHold);
        const auto done = w.editor->reports.finishedCount();
        const auto arrived = w.editor->reports.arrivals();
        if (row.when == Close::reportWaiting)
            w.editor->reports.shut();
        w.editor->setFolderChooserLauncher ([folder] (juce::FileChooser&, std::function<void (const juce::File&)> chosen) { chosen (folder); });
        w.editor->handleHarvestMenuResult (row.item);
        // For a drag, the folder the preparation created; otherwise the chosen folder.
        const auto written = drag ? w.editor->getPreparedDragFolder() : folder;
        ASSERT_TRUE (written.isDirectory());

        switch (row.when)
        {
            case Close::writerHeld:
                ASSERT_TRUE (writer->waitUntilHeld());
                // Held: the folder stands still, with part of the bundle in it.
                EXPECT_GE (namesIn (written).size(), row.finishedFilesBeforeHold + 1) << namesIn (written).joinIntoString (", ");
                break;
            case Close::reportWaiting:
                // Delivered to the window, which has not taken it yet; the worker is done with
                // the gate once it calls itself free.
                ASSERT_TRUE (w.editor->reports.waitForArrivals (arrived + 1));
                w.editor->reports.open();
                ASSERT_TRUE (w.editor->reports.waitForFinished (done + 1));
                ASSERT_TRUE (test::waitForState ([&] { return ! w.editor->getExportService().isBusy(); }));
                break;
            case Close::reportTaken: ASSERT_TRUE (w.editor->settleExport (done)); break;
        }
        // Status before closing; rows that are not cancelled must leave it unchanged.
        const auto textBefore = w.processor.getStatusText();
        // Destroying the editor also opens its gate, so a held report or writer can finish or roll
        // back.
        w.editor.reset();

        EXPECT_EQ (namesIn (written).size(), row.filesAfter) << namesIn (written).joinIntoString (", ");
        if (drag)
        {
            EXPECT_EQ (written.isDirectory(), row.filesAfter > 0) << "the preparation's folder";
            EXPECT_EQ (namesIn (f.harvestParent()).size(), row.filesAfter);
        }
        // The processor keeps the cancellation text after the window is gone.
        EXPECT_EQ (w.processor.getStatusText(), row.saysCancelled ? cancelled : textBefore);

        // A new window on the same processor must show the text the processor kept.
        w.editor = std::make_unique<GatedEditor> (w.processor);
        if (row.saysCancelled)
        {
            EXPECT_EQ (w.status(), cancelled);
        }
        else
        {
            EXPECT_FALSE (w.status().containsIgnoreCase ("cancelled")) << w.status();
        }
        EXPECT_TRUE (w.editor->arrow().isEnabled());
        EXPECT_EQ (w.editor->getActiveExportKind(), 0);
        dispatchUntil ([] { return false; }); // nothing of the closed window answers a late message
    }
}

TEST (ExportStart, WithoutAThreadTheExportFailsAtOnceLeavesNothingAndTheNextOneStarts)
{
    ExportFixture f;
    auto& w = f.window;
    const auto chosen = f.work.child ("chosen");
    ASSERT_TRUE (chosen.createDirectory());

    // A window opened while the host is at its thread limit.
    w.editor.reset();
    // Worker threads are refused from here until end() is called.
    test::NoWorkerThreads noThreads;
    w.editor = std::make_unique<GatedEditor> (w.processor);
    w.editor->setFolderChooserLauncher ([chosen] (juce::FileChooser&, std::function<void (const juce::File&)> take) { take (chosen); });
    // Runs both a folder export and a drag preparation; neither may leave a file, a folder or a
    // busy state.
    for (const int item : { exportKind::all, exportKind::dragAudio })
    {
        SCOPED_TRACE (item);
        w.editor->handleHarvestMenuResult (item);
        EXPECT_EQ (w.status(), "Export could not start / no worker thread is available");
        EXPECT_TRUE (w.editor->arrow().isEnabled());
        EXPECT_EQ (w.editor->getActiveExportKind(), 0);
        EXPECT_FALSE (w.editor->getExportService().isBusy());
        EXPECT_EQ (w.editor->getPreparedDragFolder(), juce::File());
    }
    EXPECT_TRUE (namesIn (chosen).isEmpty());
    EXPECT_FALSE (f.harvestParent().exists()) << "no drag folder was made";

    // Once threads are allowed again, the same window exports and prepares normally.
    noThreads.end();
    ASSERT_TRUE (w.runItem (exportKind::midi, chosen));
    EXPECT_EQ (namesIn (chosen).size(), 1);
    ASSERT_TRUE (w.runItem (exportKind::dragMidi));
    EXPECT_EQ (w.editor->getPreparedDragFiles().size(), 1u);
}
