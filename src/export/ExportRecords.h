#pragma once

#include "export/ExportSettings.h"
#include "export/ExportSnapshot.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace veldmoran
{
// One rendered audio file: 0 the full mix, 1..6 one role's stem in role order.
enum class ExportAudioPart : std::uint8_t
{
    Mix = 0,
    Anchor = 1,
    Backbeat = 2,
    Subdivision = 3,
    Ghost = 4,
    Percussion = 5,
    Texture = 6
};

inline constexpr int exportAudioPartCount = 7;

// One planned audio file of a bundle.
struct ExportTarget
{
    ExportAudioPart part = ExportAudioPart::Mix;
    juce::File file;
};

// What one export came to.
struct ExportReport
{
    bool success = false;
    bool cancelled = false;
    juce::String message;         // the success text or the first failure
    std::vector<juce::File> files; // written and kept, in writing order
    juce::String stateText;       // the rebuild text
    std::int64_t totalFrames = 0; // 0 when it could not be computed
};

// The unit of work of the export worker; moved, never copied.
struct ExportJob
{
    ExportSnapshot snapshot;
    ExportSettings settings;
    juce::File destination; // the folder

    ExportJob() = default;
    ExportJob (ExportJob&&) noexcept = default;
    ExportJob& operator= (ExportJob&&) noexcept = default;
    ExportJob (const ExportJob&) = delete;
    ExportJob& operator= (const ExportJob&) = delete;
};
} // namespace veldmoran
