/*
 * Answers whether an absolute path names a non-folder with one stat call, or through a test hook
 * kept in an atomic pointer that any thread may set.
 */
#include "platform/FileLookup.h"

#include <atomic>

#include <sys/stat.h>

namespace veldmoran
{
namespace
{
std::atomic<const FileLookupHook*> installedHook { nullptr };
} // namespace

bool namesExistingFile (const juce::String& fullPath)
{
    if (fullPath.isEmpty() || ! juce::File::isAbsolutePath (fullPath))
        return false;
    if (const auto* hook = installedHook.load())
        return (*hook) (fullPath);
    struct stat info {};
    // stat follows symbolic links, so a link to a file counts and a dangling link does not.
    return ::stat (fullPath.toRawUTF8(), &info) == 0 && ! S_ISDIR (info.st_mode);
}

void setFileLookupHookForTesting (const FileLookupHook* hook) noexcept
{
    installedHook.store (hook);
}
} // namespace veldmoran
