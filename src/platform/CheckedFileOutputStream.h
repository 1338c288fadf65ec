#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

namespace veldmoran
{
enum class FileSyncKind : std::uint8_t
{
    startRange, // begin writing a range of the file out, without waiting for it
    awaitRange, // wait until a range of the file has reached the disk
    wholeFile   // the whole file, data and size, before it is closed
};

// One sync call of a stream: 0 or an errno value. The range is in bytes; wholeFile ignores it.
using FileSyncStep = int (*) (int fd, FileSyncKind kind, juce::int64 offset, juce::int64 bytes);
int syncFileStep (int fd, FileSyncKind kind, juce::int64 offset, juce::int64 bytes);

// The sync call of every stream created from now on (syncFileStep at first); tests put their
// own in place to count or hold syncs. Answers the one it replaced.
FileSyncStep replaceFileSyncStep (FileSyncStep step) noexcept;

// A buffered output stream on a new file that remembers every failure: a short or failed
// write, a failed seek, sync or close. Once failed it refuses further writes, and finish()
// reports whether every byte, the sync and the close succeeded, so a file whose last bytes
// never reached the disk is never taken for complete. (juce::FileOutputStream drops the result
// of its final buffer write and of its close.)
//
// The file is synced in steps while it is written, so the final sync has little left to do
// and a stop is seen between steps: once shouldStop answers true no further sync is made, and
// finish() closes the file unsynced and fails (ECANCELED). A file that is going to be thrown
// away never holds its writer for the length of a whole-file sync on a slow disk.
class CheckedFileOutputStream final : public juce::OutputStream
{
public:
    // At most two steps are on their way to the disk at any time: what a stop waits for is
    // bounded by the disk's time for two megabytes, whatever the size of the file.
    static constexpr juce::int64 syncStepBytes = 1 << 20;

    // Creates the file; fails when a file of that name exists already. shouldStop may be empty.
    explicit CheckedFileOutputStream (const std::filesystem::path& file, std::size_t bufferBytes = 32768,
                                      std::function<bool()> shouldStop = {});
    ~CheckedFileOutputStream() override;

    bool openedOk() const noexcept { return fd >= 0 || finished; }
    bool hasFailed() const noexcept { return failure != 0; }
    int getErrorNumber() const noexcept { return failure; }

    // Writes out the buffer (no sync).
    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return bufferOffset + (juce::int64) used; }
    bool write (const void* data, std::size_t bytes) override;

    // Writes out the buffer, syncs and closes the file: true only when nothing ever failed and
    // no stop came first.
    bool finish();

private:
    bool writeAt (const char* data, std::size_t bytes, juce::int64 offset);
    bool flushBuffer();
    bool syncInSteps (bool everything);
    bool stopRequested();
    bool callSync (FileSyncKind kind, juce::int64 offset, juce::int64 bytes);
    void setFailure (int errorNumber) noexcept;

    int fd = -1;
    int failure = 0;
    bool finished = false;
    std::vector<char> buffer;
    std::size_t used = 0;
    juce::int64 bufferOffset = 0; // file offset of the first buffered byte

    std::function<bool()> shouldStop;
    FileSyncStep sync;
    bool stopped = false;
    juce::int64 writtenEnd = 0; // end of the bytes handed to the file
    juce::int64 startedEnd = 0; // end of the bytes whose writing out was started
    juce::int64 awaitedEnd = 0; // end of the bytes known to be on the disk
};
} // namespace veldmoran
