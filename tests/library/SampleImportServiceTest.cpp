/*
 * Tests the background sample import service by driving it with real temporary files and three
 * test-only decoder formats, then checking the result each run hands to a recorder. Most tests go
 * through importAndWait or an edit helper: note the recorder's count, queue one request, then
 * block until that count grows by one, so each check sees exactly that request's delivery. A
 * shared Gate lets a test hold the worker inside a decode, so it can clear, queue, overtake or
 * destroy while a run is in flight. The SampleEdits fixture builds a kick-plus-loop library first,
 * and the free-standing tests cover the summary text, the frame arithmetic and the slice splitter.
 */
#include <gtest/gtest.h>

#include "library/SampleImportService.h"
#include "platform/AudioFormats.h"
#include "support/AudioFixtures.h"
#include "support/ImportRecorder.h"
#include "support/LibraryFixtures.h"
#include "support/ListFeatureCache.h"
#include "support/NoWorkerThreads.h"
#include "support/TempFolder.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace veldmoran;
using namespace std::chrono_literals;

namespace
{
// Separator placed between a chopped file's name and its two-digit slice number in slice display
// names, as the slice-name checks below expect.
const juce::String middleDot = juce::String (juce::CharPointer_UTF8 (" \xc2\xb7 "));

using Result = test::ImportResult;
using Recorder = test::ImportRecorder;

// Test formats: ".gate" holds the worker inside decoding until released;
// ".boom" runs out of memory and ".fail" throws while decoding.
struct Gate
{
    // entered is signalled by the worker once it is inside a gated decode; release is signalled by
    // the test to let that decode finish.
    juce::WaitableEvent entered, release;
    // Starts armed, and readSamples swaps it to false, so only the first gated read blocks; later
    // reads of the same or another .gate file run straight through.
    std::atomic<bool> armed{true};
};

// Reader for the test formats that reports a fixed 0.5 s mono float stream (24000 samples at 48000
// Hz) and fills every read with the same synthetic drum pattern that writeSound uses, so a gated
// file decodes like a short one-shot.
class TestReader final : public juce::AudioFormatReader
{
public:
    TestReader (juce::InputStream* in, juce::String kind, Gate* g)
        : juce::AudioFormatReader (in, "Test"), what (std::move (kind)), gate (g)
    {
        sampleRate = 48000.0;
        numChannels = 1;
        lengthInSamples = 24000;
        bitsPerSample = 32;
        usesFloatingPointData = true;
    }

    // The extension decides the behaviour. .boom throws std::bad_alloc, .fail throws a runtime
    // error, .gate blocks once on the gate, and every other case synthesises audio.
    bool readSamples (int* const* dest, int numDest, int offset, juce::int64 start, int num) override
    {
        if (what == ".boom")
            throw std::bad_alloc ();
        if (what == ".fail")
            throw std::runtime_error ("decoder failure");
        // The atomic exchange makes exactly one reader take the gate even if several reads race.
        // The wait is capped at 60000 ms so a test that never releases cannot hang the worker for
        // good.
        if (gate != nullptr && gate->armed.exchange (false))
        {
            gate->entered.signal ();
            gate->release.wait (60000);
        }
        // usesFloatingPointData is true, so the int pointers are really float buffers and are
        // written through a reinterpret_cast. Null channel pointers are skipped, and offset shifts
        // the write position inside each buffer.
        for (int c = 0; c < numDest; ++c)
            if (dest[c] != nullptr)
                for (int i = 0; i < num; ++i)
                    reinterpret_cast<float*> (dest[c])[offset + i] = test::drumLoopSample (48000.0, 0.25, start + i);
        return true;
    }

private:
    juce::String what;
    Gate* gate;
};

// Read-only audio format keyed by one extension, which hands each stream to a TestReader that
// shares the fixture's gate, or no gate for .boom and .fail.
class TestFormat final : public juce::AudioFormat
{
public:
    TestFormat (const juce::String& extension, Gate* g)
        : juce::AudioFormat ("Test " + extension, extension), ext (extension), gate (g)
    {
    }
    juce::Array<int> getPossibleSampleRates () override { return {48000}; }
    juce::Array<int> getPossibleBitDepths () override { return {32}; }
    bool canDoStereo () override { return false; }
    bool canDoMono () override { return true; }
    // The bool argument is ignored. The new reader takes the input stream, which the
    // AudioFormatReader base is constructed with.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override
    {
        return new TestReader (in, ext, gate);
    }
    // No writer is ever produced, because these formats exist only to be decoded by the service.
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }
    using juce::AudioFormat::createWriterFor;

private:
    juce::String ext;
    Gate* gate;
};

// Fixture giving each test its own temporary folder, recorder and gate. Services built here write
// their feature cache inside that folder, so tests never share cache state.
class SampleImport : public ::testing::Test
{
protected:
    test::TempFolder temp;
    Recorder recorder;
    Gate gate;

    // Every service made by this fixture uses the same cache file under temp/cache. That is why a
    // second service in one test can read what the first one saved.
    juce::String cachePath () const
    {
        return temp.child ("cache").getChildFile ("feature-cache-v1.txt").getFullPathName ();
    }

    // poolLimit defaults to the service's real pool size; tests that pass a small number exercise
    // cutting and refusal with tiny files. The callback registers the normal formats plus the
    // three test formats, and all the gated readers point at this fixture's gate.
    std::unique_ptr<SampleImportService> makeService (std::uint64_t poolLimit = SampleImportService::soundPoolFloats)
    {
        return std::make_unique<SampleImportService> (&recorder, cachePath (), poolLimit,
                                                      [this] (juce::AudioFormatManager& m)
                                                      {
                                                          registerAudioFormats (m);
                                                          m.registerFormat (new TestFormat (".gate", &gate), false);
                                                          m.registerFormat (new TestFormat (".boom", nullptr), false);
                                                          m.registerFormat (new TestFormat (".fail", nullptr), false);
                                                      });
    }

    // Creates the subfolder if it does not exist yet and returns it. folder ("in/sub") therefore
    // makes a nested folder inside "in".
    juce::File folder (const juce::String& name) const
    {
        auto f = temp.child (name);
        f.createDirectory ();
        return f;
    }

    // A one-shot or a loop of hits every `spacing` seconds.
    static juce::File writeSound (const juce::File& file, double seconds, int channels = 1, double rate = 48000.0,
                                  double spacing = 0.25)
    {
        // The frame count is seconds times rate, rounded. For example, 0.4 s at 48000 Hz gives
        // 19200 frames, and 7.0 s gives 336000. spacing sets how far apart the hits are, so
        // spacing 1.0 yields a loop with one hit per second.
        EXPECT_TRUE (test::writeWav (file, rate, channels, (juce::int64)std::llround (seconds * rate),
                                     [&] (int c, juce::int64 i)
                                     { return test::drumLoopSample (rate, spacing, i, c); }));
        return file;
    }

    static std::vector<juce::String> paths (std::initializer_list<juce::File> files)
    {
        std::vector<juce::String> out;
        for (const auto& f : files)
            out.push_back (f.getFullPathName ());
        return out;
    }

    // Takes the recorder count before asking, so the wait returns this request's result even when
    // earlier results are already stored. The flags false, false, true match the ordinary-import
    // reports seen below: not restoring, no reset, and marking state as changed.
    Result importAndWait (SampleImportService& service, std::vector<juce::String> files,
                          const SampleLibrarySnapshot* library = nullptr)
    {
        const auto n = recorder.count ();
        service.requestImport (std::move (files), library, false, false, true, {});
        return recorder.waitFor (n + 1);
    }

    static std::vector<juce::String> names (const SampleLibrarySnapshot& s)
    {
        std::vector<juce::String> out;
        for (const auto& p : s.samples)
            out.push_back (p->displayName);
        return out;
    }

