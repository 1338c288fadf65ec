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

int syncFolderOf (const std::filesystem::path& file)
{
    auto folder = file.parent_path();
    if (folder.empty())
        folder = ".";
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    int result = 0;
    // Some file systems cannot sync a directory; the commit itself is still a single step there.
    if (::fsync (fd) != 0 && errno != EINVAL && errno != EROFS)
        result = errno;
    ::close (fd);
    return result;
}

bool finish (const std::filesystem::path& target, AtomicWriteError* error)
{
    if (const int failure = syncFolderOf (target); failure != 0)
        return fail (error, failure);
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
