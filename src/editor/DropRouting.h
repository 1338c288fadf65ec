#pragma once

#include <juce_core/juce_core.h>

namespace veldmoran
{
// The processor command a drop of files reaches.
enum class DropCommand
{
    learnMidi,
    analyseTextureTarget,
    loadPreset,
    importSounds
};

struct DropPlace
{
    bool overLearnMidi = false;
    bool overTextureTarget = false;
    bool overLoadDna = false;
};

// The choosers' file patterns, each also in capitals (withCapitalPatterns): capital names
// such as "FUNK.MID" are offered under every locale and by the Linux dialogs.
juce::String audioChooserPatterns();
juce::String midiChooserPatterns();
juce::String presetChooserPatterns();

// The ASCII-lower-cased text from the last dot of the name, when that dot follows
// the last path separator; else empty.
juce::String droppedExtension (const juce::String& path);

// The first matching rule wins: the LEARN MIDI button takes anything, the
// TEXTURE TARGET button a first entry that is a regular file, the LOAD DNA
// button or a ".rhythmdna" first entry a preset, an all-MIDI drop learning;
// everything else is imported as sounds.
DropCommand routeDroppedFiles (const juce::StringArray& paths, DropPlace place);
} // namespace veldmoran