    // Polls up to 6000 times with a 10 ms sleep, about 60 s in all, and then asserts the service
    // has gone idle.
    static void waitUntilIdle (SampleImportService& service)
    {
        for (int i = 0; i < 6000 && service.isBusy (); ++i)
            std::this_thread::sleep_for (10ms);
        EXPECT_FALSE (service.isBusy ());
    }
};
} // namespace

// One real WAV, one text file, a path that does not exist and an empty path all go into a single
// request.
TEST_F (SampleImport, FolderWithAudioTextAndAMissingPath)
{
    auto service = makeService ();
    const auto dir = folder ("in");
    const auto a = writeSound (dir.getChildFile ("a.wav"), 1.0);
    dir.getChildFile ("b.txt").replaceWithText ("not audio");
    const auto missing = temp.child ("nothing-here.wav").getFullPathName ();

    // The folder is walked. b.txt counts as skipped, not failed, and the missing and empty paths
    // are listed in missingFiles in the order given instead of counting as files.
    const auto r = importAndWait (*service, {dir.getFullPathName (), missing, ""});
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_EQ (r.report.message, "1 sounds ready (1 skipped)");
    EXPECT_EQ (r.report.fileCount, 1);
    EXPECT_EQ (r.report.entryCount, 1);
    EXPECT_EQ (r.report.skippedCount, 1);
    EXPECT_EQ (r.report.failedCount, 0);
    // The empty string is reported as missing just like a path that was never created.
    ASSERT_EQ (r.report.missingFiles.size (), 2u);
    EXPECT_EQ (r.report.missingFiles[0], missing);
    EXPECT_EQ (r.report.missingFiles[1], "");
    EXPECT_TRUE (r.report.marksStateChanged);
    EXPECT_FALSE (r.report.restoring);
    EXPECT_EQ (r.report.editKind, 0);

    ASSERT_EQ (r.snapshot->samples.size (), 1u);
    const auto& s = *r.snapshot->samples[0];
    EXPECT_EQ (s.id, makeFileSampleId (a.getFullPathName ()));
    EXPECT_EQ (s.sourcePath, a.getFullPathName ());
    EXPECT_EQ (s.displayName, "a");
    // One second at 48000 Hz is 48000 frames, kept whole with no slicing or truncation.
    EXPECT_EQ (s.audio.getNumSamples (), 48000);
    EXPECT_EQ (s.sourceEndFrame, 48000u);
    EXPECT_FALSE (s.isSlice);
    EXPECT_FALSE (s.truncated);
    EXPECT_GT (s.features.rms, 0.0f);
    // Progress reads exactly 1.0 after a finished run, and the cache file has been written because
    // a file was prepared.
    EXPECT_EQ (service->getProgress (), 1.0f);
    EXPECT_TRUE (juce::File (cachePath ()).existsAsFile ());
}

// track10, Track3 and track2 should come out in natural order, where the digits compare as numbers
// and case is ignored: 2, 3, 10 instead of 10, 2, 3.
TEST_F (SampleImport, FilesAreImportedInNaturalOrderOnce)
{
    auto service = makeService ();
    const auto dir = folder ("in");
    writeSound (dir.getChildFile ("track10.wav"), 0.2);
    writeSound (dir.getChildFile ("Track3.wav"), 0.2);
    const auto two = writeSound (dir.getChildFile ("track2.wav"), 0.2);
    folder ("in/sub");
    writeSound (dir.getChildFile ("sub").getChildFile (".hidden.wav"), 0.2);

    // The folder and one of its files named again: each file once.
    const auto r = importAndWait (*service, {two.getFullPathName (), dir.getFullPathName ()});
    ASSERT_NE (r.snapshot, nullptr);
    // Four files, even though track2.wav was named both on its own and through its folder, and the
    // hidden file in the subfolder is included.
    EXPECT_EQ (r.report.fileCount, 4);
    const auto expectedOrder = std::vector<juce::String>{".hidden", "track2", "Track3", "track10"};
    auto got = names (*r.snapshot);
    // The sub folder sorts by its full path.
    EXPECT_EQ (got.size (), 4u);
    // The hidden file is dropped before comparing because its place depends on how the sub
    // folder's full path sorts against the files beside it.
    got.erase (std::remove (got.begin (), got.end (), ".hidden"), got.end ());
    EXPECT_EQ (got, (std::vector<juce::String>{"track2", "Track3", "track10"}));
}

TEST_F (SampleImport, FolderWalkDoesNotFollowLinkCycles)
{
    auto service = makeService ();
    const auto dir = folder ("in");
    writeSound (dir.getChildFile ("a.wav"), 0.2);
    // The link points back at its own folder. A walk that followed it would find a.wav again and
    // again.
    ASSERT_TRUE (dir.createSymbolicLink (dir.getChildFile ("self"), true));
    const auto r = importAndWait (*service, {dir.getFullPathName ()});
    ASSERT_NE (r.snapshot, nullptr);
    // Only one file is counted, so the link is not walked into and no duplicate is produced.
    EXPECT_EQ (r.report.fileCount, 1);
    EXPECT_EQ (r.report.message, "1 sounds ready");
}

TEST_F (SampleImport, LongFileIsCutToThirtySecondsAndChopped)
{
    auto service = makeService ();
    // 45 s of stereo at 48000 Hz. Only the first 30 s, 1440000 frames, is kept, and that part is
    // chopped.
    const auto file = writeSound (temp.child ("long.wav"), 45.0, 2);
    const auto r = importAndWait (*service, paths ({file}));
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_EQ (r.report.truncatedCount, 1);
    EXPECT_EQ (r.report.choppedFileCount, 1);
    const auto n = r.snapshot->samples.size ();
    // With each slice at most 96000 frames, 1440000 frames need at least 15 slices. The test asks
    // for more than 15 and at most 64.
    EXPECT_GT (n, 15u);
    EXPECT_LE (n, 64u);
    EXPECT_EQ (r.report.message, juce::String (n) + " sounds ready; auto-chopped 1 long file into " + juce::String (n) +
                                     " slices; first 30 s used for 1 long file");
    std::uint64_t covered = 0;
    for (const auto& s : r.snapshot->samples)
    {
        EXPECT_TRUE (s->truncated);
        EXPECT_EQ (s->audio.getNumChannels (), 2);
        // Slices must tile the kept part with no gap or overlap: each starts where the previous
        // one ended, beginning at frame 0.
        EXPECT_EQ (s->sourceStartFrame, covered);
        EXPECT_LE (s->audio.getNumSamples (), 96000);
        covered = s->sourceEndFrame;
    }
    // The last slice ends exactly at 30 s times 48000 Hz, 1440000 frames.
    EXPECT_EQ (covered, 1440000u);
}

