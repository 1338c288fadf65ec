#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace veldmoran
{
// Export kinds, equal to the export menu's item ids.
namespace exportKind
{
inline constexpr int all = 1, fullAudio = 2, stems = 3, midi = 4, dragAudio = 5, dragMidi = 6, rebuildInfo = 7;
}

struct ExportSwitches
{
    bool loop = false, stems = false, midi = false;
};

// Which outputs a kind renders; all off for a kind that renders nothing.
ExportSwitches exportSwitchesFor (int kind) noexcept;

juce::PopupMenu makeHarvestMenu();

// "Harvest Drag" in "Veldmoran Drums" in the user's application-data folder; none when that
// folder cannot be found, so nothing is ever written beside a relative path.
std::optional<juce::File> harvestDragFolder();

// Creates the first free child of parent named name, name_2, name_3 and so on, creating parent
// first when needed. Each try is a single mkdir, so two windows preparing at once never share a
// folder. None when no folder could be created.
std::optional<juce::File> createUniqueHarvestFolder (const juce::File& parent, const juce::String& name);
} // namespace veldmoran
