#include "library/AudioFileReading.h"

#include "platform/RegularFile.h"

namespace veldmoran
{
namespace
{
// The readers that map frame p to the bytes at a fixed offset + p × frame size.
bool readsUncompressedFrames (const juce::AudioFormatReader& reader)
{
    const auto& name = reader.getFormatName ();
    return name == "WAV file" || name == "AIFF file";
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

std::int64_t countFramesPresent (juce::AudioFormatReader& reader, RegularFileInputStream& stream)
{
    const std::int64_t length = reader.lengthInSamples;
    if (length <= 0 || !readsUncompressedFrames (reader))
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

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::String& fullPath)
{
    OpenedAudioFile opened;
    if (fullPath.isEmpty () || !juce::File::isAbsolutePath (fullPath))
        return opened;
    auto stream = RegularFileInputStream::open (fullPath.toRawUTF8 ());
    if (stream == nullptr)
        return opened;

    // As the framework does for a file: the formats that claim its extension, in order.
    const juce::File file (fullPath);
    for (int i = 0; i < formats.getNumKnownFormats () && opened.reader == nullptr; ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (!format->canHandleFile (file))
            continue;
        stream->setPosition (0);
        opened.reader.reset (format->createReaderFor (stream.get (), false));
    }
    if (opened.reader == nullptr)
        return opened;
    // The reader owns the stream from here on; it stays valid for as long as the reader.
    auto* source = stream.release ();
    opened.framesPresent = countFramesPresent (*opened.reader, *source);
    source->clearReadPastEnd ();
    return opened;
}
} // namespace veldmoran
