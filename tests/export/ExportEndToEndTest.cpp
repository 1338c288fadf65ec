// A worked groove (a model learned from a MIDI file, edited hits, sounds imported from files)
// captured from the processor, exported as a bundle, read back by independent tools, and
// rebuilt from the export's rebuild text into byte-identical files.

#include "support/RunTool.h"
#include "ExportTestSupport.h"
#include "export/OfflineExportRenderer.h"
#include "learning/MidiTestFiles.h"
#include "processor/VeldmoranAudioProcessor.h"
#include "support/AudioFixtures.h"
#include "support/ScopedHome.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <thread>

using namespace veldmoran;

using veldmoran::test::runTool;

namespace
{
// Sample rate of the test sounds and the time base of their waveforms; the third sound is written
// at 44100 instead, so the import gets sounds of two rates.
constexpr double rate = 48000.0;

// Waits for a worker's final state without sleeping.
bool waitUntil (const std::function<bool()>& done)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + 60000.0;
    while (! done())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        std::this_thread::yield();
    }
    return true;
}

// True only once no import is running, a library is published and it holds exactly `sounds`
// samples, so a library that still lacks some sounds does not count as ready.
bool libraryReady (VeldmoranAudioProcessor& processor, std::size_t sounds)
{
    const auto library = processor.getSampleLibrary();
    return ! processor.isSampleImportBusy() && library != nullptr && library->samples.size() == sounds;
}

// Builds export settings from the processor's transport, so the first export and the rebuilt one
// are set up by the same rules.
ExportSettings transportSettings (const VeldmoranAudioProcessor& processor)
{
    ExportSettings settings;
    settings.sampleRate = processor.getExportSampleRate();
    settings.bpm = processor.getCurrentTempo();
    // The code packs the numerator in the high 16 bits and the denominator in the low 16: 4/4
    // arrives as (4 << 16) | 4 = 262148. std::max keeps a zero field from giving a zero numerator
    // or denominator.
    const auto code = processor.getTimeSignatureCode();
    settings.numerator = std::max (1, (int) (code >> 16));
    settings.denominator = std::max (1, (int) (code & 0xffff));
    // The block size is held to at least 1 frame in the same way.
    settings.maxBlockSize = std::max (1, processor.getExportBlockSize());
    return settings;
}
} // namespace

