/*
 * Checks that a hit kept before any sound exists ends up, once sounds are imported, frozen to the
 * sound the automatic choice would pick, and that the preview, the display snapshot, the saved
 * state and the rendered audio all agree on it. The processor subclass signals only after the base
 * class has applied an import. loneHit picks a hit that is alone in its role within a bar, so
 * soloing that role isolates it. playBar renders that bar from the matching host position and
 * collects the left channel, note-ons and trigger notices. The test keeps its hits first, then
 * imports, waits for the import to be applied, and only then inspects the results.
 */
#include <gtest/gtest.h>

#include "engine/SoundChoice.h"
#include "model/BarEventBuffer.h"
#include "processor/StateChunk.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/AudioFixtures.h"
#include "support/ManualPlayHead.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <cmath>

using namespace veldmoran;

namespace
{
// Used both to write the test sounds and in prepareToPlay, so that frame counts and onsets share
// one clock.
constexpr double kRate = 48000.0;
// Four beats of 0.5 s each make 2 s, and 2 s at 48000 Hz is 96000 samples.
constexpr juce::int64 kSamplesPerBar = 96000; // 120 BPM, 4/4

// Lets a test wait for the import's final state: the result has been applied.
class ImportWatchingProcessor : public VeldmoranAudioProcessor
{
public:
    using VeldmoranAudioProcessor::VeldmoranAudioProcessor;

    // Runs the base handling first so that a waiter woken by the signal sees the new library
    // already applied.
    void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot, const ImportReport& report) override
    {
        VeldmoranAudioProcessor::sampleImportFinished (std::move (snapshot), report);
        applied.signal();
    }

    // Signalled once for each finished import; the test waits on it instead of polling.
    juce::WaitableEvent applied;
};

// What one soloed bar produced, gathered block by block in playBar.
struct Playback
{
    std::vector<float> left;                // from the bar's first sample
    std::vector<std::pair<juce::int64, int>> noteOns; // (sample from the bar's start, note)
    // Drained from the processor's trigger notice queue after every block, in the order they were
    // read.
    std::vector<HitTriggerNotice> notices;
};

// Members are built in declaration order, so the temp folder and the home scope exist before the
// processor is constructed with its presets folder inside the temp folder.
class KeptHitSound : public ::testing::Test
{
protected:
    test::TempFolder folder;
    test::ScopedHome home { folder.get() };
    ImportWatchingProcessor processor { folder.child ("presets").getFullPathName() };

    // Reads the current publication on every call, so it reflects overrides added after the
    // previous call.
    const LongFormRhythmRecipe& recipe() { return *processor.getPublishedRhythm()->recipe; }

    // Identifies one kept hit by its absolute bar and the event as rendered in that bar.
    struct Kept
    {
        std::uint64_t bar = 0;
        RhythmEvent hit;
    };

    // A hit that is the only one of its role in its bar (bars first..last-1), so its role
    // alone plays only it.
    Kept loneHit (std::uint64_t first, std::uint64_t last)
    {
        // One buffer reused for every bar that is searched.
        BarEventBuffer buffer;
        for (auto bar = first; bar < last; ++bar)
        {
            // A failed render is recorded, but the search still goes on over whatever the buffer
            // holds.
            EXPECT_TRUE (recipe().renderBar (bar, buffer));
            // Bars are searched in ascending order and hits in buffer order. For example, roles
            // Anchor, Anchor, Backbeat return the Backbeat hit, because each Anchor has a count of
            // 2.
            for (const auto& hit : buffer)
                if (std::count_if (buffer.begin(), buffer.end(), [&] (const RhythmEvent& e) { return e.role == hit.role; }) == 1)
                    return { bar, hit };
        }
        // A non-fatal failure, so the caller continues with a default-constructed Kept at bar 0.
        ADD_FAILURE() << "no role with a single hit in bars " << first << ".." << last - 1;
        return {};
    }

    // One-shots of different pitch and noise, written now; each imports as one sound.
    juce::File writeSounds()
    {
        const auto sounds = folder.child ("sounds");
        sounds.createDirectory();
        // Five files from low to high pitch, so the imported sounds differ enough for the
        // automatic choice to tell them apart.
        const double pitches[] = { 55.0, 180.0, 420.0, 2500.0, 7000.0 };
        for (std::size_t i = 0; i < std::size (pitches); ++i)
        {
            const double hz = pitches[i];
            // The noise share grows with the index: 0, 0.15, 0.3, 0.45, 0.6.
            const double noise = 0.15 * (double) i;
            // 14400 mono frames at 48 kHz is 0.3 s, short enough to import as one sound rather
            // than being chopped.
            EXPECT_TRUE (test::writeWav (sounds.getChildFile ("hit" + juce::String ((int) i) + ".wav"), kRate, 1, 14400,
                                         [hz, noise] (int, juce::int64 frame) {
                                             const double t = (double) frame / kRate;
                                             // Deterministic noise from a hash of the frame index;
                                             // the low 16 bits scaled by 1/32768 and shifted give
                                             // a value from -1 up to just under 1.
                                             const auto n = (double) ((frame * 2654435761u) & 0xffff) / 32768.0 - 1.0;
                                             // Decays with exp(-25 t) from a peak of 0.8. At t =
                                             // 0.3 s this is about 0.8 × 0.00055, so each file
                                             // ends near silence.
                                             return (float) (0.8 * std::exp (-t * 25.0)
                                                             * ((1.0 - noise) * std::sin (6.283185307179586 * hz * t) + noise * n));
                                         }));
        }
        return sounds;
    }

