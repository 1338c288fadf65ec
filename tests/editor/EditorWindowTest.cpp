/*
 * Drives the plugin window against a real processor whose data lives in a temporary folder,
 * covering control metadata, layout, the tray and drawers, parameter attachments, the status line,
 * seed history, exports and teardown. EditorFixture creates the processor, then its editor through
 * createEditor, and destroys them in the reverse order. Tests act on the window as a user or host
 * would: clicks are posted and delivered by draining the message queue, host automation runs on a
 * separate thread and is awaited through the message loop, and settle pushes pending processor
 * changes into the window before anything is read. Free functions such as composeStatusLine,
 * progressOf and dragDistance are checked through tables of rows.
 */
#include <gtest/gtest.h>

#include "support/DesktopWindow.h"
#include "support/DispatchUntil.h"
#include "support/FocusTeardown.h"
#include "support/WindowManagerAtoms.h"
#include "editor/EditorButtons.h"
#include "editor/EditorLayout.h"
#include "editor/EditorStatus.h"
#include "editor/VeldmoranAudioProcessorEditor.h"
#include "export/ExportSettings.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/TempFolder.h"

#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace juce
{
// Declared here so the tests can deliver queued messages themselves: drainMessages passes true and
// stops on a false result, while runMessagesUntil passes false.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

using namespace veldmoran;

using veldmoran::test::dispatchUntil;

namespace
{
// Delivers posted messages until the condition holds or none is left: host
// automation from another thread reaches the controls as a posted update,
// which is already queued when the host thread has finished.
void drainMessages()
{
    // The 10000 bound ends the loop even if delivering one message keeps posting another, so a
    // self-refilling queue cannot hang the test.
    for (int i = 0; i < 10000; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            return;
}

// A real processor with its window open at the default size.
struct EditorFixture
{
    // Declared first so it is built before the processor that stores its data under this folder,
    // and destroyed after it.
    test::TempFolder folder;
    std::unique_ptr<VeldmoranAudioProcessor> processor = std::make_unique<VeldmoranAudioProcessor> (folder.get().getFullPathName());
    // createEditor hands back a raw pointer; owning it here lets the destructor and tests such as
    // the export and lifetime ones close the window on purpose with created.reset().
    std::unique_ptr<juce::AudioProcessorEditor> created { processor->createEditor() };
    // A reference cast throws std::bad_cast if createEditor ever returns another editor type, so
    // the fixture fails at construction instead of later.
    VeldmoranAudioProcessorEditor& editor = dynamic_cast<VeldmoranAudioProcessorEditor&> (*created);

    // The window goes before the processor it was created from, and both go before the temporary
    // folder is removed.
    ~EditorFixture()
    {
        created.reset();
        processor.reset();
    }

    // Looks the control up by component ID among the editor's direct children, so controls nested
    // inside the view are not found here (the lifetime test uses findInTree for those).
    juce::Component& child (const char* id)
    {
        auto* c = editor.findChildWithID (id);
        // Throwing with the ID turns a missing control into a readable test failure instead of a
        // null dereference.
        if (c == nullptr)
            throw std::runtime_error (std::string ("no control ") + id);
        return *c;
    }
    // Throws std::bad_cast when the ID names a control that is not a button, such as a rail or the
    // length selector.
    juce::Button& button (const char* id) { return dynamic_cast<juce::Button&> (child (id)); }

    // A click as the framework delivers it: posted, then taken from the queue.
    void click (const char* id)
    {
        auto& b = button (id);
        // triggerClick does not run the click handler itself; the drain that follows is what
        // delivers it, so without it the button's action would not have happened yet.
        b.triggerClick();
        drainMessages();
    }

    // Returns whether the window used the key, which the tray test compares against its consumed
    // column.
    bool escape() { return editor.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)); }

    // The processor's pending rebuild and change message, then the window's refresh.
    void settle()
    {
        // The processor's update must run first so that the window's refresh reads the new
        // snapshot; calling timerCallback directly avoids waiting for the editor's timer.
        processor->handleUpdateNowIfNeeded();
        editor.timerCallback();
    }
};

juce::String tooltipOf (juce::Component& c)
{
    auto* client = dynamic_cast<juce::SettableTooltipClient*> (&c);
    return client != nullptr ? client->getTooltip() : juce::String ("<none>");
}

// Running the call on a separate thread and joining it means the parameter change has happened,
// and any update it posted for the message thread is queued, before this returns.
void automateFromHostThread (juce::RangedAudioParameter& parameter, float normalised)
{
    std::thread host ([&] { parameter.setValueNotifyingHost (normalised); });
    host.join();
}

// Folds each event's bar, position and role into h with an xor and a multiply, so the digest
// depends on event order as well as content.
std::uint64_t grooveDigest (const DisplaySnapshot& s)
{
    std::uint64_t h = 1469598103934665603ull;
    for (const auto& e : s.events)
        for (const auto v : { (std::uint64_t) e.bar, (std::uint64_t) (e.position * 100000.0f), (std::uint64_t) e.role })
            h = (h ^ v) * 1099511628211ull;
    return h;
}
} // namespace

