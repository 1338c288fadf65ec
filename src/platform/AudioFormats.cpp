#include "platform/AudioFormats.h"

#include "platform/Mpg123AudioFormat.h"
#include "platform/VorbisFileAudioFormat.h"

#include <cstdint>
#include <initializer_list>

namespace veldmoran
{
namespace
{
constexpr int chunkName (const char* name) noexcept
{
    return (int)((std::uint32_t) (std::uint8_t)name[0] | (std::uint32_t) (std::uint8_t)name[1] << 8 |
                 (std::uint32_t) (std::uint8_t)name[2] << 16 | (std::uint32_t) (std::uint8_t)name[3] << 24);
}

bool isOggVorbisTag (unsigned short tag)
{
    for (const unsigned short ogg : {0x674f, 0x6750, 0x6751, 0x676f, 0x6770, 0x6771})
        if (tag == ogg)
            return true;
    return false;
}

// The chunks the framework's WAV reader reads itself; at any other chunk that ends where it
// starts, its walk stops.
bool isChunkTheReaderReads (int type)
{
    for (const char* name :
         {"fmt ", "data", "bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "acid", "Trkn"})
        if (type == chunkName (name))
            return true;
    return false;
}

// The framework's WAV reader passes a file of Vorbis data to the framework's Ogg reader, which
// seeks the system's libvorbisfile into damaged data and has crashed there. Such a file goes
// to our own Ogg reader instead, which reads forward only; every other file is the framework's.
class WavAudioFormat final : public juce::WavAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override
    {
        if (sourceStream != nullptr && wavHoldsOggVorbis (*sourceStream))
            return VorbisFileAudioFormat ().createReaderFor (sourceStream, deleteStreamIfOpeningFails);
        return juce::WavAudioFormat::createReaderFor (sourceStream, deleteStreamIfOpeningFails);
    }
};

// The walk of the framework's WAV reader over the chunks, as far as a format chunk.
bool walkFindsOggVorbis (juce::InputStream& in)
{
    std::uint64_t end = 0;
    bool rf64 = false;
    const int first = in.readInt ();
    if (first == chunkName ("RF64"))
    {
        in.skipNextBytes (4);
        rf64 = true;
    }
    else if (first == chunkName ("RIFF"))
    {
        const auto length = (std::uint64_t) (std::uint32_t)in.readInt ();
        end = length + (std::uint64_t)in.getPosition ();
    }
    else
    {
        return false;
    }

    const auto startOfRiff = in.getPosition ();
    if (in.readInt () != chunkName ("WAVE"))
        return false;
    juce::int64 dataLength = 0;
    if (rf64 && in.readInt () == chunkName ("ds64"))
    {
        const auto length = (std::uint32_t)in.readInt ();
        if (length < 28)
            return false;
        const auto chunkEnd = in.getPosition () + length + (length & 1);
        end = (std::uint64_t)in.readInt64 () + (std::uint64_t)startOfRiff;
        dataLength = in.readInt64 ();
        in.setPosition (chunkEnd);
    }

    while ((std::uint64_t)in.getPosition () < end && !in.isExhausted ())
    {
        const int type = in.readInt ();
        const auto length = (std::uint32_t)in.readInt ();
        auto chunkEnd = in.getPosition () + length + (length & 1);
        if (type == chunkName ("fmt "))
        {
            if (isOggVorbisTag ((unsigned short)in.readShort ()))
                return true;
        }
        else if (type == chunkName ("data"))
        {
            if (rf64 && dataLength > 0)
                chunkEnd = in.getPosition () + dataLength + (dataLength & 1);
        }
        else if (!isChunkTheReaderReads (type) && chunkEnd <= in.getPosition ())
        {
            break;
        }
        in.setPosition (chunkEnd);
    }
    return false;
}
} // namespace

bool wavHoldsOggVorbis (juce::InputStream& stream)
{
    const auto start = stream.getPosition ();
    const bool ogg = walkFindsOggVorbis (stream);
    stream.setPosition (start);
    return ogg;
}

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    // The framework's basic formats, except its Ogg reader, which seeks the system's
    // libvorbisfile into damaged data (see VorbisFileAudioFormat.h), also where a WAV file
    // holds Vorbis data.
    manager.registerFormat (new WavAudioFormat (), true);
    manager.registerFormat (new juce::AiffAudioFormat (), false);
    manager.registerFormat (new juce::FlacAudioFormat (), false);
    manager.registerFormat (new VorbisFileAudioFormat (), false);
    // The framework reads MP3 here only through a platform codec; libmpg123 stands in.
    manager.registerFormat (new Mpg123AudioFormat (), false);
}
} // namespace veldmoran
