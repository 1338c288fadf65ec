#include "platform/AudioFormats.h"

#include "platform/AsciiCase.h"
#include "platform/InputStreamViews.h"
#include "platform/Mpg123AudioFormat.h"
#include "platform/VorbisFileAudioFormat.h"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <limits>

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

// The chunks the framework's WAV reader parses into metadata. The import reads no metadata,
// and these parsers trust the sizes and counts in the file: a label list cut short loops for
// ever, a cue chunk claiming two billion points allocates gigabytes.
bool isWavMetadataChunk (int type)
{
    for (const char* name : {"bext", "smpl", "inst", "INST", "cue ", "axml", "iXML", "LIST", "Trkn"})
        if (type == chunkName (name))
            return true;
    return false;
}

// The chunks the framework's WAV reader reads itself; at any other chunk that ends where it
// starts, its walk stops.
bool isChunkTheWavReaderReads (int type)
{
    return isWavMetadataChunk (type) || type == chunkName ("fmt ") || type == chunkName ("data") ||
           type == chunkName ("acid");
}

// The AIFF reader's metadata parsers loop as many times as a count in the file says, reading
// on past their chunk, or allocate what a size in the file says.
bool isAiffMetadataChunk (int type)
{
    for (const char* name : {"MARK", "COMT", "INST", "cate"})
        if (type == chunkName (name))
            return true;
    return false;
}

// Each reader parses this chunk type into a few fixed fields and nothing else, and steps over
// it as over the chunk it stands in for: shown in place of a metadata chunk's type, it keeps
// the walk, the format and the sound exactly as they were.
constexpr std::array<char, 4> harmlessWavChunk{'a', 'c', 'i', 'd'};
constexpr std::array<char, 4> harmlessAiffChunk{'b', 'a', 's', 'c'};

// The reader is given a view of the file in which its metadata chunks read as harmless ones.
// The view owns the source; a reader that fails to open gives the source back unless told to
// delete it. A reader whose constructor throws has deleted the view, and the source with it,
// as the framework's readers do with the stream they are given.
template <typename Open>
juce::AudioFormatReader* openSeeingNoMetadata (juce::InputStream* source, bool deleteStreamIfOpeningFails,
                                               std::vector<std::int64_t> metadataTypes,
                                               std::array<char, 4> harmless, Open&& open)
{
    if (metadataTypes.empty ())
        return open (source, deleteStreamIfOpeningFails);
    auto* view = new ChunkTypeMaskedStream (source, std::move (metadataTypes), harmless);
    if (auto* reader = open (view, false))
        return reader;
    if (!deleteStreamIfOpeningFails)
        view->releaseSource ();
    delete view;
    return nullptr;
}

// The framework's WAV reader passes a file of Vorbis data to the framework's Ogg reader, which
// seeks the system's libvorbisfile into damaged data and has crashed there. Such a file goes
// to our own Ogg reader instead, which reads forward only; every other file is the framework's,
// read without its metadata. A file whose RF64 sound size would send that reader's walk round
// for ever is refused.
class WavAudioFormat final : public juce::WavAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override
    {
        if (sourceStream == nullptr)
            return nullptr;
        auto walk = walkWavChunks (*sourceStream);
        if (walk.endless)
        {
            if (deleteStreamIfOpeningFails)
                delete sourceStream;
            return nullptr;
        }
        if (walk.oggVorbis)
            return VorbisFileAudioFormat ().createReaderFor (sourceStream, deleteStreamIfOpeningFails);
        return openSeeingNoMetadata (sourceStream, deleteStreamIfOpeningFails, std::move (walk.metadataTypes),
                                     harmlessWavChunk, [this] (juce::InputStream* s, bool d) {
                                         return juce::WavAudioFormat::createReaderFor (s, d);
                                     });
    }
};

// The framework's AIFF reader, reading a file without its metadata.
class AiffAudioFormat final : public juce::AiffAudioFormat
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails) override
    {
        if (sourceStream == nullptr)
            return nullptr;
        return openSeeingNoMetadata (sourceStream, deleteStreamIfOpeningFails, walkAiffChunks (*sourceStream),
                                     harmlessAiffChunk, [this] (juce::InputStream* s, bool d) {
                                         return juce::AiffAudioFormat::createReaderFor (s, d);
                                     });
    }
};