// Each row pins the accessibility title, description and tooltip of one control, and for buttons
// also the component name, shown text, cursor and focus behaviour.
TEST (EditorControls, EveryControlHasItsIdNameTextTitleDescriptionAndTooltip)
{
    EditorFixture f;
    // The tray is opened so its nineteen controls are shown while their texts and focus rules are
    // read.
    f.editor.setControlTrayOpen (true);
    struct Row
    {
        const char* id;
        const char* name;  // component name of a button; "" for others
        juce::String text; // shown text of a button
        const char* title;
        const char* description;
        const char* tooltip;
    };
    // Rows for rails and the length selector pass this only to fill the column; their text is
    // never compared because they are not buttons, while tray buttons such as learn-midi are
    // expected to show no button text.
    const juce::String none;
    const Row rows[] = {
        { "add-sounds", "ADD SOUNDS", "+", "Add sounds", "Import audio files, recordings, or folders into the local sound pool.",
          "Add sounds / files, recordings or folders / long audio auto-chops" },
        { "clear-sounds", "CLEAR", juce::String::charToString (0x2212), "Clear sounds",
          "Clear imported sounds from this instance. Source files remain on disk.",
          "Remove loaded sounds and chops from this plugin. Source files remain on disk." },
        { "new-groove", "NEW GROOVE", juce::String::charToString (0x21bb), "New groove",
          "Generate a deterministic groove from the current sounds and controls.", "New groove" },
        { "random", "RANDOM", juce::String::charToString (0x2723), "Random creature",
          "Generate a freer deterministic rhythm while keeping the saved seed reproducible.", "Random creature / free rhythm" },
        { "nav-edit", "EDIT", juce::String::charToString (0x25a6), "Rhythm lens",
          "Overlay the precise thirty-two-step rhythm editor on this same surface.", "Open / close rhythm lens" },
        { "nav-sounds", "SOUNDS", juce::String::charToString (0x25ce), "Sound pool",
          "Overlay the analysed sound pool on this same surface.", "Open / close sound pool" },
        { "export", "EXPORT", juce::String::charToString (0x2191), "Export or drag to DAW",
          "Export audio, stems, or MIDI, or prepare a file to drag into the DAW.", "Export or prepare AUDIO / MIDI for DAW drag" },
        { "workbench-toggle", "Control tray", "Control tray", "Detail controls", "Hide the compact control tray.", "Hide controls" },
        { "length-selector", "", none, "Sequence length", "Choose the generated groove length in bars.", "Sequence length" },
        { "activity-rail", "", none, "ACTIVITY", "Adjust activity by dragging horizontally.", "activity" },
        { "evolution-rail", "", none, "EVOLUTION", "Adjust evolution by dragging horizontally.", "evolution" },
        { "sample-variety-rail", "", none, "SAMPLE VARIETY", "Adjust sample variety by dragging horizontally.", "sample variety" },
        { "vozedad-rail", "", none, "VOZEDAD", "Adjust vozedad by dragging horizontally.", "vozedad" },
        { "learn-midi", "LEARN MIDI", none, "Learn rhythm from MIDI",
          "Analyze local MIDI drum files and activate the learned rhythm model.",
          "Analyze your own MIDI drum files locally and activate the learned Vodozu RER." },
        { "load-dna", "LOAD DNA", none, "Load rhythm DNA, current House",
          "Current rhythm DNA is House. Press to load a portable preset.", "DNA: House / load preset" },
        { "texture-target", "TEXTURE TARGET", none, "Choose texture target, current none",
          "No texture target is loaded. Press to analyse one reference loop locally.", "TGT: none / choose reference" },
        { "clear-texture-target", "X", none, "Clear texture target", "Clear the active texture target.", "Clear the active Texture Target." },
        { "history-previous", "PREVIOUS", none, "Previous groove", "Return to the previous generated groove.",
          "Return to the previous generated groove." },
        { "history-next", "NEXT", none, "Next groove", "Move forward to the next generated groove.",
          "Move forward to the next generated groove." },
        { "history-new", "NEW", none, "New groove identity", "Create a new deterministic groove identity.", "Create a new groove identity." },
        { "mutation-master", "MUTATION", none, "Mutation", "Enable or disable the selected mutation domains.", "Mutation engine" },
        { "mutation-pattern", "PATTERN", none, "Pattern mutation", "Allow generated variations to alter hit placement.", "Pattern mutation" },
        { "mutation-sample", "SAMPLE", none, "Sample mutation", "Allow generated variations to exchange sounds.", "Sound mutation" },
        { "mutation-timing", "TIMING", none, "Timing mutation", "Allow generated variations to shift micro-timing.", "Timing mutation" },
        { "mutation-velocity", "VELOCITY", none, "Velocity mutation", "Allow generated variations to alter hit dynamics.", "Velocity mutation" },
        { "mutation-texture", "TEXTURE", none, "Texture mutation", "Allow generated variations to alter texture.", "Texture mutation" },
        { "mutation-fx", "FX", none, "Effect mutation", "Allow generated variations to alter effects.", "Effect mutation" },
    };
    // Rows are checked in table order on one window; SCOPED_TRACE names the control in any
    // failure.
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.id);
        auto& c = f.child (row.id);
        EXPECT_EQ (c.getTitle(), row.title);
        EXPECT_EQ (c.getDescription(), row.description);
        EXPECT_EQ (tooltipOf (c), row.tooltip);
        if (auto* b = dynamic_cast<juce::Button*> (&c))
        {
            EXPECT_EQ (b->getName(), row.name);
            EXPECT_EQ (b->getButtonText(), row.text);
            // The mutation toggles are left out of the pointing-hand cursor check; every other
            // button must show it.
            if (! juce::String (row.id).startsWith ("mutation-"))
            {
                EXPECT_EQ (b->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
            }
            // Only enabled buttons must want keyboard focus; with no sounds and no target,
            // clear-sounds and clear-texture-target are disabled and pass through the second half
            // of the test.
            EXPECT_TRUE (b->getWantsKeyboardFocus() || ! b->isEnabled()); // disabled components never take focus
        }
    }

    // The item IDs run 1 to 6 in item order, which later tests rely on: ID 3 is the default 64, ID
    // 6 the last, open-ended item, ID 1 is 8 and ID 2 is 32.
    auto& lengths = dynamic_cast<juce::ComboBox&> (f.child ("length-selector"));
    ASSERT_EQ (lengths.getNumItems(), 6);
    const juce::String items[] = { "8", "32", "64", "128", "256", juce::String::charToString (0x221e) };
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (lengths.getItemId (i), i + 1);
        EXPECT_EQ (lengths.getItemText (i), items[i]);
    }
    for (const char* id : { "activity-rail", "evolution-rail", "sample-variety-rail", "vozedad-rail" })
    {
        auto& rail = dynamic_cast<juce::Slider&> (f.child (id));
        SCOPED_TRACE (id);
        // These are the same colour values the frame test calls yellow and dark: only the
        // evolution rail uses the yellow for track and thumb.
        const juce::Colour expected (juce::String (id) == "evolution-rail" ? 0xfff5db44 : 0xff515750);
        EXPECT_EQ (rail.findColour (juce::Slider::trackColourId), expected);
        EXPECT_EQ (rail.findColour (juce::Slider::thumbColourId), expected);
        EXPECT_EQ (rail.getHelpText(), "Use the arrow keys for fine adjustment.");
        EXPECT_EQ (rail.getTextBoxPosition(), juce::Slider::NoTextBox);
    }
    EXPECT_EQ (f.button ("mutation-fx").getHelpText(), "Press Space to toggle this mutation domain.");
}