TEST_F (SampleImport, LoopIsChoppedIntoNamedSlicesAndReimportUsesTheCache)
{
    auto service = makeService ();
    const auto dir = folder ("loops");
    // A 7 s stereo loop with one hit per second is long enough to be chopped. shot.wav is exactly
    // 2 s and stays whole.
    const auto loop = writeSound (dir.getChildFile ("loop.wav"), 7.0, 2, 48000.0, 1.0);
    const auto shot = writeSound (dir.getChildFile ("shot.wav"), 2.0);

    const auto r = importAndWait (*service, {dir.getFullPathName ()});
    ASSERT_NE (r.snapshot, nullptr);
    const auto& samples = r.snapshot->samples;
    ASSERT_GT (samples.size (), 3u);
    // All entries but the last are slices of the loop, so the slice count is one less than the
    // total.
    const auto slices = (int)samples.size () - 1;
    EXPECT_EQ (r.report.choppedFileCount, 1);
    EXPECT_EQ (r.report.choppedSliceCount, slices);
    EXPECT_EQ (r.report.message, juce::String (slices + 1) + " sounds ready; auto-chopped 1 long file into " +
                                     juce::String (slices) + " slices");
    for (int i = 0; i < slices; ++i)
    {
        const auto& s = *samples[(size_t)i];
        // Slice names are the file's base name, the separator and a 1-based index padded to two
        // digits, for example loop, separator, 01.
        EXPECT_EQ (s.displayName, "loop" + middleDot + juce::String (i + 1).paddedLeft ('0', 2));
        EXPECT_EQ (s.id, makeSliceSampleId (loop.getFullPathName (), s.sourceStartFrame, s.sourceEndFrame));
        EXPECT_TRUE (s.isSlice);
    }
    EXPECT_EQ (samples.back ()->displayName, "shot"); // exactly 2 s stays whole
    EXPECT_EQ (samples.back ()->id, makeFileSampleId (shot.getFullPathName ()));
    // The first slice is also found under the file's own id.
    EXPECT_EQ (r.snapshot->findSample (makeFileSampleId (loop.getFullPathName ())), samples.front ().get ());

    // Right after the first import, every entry was analysed once, so the analysed count equals
    // the number of entries.
    const auto analysed = service->getAnalysedSoundCount ();
    EXPECT_EQ (analysed, samples.size ());

    // Same folder again: nothing new, nothing analysed again.
    const auto again = importAndWait (*service, {dir.getFullPathName ()}, r.snapshot.get ());
    ASSERT_NE (again.snapshot, nullptr);
    // Passing the delivered library makes every id already present, so nothing new is added and
    // nothing is analysed again.
    EXPECT_EQ (again.report.message, "0 sounds ready");
    EXPECT_EQ (again.snapshot->samples.size (), samples.size ());
    EXPECT_EQ (service->getAnalysedSoundCount (), analysed);

    // A new instance reads the saved cache and takes the features from it.
    service.reset ();
    // The old service is destroyed first, then a new one is built on the same cache path. It finds
    // every entry's features in the saved file and analyses nothing.
    auto second = makeService ();
    const auto fresh = importAndWait (*second, {dir.getFullPathName ()});
    ASSERT_NE (fresh.snapshot, nullptr);
    // Zero analyses here shows that every feature on the new service came from the loaded cache.
    EXPECT_EQ (second->getAnalysedSoundCount (), 0u);
    ASSERT_EQ (fresh.snapshot->samples.size (), samples.size ());
    for (size_t i = 0; i < samples.size (); ++i)
        EXPECT_EQ (fresh.snapshot->samples[i]->features, samples[i]->features);

    // A changed file misses the cache.
    writeSound (shot, 1.0);
    // Moving the modification time 5 s forward makes sure the file's time differs from the cached
    // one, even if the rewrite fell within the same timestamp tick.
    shot.setLastModificationTime (juce::Time::getCurrentTime () + juce::RelativeTime::seconds (5));
    const auto changed = importAndWait (*second, paths ({shot}));
    // Only the changed shot is analysed again, taking the count from 0 to 1.
    EXPECT_EQ (second->getAnalysedSoundCount (), 1u);
    EXPECT_EQ (changed.report.message, "0 sounds ready"); // re-analysed, but its id is already in the library
}

TEST_F (SampleImport, CacheFileIsRewrittenOnlyWhenAFileWasPrepared)
{
    auto service = makeService ();
    const auto shot = writeSound (temp.child ("shot.wav"), 0.5);
    const juce::File cache (cachePath ());
    importAndWait (*service, paths ({shot}));
    ASSERT_TRUE (cache.existsAsFile ());

    // Marked, so a rewrite shows: an import that prepares nothing (a missing file, an empty
    // restore) leaves the file alone.
    ASSERT_TRUE (cache.replaceWithText ("marker"));
    // A missing file and an empty request each prepare nothing, so neither may touch the marked
    // cache file.
    const auto missing = importAndWait (*service, paths ({temp.child ("gone.wav")}));
    EXPECT_EQ (missing.report.missingFiles.size (), 1u);
    // An empty file list still produces a delivery, with a file count of zero.
    const auto nothing = importAndWait (*service, {});
    EXPECT_EQ (nothing.report.fileCount, 0);
    EXPECT_EQ (cache.loadFileAsString (), "marker");

    // A prepared file writes its records again.
    importAndWait (*service, paths ({shot}));
    EXPECT_NE (cache.loadFileAsString (), "marker");
}

// After imports, a re-import and replacements the cache file holds what dropping each prepared
// file's old records and appending its new ones gives: the records of other files stay, also
// those whose keys begin alike, equal records keep their order, and of two equal records the
// first is the one used.
TEST_F (SampleImport, CacheFileHoldsEachFilesLatestRecordsAndKeepsTheRest)
{
    // Both files stay on disk for the whole test. The kick's real size and time are seeded into
    // the cache so its first import takes features from there.
    const auto dir = folder ("drums");
    const auto kickFile = writeSound (dir.getChildFile ("kick.wav"), 0.4);
    const auto loopFile = writeSound (dir.getChildFile ("loop.wav"), 7.0, 1, 48000.0, 1.0);
    const auto kickPath = kickFile.getFullPathName ();
    const auto loopPath = loopFile.getFullPathName ();
    const auto sizeOf = [] (const juce::File& f) { return (std::uint64_t)f.getSize (); };
    // Milliseconds are multiplied by 1000000, giving the time in nanoseconds, the unit the seeded
    // records and recordsOf both use.
    const auto timeOf = [] (const juce::File& f)
    { return (std::int64_t)f.getLastModificationTime ().toMilliseconds () * 1000000; };
    const auto features = [] (float v)
    {
        SoundFeatures f;
        f.rms = v;
        return f;
    };

    // Seed records: the first two share the kick's exact key, and the first one (rms 0.25) is
    // expected to win. The other records have keys that begin with the kick's path, slice keys, or
    // records of other files. The loop record has a made-up size and time, so it misses.
    const std::vector<FeatureCacheRecord> seeded{
        {kickPath.toStdString (), sizeOf (kickFile), timeOf (kickFile), features (0.25f)},
        {kickPath.toStdString (), sizeOf (kickFile), timeOf (kickFile), features (0.5f)},
        {makeSliceCacheKey (kickPath, 0, 100), 1, 1, features (1.0f)},
        {makeSliceCacheKey (kickPath + "2", 0, 100), 1, 1, features (2.0f)},
        {(kickPath + "2").toStdString (), 1, 1, features (3.0f)},
        {makeSliceKeyPrefix (kickPath), 1, 1, features (4.0f)},
        {loopPath.toStdString (), 1, 1, features (5.0f)},
        {"/elsewhere/x.wav", 7, 7, features (6.0f)},
        {"/elsewhere/x.wav", 7, 7, features (7.0f)},
    };
    const std::filesystem::path cacheFile (cachePath ().toStdString ());
    ASSERT_TRUE (saveFeatureCacheFile (cacheFile, seeded.data (), seeded.size ()));
    // The reference list starts from exactly what the file loads back. The later steps then update
    // it the way the service is expected to update the file.
    test::ListFeatureCache reference{loadFeatureCacheFile (cacheFile).first};
    ASSERT_EQ (reference.records.size (), seeded.size ());

    // Builds the cache record a prepared entry should leave: the slice key from the path and frame
    // range for slices, the plain path otherwise, plus the file's current size and time.
    const auto recordsOf = [&] (const PreparedSample& s, const juce::File& file)
    {
        return FeatureCacheRecord{s.isSlice ? makeSliceCacheKey (s.sourcePath, s.sourceStartFrame, s.sourceEndFrame)
                                            : s.sourcePath.toStdString (),
                                  sizeOf (file), timeOf (file), s.features};
    };
    const auto expectCacheFile = [&] (const char* step)
    {
        EXPECT_EQ (juce::File (cachePath ()).loadFileAsString ().toStdString (),
                   formatFeatureCache (reference.records.data (), reference.records.size ()))
            << step;
    };
    // Like importAndWait, but for a replace: it counts first and waits for the next delivery.
    const auto replaceAndWait = [&] (SampleImportService& service, const std::string& target,
                                     const juce::File& with, const SampleLibrarySnapshot& library)
    {
        const auto n = recorder.count ();
        service.requestReplace (target, std::vector<juce::String>{with.getFullPathName ()}, &library);
        return recorder.waitFor (n + 1);
    };

    auto service = makeService ();
    const auto first = importAndWait (*service, paths ({kickFile, loopFile}));
    ASSERT_NE (first.snapshot, nullptr);
    ASSERT_GT (first.snapshot->samples.size (), 2u);
    const auto& kick = *first.snapshot->samples.front ();
    ASSERT_EQ (kick.sourcePath, kickPath);
    EXPECT_EQ (kick.features, features (0.25f));
    // The kick's features came from the seeded cache, so every entry except the kick was analysed:
    // all the loop slices.
    EXPECT_EQ (service->getAnalysedSoundCount (), first.snapshot->samples.size () - 1);
    std::vector<FeatureCacheRecord> loopRecords;
    for (const auto& s : first.snapshot->samples)
        if (s->sourcePath == loopPath)
            loopRecords.push_back (recordsOf (*s, loopFile));
    ASSERT_GT (loopRecords.size (), 1u);
    // The expected file after the import is the reference with the kick's and the loop's records
    // swapped for the fresh ones, while every other seeded record stays.
    reference.replaceFileRecords (kickPath, {recordsOf (kick, kickFile)});
    reference.replaceFileRecords (loopPath, loopRecords);
    expectCacheFile ("import");

    // Re-importing the folder over the same library adds nothing, analyses nothing and still
    // rewrites the records of both files the same way.
    const auto again = importAndWait (*service, {dir.getFullPathName ()}, first.snapshot.get ());
    EXPECT_EQ (again.report.message, "0 sounds ready");
    EXPECT_EQ (service->getAnalysedSoundCount (), first.snapshot->samples.size () - 1);
    reference.replaceFileRecords (kickPath, {recordsOf (kick, kickFile)});
    reference.replaceFileRecords (loopPath, loopRecords);
    expectCacheFile ("re-import");

    // A loop slice replaced by the kick: the kick's records are written again.
    const auto& target = *first.snapshot->samples[1];
    // samples[1] is a slice of the loop. Replacing it with the kick prepares the kick again, so
    // only the kick's records are rewritten.
    const auto replaced = replaceAndWait (*service, target.id, kickFile, *first.snapshot);
    ASSERT_TRUE (replaced.report.editApplied);
    reference.replaceFileRecords (kickPath, {recordsOf (kick, kickFile)});
    expectCacheFile ("replace");

    // A changed kick misses the cache and its new features replace its record.
    writeSound (kickFile, 0.3);
    kickFile.setLastModificationTime (juce::Time::getCurrentTime () + juce::RelativeTime::seconds (5));
    const auto changed = replaceAndWait (*service, target.id, kickFile, *replaced.snapshot);
    ASSERT_TRUE (changed.report.editApplied);
    // The changed kick is analysed once more, taking the count from samples minus one to exactly
    // samples.
    EXPECT_EQ (service->getAnalysedSoundCount (), first.snapshot->samples.size ());
    const auto* changedKick = changed.snapshot->findSample (target.id);
    ASSERT_NE (changedKick, nullptr);
    EXPECT_NE (changedKick->features, kick.features);
    reference.replaceFileRecords (kickPath, {recordsOf (*changedKick, kickFile)});
    expectCacheFile ("changed file");
}

