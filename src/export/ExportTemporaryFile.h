#pragma once

#include "platform/CheckedFileOutputStream.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

namespace veldmoran
{
// The temporary file of one export file: created beside the target, written through a
// checked stream, committed to the target name without ever replacing a file, and removed on
// every path that does not commit it. Once shouldStop (may be empty) answers true it is no
// longer synced and finishWriting fails: a stopped export throws it away.
class ExportTemporaryFile
{
public:
    explicit ExportTemporaryFile (const juce::File& target, std::function<bool()> shouldStop = {});

    // Null when the temporary file could not be created.
    CheckedFileOutputStream* stream() noexcept { return output != nullptr && output->openedOk() ? output.get() : nullptr; }

    // Writes out, syncs and closes the temporary file: false when any byte of it failed or a
    // stop came first.
    bool finishWriting();

    // After finishWriting: the target must not exist, then the one-step commit. The texts of
    // failure: "Export target appeared while rendering: " and the file name, or commitFailure.
    bool commit (const char* commitFailure, juce::String* error);

private:
    juce::File target;
    juce::TemporaryFile temporary;
    std::unique_ptr<CheckedFileOutputStream> output;
};

// Hands a stream to an owner that deletes what it is given (such as a format writer) while the
// stream itself stays with its creator.
class BorrowedOutputStream final : public juce::OutputStream
{
public:
    explicit BorrowedOutputStream (juce::OutputStream& target) : destination (target) {}

    void flush() override { destination.flush(); }
    bool setPosition (juce::int64 position) override { return destination.setPosition (position); }
    juce::int64 getPosition() override { return destination.getPosition(); }
    bool write (const void* data, std::size_t bytes) override { return destination.write (data, bytes); }

private:
    juce::OutputStream& destination;
};
} // namespace veldmoran