// The eight header buttons are 38 x 36 on a 44 px pitch, right-aligned 12 px from the edge: at
// 1040 wide, 1040 - 12 - 38 - 7 x 44 = 682 for add-sounds, and 830 + 38 = 868 = 880 - 12 at the
// smaller size. The four rails share the row after the length selector with 16 px gaps, the last
// one taking the rounding remainder (203 instead of 201, 164 instead of 163) so it ends 26 px from
// the right.
TEST (EditorLayout, ControlsSitWhereTheFrameGeometryPutsThem)
{
    struct Row
    {
        int width, height;
        bool trayOpen;
        const char* id;
        juce::Rectangle<int> expected;
    };
    const Row rows[] = {
        { 1040, 680, false, "add-sounds", { 682, 18, 38, 36 } },
        { 1040, 680, false, "clear-sounds", { 726, 18, 38, 36 } },
        { 1040, 680, false, "new-groove", { 770, 18, 38, 36 } },
        { 1040, 680, false, "random", { 814, 18, 38, 36 } },
        { 1040, 680, false, "nav-edit", { 858, 18, 38, 36 } },
        { 1040, 680, false, "nav-sounds", { 902, 18, 38, 36 } },
        { 1040, 680, false, "export", { 946, 18, 38, 36 } },
        { 1040, 680, false, "workbench-toggle", { 990, 18, 38, 36 } },
        { 1040, 680, true, "length-selector", { 26, 529, 118, 54 } },
        { 1040, 680, true, "activity-rail", { 160, 525, 201, 62 } },
        { 1040, 680, true, "evolution-rail", { 377, 525, 201, 62 } },
        { 1040, 680, true, "sample-variety-rail", { 594, 525, 201, 62 } },
        { 1040, 680, true, "vozedad-rail", { 811, 525, 203, 62 } },
        { 1040, 680, true, "learn-midi", { 22, 598, 48, 62 } },
        { 1040, 680, true, "load-dna", { 74, 598, 48, 62 } },
        { 1040, 680, true, "texture-target", { 126, 598, 48, 62 } },
        { 1040, 680, true, "clear-texture-target", { 178, 598, 48, 62 } },
        { 1040, 680, true, "history-previous", { 236, 598, 62, 62 } },
        { 1040, 680, true, "history-next", { 302, 598, 62, 62 } },
        { 1040, 680, true, "history-new", { 368, 598, 64, 62 } },
        { 1040, 680, true, "mutation-master", { 442, 598, 78, 62 } },
        { 1040, 680, true, "mutation-fx", { 934, 598, 78, 62 } },
        { 880, 600, true, "add-sounds", { 522, 18, 38, 36 } },
        { 880, 600, true, "workbench-toggle", { 830, 18, 38, 36 } },
        { 880, 600, true, "length-selector", { 26, 449, 111, 54 } },
        { 880, 600, true, "activity-rail", { 153, 445, 163, 62 } },
        { 880, 600, true, "sample-variety-rail", { 511, 445, 163, 62 } },
        { 880, 600, true, "vozedad-rail", { 690, 445, 164, 62 } },
        { 880, 600, true, "mutation-master", { 442, 518, 56, 62 } },
        { 880, 600, true, "mutation-pattern", { 502, 518, 56, 62 } },
    };
    // One window is reused for all rows; each row sets its size and tray state before reading, so
    // no row depends on the one before.
    EditorFixture f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.width) + "x" + juce::String (row.height) + (row.trayOpen ? " open " : " closed ") + row.id);
        // Resizing first and then setting the tray means the bounds read are those laid out for
        // the row's own size and tray state.
        f.editor.setSize (row.width, row.height);
        f.editor.setControlTrayOpen (row.trayOpen);
        EXPECT_EQ (f.child (row.id).getBounds(), row.expected);
    }

    f.editor.setSize (1040, 680);
    f.editor.setControlTrayOpen (false);
    // The status label sits 4 px inside the header's status cell (90..672 in the frame test),
    // leaving 14 px before add-sounds at both sizes.
    EXPECT_EQ (f.editor.getStatusLabel().getBounds(), juce::Rectangle<int> (94, 12, 574, 48));
    // The progress strip runs 1 px inside the header on each side along its bottom 3 px (header
    // 12..60, strip 57..60).
    EXPECT_EQ (f.editor.getProgressBar().getBounds(), juce::Rectangle<int> (13, 57, 1014, 3));
    // With the tray closed the view starts 6 px below the header and fills the window down to a 12
    // px margin: 66 + 602 = 668 = 680 - 12.
    EXPECT_EQ (f.editor.getView().getBounds(), juce::Rectangle<int> (12, 66, 1016, 602));
    f.editor.setControlTrayOpen (true);
    // The open tray takes the 162 px below the view at 1040 x 680 (the view then ends at 506), and
    // at 880 x 600 the view ends at 426, again 174 px above the window's bottom edge.
    EXPECT_EQ (f.editor.getView().getBounds(), juce::Rectangle<int> (12, 66, 1016, 440));
    f.editor.setSize (880, 600);
    EXPECT_EQ (f.editor.getStatusLabel().getBounds(), juce::Rectangle<int> (94, 12, 414, 48));
    EXPECT_EQ (f.editor.getView().getBounds(), juce::Rectangle<int> (12, 66, 856, 360));
}

// The cell is placed at (2, 4) inside an 80 x 40 image, which is larger than every tried cell, so
// any painting would show as a pixel with non-zero alpha.
TEST (EditorLayout, LogoMarkPaintsOnlyInACellOfAtLeast24By12)
{
    struct Row
    {
        float w, h;
        bool paints;
    };
    for (const auto& row : { Row { 68, 30, true }, Row { 24, 12, true }, Row { 23.9f, 30, false }, Row { 68, 11.9f, false } })
    {
        // A cleared ARGB image starts fully transparent, so any pixel with alpha above zero proves
        // the mark painted something.
        juce::Image image (juce::Image::ARGB, 80, 40, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            paintLogoMark (g, { 2.0f, 4.0f, row.w, row.h });
        }
        bool any = false;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 80; ++x)
                any = any || image.getPixelAt (x, y).getAlpha() != 0;
        EXPECT_EQ (any, row.paints) << row.w << "x" << row.h;
    }
}

