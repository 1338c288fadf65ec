// Audio-engine building blocks at 48 kHz with 512-sample blocks. The "core_share" counter is
// processing time divided by the audio time rendered (0.01 = 1 % of one core).

#include "engine/FxBus.h"
#include "engine/TextureShaper.h"
#include "engine/VoiceEngine.h"
#include "library/PreparedSample.h"
#include "../tests/support/TestSounds.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace veldmoran;

namespace
{
// Every benchmark here renders blocks of 512 samples at 48 kHz.
constexpr double rate = 48000.0;
constexpr int block = 512;

// iterations × 512 / 48000 is the seconds of audio rendered; kIsRate with kInvert turns this into
// CPU time over audio time. Example: 1000 blocks (10.67 s of audio) processed in 0.107 s gives
// 0.01.
void reportCoreShare (benchmark::State& state)
{
    state.counters["core_share"] = benchmark::Counter (static_cast<double> (state.iterations()) * block / rate,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Test drum sounds get the id "bench" plus their index.
std::shared_ptr<PreparedSample> drum (int channels, int frames, double sampleRate, float hz, int index)
{
    return veldmoran::testing::makeDrumSound (channels, frames, sampleRate, hz, "bench" + std::to_string (index), 3.0);
}

// The view points into the two vectors without copying them, so the vectors must outlive it and
// must not be resized. sampleCount is taken from l, so r must be at least as long.
SignalView stereoView (std::vector<float>& l, std::vector<float>& r)
{
    SignalView view;
    view.channels[0] = l.data();
    view.channels[1] = r.data();
    view.channelCount = 2;
    view.sampleCount = l.size();
    return view;
}

// Effects bus: 64 voices through filter, tremolo and both sends, then the returns.
void BM_FxBusFullSends (benchmark::State& state)
{
    // The argument (1, 64 or 128) sets how many voices pass through the bus each block.
    const int voices = static_cast<int> (state.range (0));
    FxBus bus;
    bus.prepare (rate, block);
    std::vector<VoiceFxState> states (static_cast<std::size_t> (voices));
    std::vector<float> l (block), r (block), ol (block), orr (block);
    const FxQuad fx { 0.6f, 0.4f, 0.5f, 0.5f };
    for (auto _ : state)
    {
        // Order within a block: beginBlock, then processVoice for each voice, then renderReturns
        // once.
        bus.beginBlock (block);
        for (int v = 0; v < voices; ++v)
        {
            for (int i = 0; i < block; ++i)
                l[static_cast<std::size_t> (i)] = r[static_cast<std::size_t> (i)] = 0.1f * static_cast<float> ((i + v) % 17);
            const SignalView view = stereoView (l, r);
            // Each voice keeps its own VoiceFxState, indexed by v.
            bus.processVoice (view, states[static_cast<std::size_t> (v)], fx, 0);
        }
        const SignalView out = stereoView (ol, orr);
        bus.renderReturns (out);
        benchmark::DoNotOptimize (ol.data());
    }
    reportCoreShare (state);
}
BENCHMARK (BM_FxBusFullSends)->Arg (1)->Arg (64)->Arg (128);

// Texture shaping of one stereo voice at Vozedad 0.62.
void BM_TextureShaperVoice (benchmark::State& state)
{
    TextureShaper shaper;
    shaper.prepare (rate, 2);
    auto sound = drum (2, 48000, rate, 180.0f, 1);
    VoiceShaping shaping;
    // The voice's shaping state is set up once from the sound's analysed features.
    shaper.prepareVoice (shaping, sound->features, 1.0f);
    std::vector<float> l (block), r (block);
    for (auto _ : state)
    {
        // Every iteration shapes the same first 512 samples of channel 0, copied to both channels.
        for (int i = 0; i < block; ++i)
            l[static_cast<std::size_t> (i)] = r[static_cast<std::size_t> (i)] = sound->audio.getSample (0, i);
        const SignalView view = stereoView (l, r);
        shaper.processVoice (view, shaping, 0.62f);
        // Keeps the counted voice age below 480000 samples (10 s at 48 kHz), so iterations never
        // measure an ever-older voice.
        if (shaping.samplesProcessed > 480000)
            shaping.samplesProcessed = 0;
        benchmark::DoNotOptimize (l.data());
    }
    reportCoreShare (state);
}
BENCHMARK (BM_TextureShaperVoice);

// The mix stage of the texture shaper.
void BM_TextureShaperBus (benchmark::State& state)
{
    TextureShaper shaper;
    shaper.prepare (rate, 2);
    BusShapingState bus;
    // The bus state is reset once before the first processBus.
    shaper.resetBus (bus);
    std::vector<float> l (block), r (block);
    for (auto _ : state)
    {
        // A sine at 0.01 radians per sample, peaking at 0.8.
        for (int i = 0; i < block; ++i)
            l[static_cast<std::size_t> (i)] = r[static_cast<std::size_t> (i)] = 0.8f * std::sin (0.01f * static_cast<float> (i));
        const SignalView view = stereoView (l, r);
        shaper.processBus (view, bus, 0.62f);
        benchmark::DoNotOptimize (l.data());
    }
    reportCoreShare (state);
}
BENCHMARK (BM_TextureShaperBus);

// A voice bank: arg 0 = hits started per block, arg 1 = sends and tremolo in use, arg 2 = hits at
// the block's last sample, so that the fading copies of stolen voices sound through a whole block.
// With 64 hits per block every primary voice is stolen each block and the release bank stays busy.
void BM_VoiceBank (benchmark::State& state)
{
    const int hitsPerBlock = static_cast<int> (state.range (0));
    const bool effects = state.range (1) != 0;
    const bool late = state.range (2) != 0;
    VoiceEngine engine;
    HitTriggerNoticeQueue queue;
    engine.prepare (rate, block, 2);
    // The queue collects notices for started hits; it is emptied with discard every block so
    // notices do not pile up across iterations.
    engine.setNoticeQueue (&queue);
    std::vector<std::shared_ptr<PreparedSample>> sounds;
    for (int i = 0; i < 6; ++i)
        sounds.push_back (drum (1 + i % 2, 96000, i % 2 == 0 ? 44100.0 : rate, 70.0f + 120.0f * static_cast<float> (i), i));
    const FxQuad fx = effects ? FxQuad { 0.7f, 0.3f, 0.3f, 0.4f } : neutralFxQuad;
    juce::AudioBuffer<float> out (2, block);
    std::uint64_t hit = 0;
    int busy = 0;
    double rendered = 0.0;
    for (auto _ : state)
    {
        out.clear();
        for (int h = 0; h < hitsPerBlock; ++h)
            engine.startVoice (sounds[static_cast<std::size_t> (h % 6)].get(), 0.8f, late ? block - 1 : (h * 7) % block,
                               neutralTextureQuad, fx,
                               ++hit, static_cast<std::uint8_t> (h % 6), true, 0, true);
        // Active voices are counted before rendering and averaged per iteration; max with 1 guards
        // against dividing by zero iterations.
        rendered += engine.activeVoiceCount();
        engine.renderChunk (out, 0.62f, 0, block);
        queue.discard();
        busy = engine.activeVoiceCount();
        benchmark::DoNotOptimize (out.getReadPointer (0));
    }
    state.counters["voices"] = busy;
    state.counters["voices_rendered"] = rendered / static_cast<double> (std::max<benchmark::IterationCount> (state.iterations(), 1));
    reportCoreShare (state);
}
BENCHMARK (BM_VoiceBank)
    ->Args ({ 1, 0, 0 })
    ->Args ({ 6, 1, 0 })
    ->Args ({ 64, 0, 0 })
    ->Args ({ 64, 1, 0 })
    ->Args ({ 128, 1, 0 })
    ->Args ({ 64, 1, 1 });
} // namespace
