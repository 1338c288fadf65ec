#include "platform/RegularFile.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace veldmoran
{
namespace
{
// Non-blocking, so a named pipe without a writer cannot hold the open; the descriptor is
// given back when it does not name a regular file.
int openRegular (const char* nativePath, juce::int64& size, bool& opened, juce::int64* modifiedMillis = nullptr)
{
    opened = false;
    if (nativePath == nullptr || *nativePath == 0)
        return -1;
    int fd = -1;
    do
        fd = ::open (nativePath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    opened = true;

    struct stat info {};
    if (::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode))
    {
        ::close (fd);
        return -1;
    }
    // Regular files ignore the flag, but reads should block as usual should that change.
    const int flags = ::fcntl (fd, F_GETFL);
    if (flags >= 0)
        ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    size = (juce::int64)info.st_size;
    // Whole seconds, as juce::File reports a modification time here, so the feature cache's
    // records keep matching.
    if (modifiedMillis != nullptr)
        *modifiedMillis = (juce::int64)info.st_mtime * 1000;
    return fd;
}
} // namespace

bool isRegularFile (const char* nativePath)
{
    struct stat info {};
    return nativePath != nullptr && *nativePath != 0 && ::stat (nativePath, &info) == 0 && S_ISREG (info.st_mode);
}

std::unique_ptr<RegularFileInputStream> RegularFileInputStream::open (const char* nativePath)
{
    juce::int64 size = 0;
    juce::int64 modified = 0;
    bool opened = false;
    const int fd = openRegular (nativePath, size, opened, &modified);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<RegularFileInputStream> (new RegularFileInputStream (fd, size, modified));
}

RegularFileInputStream::~RegularFileInputStream ()
{
    if (fd >= 0)
        ::close (fd);
}

int RegularFileInputStream::read (void* destination, int bytes)
{
    if (bytes <= 0 || destination == nullptr)
        return 0;
    auto* out = static_cast<char*> (destination);
    int done = 0;
    while (done < bytes)
    {
        const auto n = ::pread (fd, out + done, (size_t)(bytes - done), (off_t)(position + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            readError = true;
        if (n <= 0)
        {
            // Nothing more before the size the file had when opened: it was cut short since, or
            // cannot be read further. Its end is here now, so a reader that reads until the
            // stream is exhausted (libFLAC does) stops instead of asking again for ever.
            size = std::min (size, position + done);
            break;
        }
        done += (int)n;
    }
    if (done < bytes)
        readPastEnd = true;
    position += done;
    return done;
}

bool RegularFileInputStream::setPosition (juce::int64 newPosition)
{
    position = newPosition < 0 ? 0 : newPosition;
    return true;
}

WholeFileRead readWholeRegularFile (const char* nativePath, std::string& bytes) noexcept
{
    bytes.clear ();
    juce::int64 size = 0;
    bool opened = false;
    const int fd = openRegular (nativePath, size, opened);
    if (fd < 0)
        return opened ? WholeFileRead::readFailed : WholeFileRead::cannotOpen;

    WholeFileRead result = WholeFileRead::ok;
    try
    {
        char block[65536];
        for (;;)
        {
            const auto n = ::read (fd, block, sizeof (block));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
            {
                result = WholeFileRead::readFailed;
                break;
            }
            if (n == 0)
                break;
            bytes.append (block, (std::size_t)n);
        }
    }
    catch (...)
    {
        result = WholeFileRead::readFailed;
    }
    ::close (fd);
    if (result != WholeFileRead::ok)
        bytes.clear ();
    return result;
}
} // namespace veldmoran
