#include "library/AudioFileReading.h"

#include "platform/AudioFormats.h"
#include "platform/InputStreamViews.h"
#include "platform/RegularFile.h"

#include <algorithm>

namespace veldmoran
{
namespace
{
// The framework's WAV and AIFF readers read at most this many bytes of frames per pass.
constexpr std::uint64_t readerPassBytes = 480 * 3 * 4;

// The widest production files hold 128 channels (Dolby Atmos ADM masters) or 64 (7th-order
// ambisonics); at 32 bits, 256 channels still fit a pass five times over. The import only ever
// uses the first two channels.
constexpr std::uint64_t maxChannels = 256;

// The WAV reader's frame size is private: channels x bits / 8, or, when the header's bits
// field is above 64, bytes per second / rate with bits derived back from it (rounded down),
// which can make the frame up to channels - 1 bits larger. The AIFF reader's is exact.
std::uint64_t smallestFrameBytes (std::uint64_t channels, std::uint64_t bits)
{
    return channels * bits / 8;
}

std::uint64_t largestFrameBytes (UncompressedFormat format, std::uint64_t channels, std::uint64_t bits)
{
    if (format == UncompressedFormat::aiff)
        return channels * bits / 8;
    return ((bits + 1) * channels - 1) / 8;
}

// Reading frame p alone asks the stream only for that frame's bytes, so a short read means
// the frame is not in the file.
bool frameIsPresent (juce::AudioFormatReader& reader, RegularFileInputStream& stream, std::int64_t frame)
{
    int sample = 0;
    int* destination[1] = {&sample};
    stream.clearReadPastEnd ();
    const bool ok = reader.read (destination, 1, frame, 1, false);
    return ok && !stream.hasReadPastEnd ();
}
} // namespace

std::optional<UncompressedFormat> uncompressedFormatOf (const juce::AudioFormatReader& reader)
{
    const auto& name = reader.getFormatName ();
    if (name == "WAV file")
        return UncompressedFormat::wav;
    if (name == "AIFF file")
        return UncompressedFormat::aiff;
    return std::nullopt;
}

FrameRefusal checkUncompressedFrame (UncompressedFormat format, std::uint32_t channels, std::uint32_t bitsPerSample)
{
    // 64-bit products of 32-bit fields cannot wrap, unlike the readers' own.
    const std::uint64_t ch = channels;
    const std::uint64_t bits = bitsPerSample;
    if (ch == 0)
        return FrameRefusal::noChannels;
    if (bits == 0)
        return FrameRefusal::noBits;
    if (smallestFrameBytes (ch, bits) == 0)
        return FrameRefusal::emptyFrame;
    if (bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return FrameRefusal::undecodedDepth;
    if (largestFrameBytes (format, ch, bits) > readerPassBytes)
        return FrameRefusal::frameBeyondPass;
    if (ch > maxChannels)
        return FrameRefusal::tooManyChannels;
    return FrameRefusal::none;
}

std::int64_t countFramesPresent (juce::AudioFormatReader& reader, RegularFileInputStream& stream)
{
    const std::int64_t length = reader.lengthInSamples;
    if (length <= 0 || !uncompressedFormatOf (reader).has_value ())
        return length;
    if (frameIsPresent (reader, stream, length - 1))
        return length;
    if (!frameIsPresent (reader, stream, 0))
        return 0;

    // Frames present form a prefix: frame lo is in the file, frame hi is not.
    std::int64_t lo = 0;
    std::int64_t hi = length - 1;
    while (hi - lo > 1)
    {
        const std::int64_t mid = lo + (hi - lo) / 2;
        if (frameIsPresent (reader, stream, mid))
            lo = mid;
        else
            hi = mid;
    }
    return hi;
}

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::String& fullPath,
                               std::function<bool ()> shouldStop)
{
    OpenedAudioFile opened;
    if (fullPath.isEmpty () || !juce::File::isAbsolutePath (fullPath))
        return opened;
    opened.file = RegularFileInputStream::open (fullPath.toRawUTF8 ());
    if (opened.file == nullptr)
        return opened;
    opened.fileSize = (std::uint64_t)std::max<juce::int64> (opened.file->sizeWhenOpened (), 0);
    opened.modifiedMillis = opened.file->modifiedMillisWhenOpened ();

    // As the framework does for a file, the formats that claim its extension, in order, but
    // with the extension compared by ASCII case folding.
    for (int i = 0; i < formats.getNumKnownFormats () && opened.reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (!formatClaimsFile (*format, fullPath))
            continue;
        opened.file->setPosition (0);
        bool viewDeleted = false;
        auto* view = new BorrowedInputStream (*opened.file, shouldStop, &viewDeleted);
        try
        {
            opened.reader.reset (format->createReaderFor (view, false));
        }
        catch (...)
        {
            // A reader whose constructor throws has deleted the stream it was given.
            if (!viewDeleted)
                delete view;
            throw;
        }
        if (!viewDeleted)
        {
            if (opened.reader != nullptr)
                view->forgetDeletionFlag ();
            else
                delete view;
        }
    }
    if (opened.reader == nullptr)
        return opened;
    // Checked before the reader reads a single frame.
    if (const auto format = uncompressedFormatOf (*opened.reader);
        format.has_value () && checkUncompressedFrame (*format, opened.reader->numChannels,
                                                       opened.reader->bitsPerSample) != FrameRefusal::none)
    {
        opened.reader.reset ();
        return opened;
    }
    opened.framesPresent = countFramesPresent (*opened.reader, *opened.file);
    opened.file->clearReadPastEnd ();
    // A stop, which is for good, may have cut the count short: nothing read since is the file's.
    if (shouldStop != nullptr && shouldStop ())
    {
        opened.reader.reset ();
        opened.framesPresent = 0;
    }
    return opened;
}
} // namespace veldmoran
