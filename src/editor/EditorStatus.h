#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>

namespace veldmoran
{
struct DisplaySnapshot;

// What the status line is built from on one refresh.
struct StatusInputs
{
    bool workerBusy = false;
    juce::String exportMessage;
    juce::String processorText;
    std::int32_t missingSoundCount = 0;
};

// True when a processor text reports a problem ("error", "failed", "could
// not"), in any case and inside longer words.
bool isProblemText (const juce::String& text);

// The one-line status: a busy worker's text, else the window's own message,
// else a problem, else missing sounds, else nothing.
juce::String composeStatusLine (const StatusInputs& in);

// Where the progress strip stands and whether it shows.
struct ProgressState
{
    double value = 0.0;
    bool visible = false;
};
ProgressState progressOf (const DisplaySnapshot& snapshot, bool exportBusy, float exportProgress);

// The four buttons whose enabled state follows the snapshot.
struct EnabledStates
{
    bool clearSounds = false, clearTextureTarget = false, learnMidi = false, textureTarget = false;
};
EnabledStates enabledStatesOf (const DisplaySnapshot& snapshot);

// The changing accessibility texts of LOAD DNA and TEXTURE TARGET.
struct TrayButtonTexts
{
    juce::String title, description, tooltip;
};
TrayButtonTexts rhythmDnaButtonTexts (const juce::String& rhythmDnaName);
TrayButtonTexts textureTargetButtonTexts (bool hasTextureTarget, const juce::String& textureTargetName);
} // namespace veldmoran
