/*
 * Checks that restoring and saving a project never looks up a sample file on the calling thread. A
 * hook sends every file look-up through HeldShare, which counts calls from the test thread and
 * holds calls from the processor's worker at a gate. The first test restores a hand-built project
 * while the gate is shut and saves it early. It then opens the gate and checks that both the live
 * result and a restore of the early save settle to what the file system says. The second test
 * destroys a processor while its worker is held inside a look-up, and checks that destruction
 * waits for that one look-up and starts no others.
 */
#include <gtest/gtest.h>

#include "library/PreparedSample.h"
#include "platform/FileLookup.h"
#include "processor/StateChunk.h"
#include "GatedProcessor.h"
#include "StateChunkBytes.h"
#include "support/AudioFixtures.h"
#include "support/DispatchUntil.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"
#include "support/WorkerGate.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

using namespace veldmoran;

namespace
{
// A share that answers only when the test lets it: every look-up of a file from another thread
// waits at the gate; look-ups from the thread that restores and saves are counted.
struct HeldShare
{
    // Taken when the share is built, which happens on the test thread because the fixture holds
    // the share; look-ups from this thread are the ones the tests require to stay at zero.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> askedByCaller { 0 };
    test::WorkerGate gate;
    // Instead of the gate, a look-up lasts until its worker is asked to stop.
    std::atomic<bool> holdUntilStopped { false };
    std::atomic<int> askedAfterStop { 0 };
    // The hook captures this, so a HeldShare must stay where it was built for as long as the hook
    // is installed.
    const FileLookupHook hook = [this] (const juce::String& path)
    {
        if (std::this_thread::get_id() == caller)
        {
            ++askedByCaller;
        }
        else if (juce::Thread::currentThreadShouldExit())
        {
            // A worker that has been told to stop is counted here and returns without waiting at
            // the gate.
            ++askedAfterStop;
        }
        else
        {
            // Blocks while the gate is shut and records the arrival, which the tests read through
            // waitForArrivals and arrivals.
            gate.pass();
            // With holdUntilStopped set, the look-up then lasts until the thread is asked to exit,
            // so a destructor that waits for its worker is seen waiting on this very call.
            if (holdUntilStopped.load())
                EXPECT_TRUE (test::waitForState ([] { return juce::Thread::currentThreadShouldExit(); }));
        }
        // Once released, every path is answered by the real file system, so a directory named like
        // a wave file counts as absent.
        return juce::File (path).existsAsFile();
    };

    HeldShare() { setFileLookupHookForTesting (&hook); }
    ~HeldShare()
    {
        // Opening the gate before removing the hook lets any worker still held pass, instead of
        // blocking forever.
        gate.open();
        setFileLookupHookForTesting (nullptr);
    }
};

juce::ValueTree customOf (const juce::ValueTree& tree)
{
    return tree.getChildWithName (stateIds::customState);
}

// Each "SAMPLE" of a chunk as one line of its attributes in order.
std::vector<juce::String> sampleLines (const juce::MemoryBlock& chunk, bool withMissing)
{
    std::vector<juce::String> lines;
    // A chunk with no custom element gives an invalid tree, which has no children, so the result
    // is then empty.
    for (const auto& child : customOf (test::chunkTree (chunk)))
        if (child.hasType (stateIds::sample))
        {
            juce::String line;
            for (int i = 0; i < child.getNumProperties(); ++i)
            {
                const auto name = child.getPropertyName (i);
                // With withMissing false the "missing" attribute is skipped, so two chunks compare
                // equal whatever each says about found files; attribute order still counts.
                if (withMissing || name.toString() != "missing")
                    line << name.toString() << "=" << child.getProperty (name).toString() << "|";
            }
            lines.push_back (line);
        }
    return lines;
}

class SlowShareRestoreTest : public ::testing::Test
{
protected:
    // Opening the gate before the members are destroyed lets a worker still held in a look-up
    // return, so the processor's destruction is not left waiting on it.
    void TearDown() override { share.gate.open(); }

    // Declared first, so it is built before and destroyed after every other member; the folder
    // likewise comes before the home and the processor that use it.
    HeldShare share; // outlives the processor, whose worker may ask it until it stops
    test::TempFolder folder;
    test::ScopedHome home { folder.get() };
    test::GatedProcessor processor { folder.child ("presets").getFullPathName() };
};
} // namespace

