/*
 * Drives OfflineExportRenderer::writeBundle end to end on a one-bar groove and checks the bundle
 * it leaves: eight files in a fixed order (loop, six stems, MIDI), a report whose message, file
 * list, frame count and state text are compared, and progress rising through eighths. Failures are
 * forced from inside the progress and cancel callbacks, namely a file appearing under a target
 * name, the folder being deleted, an exception, a full tmpfs and a cancel at any ask, and each
 * time the folder must end as it started. The helpers list folder contents sorted, so comparisons
 * do not depend on directory order.
 */
#include "ExportTestSupport.h"
#include "export/ExportFiles.h"
#include "export/ExportRules.h"
#include "export/ExportStateText.h"
#include "export/OfflineExportRenderer.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/mount.h>

using namespace veldmoran;
using test::makeHit;

namespace
{
// The order is the order report.files must have, and the failure tests use a name's index as its
// position in the bundle: file k occupies progress k/8 to (k+1)/8.
const juce::StringArray bundleNames { "G-loop.wav", "G-stem-anchor.wav", "G-stem-backbeat.wav", "G-stem-subdivisions.wav",
                                      "G-stem-ghosts.wav", "G-stem-percussion.wav", "G-stem-texture.wav", "G.mid" };

// One bar at 120 BPM: 96000 frames, about 768 kB a WAV file.
ExportSnapshot smallGroove()
{
    // Twelve hits 0.33 s apart, with roles cycling through six values and each hit locked to sound
    // i % 6.
    std::vector<RhythmEvent> hits;
    for (std::uint64_t i = 0; i < 12; ++i)
        hits.push_back (test::lockSound (makeHit (i + 1, 0, 0.33 * (double) i, (RhythmRole) (i % 6)), (int) (i % 6)));
    auto snapshot = test::makePatternSnapshot (1, std::move (hits));
    snapshot.library = test::makeDrumLibrary();
    snapshot.unify = 0.4f;
    return snapshot;
}

ExportSettings bundleSettings()
{
    ExportSettings settings;
    settings.baseName = "G";
    return settings;
}

// Every name in the folder, hidden ones included (a temporary must never stay behind).
juce::StringArray contents (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
        names.add (f.getFileName());
    // A case-sensitive sort, so two listings compare equal exactly when they hold the same names.
    names.sort (false);
    return names;
}

// Keeps the order of the given files, unlike contents, so report order is what gets compared.
juce::StringArray namesOf (const std::vector<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileName());
    return names;
}
} // namespace

TEST (ExportBundle, WritesLoopStemsAndMidiInOrderWithRisingProgress)
{
    test::TempFolder folder;
    const auto snapshot = smallGroove();
    const auto settings = bundleSettings();
    std::vector<float> progress;
    const auto report = OfflineExportRenderer::writeBundle (snapshot, settings, folder.get(), {},
                                                            [&] (float p) { progress.push_back (p); });
    EXPECT_TRUE (report.success);
    EXPECT_FALSE (report.cancelled);
    EXPECT_EQ (report.message, "8 export files ready");
    EXPECT_EQ (namesOf (report.files), bundleNames);
    EXPECT_EQ (report.totalFrames, 96000);
    EXPECT_EQ (report.stateText, makeExportStateText (snapshot, settings));
    auto sorted = bundleNames;
    sorted.sort (false);
    EXPECT_EQ (contents (folder.get()), sorted);

    ASSERT_FALSE (progress.empty());
    // Progress starts at 0, ends at 1, never falls, and reports each file boundary k/8 exactly.
    EXPECT_EQ (progress.front(), 0.0f);
    EXPECT_EQ (progress.back(), 1.0f);
    EXPECT_TRUE (std::is_sorted (progress.begin(), progress.end()));
    for (int k = 1; k <= 7; ++k)
        EXPECT_NE (std::find (progress.begin(), progress.end(), (float) k / 8.0f), progress.end()) << k << "/8";
}

