#pragma once

#include "export/ExportRecords.h"
#include "export/ExportSettings.h"
#include "export/ExportSnapshot.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace veldmoran
{
// Turns one export into files in one folder, all or nothing.
class OfflineExportRenderer
{
public:
    // The loop, the six stems from Anchor to Texture and the MIDI file, as the settings ask, in
    // that order, under a common base name. Nothing is written when any name is taken; a
    // failure, a cancel or an exception deletes every file this bundle wrote. Never throws.
    // Both callables may be empty.
    static ExportReport writeBundle (const ExportSnapshot& snapshot, const ExportSettings& settings,
                                     const juce::File& destination, const std::function<bool()>& shouldCancel,
                                     const std::function<void (float)>& progress);
};

// Deletes the listed files, last first, that still exist as files, and empties the list.
void deleteWrittenExportFiles (std::vector<juce::File>& files);

// Overall progress of a bundle while one of its files is written: (done + p) / total.
float mapFileProgress (int filesDone, float fileProgress, int totalFiles) noexcept;
} // namespace veldmoran