// Escape closes whichever of the tray or a drawer is open and is reported as used only then;
// opening one closes the other; NEW GROOVE returns to the groove view without touching the tray.
TEST (EditorTray, TrayAndDrawersExcludeEachOtherAndEscapeClosesTheTopOne)
{
    enum Event { trayButton, editButton, soundsButton, escapeKey, closeDrawer, newGrooveButton };
    struct Row
    {
        bool trayOpen;
        ViewMode mode;
        Event event;
        bool trayAfter;
        ViewMode modeAfter;
        bool consumed; // only for Escape
    };
    using M = ViewMode;
    // Rows with the tray open always start in the groove view, since the tray and a drawer cannot
    // both be open.
    const Row rows[] = {
        { false, M::groove, trayButton, true, M::groove, false },
        { true, M::groove, trayButton, false, M::groove, false },
        { false, M::sounds, trayButton, true, M::groove, false },
        { false, M::groove, editButton, false, M::edit, false },
        { true, M::groove, soundsButton, false, M::sounds, false },
        { false, M::edit, editButton, false, M::groove, false },
        { false, M::edit, soundsButton, false, M::sounds, false },
        { false, M::groove, escapeKey, false, M::groove, false },
        { true, M::groove, escapeKey, false, M::groove, true },
        { false, M::sounds, escapeKey, false, M::groove, true },
        { false, M::edit, closeDrawer, false, M::groove, false },
        { true, M::groove, newGrooveButton, true, M::groove, false },
        { false, M::sounds, newGrooveButton, false, M::groove, false },
    };
    EditorFixture f;
    for (const auto& row : rows)
    {
        SCOPED_TRACE ("tray " + juce::String ((int) row.trayOpen) + " mode " + juce::String ((int) row.mode) + " event "
                      + juce::String ((int) row.event));
        // The tray is closed before the mode is set and reopened after, so setting a drawer mode
        // cannot close a tray left open by the previous row; the assertion then confirms the
        // starting mode.
        f.editor.setControlTrayOpen (false);
        f.editor.setViewMode (row.mode);
        f.editor.setControlTrayOpen (row.trayOpen);
        ASSERT_EQ (f.editor.getView().getViewMode(), row.mode);

        bool consumed = false;
        switch (row.event)
        {
            case trayButton: f.click ("workbench-toggle"); break;
            case editButton: f.click ("nav-edit"); break;
            case soundsButton: f.click ("nav-sounds"); break;
            case escapeKey: consumed = f.escape(); break;
            case closeDrawer: f.editor.returnToGroove(); break;
            case newGrooveButton: f.click ("new-groove"); break;
        }
        EXPECT_EQ (f.editor.isControlTrayOpen(), row.trayAfter);
        EXPECT_EQ (f.editor.getView().getViewMode(), row.modeAfter);
        EXPECT_EQ (consumed, row.consumed);
        // The toggle states of the two drawer buttons and the tray button must follow the state
        // after every event, including changes that did not come from those buttons.
        EXPECT_EQ (f.button ("nav-edit").getToggleState(), row.modeAfter == M::edit);
        EXPECT_EQ (f.button ("nav-sounds").getToggleState(), row.modeAfter == M::sounds);
        EXPECT_EQ (f.button ("workbench-toggle").getToggleState(), row.trayAfter);
        EXPECT_EQ (f.editor.findChildWithID ("history-new")->isVisible(), row.trayAfter);
        EXPECT_EQ (f.editor.findChildWithID ("mutation-fx")->isVisible(), row.trayAfter);
        EXPECT_EQ (f.editor.findChildWithID ("activity-rail")->isVisible(), row.trayAfter);
        // Export stays visible whatever the tray and drawer states are, as do the other header
        // buttons checked in the next test.
        EXPECT_TRUE (f.editor.findChildWithID ("export")->isVisible());
    }
    // With nothing to close the window does not consume an ordinary key, so it can pass on to the
    // host.
    EXPECT_FALSE (f.editor.keyPressed (juce::KeyPress ('a')));
}

TEST (EditorTray, NineteenControlsShowExactlyWhileTheTrayIsOpen)
{
    EditorFixture f;
    const char* trayIds[] = { "activity-rail", "evolution-rail", "sample-variety-rail", "vozedad-rail", "length-selector",
                              "learn-midi", "load-dna", "texture-target", "clear-texture-target", "history-previous",
                              "history-next", "history-new", "mutation-master", "mutation-pattern", "mutation-sample",
                              "mutation-timing", "mutation-velocity", "mutation-texture", "mutation-fx" };
    const char* headerIds[] = { "add-sounds", "clear-sounds", "new-groove", "random", "nav-edit", "nav-sounds", "export",
                                "workbench-toggle" };
    // Closing again after opening checks that every tray control hides once more, not only in the
    // window's first state.
    for (const bool open : { false, true, false })
    {
        f.editor.setControlTrayOpen (open);
        for (const char* id : trayIds)
            EXPECT_EQ (f.child (id).isVisible(), open) << id;
        for (const char* id : headerIds)
            EXPECT_TRUE (f.child (id).isVisible()) << id;
        EXPECT_TRUE (f.editor.getStatusLabel().isVisible());
        // The tray button stays in front of every control (only the tooltip window floats above).
        juce::Component* front = nullptr;
        // Children are kept in z-order with the frontmost last, so the last child that is not
        // always-on-top is the one in front of all controls.
        for (auto* c : f.editor.getChildren())
            if (! c->isAlwaysOnTop())
                front = c;
        EXPECT_EQ (front, &f.child ("workbench-toggle"));
        EXPECT_EQ (f.button ("workbench-toggle").getTooltip(), open ? "Hide controls" : "Show controls");
        EXPECT_EQ (f.button ("workbench-toggle").getHelpText(),
                   open ? "Hide the control tray. Escape also closes it." : "Show the single control tray. Press Escape to close it.");
    }
}

