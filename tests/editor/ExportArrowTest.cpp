#include <gtest/gtest.h>

#include "editor/VeldmoranAudioProcessorEditor.h"
#include "editor/VeldmoranLookAndFeel.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/DesktopWindow.h"
#include "support/DispatchUntil.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"
#include "support/WindowManagerAtoms.h"
#include "support/WorkerGate.h"

#include <stdexcept>

using namespace veldmoran;

using veldmoran::test::dispatchUntil;

namespace
{
// The window with its export reports passing a gate, so a test can wait for the final state.
class ReportingEditor : public VeldmoranAudioProcessorEditor
{
public:
    using VeldmoranAudioProcessorEditor::VeldmoranAudioProcessorEditor;
    ~ReportingEditor() override { reports.open(); }

    void exportFinished (ExportReport report) override
    {
        reports.pass();
        VeldmoranAudioProcessorEditor::exportFinished (std::move (report));
        reports.finish();
    }

    juce::Button& arrow() { return dynamic_cast<juce::Button&> (*findChildWithID ("export")); }

    test::WorkerGate reports;
};

// A window on a processor, with the user's folders in a temporary home.
struct ArrowFixture
{
    test::TempFolder home;
    test::ScopedHome scopedHome { home.get() };
    test::TempFolder work;
    VeldmoranAudioProcessor processor { work.child ("presets").getFullPathName() };
    std::unique_ptr<ReportingEditor> editor = std::make_unique<ReportingEditor> (processor);

    ~ArrowFixture() { editor.reset(); }

    juce::File harvestParent() const { return home.get().getChildFile (".config/Veldmoran Drums/Harvest Drag"); }

    // Runs a menu item to its report; a folder export goes into `folder`.
    bool runItem (int item, const juce::File& folder = {})
    {
        editor->setFolderChooserLauncher ([folder] (juce::FileChooser&, std::function<void (const juce::File&)> chosen) { chosen (folder); });
        const auto done = editor->reports.finishedCount();
        editor->handleHarvestMenuResult (item);
        return settle (done);
    }

    // Waits until the window has taken the next report and the worker calls itself free.
    bool settle (std::size_t finishedBefore)
    {
        return editor->reports.waitForFinished (finishedBefore + 1)
               && dispatchUntil ([this] { return editor->getActiveExportKind() == 0; })
               && test::waitForState ([this] { return ! editor->getExportService().isBusy(); });
    }

    // Starts the drag of the prepared file out of the window; the returned call ends it.
    std::function<void()> startDrag()
    {
        auto ended = std::make_shared<std::function<void()>>();
        editor->setExternalDragStarter ([ended] (const juce::StringArray&, std::function<void()> whenOver) {
            *ended = std::move (whenOver);
            return true;
        });
        editor->performPreparedDrag (editor->arrow());
        return [ended] {
            if (*ended)
                (*ended)();
        };
    }

    juce::String status() const { return editor->getStatusLabel().getText(); }
};

const juce::String upwardsArrow = juce::String::charToString (0x2191);

juce::StringArray namesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    return names;
}
} // namespace

// The caption is the one character U+2191 after every action that sets it, never its UTF-8
// bytes read as three letters.
TEST (ExportArrow, CaptionStaysTheUpwardsArrowAfterEveryAction)
{
    ArrowFixture f;
    const auto out = f.work.child ("out");
    ASSERT_TRUE (out.createDirectory());
    const auto captionIsTheArrow = [&] (const char* after) {
        EXPECT_EQ (f.editor->arrow().getButtonText(), upwardsArrow) << after;
        EXPECT_EQ (f.editor->arrow().getButtonText().length(), 1) << after;
    };
    captionIsTheArrow ("opening");
    f.editor->updateDawDragArrow();
    captionIsTheArrow ("updateDawDragArrow");
    f.editor->reports.shut(); // held before the window takes the report: still rendering
    const auto arrived = f.editor->reports.arrivals();
    const auto done = f.editor->reports.finishedCount();
    f.editor->launchExport (4, out);
    ASSERT_TRUE (f.editor->reports.waitForArrivals (arrived + 1));
    EXPECT_FALSE (f.editor->arrow().isEnabled());
    captionIsTheArrow ("the start of a MIDI export");
    f.editor->reports.open();
    ASSERT_TRUE (f.settle (done));
    captionIsTheArrow ("a MIDI export");
    ASSERT_TRUE (f.runItem (6));
    captionIsTheArrow ("a DAW-drag preparation");
    f.startDrag()();
    captionIsTheArrow ("a drag");
    f.editor->setExportStarter ([] (ExportSnapshot, ExportSettings, juce::File) { return false; });
    f.editor->launchExport (4, out);
    EXPECT_EQ (f.status(), "Another export is already running");
    captionIsTheArrow ("a refused launch");
}

