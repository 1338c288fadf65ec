/*
 * Drives the processor's library commands end to end: import, replace, remove and clear sounds;
 * learn a rhythm from MIDI and load the saved preset in other instances; refuse bad presets; and
 * set and clear a Texture Target. A gated processor can hold back its workers' results, so the
 * status text shown while a request runs can be checked before the result lands. Audio is written
 * with JUCE's format writers. A fixed 120 BPM play head drives play(), which renders blocks and
 * records the peak, the MIDI event count and the sound ids from the trigger notices.
 */
#include <gtest/gtest.h>

#include "learning/MidiTestFiles.h"
#include "learning/RhythmTrainingService.h"
#include "processor/GatedProcessor.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/AudioFixtures.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>


using namespace veldmoran;

namespace
{
bool waitUntil (const std::function<bool()>& done, double seconds = 120.0)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return true;
}

bool writeSound (juce::AudioFormat& format, const juce::File& file, double rate, int channels, double seconds,
                 double spacing, int bits = 16)
{
    // Deleted first so that an existing file cannot leave stale bytes behind what the writer
    // writes.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    // An empty metadata set and quality index 0.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        format.createWriterFor (stream.get(), rate, (unsigned int) channels, bits, {}, 0));
    if (writer == nullptr)
        return false;
    // Released only once the writer exists. On success the writer takes ownership of the stream,
    // while on failure the unique_ptr still frees it.
    stream.release();
    // For example, 0.3 s at 48000 Hz gives 14400 frames.
    const auto frames = (int) std::llround (seconds * rate);
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, test::drumLoopSample (rate, spacing, i, c));
    // Returns whether every frame was written; the writer finishes the file when it is destroyed.
    return writer->writeFromAudioSampleBuffer (buffer, 0, frames);
}

// A host transport that plays at 120 bpm in 4/4 from the start.
class TestPlayHead : public juce::AudioPlayHead
{
public:
    // Position in quarter notes, advanced by play() after each block.
    double quarters = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setBpm (120.0);
        info.setPpqPosition (quarters);
        info.setTimeSignature (TimeSignature { 4, 4 });
        return info;
    }
};

struct Played
{
    // Peak magnitude of channel 0 over all blocks.
    float peak = 0.0f;
    int midiEvents = 0;
    std::vector<std::string> soundIds; // of every voice that started
};

// Members are built in order, so temp exists before presets and the processor use it, and before
// makeFolder runs for the sounds member.
class LibraryCommandsTest : public ::testing::Test
{
protected:
    test::ScopedUserFolders userFolders;
    test::TempFolder temp;
    juce::File presets = temp.child ("presets");
    test::GatedProcessor processor { presets.getFullPathName() };

    // Runs during construction; it relies only on temp, which is already built.
    juce::File sounds = makeFolder ("sounds");
    juce::WavAudioFormat wav;

    juce::File makeFolder (const char* name)
    {
        auto folder = temp.child (name);
        folder.createDirectory();
        return folder;
    }

    // Runs the request with its worker's result held back, so the text it shows meanwhile is
    // certain, then lets the result land and waits until the processor has taken it.
    bool requestWhileHeld (const std::function<void()>& request, const juce::String& shownMeanwhile,
                           const std::function<void()>& checkMeanwhile = {})
    {
        // Read before the gate shuts, so the wait below is for exactly one more result.
        const auto taken = processor.results.finishedCount();
        // While shut, the worker's result is held back, so the text read next can only be the
        // interim one.
        processor.results.shut();
        request();
        EXPECT_EQ (processor.getStatusText(), shownMeanwhile);
        if (checkMeanwhile)
            checkMeanwhile();
        // Lets the held result through, then blocks until the processor has taken it or the wait
        // gives up.
        processor.results.open();
        return processor.results.waitForFinished (taken + 1);
    }

    // Runs the request and waits until the processor has taken its worker's result.
    bool requestAndWait (const std::function<void()>& request)
    {
        // The same counting as requestWhileHeld, without holding the result back.
        const auto taken = processor.results.finishedCount();
        request();
        return processor.results.waitForFinished (taken + 1);
    }

