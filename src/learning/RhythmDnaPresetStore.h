#pragma once

#include "model/RhythmDna.h"
#include "platform/AtomicFile.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace veldmoran
{
// Vodozu RER presets: one RhythmDna text per file "<id>.rhythmdna" in one folder. No cache and
// no lock; build one where needed, on any thread.
class RhythmDnaPresetStore
{
public:
    static constexpr std::uintmax_t maxPresetBytes = 4194304; // 4 MiB
    static constexpr std::size_t maxIdBytes = 128;

    explicit RhythmDnaPresetStore (std::filesystem::path folder);

    // Folder joined with id + ".rhythmdna"; the id is not checked.
    std::filesystem::path presetPath (std::string_view id) const;

    std::optional<RhythmDna> load (std::string_view id, std::string* error = nullptr) const;

    // Writes through a temporary file beside the target and an atomic replace.
    bool save (const RhythmDna& dna, std::string* error = nullptr) const;

    const std::filesystem::path& folder () const noexcept { return presetFolder; }

private:
    std::filesystem::path presetFolder;
};

// 1 to 128 bytes of ASCII letters, digits, '.', '-' or '_', and neither "." nor "..".
bool isValidPresetId (std::string_view id);

// target + ".tmp-" + steady nanoseconds + "-" + process-wide counter.
std::filesystem::path makeTemporaryPresetPath (const std::filesystem::path& target);

// True for a file name that makeTemporaryPresetPath gives for a valid preset id.
bool isTemporaryPresetName (std::string_view name);

// A temporary this old is left by a save that was killed: a live save renames its own at once.
inline constexpr std::chrono::minutes staleTemporaryAge{10};

// Removes the stale temporary preset files (regular files only) of the folder; errors are ignored.
void removeStaleTemporaryPresets (const std::filesystem::path& folder);

// Renames the temporary file over the target in one step and syncs it to disk. Succeeds once
// the rename succeeded, whatever the sync step reports.
bool replacePresetFileAtomically (const std::filesystem::path& temporary, const std::filesystem::path& target,
                                  std::string* error, FolderSyncStep syncStep = syncFolderOf);
} // namespace veldmoran