// Rails and toggles write their parameter when moved and follow a change the host makes from
// another thread; the length selector maps its item IDs onto the bars parameter both ways.
TEST (EditorAttachments, EachControlMovesItsParameterAndFollowsHostAutomation)
{
    EditorFixture f;
    f.editor.setControlTrayOpen (true);
    auto& tree = f.processor->getParameterTree();
    auto param = [&] (const char* id) -> juce::RangedAudioParameter& { return *tree.getParameter (id); };

    const std::pair<const char*, const char*> rails[] = {
        { "activity-rail", "density" }, { "evolution-rail", "chaos" }, { "sample-variety-rail", "species" }, { "vozedad-rail", "unify" }
    };
    for (const auto& [id, parameterId] : rails)
    {
        SCOPED_TRACE (id);
        auto& rail = dynamic_cast<juce::Slider&> (f.child (id));
        auto& p = param (parameterId);
        // sendNotificationSync makes the slider's listener, and so the parameter write, happen
        // before the next line reads the value.
        rail.setValue (rail.getMaximum(), juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (p.getValue(), 1.0f);
        rail.setValue (rail.getMinimum(), juce::sendNotificationSync);
        EXPECT_FLOAT_EQ (p.getValue(), 0.0f);

        automateFromHostThread (p, 0.25f);
        // The rail works in plain parameter values, so the expected position is the parameter's
        // conversion of 0.25 out of the normalised range.
        const double expected = p.convertFrom0to1 (0.25f);
        // The host-thread change reaches the rail only through a posted update, so the test pumps
        // messages until the value arrives instead of reading it at once.
        EXPECT_TRUE (dispatchUntil ([&] { return std::abs (rail.getValue() - expected) < 1e-6; }))
            << rail.getValue() << " vs " << expected;
    }

    const std::pair<const char*, const char*> toggles[] = {
        { "mutation-master", "mutation" },          { "mutation-pattern", "mutatePattern" },
        { "mutation-sample", "mutateSample" },      { "mutation-timing", "mutateTiming" },
        { "mutation-velocity", "mutateVelocity" },  { "mutation-texture", "mutateTexture" },
        { "mutation-fx", "mutateFx" },
    };
    for (const auto& [id, parameterId] : toggles)
    {
        SCOPED_TRACE (id);
        auto& toggle = f.button (id);
        auto& p = param (parameterId);
        // A toggle reads as on when the parameter's normalised value is 0.5 or above.
        EXPECT_EQ (toggle.getToggleState(), p.getValue() >= 0.5f);
        const bool before = toggle.getToggleState();
        f.click (id);
        EXPECT_EQ (p.getValue() >= 0.5f, ! before);

        // Automating the value back to where it started checks the opposite direction: the toggle
        // must return to its earlier state.
        automateFromHostThread (p, before ? 1.0f : 0.0f);
        EXPECT_TRUE (dispatchUntil ([&] { return toggle.getToggleState() == before; }));
    }

    auto& lengths = dynamic_cast<juce::ComboBox&> (f.child ("length-selector"));
    auto& bars = param ("bars");
    // ID 3 is the third item, so the default bars value shows as 64.
    EXPECT_EQ (lengths.getSelectedId(), 3); // the default 64 bars
    lengths.setSelectedId (6, juce::sendNotificationSync);
    EXPECT_EQ (bars.getCurrentValueAsText(), "Endless");
    lengths.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (bars.getCurrentValueAsText(), "8 Bars");
    // A host change to the plain value 1 must select item ID 2, whose text is 32.
    automateFromHostThread (bars, bars.convertTo0to1 (1.0f));
    EXPECT_TRUE (dispatchUntil ([&] { return lengths.getSelectedId() == 2; }));
    EXPECT_EQ (lengths.getText(), "32");
}

// Arguments are, in order, whether a worker is busy, the window's export message, the processor's
// text and the missing-sample count. While busy the processor's text wins, even over an export
// message; when idle an export message wins; failure texts stand whatever the missing count; an
// ordinary ready message gives way to the missing count or an empty line.
TEST (EditorStatus, StatusLineRules)
{
    struct Row
    {
        bool workerBusy;
        const char* exportMessage;
        const char* processorText;
        int missing;
        const char* expected;
    };
    // "Terrors of the deep" is shown as it stands while "couldnot" is dropped, and a count of 1
    // still reads "1 missing samples".
    const Row rows[] = {
        { true, "Export written", "Importing 4 of 9 sounds", 3, "Importing 4 of 9 sounds" },
        { true, "", "", 3, "" },
        { false, "Export written", "Import failed", 3, "Export written" },
        { false, "", "Sound import FAILED / kept the old pool", 3, "Sound import FAILED / kept the old pool" },
        { false, "", "Preset Error: wrong extension", 0, "Preset Error: wrong extension" },
        { false, "", "Loop could NOT be analysed", 0, "Loop could NOT be analysed" },
        { false, "", "Terrors of the deep", 0, "Terrors of the deep" },
        { false, "", "New Pocket groove ready / locks preserved", 3, "3 missing samples" },
        { false, "", "New Pocket groove ready / locks preserved", 1, "1 missing samples" },
        { false, "", "New Pocket groove ready / locks preserved", 0, "" },
        { false, "", "couldnot", 0, "" },
    };
    for (const auto& row : rows)
        EXPECT_EQ (composeStatusLine ({ row.workerBusy, row.exportMessage, row.processorText, row.missing }), row.expected)
            << row.processorText << " / " << row.exportMessage;
}

TEST (EditorStatus, ProgressFollowsTheBusyWorkerInOrderAndHidesWhenIdle)
{
    struct Row
    {
        bool exportBusy, importBusy, trainingBusy, textureBusy;
        double expected;
        bool visible;
    };
    // Export comes first, then import, then training, then texture analysis; with nothing busy the
    // value stays on the texture analysis's 0.3 but the strip is hidden.
    const Row rows[] = {
        { true, true, true, true, 0.9, true },    { false, true, true, true, 0.1, true },
        { false, false, true, true, 0.2, true },  { false, false, false, true, 0.3, true },
        { false, false, false, false, 0.3, false },
    };
    for (const auto& row : rows)
    {
        DisplaySnapshot s;
        s.sampleAnalysisBusy = row.importBusy;
        // Each worker gets a different progress value so the returned value shows which one was
        // chosen.
        s.sampleAnalysisProgress = 0.1f;
        s.trainingBusy = row.trainingBusy;
        s.trainingProgress = 0.2f;
        s.textureAnalysisBusy = row.textureBusy;
        s.textureAnalysisProgress = 0.3f;
        const auto p = progressOf (s, row.exportBusy, 0.9f);
        EXPECT_NEAR (p.value, row.expected, 1e-6);
        EXPECT_EQ (p.visible, row.visible);
    }
}

TEST (EditorStatus, TrayButtonTextsNameTheCurrentDnaAndTarget)
{
    // An empty name reads as House for the rhythm DNA.
    const auto house = rhythmDnaButtonTexts ({});
    EXPECT_EQ (house.tooltip, "DNA: House / load preset");
    const auto learned = rhythmDnaButtonTexts ("Broken Funk");
    EXPECT_EQ (learned.title, "Load rhythm DNA, current Broken Funk");
    EXPECT_EQ (learned.description, "Current rhythm DNA is Broken Funk. Press to load a portable preset.");
    const auto loop = textureTargetButtonTexts (true, "dusty loop");
    EXPECT_EQ (loop.title, "Choose texture target, current dusty loop");
    EXPECT_EQ (loop.description, "Current texture target is dusty loop. Press to analyse a different reference loop locally.");
    EXPECT_EQ (loop.tooltip, "TGT: dusty loop / replace");
    // A stale name without an active target reads "none".
    EXPECT_EQ (textureTargetButtonTexts (false, "dusty loop").title, "Choose texture target, current none");
}

// An export message stays on the line over timer ticks while the processor repeats the same text;
// the next different processor text replaces it and clears the window's message.
TEST (EditorStatus, TheWindowsMessageGivesWayToTheNextProcessorMessage)
{
    EditorFixture f;
    f.processor->setStatusText ("New Pocket groove ready / locks preserved");
    f.editor.setExportMessage ("Export written to Music");
    // Three ticks show that unchanged processor text never pushes the export message out.
    for (int tick = 0; tick < 3; ++tick)
    {
        f.editor.timerCallback();
        EXPECT_EQ (f.editor.getStatusLabel().getText(), "Export written to Music");
    }

    f.processor->setStatusText ("Texture Target analysis failed / kept the old one");
    f.editor.timerCallback();
    EXPECT_EQ (f.editor.getStatusLabel().getText(), "Texture Target analysis failed / kept the old one");
    EXPECT_EQ (f.editor.getExportMessage(), "");

    // A plain result after a message: the line is empty again, not stuck on the message.
    f.editor.setExportMessage ("Complete rebuild info copied to the clipboard");
    f.editor.timerCallback();
    EXPECT_EQ (f.editor.getStatusLabel().getText(), "Complete rebuild info copied to the clipboard");
    // An ordinary result with no missing sounds composes to an empty line, so the earlier message
    // does not linger.
    f.processor->setStatusText ("Sounds cleared / groove and locks preserved");
    f.editor.timerCallback();
    EXPECT_EQ (f.editor.getStatusLabel().getText(), "");
}

// A fresh processor has no sounds and no texture target and no worker is busy, so both clear
// buttons are disabled and the progress strip is hidden.
TEST (EditorStatus, EnabledStatesFollowTheSnapshot)
{
    EditorFixture f;
    f.editor.setControlTrayOpen (true);
    EXPECT_FALSE (f.button ("clear-sounds").isEnabled());        // no sounds
    EXPECT_FALSE (f.button ("clear-texture-target").isEnabled()); // no target
    EXPECT_TRUE (f.button ("learn-midi").isEnabled());
    EXPECT_TRUE (f.button ("texture-target").isEnabled());
    EXPECT_FALSE (f.editor.getProgressBar().isVisible());
}

// PREVIOUS from seed 1 wraps to 16777215 and NEXT from there wraps back to 1; returning to any
// seed must give back the groove first seen for it, and distinct seeds give distinct grooves.
TEST (EditorHistory, PreviousNextAndNewWalkTheSeedsAndTheirGrooves)
{
    EditorFixture f;
    f.editor.setControlTrayOpen (true);
    auto seedText = [&] { return f.processor->getParameterTree().getParameter ("seed")->getCurrentValueAsText(); };

    // The seed is set with its second argument true, and settle then applies the rebuild so the
    // view's snapshot holds seed 1's groove.
    f.processor->setSeed (1, true);
    f.settle();
    const auto grooveAt1 = grooveDigest (f.editor.getView().getSnapshot());

    struct Step
    {
        const char* button;
        std::uint64_t seedAfter; // 0: a NEW seed, checked below
    };
    const Step steps[] = { { "history-previous", 16777215 }, { "history-next", 1 }, { "history-next", 2 },
                           { "history-previous", 1 } };
    // Records the digest of each seed's groove so a later visit to the same seed can be compared
    // against the first.
    std::map<std::uint64_t, std::uint64_t> grooveBySeed { { 1, grooveAt1 } };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.button);
        f.click (step.button);
        f.settle();
        EXPECT_EQ (f.processor->getSeed(), step.seedAfter);
        EXPECT_EQ (seedText(), juce::String (step.seedAfter));
        const auto groove = grooveDigest (f.editor.getView().getSnapshot());
        // The first visit to a seed only records its digest; later visits, such as the final
        // PREVIOUS back to 1, must match it.
        if (auto known = grooveBySeed.find (step.seedAfter); known != grooveBySeed.end())
        {
            EXPECT_EQ (groove, known->second) << "the same seed must give back the same groove";
        }
        grooveBySeed[step.seedAfter] = groove;
    }
    EXPECT_NE (grooveBySeed[1], grooveBySeed[2]);
    EXPECT_NE (grooveBySeed[1], grooveBySeed[16777215]);

    // NEW from seed 1 always lands on the same seed, also in a fresh window on a fresh processor.
    f.click ("history-new");
    f.settle();
    // The new seed must lie inside the same 1..16777215 range the history wraps around.
    const auto newFrom1 = f.processor->getSeed();
    EXPECT_NE (newFrom1, 1u);
    EXPECT_GE (newFrom1, 1u);
    EXPECT_LE (newFrom1, 16777215u);
    EXPECT_NE (grooveDigest (f.editor.getView().getSnapshot()), grooveBySeed[1]);

    // A second processor and window, started from seed 1, must reach the same NEW seed, so that
    // seed depends only on the starting seed and not on the first window's history.
    EditorFixture other;
    other.processor->setSeed (1, true);
    other.settle();
    other.editor.setControlTrayOpen (true);
    other.click ("history-new");
    other.settle();
    EXPECT_EQ (other.processor->getSeed(), newFrom1);
}