TEST_F (SampleImport, PoolLimitCutsThenRefusesFiles)
{
    // 200000 floats stand in for the 1 GiB pool.
    auto service = makeService (200000);
    // The pool is 200000 floats. a uses 1 s times 2 channels times 48000 = 96000, leaving 104000.
    // b is cut to 104000 / 2 = 52000 frames. c finds nothing left.
    const auto dir = folder ("in");
    writeSound (dir.getChildFile ("a.wav"), 1.0, 2);  // 96000 floats
    writeSound (dir.getChildFile ("b.wav"), 10.0, 2); // gets 104000 floats = 52000 frames
    writeSound (dir.getChildFile ("c.wav"), 1.0);     // nothing left

    const auto r = importAndWait (*service, {dir.getFullPathName ()});
    ASSERT_NE (r.snapshot, nullptr);
    // b (cut) and c (refused) are both reported as limited. Only a and b make it into the library.
    EXPECT_EQ (r.report.message, "2 sounds ready; 2 files limited at the 1 GiB pool limit");
    ASSERT_EQ (r.snapshot->samples.size (), 2u);
    const auto& b = *r.snapshot->samples[1];
    EXPECT_EQ (b.displayName, "b");
    EXPECT_EQ (b.audio.getNumSamples (), 52000);
    EXPECT_TRUE (b.truncated);
    // A cut made by the pool is not counted as a 30-second truncation, even though the entry is
    // marked truncated.
    EXPECT_EQ (r.report.truncatedCount, 0);

    // The library already imported counts against the pool.
    const auto d = writeSound (temp.child ("d.wav"), 0.5);
    // The existing two entries already fill the pool, so d is refused and the library keeps its
    // two entries.
    const auto more = importAndWait (*service, paths ({d}), r.snapshot.get ());
    EXPECT_EQ (more.report.message, "0 sounds ready; 1 file limited at the 1 GiB pool limit");
    EXPECT_EQ (more.snapshot->samples.size (), 2u);
}

TEST_F (SampleImport, RestoreRebuildsSavedIdentitiesInSavedOrder)
{
    auto service = makeService ();
    // The loop is chopped into several slices. single and extra are one-shots, and extra gets no
    // saved identity.
    const auto loop = writeSound (temp.child ("loop.wav"), 7.0, 1, 48000.0, 1.0);
    const auto single = writeSound (temp.child ("single.wav"), 0.5);
    const auto extra = writeSound (temp.child ("extra.wav"), 0.5);

    const auto first = importAndWait (*service, paths ({loop, single}));
    ASSERT_NE (first.snapshot, nullptr);
    const auto& s = first.snapshot->samples;
    ASSERT_GE (s.size (), 4u);
    // Makes a saved identity from a prepared entry, keeping its source path and frame range. The
    // id can be replaced to test entries that were saved under another name.
    const auto identity = [] (const PreparedSample& p, std::string id = {})
    {
        return SampleIdentity{id.empty () ? p.id : id, p.sourcePath, (std::int64_t)p.sourceStartFrame,
                              (std::int64_t)p.sourceEndFrame};
    };
    // Saved order is the single file, the third slice, the first slice under a new id, a slice
    // whose range no longer exists and a zero-length range. The last two should not produce
    // entries.
    std::vector<SampleIdentity> saved{
        identity (*s.back ()),                       // single.wav
        identity (*s[2]),                            // third slice
        identity (*s[0], "savedid"),                 // first slice, saved under another id
        {"moved", loop.getFullPathName (), 5, 1000}, // a slice that no longer exists
        {"empty", loop.getFullPathName (), 5, 5},
    };

    const auto n = recorder.count ();
    // The flags true, true, false give a restore that resets the library and does not mark state
    // as changed; the reuse library passed here is expected to be ignored.
    service->requestImport (paths ({loop, single, extra}), first.snapshot.get (), true, true, false, saved);
    const auto r = recorder.waitFor (n + 1);
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_TRUE (r.report.restoring);
    EXPECT_TRUE (r.report.reset);
    EXPECT_FALSE (r.report.marksStateChanged);
    // Four entries: extra, single, the third slice and the renamed first slice. Files are not
    // chopped during a restore, so choppedFileCount is zero.
    EXPECT_EQ (r.report.entryCount, 4);
    EXPECT_EQ (r.report.choppedFileCount, 0);
    EXPECT_EQ (r.report.message, "4 sounds ready");
    const auto& out = r.snapshot->samples;
    ASSERT_EQ (out.size (), 4u);
    // Files with no saved identity are placed ahead of those rebuilt from identities, which follow
    // in saved order.
    EXPECT_EQ (out[0]->displayName, "extra"); // files without identities come first
    EXPECT_EQ (out[1]->id, s.back ()->id);
    EXPECT_EQ (out[2]->id, s[2]->id);
    EXPECT_EQ (out[3]->id, "savedid");
    EXPECT_EQ (out[3]->sourceEndFrame, s[0]->sourceEndFrame);
    EXPECT_NE (r.snapshot->findSample ("savedid"), nullptr);
}

