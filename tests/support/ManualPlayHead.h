#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <optional>

namespace veldmoran::test
{
// A transport the test drives: tempo, metre, playing and a sample clock whose quarter-note
// position a host derives per block; a test may jump it or withhold parts.
class ManualPlayHead final : public juce::AudioPlayHead
{
public:
    double rate = 48000.0;
    double bpm = 120.0;
    int numerator = 4;
    int denominator = 4;
    bool playing = true;
    bool givePosition = true;
    juce::int64 samples = 0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm (bpm);
        info.setTimeSignature (TimeSignature { numerator, denominator });
        info.setIsPlaying (playing);
        info.setTimeInSamples (samples);
        if (givePosition)
            info.setPpqPosition ((double) samples / rate * bpm / 60.0);
        return info;
    }

    void advance (int count) { samples += count; }
};
} // namespace veldmoran::test