// Starts in the rhythm drawer at seed 500; NEW GROOVE must return to the groove view, reset the
// variation strip to page 0 with nothing selected, and change the seed.
TEST (EditorActions, NewGrooveResetsTheVariationStripAndChangesTheSeed)
{
    EditorFixture f;
    f.processor->setSeed (500, true);
    f.settle();
    f.editor.setViewMode (ViewMode::edit);
    f.click ("new-groove");
    f.settle();
    EXPECT_EQ (f.editor.getView().getViewMode(), ViewMode::groove);
    EXPECT_EQ (f.editor.getView().getVariationPage(), 0u);
    EXPECT_FALSE (f.editor.getView().getSelectedVariation().has_value());
    EXPECT_NE (f.processor->getSeed(), 500u);
}

TEST (HarvestButton, DragDistanceRoundsTheHypotenuse)
{
    struct Row
    {
        juce::Point<int> from, to;
        int expected;
    };
    // For instance (4, 5) gives the square root of 41, about 6.40, which rounds to 6, while (5, 5)
    // gives about 7.07 and rounds to 7; only the difference between the points counts, so (10, 10)
    // to (5, 14) also gives 6.
    const Row rows[] = { { { 0, 0 }, { 6, 0 }, 6 }, { { 0, 0 }, { 7, 0 }, 7 }, { { 0, 0 }, { 4, 5 }, 6 },
                         { { 0, 0 }, { 5, 5 }, 7 }, { { 10, 10 }, { 5, 14 }, 6 }, { { 3, 3 }, { 3, -4 }, 7 } };
    for (const auto& row : rows)
        EXPECT_EQ (dragDistance (row.from, row.to), row.expected);
}

TEST (HarvestButton, ADragFiresOnceAt7PixelsAndReleaseRearms)
{
    // The export button's name and text are both EXPORT, unlike the symbol it shows in the window,
    // which comes from the editor's own setup.
    HarvestButton button;
    EXPECT_EQ (button.getName(), "EXPORT");
    EXPECT_EQ (button.getButtonText(), "EXPORT");
    button.setBounds (0, 0, 38, 36);
    int fired = 0;
    button.dragCallback = [&] { ++fired; };
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // Every event carries a mouse-down position of (10, 10), so the drag distance is measured from
    // there.
    auto event = [&] (float x, float y) {
        return juce::MouseEvent (source, { x, y }, {}, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &button, &button, now, { 10.0f, 10.0f },
                                 now, 1, true);
    };
    button.mouseDrag (event (16, 10)); // 6 px
    EXPECT_EQ (fired, 0);
    // The 7 px step reaches the threshold and fires; the move to 20 px stays in the same press and
    // must not fire again.
    button.mouseDrag (event (17, 10)); // 7 px
    button.mouseDrag (event (30, 10));
    EXPECT_EQ (fired, 1);
    EXPECT_TRUE (button.hasDragFired());
    // Releasing the mouse clears the fired flag, so the next press can fire once more at 7 px.
    button.mouseUp (event (30, 10));
    EXPECT_FALSE (button.hasDragFired());
    button.mouseDrag (event (10, 17));
    EXPECT_EQ (fired, 2);
}

