#pragma once

#include "library/PreparedSample.h"
#include "model/RhythmEvent.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace veldmoran
{
// Sound ids in the display: the first 16 bytes, NUL-padded, always NUL-terminated.
using DisplaySampleId = std::array<char, 17>;

DisplaySampleId makeDisplaySampleId (std::string_view id) noexcept;

// One visible hit.
struct DisplayHit
{
    std::uint64_t id = 0;
    std::uint64_t bar = 0;
    float position = 0.0f;
    float velocity = 0.0f;
    std::uint8_t role = 0;
    bool kept = false;
    bool userDrawn = false;
    bool soundUnresolved = false;
    std::array<float, 4> texture {};
    std::array<float, 4> fx {};
    std::array<bool, 8> locks {}; // whole, position, role, velocity, timing, sample, texture, fx
    juce::String sampleName;
    DisplaySampleId sampleId {};
};

// One library sound in the sound field.
struct DisplaySound
{
    float x = 0.0f;
    float y = 0.0f;
    float highRatio = 0.0f;
    bool used = false;
    juce::String name;
    DisplaySampleId sampleId {};
};

// One role lane.
struct LaneDisplay
{
    bool muted = false;
    bool soloed = false;
    bool audible = true;
    std::int32_t selectedIndex = 0;
    std::int32_t candidateCount = 0;
    juce::String label { "AUTO" };
};

// Everything the window draws at one moment; owns all its data.
struct DisplaySnapshot
{
    std::vector<DisplayHit> events;
    std::vector<DisplaySound> sounds;
    std::array<LaneDisplay, rhythmRoleCount> lanes;
    float playheadPosition = -1.0f;
    std::uint64_t currentBar = 0;
    std::int32_t visibleBars = 8;
    std::int32_t lengthBars = 8;
    std::int32_t firstVisibleBar = 0;
    std::uint64_t firstVisibleBarAbsolute = 0;
    double viewStartBar = 0.0;
    bool endless = false;
    bool freeRandom = false;
    std::uint8_t grooveFamily = 0;
    double tempo = 120.0;
    juce::String lengthText;
    std::int32_t soundCount = 0;
    std::int32_t missingSoundCount = 0;
    bool sampleAnalysisBusy = false;
    float sampleAnalysisProgress = 0.0f;
    bool soundEditPending = false;
    DisplaySampleId pendingEditSampleId {};
    bool trainingBusy = false;
    float trainingProgress = 0.0f;
    bool textureAnalysisBusy = false;
    float textureAnalysisProgress = 0.0f;
    bool textureTargetActive = false;
    juce::String rhythmDnaName;
    juce::String textureTargetName;
    juce::String statusText;
};

// Where the visible window of a long form stands.
struct DisplayWindow
{
    bool endless = false;
    std::int32_t lengthBars = 8;
    std::int32_t visibleBars = 8;
    std::uint64_t firstBar = 0;  // not reduced
    double viewStartBar = 0.0;
    double barFraction = 0.0;    // of the current bar, endless and playing only
    float playheadPosition = -1.0f;
};

// The window of a long form of the given length (0 endless) at the loop
// progress (-1 when stopped) and current bar of the audio thread.
DisplayWindow computeLongFormWindow (std::uint16_t length, double progress, std::uint64_t currentBar) noexcept;

// "64 BARS  /  2:08", or "ENDLESS  /  256-BAR EVOLUTION" for length 0.
juce::String makeLengthText (std::uint16_t length, double tempo);

// Missing paths that belong to no sound identity, plus the identities the
// library could not rebuild.
std::int32_t countMissingSounds (const std::vector<juce::String>& missingPaths,
                                 const std::vector<SampleIdentity>& identities, std::int32_t unavailable);

// "M:SS" of a loop of the given bars (four quarters each) at the tempo.
juce::String formatLoopDuration (std::int64_t bars, double tempo);
} // namespace veldmoran
