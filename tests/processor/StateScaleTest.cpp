#include <gtest/gtest.h>

#include "GatedProcessor.h"
#include "StateChunkBytes.h"
#include "library/SampleLibrarySnapshot.h"
#include "processor/StateChunk.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"
#include "support/ThreadCpuTime.h"

#include <algorithm>
#include <atomic>
#include <limits>

using namespace veldmoran;

// Work that grows with what a state holds must grow linearly (see ThreadCpuTime.h). Of the
// searches over every sound for each sound, the cheapest, by identity id, gives about 60; the
// others 100 to 270.
namespace
{
using test::kLinearBound;
using test::leastCpuSeconds;
using test::threadCpuSeconds;

// Records the CPU time the import's result costs the processor, on the worker thread that
// hands it over, before the test may look.
class MeteredProcessor : public test::GatedProcessor
{
public:
    using GatedProcessor::GatedProcessor;

    void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot, const ImportReport& report) override
    {
        // The worker's CPU time since it handed over its last result is this import's.
        thread_local double lastResultEnd = 0.0;
        const auto start = threadCpuSeconds();
        lastImportSeconds.store (start - lastResultEnd);
        VeldmoranAudioProcessor::sampleImportFinished (std::move (snapshot), report);
        lastResultEnd = threadCpuSeconds();
        lastResultSeconds.store (lastResultEnd - start);
        imports.finish();
    }

    std::atomic<double> lastImportSeconds { 0.0 };
    std::atomic<double> lastResultSeconds { 0.0 };
};

using test::chunkTree;
using test::save;
using test::toChunk;

juce::String soundPath (int i)
{
    return "/nonexistent/kestravol-test/sound-" + juce::String (i) + ".wav";
}

// Sixteen hex digits, as the ids of real sounds have.
juce::String soundId (int i)
{
    return juce::String::toHexString ((juce::int64) i + 1).paddedLeft ('0', 16);
}

// A moved project naming `count` sounds, all gone: every other one with an exact identity.
juce::MemoryBlock chunkNamingSounds (VeldmoranAudioProcessor& processor, int count)
{
    auto tree = chunkTree (save (processor));
    auto custom = tree.getChildWithName (stateIds::customState);
    for (int i = 0; i < count; ++i)
    {
        juce::ValueTree sample (stateIds::sample);
        sample.setProperty ("path", soundPath (i), nullptr);
        if (i % 2 == 0)
        {
            sample.setProperty ("id", soundId (i), nullptr);
            sample.setProperty ("sourceStartFrame", "0", nullptr);
            sample.setProperty ("sourceEndFrame", "480", nullptr);
            sample.setProperty ("exactIdentity", "1", nullptr);
        }
        sample.setProperty ("missing", "1", nullptr);
        custom.appendChild (sample, nullptr);
    }
    return toChunk (tree);
}

// The sounds of that project found again: the saved ones under their ids and as many new ones,
// with the other half of the paths reported missing.
std::shared_ptr<const SampleLibrarySnapshot> libraryFound (int count, ImportReport& report)
{
    LibraryEntries entries;
    for (int i = 0; i < count; ++i)
    {
        auto sound = std::make_shared<PreparedSample>();
        const bool saved = i % 2 == 0;
        sound->id = soundId (saved ? i : count + i).toStdString();
        sound->sourcePath = saved ? soundPath (i) : soundPath (count + i);
        sound->displayName = "sound";
        sound->sampleRate = 48000.0;
        sound->sourceStartFrame = 0;
        sound->sourceEndFrame = 480;
        sound->audio.setSize (1, 16);
        sound->audio.clear();
        entries.push_back (std::move (sound));
        if (! saved)
            report.missingFiles.push_back (soundPath (i));
    }
    report.entryCount = count;
    report.message = "sounds ready";
    return buildLibrarySnapshot (std::move (entries));
}

class StateScaleTest : public ::testing::Test
{
protected:
    test::TempFolder folder;
    test::ScopedHome home { folder.get() };
    MeteredProcessor processor { folder.child ("presets").getFullPathName() };

