#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <vector>

namespace veldmoran
{
// A buffered output stream on a new file that remembers every failure: a short or failed
// write, a failed seek, sync or close. Once failed it refuses further writes, and finish()
// reports whether every byte, the sync and the close succeeded, so a file whose last bytes
// never reached the disk is never taken for complete. (juce::FileOutputStream drops the result
// of its final buffer write and of its close.)
class CheckedFileOutputStream final : public juce::OutputStream
{
public:
    // Creates the file; fails when a file of that name exists already.
    explicit CheckedFileOutputStream (const std::filesystem::path& file, std::size_t bufferBytes = 32768);
    ~CheckedFileOutputStream() override;

    bool openedOk() const noexcept { return fd >= 0 || finished; }
    bool hasFailed() const noexcept { return failure != 0; }
    int getErrorNumber() const noexcept { return failure; }

    // Writes out the buffer (no sync).
    void flush() override;
    bool setPosition (juce::int64 newPosition) override;
    juce::int64 getPosition() override { return bufferOffset + (juce::int64) used; }
    bool write (const void* data, std::size_t bytes) override;

    // Writes out the buffer, syncs and closes the file: true only when nothing ever failed.
    bool finish();

private:
    bool writeAt (const char* data, std::size_t bytes, juce::int64 offset);
    bool flushBuffer();
    void setFailure (int errorNumber) noexcept;

    int fd = -1;
    int failure = 0;
    bool finished = false;
    std::vector<char> buffer;
    std::size_t used = 0;
    juce::int64 bufferOffset = 0; // file offset of the first buffered byte
};
} // namespace veldmoran
