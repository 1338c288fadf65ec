/*
 * Checks the MIDI training input stage against real files written into a temporary folder.
 * collectMidiFiles turns path entries into a sorted, de-duplicated file list. TrainingStatus
 * counts skips and stops, and TrainingTotals carries request-wide limits on files, bytes, events,
 * notes and observations. readTrainingPattern turns one file into bars of role-tagged hits, and
 * admitTrainingPattern charges a pattern's observations against the totals. Each fixture keeps one
 * status and one totals for the whole test, so later calls see the counts left by earlier ones.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "learning/MidiTestFiles.h"
#include "learning/MidiTrainingInput.h"
#include "support/TempFolder.h"
#include "support/TurkishLocale.h"

namespace veldmoran
{
namespace
{
using test::MidiNote;
using test::TempFolder;
using test::writeMidiFile;

// A cancel check that never fires, used as the default by both fixtures' helpers.
const TrainingCancelCheck never = [] { return false; };

// File names joined with "|", in list order.
std::string names (const juce::StringArray& paths)
{
    // Only file names are compared, so the temporary folder's path never enters the expected
    // strings.
    juce::StringArray result;
    for (const auto& p : paths)
        result.add (juce::File (p).getFileName ());
    return result.joinIntoString ("|").toStdString ();
}

// resize_file sets the length without writing the data, which keeps multi-MiB test files cheap; a
// failing ASSERT_TRUE here returns from this helper only.
void makeSparseFile (const juce::File& f, std::uintmax_t bytes)
{
    ASSERT_TRUE (f.create ().wasOk ());
    std::filesystem::resize_file (f.getFullPathName ().toStdString (), bytes);
}

std::uint64_t eventsInFile (const juce::File& f)
{
    juce::FileInputStream in (f);
    juce::MidiFile midi;
    // false keeps JUCE from adding matching note-offs, so the sum is the events the file holds,
    // note-offs and meta events included, which is what parsedEvents is compared with.
    EXPECT_TRUE (midi.readFrom (in, false));
    std::uint64_t n = 0;
    for (int t = 0; t < midi.getNumTracks (); ++t)
        n += static_cast<std::uint64_t> (midi.getTrack (t)->getNumEvents ());
    return n;
}

// ------------------------------------------------------------------ drum roles

TEST (RoleForDrumNote, GeneralMidiTable)
{
    struct Case
    {
        int note;
        int velocity;
        RhythmRole role;
    };
    // Velocities run 0..127 and are divided by 127 below. A low velocity turns hats (42 at 38) and
    // note 70 (at 20) into Ghost, while kick 36 at 1 and snare 40 at 10 keep their roles; note 42
    // changes role between 38 and 39, about 0.299 and 0.307.
    const Case cases[] = {
        {35, 100, RhythmRole::Anchor},      {36, 1, RhythmRole::Anchor},        {38, 100, RhythmRole::Backbeat},
        {40, 10, RhythmRole::Backbeat},     {37, 127, RhythmRole::Ghost},       {42, 30, RhythmRole::Ghost},
        {42, 38, RhythmRole::Ghost},        {42, 39, RhythmRole::Subdivision},  {44, 100, RhythmRole::Subdivision},
        {46, 100, RhythmRole::Subdivision}, {49, 100, RhythmRole::Subdivision}, {51, 100, RhythmRole::Subdivision},
        {53, 100, RhythmRole::Subdivision}, {55, 100, RhythmRole::Subdivision}, {57, 100, RhythmRole::Subdivision},
        {59, 100, RhythmRole::Subdivision}, {70, 100, RhythmRole::Texture},     {127, 100, RhythmRole::Texture},
        {70, 20, RhythmRole::Ghost},        {39, 100, RhythmRole::Percussion},  {45, 100, RhythmRole::Percussion},
        {69, 100, RhythmRole::Percussion},  {0, 100, RhythmRole::Percussion},
    };
    for (const auto& c : cases)
        EXPECT_EQ (roleForDrumNote (c.note, static_cast<float> (c.velocity) * (1.0f / 127.0f)), c.role)
            << "note " << c.note << " velocity " << c.velocity;
}

// ------------------------------------------------------------------ collection

class MidiCollection : public ::testing::Test
{
protected:
    TempFolder temp;
    TrainingStatus status;
    TrainingTotals totals;

    // The default one-byte content is what the byte totals count: four admitted files give
    // totalBytes 4.
    juce::File touch (const juce::String& relative, const juce::String& content = "x")
    {
        auto f = temp.get ().getChildFile (relative);
        f.getParentDirectory ().createDirectory ();
        EXPECT_TRUE (f.replaceWithText (content));
        return f;
    }

    juce::StringArray collect (const juce::StringArray& entries, const TrainingCancelCheck& cancel = never)
    {
        return collectMidiFiles (entries, status, totals, cancel);
    }
};

TEST_F (MidiCollection, ExtensionsAreCaseInsensitiveAndOthersAreIgnoredUncounted)
{
    touch ("Groove.MID");
    touch ("groove.midi");
    touch ("groove.mid.txt");
    touch ("groove");
    touch (".hidden.mid");
    touch ("beats.mid/inside.mid"); // a folder with a MIDI-like name is walked, never read

    const auto files = collect ({temp.get ().getFullPathName ()});
    // Sorted by full path: ".../beats.mid/inside.mid" comes before ".../Groove.MID".
    EXPECT_EQ (names (files), ".hidden.mid|inside.mid|Groove.MID|groove.midi");
    // groove.mid.txt and the extension-less file are ignored without counting as skips.
    EXPECT_EQ (status.skipped, 0);
    EXPECT_EQ (totals.uniqueFiles, 4u);
    EXPECT_EQ (totals.totalBytes, 4u);
    EXPECT_FALSE (status.stopped);
}

TEST_F (MidiCollection, DuplicatesAreReadOnceAndMissingEntriesAreSkipped)
{
    const auto a = touch ("set/a.mid");
    touch ("set/b.mid");

    // Seven entries: the folder lists a.mid again and the repeated path adds nothing, while the
    // other-case name, the empty entry, the missing file and the relative path are the four skips.
    const auto files = collect ({a.getFullPathName (), temp.child ("set").getFullPathName (), a.getFullPathName (),
                                 temp.child ("set/A.mid").getFullPathName (), // other case: another, missing file here
                                 "", temp.child ("missing.mid").getFullPathName (), "relative/path.mid"});
    EXPECT_EQ (names (files), "a.mid|b.mid");
    EXPECT_EQ (totals.uniqueFiles, 2u);
    EXPECT_EQ (status.skipped, 4);
}

TEST_F (MidiCollection, NaturalCaseInsensitiveOrder)
{
    touch ("take2.mid");
    touch ("take10.mid");
    touch ("Take1.mid");
    // Natural order compares digit runs as numbers, so 2 comes before 10, and it ignores case, so
    // Take1 leads.
    EXPECT_EQ (names (collect ({temp.get ().getFullPathName ()})), "Take1.mid|take2.mid|take10.mid");
}

// A host may run under a Turkish locale, where the framework lower-cases "I" to a dotless "ı":
// capital names are still MIDI files, named or found, in the "C" locale's natural order.
TEST_F (MidiCollection, CapitalNamesUnderATurkishLocale)
{
    const auto funk = touch ("FUNK.MID");
    const auto groove = touch ("GROOVE.MIDI");
    touch ("kit/RIM.MID");
    touch ("kit/Ride.mid");
    // The locale is switched only after the files exist, so only collection runs under it.
    test::ScopedTurkishLocale turkish;
    ASSERT_TRUE (turkish.foldsToDotlessI ()) << "the tr_TR.UTF-8 locale is missing (scripts/deps.sh generates it)";

    // The named files come back sorted even though they are given out of order.
    EXPECT_EQ (names (collect ({groove.getFullPathName (), funk.getFullPathName ()})), "FUNK.MID|GROOVE.MIDI");
    EXPECT_EQ (names (collect ({temp.child ("kit").getFullPathName ()})), "Ride.mid|RIM.MID");
    EXPECT_EQ (status.skipped, 0);
}

TEST_F (MidiCollection, SymlinkCyclesAreNotFollowed)
{
    touch ("loop/one.mid");
    // loop/back points at the temporary root itself, so following it would revisit loop without
    // end.
    std::filesystem::create_directory_symlink (temp.get ().getFullPathName ().toStdString (),
                                               temp.child ("loop/back").getFullPathName ().toStdString ());
    const auto files = collect ({temp.get ().getFullPathName ()});
    EXPECT_EQ (names (files), "one.mid");
}

TEST_F (MidiCollection, OversizedFileIsSkippedButCountsTowardTheTotal)
{
    // 20 MiB is over the per-file limit and 16 MiB sits exactly on it, which is still admitted.
    makeSparseFile (temp.child ("huge.mid"), 20u * 1024 * 1024);
    makeSparseFile (temp.child ("limit.mid"), 16u * 1024 * 1024);
    const auto files = collect ({temp.get ().getFullPathName ()});
    EXPECT_EQ (names (files), "limit.mid");
    EXPECT_EQ (status.skipped, 1);
    // The skipped 20 MiB file still adds its size and counts as unique: 20 + 16 = 36 MiB.
    EXPECT_EQ (totals.totalBytes, 36u * 1024 * 1024);
    EXPECT_EQ (totals.uniqueFiles, 2u);
}

TEST_F (MidiCollection, TotalSizeLimitStopsTheRequest)
{
    juce::StringArray entries;
    // Thirteen files of 20 MiB: after 12 the total is 240 MiB, and the 13th would reach 260 MiB,
    // over 256 MiB, so it stops the request.
    for (int i = 0; i < 13; ++i)
    {
        const auto f = temp.child ("f" + juce::String (i).paddedLeft ('0', 2) + ".mid");
        makeSparseFile (f, 20u * 1024 * 1024);
        entries.add (f.getFullPathName ());
    }
    const auto files = collect (entries);
    EXPECT_TRUE (status.stopped);
    EXPECT_EQ (status.message, "MIDI training stopped: the request exceeds the 256 MiB total MIDI-size limit");
    // The 13th file counts as unique but its bytes are not added; each of the first 12 is a skip
    // for being over 16 MiB, and the 13th is not.
    EXPECT_EQ (totals.uniqueFiles, 13u);
    EXPECT_EQ (totals.totalBytes, 12u * 20 * 1024 * 1024);
    EXPECT_TRUE (files.isEmpty ()) << "every file so far was over 16 MiB";
    EXPECT_EQ (status.skipped, 12);

    // Exactly 256 MiB is still allowed.
    TrainingStatus s2;
    TrainingTotals t2;
    // One byte below the limit plus a one-byte file lands exactly on the limit; the next byte
    // crosses it.
    t2.totalBytes = TrainingTotals::maxTotalBytes - 1;
    MidiFileCollector collector (s2, t2);
    EXPECT_TRUE (collector.addMidiFile (touch ("one-byte.mid", "x").getFullPathName ()));
    EXPECT_FALSE (s2.stopped);
    EXPECT_FALSE (collector.addMidiFile (touch ("another.mid", "y").getFullPathName ()));
    EXPECT_TRUE (s2.stopped);
}

TEST_F (MidiCollection, The4097thUniqueFileStopsTheRequest)
{
    auto folder = temp.child ("many");
    ASSERT_TRUE (folder.createDirectory ());
    // 4097 empty files, one more than the unique-file limit.
    for (int i = 0; i < 4097; ++i)
        ASSERT_TRUE (folder.getChildFile ("n" + juce::String (i) + ".mid").create ().wasOk ());

    // The first 4096 are admitted whatever order the file system walks them in.
    const auto files = collect ({folder.getFullPathName ()});
    EXPECT_TRUE (status.stopped);
    EXPECT_EQ (status.message, "MIDI training stopped: the request contains more than 4096 unique MIDI files");
    EXPECT_EQ (totals.uniqueFiles, 4096u);
    EXPECT_EQ (files.size (), 4096);
}

TEST_F (MidiCollection, StopsBetweenEntriesAndAfterAStop)
{
    // One slot is left: a.mid fills it and b.mid stops the request.
    totals.uniqueFiles = TrainingTotals::maxUniqueFiles - 1;
    const auto a = touch ("a.mid");
    const auto b = touch ("b.mid");
    const auto files = collect ({a.getFullPathName (), b.getFullPathName (), ""});
    EXPECT_EQ (names (files), "a.mid");
    EXPECT_TRUE (status.stopped);
    EXPECT_EQ (status.skipped, 0) << "the entry after the stop is never looked at";
}

TEST_F (MidiCollection, CancellationReturnsWhatWasGathered)
{
    const auto a = touch ("a.mid");
    const auto b = touch ("b.mid");
    int checks = 0;
    // The check returns false the first time and true from the second on, so a.mid is kept before
    // the cancel; a cancel is not a stop.
    const auto files = collect ({a.getFullPathName (), b.getFullPathName ()}, [&] { return ++checks > 1; });
    EXPECT_EQ (names (files), "a.mid");
    EXPECT_FALSE (status.stopped);
    EXPECT_EQ (totals.uniqueFiles, 1u);
}

// ------------------------------------------------------------------ reading one file

class MidiReading : public ::testing::Test
{
protected:
    TempFolder temp;
    TrainingStatus status;
    TrainingTotals totals;

    std::optional<TrainingPattern> read (const juce::File& f, const TrainingCancelCheck& cancel = never)
    {
        return readTrainingPattern (f.getFullPathName (), status, totals, cancel);
    }
};

TEST_F (MidiReading, FourOnTheFloorBecomesTwoBarsOfRoles)
{
    const auto f = temp.child ("groove.mid");
    // Two bars at 480 ticks per quarter: 4 kicks, 2 snares and 8 hats per bar give 28 hits.
    ASSERT_TRUE (writeMidiFile (f, 480, test::fourOnTheFloor ()));

    const auto pattern = read (f);
    ASSERT_TRUE (pattern.has_value ());
    EXPECT_EQ (pattern->source, f.getFullPathName ().toStdString ());
    EXPECT_EQ (pattern->barCount, 2u);
    // A pattern read from a file has weight 1 and no bar labels.
    EXPECT_EQ (pattern->weight, 1.0);
    EXPECT_TRUE (pattern->barKinds.empty ());
    ASSERT_EQ (pattern->events.size (), 28u);
    EXPECT_EQ (totals.trainingNotes, 28u);
    EXPECT_EQ (totals.parsedEvents, eventsInFile (f));

    // Hits are counted by the role's enum value: the 8 kicks, 4 snares and 16 hats at velocity 80
    // fill slots 0, 1 and 2.
    int roles[6] = {};
    for (const auto& e : pattern->events)
    {
        roles[static_cast<int> (e.role)] += 1;
        EXPECT_GE (e.beat, 0.0);
        EXPECT_LT (e.beat, 4.0);
    }
    EXPECT_EQ (roles[0], 8);
    EXPECT_EQ (roles[1], 4);
    EXPECT_EQ (roles[2], 16);

    const auto& first = pattern->events.front ();
    EXPECT_EQ (first.bar, 0u);
    EXPECT_EQ (first.beat, 0.0);
    // The velocity is scaled in float and then widened, so the expectation repeats that float
    // step.
    EXPECT_EQ (first.velocity, static_cast<double> (110 * (1.0f / 127.0f)));

    const auto& lastKick = *std::find_if (pattern->events.rbegin (), pattern->events.rend (),
                                          [] (const TrainingEvent& e) { return e.role == RhythmRole::Anchor; });
    EXPECT_EQ (lastKick.bar, 1u);
    // The last kick sits at tick 1920 + 1440 = 3360, which is bar 1, beat 3.
    EXPECT_EQ (lastKick.beat, 3.0);
}

TEST_F (MidiReading, AnyChannelAndVelocityZeroIsNoHit)
{
    const auto f = temp.child ("channels.mid");
    // This file has no channel 10, so the notes on channels 1 and 16 are both hits.
    ASSERT_TRUE (writeMidiFile (f, 96, {{0, 36, 100, 1}, {96, 38, 100, 16}}));
    // A note-on of velocity 0 is a note-off and never a hit.
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8)0), 0);
    // Tick 48 at 96 ticks per quarter is beat 0.5.
    track.addEvent (juce::MidiMessage::noteOn (1, 42, (juce::uint8)64), 48);
    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (96);
    midi.addTrack (track);
    const auto g = temp.child ("zero.mid");
    {
        juce::FileOutputStream out (g);
        ASSERT_TRUE (midi.writeTo (out));
    }

    const auto a = read (f);
    ASSERT_TRUE (a.has_value ());
    EXPECT_EQ (a->events.size (), 2u);
    const auto b = read (g);
    ASSERT_TRUE (b.has_value ());
    ASSERT_EQ (b->events.size (), 1u);
    EXPECT_EQ (b->events[0].beat, 0.5);
    // 2 hits from the first file and 1 from the second; the zero-velocity note-on adds nothing.
    EXPECT_EQ (totals.trainingNotes, 3u);
}

TEST_F (MidiReading, ChannelTenAloneWhenTheFileHasIt)
{
    const auto drums = test::fourOnTheFloor (2);
    const auto alone = temp.child ("drums.mid");
    const auto band = temp.child ("band.mid");
    ASSERT_TRUE (test::writeMidiTracks (alone, 480, {drums}));
    // The band file also holds a three-bar bass line on channel 2 and three bars of chords on
    // channel 1, yet its channel-10 drums must read exactly like the drums alone.
    ASSERT_TRUE (test::writeMidiTracks (band, 480, {test::bassLine (3, 2), drums, test::chords (3, 1)}));

    const auto expected = read (alone);
    const auto notesBefore = totals.trainingNotes;
    const auto got = read (band);
    ASSERT_TRUE (expected.has_value ());
    ASSERT_TRUE (got.has_value ());
    EXPECT_EQ (got->barCount, 2u) << "the bass and chords' third bar is not a drum bar";
    ASSERT_EQ (got->events.size (), expected->events.size ());
    for (std::size_t i = 0; i < got->events.size (); ++i)
    {
        EXPECT_EQ (got->events[i].bar, expected->events[i].bar) << i;
        EXPECT_EQ (got->events[i].beat, expected->events[i].beat) << i;
        EXPECT_EQ (got->events[i].role, expected->events[i].role) << i;
        EXPECT_EQ (got->events[i].velocity, expected->events[i].velocity) << i;
    }
    // Every note-on read still counts toward the request's note limit.
    EXPECT_EQ (totals.trainingNotes - notesBefore, drums.size () + 3 * 8 + 3 * 4 * 3);
}

TEST_F (MidiReading, BarLimitAtQuarter16384)
{
    const auto inside = temp.child ("inside.mid");
    // At 10 ticks per quarter, quarter 16383.9 is bar 4095 (16383.9 / 4 = 4095.975), beat 3.9, the
    // last bar allowed.
    ASSERT_TRUE (writeMidiFile (inside, 10, {{163839, 36, 100}})); // quarter 16383.9
    const auto pattern = read (inside);
    ASSERT_TRUE (pattern.has_value ());
    EXPECT_EQ (pattern->barCount, 4096u);
    EXPECT_EQ (pattern->events[0].bar, 4095u);
    EXPECT_NEAR (pattern->events[0].beat, 3.9, 1e-9);

    const auto outside = temp.child ("outside.mid");
    // Tick 163840 is quarter 16384, bar index 4096, one past the last allowed bar, so the whole
    // file is skipped.
    ASSERT_TRUE (writeMidiFile (outside, 10, {{0, 36, 100}, {163840, 36, 100}}));
    EXPECT_FALSE (read (outside).has_value ());
    EXPECT_EQ (status.skipped, 1);
    // 1 note from inside.mid plus 2 from outside.mid.
    EXPECT_EQ (totals.trainingNotes, 3u) << "notes of a skipped file still count";
}

TEST_F (MidiReading, FilesWithoutNotesGiveSilentBars)
{
    const auto twoBars = temp.child ("two.mid");
    // The file holds only a controller event at tick 7680, quarter 8 at 960 ticks per quarter: an
    // event exactly at the end of bar 1 gives two bars, not three.
    ASSERT_TRUE (writeMidiFile (twoBars, 960, {}, 7680));
    auto p = read (twoBars);
    ASSERT_TRUE (p.has_value ());
    EXPECT_EQ (p->barCount, 2u);
    EXPECT_TRUE (p->events.empty ());

    const auto nothing = temp.child ("nothing.mid");
    // A file with no events past its start still has one bar.
    ASSERT_TRUE (writeMidiFile (nothing, 960, {}));
    p = read (nothing);
    ASSERT_TRUE (p.has_value ());
    EXPECT_EQ (p->barCount, 1u);

    const auto longest = temp.child ("longest.mid");
    // At 4 ticks per quarter, tick 65536 is quarter 16384, exactly 4096 bars; one tick more is
    // over the limit.
    ASSERT_TRUE (writeMidiFile (longest, 4, {}, 16384.0 * 4));
    p = read (longest);
    ASSERT_TRUE (p.has_value ());
    EXPECT_EQ (p->barCount, 4096u);

    const auto tooLong = temp.child ("toolong.mid");
    ASSERT_TRUE (writeMidiFile (tooLong, 4, {}, 16384.0 * 4 + 1));
    EXPECT_FALSE (read (tooLong).has_value ());
    EXPECT_EQ (status.skipped, 1);
}

struct SkipCase
{
    const char* label;
    std::function<void (const juce::File&)> make;
    int skipped;
    int skippedTiming;
};

TEST_F (MidiReading, UnreadableAndSmpteFilesAreCountedAsSkips)
{
    // Unreadable input counts in skipped and an unusable time base in skippedTiming; none of these
    // cases stops the request.
    const SkipCase cases[] = {
        {"empty file", [] (const juce::File& f) { f.create (); }, 1, 0},
        {"garbage", [] (const juce::File& f) { f.replaceWithText ("this is not a MIDI file at all"); }, 1, 0},
        {"truncated",
         [] (const juce::File& f)
         {
             writeMidiFile (f, 480, test::fourOnTheFloor ());
             juce::MemoryBlock data;
             f.loadFileAsData (data);
             // Dropping the last 5 bytes leaves the file shorter than its track data.
             f.replaceWithData (data.getData (), data.getSize () - 5);
         },
         1, 0},
        {"missing", [] (const juce::File&) {}, 1, 0},
        {"folder", [] (const juce::File& f) { f.createDirectory (); }, 1, 0},
        {"smpte",
         [] (const juce::File& f)
         {
             juce::MidiMessageSequence track;
             track.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8)100), 0);
             juce::MidiFile midi;
             // SMPTE frames take the place of ticks per quarter, so no beat position can be
             // derived.
             midi.setSmpteTimeFormat (25, 40);
             midi.addTrack (track);
             juce::FileOutputStream out (f);
             midi.writeTo (out);
         },
         0, 1},
        {"zero division",
         [] (const juce::File& f) {
             // Zero ticks per quarter leaves no beat length to divide by.
             writeMidiFile (f, 0, {{0, 36, 100}});
         },
         0, 1},
    };

    int i = 0;
    for (const auto& c : cases)
    {
        TrainingStatus s;
        TrainingTotals t;
        const auto f = temp.child ("case" + juce::String (i++) + ".mid");
        c.make (f);
        EXPECT_FALSE (readTrainingPattern (f.getFullPathName (), s, t, never).has_value ()) << c.label;
        EXPECT_EQ (s.skipped, c.skipped) << c.label;
        EXPECT_EQ (s.skippedTiming, c.skippedTiming) << c.label;
        EXPECT_FALSE (s.stopped) << c.label;
        // Even the SMPTE file, which holds a note-on, adds no training notes.
        EXPECT_EQ (t.trainingNotes, 0u) << c.label;
    }
}

TEST_F (MidiReading, SpecialFilesAreSkippedWithoutBeingOpened)
{
    // A device never ends and a pipe without a writer blocks open() for ever: neither is
    // collected nor read, each counts as one skipped file.
    const auto zero = temp.child ("zero.mid");
    // The symlink puts a device behind a .mid name.
    std::filesystem::create_symlink ("/dev/zero", zero.getFullPathName ().toStdString ());
    const auto pipe = temp.child ("pipe.mid");
    // A FIFO with no writer, so opening it for reading would block.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName ().toRawUTF8 (), 0600), 0);

    TrainingStatus collected;
    TrainingTotals collectedTotals;
    // Asserted first: a reader that opened the pipe would never come back from the reads below.
    ASSERT_EQ (collectMidiFiles ({zero.getFullPathName (), pipe.getFullPathName ()}, collected, collectedTotals, never)
                   .size (),
               0);
    // Both are skips and neither counts as a unique file.
    ASSERT_EQ (collected.skipped, 2);
    EXPECT_EQ (collectedTotals.uniqueFiles, 0u);

    EXPECT_FALSE (read (zero).has_value ());
    EXPECT_FALSE (read (pipe).has_value ());
    EXPECT_EQ (status.skipped, 2);
}

TEST_F (MidiReading, ParsedEventLimit)
{
    const auto f = temp.child ("events.mid");
    ASSERT_TRUE (writeMidiFile (f, 480, test::fourOnTheFloor ()));
    const auto n = eventsInFile (f);

    // Reading n more events lands exactly on the limit, which is allowed.
    totals.parsedEvents = TrainingTotals::maxParsedEvents - n;
    ASSERT_TRUE (read (f).has_value ());
    EXPECT_EQ (totals.parsedEvents, TrainingTotals::maxParsedEvents);
    EXPECT_FALSE (status.stopped);

    TrainingStatus s;
    TrainingTotals t;
    // One event over: the read stops the request and leaves the counter where it was.
    t.parsedEvents = TrainingTotals::maxParsedEvents - n + 1;
    EXPECT_FALSE (readTrainingPattern (f.getFullPathName (), s, t, never).has_value ());
    EXPECT_TRUE (s.stopped);
    EXPECT_EQ (s.message, "MIDI training stopped: the request exceeds the 2000000 parsed MIDI-event limit");
    EXPECT_EQ (t.parsedEvents, TrainingTotals::maxParsedEvents - n + 1) << "a stopped file adds nothing";
    EXPECT_EQ (t.trainingNotes, 0u);
}

TEST_F (MidiReading, TrainingNoteLimit)
{
    const auto f = temp.child ("notes.mid");
    ASSERT_TRUE (writeMidiFile (f, 480, {{0, 36, 100}, {480, 38, 100}, {960, 42, 100}}));

    totals.trainingNotes = TrainingTotals::maxTrainingNotes - 3;
    ASSERT_TRUE (read (f).has_value ());
    EXPECT_EQ (totals.trainingNotes, TrainingTotals::maxTrainingNotes);

    TrainingStatus s;
    TrainingTotals t;
    // Three notes starting two below the limit: the request stops and the counter ends at the
    // limit, not at max + 1.
    t.trainingNotes = TrainingTotals::maxTrainingNotes - 2;
    EXPECT_FALSE (readTrainingPattern (f.getFullPathName (), s, t, never).has_value ());
    EXPECT_TRUE (s.stopped);
    EXPECT_EQ (s.message, "MIDI training stopped: the request exceeds the 524288 training-note limit");
    EXPECT_EQ (t.trainingNotes, TrainingTotals::maxTrainingNotes);
}

TEST_F (MidiReading, CancellationDropsThePattern)
{
    const auto f = temp.child ("groove.mid");
    ASSERT_TRUE (writeMidiFile (f, 480, test::fourOnTheFloor ()));

    // The read is cancelled on the first, second or sixth check; each cancel drops the pattern
    // without a skip or a stop.
    for (int allowed : {0, 1, 5})
    {
        TrainingStatus s;
        TrainingTotals t;
        int checks = 0;
        EXPECT_FALSE (
            readTrainingPattern (f.getFullPathName (), s, t, [&] { return checks++ >= allowed; }).has_value ());
        EXPECT_EQ (s.skipped, 0);
        EXPECT_FALSE (s.stopped);
    }
}

// ------------------------------------------------------------------ admission

TEST (TrainingAdmission, ObservationLimit)
{
    TrainingStatus status;
    TrainingTotals totals;
    TrainingPattern pattern;
    pattern.barCount = 2;
    pattern.events.resize (5);

    // Two bars at 16 steps are 32 observations, exactly the room left.
    totals.observations = TrainingTotals::maxObservations - 32;
    EXPECT_TRUE (admitTrainingPattern (pattern, 16, status, totals));
    EXPECT_EQ (totals.observations, TrainingTotals::maxObservations);
    EXPECT_EQ (status.observations, static_cast<std::int64_t> (TrainingTotals::maxObservations));
    EXPECT_EQ (status.noteEvents, 5);
    EXPECT_EQ (status.filesLearned, 1);
    EXPECT_FALSE (status.stopped);

    pattern.barCount = 1;
    // One more bar adds 16 over the limit: the pattern is refused and the learned counters stay as
    // they were.
    EXPECT_FALSE (admitTrainingPattern (pattern, 16, status, totals));
    EXPECT_TRUE (status.stopped);
    EXPECT_EQ (status.message, "MIDI training stopped: the request exceeds the 1048576 analyzer-observation limit");
    EXPECT_EQ (status.filesLearned, 1);
    EXPECT_EQ (status.noteEvents, 5);
}

TEST (TrainingStatus, StopKeepsCountersAndReplacesMessage)
{
    TrainingStatus status;
    status.skipped = 3;
    status.message = "old";
    // stop replaces the message but leaves the counters untouched.
    status.stop ("MIDI training stopped: x");
    EXPECT_TRUE (status.stopped);
    EXPECT_EQ (status.message, "MIDI training stopped: x");
    EXPECT_EQ (status.skipped, 3);
}
} // namespace
} // namespace veldmoran
