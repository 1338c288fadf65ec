#include "platform/CheckedFileOutputStream.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace veldmoran
{
CheckedFileOutputStream::CheckedFileOutputStream (const std::filesystem::path& file, std::size_t bufferBytes)
    : buffer (std::max<std::size_t> (bufferBytes, 1))
{
    fd = ::open (file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        failure = errno != 0 ? errno : EIO;
}

CheckedFileOutputStream::~CheckedFileOutputStream()
{
    if (fd >= 0)
        ::close (fd);
}

void CheckedFileOutputStream::setFailure (int errorNumber) noexcept
{
    if (failure == 0)
        failure = errorNumber != 0 ? errorNumber : EIO;
}

bool CheckedFileOutputStream::writeAt (const char* data, std::size_t bytes, juce::int64 offset)
{
    while (bytes > 0)
    {
        const auto n = ::pwrite (fd, data, bytes, (off_t) offset);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            setFailure (errno);
            return false;
        }
        if (n == 0)
        {
            setFailure (ENOSPC);
            return false;
        }
        data += n;
        bytes -= (std::size_t) n;
        offset += n;
    }
    return true;
}

bool CheckedFileOutputStream::flushBuffer()
{
    if (failure != 0 || fd < 0)
    {
        setFailure (EBADF);
        return false;
    }
    const bool ok = writeAt (buffer.data(), used, bufferOffset);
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
    if (used + bytes > buffer.size() && ! flushBuffer())
        return false;
    if (bytes >= buffer.size())
    {
        if (! writeAt (source, bytes, bufferOffset))
            return false;
        bufferOffset += (juce::int64) bytes;
        return true;
    }
    std::memcpy (buffer.data() + used, source, bytes);
    used += bytes;
    return true;
}

bool CheckedFileOutputStream::finish()
{
    if (fd < 0)
    {
        setFailure (EBADF);
        return false;
    }
    flushBuffer();
    if (failure == 0 && ::fsync (fd) != 0)
        setFailure (errno);
    // On Linux the descriptor is released even when close reports an error.
    if (::close (fd) != 0 && errno != EINTR)
        setFailure (errno);
    fd = -1;
    finished = true;
    return failure == 0;
}
} // namespace veldmoran
