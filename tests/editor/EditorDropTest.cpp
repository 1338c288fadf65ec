/*
 * Tests how files dropped on the editor are routed to processor commands. droppedExtension is
 * checked on its own. Then a fixture builds a real gated processor and its editor over temporary
 * folders. The drop test runs a table of cases in order: each sets the tray state and drops paths
 * at a point. When the worker is involved, its result is held at the gate so the status shown
 * while it runs can be checked before the final text and a per-case check.
 */
#include <gtest/gtest.h>

#include "editor/DropRouting.h"
#include "editor/VeldmoranAudioProcessorEditor.h"
#include "learning/MidiTestFiles.h"
#include "processor/GatedProcessor.h"
#include "support/AudioFixtures.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <functional>

using namespace veldmoran;

namespace
{
// A real processor with its window, the worker results held at a gate the test controls.
struct DropFixture
{
    // The temporary home is declared before the ScopedHome that uses it, since members are built
    // in declaration order.
    test::TempFolder home;
    test::ScopedHome scopedHome { home.get() };
    test::TempFolder files;
    test::TempFolder presets;
    // Presets get their own folder so the learned preset can later be found there by its model id.
    std::unique_ptr<test::GatedProcessor> processor = std::make_unique<test::GatedProcessor> (presets.get().getFullPathName());
    std::unique_ptr<juce::AudioProcessorEditor> created { processor->createEditor() };
    // The reference cast throws std::bad_cast if createEditor made some other editor type, which
    // stops the fixture at once.
    VeldmoranAudioProcessorEditor& editor = dynamic_cast<VeldmoranAudioProcessorEditor&> (*created);

    // Tears down the editor, then the processor, before any temporary folder or the scoped home is
    // removed.
    ~DropFixture()
    {
        created.reset();
        processor.reset();
    }

    // Returns the centre of the child with this id, in editor coordinates, which is the point
    // filesDropped expects. It throws when no child has the id, so a drop never goes to a
    // meaningless point.
    juce::Point<int> centreOf (const char* id)
    {
        auto* c = editor.findChildWithID (id);
        if (c == nullptr)
            throw std::runtime_error (std::string ("no control ") + id);
        return c->getBounds().getCentre();
    }

    // Writes a mono 48 kHz WAV of seconds times 48000 frames from the drum loop fixture; the
    // default 0.4 s gives 19200 frames, and 2.0 s gives 96000.
    juce::File wav (const juce::String& name, double seconds = 0.4)
    {
        const auto file = files.child (name);
        EXPECT_TRUE (test::writeWav (file, 48000.0, 1, (juce::int64) (seconds * 48000.0),
                                     [] (int c, juce::int64 i) { return test::drumLoopSample (48000.0, 0.25, i, c); }));
        return file;
    }

    // Writes a MIDI file at 480 ticks per quarter holding the fourOnTheFloor(2) events.
    juce::File midi (const juce::String& name)
    {
        const auto file = files.child (name);
        EXPECT_TRUE (test::writeMidiFile (file, 480, test::fourOnTheFloor (2)));
        return file;
    }
};

// Says whether a case's drop hands work to the worker, and so must be held at the gate and
// awaited, or finishes without it.
enum class Waits
{
    forWorker,
    no
};
} // namespace

// Only the last path element's extension counts, lower-cased; a dot in a folder name under either
// slash kind yields nothing, as does an empty path.
TEST (DropRouting, ExtensionIsTakenOnlyFromTheLastNameAndLowerCased)
{
    EXPECT_EQ (droppedExtension ("/a/B.MID"), ".mid");
    EXPECT_EQ (droppedExtension ("/a.midi/groove"), "");
    EXPECT_EQ (droppedExtension ("C:\\x.rhythmdna\\groove"), "");
    EXPECT_EQ (droppedExtension ("/a/x.RhythmDNA"), ".rhythmdna");
    EXPECT_EQ (droppedExtension (""), "");
}

