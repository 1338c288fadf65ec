#pragma once

#include "export/ExportSnapshot.h"
#include "model/BarEventBuffer.h"
#include "model/RhythmEvent.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace veldmoran
{
// The hits an export renders: the pattern sorted, or every bar of the long form (an endless one
// three bars beyond its 256 exported bars, for hits that microtiming pulls back before the end).
std::optional<std::vector<RhythmEvent>> buildExportEvents (const ExportSnapshot& snapshot, juce::String* error = nullptr);

// Renders one bar into the buffer; false when the bar is refused.
using ExportBarSource = std::function<bool (std::uint64_t bar, BarEventBuffer& buffer)>;

// The long-form half of buildExportEvents over any bar source: the first four bars take the
// pattern's hit of the same id in place of the generated one, and every hit is checked.
std::optional<std::vector<RhythmEvent>> collectLongFormExportEvents (const Pattern& pattern, std::uint64_t bars,
                                                                     std::uint64_t maxEventsPerBar,
                                                                     const ExportBarSource& renderBar,
                                                                     juce::String* error = nullptr);
} // namespace veldmoran