    // Short drum sounds in four formats and a long loop that the import chops.
    int writeSoundFolder()
    {
        // Returns how many files were written successfully; each writeSound failure simply counts
        // 0.
        juce::FlacAudioFormat flac;
        juce::OggVorbisAudioFormat ogg;
        int files = 0;
        // The one-shots are 0.2 to 0.3 s long; the loop is 6 s of stereo, long enough for the
        // import to chop it into slices.
        files += writeSound (wav, sounds.getChildFile ("kick.wav"), 48000.0, 1, 0.3, 1.0, 24) ? 1 : 0;
        files += writeSound (flac, sounds.getChildFile ("snare.flac"), 44100.0, 1, 0.25, 1.0, 24) ? 1 : 0;
        files += writeSound (ogg, sounds.getChildFile ("hat.ogg"), 44100.0, 2, 0.2, 1.0) ? 1 : 0;
        files += writeSound (wav, sounds.getChildFile ("loop.wav"), 48000.0, 2, 6.0, 0.5) ? 1 : 0;
        // The MP3 is written only when the encoder is available, so the file count is 4 or 5.
        if (test::haveLame())
        {
            // The WAV source is written outside the sounds folder, so only the encoded MP3 gets
            // imported.
            const auto source = temp.child ("clap-source.wav");
            writeSound (wav, source, 44100.0, 1, 0.3, 1.0);
            files += test::encodeMp3 (source, sounds.getChildFile ("clap.mp3"), { "-b", "128" }) ? 1 : 0;
        }
        return files;
    }

    std::shared_ptr<const SampleLibrarySnapshot> importFolder()
    {
        // The interim text is checked while the import's result is held back.
        EXPECT_TRUE (requestWhileHeld ([&] { processor.importSamples ({ sounds.getFullPathName() }); },
                                       "Discovering and analyzing locally..."));
        return processor.getSampleLibrary();
    }

    // Renders the groove from the start of the host's timeline.
    Played play (double seconds)
    {
        // 48000 Hz and 512-sample blocks, matching how the play head advances.
        constexpr int block = 512;
        processor.prepareToPlay (48000.0, block);
        TestPlayHead head;
        processor.setPlayHead (&head);
        Played played;
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        std::array<HitTriggerNotice, 257> notices {};
        // 2.0 s gives 96000 samples, which is 188 blocks because the last block is partial.
        for (int done = 0; done < (int) (seconds * 48000.0); done += block)
        {
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            played.peak = std::max (played.peak, buffer.getMagnitude (0, block));
            played.midiEvents += midi.getNumEvents();
            // At most 257 notices per read; each one contributes its 16-character id prefix.
            const int count = processor.getTriggerNoticeQueue().read (notices.data(), notices.size());
            for (int i = 0; i < count; ++i)
                played.soundIds.emplace_back (notices[(std::size_t) i].sampleIdPrefixView());
            // At 120 BPM there are two quarters per second, so 512 samples advance the position by
            // about 0.0213 quarters.
            head.quarters += block * 2.0 / 48000.0;
        }
        // Detached before this function returns, since the head is a local that is about to be
        // destroyed.
        processor.setPlayHead (nullptr);
        processor.releaseResources();
        return played;
    }

    // Each played id is a notice's prefix, so this passes only when findSample resolves that form.
    static void expectAllFrom (const Played& played, const SampleLibrarySnapshot& library)
    {
        for (const auto& id : played.soundIds)
            EXPECT_NE (library.findSample (id), nullptr) << id;
    }

    // Matches by the source file's name. For the loop, whose slices share one source, the first
    // slice in library order is returned.
    const PreparedSample* soundFrom (const SampleLibrarySnapshot& library, const char* fileName)
    {
        for (const auto& sound : library.samples)
            if (juce::File (sound->sourcePath).getFileName() == fileName)
                return sound.get();
        return nullptr;
    }
};
} // namespace

