#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace veldmoran
{
class RegularFileInputStream;

// An audio file opened for decoding, only ever through a regular file (see RegularFile.h).
struct OpenedAudioFile
{
    std::unique_ptr<juce::AudioFormatReader> reader; // null when the file cannot be opened or read
    // The frames whose data the file really holds: the reader's length, less the frames a
    // header that claims more data than the file holds would have the reader fill with zeros
    // (silence, or full-scale DC for 8-bit audio).
    std::int64_t framesPresent = 0;
};

// Gives no reader for a WAV or AIFF file whose frames its reader cannot read (see FrameRefusal).
OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::String& fullPath);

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
