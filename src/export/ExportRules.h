#pragma once

#include "export/ExportRecords.h"
#include "export/ExportSettings.h"
#include "export/ExportSnapshot.h"
#include "model/LongFormTypes.h"
#include "model/RhythmEvent.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>

namespace veldmoran
{
// The limits of a long-form export on the recipe's settings: a supported length, 1..128 hits
// per bar and at most 32768 hits over the exported bars (endless counts as 256).
bool validateLongFormExportSettings (const LongFormSettings& settings, juce::String* error = nullptr);

// The checks of ExportSnapshot::validate in their order, with the recipe's settings given apart
// (null: no recipe). A recipe clamps its own settings, so only here can refused ones meet the
// checks that follow.
bool validateExportSnapshot (const ExportSnapshot& snapshot, const LongFormSettings* recipeSettings,
                             const ExportSettings& settings, juce::String* error = nullptr);

// Length of the file in frames: the loop at the tempo and rate, rounded up, within the frame limit.
std::optional<std::int64_t> computeExportFrameCount (const ExportSnapshot& snapshot, const ExportSettings& settings,
                                                     juce::String* error = nullptr);

// Quarter notes per bar of the export's metre.
double barQuarters (const ExportSettings& settings) noexcept;

// Where a hit sounds, in quarter notes from the loop start; a finite loop wraps hits that
// microtiming pushes over either end, an endless one does not.
double exportEventPosition (const RhythmEvent& event, const ExportSnapshot& snapshot,
                            const ExportSettings& settings) noexcept;

// Mute wins; any solo silences the roles not soloed. The mix and the MIDI file follow this, stems do not.
bool isRoleAudibleForExport (const ExportSnapshot& snapshot, RhythmRole role) noexcept;

// The word of the part in its file name ("mix", "anchor", ...; "unknown" out of range).
juce::String exportPartFileWord (ExportAudioPart part);
// The role whose stem the part is; none for the mix.
std::optional<RhythmRole> exportPartRole (ExportAudioPart part) noexcept;

// The General MIDI drum note of a role, as the live MIDI output sends it.
int midiNoteForRole (RhythmRole role) noexcept;

// The common start of the file names: the settings' name made legal, else "KESTRAVOL-" and the seed;
// at most 96 characters, and short enough in UTF-8 that every name of the bundle, its temporary
// files included, fits in 255 bytes.
juce::String makeExportBaseName (const ExportSnapshot& snapshot, const ExportSettings& settings);
} // namespace veldmoran
