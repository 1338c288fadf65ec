/*
 * Pins the default values of the export settings, report and target records, and checks that
 * moving an ExportJob carries its whole snapshot, its settings and its destination across. The
 * move test saves the raw recipe and library pointers before the move, so equal pointers
 * afterwards show that the same objects changed owner. The moved-from job is then expected to hold
 * null pointers and an empty name.
 */
#include "ExportTestSupport.h"
#include "export/ExportRecords.h"

#include <gtest/gtest.h>

using namespace veldmoran;

TEST (ExportRecords, Defaults)
{
    const ExportSettings s;
    EXPECT_EQ (s.sampleRate, 48000.0);
    EXPECT_EQ (s.bpm, 120.0);
    EXPECT_EQ (s.numerator, 4);
    EXPECT_EQ (s.denominator, 4);
    EXPECT_EQ (s.maxBlockSize, 512);
    EXPECT_TRUE (s.baseName.isEmpty());
    EXPECT_TRUE (s.exportLoop && s.exportStems && s.exportMidi);
    EXPECT_EQ (s.frameLimit, 67108864);

    const ExportReport r;
    EXPECT_FALSE (r.success);
    EXPECT_FALSE (r.cancelled);
    // A fresh report counts as neither a success nor a cancel, and it carries no text, no state
    // and no files.
    EXPECT_TRUE (r.message.isEmpty() && r.stateText.isEmpty() && r.files.empty());
    EXPECT_EQ (r.totalFrames, 0);

    const ExportTarget t;
    EXPECT_EQ (t.part, ExportAudioPart::Mix);
}

TEST (ExportRecords, AJobMovesItsSnapshotWhole)
{
    ExportJob job;
    job.snapshot = test::makePatternSnapshot (2, { test::makeHit (1, 0, 0.0, RhythmRole::Anchor) });
    job.snapshot.longFormRecipe = test::makeHouseRecipe (8);
    job.snapshot.library = test::makeDrumLibrary();
    job.snapshot.processorState.append ("state", 5);
    job.snapshot.rhythmDnaName = "Night Bus";
    job.snapshot.species = 0.25f;
    job.snapshot.roleMute[2] = true;
    job.settings.bpm = 133.0;
    job.destination = juce::File ("/tmp/exports");
    const auto* recipe = job.snapshot.longFormRecipe.get();
    const auto* library = job.snapshot.library.get();

    ExportJob moved (std::move (job));
    EXPECT_EQ (moved.snapshot.pattern.events.size(), 1u);
    EXPECT_EQ (moved.snapshot.longFormRecipe.get(), recipe);
    EXPECT_EQ (moved.snapshot.library.get(), library);
    EXPECT_EQ (moved.snapshot.processorState.getSize(), 5u);
    EXPECT_EQ (moved.snapshot.rhythmDnaName, "Night Bus");
    EXPECT_EQ (moved.snapshot.species, 0.25f);
    EXPECT_TRUE (moved.snapshot.roleMute[2]);
    EXPECT_EQ (moved.settings.bpm, 133.0);
    EXPECT_EQ (moved.destination.getFullPathName(), "/tmp/exports");
    // The moved-from job holds nothing shared any more.
    EXPECT_EQ (job.snapshot.longFormRecipe, nullptr);
    EXPECT_EQ (job.snapshot.library, nullptr);
    EXPECT_TRUE (job.snapshot.rhythmDnaName.isEmpty());
    // The recipe is still owned through the moved job after the old one let go of it, so reading
    // its length of 8 through the saved pointer is valid.
    EXPECT_EQ (recipe->settings().length, 8u);
}
