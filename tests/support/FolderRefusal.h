#pragma once

#include "platform/FolderWalk.h"

#include <cstring>

namespace veldmoran::test
{
// Folders named "locked" fail to open, as a folder the user may not read or one met with no
// descriptor left would (permissions do not stop root, who runs CI).
inline bool refuseLockedFolders (const char* nativePath)
{
    const auto length = std::strlen (nativePath);
    return length >= 7 && std::strcmp (nativePath + length - 7, "/locked") == 0;
}

struct ScopedFolderRefusal
{
    ScopedFolderRefusal() { setFolderRefusalForTesting (refuseLockedFolders); }
    ~ScopedFolderRefusal() { setFolderRefusalForTesting (nullptr); }
};
} // namespace veldmoran::test
