// Commands whose folders cannot be read or whose workers cannot start, through the real
// processor: the user is told, and nothing is left half done.

#include <gtest/gtest.h>

#include "platform/FolderWalk.h"
#include "processor/ShortOfResources.h"
#include "support/NoWorkerThreads.h"
#include "support/ScopedHome.h"
#include "support/FolderRefusal.h"
#include "support/TempFolder.h"

#include <cstring>

using namespace veldmoran;

namespace
{
using test::ScopedFolderRefusal;

// Each test gets its own user folders and temp folder. The preset folder is a temp child that is
// not created beforehand, so a test can check that nothing was saved there.
class ShortOfResources : public ::testing::Test
{
protected:
    test::ScopedUserFolders userFolders;
    test::TempFolder temp;

    std::unique_ptr<test::AnnouncingProcessor> makeProcessor()
    {
        return std::make_unique<test::AnnouncingProcessor> (temp.child ("presets").getFullPathName());
    }
};

TEST_F (ShortOfResources, AFolderThatCannotBeReadCountsAsSkipped)
{
    // Two readable sounds and grooves, one beside a locked folder and one a level down beside
    // another: each locked folder is one skipped entry, and the walk goes on past it.
    const auto kit = temp.child ("kit");
    ASSERT_TRUE (test::writeShortKick (kit.getChildFile ("a.wav")));
    ASSERT_TRUE (test::writeShortKick (kit.getChildFile ("sub/b.wav")));
    ASSERT_TRUE (test::writeShortKick (kit.getChildFile ("locked/c.wav")));
    ASSERT_TRUE (test::writeShortKick (kit.getChildFile ("sub/locked/d.wav")));
    const auto beats = temp.child ("beats");
    ASSERT_TRUE (test::writeGroove (beats.getChildFile ("a.mid")));
    ASSERT_TRUE (test::writeGroove (beats.getChildFile ("sub/b.mid")));
    ASSERT_TRUE (test::writeGroove (beats.getChildFile ("locked/c.mid")));
    ASSERT_TRUE (test::writeGroove (beats.getChildFile ("sub/locked/d.mid")));

    struct Case
    {
        juce::File folder;
        const char* imported;
        const char* learned;
    };
    // The kit has a and sub/b readable, with locked and sub/locked each skipped once. Importing a
    // locked folder directly yields 0 sounds and 1 skip. Two grooves of 28 notes give 56 note
    // events.
    const Case cases[] = {
        { kit, "2 sounds ready (2 skipped)", nullptr },
        { kit.getChildFile ("locked"), "0 sounds ready (1 skipped)", nullptr },
        { beats, nullptr, "2 MIDI files learned / 56 note events / preset saved locally / 2 skipped" },
        { beats.getChildFile ("locked"), nullptr, "No .mid or .midi files were found / 1 skipped" },
    };

    // The refusal stays in force for all four commands. They run in order on one processor, so
    // each status text is read right after its own result arrives.
    const ScopedFolderRefusal refusal;
    auto processor = makeProcessor();
    for (const auto& c : cases)
    {
        // A non-null imported text selects an import case; otherwise the case is a MIDI learn.
        if (c.imported != nullptr)
        {
            processor->importSamples ({ c.folder.getFullPathName() });
            ASSERT_TRUE (processor->imported.wait (test::resultWaitMs)) << c.folder.getFullPathName();
            EXPECT_EQ (processor->getStatusText(), c.imported) << c.folder.getFullPathName();
        }
        else
        {
            processor->learnRhythmDnaFromMidi ({ c.folder.getFullPathName() });
            ASSERT_TRUE (processor->trained.wait (test::resultWaitMs)) << c.folder.getFullPathName();
            EXPECT_EQ (processor->getStatusText(), c.learned) << c.folder.getFullPathName();
        }
    }
    // The last import readied no sounds, yet the library still holds two. So an import that yields
    // nothing leaves the earlier library in place.
    const auto library = processor->getSampleLibrary();
    ASSERT_NE (library, nullptr);
    EXPECT_EQ (library->samples.size(), 2u);
}

TEST_F (ShortOfResources, ACommandWhoseWorkerCannotStartFailsAtOnceAndTheNextOneStartsIt)
{
    const auto kick = temp.child ("kit/kick.wav");
    const auto groove = temp.child ("beats/groove.mid");
    ASSERT_TRUE (test::writeShortKick (kick));
    ASSERT_TRUE (test::writeGroove (groove));

    // While threads are refused, each command is checked right after it returns, with no wait. The
    // failure text and cleared busy flag must already be set synchronously.
    test::NoWorkerThreads noThreads;
    auto processor = makeProcessor();
    // The DNA id and library pointer are captured first so that each failed command can be shown
    // to have changed neither.
    const auto dnaBefore = processor->getCurrentRhythmDna().id;
    const auto libraryBefore = processor->getSampleLibrary();

    // Each command ends at once with its failure text and changes nothing.
    processor->importSamples ({ kick.getFullPathName() });
    EXPECT_EQ (processor->getStatusText(), "Sample import failed safely");
    EXPECT_FALSE (processor->isSampleImportBusy());
    EXPECT_EQ (processor->getSampleLibrary(), libraryBefore);

    processor->learnRhythmDnaFromMidi ({ groove.getFullPathName() });
    EXPECT_EQ (processor->getStatusText(), "Vodozu RER learning failed safely");
    EXPECT_FALSE (processor->isRhythmTrainingBusy());
    EXPECT_EQ (processor->getCurrentRhythmDna().id, dnaBefore);
    EXPECT_FALSE (temp.child ("presets").exists()) << "no preset was saved";

    processor->analyseTextureTarget (kick);
    EXPECT_EQ (processor->getStatusText(), "Texture Target analysis failed safely");
    EXPECT_FALSE (processor->isTextureTargetAnalysisBusy());
    EXPECT_TRUE (processor->getTextureTargetName().isEmpty());

    // Once threads are to be had again, each command starts its worker and finishes.
    noThreads.end();
    processor->importSamples ({ kick.getFullPathName() });
    ASSERT_TRUE (processor->imported.wait (test::resultWaitMs));
    // No skipped files here, so the status has no "(n skipped)" suffix.
    EXPECT_EQ (processor->getStatusText(), "1 sounds ready");

    processor->learnRhythmDnaFromMidi ({ groove.getFullPathName() });
    ASSERT_TRUE (processor->trained.wait (test::resultWaitMs));
    EXPECT_EQ (processor->getStatusText(), "1 MIDI files learned / 28 note events / preset saved locally");

    processor->analyseTextureTarget (kick);
    ASSERT_TRUE (processor->textureAnalysed.wait (test::resultWaitMs));
    EXPECT_EQ (processor->getStatusText(), "Texture Target learned from kick");
}

// The state chunk comes from a processor that imported one sound. Restoring that chunk starts an
// import, so it needs a worker.
TEST_F (ShortOfResources, ARestoreWhoseWorkerCannotStartSaysSo)
{
    const auto kick = temp.child ("kit/kick.wav");
    ASSERT_TRUE (test::writeShortKick (kick));

    // A saved state naming one sound.
    juce::MemoryBlock chunk;
    {
        // The source processor lives only inside this block, so it is destroyed before worker
        // threads are refused.
        auto source = makeProcessor();
        source->importSamples ({ kick.getFullPathName() });
        ASSERT_TRUE (source->imported.wait (test::resultWaitMs));
        ASSERT_EQ (source->getSampleLibrary()->samples.size(), 1u);
        source->getStateInformation (chunk);
    }

    test::NoWorkerThreads noThreads;
    auto processor = makeProcessor();
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    EXPECT_EQ (processor->getStatusText(), "Sample import failed safely");
    EXPECT_FALSE (processor->isSampleImportBusy());

    noThreads.end();
    // The same chunk is restored again once threads are available. This time the import finishes
    // with the one sound.
    processor->setStateInformation (chunk.getData(), (int) chunk.getSize());
    ASSERT_TRUE (processor->imported.wait (test::resultWaitMs));
    ASSERT_NE (processor->getSampleLibrary(), nullptr);
    EXPECT_EQ (processor->getSampleLibrary()->samples.size(), 1u);
}
} // namespace
