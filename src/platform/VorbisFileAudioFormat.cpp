#include "platform/VorbisFileAudioFormat.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace veldmoran
{
namespace
{
// The framework's own Ogg format has this name; readers are told apart by it.
const char* const oggFormatName = "Ogg-Vorbis file";
constexpr int decodeChunk = 4096;

class VorbisFileReader final : public juce::AudioFormatReader
{
public:
    explicit VorbisFileReader (juce::InputStream* source) : juce::AudioFormatReader (source, oggFormatName) {}

    ~VorbisFileReader () override { closeDecoder (); }

    bool open ()
    {
        if (!openDecoder ())
            return false;
        const auto* info = ov_info (&vorbis, -1);
        if (info == nullptr || info->channels < 1 || info->rate <= 0)
            return false;
        numChannels = (unsigned int)info->channels;
        sampleRate = (double)info->rate;
        bitsPerSample = 32;
        usesFloatingPointData = true;

        juce::int64 total = 0;
        for (;;)
        {
            float** pcm = nullptr;
            const long got = decodeSome (&pcm, decodeChunk);
            if (got == 0)
                break;
            if (got < 0)
                return false;
            total += got;
        }
        if (total <= 0)
            return false;
        lengthInSamples = total;
        return openDecoder ();
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        // Forward only: an earlier position starts decoding again from the file's start.
        bool ok = decoderOpen && (startSampleInFile >= decodePosition || openDecoder ());
        while (ok && decodePosition < startSampleInFile)
        {
            float** pcm = nullptr;
            ok = decodeSome (&pcm, (int)std::min<juce::int64> (startSampleInFile - decodePosition, decodeChunk)) > 0;
        }

        int done = 0;
        while (ok && done < numSamples)
        {
            float** pcm = nullptr;
            const long got = decodeSome (&pcm, std::min (numSamples - done, decodeChunk));
            if (got <= 0)
            {
                ok = false;
                break;
            }
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;
                auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;
                if (c < (int)numChannels)
                    std::copy (pcm[c], pcm[c] + got, dest);
                else
                    std::fill (dest, dest + got, 0.0f);
            }
            done += (int)got;
        }

        // Whatever could not be decoded reads as silence.
        if (done < numSamples)
            for (int c = 0; c < numDestChannels; ++c)
                if (destChannels[c] != nullptr)
                    std::memset (destChannels[c] + startOffsetInDestBuffer + done, 0,
                                 sizeof (float) * (size_t)(numSamples - done));
        return ok;
    }

private:
    // Up to `most` frames; 0 at the end of the stream, negative on damage (a gap, a bad link)
    // or when a later link changes the channels or the rate.
    long decodeSome (float*** pcm, int most)
    {
        for (;;)
        {
            const long serial = ov_serialnumber (&vorbis, -1);
            int link = 0;
            const long got = ov_read_float (&vorbis, pcm, most, &link);
            // The library reports the start of a chained link as a break in the packets too:
            // only a break inside one link is damage. Each new link consumes input, so this ends.
            if (got == OV_HOLE && ov_serialnumber (&vorbis, -1) != serial)
                continue;
            if (got <= 0)
                return got;
            const auto* info = ov_info (&vorbis, -1);
            if (info == nullptr || got > most || info->channels != (int)numChannels ||
                (double)info->rate != sampleRate)
                return OV_EBADLINK;
            decodePosition += got;
            return got;
        }
    }

    bool openDecoder ()
    {
        closeDecoder ();
        decodePosition = 0;
        if (!input->setPosition (0))
            return false;
        // No seek or tell function: the library treats the stream as unseekable.
        const ov_callbacks callbacks{&readCallback, nullptr, nullptr, nullptr};
        // A failed opening has already released what the library allocated.
        decoderOpen = ov_open_callbacks (input, &vorbis, nullptr, 0, callbacks) == 0;
        return decoderOpen;
    }

    void closeDecoder ()
    {
        if (decoderOpen)
            ov_clear (&vorbis);
        decoderOpen = false;
    }

    // The library tells the end of the stream (0 bytes, errno 0) from a read error (0 bytes,
    // errno set) by errno alone, so it is set on every call.
    static size_t readCallback (void* buffer, size_t size, size_t count, void* source)
    {
        auto* stream = static_cast<juce::InputStream*> (source);
        errno = 0;
        if (size == 0 || count == 0)
            return 0;
        const size_t wanted = std::min (count, ((size_t)1 << 30) / size) * size;
        const int got = stream->read (buffer, (int)wanted);
        if (got <= 0)
        {
            if (got < 0 || !stream->isExhausted ())
                errno = EIO;
            return 0;
        }
        return (size_t)got / size;
    }

    OggVorbis_File vorbis{};
    bool decoderOpen = false;
    juce::int64 decodePosition = 0;
};
} // namespace

VorbisFileAudioFormat::VorbisFileAudioFormat () : juce::AudioFormat (oggFormatName, ".ogg")
{
}
VorbisFileAudioFormat::~VorbisFileAudioFormat () = default;

juce::Array<int> VorbisFileAudioFormat::getPossibleSampleRates ()
{
    return {8000, 11025, 12000, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 176400, 192000};
}

juce::Array<int> VorbisFileAudioFormat::getPossibleBitDepths ()
{
    return {32};
}
bool VorbisFileAudioFormat::canDoStereo ()
{
    return true;
}
bool VorbisFileAudioFormat::canDoMono ()
{
    return true;
}
bool VorbisFileAudioFormat::isCompressed ()
{
    return true;
}

juce::AudioFormatReader* VorbisFileAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                                 bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<VorbisFileReader> (sourceStream);
    if (reader->open ())
        return reader.release ();

    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

juce::AudioFormatWriter* VorbisFileAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                                 const juce::StringPairArray&, int)
{
    return nullptr;
}
} // namespace veldmoran
