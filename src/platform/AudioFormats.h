#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace veldmoran
{
// Registers every audio format the plug-in reads (WAV first, so it is the default format).
// Both analysis workers use this, so a format added here reaches both.
void registerAudioFormats (juce::AudioFormatManager& manager);

// Whether the framework's WAV reader would hand this stream to the framework's own Ogg Vorbis
// reader: it walks the chunks from the stream's position as that reader does, and answers
// true at a format chunk naming Vorbis data. The stream is left where it was.
bool wavHoldsOggVorbis (juce::InputStream& stream);
} // namespace veldmoran