TEST (ExportBundle, OutputsAndRefusalsBeforeAnythingIsWritten)
{
    struct Row
    {
        const char* name;
        bool loop, stems, midi;
        const char* existing; // a file made before the export
        bool existingIsFolder;
        juce::StringArray files;
        const char* message;
    };
    const Row rows[] {
        { "only MIDI", false, false, true, nullptr, false, { "G.mid" }, "1 export files ready" },
        { "only the loop", true, false, false, nullptr, false, { "G-loop.wav" }, "1 export files ready" },
        { "stems only", false, true, false, nullptr, false,
          { "G-stem-anchor.wav", "G-stem-backbeat.wav", "G-stem-subdivisions.wav", "G-stem-ghosts.wav", "G-stem-percussion.wav",
            "G-stem-texture.wav" },
          "6 export files ready" },
        { "nothing", false, false, false, nullptr, false, {}, "No export outputs were selected" },
        { "ghost stem there", true, true, true, "G-stem-ghosts.wav", false, {}, "Export target already exists: G-stem-ghosts.wav" },
        { "a folder named like the MIDI file", true, true, true, "G.mid", true, {}, "Export target already exists: G.mid" },
        { "MIDI there but not asked for", true, false, false, "G.mid", false, { "G-loop.wav" }, "1 export files ready" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        test::TempFolder folder;
        if (row.existing != nullptr)
        {
            const auto f = folder.child (row.existing);
            ASSERT_TRUE (row.existingIsFolder ? f.createDirectory().wasOk() : f.replaceWithText ("before"));
        }
        const auto before = contents (folder.get());
        auto settings = bundleSettings();
        settings.exportLoop = row.loop;
        settings.exportStems = row.stems;
        settings.exportMidi = row.midi;
        const auto report = OfflineExportRenderer::writeBundle (smallGroove(), settings, folder.get(), {}, {});
        EXPECT_EQ (report.message, row.message);
        // Success is expected exactly when some file is listed; every refusal row lists none.
        EXPECT_EQ (report.success, ! row.files.isEmpty());
        EXPECT_EQ (namesOf (report.files), row.files);
        // A refused export leaves the folder exactly as before, including the pre-made file or
        // folder.
        if (row.files.isEmpty())
            EXPECT_EQ (contents (folder.get()), before);
        // A pre-existing file keeps its content both when it blocks the export and, in the last
        // row, when it is not among the requested outputs.
        if (row.existing != nullptr && ! row.existingIsFolder)
            EXPECT_EQ (folder.child (row.existing).loadFileAsString(), "before");
        // State text is produced even when the export is refused.
        EXPECT_FALSE (report.stateText.isEmpty());
    }
}

TEST (ExportBundle, DestinationFolder)
{
    test::TempFolder folder;
    // Missing folders are made, parents included.
    const auto deep = folder.child ("a/b/c");
    auto report = OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), deep, {}, {});
    EXPECT_TRUE (report.success) << report.message;
    EXPECT_EQ (contents (deep).size(), 8);

    const auto plainFile = folder.child ("file");
    ASSERT_TRUE (plainFile.replaceWithText ("x"));
    report = OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), plainFile, {}, {});
    EXPECT_EQ (report.message, "Export destination is not a directory");

    // A folder cannot be made below a plain file; the message must carry a reason after its
    // prefix.
    report = OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), plainFile.getChildFile ("below"), {}, {});
    EXPECT_TRUE (report.message.startsWith ("Could not create export directory: ")) << report.message;
    EXPECT_GT (report.message.length(), juce::String ("Could not create export directory: ").length());
    EXPECT_EQ (plainFile.loadFileAsString(), "x");

    // An export that fails validation touches nothing, not even the folder.
    auto tooLong = bundleSettings();
    // Ten frames is far below the groove's 96000, so validation fails before any folder is
    // created.
    tooLong.frameLimit = 10;
    const auto untouched = folder.child ("never");
    report = OfflineExportRenderer::writeBundle (smallGroove(), tooLong, untouched, {}, {});
    EXPECT_EQ (report.message, "Export exceeds the configured frame limit");
    EXPECT_EQ (report.totalFrames, 0);
    EXPECT_FALSE (untouched.exists());
    EXPECT_FALSE (report.stateText.isEmpty());
}

// A file of the bundle's own name appears while each file in turn is being written: that file
// fails, and every file the bundle wrote before it is deleted again.
TEST (ExportBundle, AFailureAtEachFileInTurnLeavesNothingOfTheBundle)
{
    for (int failing = 0; failing < 8; ++failing)
    {
        SCOPED_TRACE (bundleNames[failing]);
        test::TempFolder folder;
        const auto intruder = folder.child (bundleNames[failing]);
        bool made = false;
        // For file k below 7 the intruder is made at the first progress above k/8; the MIDI file
        // also accepts exactly 7/8, since its start may be reported at that boundary. For example,
        // k = 2 fires at the first report above 0.25.
        const auto report = OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), folder.get(), {}, [&] (float p) {
            // Past the start of file `failing` (for the MIDI file: once the last stem is done).
            if (! made && p > ((float) failing - 0.5f) / 8.0f && (failing == 7 ? p >= 7.0f / 8.0f : p > (float) failing / 8.0f))
                made = intruder.replaceWithText ("another program's");
        });
        EXPECT_TRUE (made);
        EXPECT_FALSE (report.success);
        EXPECT_FALSE (report.cancelled);
        EXPECT_EQ (report.message, "Export target appeared while rendering: " + bundleNames[failing]);
        EXPECT_TRUE (report.files.empty());
        // Only the intruder remains: the files written before it are deleted and nothing of the
        // failing file stays.
        EXPECT_EQ (contents (folder.get()), juce::StringArray { bundleNames[failing] });
        EXPECT_EQ (intruder.loadFileAsString(), "another program's");
    }
}