TEST_F (LibraryCommandsTest, ImportReplaceRemoveAndClear)
{
    const int files = writeSoundFolder();
    // Four files are required; the MP3 is optional.
    ASSERT_GE (files, 4);
    const auto library = importFolder();
    ASSERT_NE (library, nullptr);

    // Four one-shots (five with the MP3) and the loop's slices.
    const auto count = library->samples.size();
    // More sounds than files, since the loop adds several slices.
    ASSERT_GT (count, (std::size_t) files);
    for (const char* name : { "kick.wav", "snare.flac", "hat.ogg", "loop.wav" })
        EXPECT_NE (soundFrom (*library, name), nullptr) << name;
    if (test::haveLame())
    {
        EXPECT_NE (soundFrom (*library, "clap.mp3"), nullptr);
    }
    // Every file other than the loop gives one sound. For example, 5 files and 12 sounds leave 12
    // − 4 = 8 slices.
    const auto loopSlices = (std::int64_t) count - (files - 1);
    EXPECT_EQ (processor.getStatusText(), juce::String ((juce::int64) count) + " sounds ready; auto-chopped 1 long file into "
                                              + juce::String (loopSlices) + " slices");
    EXPECT_EQ (processor.getSoundIdentities().size(), count);
    // One referenced path per file, however many slices a file produced.
    EXPECT_EQ (processor.getReferencedSamplePaths().size(), (std::size_t) files);
    EXPECT_TRUE (processor.getMissingSamplePaths().empty());
    EXPECT_EQ (processor.getUnavailableSoundCount(), 0);
    // An import leaves a host notification pending.
    EXPECT_TRUE (processor.isHostNotifyPending());

    // The groove's hits now name the user's sounds.
    const auto rhythm = processor.getPublishedRhythm();
    // The rhythm is republished with hits that name imported sounds.
    ASSERT_FALSE (rhythm->pattern->events.empty());
    for (const auto& hit : rhythm->pattern->events)
        EXPECT_NE (library->findSample (hit.sampleId), nullptr);

    // The host's transport plays the groove with the imported sounds.
    const auto playedImport = play (2.0);
    EXPECT_GT (playedImport.peak, 0.01f);
    EXPECT_GT (playedImport.midiEvents, 0);
    ASSERT_FALSE (playedImport.soundIds.empty());
    expectAllFrom (playedImport, *library);

    // Refused edits change nothing and say nothing.
    const auto kick = soundFrom (*library, "kick.wav")->id;
    // Taken before the refused edits so it can be compared after them.
    const auto status = processor.getStatusText();
    const auto replacementFile = temp.child ("kick2.wav");
    ASSERT_TRUE (writeSound (wav, replacementFile, 48000.0, 1, 0.4, 1.0));
    // The file-level id of the loop; the library resolves it, yet replacing it is refused.
    const auto loopFileId = makeFileSampleId (sounds.getChildFile ("loop.wav").getFullPathName());
    ASSERT_NE (library->findSample (loopFileId), nullptr);
    // Refused inputs: an empty id, a 17-character id, an id of no sound, a folder as the
    // replacement, and a file that does not exist.
    EXPECT_FALSE (processor.replaceSound ("", replacementFile));
    EXPECT_FALSE (processor.replaceSound (std::string (17, 'a'), replacementFile));
    EXPECT_FALSE (processor.replaceSound (loopFileId, replacementFile)); // a second id only
    EXPECT_FALSE (processor.replaceSound ("0123456789abcdef", replacementFile));
    EXPECT_FALSE (processor.replaceSound (kick, sounds));
    EXPECT_FALSE (processor.replaceSound (kick, temp.child ("absent.wav")));
    EXPECT_FALSE (processor.removeSound (""));
    EXPECT_FALSE (processor.removeSound (std::string (17, 'a')));
    // A refusal leaves no trace: the same text, no pending edit, and the very same library
    // pointer.
    EXPECT_EQ (processor.getStatusText(), status);
    EXPECT_EQ (processor.getPendingEditSampleId(), "");
    EXPECT_EQ (processor.getSampleLibrary(), library);

    // Replace the kick: hits that used it keep its id and play the new file.
    std::vector<std::uint64_t> kickHits;
    // Collected before the replacement, to check afterwards that these hits still name the kick.
    for (const auto& hit : processor.getPublishedRhythm()->pattern->events)
        if (hit.sampleId == kick)
            kickHits.push_back (hit.id);
    // While the result is held back, the kick is reported as the sound being edited.
    ASSERT_TRUE (requestWhileHeld ([&] { EXPECT_TRUE (processor.replaceSound (kick, replacementFile)); },
                                   "Analyzing replacement locally...",
                                   [&] { EXPECT_EQ (processor.getPendingEditSampleId(), kick); }));
    // The status names the new file without its extension.
    EXPECT_EQ (processor.getStatusText(), "Selected sound replaced with kick2");
    EXPECT_EQ (processor.getPendingEditSampleId(), "");
    const auto replaced = processor.getSampleLibrary();
    // The id stays the same while its source path changes, and the sound count does not change.
    ASSERT_NE (replaced->findSample (kick), nullptr);
    EXPECT_EQ (replaced->findSample (kick)->sourcePath, replacementFile.getFullPathName());
    EXPECT_EQ (replaced->samples.size(), count);
    for (auto id : kickHits)
        EXPECT_EQ (processor.getPublishedRhythm()->pattern->findEvent (id)->sampleId, kick);
    const auto identities = processor.getSoundIdentities();
    const auto kickIdentity = std::find_if (identities.begin(), identities.end(), [&] (const auto& i) { return i.id == kick; });
    ASSERT_NE (kickIdentity, identities.end());
    EXPECT_EQ (kickIdentity->path, replacementFile.getFullPathName());
    const auto playedReplaced = play (2.0);
    EXPECT_GT (playedReplaced.peak, 0.01f);
    expectAllFrom (playedReplaced, *replaced);

    // Remove the snare.
    const auto snare = soundFrom (*replaced, "snare.flac")->id;
    // Like the replacement, the removal is pending while its result is held back.
    ASSERT_TRUE (requestWhileHeld ([&] { EXPECT_TRUE (processor.removeSound (snare)); }, "Removing selected sound...",
                                   [&] { EXPECT_EQ (processor.getPendingEditSampleId(), snare); }));
    // The sound leaves the library; the file on disk is not touched.
    EXPECT_EQ (processor.getStatusText(), "Selected sound removed / source file kept");
    EXPECT_EQ (processor.getSampleLibrary()->findSample (snare), nullptr);
    EXPECT_EQ (processor.getSampleLibrary()->samples.size(), count - 1);
    EXPECT_EQ (processor.getSoundIdentities().size(), count - 1);
    EXPECT_EQ (processor.getPendingEditSampleId(), "");
    const auto playedRemoved = play (2.0);
    EXPECT_GT (playedRemoved.peak, 0.01f);
    // After the removal, no voice started with the snare.
    EXPECT_EQ (std::count (playedRemoved.soundIds.begin(), playedRemoved.soundIds.end(), snare), 0);
    expectAllFrom (playedRemoved, *processor.getSampleLibrary());

    // Clear: the pool empties, the groove and its locks stay.
    const auto grooveBefore = processor.getPublishedRhythm();
    // Runs without a worker, so the new text and the empty library can be read at once.
    processor.clearSounds();
    EXPECT_EQ (processor.getStatusText(), "Sounds cleared / groove and locks preserved");
    ASSERT_NE (processor.getSampleLibrary(), nullptr);
    EXPECT_TRUE (processor.getSampleLibrary()->samples.empty());
    EXPECT_TRUE (processor.getSoundIdentities().empty());
    EXPECT_TRUE (processor.getReferencedSamplePaths().empty());
    EXPECT_EQ (processor.getUnavailableSoundCount(), 0);
    // The same published rhythm pointer: clearing the sounds does not republish the groove.
    EXPECT_EQ (processor.getPublishedRhythm(), grooveBefore);
    // The groove still sends its notes, but no sound is left to play.
    const auto playedCleared = play (2.0);
    // Notes still go to MIDI out, but no voice starts and the output stays exactly zero.
    EXPECT_GT (playedCleared.midiEvents, 0);
    EXPECT_TRUE (playedCleared.soundIds.empty());
    EXPECT_EQ (playedCleared.peak, 0.0f);

    // The next import starts the identities afresh; the groove still names the old ids.
    const auto single = makeFolder ("single");
    // A single short file, so nothing is chopped and the status has no chopping part.
    ASSERT_TRUE (writeSound (wav, single.getChildFile ("tom.wav"), 48000.0, 1, 0.3, 1.0));
    ASSERT_TRUE (requestAndWait ([&] { processor.importSamples ({ single.getFullPathName() }); }));
    EXPECT_EQ (processor.getStatusText(), "1 sounds ready");
    // One identity for the new sound; the identities from before the clear are gone.
    ASSERT_EQ (processor.getSoundIdentities().size(), 1u);
    EXPECT_EQ (juce::File (processor.getSoundIdentities()[0].path).getFileName(), "tom.wav");
}