// Each rule of the routing reached by a drop on the real window, with files written here,
// seen through the command's own status text and its final result.
TEST (EditorDrops, EachDropReachesTheCommandItsRuleNames)
{
    DropFixture f;
    // Any non-empty list is accepted, even with an unknown extension; only an empty list is
    // refused.
    EXPECT_TRUE (f.editor.isInterestedInFileDrag (juce::StringArray { "/any/thing.txt" }));
    EXPECT_FALSE (f.editor.isInterestedInFileDrag (juce::StringArray()));

    // A learned model to load back as a preset under a capitalised extension.
    const auto a = f.midi ("A.MID");
    const auto b = f.midi ("b.midi");
    const auto kick = f.wav ("kick.wav");
    const auto loop = f.wav ("reference loop.wav", 2.0);
    const auto folder = f.files.child ("more sounds");
    ASSERT_TRUE (folder.createDirectory());
    ASSERT_TRUE (kick.copyFileTo (folder.getChildFile ("snare.wav")));

    // The texture button's position is measured with the tray closed, so a later drop there with
    // the tray still closed tests that a hidden control does not take the drop.
    f.editor.setControlTrayOpen (false);
    const auto hiddenTexture = f.centreOf ("texture-target");
    f.editor.setControlTrayOpen (true);
    const auto learnButton = f.centreOf ("learn-midi");
    const auto textureButton = f.centreOf ("texture-target");
    const auto loadButton = f.centreOf ("load-dna");
    // A point 5 pixels in from the left edge at mid-height, which the cases treat as landing on no
    // control.
    const juce::Point<int> empty { 5, f.editor.getHeight() / 2 };

    juce::File preset;
    struct Case
    {
        const char* what;
        bool trayOpen;
        juce::Point<int> at;
        std::function<juce::StringArray()> paths;
        Waits waits;
        const char* shownMeanwhile;
        const char* finalText; // null where the check names it
        std::function<void()> check;
    };
    // Checks the two-file learn and records the preset it saved, named by model id. The later
    // preset case copies that file, so the cases must run in table order.
    const auto learnedTwo = [&] {
        EXPECT_TRUE (f.processor->getStatusText().startsWith ("2 MIDI files learned / ")) << f.processor->getStatusText();
        preset = f.presets.get().getChildFile (juce::String (f.processor->getCurrentRhythmDna().id) + ".rhythmdna");
        EXPECT_TRUE (preset.existsAsFile());
    };
    const Case cases[] = {
        { "two MIDI files, tray closed", false, empty, [&] { return juce::StringArray { a.getFullPathName(), b.getFullPathName() }; },
          Waits::forWorker, "Learning Vodozu RER from MIDI locally...", nullptr, learnedTwo },
        { "MIDI and WAV, tray closed", false, empty, [&] { return juce::StringArray { a.getFullPathName(), kick.getFullPathName() }; },
          Waits::forWorker, "Discovering and analyzing locally...", "1 sounds ready (1 skipped)",
          [&] { EXPECT_EQ (f.processor->getSampleLibrary()->samples.size(), 1u) << f.processor->getStatusText(); } },
        { "WAV on the open LEARN MIDI button", true, learnButton, [&] { return juce::StringArray { kick.getFullPathName() }; },
          Waits::forWorker, "Learning Vodozu RER from MIDI locally...", "No .mid or .midi files were found",
          [&] { EXPECT_FALSE (f.processor->getStatusText().contains ("learned /")) << f.processor->getStatusText(); } },
        { "folder on the TEXTURE TARGET button", true, textureButton, [&] { return juce::StringArray { folder.getFullPathName() }; },
          Waits::forWorker, "Discovering and analyzing locally...", "1 sounds ready",
          [&] { EXPECT_EQ (f.processor->getTextureTargetName(), juce::String()); } },
        { "preset first with a WAV after it", false, empty,
          [&] {
              // Built inside the lambda because preset is only known once the first case has run.
              // The mixed-case extension shows the preset rule ignores case.
              const auto loud = f.files.child (juce::String (f.processor->getCurrentRhythmDna().id) + ".RhythmDNA");
              EXPECT_TRUE (preset.copyFileTo (loud));
              return juce::StringArray { loud.getFullPathName(), kick.getFullPathName() };
          },
          Waits::no, nullptr, nullptr,
          [&] { EXPECT_EQ (f.processor->getStatusText(), "Loaded portable Vodozu RER / " + juce::String (f.processor->getCurrentRhythmDna().name)); } },
        { "WAV on the open LOAD DNA button", true, loadButton, [&] { return juce::StringArray { kick.getFullPathName() }; },
          Waits::no, nullptr, "Choose a valid .rhythmdna preset", [] {} },
        { "loop on the hidden TEXTURE TARGET button", false, hiddenTexture, [&] { return juce::StringArray { loop.getFullPathName() }; },
          Waits::forWorker, "Discovering and analyzing locally...", "1 sounds ready",
          [&] { EXPECT_EQ (f.processor->getTextureTargetName(), juce::String()); } },
        { "loop on the open TEXTURE TARGET button", true, textureButton, [&] { return juce::StringArray { loop.getFullPathName() }; },
          Waits::forWorker, "Analyzing Texture Target locally...", "Texture Target learned from reference loop",
          [&] { EXPECT_EQ (f.processor->getTextureTargetName(), "reference loop") << f.processor->getStatusText(); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        f.editor.setControlTrayOpen (c.trayOpen);
        const auto paths = c.paths();
        // Both counts are read before the gate shuts, so the waits below count only this case's
        // result.
        const auto taken = f.processor->results.finishedCount();
        const auto arrived = f.processor->results.arrivals();
        // Shutting the gate holds the next worker result before the processor applies it.
        f.processor->results.shut();
        f.editor.filesDropped (paths, c.at.x, c.at.y);
        if (c.waits == Waits::forWorker)
        {
            // The window shows the worker's text while it runs: the result waits at the gate.
            ASSERT_TRUE (f.processor->results.waitForArrivals (arrived + 1));
            // Flushes any pending async update and fires the timer by hand, so the label shows the
            // running text without a message loop.
            f.processor->handleUpdateNowIfNeeded();
            f.editor.timerCallback();
            EXPECT_EQ (f.processor->getStatusText(), c.shownMeanwhile);
            EXPECT_EQ (f.editor.getStatusLabel().getText(), c.shownMeanwhile);
            // Releases the held result, then waits until it has been taken.
            f.processor->results.open();
            ASSERT_TRUE (f.processor->results.waitForFinished (taken + 1));
        }
        else
        {
            // These cases must finish without the worker: after the gate opens, the finished count
            // has not moved.
            f.processor->results.open();
            EXPECT_EQ (f.processor->results.finishedCount(), taken);
        }
        // A null final text means the case's own check inspects the status instead.
        if (c.finalText != nullptr)
        {
            EXPECT_EQ (f.processor->getStatusText(), c.finalText);
        }
        c.check();
    }
}
