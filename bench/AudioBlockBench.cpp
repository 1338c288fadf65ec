// The whole audio block (transport, sequencer, voices, effects, shaping, MIDI) at 48 kHz with
// 512-sample blocks. "core_share" is processing time divided by the audio time rendered
// (0.01 = 1 % of one core); "block_max_share" is the slowest single block against its audio time.

#include "AudioBlockCases.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace veldmoran;
using namespace veldmoran::audio_block_cases;

namespace
{
// Runs kWarmUpBlocks untimed blocks first, then times each processBlock call on its own with
// steady_clock, so the slowest single block can be reported alongside the benchmark's overall
// timing.
void runBlocks (benchmark::State& state, VeldmoranAudioProcessor& processor, BenchPlayHead& head)
{
    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int i = 0; i < kWarmUpBlocks; ++i)
        processOneBlock (processor, head, buffer, midi);
    double slowest = 0.0;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        // The same buffer and MIDI buffer are passed back in every block; only the processBlock
        // call itself sits inside the steady_clock window.
        processor.processBlock (buffer, midi);
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
        slowest = std::max (slowest, seconds);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        // The play head is advanced by hand after each timed block so the processor sees time
        // moving forward, exactly as processOneBlock does during warm-up.
        head.samples += kBlock;
    }
    // Each iteration is 512 / 48000 s (about 10.67 ms) of audio; as an inverted rate this becomes
    // CPU time divided by audio time.
    state.counters["core_share"] = benchmark::Counter ((double) state.iterations() * kBlock / kRate,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Example: a worst block of 0.107 ms against 10.67 ms of audio gives 0.01.
    state.counters["block_max_share"] = slowest / (kBlock / kRate);
    // This reads the active voice count after the last measured block.
    state.counters["voices"] = processor.getVoiceEngine().activeVoiceCount();
}

void BM_AudioBlockTypical (benchmark::State& state)
{
    // The processor receives the temporary folder's path as its constructor argument.
    VeldmoranAudioProcessor processor { juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() };
    BenchPlayHead head;
    setUpTypical (processor, head);
    runBlocks (state, processor, head);
}
BENCHMARK (BM_AudioBlockTypical)->Unit (benchmark::kMicrosecond);

void BM_AudioBlockWorstCase (benchmark::State& state)
{
    VeldmoranAudioProcessor processor { juce::File::getSpecialLocation (juce::File::tempDirectory).getFullPathName() };
    BenchPlayHead head;
    setUpWorstCase (processor, head);
    runBlocks (state, processor, head);
}
BENCHMARK (BM_AudioBlockWorstCase)->Unit (benchmark::kMicrosecond);
} // namespace