// runGuarded catches standard exceptions and any other thrown value, puts the given failure text
// on the status line and lets the window carry on.
TEST (EditorActions, AFailingActionStaysInsideTheCallbackAndTheWindowKeepsWorking)
{
    EditorFixture f;
    struct Row
    {
        const char* failureText;
        std::function<void()> action;
    };
    const Row rows[] = {
        { "Out of memory failed safely", [] { throw std::bad_alloc(); } },
        { "Runtime failed safely", [] { throw std::runtime_error ("boom"); } },
        { "Anything failed safely", [] { throw 42; } },
    };
    for (const auto& row : rows)
    {
        EXPECT_NO_THROW (f.editor.runGuarded (row.failureText, row.action));
        EXPECT_EQ (f.editor.getStatusLabel().getText(), row.failureText);
        // The failure text must survive a timer tick while the processor's text is unchanged.
        f.editor.timerCallback();
        EXPECT_EQ (f.editor.getStatusLabel().getText(), row.failureText) << "the message stays until the processor speaks";

        // The window still works: the tray opens and closes, and the next
        // processor message replaces the failure text.
        f.click ("workbench-toggle");
        EXPECT_TRUE (f.editor.isControlTrayOpen());
        EXPECT_TRUE (f.escape());
        f.processor->setStatusText (juce::String ("Import failed after ") + row.failureText);
        f.editor.timerCallback();
        EXPECT_EQ (f.editor.getStatusLabel().getText(), juce::String ("Import failed after ") + row.failureText);
    }
    // Without a throw runGuarded simply runs the action.
    bool ran = false;
    f.editor.runGuarded ("unused", [&] { ran = true; });
    EXPECT_TRUE (ran);
}

// The button can be toggled but a click does not flip it, so its state comes only from the window
// through setToggleState.
TEST (WorkbenchToggleButton, OuterDotsSwapEndsWhileTheTrayIsOpen)
{
    WorkbenchToggleButton button;
    EXPECT_EQ (button.getName(), "Control tray");
    EXPECT_TRUE (button.isToggleable());
    EXPECT_FALSE (button.getClickingTogglesState());
    button.setSize (60, 60); // W = H = 46, lines 34 long from x 13, at y 13, 30 and 47
    struct Row
    {
        bool on;
        int x, y;
        bool dark;
    };
    const Row rows[] = {
        { false, 17, 14, true },  { false, 43, 14, false }, { false, 43, 48, true }, { false, 17, 48, false },
        { true, 17, 14, false },  { true, 43, 14, true },   { true, 43, 48, false }, { true, 17, 48, true },
        { false, 30, 31, true },  { true, 30, 31, true }, // the middle dot stays
    };
    // Each row paints the button afresh into a transparent image and counts a pixel as dark when
    // its alpha is above 128.
    for (const auto& row : rows)
    {
        button.setToggleState (row.on, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 60, 60, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            button.paintButton (g, false, false);
        }
        const auto pixel = image.getPixelAt (row.x, row.y);
        EXPECT_EQ (pixel.getAlpha() > 128, row.dark) << "on " << row.on << " at " << row.x << "," << row.y;
    }
}

namespace
{
// Waits for the window's state by running the message loop; the editor's own
// 33 ms timer keeps messages coming, and the bound only turns a hang into a failure.
template <typename Condition>
bool runMessagesUntil (Condition condition)
{
    // The 120 second bound turns a stuck export into a failed assertion instead of a hung run.
    const auto end = juce::Time::getMillisecondCounter() + 120000;
    while (! condition() && juce::Time::getMillisecondCounter() < end)
        juce::dispatchNextMessageOnSystemQueue (false);
    return condition();
}

int filesIn (const juce::File& folder)
{
    // Counts entries directly in the folder, files and subfolders alike, without looking deeper.
    return folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
}
} // namespace

// The export thread's report arrives as a posted message, which sets the window's export message;
// a timer tick then carries it to the status line.
TEST (EditorExport, AReportFromTheExportThreadReachesTheStatusLine)
{
    EditorFixture f;
    test::TempFolder out;
    ExportSettings settings;
    settings.baseName = "Window";
    // Setting the bars parameter and settling before the snapshot makes the export render the
    // 8-bar arrangement.
    f.processor->getParameterTree().getParameter ("bars")->setValueNotifyingHost (0.0f); // 8 bars
    f.settle();
    ASSERT_TRUE (f.editor.getExportService().startExport (f.processor->captureExportSnapshot(), settings, out.get()));
    // Both the message and the service no longer being busy are awaited, so the progress checks
    // below see an idle window.
    ASSERT_TRUE (runMessagesUntil ([&] { return f.editor.getExportMessage().isNotEmpty() && ! f.editor.getExportService().isBusy(); }));
    f.editor.timerCallback();
    EXPECT_EQ (f.editor.getStatusLabel().getText(), "8 export files ready");
    EXPECT_FALSE (f.editor.getProgressBar().isVisible());
    EXPECT_DOUBLE_EQ (f.editor.getProgressValue(), 0.0) << "idle: the strip follows the texture analysis again";
    EXPECT_EQ (filesIn (out.get()), 8);
}

// Closing the window while a long export is running stops it and leaves no file behind in the
// output folder.
TEST (EditorExport, ClosingTheWindowDuringAnExportEndsItAndRollsItBack)
{
    EditorFixture f;
    test::TempFolder out;
    ExportSettings settings;
    settings.baseName = "Closing";
    f.processor->getParameterTree().getParameter ("bars")->setValueNotifyingHost (0.8f); // 256 bars
    f.settle();
    ASSERT_TRUE (f.editor.getExportService().startExport (f.processor->captureExportSnapshot(), settings, out.get()));
    f.created.reset(); // waits for the export thread, which stops at its next chunk
    EXPECT_EQ (filesIn (out.get()), 0);
    // Any report the thread posted before it stopped is delivered here with the window already
    // gone.
    drainMessages(); // a report that was still on its way finds no window
}

// With only the export busy, its message stands over the processor's ordinary text and the strip
// is visible.
TEST (EditorExport, WhileOnlyAnExportRendersItsMessageAndProgressShow)
{
    EditorFixture f;
    test::TempFolder out;
    ExportSettings settings;
    settings.baseName = "Long";
    f.processor->getParameterTree().getParameter ("bars")->setValueNotifyingHost (0.8f); // 256 bars, seconds of rendering
    f.settle();
    f.processor->setStatusText ("New Pocket groove ready / locks preserved");
    f.editor.setExportMessage ("Rendering the current arrangement off the audio thread...");
    // Busy from the moment the job is accepted until the window stops the worker.
    ASSERT_TRUE (f.editor.getExportService().startExport (f.processor->captureExportSnapshot(), settings, out.get()));
    f.editor.timerCallback();
    EXPECT_EQ (f.editor.getStatusLabel().getText(), "Rendering the current arrangement off the audio thread...");
    EXPECT_TRUE (f.editor.getProgressBar().isVisible());
    // The window is closed mid-render here as well, so the long export leaves no file behind.
    f.created.reset();
    EXPECT_EQ (filesIn (out.get()), 0);
}