    void setParameter (const juce::String& id, float plainValue)
    {
        // Assumes the id names an existing parameter; a null result is not checked.
        auto* p = processor.getParameterTree().getParameter (id);
        // Parameters take normalised values, so the plain value is converted before the host is
        // notified.
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    // Plays one bar of the groove from the host's position of that bar with only one role audible.
    Playback playBar (std::uint64_t bar, RhythmRole role)
    {
        // Soloing the kept hit's role means any sound in the bar comes from that role only.
        const auto solo = roleSoloId ((int) role);
        setParameter (solo, 1.0f);
        test::ManualPlayHead head;
        // The host position starts at the bar's first sample; for example, bar 5 starts at 480000.
        head.samples = (juce::int64) bar * kSamplesPerBar;
        processor.setPlayHead (&head);
        // Prepared after the play head is attached, so the first block already reads that
        // position.
        processor.prepareToPlay (kRate, 512);
        Playback played;
        juce::AudioBuffer<float> buffer (2, 512);
        juce::MidiBuffer midi;
        // Capacity of the buffer for one read; read returns how many notices it filled, at most
        // 257.
        std::array<HitTriggerNotice, 257> notices {};
        // 96000 is not a multiple of 512, so 188 blocks run and left ends up with 96256 samples, a
        // little past the bar.
        for (juce::int64 done = 0; done < kSamplesPerBar; done += 512)
        {
            buffer.clear();
            midi.clear();
            processor.processBlock (buffer, midi);
            for (int i = 0; i < 512; ++i)
                played.left.push_back (buffer.getSample (0, i));
            for (const auto meta : midi)
                if (meta.data[0] == 0x90)
                    played.noteOns.emplace_back (done + meta.samplePosition, (int) meta.data[1]);
            // Draining after every block keeps the queue from filling up over the bar.
            const int count = processor.getTriggerNoticeQueue().read (notices.data(), (int) notices.size());
            played.notices.insert (played.notices.end(), notices.begin(), notices.begin() + count);
            // The play head moves on by one block so the next block continues where this one
            // ended.
            head.advance (512);
        }
        // Undoes the setup: the local play head must not stay attached after it goes out of scope,
        // and the solo is turned off so later playback hears every role.
        processor.releaseResources();
        processor.setPlayHead (nullptr);
        setParameter (solo, 0.0f);
        return played;
    }

    // Serialises the full state, parses it back as XML and returns the long-form overrides node
    // under the custom state. The result is an invalid tree if the data does not parse or either
    // child is missing.
    juce::ValueTree savedOverrides()
    {
        juce::MemoryBlock block;
        processor.getStateInformation (block);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
        if (xml == nullptr)
            return {};
        return juce::ValueTree::fromXml (*xml).getChildWithName (stateIds::customState).getChildWithName (stateIds::longFormOverrides);
    }
};
} // namespace

