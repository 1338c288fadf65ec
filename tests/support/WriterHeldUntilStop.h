#pragma once

#include "platform/CheckedFileOutputStream.h"

#include <juce_core/juce_core.h>

#include <atomic>

namespace veldmoran::test
{
// Holds the export thread's writer at the first file sync it makes once `finishedFiles` files stand
// under their own names in the folder, until its thread is asked to end: the stop that the
// window's close runs wakes it. So a test can close the window in the middle of an export,
// with part of the bundle on disk, and the writer can never finish first.
class WriterHeldUntilStop
{
public:
    WriterHeldUntilStop (const juce::File& folderToWatch, int finishedFilesBeforeHold)
        : folder (folderToWatch), finishedFiles (finishedFilesBeforeHold)
    {
        active = this;
        previous = replaceFileSyncStep (&WriterHeldUntilStop::step);
    }

    ~WriterHeldUntilStop()
    {
        replaceFileSyncStep (previous);
        active = nullptr;
    }

    // True once the writer stands at the hold (a generous bound only against a hang).
    bool waitUntilHeld() { return held.wait (5 * 60 * 1000); }

    WriterHeldUntilStop (const WriterHeldUntilStop&) = delete;
    WriterHeldUntilStop& operator= (const WriterHeldUntilStop&) = delete;

private:
    static int step (int fd, FileSyncKind kind, juce::int64 offset, juce::int64 bytes)
    {
        auto& self = *active;
        auto* thread = juce::Thread::getCurrentThread();
        if (thread != nullptr && thread->getThreadName() == "Veldmoran offline export" && ! self.holding.load())
        {
            int finished = 0;
            for (const auto& f : self.folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
                if (! f.getFileName().contains ("_temp"))
                    ++finished;
            if (finished >= self.finishedFiles && ! self.holding.exchange (true))
            {
                self.held.signal();
                // The stop asks the thread to end and wakes it.
                while (! thread->threadShouldExit())
                    thread->wait (-1);
            }
        }
        return syncFileStep (fd, kind, offset, bytes);
    }

    static inline WriterHeldUntilStop* active = nullptr;
    juce::File folder;
    int finishedFiles;
    FileSyncStep previous = nullptr;
    std::atomic<bool> holding { false };
    juce::WaitableEvent held { true };
};
} // namespace veldmoran::test
