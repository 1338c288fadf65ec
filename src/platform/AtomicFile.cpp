/*
 * Writes a file by creating a uniquely named temporary next to the target, writing and fsyncing
 * it, then renaming it over the target and optionally syncing the containing folder. Failures are
 * reported through an optional AtomicWriteError recording the failing step and errno, which is
 * reset to its default on success. writeFileAtomically chains the steps and removes the temporary
 * on each failure path, so a failed call leaves the target as it was.
 */
#include "platform/AtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace veldmoran
{
namespace
{
// Shared by all threads; fetch_add gives each call a distinct suffix even when two calls read the
// same clock value.
std::atomic<std::uint64_t> temporaryNameCounter{0};

bool fail (AtomicWriteError* error, AtomicWriteStep step, int errorNumber)
{
    if (error != nullptr)
    {
        error->step = step;
        error->errorNumber = errorNumber;
    }
    return false;
}

void succeed (AtomicWriteError* error)
{
    if (error != nullptr)
        *error = {};
}

// Returns 0 on success and on EINTR, where the descriptor is treated as closed; otherwise the
// errno of close.
int closeRetrying (int fd)
{
    // POSIX leaves the descriptor state unspecified after EINTR; on Linux it is closed.
    return ::close (fd) == 0 || errno == EINTR ? 0 : errno;
}

} // namespace

int syncFolderOf (const std::filesystem::path& file)
{
    auto folder = file.parent_path ();
    // A bare file name has no parent, so the current directory is synced.
    if (folder.empty ())
        folder = ".";

    // O_DIRECTORY makes the open fail for anything but a folder; that errno is returned as is.
    const int fd = ::open (folder.c_str (), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;

    // EINVAL and EROFS from fsync count as success; any other errno is returned, and 0 means
    // synced.
    int result = 0;
    // Some file systems cannot sync a directory; the rename itself is still atomic there.
    if (::fsync (fd) != 0 && errno != EINVAL && errno != EROFS)
        result = errno;

    ::close (fd);
    return result;
}

std::string systemErrorText (int errorNumber)
{
    // Zero-filled so the buffer is a valid empty string if strerror_r writes nothing into it.
    char buffer[256] = {};
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = ::strerror_r (errorNumber, buffer, sizeof (buffer));
    return text != nullptr ? std::string (text) : std::string (buffer);
}

std::string AtomicWriteError::systemText () const
{
    return systemErrorText (errorNumber);
}

std::filesystem::path makeTemporaryPathFor (const std::filesystem::path& target)
{
    // Example: target "state.xml" becomes "state.xml.tmp-123456789-0". Appending to the native
    // path keeps the temporary in the target's folder, so the later rename stays within one file
    // system.
    const auto nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now ().time_since_epoch ())
            .count ();
    const auto counter = temporaryNameCounter.fetch_add (1);

    auto name = target.native ();
    name += ".tmp-";
    name += std::to_string (static_cast<long long> (nanoseconds));
    name += "-";
    name += std::to_string (counter);
    return std::filesystem::path (std::move (name));
}

bool writeFileDurably (const std::filesystem::path& file, std::string_view bytes, AtomicWriteError* error)
{
    // O_TRUNC empties any file already at this path; the 0666 mode is narrowed by the process
    // umask.
    const int fd = ::open (file.c_str (), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return fail (error, AtomicWriteStep::createTemporary, errno);

    int failure = 0;
    std::size_t written = 0;

    // Loops over partial writes and retries on EINTR; any other error stops the loop with its
    // errno.
    while (written < bytes.size ())
    {
        const auto n = ::write (fd, bytes.data () + written, bytes.size () - written);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            failure = errno;
            break;
        }
        written += static_cast<std::size_t> (n);
    }

    // The first failure is kept: fsync runs only after a complete write, and a close error is
    // reported only when nothing failed earlier. Close always runs so the descriptor is released.
    if (failure == 0 && ::fsync (fd) != 0)
        failure = errno;

    const int closeFailure = closeRetrying (fd);
    if (failure == 0)
        failure = closeFailure;

    // Write, fsync and close failures are all reported as writeTemporary, and the partial file is
    // removed.
    if (failure != 0)
    {
        ::unlink (file.c_str ());
        return fail (error, AtomicWriteStep::writeTemporary, failure);
    }

    succeed (error);
    return true;
}

bool replaceFileAtomically (const std::filesystem::path& temporary, const std::filesystem::path& target,
                            AtomicWriteError* error, FolderSyncStep syncStep)
{
    // rename replaces an existing target in one step; on failure the temporary is left for the
    // caller to remove.
    if (::rename (temporary.c_str (), target.c_str ()) != 0)
        return fail (error, AtomicWriteStep::replaceTarget, errno);

    // The rename is done and readers see the new file; only its durability across a power
    // loss is unsure when the sync fails, which no caller could undo.
    if (syncStep != nullptr)
        syncStep (target);

    succeed (error);
    return true;
}

bool writeFileAtomically (const std::filesystem::path& target, std::string_view bytes, AtomicWriteError* error)
{
    const auto temporary = makeTemporaryPathFor (target);

    // writeFileDurably has already removed the temporary on failure, so nothing is left to clean
    // up here.
    if (!writeFileDurably (temporary, bytes, error))
        return false;

    // Only the rename can fail at this point, leaving the temporary in place, so it is unlinked.
    if (!replaceFileAtomically (temporary, target, error))
    {
        ::unlink (temporary.c_str ());
        return false;
    }

    return true;
}
} // namespace veldmoran
