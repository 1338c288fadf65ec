#pragma once

// The two audio-block cases shared by the benchmark and the output dump tool, so both run the
// very same setup: 48 kHz, 512-sample blocks, a play head that advances by whole blocks.

#include "engine/VoiceEngine.h"
#include "library/PreparedSample.h"
#include "library/SampleLibrarySnapshot.h"
#include "model/BuiltInStyles.h"
#include "processor/VeldmoranAudioProcessor.h"

#include <cmath>
#include <memory>
#include <string>

namespace veldmoran::audio_block_cases
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// Blocks run before measuring: they adopt the snapshots and touch the voice memory first.
constexpr int kWarmUpBlocks = 32;

class BenchPlayHead final : public juce::AudioPlayHead
{
public:
    juce::int64 samples = 0;
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (124.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setTimeInSamples (samples);
        info.setPpqPosition ((double) samples / kRate * 124.0 / 60.0);
        return info;
    }
};

inline std::shared_ptr<const PreparedSample> drum (int channels, int frames, double rate, float hz, int index)
{
    auto s = std::make_shared<PreparedSample>();
    s->id = "d" + std::to_string (index);
    s->sampleRate = rate;
    s->audio.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
        {
            const double t = i / rate;
            s->audio.setSample (c, i, (float) (0.8 * std::exp (-t * 6.0) * std::sin (6.283185307179586 * hz * t + c)));
        }
    auto& f = s->features;
    f.rms = 0.2f;
    f.peak = 0.8f;
    f.durationSeconds = (float) (frames / rate);
    f.transientStrength = 0.3f + 0.1f * (float) index;
    f.centroidHz = hz * 3.0f;
    f.rolloffHz = hz * 6.0f;
    f.flatness = 0.1f * (float) index;
    f.lowRatio = index < 2 ? 0.7f : 0.2f;
    f.midRatio = 0.3f;
    f.highRatio = index < 2 ? 0.1f : 0.6f;
    f.zeroCrossingRate = 0.05f + 0.05f * (float) index;
    f.attackSeconds = 0.002f;
    f.decaySeconds = 0.1f + 0.1f * (float) index;
    f.noisiness = 0.1f * (float) index;
    f.tonality = 0.5f;
    f.crestFactor = 4.0f;
    f.dynamicRangeDb = 20.0f;
    return s;
}

inline std::shared_ptr<const SampleLibrarySnapshot> library (int channels, int frames, double rate)
{
    LibraryEntries entries;
    for (int i = 0; i < 6; ++i)
        entries.push_back (drum (channels, frames, rate, 60.0f * (float) (i + 1), i));
    return buildLibrarySnapshot (std::move (entries));
}

inline void setParameter (VeldmoranAudioProcessor& p, const char* id, float value)
{
    auto* parameter = p.getParameterTree().getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

// House, 64 bars, six short one-shot sounds, delay and reverb sends on the hits, Vozedad 0.62.
inline void setUpTypical (VeldmoranAudioProcessor& processor, BenchPlayHead& head)
{
    processor.setPlayHead (&head);
    processor.prepareToPlay (kRate, kBlock);
    setParameter (processor, "unify", 0.62f);
    processor.publishLibrary (library (1, 14400, 48000.0));

    // The published preview pattern stands in for its hits in the long form; give them sends.
    const auto rhythm = processor.getPublishedRhythm();
    auto pattern = std::make_unique<Pattern> (*rhythm->pattern);
    for (auto& e : pattern->events)
    {
        e.fxDelaySend = 0.3f;
        e.fxReverbSend = 0.25f;
    }
    processor.publishRhythm (std::move (pattern), rhythm->recipe);
}

// 128 hits per bar, every voice busy and stealing, long stereo sounds resampled from 44.1 kHz,
// every effect in use, Vozedad 1.
inline void setUpWorstCase (VeldmoranAudioProcessor& processor, BenchPlayHead& head)
{
    processor.setPlayHead (&head);
    processor.prepareToPlay (kRate, kBlock);
    setParameter (processor, "unify", 1.0f);
    processor.publishLibrary (library (2, 44100 * 3, 44100.0));

    auto pattern = std::make_unique<Pattern> (4);
    std::uint64_t id = 1;
    for (std::uint32_t bar = 0; bar < 4; ++bar)
        for (int i = 0; i < 128; ++i)
        {
            RhythmEvent e;
            e.id = id++;
            e.bar = bar;
            e.beat = 4.0 * i / 128.0;
            e.role = static_cast<RhythmRole> (i % 6);
            e.velocity = 0.9;
            e.sampleId = "d" + std::to_string (i % 6);
            e.textureSaturation = 0.7f;
            e.textureBrightness = 0.8f;
            e.fxFilterCutoff = 0.5f;
            e.fxDelaySend = 0.6f;
            e.fxReverbSend = 0.6f;
            e.fxModulationDepth = 0.7f;
            pattern->addEvent (std::move (e));
        }
    processor.publishRhythm (std::move (pattern), nullptr);
}

// One block: process it and advance the play head.
inline void processOneBlock (VeldmoranAudioProcessor& processor, BenchPlayHead& head, juce::AudioBuffer<float>& buffer,
                             juce::MidiBuffer& midi)
{
    processor.processBlock (buffer, midi);
    head.samples += kBlock;
}
} // namespace veldmoran::audio_block_cases