namespace
{
// The window tests below show real windows.
const veldmoran::test::WindowManagerAtoms windowManagerAtoms;
} // namespace

// Closing the window while one of its controls, or a button of the view, holds the keyboard
// focus: the focus leaves before any part goes, so no part is handed it half-destroyed (the
// view's focus callback would read its freed hit lists).
TEST (EditorLifetime, ClosingTheWindowHandsTheFocusToNoPartOfIt)
{
    // Each row opens its own window, puts it on screen so focus is real, gives the named control
    // the keyboard focus and then closes the window while watching every part go.
    struct Row
    {
        const char* what;
        const char* id;
        ViewMode mode;
        bool tray;
    };
    const Row rows[] = {
        { "a variation choice of the view", "variation-choice-subtle", ViewMode::groove, false },
        { "DRAW of the rhythm drawer", "groove-draw", ViewMode::edit, false },
        { "a bar tab of the rhythm drawer", "edit-pair-1-2", ViewMode::edit, false },
        { "NEW GROOVE of the header", "new-groove", ViewMode::groove, false },
        { "a rail of the open tray", "activity-rail", ViewMode::groove, true },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        EditorFixture f;
        // A real on-screen window is needed for grabKeyboardFocus to take effect; placing it away
        // from the pointer keeps hover from reaching the controls.
        test::showAsWindowAwayFromPointer (f.editor);
        // The drawer mode and tray state are set first so the control named in the row, such as
        // groove-draw in the rhythm drawer or a rail of the tray, exists and is shown.
        f.editor.setViewMode (row.mode);
        f.editor.setControlTrayOpen (row.tray);
        auto* control = test::findInTree (f.editor, row.id);
        ASSERT_NE (control, nullptr);
        control->grabKeyboardFocus();
        ASSERT_TRUE (control->hasKeyboardFocus (false));

        // The probe is created after the focus is set, watching the window and its parts as they
        // are destroyed.
        test::FocusTeardownProbe probe (f.editor, "the window");
        f.created.reset();
        // Every watched part must be gone, none may still hold the focus as it goes, and
        // afterwards no component has the focus at all.
        EXPECT_EQ (probe.goneCount(), probe.watchedCount());
        EXPECT_TRUE (probe.goneWithFocusInside().empty()) << probe.report();
        EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), nullptr);
    }
}

namespace
{
// The change gestures the host hears of through the processor, by parameter index.
class GestureCount : public juce::AudioProcessorListener
{
public:
    // Value changes and processor changes are ignored; only gesture begins and ends are counted.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        // The lock lets the counts be read safely from the test thread even if a notification
        // arrives on another thread.
        const std::lock_guard<std::mutex> guard (lock);
        ++begun[index];
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        const std::lock_guard<std::mutex> guard (lock);
        ++ended[index];
    }

    // Unknown indices read as zero because the map's operator[] inserts a zero count.
    std::pair<int, int> of (int index)
    {
        const std::lock_guard<std::mutex> guard (lock);
        return { begun[index], ended[index] };
    }

private:
    std::mutex lock;
    std::map<int, int> begun, ended;
};

// Builds a left-button event on the component with the given position and press position; the last
// argument marks it as a drag whenever the two differ.
juce::MouseEvent leftButtonEvent (juce::Component& c, juce::Point<float> at, juce::Point<float> downAt)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), at, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, downAt, now, 1, at != downAt };
}
} // namespace

// A drag on a rail is one gesture for the host, and it ends exactly once however the drag
// ends: the mouse coming up, the tray closing under the pointer, or the window closing before
// the mouse comes up (a host in touch or latch mode would otherwise keep writing the value).
TEST (EditorLifetime, EachRailGestureEndsOnceHoweverTheDragEnds)
{
    enum class End { mouseUp, trayClosedThenMouseUp, windowClosed, trayClosedThenWindowClosed };
    struct Row
    {
        const char* rail;
        const char* parameterId;
        End end;
    };
    const Row rows[] = {
        { "activity-rail", "density", End::windowClosed },
        { "evolution-rail", "chaos", End::windowClosed },
        { "sample-variety-rail", "species", End::windowClosed },
        { "vozedad-rail", "unify", End::windowClosed },
        { "activity-rail", "density", End::trayClosedThenWindowClosed },
        { "activity-rail", "density", End::mouseUp },
        { "evolution-rail", "chaos", End::trayClosedThenMouseUp },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (juce::String (row.rail) + " " + juce::String ((int) row.end));
        EditorFixture f;
        // Declared after the fixture, so it is destroyed first; removing it from the processor at
        // the end of each row keeps the processor from holding a pointer to a destroyed listener.
        GestureCount gestures;
        f.processor->addListener (&gestures);
        f.editor.setControlTrayOpen (true);
        auto& rail = dynamic_cast<juce::Slider&> (f.child (row.rail));
        auto& parameter = *f.processor->getParameterTree().getParameter (row.parameterId);
        const int index = parameter.getParameterIndex();

        // The press sits 10 px inside the rail's left end and the drag ends 10 px inside its right
        // end, both at mid-height, which must move the parameter above 0.8.
        const auto left = juce::Point<float> (10.0f, (float) rail.getHeight() / 2.0f);
        const auto right = juce::Point<float> ((float) rail.getWidth() - 10.0f, left.y);
        rail.mouseDown (leftButtonEvent (rail, left, left));
        rail.mouseDrag (leftButtonEvent (rail, right, left));
        EXPECT_GT (parameter.getValue(), 0.8f) << "the drag moved the parameter";
        // The drag has begun one gesture and ended none, whichever path the row takes afterwards.
        EXPECT_EQ (gestures.of (index), std::make_pair (1, 0));

        if (row.end == End::trayClosedThenMouseUp || row.end == End::trayClosedThenWindowClosed)
        {
            // Escape closes the tray while the mouse is still down, hiding the rail in the middle
            // of its drag.
            ASSERT_TRUE (f.escape());
            ASSERT_FALSE (rail.isVisible());
        }
        if (row.end == End::mouseUp || row.end == End::trayClosedThenMouseUp)
        {
            // For these rows the release alone must end the gesture, before the window closes.
            rail.mouseUp (leftButtonEvent (rail, right, left));
            EXPECT_EQ (gestures.of (index), std::make_pair (1, 1));
        }
        // Closing the window must end a gesture still open, and must not end again one the mouse
        // release already ended, so every row finishes at one begin and one end.
        f.created.reset();
        EXPECT_EQ (gestures.of (index), std::make_pair (1, 1)) << "begun and ended";
        // Removed after the window has gone so any end sent during destruction is still counted.
        f.processor->removeListener (&gestures);
    }
}
