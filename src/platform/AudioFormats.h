#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace veldmoran
{
// Registers every audio format the plug-in reads (WAV first, so it is the default format).
// Both analysis workers use this, so a format added here reaches both.
void registerAudioFormats (juce::AudioFormatManager& manager);
} // namespace veldmoran
