/*
 * Starts a juce::Thread unless it already runs; a process-wide atomic switch, set only through the
 * testing function, makes every other start fail.
 */
#include "platform/WorkerThreadStart.h"

#include <atomic>

namespace veldmoran
{
namespace
{
std::atomic<bool> startsFail{false};
} // namespace

bool startWorkerThread (juce::Thread& thread, juce::Thread::Priority priority)
{
    if (thread.isThreadRunning ())
        return true;
    if (startsFail.load ())
        return false;
    return thread.startThread (priority);
}

void setWorkerThreadStartsFailForTesting (bool fail) noexcept
{
    startsFail.store (fail);
}
} // namespace veldmoran
