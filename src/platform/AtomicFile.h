#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace veldmoran
{
// Which step of an atomic file write failed.
enum class AtomicWriteStep : std::uint8_t
{
    none,
    createTemporary, // the temporary file could not be created; nothing was left behind
    writeTemporary,  // writing, flushing or syncing the temporary file failed; it was removed
    replaceTarget    // the rename over the target failed
};

struct AtomicWriteError
{
    AtomicWriteStep step = AtomicWriteStep::none;
    int errorNumber = 0; // errno of the failing call

    std::string systemText () const;
};

// The operating system's text for an errno value.
std::string systemErrorText (int errorNumber);

// A fresh name beside the target: target + ".tmp-" + steady-clock nanoseconds + "-" + a
// process-wide counter, so concurrent writers in one process never share a temporary file.
std::filesystem::path makeTemporaryPathFor (const std::filesystem::path& target);

// Creates (truncating) the file, writes all bytes, flushes and fsyncs it. On a write or sync
// failure the file is removed again.
bool writeFileDurably (const std::filesystem::path& file, std::string_view bytes, AtomicWriteError* error = nullptr);

// Makes a finished rename of the file durable by syncing its folder; 0 or an errno value.
using FolderSyncStep = int (*) (const std::filesystem::path& file);
int syncFolderOf (const std::filesystem::path& file);

// Renames the temporary file over the target in one step (an existing target is replaced) and
// then syncs the folder. Once the rename succeeded the new file is in place, so a failing
// sync does not turn the replace into a failure. The temporary file is left alone on failure;
// the caller decides whether to remove it. Tests pass their own sync step.
bool replaceFileAtomically (const std::filesystem::path& temporary, const std::filesystem::path& target,
                            AtomicWriteError* error = nullptr, FolderSyncStep syncStep = syncFolderOf);

// writeFileDurably to a temporary name beside the target, then replaceFileAtomically. On any
// failure the old target is untouched and no temporary file remains.
bool writeFileAtomically (const std::filesystem::path& target, std::string_view bytes,
                          AtomicWriteError* error = nullptr);
} // namespace veldmoran
