/*
 * Times a full import of a generated folder (48 short WAV hits and two 4 s loops) through
 * SampleImportService. In the cold case the feature cache is deleted before each iteration; in the
 * warm case it is filled by one untimed import first. The folder is built once per process by a
 * function-local static and removed by its destructor at exit. Each iteration creates a new
 * service and blocks on a Waiter listener until the import reports that it finished, so the timing
 * covers the background work. The counters report sounds per second and sounds per import.
 */
#include <benchmark/benchmark.h>

#include "library/SampleImportService.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <condition_variable>
#include <mutex>

using namespace veldmoran;

namespace
{
// A folder of generated one-shots (kick, snare and hat like) and two loops, made once per run.
struct DrumFolder
{
    // A unique temporary child, so parallel or leftover runs do not collide; the cache file lives
    // under root/cache.
    juce::File root = juce::File::getSpecialLocation (juce::File::tempDirectory)
                          .getNonexistentChildFile ("kestravol-bench-", "", false);
    juce::File sounds = root.getChildFile ("sounds");
    juce::File cache = root.getChildFile ("cache").getChildFile ("feature-cache-v1.txt");

    DrumFolder ()
    {
        sounds.createDirectory ();
        for (int i = 0; i < 48; ++i)
            write (sounds.getChildFile ("hit" + juce::String (i) + ".wav"), 0.25 + 0.01 * (i % 20), i);
        for (int i = 0; i < 2; ++i)
            write (sounds.getChildFile ("loop" + juce::String (i) + ".wav"), 4.0, 100 + i);
    }
    ~DrumFolder () { root.deleteRecursively (); }

    static void write (const juce::File& file, double seconds, int seed)
    {
        constexpr double rate = 48000.0;
        const int frames = (int)(seconds * rate);
        juce::AudioBuffer<float> audio (1, frames);
        // xorshift32 state, seeded differently per file and never zero for seeds from 0 upward.
        juce::uint32 noise = 0x9e3779b9u * (juce::uint32) (seed + 1);
        // Files longer than 2 s retrigger every 0.5 s through fmod, so a 4 s loop holds eight
        // hits; one-shots decay once.
        const double spacing = seconds > 2.0 ? 0.5 : seconds;
        const double pitch = 50.0 + 30.0 * (seed % 5);
        // seed % 3 gives noise mixes of 0, 0.5 and 1, from pure tone to pure hiss.
        const double noiseMix = (seed % 3) / 2.0;
        for (int i = 0; i < frames; ++i)
        {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double t = std::fmod (i / rate, spacing);
            const double tone = std::sin (2.0 * juce::MathConstants<double>::pi * pitch * t);
            // The low 16 bits are mapped onto the range [-1, 1).
            const double hiss = (double)(noise & 0xffff) / 32768.0 - 1.0;
            audio.setSample (0, i, (float)(0.8 * std::exp (-t * 25.0) * ((1.0 - noiseMix) * tone + noiseMix * hiss)));
        }
        juce::WavAudioFormat wav;
        auto stream = file.createOutputStream ();
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get (), rate, 1, 24, {}, 0));
        // The writer owns the stream once it is created, so the unique_ptr gives it up here.
        stream.release ();
        writer->writeFromAudioSampleBuffer (audio, 0, frames);
    }
};

DrumFolder& folder ()
{
    static DrumFolder f;
    return f;
}

class Waiter final : public SampleImportService::Listener
{
public:
    void sampleImportFinished (std::shared_ptr<const SampleLibrarySnapshot> snapshot, const ImportReport&) override
    {
        const std::lock_guard<std::mutex> l (mutex);
        // A null snapshot counts as zero sounds.
        sounds = snapshot != nullptr ? snapshot->samples.size () : 0;
        done = true;
        changed.notify_all ();
    }

    size_t importAll (SampleImportService& service, const juce::File& dir)
    {
        {
            const std::lock_guard<std::mutex> l (mutex);
            // done is cleared under the lock before the request, so an earlier completion cannot
            // release the wait below.
            done = false;
        }
        service.requestImport ({dir.getFullPathName ()}, nullptr, false, false, true, {});
        std::unique_lock<std::mutex> l (mutex);
        // The predicate form keeps waiting through spurious wake-ups until the listener sets done.
        changed.wait (l, [&] { return done; });
        return sounds;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    size_t sounds = 0;
};

void runImports (benchmark::State& state, bool warm)
{
    auto& f = folder ();
    Waiter waiter;
    if (warm)
    {
        // Fills the cache once, outside the timed loop.
        SampleImportService service (&waiter, f.cache.getFullPathName ());
        waiter.importAll (service, f.sounds);
    }

    size_t total = 0;
    for (auto _ : state)
    {
        if (!warm)
        {
            state.PauseTiming ();
            // Deleting the cache is excluded from timing, so every cold iteration analyses all 50
            // files again.
            f.cache.deleteFile ();
            state.ResumeTiming ();
        }
        // A new instance each time, as a project reopened in a new host session.
        SampleImportService service (&waiter, f.cache.getFullPathName ());
        total += waiter.importAll (service, f.sounds);
    }
    state.counters["sounds_per_second"] = benchmark::Counter ((double)total, benchmark::Counter::kIsRate);
    // Average sounds per import, as a check that each run found the whole folder.
    state.counters["sounds"] = benchmark::Counter ((double)total / (double)state.iterations ());
}
} // namespace

static void BM_ImportFolderColdCache (benchmark::State& state)
{
    runImports (state, false);
}
static void BM_ImportFolderWarmCache (benchmark::State& state)
{
    runImports (state, true);
}

BENCHMARK (BM_ImportFolderColdCache)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_ImportFolderWarmCache)->Unit (benchmark::kMillisecond)->UseRealTime ();
