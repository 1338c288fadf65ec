#pragma once

#include "learning/MidiTestFiles.h"
#include "support/AnnouncingProcessor.h"
#include "support/HostileFiles.h"

#include <string>

namespace veldmoran::test
{
constexpr int resultWaitMs = 120000; // generous: a missing result fails here instead of hanging

// A 0.1 s kick at 44100 Hz: one sound, never chopped.
inline bool writeShortKick (const juce::File& file)
{
    const auto kick = kickPcm16 (4410, 44100.0);
    return file.getParentDirectory().createDirectory()
           && writeBytes (file.getFullPathName().toStdString(), wavBytes (44100, 1, 16, kick, (std::uint32_t) kick.size()));
}

// Two bars of four-on-the-floor: 28 notes.
inline bool writeGroove (const juce::File& file)
{
    return file.getParentDirectory().createDirectory() && writeMidiFile (file, 480, fourOnTheFloor());
}
} // namespace veldmoran::test
