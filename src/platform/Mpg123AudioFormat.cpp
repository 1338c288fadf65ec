/*
 * Decodes MP3 through libmpg123 behind the framework's reader interface. createReaderFor builds a
 * reader over the given stream, and open() routes the library's input through two static callbacks
 * to that stream. It then fixes the output to float, scans for the exact length and rewinds.
 * readSamples seeks only when a request does not follow on from the last one, and de-interleaves
 * the library's float frames into the caller's channels. The library handle lives as long as the
 * reader.
 */
#include "platform/Mpg123AudioFormat.h"

#include <mpg123.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

namespace veldmoran
{
namespace
{
const char* const mp3FormatName = "MP3 file";

void initialiseLibraryOnce ()
{
    // Required before libmpg123 1.27 and harmless after it.
    static std::once_flag once;
    std::call_once (once, [] { mpg123_init (); });
}

class Mpg123Reader final : public juce::AudioFormatReader
{
public:
    explicit Mpg123Reader (juce::InputStream* source) : juce::AudioFormatReader (source, mp3FormatName) {}

    ~Mpg123Reader () override
    {
        // open() can fail before or after mpg123_new, so the handle may be null here.
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    bool open ()
    {
        initialiseLibraryOnce ();

        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);
        if (handle == nullptr)
            return false;

        // FORCE_FLOAT together with the float-only format list below makes every decoded sample a
        // 32-bit float.
        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_GAPLESS | MPG123_QUIET | MPG123_FORCE_FLOAT, 0.0);

