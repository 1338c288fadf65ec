#pragma once

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

namespace veldmoran
{
// Only regular files are ever opened by the workers: opening a named pipe blocks until a
// writer appears, and a device or socket may block any read, which would hold a worker (and
// the host waiting for it at shutdown) for ever.

// True when the path names a regular file after following symbolic links.
bool isRegularFile (const char* nativePath);

// An unbuffered, seekable stream over a regular file. It also notes when a read asked for
// bytes beyond the end of the file, which tells a header that claims more data than the file
// holds from one that does not. Its length is the file's when opened, or less once a read
// finds that the file now ends earlier.
class RegularFileInputStream : public juce::InputStream
{
public:
    // Null unless the path names a regular file after following symbolic links. The file is
    // opened without blocking and checked before anything is read from it.
    static std::unique_ptr<RegularFileInputStream> open (const char* nativePath);
    ~RegularFileInputStream () override;

    juce::int64 getTotalLength () override { return size; }
    bool isExhausted () override { return position >= size; }
    int read (void* destination, int bytes) override;
    juce::int64 getPosition () override { return position; }
    bool setPosition (juce::int64 newPosition) override;

    // A read came back short (end of file or a read error) since the last clear.
    bool hasReadPastEnd () const noexcept { return readPastEnd; }
    void clearReadPastEnd () noexcept { readPastEnd = false; }
    bool hasReadError () const noexcept { return readError; }

    // The size and last modification time (milliseconds since 1970, as juce::File gives it)
    // of the file this stream reads, taken from the opened file itself: a file renamed over the
    // path since opening does not change them.
    juce::int64 sizeWhenOpened () const noexcept { return openedSize; }
    juce::int64 modifiedMillisWhenOpened () const noexcept { return modifiedMillis; }

private:
    RegularFileInputStream (int descriptor, juce::int64 fileSize, juce::int64 modified) noexcept
        : fd (descriptor), size (fileSize), openedSize (fileSize), modifiedMillis (modified)
    {
    }

    int fd = -1;
    juce::int64 size = 0;
    juce::int64 openedSize = 0;
    juce::int64 modifiedMillis = 0;
    juce::int64 position = 0;
    bool readPastEnd = false;
    bool readError = false;

    JUCE_DECLARE_NON_COPYABLE (RegularFileInputStream)
};

enum class WholeFileRead
{
    ok,
    cannotOpen, // missing, or no permission
    readFailed  // not a regular file, a read error, or no memory for the contents
};

// Reads a whole regular file into bytes; never blocks on a special file and never throws.
WholeFileRead readWholeRegularFile (const char* nativePath, std::string& bytes) noexcept;
} // namespace veldmoran
