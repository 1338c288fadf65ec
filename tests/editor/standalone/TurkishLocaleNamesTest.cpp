// Names in capitals under a Turkish locale, where the framework's case folding turns "I" into a
// dotless "ı". A binary of its own: the locale is the whole process's.
#include <gtest/gtest.h>

#include "editor/DropRouting.h"
#include "editor/EditorStatus.h"
#include "editor/UiFonts.h"
#include "editor/VeldmoranAudioProcessorEditor.h"
#include "learning/MidiTestFiles.h"
#include "platform/AsciiCase.h"
#include "processor/GatedProcessor.h"
#include "support/AudioFixtures.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"
#include "support/TurkishLocale.h"

#include <fnmatch.h>

#include <algorithm>
#include <functional>
#include <memory>

using namespace veldmoran;

namespace
{
juce::String utf8 (const char* bytes)
{
    return juce::String (juce::CharPointer_UTF8 (bytes));
}

bool writeSound (juce::AudioFormat& format, const juce::File& file, double seconds = 0.3, double spacing = 1.0)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), 48000.0, 1, 24, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    const int frames = (int) (seconds * 48000.0);
    juce::AudioBuffer<float> buffer (1, frames);
    for (int i = 0; i < frames; ++i)
        buffer.setSample (0, i, test::drumLoopSample (48000.0, spacing, i));
    return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// What the Linux choosers do with a pattern list: JUCE's own chooser shows the files its
// WildcardFileFilter takes (folding case through the locale), the native dialogs the files one
// of the patterns matches letter for letter (a glob as fnmatch reads it).
bool ownChooserOffers (const juce::String& patterns, const juce::File& file)
{
    return juce::WildcardFileFilter (patterns, "*", {}).isFileSuitable (file);
}

bool nativeChooserOffers (const juce::String& patterns, const juce::File& file)
{
    juce::StringArray globs;
    globs.addTokens (patterns, ";,|", "\"");
    for (const auto& glob : globs)
        if (::fnmatch (glob.toRawUTF8(), file.getFileName().toRawUTF8(), 0) == 0)
            return true;
    return false;
}

// A real processor and its window, made under the Turkish locale, the worker results counted.
struct LocaleFixture
{
    test::ScopedTurkishLocale turkish;
    test::ScopedUserFolders userFolders;
    test::TempFolder files;
    test::TempFolder presets;
    std::unique_ptr<test::GatedProcessor> processor = std::make_unique<test::GatedProcessor> (presets.get().getFullPathName());
    std::unique_ptr<juce::AudioProcessorEditor> created { processor->createEditor() };
    VeldmoranAudioProcessorEditor& editor = dynamic_cast<VeldmoranAudioProcessorEditor&> (*created);

    ~LocaleFixture()
    {
        created.reset();
        processor.reset();
    }

    // Drops the files on an empty spot of the window with the tray closed, where the name alone
    // decides, and waits until the processor has taken the worker's result.
    bool dropAndWait (const juce::File& file)
    {
        editor.setControlTrayOpen (false);
        const auto taken = processor->results.finishedCount();
        editor.filesDropped (juce::StringArray { file.getFullPathName() }, 5, editor.getHeight() / 2);
        return processor->results.waitForFinished (taken + 1);
    }
};

enum class Kind
{
    midi,
    sound,
    preset
};

TEST (TurkishLocaleNames, CapitalNamesTakeTheirRealPaths)
{
    LocaleFixture f;
    ASSERT_TRUE (f.turkish.foldsToDotlessI()) << "the tr_TR.UTF-8 locale is missing (scripts/deps.sh generates it)";

    struct Row
    {
        const char* name;
        Kind kind;
        DropCommand dropped;
        const char* extension;
    };
    const Row rows[] = {
        { "FUNK.MID", Kind::midi, DropCommand::learnMidi, ".mid" },
        { "GROOVE.MIDI", Kind::midi, DropCommand::learnMidi, ".midi" },
        { "KICK.AIF", Kind::sound, DropCommand::importSounds, ".aif" },
        { "SNARE.AIFF", Kind::sound, DropCommand::importSounds, ".aiff" },
        { "HAT.WAV", Kind::sound, DropCommand::importSounds, ".wav" },
        { "GROOVES.RHYTHMDNA", Kind::preset, DropCommand::loadPreset, ".rhythmdna" },
    };

    juce::WavAudioFormat wav;
    juce::AiffAudioFormat aiff;
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        const auto file = f.files.child (row.name);
        const auto patterns = row.kind == Kind::midi    ? midiChooserPatterns()
                              : row.kind == Kind::sound ? audioChooserPatterns()
                                                        : presetChooserPatterns();
        EXPECT_TRUE (ownChooserOffers (patterns, file)) << patterns;
        EXPECT_TRUE (nativeChooserOffers (patterns, file)) << patterns;
        // The lower-case name is offered as before.
        EXPECT_TRUE (ownChooserOffers (patterns, f.files.child (asciiLower (row.name)))) << patterns;
        EXPECT_TRUE (nativeChooserOffers (patterns, f.files.child (asciiLower (row.name)))) << patterns;

        EXPECT_EQ (droppedExtension (file.getFullPathName()), row.extension);
        EXPECT_EQ (routeDroppedFiles (juce::StringArray { file.getFullPathName() }, {}), row.dropped);

        if (row.kind == Kind::midi)
        {
            ASSERT_TRUE (test::writeMidiFile (file, 480, test::fourOnTheFloor (2)));
            ASSERT_TRUE (f.dropAndWait (file));
            EXPECT_TRUE (f.processor->getStatusText().startsWith ("1 MIDI files learned / ")) << f.processor->getStatusText();
        }
        else if (row.kind == Kind::sound)
        {
            ASSERT_TRUE (writeSound (juce::String (row.extension) == ".wav" ? (juce::AudioFormat&) wav : aiff, file));
            ASSERT_TRUE (f.dropAndWait (file));
            EXPECT_EQ (f.processor->getStatusText(), "1 sounds ready");
            const auto identities = f.processor->getSoundIdentities();
            EXPECT_TRUE (std::any_of (identities.begin(), identities.end(),
                                      [&] (const SampleIdentity& i) { return i.path == file.getFullPathName(); }));
        }
    }

    // A loop with a capital extension is read as a Texture Target too.
    const auto loop = f.files.child ("LOOP.AIF");
    ASSERT_TRUE (writeSound (aiff, loop, 2.0, 0.25));
    const auto taken = f.processor->results.finishedCount();
    f.processor->analyseTextureTarget (loop);
    ASSERT_TRUE (f.processor->results.waitForFinished (taken + 1));
    EXPECT_EQ (f.processor->getStatusText(), "Texture Target learned from LOOP");
    EXPECT_EQ (f.processor->getTextureTargetName(), "LOOP");
}

