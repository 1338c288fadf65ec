/*
 * Builds four short synthetic sounds, a drum-loop reference and a four-on-the-floor MIDI file in a
 * temporary home, then drives one processor through import, rhythm learning, texture analysis,
 * every variation family and hand edits. It waits on each background job with waitFor. Each
 * variation's saved chunk is restored into a gated checker and compared. The final state goes into
 * a second processor, whose library, rhythm, texture target and re-saved chunk must match the
 * first. Both instances are then rendered while playing, and their MIDI and audio are compared
 * sample for sample.
 */
#include <gtest/gtest.h>

#include "learning/MidiTestFiles.h"
#include "processor/GatedProcessor.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/AudioFixtures.h"
#include "support/PlayingTransport.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace veldmoran;

namespace
{
constexpr double kRate = 48000.0;
// Renders below use 400 of these blocks, 204800 frames or about 4.27 s at 48 kHz.
constexpr int kBlock = 512;

// Polls every 5 ms for up to 60 seconds and returns false on timeout, so a stuck background job
// fails the ASSERT instead of hanging the test.
bool waitFor (const std::function<bool()>& done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (60);
    while (std::chrono::steady_clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return false;
}

bool libraryReady (VeldmoranAudioProcessor& processor, std::size_t sounds)
{
    const auto library = processor.getSampleLibrary();
    // A library that already holds the right count while an import is still busy counts as not
    // ready.
    return ! processor.isSampleImportBusy() && library != nullptr && library->samples.size() == sounds;
}
} // namespace

// A worked groove saved into the host's project and loaded into a new instance
// plays the same audio and MIDI, once its sounds are imported again.
TEST (StateRoundTrip, FreshInstanceRendersTheSameGroove)
{
    test::TempFolder folder;
    test::ScopedHome home { folder.get() };

    std::vector<juce::String> files;
    for (int i = 0; i < 4; ++i)
    {
        const auto file = folder.child ("sound-" + juce::String (i) + ".wav");
        // Sound i has 1 + i % 2 channels and 9000 + 3000 * i frames, so i = 3 gives two channels
        // of 18000 frames (0.375 s). Decay and pitch rise with i, so no two sounds are alike.
        ASSERT_TRUE (test::writeWav (file, kRate, 1 + (i % 2), 9000 + 3000 * i, [i] (int c, juce::int64 n) {
            const double t = (double) n / kRate;
            return (float) (0.7 * std::exp (-t * (8.0 + 6.0 * i)) * std::sin (t * (300.0 + 170.0 * i + 10.0 * c)));
        }));
        files.push_back (file.getFullPathName());
    }
    const auto reference = folder.child ("reference.wav");
    // 96000 frames at 48 kHz is two seconds of stereo loop.
    ASSERT_TRUE (test::writeWav (reference, kRate, 2, 96000, [] (int c, juce::int64 n) {
        return test::drumLoopSample (kRate, 0.25, n, c);
    }));
    const auto midiFile = folder.child ("groove.mid");
    ASSERT_TRUE (test::writeMidiFile (midiFile, 480, test::fourOnTheFloor (4)));

    VeldmoranAudioProcessor original { folder.child ("presets").getFullPathName() };

    original.importSamples (files);
    ASSERT_TRUE (waitFor ([&] { return libraryReady (original, files.size()); }));

    // The name before training is kept because waiting on the busy flag alone could pass before
    // training has even started.
    const auto houseName = original.getCurrentRhythmDna().name;
    original.learnRhythmDnaFromMidi ({ midiFile.getFullPathName() });
    ASSERT_TRUE (waitFor ([&] {
        return ! original.isRhythmTrainingBusy() && original.getCurrentRhythmDna().name != houseName;
    }));

    original.analyseTextureTarget (reference);
    ASSERT_TRUE (waitFor ([&] {
        return ! original.isTextureTargetAnalysisBusy() && original.getTextureTargetName().isNotEmpty();
    }));
    ASSERT_TRUE (original.getPublishedTextureTarget()->referenceDerived);

    auto* bars = original.getParameterTree().getParameter ("bars");
    bars->setValueNotifyingHost (bars->convertTo0to1 (5.0f)); // endless
    {
        // Changing bars leaves a regeneration pending. Consuming it here, under the processor's
        // mutex, applies it before any variation is generated.
        const std::lock_guard<std::mutex> lock (original.getProcessorMutex());
        original.consumePendingRegeneration();
    }

    juce::MemoryBlock previous;
    // The first chunk is compared against an empty block. Every later chunk must differ from the
    // one saved for the family before it.
    for (std::uint8_t family = 0; family < variationFamilyCount; ++family)
    {
        original.generateVariation ((VariationFamily) family, 0);
        juce::MemoryBlock chunk;
        original.getStateInformation (chunk);
        EXPECT_NE (chunk, previous) << "family " << (int) family;
        test::GatedProcessor check { folder.child ("presets-check").getFullPathName() };
        // Its restore import gives the restored hits their sounds: compared once it is taken.
        ASSERT_TRUE (check.restoreAndSettle (chunk));
        EXPECT_EQ (check.getPublishedRhythm()->recipe->settings(), original.getPublishedRhythm()->recipe->settings());
        EXPECT_EQ (*check.getPublishedRhythm()->pattern, *original.getPublishedRhythm()->pattern);
        previous = chunk;
    }
    // The endless setting shows up in the recipe as a length of 0.
    ASSERT_EQ (original.getPublishedRhythm()->recipe->settings().length, 0);

    // Drawn, erased, kept hits and a sound of its own.
    const auto pattern = *original.getPublishedRhythm()->pattern;
    // Events 0, 1 and 2 are edited below, so at least three are needed.
    ASSERT_GE (pattern.events.size(), 3u);
    const DrawnGroovePoint points[] = { { 1, 0.75, 2, 0.8f }, { 1, 1.25, 4, 0.6f }, { 2, 3.5, 5, 0.9f } };
    original.drawGroovePoints (points, std::size (points));
    original.eraseGrooveHit (pattern.events[0].id, pattern.events[0].bar);
    original.toggleKeepHit (pattern.events[1].id, pattern.events[1].bar);
    original.assignHitSample (pattern.events[2].id, pattern.events[2].bar, 1);
    // Drawn points and the erase must leave overrides marked userDrawn and suppressed
    // respectively.
    const auto& overrides = original.getPublishedRhythm()->recipe->overrides();
    EXPECT_TRUE (std::any_of (overrides.begin(), overrides.end(), [] (const auto& o) { return o.userDrawn; }));
    EXPECT_TRUE (std::any_of (overrides.begin(), overrides.end(), [] (const auto& o) { return o.suppressed; }));

    juce::MemoryBlock chunk;
    original.getStateInformation (chunk);

    VeldmoranAudioProcessor restored { folder.child ("presets2").getFullPathName() };
    restored.setStateInformation (chunk.getData(), (int) chunk.getSize());
    // The restore starts a background import of the saved sound paths. The test waits until it
    // reaches the original's sound count.
    ASSERT_TRUE (waitFor ([&] { return libraryReady (restored, original.getSampleLibrary()->samples.size()); }));
    EXPECT_EQ (restored.getMissingSamplePaths().size(), 0u);
    EXPECT_EQ (restored.getUnavailableSoundCount(), 0);

    EXPECT_EQ (restored.getCurrentRhythmDna(), original.getCurrentRhythmDna());
    EXPECT_EQ (*restored.getPublishedTextureTarget(), *original.getPublishedTextureTarget());
    EXPECT_EQ (*restored.getPublishedRhythm()->pattern, *original.getPublishedRhythm()->pattern);
    const auto& a = original.getSampleLibrary()->samples;
    const auto& b = restored.getSampleLibrary()->samples;
    for (std::size_t i = 0; i < a.size(); ++i)
    {
        EXPECT_EQ (a[i]->id, b[i]->id);
        // Features are compared byte for byte, so even float values that compare equal but differ
        // in their bits would fail.
        EXPECT_EQ (std::memcmp (&a[i]->features, &b[i]->features, sizeof (SoundFeatures)), 0) << i;
        EXPECT_EQ (a[i]->brightness, b[i]->brightness);
        EXPECT_EQ (a[i]->punch, b[i]->punch);
        EXPECT_EQ (original.getSampleLibrary()->mapPositions[i], restored.getSampleLibrary()->mapPositions[i]);
    }

    juce::MemoryBlock again;
    restored.getStateInformation (again);
    // Saving the restored instance must give the same bytes, so nothing that the save writes is
    // lost by a restore.
    EXPECT_EQ (again, chunk);

    // The first play of the original still carries transients of its live edits in the
    // engine (its later plays all agree): compare from the second play of each.
    const auto warmOriginal = test::renderPlaying (original, kRate, kBlock, 400);
    const auto warmRestored = test::renderPlaying (restored, kRate, kBlock, 400);
    EXPECT_EQ (warmOriginal.midi, warmRestored.midi);
    const auto first = test::renderPlaying (original, kRate, kBlock, 400);
    const auto second = test::renderPlaying (restored, kRate, kBlock, 400);
    // The restored instance's own two plays must agree on audio as well.
    EXPECT_TRUE (warmRestored.audio == second.audio);
    EXPECT_FALSE (first.midi.empty());
    EXPECT_TRUE (std::any_of (first.audio.begin(), first.audio.end(), [] (float x) { return x != 0.0f; }));
    EXPECT_EQ (first.midi, second.midi);
    ASSERT_EQ (first.audio.size(), second.audio.size());
    std::size_t differing = 0;
    // Counting mismatches reports how many samples differ, not only the first one.
    for (std::size_t i = 0; i < first.audio.size(); ++i)
        differing += first.audio[i] != second.audio[i] ? 1 : 0;
    EXPECT_EQ (differing, 0u);
}
