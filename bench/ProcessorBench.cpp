#include <benchmark/benchmark.h>

#include "processor/VeldmoranAudioProcessor.h"

#include <juce_events/juce_events.h>

// Hosts scan and instantiate plug-ins often: the cost of one instance's
// construction (workers, parameters, first groove) and destruction.
static void BM_ProcessorConstructAndDestroy (benchmark::State& state)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    const auto folder = juce::File::createTempFile ("kestravol-bench");
    for (auto _ : state)
    {
        auto processor = std::make_unique<veldmoran::VeldmoranAudioProcessor> (folder.getFullPathName());
        benchmark::DoNotOptimize (processor.get());
        processor.reset();
    }
    folder.deleteRecursively();
}
BENCHMARK (BM_ProcessorConstructAndDestroy)->Unit (benchmark::kMillisecond)->MinTime (2.0)->UseRealTime();
