#include <benchmark/benchmark.h>

#include "library/SoundAnalysis.h"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace veldmoran;

// analyseSound on a 2 s stereo sound at 48 kHz (a decaying tone over noise).
// The real-time factor counter is seconds of audio analysed per second of CPU time.
static void BM_AnalyseSoundStereo2s (benchmark::State& state)
{
    constexpr double rate = 48000.0;
    constexpr std::size_t frames = 96000;
    std::vector<float> left (frames), right (frames);
    std::mt19937 gen (99);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    for (std::size_t i = 0; i < frames; ++i)
    {
        const double t = static_cast<double> (i) / rate;
        const auto body = static_cast<float> (0.6 * std::exp (-t / 0.3) * std::sin (2.0 * std::numbers::pi * 180.0 * t));
        left[i] = body + noise (gen);
        right[i] = 0.8f * body + noise (gen);
    }
    const auto settings = normaliseAnalyzerSettings ({});
    const AudioSpan span { left.data(), right.data(), 2, frames, rate };
    for (auto _ : state)
        benchmark::DoNotOptimize (analyseSound (settings, span));
    state.counters["realtime_x"] = benchmark::Counter (2.0 * static_cast<double> (state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK (BM_AnalyseSoundStereo2s)->Unit (benchmark::kMillisecond);