// A real full disk: a small tmpfs that holds `fits` WAV files and half of the next one.
TEST (ExportBundle, ADiskFillingAtEachWavFileLeavesNothingOfTheBundle)
{
    test::TempFolder sizing;
    ASSERT_TRUE (OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), sizing.get(), {}, {}).success);
    // The size is taken from a real export rather than assumed, so the tmpfs sizes below follow
    // the actual WAV length.
    const auto wavBytes = sizing.child ("G-loop.wav").getSize();
    ASSERT_GT (wavBytes, 700000);

    for (int fits = 0; fits < 7; ++fits)
    {
        SCOPED_TRACE (bundleNames[fits]);
        test::TempFolder mountPoint;
        // Room for `fits` whole WAVs plus half of the next, rounded up to a 4096-byte page, e.g.
        // fits = 0 allows only half a loop file.
        const auto size = juce::String (((wavBytes * fits + wavBytes / 2) / 4096 + 1) * 4096);
        // Mounting needs privileges; without them the test is skipped rather than failed.
        if (::mount ("tmpfs", mountPoint.get().getFullPathName().toRawUTF8(), "tmpfs", 0, ("size=" + size).toRawUTF8()) != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here";
        float reached = 0.0f;
        const auto report = OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), mountPoint.get(), {},
                                                                [&] (float p) { reached = std::max (reached, p); });
        // Read before unmounting, since afterwards the path shows the empty folder underneath
        // rather than the tmpfs.
        const auto left = contents (mountPoint.get());
        ::umount (mountPoint.get().getFullPathName().toRawUTF8());
        EXPECT_FALSE (report.success);
        EXPECT_EQ (report.message, "Could not write rendered audio");
        // The writer's text names no file; the progress shows which one failed.
        EXPECT_GE (reached, (float) fits / 8.0f);
        EXPECT_LT (reached, (float) (fits + 1) / 8.0f);
        EXPECT_TRUE (report.files.empty());
        EXPECT_TRUE (left.isEmpty()) << left.joinIntoString (", ");
    }
}

TEST (ExportBundle, ACancelAtAnyPointLeavesNothing)
{
    // Asked before every file, every chunk and every sync call of a WAV file: 1 + 188 + 3 times
    // a WAV file (under a megabyte: start writing it out, wait for it, sync it whole), once
    // before the MIDI file.
    test::TempFolder counting;
    int asks = 0;
    // The callback always answers no and only counts, giving the total number of asks for a
    // complete export.
    ASSERT_TRUE (OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), counting.get(), [&] { return ++asks < 0; }, {})
                     .success);
    EXPECT_EQ (asks, 7 * 192 + 1);

    // The points cover the first ask, the end of the first WAV (189 to 192), the start of the
    // second (193), the middle, the last WAV's end (1341 to 1344) and 1345, the single ask before
    // the MIDI file.
    for (const int answerAt : { 1, 2, 100, 189, 190, 191, 192, 193, 500, 1000, 1341, 1342, 1343, 1344, 1345 })
    {
        SCOPED_TRACE (answerAt);
        test::TempFolder folder;
        int asked = 0;
        const auto report = OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), folder.get(),
                                                                [&] { return ++asked >= answerAt; }, {});
        EXPECT_FALSE (report.success);
        EXPECT_TRUE (report.cancelled);
        EXPECT_EQ (report.message, "Export cancelled");
        EXPECT_TRUE (report.files.empty());
        EXPECT_TRUE (contents (folder.get()).isEmpty()) << contents (folder.get()).joinIntoString (", ");
    }
}

