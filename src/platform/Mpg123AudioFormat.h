#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace veldmoran
{
// Read-only MP3 format over the system's libmpg123, so ".mp3" decodes on
// platforms where the framework has no MP3 codec of its own. Lengths are
// sample-accurate: the encoder delay and padding that the LAME/Xing header
// records are removed (gapless decoding), and the length comes from a full
// scan of the stream, not from an estimate.
class Mpg123AudioFormat final : public juce::AudioFormat
{
public:
    Mpg123AudioFormat ();
    ~Mpg123AudioFormat () override;

    juce::Array<int> getPossibleSampleRates () override;
    juce::Array<int> getPossibleBitDepths () override;
    bool canDoStereo () override;
    bool canDoMono () override;
    bool isCompressed () override;

    // Returns null for anything that is not a decodable MPEG audio stream;
    // the stream is deleted then when deleteStreamIfOpeningFails is set.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;
};
} // namespace veldmoran