// Ready: toggled on, the dragging hand and the kind's tooltip; after the drag the pointing hand again.
TEST (ExportArrow, AReadyArrowShowsTheDraggingHand)
{
    ArrowFixture f;
    EXPECT_EQ (f.editor->arrow().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    ASSERT_TRUE (f.runItem (5));
    EXPECT_TRUE (f.editor->arrow().getToggleState());
    EXPECT_EQ (f.editor->arrow().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::DraggingHandCursor));
    EXPECT_EQ (f.editor->arrow().getTooltip(), "Audio is ready. Drag this arrow into the DAW, or click for export choices.");
    f.startDrag()();
    EXPECT_FALSE (f.editor->arrow().getToggleState());
    EXPECT_EQ (f.editor->arrow().getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

// Released over our own window, the prepared file would otherwise be learned as MIDI.
TEST (DawDrag, TheDraggedFileDroppedBackOntoTheWindowIsIgnored)
{
    ArrowFixture f;
    ASSERT_TRUE (f.runItem (6));
    const auto prepared = f.editor->getPreparedDragFiles().at (0).getFullPathName();
    auto endDrag = f.startDrag();
    ASSERT_EQ (f.status(), "Dragging the prepared file to the DAW...");
    const auto processorText = f.processor.getStatusText();

    EXPECT_FALSE (f.editor->isInterestedInFileDrag ({ prepared }));
    f.editor->filesDropped ({ prepared }, 500, 300);
    EXPECT_EQ (f.processor.getStatusText(), processorText);
    EXPECT_EQ (f.status(), "Dragging the prepared file to the DAW...");
    EXPECT_FALSE (f.processor.makeDisplaySnapshot().trainingBusy);

    // A MIDI file from elsewhere, dropped during the drag, is still learned.
    const auto other = f.work.child ("other.mid");
    ASSERT_TRUE (juce::File (prepared).copyFileTo (other));
    EXPECT_TRUE (f.editor->isInterestedInFileDrag ({ other.getFullPathName() }));
    f.editor->filesDropped ({ prepared, other.getFullPathName() }, 500, 300);
    EXPECT_EQ (f.processor.getStatusText(), "Learning Vodozu RER from MIDI locally...");
    ASSERT_TRUE (test::waitForState ([&] { return ! f.processor.makeDisplaySnapshot().trainingBusy; }));

    // Once the drag is over the file is an ordinary file again.
    endDrag();
    dispatchUntil ([] { return false; });
    EXPECT_TRUE (f.editor->isInterestedInFileDrag ({ prepared }));
}

// A preparation whose hand-off is refused or fails removes the folder it made and forgets it.
TEST (DawDrag, APreparationThatCannotStartLeavesNoFolder)
{
    struct Case
    {
        const char* name;
        std::function<bool (ExportSnapshot, ExportSettings, juce::File)> starter;
        const char* message;
    };
    const Case cases[] = {
        { "refused", [] (ExportSnapshot, ExportSettings, juce::File) { return false; }, "Another export is already running" },
        { "throws", [] (ExportSnapshot, ExportSettings, juce::File) -> bool { throw std::runtime_error ("disk gone"); },
          "Could not capture export state / disk gone" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ArrowFixture f;
        f.editor->setExportStarter (c.starter);
        f.editor->prepareDawDrag (6);
        EXPECT_EQ (f.status(), c.message);
        EXPECT_TRUE (namesIn (f.harvestParent()).isEmpty()) << namesIn (f.harvestParent()).joinIntoString (", ");
        EXPECT_EQ (f.editor->getPreparedDragFolder(), juce::File());
        EXPECT_EQ (f.editor->getPreparedDragKind(), 0);
        EXPECT_EQ (f.editor->getActiveExportKind(), 0);
        EXPECT_TRUE (f.editor->arrow().isEnabled());
        EXPECT_FALSE (f.editor->arrow().getToggleState());
    }
}

namespace
{
// The export menu is a window of its own on the desktop.
const test::WindowManagerAtoms windowManagerAtoms;

juce::Component* shownMenuWindow (const juce::Component& besides)
{
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != &besides && c->isShowing() && c->getWidth() > 0)
            return c;
    return nullptr;
}
} // namespace

// The shown menu is painted by the window's look and feel: light grey paper, dark text.
TEST (ExportMenu, TheShownMenuWearsTheWindowsColours)
{
    ArrowFixture f;
    auto& editor = *f.editor;
    test::showAsWindowAwayFromPointer (editor);
    editor.showHarvestMenu();
    ASSERT_TRUE (dispatchUntil ([&] { return shownMenuWindow (editor) != nullptr; }));
    auto* menu = shownMenuWindow (editor);
    EXPECT_NE (dynamic_cast<VeldmoranLookAndFeel*> (&menu->getLookAndFeel()), nullptr);

    const auto image = menu->createComponentSnapshot (menu->getLocalBounds(), true, 1.0f);
    const juce::Colour paper (0xffa9aaa5), ink (0xff515750);
    // Inside the one-pixel outline, beside the items: the paper colour.
    EXPECT_EQ (image.getPixelAt (image.getWidth() - 3, image.getHeight() / 2), paper);
    EXPECT_EQ (image.getPixelAt (3, image.getHeight() - 3), paper);
    // The item texts are the dark ink blended into the paper: no pixel is darker than the ink,
    // the darkest comes close to it, and below the section header none is lighter than the
    // paper (the framework's own look writes white on slate).
    float darkest = 1.0f, lightest = 0.0f;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto b = image.getPixelAt (x, y).getPerceivedBrightness();
            darkest = std::min (darkest, b);
            if (y >= image.getHeight() / 4)
                lightest = std::max (lightest, b);
        }
    EXPECT_GE (darkest, ink.getPerceivedBrightness() - 0.01f);
    EXPECT_LE (darkest, ink.getPerceivedBrightness() + 0.1f);
    EXPECT_LE (lightest, paper.getPerceivedBrightness() + 0.01f);

    juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_TRUE (dispatchUntil ([&] { return shownMenuWindow (editor) == nullptr; }));
    // A dismissed menu window is deleted by a later message: let it go now, so no later test
    // in this process finds a menu still active.
    EXPECT_TRUE (dispatchUntil ([] { return ! juce::PopupMenu::dismissAllActiveMenus(); }));
    editor.removeFromDesktop();
}

namespace
{
// The popup menu windows on the desktop; the framework names each one "menu".
std::vector<juce::Component*> menuWindowsOnDesktop()
{
    std::vector<juce::Component*> menus;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c->getName() == "menu")
            menus.push_back (c);
    return menus;
}
} // namespace