        // Decode every rate and layout as it is, to 32-bit float: no resampling.
        mpg123_format_none (handle);
        const long* rates = nullptr;
        size_t rateCount = 0;
        mpg123_rates (&rates, &rateCount);
        for (size_t i = 0; i < rateCount; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        // Input comes from the reader's stream through the callbacks below, with `this` as their
        // handle; no cleanup callback is given because the base class keeps the stream.
        if (mpg123_replace_reader_handle (handle, &readCallback, &seekCallback, nullptr) != MPG123_OK)
            return false;
        if (mpg123_open_handle (handle, this) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0;
        int encoding = 0;
        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK)
            return false;
        // Only mono or stereo float output is accepted; readSamples de-interleaves by this channel
        // count.
        if (rate <= 0 || channels < 1 || channels > 2 || encoding != MPG123_ENC_FLOAT_32)
            return false;

        // A full scan gives the exact frame count even without a Xing/LAME header.
        mpg123_scan (handle);
        const auto length = mpg123_length (handle);
        // An unknown or empty length rejects the stream.
        if (length <= 0)
            return false;

        sampleRate = (double)rate;
        numChannels = (unsigned int)channels;
        lengthInSamples = (juce::int64)length;
        bitsPerSample = 32;
        usesFloatingPointData = true;

        // Rewinds so decoding starts at frame 0 and decodePosition agrees with the library's
        // position.
        if (mpg123_seek (handle, 0, SEEK_SET) < 0)
            return false;
        decodePosition = 0;
        return true;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        // The base helper zeroes any part of the request past lengthInSamples and shrinks
        // numSamples to what remains, hence the check below.
        clearSamplesBeyondAvailableLength (destChannels, numDestChannels, startOffsetInDestBuffer, startSampleInFile,
                                           numSamples, lengthInSamples);
        if (numSamples <= 0)
            return true;

        const int channels = (int)numChannels;
        int done = 0;
        bool ok = true;

        // Sequential reads skip the seek; decodePosition follows the library's frame position
        // after every read.
        if (startSampleInFile != decodePosition)
        {
            const auto reached = mpg123_seek (handle, (off_t)startSampleInFile, SEEK_SET);
            if (reached < 0)
                ok = false;
            else
                decodePosition = (juce::int64)reached;
        }

        int emptyReads = 0;
        while (ok && done < numSamples)
        {
            // At most 8192 frames per library call bound the scratch buffer, e.g. 16384 floats for
            // stereo.
            const int wanted = std::min (numSamples - done, 8192);
            interleaved.resize ((size_t)wanted * (size_t)channels);
            size_t bytes = 0;
            const int result = mpg123_read (handle, interleaved.data (), interleaved.size () * sizeof (float), &bytes);
            // Example: stereo with 65536 bytes returned gives 65536 / 8 = 8192 frames.
            const int frames = (int)(bytes / (sizeof (float) * (size_t)channels));

            // Destination channels beyond the decoded ones get silence; null channel pointers are
            // skipped.
            for (int c = 0; c < numDestChannels; ++c)
            {
                if (destChannels[c] == nullptr)
                    continue;
                // The int buffers hold floats, as usesFloatingPointData is set.
                auto* dest = reinterpret_cast<float*> (destChannels[c]) + startOffsetInDestBuffer + done;
                if (c < channels)
                    for (int i = 0; i < frames; ++i)
                        dest[i] = interleaved[(size_t)i * (size_t)channels + (size_t)c];
                else
                    std::fill (dest, dest + frames, 0.0f);
            }
            done += frames;
            decodePosition += frames;

            // At MPG123_DONE the frames still missing are zeroed below and the call still reports
            // success.
            if (result == MPG123_DONE)
                break;
            // NEW_FORMAT counts as a normal read. The 17th read that yields no frames within one
            // call ends the loop with failure, so a decoder that makes no progress cannot spin for
            // ever.
            if (result != MPG123_OK && result != MPG123_NEW_FORMAT)
                ok = false;
            else if (frames == 0 && ++emptyReads > 16)
                ok = false;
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
    static mpg123_ssize_t readCallback (void* self, void* buffer, size_t bytes)
    {
        auto* stream = static_cast<Mpg123Reader*> (self)->input;
        // Requests are capped at 2^30 bytes so they fit the int that InputStream::read takes; the
        // library just sees a short read.
        const auto chunk = (int)std::min<size_t> (bytes, (size_t)1 << 30);
        const int got = stream->read (buffer, chunk);
        // A negative count from the stream reports an error to the library.
        return got < 0 ? -1 : (mpg123_ssize_t)got;
    }

    static off_t seekCallback (void* self, off_t offset, int whence)
    {
        auto* stream = static_cast<Mpg123Reader*> (self)->input;
        juce::int64 target = offset;
        // Turns whence into an absolute target; SEEK_END needs a known total length, else the seek
        // fails.
        if (whence == SEEK_CUR)
            target += stream->getPosition ();
        else if (whence == SEEK_END)
        {
            const auto total = stream->getTotalLength ();
            if (total < 0)
                return -1;
            target += total;
        }
        else if (whence != SEEK_SET)
            return -1;

        if (target < 0 || !stream->setPosition (target))
            return -1;
        // The library expects the resulting absolute offset.
        return (off_t)stream->getPosition ();
    }

    mpg123_handle* handle = nullptr;
    // The frame the library will decode next, as far as this reader knows.
    juce::int64 decodePosition = 0;
    // Scratch for one decode call, reused across calls.
    std::vector<float> interleaved;
};
} // namespace

Mpg123AudioFormat::Mpg123AudioFormat () : juce::AudioFormat (mp3FormatName, ".mp3")
{
}
Mpg123AudioFormat::~Mpg123AudioFormat () = default;

juce::Array<int> Mpg123AudioFormat::getPossibleSampleRates ()
{
    return {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};
}

juce::Array<int> Mpg123AudioFormat::getPossibleBitDepths ()
{
    // Empty: decoding always gives 32-bit float, whatever was encoded.
    return {};
}
bool Mpg123AudioFormat::canDoStereo ()
{
    return true;
}
bool Mpg123AudioFormat::canDoMono ()
{
    return true;
}
bool Mpg123AudioFormat::isCompressed ()
{
    return true;
}

juce::AudioFormatReader* Mpg123AudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<Mpg123Reader> (sourceStream);
    if (reader->open ())
        return reader.release ();

    // The base class destructor deletes input; clearing it leaves the stream with a caller that
    // keeps it on failure.
    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;
    return nullptr;
}

juce::AudioFormatWriter* Mpg123AudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    // Writing is not supported: every request gets null.
    return nullptr;
}
} // namespace veldmoran
