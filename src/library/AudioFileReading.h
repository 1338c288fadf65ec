#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <memory>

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

OpenedAudioFile openAudioFile (juce::AudioFormatManager& formats, const juce::String& fullPath);

// For the uncompressed formats, whose readers fill missing bytes with zeros: the number of
// leading frames of the reader that lie wholly inside the file. Other readers keep their length.
std::int64_t countFramesPresent (juce::AudioFormatReader& reader, RegularFileInputStream& stream);
} // namespace veldmoran
