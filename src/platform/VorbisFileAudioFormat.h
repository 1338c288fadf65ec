#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace veldmoran
{
// Read-only Ogg Vorbis format over the system's libvorbisfile. The stream is handed to the
// library as one it cannot seek: on a damaged file the library's own seeking (the search for
// the stream's end at opening, and any later seek) corrupts its state and has crashed inside
// libogg, and its failed seekable opening leaks. Read forward only, the library decodes what
// the file holds. The length comes from a full decoding pass at opening, which also refuses
// any file with a gap, a damaged link or a link of another layout: such a file gives no reader.
class VorbisFileAudioFormat final : public juce::AudioFormat
{
public:
    VorbisFileAudioFormat ();
    ~VorbisFileAudioFormat () override;

    juce::Array<int> getPossibleSampleRates () override;
    juce::Array<int> getPossibleBitDepths () override;
    bool canDoStereo () override;
    bool canDoMono () override;
    bool isCompressed () override;

    // Returns null for anything that is not a whole, undamaged Vorbis stream; the stream is
    // deleted then when deleteStreamIfOpeningFails is set.
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;
    using juce::AudioFormat::createWriterFor;
};
} // namespace veldmoran