// The import's order is the natural order of the "C" locale: "Ride" before "RIM", as "i" and "I"
// are one letter there and "d" comes before "M".
TEST (TurkishLocaleNames, ImportOrderFoldsAsciiCase)
{
    LocaleFixture f;
    ASSERT_TRUE (f.turkish.foldsToDotlessI()) << "the tr_TR.UTF-8 locale is missing (scripts/deps.sh generates it)";
    const auto folder = f.files.child ("kit");
    ASSERT_TRUE (folder.createDirectory());
    juce::WavAudioFormat wav;
    ASSERT_TRUE (writeSound (wav, folder.getChildFile ("RIM.wav")));
    ASSERT_TRUE (writeSound (wav, folder.getChildFile ("Ride.wav")));
    ASSERT_TRUE (f.dropAndWait (folder));
    ASSERT_EQ (f.processor->getStatusText(), "2 sounds ready");
    const auto library = f.processor->getSampleLibrary();
    ASSERT_NE (library, nullptr);
    juce::StringArray order;
    for (const auto& sample : library->samples)
        order.add (juce::File (sample->sourcePath).getFileName());
    EXPECT_EQ (order.joinIntoString (" | "), "Ride.wav | RIM.wav");
}

TEST (TurkishLocaleNames, RestoredProjectFindsItsCapitalAiffSound)
{
    test::ScopedUserFolders userFolders;
    test::TempFolder files;
    test::TempFolder presets;
    const auto sound = files.child (utf8 ("\xc4\xb0STANBUL.AIF"));
    juce::AiffAudioFormat aiff;
    ASSERT_TRUE (writeSound (aiff, sound));

    // The project is saved where the locale folds case as the framework expects.
    juce::MemoryBlock state;
    {
        test::GatedProcessor saving { presets.get().getFullPathName() };
        const auto taken = saving.results.finishedCount();
        saving.importSamples ({ sound.getFullPathName() });
        ASSERT_TRUE (saving.results.waitForFinished (taken + 1));
        ASSERT_EQ (saving.getStatusText(), "1 sounds ready");
        saving.getStateInformation (state);
    }

    test::ScopedTurkishLocale turkish;
    ASSERT_TRUE (turkish.foldsToDotlessI()) << "the tr_TR.UTF-8 locale is missing (scripts/deps.sh generates it)";
    test::GatedProcessor restored { presets.get().getFullPathName() };
    ASSERT_TRUE (restored.restoreAndSettle (state));
    EXPECT_EQ (restored.getUnavailableSoundCount(), 0);
    EXPECT_TRUE (restored.getMissingSamplePaths().empty());
    ASSERT_NE (restored.getSampleLibrary(), nullptr);
    EXPECT_EQ (restored.getSampleLibrary()->samples.size(), 1u);
    EXPECT_FALSE (restored.getStatusText().contains ("unavailable")) << restored.getStatusText();
}

// The ASCII words the window looks for read the same under the Turkish locale.
TEST (TurkishLocaleNames, WindowWordsFoldAsciiCase)
{
    LocaleFixture f;
    ASSERT_TRUE (f.turkish.foldsToDotlessI()) << "the tr_TR.UTF-8 locale is missing (scripts/deps.sh generates it)";

    auto* rail = f.editor.findChildWithID ("activity-rail");
    ASSERT_NE (rail, nullptr);
    EXPECT_EQ (rail->getDescription(), "Adjust activity by dragging horizontally.");
    EXPECT_EQ (rail->getHelpText(), "Use the arrow keys for fine adjustment.");
    auto* variety = dynamic_cast<juce::Slider*> (f.editor.findChildWithID ("sample-variety-rail"));
    ASSERT_NE (variety, nullptr);
    EXPECT_EQ (variety->getTooltip(), "sample variety");

    struct Problem
    {
        const char* text;
        bool problem;
    };
    for (const auto& c : { Problem { "EXPORT FAILED", true }, Problem { "Import Failed", true }, Problem { "3 sounds ready", false } })
        EXPECT_EQ (isProblemText (c.text), c.problem) << c.text;

    EXPECT_EQ (chooseFallbackFontFamily ({ "DejaVu Sans", "inter" }, "DejaVu Sans"), "inter");
    EXPECT_EQ (chooseFallbackFontStyle ({ "THIN", "MEDIUM" }, uiFontMedium), "MEDIUM");
}
} // namespace