TEST_F (KeptHitSound, AHitKeptBeforeAnySoundPlaysItsOwnSoundOnceTheSoundsArrive)
{
    // One kept hit inside the four-bar preview, one beyond it.
    const std::vector<Kept> kept { loneHit (0, 4), loneHit (4, 16) };
    // Both hits are kept while the library is still empty, so there is no sound to freeze at that
    // moment.
    for (const auto& k : kept)
    {
        processor.toggleKeepHit (k.hit.id, k.bar);
        const auto* entry = recipe().findOverride (k.bar, k.hit.id);
        ASSERT_NE (entry, nullptr);
        ASSERT_TRUE (entry->event.lockWhole);
        ASSERT_TRUE (entry->event.sampleId.empty()); // nothing to freeze yet
    }

    // Imported only after the keeps, which is the order this test is about.
    processor.importSamples ({ writeSounds().getFullPathName() });
    // Waits up to 120 s for the import to be applied, not just for the worker to finish.
    ASSERT_TRUE (processor.applied.wait (120000));
    const auto library = processor.getSnapshots().getPublishedLibrary();
    ASSERT_NE (library, nullptr);
    // At least five sounds, one for each file written.
    ASSERT_GE (library->snapshot->samples.size(), 5u);

    // Captured once after the import, so every check below reads the same publication.
    const auto rhythm = processor.getPublishedRhythm();
    const auto display = processor.makeDisplaySnapshot();
    const auto saved = savedOverrides();
    ASSERT_TRUE (saved.isValid());
    for (const auto& k : kept)
    {
        SCOPED_TRACE ("bar " + std::to_string (k.bar));
        // The sound the hit would have frozen had the sounds been there: the automatic choice.
        const auto* automatic = chooseHitSample (k.hit, library.get(), processor.speciesSpread(), rhythm->recipe->seed(), true, 0);
        // The automatic choice is computed with the same library, spread and seed as the processor
        // uses; the override must match it.
        ASSERT_NE (automatic, nullptr);
        const auto* entry = rhythm->recipe->findOverride (k.bar, k.hit.id);
        ASSERT_NE (entry, nullptr);
        EXPECT_TRUE (entry->event.lockWhole);
        EXPECT_EQ (entry->event.sampleId, automatic->id);

        // The preview and the window show that sound.
        int previewCopies = 0;
        // Only hits with both the same id and the same bar count. Ids alone could repeat in other
        // bars.
        for (const auto& hit : rhythm->pattern->events)
        {
            if (hit.id != k.hit.id || hit.bar != k.bar)
                continue;
            ++previewCopies;
            EXPECT_EQ (hit.sampleId, automatic->id);
        }
        // The preview holds bars 0 to 3, so only the hit kept inside it appears there, and it
        // appears exactly once.
        EXPECT_EQ (previewCopies, k.bar < 4 ? 1 : 0);
        const auto shown = std::find_if (display.events.begin(), display.events.end(), [&] (const DisplayHit& hit) {
            return hit.id == k.hit.id && hit.bar == k.bar;
        });
        ASSERT_NE (shown, display.events.end());
        // The display snapshot stores a derived form of the sample id, so the expected value goes
        // through makeDisplaySampleId.
        EXPECT_EQ (shown->sampleId, makeDisplaySampleId (automatic->id));
        EXPECT_TRUE (shown->kept);

        // The saved state holds the sound.
        int savedCount = 0;
        // The saved entries keep their properties as strings, so the id and the bar are compared
        // as strings.
        for (const auto& event : saved)
            if (event.getProperty ("id").toString() == juce::String (k.hit.id)
                && event.getProperty ("absoluteBar").toString() == juce::String (k.bar))
            {
                ++savedCount;
                EXPECT_EQ (event.getProperty ("sampleId").toString(), juce::String (automatic->id));
            }
        // Exactly one entry is expected: keeping a hit must not leave a duplicate for the same
        // bar.
        EXPECT_EQ (savedCount, 1);

        // It plays that sound with its note, at its place, and its role sounds from there on only.
        const auto played = playBar (k.bar, k.hit.role);
        // At 120 BPM one beat is 24000 samples. For example, beat 1.5 with microtiming 0.01 gives
        // 1.51 × 24000 = 36240 samples from the bar's start.
        const auto onset = (juce::int64) std::llround ((k.hit.beat + k.hit.microtiming) * 24000.0);
        const auto notice = std::find_if (played.notices.begin(), played.notices.end(), [&] (const HitTriggerNotice& n) {
            return n.hasHit != 0 && n.hitId == k.hit.id && n.bar == k.bar;
        });
        ASSERT_NE (notice, played.notices.end());
        // The notice carries only the first 16 characters of the sample id.
        EXPECT_EQ (std::string (notice->sampleIdPrefixView()), automatic->id.substr (0, 16));
        // Each role sends its own MIDI note number.
        const auto note = midiNoteForRole ((std::uint8_t) k.hit.role);
        // Exactly one note-on of that note within one sample of the onset, which allows for
        // rounding.
        EXPECT_EQ (std::count_if (played.noteOns.begin(), played.noteOns.end(), [&] (const auto& on) {
                       return on.second == note && std::abs (on.first - onset) <= 1;
                   }),
                   1);
        // The onset must fall within the rendered samples, otherwise the silence check below would
        // read past the end.
        ASSERT_LT (onset, (juce::int64) played.left.size());
        // Silence is expected up to one sample before the onset, clamped to the start when the
        // onset is at sample 0 or 1.
        const auto quietUntil = played.left.begin() + std::max<juce::int64> (onset - 1, 0);
        float before = 0.0f, after = 0.0f;
        for (auto it = played.left.begin(); it != quietUntil; ++it)
            before = std::max (before, std::abs (*it));
        for (auto it = quietUntil; it != played.left.end(); ++it)
            after = std::max (after, std::abs (*it));
        // Below -80 dB before the hit and above -40 dB from it on: with the role soloed, the hit
        // alone makes the sound.
        EXPECT_LT (before, 1.0e-4f);
        EXPECT_GT (after, 1.0e-2f);
    }
}