TEST_F (LibraryCommandsTest, EmptyImportAndLearnListsDoNothing)
{
    // Four requests with nothing to do: empty lists, a file that does not exist, and a folder
    // where an audio file is expected. None of them may change the text or ask to notify the host.
    const auto status = processor.getStatusText();
    processor.importSamples ({});
    processor.learnRhythmDnaFromMidi ({});
    processor.analyseTextureTarget (temp.child ("absent.wav"));
    processor.analyseTextureTarget (temp.get());
    EXPECT_EQ (processor.getStatusText(), status);
    EXPECT_FALSE (processor.isHostNotifyPending());
}

TEST_F (LibraryCommandsTest, LearnFromMidiAndLoadThePresetBack)
{
    const auto midi = makeFolder ("grooves");
    // Two files with different amounts of the same groove, so the learned model is built from
    // both.
    ASSERT_TRUE (test::writeMidiFile (midi.getChildFile ("a.mid"), 480, test::fourOnTheFloor (4)));
    ASSERT_TRUE (test::writeMidiFile (midi.getChildFile ("b.mid"), 480, test::fourOnTheFloor (2)));
    const auto before = processor.getPublishedRhythm();

    // The interim text is checked while the training result is held back.
    ASSERT_TRUE (requestWhileHeld ([&] { processor.learnRhythmDnaFromMidi ({ midi.getFullPathName() }); },
                                   "Learning Vodozu RER from MIDI locally..."));
    EXPECT_TRUE (processor.getStatusText().startsWith ("2 MIDI files learned / ")) << processor.getStatusText();
    EXPECT_TRUE (processor.getStatusText().endsWith (" / preset saved locally")) << processor.getStatusText();

    const auto learned = processor.getCurrentRhythmDna();
    // The model is named after the folder it was learned from, plus " DNA".
    EXPECT_EQ (learned.name, "grooves DNA");
    const auto after = processor.getPublishedRhythm();
    ASSERT_NE (after, before);
    // The published recipe carries the learned model but keeps the previous length setting.
    EXPECT_EQ (after->recipe->dna(), learned);
    EXPECT_EQ (after->recipe->settings().length, before->recipe->settings().length);
    EXPECT_TRUE (processor.isHostNotifyPending());

    // The preset is saved in this instance's presets folder, named by the model id with the
    // .rhythmdna extension.
    const auto preset = presets.getChildFile (juce::String (learned.id) + ".rhythmdna");
    ASSERT_TRUE (preset.existsAsFile());

    // Another instance loads it and plays the same model.
    test::TempFolder otherPresets;
    // A separate presets folder, so this instance loads from the given file and cannot find the
    // preset on its own.
    VeldmoranAudioProcessor other { otherPresets.get().getFullPathName() };
    other.loadRhythmDnaPreset (preset);
    EXPECT_EQ (other.getStatusText(), "Loaded portable Vodozu RER / grooves DNA");
    EXPECT_EQ (other.getCurrentRhythmDna(), learned);
    EXPECT_EQ (other.getPublishedRhythm()->recipe->dna(), learned);
    EXPECT_TRUE (other.isHostNotifyPending());

    // The extension may be written in capitals.
    const auto loud = makeFolder ("loud").getChildFile (juce::String (learned.id) + ".RHYTHMDNA");
    // Copied into its own folder, so the only difference from the saved preset is the case of the
    // extension.
    ASSERT_TRUE (preset.copyFileTo (loud));
    VeldmoranAudioProcessor third { otherPresets.get().getFullPathName() };
    third.loadRhythmDnaPreset (loud);
    EXPECT_EQ (third.getStatusText(), "Loaded portable Vodozu RER / grooves DNA");
    EXPECT_EQ (third.getCurrentRhythmDna(), learned);
}

