#pragma once

#include "platform/RegularFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace veldmoran
{
// An audio file opened for decoding, only ever through a regular file (see RegularFile.h).
struct OpenedAudioFile
{
    OpenedAudioFile () = default;
    OpenedAudioFile (OpenedAudioFile&&) = default;
    // Assigning would let go of the file before the reader that reads it.
    OpenedAudioFile& operator= (OpenedAudioFile&&) = delete;

    // The file. The reader reads it through a view it owns, never owning the file itself, so
    // the file is let go of here, after the reader (members go in reverse order).
    std::unique_ptr<RegularFileInputStream> file;
    std::unique_ptr<juce::AudioFormatReader> reader; // null when the file cannot be opened or read
    // The frames whose data the file really holds: the reader's length, less the frames a
    // header that claims more data than the file holds would have the reader fill with zeros
    // (silence, or full-scale DC for 8-bit audio).
    std::int64_t framesPresent = 0;
    // Size and modification time (milliseconds since 1970) of the file that was opened.
    std::uint64_t fileSize = 0;
    std::int64_t modifiedMillis = 0;
};

// Gives no reader for a WAV or AIFF file whose frames its reader cannot read (see FrameRefusal).
// Once `shouldStop` answers true (and from then on for good) the file reads as ended: a reader
// still counting its frames stops, and no reader is given. Exceptions from a reader's
// construction pass on.
OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::String& fullPath,
                               std::function<bool ()> shouldStop = {});

// The formats whose readers map frame p to the bytes at a fixed offset + p x frame size.
enum class UncompressedFormat
{
    wav,
    aiff
};

std::optional<UncompressedFormat> uncompressedFormatOf (const juce::AudioFormatReader& reader);

// Why the framework's WAV or AIFF reader cannot be trusted with a file's frames: it divides by
// the frame size and reads whole frames through a fixed buffer, so an empty frame kills the
// process and a frame wider than the buffer reads nothing per pass, for ever.
enum class FrameRefusal
{
    none,
    noChannels,
    noBits,
    emptyFrame,
    undecodedDepth,  // the readers decode 8, 16, 24 and 32 bits only
    frameBeyondPass, // wider than the reader's buffer for one pass
    tooManyChannels,
};

// The first rule, in the order above, that a header's channel count and bits per sample break.
FrameRefusal checkUncompressedFrame (UncompressedFormat format, std::uint32_t channels, std::uint32_t bitsPerSample);

// For the uncompressed formats, whose readers fill missing bytes with zeros: the number of
// leading frames of the reader that lie wholly inside the file. Other readers keep their length.
std::int64_t countFramesPresent (juce::AudioFormatReader& reader, RegularFileInputStream& stream);
} // namespace veldmoran