TEST (ExportEndToEnd, AWorkedGrooveExportsReadsBackAndRebuildsIdentically)
{
    // Both live to the end of the test; every path the test writes to is a child of this folder.
    test::TempFolder folder;
    test::ScopedHome home { folder.get() };

    std::vector<juce::String> files;
    // Five sounds that differ in rate, in channel count (1 + i % 2 gives mono, stereo, mono,
    // stereo, mono) and in the length argument 7000 + 2500 * i; each is a decaying sine whose
    // decay and pitch rise with i and whose pitch moves by 15 per channel index c.
    for (int i = 0; i < 5; ++i)
    {
        const auto file = folder.child ("hit-" + juce::String (i) + ".wav");
        ASSERT_TRUE (test::writeWav (file, i == 2 ? 44100.0 : rate, 1 + (i % 2), 7000 + 2500 * i, [i] (int c, juce::int64 n) {
            const double t = (double) n / rate;
            return (float) (0.8 * std::exp (-t * (10.0 + 7.0 * i)) * std::sin (t * (250.0 + 400.0 * i + 15.0 * c)));
        }));
        files.push_back (file.getFullPathName());
    }
    const auto midiFile = folder.child ("groove.mid");
    ASSERT_TRUE (test::writeMidiFile (midiFile, 480, test::fourOnTheFloor (4)));

    VeldmoranAudioProcessor processor { folder.child ("presets").getFullPathName() };
    // Import and learning each finish on a worker, so each call is followed by a wait on its final
    // state.
    processor.importSamples (files);
    ASSERT_TRUE (waitUntil ([&] { return libraryReady (processor, files.size()); }));
    // The current model's name is kept so that the wait below can tell when the learned model has
    // replaced it.
    const auto houseName = processor.getCurrentRhythmDna().name;
    processor.learnRhythmDnaFromMidi ({ midiFile.getFullPathName() });
    ASSERT_TRUE (waitUntil ([&] { return ! processor.isRhythmTrainingBusy() && processor.getCurrentRhythmDna().name != houseName; }));

    auto* bars = processor.getParameterTree().getParameter ("bars");
    bars->setValueNotifyingHost (bars->convertTo0to1 (0.0f)); // 8 bars
    {
        // Runs the regeneration left pending by the bars change here, under the processor mutex,
        // so the published rhythm read next already reflects the new bar count.
        const std::lock_guard<std::mutex> lock (processor.getProcessorMutex());
        processor.consumePendingRegeneration();
    }
    // Copied before the edits, so the ids of events 1 and 2 come from the generated pattern; at
    // least three events are needed for those indices.
    const auto pattern = *processor.getPublishedRhythm()->pattern;
    ASSERT_GE (pattern.events.size(), 3u);
    // Three kinds of edit that the export has to carry: drawn groove points, a kept hit and a hit
    // given sound 1.
    const DrawnGroovePoint points[] = { { 1, 0.75, 2, 0.8f }, { 2, 1.25, 4, 0.6f }, { 3, 3.5, 5, 0.9f } };
    processor.drawGroovePoints (points, std::size (points));
    processor.toggleKeepHit (pattern.events[1].id, pattern.events[1].bar);
    processor.assignHitSample (pattern.events[2].id, pattern.events[2].bar, 1);

    const auto snapshot = processor.captureExportSnapshot();
    ASSERT_NE (snapshot.longFormRecipe, nullptr);
    ASSERT_EQ (snapshot.longFormRecipe->settings().length, 8);
    const auto settings = transportSettings (processor);
    // Every exported file name starts with this prefix, which is built from the recipe's seed.
    const auto base = "KESTRAVOL-" + juce::String (snapshot.longFormRecipe->seed());

    const auto out = folder.child ("export");
    const auto report = OfflineExportRenderer::writeBundle (snapshot, settings, out, {}, {});
    ASSERT_TRUE (report.success) << report.message;
    // Seven WAV files in the order of `words`, with the MIDI file last.
    ASSERT_EQ (report.files.size(), 8u);
    const juce::StringArray words { "loop", "stem-anchor", "stem-backbeat", "stem-subdivisions", "stem-ghosts", "stem-percussion", "stem-texture" };
    for (int i = 0; i < 7; ++i)
    {
        const auto& file = report.files[(std::size_t) i];
        EXPECT_EQ (file.getFileName(), base + "-" + words[i] + ".wav");
        const auto path = file.getFullPathName();
        // 768000 frames is 8 bars of 4 quarters at 120 bpm (0.5 s each) at 48000 Hz: 8 × 4 × 0.5 ×
        // 48000. The MIDI check confirms the same tempo as Tempo 500000 µs per quarter.
        EXPECT_EQ (runTool ({ "soxi", "-s", path }).trim(), "768000") << file.getFileName();
        EXPECT_EQ (runTool ({ "soxi", "-r", path }).trim(), "48000");
        EXPECT_EQ (runTool ({ "soxi", "-c", path }).trim(), "2");
        EXPECT_EQ (runTool ({ "soxi", "-e", path }).trim(), "Floating Point PCM");
    }
    EXPECT_EQ (report.files[7].getFileName(), base + ".mid");

    // The notes straight from the recipe: every bar's hits, the published pattern's edits in
    // the first four bars, placed at 960 ticks a quarter note and wrapped into the 32-quarter loop.
    std::vector<juce::String> expected;
    const auto& recipe = *snapshot.longFormRecipe;
    // Maps each role index, in role order, to a General MIDI drum note.
    const int noteOf[] { 36, 38, 42, 37, 39, 70 };
    for (std::uint64_t b = 0; b < 8; ++b)
    {
        BarEventBuffer buffer;
        ASSERT_TRUE (recipe.renderBar (b, buffer));
        for (const auto& generated : buffer)
        {
            RhythmEvent hit = generated;
            // Published edits replace generated hits, matched by id, only in bars 0 to 3.
            if (b < 4)
                if (const auto* edited = snapshot.pattern.findEvent (hit.id))
                    hit = *edited;
            // Position in quarter notes: beat counts quarters within a 4-quarter bar, microtiming
            // is added in quarters, and the result wraps into 0..32. Bar 7, beat 3.9, microtiming
            // 0.2 gives 32.1, which wraps to 0.1, tick 96; bar 0, beat 0, microtiming -0.05 gives
            // 31.95, tick 30672.
            double p = std::fmod (4.0 * (0.25 * hit.beat + (double) b) + hit.microtiming, 32.0);
            if (p < 0.0)
                p += 32.0;
            // Velocity 0..1 is scaled by 127 and clamped to 1..127, so a zero velocity still
            // writes a note-on of 1.
            expected.push_back (juce::String (std::llrint (p * 960.0)) + " " + juce::String (noteOf[(int) hit.role]) + " "
                                + juce::String (std::clamp<long long> (std::llrint (hit.velocity * 127.0), 1, 127)));
        }
    }
    // Both lists are sorted as strings, so the check compares which notes exist and ignores the
    // order midicsv lists them in.
    std::sort (expected.begin(), expected.end());
    juce::StringArray lines;
    lines.addLines (runTool ({ "midicsv", report.files[7].getFullPathName() }));
    std::vector<juce::String> notes;
    for (const auto& line : lines)
    {
        const auto fields = juce::StringArray::fromTokens (line, ",", "\"");
        // A Note_on_c row has six fields (track, tick, type, channel, note, velocity); the key
        // keeps tick, note and velocity.
        if (fields.size() == 6 && fields[2].trim() == "Note_on_c")
            notes.push_back (fields[1].trim() + " " + fields[4].trim() + " " + fields[5].trim());
    }
    std::sort (notes.begin(), notes.end());
    EXPECT_GT (notes.size(), 40u);
    EXPECT_EQ (notes, expected);
    // Header: format 1, one track, 960 ticks a quarter; End_track at 30720 is 32 quarters × 960.
    EXPECT_TRUE (lines.contains ("0, 0, Header, 1, 1, 960"));
    EXPECT_TRUE (lines.contains ("1, 0, Tempo, 500000"));
    EXPECT_TRUE (lines.contains ("1, 0, Time_signature, 4, 2, 1, 96"));
    EXPECT_TRUE (lines.contains ("1, 30720, End_track"));

    // Rebuild: the state of the rebuild text restored into a fresh processor exports the same bytes.
    juce::StringArray stateLines;
    // The processor state is the last line of the rebuild text, in base64 after the first '='; it
    // must decode to exactly the state the snapshot captured.
    stateLines.addTokens (report.stateText, "\n", "");
    const auto stateLine = stateLines[stateLines.size() - 1];
    ASSERT_TRUE (stateLine.startsWith ("processor_state_base64="));
    juce::MemoryBlock state;
    ASSERT_TRUE (state.fromBase64Encoding (stateLine.fromFirstOccurrenceOf ("=", false, false)));
    ASSERT_EQ (state, snapshot.processorState);

    // A separate presets folder keeps the rebuilt processor from seeing anything the first one
    // wrote there.
    VeldmoranAudioProcessor rebuilt { folder.child ("presets-rebuilt").getFullPathName() };
    rebuilt.setStateInformation (state.getData(), (int) state.getSize());
    // Waits until the restored library holds all five sounds again, as the first processor did
    // after its import, before capturing.
    ASSERT_TRUE (waitUntil ([&] { return libraryReady (rebuilt, files.size()); }));
    const auto again = rebuilt.captureExportSnapshot();
    const auto out2 = folder.child ("export-again");
    const auto second = OfflineExportRenderer::writeBundle (again, transportSettings (rebuilt), out2, {}, {});
    ASSERT_TRUE (second.success) << second.message;
    ASSERT_EQ (second.files.size(), 8u);
    // Each file must match in name and in bytes; the size floor keeps two empty or truncated files
    // from passing as equal.
    for (std::size_t i = 0; i < 8; ++i)
    {
        EXPECT_EQ (second.files[i].getFileName(), report.files[i].getFileName());
        juce::MemoryBlock a, b;
        ASSERT_TRUE (report.files[i].loadFileAsData (a));
        ASSERT_TRUE (second.files[i].loadFileAsData (b));
        EXPECT_GT (a.getSize(), 100u);
        EXPECT_TRUE (a == b) << report.files[i].getFileName() << " differs after the rebuild";
    }
    // The rebuilt export must also write the same rebuild text.
    EXPECT_EQ (second.stateText, report.stateText);
}