TEST_F (LibraryCommandsTest, PresetRefusals)
{
    const auto midi = makeFolder ("grooves");
    ASSERT_TRUE (test::writeMidiFile (midi.getChildFile ("a.mid"), 480, test::fourOnTheFloor (4)));
    // A preset is learned and saved first, so that real preset bytes can be copied into the
    // refused cases.
    ASSERT_TRUE (requestAndWait ([&] { processor.learnRhythmDnaFromMidi ({ midi.getFullPathName() }); }));
    const auto learned = processor.getCurrentRhythmDna();
    const auto preset = presets.getChildFile (juce::String (learned.id) + ".rhythmdna");
    ASSERT_TRUE (preset.existsAsFile());

    const auto folder = makeFolder ("refused");
    const auto wrongExtension = folder.getChildFile ("groove.txt");
    const auto doubleExtension = folder.getChildFile ("groove.rhythmdna.txt");
    const auto renamed = folder.getChildFile ("renamed.rhythmdna");
    const auto tooLarge = folder.getChildFile ("large.rhythmdna");
    const auto folderPreset = folder.getChildFile ("folder.rhythmdna");
    for (const auto& copy : { wrongExtension, doubleExtension, renamed })
        ASSERT_TRUE (preset.copyFileTo (copy));
    ASSERT_TRUE (folderPreset.createDirectory());
    {
        // 1024 blocks of 4096 bytes make exactly 4 MiB; the extra byte makes 4194305 bytes, one
        // over the limit.
        juce::FileOutputStream out (tooLarge);
        ASSERT_TRUE (out.openedOk());
        const std::string block (4096, ' ');
        for (int i = 0; i < 1024; ++i)
            out.write (block.data(), block.size());
        out.writeByte ('x');
    }

    struct Case
    {
        juce::File file;
        const char* expected;
    };
    // The first four are refused on the file itself, with one general message; the last two are
    // opened and refused on their content.
    const Case cases[] = {
        { wrongExtension, "Choose a valid .rhythmdna preset" },
        { doubleExtension, "Choose a valid .rhythmdna preset" },
        { folderPreset, "Choose a valid .rhythmdna preset" },
        { folder.getChildFile ("absent.rhythmdna"), "Choose a valid .rhythmdna preset" },
        { renamed, "Vodozu RER preset could not be loaded / Preset filename does not match its serialized id" },
        { tooLarge, "Vodozu RER preset could not be loaded / Preset exceeds the 4 MiB safety limit" },
    };
    // A fresh instance, so the unchanged model and rhythm can be compared after each refused load.
    VeldmoranAudioProcessor other { temp.child ("other-presets").getFullPathName() };
    const auto model = other.getCurrentRhythmDna();
    const auto rhythm = other.getPublishedRhythm();
    for (const auto& c : cases)
    {
        other.loadRhythmDnaPreset (c.file);
        EXPECT_EQ (other.getStatusText(), c.expected) << c.file.getFullPathName();
        // A refused load changes neither the model nor the published rhythm, and does not ask to
        // notify the host.
        EXPECT_EQ (other.getCurrentRhythmDna(), model);
        EXPECT_EQ (other.getPublishedRhythm(), rhythm);
        EXPECT_FALSE (other.isHostNotifyPending());
    }
}

