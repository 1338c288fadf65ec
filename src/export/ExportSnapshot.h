#pragma once

#include "export/ExportSettings.h"
#include "library/SampleLibrarySnapshot.h"
#include "library/TextureTarget.h"
#include "model/LongFormRecipe.h"
#include "model/RhythmEvent.h"

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>
#include <memory>

namespace veldmoran
{
// Everything an offline export renders from, copied on the message thread. Only the
// recipe and the library are shared, and both are immutable.
struct ExportSnapshot
{
    Pattern pattern;                                            // one empty bar when nothing is published
    std::shared_ptr<const LongFormRhythmRecipe> longFormRecipe; // null for a plain pattern
    std::shared_ptr<const SampleLibrarySnapshot> library;       // may be null
    TextureTarget textureTarget = makeDefaultTextureTarget();
    juce::MemoryBlock processorState; // the host state chunk, for the rebuild text
    juce::String rhythmDnaName;
    std::uint64_t seed = 1;
    float species = 0.0f; // 0..1
    float unify = 0.0f;   // 0..1
    std::array<bool, rhythmRoleCount> roleMute {};
    std::array<bool, rhythmRoleCount> roleSolo {};
    std::array<std::uint8_t, rhythmRoleCount> roleSample {}; // 0 automatic, n the n-th best-fitting sound

    ExportSnapshot() = default;
    // Moved into the export job, never shared.
    ExportSnapshot (ExportSnapshot&&) noexcept = default;
    ExportSnapshot& operator= (ExportSnapshot&&) noexcept = default;
    ExportSnapshot (const ExportSnapshot&) = delete;
    ExportSnapshot& operator= (const ExportSnapshot&) = delete;

    // The first refusal of this snapshot with these settings, in a fixed order of checks.
    bool validate (const ExportSettings& settings, juce::String* error = nullptr) const;
    // The recipe's length (endless counts as 256), else the pattern's bar count.
    int exportBars() const noexcept;
    // The recipe's seed, else seed.
    std::uint64_t exportSeed() const noexcept;
    double loopLengthQuarters (const ExportSettings& settings) const noexcept;
};
} // namespace veldmoran