TEST (ExportBundle, AnExceptionRollsBackAndBecomesTheMessage)
{
    struct Row
    {
        const char* name;
        std::function<void()> raise;
        const char* message;
    };
    const Row rows[] {
        { "standard", [] { throw std::runtime_error ("disk on fire"); }, "Export failed: disk on fire" },
        { "other", [] { throw 42; }, "Export failed unexpectedly" },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.name);
        test::TempFolder folder;
        // The throw happens once progress passes 3.5/8, partway through file 3, so the three
        // finished files must be removed too.
        const auto report = OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), folder.get(), {}, [&] (float p) {
            if (p > 3.5f / 8.0f)
                row.raise();
        });
        EXPECT_FALSE (report.success);
        EXPECT_EQ (report.message, row.message);
        EXPECT_TRUE (report.files.empty());
        EXPECT_TRUE (contents (folder.get()).isEmpty());
    }
}

TEST (ExportBundle, TheFolderVanishingMidExportLeavesNothing)
{
    test::TempFolder parent;
    const auto folder = parent.child ("out");
    bool removed = false;
    // The folder is deleted partway through file 2, so committing that WAV fails.
    const auto report = OfflineExportRenderer::writeBundle (smallGroove(), bundleSettings(), folder, {}, [&] (float p) {
        if (! removed && p > 2.5f / 8.0f)
            removed = folder.deleteRecursively();
    });
    EXPECT_TRUE (removed);
    EXPECT_FALSE (report.success);
    EXPECT_EQ (report.message, "Could not commit WAV file atomically");
    EXPECT_TRUE (report.files.empty());
    // The out folder is not recreated and nothing else is left in the parent.
    EXPECT_TRUE (contents (parent.get()).isEmpty());
}

TEST (ExportBundle, DeletingWrittenFilesSparesFolders)
{
    test::TempFolder folder;
    // gone.wav is never created, so the list holds a file, a folder and a missing entry.
    std::vector<juce::File> files { folder.child ("a.wav"), folder.child ("dir"), folder.child ("gone.wav") };
    ASSERT_TRUE (files[0].replaceWithText ("a"));
    ASSERT_TRUE (files[1].createDirectory().wasOk());
    // The file is deleted, the folder spared, the missing entry passes without error, and the list
    // is cleared.
    deleteWrittenExportFiles (files);
    EXPECT_TRUE (files.empty());
    EXPECT_EQ (contents (folder.get()), juce::StringArray { "dir" });
}

TEST (ExportBundle, FileProgressMapsIntoTheBundle)
{
    // As these cases show, the result is (index + fraction clamped to 0..1) / count: 0.5/8 =
    // 0.0625, 4/8 = 0.5, 3/8 = 0.375; with a count of 0 the fraction is returned as it stands.
    EXPECT_FLOAT_EQ (mapFileProgress (0, 0.5f, 8), 0.0625f);
    EXPECT_FLOAT_EQ (mapFileProgress (3, 1.5f, 8), 0.5f);
    EXPECT_FLOAT_EQ (mapFileProgress (3, -1.0f, 8), 0.375f);
    EXPECT_FLOAT_EQ (mapFileProgress (0, 0.25f, 0), 0.25f);
}

TEST (ExportBundle, ANameOfNinetySixThreeByteCharactersWritesEveryFileWithinTheNameLimit)
{
    // 96 x U+30C9 is 288 bytes of UTF-8, over the 255-byte limit of a file name on its own.
    const auto katakanaDo = juce::String::charToString ((juce::juce_wchar) 0x30C9);
    test::TempFolder folder;
    auto settings = bundleSettings();
    settings.baseName = juce::String::repeatedString (katakanaDo, 96);
    std::vector<juce::String> seenWhileWriting;
    const auto report = OfflineExportRenderer::writeBundle (smallGroove(), settings, folder.get(), {}, [&] (float) {
        for (const auto& name : contents (folder.get()))
            seenWhileWriting.push_back (name);
    });
    ASSERT_TRUE (report.success) << report.message;
    EXPECT_EQ (report.message, "8 export files ready");
    ASSERT_EQ (report.files.size(), 8u);

    // 73 characters (219 bytes) leave room for the longest name, a stem's temporary file.
    const auto base = juce::String::repeatedString (katakanaDo, 73);
    juce::StringArray expected;
    for (const auto& name : bundleNames)
        expected.add (base + name.substring (1));
    EXPECT_EQ (namesOf (report.files), expected);
    expected.sort (false);
    EXPECT_EQ (contents (folder.get()), expected);
    bool sawATemporary = false;
    for (const auto& name : seenWhileWriting)
    {
        // Every name seen mid-export, temporaries included, stays within the 255-byte limit.
        EXPECT_LE (name.getNumBytesAsUTF8(), 255u) << name;
        sawATemporary = sawATemporary || name.contains ("_temp");
    }
    EXPECT_TRUE (sawATemporary);
}