TEST_F (SlowShareRestoreTest, RestoreAndSaveWaitForNoFileLookup)
{
    // A decaying sine, so each file written holds nonzero audio of the given frame count.
    const auto oneHit = [] (int, juce::int64 i) {
        return (float) (0.8 * std::exp (-(double) i / 2000.0) * std::sin ((double) i * 0.05));
    };
    const auto kick = folder.child ("kick.wav");
    ASSERT_TRUE (test::writeWav (kick, 48000.0, 1, 12000, oneHit));
    const auto snare = folder.child ("snare.wav");
    ASSERT_TRUE (test::writeWav (snare, 48000.0, 1, 9000, oneHit));
    // A directory whose name ends in .wav: it holds a real wave file but is not itself a file, so
    // existsAsFile answers false for it.
    const auto aFolder = folder.child ("a folder.wav");
    ASSERT_TRUE (aFolder.createDirectory());
    ASSERT_TRUE (test::writeWav (aFolder.getChildFile ("inner.wav"), 48000.0, 1, 4000, oneHit));
    const auto kickPath = kick.getFullPathName();
    const auto gonePath = folder.child ("gone.wav").getFullPathName();
    const auto snarePath = snare.getFullPathName();
    const auto folderPath = aFolder.getFullPathName();
    // A drive-letter path with backslashes, which fullSoundPath on this system turns into no path
    // at all.
    const juce::String clapPath ("C:\\Samples\\clap.wav");
    const auto kickId = makeFileSampleId (kickPath);

    // A project as our writer saves it: identities first, then the other paths.
    auto tree = test::chunkTree (test::save (processor));
    auto custom = customOf (tree);
    const auto addSample = [&] (std::initializer_list<std::pair<const char*, juce::var>> attributes)
    {
        juce::ValueTree sample (stateIds::sample);
        for (const auto& [key, value] : attributes)
            sample.setProperty (key, value, nullptr);
        // Inserted ahead of the pattern element, the order the writer uses; an index of -1 from a
        // missing pattern element would append instead.
        custom.addChild (sample, custom.indexOf (custom.getChildWithName (stateIds::pattern)), nullptr);
    };
    // The kick carries a full exact identity matching its file, the gone entry carries an identity
    // for a file never written, and the other three carry a path only.
    addSample ({ { "path", kickPath }, { "id", juce::String (kickId) }, { "sourceStartFrame", "0" },
                 { "sourceEndFrame", "12000" }, { "exactIdentity", "1" }, { "missing", "0" } });
    addSample ({ { "path", gonePath }, { "id", "00000000000000aa" }, { "sourceStartFrame", "0" },
                 { "sourceEndFrame", "100" }, { "exactIdentity", "1" }, { "missing", "1" } });
    addSample ({ { "path", snarePath }, { "missing", "0" } });
    addSample ({ { "path", folderPath }, { "missing", "1" } });
    addSample ({ { "path", clapPath }, { "missing", "1" } });
    const auto project = test::toChunk (tree);
    const std::vector<juce::String> saved { kickPath, gonePath, snarePath, folderPath, clapPath };

    // The share holds every look-up: the restore returns all the same, having asked nothing.
    share.gate.shut();
    // Read before the restore, so the later wait counts exactly the one import this restore
    // finishes.
    const auto taken = processor.imports.finishedCount();
    processor.setStateInformation (project.getData(), (int) project.getSize());
    // Zero look-ups on this thread shows the restore returned without consulting the file system.
    EXPECT_EQ (share.askedByCaller.load(), 0);
    EXPECT_EQ (processor.getStatusText(), "Restoring sample library locally...");
    EXPECT_EQ (processor.getReferencedSamplePaths(), saved);
    EXPECT_EQ (processor.getMissingSamplePaths(), saved); // none found yet
    EXPECT_EQ (processor.getUnavailableSoundCount(), 2);
    EXPECT_EQ (processor.makeDisplaySnapshot().missingSoundCount, 5);

    // The worker waits in a look-up, holding no lock of the processor's.
    ASSERT_TRUE (share.gate.waitForArrivals (1));
    {
        // try_to_lock fails at once if another thread owns the mutex, so this check cannot block
        // behind the held worker.
        std::unique_lock<std::mutex> free (processor.getProcessorMutex(), std::try_to_lock);
        ASSERT_TRUE (free.owns_lock()) << "a file look-up holds the processor mutex";
    }

    // A save before the result names every sound as restored, only all marked not found yet.
    const auto early = test::save (processor);
    EXPECT_EQ (share.askedByCaller.load(), 0);
    // Leaving "missing" aside, the early save matches the project attribute for attribute, so no
    // sound or identity was dropped while the look-ups were pending.
    EXPECT_EQ (sampleLines (early, false), sampleLines (project, false));
    for (const auto& child : customOf (test::chunkTree (early)))
        if (child.hasType (stateIds::sample))
            EXPECT_EQ (child.getProperty ("missing").toString(), "1") << child.getProperty ("path").toString();
    // No import has finished, so the early save was written from the pending state, not from a
    // result.
    EXPECT_EQ (processor.imports.finishedCount(), taken);

    // Once the share answers, the result is what the file system says.
    const auto expectSettled = [&] (const char* what)
    {
        EXPECT_EQ (processor.getStatusText(), "State restored; 1 sound unavailable") << what;
        EXPECT_EQ (processor.getUnavailableSoundCount(), 1) << what;
        // Once settled, folderPath is still listed as missing but is no longer referenced, and
        // gonePath moves to the end of the missing list.
        EXPECT_EQ (processor.getMissingSamplePaths(), (std::vector<juce::String> { folderPath, clapPath, gonePath }))
            << what;
        EXPECT_EQ (processor.getReferencedSamplePaths(),
                   (std::vector<juce::String> { kickPath, gonePath, snarePath, clapPath }))
            << what;
        const auto identities = processor.getSoundIdentities();
        ASSERT_GE (identities.size(), 3u) << what;
        EXPECT_EQ (identities[0].id, kickId) << what;
        EXPECT_EQ (identities[1].id, "00000000000000aa") << what;
        // Entries after the kick's and the gone entry's identities all name the snare.
        for (std::size_t i = 2; i < identities.size(); ++i)
            EXPECT_EQ (identities[i].path, snarePath) << what;
        EXPECT_EQ (processor.makeDisplaySnapshot().missingSoundCount, 3) << what;
        const auto library = processor.getSampleLibrary();
        ASSERT_NE (library, nullptr) << what;
        EXPECT_NE (library->findSample (kickId), nullptr) << what;
        // The library holds exactly one sample fewer than there are identities.
        EXPECT_EQ (library->samples.size(), identities.size() - 1) << what;
    };
    share.gate.open();
    // Waits for the single import started by this restore, counting from the value read before it.
    ASSERT_TRUE (processor.imports.waitForFinished (taken + 1));
    expectSettled ("project");

    // The project saved before its sounds arrived lost none of them.
    ASSERT_TRUE (processor.restoreAndSettle (early));
    expectSettled ("saved early");
    EXPECT_EQ (share.askedByCaller.load(), 0);
}

