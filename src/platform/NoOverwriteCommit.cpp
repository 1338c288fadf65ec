#include "platform/NoOverwriteCommit.h"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace veldmoran
{
namespace
{
bool fail (AtomicWriteError* error, int errorNumber)
{
    if (error != nullptr)
    {
        error->step = AtomicWriteStep::replaceTarget;
        error->errorNumber = errorNumber;
    }
    return false;
}

bool finish (const std::filesystem::path& target, AtomicWriteError* error)
{
    // The file stands under its name now; a failed folder sync only leaves its durability
    // across a power loss unsure, which no caller could undo, so the commit succeeded.
    syncFolderOf (target);
    if (error != nullptr)
        *error = {};
    return true;
}

bool linkThenUnlink (const std::filesystem::path& temporary, const std::filesystem::path& target,
                     AtomicWriteError* error)
{
    if (::link (temporary.c_str(), target.c_str()) != 0)
        return fail (error, errno);
    // The target is complete now; a temporary name that cannot be removed is the caller's to clean.
    ::unlink (temporary.c_str());
    return finish (target, error);
}
} // namespace

bool commitFileWithoutOverwrite (const std::filesystem::path& temporary, const std::filesystem::path& target,
                                 AtomicWriteError* error)
{
    if (::renameat2 (AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        return finish (target, error);
    const int failure = errno;
    // EINVAL and ENOSYS: the file system (or kernel) cannot promise "no replace" on a rename.
    if (failure != EINVAL && failure != ENOSYS && failure != ENOTSUP)
        return fail (error, failure);
    return linkThenUnlink (temporary, target, error);
}

bool commitFileByHardLink (const std::filesystem::path& temporary, const std::filesystem::path& target,
                           AtomicWriteError* error)
{
    return linkThenUnlink (temporary, target, error);
}
} // namespace veldmoran
