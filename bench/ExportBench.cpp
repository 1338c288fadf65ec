// Offline export of a 64-bar House groove at 48 kHz (120 BPM, 4/4, 128 s of audio) with six
// one-shot sounds. "x_realtime" is the audio time rendered divided by the time it took on one
// core: the full mix alone, and the whole bundle (mix, six stems and the MIDI file). Rendering
// goes to memory only, so disk speed does not enter. The argument is VOZEDAD in percent: 0 is
// neutral shaping (voices and bus pass the texture stage untouched), 62 the parameter default.

#include "export/ExportEvents.h"
#include "export/ExportFiles.h"
#include "export/ExportRules.h"
#include "export/ExportService.h"
#include "export/OfflineExportRenderer.h"
#include "export/OfflineRenderState.h"
#include "model/BuiltInStyles.h"
#include "../tests/support/TestSounds.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>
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
// Files go under KESTRAVOL_SLOW_EXPORT_DIR when it names a folder (for instance a small file
// system on a write-throttled device, to see a slow USB stick), else under the temporary folder.
juce::File exportFolder()
{
    const char* where = std::getenv ("KESTRAVOL_SLOW_EXPORT_DIR");
    const auto parent = where != nullptr && juce::File::isAbsolutePath (where)
                            ? juce::File (where)
                            : juce::File::getSpecialLocation (juce::File::tempDirectory);
    return parent.getNonexistentChildFile ("kestravol-export-bench", "", false);
}

// The whole bundle as the export worker writes it: eight files (each WAV about 49 MB) synced
// to the disk, deleted again after each run.
void BM_ExportBundleToFiles (benchmark::State& state)
{
    const auto snapshot = houseGroove (state);
    ExportSettings settings;
    settings.baseName = "bench";
    const auto folder = exportFolder();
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
struct NoReports final : ExportService::Listener
{
    void exportFinished (ExportReport) override {}
};

// Closing the window one second into an export of the loop and six stems: the time the closing
// thread waits for the cancelled export to end, and the files it leaves behind (none).
void BM_ExportCloseOneSecondIn (benchmark::State& state)
{
    ExportSettings settings;
    settings.baseName = "close";
    settings.exportMidi = false;
    const auto folder = exportFolder();
    double left = 0.0;
    for (auto _ : state)
    {
        folder.createDirectory();
        NoReports listener;
        auto service = std::make_unique<ExportService> (listener);
        if (! service->startExport (houseGroove (state), settings, folder))
        {
            state.SkipWithError ("the export did not start");
            break;
        }
        std::this_thread::sleep_for (std::chrono::seconds (1));
        const auto start = std::chrono::steady_clock::now();
        service.reset(); // the editor's close: cancel, then wait for the export thread
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        left += folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*");
        folder.deleteRecursively();
    }
    state.counters["files_left"] = left;
}
} // namespace

BENCHMARK (BM_ExportCloseOneSecondIn)->Arg (62)->Unit (benchmark::kMillisecond)->UseManualTime()->Iterations (3);
BENCHMARK (BM_ExportBundleToFiles)->Arg (62)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);
BENCHMARK (BM_ExportFullMix)->Arg (62)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
BENCHMARK (BM_ExportMixStemsAndMidi)->Arg (62)->Arg (0)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);