    struct Costs
    {
        double restore = 0.0;
        double importResult = 0.0;
        double save = 0.0;
        double foundResult = 0.0;
    };

    Costs costsFor (const juce::MemoryBlock& chunk, int count)
    {
        Costs costs;
        costs.importResult = std::numeric_limits<double>::max();
        costs.restore = leastCpuSeconds (
            [&]
            {
                EXPECT_TRUE (processor.restoreAndSettle (chunk));
                costs.importResult = std::min (costs.importResult, processor.lastResultSeconds.load());
            });
        EXPECT_EQ ((int) processor.getReferencedSamplePaths().size(), count);
        EXPECT_EQ ((int) processor.getSoundIdentities().size(), (count + 1) / 2);
        costs.save = leastCpuSeconds ([&] { save (processor); });
        // The library is made once, outside the measure: only the processor's work counts.
        ImportReport report;
        const auto library = libraryFound (count, report);
        costs.foundResult = leastCpuSeconds ([&] { processor.sampleImportFinished (library, report); });
        EXPECT_EQ ((int) processor.getSoundIdentities().size(), count);
        return costs;
    }
};
} // namespace

TEST_F (StateScaleTest, RestoreSaveAndImportResultGrowLinearlyInTheSounds)
{
    const auto tenthChunk = chunkNamingSounds (processor, 8000);
    const auto fullChunk = chunkNamingSounds (processor, 80000);
    const auto tenth = costsFor (tenthChunk, 8000);
    const auto full = costsFor (fullChunk, 80000);
    EXPECT_LT (full.restore, kLinearBound * tenth.restore);
    EXPECT_LT (full.importResult, kLinearBound * tenth.importResult);
    EXPECT_LT (full.save, kLinearBound * tenth.save);
    EXPECT_LT (full.foundResult, kLinearBound * tenth.foundResult);
}

TEST_F (StateScaleTest, RestoreGrowsLinearlyInCustomStateCopies)
{
    const auto chunkWith = [this] (int copies)
    {
        auto tree = chunkTree (save (processor));
        for (int i = 0; i < copies; ++i)
            tree.appendChild (juce::ValueTree (stateIds::customState), nullptr);
        for (int i = 0; i < copies; ++i)
        {
            juce::ValueTree param (stateIds::param);
            param.setProperty ("id", "zz", nullptr);
            param.setProperty ("value", "1", nullptr);
            tree.appendChild (param, nullptr);
        }
        return toChunk (tree);
    };
    const auto restoreCost = [&] (const juce::MemoryBlock& chunk)
    { return leastCpuSeconds ([&] { processor.setStateInformation (chunk.getData(), (int) chunk.getSize()); }); };
    const auto tenthChunk = chunkWith (20000);
    const auto fullChunk = chunkWith (200000);
    const auto tenth = restoreCost (tenthChunk);
    const auto full = restoreCost (fullChunk);
    // Removing a copy costs little next to reading it, so the square shows late: at these sizes
    // it makes the ratio about 65, while reading the text, the same work for both sizes, keeps
    // the linear ratio near 10 (its data fits no cache at either size). Hence a bound of 25.
    EXPECT_LT (full, 25.0 * tenth);
}

