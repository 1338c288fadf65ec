#pragma once

#include <juce_core/juce_core.h>

#include <functional>
#include <string>

namespace veldmoran
{
enum class FolderEntryKind
{
    regularFile,     // after following symbolic links
    otherFile,       // a named pipe, socket or device
    missing,         // a dangling or looping symbolic link, or gone since it was listed
    unreadableFolder // a folder that could not be opened or read (no permission, no descriptor left)
};

struct FolderEntry
{
    std::string nativePath; // the bytes the file system gave
    bool nameIsUtf8 = false;
    juce::String path; // the same path as text; empty when the bytes are not valid UTF-8
    FolderEntryKind kind = FolderEntryKind::missing;
};

// Visits every entry below the folder that is not a folder, recursively, hidden ones included,
// in the order the file system lists them. Names are read as bytes and checked before they
// become text, so a name that is not UTF-8 is reported rather than mangled into another path.
// A folder reached a second time (through a link) is not entered again, so link cycles end.
// A folder that cannot be read (the given one included) is visited as unreadableFolder, in its
// place, and the walk goes on with the rest. Only one folder is open at a time, so a deep tree
// is walked whole with a single free descriptor.
// The visitor returns false to stop the walk.
void walkFolderFiles (const juce::File& folder, const std::function<bool (const FolderEntry&)>& visit);

// Test-only: while set, a folder for which the function answers true fails to open as if the
// system had refused it. Null restores the real behaviour.
using FolderRefusalForTesting = bool (*) (const char* nativePath);
void setFolderRefusalForTesting (FolderRefusalForTesting refuse) noexcept;
} // namespace veldmoran