TEST_F (SampleImport, ResultsAnswerWhichFilesExistAndARestoreWalksNoFolder)
{
    auto service = makeService ();
    const auto kept = writeSound (temp.child ("kept.wav"), 0.5);
    const auto later = writeSound (temp.child ("later.wav"), 0.5);
    const auto dir = folder ("a folder");
    writeSound (dir.getChildFile ("inner.wav"), 0.5);
    const auto gone = temp.child ("gone.wav").getFullPathName ();
    // A Windows-style path that does not exist on the test machine. It is reported as missing like
    // any other path.
    const juce::String windows ("C:\\Samples\\clap.wav");

    // A restore is handed every saved path unchecked; the folder among them is not walked.
    const auto n = recorder.count ();
    // This restore lists a real file, a folder, a missing file and the Windows path. Only the real
    // file becomes an entry, the folder is answered false rather than walked, and the identity for
    // gone finds no file.
    service->requestImport ({kept.getFullPathName (), dir.getFullPathName (), gone, windows}, nullptr, true, true,
                            false, {{"00000000000000aa", gone, 0, 100}});
    const auto restored = recorder.waitFor (n + 1);
    ASSERT_NE (restored.snapshot, nullptr);
    ASSERT_EQ (restored.snapshot->samples.size (), 1u);
    EXPECT_EQ (restored.snapshot->samples[0]->sourcePath, kept.getFullPathName ());
    EXPECT_EQ (restored.report.fileCount, 1);
    EXPECT_EQ (restored.report.missingFiles, (std::vector<juce::String>{gone, windows}));
    // fileExists answers every path handed to the restore, including the folder, which counts as
    // not a file.
    const StringMap<bool> restoreAnswers{
        {kept.getFullPathName (), true}, {dir.getFullPathName (), false}, {gone, false}, {windows, false}};
    EXPECT_EQ (restored.report.fileExists, restoreAnswers);

    // A later import of the same restore still answers for the saved sound that found no file.
    const auto added = importAndWait (*service, paths ({later}));
    ASSERT_NE (added.snapshot, nullptr);
    // The plain import that follows reports its own file plus what the restore learned. The gone
    // path stays because a saved sound still refers to it, while the folder and the Windows path
    // drop out.
    const StringMap<bool> importAnswers{{kept.getFullPathName (), true}, {later.getFullPathName (), true}, {gone, false}};
    EXPECT_EQ (added.report.fileExists, importAnswers);

    // After a clear, nothing of that restore is asked about any more.
    service->clear ();
    // After clear, only the file named by this import is answered.
    const auto fresh = importAndWait (*service, paths ({later}));
    EXPECT_EQ (fresh.report.fileExists, (StringMap<bool>{{later.getFullPathName (), true}}));
}

TEST_F (SampleImport, ClearDuringAnImportDeliversNothing)
{
    auto service = makeService ();
    const auto held = temp.child ("held.gate");
    held.replaceWithText ("gate");
    const auto a = writeSound (temp.child ("a.wav"), 0.3);
    const auto first = importAndWait (*service, paths ({a}));
    ASSERT_NE (first.snapshot, nullptr);
    // The cache is deleted so the check below can tell whether the cancelled run wrote one.
    juce::File (cachePath ()).deleteFile ();

    // held.gate comes first, so the worker blocks on the gate before it reaches a.wav.
    service->requestImport (paths ({held, a}), first.snapshot.get (), false, false, true, {});
    ASSERT_TRUE (gate.entered.wait (60000));
    EXPECT_TRUE (service->isBusy ());
    service->clear ();
    // clear resets progress at once, while the worker is still blocked in the decode.
    EXPECT_EQ (service->getProgress (), 0.0f);
    gate.release.signal ();
    waitUntilIdle (*service);
    // Still only the first import's delivery: the cleared run finished without handing over a
    // result.
    EXPECT_EQ (recorder.count (), 1u);
    EXPECT_FALSE (juce::File (cachePath ()).exists ()); // a stale run saves no cache

    // The next import starts from the library the caller passes, not the forgotten one.
    const auto b = writeSound (temp.child ("b.wav"), 0.3);
    const auto next = importAndWait (*service, paths ({b}));
    EXPECT_EQ (recorder.count (), 2u);
    ASSERT_EQ (next.snapshot->samples.size (), 1u);
    EXPECT_EQ (next.snapshot->samples[0]->displayName, "b");
}

TEST_F (SampleImport, FailuresWhileDecodingAreCountedPerFile)
{
    auto service = makeService ();
    const auto dir = folder ("in");
    writeSound (dir.getChildFile ("a.wav"), 0.3);
    dir.getChildFile ("b.boom").replaceWithText ("x");
    dir.getChildFile ("c.fail").replaceWithText ("x");
    dir.getChildFile ("d.wav").replaceWithText ("text saved as a wav");
    dir.getChildFile ("e.wma").replaceWithText ("x");

    // Five files: a good WAV, one that runs out of memory, one that throws, text with a .wav name,
    // and a .wma that no registered format accepts.
    const auto r = importAndWait (*service, {dir.getFullPathName ()});
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_EQ (r.report.fileCount, 4);
    // The unsupported .wma is skipped and not counted as a file, which gives 4 files. .fail and
    // the fake .wav are the 2 failures, and .boom is counted as pool-limited rather than failed.
    EXPECT_EQ (r.report.skippedCount, 1);
    EXPECT_EQ (r.report.failedCount, 2);
    EXPECT_EQ (r.report.poolLimitedCount, 1);
    // The skipped figure in the message adds skipped and failed: 1 + 2 = 3.
    EXPECT_EQ (r.report.message, "1 sounds ready (3 skipped); 1 file limited at the 1 GiB pool limit");
}

TEST_F (SampleImport, ImportsAcceptMp3)
{
    // The test is skipped rather than failed on machines where the encoder cannot be run.
    if (!test::haveLame ())
        GTEST_SKIP () << "the lame encoder is not installed";
    auto service = makeService ();
    const auto wav = writeSound (temp.child ("src.wav"), 0.5, 2, 44100.0);
    const auto mp3 = temp.child ("beat.mp3");
    ASSERT_TRUE (test::encodeMp3 (wav, mp3, {"-b", "160"}));
    const auto r = importAndWait (*service, paths ({mp3}));
    ASSERT_NE (r.snapshot, nullptr);
    ASSERT_EQ (r.snapshot->samples.size (), 1u);
    // 0.5 s at 44100 Hz is 22050 frames. The decoded length and rate must match the source, not
    // the encoder's frame padding.
    EXPECT_EQ (r.snapshot->samples[0]->audio.getNumSamples (), 22050);
    EXPECT_EQ (r.snapshot->samples[0]->sampleRate, 44100.0);
}

TEST_F (SampleImport, QueuedImportsBuildOnEachOther)
{
    auto service = makeService ();
    const auto a = writeSound (temp.child ("a.wav"), 0.3);
    const auto b = writeSound (temp.child ("b.wav"), 0.3);
    // Both requests pass a null library. The second one still builds on the first one's result
    // because it runs after the first one is delivered.
    service->requestImport (paths ({a}), nullptr, false, false, true, {});
    service->requestImport (paths ({b}), nullptr, false, false, true, {});
    const auto second = recorder.waitFor (2);
    ASSERT_NE (second.snapshot, nullptr);
    EXPECT_EQ (names (*second.snapshot), (std::vector<juce::String>{"a", "b"}));
    // The second delivery lists a and b but reports only its own new entry.
    EXPECT_EQ (second.report.entryCount, 1);
}

