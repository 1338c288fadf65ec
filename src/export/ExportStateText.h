#pragma once

#include "export/ExportSettings.h"
#include "export/ExportSnapshot.h"

#include <juce_core/juce_core.h>

namespace veldmoran
{
// The rebuild text: a header line, then key=value lines (seed, bars, tempo, rate, metre,
// VOZEDAD, for a long form SPECIES and its mode, the model name) and last the full plug-in
// state in JUCE's MemoryBlock text form, without a final line feed. Pure; cannot fail.
juce::String makeExportStateText (const ExportSnapshot& snapshot, const ExportSettings& settings);
} // namespace veldmoran
