/*
 * Tests the background MIDI rhythm-training service end to end. Each request goes to a worker
 * thread, which reads files through a hook installed by the fixture, learns a model, saves a
 * preset and reports once to a recording listener. The read hook checks a shared ReadGate, so a
 * test can park the worker inside one file's read and then queue, cancel or destroy before
 * releasing it. BlockingMidiFile arms that gate and releases it when destroyed. RecordingListener
 * samples the service's progress and busy state during each delivery, and waitFor and waitUntil
 * wait across threads with timeouts.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "learning/MidiTestFiles.h"
#include "learning/RhythmDnaPresetStore.h"
#include "learning/RhythmTrainingService.h"
#include "support/HostileFiles.h"
#include "support/NoWorkerThreads.h"
#include "support/TempFolder.h"

namespace veldmoran
{
namespace
{
using namespace std::chrono_literals;
using test::TempFolder;

// Prior weight added to a step's observation count in the expected probabilities; with 8 bars, a
// step hit every time expects (8 + U) / (8 + V).
constexpr double V = 0.25;
// Prior weight on the hit side, 0.0125, so U / V is exactly 0.05 and a step hit in none of 8 bars
// expects 0.0125 / 8.25 ≈ 0.0015.
constexpr double U = V * 0.05;

// Records every delivered result; can be told to throw from its first call.
class RecordingListener : public RhythmTrainingService::Listener
{
public:
    // One snapshot per callback; the service state is read inside the callback, so tests see what
    // it reports while the worker is still delivering.
    struct Delivery
    {
        TrainingResult result;
        TrainingStatus status;
        float progressAtDelivery = 0;
        bool busyAtDelivery = false;
    };

    // Set by the fixture after the service is built; while null, deliveries keep progress 0 and
    // busy false.
    RhythmTrainingService* service = nullptr;
    // The throw comes only after the first delivery is stored and waiters are woken, so a waiting
    // test still sees it.
    bool throwFirst = false;

    void rhythmTrainingFinished (TrainingResult result, const TrainingStatus& status) override
    {
        // Guards deliveries, which the worker appends while the test thread calls count, at and
        // waitFor.
        std::unique_lock lock (mutex);
        Delivery d{std::move (result), status, 0.0f, false};
        if (service != nullptr)
        {
            d.progressAtDelivery = service->getProgress ();
            d.busyAtDelivery = service->isBusy ();
        }
        deliveries.push_back (std::move (d));
        changed.notify_all ();

        if (throwFirst && deliveries.size () == 1)
            throw std::runtime_error ("listener failure");
    }

    // Returns false on timeout instead of hanging, so a lost delivery fails the test; count is a
    // running total, so callers pass the number seen before plus one.
    bool waitFor (std::size_t count, std::chrono::milliseconds timeout = 30s)
    {
        std::unique_lock lock (mutex);
        // The predicate form also covers spurious wake-ups and deliveries that arrived before the
        // wait began.
        return changed.wait_for (lock, timeout, [&] { return deliveries.size () >= count; });
    }

    std::size_t count ()
    {
        std::unique_lock lock (mutex);
        return deliveries.size ();
    }

    Delivery& at (std::size_t i)
    {
        std::unique_lock lock (mutex);
        return deliveries.at (i);
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Delivery> deliveries;
};

// Polls every millisecond until the condition holds or the timeout passes; used for the busy flag,
// which has no notification.
bool waitUntil (const std::function<bool ()>& condition, std::chrono::milliseconds timeout = 30s)
{
    const auto end = std::chrono::steady_clock::now () + timeout;
    while (!condition ())
    {
        if (std::chrono::steady_clock::now () > end)
            return false;
        std::this_thread::sleep_for (1ms);
    }
    return true;
}

// Where the service's reader holds the worker: reading the file at `path` waits until released.
struct ReadGate
{
    // Guards path, which the test thread writes while the worker reads it in holds.
    std::mutex mutex;
    // Full path of the one file whose read is held; reads of any other path pass straight through.
    juce::String path;
    // Auto-reset: signalled by the worker each time it enters the held read and consumed by one
    // wait.
    juce::WaitableEvent entered;
    // Manual reset and initially signalled, so nothing blocks before a gate is armed, and once
    // released, later reads of the path pass until the gate is armed again.
    juce::WaitableEvent released{true};

    bool holds (const juce::String& candidate)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return candidate == path;
    }
};

// An empty ".mid" file whose reading blocks at the gate until release(); it then reads as an
// unusable file and counts as skipped.
class BlockingMidiFile
{
public:
    // The gate is closed before the path is published, so the worker can never see the new path
    // while the gate is still open from an earlier file.
    BlockingMidiFile (ReadGate& g, const juce::File& f) : gate (g), file (f)
    {
        EXPECT_TRUE (file.create ().wasOk ());
        gate.released.reset ();
        const std::lock_guard<std::mutex> lock (gate.mutex);
        gate.path = file.getFullPathName ();
    }
    // Releasing on destruction keeps a failed assertion from leaving the worker parked for its
    // full wait, which would stall service teardown.
    ~BlockingMidiFile () { release (); }
    BlockingMidiFile (const BlockingMidiFile&) = delete;
    BlockingMidiFile& operator= (const BlockingMidiFile&) = delete;

    // True once the worker is inside the read of this file.
    bool waitUntilWorkerReads () { return gate.entered.wait (30000); }

    void release () { gate.released.signal (); }

    juce::String path () const { return file.getFullPathName (); }

private:
    ReadGate& gate;
    juce::File file;
};

// Gives each test a fresh temporary folder with a midi subfolder and a running service; the
// presets folder is not created here, so tests can check whether a save created it.
class TrainingService : public ::testing::Test
{
protected:
    TempFolder temp;
    juce::File presets = temp.child ("presets");
    juce::File midi = temp.child ("midi");
    RecordingListener listener;
    ReadGate gate;
    // Declared last, so it is destroyed before the listener and gate its worker uses; TearDown
    // also resets it explicitly.
    std::unique_ptr<RhythmTrainingService> service;

    void SetUp () override
    {
        ASSERT_TRUE (midi.createDirectory ());
        start (presets.getFullPathName ());
    }

    void TearDown () override { service.reset (); }

    // Can be called again to replace the service with one using another preset folder; the
    // listener is then pointed at the new instance.
    void start (const juce::String& presetFolder)
    {
        service = std::make_unique<RhythmTrainingService> (
            listener, presetFolder,
            [this] (const juce::String& path, TrainingStatus& s, TrainingTotals& t, const TrainingCancelCheck& c)
            {
                // Runs on the worker thread; only the armed path blocks, for at most 60 s.
                if (gate.holds (path))
                {
                    gate.entered.signal ();
                    gate.released.wait (60000);
                }
                // After the gate the real reader runs, so a held empty file is still read and
                // skipped as unusable.
                return readTrainingPattern (path, s, t, c);
            });
        listener.service = service.get ();
    }

    // Writes a four-on-the-floor file at 480 ticks per quarter; at 14 notes per bar, 2 bars give
    // the 28 note events the messages expect.
    juce::File groove (const juce::String& name, int bars = 2)
    {
        const auto f = midi.getChildFile (name);
        EXPECT_TRUE (test::writeMidiFile (f, 480, test::fourOnTheFloor (bars)));
        return f;
    }

    // Takes the delivery count before the request and returns the next entry, assuming one
    // delivery per request.
    RecordingListener::Delivery& learnAndWait (const juce::StringArray& paths, const juce::String& name = {})
    {
        const auto before = listener.count ();
        service->learnFromMidiFiles (paths, name);
        EXPECT_TRUE (listener.waitFor (before + 1));
        return listener.at (before);
    }
};

TEST_F (TrainingService, LearnsFourOnTheFloorAndSavesThePreset)
{
    const auto file = groove ("Funk 01.mid", 8);
    auto& d = learnAndWait ({file.getFullPathName ()});

    ASSERT_TRUE (d.result.dna.has_value ()) << d.result.report.error;
    EXPECT_TRUE (d.result.report.success);
    // 8 bars of 14 notes give 112 note events; the message text is compared whole.
    EXPECT_EQ (d.status.message, "1 MIDI files learned / 112 note events / preset saved locally");
    EXPECT_EQ (d.status.filesFound, 1);
    EXPECT_EQ (d.status.filesLearned, 1);
    EXPECT_EQ (d.status.noteEvents, 112);
    // One observation per sixteenth step per bar: 8 × 16 = 128.
    EXPECT_EQ (d.status.observations, 8 * 16);
    EXPECT_EQ (d.status.totalBytes, file.getSize ());
    EXPECT_GT (d.status.parsedEvents, 112);
    EXPECT_FALSE (d.status.stopped);
    // Progress is already 1 and the service still busy while the listener runs, so delivery
    // happens before the worker marks itself idle.
    EXPECT_EQ (d.progressAtDelivery, 1.0f);
    EXPECT_TRUE (d.busyAtDelivery);

    const auto& dna = *d.result.dna;
    EXPECT_EQ (dna.name, "Funk 01 DNA");
    // The id is a slug of the name plus a hash suffix; the id rules are tested directly in
    // TrainingNames.
    EXPECT_EQ (dna.id, "funk-01-dna-819bf2eb");
    EXPECT_EQ (d.status.presetPath, presets.getChildFile ("funk-01-dna-819bf2eb.rhythmdna").getFullPathName ());

    // Every bar hits the even sixteenths (hats), kick on the quarters, snare on 2 and 4.
    const double always = (U + 8) / (V + 8);
    // With U = 0.0125 and V = 0.25, always = 8.0125 / 8.25 ≈ 0.9712 and never ≈ 0.0015; even steps
    // are hit in all 8 bars and odd steps in none.
    const double never = U / (V + 8);
    for (int s = 0; s < 16; ++s)
        EXPECT_DOUBLE_EQ (dna.positions[s].probability, s % 2 == 0 ? always : never) << "step " << s;

    // The checks below read role 0 as the kick (steps 0, 4, 8 and 12), role 1 as the snare (steps
    // 4 and 12) and role 2 as the hats (even steps), each smoothed over the step's 8 hits.
    const double roleAlways = (U + 8) / (V + 8);
    const double roleNever = U / (V + 8);
    EXPECT_DOUBLE_EQ (dna.positions[0].roleProbability[0], roleAlways);
    EXPECT_DOUBLE_EQ (dna.positions[0].roleProbability[1], roleNever);
    EXPECT_DOUBLE_EQ (dna.positions[0].roleProbability[2], roleAlways);
    EXPECT_DOUBLE_EQ (dna.positions[4].roleProbability[1], roleAlways);
    EXPECT_DOUBLE_EQ (dna.positions[2].roleProbability[0], roleNever);
    EXPECT_DOUBLE_EQ (dna.positions[2].roleProbability[2], roleAlways);
    EXPECT_DOUBLE_EQ (dna.positions[12].roleProbability[1], roleAlways);
    // Step 1 has no hits at all, so role 3 there matches (role hits + U) / (step hits + V) with
    // both counts zero: U / V = 0.05.
    EXPECT_DOUBLE_EQ (dna.positions[1].roleProbability[3], 0.05);
    // Eight identical bars give 7 bar-to-bar repeats, so the expected value is 7.0125 / 7.25 ≈
    // 0.9672.
    EXPECT_DOUBLE_EQ (dna.repeatProbability, (7 + U) / (7 + V));

    // The saved preset is the delivered model.
    const RhythmDnaPresetStore store (std::filesystem::path (presets.getFullPathName ().toStdString ()));
    const auto loaded = store.load (dna.id);
    ASSERT_TRUE (loaded.has_value ());
    EXPECT_EQ (*loaded, dna);

    // Busy clears only after delivery, so the test waits for idle before checking that progress
    // stays at 1.
    EXPECT_TRUE (waitUntil ([&] { return !service->isBusy (); }));
    EXPECT_EQ (service->getProgress (), 1.0f);
}

TEST_F (TrainingService, ArrangementsLearnOnlyTheirDrumChannel)
{
    const auto drums = test::fourOnTheFloor (4); // on channel 10
    const auto reference = midi.getChildFile ("drums.mid");
    ASSERT_TRUE (test::writeMidiTracks (reference, 480, {drums}));
    // Copied rather than referenced, so later deliveries cannot disturb the expected model.
    const auto referenceDelivery = learnAndWait ({reference.getFullPathName ()}, "Groove");
    ASSERT_TRUE (referenceDelivery.result.dna.has_value ());
    const auto& expected = *referenceDelivery.result.dna;

    struct Case
    {
        const char* file;
        std::vector<std::vector<test::MidiNote>> tracks;
        bool sameAsDrums;
    };
    // Each case says whether learning it has to give the same model and note count as the
    // drums-only reference.
    const Case cases[] = {
        {"arrangement.mid", {test::bassLine (5, 2), drums, test::chords (5, 1)}, true},
        {"drums on channel 1.mid", {test::onChannel (drums, 1)}, true},
        // Without a note on channel 10 every note counts, whatever it plays.
        {"no drum channel.mid", {test::bassLine (5, 2), test::onChannel (drums, 1), test::chords (5, 3)}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto f = midi.getChildFile (c.file);
        ASSERT_TRUE (test::writeMidiTracks (f, 480, c.tracks));
        const auto d = learnAndWait ({f.getFullPathName ()}, "Groove");
        ASSERT_TRUE (d.result.dna.has_value ()) << d.result.report.error;
        // Both outcomes are checked: arrangements with a channel-10 part drop their bass and
        // chords, and without one the extra notes change the model.
        EXPECT_EQ (*d.result.dna == expected, c.sameAsDrums);
        EXPECT_EQ (d.status.noteEvents == referenceDelivery.status.noteEvents, c.sameAsDrums);
    }
}

TEST_F (TrainingService, MixedRequestCountsSkipsInTheMessage)
{
    groove ("a-good.mid");

    juce::MidiFile smpte;
    // SMPTE timing has no ticks per quarter note, so this file is expected to be skipped for
    // timing rather than as unreadable.
    smpte.setSmpteTimeFormat (25, 40);
    juce::MidiMessageSequence track;
    track.addEvent (juce::MidiMessage::noteOn (10, 36, (juce::uint8)100), 0);
    smpte.addTrack (track);
    {
        juce::FileOutputStream out (midi.getChildFile ("b-smpte.mid"));
        ASSERT_TRUE (smpte.writeTo (out));
    }
    // A .midi extension counts as MIDI, so this unparsable file is found and then skipped, while
    // the .txt file is never found at all.
    ASSERT_TRUE (midi.getChildFile ("c-broken.midi").replaceWithText ("garbage"));
    ASSERT_TRUE (midi.getChildFile ("notes.txt").replaceWithText ("ignored"));

    auto& d = learnAndWait ({midi.getFullPathName ()});
    ASSERT_TRUE (d.result.dna.has_value ());
    // Three files are found (two .mid and one .midi); the "2 skipped" combines the unreadable file
    // and the SMPTE one.
    EXPECT_EQ (d.status.message, "1 MIDI files learned / 28 note events / preset saved locally / 2 skipped");
    EXPECT_EQ (d.status.filesFound, 3);
    EXPECT_EQ (d.status.skipped, 1);
    EXPECT_EQ (d.status.skippedTiming, 1);
    // For a folder request the default name comes from the folder's own name, "midi".
    EXPECT_EQ (d.result.dna->name, "midi DNA") << "a folder's name is its stem";
}

// One failure scenario: make fills a fresh folder and returns the paths to request, and message is
// the exact status text expected.
struct FailureCase
{
    const char* label;
    std::function<juce::StringArray (const juce::File& folder)> make;
    const char* message;
};

TEST_F (TrainingService, FailureMessages)
{
    // Order matters: the stop checks after the loop read delivery 3, which is the total-size case.
    const FailureCase cases[] = {
        {"only text files",
         [] (const juce::File& f)
         {
             f.getChildFile ("a.txt").replaceWithText ("x");
             return juce::StringArray{f.getChildFile ("a.txt").getFullPathName ()};
         },
         "No .mid or .midi files were found"},
        {"missing entries",
         [] (const juce::File& f) { return juce::StringArray{f.getChildFile ("gone.mid").getFullPathName ()}; },
         "No .mid or .midi files were found / 1 skipped"},
        {"two unreadable files",
         [] (const juce::File& f)
         {
             f.getChildFile ("x.mid").replaceWithText ("bad");
             f.getChildFile ("y.mid").create ();
             return juce::StringArray{f.getFullPathName ()};
         },
         "The selected MIDI files did not contain a trainable rhythm / 2 skipped"},
        {"total size stop",
         [] (const juce::File& f)
         {
             for (int i = 0; i < 13; ++i)
             {
                 const auto big = f.getChildFile ("big" + juce::String (i) + ".mid");
                 big.create ();
                 // Thirteen sparse 20 MiB files make 260 MiB, over the 256 MiB limit; twelve would
                 // make only 240 MiB.
                 std::filesystem::resize_file (big.getFullPathName ().toStdString (), 20u * 1024 * 1024);
             }
             return juce::StringArray{f.getFullPathName ()};
         },
         "MIDI training stopped: the request exceeds the 256 MiB total MIDI-size limit"},
        {"a MIDI file whose name is not UTF-8 is found but skipped",
         [] (const juce::File& f)
         {
             const auto named = f.getChildFile ("g.mid");
             test::writeMidiFile (named, 480, test::fourOnTheFloor ());
             // Renamed with raw name bytes, so the folder listing sees a .mid file whose name is
             // not UTF-8; it is counted as found and then skipped.
             const auto latin1 = f.getFullPathName ().toStdString () + "/caf\xe9.mid";
             std::filesystem::rename (named.getFullPathName ().toStdString (), latin1);
             return juce::StringArray{f.getFullPathName ()};
         },
         "The selected MIDI files did not contain a trainable rhythm / 1 skipped"},
    };

    int i = 0;
    for (const auto& c : cases)
    {
        const auto folder = temp.child ("case" + juce::String (i++));
        ASSERT_TRUE (folder.createDirectory ());
        auto& d = learnAndWait (c.make (folder));
        EXPECT_EQ (d.status.message, c.message) << c.label;
        EXPECT_FALSE (d.result.dna.has_value ()) << c.label;
        EXPECT_FALSE (d.result.report.success) << c.label;
        // No case saves a preset, so the path stays empty.
        EXPECT_TRUE (d.status.presetPath.isEmpty ()) << c.label;
    }

    // A stop keeps its counters and delivers the stop text as the report's error.
    auto& stopped = listener.at (3);
    EXPECT_TRUE (stopped.status.stopped);
    EXPECT_EQ (stopped.status.filesFound, 13);
    EXPECT_EQ (stopped.result.report.error, stopped.status.message.toStdString ());
    // No failure saved anything, so the presets folder was never created.
    EXPECT_FALSE (presets.exists ()) << "nothing was saved";
}

TEST_F (TrainingService, SpecialAndDanglingFilesAreSkippedWithoutBlocking)
{
    const auto pipe = midi.getChildFile ("pipe.mid");
    // Opening a FIFO for reading would block until a writer appears, so naming it .mid tests that
    // the worker never opens it.
    ASSERT_EQ (::mkfifo (pipe.getFullPathName ().toRawUTF8 (), 0600), 0);
    ASSERT_EQ (::mkfifo (midi.getChildFile ("pipe.wav").getFullPathName ().toRawUTF8 (), 0600), 0);
    // A .mid symlink whose target does not exist.
    std::filesystem::create_symlink ("/nowhere/gone.mid", midi.getChildFile ("gone.mid").getFullPathName ().toStdString ());
    groove ("g.mid");

    // A worker that opened the pipe would wait for a writer for ever: the guard supplies one late.
    test::PipeUnblocker unblocker (pipe.getFullPathName ().toStdString (), 20);
    auto& d = learnAndWait ({midi.getFullPathName (), pipe.getFullPathName ()});
    unblocker.disarm ();
    EXPECT_FALSE (unblocker.usedForce ());
    // Only g.mid counts as found: the special and dangling .mid entries are skipped rather than
    // found, and pipe.wav has no MIDI extension.
    EXPECT_EQ (d.status.message, "1 MIDI files learned / 28 note events / preset saved locally / 3 skipped");
    EXPECT_EQ (d.status.filesFound, 1);
}

TEST_F (TrainingService, OverlongNameFailsInTheLearner)
{
    // A 253-letter stem plus " DNA" is a 257-byte name; Linux file names stop at 255 bytes,
    // so the name is given directly. Its id is still a valid 128 bytes.
    const auto name = juce::String::repeatedString ("a", 253) + " DNA";
    // The explicit name bypasses the derived default; the learner rejects it only after reading
    // the file, which is why filesLearned is still 1.
    auto& d = learnAndWait ({groove ("g.mid").getFullPathName ()}, name);
    EXPECT_FALSE (d.result.dna.has_value ());
    EXPECT_EQ (d.result.report.error, "Learned model identity is too long");
    EXPECT_EQ (d.status.message, "The selected MIDI files did not contain a trainable rhythm");
    EXPECT_EQ (d.status.filesLearned, 1);
}

TEST_F (TrainingService, FailedPresetSaveStillDeliversTheModelAndSaysSo)
{
    // The preset folder's own path, or a folder above it, taken by a file.
    ASSERT_TRUE (temp.child ("plain").replaceWithText ("x"));
    // First the preset folder path itself is a regular file, then the path lies under that file,
    // so creating the folder fails both ways.
    for (const auto& folder : {temp.child ("plain"), temp.child ("plain").getChildFile ("presets")})
    {
        // A fresh service is built for each folder, since the preset folder is set at
        // construction.
        start (folder.getFullPathName ());
        auto& d = learnAndWait ({groove ("g.mid").getFullPathName ()});
        ASSERT_TRUE (d.result.dna.has_value ()) << folder.getFullPathName ();
        EXPECT_TRUE (d.result.report.success);
        EXPECT_EQ (d.status.message, "1 MIDI files learned / 28 note events / preset could not be saved");
        EXPECT_TRUE (d.status.presetPath.isEmpty ());
        // The failed save leaves the blocking file's content unchanged.
        EXPECT_EQ (temp.child ("plain").loadFileAsString (), "x");
    }
}

TEST_F (TrainingService, NamesAreKeptOrDerived)
{
    const auto file = groove ("Beat.mid");
    // A non-blank name is kept exactly, surrounding spaces included.
    EXPECT_EQ (learnAndWait ({file.getFullPathName ()}, "  My Beat ").result.dna->name, "  My Beat ");
    // A whitespace-only name counts as blank and falls back to the file stem plus " DNA".
    EXPECT_EQ (learnAndWait ({file.getFullPathName ()}, " \t ").result.dna->name, "Beat DNA");
}

TEST_F (TrainingService, EmptyRequestDoesNothing)
{
    // Refused on the caller's thread: nothing reaches the worker.
    service->learnFromMidiFiles ({}, "x");
    // No delivery follows, and the busy flag and progress are never touched.
    EXPECT_EQ (listener.count (), 0u);
    EXPECT_FALSE (service->isBusy ());
    EXPECT_EQ (service->getProgress (), 0.0f);
}

TEST_F (TrainingService, EmptyRequestDoesNotDisturbARunningOne)
{
    BlockingMidiFile pipe (gate, midi.getChildFile ("pipe.mid"));
    // The held empty file comes first, so the worker parks there with g.mid still to read.
    service->learnFromMidiFiles ({pipe.path (), groove ("g.mid").getFullPathName ()}, {});
    ASSERT_TRUE (pipe.waitUntilWorkerReads ());
    // An empty request is refused without cancelling or replacing the running one.
    service->learnFromMidiFiles ({}, {});
    pipe.release ();
    ASSERT_TRUE (listener.waitFor (1));
    // The running request finishes normally; its one skip is the held empty file.
    EXPECT_EQ (listener.at (0).status.message,
               "1 MIDI files learned / 28 note events / preset saved locally / 1 skipped");
}

TEST_F (TrainingService, OnlyTheNewestRequestReports)
{
    // While a request is held up, one newer request (the running one goes stale) or two
    // (the second also replaces the waiting first): only the last one is learned and reported.
    const std::vector<std::vector<juce::String>> rounds{{"second"}, {"waiting", "newest"}};
    const auto file = groove ("g.mid").getFullPathName ();

    for (std::size_t round = 0; round < rounds.size (); ++round)
    {
        // Each round uses a new file name, so the gate is armed on a path the worker has not yet
        // passed.
        BlockingMidiFile pipe (gate, midi.getChildFile ("pipe" + juce::String ((int)round) + ".mid"));
        service->learnFromMidiFiles ({pipe.path ()}, "running");
        ASSERT_TRUE (pipe.waitUntilWorkerReads ());

        for (const auto& name : rounds[round])
            service->learnFromMidiFiles ({file}, name);
        // A newer request resets progress at once, even while the stale one is still parked.
        EXPECT_EQ (service->getProgress (), 0.0f);
        pipe.release ();

        ASSERT_TRUE (listener.waitFor (round + 1));
        // Idle with nothing pending: every result there will be has been delivered.
        ASSERT_TRUE (waitUntil ([&] { return !service->isBusy (); }));
        // Exactly one new delivery per round: the stale running request and any replaced waiting
        // request report nothing.
        ASSERT_EQ (listener.count (), round + 1);
        ASSERT_TRUE (listener.at (round).result.dna.has_value ());
        // The delivered model carries the newest request's name.
        EXPECT_EQ (juce::String (listener.at (round).result.dna->name), rounds[round].back ());
    }
}

TEST_F (TrainingService, CancelWhileRunningDeliversNothing)
{
    BlockingMidiFile pipe (gate, midi.getChildFile ("pipe.mid"));
    service->learnFromMidiFiles ({pipe.path (), groove ("g.mid").getFullPathName ()}, {});
    ASSERT_TRUE (pipe.waitUntilWorkerReads ());

    service->cancel ();
    // Cancelling resets progress on the caller's thread, before the worker resumes.
    EXPECT_EQ (service->getProgress (), 0.0f);
    pipe.release ();

    // Busy since before it opened the pipe; idle again, the cancelled request is over.
    ASSERT_TRUE (waitUntil ([&] { return !service->isBusy (); }));
    EXPECT_EQ (listener.count (), 0u);

    // The worker is still alive for the next request.
    EXPECT_TRUE (learnAndWait ({groove ("g.mid").getFullPathName ()}).result.dna.has_value ());
}

TEST_F (TrainingService, CancelDropsThePendingRequest)
{
    BlockingMidiFile pipe (gate, midi.getChildFile ("pipe.mid"));
    service->learnFromMidiFiles ({pipe.path ()}, {});
    ASSERT_TRUE (pipe.waitUntilWorkerReads ());
    // Queued behind the parked request, so cancel drops it along with the running one.
    service->learnFromMidiFiles ({groove ("g.mid").getFullPathName ()}, "pending");
    service->cancel ();
    pipe.release ();

    ASSERT_TRUE (waitUntil ([&] { return !service->isBusy (); }));
    // Neither the running nor the queued request delivers.
    EXPECT_EQ (listener.count (), 0u);
}

TEST_F (TrainingService, ThrowingListenerDoesNotStopTheWorker)
{
    listener.throwFirst = true;
    const auto file = groove ("g.mid");
    // The first delivery throws out of the listener; the second request still being learned and
    // reported shows the worker carried on.
    learnAndWait ({file.getFullPathName ()});
    auto& second = learnAndWait ({file.getFullPathName ()}, "again");
    ASSERT_TRUE (second.result.dna.has_value ());
    EXPECT_EQ (second.result.dna->name, "again");
}

TEST_F (TrainingService, DestroyingWhileBusyWaitsForTheThread)
{
    BlockingMidiFile pipe (gate, midi.getChildFile ("pipe.mid"));
    service->learnFromMidiFiles ({pipe.path ()}, {});
    ASSERT_TRUE (pipe.waitUntilWorkerReads ());

    // The reader is released by the exit request itself, on the destroying thread: the
    // request cannot finish first, and nothing else touches the service while it goes.
    struct ReleaseOnExit : juce::Thread::Listener
    {
        BlockingMidiFile& held;
        explicit ReleaseOnExit (BlockingMidiFile& p) : held (p) {}
        // Called when the service's thread is told to exit, which happens inside reset, so the
        // held read ends only after the exit request.
        void exitSignalSent () override { held.release (); }
    } releaser (pipe);
    // The service is a juce::Thread, so thread listeners attach to it directly.
    service->addListener (&releaser);
    // Destruction waits for the worker to leave the read and finish, before the fixture's listener
    // and gate go away.
    service.reset ();
    EXPECT_EQ (listener.count (), 0u) << "the exit request makes the running request stale";
}

// ------------------------------------------------------------------ free functions

TEST (TrainingNames, PresetIdFromName)
{
    struct Case
    {
        const char* name;
        std::string id;
    };
    // Expected ids join a slug of the name to an 8-hex-digit hash; names that give no slug
    // characters get a fixed prefix instead.
    const Case cases[] = {
        {"Funk 01 DNA", "funk-01-dna-819bf2eb"},
        {"!!! ???", "user-rhythm-f85ea0a9"},
        {"\xcf\x89\xce\xbc\xce\xad\xce\xb3\xce\xb1 dna", "dna-9a4f3645"},
        {"", "user-rhythm-811c9dc5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (makeRhythmDnaPresetId (juce::String::fromUTF8 (c.name)), c.id) << c.name;

    // A name whose characters yield no slug characters falls back to the same prefix as a
    // punctuation-only name.
    EXPECT_EQ (makeRhythmDnaPresetId (juce::String::fromUTF8 ("\xcf\x89\xce\xbc\xce\xad\xce\xb3\xce\xb1")).rfind ("user-rhythm-", 0), 0u);
    // Case differences change neither the slug nor the hash.
    EXPECT_EQ (makeRhythmDnaPresetId ("  --Hip   Hop--  "), makeRhythmDnaPresetId ("  --hip   hop--  "));
    // Lower-casing is Unicode-wide, so capitals outside ASCII hash like their small letters.
    EXPECT_EQ (makeRhythmDnaPresetId (juce::String::fromUTF8 ("\xce\xa9\xce\x9c\xce\x88\xce\x93\xce\x91 DNA")),
               "dna-9a4f3645");
    // Runs of spaces and hyphens collapse to one hyphen, and leading or trailing ones are dropped.
    EXPECT_EQ (makeRhythmDnaPresetId ("  --Hip   Hop--  ").substr (0, 8), "hip-hop-");

    // 253 letters and " DNA": the slug is cut to 119 bytes, the id is 128 bytes and valid.
    const auto longId = makeRhythmDnaPresetId (juce::String::repeatedString ("a", 253) + " DNA");
    // 119 slug bytes, one hyphen and 8 hash digits make 128.
    EXPECT_EQ (longId.size (), 128u);
    EXPECT_EQ (longId.substr (0, 119), std::string (119, 'a'));
    EXPECT_TRUE (isValidPresetId (longId));

    // A cut that ends on a separator loses it.
    const auto cutId = makeRhythmDnaPresetId (juce::String::repeatedString ("b", 118) + " cc");
    // 118 letters plus "-cc" make 121 bytes; the 119-byte cut leaves 118 letters and a trailing
    // hyphen, which is dropped, so the id is 118 + 1 + 8 = 127 bytes.
    EXPECT_EQ (cutId.size (), 118u + 9u);
    // Byte 119 here is the hyphen before the hash, not a kept separator.
    EXPECT_EQ (cutId.substr (0, 119), std::string (118, 'b') + "-");
}

TEST (TrainingNames, DefaultNameFromTheFirstPath)
{
    struct Case
    {
        juce::StringArray paths;
        const char* name;
    };
    // Only the first path counts: its last extension is removed and the stem trimmed, and an empty
    // result gives the fixed default name.
    const Case cases[] = {
        {{}, "My Vodozu RER"},
        {{"/beats/Funk 01.mid", "/other/x.mid"}, "Funk 01 DNA"},
        {{"/beats/take.1.midi"}, "take.1 DNA"},
        {{"/beats/  spaced  .mid"}, "spaced DNA"},
        {{"/beats/.mid"}, "My Vodozu RER"},
        {{"/beats.v2/folder"}, "folder DNA"},
        {{""}, "My Vodozu RER"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (defaultTrainingName (c.paths), juce::String (c.name)) << c.paths.joinIntoString (",");
}

TEST (TrainingNames, FailedResultCarriesTheText)
{
    const auto r = makeFailedTrainingResult ("MIDI training stopped: x");
    EXPECT_FALSE (r.dna.has_value ());
    EXPECT_FALSE (r.report.success);
    EXPECT_EQ (r.report.error, "MIDI training stopped: x");
    EXPECT_TRUE (r.report.diagnostics.empty ());
    EXPECT_EQ (r.report.patternsSupplied, 0u);
}

TEST (TrainingPresetFolder, DefaultIsUnderTheApplicationDataFolder)
{
    TempFolder home;
    // HOME is saved and restored after the test, so the change does not leak into later tests.
    const char* old = std::getenv ("HOME");
    const std::string previous = old != nullptr ? old : "";
    ::setenv ("HOME", home.get ().getFullPathName ().toRawUTF8 (), 1);

    RecordingListener listener;
    {
        // With an empty preset-folder argument, the service picks its default under HOME's .config
        // folder, and its worker thread is already running after construction.
        RhythmTrainingService service (listener, {});
        EXPECT_EQ (service.getPresetFolder (),
                   home.child (".config").getChildFile ("Veldmoran Audio").getChildFile ("Vodozu RER"));
        EXPECT_FALSE (service.isBusy ());
        EXPECT_EQ (service.getProgress (), 0.0f);
        EXPECT_TRUE (service.isThreadRunning ());
        EXPECT_EQ (service.getThreadName (), "Veldmoran MIDI rhythm training");
    }

    if (old != nullptr)
        ::setenv ("HOME", previous.c_str (), 1);
    else
        ::unsetenv ("HOME");
}

TEST_F (TrainingService, AWorkerThatCannotStartRefusesTheRequestAndTheNextOneStartsIt)
{
    const auto file = groove ("groove.mid");
    service.reset ();
    // While this guard lives, worker threads cannot start, so the service built under it has no
    // running thread.
    test::NoWorkerThreads noThreads;
    start (presets.getFullPathName ());

    // Starting the thread fails, so the request is refused and returns false, with no delivery and
    // no busy state.
    EXPECT_FALSE (service->learnFromMidiFiles ({file.getFullPathName ()}, {}));
    EXPECT_FALSE (service->isThreadRunning ());
    EXPECT_FALSE (service->isBusy ());

    // Once threads can start again, the next request starts the worker and is learned normally.
    noThreads.end ();
    auto& d = learnAndWait ({file.getFullPathName ()});
    EXPECT_EQ (d.status.message, "1 MIDI files learned / 28 note events / preset saved locally");
    // The refused request never delivers later.
    EXPECT_EQ (listener.count (), 1u);
}
} // namespace
} // namespace veldmoran
