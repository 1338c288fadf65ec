/*
 * Imports a generated drum kit plus a loop through the real import and checks how each file is
 * split. Each single hit must become one whole sound, and only the loop is cut, at its onsets.
 * ImportedKit writes the files, imports the folder with a cache file inside it, and indexes the
 * resulting sounds by file stem for both tests.
 */
#include <gtest/gtest.h>

#include "support/DrumKitFixtures.h"
#include "support/ImportRun.h"
#include "support/TempFolder.h"

#include <map>

using namespace veldmoran;

namespace
{
// The kit and the loop are written at 48 kHz, and every frame-to-seconds step below divides by it.
constexpr double rate = 48000.0;

struct ImportedKit
{
    test::TempFolder temp;
    std::map<juce::String, std::vector<const PreparedSample*>> soundsByFile; // by file stem, in slice order
    test::ImportOutcome outcome;
    // Initialized before the constructor body runs, which writes these samples as loop.wav.
    test::TestLoop loop = test::makeTestLoop (rate);

    ImportedKit ()
    {
        const auto kitSounds = test::makeTestKit (rate);
        auto files = test::writeKit (temp.get (), kitSounds, rate);
        files.push_back (temp.child ("loop.wav"));
        EXPECT_TRUE (test::writeWav (files.back (), rate, 1, (juce::int64)loop.samples.size (),
                                     [&] (int, juce::int64 i) { return loop.samples[(std::size_t)i]; }));
        // The whole folder is imported; a null snapshot leaves soundsByFile empty, and the tests
        // stop at their own null checks.
        outcome = test::importFiles ({temp.get ().getFullPathName ()}, temp.child ("cache.txt"));
        if (outcome.snapshot != nullptr)
            for (const auto& s : outcome.snapshot->samples)
                soundsByFile[juce::File (s->sourcePath).getFileNameWithoutExtension ()].push_back (s.get ());
    }
};
} // namespace

TEST (KitImport, EachSingleHitIsOneSoundThatStartsWithItsAttack)
{
    const ImportedKit kit;
    ASSERT_NE (kit.outcome.snapshot, nullptr);
    // Frames in the longest sound the import keeps; a longer hit is expected to end there.
    const auto longest = (std::uint64_t)(rate * SampleImportService::maxSoundSeconds);
    for (const auto& hit : test::makeTestKit (rate))
    {
        SCOPED_TRACE (hit.name);
        const auto it = kit.soundsByFile.find (hit.name);
        ASSERT_NE (it, kit.soundsByFile.end ());
        // Toms of 2-2.6 s and the 8 s ride too: no slice of their tails.
        ASSERT_EQ (it->second.size (), 1u);
        const auto& sound = *it->second.front ();
        EXPECT_EQ (sound.sourceStartFrame, 0u);
        EXPECT_EQ (sound.sourceEndFrame, std::min<std::uint64_t> (hit.samples.size (), longest));
        EXPECT_FALSE (sound.isSlice);
        EXPECT_EQ (sound.displayName, juce::String (hit.name));
    }
    EXPECT_EQ (kit.outcome.report.choppedFileCount, 1); // the loop alone
}

TEST (KitImport, LoopIsCutAtEachOfItsOnsets)
{
    const ImportedKit kit;
    ASSERT_NE (kit.outcome.snapshot, nullptr);
    const auto it = kit.soundsByFile.find ("loop");
    ASSERT_NE (it, kit.soundsByFile.end ());
    const auto& slices = it->second;
    // Ten milliseconds, 480 frames at 48 kHz, either side of an onset.
    const double tolerance = 0.010;

    std::vector<double> starts;
    for (const auto* s : slices)
        starts.push_back ((double)s->sourceStartFrame / rate);
    // Distance from t to the closest value in to; an empty list gives 1e9, so that check fails.
    const auto nearest = [] (double t, const std::vector<double>& to)
    {
        double best = 1e9;
        for (double x : to)
            best = std::min (best, std::abs (x - t));
        return best;
    };
    for (double start : starts)
        EXPECT_LE (nearest (start, kit.loop.onsetSeconds), tolerance) << "a cut at " << start << " s is no onset";
    for (double onset : kit.loop.onsetSeconds)
        EXPECT_LE (nearest (onset, starts), tolerance) << "the onset at " << onset << " s was not cut";
    // With both directions matched, equal counts rule out two cuts near one onset.
    EXPECT_EQ (slices.size (), kit.loop.onsetSeconds.size ());
}
