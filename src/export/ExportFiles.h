#pragma once

#include "export/ExportRecords.h"
#include "export/ExportSettings.h"
#include "export/ExportSnapshot.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <optional>

namespace veldmoran
{
// Renders one audio part into a 32-bit float stereo WAV: written to a temporary file beside the
// target and moved to the target name only when every byte is on disk, never over an existing
// file. progress gets the fraction of frames written; both callables may be empty. Exceptions
// other than the refusals reach the caller.
bool writeAudioFile (const ExportSnapshot& snapshot, const ExportSettings& settings, ExportAudioPart part,
                     const juce::File& target, const std::function<bool()>& shouldCancel,
                     const std::function<void (float)>& progress, juce::String* error = nullptr);

// The groove as one MIDI track at 960 ticks per quarter note: name, tempo and metre at 0, a
// one-tick note per audible hit, the end of track at the loop end.
std::optional<juce::MidiFile> buildExportMidiFile (const ExportSnapshot& snapshot, const ExportSettings& settings,
                                                   juce::String* error = nullptr);

// Writes the file as a type 1 Standard MIDI File the same all-or-nothing way as the WAV.
bool writeMidiFileAtomically (const juce::MidiFile& file, const juce::File& target, juce::String* error = nullptr);
} // namespace veldmoran
