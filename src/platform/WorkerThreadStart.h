#pragma once

#include <juce_core/juce_core.h>

namespace veldmoran
{
// Starts a worker's thread unless it already runs. False when the system gives no thread (a
// host or container at its thread limit): the caller reports that and tries again next time.
bool startWorkerThread (juce::Thread& thread, juce::Thread::Priority priority);

// Test-only: while set, every start that is not already running fails as at the thread limit.
void setWorkerThreadStartsFailForTesting (bool fail) noexcept;
} // namespace veldmoran
