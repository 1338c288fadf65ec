/*
 * Implements the checked stream on a raw POSIX descriptor. Bytes gather in a buffer that belongs
 * at bufferOffset and go out through pwrite at explicit offsets, so a seek only writes out the
 * buffer and moves that offset. After each write-out, syncInSteps starts writing out whole steps
 * of one mebibyte and waits for the earlier ones, with writtenEnd, startedEnd and awaitedEnd
 * marking the progress. The first errno is kept in failure, and later writes and seeks refuse to
 * go on once it is set. finish() must be called to flush, sync and close the file; afterwards fd
 * is -1 and writes fail.
 */
#include "platform/CheckedFileOutputStream.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace veldmoran
{
namespace
{
// Each stream copies this once, in its constructor, so replacing it later leaves streams that are
// already open on the step they started with.
std::atomic<FileSyncStep> currentSyncStep { syncFileStep };
} // namespace

int syncFileStep (int fd, FileSyncKind kind, juce::int64 offset, juce::int64 bytes)
{
    int result = 0;
    switch (kind)
    {
        case FileSyncKind::startRange:
            // SYNC_FILE_RANGE_WRITE only queues the range for writeback and returns at once.
            result = ::sync_file_range (fd, (off64_t) offset, (off64_t) bytes, SYNC_FILE_RANGE_WRITE);
            break;
        case FileSyncKind::awaitRange:
            // Waiting both before and after the write makes this return only once the whole range
            // is on the disk, including writeback that was started earlier.
            result = ::sync_file_range (fd, (off64_t) offset, (off64_t) bytes,
                                        SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
            break;
        case FileSyncKind::wholeFile:
            result = ::fsync (fd);
            break;
    }
    if (result == 0)
        return 0;
    // A failed call that left errno at 0 is still reported, as EIO, so it is never taken for
    // success.
    const int failure = errno != 0 ? errno : EIO;
    // Where ranged syncs are not offered the final fsync does all of the work.
    if (kind != FileSyncKind::wholeFile && (failure == ENOSYS || failure == EINVAL || failure == ESPIPE))
        return 0;
    return failure;
}

FileSyncStep replaceFileSyncStep (FileSyncStep step) noexcept
{
    // Null puts the default back, so sync never holds a null pointer that a stream would later
    // call.
    return currentSyncStep.exchange (step != nullptr ? step : syncFileStep);
}

CheckedFileOutputStream::CheckedFileOutputStream (const std::filesystem::path& file, std::size_t bufferBytes,
                                                  std::function<bool()> stopCheck)
    : buffer (std::max<std::size_t> (bufferBytes, 1)),
      shouldStop (std::move (stopCheck)),
      sync (currentSyncStep.load())
{
    // O_EXCL makes the open fail with EEXIST when the name already exists, so an existing file is
    // never truncated. The mode 0666 is narrowed by the umask.
    fd = ::open (file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        failure = errno != 0 ? errno : EIO;
}

CheckedFileOutputStream::~CheckedFileOutputStream()
{
    // This close is neither synced nor checked; only finish() reports a result.
    if (fd >= 0)
        ::close (fd);
}

void CheckedFileOutputStream::setFailure (int errorNumber) noexcept
{
    // Only the first error is kept, and a zero becomes EIO so that a recorded failure is never 0.
    if (failure == 0)
        failure = errorNumber != 0 ? errorNumber : EIO;
}

bool CheckedFileOutputStream::writeAt (const char* data, std::size_t bytes, juce::int64 offset)
{
    while (bytes > 0)
    {
        // pwrite may write fewer bytes than asked, so the loop carries on with the rest; EINTR
        // simply retries.
        const auto n = ::pwrite (fd, data, bytes, (off_t) offset);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            setFailure (errno);
            return false;
        }
        // A write of zero bytes with bytes still left is treated as a full disk, so the loop
        // cannot spin.
        if (n == 0)
        {
            setFailure (ENOSPC);
            return false;
        }
        data += n;
        bytes -= (std::size_t) n;
        offset += n;
        // This takes the maximum because setPosition may have moved back: rewriting 10 bytes at
        // offset 0 after 4096 bytes keeps writtenEnd at 4096.
        writtenEnd = std::max<juce::int64> (writtenEnd, offset);
    }
    return true;
}

bool CheckedFileOutputStream::stopRequested()
{
    // Once true, stopped stays true and shouldStop is not asked again.
    if (! stopped && shouldStop && shouldStop())
        stopped = true;
    return stopped;
}

bool CheckedFileOutputStream::callSync (FileSyncKind kind, juce::int64 offset, juce::int64 bytes)
{
    if (const int result = sync (fd, kind, offset, bytes); result != 0)
    {
        setFailure (result);
        return false;
    }
    return true;
}

// Starts writing out each whole step of written bytes and then waits for the steps started
// before it; with everything, also the last part step, waiting until all of them are on the
// disk. The stop is asked before every call.
bool CheckedFileOutputStream::syncInSteps (bool everything)
{
    for (;;)
    {
        if (failure != 0 || fd < 0)
            return false;
        // Example with writtenEnd at 2.5 MiB, startedEnd at 1 MiB, awaitedEnd at 0 and everything
        // false: the range [1, 2) MiB is started, then [0, 1) MiB is awaited, and the next pass
        // returns. awaitUpTo is computed before startedEnd moves, so only steps begun earlier are
        // waited for.
        const auto pending = writtenEnd - startedEnd;
        const bool startOne = pending >= syncStepBytes || (everything && pending > 0);
        const auto awaitUpTo = startOne || everything ? startedEnd : awaitedEnd;
        if (! startOne && awaitUpTo <= awaitedEnd)
            return true;
        if (startOne)
        {
            const auto n = std::min (pending, syncStepBytes);
            if (stopRequested() || ! callSync (FileSyncKind::startRange, startedEnd, n))
                return false;
            startedEnd += n;
        }
        if (awaitUpTo > awaitedEnd)
        {
            if (stopRequested() || ! callSync (FileSyncKind::awaitRange, awaitedEnd, awaitUpTo - awaitedEnd))
                return false;
            awaitedEnd = awaitUpTo;
        }
    }
}

bool CheckedFileOutputStream::flushBuffer()
{
    if (failure != 0 || fd < 0)
    {
        setFailure (EBADF);
        return false;
    }
    const bool ok = writeAt (buffer.data(), used, bufferOffset);
    // The offset advances even when the write failed; failure is set by then, so the stream
    // refuses anything further.
    bufferOffset += (juce::int64) used;
    used = 0;
    return ok;
}

void CheckedFileOutputStream::flush()
{
    flushBuffer();
}

bool CheckedFileOutputStream::setPosition (juce::int64 newPosition)
{
    if (newPosition < 0)
    {
        setFailure (EINVAL);
        return false;
    }
    // Seeking to the current position keeps the buffer. Any other seek writes the buffer out at
    // its own offset first.
    if (newPosition == getPosition())
        return failure == 0;
    if (! flushBuffer())
        return false;
    bufferOffset = newPosition;
    return true;
}

bool CheckedFileOutputStream::write (const void* data, std::size_t bytes)
{
    if (failure != 0 || fd < 0)
        return false;
    const auto* source = static_cast<const char*> (data);
    // Example with a buffer of 32768 and 30000 bytes used: a write of 5000 first writes out those
    // 30000 bytes, then copies the 5000 into the buffer.
    if (used + bytes > buffer.size())
    {
        if (! flushBuffer())
            return false;
        // The sync result is not checked here; a failure is recorded and shows in the failure == 0
        // returned below.
        syncInSteps (false);
    }
    if (bytes >= buffer.size())
    {
        if (! writeAt (source, bytes, bufferOffset))
            return false;
        bufferOffset += (juce::int64) bytes;
        syncInSteps (false);
        return failure == 0;
    }
    std::memcpy (buffer.data() + used, source, bytes);
    used += bytes;
    return failure == 0; // a failed sync step fails the write that led to it
}

bool CheckedFileOutputStream::finish()
{
    if (fd < 0)
    {
        setFailure (EBADF);
        return false;
    }
    // The result can be ignored because a failure is recorded, and syncInSteps then returns false,
    // which skips the whole-file sync.
    flushBuffer();
    // Nothing of a stopped file is synced: it is about to be thrown away.
    if (syncInSteps (true) && ! stopRequested())
        callSync (FileSyncKind::wholeFile, 0, 0);
    // A stop with no other error still makes finish() fail, as ECANCELED.
    if (failure == 0 && stopped)
        setFailure (ECANCELED);
    // On Linux the descriptor is released even when close reports an error.
    if (::close (fd) != 0 && errno != EINTR)
        setFailure (errno);
    // finished keeps openedOk() true after the close, and fd at -1 makes a second finish() fail
    // with EBADF.
    fd = -1;
    finished = true;
    return failure == 0;
}
} // namespace veldmoran
