#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdint>
#include <vector>

namespace veldmoran
{
// Registers every audio format the plug-in reads (WAV first, so it is the default format).
// Both analysis workers use this, so a format added here reaches both.
void registerAudioFormats (juce::AudioFormatManager& manager);

// The framework's lookups by extension (AudioFormatManager::findFormatForFileExtension,
// AudioFormat::canHandleFile) fold case through the locale; these fold ASCII case only, so
// "KICK.AIF" is an AIFF file under every locale.
// The first registered format claiming the extension (with or without its leading '.').
juce::AudioFormat* findFormatForExtension (const juce::AudioFormatManager& manager, const juce::String& extension);
// Whether the format claims the extension of the path's last part.
bool formatClaimsFile (const juce::AudioFormat& format, const juce::String& path);

// What the framework's WAV reader meets on its walk over a file's chunks, walked from the
// stream's position exactly as that reader walks them. The stream is left where it was.
struct WavChunkWalk
{
    // A format chunk names Vorbis data: the reader would hand the file to the framework's Ogg reader.
    bool oggVorbis = false;
    // An RF64 sound data size so large that the reader's next position wraps round to before
    // the start, where its walk would go round for ever.
    bool endless = false;
    // Where the types of the metadata chunks it would parse stand, in ascending order.
    std::vector<std::int64_t> metadataTypes;
};

WavChunkWalk walkWavChunks (juce::InputStream& stream);

// Whether the framework's WAV reader would hand this stream to the framework's own Ogg Vorbis
// reader. The stream is left where it was.
bool wavHoldsOggVorbis (juce::InputStream& stream);

// The same for the framework's AIFF reader: where the types of the metadata chunks it would
// parse stand, in ascending order. The stream is left where it was.
std::vector<std::int64_t> walkAiffChunks (juce::InputStream& stream);
} // namespace veldmoran