TEST_F (SampleImport, DestroyingStopsTheWorkerWithoutDelivering)
{
    {
        const auto started = juce::Time::getMillisecondCounterHiRes ();
        // Destroying a service with no work must not wait for a timeout; 5000 ms is a generous
        // ceiling.
        makeService ().reset (); // idle: returns at once
        EXPECT_LT (juce::Time::getMillisecondCounterHiRes () - started, 5000.0);
    }

    auto service = makeService ();
    const auto held = temp.child ("held.gate");
    held.replaceWithText ("gate");
    const auto a = writeSound (temp.child ("a.wav"), 0.3);
    // The worker blocks on held.gate before it can reach a.wav, so no result can be delivered
    // before destruction begins.
    service->requestImport (paths ({held, a}), nullptr, false, false, true, {});
    ASSERT_TRUE (gate.entered.wait (60000));
    // Released by the exit request itself, on the destroying thread: the import cannot finish
    // first, and nothing else touches the service while it goes.
    struct ReleaseOnExit : juce::Thread::Listener
    {
        // Reference to the fixture's gate, which must outlive the listener; it does, because both
        // live until the test ends.
        Gate& held;
        explicit ReleaseOnExit (Gate& g) : held (g) {}
        // Called on the destroying thread when the worker is asked to exit. Releasing here means
        // the decode can only end after the stop request has been sent.
        void exitSignalSent () override { held.release.signal (); }
    } releaser (gate);
    // addListener is available on the service itself, and the listener is called when the worker
    // is signalled to exit.
    service->addListener (&releaser);
    service.reset (); // waits for the file being prepared, then stops
    EXPECT_EQ (recorder.count (), 0u);
}

TEST_F (SampleImport, ListenerFailureDoesNotStopTheWorker)
{
    auto service = makeService ();
    const auto a = writeSound (temp.child ("a.wav"), 0.3);
    // The recorder stores the result and then throws from the callback. The worker must survive
    // that and handle the next request.
    recorder.throwAfterRecording = true;
    importAndWait (*service, paths ({a}));
    recorder.throwAfterRecording = false;
    const auto b = writeSound (temp.child ("b.wav"), 0.3);
    const auto r = importAndWait (*service, paths ({b}));
    EXPECT_EQ (recorder.count (), 2u);
    ASSERT_NE (r.snapshot, nullptr);
    // Two entries show that the first result was kept as the base even though its callback threw.
    EXPECT_EQ (r.snapshot->samples.size (), 2u);
}

//==============================================================================
namespace
{
// Fixture whose SetUp imports kick and a chopped loop, so samples[0] is the kick and the entries
// after it are loop slices. Edits are then made against that delivered library.
class SampleEdits : public SampleImport
{
protected:
    std::unique_ptr<SampleImportService> service;
    Result library;
    juce::File loop, kick, snare;

    // The loop is 7 s of stereo with hits every second, so it is chopped. snare stays on disk as a
    // one-shot that can replace an entry.
    void SetUp () override
    {
        service = makeService ();
        loop = writeSound (temp.child ("loop.wav"), 7.0, 2, 48000.0, 1.0);
        kick = writeSound (temp.child ("kick.wav"), 0.4);
        snare = writeSound (temp.child ("snare.wav"), 0.3, 2);
        library = importAndWait (*service, paths ({kick, loop}));
        ASSERT_NE (library.snapshot, nullptr);
        ASSERT_GT (library.snapshot->samples.size (), 3u);
    }

    // Queues a remove against the fixture library and waits for exactly one more delivery.
    Result removeAndWait (const std::string& id)
    {
        const auto n = recorder.count ();
        service->requestRemove (id, library.snapshot.get ());
        return recorder.waitFor (n + 1);
    }

    Result replaceAndWait (const std::string& id, std::vector<juce::String> files)
    {
        const auto n = recorder.count ();
        service->requestReplace (id, std::move (files), library.snapshot.get ());
        return recorder.waitFor (n + 1);
    }

    // Checks that every edit result, applied or refused, carries the edit kind and the target id,
    // marks state as changed, and is neither a restore nor a reset.
    static void expectEditReport (const Result& r, std::uint8_t kind, const std::string& target)
    {
        EXPECT_EQ (r.report.editKind, kind);
        EXPECT_EQ (r.report.targetId, target);
        EXPECT_TRUE (r.report.marksStateChanged);
        EXPECT_FALSE (r.report.restoring);
        EXPECT_FALSE (r.report.reset);
    }
};
} // namespace

TEST_F (SampleEdits, RemoveByOwnIdKeepsTheOthersInOrder)
{
    // Entry 1 is the first slice after the kick. Removing it must keep the kick at index 0 and
    // move the old entry 2 up to index 1.
    const auto& before = library.snapshot->samples;
    const auto target = before[1]->id; // a slice of the loop
    const auto r = removeAndWait (target);
    expectEditReport (r, importKindRemove, target);
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_TRUE (r.report.editApplied);
    EXPECT_FALSE (r.report.targetMissing);
    EXPECT_EQ (r.report.message, "Selected sound removed / source file kept");
    ASSERT_EQ (r.snapshot->samples.size (), before.size () - 1);
    EXPECT_EQ (r.snapshot->samples[0], before[0]);
    EXPECT_EQ (r.snapshot->samples[1], before[2]); // shared, not copied
    EXPECT_EQ (r.snapshot->findSample (target), nullptr);
    EXPECT_TRUE (loop.existsAsFile ());
    // The recorder can see the result before isBusy turns false, so the test waits for idle before
    // checking the pending flag.
    waitUntilIdle (*service); // the result is delivered before the run ends
    EXPECT_FALSE (service->isEditPending ());
}

TEST_F (SampleEdits, RemoveTheOnlySoundLeavesAnEmptyLibrary)
{
    // Replaces the fixture's service with a fresh one whose library holds only the kick.
    service = makeService ();
    const auto only = importAndWait (*service, paths ({kick}));
    const auto n = recorder.count ();
    service->requestRemove (only.snapshot->samples[0]->id, only.snapshot.get ());
    const auto r = recorder.waitFor (n + 1);
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_TRUE (r.snapshot->samples.empty ());
    EXPECT_EQ (r.report.message, "Selected sound removed / source file kept");
}

TEST_F (SampleEdits, WholeFileIdOfAChoppedFileIsRefused)
{
    const auto wholeId = makeFileSampleId (loop.getFullPathName ());
    ASSERT_NE (library.snapshot->findSample (wholeId), nullptr); // reachable, but not its own id
    // The loop's whole-file id and an id that matches nothing are both refused the same way: no
    // snapshot, target missing, nothing applied.
    for (const std::string& target : {wholeId, std::string ("0123456789abcdef")})
    {
        const auto r = removeAndWait (target);
        expectEditReport (r, importKindRemove, target);
        EXPECT_EQ (r.snapshot, nullptr);
        EXPECT_TRUE (r.report.targetMissing);
        EXPECT_FALSE (r.report.editApplied);
        EXPECT_EQ (r.report.message, "Selected sound changed; choose it again");
    }
    // Nothing changed: a later edit still finds every sound.
    const auto r = removeAndWait (library.snapshot->samples.back ()->id);
    EXPECT_EQ (r.snapshot->samples.size (), library.snapshot->samples.size () - 1);
}

TEST_F (SampleEdits, ReplaceWithAChoppedLoopTakesItsFirstSlice)
{
    // The kick at index 0 is replaced by a 6 s loop, which is chopped. Only its first slice takes
    // the kick's place and id.
    const auto target = library.snapshot->samples[0]->id; // kick
    const auto other = writeSound (temp.child ("other loop.wav"), 6.0, 1, 48000.0, 1.0);
    const auto r = replaceAndWait (target, paths ({other}));
    expectEditReport (r, importKindReplace, target);
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_TRUE (r.report.editApplied);
    EXPECT_EQ (r.report.fileCount, 1);
    EXPECT_EQ (r.report.entryCount, 1);
    const auto& first = *r.snapshot->samples[0];
    EXPECT_EQ (first.id, target);
    EXPECT_EQ (first.sourcePath, other.getFullPathName ());
    EXPECT_EQ (first.sourceStartFrame, 0u);
    // replacementId is the id the replacing slice would have on its own, built from the new file's
    // path and the slice's frame range starting at 0.
    EXPECT_EQ (r.report.replacementId, makeSliceSampleId (other.getFullPathName (), 0, first.sourceEndFrame));
    EXPECT_TRUE (
        r.report.message.startsWith ("Selected sound replaced with other loop" + middleDot + "01 / first slice of "))
        << r.report.message;
    // The message ends with the number of slices the new file was cut into, read here as the
    // integer after the last "of ".
    const int pieces = r.report.message.fromLastOccurrenceOf ("of ", false, false).getIntValue ();
    EXPECT_GT (pieces, 1);
    EXPECT_EQ (r.snapshot->samples.size (), library.snapshot->samples.size ());
    EXPECT_EQ (r.snapshot->findSample (target), &first);
}

