#pragma once

#include "platform/AtomicFile.h"

#include <filesystem>

namespace veldmoran
{
// Moves the finished temporary file to the target name in one step that fails (EEXIST) when
// the target exists, even one created a moment before: a file is never replaced. Uses
// renameat2 with RENAME_NOREPLACE, else (a file system without it) a hard link to the target
// followed by removing the temporary name. Syncs the folder afterwards. On failure the target
// is untouched and the temporary file is left to the caller.
bool commitFileWithoutOverwrite (const std::filesystem::path& temporary, const std::filesystem::path& target,
                                 AtomicWriteError* error = nullptr);

// The fallback alone: link(temporary, target), then unlink(temporary).
bool commitFileByHardLink (const std::filesystem::path& temporary, const std::filesystem::path& target,
                           AtomicWriteError* error = nullptr);
} // namespace veldmoran