TEST_F (LibraryCommandsTest, TextureTargetFromALoopAndClearingIt)
{
    const auto loop = temp.child ("reference loop.wav");
    // 2 s of stereo drum loop, used as the reference for the texture.
    ASSERT_TRUE (writeSound (wav, loop, 48000.0, 2, 2.0, 0.25));
    ASSERT_TRUE (requestWhileHeld ([&] { processor.analyseTextureTarget (loop); }, "Analyzing Texture Target locally..."));
    // The target is named after the file without its extension.
    EXPECT_EQ (processor.getTextureTargetName(), "reference loop");
    const auto learned = processor.getPublishedTextureTarget();
    EXPECT_TRUE (learned->referenceDerived);
    // A learned target must differ from the default one, otherwise the checks below could pass
    // without any analysis.
    EXPECT_NE (*learned, makeDefaultTextureTarget());
    EXPECT_TRUE (processor.isHostNotifyPending());
    // The next block hands it to the texture shaping.
    play (0.05);
    // The earlier play(0.05) ran five blocks, and the shaper now holds exactly the published
    // target.
    EXPECT_EQ (processor.getVoiceEngine().shaper().getTextureTarget(), *learned);

    // Cleared: the default comes back and the next block shapes with it. (A result that
    // arrives after a clear is dropped by the worker's generation check, tested with the
    // worker held mid-analysis in the Texture Target service tests.)
    processor.clearTextureTarget();
    // Clearing needs no worker, so the text and the default target are there at once.
    EXPECT_EQ (processor.getStatusText(), "Texture Target cleared; VOZEDAD follows the sound collection");
    EXPECT_EQ (*processor.getPublishedTextureTarget(), makeDefaultTextureTarget());
    EXPECT_EQ (processor.getTextureTargetName(), "");
    play (0.05);
    // A further short render passes the default target on to the shaper.
    EXPECT_EQ (processor.getVoiceEngine().shaper().getTextureTarget(), makeDefaultTextureTarget());
}