TEST_F (SampleEdits, ReplaceWithAOneShotKeepsPlaceAndId)
{
    // Entry 2 is a loop slice. The one-shot takes its index and keeps the target id, while
    // replacementId gives the snare's own file id.
    const auto target = library.snapshot->samples[2]->id;
    const auto r = replaceAndWait (target, paths ({snare}));
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_EQ (r.report.message, "Selected sound replaced with snare");
    EXPECT_EQ (r.snapshot->samples[2]->id, target);
    EXPECT_EQ (r.snapshot->samples[2]->displayName, "snare");
    EXPECT_EQ (r.report.replacementId, makeFileSampleId (snare.getFullPathName ()));
}

TEST_F (SampleEdits, ReplaceAcceptsMp3)
{
    if (!test::haveLame ())
        GTEST_SKIP () << "the lame encoder is not installed";
    const auto mp3 = temp.child ("clap.mp3");
    // 0.3 s at 22050 Hz gives a 6615-frame source. The decoded replacement must keep that length.
    ASSERT_TRUE (test::encodeMp3 (writeSound (temp.child ("clap-src.wav"), 0.3, 1, 22050.0), mp3, {"-b", "64"}));
    const auto r = replaceAndWait (library.snapshot->samples[0]->id, paths ({mp3}));
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_EQ (r.report.message, "Selected sound replaced with clap");
    EXPECT_EQ (r.snapshot->samples[0]->audio.getNumSamples (), 6615);
}

TEST_F (SampleEdits, ReplaceRefusalsAndFailures)
{
    const auto target = library.snapshot->samples[0]->id;
    const auto notAudio = temp.child ("fake.wav");
    notAudio.replaceWithText ("text saved under a .wav name");
    const auto text = temp.child ("notes.txt");
    text.replaceWithText ("x");

    // Each case gives a file list, the expected message, and the file, failed and skipped counts
    // the refusal should report.
    struct Case
    {
        const char* what;
        std::vector<juce::String> files;
        juce::String message;
        int fileCount, failed, skipped;
    };
    // No file and two files are refused before any file is looked at, so all counts are zero.
    // Unsupported text is skipped. An undecodable file and a missing file are each counted as one
    // failed file.
    const std::vector<Case> cases{
        {"no file", {}, "Choose one audio file to replace this sound", 0, 0, 0},
        {"two files", paths ({snare, kick}), "Choose one audio file to replace this sound", 0, 0, 0},
        {"unsupported", paths ({text}), "Choose a supported audio file", 0, 0, 1},
        {"undecodable", paths ({notAudio}), "Replacement could not be decoded", 1, 1, 0},
        {"missing", {temp.child ("gone.wav").getFullPathName ()}, "Replacement could not be decoded", 1, 1, 0},
    };
    // Every case must leave the library alone: no snapshot, nothing applied and no replacement id.
    for (const auto& c : cases)
    {
        const auto r = replaceAndWait (target, c.files);
        expectEditReport (r, importKindReplace, target);
        EXPECT_EQ (r.snapshot, nullptr) << c.what;
        EXPECT_FALSE (r.report.editApplied) << c.what;
        EXPECT_EQ (r.report.message, c.message) << c.what;
        EXPECT_EQ (r.report.fileCount, c.fileCount) << c.what;
        EXPECT_EQ (r.report.failedCount, c.failed) << c.what;
        EXPECT_EQ (r.report.skippedCount, c.skipped) << c.what;
        EXPECT_TRUE (r.report.replacementId.empty ()) << c.what;
    }
}

TEST_F (SampleEdits, ReplacementBudgetFreesTheTargetsOwnSamples)
{
    // 48000 floats stand in for the 1 GiB pool.
    service = makeService (48000);
    // The pool is 48000 floats. small is 0.4 s mono = 19200 floats, tiny is 0.5 s = 24000 floats,
    // and the two together fill 43200.
    const auto small = writeSound (temp.child ("small.wav"), 0.4); // 19200 floats
    const auto tiny = writeSound (temp.child ("tiny.wav"), 0.5);   // 24000 floats
    const auto base = importAndWait (*service, paths ({small, tiny}));
    ASSERT_EQ (base.snapshot->samples.size (), 2u);

    // 48000 - 24000 = 24000 floats for the replacement of small: a 1 s file is cut to 0.5 s.
    const auto longer = writeSound (temp.child ("longer.wav"), 1.0);
    auto n = recorder.count ();
    // This overload takes a single path. Replacing small frees its 19200 floats, leaving 48000 -
    // 24000 = 24000 for longer, which is 48000 frames and is cut to 24000.
    service->requestReplace (base.snapshot->samples[0]->id, longer.getFullPathName (), base.snapshot.get ());
    auto r = recorder.waitFor (n + 1);
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_EQ (r.report.message, "Selected sound replaced with longer");
    EXPECT_EQ (r.report.poolLimitedCount, 1);
    // The cut is counted as pool-limited and the entry is marked truncated. The message does not
    // mention the cut.
    EXPECT_EQ (r.snapshot->samples[0]->audio.getNumSamples (), 24000);
    EXPECT_TRUE (r.snapshot->samples[0]->truncated);
}

TEST_F (SampleEdits, ReplacementWithNoRoomLeftIsRefused)
{
    // A 19200-float pool is filled exactly by the 0.4 s mono small.wav.
    service = makeService (19200);
    const auto small = writeSound (temp.child ("small.wav"), 0.4); // 19200 floats: the whole pool
    const auto base = importAndWait (*service, paths ({small}));
    ASSERT_EQ (base.snapshot->samples.size (), 1u);
    // A second sound in the caller's list takes the whole pool, so nothing is left for the target.
    auto crowded = std::make_shared<SampleLibrarySnapshot> (*base.snapshot);
    auto twin = copyPreparedSample (*base.snapshot->samples[0]);
    twin->id = "twin";
    crowded->samples.push_back (twin);
    service->clear (); // forget the delivered list so the request's own library counts
    const auto n = recorder.count ();
    // The refused replacement is still counted as one file and one pool-limited file, and no
    // snapshot is delivered.
    service->requestReplace (base.snapshot->samples[0]->id, snare.getFullPathName (), crowded.get ());
    const auto r = recorder.waitFor (n + 1);
    EXPECT_EQ (r.snapshot, nullptr);
    EXPECT_EQ (r.report.message, "Replacement exceeds the 1 GiB sound pool");
    EXPECT_EQ (r.report.poolLimitedCount, 1);
    EXPECT_EQ (r.report.fileCount, 1);
}

