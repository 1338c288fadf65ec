// Offline export of a 64-bar House groove at 48 kHz (120 BPM, 4/4, 128 s of audio) with six
// one-shot sounds. "x_realtime" is the audio time rendered divided by the time it took on one
// core: the full mix alone, and the whole bundle (mix, six stems and the MIDI file). Rendering
// goes to memory only, so disk speed does not enter. The argument is VOZEDAD in percent: 0 is
// neutral shaping (voices and bus pass the texture stage untouched), 62 the parameter default.

#include "export/ExportEvents.h"
#include "export/ExportFiles.h"
#include "export/ExportRules.h"
#include "export/OfflineExportRenderer.h"
#include "export/OfflineRenderState.h"
#include "model/BuiltInStyles.h"
#include "../tests/support/TestSounds.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

using namespace veldmoran;

namespace
{
ExportSnapshot houseGroove (const benchmark::State& state)
{
    LongFormSettings settings;
    settings.length = 64;
    ExportSnapshot snapshot;
    snapshot.longFormRecipe = std::make_shared<const LongFormRhythmRecipe> (makeBuiltInRhythmDna (RhythmStyle::House), 1234,
                                                                             settings, std::vector<LongFormOverride> {});
    LibraryEntries sounds;
    const float tones[] { 55.0f, 180.0f, 3200.0f, 900.0f, 420.0f, 6000.0f };
    const int lengths[] { 24000, 14400, 4800, 7200, 9600, 19200 }; // 0.1 .. 0.5 s
    for (int i = 0; i < 6; ++i)
        sounds.push_back (veldmoran::testing::makeDrumSound (i % 2 == 0 ? 1 : 2, lengths[i], i == 3 ? 44100.0 : 48000.0,
                                                             tones[i], "oneshot" + std::to_string (i), 14.0));
    snapshot.library = buildLibrarySnapshot (std::move (sounds));
    snapshot.unify = (float) state.range (0) / 100.0f;
    snapshot.species = 0.35f;
    snapshot.seed = 1234;
    return snapshot;
}

double renderPart (const ExportSnapshot& snapshot, const ExportSettings& settings, ExportAudioPart part)
{
    const auto frames = computeExportFrameCount (snapshot, settings);
    auto events = buildExportEvents (snapshot);
    auto state = std::make_unique<OfflineRenderState> (snapshot, settings, part, *frames, std::move (*events));
    float touched = 0.0f;
    state->render (
        [&touched] (const juce::AudioBuffer<float>& chunk, int n, std::int64_t, std::int64_t) {
            touched += chunk.getSample (0, n - 1) + chunk.getSample (1, 0);
            return true;
        },
        {}, nullptr);
    benchmark::DoNotOptimize (touched);
    return (double) *frames / settings.sampleRate;
}

void BM_ExportFullMix (benchmark::State& state)
{
    const auto snapshot = houseGroove (state);
    ExportSettings settings;
    double seconds = 0.0;
    for (auto _ : state)
        seconds += renderPart (snapshot, settings, ExportAudioPart::Mix);
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}

void BM_ExportMixStemsAndMidi (benchmark::State& state)
{
    const auto snapshot = houseGroove (state);
    ExportSettings settings;
    double seconds = 0.0;
    for (auto _ : state)
    {
        double groove = 0.0;
        for (int part = 0; part < exportAudioPartCount; ++part)
            groove = renderPart (snapshot, settings, (ExportAudioPart) part);
        auto midi = buildExportMidiFile (snapshot, settings);
        juce::MemoryOutputStream bytes;
        midi->writeTo (bytes, 1);
        benchmark::DoNotOptimize (bytes.getDataSize());
        seconds += groove;
    }
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}
// The whole bundle as the export worker writes it: eight files (each WAV about 49 MB) synced
// to the disk under the system's temporary folder, deleted again after each run.
void BM_ExportBundleToFiles (benchmark::State& state)
{
    const auto snapshot = houseGroove (state);
    ExportSettings settings;
    settings.baseName = "bench";
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kestravol-export-bench", "", false);
    double seconds = 0.0;
    bool ok = true;
    for (auto _ : state)
    {
        const auto report = OfflineExportRenderer::writeBundle (snapshot, settings, folder, {}, {});
        ok = ok && report.success;
        seconds += (double) report.totalFrames / settings.sampleRate;
        state.PauseTiming();
        folder.deleteRecursively();
        state.ResumeTiming();
    }
    folder.deleteRecursively();
    if (! ok)
        state.SkipWithError ("the bundle failed");
    state.counters["x_realtime"] = benchmark::Counter (seconds, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK (BM_ExportBundleToFiles)->Arg (62)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (BM_ExportFullMix)->Arg (62)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (BM_ExportMixStemsAndMidi)->Arg (62)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