TEST_F (StateScaleTest, RestoreImportGrowsLinearlyInTheFiles)
{
    // Files that are there but hold no sound: the import looks at each and refuses it.
    const auto sounds = folder.child ("sounds");
    ASSERT_TRUE (sounds.createDirectory());
    const auto chunkNamingFiles = [&] (int count)
    {
        auto tree = chunkTree (save (processor));
        auto custom = tree.getChildWithName (stateIds::customState);
        for (int i = 0; i < count; ++i)
        {
            const auto file = sounds.getChildFile ("sound-" + juce::String (i) + ".wav");
            EXPECT_TRUE (file.existsAsFile() || file.create());
            juce::ValueTree sample (stateIds::sample);
            sample.setProperty ("path", file.getFullPathName(), nullptr);
            sample.setProperty ("id", soundId (i), nullptr);
            sample.setProperty ("sourceStartFrame", "0", nullptr);
            sample.setProperty ("sourceEndFrame", "480", nullptr);
            sample.setProperty ("exactIdentity", "1", nullptr);
            custom.appendChild (sample, nullptr);
        }
        return toChunk (tree);
    };
    const auto importCost = [&] (const juce::MemoryBlock& chunk)
    {
        double least = std::numeric_limits<double>::max();
        for (int run = 0; run < 3; ++run)
        {
            EXPECT_TRUE (processor.restoreAndSettle (chunk));
            least = std::min (least, processor.lastImportSeconds.load());
        }
        return least;
    };
    const auto tenthChunk = chunkNamingFiles (2000);
    const auto fullChunk = chunkNamingFiles (20000);
    // The worker's first import also loads its feature cache.
    ASSERT_TRUE (processor.restoreAndSettle (tenthChunk));
    const auto tenth = importCost (tenthChunk);
    const auto full = importCost (fullChunk);
    EXPECT_EQ (processor.getSoundIdentities().size(), 20000u);
    EXPECT_EQ (processor.getUnavailableSoundCount(), 20000);
    EXPECT_TRUE (processor.getMissingSamplePaths().empty());
    EXPECT_LT (full, kLinearBound * tenth);
}

TEST_F (StateScaleTest, DisplaySnapshotGrowsLinearlyInTheSounds)
{
    // The window takes a snapshot every 33 ms. Counted from the lists as the project names them:
    // after the restore every sound is missing, half of them with an identity; once the sounds
    // are found again, the half reported missing by the import.
    struct Cost
    {
        double missing = 0.0;
        double found = 0.0;
    };
    const auto costFor = [this] (int count)
    {
        Cost cost;
        EXPECT_TRUE (processor.restoreAndSettle (chunkNamingSounds (processor, count)));
        cost.missing = leastCpuSeconds ([&] { EXPECT_EQ (processor.makeDisplaySnapshot().missingSoundCount, count); });
        ImportReport report;
        processor.sampleImportFinished (libraryFound (count, report), report);
        cost.found = leastCpuSeconds (
            [&]
            {
                const auto display = processor.makeDisplaySnapshot();
                EXPECT_EQ (display.missingSoundCount, count / 2);
                EXPECT_EQ (display.soundCount, count);
            });
        return cost;
    };
    const auto tenth = costFor (2000);
    const auto full = costFor (20000);
    EXPECT_LT (full.missing, kLinearBound * tenth.missing);
    EXPECT_LT (full.found, kLinearBound * tenth.found);
}

TEST_F (StateScaleTest, RestoreAndSaveGrowLinearlyInAPathsLength)
{
    // Paths up to the longest a system names, of the segments the framework's clean-up works
    // on one at a time: ".", ".." after a name, and doubled separators.
    const auto chunkWithPathsOf = [this] (int length)
    {
        auto tree = chunkTree (save (processor));
        auto custom = tree.getChildWithName (stateIds::customState);
        for (int i = 0; i < 20; ++i)
        {
            const juce::String segment = i % 3 == 0 ? "/." : i % 3 == 1 ? "/a/.." : "//";
            juce::ValueTree sample (stateIds::sample);
            sample.setProperty ("path",
                                "/nonexistent/" + juce::String (i)
                                    + juce::String::repeatedString (segment, length / segment.length()) + "/kick.wav",
                                nullptr);
            custom.appendChild (sample, nullptr);
        }
        return toChunk (tree);
    };
    const auto cost = [&] (const juce::MemoryBlock& chunk)
    {
        return leastCpuSeconds (
            [&]
            {
                EXPECT_TRUE (processor.restoreAndSettle (chunk));
                EXPECT_EQ (processor.getReferencedSamplePaths().size(), 20u);
                save (processor);
            });
    };
    const auto tenth = cost (chunkWithPathsOf (3270));
    const auto full = cost (chunkWithPathsOf (32700));
    EXPECT_LT (full, kLinearBound * tenth);
}