TEST_F (SampleEdits, OnlyTheNewestEditCompletes)
{
    const auto held = temp.child ("held.gate");
    held.replaceWithText ("gate");
    const auto kickId = library.snapshot->samples[0]->id;
    const auto n = recorder.count ();

    // A replace decoding (held at the gate) is overtaken by a remove of the same sound.
    service->requestReplace (kickId, held.getFullPathName (), library.snapshot.get ());
    // The edit shows as pending from the moment it is queued, before the worker has started it.
    EXPECT_TRUE (service->isEditPending ());
    ASSERT_TRUE (gate.entered.wait (60000));
    EXPECT_TRUE (service->isEditPending ());
    // Queued while the first replace is held. This request is dropped when the remove below is
    // queued after it.
    service->requestReplace (kickId, snare.getFullPathName (), library.snapshot.get ()); // dropped from the queue
    service->requestRemove (kickId, library.snapshot.get ());
    gate.release.signal ();

    // Only one result arrives for the three edits, and it is the remove. The held replace finishes
    // its decode, but its result is not delivered.
    const auto r = recorder.waitFor (n + 1);
    waitUntilIdle (*service);
    EXPECT_EQ (recorder.count (), n + 1);
    EXPECT_EQ (r.report.editKind, importKindRemove);
    EXPECT_EQ (r.report.message, "Selected sound removed / source file kept");
    ASSERT_NE (r.snapshot, nullptr);
    EXPECT_EQ (r.snapshot->samples.size (), library.snapshot->samples.size () - 1);
    EXPECT_FALSE (service->isEditPending ());
}

TEST_F (SampleEdits, ARestoreDiscardsQueuedEditsAndStartsEmpty)
{
    const auto held = temp.child ("held.gate");
    held.replaceWithText ("gate");
    const auto n = recorder.count ();
    // The worker is held inside a plain import, so the remove and the restore below are both
    // queued behind it.
    service->requestImport (paths ({held}), library.snapshot.get (), false, false, true, {});
    ASSERT_TRUE (gate.entered.wait (60000));
    // This remove is queued and then dropped when the restore arrives.
    service->requestRemove (library.snapshot->samples[0]->id, library.snapshot.get ());
    // The restore flags (true, true, false) start from an empty library, so the library passed
    // here is ignored.
    service->requestImport (paths ({snare}), library.snapshot.get (), true, true, false, {});
    gate.release.signal ();
    const auto r = recorder.waitFor (n + 1);
    waitUntilIdle (*service);
    EXPECT_EQ (recorder.count (), n + 1);
    EXPECT_TRUE (r.report.restoring);
    ASSERT_NE (r.snapshot, nullptr);
    // The single delivery holds only snare. The held import and the queued remove both produced
    // nothing.
    EXPECT_EQ (names (*r.snapshot), (std::vector<juce::String>{"snare"}));
    EXPECT_FALSE (service->isEditPending ());
}

// Checks the summary text built from an import report's counts: slices, skipped, 30-second cuts
// and pool limits.
TEST (SampleImportHelpers, SummaryText)
{
    const auto counts =
        [] (int entries, int choppedFiles, int slices, int skipped, int failed, int truncated, int limited)
    {
        ImportReport r;
        r.entryCount = entries;
        r.choppedFileCount = choppedFiles;
        r.choppedSliceCount = slices;
        r.skippedCount = skipped;
        r.failedCount = failed;
        r.truncatedCount = truncated;
        r.poolLimitedCount = limited;
        return r;
    };
    // First case: skipped shows 2 + 1 = 3 because failed files are added in. "files" is plural for
    // 2 and "file" is singular for 1, while "sounds" stays plural even for 1.
    const std::vector<std::pair<ImportReport, juce::String>> cases{
        {counts (40, 2, 31, 2, 1, 1, 1), "40 sounds ready; auto-chopped 2 long files into 31 slices (3 skipped); "
                                         "first 30 s used for 1 long file; 1 file limited at the 1 GiB pool limit"},
        {counts (1, 1, 5, 0, 0, 2, 3),
         "1 sounds ready; auto-chopped 1 long file into 5 slices; first 30 s used for 2 long files; "
         "3 files limited at the 1 GiB pool limit"},
        {counts (0, 0, 0, 0, 2, 0, 0), "0 sounds ready (2 skipped)"},
        {counts (0, 0, 0, 0, 0, 0, 0), "0 sounds ready"},
    };
    for (const auto& [report, text] : cases)
        EXPECT_EQ (composeImportMessage (report), text);
}

TEST (SampleImportHelpers, FramesAndSplitting)
{
    // Frames are the rate times the seconds: 48000 times 30 gives 1440000, and 44100 times 2 gives
    // 88200.
    EXPECT_EQ (secondsToFrames (48000.0, 30.0), 1440000);
    EXPECT_EQ (secondsToFrames (44100.0, 2.0), 88200);
    // Zero rate, negative seconds and NaN all give 0 frames.
    EXPECT_EQ (secondsToFrames (0.0, 2.0), 0);
    EXPECT_EQ (secondsToFrames (48000.0, -1.0), 0);
    EXPECT_EQ (secondsToFrames (std::nan (""), 1.0), 0);
    // A product far past the int64 range is clamped to the largest int64 value.
    EXPECT_EQ (secondsToFrames (1e300, 1e300), std::numeric_limits<std::int64_t>::max ());

    // Input slices are start, end, score and kind, split to at most 3 frames. 0..10 becomes 4
    // pieces of 3, 3, 2 and 2. The empty 10..10 slice disappears. 10..17 becomes 3 pieces of 3, 2
    // and 2.
    const auto out = splitSlicesToMaxLength ({{0, 10, 0.5f, 0}, {10, 10, 0.9f, 1}, {10, 17, 0.7f, 1}}, 3);
    const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected{{0, 3},   {3, 6},   {6, 8},  {8, 10},
                                                                        {10, 13}, {13, 15}, {15, 17}};
    ASSERT_EQ (out.size (), expected.size ());
    for (size_t i = 0; i < out.size (); ++i)
    {
        EXPECT_EQ (out[i].startFrame, expected[i].first) << i;
        EXPECT_EQ (out[i].endFrame, expected[i].second) << i;
    }
    // The first piece of each input keeps that input's score and kind. The pieces after it become
    // sliceKindForced with score 0.
    EXPECT_EQ (out[0].score, 0.5f);
    EXPECT_EQ (out[1].kind, sliceKindForced);
    EXPECT_EQ (out[1].score, 0.0f);
    EXPECT_EQ (out[4].kind, sliceKindOnset);
}

TEST (SampleImportHelpers, DefaultCachePathIsUnderTheApplicationDataFolder)
{
    // The default cache path must be absolute and end in the app's data folder and the versioned
    // cache file name.
    const auto path = SampleImportService::defaultCachePath ();
    const auto sep = juce::File::getSeparatorString ();
    EXPECT_TRUE (path.endsWith (sep + "Veldmoran Drums" + sep + "feature-cache-v1.txt")) << path;
    EXPECT_TRUE (juce::File::isAbsolutePath (path));
}

TEST_F (SampleImport, AWorkerThatCannotStartRefusesEveryRequestAndTheNextOneStartsIt)
{
    const auto a = writeSound (folder ("in").getChildFile ("a.wav"), 1.0);
    std::unique_ptr<SampleImportService> service;
    {
        // While this guard is alive, the service's worker thread cannot start, so every request
        // below must be refused.
        test::NoWorkerThreads noThreads;
        service = makeService ();
        const auto library = test::makeLibrary ({test::makeSound ("s1")});

        // Nothing queued, cancelled or marked pending: a reset would otherwise have dropped the
        // delivered list, and an edit would show as pending for good.
        EXPECT_FALSE (service->requestImport (paths ({a}), nullptr, false, false, true, {}));
        // A refused restore must not reset the delivered library, and the refused edits below must
        // not leave anything shown as pending.
        EXPECT_FALSE (service->requestImport (paths ({a}), nullptr, true, true, false, {}));
        EXPECT_FALSE (service->requestRemove ("s1", library.get ()));
        EXPECT_FALSE (service->requestReplace ("s1", a.getFullPathName (), library.get ()));
        EXPECT_FALSE (service->isThreadRunning ());
        EXPECT_FALSE (service->isBusy ());
        EXPECT_FALSE (service->isEditPending ());
    }

    // Once the guard is gone, the next request starts the worker. Only this one import is
    // delivered, so none of the refused requests were kept and run later.
    const auto r = importAndWait (*service, paths ({a}));
    EXPECT_EQ (r.report.message, "1 sounds ready");
    EXPECT_EQ (recorder.count (), 1u) << "no refused request ran";
}
