#include "platform/Mpg123AudioFormat.h"

#include <cstddef>
#include <cstdint>

// Damaged or hostile MP3 data must never crash the reader: it either refuses
// the stream or reads a bounded length. Seeds in corpus/mp3_reader were made
// with lame 3.100 from 3000 frames of two sine channels at 44.1 kHz: -b 128
// (MPEG-1 stereo), -b 32 (resampled to 16 kHz, MPEG-2), -b 16 -m m
// --resample 22.05 (MPEG-2 mono).
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    veldmoran::Mpg123AudioFormat format;
    auto* stream = new juce::MemoryInputStream (data, size, false);
    std::unique_ptr<juce::AudioFormatReader> reader (format.createReaderFor (stream, true));
    if (reader == nullptr)
        return 0;
    const int frames = (int)std::min<juce::int64> (reader->lengthInSamples, 1 << 16);
    juce::AudioBuffer<float> buffer ((int)reader->numChannels, frames);
    reader->read (&buffer, 0, frames, 0, true, reader->numChannels > 1);
    reader->read (&buffer, 0, std::min (frames, 100), reader->lengthInSamples / 2, true, reader->numChannels > 1);
    return 0;
}
