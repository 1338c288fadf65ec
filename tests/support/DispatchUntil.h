#pragma once

#include <juce_events/juce_events.h>

#include <chrono>
#include <thread>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace veldmoran::test
{
// Runs this thread's pending messages until the condition holds or none are left.
template <typename Condition>
bool dispatchUntil (Condition condition)
{
    for (int i = 0; i < 10000 && ! condition(); ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
    return condition();
}

// Waits for a state another thread reaches without posting a message (a generous bound only
// against a hang; nothing is timed).
template <typename Condition>
bool waitForState (Condition condition)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes (5);
    while (! condition())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::yield();
    }
    return true;
}
} // namespace veldmoran::test