// The walk of the framework's WAV reader over the chunks, up to a format chunk naming Vorbis
// data, where that reader stops.
WavChunkWalk walkWav (juce::InputStream& in)
{
    WavChunkWalk walk;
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
        return walk;
    }

    const auto startOfRiff = in.getPosition ();
    if (in.readInt () != chunkName ("WAVE"))
        return walk;
    juce::int64 dataLength = 0;
    if (rf64 && in.readInt () == chunkName ("ds64"))
    {
        const auto length = (std::uint32_t)in.readInt ();
        if (length < 28)
            return walk;
        const auto chunkEnd = in.getPosition () + length + (length & 1);
        end = (std::uint64_t)in.readInt64 () + (std::uint64_t)startOfRiff;
        dataLength = in.readInt64 ();
        in.setPosition (chunkEnd);
    }

    while ((std::uint64_t)in.getPosition () < end && !in.isExhausted ())
    {
        const auto typeAt = in.getPosition ();
        const int type = in.readInt ();
        const auto length = (std::uint32_t)in.readInt ();
        auto chunkEnd = in.getPosition () + length + (length & 1);
        if (type == chunkName ("fmt "))
        {
            if (isOggVorbisTag ((unsigned short)in.readShort ()))
            {
                walk.oggVorbis = true;
                return walk;
            }
        }
        else if (type == chunkName ("data"))
        {
            if (rf64 && dataLength > 0)
            {
                if (dataLength > std::numeric_limits<juce::int64>::max () - in.getPosition () - (dataLength & 1))
                {
                    walk.endless = true;
                    return walk;
                }
                chunkEnd = in.getPosition () + dataLength + (dataLength & 1);
            }
        }
        else if (isWavMetadataChunk (type))
        {
            walk.metadataTypes.push_back (typeAt);
        }
        else if (!isChunkTheWavReaderReads (type) && chunkEnd <= in.getPosition ())
        {
            break;
        }
        in.setPosition (chunkEnd);
    }
    return walk;
}

std::vector<std::int64_t> walkAiff (juce::InputStream& in)
{
    std::vector<std::int64_t> metadataTypes;
    if (in.readInt () != chunkName ("FORM"))
        return metadataTypes;
    const int length = in.readIntBigEndian ();
    const auto end = in.getPosition () + length;
    const int form = in.readInt ();
    if (form != chunkName ("AIFF") && form != chunkName ("AIFC"))
        return metadataTypes;

    // The reader may stop earlier (a format it cannot read, all it needs found); a chunk shown
    // differently beyond where it stops changes nothing.
    while (in.getPosition () < end)
    {
        const auto typeAt = in.getPosition ();
        const int type = in.readInt ();
        const auto length = (std::uint32_t)in.readIntBigEndian ();
        const auto chunkEnd = in.getPosition () + (juce::int64)length;
        if (isAiffMetadataChunk (type))
            metadataTypes.push_back (typeAt);
        if (in.isExhausted ())
            break;
        in.setPosition (chunkEnd + (chunkEnd & 1));
    }
    return metadataTypes;
}
} // namespace

WavChunkWalk walkWavChunks (juce::InputStream& stream)
{
    const auto start = stream.getPosition ();
    auto walk = walkWav (stream);
    stream.setPosition (start);
    return walk;
}

bool wavHoldsOggVorbis (juce::InputStream& stream)
{
    return walkWavChunks (stream).oggVorbis;
}

std::vector<std::int64_t> walkAiffChunks (juce::InputStream& stream)
{
    const auto start = stream.getPosition ();
    auto walk = walkAiff (stream);
    stream.setPosition (start);
    return walk;
}

juce::AudioFormat* findFormatForExtension (const juce::AudioFormatManager& manager, const juce::String& extension)
{
    const auto wanted = extension.startsWithChar ('.') ? extension : "." + extension;
    for (int i = 0; i < manager.getNumKnownFormats (); ++i)
        for (const auto& claimed : manager.getKnownFormat (i)->getFileExtensions ())
            if (equalsIgnoringAsciiCase (claimed, wanted))
                return manager.getKnownFormat (i);
    return nullptr;
}

bool formatClaimsFile (const juce::AudioFormat& format, const juce::String& path)
{
    for (const auto& claimed : format.getFileExtensions ())
        if (hasExtensionIgnoringAsciiCase (path, claimed))
            return true;
    return false;
}

void registerAudioFormats (juce::AudioFormatManager& manager)
{
    // The framework's basic formats, except its Ogg reader, which seeks the system's
    // libvorbisfile into damaged data (see VorbisFileAudioFormat.h), also where a WAV file
    // holds Vorbis data.
    manager.registerFormat (new WavAudioFormat (), true);
    manager.registerFormat (new AiffAudioFormat (), false);
    manager.registerFormat (new juce::FlacAudioFormat (), false);
    manager.registerFormat (new VorbisFileAudioFormat (), false);
    // The framework reads MP3 here only through a platform codec; libmpg123 stands in.
    manager.registerFormat (new Mpg123AudioFormat (), false);
}
} // namespace veldmoran