// The EXPORT menu goes with the window that opened it, at once and for good; the menu of
// another instance of the plug-in in the same process stays open.
TEST (ExportMenu, ClosingTheWindowTakesItsOwnMenuAlongAndNoOther)
{
    ArrowFixture f;
    VeldmoranAudioProcessor otherProcessor { f.work.child ("other-presets").getFullPathName() };
    auto other = std::make_unique<VeldmoranAudioProcessorEditor> (otherProcessor);
    test::showAsWindowAwayFromPointer (*other);
    test::showAsWindowAwayFromPointer (*f.editor);

    other->showHarvestMenu();
    ASSERT_TRUE (dispatchUntil ([] { return menuWindowsOnDesktop().size() == 1; }));
    auto* othersMenu = menuWindowsOnDesktop().front();
    f.editor->showHarvestMenu();
    ASSERT_TRUE (dispatchUntil ([] { return menuWindowsOnDesktop().size() == 2; }));
    juce::Component* ownMenu = nullptr;
    for (auto* menu : menuWindowsOnDesktop())
        if (menu != othersMenu)
            ownMenu = menu;
    ASSERT_NE (ownMenu, nullptr);
    juce::Component::SafePointer<juce::Component> ownMenuAlive (ownMenu);

    f.editor.reset();
    EXPECT_TRUE (ownMenuAlive == nullptr || ! ownMenuAlive->isVisible()) << "hidden as the window goes";
    EXPECT_TRUE (dispatchUntil ([] { return menuWindowsOnDesktop().size() == 1; }));
    EXPECT_EQ (ownMenuAlive, nullptr);
    juce::Component::SafePointer<juce::Component> othersMenuAlive (othersMenu);
    EXPECT_EQ (menuWindowsOnDesktop(), std::vector<juce::Component*> { othersMenu });
    EXPECT_TRUE (othersMenuAlive != nullptr && othersMenuAlive->isShowing());

    other.reset();
    EXPECT_TRUE (dispatchUntil ([] { return menuWindowsOnDesktop().empty(); }));
    // Nothing may be left for a later test of this process to find.
    const bool anyLeft = juce::PopupMenu::dismissAllActiveMenus();
    dispatchUntil ([] { return menuWindowsOnDesktop().empty(); });
    EXPECT_FALSE (anyLeft);
}
