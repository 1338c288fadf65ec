#include <benchmark/benchmark.h>

#include "DenseGroove.h"

#include <juce_events/juce_events.h>

#include <memory>

using namespace veldmoran;

using veldmoran::bench::DenseGroove;

// The "NEW GROOVE" button: family pick, 24 scored candidates, rebuild and publish.
static void BM_GenerateNewGroove (benchmark::State& state)
{
    DenseGroove groove;
    for (auto _ : state)
        groove.processor->generateNewGroove();
}
BENCHMARK (BM_GenerateNewGroove)->Unit (benchmark::kMillisecond)->UseRealTime();

// One button of the variation strip (24 candidates with locked hits to keep).
static void BM_GenerateVariation (benchmark::State& state)
{
    DenseGroove groove;
    int page = 0;
    for (auto _ : state)
        groove.processor->generateVariation (VariationFamily::Broken, page++);
}
BENCHMARK (BM_GenerateVariation)->Unit (benchmark::kMillisecond)->UseRealTime();

// The editor's 30-per-second poll with a dense groove and 32 sounds.
static void BM_MakeDisplaySnapshot (benchmark::State& state)
{
    DenseGroove groove;
    std::size_t hits = 0;
    for (auto _ : state)
    {
        auto display = groove.processor->makeDisplaySnapshot();
        hits = display.events.size();
        benchmark::DoNotOptimize (display);
    }
    state.counters["hits"] = (double) hits;
}
BENCHMARK (BM_MakeDisplaySnapshot)->Unit (benchmark::kMicrosecond)->UseRealTime();
