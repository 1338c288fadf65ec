/*
 * Renders a processor against a transport that always plays at 120 BPM in 4/4, with its position
 * following a sample counter. renderPlaying feeds a cleared stereo buffer and empty MIDI to each
 * block, collects the output, and advances the counter by one block each time.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace veldmoran::test
{
// A host transport playing from zero at 120 BPM in 4/4.
class PlayingHead final : public juce::AudioPlayHead
{
public:
    explicit PlayingHead (double rate) : sampleRate (rate) {}

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (true);
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / sampleRate);
        // At 120 BPM, two quarter notes pass per second. At 48000 Hz, sample 24000 is 0.5 s, which
        // is position 1.0.
        info.setPpqPosition ((double) samples / sampleRate * 2.0);
        return info;
    }

    double sampleRate;
    juce::int64 samples = 0;
};

// Everything a processor sent in some blocks: both channels block after block,
// and each MIDI message as "<sample> <bytes in hex>".
struct RenderedOutput
{
    std::vector<float> audio;
    std::vector<juce::String> midi;
};

inline RenderedOutput renderPlaying (juce::AudioProcessor& processor, double sampleRate, int blockSize, int blocks)
{
    PlayingHead head (sampleRate);
    processor.setPlayHead (&head);
    processor.prepareToPlay (sampleRate, blockSize);
    RenderedOutput out;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        midi.clear();
        processor.processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            out.audio.insert (out.audio.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + blockSize);
        for (const auto meta : midi)
            out.midi.push_back (juce::String (head.samples + meta.samplePosition) + " "
                                + juce::String::toHexString (meta.data, meta.numBytes));
        head.samples += blockSize;
    }
    processor.releaseResources();
    // The head is detached so the processor keeps no pointer to this local head after return.
    processor.setPlayHead (nullptr);
    return out;
}
} // namespace veldmoran::test