TEST_F (SlowShareRestoreTest, ClosingDuringALookupWaitsForThatLookupAlone)
{
    // A processor of its own, so the test can destroy it at a chosen moment while the fixture's
    // processor lives on.
    auto closing = std::make_unique<test::GatedProcessor> (folder.child ("closing").getFullPathName());
    const auto kick = folder.child ("kick.wav");
    ASSERT_TRUE (test::writeWav (kick, 48000.0, 1, 12000, [] (int, juce::int64 i) {
        return (float) (0.8 * std::exp (-(double) i / 2000.0) * std::sin ((double) i * 0.05));
    }));
    auto tree = test::chunkTree (test::save (*closing));
    auto custom = customOf (tree);
    const auto addSample = [&] (const juce::String& path, const juce::String& id)
    {
        juce::ValueTree sample (stateIds::sample);
        sample.setProperty ("path", path, nullptr);
        if (id.isNotEmpty())
        {
            sample.setProperty ("id", id, nullptr);
            sample.setProperty ("sourceStartFrame", "0", nullptr);
            sample.setProperty ("sourceEndFrame", "12000", nullptr);
            sample.setProperty ("exactIdentity", "1", nullptr);
        }
        // Appended at the end, after the pattern element, rather than inserted ahead of it as in
        // the first test.
        custom.appendChild (sample, nullptr);
    };
    addSample (kick.getFullPathName(), juce::String (makeFileSampleId (kick.getFullPathName())));
    addSample (folder.child ("gone.wav").getFullPathName(), "00000000000000aa");
    // An empty id leaves this entry with a path only.
    addSample (folder.child ("also gone.wav").getFullPathName(), {});
    const auto project = test::toChunk (tree);

    // Set before the restore, so the worker's first look-up, once past the open gate, waits for
    // its stop request.
    share.holdUntilStopped.store (true);
    closing->setStateInformation (project.getData(), (int) project.getSize());
    ASSERT_TRUE (share.gate.waitForArrivals (1)); // the worker is inside its first look-up
    // Nothing has been delivered, because the only look-up under way has not returned.
    EXPECT_EQ (closing->deliveryCount(), 0u);
    // The destructor waits for that look-up; the worker asks nothing more and delivers nothing.
    closing.reset();
    // Still one arrival after destruction: once stopped, the worker made no further look-up
    // through the gate.
    EXPECT_EQ (share.gate.arrivals(), 1u);
    EXPECT_EQ (share.askedAfterStop.load(), 0);
    EXPECT_EQ (share.askedByCaller.load(), 0);
}
